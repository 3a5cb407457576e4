#include "Device/Streaming/Service/DriverService.h"

#include <cstdio>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/Service/ProgramObjects.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

using namespace Platform::DriverService;

namespace {

constexpr size_t MaxHandlesPerConnection = 64;

void Log(const char* message) { std::fprintf(stderr, "zq5100-driverd: %s\n", message); }

} // namespace

// A file a program opened, as the program's other connections reach it. The
// connection that opened it owns it and closes it; the others hold it only
// while they use it.
struct DriverService::OpenFile {
    HANDLE Handle = nullptr;
    uint32_t Number = 0;
    uint64_t Key = 0;
    bool Is32bit = false;
    std::shared_ptr<ProgramMemory> Memory;
    std::shared_ptr<std::atomic<size_t>> HeldEvents;
    std::atomic<bool> Closed{false};
};

struct DriverService::Connection {
    ProgramConnection State;
    std::map<uint32_t, std::shared_ptr<OpenFile>> Handles; // the files it opened, by the number the program knows
    uint32_t NextNumber = 4;
    // A connection attached to another's file carries requests on that file alone.
    std::shared_ptr<OpenFile> Attached;
    std::atomic<uint32_t> OpenFiles{0}; // what the statistics read from other threads
    std::thread Thread;
    std::atomic<bool> Finished{false};
};

namespace {

// A key no other program can guess: the kernel's random bytes.
uint64_t NewKey()
{
    uint64_t key = 0;
    while (key == 0)
        if (::getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key))
            key = 0;
    return key;
}

} // namespace

std::shared_ptr<DriverService::OpenFile> DriverService::Publish(HANDLE handle, uint32_t number, Connection& opener)
{
    auto file = std::make_shared<OpenFile>();
    file->Handle = handle;
    file->Number = number;
    file->Is32bit = opener.State.Is32bit;
    file->Memory = opener.State.Memory;
    file->HeldEvents = opener.State.HeldEvents;
    std::lock_guard hold(lock_);
    do
        file->Key = NewKey();
    while (files_.contains(file->Key));
    files_.emplace(file->Key, file);
    return file;
}

void DriverService::Withdraw(OpenFile& file)
{
    {
        std::lock_guard hold(lock_);
        if (file.Closed.exchange(true))
            return;
        files_.erase(file.Key);
    }
    // A request under way on another connection keeps the file object until
    // it ends; handle values are never reused, so a later one fails cleanly.
    CloseHandle(file.Handle);
}

std::shared_ptr<DriverService::OpenFile> DriverService::FindFile(uint64_t key, uint32_t number)
{
    std::lock_guard hold(lock_);
    auto found = files_.find(key);
    std::shared_ptr<OpenFile> file = found != files_.end() ? found->second.lock() : nullptr;
    if (!file || file->Number != number || file->Closed)
        return nullptr;
    return file;
}

DriverService::DriverService(std::string socketPath) : path_(std::move(socketPath)) {}

DriverService::~DriverService() { Stop(); }

bool DriverService::Start(std::string& error)
{
    listening_ = ListenAt(path_, error);
    if (!listening_)
        return false;
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    busyWake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    InstallProgramObjectResolvers();
    started_ = true;
    watching_ = true;
    watcher_ = std::thread([this] { WatchBusyConnections(); });
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void DriverService::WatchBusyConnections()
{
    // A request the driver keeps pending holds its connection's thread, which
    // then cannot see its program go. The program's sockets are looked at
    // here instead, at most a short while after such a request began: a
    // hang-up closes the file, which cancels what is pending on it, as a
    // dying process's handles are closed. Requests that end at once cost
    // nothing more than their entry in the map.
    constexpr int LookEveryMs = 100;
    for (;;) {
        std::vector<pollfd> watched{{busyWake_.Get(), POLLIN, 0}};
        std::vector<std::shared_ptr<OpenFile>> files{nullptr};
        {
            std::lock_guard hold(busyLock_);
            if (!watching_)
                return;
            for (const auto& [fd, file] : busy_) {
                watched.push_back({fd, POLLRDHUP, 0});
                files.push_back(file);
            }
        }
        if (::poll(watched.data(), watched.size(), LookEveryMs) <= 0)
            continue;
        if (watched[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(busyWake_.Get(), &count, sizeof count);
        }
        for (size_t i = 1; i < watched.size(); ++i) {
            if ((watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0)
                continue;
            // Only while the same request is still under way: the socket
            // number may belong to another connection by now.
            {
                std::lock_guard hold(busyLock_);
                auto still = busy_.find(watched[i].fd);
                if (still == busy_.end() || still->second != files[i])
                    continue;
                busy_.erase(still);
            }
            Withdraw(*files[i]);
        }
    }
}

void DriverService::Stop()
{
    if (!started_)
        return;
    started_ = false;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    acceptor_.join();
    {
        std::lock_guard hold(lock_);
        for (auto& connection : connections_)
            ::shutdown(connection->State.Socket.Fd(), SHUT_RDWR);
    }
    Reap(true);
    {
        std::lock_guard hold(busyLock_);
        watching_ = false;
    }
    [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
    watcher_.join();
    listening_.Reset();
    ::unlink(path_.c_str());
}

size_t DriverService::ConnectionCount()
{
    std::lock_guard hold(lock_);
    size_t live = 0;
    for (auto& connection : connections_)
        live += connection->Finished ? 0 : 1;
    return live;
}

void DriverService::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard hold(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->Finished) {
                done.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& connection : done)
        connection->Thread.join();
}

void DriverService::AcceptLoop()
{
    for (;;) {
        pollfd waiting[2] = {{listening_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0)
            continue;
        if (waiting[1].revents != 0)
            return;
        Reap(false);
        UniqueFd fd(::accept4(listening_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd)
            continue;
        // The socket file is the owner's alone; the peer's user is checked
        // anyway, for a socket reached through a descriptor passed on.
        if (!PeerIsSameUser(fd.Get())) {
            Log("refused a connection from another user");
            continue;
        }
        auto connection = std::make_unique<Connection>();
        connection->State.Socket = MessageSocket(std::move(fd));
        connection->State.Socket.SetTimeouts(ProgramAnswerTimeoutMs);
        Connection& served = *connection;
        std::lock_guard hold(lock_);
        connections_.push_back(std::move(connection));
        served.Thread = std::thread([this, &served] {
            Platform::SystemThreads::RaiseRequestThread();
            Serve(served);
            served.Finished = true;
        });
    }
}

void DriverService::Serve(Connection& connection)
{
    MessageSocket& socket = connection.State.Socket;
    bool greeted = false;
    bool malformed = false;
    const auto reply = [&](ReplyMessage message) { return socket.Send(EncodeFrame(ServiceMessage{std::move(message)})); };
    for (bool open = true; open;) {
        ReceivedFrame frame;
        const ReceiveResult result = socket.Receive(frame);
        if (result != ReceiveResult::Frame) {
            malformed = result == ReceiveResult::Malformed;
            break;
        }
        std::optional<ClientMessage> message = DecodeClientMessage(frame.Header.Kind, frame.Payload);
        // A descriptor comes only with an answer to a question, which is never
        // read here; a hello comes first and once. A connection attached to a
        // file carries requests on it and nothing else; it attaches before it
        // opens anything, and once.
        const bool attached = connection.Attached != nullptr;
        if (!message || frame.Fd || std::holds_alternative<HelloMessage>(*message) == greeted ||
            std::holds_alternative<EventAnswerMessage>(*message) ||
            std::holds_alternative<MemoryAnswerMessage>(*message) ||
            (attached && !std::holds_alternative<ControlMessage>(*message)) ||
            (std::holds_alternative<AttachMessage>(*message) && !connection.Handles.empty())) {
            malformed = true;
            break;
        }
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, HelloMessage>) {
                    greeted = true;
                    connection.State.Is32bit = m.Is32bit;
                } else if constexpr (std::is_same_v<T, OpenMessage>) {
                    if (connection.Handles.size() >= MaxHandlesPerConnection) {
                        open = reply({STATUS_INSUFFICIENT_RESOURCES, 0, {}});
                        return;
                    }
                    NTSTATUS status = STATUS_UNSUCCESSFUL;
                    HANDLE handle =
                        Platform::Win32::OpenLocalDeviceFile(m.Path.c_str(), connection.State.Is32bit, &status);
                    uint32_t number = 0;
                    std::vector<uint8_t> key;
                    if (handle != INVALID_HANDLE_VALUE) {
                        number = connection.NextNumber;
                        connection.NextNumber += 4;
                        std::shared_ptr<OpenFile> file = Publish(handle, number, connection);
                        for (size_t i = 0; i < sizeof file->Key; ++i)
                            key.push_back(static_cast<uint8_t>(file->Key >> (8 * i)));
                        connection.Handles.emplace(number, std::move(file));
                        ++connection.OpenFiles;
                    }
                    open = reply({status, number, std::move(key)});
                } else if constexpr (std::is_same_v<T, AttachMessage>) {
                    // A key that names no open file may be one closed a moment
                    // ago: refused, the connection kept.
                    std::shared_ptr<OpenFile> file = FindFile(m.Key, m.Handle);
                    if (!file) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    // The program's memory and events are the opener's: what
                    // the driver maps on one connection serves the file on all.
                    connection.State.Is32bit = file->Is32bit;
                    connection.State.Memory = file->Memory;
                    connection.State.HeldEvents = file->HeldEvents;
                    connection.Attached = std::move(file);
                    open = reply({STATUS_SUCCESS, 0, {}});
                } else if constexpr (std::is_same_v<T, ControlMessage>) {
                    std::shared_ptr<OpenFile> file = connection.Attached;
                    if (!file) {
                        auto found = connection.Handles.find(m.Handle);
                        if (found != connection.Handles.end())
                            file = found->second;
                    }
                    if (!file || file->Number != m.Handle) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    if (file->Closed) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    DWORD returned = 0;
                    BOOL done;
                    // A request on a file of this connection's own is watched
                    // for the program going (an attached connection's program
                    // is seen going by the opener).
                    const bool own = connection.Attached == nullptr;
                    if (own) {
                        std::lock_guard hold(busyLock_);
                        busy_[socket.Fd()] = file;
                    }
                    {
                        ProgramRequestScope program(connection.State);
                        done = DeviceIoControl(file->Handle, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                               m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned, nullptr);
                    }
                    if (own) {
                        std::lock_guard hold(busyLock_);
                        busy_.erase(socket.Fd());
                    }
                    const NTSTATUS status = done ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
                    if (connection.State.Broken) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    m.Out.resize(std::min<size_t>(m.Out.size(), returned));
                    open = reply({status, returned, std::move(m.Out)});
                } else if constexpr (std::is_same_v<T, CloseMessage>) {
                    auto found = connection.Handles.find(m.Handle);
                    if (found == connection.Handles.end()) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    Withdraw(*found->second);
                    connection.Handles.erase(found);
                    --connection.OpenFiles;
                    open = reply({STATUS_SUCCESS, 0, {}});
                } else if constexpr (std::is_same_v<T, ListInterfacesMessage>) {
                    InterfaceListMessage list;
                    for (std::string& path : Platform::Win32::ListInterfacePaths(m.InterfaceClass))
                        if (path.size() <= MaxPathLength && list.Paths.size() < MaxInterfaceCount)
                            list.Paths.push_back(std::move(path));
                    open = socket.Send(EncodeFrame(ServiceMessage{std::move(list)}));
                } else if constexpr (std::is_same_v<T, StatisticsMessage>) {
                    StatisticsReplyMessage statistics;
                    for (const auto& usage : Platform::Kernel::TakePoolSnapshot())
                        if (statistics.Pool.size() < MaxPoolTags)
                            statistics.Pool.push_back({usage.Tag, usage.Blocks});
                    statistics.ObjectReferences = Platform::Kernel::OutstandingObjectReferences();
                    statistics.Clients = static_cast<uint32_t>(ConnectionCount());
                    {
                        std::lock_guard hold(lock_);
                        for (auto& other : connections_)
                            statistics.OpenFiles += other->OpenFiles.load();
                    }
                    open = socket.Send(EncodeFrame(ServiceMessage{std::move(statistics)}));
                }
            },
            *message);
    }
    if (malformed) {
        ++refused_;
        Log("ended a connection that sent a malformed message");
    }
    // However the connection ended, its files close as CloseHandle closes them:
    // the driver's close path stops what the program ran and drops its events.
    for (auto& [number, file] : connection.Handles)
        Withdraw(*file);
    connection.Handles.clear();
    connection.Attached.reset();
    connection.OpenFiles = 0;
    socket.Close();
}
