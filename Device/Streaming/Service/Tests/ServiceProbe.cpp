// zq5100-service-probe: a program of the driver service for the tests that
// run several programs against one service. "watch-rate SECONDS" enables the
// control filter's change event, says "ready RATE" and waits for the event,
// then says "changed RATE" with the rate it reads. "hold" opens two handles
// with their events registered, says "ready" and waits to be killed.
// "stream" streams through one input and one output channel as an ASIO
// driver would (its buffers mapped by the service, its halves signalled
// through its events), says "streaming" after the first half and goes on
// until it is killed, or until SIGUSR1, when it stops the stream and says
// "stopped" with the status of the stop once it is answered. "lanes COUNT
// ROUNDS" makes the MIDI filter's capture pin and keeps it (stopped, so that
// reads on it wait), says "ready", then in each round attaches COUNT further
// connections to it as a program's threads or children would, queues a read
// on each and hangs them up, saying "round N" once the service serves only
// its own connections again; then "done", and it holds the pin until it is
// killed. "crowd COUNT" makes that pin and attaches COUNT connections to it,
// says "ready", and on SIGUSR1 queues on each a read that carries the most a
// request may (which the service holds while the read waits), says "queued N"
// with how many the service took, and holds them until it is killed.
// "close-control FRAMES RATE" opens the control filter, says "ready", and on
// SIGUSR1 sets the buffer size and the rate, says "set" with the two
// statuses, closes the handle, says "closed" and ends.
// "hoard COUNT" is a program of its own (a process group of its own, as a
// shell starts one) that makes that pin, attaches COUNT further connections
// to it and queues on each a read whose request block carries the most data
// a request may; it says "held H refused R turned-away T" (reads waiting,
// connections whose attach or read was refused for want of memory,
// connections turned away) and holds them until it is killed.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceFolder.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsMusic.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

namespace {

HANDLE OpenControl()
{
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    if (devices.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileA(devices[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool EnableRateEvent(HANDLE control, HANDLE event)
{
    KSEVENT which{KSPROPSETID_DriverControl, 0, KSEVENT_TYPE_ENABLE};
    uint8_t data[32] = {};
    const ULONG type = KSEVENTF_EVENT_HANDLE;
    std::memcpy(data, &type, 4);
    const auto value = reinterpret_cast<uint64_t>(event);
    std::memcpy(data + 8, &value, 8);
    DWORD returned = 0;
    return DeviceIoControl(control, IOCTL_KS_ENABLE_EVENT, &which, sizeof which, data, sizeof data, &returned,
                           nullptr) != FALSE;
}

bool RegisterNotifyEvent(HANDLE control, HANDLE event)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET};
    uint64_t value = reinterpret_cast<uint64_t>(event);
    DWORD returned = 0;
    return DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, &value, sizeof value, &returned,
                           nullptr) != FALSE;
}

bool AsioRequest(HANDLE control, ULONG id, ULONG flags, void* data, DWORD length)
{
    KSPROPERTY property{KSPROPSETID_AsioStream, id, flags};
    DWORD returned = 0;
    return DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, data, length, &returned,
                           nullptr) != FALSE;
}

// Whether SIGUSR1 (blocked from the start) came: taken when it did.
bool Told()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0 || sigismember(&pending, SIGUSR1) != 1)
        return false;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR1);
    int taken = 0;
    return ::sigwait(&one, &taken) == 0;
}
// Waits for SIGUSR1.
void WaitUntilTold()
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGUSR1);
    for (int taken = 0; ::sigwait(&one, &taken) != 0;) {
    }
}

// The status of the last request on a device file, for what a probe says.
unsigned long LastStatus() { return static_cast<unsigned long>(static_cast<ULONG>(Platform::Win32::LastDeviceStatus())); }

// One channel each way in a 64-bit program's buffer lists, and the two half
// events; then the stream runs until the program is killed, or stops on SIGUSR1.
int Stream(HANDLE control)
{
    uint8_t sizes[16] = {};
    if (!AsioRequest(control, KSPROPERTY_ASIO_BUFFER_SIZES, KSPROPERTY_TYPE_GET, sizes, sizeof sizes))
        return 1;
    uint32_t frames = 0;
    std::memcpy(&frames, sizes + 8, 4);
    const uint32_t half = frames * 4;
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4 * half, MEM_COMMIT, PAGE_READWRITE));
    if (half == 0 || block == nullptr)
        return 1;
    for (int direction = 0; direction < 2; ++direction) {
        uint8_t list[516] = {};
        const uint64_t halves[2] = {reinterpret_cast<uint64_t>(block + 2 * direction * half),
                                    reinterpret_cast<uint64_t>(block + (2 * direction + 1) * half)};
        std::memcpy(list, halves, sizeof halves);
        std::memcpy(list + 512, &half, 4);
        if (!AsioRequest(control, direction == 0 ? KSPROPERTY_ASIO_INPUT_BUFFERS : KSPROPERTY_ASIO_OUTPUT_BUFFERS,
                         KSPROPERTY_TYPE_SET, list, sizeof list))
            return 1;
    }
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    uint64_t pair[2] = {reinterpret_cast<uint64_t>(events[0]), reinterpret_cast<uint64_t>(events[1])};
    uint32_t one = 1;
    if (!AsioRequest(control, KSPROPERTY_ASIO_EVENTS, KSPROPERTY_TYPE_SET, pair, sizeof pair) ||
        !AsioRequest(control, KSPROPERTY_ASIO_START, KSPROPERTY_TYPE_SET, &one, sizeof one))
        return 1;
    for (bool told = false;;) {
        if (Told()) {
            uint32_t zero = 0;
            const bool stopped = AsioRequest(control, KSPROPERTY_ASIO_STOP, KSPROPERTY_TYPE_SET, &zero, sizeof zero);
            std::printf("stopped %lx\n", stopped ? 0ul : LastStatus());
            std::fflush(stdout);
            return 0;
        }
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, 5000);
        if (woken > 1)
            return 1;
        if (!told) {
            std::printf("streaming\n");
            std::fflush(stdout);
            told = true;
        }
        uint32_t done = woken;
        AsioRequest(control, KSPROPERTY_ASIO_BUFFER_DONE, KSPROPERTY_TYPE_SET, &done, sizeof done);
    }
}

// A connection of the service's protocol, spoken by hand: what a program's
// further connections do is not in reach of the device-file calls.
namespace Wire = Platform::DriverService;

std::optional<Wire::MessageSocket> Connect()
{
    Wire::MessageSocket socket(Wire::ConnectTo(Wire::ServiceSocketPath(), 5000));
    socket.SetTimeouts(5000);
    Wire::ReceivedFrame frame;
    if (!socket.Send(Wire::EncodeFrame(Wire::HelloMessage{})) ||
        socket.Receive(frame, 5000) != Wire::ReceiveResult::Frame || frame.Header.Kind != Wire::MessageKind::Welcome ||
        !frame.Fd)
        return std::nullopt;
    socket.Replace(std::move(frame.Fd));
    return socket;
}

// The reply to `request`, memory questions answered on the way.
std::optional<Wire::ReplyMessage> Ask(Wire::MessageSocket& socket, const Wire::ClientMessage& request)
{
    if (!socket.Send(Wire::EncodeFrame(request)))
        return std::nullopt;
    for (;;) {
        Wire::ReceivedFrame frame;
        if (socket.Receive(frame, 5000) != Wire::ReceiveResult::Frame)
            return std::nullopt;
        const std::optional<Wire::ServiceMessage> message =
            Wire::DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        if (message && std::holds_alternative<Wire::MemoryQuestionMessage>(*message)) {
            const auto& question = std::get<Wire::MemoryQuestionMessage>(*message);
            Platform::Win32::SharedBlock block;
            const NTSTATUS status = Platform::Win32::ShareUserMemory(
                reinterpret_cast<const void*>(static_cast<uintptr_t>(question.Address)), question.Length, block);
            socket.Send(Wire::EncodeFrame(Wire::MemoryAnswerMessage{status, block.Id, block.Base, block.Length}),
                        block.Fd);
            if (block.Fd >= 0)
                ::close(block.Fd);
            continue;
        }
        if (!message || !std::holds_alternative<Wire::ReplyMessage>(*message))
            return std::nullopt;
        return std::get<Wire::ReplyMessage>(*message);
    }
}

uint64_t KeyOf(const Wire::ReplyMessage& reply)
{
    uint64_t key = 0;
    if (NT_SUCCESS(reply.Status) && reply.Data.size() == sizeof key)
        std::memcpy(&key, reply.Data.data(), sizeof key);
    return key;
}

// The MIDI filter's plain-MIDI capture pin, made over two connections of the program's as a
// program of the service makes a pin (stopped: reads on it wait); its number and key, the
// key 0 when none could be made.
struct CapturePin {
    std::optional<Wire::MessageSocket> FilterConnection = Connect();
    std::optional<Wire::MessageSocket> PinConnection = Connect();
    uint32_t Pin = 0;
    uint64_t Key = 0;

    CapturePin()
    {
        const KSDATAFORMAT midi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                                KSDATAFORMAT_SPECIFIER_NONE};
        const std::vector<uint8_t> format(reinterpret_cast<const uint8_t*>(&midi),
                                          reinterpret_cast<const uint8_t*>(&midi) + sizeof midi);
        if (!FilterConnection || !PinConnection)
            return;
        for (const std::string& path : Wire::ListServiceInterfaces(KSCATEGORY_AUDIO)) {
            const std::optional<Wire::ReplyMessage> filter = Ask(*FilterConnection, Wire::OpenMessage{path});
            if (!filter || KeyOf(*filter) == 0)
                continue;
            const std::optional<Wire::ReplyMessage> made =
                Ask(*PinConnection, Wire::OpenPinMessage{filter->Value, KeyOf(*filter), 4, format});
            if (made && KeyOf(*made) != 0) {
                Pin = made->Value;
                Key = KeyOf(*made);
                return;
            }
        }
    }
    // A further connection of the program's, attached to the pin.
    std::optional<Wire::MessageSocket> Lane() const
    {
        std::optional<Wire::MessageSocket> lane = Connect();
        std::optional<Wire::ReplyMessage> attached;
        if (lane)
            attached = Ask(*lane, Wire::AttachMessage{Pin, Key});
        if (!attached || attached->Status != STATUS_SUCCESS)
            return std::nullopt;
        return lane;
    }
};

// A read of the pin into `data` (64 bytes; none when null), queued: the service answers once
// it is queued. `carried` bytes of request data go with it.
Wire::ControlMessage QueuedRead(uint32_t pin, uint8_t* data, size_t carried = 0)
{
    const KSSTREAM_HEADER header{sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, data != nullptr ? 64u : 0u, 0, data, 0, 0};
    std::vector<uint8_t> headers(sizeof header);
    std::memcpy(headers.data(), &header, sizeof header);
    return Wire::ControlMessage{pin, IOCTL_KS_READ_STREAM, std::vector<uint8_t>(carried), std::move(headers), true};
}

int Lanes(int count, int rounds)
{
    const CapturePin capture;
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 64 * size_t(count), MEM_COMMIT, PAGE_READWRITE));
    if (capture.Key == 0 || memory == nullptr)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (int round = 1; round <= rounds; ++round) {
        std::vector<Wire::MessageSocket> lanes;
        for (int i = 0; i < count; ++i) {
            std::optional<Wire::MessageSocket> lane = capture.Lane();
            if (!lane)
                return 1;
            const std::optional<Wire::ReplyMessage> queued = Ask(*lane, QueuedRead(capture.Pin, memory + 64 * i));
            if (!queued || queued->Status != STATUS_PENDING)
                return 1;
            lanes.push_back(std::move(*lane));
        }
        lanes.clear();
        // The service sees the hang-ups on its own threads: the next round
        // comes once it serves the program's two connections again (and the
        // one that asks), asked a bounded number of times.
        uint32_t serving = 0;
        for (int ask = 0; ask < 10000; ++ask) {
            const std::optional<Wire::StatisticsReplyMessage> statistics = Wire::QueryServiceStatistics();
            serving = statistics ? statistics->Clients : 0;
            if (serving <= 3)
                break;
        }
        if (serving > 3) {
            std::printf("round %d: the service still serves %u connections\n", round, serving);
            return 1;
        }
        std::printf("round %d\n", round);
        std::fflush(stdout);
    }
    std::printf("done\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int Crowd(int count)
{
    const CapturePin capture;
    if (capture.Key == 0)
        return 1;
    std::vector<Wire::MessageSocket> lanes;
    for (int i = 0; i < count; ++i) {
        std::optional<Wire::MessageSocket> lane = capture.Lane();
        if (!lane)
            return 1;
        lanes.push_back(std::move(*lane));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    WaitUntilTold();
    // Reads of no data (no memory of the program's to map), each carrying as much as the service
    // takes, the most a request may at first: a read the service has no memory for is refused,
    // and the lane serves on, asked again with half as much, so that what the service holds
    // leaves it no room even for small requests.
    int queued = 0;
    size_t carried = Wire::MaxDataLength;
    for (Wire::MessageSocket& lane : lanes) {
        for (; carried >= 64; carried /= 2) {
            const std::optional<Wire::ReplyMessage> reply = Ask(lane, QueuedRead(capture.Pin, nullptr, carried));
            if (reply && reply->Status == STATUS_PENDING) {
                ++queued;
                break;
            }
        }
    }
    std::printf("queued %d\n", queued);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

int Hoard(int count)
{
    ::setpgid(0, 0);
    const CapturePin capture;
    auto* memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 64 * size_t(count), MEM_COMMIT, PAGE_READWRITE));
    if (capture.Key == 0 || memory == nullptr)
        return 1;
    std::vector<Wire::MessageSocket> lanes;
    int held = 0;
    int refused = 0;
    int turnedAway = 0;
    for (int i = 0; i < count; ++i) {
        std::optional<Wire::MessageSocket> lane = Connect();
        if (!lane) {
            ++turnedAway;
            continue;
        }
        std::optional<Wire::ReplyMessage> answer = Ask(*lane, Wire::AttachMessage{capture.Pin, capture.Key});
        if (answer && answer->Status == STATUS_SUCCESS)
            answer = Ask(*lane, QueuedRead(capture.Pin, memory + 64 * i, Wire::MaxDataLength));
        if (!answer)
            return 1;
        if (answer->Status == STATUS_PENDING)
            ++held;
        else if (answer->Status == STATUS_INSUFFICIENT_RESOURCES)
            ++refused;
        else
            return 1;
        lanes.push_back(std::move(*lane));
    }
    std::printf("held %d refused %d turned-away %d\n", held, refused, turnedAway);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

ULONG ReadRate(HANDLE control)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
    ULONG rate = 0;
    DWORD returned = 0;
    DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, &rate, sizeof rate, &returned, nullptr);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // SIGUSR1 tells a probe to go on; blocked from the start, it waits until asked for.
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &told, nullptr);
    if (mode == "crowd" && argc > 2) {
        const int crowd = Crowd(std::atoi(argv[2]));
        std::printf("failed\n");
        return crowd;
    }
    if (mode == "lanes" && argc > 3) {
        const int lanes = Lanes(std::atoi(argv[2]), std::atoi(argv[3]));
        std::printf("failed\n");
        return lanes;
    }
    if (mode == "hoard" && argc > 2) {
        const int hoard = Hoard(std::atoi(argv[2]));
        std::printf("failed\n");
        return hoard;
    }
    HANDLE control = OpenControl();
    if (mode == "close-control" && argc > 3) {
        if (control == INVALID_HANDLE_VALUE) {
            std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        WaitUntilTold();
        unsigned long statuses[2] = {};
        const ULONG ids[2] = {KSPROPERTY_DRVCTL_BUFFER_SIZE, KSPROPERTY_DRVCTL_SAMPLE_RATE};
        for (int i = 0; i < 2; ++i) {
            KSPROPERTY property{KSPROPSETID_DriverControl, ids[i], KSPROPERTY_TYPE_SET};
            ULONG value = static_cast<ULONG>(std::strtoul(argv[2 + i], nullptr, 10));
            DWORD returned = 0;
            statuses[i] = DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, &value, sizeof value,
                                          &returned, nullptr)
                              ? 0ul
                              : LastStatus();
        }
        std::printf("set %lx %lx\n", statuses[0], statuses[1]);
        std::fflush(stdout);
        CloseHandle(control);
        std::printf("closed\n");
        return 0;
    }
    if (mode == "stream") {
        if (control != INVALID_HANDLE_VALUE && Stream(control) == 0)
            return 0;
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (control == INVALID_HANDLE_VALUE || event == nullptr || !EnableRateEvent(control, event)) {
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (mode == "watch-rate" && argc > 2) {
        std::printf("ready %u\n", ReadRate(control));
        std::fflush(stdout);
        if (WaitForSingleObject(event, static_cast<DWORD>(std::atoi(argv[2]) * 1000)) != WAIT_OBJECT_0) {
            std::printf("no change\n");
            return 1;
        }
        std::printf("changed %u\n", ReadRate(control));
        CloseHandle(control);
        CloseHandle(event);
        return 0;
    }
    if (mode == "hold") {
        HANDLE second = OpenControl();
        HANDLE notify = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (second == INVALID_HANDLE_VALUE || !RegisterNotifyEvent(second, notify)) {
            std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: zq5100-service-probe watch-rate SECONDS | hold | stream | lanes COUNT ROUNDS | crowd COUNT | "
                         "close-control FRAMES RATE | hoard COUNT\n");
    return 2;
}
