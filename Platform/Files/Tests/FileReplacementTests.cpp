#include "Platform/Files/FileReplacement.h"

#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "Platform/Files/Tests/FileSizeLimit.h"
#include "Platform/Files/Tests/OtherUser.h"

namespace fs = std::filesystem;
using Platform::Testing::GiveToAnotherUser;

namespace {

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Listing(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FileReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-replace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(folder_, error);
    }

    fs::path folder_;
};

// Links in the folder written into are followed only where the user owns them: another user's
// link to one of the user's files, or to a place where none is yet, is refused and left as it
// is, and so is everything it points at.
TEST_F(FileReplacementTest, AnotherUsersLinkIsNeverWrittenThrough)
{
    if (const std::string reason = Platform::Testing::CannotActAsAnotherUser(); !reason.empty())
        GTEST_SKIP() << reason;
    const fs::path home = folder_ / "home";
    const fs::path skins = folder_ / "skins";
    fs::create_directories(home);
    fs::create_directories(skins);
    std::ofstream(home / "notes.txt") << "the user's own notes";
    fs::create_symlink(home / "notes.txt", skins / "Application.classes");
    fs::create_symlink(home / "new.txt", skins / "StringTables.h");
    for (const char* link : {"Application.classes", "StringTables.h"})
        ASSERT_TRUE(GiveToAnotherUser((skins / link).string()));

    for (const char* link : {"Application.classes", "StringTables.h"}) {
        SCOPED_TRACE(link);
        std::string error;
        EXPECT_FALSE(Platform::WriteFileAtomically((skins / link).string(), "generated", error));
        EXPECT_EQ(error, (skins / link).string() + " is a link that belongs to another user (uid 65534); it is not followed");
        EXPECT_TRUE(fs::is_symlink(skins / link));
    }
    EXPECT_EQ(Read(home / "notes.txt"), "the user's own notes");
    EXPECT_FALSE(fs::exists(home / "new.txt"));
    EXPECT_EQ(Listing(home), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(Listing(skins), (std::vector<std::string>{"Application.classes", "StringTables.h"}));
}

// Where another user may write, nothing is written at all: not the file, not a temporary file,
// not a folder below.
TEST_F(FileReplacementTest, AFolderAnotherUserMayWriteReceivesNothing)
{
    const fs::path open = folder_ / "open";
    fs::create_directories(open);
    ::chmod(open.c_str(), 0777);
    for (const fs::path& path : {open / "Application.dsc", open / "AppSkins" / "Application.dsc"}) {
        SCOPED_TRACE(path.string());
        std::string error;
        EXPECT_FALSE(Platform::WriteFileAtomically(path.string(), "document", error));
        EXPECT_EQ(error, "every user may write the folder " + open.string() + " (mode 0777, not sticky)");
    }
    EXPECT_TRUE(Listing(open).empty());
}

// A file the user keeps behind links of their own is replaced where it lives, keeping its mode;
// the links stay, and a folder missing on the way is made.
TEST_F(FileReplacementTest, TheUsersOwnLinksAreFollowedAndMissingFoldersMade)
{
    const fs::path real = folder_ / "real";
    fs::create_directories(real);
    std::ofstream(real / "settings.ini") << "old";
    ::chmod((real / "settings.ini").c_str(), 0640);
    fs::create_symlink("real/settings.ini", folder_ / "settings.ini");
    fs::create_directory_symlink("real", folder_ / "linked");

    std::string error;
    ASSERT_TRUE(Platform::WriteFileAtomically((folder_ / "settings.ini").string(), "new", error)) << error;
    EXPECT_TRUE(fs::is_symlink(folder_ / "settings.ini"));
    EXPECT_EQ(Read(real / "settings.ini"), "new");
    EXPECT_EQ(fs::status(real / "settings.ini").permissions(), fs::perms(0640));

    ASSERT_TRUE(Platform::WriteFileAtomically((folder_ / "linked" / "a" / "b" / "file").string(), "deep", error))
        << error;
    EXPECT_EQ(Read(real / "a" / "b" / "file"), "deep");
    EXPECT_EQ(Listing(real), (std::vector<std::string>{"a", "settings.ini"}));

    ASSERT_EQ(::mkfifo((real / "pipe-name").c_str(), 0600), 0);
    EXPECT_FALSE(Platform::WriteFileAtomically((real / "pipe-name").string(), "x", error));
    EXPECT_EQ(error, "cannot replace " + (real / "pipe-name").string() + ": not a regular file");
}

// A file that may not be written is not replaced, as cp would not write over it, whoever asks
// (the superuser too, whom the kernel would let): it keeps its content, and no temporary file
// is left beside it. A file that may be written is replaced keeping its mode, write-only too.
TEST_F(FileReplacementTest, AFileThatMayNotBeWrittenIsNotReplaced)
{
    const fs::path file = folder_ / "take.wav";
    for (const mode_t mode : {0444, 0400, 0555, 0644, 0200}) {
        SCOPED_TRACE(mode);
        fs::remove(file);
        std::ofstream(file) << "kept";
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const bool writable = (mode & 0222) != 0;
        std::string error;
        EXPECT_EQ(Platform::WriteFileAtomically(file.string(), "new", error), writable) << error;
        if (writable) {
            EXPECT_EQ(fs::status(file).permissions(), fs::perms(mode));
            ::chmod(file.c_str(), 0644);
            EXPECT_EQ(Read(file), "new");
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
            EXPECT_EQ(error, "cannot replace " + file.string() + ": it is read-only (mode " + octal + ")");
            EXPECT_EQ(Read(file), "kept");
        }
        EXPECT_EQ(Listing(folder_), std::vector<std::string>{"take.wav"});
    }
}

// A replaced file keeps the access list it had beside its mode, and an access list is never
// widened: a reader it named still reads, and a file whose list said no more than its mode does not
// come back with the extra entries of its folder's default list (another user could read it).
// Its extended attributes of the user's namespace stay too. Before, both were lost or widened.
TEST_F(FileReplacementTest, AReplacedFileKeepsItsAccessListAndAttributesAndIsNeverWidened)
{
    const auto accessList = [](const fs::path& file) {
        const acl_t acl = ::acl_get_file(file.c_str(), ACL_TYPE_ACCESS);
        char* text = acl != nullptr ? ::acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS) : nullptr;
        const std::string listed = text != nullptr ? text : "(none)";
        ::acl_free(text);
        ::acl_free(acl);
        return listed;
    };
    struct Case {
        const char* name;
        const char* fileList;      // given to the file, or none (its mode 0640 only)
        const char* folderDefault; // the folder's default list, or none
        const char* expected;
    } cases[] = {
        {"a list of its own", "u::rw-,u:65534:r--,g::---,m::r--,o::---", nullptr,
         "user::rw-,user:65534:r--,group::---,mask::r--,other::---"},
        {"its mode only, in a folder whose default names another user", nullptr, "u::rwx,u:65534:r-x,g::r-x,m::r-x,o::r-x",
         "user::rw-,group::r--,other::---"},
        {"a list of its own, in such a folder", "u::rw-,u:65534:r--,g::---,m::r--,o::---",
         "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x", "user::rw-,user:65534:r--,group::---,mask::r--,other::---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = folder_ / c.name;
        fs::create_directories(folder);
        if (c.folderDefault != nullptr) {
            const acl_t acl = ::acl_from_text(c.folderDefault);
            ASSERT_NE(acl, nullptr);
            ASSERT_EQ(::acl_set_file(folder.c_str(), ACL_TYPE_DEFAULT, acl), 0);
            ::acl_free(acl);
        }
        const fs::path file = folder / "settings.ini";
        std::ofstream(file) << "old";
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        // Its own list, or none beside its mode (as setfacl -b leaves it): not the folder's default.
        ASSERT_TRUE(Platform::Testing::SetAccessList(file.string(), c.fileList != nullptr ? c.fileList : "u::rw-,g::r--,o::---"));
        ASSERT_EQ(::setxattr(file.c_str(), "user.tag", "mine", 4, 0), 0) << std::strerror(errno);
        ASSERT_EQ(::setxattr(file.c_str(), "user.empty", "", 0, 0), 0);
        std::string error;
        ASSERT_TRUE(Platform::WriteFileAtomically(file.string(), "new", error)) << error;
        EXPECT_EQ(Read(file), "new");
        EXPECT_EQ(accessList(file), c.expected);
        char value[16] = {};
        EXPECT_EQ(::getxattr(file.c_str(), "user.tag", value, sizeof value), 4);
        EXPECT_EQ(std::string(value), "mine");
        EXPECT_EQ(::getxattr(file.c_str(), "user.empty", value, sizeof value), 0);
    }
}

// A file whose name is as long as a name may be is replaced too: its temporary file's name is
// the file's cut short, and a dead writer's one is still found and removed.
TEST_F(FileReplacementTest, AFileOfTheLongestNameIsReplacedToo)
{
    const std::string name = std::string(250, 'x') + ".cpp";
    const fs::path path = folder_ / name;
    std::string error;
    ASSERT_TRUE(Platform::WriteFileAtomically(path.string(), "first", error)) << error;
    ASSERT_TRUE(Platform::WriteFileAtomically(path.string(), "second", error)) << error;
    EXPECT_EQ(Read(path), "second");
    const std::string stale = name.substr(0, 231) + ".tmp-999999999-0badf00d";
    std::ofstream(folder_ / stale) << "half";
    Platform::RemoveStaleTemporaryFiles(path.string());
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{name});
}

// A write that stops halfway (here the file-size limit, as a full disk would) leaves the old
// file whole and no temporary file, and says what could not be done.
TEST_F(FileReplacementTest, AWriteThatFailsHalfwayLeavesTheOldFileWhole)
{
    const fs::path path = folder_ / "Application.classes";
    const std::string old = "{\n \"version\": 1,\n \"classes\": []\n}";
    std::ofstream(path, std::ios::binary) << old;

    std::string error;
    bool written = true;
    {
        Platform::Testing::FileSizeLimit fullDisk(4096);
        written = Platform::WriteFileAtomically(path.string(), std::string(100000, 'x'), error);
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(error.rfind("cannot write " + path.string() + ".tmp-", 0), 0u) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"Application.classes"});
}

// What writers killed while writing left beside a file goes with the next write of that file,
// and nothing else does: not the temporary file of a writer that may still run (a process of
// that id runs, or a writer holds its lock where this process cannot see its id), not a link
// or a folder of such a name (nor what the link points at), not another user's file, not a name
// of another pattern, not another file's temporary file.
TEST_F(FileReplacementTest, TheNextWriterRemovesWhatKilledWritersLeftAndNothingElse)
{
    enum class Kind { File, HeldFile, Link, Folder, OtherUsersFile };
    struct Entry {
        std::string name;
        Kind kind;
        bool stays;
    };
    const std::string dead = "999999999"; // beyond any process id
    std::vector<Entry> entries = {
        {"Application.dsc.tmp-" + dead + "-0badf00d", Kind::File, false},
        {"Application.dsc.tmp-1-0badf00d", Kind::File, true},
        {"Application.dsc.tmp-" + dead + "-1badf00d", Kind::HeldFile, true},
        {"Application.dsc.tmp-" + dead + "-2badf00d", Kind::Link, true},
        {"Application.dsc.tmp-" + dead + "-3badf00d", Kind::Folder, true},
        {"Application.dsc.tmp-" + dead + "-notours", Kind::File, true},
        {"Application.classes.tmp-" + dead + "-0badf00d", Kind::File, true},
    };
    if (Platform::Testing::CannotActAsAnotherUser().empty())
        entries.push_back({"Application.dsc.tmp-" + dead + "-4badf00d", Kind::OtherUsersFile, true});
    const fs::path skins = folder_ / "skins";
    fs::create_directories(skins);
    std::ofstream(folder_ / "elsewhere") << "the user's own file";
    int held = -1;
    for (const Entry& entry : entries) {
        const fs::path path = skins / entry.name;
        switch (entry.kind) {
        case Kind::File:
        case Kind::OtherUsersFile:
            std::ofstream(path) << "half";
            if (entry.kind == Kind::OtherUsersFile) {
                ASSERT_TRUE(GiveToAnotherUser(path.string()));
            }
            break;
        case Kind::HeldFile:
            std::ofstream(path) << "half";
            held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
            break;
        case Kind::Link:
            fs::create_symlink(folder_ / "elsewhere", path);
            break;
        case Kind::Folder:
            fs::create_directory(path);
            break;
        }
    }

    std::string error;
    ASSERT_TRUE(Platform::WriteFileAtomically((skins / "Application.dsc").string(), "document", error)) << error;
    ::close(held);
    std::vector<std::string> expected{"Application.dsc"};
    for (const Entry& entry : entries)
        if (entry.stays)
            expected.push_back(entry.name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Listing(skins), expected);
    EXPECT_EQ(Read(folder_ / "elsewhere"), "the user's own file");
}

// Content written a piece at a time (a recording): the room it takes ahead is found missing
// before anything is written (here the file size limit), the old file stays until the commit
// and, without one, stays for good; room taken ahead and not written is given back.
TEST_F(FileReplacementTest, ARoomTakenAheadIsFoundMissingAtOnceAndGivenBackWhenNotWritten)
{
    const fs::path path = folder_ / "take.wav";
    std::ofstream(path) << "older";
    std::string error;
    {
        Platform::FileReplacement replacement;
        ASSERT_TRUE(replacement.Begin(path.string(), false, error)) << error;
        Platform::Testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(replacement.Reserve(1 << 20, error));
        EXPECT_EQ(error, "File too large: " + path.string() + " takes up to 1048576 bytes, the file size limit is 4096");
    }
    EXPECT_EQ(Read(path), "older");
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"take.wav"});

    {
        Platform::FileReplacement replacement;
        ASSERT_TRUE(replacement.Begin(path.string(), false, error)) << error;
        ASSERT_TRUE(replacement.Reserve(8 << 20, error)) << error;
        ASSERT_EQ(::write(replacement.Descriptor(), "a piece", 7), 7);
    }
    EXPECT_EQ(Read(path), "older") << "nothing committed";
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{"take.wav"});

    Platform::FileReplacement replacement;
    ASSERT_TRUE(replacement.Begin(path.string(), false, error)) << error;
    ASSERT_TRUE(replacement.Reserve(8 << 20, error)) << error;
    ASSERT_EQ(::write(replacement.Descriptor(), "newer", 5), 5);
    EXPECT_EQ(Read(path), "older");
    ASSERT_TRUE(replacement.Commit(error)) << error;
    EXPECT_EQ(Read(path), "newer");
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    EXPECT_LT(written.st_blocks * 512, 1 << 20) << "the room not written stays taken";
}

} // namespace
