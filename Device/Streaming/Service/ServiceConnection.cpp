#include "Device/Streaming/Service/ServiceConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <ranges>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <sys/random.h>

#include "Device/Streaming/Service/ServiceAdmission.h"
#include "Device/Streaming/Service/ServiceLog.h"
#include "Platform/Kernel/Pool.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

using namespace Platform::DriverService;
using namespace DriverServiceParts;

namespace {

constexpr size_t MaxHandlesPerConnection = 64;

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
    closing_.acquire();
    CloseHandle(file.Handle);
    closing_.release();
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

void DriverService::WatchBusyConnections()
{
    // A request the driver keeps pending holds its connection's thread, which
    // then cannot see its program go. The program's sockets are looked at
    // here instead, at most a short while after such a request began: a
    // hang-up cancels the request, whether it is on a file the connection
    // opened or on one it is attached to, and its thread then sees the end
    // and goes (its own files closed). Requests that end at once cost
    // nothing more than their entry in the map.
    // While no request is in the driver the thread sleeps with no timeout;
    // the first request after such a spell wakes it (NoteBusy). Once woken it
    // looks one more while before sleeping again, so that a run of quick
    // requests wakes it about once a look, not once a request.
    constexpr int LookEveryMs = 100;
    bool woken = false;
    bool noMemorySaid = false;
    std::vector<pollfd> watched;
    std::vector<uint64_t> serials;
    for (;;) {
        int timeout = LookEveryMs;
        bool noMemory = false;
        {
            std::lock_guard hold(busyLock_);
            if (!watching_)
                return;
            try {
                watched.assign(1, pollfd{busyWake_.Get(), POLLIN, 0});
                serials.assign(1, 0);
                for (const auto& [fd, busy] : busy_) {
                    // A request cancelled already is asked again until it is back.
                    if (busy.Cancel) {
                        Platform::Win32::CancelLocalRequests(busy.Thread);
                        continue;
                    }
                    watched.push_back({fd, POLLRDHUP, 0});
                    serials.push_back(busy.Serial);
                }
            } catch (const std::bad_alloc&) {
                noMemory = true;
            }
            if (!noMemory && busy_.empty() && !woken) {
                watcherAsleep_ = true;
                timeout = -1;
            }
        }
        if (noMemory) {
            // Without memory to watch the busy connections with, they are
            // looked at again a look later; a stop still wakes the thread.
            if (!std::exchange(noMemorySaid, true))
                Log("no memory left to watch the connections whose requests wait in the driver: they are looked at "
                    "again as memory allows");
            pollfd wake{busyWake_.Get(), POLLIN, 0};
            if (::poll(&wake, 1, LookEveryMs) > 0) {
                uint64_t count;
                [[maybe_unused]] const ssize_t read = ::read(busyWake_.Get(), &count, sizeof count);
            }
            continue;
        }
        woken = timeout < 0;
        if (::poll(watched.data(), watched.size(), timeout) <= 0)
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
            std::lock_guard hold(busyLock_);
            auto still = busy_.find(watched[i].fd);
            if (still == busy_.end() || still->second.Serial != serials[i] || still->second.Cancel)
                continue;
            still->second.Cancel = true;
            Platform::Win32::CancelLocalRequests(still->second.Thread);
        }
    }
}

bool DriverService::NoteBusy(Connection& connection)
{
    bool wake;
    {
        std::lock_guard hold(busyLock_);
        if (connection.EndWanted)
            return false;
        busy_[connection.State.Socket.Fd()] = {std::this_thread::get_id(), ++nextBusySerial_, false};
        wake = std::exchange(watcherAsleep_, false);
    }
    // Only the first request after an idle spell pays for the wake-up.
    if (wake) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
    }
    return true;
}

bool DriverService::NoteDone(Connection& connection)
{
    std::lock_guard hold(busyLock_);
    busy_.erase(connection.State.Socket.Fd());
    return connection.EndWanted;
}

void DriverService::Shut(Connection& connection)
{
    // Under lock_, where the connection's socket is still open.
    {
        std::lock_guard hold(busyLock_);
        connection.EndWanted = true;
        connection.State.EndWanted = true;
        if (auto busy = busy_.find(connection.State.Socket.Fd()); busy != busy_.end()) {
            // The watcher cancels the request (it may be on its way into the
            // driver still); the connection's thread ends it once it is back.
            // A request still being made asks its program nothing more, and
            // a wait for an answer ends now: the service reads nothing more
            // from the program, which hears of the end (its own sends fail)
            // only once its request has failed or the driver is done with it.
            busy->second.Cancel = true;
            ::shutdown(connection.State.Socket.Fd(), SHUT_RD);
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
            return;
        }
    }
    // Its thread sees the end as a hang-up (a frame that waits for memory
    // once woken) and closes its files.
    connection.ShutDown = true;
    ::shutdown(connection.State.Socket.Fd(), SHUT_RDWR);
    frameMemory_.WakeAll();
}

void DriverService::StopWatching()
{
    {
        std::lock_guard hold(busyLock_);
        watching_ = false;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(busyWake_.Get(), &one, sizeof one);
    watcher_.join();
}

void DriverService::End(Connection& connection)
{
    // Under lock_. Its place is given back now to its program; its thread
    // goes once its request, if any, is back from the driver (at once while
    // the request is still being made), and until it is joined it still
    // takes one of the service's places, so that the threads and
    // descriptors stay bounded by them whatever a program does.
    Count(connection, false);
    if (!connection.Ending && !connection.Finished) {
        connection.Ending = true;
        ++ending_;
    }
    Shut(connection);
}

bool DriverService::HandOver(Connection& connection)
{
    // The program is served from here on over a socket pair the service
    // makes, whose other end goes with the welcome: that end's inode is then
    // known without asking the kernel's table of sockets, which holds every
    // other user's too, and a look at who holds the connection reads only
    // the descriptor tables of this user's processes. The connection's
    // first socket is closed.
    MessageSocket& socket = connection.State.Socket;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // Out of descriptors or memory: the program is told so, as any
        // program turned away, by the refusal encoded in advance, before
        // the log line: telling needs no memory.
        const TurnedAwayFor why =
            errno == EMFILE || errno == ENFILE ? TurnedAwayFor::Descriptors : TurnedAwayFor::Memory;
        ++turnedAway_;
        socket.Send(refusals_.at(static_cast<size_t>(why)));
        LogTurnAway(why, connection.Program, {});
        return false;
    }
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    const ino_t peer = SocketInode(theirs.Get());
    if (!socket.Send(EncodeFrame(ServiceMessage{WelcomeMessage{identity_}}), theirs.Get()))
        return false;
    theirs.Reset();
    UniqueFd first;
    std::lock_guard hold(lock_);
    // Ended by the service meanwhile (a stop, a look): the shut-down socket
    // it left is where the end shows.
    if (connection.ShutDown)
        return false;
    first = socket.Replace(std::move(mine));
    connection.PeerInode = peer;
    return true;
}

void DriverService::Serve(Connection& connection)
{
    MessageSocket& socket = connection.State.Socket;
    bool greeted = false;
    bool malformed = false;
    // What the program did that ended its connection, as the log says it.
    const char* why = "sent a malformed message";
    int limitMs = 0; // the time limit that ran out, if one did
    const auto reply = [&](ReplyMessage message) { return socket.Send(EncodeFrame(ServiceMessage{std::move(message)})); };
    // The event the connection's queued requests are waited for with, made on first use.
    struct EventCloser {
        void operator()(HANDLE event) const { CloseHandle(event); }
    };
    std::unique_ptr<void, EventCloser> queueEvent;
    // A file opened for the program becomes the connection's: the reply names
    // its number and carries its key.
    const auto opened = [&](HANDLE handle, NTSTATUS status) -> ReplyMessage {
        if (handle == INVALID_HANDLE_VALUE)
            return {status, 0, {}};
        const uint32_t number = connection.NextNumber;
        connection.NextNumber += 4;
        // Without memory to keep it the file is closed again, and the request
        // fails for want of memory (below): the program never hears of it.
        std::shared_ptr<OpenFile> file;
        std::vector<uint8_t> key;
        try {
            file = Publish(handle, number, connection);
            for (size_t i = 0; i < sizeof file->Key; ++i)
                key.push_back(static_cast<uint8_t>(file->Key >> (8 * i)));
            connection.Handles.emplace(number, file);
        } catch (const std::bad_alloc&) {
            if (file)
                Withdraw(*file);
            else
                CloseHandle(handle);
            throw;
        }
        ++connection.OpenFiles;
        ProgramOpenedFile(connection.Program);
        return {status, number, std::move(key)};
    };
    for (bool open = true; open;) {
        // What a request holds is charged to its program as its frame's header comes, before any
        // of its buffers is made (its hello comes within the room its connection was taken in),
        // and given back as this turn ends, however the request ended: what it held is gone by
        // then (the frame and the decoded request are this turn's).
        RequestCharge charge(roomAccount_, connection.Room);
        ReceivedFrame frame;
        // A program says hello as soon as it connects; after that a
        // connection may wait for its next request as long as it likes.
        const ReceiveResult result = socket.Receive(frame, greeted ? -1 : limits_.FrameMs, greeted ? &charge : nullptr);
        if (result == ReceiveResult::NoMemory && greeted) {
            open = RefuseForMemory(socket, connection.Program, charge.Refused() ? &connection.Room : nullptr);
            continue;
        }
        if (result != ReceiveResult::Frame) {
            malformed = result == ReceiveResult::Malformed || result == ReceiveResult::Stalled ||
                        (result == ReceiveResult::TimedOut && !greeted);
            if (result == ReceiveResult::Stalled)
                why = "sent a message that did not arrive whole within";
            else if (result == ReceiveResult::TimedOut)
                why = "said no hello within";
            limitMs = result == ReceiveResult::Malformed ? 0 : limits_.FrameMs;
            break;
        }
        // A program of another version of the protocol is told which one
        // this service speaks, so that it can say so, and goes.
        if (!greeted && frame.Header.Kind == MessageKind::Hello) {
            if (const std::optional<uint32_t> version = HelloVersion(frame.Payload);
                version && *version != ProtocolVersion) {
                reply({STATUS_REVISION_MISMATCH, ProtocolVersion, {}});
                char text[160];
                std::snprintf(text, sizeof text,
                              "told a program of protocol version %u (process %d) that this service speaks version %u",
                              *version, static_cast<int>(connection.Program), ProtocolVersion);
                Log(text);
                break;
            }
        }
        std::optional<ClientMessage> message;
        try {
            message = DecodeClientMessage(frame.Header.Kind, frame.Payload);
        } catch (const std::bad_alloc&) {
            open = RefuseForMemory(socket, connection.Program);
            continue;
        }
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
            if (message)
                why = "sent a message out of its turn";
            break;
        }
        const auto handle =
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, HelloMessage>) {
                    greeted = true;
                    connection.State.Is32bit = m.Is32bit;
                    open = HandOver(connection);
                } else if constexpr (std::is_same_v<T, OpenMessage>) {
                    if (connection.Handles.size() >= MaxHandlesPerConnection) {
                        open = reply({STATUS_INSUFFICIENT_RESOURCES, 0, {}});
                        return;
                    }
                    NTSTATUS status = STATUS_UNSUCCESSFUL;
                    HANDLE handle =
                        Platform::Win32::OpenLocalDeviceFile(m.Path.c_str(), connection.State.Is32bit, &status);
                    open = reply(opened(handle, status));
                } else if constexpr (std::is_same_v<T, OpenPinMessage>) {
                    if (connection.Handles.size() >= MaxHandlesPerConnection) {
                        open = reply({STATUS_INSUFFICIENT_RESOURCES, 0, {}});
                        return;
                    }
                    // The filter is the program's, on whichever of its connections it was
                    // opened: the key, which only the opener was told, proves it.
                    std::shared_ptr<OpenFile> filter = FindFile(m.Key, m.Filter);
                    if (!filter || filter->Closed) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    NTSTATUS status = STATUS_UNSUCCESSFUL;
                    HANDLE handle = Platform::Win32::CreateLocalPin(filter->Handle, m.PinId, m.Format, &status);
                    open = reply(opened(handle, status));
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
                        why = "named a file it does not hold";
                        open = false;
                        return;
                    }
                    if (file->Closed) {
                        open = reply({STATUS_INVALID_HANDLE, 0, {}});
                        return;
                    }
                    // The answer's room is made before the driver carries
                    // the request out: a request done is told as done,
                    // whatever memory is left then.
                    std::vector<uint8_t> answer;
                    answer.reserve(ReplyFrameSize(m.Out.size()));
                    DWORD returned = 0;
                    BOOL done;
                    NTSTATUS status;
                    // While the request is in the driver the connection is
                    // watched for its program going, whichever file it is on:
                    // a hang-up cancels it. One the service ended meanwhile
                    // makes none.
                    if (!NoteBusy(connection)) {
                        open = false;
                        return;
                    }
                    if (m.Queued) {
                        // Told once queued, so that the program queues its next request behind
                        // this one; then the answer, once the driver is done with it. The
                        // request's buffers stay here until then, whatever the program does.
                        if (!queueEvent)
                            queueEvent.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
                        OVERLAPPED overlapped{};
                        overlapped.hEvent = queueEvent.get();
                        ResetEvent(overlapped.hEvent);
                        {
                            ProgramRequestScope program(connection.State);
                            done = DeviceIoControl(file->Handle, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                                   m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned,
                                                   overlapped.hEvent != nullptr ? &overlapped : nullptr);
                        }
                        status = done ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
                        if (status == STATUS_PENDING) {
                            // The request is the driver's now, and its
                            // overlapped lives here: it is told and waited
                            // for with no memory taken.
                            socket.Send(pendingReply_);
                            GetOverlappedResult(file->Handle, &overlapped, &returned, TRUE);
                            status = static_cast<NTSTATUS>(static_cast<ULONG>(overlapped.Internal));
                        }
                    } else {
                        ProgramRequestScope program(connection.State);
                        done = DeviceIoControl(file->Handle, m.Code, m.In.data(), static_cast<DWORD>(m.In.size()),
                                               m.Out.data(), static_cast<DWORD>(m.Out.size()), &returned, nullptr);
                        status = done ? STATUS_SUCCESS : Platform::Win32::LastDeviceStatus();
                    }
                    // Ended by the service while the request was in the
                    // driver: it was cancelled, and the program hears the end
                    // only now that the driver is done with its memory.
                    if (NoteDone(connection)) {
                        open = false;
                        return;
                    }
                    if (connection.State.Broken) {
                        malformed = true;
                        why = "answered a question about its request's events or memory wrongly, or not within";
                        limitMs = ProgramAnswerTimeoutMs;
                        open = false;
                        return;
                    }
                    m.Out.resize(std::min<size_t>(m.Out.size(), returned));
                    open = socket.Send(EncodeReplyFrame({status, returned, std::move(m.Out)}, std::move(answer)));
                } else if constexpr (std::is_same_v<T, CloseMessage>) {
                    auto found = connection.Handles.find(m.Handle);
                    if (found == connection.Handles.end()) {
                        malformed = true;
                        why = "named a file it does not hold";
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
                    statistics.MappedBlocks = static_cast<uint32_t>(MappedProgramBlocks());
                    statistics.LoopsBack = deviceLoopsBack_;
                    {
                        std::lock_guard hold(lock_);
                        for (auto& other : connections_)
                            statistics.OpenFiles += other->OpenFiles.load();
                    }
                    open = socket.Send(EncodeFrame(ServiceMessage{std::move(statistics)}));
                }
            };
        // A request that cannot get the memory it needs fails alone: the
        // program is told so, and the connection serves its next request.
        try {
            if (requestHook_)
                requestHook_();
            std::visit(handle, *message);
        } catch (const std::bad_alloc&) {
            // A request that failed in the driver is under way no more.
            {
                std::lock_guard hold(busyLock_);
                busy_.erase(socket.Fd());
            }
            open = RefuseForMemory(socket, connection.Program);
        }
    }
    if (malformed) {
        ++refused_;
        // Named as the announcements name it (the program may have gone:
        // its kernel name, or "a program"), with the limit that ran out.
        std::string name;
        try {
            name = ProgramName(connection.Program);
        } catch (const std::bad_alloc&) {
            name.clear();
        }
        char text[512];
        char limit[32] = "";
        if (limitMs > 0)
            std::snprintf(limit, sizeof limit, " %d ms", limitMs);
        std::snprintf(text, sizeof text, "ended a connection of %s (process %d): it %s%s",
                      name.empty() ? "a program" : name.c_str(), static_cast<int>(connection.Program), why, limit);
        Log(text);
    }
    // However the connection ended, its files close as CloseHandle closes them:
    // the driver's close path stops what the program ran and drops its events.
    for (auto& [number, file] : connection.Handles)
        Withdraw(*file);
    connection.Handles.clear();
    connection.Attached.reset();
    connection.OpenFiles = 0;
    // Under the lock: a stop shuts the sockets of the connections down and
    // must never reach a descriptor number that another file has taken since.
    std::unique_lock hold(lock_);
    Count(connection, false);
    socket.Close();
    if (auto found = presence_.find(connection.Program);
        found != presence_.end() && --found->second.Connections == 0) {
        if (found->second.Announced) {
            // Without memory to queue the news, as past the bound.
            try {
                announcements_.push_back({connection.Program, false, {}});
                tellWanted_.notify_one();
            } catch (const std::bad_alloc&) {
                ++untold_;
            }
        }
        presence_.erase(found);
    }
}
