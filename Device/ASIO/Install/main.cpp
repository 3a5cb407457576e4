// quavix-install: writes the driver family's registry values that the ASIO
// driver reads (driver name, software folder, device-control library,
// control panel program) into the registry file of this machine.
//   quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME]
#include <cstdio>
#include <cstring>
#include <string>

#include "Device/ASIO/Common/QuavixRegistration.h"

int main(int argc, char** argv)
{
    Quavix::FamilyValues values;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "quavix-install: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--software-path")
            values.softwarePath = value;
        else if (option == "--library")
            values.deviceInterfaceLib = value;
        else if (option == "--panel")
            values.controlPanelApp = value;
        else if (option == "--name")
            values.driverName = value;
        else {
            std::fprintf(stderr, "quavix-install: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (values.softwarePath.empty()) {
        std::fprintf(stderr, "usage: quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME]\n");
        return 2;
    }
    const LONG result = Quavix::WriteFamilyValues(values);
    if (result != 0) {
        std::fprintf(stderr, "quavix-install: the registry refused the values (error %d)\n", result);
        return 1;
    }
    std::printf("ASIO driver registered: \"%s ASIO\", library %s\\%s\n", values.driverName.c_str(),
                values.softwarePath.c_str(), values.deviceInterfaceLib.c_str());
    return 0;
}
