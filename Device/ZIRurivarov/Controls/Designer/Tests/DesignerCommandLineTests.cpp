// The designer's options: "-designer" and "-skin_folder:PATH" found as whole arguments of a
// command line split by the Windows rules, in any case and after "-" or "/"; the environment's
// folder when the command line names none.
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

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
    ::unsetenv(kSkinFolderVariable);
    EXPECT_EQ(Narrow(GetConfiguredSkinFolder(u"zq5100-panel")), "");
    if (before != nullptr)
        ::setenv(kSkinFolderVariable, saved.c_str(), 1);
}

} // namespace
} // namespace HY::DesignerCommandLine
