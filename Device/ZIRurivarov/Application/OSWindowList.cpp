/*
 * Ownership sits in two vectors: Release moves a window from the live one to the released one, and
 * Collect destroys what has gathered there, so Release itself frees nothing.
 */
#include "Device/ZIRurivarov/Application/OSWindowList.h"

#include <algorithm>

#include "Device/ZIRurivarov/Application/OSWindow.h"

namespace HY {

OSWindowList::OSWindowList() = default;

OSWindowList::~OSWindowList()
{
    Collect();
    // Last created first, as the windows were stacked.
    while (!live_.empty())
        live_.pop_back();
}

OSWindow* OSWindowList::Adopt(std::unique_ptr<OSWindow> window)
{
    live_.push_back(std::move(window));
    return live_.back().get();
}

void OSWindowList::Release(OSWindow* window)
{
    const auto it = std::find_if(live_.begin(), live_.end(), [&](const auto& w) { return w.get() == window; });
    if (it == live_.end())
        return;
    released_.push_back(std::move(*it));
    live_.erase(it);
}

void OSWindowList::Collect()
{
    // A destructor may release further windows: free in rounds.
    while (!released_.empty()) {
        std::vector<std::unique_ptr<OSWindow>> round;
        // The swap empties released_ before a destructor runs, so a Release made by that
        // destructor lands in released_ and is freed by the next round.
        round.swap(released_);
    }
}

bool OSWindowList::Holds(const OSWindow* window) const
{
    return std::any_of(live_.begin(), live_.end(), [&](const auto& w) { return w.get() == window; });
}

} // namespace HY
