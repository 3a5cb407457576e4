#include "Platform/Win32/Windows/WindowLookup.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// One byte for the request, one for the ShowWindow command.
constexpr uint8_t kShowRequest = 'S';
constexpr uint8_t kForegroundRequest = 'F';

// The abstract socket address of a window class for this user. Abstract
// names vanish with their owner, so a crashed program leaves nothing behind.
std::optional<sockaddr_un> AddressOf(const std::string& className, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // ZQ5100_WINDOW_SCOPE keeps programs that run side by side apart (the unit
    // tests of one executable set it per process): only those of one scope see
    // each other's windows.
    const char* scope = std::getenv("ZQ5100_WINDOW_SCOPE");
    const std::string name = "zq5100-window/" + std::to_string(getuid()) + "/" +
                             (scope != nullptr && *scope != '\0' ? std::string(scope) + "/" : std::string()) + className;
    if (name.size() + 1 > sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

int Connect(const std::string& className)
{
    socklen_t length = 0;
    const std::optional<sockaddr_un> address = AddressOf(className, length);
    if (!address)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// HWNDs are small numbers standing for a class name; they stay valid for the
// life of the process, as a window handle a program keeps would.
std::mutex windowsLock;
std::map<std::string, uintptr_t> windowsByClass;
std::map<uintptr_t, std::string> classesByWindow;

std::optional<std::string> ClassOf(HWND window)
{
    std::lock_guard guard(windowsLock);
    const auto found = classesByWindow.find(reinterpret_cast<uintptr_t>(window));
    if (found == classesByWindow.end())
        return std::nullopt;
    return found->second;
}

BOOL Send(HWND window, uint8_t request, int command)
{
    const std::optional<std::string> className = ClassOf(window);
    if (!className)
        return FALSE;
    const int fd = Connect(*className);
    if (fd < 0)
        return FALSE;
    const uint8_t message[2] = {request, static_cast<uint8_t>(command)};
    const bool sent = send(fd, message, sizeof message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof message);
    // The owner answers one byte once it has acted, so the caller's next step
    // (bringing the window to the front after showing it) follows in order.
    uint8_t answer = 0;
    const bool answered = sent && recv(fd, &answer, 1, 0) == 1;
    close(fd);
    return answered ? TRUE : FALSE;
}

} // namespace

HWND FindWindowA(const char* className, const char*)
{
    if (className == nullptr)
        return nullptr;
    const int fd = Connect(className);
    if (fd < 0)
        return nullptr;
    close(fd);
    std::lock_guard guard(windowsLock);
    auto [entry, added] = windowsByClass.try_emplace(className, windowsByClass.size() + 1);
    if (added)
        classesByWindow.emplace(entry->second, className);
    return reinterpret_cast<HWND>(entry->second);
}

BOOL ShowWindow(HWND window, int command)
{
    return Send(window, kShowRequest, command);
}

BOOL SetForegroundWindow(HWND window)
{
    return Send(window, kForegroundRequest, 0);
}

namespace Platform::Win32 {

struct TopLevelWindowAnnouncement::State {
    int listener = -1;
    Handler handler;
    std::thread thread;

    void Serve()
    {
        for (;;) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // A caller that gave up before being accepted ends only its
                // own request.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // the listener was shut down
            }
            // Only programs of the same user may raise this user's windows.
            ucred peer{};
            socklen_t size = sizeof peer;
            uint8_t message[2] = {};
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == getuid() &&
                recv(fd, message, sizeof message, MSG_WAITALL) == static_cast<ssize_t>(sizeof message)) {
                if (message[0] == kShowRequest)
                    handler(WindowRequest::Show, message[1]);
                else if (message[0] == kForegroundRequest)
                    handler(WindowRequest::Foreground, 0);
                const uint8_t done = 1;
                send(fd, &done, 1, MSG_NOSIGNAL);
            }
            close(fd);
        }
    }
};

TopLevelWindowAnnouncement::TopLevelWindowAnnouncement(const std::string& className, Handler handler)
    : state_(std::make_unique<State>())
{
    state_->handler = std::move(handler);
    socklen_t length = 0;
    const std::optional<sockaddr_un> address = AddressOf(className, length);
    if (!address)
        return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0 || listen(fd, 8) != 0) {
        close(fd);
        return;
    }
    state_->listener = fd;
    state_->thread = std::thread([state = state_.get()] { state->Serve(); });
}

TopLevelWindowAnnouncement::~TopLevelWindowAnnouncement()
{
    if (state_->listener >= 0) {
        // Ends the accept of the serving thread.
        shutdown(state_->listener, SHUT_RDWR);
        state_->thread.join();
        close(state_->listener);
    }
}

bool TopLevelWindowAnnouncement::IsAnnounced() const
{
    return state_->listener >= 0;
}

} // namespace Platform::Win32
