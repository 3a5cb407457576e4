/*
 * Lower-cases a copy of the line, then scans it once from left to right, cutting out the text
 * after each "-" or "/".
 */
#include "Device/Panel/Panel/UI/PanelCommandLine.h"

namespace HY {

std::vector<std::u16string> PanelCommandLineOptions(std::u16string_view commandLine)
{
    std::u16string text(commandLine);
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    const auto isStart = [](char16_t c) { return c == u'-' || c == u'/'; };
    std::vector<std::u16string> options;
    size_t at = 0;
    while (true) {
        while (at < text.size() && !isStart(text[at]))
            ++at;
        if (at >= text.size())
            break;
        // The end character is not consumed, so "--a" gives an empty option and then "a".
        const size_t begin = ++at;
        while (at < text.size() && !isStart(text[at]) && text[at] != u' ')
            ++at;
        options.push_back(text.substr(begin, at - begin));
    }
    return options;
}

} // namespace HY
