// quavix-install: writes the driver family's registry values that the ASIO
// driver reads (driver name, software folder, device-control library,
// control panel program) into the registry file of this machine, and says
// which files they name on this machine.
//   quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Platform/Loader/Loader.h"

namespace {

constexpr const char* kUsage =
    "usage: quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME]\n"
    "  --software-path FOLDER  the folder holding the device-control library and the control panel\n"
    "                          (\"/\" or \"\\\" separate its parts)\n"
    "  --library NAME          the device-control library as the driver names it (default Tessarc.dll,\n"
    "                          the file libTessarc.so in FOLDER)\n"
    "  --panel NAME            the control panel program in FOLDER (default ZQ5100)\n"
    "  --name NAME             the driver's name; hosts show \"NAME ASIO\" (default ZQ5100)\n"
    "  --help                  this text\n"
    "The values go to the registry file ($ZQ5100_REGISTRY, else under $XDG_CONFIG_HOME/zq5100/).\n"
    "exit status: 0 written, 1 the registry refused them, 2 usage error\n";

} // namespace

int main(int argc, char** argv)
{
    Quavix::FamilyValues values;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option != "--software-path" && option != "--library" && option != "--panel" && option != "--name") {
            std::fprintf(stderr, "quavix-install: unknown option %s\n%s", option.c_str(), kUsage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quavix-install: %s needs a value\n%s", option.c_str(), kUsage);
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--software-path")
            values.softwarePath = value;
        else if (option == "--library")
            values.deviceInterfaceLib = value;
        else if (option == "--panel")
            values.controlPanelApp = value;
        else
            values.driverName = value;
    }
    if (values.softwarePath.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const LONG result = Quavix::WriteFamilyValues(values);
    if (result != 0) {
        std::fprintf(stderr, "quavix-install: the registry refused the values (error %d)\n", result);
        return 1;
    }
    // What the driver reads back, as the file it will load on this machine.
    const std::string library = Platform::SharedObjectPath(Quavix::DeviceInterfaceLibPath());
    std::printf("ASIO driver registered: \"%s\", device-control library %s\n", Quavix::DriverName().c_str(),
                library.c_str());
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error))
        std::fprintf(stderr, "quavix-install: note: there is no library at %s yet; the driver finds no device "
                             "until there is\n",
                     library.c_str());
    return 0;
}
