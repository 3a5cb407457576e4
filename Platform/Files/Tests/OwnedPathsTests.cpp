/*
 * Checks that a folder or file is refused exactly where someone other than the running user could
 * change it, using real entries in a temporary folder. Each test builds trees with chosen modes,
 * owners, links and access lists, then compares the sentence that comes back, word for word, with
 * the one expected. For folders, the finder and the opener are asked about the same path and have
 * to agree. The group test needs a user database it can alter, so it forks a child for each case,
 * covers the system's files there and hands the outcome back as an exit status.
 */
#include "Platform/Files/OwnedPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Clock/Clock.h"
#include "Platform/Files/Tests/OtherUser.h"

namespace fs = std::filesystem;
using Platform::Testing::GiveToAnotherUser;

namespace {

class OwnedPathsTest : public testing::Test {
protected:
    // A skip here keeps the test body from running, but TearDown still runs, then with folder_
    // empty.
    void SetUp() override
    {
        if (const std::string reason = Platform::Testing::CannotActAsAnotherUser(); !reason.empty())
            GTEST_SKIP() << reason;
        // mkdtemp writes the name it chose over the X's, so it needs a writable string and not a
        // temporary's c_str().
        std::string pattern = (fs::temp_directory_path() / "zq-owned-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists, so that TearDown never removes a path that was not made
        // here. mkdtemp gives mode 0700; the chmod lets other users look in but not write.
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
    }
    void TearDown() override
    {
        // Taking an error code keeps a failed removal from throwing out of TearDown.
        std::error_code error;
        if (!folder_.empty())
            fs::remove_all(folder_, error);
    }

    fs::path folder_;
};

// What another user could do to each folder decides; the sentence names the entry to blame.
TEST_F(OwnedPathsTest, AFolderIsRefusedWhereAnotherUserCouldChangeWhatIsBelowIt)
{
    // A refusal holds "{}" where the path of the case's folder belongs, since that path is known
    // only at run time.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // makes the tree below the case's folder
        const char* asked;                         // the folder asked about, below the case's folder
        const char* refusal;                       // empty: nobody else could change it
    };
    // The mode is set by chmod after the folder is made because the umask would take bits such as
    // 0022 out of it. Only the last folder of the path gets the mode; parents made on the way keep
    // the default.
    const auto folder = [](const fs::path& path, mode_t mode) {
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
    };
    // Where the path asked about goes further than the tree, as skins/AppSkins/Class does below
    // skins, the folders that exist decide, and the opener has to make the rest.
    const Case cases[] = {
        {"the user's own", [&](const fs::path& at) { folder(at / "skins", 0755); }, "skins", ""},
        {"not there yet", [&](const fs::path& at) { folder(at / "skins", 0700); }, "skins/AppSkins/Class", ""},
        {"open to every user", [&](const fs::path& at) { folder(at / "skins", 0777); }, "skins",
         "every user may write the folder {}/skins (mode 0777, not sticky)"},
        {"not there below one open to every user", [&](const fs::path& at) { folder(at / "shared", 0777); },
         "shared/skins/AppSkins", "every user may write the folder {}/shared (mode 0777, not sticky)"},
        {"open to every user above", [&](const fs::path& at) {
             // The blame falls on the upper folder although skins itself is closed: whoever may
             // write shared can rename skins away and put another in its place.
             folder(at / "shared", 0777);
             folder(at / "shared" / "skins", 0755);
         }, "shared/skins", "every user may write the folder {}/shared (mode 0777, not sticky)"},
        {"sticky and open to every user", [&](const fs::path& at) { folder(at / "tmp", 01777); }, "tmp", ""},
        {"another user's", [&](const fs::path& at) {
             // Mode 0755 lets only the owner write, but here the owner is the other user, who
             // could also change the mode at will.
             folder(at / "skins", 0755);
             GiveToAnotherUser((at / "skins").string());
         }, "skins", "the folder {}/skins belongs to another user (uid 65534)"},
        {"another user's, sticky", [&](const fs::path& at) {
             // The sticky bit does not help here: a folder's owner may rename and remove the
             // entries in it all the same.
             folder(at / "skins", 01777);
             GiveToAnotherUser((at / "skins").string());
         }, "skins", "the folder {}/skins belongs to another user (uid 65534)"},
        {"open to a group of others", [&](const fs::path& at) {
             // The owner stays the superuser and only the group is foreign, so the group's write
             // bit alone brings the refusal. The next row has the same mode with the user's own
             // group and passes.
             folder(at / "skins", 0775);
             ::chown((at / "skins").c_str(), 0, Platform::Testing::kOtherGroup);
         }, "skins", "the other members of its group (gid 65534) may write the folder {}/skins (mode 0775, not sticky)"},
        {"open to the user's own group", [&](const fs::path& at) { folder(at / "skins", 0775); }, "skins", ""},
        // The group bits of a folder with an access list are its mask: they show what the
        // users and groups it names may do at most, not who they are.
        {"open to another user through its access list", [&](const fs::path& at) {
             // The mask rwx leaves the named user's rwx whole, so they may write although the
             // owning group has only r-x.
             folder(at / "skins", 0755);
             Platform::Testing::SetAccessList((at / "skins").string(), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
         }, "skins", "another user (uid 65534) may write the folder {}/skins through its access control list"},
        {"open to a group of others through its access list", [&](const fs::path& at) {
             folder(at / "skins", 0755);
             Platform::Testing::SetAccessList((at / "skins").string(), "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x");
         }, "skins", "the members of group gid 65534 may write the folder {}/skins through its access control list"},
        {"open to another user through the access list of a folder above", [&](const fs::path& at) {
             // The list is set on shared alone, after skins was made below it, so the sentence has
             // to name shared.
             folder(at / "shared" / "skins", 0755);
             Platform::Testing::SetAccessList((at / "shared").string(), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
         }, "shared/skins/AppSkins",
         "another user (uid 65534) may write the folder {}/shared through its access control list"},
        {"another user named, the mask keeping them from writing", [&](const fs::path& at) {
             // What the named user really gets is their entry cut by the mask: rwx and r-x give
             // r-x, so no writing.
             folder(at / "skins", 0755);
             Platform::Testing::SetAccessList((at / "skins").string(), "u::rwx,u:65534:rwx,g::r-x,m::r-x,o::r-x");
         }, "skins", ""},
        {"another user named to read, the user's own group to write", [&](const fs::path& at) {
             // The mask rwx makes the folder look like mode 0775, but the named user gets only
             // r-x; the writing belongs to the owning group, which is the user's own.
             folder(at / "skins", 0755);
             Platform::Testing::SetAccessList((at / "skins").string(), "u::rwx,u:65534:r-x,g::rwx,m::rwx,o::r-x");
         }, "skins", ""},
        {"sticky, open to another user through its access list", [&](const fs::path& at) {
             // Setting the list leaves the sticky bit in place. The other user may then add
             // entries of their own but not rename or remove the user's.
             folder(at / "tmp", 01755);
             Platform::Testing::SetAccessList((at / "tmp").string(), "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x");
         }, "tmp", ""},
        {"through the user's link", [&](const fs::path& at) {
             // The link's text is relative, so it resolves beside the link, and the missing
             // AppSkins is made inside real.
             folder(at / "real", 0755);
             fs::create_directory_symlink("real", at / "skins");
         }, "skins/AppSkins", ""},
        {"through another user's link", [&](const fs::path& at) {
             folder(at / "real", 0755);
             // Only the link changes hands; real stays the user's and closed to others, so the
             // link's owner is the sole cause of the refusal.
             fs::create_directory_symlink("real", at / "skins");
             GiveToAnotherUser((at / "skins").string());
         }, "skins/AppSkins", "{}/skins is a link that belongs to another user (uid 65534); it is not followed"},
        {"the user's link to a folder open to every user", [&](const fs::path& at) {
             // The sentence names the folder the link leads to, not the link the path was asked
             // through.
             folder(at / "open", 0777);
             fs::create_directory_symlink(at / "open", at / "skins");
         }, "skins", "every user may write the folder {}/open (mode 0777, not sticky)"},
        {"up and down again", [&](const fs::path& at) {
             // The folder is named without the detour through "a/..", so the expected path is not
             // simply the text that was asked.
             folder(at / "a", 0755);
             folder(at / "open", 0777);
         }, "a/../open", "every user may write the folder {}/open (mode 0777, not sticky)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = folder_ / "case";
        // The cases share one folder name, so what the case before left is cleared first.
        fs::remove_all(at);
        fs::create_directory(at);
        c.make(at);
        std::string expected = c.refusal;
        // With the case's folder at /tmp/x/case, "{}/skins" becomes "/tmp/x/case/skins". Only the
        // first "{}" is replaced, and no sentence has more than one.
        if (const size_t place = expected.find("{}"); place != std::string::npos)
            expected.replace(place, 2, at.string());
        // Asked before the opener, which makes missing folders: the other way round, the rows for
        // paths that are not there yet would no longer test that.
        const std::optional<std::string> refusal = Platform::FindFolderOpenToOthers((at / c.asked).string());
        EXPECT_EQ(refusal.value_or(""), expected);
        std::string why;
        const Platform::OwnedFolder opened = Platform::OpenOwnedFolder((at / c.asked).string(), true, why);
        EXPECT_EQ(static_cast<bool>(opened), expected.empty()) << why;
        if (expected.empty())
            EXPECT_TRUE(fs::is_directory(at / c.asked)) << "made where it was missing";
        else
            EXPECT_EQ(why, expected);
    }

    // What cannot be walked is no other user's doing: the write fails and says so itself.
    std::ofstream(folder_ / "skins") << "a file where a folder should be";
    EXPECT_EQ(Platform::FindFolderOpenToOthers((folder_ / "skins" / "AppSkins").string()), std::nullopt);
    std::string why;
    EXPECT_FALSE(Platform::OpenOwnedFolder((folder_ / "skins" / "AppSkins").string(), true, why));
    // The message names skins, the entry where the walk stopped, and not AppSkins below it.
    EXPECT_EQ(why, (folder_ / "skins").string() + ": Not a directory");
}

// A file the user reads its settings or its code from: its own folders, and the file the user's
// (or the superuser's) and closed to other writers.
TEST_F(OwnedPathsTest, AFileIsRefusedWhenAnotherUserCouldHavePutOrChangedIt)
{
    const fs::path own = folder_ / "own";
    fs::create_directory(own);
    std::ofstream(own / "registry") << "x";
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "registry").string()), std::nullopt);
    // A missing file is no reason to refuse where nobody else could put one.
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "missing").string()), std::nullopt);

    ::chmod((own / "registry").c_str(), 0666);
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "registry").string()).value_or(""),
              "every user may write " + (own / "registry").string() + " (mode 0666)");
    ::chmod((own / "registry").c_str(), 0644);
    // The mode is back at 0644 by now, so the owner is the only thing left to object to.
    GiveToAnotherUser((own / "registry").string());
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "registry").string()).value_or(""),
              (own / "registry").string() + " belongs to another user (uid 65534)");

    // The user's link to the user's file is followed; another user's link is not.
    std::ofstream(own / "real") << "x";
    fs::create_symlink("real", own / "mine");
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "mine").string()), std::nullopt);
    fs::create_symlink("real", own / "theirs");
    GiveToAnotherUser((own / "theirs").string());
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "theirs").string()).value_or(""),
              (own / "theirs").string() + " is a link that belongs to another user (uid 65534); it is not followed");

    // Another user may write it through its access list; then only read it.
    ::chmod((own / "real").c_str(), 0644);
    // Asked through the link "mine", the check has to name the file behind it, "real".
    ASSERT_TRUE(Platform::Testing::SetAccessList((own / "real").string(), "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--"));
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "mine").string()).value_or(""),
              "another user (uid 65534) may write " + (own / "real").string() + " through its access control list");
    ASSERT_TRUE(Platform::Testing::SetAccessList((own / "real").string(), "u::rw-,u:65534:r--,g::r--,m::r--,o::r--"));
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "mine").string()), std::nullopt);

    const fs::path open = folder_ / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    // Here the missing file is refused, unlike own/missing above, because any user could create it
    // in this folder.
    EXPECT_EQ(Platform::FindFileOpenToOthers((open / "missing").string()).value_or(""),
              "every user may write the folder " + open.string() + " (mode 0777, not sticky)");
}

// The user's own group is one no other user is in, as a listed member or by primary group, as the
// system's user database says: the child process sees a database of its own in place of the
// system's (a mount namespace of its own). What the database said is kept for a minute.
TEST_F(OwnedPathsTest, AGroupIsTheUsersOwnOnlyWhereNoOtherUserIsInIt)
{
    // Time is moved by hand with Clock::Advance, so the test does not wait for the minutes to
    // pass. Each forked child moves its own copy of the clock.
    Platform::VirtualClockScope clock;
    passwd* self = ::getpwuid(::geteuid());
    group* own = self != nullptr ? ::getgrgid(self->pw_gid) : nullptr;
    ASSERT_NE(own, nullptr);
    const std::string user = self->pw_name;
    const std::string gid = std::to_string(self->pw_gid);
    // For root with group 0 these read "root:x:0:0::/:/bin/sh" and "root:x:0:". The group line
    // lists no members; the user belongs to it by primary group.
    const std::string users = user + ":x:" + std::to_string(self->pw_uid) + ":" + gid + "::/:/bin/sh\n";
    const std::string groups = user + ":x:" + gid + ":\n";
    const fs::path skins = folder_ / "skins";
    fs::create_directory(skins);
    ::chown(skins.c_str(), ::geteuid(), self->pw_gid);
    ::chmod(skins.c_str(), 0775);
    const std::string refusal = "the other members of its group (gid " + gid + ") may write the folder " +
                                skins.string() + " (mode 0775, not sticky)";
    struct Case {
        const char* name;
        std::string passwd, group, refusal;
    };
    // The second row brings the other user in by primary group with no member listed, the third by
    // the member list with no passwd entry. The fourth has no other user at all: a group name that
    // differs from the user's is enough to refuse.
    const Case cases[] = {
        {"the user alone", users, groups, ""},
        {"another user's primary group", users + "other:x:4321:" + gid + "::/:/bin/false\n", groups, refusal},
        {"another user a member", users, user + ":x:" + gid + ":" + user + ",other\n", refusal},
        {"named after someone else", users, "staff:x:" + gid + ":\n", refusal},
    };
    // Replaces the user database this process sees with the one given.
    const auto database = [&](const std::string& passwdText, const std::string& groupText) {
        // The children start with the same state of rand, so the process id keeps their folders
        // apart, while rand separates the two calls one child may make.
        const fs::path at = folder_ / ("database-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
        fs::create_directory(at);
        // Each stream is a temporary that closes at the end of its statement, so the text is on
        // file before the mounts.
        std::ofstream(at / "passwd") << passwdText;
        std::ofstream(at / "group") << groupText;
        return ::mount((at / "passwd").c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
               ::mount((at / "group").c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mounts and the remembered answers stay in the child, so the next case starts from
        // the parent's untouched state.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // An expectation failing in here would not reach the parent's results, so the child speaks
        // through its status: 1 for a wrong sentence, 2 for no database of its own, 3 for an
        // answer not kept, 4 for one kept too long. It leaves by _exit so that no cleanup of the
        // parent's runs twice.
        if (child == 0) {
            // A new namespace may still share mount events with the one it was copied from. Making
            // the mounts private, down from the root, keeps the bind mounts below from showing up
            // in the system's own /etc.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                !database(c.passwd, c.group))
                ::_exit(2);
            // What an earlier case's database said is forgotten.
            Platform::Clock::Advance(std::chrono::minutes(2));
            const std::string found = Platform::FindFolderOpenToOthers(skins.string()).value_or("");
            if (found != c.refusal) {
                std::fprintf(stderr, "refusal: \"%s\"\n", found.c_str());
                ::_exit(1);
            }
            // A user who joins the group is seen within the minute the answer is kept.
            if (c.refusal.empty()) {
                // Mounted over the first pair of files, this database gives the other user the
                // same primary group.
                if (!database(c.passwd + "other:x:4321:" + gid + "::/:/bin/false\n", c.group))
                    ::_exit(2);
                // No time has passed since the first answer, so the kept one still has to hold.
                if (Platform::FindFolderOpenToOthers(skins.string()) != std::nullopt)
                    ::_exit(3);
                Platform::Clock::Advance(std::chrono::minutes(1));
                // Compared with the outer refusal, since this case's own is empty.
                if (Platform::FindFolderOpenToOthers(skins.string()).value_or("") != refusal)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The exit status means something only after a normal exit; a child ended by a signal
        // fails here.
        ASSERT_TRUE(WIFEXITED(status));
        // Where the system does not allow the mounts, the whole test is skipped, not just this
        // case.
        if (WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "needs a mount namespace of its own to show the check a user database of its own";
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
