// Finding the top-level window of another program by its class name and
// bringing it to the front. A program that owns such a window announces it
// with a TopLevelWindowAnnouncement: a per-user local socket named after the
// window class. FindWindowA looks for that socket; ShowWindow and
// SetForegroundWindow send the request to the owning program, which acts on it
// on its own thread. Requests from another user are refused by the owner.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Platform/Base/BaseTypes.h"

struct HWND__;
using HWND = HWND__*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// The window of that class announced by a running program, or null. The
// window name is not compared (pass null). The same class gives the same
// HWND for the life of the process.
HWND FindWindowA(const char* className, const char* windowName);
// TRUE when the owning program received the request.
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);

namespace Platform::Win32 {

enum class WindowRequest { Show, Foreground };

// Announces a top-level window of a class for as long as it lives; the
// handler runs on the announcement's own thread, one request at a time, with
// the ShowWindow command (0 for Foreground).
class TopLevelWindowAnnouncement {
public:
    using Handler = std::function<void(WindowRequest request, int command)>;
    TopLevelWindowAnnouncement(const std::string& className, Handler handler);
    ~TopLevelWindowAnnouncement();
    TopLevelWindowAnnouncement(const TopLevelWindowAnnouncement&) = delete;
    TopLevelWindowAnnouncement& operator=(const TopLevelWindowAnnouncement&) = delete;

    // false when another program already announces this class.
    bool IsAnnounced() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Platform::Win32
