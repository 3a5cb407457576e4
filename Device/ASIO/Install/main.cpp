// quavix-install: writes the driver family's registry values that the ASIO
// driver reads (driver name, software folder, device-control library,
// control panel program) and the package's product code and uninstall entry
// with its version (which the control panel shows) into the registry file of
// this machine, and says which files they name on this machine.
//   quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME] [--help]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Platform/Base/Utf.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Registry/RegistryStore.h"

namespace {

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--software-path", "FOLDER", "the folder holding the device-control library and the control panel\n"
                                  "(\"/\" or \"\\\" separate its parts); needed"},
    {"--library", "NAME", "the device-control library as the driver names it (default Tessarc.dll,\n"
                          "the file libTessarc.so in FOLDER)"},
    {"--panel", "NAME", "the control panel program in FOLDER (default zq5100-panel)"},
    {"--name", "NAME", "the driver's name; hosts show \"NAME ASIO\" (default ZQ5100)"},
};

Platform::CommandLine::ProgramDescription Description()
{
    return {"quavix-install", "",
            "Writes the driver family's registry values that the ASIO driver reads (driver name, software folder,\n"
            "device-control library, control panel program) and the package's uninstall entry with its version,\n"
            "and says which files they name on this machine.",
            kOptions,
            "The values go to the registry file ($ZQ5100_REGISTRY, else under $XDG_CONFIG_HOME/zq5100/).\n"
            "exit status: 0 written, 1 the registry refused them or its file could not be written (it says why),\n"
            "2 usage error"};
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Answer(program, line))
        return *answered;
    Quavix::FamilyValues values;
    for (const ParsedOption& option : line.options) {
        if (option.value.empty())
            return Mistake(program, option.name + " cannot be empty");
        if (option.name == "--software-path")
            values.softwarePath = option.value;
        else if (option.name == "--library")
            values.deviceInterfaceLib = option.value;
        else if (option.name == "--panel")
            values.controlPanelApp = option.value;
        else
            values.driverName = option.value;
    }
    if (values.softwarePath.empty())
        return Mistake(program, "--software-path FOLDER is needed");
    // The package's version is the one the programs carry in their version block.
    for (const HY::PanelSkin::VersionValue& entry : HY::PanelSkin::kVersionValues)
        if (entry.name == u"ProductVersion")
            values.productVersion = Platform::Utf16ToUtf8(entry.value);
    LONG result = Quavix::WriteFamilyValues(values);
    if (result == 0)
        result = Quavix::WritePackageEntry(values);
    if (result != 0) {
        std::fprintf(stderr, "quavix-install: the registry refused the values (error %d)\n", result);
        return 1;
    }
    // The values are installed once they are in the file, not while the registry holds them in
    // memory: it is written now, and a file that could not be written is said, with why.
    const std::shared_ptr<Platform::RegistryStore> registry = Platform::CurrentRegistry();
    std::optional<std::string> unwritten;
    if (registry->FilePath().empty())
        unwritten = "there is no registry file to write them to ($ZQ5100_REGISTRY, $XDG_CONFIG_HOME and $HOME are "
                    "not set)";
    else if (const std::optional<Platform::RegistryFileError> broken = registry->LoadError())
        unwritten = "the values were not written: " + Platform::DescribeRegistryFileError(registry->FilePath(), *broken);
    else if (const std::optional<std::string> failed = registry->Flush())
        unwritten = "the values were not written to the registry file " + registry->FilePath() + ": " + *failed;
    if (unwritten) {
        std::fprintf(stderr, "quavix-install: %s\n", unwritten->c_str());
        return 1;
    }
    // What the driver reads back, as the file it will load on this machine.
    const std::string library = Platform::SharedObjectPath(Quavix::DeviceInterfaceLibPath());
    std::printf("ASIO driver registered: \"%s\", device-control library %s\n", Quavix::DriverName().c_str(),
                library.c_str());
    std::printf("package %s recorded under %s\n", values.productVersion.c_str(), values.productCode.c_str());
    std::error_code error;
    if (!std::filesystem::is_regular_file(library, error))
        std::fprintf(stderr, "quavix-install: note: there is no library at %s yet; the driver finds no device "
                             "until there is\n",
                     library.c_str());
    return 0;
}
