// Text broken into lines for the desktop's message boxes, which do not wrap what they show.
#pragma once

#include <cstddef>
#include <string>

namespace Platform {

// The text broken into lines of at most width characters at its blanks (a word longer than a
// line keeps a line of its own).
inline std::string WrapText(const std::string& text, size_t width)
{
    std::string wrapped;
    size_t lineLength = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        if (lineLength != 0 && lineLength + 1 + word.size() > width) {
            wrapped += '\n';
            lineLength = 0;
        } else if (lineLength != 0) {
            wrapped += ' ';
            ++lineLength;
        }
        wrapped += word;
        lineLength += word.size();
        start = end + 1;
    }
    return wrapped;
}

} // namespace Platform
