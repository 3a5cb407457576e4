#include "Platform/Win32/Process/CommandLine.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "Platform/Base/Utf.h"

namespace {

std::mutex lock;
// Kept for the life of the process: GetCommandLineW's pointer stays valid.
std::u16string& Text()
{
    static std::u16string& text = *new std::u16string;
    return text;
}

} // namespace

namespace Platform::Win32 {

namespace {

template <class Char>
std::basic_string<Char> Quote(std::basic_string_view<Char> argument)
{
    const auto splits = [](Char c) { return c == Char(' ') || c == Char('\t') || c == Char('"'); };
    if (!argument.empty() && std::none_of(argument.begin(), argument.end(), splits))
        return std::basic_string<Char>(argument);
    // Backslashes count only before a quote: those are doubled, and the quote escaped.
    std::basic_string<Char> quoted(1, Char('"'));
    size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        quoted.append(c == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, Char('\\'));
    quoted.push_back(Char('"'));
    return quoted;
}

template <class Char>
std::basic_string<Char> Join(const std::vector<std::basic_string<Char>>& arguments)
{
    std::basic_string<Char> text;
    for (const std::basic_string<Char>& argument : arguments) {
        if (!text.empty())
            text.push_back(Char(' '));
        text += Quote<Char>(argument);
    }
    return text;
}

} // namespace

std::string QuoteCommandLineArgument(const std::string& argument) { return Quote<char>(argument); }

std::string JoinCommandLine(const std::vector<std::string>& arguments) { return Join(arguments); }

void SetProcessArguments(int argc, const char* const* argv)
{
    // Each argument is a name the user may have given: its bytes and its backslashes cross as
    // the program's wide strings carry a user's name (NameToUtf16), so that no "\" of it is
    // taken for a separator or a quote's escape.
    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        arguments.push_back(Platform::NameToUtf16(argv[i]));
    std::lock_guard guard(lock);
    Text() = Join(arguments);
}

} // namespace Platform::Win32

const char16_t* GetCommandLineW()
{
    std::lock_guard guard(lock);
    return Text().c_str();
}
