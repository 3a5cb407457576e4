// The process's command line: arguments quoted so that the Windows splitting rules give them
// back, each argument carried as a name the user gave.
#include "Platform/Win32/Process/CommandLine.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, ArgumentsAreQuotedOnlyWhereSplittingNeedsIt)
{
    struct Case {
        const char* argument;
        const char* written;
    } cases[] = {
        {"-DEBUG_CONSOLE:50000:host", "-DEBUG_CONSOLE:50000:host"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        // Backslashes stay single unless a quote follows them, or the closing quote does.
        {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
        {"a\\\\b", "a\\\\b"},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Platform::Win32::QuoteCommandLineArgument(c.argument), c.written) << c.argument;
}

TEST(CommandLine, TheProcessCommandLineJoinsItsArguments)
{
    const char* argv[] = {"/opt/zq5100/ZQ5100", "-renderer_gdi", "Grüße 🎛", nullptr};
    Platform::Win32::SetProcessArguments(3, argv);
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"/opt/zq5100/ZQ5100 -renderer_gdi \"Grüße 🎛\"");
    // A name's bytes and its backslashes cross as the wide strings carry a user's name: a
    // backslash is a character, neither a separator nor an escape of the quote after it.
    const char* odd[] = {"zq5100-panel", "-skin_folder:/d/a\\b", "caf\xe9", "say \"x\\\"", "\xff\xfe\\", nullptr};
    Platform::Win32::SetProcessArguments(5, odd);
    EXPECT_EQ(std::u16string(GetCommandLineW()),
              u"zq5100-panel -skin_folder:/d/a\uF05Cb caf\xDCE9 \"say \\\"x\uF05C\\\"\" \xDCFF\xDCFE\uF05C");
    // Twins on disk give three arguments: a "\\", the character that carries one, another of its range.
    const char* twins[] = {"x", "h\\b", "h\xef\x81\x9c" "b", "h\xef\x80\x80" "b", nullptr};
    Platform::Win32::SetProcessArguments(4, twins);
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"x h\uF05Cb h\xDCEF\xDC81\xDC9C" u"b h\xDCEF\xDC80\xDC80" u"b");
    Platform::Win32::SetProcessArguments(0, nullptr);
    EXPECT_EQ(std::u16string(GetCommandLineW()), u"");
}

} // namespace
