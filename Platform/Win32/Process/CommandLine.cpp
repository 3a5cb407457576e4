#include "Platform/Win32/Process/CommandLine.h"

#include <mutex>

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

std::string QuoteCommandLineArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    // Backslashes count only before a quote: those are doubled, and the quote escaped.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text.push_back(' ');
        text += QuoteCommandLineArgument(argument);
    }
    return text;
}

void SetProcessArguments(int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        arguments.emplace_back(argv[i]);
    std::lock_guard guard(lock);
    Text() = Utf8ToUtf16(JoinCommandLine(arguments));
}

} // namespace Platform::Win32

const char16_t* GetCommandLineW()
{
    std::lock_guard guard(lock);
    return Text().c_str();
}
