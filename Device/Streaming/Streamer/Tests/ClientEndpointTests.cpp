#include "Device/Streaming/Streamer/ClientEndpoint.h"

#include "Device/Streaming/Audio/CaptureDecoder.h"

#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace StreamerTest;
using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::ScopedPoolFailure;

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed)
{
    std::vector<uint8_t> v(bytes);
    for (uint8_t& b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = uint8_t(seed >> 24);
    }
    return v;
}

struct RecordingOwner final : EndpointOwner {
    void OnBufferComplete(ClientEndpoint*) override { ++Completions; }
    void OnConfigurationMismatch(ClientEndpoint*, ULONG id) override { Mismatches.push_back(id); }
    void OnEvent(ClientEndpoint*, ULONG code) override { Events.push_back(code); }
    int Completions = 0;
    std::vector<ULONG> Mismatches;
    std::vector<ULONG> Events;
};

// Records the output writes of an ASIO endpoint and moves the position on by the frames.
struct RecordingSink final : IAsioOutput {
    HRESULT WriteAsioOutput(LONG* position, const uint8_t* const* buffers, ULONG frames, SampleFormat format,
                            ULONG interleaved, ULONG first, ULONG) override
    {
        Calls.push_back({*position, buffers, frames, format, interleaved, first});
        *position += LONG(frames);
        return Result;
    }
    struct Call {
        LONG Position;
        const uint8_t* const* Buffers;
        ULONG Frames;
        SampleFormat Format;
        ULONG Interleaved, First;
    };
    std::vector<Call> Calls;
    HRESULT Result = S_OK;
};

// A capture endpoint of 4 interleaved 32-bit channels fed with the device's capture pattern.
class EndpointTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(endpoint.Configure(config, 256, 4, 4, 0), S_OK); }

    LONG Deliver(ULONG frames, ULONG id = 1)
    {
        std::vector<uint8_t> plane(size_t(frames) * 4 * 3);
        for (ULONG f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < 4; ++c) {
                const int32_t v = CaptureValue(deviceFrame + f, c);
                plane[(size_t(f) * 4 + c) * 3] = uint8_t(v);
                plane[(size_t(f) * 4 + c) * 3 + 1] = uint8_t(v >> 8);
                plane[(size_t(f) * 4 + c) * 3 + 2] = uint8_t(v >> 16);
            }
        deviceFrame += frames;
        const uint8_t* planes[1] = {plane.data()};
        return endpoint.WriteCapture(frames, planes, id);
    }
    // Delivers in periods of at most 48 frames.
    void DeliverPeriods(ULONG frames)
    {
        while (frames > 0) {
            const ULONG n = std::min<ULONG>(frames, 48);
            ASSERT_EQ(Deliver(n), LONG(n));
            frames -= n;
        }
    }
    void Start(uint8_t* const* buffer)
    {
        ASSERT_EQ(endpoint.TransferBuffer(buffer, 0), S_OK);
        endpoint.SetRunning(true);
    }
    // Channel 2 of a buffer's frame holds the device frame it captured.
    static bool Holds(const std::vector<int32_t>& buffer, ULONG index, uint64_t frame)
    {
        return buffer[size_t(index) * 4 + 2] == int32_t(uint32_t(CaptureValue(frame, 2)) << 8);
    }

    AudioStreamerConfiguration config = DeviceConfiguration(1);
    RecordingOwner owner;
    ClientEndpoint endpoint{&owner};
    uint64_t deviceFrame = 0;
    std::vector<int32_t> a = std::vector<int32_t>(512 * 4), b = std::vector<int32_t>(512 * 4);
    uint8_t* bufferA[1] = {reinterpret_cast<uint8_t*>(a.data())};
    uint8_t* bufferB[1] = {reinterpret_cast<uint8_t*>(b.data())};
};

TEST_F(EndpointTest, CompletedBufferSpillsIntoTheRingAndTheNextBufferTakesItFirst)
{
    Start(bufferA);
    DeliverPeriods(240);
    EXPECT_EQ(owner.Completions, 0);
    EXPECT_EQ(endpoint.RemainingFrames(), 16u);
    EXPECT_EQ(endpoint.TransferBuffer(bufferB, 0), E_FAIL); // not complete yet
    EXPECT_EQ(endpoint.Stream().GetBuffers(), bufferA);

    DeliverPeriods(48); // 16 complete the buffer, 32 wait in the ring
    EXPECT_EQ(owner.Completions, 1);
    EXPECT_EQ(endpoint.PendingFrames(), 32u);
    ASSERT_EQ(endpoint.TransferBuffer(bufferB, 0), S_OK);
    EXPECT_EQ(endpoint.RemainingFrames(), 224u);
    DeliverPeriods(48);

    for (ULONG i = 0; i < 256; ++i)
        ASSERT_TRUE(Holds(a, i, i)) << i;
    for (ULONG i = 0; i < 80; ++i)
        ASSERT_TRUE(Holds(b, i, 256 + i)) << i;
    EXPECT_EQ(a[1], int32_t(uint32_t(CaptureValue(0, 1)) << 8));
}

// An owner that hands over its next buffer inside the completion call: the period's frames
// beyond the completed buffer go straight into the next one, several buffers within one period
// when they are short, and nothing waits in the overflow ring meanwhile.
TEST_F(EndpointTest, BuffersHandedOverInTheCompletionCallTakeTheRestOfThePeriod)
{
    struct HandingOwner final : EndpointOwner {
        void OnBufferComplete(ClientEndpoint* completed) override
        {
            Pending.push_back(completed->PendingFrames());
            const ULONG next = ULONG(Filled.size());
            Filled.push_back(std::vector<int32_t>(20 * 4));
            Pointers.push_back(reinterpret_cast<uint8_t*>(Filled.back().data()));
            EXPECT_EQ(completed->TransferBuffer(&Pointers[next], 0), S_OK);
        }
        void OnConfigurationMismatch(ClientEndpoint*, ULONG) override {}
        void OnEvent(ClientEndpoint*, ULONG code) override { Events.push_back(code); }
        std::vector<std::vector<int32_t>> Filled;
        std::vector<uint8_t*> Pointers;
        std::vector<ULONG> Pending;
        std::vector<ULONG> Events;
    } handing;
    handing.Filled.reserve(16);
    handing.Pointers.reserve(16);
    ClientEndpoint short20{&handing};
    ASSERT_EQ(short20.Configure(config, 20, 4, 4, 0), S_OK);
    handing.Filled.push_back(std::vector<int32_t>(20 * 4));
    handing.Pointers.push_back(reinterpret_cast<uint8_t*>(handing.Filled.back().data()));
    ASSERT_EQ(short20.TransferBuffer(&handing.Pointers[0], 0), S_OK);
    short20.SetRunning(true);

    std::vector<uint8_t> plane(48 * 4 * 3);
    for (uint64_t period = 0; period < 3; ++period) {
        for (ULONG f = 0; f < 48; ++f)
            for (uint32_t c = 0; c < 4; ++c) {
                const int32_t v = CaptureValue(period * 48 + f, c);
                for (int k = 0; k < 3; ++k)
                    plane[(size_t(f) * 4 + c) * 3 + k] = uint8_t(v >> (8 * k));
            }
        const uint8_t* planes[1] = {plane.data()};
        ASSERT_EQ(short20.WriteCapture(48, planes, 1), 48);
    }
    // 144 frames: seven buffers complete, the eighth holds four.
    EXPECT_EQ(handing.Pending, std::vector<ULONG>(7, 0u));
    EXPECT_TRUE(handing.Events.empty());
    EXPECT_EQ(short20.RemainingFrames(), 16u);
    EXPECT_EQ(short20.PendingFrames(), 0u);
    for (uint64_t frame = 0; frame < 144; ++frame)
        for (uint32_t c = 0; c < 4; ++c)
            ASSERT_EQ(handing.Filled[frame / 20][(frame % 20) * 4 + c], int32_t(uint32_t(CaptureValue(frame, c)) << 8))
                << "frame " << frame << " channel " << c;
}

TEST_F(EndpointTest, FullRingCountsLateFramesThatTheNextBuffersSkip)
{
    Start(bufferA);
    DeliverPeriods(256 + 387); // the buffer, then a full overflow ring (388 frames, one kept free)
    EXPECT_TRUE(owner.Events.empty());
    DeliverPeriods(48);
    EXPECT_EQ(owner.Events, (std::vector<ULONG>{EndpointEventOverflow}));
    EXPECT_EQ(endpoint.LateFrames(), 48u);
    EXPECT_EQ(endpoint.PendingFrames(), 387u + 48u);

    // 256 of the ring's frames fill the next buffer at once.
    ASSERT_EQ(endpoint.TransferBuffer(bufferB, 0), S_OK);
    EXPECT_EQ(owner.Completions, 2);
    for (ULONG i = 0; i < 256; ++i)
        ASSERT_TRUE(Holds(b, i, 256 + i)) << i;

    // The rest of the ring, then the late frames count as delivered without data: the
    // buffer stays aligned with the device.
    ASSERT_EQ(endpoint.TransferBuffer(bufferA, 0), S_OK);
    EXPECT_EQ(endpoint.LateFrames(), 0u);
    EXPECT_EQ(endpoint.RemainingFrames(), 256u - 131 - 48);
    DeliverPeriods(48);
    for (ULONG i = 0; i < 131; ++i)
        ASSERT_TRUE(Holds(a, i, 512 + i)) << i;
    for (ULONG i = 179; i < 179 + 48; ++i)
        ASSERT_TRUE(Holds(a, i, 512 + i)) << i;
}

TEST_F(EndpointTest, LargerNextBufferFilledFromTheRingIsComplete)
{
    Start(bufferA);
    DeliverPeriods(256 + 300);
    // 280 of the 300 waiting frames fill a larger buffer; it is complete, and the next
    // period's frames queue behind the 20 still in the ring instead of overwriting it.
    ASSERT_EQ(endpoint.TransferBuffer(bufferB, 280), S_OK);
    EXPECT_EQ(owner.Completions, 2);
    DeliverPeriods(48);
    for (ULONG i = 0; i < 280; ++i)
        ASSERT_TRUE(Holds(b, i, 256 + i)) << i;
    EXPECT_EQ(endpoint.PendingFrames(), 20u + 48);
}

TEST_F(EndpointTest, WriteCaptureRefusals)
{
    const uint8_t* none[1] = {nullptr};
    EXPECT_EQ(endpoint.WriteCapture(48, none, 1), E_FAIL); // stopped
    Start(bufferA);
    EXPECT_EQ(Deliver(48, 2), E_FAIL);
    EXPECT_EQ(endpoint.WriteCapture(48, {}, 1), E_FAIL);
    EXPECT_EQ(endpoint.WriteCapture(0, none, 1), 0);
    EXPECT_EQ(endpoint.RemainingFrames(), 256u);

    // Capture planes without an active channel: nothing to capture.
    ClientEndpoint silent(&owner);
    AudioStreamerConfiguration masked = DeviceConfiguration(1);
    masked.CaptureFormats.Entries[0].SkippedChannels = 4;
    masked.CaptureFormats.Entries[0].SkippedChannelMask = 0xF;
    ASSERT_EQ(silent.Configure(masked, 256, 4, 4, 0), S_OK);
    EXPECT_EQ(silent.WriteCapture(48, none, 1), 1);
}

TEST_F(EndpointTest, StopForgetsEverythingWaiting)
{
    Start(bufferA);
    DeliverPeriods(300);
    endpoint.Stream().SetPosition(5);
    endpoint.SetRunning(false);
    EXPECT_FALSE(endpoint.IsBelowBufferSize());
    EXPECT_EQ(endpoint.RemainingFrames(), 0u);
    EXPECT_EQ(endpoint.PendingFrames(), 0u);
    EXPECT_EQ(endpoint.Stream().GetPosition(), ClientStream::Unplaced);
    // A stopped endpoint takes its first buffer again.
    EXPECT_EQ(endpoint.TransferBuffer(bufferB, 0), S_OK);
    EXPECT_TRUE(endpoint.IsBelowBufferSize());
}

TEST_F(EndpointTest, WithoutChannelsFramesAreOnlyCounted)
{
    ClientEndpoint counter(&owner);
    AudioStreamerConfiguration unnamed = DeviceConfiguration(1);
    unnamed.CaptureChannels.Count = 0;
    ASSERT_EQ(counter.Configure(unnamed, 100, 4, 0, 0), S_OK);
    ASSERT_EQ(counter.TransferBuffer(nullptr, 0), S_OK);
    counter.SetRunning(true);
    const uint8_t* planes[1] = {reinterpret_cast<const uint8_t*>(a.data())};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(counter.WriteCapture(48, planes, 1), 48);
    EXPECT_EQ(owner.Completions, 1);
    EXPECT_EQ(counter.PendingFrames(), 140u); // all late
    ASSERT_EQ(counter.TransferBuffer(nullptr, 0), S_OK); // 100 of them complete the next buffer
    EXPECT_EQ(owner.Completions, 2);
    EXPECT_EQ(counter.PendingFrames(), 40u);
}

// The route from the device planes is prepared once and kept; a client that moves its first
// channel between periods must get the new channels from the next period on. What the write
// reports as needed is what RemainingFrames and PendingFrames tell afterwards.
TEST_F(EndpointTest, MovedFirstChannelIsRoutedFromTheNextPeriodAndNeedsAreReported)
{
    ClientEndpoint pair(&owner);
    ASSERT_EQ(pair.Configure(config, 96, 4, 2, 0), S_OK);
    std::vector<int32_t> buffer(96 * 2);
    uint8_t* buffers[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
    ASSERT_EQ(pair.TransferBuffer(buffers, 0), S_OK);
    pair.SetRunning(true);

    std::vector<uint8_t> plane(48 * 4 * 3);
    const auto deliver = [&](uint64_t firstFrame, int64_t& needed) {
        for (ULONG f = 0; f < 48; ++f)
            for (uint32_t c = 0; c < 4; ++c) {
                const int32_t v = CaptureValue(firstFrame + f, c);
                for (int k = 0; k < 3; ++k)
                    plane[(size_t(f) * 4 + c) * 3 + k] = uint8_t(v >> (8 * k));
            }
        const uint8_t* planes[1] = {plane.data()};
        return pair.WriteCapture(48, planes, 1, needed);
    };
    int64_t needed = 0;
    ASSERT_EQ(deliver(0, needed), 48);
    EXPECT_EQ(needed, 48);
    EXPECT_EQ(ULONG(needed), pair.RemainingFrames());
    pair.Stream().SetFirstChannel(2);
    ASSERT_EQ(deliver(48, needed), 48);
    EXPECT_EQ(needed, 96); // complete, nothing waiting: a whole buffer
    ASSERT_EQ(deliver(96, needed), 48);
    EXPECT_EQ(needed, 96 - 48); // 48 frames wait in the ring
    EXPECT_EQ(needed, int64_t(pair.Stream().GetBufferFrames()) - int64_t(pair.PendingFrames()));

    for (ULONG f = 0; f < 96; ++f) {
        const uint32_t first = f < 48 ? 0 : 2;
        for (uint32_t c = 0; c < 2; ++c)
            ASSERT_EQ(buffer[size_t(f) * 2 + c], int32_t(uint32_t(CaptureValue(f, first + c)) << 8))
                << "frame " << f << " channel " << c;
    }
    EXPECT_EQ(owner.Completions, 1);
}

TEST_F(EndpointTest, ConfigurationChecks)
{
    EXPECT_EQ(endpoint.ConfigureChecked(config, 4096, 4, 4, 0), E_FAIL);
    {
        ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(PoolTag("ASCC")));
        EXPECT_EQ(endpoint.Configure(config, 1024, 4, 4, 0), E_OUTOFMEMORY);
    }
    Start(bufferA);
    EXPECT_EQ(endpoint.Configure(config, 256, 4, 4, 0), E_FAIL);

    ClientStream stream;
    AudioStreamerConfiguration next = DeviceConfiguration(9);
    EXPECT_EQ(stream.Configure(next, next.MaxBufferFrames + 1, 2, 2, 0), E_FAIL);
    EXPECT_EQ(stream.GetFormatId(), 9u); // the identifier is taken even so
    ASSERT_EQ(stream.Configure(next, 64, 3, 0, 1), S_OK);
    EXPECT_EQ(stream.GetSampleFormat(), SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN);
    EXPECT_EQ(stream.GetInterleavedChannels(), 0u);
    EXPECT_EQ(stream.GetChannelCount(), 4u); // one buffer per render channel
    stream.SetRunning(true);
    EXPECT_EQ(stream.Configure(next, 64, 3, 0, 1), E_FAIL);
}

// Clients of every sample size and layout, some across two device planes (24-bit hardware
// channels, then a 32-bit loopback plane that is passed on), get the same bytes from the
// decoded planes as from the device's own, in the buffer and through the overflow ring.
TEST(DecodedCapture, EndpointsGetTheSameBytesFromDecodedPlanes)
{
    const AudioStreamerConfiguration config =
        DeviceConfiguration(1, {}, {StreamFormatEntry{SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, 2, 0, 0}});
    CaptureDecoder decoder;
    ASSERT_TRUE(decoder.Configure(config.CaptureFormats.Entries, 48));
    struct Case {
        ULONG bytesPerSample, interleaved, first;
    };
    const Case cases[] = {{4, 4, 0}, {4, 2, 2}, {4, 0, 0}, {2, 2, 3}, {3, 4, 1}, {2, 1, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytesPerSample << "-byte samples, " << c.interleaved
                                        << " interleaved from channel " << c.first);
        // Each endpoint fills a 40-frame buffer, keeps 8 frames in its ring, then takes the next.
        auto capture = [&](bool decoded) {
            ClientEndpoint endpoint(nullptr);
            EXPECT_EQ(endpoint.Configure(config, 40, c.bytesPerSample, c.interleaved, c.first), S_OK);
            const size_t planes = c.interleaved != 0 ? 1 : 6;
            const size_t planeBytes = 40 * size_t(c.bytesPerSample) * (c.interleaved != 0 ? c.interleaved : 1);
            std::vector<std::vector<uint8_t>> buffers(2 * planes, std::vector<uint8_t>(planeBytes, 0xA5));
            std::vector<uint8_t*> first, second;
            for (size_t i = 0; i < planes; ++i) {
                first.push_back(buffers[i].data());
                second.push_back(buffers[planes + i].data());
            }
            EXPECT_EQ(endpoint.TransferBuffer(first.data(), 0), S_OK);
            endpoint.SetRunning(true);
            const std::vector<uint8_t> hardware = Noise(48 * 4 * 3, 3);
            const std::vector<uint8_t> loopback = Noise(48 * 2 * 4, 4);
            const uint8_t* device[2] = {hardware.data(), loopback.data()};
            const uint8_t* decodedPlanes[2] = {};
            if (decoded) {
                EXPECT_TRUE(decoder.Decode(48, device, decodedPlanes));
            }
            int64_t needed = 0;
            EXPECT_EQ(endpoint.WriteCapture(48, decoded ? decodedPlanes : device, 1, needed, decoded), 48);
            EXPECT_EQ(endpoint.PendingFrames(), 8u);
            EXPECT_EQ(endpoint.TransferBuffer(second.data(), 0), S_OK);
            return buffers;
        };
        const auto direct = capture(false);
        const auto decoded = capture(true);
        EXPECT_EQ(decoded, direct);
        EXPECT_NE(direct[0], std::vector<uint8_t>(direct[0].size(), 0xA5));
    }
}

TEST(ClientStreamState, StopAndResetForgetPushedData)
{
    ClientStream stream;
    stream.SetRunning(true);
    stream.SetPosition(40);
    stream.AddPending(256);
    stream.SetDataReady(true);
    uint8_t* buffers[1] = {};
    EXPECT_EQ(stream.SetBuffer(buffers, 64), E_FAIL); // data still waits
    stream.Reset();
    EXPECT_EQ(stream.GetPosition(), ClientStream::Unplaced);
    EXPECT_EQ(stream.GetPending(), 0);
    EXPECT_TRUE(stream.IsDataReady());
    stream.SetRunning(false);
    EXPECT_FALSE(stream.IsDataReady());
    EXPECT_EQ(stream.SetBuffer(buffers, 64), S_OK);
    EXPECT_EQ(stream.GetBufferFrames(), 64u);

    // A stream running without data for a very long time stays far behind instead of
    // wrapping into a huge backlog.
    for (int i = 0; i < 3; ++i)
        stream.SubtractPending(std::numeric_limits<LONG>::max());
    EXPECT_LT(stream.GetPending(), -(1 << 29));

    EXPECT_TRUE(stream.TryAcquireBusy());
    EXPECT_FALSE(stream.TryAcquireBusy());
    stream.ReleaseBusy();
    EXPECT_TRUE(stream.TryAcquireBusy());
    stream.ReleaseBusy();
}

TEST(AsioEndpointService, PlaysThroughTheSinkOneCallerAtATime)
{
    RecordingOwner owner;
    AsioClientEndpoint endpoint(&owner);
    const AudioStreamerConfiguration config = DeviceConfiguration(1);
    ASSERT_EQ(endpoint.ConfigureChecked(config, 128, 4, 0, 2), S_OK);
    EXPECT_TRUE(endpoint.IsAsio());
    const uint8_t* output[4] = {};

    EXPECT_EQ(endpoint.Service(output), E_FAIL); // no sink
    RecordingSink sink;
    endpoint.SetOutputSink(&sink);
    EXPECT_EQ(endpoint.Service(output), E_FAIL); // stopped
    ASSERT_EQ(endpoint.TransferBuffer(nullptr, 0), S_OK);
    endpoint.SetRunning(true);
    endpoint.Stream().SetPosition(100);

    ASSERT_EQ(endpoint.Service(output), S_OK);
    ASSERT_EQ(sink.Calls.size(), 1u);
    EXPECT_EQ(sink.Calls[0].Position, 100);
    EXPECT_EQ(sink.Calls[0].Buffers, output);
    EXPECT_EQ(sink.Calls[0].Frames, 128u);
    EXPECT_EQ(sink.Calls[0].Format, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN);
    EXPECT_EQ(sink.Calls[0].Interleaved, 0u);
    EXPECT_EQ(sink.Calls[0].First, 2u);
    EXPECT_EQ(endpoint.Stream().GetPosition(), 228);

    // Only a chunk whose frames were lost, all or in part, is an output that failed.
    struct Outcome {
        HRESULT result;
        bool failed;
    };
    for (const Outcome o : {Outcome{AudioStreamer::WithinThreshold, false}, Outcome{AudioStreamer::TooLate, true},
                            Outcome{AudioStreamer::Truncated, true}, Outcome{AudioStreamer::StartSent, true}}) {
        owner.Events.clear();
        sink.Result = o.result;
        EXPECT_EQ(endpoint.Service(output), o.result);
        EXPECT_EQ(owner.Events, o.failed ? std::vector<ULONG>{EndpointEventOutputFailed} : std::vector<ULONG>{})
            << o.result;
    }

    ASSERT_TRUE(endpoint.Stream().TryAcquireBusy()); // another service runs
    EXPECT_EQ(endpoint.Service(output), E_FAIL);
    endpoint.Stream().ReleaseBusy();
    EXPECT_EQ(sink.Calls.size(), 5u);
}

} // namespace
