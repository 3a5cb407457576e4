#include "Platform/Files/FileSetReplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/Tests/OtherUser.h"

namespace fs = std::filesystem;

namespace {
// The file systems the tests stand for: rename flags refused (as an NFS client and FUSE do; no
// replacement may need them); a folder that takes no lock (NFS answers a lock on a folder opened
// to read with ENOLCK); a view of the folder whose locks are its own (a FUSE view such as bindfs
// grants a lock on a folder whatever is held through another view); a rename that fails (EIO, as
// a network file system can answer, or EACCES) once the given number of others went.
std::atomic<int> g_renameFlagsRefused{0};
std::atomic<bool> g_folderLocksRefused{false};
std::atomic<bool> g_folderLocksOfTheView{false};
std::atomic<int> g_renamesBeforeFailure{-1};
std::atomic<int> g_renameError{EIO};
} // namespace

extern "C" int renameat2(int, const char*, int, const char*, unsigned int)
{
    g_renameFlagsRefused.fetch_add(1);
    errno = EINVAL;
    return -1;
}

extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName)
{
    if (g_renamesBeforeFailure.load() >= 0 && g_renamesBeforeFailure.fetch_sub(1) == 0) {
        errno = g_renameError.load();
        return -1;
    }
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto system = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    return system(oldFolder, oldName, newFolder, newName);
}

extern "C" int flock(int fd, int operation)
{
    struct stat status {};
    if ((g_folderLocksRefused.load() || g_folderLocksOfTheView.load()) && ::fstat(fd, &status) == 0 &&
        S_ISDIR(status.st_mode)) {
        if (g_folderLocksOfTheView.load())
            return 0;
        errno = ENOLCK;
        return -1;
    }
    using Flock = int (*)(int, int);
    static const auto system = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    return system(fd, operation);
}

namespace {

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry below `folder`: a file's content, a link's target, "(folder)".
std::map<std::string, std::string> Entries(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[name] = "(folder)";
        } else {
            tree[name] = Contents(entry.path());
        }
    }
    return tree;
}

void Put(const fs::path& path, const std::string& text)
{
    std::string error;
    ASSERT_TRUE(Platform::WriteFileAtomically(path.string(), text, error)) << error;
}

std::string Notes(const Platform::FileSetReplacement& set)
{
    std::string text;
    for (const std::string& note : set.Notes())
        text += note + "\n";
    return text;
}

class FileSetReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-set-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        folder_ = base_ / "skins\\a\xff";
        fs::create_directories(folder_ / "Images");
        g_renameFlagsRefused = 0;
    }
    void TearDown() override
    {
        g_folderLocksRefused = false;
        g_folderLocksOfTheView = false;
        g_renamesBeforeFailure = -1;
        Platform::FileSetReplacement::SetStepObserver(nullptr);
        std::error_code error;
        fs::remove_all(base_, error);
    }
    // The files a skin export writes, one in a folder made by the export.
    const std::vector<std::string> written_ = {"Application.dsc", "Images/look.png", "GeneratedCode/Strings.h"};
    void WriteAll(const std::string& text)
    {
        for (const std::string& name : written_)
            Put(folder_ / name, text + " " + name);
    }

    fs::path base_, folder_;
};

// Only the files written change, each when the set commits: links of the user's stay links and
// what they name (inside the folder by an absolute or relative path, or outside it) gets the
// bytes; files saved or replaced by other programs meanwhile stay; reads of a written file see
// what was written before the commit; nothing is left beside the files. No rename flag is asked
// for (each refused here, as NFS and FUSE refuse them).
TEST_F(FileSetReplacementTest, OnlyTheFilesWrittenChangeEachWhole)
{
    fs::create_directories(folder_ / "real");
    fs::create_directories(base_ / "outside");
    std::ofstream(folder_ / "real" / "abs.h") << "old abs";
    std::ofstream(folder_ / "real" / "rel.h") << "old rel";
    std::ofstream(base_ / "outside" / "out.h") << "old out";
    std::ofstream(folder_ / "Images" / "mine.png") << "the user's image";
    std::ofstream(folder_ / "Application.dsc") << "old document";
    fs::create_symlink(folder_ / "real" / "abs.h", folder_ / "abs.h");
    fs::create_symlink("real/rel.h", folder_ / "rel.h");
    fs::create_symlink(base_ / "outside" / "out.h", folder_ / "out.h");

    Platform::FileSetReplacement set;
    std::string why;
    ASSERT_EQ(set.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
    for (const char* name : {"Application.dsc", "abs.h", "rel.h", "out.h"})
        Put(folder_ / name, std::string("new ") + name);
    EXPECT_EQ(Contents(folder_ / "Application.dsc"), "old document") << "nothing goes in place before the commit";
    EXPECT_EQ(Platform::FileSetReplacement::StagedContent((folder_ / "abs.h").string()), "new abs.h");
    EXPECT_EQ(Platform::FileSetReplacement::StagedContent((folder_ / "Images" / "mine.png").string()), std::nullopt);
    // Other programs meanwhile: a file saved, one replaced by a rename as editors save.
    std::ofstream(folder_ / "notes.txt") << "saved meanwhile";
    std::ofstream(folder_ / "Images" / "mine.png.new") << "the user's new image";
    fs::rename(folder_ / "Images" / "mine.png.new", folder_ / "Images" / "mine.png");
    ASSERT_TRUE(set.Commit(why)) << why;

    EXPECT_EQ(Entries(folder_), (std::map<std::string, std::string>{
                                 {"Application.dsc", "new Application.dsc"},
                                 {"Images", "(folder)"},
                                 {"Images/mine.png", "the user's new image"},
                                 {"abs.h", "-> " + (folder_ / "real" / "abs.h").string()},
                                 {"notes.txt", "saved meanwhile"},
                                 {"out.h", "-> " + (base_ / "outside" / "out.h").string()},
                                 {"real", "(folder)"},
                                 {"real/abs.h", "new abs.h"},
                                 {"real/rel.h", "new rel.h"},
                                 {"rel.h", "-> real/rel.h"},
                             }));
    EXPECT_EQ(Entries(base_ / "outside"), (std::map<std::string, std::string>{{"out.h", "new out.h"}}));
    EXPECT_EQ(g_renameFlagsRefused.load(), 0);
    EXPECT_EQ(Platform::FileSetReplacement::Current(), nullptr);
    Put(folder_ / "Application.dsc", "after the set");
    EXPECT_EQ(Contents(folder_ / "Application.dsc"), "after the set") << "a write after the commit goes in place at once";
}

// A set that is not committed changes no file and leaves nothing beside them (a folder a file
// needed was made, as any writer makes it); a set of an empty folder that is
// a mount point (where a folder cannot be renamed) fills it.
TEST_F(FileSetReplacementTest, WithoutACommitNothingChangesAndAMountPointIsWrittenInto)
{
    std::ofstream(folder_ / "Application.dsc") << "old";
    const std::map<std::string, std::string> before = Entries(folder_);
    {
        Platform::FileSetReplacement set;
        std::string why;
        ASSERT_EQ(set.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        WriteAll("new");
    }
    std::map<std::string, std::string> made = before;
    made["GeneratedCode"] = "(folder)";
    EXPECT_EQ(Entries(folder_), made);

    const fs::path mounted = base_ / "mnt" / "empty";
    fs::create_directories(mounted);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            ::_exit(2);
        Platform::FileSetReplacement set;
        std::string why;
        if (set.Begin(mounted.string(), why) != Platform::FileSetReplacement::Began::Yes)
            ::_exit(3);
        std::string error;
        if (!Platform::WriteFileAtomically((mounted / "AppSkins" / "Application.dsc").string(), "new", error) ||
            !set.Commit(why))
            ::_exit(4);
        ::_exit(Contents(mounted / "AppSkins" / "Application.dsc") == "new" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "needs a mount namespace of its own to make a mount point";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A commit whose record cannot be put in the folder (a folder stands at its name) puts no file in
// place, says so, and leaves no temporary file.
TEST_F(FileSetReplacementTest, ACommitWhoseRecordCannotBeWrittenPutsNothingInPlace)
{
    WriteAll("old");
    fs::create_directory(folder_ / Platform::FileSetReplacement::kRecordName);
    const std::map<std::string, std::string> before = Entries(folder_);
    Platform::FileSetReplacement set;
    std::string why;
    ASSERT_EQ(set.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
    WriteAll("new");
    EXPECT_FALSE(set.Commit(why));
    EXPECT_EQ(why.rfind("nothing was put in place: the record of the replacement could not be written (cannot replace " +
                            (folder_ / Platform::FileSetReplacement::kRecordName).string() + ": not a regular file)",
                        0),
              0u)
        << why;
    EXPECT_EQ(Entries(folder_), before);
}

// A process killed at any step of a set leaves every file whole, old or new; the next set of the
// folder, or a program that reads it first, finishes what the record names (every file new where
// the record was written), and once the next set commits no temporary file or record is left and
// no file is missing. A reader of a missing folder makes nothing.
TEST_F(FileSetReplacementTest, AKillAtAnyStepLeavesEveryFileWholeAndTheNextSetFinishesIt)
{
    const size_t files = written_.size();
    // -1: killed while the files are written; 0: before the record; 1..n: before the nth rename;
    // n + 1: before the record is removed.
    for (long kill = -1; kill <= static_cast<long>(files) + 1; ++kill) {
        SCOPED_TRACE("killed at step " + std::to_string(kill));
        std::error_code error;
        fs::remove_all(folder_, error);
        fs::create_directories(folder_);
        WriteAll("old");
        std::ofstream(folder_ / "mine.txt") << "the user's";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Platform::FileSetReplacement::SetStepObserver([kill](size_t step) {
                if (static_cast<long>(step) == kill)
                    std::raise(SIGKILL);
            });
            Platform::FileSetReplacement set;
            std::string why;
            if (set.Begin(folder_.string(), why) != Platform::FileSetReplacement::Began::Yes)
                ::_exit(1);
            for (size_t i = 0; i < files; ++i) {
                if (kill == -1 && i == 1)
                    std::raise(SIGKILL);
                std::string written;
                if (!Platform::WriteFileAtomically((folder_ / written_[i]).string(), "new " + written_[i], written))
                    ::_exit(2);
            }
            set.Commit(why);
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        for (size_t i = 0; i < files; ++i) {
            const std::string text = Contents(folder_ / written_[i]);
            EXPECT_TRUE(text == "old " + written_[i] || text == "new " + written_[i]) << written_[i] << ": " << text;
        }

        // Finished by the next set, or first by a program that reads the folder (the panel's start).
        const bool byReader = kill % 2 == 0;
        std::string notes;
        if (byReader)
            for (const std::string& note : Platform::FileSetReplacement::FinishInterrupted(folder_.string()))
                notes += note + "\n";
        Platform::FileSetReplacement next;
        std::string why;
        ASSERT_EQ(next.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        if (!byReader) {
            notes = Notes(next);
        } else {
            EXPECT_EQ(Notes(next), "") << "the reader finished it";
        }
        const bool recorded = kill >= 1;
        for (size_t i = 0; i < files; ++i)
            EXPECT_EQ(Contents(folder_ / written_[i]), (recorded ? "new " : "old ") + written_[i]);
        EXPECT_EQ(notes.find("was finished") != std::string::npos, recorded && kill <= static_cast<long>(files)) << notes;
        WriteAll("newer");
        ASSERT_TRUE(next.Commit(why)) << why;
        std::map<std::string, std::string> expected{{"mine.txt", "the user's"}, {"Images", "(folder)"},
                                                    {"GeneratedCode", "(folder)"}};
        for (const std::string& name : written_)
            expected[name] = "newer " + name;
        EXPECT_EQ(Entries(folder_), expected);
    }
    EXPECT_TRUE(Platform::FileSetReplacement::FinishInterrupted((base_ / "missing").string()).empty());
    EXPECT_FALSE(fs::exists(base_ / "missing"));
}

// One set of a folder at a time, however the folder is reached (here by a link and through a bind
// mount where one can be made), also where the folder takes no lock itself (a lock file stands in):
// the second is refused naming the process, writes nothing and removes nothing of the first.
TEST_F(FileSetReplacementTest, ASecondSetOfTheFolderIsRefusedAndRemovesNothing)
{
    fs::create_directory_symlink(folder_, base_ / "link");
    for (const bool locksRefused : {false, true}) {
        SCOPED_TRACE(locksRefused ? "the folder takes no lock" : "the folder is locked");
        g_folderLocksRefused = locksRefused;
        std::ofstream(folder_ / "Application.dsc") << "old";
        Platform::FileSetReplacement first;
        std::string why;
        ASSERT_EQ(first.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        EXPECT_EQ(Notes(first), "");
        Put(folder_ / "Application.dsc", "first");
        const std::map<std::string, std::string> during = Entries(folder_);
        {
            Platform::FileSetReplacement second;
            ASSERT_EQ(second.Begin((base_ / "link").string(), why), Platform::FileSetReplacement::Began::Busy);
            EXPECT_EQ(second.Holder().substr(0, second.Holder().find(' ')), std::to_string(::getpid()));
            EXPECT_NE(why.find("(process " + std::to_string(::getpid())), std::string::npos) << why;
            EXPECT_EQ(Platform::FileSetReplacement::Current(), &first);
        }
        EXPECT_EQ(Entries(folder_), during);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const fs::path bound = base_ / "bound";
            fs::create_directories(bound);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder_.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(2);
            Platform::FileSetReplacement second;
            std::string refused;
            ::_exit(second.Begin(bound.string(), refused) == Platform::FileSetReplacement::Began::Busy ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2) << "a bind mount is the same folder";
        fs::remove(base_ / "bound");
        EXPECT_EQ(Entries(folder_), during);
        ASSERT_TRUE(first.Commit(why)) << why;
        EXPECT_EQ(Contents(folder_ / "Application.dsc"), "first");
    }
    Platform::FileSetReplacement after;
    std::string why;
    EXPECT_EQ(after.Begin((base_ / "link").string(), why), Platform::FileSetReplacement::Began::Yes) << why;
}

// A record is read from disk: one that is not wholly of this program (too large, not parsed,
// naming a file outside the folder, through a link, a link itself, another user's temporary file,
// the file of a process that runs, a temporary file that is also another file of the user's) is
// left as it is, changes nothing and is said; a whole one of a killed replacement is finished.
// A temporary file with a second name used to be put in place, making the file in the folder a
// second name of the user's private file.
TEST_F(FileSetReplacementTest, ARecordThatIsNotWhollyOursChangesNothing)
{
    const std::string dead = "999999999"; // beyond any process id
    const std::string temporary = "a.txt.tmp-" + dead + "-0badf00d";
    const auto record = [](std::vector<std::string> fields) {
        std::string text = "file set replacement record 1\n";
        for (const std::string& field : fields)
            text.append(field).push_back('\0');
        return text;
    };
    struct Case {
        const char* name;
        std::string record;
        std::string why; // empty: finished
        bool anotherUsers = false;
        bool secondName = false; // the temporary file is also a file of the user's outside the folder
    } cases[] = {
        {"a whole record", record({"", "a.txt", temporary, "Sub", "a.txt", temporary}), ""},
        {"not a record", "#!/bin/sh\nrm -rf ~\n", "it is not a record of this program's"},
        {"cut short", record({"", "a.txt", temporary}).substr(0, 40), "it is not a record of this program's"},
        {"too large", record({}) + std::string(5 << 20, 'x'), "it is too large"},
        {"outside the folder", record({"..", "a.txt", temporary}), "\"..\" is not a folder below it"},
        {"an absolute folder", record({"/etc", "a.txt", temporary}), "\"/etc\" is not a folder below it"},
        {"a name with a slash", record({"", "../a.txt", temporary}), "is not a temporary file of"},
        {"through a link", record({"Linked", "a.txt", temporary}), "Linked is not a folder (a link is not followed)"},
        {"a link as the file", record({"", "link.txt", "link.txt.tmp-" + dead + "-0badf00d"}),
         "link.txt is not a regular file"},
        {"a live process's", record({"", "a.txt", "a.txt.tmp-1-0badf00d"}), "is of a process that still runs (1)"},
        {"another user's", record({"", "a.txt", temporary}), "is not a file of this user's", true},
        {"a second name", record({"", "a.txt", temporary}), temporary + " has 2 names, not the one of a temporary file",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherUsers && !Platform::Testing::CannotActAsAnotherUser().empty())
            continue;
        std::error_code error;
        fs::remove_all(folder_, error);
        fs::create_directories(folder_ / "Sub");
        fs::create_directory_symlink(folder_ / "Sub", folder_ / "Linked");
        for (const fs::path& at : {folder_, folder_ / "Sub"}) {
            std::ofstream(at / "a.txt") << "old";
            std::ofstream(at / temporary) << "new";
        }
        std::ofstream(folder_ / ("link.txt.tmp-" + dead + "-0badf00d")) << "new";
        std::ofstream(folder_ / "a.txt.tmp-1-0badf00d") << "new";
        fs::create_symlink("a.txt", folder_ / "link.txt");
        std::ofstream(folder_ / Platform::FileSetReplacement::kRecordName, std::ios::binary) << c.record;
        if (c.anotherUsers)
            ASSERT_TRUE(Platform::Testing::GiveToAnotherUser((folder_ / temporary).string()));
        fs::remove(base_ / "private.txt");
        if (c.secondName) {
            fs::remove(folder_ / temporary);
            std::ofstream(base_ / "private.txt") << "the user's private file";
            fs::permissions(base_ / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
            fs::create_hard_link(base_ / "private.txt", folder_ / temporary);
        }
        const std::map<std::string, std::string> before = Entries(folder_);

        std::string notes;
        {
            Platform::FileSetReplacement set;
            std::string why;
            ASSERT_EQ(set.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
            notes = Notes(set);
        }
        if (c.why.empty()) {
            std::map<std::string, std::string> expected = before;
            expected.erase(temporary);
            expected.erase("Sub/" + temporary);
            expected.erase(Platform::FileSetReplacement::kRecordName);
            expected["a.txt"] = expected["Sub/a.txt"] = "new";
            EXPECT_EQ(Entries(folder_), expected);
            EXPECT_NE(notes.find("was finished: " + (folder_ / "a.txt").string() + ", " +
                                 (folder_ / "Sub" / "a.txt").string()),
                      std::string::npos)
                << notes;
        } else {
            EXPECT_EQ(Entries(folder_), before);
            EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
            EXPECT_NE(notes.find("was left as it is"), std::string::npos) << notes;
            EXPECT_NE(notes.find(c.why), std::string::npos) << notes;
        }
        if (c.secondName) {
            EXPECT_EQ(Contents(base_ / "private.txt"), "the user's private file");
        }
    }
}

// A rename of a commit that fails once a file is in place (EIO, as a network file system can
// answer, or EACCES) leaves the files that did not go waiting beside their places with the record,
// and says exactly which went and which wait; the next program that reads the folder (the panel's
// start) or the next set finishes them, leaving exactly the new files. A rename that fails before
// any file is in place (the record's own, or the first file's) changes nothing and leaves nothing.
// The failed file's temporary file and the record used to be removed, leaving a mix for good.
TEST_F(FileSetReplacementTest, ARenameThatFailsOnceAFileIsInPlaceLeavesTheRestToTheNextOne)
{
    const size_t files = written_.size();
    const auto skin = [&](const std::string& text) {
        std::map<std::string, std::string> tree{{"mine.txt", "the user's"}, {"Images", "(folder)"},
                                                {"GeneratedCode", "(folder)"}};
        for (const std::string& name : written_)
            tree[name] = text + " " + name;
        return tree;
    };
    for (const int error : {EIO, EACCES}) {
        // 0 is the record's rename, 1..n the files'.
        for (size_t failing = 0; failing <= files; ++failing) {
            for (const bool byReader : {true, false}) {
                SCOPED_TRACE(std::string(std::strerror(error)) + " at rename " + std::to_string(failing) +
                             (byReader ? ", finished by a reader" : ", finished by the next set"));
                std::error_code removed;
                fs::remove_all(folder_, removed);
                fs::create_directories(folder_);
                WriteAll("old");
                std::ofstream(folder_ / "mine.txt") << "the user's";
                Platform::FileSetReplacement set;
                std::string why;
                ASSERT_EQ(set.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
                WriteAll("new");
                g_renameError = error;
                g_renamesBeforeFailure = static_cast<int>(failing);
                EXPECT_FALSE(set.Commit(why));
                g_renamesBeforeFailure = -1;

                const bool underWay = failing >= 2;
                EXPECT_EQ(set.Unfinished(), underWay);
                std::map<std::string, std::string> now = Entries(folder_);
                if (!underWay) {
                    EXPECT_EQ(now, skin("old"));
                    EXPECT_NE(why.find("nothing was put in place"), std::string::npos) << why;
                    continue;
                }
                const std::string failed = written_[failing - 1];
                std::string placed;
                for (const std::string& name : written_)
                    if (name != failed)
                        placed += (placed.empty() ? " " : ", ") + (folder_ / name).string();
                EXPECT_EQ(why, "cannot replace " + (folder_ / failed).string() + ": " + std::strerror(error) +
                                   "; put in place:" + placed +
                                   "; waiting beside their places, to be put in place by the next replacement of "
                                   "the folder: " +
                                   (folder_ / failed).string());
                std::map<std::string, std::string> expected = skin("new");
                expected[failed] = "old " + failed;
                size_t waiting = 0;
                for (auto entry = now.begin(); entry != now.end();) {
                    if (entry->first.find(".tmp-") != std::string::npos) {
                        EXPECT_EQ(entry->first.rfind(failed + ".tmp-", 0), 0u) << entry->first;
                        EXPECT_EQ(entry->second, "new " + failed);
                        ++waiting;
                        entry = now.erase(entry);
                    } else {
                        ++entry;
                    }
                }
                EXPECT_EQ(waiting, 1u);
                ASSERT_EQ(now.erase(Platform::FileSetReplacement::kRecordName), 1u) << "the record is kept";
                EXPECT_EQ(now, expected);

                std::string notes;
                Platform::FileSetReplacement next;
                if (byReader) {
                    for (const std::string& note : Platform::FileSetReplacement::FinishInterrupted(folder_.string()))
                        notes += note + "\n";
                    EXPECT_EQ(Entries(folder_), skin("new"));
                }
                ASSERT_EQ(next.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
                if (!byReader)
                    notes = Notes(next);
                EXPECT_EQ(notes, "An interrupted replacement of files in " + folder_.string() +
                                     " was finished: " + (folder_ / failed).string() + ".\n");
                // Beside the next set's own mark, while it holds the folder.
                std::map<std::string, std::string> finished = Entries(folder_);
                EXPECT_EQ(std::erase_if(finished, [](const auto& entry) {
                              return entry.first.rfind(".replacement-holder-", 0) == 0;
                          }),
                          1u);
                EXPECT_EQ(finished, skin("new"));
                WriteAll("newer");
                ASSERT_TRUE(next.Commit(why)) << why;
                EXPECT_EQ(Entries(folder_), skin("newer"));
            }
        }
    }
}

// Every set of a folder meets every other, whichever lock each takes: through two views whose locks
// do not meet (a FUSE view keeps its own: here every lock on the folder is granted, as such a view
// grants it), and where one takes the folder's lock while the other's fails, as an NFS client's
// does, so that it takes the lock file, in either order. The second is refused naming the first's
// process, writes and removes nothing, and once the first commits it may begin. Both used to write.
TEST_F(FileSetReplacementTest, TwoSetsMeetWhicheverLockEachTakes)
{
    fs::create_directory_symlink(folder_, base_ / "link");
    struct Case {
        const char* name;
        bool firstRefused, firstOwnLocks, secondRefused, secondOwnLocks;
    } cases[] = {
        {"two views whose locks do not meet", false, true, false, true},
        {"the folder's lock, then the lock file", false, false, true, false},
        {"the lock file, then the folder's lock", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(folder_ / "Application.dsc") << "old";
        g_folderLocksRefused = c.firstRefused;
        g_folderLocksOfTheView = c.firstOwnLocks;
        Platform::FileSetReplacement first;
        std::string why;
        ASSERT_EQ(first.Begin(folder_.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        Put(folder_ / "Application.dsc", "first");
        const std::map<std::string, std::string> during = Entries(folder_);
        g_folderLocksRefused = c.secondRefused;
        g_folderLocksOfTheView = c.secondOwnLocks;
        {
            Platform::FileSetReplacement second;
            EXPECT_EQ(second.Begin((base_ / "link").string(), why), Platform::FileSetReplacement::Began::Busy) << why;
            EXPECT_EQ(second.Holder(), std::to_string(::getpid()));
            EXPECT_EQ(why, "another program (process " + std::to_string(::getpid()) +
                               ") is replacing files of the folder " + folder_.string());
        }
        // The lock file, made by the first to take it, is kept.
        const auto withoutLockFile = [](std::map<std::string, std::string> tree) {
            tree.erase(".replacement-lock");
            return tree;
        };
        EXPECT_EQ(withoutLockFile(Entries(folder_)), withoutLockFile(during));
        ASSERT_TRUE(first.Commit(why)) << why;
        EXPECT_EQ(Contents(folder_ / "Application.dsc"), "first");
        Platform::FileSetReplacement second;
        EXPECT_EQ(second.Begin((base_ / "link").string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        EXPECT_EQ(Notes(second), "");
    }
}

// The same through a real FUSE view: bindfs shows the folder's parent under another device, and a
// lock taken through it is not seen on the folder itself. A set begun through either is refused to
// the other. The view is mounted in a mount namespace of the test's own, so that nothing of it
// outlives the test.
TEST_F(FileSetReplacementTest, TwoSetsMeetThroughABindfsViewOfTheFolder)
{
    if (std::system("command -v bindfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "bindfs is not installed";
    std::string pattern = (fs::temp_directory_path() / "zq-view-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path view = pattern, seen = view / folder_.filename();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(2);
        // In the foreground, ended with this process: the mount goes with the namespace.
        const pid_t daemon = ::fork();
        if (daemon == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(quiet, STDOUT_FILENO);
            ::execlp("bindfs", "bindfs", "-f", base_.c_str(), view.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat real {}, shown {};
        ::stat(base_.c_str(), &real);
        // Until bindfs shows the folder (or ends, unable to mount).
        while (::stat(view.c_str(), &shown) == 0 && shown.st_dev == real.st_dev) {
            if (int status = 0; ::waitpid(daemon, &status, WNOHANG) == daemon)
                ::_exit(3);
            ::sched_yield();
        }
        struct stat folder {}, folderSeen {};
        if (::stat(folder_.c_str(), &folder) != 0 || ::stat(seen.c_str(), &folderSeen) != 0 ||
            folder.st_dev == folderSeen.st_dev)
            ::_exit(4);
        int failures = 0;
        for (const bool throughTheViewFirst : {false, true}) {
            Platform::FileSetReplacement first, second;
            std::string why;
            failures += first.Begin((throughTheViewFirst ? seen : folder_).string(), why) !=
                        Platform::FileSetReplacement::Began::Yes;
            failures += second.Begin((throughTheViewFirst ? folder_ : seen).string(), why) !=
                        Platform::FileSetReplacement::Began::Busy;
            failures += second.Holder() != std::to_string(::getpid());
            failures += !first.Commit(why);
        }
        ::umount2(view.c_str(), MNT_DETACH);
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        ::_exit(failures == 0 ? 0 : 10 + failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove(view);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "needs a mount namespace of its own to mount a view";
    EXPECT_NE(WEXITSTATUS(status), 3) << "bindfs did not mount the view";
    EXPECT_NE(WEXITSTATUS(status), 4) << "the view shows the folder under its own device";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failures: " << WEXITSTATUS(status) - 10;
}

} // namespace
