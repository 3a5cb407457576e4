#include "Platform/Win32/Windows/WindowLookup.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "Platform/Base/ThreadStart.h"

namespace {

// A request starts with two bytes: its kind and the ShowWindow command. Copy
// data follows with the data kind and the byte count (4 bytes each, little
// endian) and then the bytes.
constexpr uint8_t kShowRequest = 'S';
constexpr uint8_t kForegroundRequest = 'F';
constexpr uint8_t kCopyDataRequest = 'D';
// Asks only whether the owner serves its window: FindWindowA's proof of life.
constexpr uint8_t kPingRequest = 'P';
// Asks for the owner's note: answered by 1, the note's byte count (4 bytes, little endian) and
// its bytes; an owner without notes answers 0, as to any request it does not know.
constexpr uint8_t kNoteRequest = 'N';
constexpr size_t kRequestHeader = 2;
constexpr size_t kCopyDataHeader = kRequestHeader + 8;
// Callers served at once; a further one closes the longest-waiting.
constexpr size_t kMaxCallers = 16;

} // namespace

// The abstract socket name of a window class for this user, and with WindowReach::Display for
// this user's windows on the display of this process. Abstract names vanish with their owner, so
// a crashed program leaves nothing behind. A name too long for a socket address is named by a
// hash of it (both sides make the same).
std::string Platform::Win32::WindowSocketName(const std::string& className, WindowReach reach)
{
    // ZQ5100_WINDOW_SCOPE keeps programs that run side by side apart (the unit
    // tests of one executable set it per process): only those of one scope see
    // each other's windows.
    const char* scope = std::getenv("ZQ5100_WINDOW_SCOPE");
    const std::string user = "zq5100-window/" + std::to_string(geteuid()) + "/";
    std::string rest = (scope != nullptr && *scope != '\0' ? std::string(scope) + "/" : std::string());
    if (reach == WindowReach::Display)
        rest += "@" + WindowDisplay() + "/";
    rest += className;
    if (user.size() + rest.size() + 1 <= sizeof(sockaddr_un::sun_path))
        return user + rest;
    uint64_t hash = 0xCBF29CE484222325ull; // FNV-1a
    for (const char c : rest)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    char hex[17] = {};
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return user + "#" + hex;
}

namespace {

sockaddr_un AddressOf(const std::string& socketName, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, socketName.data(), socketName.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socketName.size());
    return address;
}

// The listening sockets of this process's announcements. A child made by fork() without exec
// (SDL shows an X11 message box in one) gets a copy of every descriptor; one that outlived its
// parent would hold the class's address and answer nobody. The child closes them at once.
// Stored as descriptor + 1, 0 for a free slot.
std::array<std::atomic<int>, 64> announcedListeners{};

void CloseListenersInChild()
{
    for (std::atomic<int>& slot : announcedListeners)
        if (const int stored = slot.load(std::memory_order_relaxed); stored != 0)
            close(stored - 1);
}

void RememberListener(int fd)
{
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, CloseListenersInChild); });
    for (std::atomic<int>& slot : announcedListeners) {
        int expected = 0;
        if (slot.compare_exchange_strong(expected, fd + 1))
            return;
    }
}

void ForgetListener(int fd)
{
    for (std::atomic<int>& slot : announcedListeners) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

void SetTimeouts(int fd, int milliseconds)
{
    const timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

using Deadline = std::chrono::steady_clock::time_point;

Deadline DeadlineIn(int milliseconds)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

// Sends (or, receiving, takes) `count` bytes whole before `deadline`, however they trickle. A
// signal the process handles ends a send or a receive that has a time limit at once (EINTR,
// whatever SA_RESTART says): the transfer goes on with the time left, where it used to be taken
// for an owner that does not answer.
bool TransferWhole(int fd, void* bytes, size_t count, bool receiving, Deadline deadline)
{
    auto* at = static_cast<uint8_t*>(bytes);
    for (size_t done = 0; done < count;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        SetTimeouts(fd, static_cast<int>(left));
        const ssize_t n = receiving ? recv(fd, at + done, count - done, 0) : send(fd, at + done, count - done, MSG_NOSIGNAL);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            return false;
    }
    return true;
}

// The user of the program at the other end of a connected socket (for the caller's side, the
// one that listens), or -1 when unknown.
long PeerUser(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer ? long(peer.uid) : -1;
}

// Abstract names have no owner: another user may bind this user's name first. Such a holder is
// said, and treated as no window.
void SayHeldByAnotherUser(const std::string& className, long user)
{
    std::fprintf(stderr,
                 "window lookup: another user (uid %ld) holds the name of the window \"%s\"; it is treated as no "
                 "window\n",
                 user, className.c_str());
}

// A connection to the owner of the class, whose sends and receives wait at most the given
// time; -1 when there is none, its owner does not take connections (a full backlog would
// block a blocking connect for as long as the owner stays silent) or it runs as another user:
// the request would hand that user whatever it carries.
int Connect(const std::string& socketName, const std::string& className, int timeoutMs)
{
    socklen_t length = 0;
    const sockaddr_un address = AddressOf(socketName, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    if (const long user = PeerUser(fd); user != long(geteuid())) {
        SayHeldByAnotherUser(className, user);
        close(fd);
        return -1;
    }
    SetTimeouts(fd, timeoutMs);
    return fd;
}

// Sends the request and waits for the owner's one-byte answer (sent once it has acted, so the
// caller's next step follows in order), both bounded in time; -1 when none came.
int Exchange(const std::string& socketName, const std::string& className, const std::vector<uint8_t>& request,
             int timeoutMs)
{
    const Deadline deadline = DeadlineIn(timeoutMs);
    const int fd = Connect(socketName, className, timeoutMs);
    if (fd < 0)
        return -1;
    uint8_t answer = 0;
    const bool answered = TransferWhole(fd, const_cast<uint8_t*>(request.data()), request.size(), false, deadline) &&
                          TransferWhole(fd, &answer, 1, true, deadline);
    close(fd);
    return answered ? answer : -1;
}

// HWNDs are small numbers standing for a class name on a display; they stay valid for the
// life of the process, as a window handle a program keeps would.
struct FoundClass {
    std::string socketName;
    std::string className;
};
std::mutex windowsLock;
std::map<std::string, uintptr_t> windowsByClass; // by socket name
std::map<uintptr_t, FoundClass> classesByWindow;

std::optional<FoundClass> ClassOf(HWND window)
{
    std::lock_guard guard(windowsLock);
    const auto found = classesByWindow.find(reinterpret_cast<uintptr_t>(window));
    if (found == classesByWindow.end())
        return std::nullopt;
    return found->second;
}

void PutUint32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t GetUint32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The note of the owner at the other end of a connection made by Connect, asked and read before
// `deadline`, at most the largest note whatever size the owner says; empty when it gives none.
std::string AskNote(int fd, Deadline deadline)
{
    uint8_t request[kRequestHeader] = {kNoteRequest, 0};
    if (!TransferWhole(fd, request, sizeof request, false, deadline))
        return {};
    // Each whole or nothing within the time left, however the bytes trickle in.
    const auto receive = [fd, deadline](uint8_t* into, size_t count) {
        return TransferWhole(fd, into, count, true, deadline);
    };
    uint8_t head[5] = {};
    if (!receive(head, sizeof head) || head[0] != 1)
        return {};
    const uint32_t count = GetUint32(head + 1);
    if (count > Platform::Win32::kMaxAnnouncementNoteBytes)
        return {};
    std::string note(count, '\0');
    if (!receive(reinterpret_cast<uint8_t*>(note.data()), count))
        return {};
    return note;
}

BOOL Send(HWND window, const std::vector<uint8_t>& request)
{
    const std::optional<FoundClass> found = ClassOf(window);
    return found && Exchange(found->socketName, found->className, request, Platform::Win32::kRequestTimeoutMs) == 1
               ? TRUE
               : FALSE;
}

} // namespace

HWND FindWindowA(const char* className, const char*)
{
    // Only an owner that answers is found: one that is gone, stopped or never serves (a copy of
    // its socket in a child left behind) is as good as none, and the caller starts on its own.
    if (className == nullptr)
        return nullptr;
    const std::string socketName = Platform::Win32::WindowSocketName(className, Platform::Win32::WindowReach::Display);
    if (Exchange(socketName, className, {kPingRequest, 0}, Platform::Win32::kLookupTimeoutMs) != 1)
        return nullptr;
    std::lock_guard guard(windowsLock);
    auto [entry, added] = windowsByClass.try_emplace(socketName, windowsByClass.size() + 1);
    if (added)
        classesByWindow.emplace(entry->second, FoundClass{socketName, className});
    return reinterpret_cast<HWND>(entry->second);
}

BOOL ShowWindow(HWND window, int command)
{
    return Send(window, {kShowRequest, static_cast<uint8_t>(command)});
}

BOOL SetForegroundWindow(HWND window)
{
    return Send(window, {kForegroundRequest, 0});
}

BOOL SendCopyData(HWND window, uint32_t kind, const void* data, uint32_t byteCount)
{
    if (byteCount > Platform::Win32::kMaxCopyDataBytes || (data == nullptr && byteCount != 0))
        return FALSE;
    std::vector<uint8_t> request{kCopyDataRequest, 0};
    PutUint32(request, kind);
    PutUint32(request, byteCount);
    const auto* bytes = static_cast<const uint8_t*>(data);
    request.insert(request.end(), bytes, bytes + byteCount);
    return Send(window, request);
}

namespace Platform::Win32 {

struct TopLevelWindowAnnouncement::State {
    int listener = -1;
    bool heldByAnother = false; // another program of this user announces the class
    std::string holderNote;     // what it says of itself
    std::vector<uint8_t> noteAnswer; // this owner's answer to a note request, made once
    int stop = -1; // an eventfd: the destructor's signal to the serving thread
    Handler handler;
    CopyDataHandler copyData;
    std::thread thread;

    struct Caller {
        int fd;
        std::vector<uint8_t> bytes; // what has arrived of the request
    };
    std::deque<Caller> callers; // the longest-waiting first
    std::vector<pollfd> waits;  // the thread's: the stop, the listener and each caller

    // The size of the whole request once its header has arrived; 0 while it
    // has not, SIZE_MAX for a request that is refused unread.
    static size_t RequestSize(const std::vector<uint8_t>& bytes)
    {
        if (bytes.size() < kRequestHeader)
            return 0;
        if (bytes[0] != kCopyDataRequest)
            return kRequestHeader;
        if (bytes.size() < kCopyDataHeader)
            return 0;
        const uint32_t count = GetUint32(bytes.data() + 6);
        return count > kMaxCopyDataBytes ? SIZE_MAX : kCopyDataHeader + count;
    }

    // Acts on a complete request and answers it.
    void Handle(const Caller& caller)
    {
        const std::vector<uint8_t>& bytes = caller.bytes;
        uint8_t done = 1;
        if (bytes[0] == kShowRequest) {
            handler(WindowRequest::Show, bytes[1]);
        } else if (bytes[0] == kForegroundRequest) {
            handler(WindowRequest::Foreground, 0);
        } else if (bytes[0] == kPingRequest) {
            done = 1;
        } else if (bytes[0] == kNoteRequest) {
            send(caller.fd, noteAnswer.data(), noteAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            return;
        } else if (bytes[0] == kCopyDataRequest) {
            done = copyData && copyData(GetUint32(bytes.data() + 2),
                                        std::vector<uint8_t>(bytes.begin() + kCopyDataHeader, bytes.end()))
                       ? 1
                       : 0;
        } else {
            done = 0;
        }
        send(caller.fd, &done, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void Accept()
    {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return; // a caller that gave up before being accepted ends only its own request
        // Only programs of the same user may reach this user's windows.
        if (PeerUser(fd) != long(geteuid())) {
            close(fd);
            return;
        }
        if (callers.size() == kMaxCallers) {
            close(callers.front().fd);
            callers.pop_front();
        }
        // A caller there is no memory to keep is hung up on: its lookup ends, not this thread.
        try {
            callers.push_back({fd, {}});
        } catch (const std::bad_alloc&) {
            close(fd);
        }
    }

    // Reads what has arrived; false when the caller is done with (answered,
    // refused or gone).
    bool Read(Caller& caller)
    {
        for (;;) {
            size_t wanted = RequestSize(caller.bytes);
            if (wanted == SIZE_MAX) {
                const uint8_t refused = 0;
                send(caller.fd, &refused, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                return false;
            }
            if (wanted != 0 && caller.bytes.size() == wanted) {
                Handle(caller);
                return false;
            }
            // Never more than the request still lacks: its length decides.
            const size_t missing = wanted != 0 ? wanted - caller.bytes.size()
                                               : (caller.bytes.size() < kRequestHeader ? kRequestHeader : kCopyDataHeader) -
                                                     caller.bytes.size();
            const size_t old = caller.bytes.size();
            caller.bytes.resize(old + missing);
            const ssize_t n = recv(caller.fd, caller.bytes.data() + old, missing, 0);
            caller.bytes.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n == 0)
                return false; // the caller hung up before its request was whole
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }

    void Serve()
    {
        // Made before the thread starts: room for every caller kept, so the wait needs no memory.
        std::vector<pollfd>& fds = waits;
        for (;;) {
            fds.assign({{stop, POLLIN, 0}, {listener, POLLIN, 0}});
            for (const Caller& caller : callers)
                fds.push_back({caller.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[0].revents != 0)
                break;
            // Callers first, by their place in the list; then new ones. A
            // request there is no memory for (its bytes, or its handling) is
            // refused as one that cannot be answered.
            for (size_t i = 0; i < callers.size(); ++i) {
                Caller& caller = callers[i];
                bool keep = true;
                try {
                    keep = fds[i + 2].revents == 0 || Read(caller);
                } catch (const std::bad_alloc&) {
                    const uint8_t refused = 0;
                    send(caller.fd, &refused, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    keep = false;
                }
                if (!keep) {
                    close(caller.fd);
                    caller.fd = -1;
                }
            }
            std::erase_if(callers, [](const Caller& caller) { return caller.fd < 0; });
            if (fds[1].revents & POLLIN)
                Accept();
        }
        for (const Caller& caller : callers)
            close(caller.fd);
        callers.clear();
    }
};

TopLevelWindowAnnouncement::TopLevelWindowAnnouncement(const std::string& className, Handler handler,
                                                       CopyDataHandler copyData, WindowReach reach, std::string note)
    : state_(std::make_unique<State>())
{
    state_->handler = std::move(handler);
    state_->copyData = std::move(copyData);
    note.resize(std::min(note.size(), kMaxAnnouncementNoteBytes));
    state_->noteAnswer.push_back(1);
    PutUint32(state_->noteAnswer, static_cast<uint32_t>(note.size()));
    state_->noteAnswer.insert(state_->noteAnswer.end(), note.begin(), note.end());
    socklen_t length = 0;
    const std::string socketName = Platform::Win32::WindowSocketName(className, reach);
    const sockaddr_un address = AddressOf(socketName, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    const int stop = eventfd(0, EFD_CLOEXEC);
    if (stop < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, 8) != 0) {
        const bool taken = errno == EADDRINUSE;
        if (stop >= 0)
            close(stop);
        close(fd);
        // Who holds the name: another program of this user (the window is found there), or
        // another user, whom the user's other programs do not ask (Connect says so).
        if (taken) {
            const Deadline deadline = DeadlineIn(Platform::Win32::kLookupTimeoutMs);
            if (const int holder = Connect(socketName, className, Platform::Win32::kLookupTimeoutMs); holder >= 0) {
                state_->heldByAnother = true;
                state_->holderNote = AskNote(holder, deadline);
                close(holder);
            }
        }
        return;
    }
    // Without a thread to answer from, the window is not announced (other programs find none),
    // and the line on stderr says why.
    state_->listener = fd;
    state_->stop = stop;
    RememberListener(fd);
    std::string why;
    try {
        state_->waits.reserve(2 + kMaxCallers);
    } catch (const std::bad_alloc&) {
        why = "no memory left for the thread that answers other programs";
    }
    if (!why.empty() || !Platform::StartThread(state_->thread, why, [state = state_.get()] { state->Serve(); })) {
        std::fprintf(stderr, "%s: the window \"%s\" is not announced to other programs\n", why.c_str(),
                     className.c_str());
        ForgetListener(fd);
        state_->listener = state_->stop = -1;
        close(stop);
        close(fd);
    }
}

TopLevelWindowAnnouncement::~TopLevelWindowAnnouncement()
{
    if (state_->listener >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(state_->stop, &one, sizeof one);
        state_->thread.join();
        ForgetListener(state_->listener);
        close(state_->listener);
        close(state_->stop);
    }
}

bool TopLevelWindowAnnouncement::IsAnnounced() const
{
    return state_->listener >= 0;
}

bool TopLevelWindowAnnouncement::IsHeldByAnotherProgram() const
{
    return state_->heldByAnother;
}

const std::string& TopLevelWindowAnnouncement::HolderNote() const
{
    return state_->holderNote;
}

namespace {

// Whether DISPLAY's host part names this machine, whose X server the local ":N" is as well: no
// host or "unix" (the local socket), the loopback by its name or address, or the machine's own
// host name. Any other host is another machine's server, and stays as it is spelt.
bool IsThisMachine(std::string host)
{
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (host.empty() || host == "unix" || host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']' &&
        inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    std::array<char, 256> own{};
    if (gethostname(own.data(), own.size() - 1) != 0)
        return false;
    std::string name = own.data();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return !name.empty() && host == name;
}

} // namespace

std::string WindowDisplay()
{
    const char* variable = std::getenv("DISPLAY");
    if (variable == nullptr || *variable == '\0')
        return {};
    const std::string display = variable;
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return display;
    std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    // The screen (":0.1") is of the same display.
    if (const size_t dot = number.find('.'); dot != std::string::npos)
        number.resize(dot);
    // The number as Xlib reads it: ":013" is display 13.
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
        number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    // A way to the server given before the host ("unix/:0", "tcp/localhost:0") is not another
    // server; over the local socket it is this machine's whatever host follows.
    if (const size_t slash = host.rfind('/'); slash != std::string::npos) {
        const bool local = host.compare(0, slash, "unix") == 0;
        host.erase(0, slash + 1);
        if (local)
            host.clear();
    }
    // One X server has many names on this machine ("localhost:0", "127.0.0.1:0", "unix:0", its
    // host name's): each is ":0", so that one panel runs per user and server. ("host::0" is
    // DECnet's, its host "host:", another machine.)
    if (IsThisMachine(host))
        host.clear();
    return host + ":" + number;
}

} // namespace Platform::Win32
