// The value below which `fraction` of the samples lie (the nearest sample at or above that
// rank), as the host program's summaries and the wake-up probe report delays. 0 for no samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Quavix::Host {

template <class T>
T Percentile(std::vector<T> values, double fraction)
{
    if (values.empty())
        return T{};
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(fraction * double(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return values[at];
}

} // namespace Quavix::Host
