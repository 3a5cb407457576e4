// Finding the top-level window of another program by its class name, bringing
// it to the front and handing it data (WM_COPYDATA). A program that owns such a
// window announces it with a TopLevelWindowAnnouncement: a per-user local
// socket named after the window class and the program's X display (DISPLAY,
// without its screen), so that a user's programs on one display find one
// another and those on another display find none (a name may also be announced
// for the user alone, whatever the display). FindWindowA looks for that socket
// on the caller's display;
// ShowWindow, SetForegroundWindow and SendCopyData send the request to the
// owning program, which acts on it on its own thread. Requests from another
// user are refused by the owner, and a caller asks only an owner of its own
// user: a name another user holds (abstract names have no owner) is said on
// standard error and is no window. The owner serves every caller at once, so a
// caller that stalls holds up nobody else, and a caller waits a bounded time
// for an owner that does not answer. A child the owner forks without exec
// does not keep its announcement.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Base/BaseTypes.h"

struct HWND__;
using HWND = HWND__*;

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int SW_RESTORE = 9;

// The window of that class announced on this process's display by a running
// program that answers within kLookupTimeoutMs, or null. The window name is not compared (pass
// null). The same class gives the same HWND for the life of the process.
HWND FindWindowA(const char* className, const char* windowName);
// TRUE when the owning program received the request.
BOOL ShowWindow(HWND window, int command);
BOOL SetForegroundWindow(HWND window);

namespace Platform::Win32 {
// The most WM_COPYDATA carries between programs; larger data is refused.
inline constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;
// How long a caller waits for the owner to take and answer a request.
inline constexpr int kRequestTimeoutMs = 5000;
// How long FindWindowA waits for the owner to answer that it serves its window.
inline constexpr int kLookupTimeoutMs = 1000;
} // namespace Platform::Win32

// WM_COPYDATA to another program's window: the data kind and the bytes. TRUE
// when the owner took the data; FALSE when it refused it, has gone, did not
// answer in time, or the data is larger than kMaxCopyDataBytes.
BOOL SendCopyData(HWND window, uint32_t kind, const void* data, uint32_t byteCount);

namespace Platform::Win32 {

enum class WindowRequest { Show, Foreground };

// The X display this process's windows belong to, as DISPLAY names it without the screen, and
// without a host where that is this machine (":0.1", ":00", "unix:0", "localhost:0",
// "127.0.0.1:0" and "HOSTNAME:0" are ":0"; "otherhost:0" stays); empty when DISPLAY is not set.
std::string WindowDisplay();

// Who finds an announced name: this user's programs on this process's display (windows), or
// every program of this user (a claim on something the user has one of, whatever the display).
enum class WindowReach { Display, User };

// The abstract socket name (without its leading zero byte) the owner of a class listens on.
std::string WindowSocketName(const std::string& className, WindowReach reach = WindowReach::Display);

// Announces a top-level window of a class for as long as it lives; the
// handlers run on the announcement's own thread, one request at a time: the
// window handler with the ShowWindow command (0 for Foreground), the copy-data
// handler with the data kind and exactly the bytes the caller sent, answering
// whether it took them (without one, copy data is refused). The note (at most
// kMaxAnnouncementNoteBytes) is what the owner says of itself to a program that
// finds the name held (the display a claim is held on).
inline constexpr size_t kMaxAnnouncementNoteBytes = 256;
class TopLevelWindowAnnouncement {
public:
    using Handler = std::function<void(WindowRequest request, int command)>;
    using CopyDataHandler = std::function<bool(uint32_t kind, std::vector<uint8_t> bytes)>;
    TopLevelWindowAnnouncement(const std::string& className, Handler handler, CopyDataHandler copyData = nullptr,
                               WindowReach reach = WindowReach::Display, std::string note = {});
    ~TopLevelWindowAnnouncement();
    TopLevelWindowAnnouncement(const TopLevelWindowAnnouncement&) = delete;
    TopLevelWindowAnnouncement& operator=(const TopLevelWindowAnnouncement&) = delete;

    // false when another program already announces this class.
    bool IsAnnounced() const;
    // Whether another program of this user announces it (and answers), so that this one is not.
    bool IsHeldByAnotherProgram() const;
    // The note of that program, as it answered within kLookupTimeoutMs; empty when it gave none.
    const std::string& HolderNote() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace Platform::Win32
