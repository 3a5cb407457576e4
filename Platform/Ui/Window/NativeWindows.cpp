#include "Platform/Ui/Window/NativeWindows.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace Platform::Ui::NativeWindows {
namespace {

struct Registry {
    std::mutex lock;
    std::map<WindowHandle, NativeWindow> windows;
    std::vector<RemovalListener> listeners;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry(); // lives until exit: windows may go during static destruction
    return *registry;
}

} // namespace

void Add(WindowHandle window, const NativeWindow& native)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    r.windows[window] = native;
}

void Remove(WindowHandle window)
{
    Registry& r = TheRegistry();
    std::vector<RemovalListener> listeners;
    {
        std::lock_guard guard(r.lock);
        if (r.windows.erase(window) == 0)
            return;
        listeners = r.listeners;
    }
    // Forgotten first, so that nobody finds the window again while its listeners let go of it;
    // they take locks of their own.
    for (RemovalListener listener : listeners)
        listener(window);
}

std::optional<NativeWindow> Find(WindowHandle window)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    const auto found = r.windows.find(window);
    if (found == r.windows.end())
        return std::nullopt;
    return found->second;
}

void AddRemovalListener(RemovalListener listener)
{
    Registry& r = TheRegistry();
    std::lock_guard guard(r.lock);
    if (std::find(r.listeners.begin(), r.listeners.end(), listener) == r.listeners.end())
        r.listeners.push_back(listener);
}

} // namespace Platform::Ui::NativeWindows
