#include "Device/Streaming/Service/DriverService.h"

#include <cstdio>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Device/Streaming/Service/ProgramObjects.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

using namespace Platform::DriverService;

namespace {

constexpr size_t MaxHandlesPerConnection = 64;

void Log(const char* message) { std::fprintf(stderr, "zq5100-driverd: %s\n", message); }

} // namespace

struct DriverService::Connection {
    ProgramConnection State;
    std::map<uint32_t, HANDLE> Handles; // by the number the program knows
    uint32_t NextNumber = 4;
    std::atomic<uint32_t> OpenFiles{0}; // what the statistics read from other threads
    std::thread Thread;
    std::atomic<bool> Finished{false};
};

DriverService::DriverService(std::string socketPath) : path_(std::move(socketPath)) {}

DriverService::~DriverService() { Stop(); }

bool DriverService::Start(std::string& error)
{
    listening_ = ListenAt(path_, error);
    if (!listening_)
        return false;
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    InstallProgramObjectResolvers();
    started_ = true;
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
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
        // read here; a hello comes first and once.
        if (!message || frame.Fd || std::holds_alternative<HelloMessage>(*message) == greeted ||
            std::holds_alternative<EventAnswerMessage>(*message) ||
            std::holds_alternative<MemoryAnswerMessage>(*message)) {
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
                    if (handle != INVALID_HANDLE_VALUE) {
                        number = connection.NextNumber;
                        connection.NextNumber += 4;
                        connection.Handles.emplace(number, handle);
                        ++connection.OpenFiles;
                    }
                    open = reply({status, number, {}});
                } else if constexpr (std::is_same_v<T, ControlMessage>) {
                    auto found = connection.Handles.find(m.Handle);
                    if (found == connection.Handles.end()) {
                        malformed = true;
                        open = false;
                        return;
                    }
                    DWORD returned = 0;
                    BOOL done;
                    {
                        ProgramRequestScope program(connection.State);
                        done = DeviceIoControl(found->second, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                               m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned, nullptr);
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
                    CloseHandle(found->second);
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
    for (auto& [number, handle] : connection.Handles)
        CloseHandle(handle);
    connection.Handles.clear();
    connection.OpenFiles = 0;
    socket.Close();
}
