// quavix-install as a user whose machine runs short meets it: when the registry file cannot be
// written (its folder read-only or full, a file size limit), the values are not installed, and
// the program says so with the file and the reason and exits 1 instead of saying it registered
// them; once the room is back, the same command installs them. What it installs is what the
// driver reads: a folder whose paths the driver reads whole is installed, and values the driver
// could not read are refused by name with the limit, before anything is written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Testing/LimitedProgram.h"
#include "Platform/Testing/ScarceFolder.h"

namespace {

namespace fs = std::filesystem;
using Platform::Testing::Describe;
using Platform::Testing::ProgramLimit;
using Platform::Testing::RunLimitedProgram;
using Platform::Testing::ScarceFolder;

class QuavixInstall : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-install-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "registry");
        ::chmod(folder_.c_str(), 0755);
        ::setenv("ZQ5100_REGISTRY", Registry().c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZQ5100_REGISTRY");
        std::error_code error;
        fs::remove_all(folder_, error);
    }
    std::string Registry() const { return (folder_ / "registry" / "registry").string(); }

    fs::path folder_;
};

TEST_F(QuavixInstall, ARegistryFileThatCannotBeWrittenIsSaidAndNothingIsReportedInstalled)
{
    struct Case {
        const char* name;
        std::optional<ScarceFolder::Kind> folder;
        std::optional<ProgramLimit> limit;
        std::string reason;
    };
    const Case cases[] = {
        {"a read-only folder", ScarceFolder::Kind::ReadOnly, std::nullopt,
         ::geteuid() == 0 ? "Read-only file system" : "Permission denied"},
        {"a full disk", ScarceFolder::Kind::Small, std::nullopt, "No space left on device"},
        {"a file size limit", std::nullopt, ProgramLimit{RLIMIT_FSIZE, 100}, "File too large"},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::optional<ScarceFolder> scarce;
            if (c.folder) {
                scarce.emplace((folder_ / "registry").string(), *c.folder);
                if (!scarce->Problem().empty()) {
                    skipped += std::string(skipped.empty() ? "" : "; ") + c.name + " not tried: " + scarce->Problem();
                    continue;
                }
                if (*c.folder == ScarceFolder::Kind::Small)
                    scarce->Fill();
            }
            const auto outcome =
                RunLimitedProgram({ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR},
                                  c.limit ? std::vector<ProgramLimit>{*c.limit} : std::vector<ProgramLimit>{});
            EXPECT_TRUE(outcome.exited && outcome.status == 1) << Describe(outcome) << outcome.err;
            EXPECT_EQ(outcome.out.find("registered"), std::string::npos) << outcome.out;
            const std::string said = "quavix-install: the values were not written to the registry file " + Registry() + ": ";
            const size_t line = outcome.err.find(said);
            ASSERT_NE(line, std::string::npos) << outcome.err;
            EXPECT_NE(outcome.err.find(c.reason, line), std::string::npos) << outcome.err;
        }
        // With the room back, the same command installs the values.
        const auto again = RunLimitedProgram({ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR}, {});
        EXPECT_TRUE(again.exited && again.status == 0) << Describe(again) << again.err;
        EXPECT_NE(again.out.find("ASIO driver registered"), std::string::npos) << again.out;
        EXPECT_TRUE(fs::is_regular_file(Registry()));
        fs::remove(Registry());
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(QuavixInstall, WhatIsInstalledIsWhatTheDriverReadsOrNothingIsInstalled)
{
    // A folder whose panel's path (the longer file name, "zq5100-panel") is the 260 bytes the driver
    // reads of a path joined from two values.
    const std::string fits = folder_.string() + "/" + std::string(247 - folder_.string().size() - 1, 'd');
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string said; // on the output when installed, else on the error stream
    };
    const std::string refused = "quavix-install: not installed, the driver could not read it: ";
    const Case cases[] = {
        {"a folder whose paths the driver reads whole", {"--software-path", fits},
         "device-control library " + fits + "/libTessarc.so\n"},
        {"a folder one byte longer", {"--software-path", fits + "d"},
         refused + "the control panel's path (SoftwarePath\\ControlPanelApp) is 261 bytes; the driver takes at most "
                   "260\n"},
        {"a folder longer than a value may be", {"--software-path", "/" + std::string(314, 'f')},
         refused + "the software folder (SoftwarePath) is 315 bytes; the driver takes at most 259\n"},
        {"a library's name longer than a value may be",
         {"--software-path", TESSARC_LIBRARY_DIR, "--library", std::string(260, 'l')},
         refused + "the device-control library's name (DeviceInterfaceLib) is 260 bytes; the driver takes at most "
                   "259\n"},
        // Twins: a "\\" of the folder's name would be read as a separator (another folder); the
        // character that carries a user's "\\" is a character like any other.
        {"a folder whose name holds a backslash", {"--software-path", folder_.string() + "/x\\y"},
         refused + "the software folder (--software-path) \"" + folder_.string() + "/x\\y\" holds a \"\\\", which the "
                   "driver reads as a separator (the folder " + folder_.string() + "/x/y): name it by a path without one\n"},
        {"a library's name holding a backslash", {"--software-path", TESSARC_LIBRARY_DIR, "--library", "a\\Tessarc.dll"},
         refused + "the device-control library's name (--library) \"a\\Tessarc.dll\" holds a \"\\\""},
        {"a folder whose name holds U+F05C", {"--software-path", folder_.string() + "/x\xef\x81\x9cy"},
         "device-control library " + folder_.string() + "/x\xef\x81\x9cy/libTessarc.so\n"},
        {"a name too long for a host's field", {"--software-path", TESSARC_LIBRARY_DIR, "--name", std::string(26, 'n')},
         refused + "the driver's name (--name) is 26 bytes; the driver takes at most 25\n"},
    };
    // Each file of the registry's folder (the registry and its lock) by name, with its bytes.
    const auto registryFolder = [this] {
        std::map<std::string, std::string> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_ / "registry")) {
            std::ifstream file(entry.path(), std::ios::binary);
            files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(file), {});
        }
        return files;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Registry());
        const auto earlier = RunLimitedProgram({ZQ_QUAVIX_INSTALL, "--software-path", TESSARC_LIBRARY_DIR}, {});
        ASSERT_TRUE(earlier.exited && earlier.status == 0) << Describe(earlier) << earlier.err;
        const auto installed = registryFolder();
        std::vector<std::string> arguments{ZQ_QUAVIX_INSTALL};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto outcome = RunLimitedProgram(arguments, {});
        const bool installs = c.said.find("quavix-install:") != 0;
        EXPECT_TRUE(outcome.exited && outcome.status == (installs ? 0 : 1)) << Describe(outcome) << outcome.err;
        EXPECT_NE((installs ? outcome.out : outcome.err).find(c.said), std::string::npos)
            << outcome.out << outcome.err;
        if (installs)
            continue;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(registryFolder(), installed) << "a refusal writes nothing; the earlier installation stays";
    }
}

} // namespace
