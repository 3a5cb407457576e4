#include "Platform/DriverService/Protocol/ServiceFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Platform/Files/Tests/FileSizeLimit.h"
#include "Platform/Files/UserFolders.h"

using namespace Platform::DriverService;

namespace {

constexpr uid_t Nobody = 65534;

// Each test in a folder of its own: the runtime, configuration and temporary
// folders the user's session would give, set in the environment (restored
// afterwards).
class ServiceFolder : public testing::Test {
public:
    void SetUp() override
    {
        for (const char* name : {"ZQ5100_DRIVER_SOCKET", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR", "HOME"})
            if (const char* value = std::getenv(name))
                saved_[name] = value;
        root_ = std::filesystem::temp_directory_path() /
                ("zq-folder-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        Fresh();
    }
    // The folders and the environment as a test begins.
    void Fresh()
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        ::chmod(root_.c_str(), 0755);
        // A temporary folder as /tmp is: every user writes in it, each file kept apart.
        Make("tmp", 01777);
        Make("run", 0700);
        ::unsetenv("ZQ5100_DRIVER_SOCKET");
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        for (const char* name : {"ZQ5100_DRIVER_SOCKET", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "TMPDIR", "HOME"}) {
            if (auto found = saved_.find(name); found != saved_.end())
                ::setenv(name, found->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
        std::filesystem::remove_all(root_);
    }
    std::string Make(const std::string& name, mode_t mode, std::optional<uid_t> owner = std::nullopt)
    {
        const std::filesystem::path folder = root_ / name;
        std::filesystem::create_directories(folder);
        EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
        if (owner && Root()) // the cases with another user's folders need root
            EXPECT_EQ(::chown(folder.c_str(), *owner, *owner), 0);
        return folder.string();
    }
    std::string Record() const { return (root_ / "config" / "zq5100" / "runtime-folder").string(); }
    std::string Recorded() const
    {
        std::ifstream record(Record());
        std::string folder;
        std::getline(record, folder);
        return folder;
    }
    // The socket is in a folder of the user's own, made in the temporary
    // folder and recorded; the same one is found again.
    void ExpectRecordedFolder(const ServiceSocketLocation& where)
    {
        const std::string folder = Recorded();
        EXPECT_EQ(where.Path, folder + "/driver.sock") << where.Problem;
        EXPECT_EQ(folder.rfind((root_ / "tmp" / ("zq5100-" + std::to_string(::geteuid()) + "-")).string(), 0), 0u)
            << folder;
        struct stat info{};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_NE(where.Note.find(": the socket's folder is " + folder + ", recorded in " + Record()),
                  std::string::npos)
            << where.Note;
        EXPECT_EQ(LocateServiceSocket().Path, where.Path) << "found again";
    }
    static bool Root() { return ::geteuid() == 0; }

    std::filesystem::path root_;
    std::map<std::string, std::string> saved_;
};

TEST_F(ServiceFolder, ThePrivateRuntimeFolderHoldsTheSocket)
{
    ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    const ServiceSocketLocation where = LocateServiceSocket();
    EXPECT_EQ(where.Path, (root_ / "run" / "zq5100" / "driver.sock").string());
    EXPECT_TRUE(where.Note.empty()) << where.Note;
    struct stat info{};
    ASSERT_EQ(::lstat((root_ / "run" / "zq5100").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(Record())) << "nothing recorded";
}

// Without a runtime folder that is the user's alone, the socket goes to a
// folder with a random name that only the user could make, recorded in the
// user's configuration folder: never to a name in a folder others share,
// which any of them could make first (and so keep the service from
// starting) or share with the user.
TEST_F(ServiceFolder, WithoutAPrivateRuntimeFolderTheSocketGoesToARecordedFolderOfItsOwn)
{
    const struct {
        const char* name;
        std::optional<std::string> runtime;
        std::string said; // how the note names it
        bool needsRoot = false;
    } cases[] = {
        {"not set", std::nullopt, "$XDG_RUNTIME_DIR is not set"},
        {"empty", std::string(), "$XDG_RUNTIME_DIR is not set"},
        {"relative", std::string("run"), "$XDG_RUNTIME_DIR (run) is not an absolute path"},
        {"a folder every user writes in", Make("shared", 01777),
         "$XDG_RUNTIME_DIR (" + (root_ / "shared").string() + ") is open to other users (mode 1777)"},
        {"another user's folder", Make("theirs", 0700, Nobody),
         "$XDG_RUNTIME_DIR (" + (root_ / "theirs").string() + ") belongs to user 65534", true},
    };
    // Another user made the name the socket's folder would have in the shared one.
    if (Root())
        Make("shared/zq5100", 0700, Nobody);
    // A user the user database gives no home: the machine's own users all have one.
    const Platform::UserDatabaseHomeScope noHome(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Root())
            continue;
        std::filesystem::remove_all(root_ / "config");
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        const ServiceSocketLocation where = LocateServiceSocket();
        EXPECT_EQ(where.Note.rfind(c.said + ": ", 0), 0u) << where.Note;
        ExpectRecordedFolder(where);
    }
}

// Two users whose runtime folder is the same shared one get folders of their
// own (the other user runs as nobody in a child process).
TEST_F(ServiceFolder, TwoUsersSharingARuntimeFolderEachGetTheirOwn)
{
    if (!Root())
        GTEST_SKIP() << "needs root to run a second user";
    ::setenv("XDG_RUNTIME_DIR", Make("shared", 01777).c_str(), 1);
    const std::string theirConfig = Make("their-config", 0700, Nobody);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::setenv("XDG_CONFIG_HOME", theirConfig.c_str(), 1);
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(1);
        const std::string path = LocateServiceSocket().Path;
        ::_exit(::write(answer[1], path.data(), path.size()) == static_cast<ssize_t>(path.size()) ? 0 : 2);
    }
    ::close(answer[1]);
    char text[512] = {};
    const ssize_t got = ::read(answer[0], text, sizeof text - 1);
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0);
    const std::string theirs(text, static_cast<size_t>(got));
    const ServiceSocketLocation mine = LocateServiceSocket();
    ExpectRecordedFolder(mine);
    EXPECT_NE(theirs, mine.Path);
    struct stat info{};
    ASSERT_EQ(::lstat(std::filesystem::path(theirs).parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody) << theirs;
}

// The recorded folder is used only while it is still the user's alone: one
// that went (the temporary folder was cleaned) is made again, one another
// user made at that name since or one opened to others is left alone and
// named, and a new one is recorded.
TEST_F(ServiceFolder, ARecordedFolderThatIsNoLongerTheUsersAloneIsReplaced)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const struct {
        const char* name;
        void (*change)(const std::string& folder);
        const char* said; // how the note names it; nothing when said nothing of it
        bool needsRoot = false;
    } cases[] = {
        {"gone", [](const std::string& folder) { std::filesystem::remove_all(folder); }, nullptr},
        {"made again by another user",
         [](const std::string& folder) {
             std::filesystem::remove_all(folder);
             ::mkdir(folder.c_str(), 0700);
             [[maybe_unused]] const int changed = ::chown(folder.c_str(), Nobody, Nobody);
         },
         "belongs to user 65534", true},
        {"opened to others", [](const std::string& folder) { ::chmod(folder.c_str(), 0755); },
         "is open to other users (mode 0755)"},
        {"replaced by a link",
         [](const std::string& folder) {
             std::filesystem::remove_all(folder);
             std::filesystem::create_directory_symlink("/", folder);
         },
         "is a symbolic link"},
    };
    // A user the user database gives no home: the machine's own users all have one.
    const Platform::UserDatabaseHomeScope noHome(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Root())
            continue;
        const std::string before = LocateServiceSocket().Path;
        ASSERT_FALSE(before.empty());
        const std::string folder = Recorded();
        c.change(folder);
        const ServiceSocketLocation where = LocateServiceSocket();
        ExpectRecordedFolder(where);
        EXPECT_NE(Recorded(), folder);
        if (c.said != nullptr)
            EXPECT_NE(where.Note.find("; the folder recorded before, " + folder + ", " + c.said + " and is left alone"),
                      std::string::npos)
                << where.Note;
        else
            EXPECT_EQ(where.Note.find("recorded before"), std::string::npos) << where.Note;
        std::filesystem::remove(folder);
    }
}

// The record is written as every file is (a temporary file beside it, then
// a rename): what a service killed while recording left there goes with the
// next record, and a record that cannot be written (here the file size
// limit) is said and leaves no folder made for nothing.
TEST_F(ServiceFolder, TheRecordIsReplacedWholeAndWhatAKilledServiceLeftGoes)
{
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::filesystem::path config = root_ / "config" / "zq5100";
    std::filesystem::create_directories(config);
    const std::filesystem::path stale = config / "runtime-folder.tmp-999999999-0badf00d";
    std::ofstream(stale) << "/tmp/zq5100-";
    {
        Platform::Testing::FileSizeLimit limit(1);
        const ServiceSocketLocation where = LocateServiceSocket();
        EXPECT_TRUE(where.Path.empty());
        EXPECT_EQ(where.Problem.rfind("the folder made for it cannot be recorded: ", 0), 0u) << where.Problem;
        EXPECT_NE(where.Problem.find("File too large"), std::string::npos) << where.Problem;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "tmp"));
    ExpectRecordedFolder(LocateServiceSocket());
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"runtime-folder", "runtime-folder.lock"}));
}

// Where no folder is safe, there is no path, and the refusal names the
// folder and what is wrong with it.
TEST_F(ServiceFolder, EveryRefusalNamesTheFolderAndWhy)
{
    const std::string run = (root_ / "run").string();
    const std::string config = (root_ / "config").string();
    const std::string tmp = (root_ / "tmp").string();
    const struct {
        const char* name;
        void (*arrange)(ServiceFolder& test);
        std::string problem;
        bool needsRoot = false;
    } cases[] = {
        {"the runtime folder's own taken by another user",
         [](ServiceFolder& test) {
             ::setenv("XDG_RUNTIME_DIR", (test.root_ / "run").c_str(), 1);
             test.Make("run/zq5100", 0700, Nobody);
         },
         run + "/zq5100 belongs to user 65534: it is left alone", true},
        {"a configuration folder others may write",
         [](ServiceFolder& test) { test.Make("config/zq5100", 0777); },
         "no private runtime folder ($XDG_RUNTIME_DIR is not set), and the configuration folder cannot be trusted "
         "to record it: " + config + "/zq5100 may be written by other users (mode 0777)"},
        {"no configuration folder",
         [](ServiceFolder&) {
             ::unsetenv("XDG_CONFIG_HOME");
             ::setenv("HOME", "relative", 1);
         },
         "no private runtime folder ($XDG_RUNTIME_DIR is not set), and there is no configuration folder to record "
         "it in: $XDG_CONFIG_HOME is not set, $HOME (relative) is not an absolute path, and the user database "
         "names no home folder for user " + std::to_string(::geteuid())},
        {"a temporary folder every user may change",
         [](ServiceFolder& test) { test.Make("tmp", 0777); },
         "no private runtime folder ($XDG_RUNTIME_DIR is not set), and no folder can be made for it in " + tmp +
             ": " + tmp + " may be written by other users (mode 0777)"},
    };
    // A user the user database gives no home: the machine's own users all have one.
    const Platform::UserDatabaseHomeScope noHome(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !Root())
            continue;
        Fresh();
        ::unsetenv("XDG_RUNTIME_DIR");
        c.arrange(*this);
        const ServiceSocketLocation where = LocateServiceSocket();
        EXPECT_TRUE(where.Path.empty()) << where.Path;
        EXPECT_EQ(where.Problem, c.problem);
        EXPECT_EQ(ServiceSocketPath(), "");
    }
}

} // namespace
