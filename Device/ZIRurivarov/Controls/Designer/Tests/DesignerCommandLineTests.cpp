// The designer's options: "-designer" and "-skin_folder:PATH" found as whole arguments of a
// command line split by the Windows rules, in any case and after "-" or "/"; the environment's
// folder when the command line names none; the line a second start hands over carries its folder
// absolute, and two paths of one folder are the same folder.
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Base/Utf.h"

namespace HY::DesignerCommandLine {
namespace {

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

TEST(DesignerCommandLine, FindsTheSwitchAndTheFolderAsWholeArguments)
{
    struct Case {
        const char16_t* line;
        bool designer;
        const char* folder;
    } cases[] = {
        {u"zq5100-panel", false, ""},
        {u"zq5100-panel -designer", true, ""},
        {u"zq5100-panel /DESIGNER -renderer_gdi", true, ""},
        {u"zq5100-panel -Designer -skin_folder:/tmp/skins", true, "/tmp/skins"},
        {u"zq5100-panel /SKIN_FOLDER:/home/me/designer", false, "/home/me/designer"},
        // Blanks inside quotes, a quoted whole argument, and the last of two folders.
        {u"zq5100-panel \"-skin_folder:/tmp/my skins\" -designer", true, "/tmp/my skins"},
        {u"zq5100-panel -skin_folder:\"/tmp/a b\" -skin_folder:/tmp/c", false, "/tmp/c"},
        {u"zq5100-panel -designers -designer:1 designer --designer", false, ""},
        // The program's own name is no option.
        {u"/designer", false, ""},
        {u"zq5100-panel -skin_folder:", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasDesignerSwitch(c.line), c.designer) << Narrow(c.line);
        EXPECT_EQ(Narrow(GetSkinFolderOption(c.line)), c.folder) << Narrow(c.line);
    }
}

TEST(DesignerCommandLine, SplitsByTheWindowsRules)
{
    EXPECT_EQ(SplitArguments(u"a  \"b c\"\t\"d\"\"e\" f\\\"g h\\\\\"i j\" k\\l"),
              (std::vector<std::u16string>{u"a", u"b c", u"d\"e", u"f\"g", u"h\\i j", u"k\\l"}));
    EXPECT_TRUE(SplitArguments(u"  ").empty());
}

TEST(DesignerCommandLine, TheEnvironmentNamesTheFolderWhenTheLineDoesNot)
{
    const char* before = std::getenv(kSkinFolderVariable);
    const std::string saved = before != nullptr ? before : "";
    ::setenv(kSkinFolderVariable, "/srv/skins", 1);
    EXPECT_EQ(Narrow(GetConfiguredSkinFolder(u"zq5100-panel -designer")), "/srv/skins");
    EXPECT_EQ(Narrow(GetConfiguredSkinFolder(u"zq5100-panel -skin_folder:/tmp/x")), "/tmp/x");
    // Twins named by the environment stay apart, and each gives its own bytes back.
    std::vector<std::u16string> twins;
    for (const char* twin : {"/srv/h\\b", "/srv/h\xef\x81\x9c" "b", "/srv/h\xef\x80\x80" "b", "/srv/h\xdc" "b"}) {
        ::setenv(kSkinFolderVariable, twin, 1);
        const WideString folder = GetConfiguredSkinFolder(u"zq5100-panel -designer");
        const std::u16string wide(folder.GetBuffer(), folder.GetLength());
        EXPECT_EQ(Platform::NameToBytes(wide), twin);
        EXPECT_EQ(std::count(twins.begin(), twins.end(), wide), 0) << twin;
        twins.push_back(wide);
    }
    ::unsetenv(kSkinFolderVariable);
    EXPECT_EQ(Narrow(GetConfiguredSkinFolder(u"zq5100-panel")), "");
    if (before != nullptr)
        ::setenv(kSkinFolderVariable, saved.c_str(), 1);
}

// The folder a second start was given reaches the running program as it meant it: absolute (from
// the second start's working directory), quoted so that blanks, quotes and backslashes survive
// the split, from the environment when the line names none; a line without a folder is as it was.
TEST(DesignerCommandLine, ASecondStartHandsItsFolderOverAbsolute)
{
    const char* before = std::getenv(kSkinFolderVariable);
    const std::string saved = before != nullptr ? before : "";
    ::unsetenv(kSkinFolderVariable);
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        const char16_t* line;
        std::string folder; // what the running program reads from the handed line
    } cases[] = {
        {u"zq5100-panel -designer", ""},
        {u"zq5100-panel -designer -skin_folder:/tmp/a/../b/", "/tmp/b/"},
        {u"zq5100-panel -designer -skin_folder:skins", here + "/skins"},
        // A user's backslash and bytes that are not UTF-8, as the command line carries them.
        {u"zq5100-panel -designer \"-skin_folder:my \\\"odd\\\" skins\uF05C\"", here + "/my \"odd\" skins\\"},
        {u"zq5100-panel -designer -skin_folder:caf\xDCE9/\xDCFF\xDCFE", here + "/caf\xe9/\xff\xfe"},
    };
    for (const Case& c : cases) {
        const WideString handed = WithAbsoluteSkinFolder(c.line);
        const WideString folder = GetSkinFolderOption(handed);
        EXPECT_EQ(Platform::NameToBytes(std::u16string_view(folder.GetBuffer(), folder.GetLength())), c.folder)
            << Narrow(handed);
        EXPECT_TRUE(HasDesignerSwitch(handed)) << Narrow(handed);
    }
    EXPECT_EQ(Narrow(WithAbsoluteSkinFolder(u"zq5100-panel -designer")), "zq5100-panel -designer");
    ::setenv(kSkinFolderVariable, "env skins", 1);
    EXPECT_EQ(Narrow(GetSkinFolderOption(WithAbsoluteSkinFolder(u"zq5100-panel"))), here + "/env skins");
    ::unsetenv(kSkinFolderVariable);
    if (before != nullptr)
        ::setenv(kSkinFolderVariable, saved.c_str(), 1);
}

TEST(DesignerCommandLine, TwoPathsOfOneFolderAreTheSameFolder)
{
    const std::filesystem::path root = std::filesystem::temp_directory_path() / ("zq-same-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "skins");
    std::filesystem::create_directories(root / "other");
    std::error_code error;
    std::filesystem::create_directory_symlink(root / "skins", root / "link", error);
    const auto wide = [](const std::filesystem::path& path) {
        const std::u16string text = Platform::Utf8ToUtf16(path.string());
        return WideString(text.c_str(), static_cast<int32_t>(text.size()));
    };
    struct Case {
        std::filesystem::path first, second;
        bool same;
    } cases[] = {
        {root / "skins", root / "skins", true},
        {root / "skins", root / "skins/", true},
        {root / "skins", root / "other/../skins", true},
        {root / "skins", root / "link", !error},
        {root / "skins", root / "other", false},
        {root / "new", root / "new/", true},
        {root / "new", root / "newer", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameSkinFolder(wide(c.first), wide(c.second)), c.same) << c.first << " " << c.second;
    EXPECT_TRUE(IsSameSkinFolder(u"", u""));
    EXPECT_FALSE(IsSameSkinFolder(wide(root / "skins"), u""));
    // Through a bind mount, which no path's spelling tells, the folder is the same one too.
    std::filesystem::create_directories(root / "bound");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((root / "skins").c_str(), (root / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        ::_exit(IsSameSkinFolder(wide(root / "skins"), wide(root / "bound")) &&
                        !IsSameSkinFolder(wide(root / "other"), wide(root / "bound"))
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 1) << "a bind mount of the folder is another folder";
    EXPECT_FALSE(IsSameSkinFolder(wide(root / "skins"), wide(root / "bound"))) << "without the mount it is another";
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace HY::DesignerCommandLine
