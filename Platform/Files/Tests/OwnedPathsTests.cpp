#include "Platform/Files/OwnedPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Tests/OtherUser.h"

namespace fs = std::filesystem;
using Platform::Testing::GiveToAnotherUser;

namespace {

class OwnedPathsTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string reason = Platform::Testing::CannotActAsAnotherUser(); !reason.empty())
            GTEST_SKIP() << reason;
        std::string pattern = (fs::temp_directory_path() / "zq-owned-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        ::chmod(folder_.c_str(), 0755);
    }
    void TearDown() override
    {
        std::error_code error;
        if (!folder_.empty())
            fs::remove_all(folder_, error);
    }

    fs::path folder_;
};

// What another user could do to each folder decides; the sentence names the entry to blame.
TEST_F(OwnedPathsTest, AFolderIsRefusedWhereAnotherUserCouldChangeWhatIsBelowIt)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make; // makes the tree below the case's folder
        const char* asked;                         // the folder asked about, below the case's folder
        const char* refusal;                       // empty: nobody else could change it
    };
    const auto folder = [](const fs::path& path, mode_t mode) {
        fs::create_directories(path);
        ::chmod(path.c_str(), mode);
    };
    const Case cases[] = {
        {"the user's own", [&](const fs::path& at) { folder(at / "skins", 0755); }, "skins", ""},
        {"not there yet", [&](const fs::path& at) { folder(at / "skins", 0700); }, "skins/AppSkins/Class", ""},
        {"open to every user", [&](const fs::path& at) { folder(at / "skins", 0777); }, "skins",
         "every user may write the folder {}/skins (mode 0777, not sticky)"},
        {"not there below one open to every user", [&](const fs::path& at) { folder(at / "shared", 0777); },
         "shared/skins/AppSkins", "every user may write the folder {}/shared (mode 0777, not sticky)"},
        {"open to every user above", [&](const fs::path& at) {
             folder(at / "shared", 0777);
             folder(at / "shared" / "skins", 0755);
         }, "shared/skins", "every user may write the folder {}/shared (mode 0777, not sticky)"},
        {"sticky and open to every user", [&](const fs::path& at) { folder(at / "tmp", 01777); }, "tmp", ""},
        {"another user's", [&](const fs::path& at) {
             folder(at / "skins", 0755);
             GiveToAnotherUser((at / "skins").string());
         }, "skins", "the folder {}/skins belongs to another user (uid 65534)"},
        {"another user's, sticky", [&](const fs::path& at) {
             folder(at / "skins", 01777);
             GiveToAnotherUser((at / "skins").string());
         }, "skins", "the folder {}/skins belongs to another user (uid 65534)"},
        {"open to a group of others", [&](const fs::path& at) {
             folder(at / "skins", 0775);
             ::chown((at / "skins").c_str(), 0, Platform::Testing::kOtherGroup);
         }, "skins", "the other members of its group (gid 65534) may write the folder {}/skins (mode 0775, not sticky)"},
        {"open to the user's own group", [&](const fs::path& at) { folder(at / "skins", 0775); }, "skins", ""},
        {"through the user's link", [&](const fs::path& at) {
             folder(at / "real", 0755);
             fs::create_directory_symlink("real", at / "skins");
         }, "skins/AppSkins", ""},
        {"through another user's link", [&](const fs::path& at) {
             folder(at / "real", 0755);
             fs::create_directory_symlink("real", at / "skins");
             GiveToAnotherUser((at / "skins").string());
         }, "skins/AppSkins", "{}/skins is a link that belongs to another user (uid 65534); it is not followed"},
        {"the user's link to a folder open to every user", [&](const fs::path& at) {
             folder(at / "open", 0777);
             fs::create_directory_symlink(at / "open", at / "skins");
         }, "skins", "every user may write the folder {}/open (mode 0777, not sticky)"},
        {"up and down again", [&](const fs::path& at) {
             folder(at / "a", 0755);
             folder(at / "open", 0777);
         }, "a/../open", "every user may write the folder {}/open (mode 0777, not sticky)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path at = folder_ / "case";
        fs::remove_all(at);
        fs::create_directory(at);
        c.make(at);
        std::string expected = c.refusal;
        if (const size_t place = expected.find("{}"); place != std::string::npos)
            expected.replace(place, 2, at.string());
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
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "missing").string()), std::nullopt);

    ::chmod((own / "registry").c_str(), 0666);
    EXPECT_EQ(Platform::FindFileOpenToOthers((own / "registry").string()).value_or(""),
              "every user may write " + (own / "registry").string() + " (mode 0666)");
    ::chmod((own / "registry").c_str(), 0644);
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

    const fs::path open = folder_ / "open";
    fs::create_directory(open);
    ::chmod(open.c_str(), 0777);
    EXPECT_EQ(Platform::FindFileOpenToOthers((open / "missing").string()).value_or(""),
              "every user may write the folder " + open.string() + " (mode 0777, not sticky)");
}

} // namespace
