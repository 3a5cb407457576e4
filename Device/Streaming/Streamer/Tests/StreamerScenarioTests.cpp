// The whole audio path driven in place of the USB side, in virtual time: two capture clients,
// a render client and an ASIO client through start, steady streaming, a late render client,
// an overflowing capture client, a configuration change and the final stop.
#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"

#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace StreamerTest;

// Non-zero 24-bit values that tell the frame and channel apart.
int32_t RenderValue(uint64_t frame, uint32_t channel)
{
    return int32_t((frame % 500000) * 4 + channel + 1);
}
int32_t AsioValue(uint64_t frame, uint32_t channel)
{
    return channel < 2 ? int32_t((frame % 500000) * 4 + channel + 1 + 0x200000) : 0;
}

// Index of the first captured frame that differs from the device's frames (channels
// `first`...), counting the captured frames as firstFrame, firstFrame + 1, ...
std::optional<size_t> FirstMismatch(const std::vector<int32_t>& captured, uint32_t channels, uint32_t first,
                                    uint64_t firstFrame, size_t from = 0)
{
    for (size_t i = from; i < captured.size() / channels; ++i)
        for (uint32_t c = 0; c < channels; ++c)
            if (captured[i * channels + c] != int32_t(uint32_t(CaptureValue(firstFrame + i, first + c)) << 8))
                return i;
    return std::nullopt;
}

// The offset between a played frame and the client frame it carries, where output `channel`
// plays the client's channel `clientChannel` of `value`; checked over every frame from the
// first non-zero one to `end`. None when a frame is missing or out of order.
std::optional<int64_t> PlayedOffset(const std::vector<int32_t>& played, uint32_t channels, uint32_t channel,
                                    uint32_t clientChannel, int32_t (*value)(uint64_t, uint32_t), size_t from,
                                    size_t end)
{
    size_t i = from;
    while (i < end && played[i * channels + channel] == 0)
        ++i;
    if (i == end)
        return std::nullopt;
    const int32_t base = value(0, clientChannel);
    const int64_t clientFrame = (played[i * channels + channel] - base) / 4;
    for (size_t k = i; k < end; ++k)
        if (played[k * channels + channel] != value(uint64_t(clientFrame) + (k - i), clientChannel))
            return std::nullopt;
    return int64_t(i) - clientFrame;
}

TEST(StreamerScenario, ClientsThroughStartStreamingLatenessOverflowReconfigurationAndStop)
{
    Platform::VirtualClockScope clock;
    StreamerHarness harness;
    ClientEndpointManager& manager = harness.Manager;
    const uint32_t out = harness.RenderedChannels();

    CaptureClient wide(manager);      // 4 channels from device channel 0, 256-frame buffers
    CaptureClient narrow(manager);    // 2 channels from device channel 2, 100-frame buffers
    RenderClient render(manager);     // output channels 2 and 3
    AsioClient asio(manager);         // every input, output channels 0 and 1
    render.Generator = RenderValue;
    asio.Output = AsioValue;
    ASSERT_EQ(wide.Open(256, 4, 0), S_OK);
    ASSERT_EQ(narrow.Open(100, 2, 2), S_OK);
    ASSERT_EQ(render.Open(128, 2, 2), S_OK);
    ASSERT_EQ(asio.Open(256, 0), S_OK);

    // --- Start: the first client starts the USB side, the others nudge it.
    ASSERT_EQ(wide.Start(), S_OK);
    harness.Run(5); // within pre-roll
    ASSERT_EQ(narrow.Start(), S_OK);
    EXPECT_EQ(render.Play(), E_PENDING);
    ASSERT_EQ(asio.Start(), S_OK);
    EXPECT_EQ(harness.Core.StreamRequests(), (std::vector<ULONG>{1, 2, 2, 2}));
    harness.Run(295);
    EXPECT_EQ(clock.Now(), Platform::VirtualClockScope::DefaultStart + std::chrono::milliseconds(300));

    // --- Capture: every client has exactly the device's frames, in order, from the first
    // period after pre-roll (the ASIO client from the period after it was placed).
    const uint64_t firstServed = 15 * 48 - 48; // the period that completes 15 ms of input
    EXPECT_GE(wide.Completions, 45u);
    EXPECT_GE(narrow.Completions, 130u);
    EXPECT_GE(asio.Completions, 45u);
    EXPECT_EQ(FirstMismatch(wide.Captured, 4, 0, firstServed), std::nullopt);
    EXPECT_EQ(FirstMismatch(narrow.Captured, 2, 2, firstServed), std::nullopt);
    EXPECT_EQ(FirstMismatch(asio.Captured, 4, 0, firstServed + 48), std::nullopt);
    EXPECT_TRUE(wide.Events.empty());

    // --- Render: the render client and the ASIO output are mixed into the packets, every
    // frame in order, the render client on outputs 2 and 3, ASIO on 0 and 1.
    const std::vector<int32_t>& played = harness.Rendered();
    size_t end = played.size() / out;
    const std::optional<int64_t> renderOffset = PlayedOffset(played, out, 2, 0, RenderValue, 0, end);
    const std::optional<int64_t> asioOffset = PlayedOffset(played, out, 0, 0, AsioValue, 0, end);
    ASSERT_TRUE(renderOffset.has_value());
    ASSERT_TRUE(asioOffset.has_value());
    EXPECT_TRUE(PlayedOffset(played, out, 3, 1, RenderValue, 0, end).has_value());
    EXPECT_TRUE(PlayedOffset(played, out, 1, 1, AsioValue, 0, end).has_value());
    EXPECT_GT(render.Consumed, 90u);
    EXPECT_TRUE(render.Events.empty());
    EXPECT_EQ(std::count(asio.ServiceResults.begin(), asio.ServiceResults.end(), S_OK),
              std::ptrdiff_t(asio.ServiceResults.size()));

    // --- A late render client: its data comes after the reader passed its place, is dropped,
    // and its timeline stays where it was once it catches up.
    render.HoldBuffers = true;
    harness.Run(10);
    render.HoldBuffers = false;
    render.Play();
    EXPECT_NE(std::find(render.Events.begin(), render.Events.end(), RenderEventLate), render.Events.end());
    const size_t resumed = played.size() / out;
    harness.Run(60);
    end = played.size() / out;
    EXPECT_EQ(PlayedOffset(played, out, 2, 0, RenderValue, resumed + 20, end), renderOffset);
    EXPECT_EQ(PlayedOffset(played, out, 0, 0, AsioValue, resumed, end), asioOffset);

    // --- An overflowing capture client: while it holds its buffer the overflow ring fills,
    // further frames are late and reported; handed buffers again, it stays aligned with the
    // device (the late frames are gaps in its buffers).
    narrow.HoldBuffers = true;
    harness.Run(20);
    EXPECT_NE(std::find(narrow.Events.begin(), narrow.Events.end(), EndpointEventOverflow), narrow.Events.end());
    EXPECT_GT(narrow.Endpoint->LateFrames(), 0u);
    narrow.HoldBuffers = false;
    const size_t gapFrom = narrow.Captured.size() / 2;
    ASSERT_EQ(narrow.HandNextBuffer(), S_OK);
    harness.Run(20);
    const size_t caughtUp = narrow.Captured.size() / 2;
    harness.Run(20);
    EXPECT_TRUE(FirstMismatch(narrow.Captured, 2, 2, firstServed, gapFrom).has_value());
    EXPECT_EQ(FirstMismatch(narrow.Captured, 2, 2, firstServed, caughtUp), std::nullopt);
    EXPECT_EQ(FirstMismatch(wide.Captured, 4, 0, firstServed), std::nullopt);

    // --- A configuration change, made while the core is stopped, reaches every client.
    harness.StopStream();
    EXPECT_EQ(render.States.back(), StreamStateStopped);
    ASSERT_EQ(harness.Streamer.Configure(DeviceConfiguration(2)), S_OK);
    for (const std::vector<ULONG>* seen : {&wide.Mismatches, &narrow.Mismatches, &asio.Mismatches, &render.Mismatches})
        EXPECT_EQ(*seen, (std::vector<ULONG>{2}));
    wide.Captured.clear();
    harness.Core.ClearStreamRequests();
    ASSERT_EQ(wide.Reconfigure(), S_OK);
    ASSERT_EQ(narrow.Reconfigure(), S_OK);
    ASSERT_EQ(asio.Reconfigure(), S_OK);
    render.Reconfigure();
    harness.Run(100);
    EXPECT_EQ(render.States.back(), StreamStateStarted);
    EXPECT_GE(wide.Captured.size() / 4, 256u * 15);
    EXPECT_EQ(FirstMismatch(wide.Captured, 4, 0, firstServed), std::nullopt);

    // --- The last client to stop stops the USB side.
    wide.Stop();
    narrow.Stop();
    render.Stop();
    EXPECT_TRUE(harness.Core.Streaming);
    asio.Stop();
    harness.Run(1);
    EXPECT_FALSE(harness.Core.Streaming);
    // Since the reconfiguration: each client's restart nudged the stopped core (which started
    // it), the render client's first push asked for a call-back, and the last stop stopped it.
    EXPECT_EQ(harness.Core.StreamRequests(), (std::vector<ULONG>{2, 2, 2, 2, 0}));
}

// Whether a played sample is silence or one frame of AsioValue's channel: a sum of two
// frames (the signal mixed onto an older copy of itself) is neither.
bool IsSilenceOrOneAsioFrame(int32_t sample, uint32_t channel)
{
    const int32_t base = AsioValue(0, channel);
    return sample == 0 || (sample >= base && (sample - base) % 4 == 0 && (sample - base) / 4 < 500000);
}

// Every frame played so far is silence or one frame of the client's output, and the output is
// continuous again over the last 100 frames. `when` names the case in the messages.
void ExpectOnlySilenceOrSingleAsioFrames(const std::vector<int32_t>& played, uint32_t out, const std::string& when)
{
    const size_t end = played.size() / out;
    for (size_t frame = 0; frame < end; ++frame) {
        for (uint32_t channel = 0; channel < 2; ++channel) {
            ASSERT_TRUE(IsSilenceOrOneAsioFrame(played[frame * out + channel], channel))
                << when << ", frame " << frame << " of " << end << ", channel " << channel << ": "
                << played[frame * out + channel];
        }
    }
    EXPECT_TRUE(PlayedOffset(played, out, 0, 0, AsioValue, end - 100, end).has_value()) << when;
}

TEST(StreamerScenario, AsioOutputAfterStreamRestartsIsNeverMixedOntoItsOwnPast)
{
    // The device restarts streaming (a stall past the transfer lead) at different points of
    // the ring while the ASIO client keeps playing 64-frame buffers; the client restarts
    // itself once it hears of the discontinuity, as the control client does. Frames lost to
    // the restart are silence; every other frame is exactly one frame of the client's output,
    // and the output ends up continuous again.
    Platform::VirtualClockScope clock;
    StreamerHarness harness;
    const uint32_t out = harness.RenderedChannels();
    AsioClient asio(harness.Manager);
    asio.Output = AsioValue;
    ASSERT_EQ(asio.Open(64, 0), S_OK);
    ASSERT_EQ(asio.Start(), S_OK);
    harness.Run(200);

    const std::vector<int32_t>& played = harness.Rendered();
    for (uint32_t stallAt : {0u, 7u, 13u, 21u, 29u, 38u}) {
        harness.Run(stallAt);
        asio.Events.clear();
        harness.StopStream();
        harness.StartStream(true);
        uint32_t sinceNotice = 0;
        for (uint32_t period = 0; period < 200; ++period) {
            harness.Run(1);
            const bool told = std::find(asio.Events.begin(), asio.Events.end(), PeriodFlagDiscontinuity) !=
                              asio.Events.end();
            if (told && ++sinceNotice == 3) {
                ASSERT_EQ(asio.Restart(), S_OK);
            }
        }
        EXPECT_GE(sinceNotice, 3u) << "the client was told of the restart";
        ExpectOnlySilenceOrSingleAsioFrames(played, out, "stall at +" + std::to_string(stallAt));
        if (HasFatalFailure())
            return;
    }
}

TEST(StreamerScenario, AsioOutputOfAFrozenHostIsNeverMixedOntoItsOwnPast)
{
    // The ASIO host freezes (it keeps its buffer) while the stream runs on, and falls behind
    // the reader by more than the late zone, up to more than twice the 38-ms ring: on
    // resuming it plays at its old places, which the reader passed long ago and which, modulo
    // the ring, may look far ahead of it. Those writes are late and dropped, never played a
    // ring later; then the client restarts itself and is placed near the reader. Every played
    // frame is silence or exactly one frame of the client's output, and the output ends up
    // continuous again.
    Platform::VirtualClockScope clock;
    StreamerHarness harness;
    const uint32_t out = harness.RenderedChannels();
    AsioClient asio(harness.Manager);
    asio.Output = AsioValue;
    ASSERT_EQ(asio.Open(64, 0), S_OK);
    ASSERT_EQ(asio.Start(), S_OK);
    harness.Run(200);

    const std::vector<int32_t>& played = harness.Rendered();
    for (uint32_t freezeMs : {16u, 20u, 24u, 28u, 33u, 41u, 52u, 66u, 80u}) {
        asio.HoldBuffers = true;
        harness.Run(freezeMs);
        asio.HoldBuffers = false;
        ASSERT_EQ(asio.HandNextBuffer(), S_OK);
        harness.Run(60);
        ASSERT_EQ(asio.Restart(), S_OK);
        harness.Run(140);
        ExpectOnlySilenceOrSingleAsioFrames(played, out, "freeze of " + std::to_string(freezeMs) + " ms");
        if (HasFatalFailure())
            return;
    }
}

} // namespace

// For a while the period handling runs behind the bus (completions held up while the bus goes
// on sending the packets it was handed) by more than the lead at which render clients are
// placed, though not by the packets a transport keeps in flight. A render client that hands
// each buffer over as soon as the one before was taken, as a render pin does, keeps one buffer
// ahead in the ring, so that nothing it handed over goes out as silence.
TEST(StreamerScenario, ARenderClientLosesNothingWhileThePeriodsRunBehindTheBus)
{
    Platform::VirtualClockScope clock;
    StreamerHarness harness;
    const uint32_t out = harness.RenderedChannels();
    const std::vector<int32_t>& played = harness.Rendered();
    RenderClient render(harness.Manager);
    render.Generator = RenderValue;
    // 10-ms buffers, as the kernel-streaming client's requests.
    ASSERT_EQ(render.Open(480, 2, 0), S_OK);
    render.Play();
    harness.Run(60);
    const std::optional<int64_t> offset = PlayedOffset(played, out, 0, 0, RenderValue, 0, played.size() / out);
    ASSERT_TRUE(offset.has_value());
    // Clients are placed about four packets ahead of the reader (callback delay 3).
    for (uint32_t behind : {6u, 9u, 7u}) {
        harness.BusAhead = behind;
        harness.Run(23);
        harness.BusAhead = 0;
        harness.Run(37);
    }
    EXPECT_EQ(PlayedOffset(played, out, 0, 0, RenderValue, 0, played.size() / out), offset)
        << "frames of the client went out as silence, or out of place";
    EXPECT_EQ(PlayedOffset(played, out, 1, 1, RenderValue, 0, played.size() / out), offset);
    EXPECT_TRUE(render.Events.empty());
    EXPECT_GT(render.Consumed, 20u);
}
