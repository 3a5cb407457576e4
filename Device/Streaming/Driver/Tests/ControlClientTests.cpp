// The control client: its pure rules (buffer-size candidates, chunking, the
// caller forms of its payloads), the double-buffer protocol as an ASIO
// program drives it through the control filter, in virtual time, on a
// simulated device that sends back what it receives, its buffer size across
// rate changes, and the work item that carries out configuration changes.
#include "Device/Streaming/Driver/ControlClient.h"
#include "Device/Streaming/Driver/Tests/ControlWireBench.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/Testing/WorkQueueBlocker.h"
#include "Platform/UsbSim/Zq5100Descriptors.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace ControlWire;
using namespace std::chrono_literals;

TEST(ControlClientTest, NearestBufferSizeWalksTheCandidates)
{
    struct Case {
        ULONG request, minimum, maximum;
        LONG step;
        ULONG expected;
    };
    const Case cases[] = {
        {100, 64, 2048, 0, 128},  // 36 below is not nearer than 28 above
        {96, 64, 2048, 0, 128},   // a tie goes up
        {48, 64, 2048, 0, 64},    // at or below the minimum
        {5000, 64, 2048, 0, 2048}, // at or above the maximum
        {100, 64, 2048, 32, 96},
        {256, 64, 2048, 0, 256},  // a candidate itself
        {900, 64, 1000, 0, 0},    // no candidate above it within the maximum
        {70, 64, 2048, -1, 64},   // a step of 0 or less doubles
        {5, 0, 10, 0, 0},         // a zero minimum never doubles
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlClient::NearestInRange(c.request, c.minimum, c.maximum, c.step), c.expected)
            << c.request << " in " << c.minimum << ".." << c.maximum << " step " << c.step;
}

TEST(ControlClientTest, HalvesAreServicedInChunksOfAtMostTheRingThreshold)
{
    const std::tuple<ULONG, ULONG, ULONG> cases[] = {
        {512, 512, 1}, {1024, 512, 2}, {1000, 512, 2}, {2048, 512, 4}, {64, 512, 1}, {4096, 0, 1},
    };
    for (const auto& [frames, threshold, chunks] : cases)
        EXPECT_EQ(ControlClient::ChunksFor(frames, threshold), chunks) << frames << " frames, threshold " << threshold;
}

TEST(ControlClientTest, CallerFormsWidenAddressesWithoutSignAndHandlesWithIt)
{
    std::vector<uint8_t> list32(260, 0);
    const uint32_t high = 0x80000000u;
    std::memcpy(list32.data() + 8 * 3 + 4, &high, 4); // channel 3, half 1
    const uint32_t size = 1024;
    std::memcpy(list32.data() + 256, &size, 4);
    const AsioBufferList widened = AsioBufferList::Read(list32.data(), true);
    EXPECT_EQ(widened.Addresses[2 * 3 + 1], 0x0000000080000000ull);
    EXPECT_EQ(widened.HalfBytes, 1024u);

    std::vector<uint8_t> list64(516, 0);
    const uint64_t address = 0x00007F0012345678ull;
    std::memcpy(list64.data() + 16 * 31 + 8, &address, 8); // channel 31, half 1
    std::memcpy(list64.data() + 512, &size, 4);
    EXPECT_EQ(AsioBufferList::Read(list64.data(), false).Addresses[63], address);

    std::vector<uint8_t> events(16, 0xEE);
    const int32_t handles[2] = {-2, 0x1234};
    std::memcpy(events.data(), handles, 8);
    EXPECT_EQ(ReadAsioEventPair(events.data(), true), (std::array<ULONGLONG, 2>{0xFFFFFFFFFFFFFFFEull, 0x1234}));
}

// Memory a 32-bit program could own (below 2 GB), so that both caller forms
// can hand it over; registered as the program's writable memory unless it is
// to stand for memory that is not the program's.
class UserBlock {
public:
    UserBlock(size_t bytes, bool own) : bytes_(bytes), own_(own)
    {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        base_ = memory == MAP_FAILED ? nullptr : static_cast<int32_t*>(memory);
        if (base_ != nullptr && own_)
            Platform::Kernel::RegisterUserMemory(base_, bytes_);
    }
    ~UserBlock()
    {
        if (base_ == nullptr)
            return;
        if (own_)
            Platform::Kernel::UnregisterUserMemory(base_);
        munmap(base_, bytes_);
    }
    int32_t* Data() const { return base_; }

private:
    size_t bytes_;
    bool own_;
    int32_t* base_;
};

constexpr ULONG Channels = 4;
// Input channel 3 and output channel 2 are given memory that is not the program's.
constexpr ULONG ForeignInput = 3;
constexpr ULONG ForeignOutput = 2;

int32_t Ramp(uint64_t frame, ULONG channel) { return int32_t((frame * 4 + channel + 1) & 0x7FFFFF); }

// An ASIO program with 4 inputs and 4 outputs of B frames per half, which
// answers every buffer switch at once: it keeps the input half and fills the
// output half with the next B frames of a ramp, which the device sends back.
class ControlClientStream : public ControlHandleBench,
                            public testing::WithParamInterface<std::tuple<bool, ULONG>> {
protected:
    bool Is32() const override { return std::get<0>(GetParam()); }
    ULONG Frames() const { return std::get<1>(GetParam()); }
    UsbSim::Zq5100Options DeviceOptions() const override
    {
        return UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback, .loopbackDelayFrames = 0};
    }

    // Half h of channel c of a direction.
    int32_t* Half(bool input, ULONG c, ULONG h)
    {
        const bool foreign = input ? c == ForeignInput : c == ForeignOutput;
        const size_t slot = (input ? 0 : 1) * 2 * Channels + 2 * c + h;
        return (foreign ? foreign_ : own_).Data() + slot * Frames();
    }
    std::vector<uint8_t> BufferList(bool input)
    {
        std::vector<uint8_t> list(Is32() ? 260 : 516, 0);
        for (ULONG c = 0; c < Channels; ++c)
            for (ULONG h = 0; h < 2; ++h) {
                const auto address = reinterpret_cast<uintptr_t>(Half(input, c, h));
                if (Is32())
                    Put<uint32_t>(list, 8 * c + 4 * h, uint32_t(address));
                else
                    Put<uint64_t>(list, 16 * c + 8 * h, address);
            }
        Put<ULONG>(list, Is32() ? 256 : 512, Frames() * 4);
        return list;
    }
    NTSTATUS SetPayload(ULONG id, std::vector<uint8_t> payload) { return Send(Request(SetAsioStream, id, Set), payload).Status; }

    // Moves time 1 ms at a time; after each step the program answers the switches due.
    void Pump(std::chrono::milliseconds time)
    {
        Platform::Testing::PumpVirtualTime(clock, time, [this] {
            for (ULONG k = 0; k < 2; ++k)
                if (WaitForSingleObject(events_[k], 0) == WAIT_OBJECT_0)
                    Switch(1 - k);
        });
    }
    void Switch(ULONG half)
    {
        ++switches_;
        for (ULONG f = 0; f < Frames(); ++f)
            for (ULONG c = 0; c < Channels; ++c)
                input_.push_back(Half(true, c, half)[f]);
        for (ULONG c = 0; c < Channels; ++c)
            for (ULONG f = 0; f < Frames() && c != ForeignOutput; ++f)
                Half(false, c, half)[f] = int32_t(uint32_t(Ramp(played_ + f, c)) << 8);
        played_ += Frames();
        std::vector<uint8_t> ignored(4, 0);
        if (readsFlags_) {
            ReadFlagsAfterBufferDone();
            return;
        }
        if (SendNow(Request(SetAsioStream, 9, Set), ignored) != Success && !leavesFlagsUnread_) {
            std::vector<uint8_t> flags(4, 0);
            SendNow(Request(SetAsioStream, 12, Get), flags);
            ADD_FAILURE() << "switch " << switches_ << " flags " << std::hex << At<ULONG>(flags, 0);
        }
    }
    // The buffer-done as the ASIO driver sends it: a refusal has the bits read, and a loss
    // among them is told to the host. A buffer-done that restarts the program's stream waits
    // for the bus, as time moves on (as for a real program); the restart starts the program's
    // sample position again, which shows here as a move of its halves.
    void ReadFlagsAfterBufferDone()
    {
        const auto position = [this] {
            std::vector<uint8_t> reply(16, 0);
            SendNow(Request(SetAsioStream, 15, Get), reply);
            return At<uint64_t>(reply, 0);
        };
        const uint64_t before = position();
        std::vector<uint8_t> ignored(4, 0);
        const NTSTATUS done = Platform::Testing::CallInVirtualTime(
            clock, [&] { return SendNow(Request(SetAsioStream, 9, Set), ignored); },
            Platform::Testing::AdvanceWhen::ClockWaits);
        bool told = false;
        if (done != Success) {
            std::vector<uint8_t> flags(4, 0);
            SendNow(Request(SetAsioStream, 12, Get), flags);
            told = (At<ULONG>(flags, 0) & (0x01 | 0x02 | 0x04 | 0x08 | NotifyStreamRestarted)) != 0;
            losses_ += told;
        }
        if (position() < before) {
            ++moves_;
            if (!told)
                ADD_FAILURE() << "switch " << switches_ << ": the halves moved untold";
        }
    }

    // The two buffer events as the caller form carries them.
    std::vector<uint8_t> EventPair()
    {
        std::vector<uint8_t> pair(16, 0);
        for (ULONG k = 0; k < 2; ++k) {
            const auto value = reinterpret_cast<uintptr_t>(events_[k]);
            if (Is32())
                Put<uint32_t>(pair, 4 * k, uint32_t(value));
            else
                Put<uint64_t>(pair, 8 * k, value);
        }
        return pair;
    }
    // Maps both buffer lists, gives the events, sets the size and starts the stream.
    void StartStreaming()
    {
        std::vector<uint8_t> ignored(4, 0);
        ASSERT_EQ(SetPayload(3, BufferList(true)), Success);
        ASSERT_EQ(SetPayload(4, BufferList(false)), Success);
        ASSERT_EQ(SetPayload(5, EventPair()), Success);
        ASSERT_EQ(SetWord(SetDriverControl, 5, Frames()), Success);
        ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    }
    uint64_t SamplePosition()
    {
        std::vector<uint8_t> position(16, 0);
        EXPECT_EQ(Send(Request(SetAsioStream, 15, Get), position).Status, Success);
        return At<uint64_t>(position, 0);
    }

    UserBlock own_{size_t(4) * Channels * 2048 * 4, true};
    UserBlock foreign_{size_t(4) * Channels * 2048 * 4, false};
    HANDLE events_[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    std::vector<int32_t> input_;
    uint64_t played_ = 0;
    int switches_ = 0;
    // A program that does not read the flags when a buffer-done reports some:
    // they stay raised and every later buffer-done reports them.
    bool leavesFlagsUnread_ = false;
    // A program that reads them as the ASIO driver does (else a flag is a failure), the reads
    // that told of a loss and the restarts of its stream.
    bool readsFlags_ = false;
    int losses_ = 0;
    int moves_ = 0;

    void TearDown() override
    {
        ControlHandleBench::TearDown();
        for (HANDLE event : events_)
            CloseHandle(event);
    }
};

TEST_P(ControlClientStream, DoubleBufferedHalvesCarryTheRampBackAndForeignMemoryStaysUntouched)
{
    ASSERT_NE(own_.Data(), nullptr);
    ASSERT_NE(foreign_.Data(), nullptr);
    const int32_t untouched = 0x5A5A5A5A;
    std::fill(foreign_.Data(), foreign_.Data() + size_t(4) * Channels * 2048, untouched);
    std::fill(own_.Data(), own_.Data() + size_t(4) * Channels * 2048, 0);

    std::vector<uint8_t> ignored(4, 0);
    // Without buffers and events there is nothing to start, and the refusal says so.
    EXPECT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(SetPayload(3, BufferList(true)), Success);
    EXPECT_EQ(SetPayload(3, BufferList(true)), Unsuccessful) << "inputs are mapped once";
    ASSERT_EQ(SetPayload(4, BufferList(false)), Success);
    EXPECT_EQ(SetPayload(4, BufferList(false)), Success) << "a second output list changes nothing";
    // Buffers without events: still refused, nothing would tell the program of a switch.
    EXPECT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, STATUS_INVALID_DEVICE_STATE);
    // A pair with a handle that names no event is refused with the lookup's
    // status, and neither event is kept.
    std::vector<uint8_t> halfBad = EventPair();
    std::fill(halfBad.begin() + (Is32() ? 4 : 8), halfBad.end(), 0x7F);
    EXPECT_EQ(SetPayload(5, halfBad), InvalidHandle);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    EXPECT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(SetPayload(5, EventPair()), Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 2);
    ASSERT_EQ(SetWord(SetDriverControl, 5, Frames()), Success) << Frames() << " frames";
    EXPECT_EQ(GetWord(SetDriverControl, 5), Frames());

    ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    EXPECT_EQ(GetWord(SetAsioStream, 1), 1u);
    EXPECT_EQ(GetWord(SetDriverControl, 9), 1u);
    Pump(600ms);
    // The first half the program gets holds only the last chunk of half 0.
    const ULONG chunk = Frames() / ControlClient::ChunksFor(Frames(), 512);
    EXPECT_GE(SamplePosition(), uint64_t(switches_) * Frames() - (Frames() - chunk));
    ASSERT_EQ(Send(Request(SetAsioStream, 11, Set), ignored).Status, Success);
    EXPECT_EQ(GetWord(SetAsioStream, 1), 0u);
    EXPECT_EQ(GetWord(SetAsioStream, 12), 0u) << "no condition was reported";

    // The ramp comes back whole on the program's own channels, in order, with
    // no frame lost or repeated between the halves and chunks.
    ASSERT_GT(switches_, 10);
    const size_t frames = input_.size() / Channels;
    size_t first = 0;
    while (first < frames && input_[first * Channels] == 0)
        ++first;
    ASSERT_LT(first, frames) << "the ramp never came back";
    ASSERT_GT(frames - first, size_t(4) * Frames());
    for (size_t f = first; f < frames; ++f) {
        for (ULONG c = 0; c < Channels; ++c) {
            const int32_t value = input_[f * Channels + c];
            if (c == ForeignInput)
                ASSERT_EQ(value, untouched) << "frame " << f;
            else if (c == ForeignOutput)
                ASSERT_EQ(value, 0) << "an output the driver could not map is silent, frame " << f;
            else
                ASSERT_EQ(value >> 8, Ramp(f - first, c)) << "frame " << f << " channel " << c;
        }
    }
    // Nothing was ever written into memory that is not the program's.
    EXPECT_EQ(std::count(foreign_.Data(), foreign_.Data() + size_t(4) * Channels * 2048, untouched),
              long(size_t(4) * Channels * 2048));

    EXPECT_EQ(Send(Request(SetAsioStream, 9, Set), ignored).Status, Unsuccessful) << "a stopped client";
    EXPECT_EQ(Send(Request(SetAsioStream, 6, Set), ignored).Status, Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    EXPECT_EQ(Send(Request(SetAsioStream, 7, Set), ignored).Status, Success);
    EXPECT_EQ(Send(Request(SetAsioStream, 8, Set), ignored).Status, Success);
}

// Caller form and buffer frames: 1024 and 2048 frames are serviced in 2 and 4 chunks.
INSTANTIATE_TEST_SUITE_P(FormsAndSizes, ControlClientStream,
                         testing::Combine(testing::Bool(), testing::Values(128u, 256u, 1024u, 2048u)),
                         [](const testing::TestParamInfo<std::tuple<bool, ULONG>>& info) {
                             return std::string(std::get<0>(info.param) ? "Caller32_" : "Caller64_") +
                                    std::to_string(std::get<1>(info.param));
                         });

// A restart the device asks for (its stream restarted after a transfer error)
// is carried out by the program's next buffer-done. Its rules depend on
// neither the caller form nor the size: one of each is enough.
class ControlClientRestart : public ControlClientStream {};

TEST_P(ControlClientRestart, RestartKeepsUnreadFlagsAndOneThatFailsAsksForAReset)
{
    constexpr ULONG BufferSizeChanged = 0x10;
    constexpr ULONG ResetRequest = 0x20;
    ASSERT_NE(own_.Data(), nullptr);
    std::vector<uint8_t> ignored(4, 0);
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    Pump(1000ms);
    const uint64_t beforeRestart = SamplePosition();
    ASSERT_GT(beforeRestart, uint64_t(48000) / 2);

    // Another handle changes the driver-wide size: this program is told with
    // its buffer-dones but does not read the flags before the restart.
    HANDLE other = OpenControl();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const ULONG shared = ControlClient::DriverBufferFrames() == 1024 ? 256 : 1024;
    ASSERT_EQ(SetWord(SetDriverControl, 5, shared, other), Success);
    Close(other);
    leavesFlagsUnread_ = true;
    simulated->RejectStartFrame(UsbSim::Zq5100CaptureEndpoint, 1);
    const int switchesBefore = switches_;
    Pump(300ms);
    ASSERT_LT(SamplePosition(), beforeRestart) << "the stream did not restart";
    EXPECT_GT(switches_, switchesBefore + 10) << "the restarted stream goes on switching";
    EXPECT_EQ(GetWord(SetAsioStream, 1), 1u);
    // The failed transfer itself is reported too; no reset is asked for. The
    // restart is: the program's halves sit at a new place in the stream.
    const ULONG flags = GetWord(SetAsioStream, 12);
    EXPECT_EQ(flags & (BufferSizeChanged | ResetRequest), BufferSizeChanged)
        << "the restart lost what the program had not read";
    EXPECT_EQ(flags & NotifyStreamRestarted, NotifyStreamRestarted) << "the restart went unsaid";

    // The program lets its events go: the next restart cannot start, and the
    // stream signals no more halves, so only the flags can tell the program.
    ASSERT_EQ(Send(Request(SetAsioStream, 6, Set), ignored).Status, Success);
    simulated->RejectStartFrame(UsbSim::Zq5100CaptureEndpoint, 1);
    Pump(300ms);
    // Buffer-dones alternate halves; the restart runs with the one for half 0.
    NTSTATUS done = Success;
    for (int k = 0; k < 2 && GetWord(SetAsioStream, 1) == 1u; ++k)
        done = Send(Request(SetAsioStream, 9, Set), ignored).Status;
    EXPECT_EQ(done, Unsuccessful) << "the buffer-done that met the failed restart reports nothing";
    EXPECT_EQ(GetWord(SetAsioStream, 1), 0u) << "the restart could not start";
    EXPECT_EQ(GetWord(SetAsioStream, 12) & ResetRequest, ResetRequest);
}

// A start by the program keeps the news of a size another program set while
// it was stopped (it may have read the sizes it starts with before), and
// begins without what its earlier run lost.
TEST_P(ControlClientRestart, AStartKeepsTheNewsOfAChangeButNotEarlierLosses)
{
    constexpr ULONG BufferSizeChanged = 0x10;
    ASSERT_NE(own_.Data(), nullptr);
    std::vector<uint8_t> ignored(4, 0);
    ASSERT_NO_FATAL_FAILURE(StartStreaming());
    Pump(300ms);
    // A loss the program leaves unread, then a stop.
    leavesFlagsUnread_ = true;
    simulated->RejectStartFrame(UsbSim::Zq5100CaptureEndpoint, 1);
    Pump(300ms);
    ASSERT_EQ(Send(Request(SetAsioStream, 11, Set), ignored).Status, Success);

    HANDLE other = OpenControl();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const ULONG shared = ControlClient::DriverBufferFrames() == 1024 ? 512 : 1024;
    ASSERT_EQ(SetWord(SetDriverControl, 5, shared, other), Success);
    Close(other);
    ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    EXPECT_EQ(GetWord(SetAsioStream, 12), BufferSizeChanged);
    ASSERT_EQ(Send(Request(SetAsioStream, 11, Set), ignored).Status, Success);
}

// The rate a client streams at is held for as long as it has its stream
// open: while it runs and while it is stopped with its buffers kept, as when
// its stream restarts. Its own handle may still change it. A rate another
// program asks for meanwhile is kept and taken once the buffers are gone.
TEST_P(ControlClientRestart, TheRateIsHeldWhileAStreamIsOpenAndTheWantedRateFollows)
{
    ASSERT_NE(own_.Data(), nullptr);
    std::vector<uint8_t> ignored(4, 0);
    const auto mapBuffers = [&] {
        ASSERT_EQ(SetPayload(3, BufferList(true)), Success);
        ASSERT_EQ(SetPayload(4, BufferList(false)), Success);
    };
    const auto releaseBuffers = [&] {
        EXPECT_EQ(Send(Request(SetAsioStream, 7, Set), ignored).Status, Success);
        EXPECT_EQ(Send(Request(SetAsioStream, 8, Set), ignored).Status, Success);
    };
    mapBuffers();
    ASSERT_EQ(SetPayload(5, EventPair()), Success);
    ASSERT_EQ(SetWord(SetDriverControl, 5, Frames()), Success);
    ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    Pump(100ms);
    HANDLE other = OpenControl();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const ULONG before = GetWord(SetDriverControl, 4);
    const ULONG next = before == 48000 ? 44100 : 48000;
    EXPECT_EQ(SetWord(SetDriverControl, 4, next, other), Unsuccessful) << "while it runs";

    // Stopped with its buffers kept, as when its stream restarts.
    ASSERT_EQ(Send(Request(SetAsioStream, 11, Set), ignored).Status, Success);
    EXPECT_EQ(Send(Request(SetAsioStream, 6, Set), ignored).Status, Success);
    Pump(100ms);
    EXPECT_EQ(GetWord(SetDriverControl, 4), before) << "the stop took the wanted rate";
    EXPECT_EQ(SetWord(SetDriverControl, 4, next, other), Unsuccessful) << "stopped with its buffers";
    EXPECT_EQ(GetWord(SetDriverControl, 4), before);
    // Its own handle changes the rate it streams at, and back.
    EXPECT_EQ(SetWord(SetDriverControl, 4, next), Success);
    EXPECT_EQ(SetWord(SetDriverControl, 4, before), Success);
    ASSERT_EQ(SetPayload(5, EventPair()), Success);
    ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    Pump(100ms);
    EXPECT_EQ(SetWord(SetDriverControl, 4, next, other), Unsuccessful) << "streaming again";
    EXPECT_EQ(GetWord(SetDriverControl, 4), before);

    // The stream ends: the rate the other program wanted follows.
    ASSERT_EQ(Send(Request(SetAsioStream, 11, Set), ignored).Status, Success);
    EXPECT_EQ(Send(Request(SetAsioStream, 6, Set), ignored).Status, Success);
    Pump(100ms);
    EXPECT_EQ(GetWord(SetDriverControl, 4), before);
    releaseBuffers();
    Pump(100ms);
    EXPECT_EQ(GetWord(SetDriverControl, 4), next);
    EXPECT_EQ(SetWord(SetDriverControl, 4, before, other), Success);
    Close(other);
}

// A program the driver asks to reset (here another program sets a new
// buffer size) lets its buffers go and makes them again: it streams on
// through the reset and holds the rate as it did while it ran. A rate another
// program asks for meanwhile is refused and kept, and the rate the device runs
// at is the one said; it is taken once the program ends its stream without
// having been asked to reset, or lets go of its handle in the reset.
TEST_P(ControlClientRestart, AProgramResettingAsTheDriverAskedHoldsTheRateThroughTheReset)
{
    constexpr ULONG BufferSizeChanged = 0x10;
    ASSERT_NE(own_.Data(), nullptr);
    std::vector<uint8_t> ignored(4, 0);
    const auto send = [&](ULONG request) {
        EXPECT_EQ(Send(Request(SetAsioStream, request, Set), ignored).Status, Success) << request;
    };
    const auto open = [&] {
        ASSERT_EQ(SetPayload(3, BufferList(true)), Success);
        ASSERT_EQ(SetPayload(4, BufferList(false)), Success);
        ASSERT_EQ(SetPayload(5, EventPair()), Success);
        ASSERT_EQ(SetWord(SetDriverControl, 5, Frames()), Success);
        send(10);
        Pump(100ms);
    };
    const auto close = [&] {
        for (const ULONG request : {11u, 6u, 7u, 8u})
            send(request);
        Pump(100ms);
    };
    // The current index the rate information says.
    const auto saidIndex = [&] {
        std::vector<uint8_t> info(16, 0);
        EXPECT_EQ(Send(Request(SetDriverControl, 14, Get), info).Status, Success);
        return At<ULONG>(info, 8);
    };
    for (const bool letsGoOfItsHandle : {false, true}) {
        SCOPED_TRACE(letsGoOfItsHandle ? "it lets go of its handle in the reset" : "it ends its stream");
        if (handle == INVALID_HANDLE_VALUE)
            handle = OpenControl();
        open();
        HANDLE other = OpenControl();
        ASSERT_NE(other, INVALID_HANDLE_VALUE);
        const ULONG before = GetWord(SetDriverControl, 4);
        const ULONG next = before == 48000 ? 44100 : 48000;
        const ULONG beforeIndex = saidIndex();
        EXPECT_EQ(SetWord(SetDriverControl, 4, next, other), Unsuccessful) << "while it runs";

        // The driver asks it to reset: it reads the news, stops and lets its buffers go.
        const ULONG shared = ControlClient::DriverBufferFrames() == 1024 ? 512 : 1024;
        ASSERT_EQ(SetWord(SetDriverControl, 5, shared, other), Success);
        EXPECT_EQ(GetWord(SetAsioStream, 12) & BufferSizeChanged, BufferSizeChanged);
        close();
        EXPECT_EQ(GetWord(SetDriverControl, 4), before) << "the reset took the rate asked for meanwhile";
        EXPECT_EQ(saidIndex(), beforeIndex) << "the rate said is not the one the device runs at";
        EXPECT_EQ(SetWord(SetDriverControl, 4, next, other), Unsuccessful) << "asked while it resets";
        if (letsGoOfItsHandle) {
            Close(handle);
            handle = INVALID_HANDLE_VALUE;
        } else {
            open();
            EXPECT_EQ(GetWord(SetDriverControl, 4), before) << "streaming again";
            close();
        }
        Pump(100ms);
        std::vector<uint8_t> rate(4, 0);
        EXPECT_EQ(Send(other, Request(SetDriverControl, 4, Get), rate).Status, Success);
        EXPECT_EQ(At<ULONG>(rate, 0), next) << "the rate asked for did not follow the end";
        ASSERT_EQ(SetWord(SetDriverControl, 4, before, other), Success);
        Close(other);
    }
}

INSTANTIATE_TEST_SUITE_P(Caller64, ControlClientRestart, testing::Values(std::make_tuple(false, 256u)));

// A restart of the device's stream is told to the program, and the restart of its own stream
// that it asks for follows with the next buffer-done for half 0. When the program read the
// news before (a buffer-done for half 1 refused), the restart moves its halves once more (the
// render position goes back to its usual lead: silence in what the program records): that
// buffer-done tells of the move too. Restarts a few milliseconds apart meet both halves.
class ControlClientLosses : public ControlClientStream {};

TEST_P(ControlClientLosses, AMoveOfTheHalvesAfterTheProgramReadTheRestartIsToldToo)
{
    ASSERT_NE(own_.Data(), nullptr);
    std::vector<uint8_t> ignored(4, 0);
    ASSERT_EQ(SetPayload(3, BufferList(true)), Success);
    ASSERT_EQ(SetPayload(4, BufferList(false)), Success);
    ASSERT_EQ(SetPayload(5, EventPair()), Success);
    ASSERT_EQ(SetWord(SetDriverControl, 5, Frames()), Success);
    readsFlags_ = true;
    ASSERT_EQ(Send(Request(SetAsioStream, 10, Set), ignored).Status, Success);
    Pump(300ms);
    ASSERT_EQ(moves_, 0);
    for (int k = 0; k < 12; ++k) {
        simulated->RejectStartFrame(UsbSim::Zq5100CaptureEndpoint, 1);
        Pump(std::chrono::milliseconds(50 + 3 * k));
    }
    EXPECT_GE(moves_, 5) << "the program's stream restarted after the device's";
    EXPECT_GE(losses_, moves_);
}

INSTANTIATE_TEST_SUITE_P(Caller64, ControlClientLosses, testing::Values(std::make_tuple(false, 64u)));

// Waits stay pending until released, and a handle's close ends them.
class ControlClientWaits : public ControlHandleBench, public testing::WithParamInterface<bool> {
protected:
    bool Is32() const override { return GetParam(); }
};

TEST_P(ControlClientWaits, WaitsEndWithTheirReleaseOrTheHandlesClose)
{
    auto wait = [this] {
        return std::async(std::launch::async, [this] {
            std::vector<uint8_t> data(24, 0xAB);
            const NTSTATUS status = SendNow(Request(SetAsioStream, 13, Get), data);
            EXPECT_EQ(std::count(data.begin(), data.end(), 0xAB), 24) << "a wait writes no data";
            return status;
        });
    };
    const auto waitQueued = [] {
        while (Platform::Ks::PendingRequestCount() == 0)
            std::this_thread::yield();
    };
    std::vector<uint8_t> ignored(4, 0);
    // A release with nothing queued is not kept for a later wait.
    EXPECT_EQ(SendNow(Request(SetAsioStream, 14, Set), ignored), Success);
    auto first = wait();
    waitQueued();
    // Releases until the wait has been queued and taken (earlier ones find nothing).
    while (first.wait_for(0ms) != std::future_status::ready) {
        EXPECT_EQ(SendNow(Request(SetAsioStream, 14, Set), ignored), Success);
        std::this_thread::yield();
    }
    EXPECT_EQ(first.get(), Success);

    // A wait still pending when the handle closes is cancelled, queued or not yet.
    auto second = wait();
    waitQueued();
    Close(handle);
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(second.get(), static_cast<NTSTATUS>(0xC0000120u));
}

INSTANTIATE_TEST_SUITE_P(CallerForms, ControlClientWaits, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Caller32" : "Caller64"; });

// A configuration change reported at dispatch level is carried out by a work
// item that keeps the device from being removed until it has ended; once the
// removal has begun, no change is queued any more.
class ControlClientWork : public DriverTest::DriverBench {
protected:
    static void ReportChange(ControlClient& client, ULONG configurationID)
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        client.OnConfigurationMismatch(nullptr, configurationID);
        KeLowerIrql(old);
    }
};

TEST_F(ControlClientWork, TheChangeHoldsTheRemoveLockUntilItEndsAndIsNotQueuedOnceRemovalBegan)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    auto client = std::make_unique<ControlClient>(&context, context.GetDeviceObject());
    const LONG references = context.GetRemoveLock()->IoCount;
    {
        WorkQueueBlocker blocker;
        ReportChange(*client, 7);
        ReportChange(*client, 8); // folded into the change already queued
        ASSERT_EQ(context.GetRemoveLock()->IoCount, references + 1) << "the queued change holds a reference";
    }
    EXPECT_EQ(context.GetRemoveLock()->IoCount, references) << "the ended change let it go";

    Passive([&] {
        host->Stop(device);
        return 0;
    });
    ASSERT_EQ(Passive([&] { return context.Remove(); }), STATUS_SUCCESS);
    WorkQueueBlocker blocker;
    ReportChange(*client, 9);
    EXPECT_EQ(context.GetRemoveLock()->IoCount, 0);
    // Nothing was queued: the teardown has nothing to wait for behind the blocked queue.
    client.reset();
}

// A rate change leaves the driver-wide buffer size one the new rate accepts,
// also when it comes from a handle without buffers or events (a control
// panel): a size the new rate refuses becomes the nearest it accepts, and
// every handle is told; a size it accepts stays, and nobody is told.
class ControlClientRate : public ControlHandleBench {
protected:
    bool Is32() const override { return false; }
};

TEST_F(ControlClientRate, ARateChangeRevalidatesTheDriverWideSize)
{
    // At 48000 Hz this device takes no less than 128 frames; at 44100 Hz 64.
    AudioDevice& audio = *Context().GetAudioDevice();
    AudioStreamerConfiguration configuration;
    ASSERT_EQ(audio.GetStreamCaps(configuration), STATUS_SUCCESS);
    ASSERT_EQ(configuration.SampleRates, (std::vector<ULONG>{44100, 48000}));
    configuration.MinBufferFrames = {64, 128};
    configuration.ConfigurationID += 1;
    ASSERT_EQ(Passive([&] { return audio.ApplyAudioConfiguration(configuration, AudioDevice::KeepRate); }), S_OK);
    HANDLE other = OpenControl();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const auto sharedSize = [&] {
        std::vector<uint8_t> sizes(16, 0);
        EXPECT_EQ(Send(other, Request(SetAsioStream, 20, Get), sizes).Status, Success);
        return At<ULONG>(sizes, 8);
    };
    const auto takeFlags = [&] {
        std::vector<uint8_t> flags(4, 0);
        EXPECT_EQ(Send(other, Request(SetAsioStream, 12, Get), flags).Status, Success);
        return At<ULONG>(flags, 0);
    };
    struct Case {
        ULONG at44100, at48000;
    };
    for (const Case c : {Case{96, 128}, Case{64, 128}, Case{256, 256}, Case{2048, 2048}}) {
        SCOPED_TRACE(c.at44100);
        ASSERT_EQ(SetWord(SetDriverControl, 4, 44100), Success);
        ASSERT_EQ(SetWord(SetDriverControl, 5, c.at44100), Success);
        takeFlags();
        ASSERT_EQ(SetWord(SetDriverControl, 4, 48000), Success);
        EXPECT_EQ(sharedSize(), c.at48000) << "what the other handle reads without asking for a size";
        EXPECT_EQ(takeFlags(), c.at48000 != c.at44100 ? 0x10u : 0u);
        EXPECT_EQ(GetWord(SetDriverControl, 5), c.at48000);
    }
    Close(other);
}

// A wave pin told to run holds the device's rate before its stream starts (no
// frame has come yet): a rate another program asks for meanwhile is refused
// and kept, and the rate information says the rate is locked at the one the
// device runs at.
TEST_F(ControlClientRate, APinAboutToRunHoldsTheRate)
{
    ASSERT_EQ(SetWord(SetDriverControl, 4, 44100), Success);
    PKSFILTER filter = Open(KSCATEGORY_RENDER, u"LINE12O");
    ASSERT_NE(filter, nullptr);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 44100 * 8, 8, 32, 22};
    format.WaveFormat.wValidBitsPerSample = 24;
    format.WaveFormat.dwChannelMask = 3;
    format.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    PKSPIN pin = nullptr;
    ASSERT_EQ(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &pin), STATUS_SUCCESS);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(pin, KSSTATE_RUN); }), STATUS_SUCCESS);

    const auto info = [&] {
        std::vector<uint8_t> words(16, 0);
        EXPECT_EQ(Send(Request(SetDriverControl, 14, Get), words).Status, Success);
        return std::make_pair(At<ULONG>(words, 8), At<ULONG>(words, 12)); // current, locked
    };
    EXPECT_EQ(SetWord(SetDriverControl, 4, 48000), Unsuccessful);
    EXPECT_EQ(GetWord(SetDriverControl, 4), 44100u);
    EXPECT_EQ(info(), std::make_pair(0u, 0u)) << "44100 Hz, locked, is the first rate";

    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(pin, KSSTATE_STOP); }), STATUS_SUCCESS);
    EXPECT_EQ(SetWord(SetDriverControl, 4, 48000), Success) << "stopped, the pin holds nothing";
    Passive([&] {
        Platform::Ks::CloseFilter(filter);
        return 0;
    });
}

} // namespace
