/*
 * Wraps text greedily: each paragraph is filled word by word, and a word too wide for a line is
 * cut up by FittingStart. Widths come only from the caller's measure, which sees the whole joined
 * line and not a sum of words. Empty text still yields one empty line, and blank lines are kept.
 */
#include "Platform/Ui/Window/MessageBoxText.h"

namespace Platform::Ui {
namespace {

bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The longest start of the word that fits (at least one character), cut after a separator
// where one lies in it.
size_t FittingStart(std::u16string_view word, double width, const std::function<double(std::u16string_view)>& measure)
{
    size_t fits = 0;
    for (size_t end = 1; end <= word.size(); ++end) {
        // Ending just before a low surrogate would split a pair, so that length is never tried.
        if (end < word.size() && IsLowSurrogate(word[end]))
            continue;
        if (measure(word.substr(0, end)) > width)
            break;
        fits = end;
    }
    if (fits == 0) { // not even one character fits: it stands alone
        fits = 1;
        if (fits < word.size() && IsLowSurrogate(word[fits]))
            ++fits;
        return fits;
    }
    // With seven characters of "/usr/lib" fitting, the cut falls after the second slash, giving
    // "/usr/". With four fitting, the only separator is the leading one, which would leave a lone
    // "/", so all four are taken.
    const size_t separator = word.substr(0, fits).find_last_of(u"/\\-");
    return separator != std::u16string_view::npos && separator + 1 < fits && separator > 0 ? separator + 1 : fits;
}

} // namespace

std::vector<std::u16string> WrapMessageText(std::u16string_view text, double width,
                                            const std::function<double(std::u16string_view)>& measure)
{
    std::vector<std::u16string> lines;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(u'\n', at);
        std::u16string_view paragraph = text.substr(at, end == std::u16string_view::npos ? end : end - at);
        if (paragraph.ends_with(u'\r'))
            paragraph.remove_suffix(1);
        std::u16string line;
        bool started = false;
        size_t from = 0;
        // Equality lets an empty paragraph, or the empty word after a trailing space, run once;
        // size + 1 ends the loop.
        while (from <= paragraph.size()) {
            const size_t space = paragraph.find(u' ', from);
            std::u16string_view word =
                paragraph.substr(from, space == std::u16string_view::npos ? std::u16string_view::npos : space - from);
            from = space == std::u16string_view::npos ? paragraph.size() + 1 : space + 1;
            if (started) {
                std::u16string joined = line + u' ' + std::u16string(word);
                if (measure(joined) <= width) {
                    line = std::move(joined);
                    continue;
                }
                lines.push_back(std::move(line));
                line.clear();
            }
            // Each cut takes at least one character, so this ends. The remainder starts the
            // current line, and following words may join it.
            while (!word.empty() && measure(word) > width) {
                const size_t cut = FittingStart(word, width, measure);
                if (cut >= word.size())
                    break; // a last character wider than a line stands alone
                lines.emplace_back(word.substr(0, cut));
                word.remove_prefix(cut);
            }
            line = std::u16string(word);
            started = true;
        }
        lines.push_back(std::move(line));
        if (end == std::u16string_view::npos)
            break;
        at = end + 1;
    }
    return lines;
}

} // namespace Platform::Ui
