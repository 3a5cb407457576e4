// The lines of a message box's text, wrapped to a width: a box never grows wider than the
// screen however long a line or a path in its text is.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Ui {

// Breaks at the text's own line breaks, then between words; a word wider than a line (a long
// path) is broken after its last "/", "\" or "-" that fits, else where it no longer fits,
// never inside a character. `measure` gives a piece's width (any unit, as `width`).
std::vector<std::u16string> WrapMessageText(std::u16string_view text, double width,
                                            const std::function<double(std::u16string_view)>& measure);

} // namespace Platform::Ui
