// The one owner of the application's OS windows. A window that closes hands itself back with
// Release; it is freed by Collect, which the message loop calls after the message that closed
// it has returned, so no handler touches a freed window.
#pragma once

#include <memory>
#include <vector>

namespace HY {

class OSWindow;

class OSWindowList {
public:
    OSWindowList();
    ~OSWindowList();
    OSWindowList(const OSWindowList&) = delete;
    OSWindowList& operator=(const OSWindowList&) = delete;

    OSWindow* Adopt(std::unique_ptr<OSWindow> window);
    // Nothing for a window the list does not hold, or one released already.
    void Release(OSWindow* window);
    void Collect();
    bool Holds(const OSWindow* window) const;
    size_t GetCount() const { return live_.size(); }

private:
    std::vector<std::unique_ptr<OSWindow>> live_;
    std::vector<std::unique_ptr<OSWindow>> released_;
};

} // namespace HY
