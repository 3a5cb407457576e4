// A message box's text wrapped to its width: between words, at its own line breaks, and a word
// wider than a line (a path) after a separator or where it no longer fits, never inside a
// character.
#include "Platform/Ui/Window/MessageBoxText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Platform::Ui;

namespace {

struct WrapCase {
    const char* name;
    std::u16string text;
    double width;
    std::vector<std::u16string> lines;
};

TEST(MessageBoxText, LinesNeverExceedTheWidthAndKeepEveryCharacter)
{
    const WrapCase cases[] = {
        {"fits", u"Save changes?", 20, {u"Save changes?"}},
        {"between words", u"The export could not write the folder", 16, {u"The export could", u"not write the", u"folder"}},
        {"own breaks kept", u"Save changes to\r\n\nmainControl?", 40, {u"Save changes to", u"", u"mainControl?"}},
        {"a path after its last fitting slash", u"Cannot write /home/user/skins/AppSkins/Application.dsc: denied", 20,
         {u"Cannot write", u"/home/user/skins/", u"AppSkins/", u"Application.dsc:", u"denied"}},
        {"a word without separators", u"abcdefghij", 4, {u"abcd", u"efgh", u"ij"}},
        {"a pair of surrogates stays whole", u"ab\U0001F600cd", 3, {u"ab", u"\U0001F600c", u"d"}},
        {"narrower than a character", u"ab", 0, {u"a", u"b"}},
        {"empty", u"", 10, {u""}},
    };
    // One unit of width per UTF-16 unit.
    const auto measure = [](std::u16string_view piece) { return static_cast<double>(piece.size()); };
    for (const WrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrapMessageText(c.text, c.width, measure), c.lines);
    }
}

} // namespace
