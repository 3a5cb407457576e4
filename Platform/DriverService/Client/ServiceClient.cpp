#include "Platform/Base/ThreadStart.h"
#include "Platform/DriverService/Client/ServiceClient.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Platform/DriverService/Protocol/ServiceFolder.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

namespace Platform::DriverService {

namespace {

std::atomic<int> answerLimitMs{5000};

// One connection to the service. One that failed is shut down at once, so the
// service sees it go, and closed with the object: another thread may still be
// looking at the descriptor.
struct Connection {
    MessageSocket Socket;
    ServiceIdentity Service{}; // who welcomed it
    bool Ended = false;

    void End()
    {
        if (!Ended && Socket.IsOpen())
            ::shutdown(Socket.Fd(), SHUT_RDWR);
        Ended = true;
    }
};

// The answer to a request, or why there is none.
struct Answer {
    std::optional<ServiceMessage> Message;
    NTSTATUS Failure = STATUS_DEVICE_NOT_CONNECTED;

    const ReplyMessage* Reply() const { return Message ? std::get_if<ReplyMessage>(&*Message) : nullptr; }
    // The reply's status, or the failure's.
    NTSTATUS Status() const { return Reply() != nullptr ? Reply()->Status : Failure; }
};

// Why a send failed, from its errno: the service did not take the frame in
// time, or it is gone.
NTSTATUS SendFailure()
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? STATUS_IO_TIMEOUT : STATUS_DEVICE_NOT_CONNECTED;
}

// A service that turned a connection away has sent its refusal and gone: a
// send that fails may still find it waiting.
std::optional<ServiceMessage> Refusal(MessageSocket& socket)
{
    ReceivedFrame frame;
    if (!socket.IsOpen() || socket.Receive(frame, 0) != ReceiveResult::Frame)
        return std::nullopt;
    std::optional<ServiceMessage> message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    if (!message || !std::holds_alternative<ReplyMessage>(*message))
        return std::nullopt;
    return message;
}

// The protocol version the service at the socket last said it speaks, when it
// is not this program's (0: it did not say).
std::atomic<uint32_t> otherServiceVersion{0};

// A service of another version answers a hello with a reply whose value is
// the version it speaks: anything else that is not a welcome or a refusal
// (the connection ended on the hello, a frame this program cannot read) comes
// from a service of another version too, one that does not say which.
NTSTATUS OtherVersion(uint32_t version)
{
    otherServiceVersion = version;
    return STATUS_REVISION_MISMATCH;
}

// Why the service last turned this program away, as it said.
std::atomic<TurnedAwayFor> lastTurnedAwayFor{TurnedAwayFor::Bounds};

// The failure a reply in place of the welcome stands for; the reply itself is
// the refusal of a service that answers (and goes to `refusal`) unless it
// names another version.
NTSTATUS ReplyInPlaceOfWelcome(std::optional<ServiceMessage> reply, std::optional<ServiceMessage>* refusal)
{
    const ReplyMessage* answer = reply ? std::get_if<ReplyMessage>(&*reply) : nullptr;
    if (answer == nullptr || NT_SUCCESS(answer->Status))
        return OtherVersion(0);
    if (answer->Status == STATUS_REVISION_MISMATCH)
        return OtherVersion(answer->Value);
    if (answer->Status == STATUS_INSUFFICIENT_RESOURCES)
        lastTurnedAwayFor = answer->Value <= static_cast<uint32_t>(TurnedAwayFor::Thread)
                                ? static_cast<TurnedAwayFor>(answer->Value)
                                : TurnedAwayFor::Bounds;
    const NTSTATUS status = answer->Status;
    if (refusal != nullptr)
        *refusal = std::move(reply);
    return status;
}

// What the last attempt to connect found (LastConnectionStatus).
std::atomic<NTSTATUS> lastConnectionStatus{STATUS_SUCCESS};

std::optional<Connection> ConnectOnce(bool is32bit, NTSTATUS& failure, std::optional<ServiceMessage>* refusal);

// A connected socket that has said hello and been welcomed; nothing with the
// reason. A service that turned it away says why instead of welcoming it: that
// reply goes to `refusal` when asked for.
std::optional<Connection> Connect(bool is32bit, NTSTATUS& failure, std::optional<ServiceMessage>* refusal = nullptr)
{
    std::optional<Connection> connection = ConnectOnce(is32bit, failure, refusal);
    lastConnectionStatus = connection ? STATUS_SUCCESS : failure;
    return connection;
}

std::optional<Connection> ConnectOnce(bool is32bit, NTSTATUS& failure, std::optional<ServiceMessage>* refusal)
{
    const int limit = answerLimitMs.load();
    const std::string path = ServiceSocketPath();
    if (path.empty()) {
        failure = STATUS_DEVICE_NOT_CONNECTED; // no safe place: none can run
        return std::nullopt;
    }
    // The service must run as this user: a socket of someone else's would see
    // every request and could answer anything.
    UniqueFd fd = ConnectTo(path, limit);
    if (!fd) {
        // A full queue of new connections that does not move is a service
        // that does not take them; without a descriptor this program cannot
        // even ask.
        failure = errno == EAGAIN                     ? STATUS_IO_TIMEOUT
                  : errno == EMFILE || errno == ENFILE ? STATUS_TOO_MANY_OPENED_FILES
                  : errno == ENAMETOOLONG              ? STATUS_NAME_TOO_LONG
                                                       : STATUS_DEVICE_NOT_CONNECTED;
        return std::nullopt;
    }
    if (!PeerIsSameUser(fd.Get())) {
        failure = STATUS_DEVICE_NOT_CONNECTED;
        return std::nullopt;
    }
    Connection connection{MessageSocket(std::move(fd))};
    connection.Socket.SetTimeouts(limit);
    connection.Socket.FollowWaitCut();
    if (!connection.Socket.Send(EncodeFrame(HelloMessage{ProtocolVersion, is32bit}))) {
        const NTSTATUS why = SendFailure();
        std::optional<ServiceMessage> refused = Refusal(connection.Socket);
        failure = refused ? ReplyInPlaceOfWelcome(std::move(refused), refusal) : why;
        return std::nullopt;
    }
    ReceivedFrame frame;
    errno = 0;
    const ReceiveResult result = connection.Socket.Receive(frame, limit);
    if (result == ReceiveResult::TimedOut || result == ReceiveResult::Stalled) {
        failure = STATUS_IO_TIMEOUT;
        return std::nullopt;
    }
    // A connection reset unread is a listener that closed with it still in
    // its queue: a service that stopped.
    if (result == ReceiveResult::Closed && errno == ECONNRESET) {
        failure = STATUS_DEVICE_NOT_CONNECTED;
        return std::nullopt;
    }
    // Something listens there and took the connection: it ended it on the
    // hello, or answered what this version cannot read.
    if (result != ReceiveResult::Frame) {
        failure = OtherVersion(0);
        return std::nullopt;
    }
    std::optional<ServiceMessage> welcome = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    if (welcome && std::holds_alternative<WelcomeMessage>(*welcome)) {
        // The service serves this connection over the socket that came with
        // its welcome; the one connected is done with. A welcome whose socket
        // this program had no descriptor for is a program out of descriptors;
        // one that came without is no welcome of this protocol.
        if (!frame.Fd) {
            failure = frame.DescriptorDropped ? STATUS_TOO_MANY_OPENED_FILES : OtherVersion(0);
            return std::nullopt;
        }
        connection.Socket.Replace(std::move(frame.Fd));
        connection.Service = std::get<WelcomeMessage>(*welcome).Service;
        return connection;
    }
    failure = ReplyInPlaceOfWelcome(std::move(welcome), refusal);
    return std::nullopt;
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
        EncodeFrame(MemoryAnswerMessage{status, block.Id, block.Base, block.Length}), NT_SUCCESS(status) ? block.Fd : -1);
    if (block.Fd >= 0)
        ::close(block.Fd);
    return sent;
}

bool ServiceAnswers();

// Sends a request and waits for its answer, serving the service's questions
// in between. Each frame either way has the answer limit. The wait for the
// answer has none while the service answers: the driver may keep a request
// pending until something else completes it. When nothing comes within the
// limit, a connection of its own asks whether the service answers at all
// (`mayAsk`); if not, the request fails with STATUS_IO_TIMEOUT. A
// connection that failed, or on which the service spoke out of turn, is
// ended: it cannot be trusted any more.
Answer Exchange(Connection& connection, const ClientMessage& request, bool mayAsk = true)
{
    MessageSocket& socket = connection.Socket;
    Answer answer;
    if (connection.Ended || !socket.IsOpen())
        return answer;
    if (!socket.Send(EncodeFrame(request))) {
        answer.Failure = SendFailure();
        answer.Message = Refusal(socket);
        connection.End();
        return answer;
    }
    for (;;) {
        ReceivedFrame frame;
        const ReceiveResult result = socket.Receive(frame, answerLimitMs.load());
        // Once the waits are cut, the program is ending: a request the driver
        // keeps pending is not waited for on, however the service answers.
        if (result == ReceiveResult::TimedOut && mayAsk && !WaitsAreCut() && ServiceAnswers())
            continue;
        if (result != ReceiveResult::Frame) {
            answer.Failure = result == ReceiveResult::TimedOut || result == ReceiveResult::Stalled ? STATUS_IO_TIMEOUT
                             : result == ReceiveResult::NoMemory ? STATUS_INSUFFICIENT_RESOURCES
                                                                 : STATUS_DEVICE_NOT_CONNECTED;
            connection.End();
            return answer;
        }
        std::optional<ServiceMessage> message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        if (!message) {
            connection.End();
            return answer;
        }
        if (auto* question = std::get_if<EventQuestionMessage>(&*message)) {
            if (!AnswerEventQuestion(socket, *question)) {
                connection.End();
                return answer;
            }
            continue;
        }
        if (auto* question = std::get_if<MemoryQuestionMessage>(&*message)) {
            if (!AnswerMemoryQuestion(connection, *question)) {
                connection.End();
                return answer;
            }
            continue;
        }
        answer.Message = std::move(message);
        return answer;
    }
}

// One request on a connection of its own; a statistics request for the
// question whether the service answers (which never asks again).
Answer Request(const ClientMessage& request, bool mayAsk = true)
{
    Answer answer;
    // A refusal is the answer: the service answers, it has no place.
    std::optional<Connection> connection = Connect(false, answer.Failure, &answer.Message);
    if (!connection)
        return answer;
    return Exchange(*connection, request, mayAsk);
}

// The service answers when it replies at all, a refusal included: a request
// waiting on it is then pending in the driver, not lost.
bool ServiceAnswers() { return Request(StatisticsMessage{}, false).Message.has_value(); }

// A handle opened through the service. Its requests go over the connection
// that opened it, or, while that one is busy with another thread's request,
// over further connections attached to the file, so that one thread's request
// never waits behind another's (a buffer switch thread's period requests
// beside a property read, or a request the driver keeps pending until
// another thread's request completes it). No request waits for a connection:
// the one that releases or cancels what the others wait for must get
// through. Up to 16 connections are kept for reuse; further ones go after
// their request.
class ServiceFile {
public:
    ServiceFile(Connection opener, uint32_t handle, uint64_t key, bool is32bit)
        : Handle(handle), Key(key), Is32bit(is32bit)
    {
        All.push_back(std::make_unique<Connection>(std::move(opener)));
        Opener = All.front().get();
        Idle.push_back(Opener);
    }
    ~ServiceFile() { Close(); }
    ServiceFile(const ServiceFile&) = delete;
    ServiceFile& operator=(const ServiceFile&) = delete;

    // A connection for one request; nothing with the reason when the file is
    // closed or no further connection can be made.
    Connection* Take(NTSTATUS& failure)
    {
        std::unique_lock hold(Lock);
        if (Closed) {
            failure = STATUS_INVALID_HANDLE;
            return nullptr;
        }
        if (!Idle.empty()) {
            Connection* connection = Idle.back();
            Idle.pop_back();
            return connection;
        }
        // A place is held while the connection is made, outside the lock.
        All.push_back(nullptr);
        hold.unlock();
        std::unique_ptr<Connection> made = Attach(failure);
        hold.lock();
        auto place = std::find(All.begin(), All.end(), nullptr);
        if (!made) {
            All.erase(place);
            return nullptr;
        }
        *place = std::move(made);
        return place->get();
    }
    void Give(Connection* connection)
    {
        std::lock_guard hold(Lock);
        // A further connection that ended, is one too many or serves a closed
        // file goes; the opening one stays until the file goes.
        if (connection != Opener && (connection->Ended || Closed || All.size() > MaxKeptConnections))
            All.erase(std::find_if(All.begin(), All.end(), [&](const auto& c) { return c.get() == connection; }));
        else
            Idle.push_back(connection);
    }

    // The program closed its handle. The close goes over the opening
    // connection and is waited for, so that a program that closes and opens
    // again finds the filter's close path run, as a local close would. While
    // another thread's request holds that connection, it is shut down
    // instead: the service closes the file of a connection that ends, which
    // cancels what is pending on it, as a local close does.
    void Close()
    {
        std::unique_lock hold(Lock);
        if (Closed)
            return;
        Closed = true;
        for (Connection* idle : Idle)
            if (idle != Opener)
                idle->End();
        const auto opener = std::find(Idle.begin(), Idle.end(), Opener);
        if (opener == Idle.end()) {
            ::shutdown(Opener->Socket.Fd(), SHUT_WR);
            return;
        }
        Idle.clear();
        hold.unlock();
        Exchange(*Opener, CloseMessage{Handle});
        Opener->End();
    }

    const uint32_t Handle;
    const uint64_t Key;
    const bool Is32bit;

private:
    static constexpr size_t MaxKeptConnections = 16;

    std::unique_ptr<Connection> Attach(NTSTATUS& failure)
    {
        std::optional<Connection> connection = Connect(Is32bit, failure);
        if (!connection)
            return nullptr;
        const Answer answer = Exchange(*connection, AttachMessage{Handle, Key});
        if (!NT_SUCCESS(answer.Status())) {
            failure = answer.Status();
            return nullptr;
        }
        return std::make_unique<Connection>(std::move(*connection));
    }

    std::mutex Lock;
    std::vector<std::unique_ptr<Connection>> All; // under Lock
    std::vector<Connection*> Idle;                // under Lock
    Connection* Opener = nullptr;
    bool Closed = false; // under Lock
};

// What the handle table holds: closing the handle closes the file at once,
// while requests on other threads may still hold it.
class ServiceHandle final : public Platform::Win32::Win32Object {
public:
    explicit ServiceHandle(std::shared_ptr<ServiceFile> file) : File(std::move(file)) {}
    ~ServiceHandle() override { File->Close(); }
    const std::shared_ptr<ServiceFile> File;
};

std::shared_ptr<ServiceFile> FileOf(HANDLE handle)
{
    auto held = std::dynamic_pointer_cast<ServiceHandle>(Platform::Win32::ReferenceHandle(handle));
    return held ? held->File : nullptr;
}

// The answers still to come of requests the driver keeps queued (stream
// requests a program made overlapped): one thread of the program's waits for
// them all, each on the connection that carried it, and hands the connection
// back to its file once the answer came. Until then the connection is the
// request's alone, as it would be for a thread waiting on it.
class QueuedAnswers {
public:
    static QueuedAnswers& Instance()
    {
        static QueuedAnswers instance;
        return instance;
    }
    ~QueuedAnswers()
    {
        {
            std::lock_guard hold(lock_);
            stop_ = true;
        }
        if (wake_) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t woken = ::write(wake_.Get(), &one, sizeof one);
        }
        if (thread_.joinable())
            thread_.join();
    }

    // Whether the waiting thread runs (it is started on first use): a request
    // whose answer nobody could wait for is not sent.
    bool Ready()
    {
        std::lock_guard hold(lock_);
        if (thread_.joinable())
            return true;
        epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!epoll_ || !wake_)
            return false;
        epoll_event wake{EPOLLIN, {.fd = wake_.Get()}};
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &wake) != 0)
            return false;
        std::string why;
        return Platform::StartThread(thread_, why, [this] { Run(); });
    }

    // False when the connection cannot be watched: the caller then waits itself.
    bool Wait(std::shared_ptr<ServiceFile> file, Connection* connection, std::span<uint8_t> out, QueuedAnswer done)
    {
        std::lock_guard hold(lock_);
        const int fd = connection->Socket.Fd();
        waiting_[fd] = {std::move(file), connection, out, std::move(done)};
        epoll_event ready{EPOLLIN | EPOLLRDHUP, {.fd = fd}};
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &ready) != 0) {
            waiting_.erase(fd);
            return false;
        }
        return true;
    }

private:
    struct Waiting {
        std::shared_ptr<ServiceFile> File;
        Connection* Carrier = nullptr;
        std::span<uint8_t> Out;
        QueuedAnswer Done;
    };

    void Run()
    {
        epoll_event events[32];
        for (;;) {
            const int count = ::epoll_wait(epoll_.Get(), events, 32, answerLimitMs.load());
            {
                std::lock_guard hold(lock_);
                if (stop_)
                    return;
            }
            if (count < 0)
                continue; // interrupted
            if (count == 0) {
                // Nothing for a whole answer limit: a service that does not answer any more fails what waits.
                bool any;
                {
                    std::lock_guard hold(lock_);
                    any = !waiting_.empty();
                }
                if (any && !ServiceAnswers())
                    FailAll(STATUS_IO_TIMEOUT);
                continue;
            }
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake_.Get())
                    continue;
                Read(fd);
            }
        }
    }

    // What came on a waiting connection: a question is answered and the wait goes on;
    // the reply ends it, and so does anything else.
    void Read(int fd)
    {
        Connection* connection;
        {
            std::lock_guard hold(lock_);
            auto found = waiting_.find(fd);
            if (found == waiting_.end())
                return;
            connection = found->second.Carrier;
        }
        ReceivedFrame frame;
        const ReceiveResult result = connection->Socket.Receive(frame, answerLimitMs.load());
        std::optional<ServiceMessage> message;
        // An answer there is no memory to read fails its request alone: the
        // connection, whose next frame may not follow it, ends with it.
        if (result == ReceiveResult::NoMemory) {
            Finish(fd, nullptr, STATUS_INSUFFICIENT_RESOURCES);
            return;
        }
        try {
            if (result == ReceiveResult::Frame)
                message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        } catch (const std::bad_alloc&) {
            Finish(fd, nullptr, STATUS_INSUFFICIENT_RESOURCES);
            return;
        }
        if (message) {
            if (auto* question = std::get_if<EventQuestionMessage>(&*message)) {
                if (AnswerEventQuestion(connection->Socket, *question))
                    return;
                message.reset();
            } else if (auto* question = std::get_if<MemoryQuestionMessage>(&*message)) {
                if (AnswerMemoryQuestion(*connection, *question))
                    return;
                message.reset();
            }
        }
        const ReplyMessage* reply = message ? std::get_if<ReplyMessage>(&*message) : nullptr;
        NTSTATUS failure = result == ReceiveResult::TimedOut || result == ReceiveResult::Stalled
                               ? STATUS_IO_TIMEOUT
                               : STATUS_DEVICE_NOT_CONNECTED;
        Finish(fd, reply, failure);
    }

    void Finish(int fd, const ReplyMessage* reply, NTSTATUS failure)
    {
        Waiting waiting;
        {
            std::lock_guard hold(lock_);
            auto found = waiting_.find(fd);
            if (found == waiting_.end())
                return;
            waiting = std::move(found->second);
            waiting_.erase(found);
            ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
        }
        NTSTATUS status = failure;
        ULONG written = 0;
        if (reply != nullptr) {
            // Only what fits the caller's buffer is copied, whatever the service sent.
            std::copy_n(reply->Data.begin(), std::min(reply->Data.size(), waiting.Out.size()), waiting.Out.begin());
            status = reply->Status;
            written = reply->Value;
        } else {
            waiting.Carrier->End();
        }
        waiting.File->Give(waiting.Carrier);
        waiting.Done(status, written);
    }

    void FailAll(NTSTATUS status)
    {
        std::vector<int> fds;
        {
            std::lock_guard hold(lock_);
            for (const auto& [fd, waiting] : waiting_)
                fds.push_back(fd);
        }
        for (const int fd : fds)
            Finish(fd, nullptr, status);
    }

    std::mutex lock_;
    bool stop_ = false; // under lock_
    UniqueFd epoll_;
    UniqueFd wake_;
    std::map<int, Waiting> waiting_; // by socket, under lock_
    std::thread thread_;
};

// The file a reply to an open names, or INVALID_HANDLE_VALUE with *status set.
HANDLE OpenedFile(std::optional<Connection>& connection, const Answer& answer, bool is32bit, NTSTATUS* status);

} // namespace

namespace {

std::mutex openedOnLock;
std::optional<ServiceIdentity> openedOn; // the service of the last file opened (under openedOnLock)

} // namespace

HANDLE OpenServiceFile(std::string_view path, bool is32bit, NTSTATUS* status)
{
    if (path.empty() || path.size() > MaxPathLength || path.find('\0') != std::string_view::npos) {
        *status = STATUS_OBJECT_NAME_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    std::optional<Connection> connection = Connect(is32bit, *status);
    if (!connection)
        return INVALID_HANDLE_VALUE;
    const Answer answer = Exchange(*connection, OpenMessage{std::string(path)});
    return OpenedFile(connection, answer, is32bit, status);
}

namespace {

HANDLE OpenedFile(std::optional<Connection>& connection, const Answer& answer, bool is32bit, NTSTATUS* status)
{
    const ReplyMessage* reply = answer.Reply();
    *status = answer.Status();
    if (reply == nullptr || !NT_SUCCESS(reply->Status) || reply->Value == 0)
        return INVALID_HANDLE_VALUE;
    // The key that lets this program's further connections reach the file.
    uint64_t key = 0;
    for (size_t i = 0; i < sizeof key && i < reply->Data.size(); ++i)
        key |= static_cast<uint64_t>(reply->Data[i]) << (8 * i);
    {
        std::lock_guard hold(openedOnLock);
        openedOn = connection->Service;
    }
    return Platform::Win32::OpenHandle(std::make_shared<ServiceHandle>(
        std::make_shared<ServiceFile>(std::move(*connection), reply->Value, key, is32bit)));
}

} // namespace

HANDLE OpenServicePin(HANDLE filter, ULONG pinId, std::span<const uint8_t> format, NTSTATUS* status)
{
    std::shared_ptr<ServiceFile> file = FileOf(filter);
    if (!file) {
        *status = STATUS_INVALID_HANDLE;
        return INVALID_HANDLE_VALUE;
    }
    if (format.size() > MaxDataLength) {
        *status = STATUS_INVALID_BUFFER_SIZE;
        return INVALID_HANDLE_VALUE;
    }
    // The pin is a file of its own, on a connection of its own: its stream
    // requests never wait behind the filter's.
    std::optional<Connection> connection = Connect(file->Is32bit, *status);
    if (!connection)
        return INVALID_HANDLE_VALUE;
    const Answer answer = Exchange(
        *connection, OpenPinMessage{file->Handle, file->Key, pinId, std::vector<uint8_t>(format.begin(), format.end())});
    return OpenedFile(connection, answer, file->Is32bit, status);
}

bool IsServiceFile(HANDLE handle)
{
    const DWORD error = GetLastError();
    const bool found = FileOf(handle) != nullptr;
    SetLastError(error);
    return found;
}

std::optional<NTSTATUS> ServiceFileControl(HANDLE handle, DWORD code, std::span<const uint8_t> in,
                                           std::span<uint8_t> out, ULONG* written)
{
    *written = 0;
    std::shared_ptr<ServiceFile> file = FileOf(handle);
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
    NTSTATUS failure = STATUS_DEVICE_NOT_CONNECTED;
    Connection* connection = file->Take(failure);
    if (connection == nullptr)
        return failure;
    const Answer answer = Exchange(*connection, request);
    file->Give(connection);
    const ReplyMessage* reply = answer.Reply();
    if (reply == nullptr)
        return answer.Failure;
    // Only what fits the caller's buffer is copied, whatever the service sent.
    std::copy_n(reply->Data.begin(), std::min(reply->Data.size(), out.size()), out.begin());
    *written = reply->Value;
    return reply->Status;
}

std::optional<NTSTATUS> QueueServiceFileControl(HANDLE handle, DWORD code, std::span<const uint8_t> in,
                                                std::span<uint8_t> out, ULONG* written, QueuedAnswer done)
{
    *written = 0;
    std::shared_ptr<ServiceFile> file = FileOf(handle);
    if (!file)
        return std::nullopt;
    if (in.size() > MaxDataLength || out.size() > MaxDataLength)
        return STATUS_INVALID_BUFFER_SIZE;
    QueuedAnswers& answers = QueuedAnswers::Instance();
    if (!answers.Ready())
        return STATUS_INSUFFICIENT_RESOURCES;
    ControlMessage request{file->Handle, code, {in.begin(), in.end()}, {out.begin(), out.end()}, true};
    NTSTATUS failure = STATUS_DEVICE_NOT_CONNECTED;
    Connection* connection = file->Take(failure);
    if (connection == nullptr)
        return failure;
    Answer answer = Exchange(*connection, request);
    const ReplyMessage* reply = answer.Reply();
    // Queued: the answer comes later, on this connection.
    if (reply != nullptr && reply->Status == STATUS_PENDING) {
        if (answers.Wait(file, connection, out, std::move(done)))
            return STATUS_PENDING;
        // Nobody can watch for its answer (the system could not add one more
        // descriptor to watch): the connection goes, and the request with it.
        connection->End();
        file->Give(connection);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    file->Give(connection);
    if (reply == nullptr)
        return answer.Failure;
    std::copy_n(reply->Data.begin(), std::min(reply->Data.size(), out.size()), out.begin());
    *written = reply->Value;
    return reply->Status;
}

std::vector<std::string> ListServiceInterfaces(const GUID& interfaceClass, NTSTATUS* status)
{
    // The service answers a list at once: one answer limit bounds the look, with no second
    // question whether it answers (a program looking for its unit waits no longer than that).
    Answer answer = Request(ListInterfacesMessage{interfaceClass}, false);
    auto* list = answer.Message ? std::get_if<InterfaceListMessage>(&*answer.Message) : nullptr;
    if (status != nullptr)
        *status = list != nullptr ? STATUS_SUCCESS : NT_SUCCESS(answer.Status()) ? STATUS_DEVICE_NOT_CONNECTED : answer.Status();
    return list != nullptr ? std::move(list->Paths) : std::vector<std::string>{};
}

std::optional<StatisticsReplyMessage> QueryServiceStatistics()
{
    Answer answer = Request(StatisticsMessage{});
    auto* statistics = answer.Message ? std::get_if<StatisticsReplyMessage>(&*answer.Message) : nullptr;
    if (statistics == nullptr)
        return std::nullopt;
    return std::move(*statistics);
}

bool ServiceIsReachable() { return CheckService() == STATUS_SUCCESS; }

NTSTATUS LastConnectionStatus() { return lastConnectionStatus.load(); }

bool ServiceOfOpenedFilesGone()
{
    std::optional<ServiceIdentity> opened;
    {
        std::lock_guard hold(openedOnLock);
        opened = openedOn;
    }
    if (!opened)
        return false;
    // The service that answers now says who it is. None listening is gone
    // too; one that does not answer or turns this program away may still be
    // the same.
    NTSTATUS failure = STATUS_SUCCESS;
    const std::optional<Connection> now = Connect(false, failure);
    if (!now)
        return failure == STATUS_DEVICE_NOT_CONNECTED || failure == STATUS_REVISION_MISMATCH;
    return now->Service != *opened;
}

NTSTATUS CheckService()
{
    // The question itself is the test: no second one on the way.
    const Answer answer = Request(StatisticsMessage{}, false);
    if (answer.Message && std::holds_alternative<StatisticsReplyMessage>(*answer.Message))
        return STATUS_SUCCESS;
    return NT_SUCCESS(answer.Status()) ? STATUS_DEVICE_NOT_CONNECTED : answer.Status();
}

const char* ServiceFailureText(NTSTATUS status)
{
    switch (status) {
    case STATUS_DEVICE_NOT_CONNECTED:
        return "no driver service runs";
    case STATUS_IO_TIMEOUT:
        return "the driver service does not answer";
    case STATUS_INSUFFICIENT_RESOURCES:
        switch (lastTurnedAwayFor.load()) {
        case TurnedAwayFor::Descriptors:
            return "the driver service has no file descriptor left for another connection and turned this one away";
        case TurnedAwayFor::Memory:
            return "the driver service has no memory left for another connection and turned this one away";
        case TurnedAwayFor::Thread:
            return "the driver service cannot start a thread for another connection and turned this one away";
        default:
            return "the driver service serves as many connections as it can and turned this one away";
        }
    case STATUS_TOO_MANY_OPENED_FILES:
        return "this program has no file descriptor left (Too many open files) for a connection to the driver "
               "service";
    case STATUS_REVISION_MISMATCH:
        return "a driver service of another version runs";
    case STATUS_NAME_TOO_LONG: {
        static const std::string text = "no driver service can listen on a socket path longer than the " +
                                        std::to_string(MostSocketPathBytes()) + " bytes an address holds";
        return text.c_str();
    }
    default:
        return nullptr;
    }
}

std::string DescribeServiceFailure(NTSTATUS status)
{
    const ServiceSocketLocation where = LocateServiceSocket();
    if (where.Path.empty())
        return "the driver service's socket has no safe place: " + where.Problem;
    // A path no socket can have is no place to start a service at.
    if (status == STATUS_NAME_TOO_LONG)
        return SocketPathProblem(where.Path) + ", so no driver service can listen there";
    const char* why = ServiceFailureText(status);
    std::string text = std::string(why != nullptr ? why : "the driver service failed") + " at " + where.Path;
    if (status == STATUS_DEVICE_NOT_CONNECTED)
        text += " (start it with Scripts/run service)";
    if (status == STATUS_REVISION_MISMATCH) {
        const uint32_t other = otherServiceVersion.load();
        text += other != 0 ? ": it speaks protocol version " + std::to_string(other) + ", this program version " +
                                 std::to_string(ProtocolVersion)
                           : ": it ended the connection on this program's hello, or answered it in a way protocol "
                             "version " + std::to_string(ProtocolVersion) + " does not";
        text += " (end it and start this one with Scripts/run service)";
    }
    return text;
}

void SetServiceAnswerLimit(int milliseconds) { answerLimitMs = milliseconds; }

void CutServiceWaits(int milliseconds) { CutWaits(milliseconds); }

} // namespace Platform::DriverService
