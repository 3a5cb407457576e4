// quavix-install: writes the driver family's registry values that the ASIO
// driver reads (driver name, software folder, device-control library,
// control panel program) and the package's product code and uninstall entry
// with its version (which the control panel shows) into the registry file of
// this machine, and says which files they name on this machine.
//   quavix-install --software-path FOLDER [--library NAME] [--panel NAME] [--name NAME] [--help]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Platform/Base/Utf.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Loader/Loader.h"
#include "Platform/Registry/RegistryStore.h"

namespace {

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--software-path", "FOLDER", "the folder holding the device-control library and the control panel, as\n"
                                  "named here (a name holding a \"\\\" is refused: the driver reads it as a\n"
                                  "separator); needed"},
    {"--library", "NAME", "the device-control library as the driver names it (default Tessarc.dll,\n"
                          "the file libTessarc.so in FOLDER)"},
    {"--panel", "NAME", "the control panel program in FOLDER (default zq5100-panel)"},
    {"--name", "NAME", "the driver's name; hosts show \"NAME ASIO\" (default ZQ5100)"},
};

// The longest driver name a host's field shows with " ASIO" after it.
constexpr size_t kMostNameBytes = Quavix::kDriverNameSize - 1 - sizeof(" ASIO");
// The longest value the driver reads (its text, without the terminator), and the longest path it
// reads joined from the folder and a file's name.
constexpr size_t kMostValueBytes = Quavix::kMaxRegistryText - 1;
constexpr size_t kMostPathBytes = Quavix::kMaxRegistryText;

Platform::CommandLine::ProgramDescription Description()
{
    return {"quavix-install", "",
            "Writes the driver family's registry values that the ASIO driver reads (driver name, software folder,\n"
            "device-control library, control panel program) and the package's uninstall entry with its version,\n"
            "and says which files they name on this machine.",
            kOptions,
            "The values go to the registry file ($ZQ5100_REGISTRY, else under $XDG_CONFIG_HOME/zq5100/).\n"
            "exit status: 0 written, 1 the driver could not read them as given (a folder or a file's name longer\n"
            "than " + std::to_string(kMostValueBytes) + " bytes, the two joined longer than " +
                std::to_string(kMostPathBytes) + ", a name longer than " + std::to_string(kMostNameBytes) +
                ", a folder or file whose name holds a \"\\\"), the registry refused them\n"
            "or its file could not be written (it says why), 2 usage error"};
}

// What the driver reads of the values given, through its own code, from the registry installed now:
// a line for each value it would not read as given, naming it and why; none when it reads them all.
std::vector<std::string> UnreadValues(const Quavix::FamilyValues& values)
{
    Quavix::ForgetCachedFamilyValues();
    std::vector<std::string> unread;
    const auto say = [&](const std::string& line) {
        if (std::find(unread.begin(), unread.end(), line) == unread.end())
            unread.push_back(line);
    };
    const auto tooLong = [&](const std::string& what, size_t length, size_t most) {
        say(what + " is " + std::to_string(length) + " bytes; the driver takes at most " + std::to_string(most));
    };
    const std::string name = values.driverName + " ASIO";
    if (const std::string read = Quavix::DriverName(); read != name) {
        if (values.driverName.size() > kMostNameBytes)
            tooLong("the driver's name (--name)", values.driverName.size(), kMostNameBytes);
        else
            say("the driver's name (--name) \"" + name + "\" reads back as \"" + read + "\"");
    }
    // A path the driver reads joined from the folder and a file's name, read as `read`: why it is not
    // the path given, each value too long for the driver named first (the folder once for both paths).
    const auto joined = [&](const std::string& what, const char* fileValue, const std::string& fileWhat,
                            const std::string& file, const std::string& read) {
        const std::string given = values.softwarePath + "\\" + file;
        if (read == given)
            return;
        if (values.softwarePath.size() > kMostValueBytes)
            tooLong("the software folder (SoftwarePath)", values.softwarePath.size(), kMostValueBytes);
        if (file.size() > kMostValueBytes)
            tooLong(fileWhat + " (" + fileValue + ")", file.size(), kMostValueBytes);
        if (values.softwarePath.size() > kMostValueBytes || file.size() > kMostValueBytes)
            return;
        if (given.size() > kMostPathBytes)
            tooLong(what + " (SoftwarePath\\" + fileValue + ")", given.size(), kMostPathBytes);
        else
            say(what + " \"" + given + "\" reads back as \"" + read + "\"");
    };
    joined("the device-control library's path", "DeviceInterfaceLib", "the device-control library's name",
           values.deviceInterfaceLib, Quavix::DeviceInterfaceLibPath());
    joined("the control panel's path", "ControlPanelApp", "the control panel's name", values.controlPanelApp,
           Quavix::ControlPanelPath());
    Quavix::ForgetCachedFamilyValues();
    return unread;
}

// A line for each path value holding a "\": the driver's values are Windows paths, where it
// separates the parts, so the driver would read another folder or file than the one named.
std::vector<std::string> BackslashValues(const Quavix::FamilyValues& values)
{
    std::vector<std::string> lines;
    const auto check = [&](const std::string& what, const std::string& value, const std::string& read) {
        if (value.find('\\') != std::string::npos)
            lines.push_back(what + " \"" + value + "\" holds a \"\\\", which the driver reads as a separator (" + read +
                            "): name it by a path without one");
    };
    std::string asFolders = values.softwarePath;
    std::replace(asFolders.begin(), asFolders.end(), '\\', '/');
    check("the software folder (--software-path)", values.softwarePath, "the folder " + asFolders);
    check("the device-control library's name (--library)", values.deviceInterfaceLib, "a file in a folder below");
    check("the control panel's name (--panel)", values.controlPanelApp, "a file in a folder below");
    return lines;
}

// Says each value the driver would not read and returns 1, or returns 0 when there is none.
int SayUnread(const std::vector<std::string>& unread, const char* what)
{
    for (const std::string& line : unread)
        std::fprintf(stderr, "quavix-install: %s: %s\n", what, line.c_str());
    return unread.empty() ? 0 : 1;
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
    // A "\" of a name would name another folder: refused before anything is written.
    if (SayUnread(BackslashValues(values), "not installed, the driver could not read it") != 0)
        return 1;
    // The values are first written where nothing is kept, and read back as the driver reads them:
    // an installation the driver could not read is refused before the registry is touched.
    {
        const Platform::RegistryScope trial;
        if (Quavix::WriteFamilyValues(values) == 0 &&
            SayUnread(UnreadValues(values), "not installed, the driver could not read it") != 0)
            return 1;
    }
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
    // And once more from the file as written, as the driver of another program will find it.
    {
        const std::shared_ptr<Platform::RegistryStore> written = Platform::RegistryStore::OpenFile(registry->FilePath());
        if (const std::optional<Platform::RegistryFileError> broken = written->LoadError()) {
            std::fprintf(stderr, "quavix-install: the values written cannot be read back: %s\n",
                         Platform::DescribeRegistryFileError(registry->FilePath(), *broken).c_str());
            return 1;
        }
        const Platform::RegistryScope reading(written);
        if (SayUnread(UnreadValues(values), ("the registry file " + registry->FilePath() +
                                              " holds it as the driver cannot read it").c_str()) != 0)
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
