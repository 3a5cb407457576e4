#include "Platform/DriverService/Client/ServiceClient.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

namespace Platform::DriverService {

namespace {

// One connection to the service.
struct Connection {
    MessageSocket Socket;
};

// A connected socket that has said hello.
std::optional<Connection> Connect(bool is32bit)
{
    // The service must run as this user: a socket of someone else's would see
    // every request and could answer anything.
    UniqueFd fd = ConnectTo(ServiceSocketPath());
    if (!fd || !PeerIsSameUser(fd.Get()))
        return std::nullopt;
    Connection connection{MessageSocket(std::move(fd))};
    if (!connection.Socket.Send(EncodeFrame(HelloMessage{ProtocolVersion, is32bit})))
        return std::nullopt;
    return connection;
}

// The service asks for an event the driver references during a request.
bool AnswerEventQuestion(MessageSocket& socket, const EventQuestionMessage& question)
{
    int fd = -1;
    const NTSTATUS status =
        Platform::Win32::ShareEventHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(question.Handle)),
                                          question.Access, &fd);
    const bool sent = socket.Send(EncodeFrame(EventAnswerMessage{status}), NT_SUCCESS(status) ? fd : -1);
    if (fd >= 0)
        ::close(fd);
    return sent;
}

// The driver maps a range of this program's memory: the block's memfd goes
// with every answer, as the service maps a block only while the driver holds
// part of it.
bool AnswerMemoryQuestion(Connection& connection, const MemoryQuestionMessage& question)
{
    Platform::Win32::SharedBlock block;
    const NTSTATUS status = Platform::Win32::ShareUserMemory(
        reinterpret_cast<const void*>(static_cast<uintptr_t>(question.Address)), question.Length, block);
    const bool sent = connection.Socket.Send(
        EncodeFrame(MemoryAnswerMessage{status, block.Id, block.Base, block.Length}),
        NT_SUCCESS(status) ? block.Fd : -1);
    if (block.Fd >= 0)
        ::close(block.Fd);
    return sent;
}

// Sends a request and waits for its answer, serving the service's questions
// in between. Nothing when the service is gone or spoke out of turn (the
// socket is closed then: the connection cannot be trusted any more).
std::optional<ServiceMessage> Exchange(Connection& connection, const ClientMessage& request)
{
    MessageSocket& socket = connection.Socket;
    if (!socket.IsOpen() || !socket.Send(EncodeFrame(request))) {
        socket.Close();
        return std::nullopt;
    }
    for (;;) {
        ReceivedFrame frame;
        if (socket.Receive(frame) != ReceiveResult::Frame) {
            socket.Close();
            return std::nullopt;
        }
        std::optional<ServiceMessage> message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        if (!message) {
            socket.Close();
            return std::nullopt;
        }
        if (auto* question = std::get_if<EventQuestionMessage>(&*message)) {
            if (!AnswerEventQuestion(socket, *question)) {
                socket.Close();
                return std::nullopt;
            }
            continue;
        }
        if (auto* question = std::get_if<MemoryQuestionMessage>(&*message)) {
            if (!AnswerMemoryQuestion(connection, *question)) {
                socket.Close();
                return std::nullopt;
            }
            continue;
        }
        return message;
    }
}

// A handle opened through the service. Its requests go over the connection
// that opened it, or, while that one is busy with another thread's request,
// over further connections attached to the file, so that one thread's request
// never waits behind another's (a buffer switch thread's period requests
// beside a property read, or a request the driver keeps pending until
// another thread's request completes it). The connections are kept for reuse.
class ServiceFile final : public Platform::Win32::Win32Object {
public:
    ServiceFile(Connection opener, uint32_t handle, uint64_t key, bool is32bit)
        : Handle(handle), Key(key), Is32bit(is32bit)
    {
        All.push_back(std::make_unique<Connection>(std::move(opener)));
        Opener = All.front().get();
        Idle.push_back(Opener);
    }
    ~ServiceFile() override
    {
        // Every request holds the file, so none is under way now. The close
        // goes over the opening connection and is waited for, so that a
        // program that closes and opens again finds the filter's close path
        // run, as a local close would.
        Exchange(*Opener, CloseMessage{Handle});
    }

    // A connection for one request; nothing when no further one can be made.
    Connection* Take()
    {
        std::unique_lock hold(Lock);
        for (;;) {
            if (!Idle.empty()) {
                Connection* connection = Idle.back();
                Idle.pop_back();
                return connection;
            }
            if (All.size() < MaxConnectionsPerFile)
                break;
            Freed.wait(hold);
        }
        // A place is held while the connection is made, outside the lock.
        All.push_back(nullptr);
        hold.unlock();
        std::unique_ptr<Connection> made = Attach();
        hold.lock();
        auto place = std::find(All.begin(), All.end(), nullptr);
        if (!made) {
            All.erase(place);
            Freed.notify_one();
            return nullptr;
        }
        *place = std::move(made);
        return place->get();
    }
    void Give(Connection* connection)
    {
        std::lock_guard hold(Lock);
        // A further connection the service ended is dropped; the opening one
        // stays, as the file is gone with it.
        if (connection != Opener && !connection->Socket.IsOpen())
            All.erase(std::find_if(All.begin(), All.end(), [&](const auto& c) { return c.get() == connection; }));
        else
            Idle.push_back(connection);
        Freed.notify_one();
    }

    const uint32_t Handle;
    const uint64_t Key;
    const bool Is32bit;

private:
    // One thread blocked in the driver per connection is the most a program
    // can have on one handle; more wait for one of them.
    static constexpr size_t MaxConnectionsPerFile = 16;

    std::unique_ptr<Connection> Attach()
    {
        std::optional<Connection> connection = Connect(Is32bit);
        if (!connection)
            return nullptr;
        std::optional<ServiceMessage> answer = Exchange(*connection, AttachMessage{Handle, Key});
        const auto* reply = answer ? std::get_if<ReplyMessage>(&*answer) : nullptr;
        if (reply == nullptr || !NT_SUCCESS(reply->Status))
            return nullptr;
        return std::make_unique<Connection>(std::move(*connection));
    }

    std::mutex Lock;
    std::condition_variable Freed;
    std::vector<std::unique_ptr<Connection>> All; // under Lock
    std::vector<Connection*> Idle;                // under Lock
    Connection* Opener = nullptr;
};

} // namespace

HANDLE OpenServiceFile(std::string_view path, bool is32bit, NTSTATUS* status)
{
    std::optional<Connection> socket = Connect(is32bit);
    if (!socket) {
        *status = STATUS_DEVICE_NOT_CONNECTED;
        return INVALID_HANDLE_VALUE;
    }
    if (path.empty() || path.size() > MaxPathLength || path.find('\0') != std::string_view::npos) {
        *status = STATUS_OBJECT_NAME_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::optional<ServiceMessage> answer = Exchange(*socket, OpenMessage{std::string(path)});
    const auto* reply = answer ? std::get_if<ReplyMessage>(&*answer) : nullptr;
    if (reply == nullptr) {
        *status = STATUS_DEVICE_NOT_CONNECTED;
        return INVALID_HANDLE_VALUE;
    }
    *status = reply->Status;
    if (!NT_SUCCESS(reply->Status) || reply->Value == 0)
        return INVALID_HANDLE_VALUE;
    // The key that lets this program's further connections reach the file.
    uint64_t key = 0;
    for (size_t i = 0; i < sizeof key && i < reply->Data.size(); ++i)
        key |= static_cast<uint64_t>(reply->Data[i]) << (8 * i);
    return Platform::Win32::OpenHandle(std::make_shared<ServiceFile>(std::move(*socket), reply->Value, key, is32bit));
}

bool IsServiceFile(HANDLE handle)
{
    const DWORD error = GetLastError();
    const bool found = std::dynamic_pointer_cast<ServiceFile>(Platform::Win32::ReferenceHandle(handle)) != nullptr;
    SetLastError(error);
    return found;
}

std::optional<NTSTATUS> ServiceFileControl(HANDLE handle, DWORD code, std::span<const uint8_t> in,
                                           std::span<uint8_t> out, ULONG* written)
{
    *written = 0;
    auto file = std::dynamic_pointer_cast<ServiceFile>(Platform::Win32::ReferenceHandle(handle));
    if (!file)
        return std::nullopt;
    if (in.size() > MaxDataLength || out.size() > MaxDataLength)
        return STATUS_INVALID_BUFFER_SIZE;
    ControlMessage request;
    request.Handle = file->Handle;
    request.Code = code;
    request.In.assign(in.begin(), in.end());
    // The data buffer goes both ways: a set request reads its value from it.
    request.Out.assign(out.begin(), out.end());
    Connection* connection = file->Take();
    if (connection == nullptr)
        return STATUS_DEVICE_NOT_CONNECTED;
    std::optional<ServiceMessage> answer = Exchange(*connection, request);
    file->Give(connection);
    const auto* reply = answer ? std::get_if<ReplyMessage>(&*answer) : nullptr;
    if (reply == nullptr)
        return STATUS_DEVICE_NOT_CONNECTED;
    // Only what fits the caller's buffer is copied, whatever the service sent.
    std::copy_n(reply->Data.begin(), std::min(reply->Data.size(), out.size()), out.begin());
    *written = reply->Value;
    return reply->Status;
}

std::vector<std::string> ListServiceInterfaces(const GUID& interfaceClass)
{
    std::optional<Connection> socket = Connect(false);
    if (!socket)
        return {};
    std::optional<ServiceMessage> answer = Exchange(*socket, ListInterfacesMessage{interfaceClass});
    auto* list = answer ? std::get_if<InterfaceListMessage>(&*answer) : nullptr;
    return list != nullptr ? std::move(list->Paths) : std::vector<std::string>{};
}

std::optional<StatisticsReplyMessage> QueryServiceStatistics()
{
    std::optional<Connection> socket = Connect(false);
    if (!socket)
        return std::nullopt;
    std::optional<ServiceMessage> answer = Exchange(*socket, StatisticsMessage{});
    auto* statistics = answer ? std::get_if<StatisticsReplyMessage>(&*answer) : nullptr;
    if (statistics == nullptr)
        return std::nullopt;
    return std::move(*statistics);
}

bool ServiceIsReachable() { return QueryServiceStatistics().has_value(); }

} // namespace Platform::DriverService
