/*
 * Drives ClientEndpointManager with the harness's fake capture, ASIO and render clients and checks
 * how it counts running streams, places them in the ring and asks for streaming to start or stop.
 * No device loop runs here: the tests call OnPeriod themselves with a chosen ring position, so
 * stream requests are logged but not applied and expected positions can be worked out by hand. The
 * clients act inside the manager's callbacks, where a completed or consumed buffer makes them hand
 * over the next one before OnPeriod returns. They are locals of the test bodies, so they
 * unregister before the fixture's manager goes away.
 */
#include "Device/Streaming/Streamer/ClientEndpointManager.h"

#include "Device/Streaming/Streamer/Tests/StreamerHarness.h"
#include "Platform/Kernel/Pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace StreamerTest;
using Platform::Kernel::PoolFailureRule;
using Platform::Kernel::ScopedPoolFailure;

struct RecordingListener final : IStreamerListener {
    void OnStreamerChanged(ULONG state) override { States.push_back(state); }
    void OnStreamerIdle(ULONG id, ULONG rate) override { Idle.push_back({id, rate}); }
    std::vector<ULONG> States;
    std::vector<std::pair<ULONG, ULONG>> Idle;
};

// The manager over a configured streamer; periods are handed to it directly.
class ManagerTest : public testing::Test {
protected:
    // Passes one hardware plane of silence. The plane holds 64 frames of four 24-bit channels (64
    // * 4 * 3 = 768 bytes), so a test must not ask for more than 64 frames.
    LONG Period(ULONG frames, ULONG position, ULONG flags = 0, ULONG id = 1)
    {
        const uint8_t* planes[1] = {capture.data()};
        return manager.OnPeriod(id, planes, frames, position, flags);
    }
    std::vector<ULONG> Requests() { return harness.Core.StreamRequests(); }

    StreamerHarness harness;
    // Refers into harness, which therefore has to be declared first.
    ClientEndpointManager& manager = harness.Manager;
    std::vector<uint8_t> capture = std::vector<uint8_t>(64 * 4 * 3);
};

// The first start logs 1, the second client's start logs 2, and 0 follows when the count falls
// back to zero. Setting an endpoint to the state it already has returns 1 and logs nothing, so a
// repeated start or stop cannot unbalance the count.
TEST_F(ManagerTest, RunningCountStartsNudgesAndStopsTheUsbSide)
{
    CaptureClient a(manager), b(manager);
    ASSERT_EQ(a.Open(64, 4), S_OK);
    ASSERT_EQ(b.Open(64, 4), S_OK);
    EXPECT_EQ(a.Start(), S_OK);
    EXPECT_EQ(manager.SetEndpointRunning(a.Endpoint, true), 1);
    EXPECT_EQ(b.Start(), S_OK);
    EXPECT_EQ(manager.GetRunningCount(), 2);
    EXPECT_TRUE(manager.IsStreaming());
    EXPECT_EQ(a.Stop(), S_OK);
    EXPECT_EQ(b.Stop(), S_OK);
    EXPECT_EQ(manager.SetEndpointRunning(b.Endpoint, false), 1);
    EXPECT_EQ(Requests(), (std::vector<ULONG>{1, 2, 0}));
    EXPECT_FALSE(manager.IsStreaming());
}

TEST_F(ManagerTest, BufferBelowTheMinimumCannotStart)
{
    AudioStreamerConfiguration config = DeviceConfiguration(2);
    // One minimum per sample rate; DeviceConfiguration lists two rates.
    config.MinBufferFrames.assign(2, 64);
    harness.Streamer.Configure(config);
    EXPECT_EQ(manager.GetMinBufferFrames(), 64);
    CaptureClient client(manager);
    // Configuring 32 frames still succeeds. The minimum of 64 is enforced at the start, which must
    // leave neither a count nor a stream request behind.
    ASSERT_EQ(client.Open(32, 4), S_OK);
    EXPECT_EQ(client.Start(), E_FAIL);
    EXPECT_EQ(manager.GetRunningCount(), 0);
    EXPECT_TRUE(Requests().empty());
}

// Index 0 asks for 44100. While a client runs, the answer is the rate in use, 48000 at index 1,
// and the core sees no rate request; after the stop the same call selects 44100.
TEST_F(ManagerTest, RateStaysWhileClientsRun)
{
    CaptureClient client(manager);
    ASSERT_EQ(client.Open(64, 4), S_OK);
    ASSERT_EQ(client.Start(), S_OK);
    ULONG id = 1;
    EXPECT_EQ(manager.SelectSampleRate(id, 0), 48000u);
    ULONG index = 0;
    harness.Streamer.GetRateInfo(nullptr, &index);
    EXPECT_EQ(index, 1u);
    EXPECT_TRUE(harness.Core.RateRequests.empty());
    client.Stop();
    EXPECT_EQ(manager.SelectSampleRate(id, 0), 44100u);
}

// Follows the number of frames pending ahead of the device, from which the manager decides when a
// waiting 64-frame buffer is pushed and what OnPeriod returns.
TEST_F(ManagerTest, RenderStreamWaitsForItsPlaceThenKeepsOneBufferAhead)
{
    RenderClient render(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    EXPECT_EQ(render.Play(), E_PENDING); // started before the first period
    EXPECT_EQ(Requests(), (std::vector<ULONG>{1, 2}));

    EXPECT_EQ(Period(48, 300), 1); // placed at the render position and pushed
    EXPECT_EQ(render.Consumed, 1u);
    // The buffer handed over in that call is taken at once, one buffer ahead; the one after
    // it waits until no more than a buffer is pending.
    EXPECT_EQ(render.Stream->GetPosition(), 428);
    // Two buffers of 64 frames were taken, so the position is 300 + 128 = 428, yet Consumed is 1:
    // the second was accepted inside the Play call made from the first one's callback and got no
    // callback of its own. The third is the one left waiting.
    EXPECT_EQ(render.Stream->GetPending(), 128);
    EXPECT_TRUE(render.Stream->IsDataReady());
    // 128 - 48 leaves 80 pending, and 80 - 64 gives the 16 frames until the waiting buffer may go
    // in.
    EXPECT_EQ(Period(48, 348), 16); // 80 pending: the waiting buffer is due in 16 frames
    EXPECT_EQ(render.Consumed, 1u);
    // Now 80 - 48 = 32 frames are pending, less than a buffer, so the waiting one is pushed and
    // the position moves from 428 to 492.
    Period(48, 396);
    EXPECT_EQ(render.Consumed, 2u);
    EXPECT_EQ(render.Stream->GetPosition(), 492);
    EXPECT_TRUE(render.Events.empty());
}

// A period flagged as discontinuous must not place a waiting stream: its buffer stays unconsumed,
// and the restart is left to the stream's owner.
TEST_F(ManagerTest, DiscontinuityAsksRenderStreamsToRestartAndPushesNone)
{
    RenderClient render(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    render.Play();
    Period(48, 300, PeriodFlagDiscontinuity);
    EXPECT_TRUE(render.Stream->IsRestartRequested());
    EXPECT_EQ(render.Consumed, 0u);
    EXPECT_EQ(render.Stream->GetPosition(), ClientStream::Unplaced);
}

TEST_F(ManagerTest, PeriodWithoutRunningClientsTouchesNothing)
{
    RenderClient render(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    // If the refused period were still accounted for, this value would drop to 52.
    render.Stream->SetPending(100);
    EXPECT_EQ(Period(48, 300), -1);
    EXPECT_EQ(render.Stream->GetPending(), 100);
    render.Play();
    EXPECT_EQ(Period(48, 300, 0, 5), -1); // another configuration
}

// OnPeriod returns the smallest need among the capture clients. After 48 frames the 64-frame
// buffer lacks 16 and the 512-frame one 464, so the result is 16. The period flags reach the
// capture client as an event code.
TEST_F(ManagerTest, CaptureNeedsSetThePeriodResult)
{
    CaptureClient capture(manager), later(manager);
    AsioClient asio(manager);
    ASSERT_EQ(capture.Open(64, 4), S_OK);
    ASSERT_EQ(later.Open(512, 4), S_OK);
    ASSERT_EQ(asio.Open(256, 0), S_OK);
    capture.Start();
    later.Start();
    asio.Start();

    EXPECT_EQ(Period(48, 300, 0x4), 16); // 16 frames until the 64-frame buffer completes
    EXPECT_EQ(capture.Events, (std::vector<ULONG>{0x4}));
    EXPECT_EQ(asio.Endpoint->Stream().GetPosition(), 300); // placed, nothing captured yet
    EXPECT_TRUE(asio.Events.empty());
    EXPECT_EQ(asio.Endpoint->RemainingFrames(), 256u);
    // 96 frames have arrived: 64 completed the first buffer and 32 went into the one handed over
    // in the callback. The ASIO endpoint was placed by the first period and captures from this one
    // on, hence 256 - 48 = 208.
    EXPECT_EQ(Period(48, 348), 32); // capture's next buffer: 64 - 32 waiting
    EXPECT_EQ(asio.Endpoint->RemainingFrames(), 208u);
}

TEST_F(ManagerTest, DestroyingRunningClientsStopsThem)
{
    RenderClient render(manager);
    CaptureClient capture(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    ASSERT_EQ(capture.Open(64, 4), S_OK);
    render.Play();
    capture.Start();
    render.Close();
    EXPECT_EQ(manager.GetRunningCount(), 1);
    capture.Close();
    EXPECT_EQ(manager.GetRunningCount(), 0);
    EXPECT_EQ(Requests().back(), ULONG(StreamControlStop));
}

// NotifyEndpoint clears the endpoint's running flag but keeps its place in the running count. The
// next start must reuse that place: it logs a nudge (2) and leaves the count at 1, so a single
// stop is enough to reach zero.
TEST_F(ManagerTest, ResetEndpointIsCountedOnceWhenStartedAgain)
{
    AsioClient asio(manager);
    ASSERT_EQ(asio.Open(256, 0), S_OK);
    ASSERT_EQ(asio.Start(), S_OK);
    manager.NotifyEndpoint(asio.Endpoint);
    EXPECT_FALSE(asio.Endpoint->Stream().IsRunning());
    EXPECT_EQ(manager.GetRunningCount(), 1);
    ASSERT_EQ(asio.Start(), S_OK);
    EXPECT_EQ(manager.GetRunningCount(), 1);
    ASSERT_EQ(asio.Stop(), S_OK);
    EXPECT_EQ(manager.GetRunningCount(), 0);
    EXPECT_EQ(Requests(), (std::vector<ULONG>{1, 2, 0}));

    // Reset and never started again: the owner's stop still releases the count.
    ASSERT_EQ(asio.Start(), S_OK);
    manager.NotifyEndpoint(asio.Endpoint);
    EXPECT_EQ(asio.Stop(), S_OK);
    EXPECT_EQ(manager.GetRunningCount(), 0);
}

// A render pin and a capture pin that restart their streams at once (after the device's own
// restart, on two processors) keep the device streaming: neither takes the count of running
// streams through zero, which would stop the device and start it again (another restart's
// loss). The render stream is placed anew; the capture endpoint starts with its next buffer.
TEST_F(ManagerTest, PinsRestartingTheirStreamsTogetherKeepTheDeviceStreaming)
{
    RenderClient render(manager);
    CaptureClient capture(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    ASSERT_EQ(capture.Open(64, 2), S_OK);
    render.Play();
    ASSERT_EQ(capture.Start(), S_OK);
    ASSERT_EQ(manager.GetRunningCount(), 2);
    // Drops the requests of the initial starts, so that the loop below sees just those made by the
    // restarts.
    harness.Core.ClearStreamRequests();

    manager.NotifyEndpoint(capture.Endpoint); // the capture pin's restart begins
    // Unlike the capture endpoint, the render stream stays running through its restart and loses
    // only its position.
    EXPECT_EQ(manager.RestartRenderStream(render.Stream), S_OK);
    EXPECT_EQ(render.Stream->GetPosition(), ClientStream::Unplaced);
    EXPECT_TRUE(render.Stream->IsRunning());
    EXPECT_EQ(manager.GetRunningCount(), 2);
    ASSERT_EQ(capture.Start(), S_OK);
    render.Play();
    EXPECT_EQ(manager.GetRunningCount(), 2);
    for (const ULONG request : Requests())
        EXPECT_NE(request, ULONG(StreamControlStop)) << "the device was stopped";

    // Its owner's stop still ends the stream.
    EXPECT_EQ(render.Stop(), S_OK);
    EXPECT_EQ(manager.GetRunningCount(), 1);
}

TEST_F(ManagerTest, AdvanceStreamPositionWrapsInTheRing)
{
    ClientStream* stream = manager.CreateRenderStream(nullptr);
    ASSERT_NE(stream, nullptr);
    // A stream that was never placed has no position to advance.
    EXPECT_EQ(manager.AdvanceStreamPosition(stream, 10), E_FAIL);
    const ULONG ring = harness.Streamer.RingFrameCount();
    // Ten frames before the end of the ring, an advance of 25 wraps to 25 - 10 = 15.
    stream->SetPosition(LONG(ring - 10));
    EXPECT_EQ(manager.AdvanceStreamPosition(stream, 25), S_OK);
    EXPECT_EQ(stream->GetPosition(), 15);
    manager.DestroyRenderStream(stream);
}

TEST_F(ManagerTest, ConfigurationChangeUnplacesClientsOfOtherConfigurations)
{
    RenderClient render(manager);
    CaptureClient capture(manager), current(manager);
    AsioClient asio(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    ASSERT_EQ(capture.Open(64, 4), S_OK);
    ASSERT_EQ(asio.Open(256, 0), S_OK);
    render.Play();
    capture.Start();
    asio.Start();
    Period(48, 300);
    render.Stream->SetPending(30);

    AudioStreamerConfiguration next = DeviceConfiguration(2);
    ASSERT_EQ(current.Open(64, 4), S_OK);
    // Open configured the client for configuration 1, so it is moved to configuration 2 by hand.
    // This has to come before Start, because a running endpoint refuses to be configured.
    ASSERT_EQ(current.Endpoint->Configure(next, 64, 4, 4, 0), S_OK);
    current.Start();
    current.Endpoint->Stream().SetPosition(7);
    manager.OnConfigurationChanged(next);

    EXPECT_EQ(render.Mismatches, (std::vector<ULONG>{2}));
    EXPECT_EQ(capture.Mismatches, (std::vector<ULONG>{2}));
    EXPECT_EQ(asio.Mismatches, (std::vector<ULONG>{2}));
    EXPECT_TRUE(current.Mismatches.empty());
    EXPECT_EQ(render.Stream->GetPosition(), ClientStream::Unplaced);
    EXPECT_EQ(render.Stream->GetPending(), 0);
    EXPECT_EQ(asio.Endpoint->Stream().GetPosition(), ClientStream::Unplaced);
    EXPECT_EQ(current.Endpoint->Stream().GetPosition(), 7);
    // The caps must already describe the new configuration, since the clients' Reconfigure reads
    // them from the manager.
    AudioStreamerConfiguration caps;
    manager.GetStreamCaps(caps);
    EXPECT_EQ(caps.ConfigurationID, 2u);
}

TEST_F(ManagerTest, StateAndRateChangesReachListenerAndRenderOwners)
{
    RecordingListener listener;
    manager.SetListener(&listener);
    RenderClient render(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    manager.OnStateChanged(StreamStateStarted);
    manager.OnRateChanged(1, 44100);
    EXPECT_EQ(listener.States, (std::vector<ULONG>{StreamStateStarted}));
    EXPECT_EQ(listener.Idle, (std::vector<std::pair<ULONG, ULONG>>{{1, 44100}}));
    EXPECT_EQ(render.States, (std::vector<ULONG>{StreamStateStarted}));
    // The manager outlives this local listener and must not keep a pointer to it.
    manager.SetListener(nullptr);
}

// A refused allocation has to return null without leaving an entry in the manager's lists. The
// inner scope ends the forced failure before the render client is opened, and the state change
// then visits the lists and must reach that client once.
TEST_F(ManagerTest, RefusedAllocationLinksNothing)
{
    {
        ScopedPoolFailure failure(PoolFailureRule::EveryOfTag(PoolTag("PcNw")));
        EXPECT_EQ(manager.CreateCaptureEndpoint(nullptr), nullptr);
        EXPECT_EQ(manager.CreateAsioEndpoint(nullptr), nullptr);
        EXPECT_EQ(manager.CreateRenderStream(nullptr), nullptr);
    }
    RenderClient render(manager);
    ASSERT_EQ(render.Open(64, 2), S_OK);
    manager.OnStateChanged(StreamStateStopped); // walks the lists
    EXPECT_EQ(render.States.size(), 1u);
}

} // namespace
