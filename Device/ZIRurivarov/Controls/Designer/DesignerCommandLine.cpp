#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"

#include <cstdlib>
#include <string_view>

#include "Platform/Base/Utf.h"

namespace HY::DesignerCommandLine {
namespace {

char16_t Fold(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// The option's name in lower case when the argument is one ("-x" or "/x"), with the value after
// the first ":" in value; empty for an operand.
std::u16string OptionName(std::u16string_view argument, std::u16string_view& value)
{
    value = {};
    if (argument.size() < 2 || (argument[0] != u'-' && argument[0] != u'/'))
        return {};
    std::u16string_view body = argument.substr(1);
    const size_t colon = body.find(u':');
    if (colon != std::u16string_view::npos) {
        value = body.substr(colon + 1);
        body = body.substr(0, colon);
    }
    std::u16string name(body);
    for (char16_t& c : name)
        c = Fold(c);
    return name;
}

} // namespace

std::vector<std::u16string> SplitArguments(const WideString& commandLine)
{
    const std::u16string_view text(commandLine.GetBuffer(), commandLine.GetLength());
    std::vector<std::u16string> arguments;
    size_t at = 0;
    while (true) {
        while (at < text.size() && (text[at] == u' ' || text[at] == u'\t'))
            ++at;
        if (at >= text.size())
            break;
        std::u16string argument;
        bool quoted = false;
        for (; at < text.size() && (quoted || (text[at] != u' ' && text[at] != u'\t')); ++at) {
            if (text[at] == u'\\') {
                size_t slashes = 0;
                while (at < text.size() && text[at] == u'\\') {
                    ++slashes;
                    ++at;
                }
                if (at < text.size() && text[at] == u'"') {
                    argument.append(slashes / 2, u'\\');
                    if (slashes % 2 == 1) {
                        argument += u'"';
                        continue;
                    }
                } else {
                    argument.append(slashes, u'\\');
                }
                --at; // the character after the backslashes is read by the loop
                continue;
            }
            if (text[at] == u'"') {
                if (quoted && at + 1 < text.size() && text[at + 1] == u'"') {
                    argument += u'"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            argument += text[at];
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

bool HasDesignerSwitch(const WideString& commandLine)
{
    const std::vector<std::u16string> arguments = SplitArguments(commandLine);
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::u16string_view value;
        if (arguments[i].find(u':') == std::u16string::npos && OptionName(arguments[i], value) == u"designer")
            return true;
    }
    return false;
}

WideString GetSkinFolderOption(const WideString& commandLine)
{
    const std::vector<std::u16string> arguments = SplitArguments(commandLine);
    std::u16string folder;
    for (size_t i = 1; i < arguments.size(); ++i) {
        std::u16string_view value;
        if (arguments[i].find(u':') != std::u16string::npos && OptionName(arguments[i], value) == u"skin_folder")
            folder = value;
    }
    return WideString(folder.c_str(), static_cast<int32_t>(folder.size()));
}

WideString GetConfiguredSkinFolder(const WideString& commandLine)
{
    WideString folder = GetSkinFolderOption(commandLine);
    if (!folder.IsEmpty())
        return folder;
    const char* variable = std::getenv(kSkinFolderVariable);
    if (variable == nullptr)
        return WideString();
    const std::u16string text = Platform::Utf8ToUtf16(variable);
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

} // namespace HY::DesignerCommandLine
