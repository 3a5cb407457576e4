#include "Platform/Files/FolderReplacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/FileReplacement.h"

namespace fs = std::filesystem;

namespace {

// Every entry below `folder`: a file's content, a link's target, "(folder 0750)" for a folder.
std::map<std::string, std::string> Tree(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        if (entry.is_symlink()) {
            tree[name] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            char mode[16];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
            tree[name] = std::string("(folder ") + mode + ")";
        } else {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            tree[name] = text.str();
        }
    }
    return tree;
}

class FolderReplacementTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "zq-folder-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        ::chmod(base_.c_str(), 0755);
        // A folder with a file, a folder of another mode, a link and a name that is not UTF-8.
        folder_ = base_ / "skins\\a\xff";
        fs::create_directories(folder_ / "Inner");
        std::ofstream(folder_ / "kept.txt") << "kept";
        std::ofstream(folder_ / "Inner" / "old.txt") << "old";
        ::chmod((folder_ / "Inner").c_str(), 0750);
        fs::create_symlink("kept.txt", folder_ / "link");
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(base_, error);
    }
    static void Write(const fs::path& path, const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(Platform::WriteFileAtomically(path.string(), text, error)) << error;
    }
    std::vector<std::string> Beside() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(base_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path base_, folder_;
};

// The staging folder starts as the folder is (folders with their modes, files, links), takes
// what is written without the folder changing, and stands in its place once committed, nothing
// left beside it. Without a commit the folder stays as it was and the staging folder goes.
TEST_F(FolderReplacementTest, TheFolderChangesWholeAtTheCommitOrNotAtAll)
{
    const std::map<std::string, std::string> before = Tree(folder_);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "not committed");
        Platform::FolderReplacement replacement;
        std::string why;
        ASSERT_TRUE(replacement.Begin(folder_.string(), why)) << why;
        EXPECT_EQ(replacement.FolderPath(), folder_.string());
        EXPECT_EQ(replacement.StagingPath(), (base_ / ".skins\\a\xff.staged").string());
        EXPECT_EQ(Tree(replacement.StagingPath()), before);
        Write(fs::path(replacement.StagingPath()) / "Inner" / "old.txt", "new");
        Write(fs::path(replacement.StagingPath()) / "New" / "made.txt", "made");
        EXPECT_EQ(Tree(folder_), before) << "the folder changed before the commit";
        if (commit) {
            ASSERT_TRUE(replacement.Commit(why)) << why;
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    char made[16];
    std::snprintf(made, sizeof made, "(folder %04o)", static_cast<unsigned>(0777 & ~mask));
    std::map<std::string, std::string> after = before;
    after["Inner/old.txt"] = "new";
    after["New"] = made;
    after["New/made.txt"] = "made";
    EXPECT_EQ(Tree(folder_), after);
    EXPECT_EQ(Beside(), std::vector<std::string>{"skins\\a\xff"});
}

// What a replacement killed before or after its exchange left at the staging name is removed
// by the next; a folder that does not exist yet is made by the commit; something of another
// kind at the staging name is not removed, and named.
TEST_F(FolderReplacementTest, WhatAKilledReplacementLeftIsRemovedAndANewFolderIsMade)
{
    const fs::path left = base_ / ".skins\\a\xff.staged";
    fs::create_directories(left / "Half");
    std::ofstream(left / "Half" / "part.txt") << "part";
    ::chmod((left / "Half").c_str(), 0500);
    {
        Platform::FolderReplacement replacement;
        std::string why;
        ASSERT_TRUE(replacement.Begin(folder_.string(), why)) << why;
        EXPECT_EQ(Tree(replacement.StagingPath()), Tree(folder_));
    }
    EXPECT_EQ(Beside(), std::vector<std::string>{"skins\\a\xff"});

    const fs::path fresh = base_ / "more" / "fresh";
    {
        Platform::FolderReplacement replacement;
        std::string why;
        ASSERT_TRUE(replacement.Begin(fresh.string() + "/", why)) << why;
        EXPECT_TRUE(fs::is_empty(replacement.StagingPath()));
        EXPECT_FALSE(fs::exists(fresh));
        Write(fs::path(replacement.StagingPath()) / "a.txt", "a");
        ASSERT_TRUE(replacement.Commit(why)) << why;
    }
    EXPECT_EQ(Tree(fresh), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    EXPECT_EQ(Tree(base_ / "more").size(), 2u);

    std::ofstream(left) << "a file of the user's";
    Platform::FolderReplacement replacement;
    std::string why;
    EXPECT_FALSE(replacement.Begin(folder_.string(), why));
    EXPECT_EQ(why, left.string() + " is in the way of the staging folder of " + folder_.string() +
                       ": it is not a folder of this user's");
    EXPECT_TRUE(fs::is_regular_file(left));
}

TEST(FolderReplacementNames, AStagingNameFitsANameWhateverTheFoldersLength)
{
    EXPECT_EQ(Platform::FolderReplacement::StagingName("skins"), ".skins.staged");
    const std::string longest(255, 'x');
    const std::string staged = Platform::FolderReplacement::StagingName(longest);
    EXPECT_LE(staged.size(), 255u);
    EXPECT_NE(staged, Platform::FolderReplacement::StagingName(std::string(254, 'x') + "y"));
    // Cut at a character's start.
    const std::string accented = std::string(249, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9";
    const std::string cut = Platform::FolderReplacement::StagingName(accented);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_EQ(cut.find("\xc3."), std::string::npos);
}

} // namespace
