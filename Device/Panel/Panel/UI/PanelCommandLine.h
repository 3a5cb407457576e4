// The options of a panel command line, as the panel reads its own and the one a second start
// hands it: words after "-" or "/", in any case, each ending at the next "-", "/" or blank.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace HY {

// The options in order, lower-cased (ASCII letters only; other text stays as it is).
std::vector<std::u16string> PanelCommandLineOptions(std::u16string_view commandLine);

} // namespace HY
