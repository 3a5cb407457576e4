/*
 * Plays both sides of a streaming pin: the client that submits requests and the driver that locks
 * the leading edge, clones it, moves it and lets it go. Each test queues local Request objects
 * through the fixture, drives the pin, then reads how often and with what status they completed.
 * The requests free their packets when the test body ends, before TearDown closes the filter, so
 * whatever was queued must have completed by then. Driver behaviour comes from the shared Script
 * state, which the fixture resets before each test.
 */
#include "Platform/KS/Tests/HeapShortage.h"
#include "Platform/KS/Tests/StreamingPinBench.h"

#include <thread>
#include <utility>

namespace {

using namespace StreamingBench;
using KsStreamingTest = StreamingFixture;

TEST_F(KsStreamingTest, TheLeadingEdgeWalksFramesAndClonesHoldTheirRequestUntilDeleted)
{
    Request request(2, 16);
    ASSERT_EQ(Submit(render, request), STATUS_PENDING);

    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader, &request.Headers[0]);
    EXPECT_EQ(edge->Offset, &edge->OffsetIn);
    EXPECT_EQ(edge->OffsetIn.Remaining, 16u);

    PKSSTREAM_POINTER clone = nullptr;
    // The clone is taken with all 16 bytes of the first frame remaining, so the later checks can
    // tell its own offsets from those of the moving edge.
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 8, &clone), STATUS_SUCCESS);
    EXPECT_EQ(KsPinGetFirstCloneStreamPointer(render), clone);
    // A refused advance changes nothing: 17 exceeds the 16 bytes left, and the following advance
    // by 10 still leaves 16 - 10 = 6.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 17, 0, FALSE), STATUS_INVALID_PARAMETER) << "beyond the frame";
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 10, 0, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(edge->OffsetIn.Remaining, 6u);
    EXPECT_EQ(edge->OffsetIn.Data, request.Data[0].data() + 10);
    // The last 6 bytes bring the count to 0, and with eject set the edge then moves to the second
    // header. The advance by 10 also asked to eject but stayed, because bytes were left.
    EXPECT_EQ(KsStreamPointerAdvanceOffsets(edge, 6, 0, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(edge->StreamHeader, &request.Headers[1]) << "a used-up frame is left when ejecting";
    EXPECT_EQ(clone->StreamHeader, &request.Headers[0]);
    EXPECT_EQ(clone->OffsetIn.Remaining, 16u) << "a clone keeps the place it was taken at";

    // Deleting the clone gives up the first frame, but a request completes as a whole, so it stays
    // pending until its second frame is released too.
    KsStreamPointerDelete(clone);
    EXPECT_EQ(request.Completions, 0) << "the second frame is still at the edge";
    // There is no frame after the second one, so the call reports that the device is not ready. It
    // still releases the frame it leaves, which completes the request.
    EXPECT_EQ(KsStreamPointerAdvance(edge), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(request.Completions, 1);
    EXPECT_EQ(request.Status, STATUS_SUCCESS);
    // Information counts the bytes of the stream headers, not of the data: two headers here,
    // although 32 bytes of data were passed.
    EXPECT_EQ(request.Information, 2 * sizeof(KSSTREAM_HEADER));
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
    EXPECT_EQ(Platform::Ks::PendingStreamRequests(render), 0u);
}

TEST_F(KsStreamingTest, OutputFramesCountWhatWasWrittenAndKeepTheFirstFailure)
{
    Request request(1, 32);
    request.Headers[0].DataUsed = 99; // a client's leftover: an output frame starts empty
    ASSERT_EQ(Submit(capture, request), STATUS_PENDING);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(capture, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->Offset, &edge->OffsetOut);
    // The room to write comes from the frame's extent of 32 and ignores the leftover 99 in
    // DataUsed.
    EXPECT_EQ(edge->OffsetOut.Remaining, 32u);
    ASSERT_EQ(KsStreamPointerAdvanceOffsets(edge, 0, 12, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(request.Headers[0].DataUsed, 12u);
    EXPECT_EQ(KsStreamPointerSetStatusCode(edge, STATUS_DEVICE_NOT_CONNECTED), STATUS_SUCCESS);
    // The call itself succeeds, yet the earlier failure stays in place and becomes the status of
    // the completed request.
    EXPECT_EQ(KsStreamPointerSetStatusCode(edge, STATUS_SUCCESS), STATUS_SUCCESS);
    // Unlocking with eject releases the only frame of the request, so completion happens inside
    // this call.
    KsStreamPointerUnlock(edge, TRUE);
    EXPECT_EQ(request.Completions, 1);
    EXPECT_EQ(request.Status, STATUS_DEVICE_NOT_CONNECTED) << "a later success never hides a failure";
}

TEST_F(KsStreamingTest, MalformedHeadersQueueNothing)
{
    struct Case {
        ULONG Size;
        ULONG Extent;
        ULONG Used;
    };
    // Each case breaks one rule in an otherwise valid header. The first gives a header size of 48
    // where the structure has 56 bytes; the second claims 17 used bytes in a frame of 16.
    for (const Case c : {Case{48, 16, 16}, Case{56, 16, 17}}) {
        Request request(1, 16);
        request.Headers[0].Size = c.Size;
        request.Headers[0].FrameExtent = c.Extent;
        request.Headers[0].DataUsed = c.Used;
        EXPECT_EQ(Submit(render, request), STATUS_INVALID_BUFFER_SIZE);
        EXPECT_EQ(Platform::Ks::PendingStreamRequests(render), 0u);
    }
}

TEST_F(KsStreamingTest, StatesAreTakenOneStepAtATimeAndARefusedStepStops)
{
    Script::RefuseStep = KSSTATE_RUN;
    // Going from stop to run takes three steps. The script refuses the last, so the pin stays in
    // pause, the last state it reached, while the refused 2>3 is still on record.
    EXPECT_EQ(Platform::Ks::SetPinState(render, KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(render->DeviceState, KSSTATE_PAUSE);
    EXPECT_EQ(Script::Steps, (std::vector<std::string>{"0>1", "1>2", "2>3"}));
    Script::Steps.clear();
    // No state has the value -1, so the way down to stop is not refused anywhere.
    Script::RefuseStep = static_cast<KSSTATE>(-1);
    // Each step runs under the pin's control mutex (as a format change does):
    // another thread that takes it waits for the whole change.
    std::thread other;
    bool otherWaited = false;
    Script::OnStep = [&](PKSPIN pin) {
        // The callback runs for both steps down, but the thread is started in the first one only;
        // assigning to a joinable std::thread would terminate the process.
        if (other.joinable())
            return;
        other = std::thread([pin] {
            KsAcquireControl(pin);
            KsReleaseControl(pin);
        });
        otherWaited = Platform::Kernel::WaitForBlockedWaiters(1);
    };
    EXPECT_EQ(Platform::Ks::SetPinState(render, KSSTATE_STOP), STATUS_SUCCESS);
    // The join has to wait until the state change has returned. Inside the callback it would
    // deadlock, since the other thread needs the mutex that the change still holds.
    other.join();
    EXPECT_TRUE(otherWaited);
    EXPECT_EQ(Script::Steps, (std::vector<std::string>{"2>1", "1>0"}));
}

TEST_F(KsStreamingTest, ProcessingRunsOnlyInRunAndNeverOverlapsItself)
{
    Request early(1);
    ASSERT_EQ(Submit(render, early), STATUS_PENDING);
    EXPECT_EQ(Script::ProcessCalls, 0) << "not in run";

    // A pass that asks for another is followed by one, not re-entered.
    int depth = 0;
    int maxDepth = 0;
    Script::Process = [&](PKSPIN pin) {
        maxDepth = std::max(maxDepth, ++depth);
        // ScriptProcess raises the count before calling this, so 1 means the first pass. Only that
        // pass asks for another, which ends the chain after two.
        if (Script::ProcessCalls == 1)
            KsPinAttemptProcessing(pin, FALSE);
        --depth;
        return STATUS_SUCCESS;
    };
    ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(Script::ProcessCalls, 2);
    // A nested call would have raised depth to 2 before the outer pass lowered it.
    EXPECT_EQ(maxDepth, 1);

    KsPinAttemptProcessing(render, TRUE);
    // The attempt is only queued at this point, so the queue is flushed before the count is read.
    KeFlushQueuedDpcs();
    EXPECT_EQ(Script::ProcessCalls, 3) << "the asynchronous attempt runs from a DPC";

    Request later(1);
    ASSERT_EQ(Submit(render, later), STATUS_PENDING);
    EXPECT_EQ(Script::ProcessCalls, 4) << "a new frame in run starts processing";
    // The callback refers to depth and maxDepth, which die with this body, while the fixture
    // closes the pin's filter afterwards. Clearing it keeps a late pass from touching them.
    Script::Process = nullptr;
    ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(early.Completions + later.Completions, 2);
}

TEST_F(KsStreamingTest, StoppingCancelsQueuedFramesAndAsksClonesToLetGo)
{
    // The cancel callback is a plain function pointer, so its lambda cannot capture and reports
    // through a static. The assignment below clears what an earlier run of the test in the same
    // process left.
    static PKSSTREAM_POINTER cancelled = nullptr;
    cancelled = nullptr;
    auto onCancel = [](PKSSTREAM_POINTER clone) {
        cancelled = clone;
        KsStreamPointerDelete(clone);
    };
    Request held(1);
    Request queued(2);
    ASSERT_EQ(Submit(render, held), STATUS_PENDING);
    ASSERT_EQ(Submit(render, queued), STATUS_PENDING);
    ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
    PKSSTREAM_POINTER clone = nullptr;
    ASSERT_EQ(KsStreamPointerClone(edge, onCancel, 0, &clone), STATUS_SUCCESS);
    // The edge moves on to the first frame of the second request, so from here the clone alone
    // keeps the first request pending.
    ASSERT_EQ(KsStreamPointerAdvance(edge), STATUS_SUCCESS);
    // Without eject the frame stays queued, which leaves the stop something to cancel.
    KsStreamPointerUnlock(edge, FALSE);

    ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(cancelled, clone);
    EXPECT_EQ(held.Completions, 1);
    EXPECT_EQ(held.Status, STATUS_CANCELLED);
    EXPECT_EQ(queued.Completions, 1);
    EXPECT_EQ(queued.Status, STATUS_CANCELLED);
    EXPECT_EQ(KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED), nullptr);
}

TEST_F(KsStreamingTest, ACancelledRequestCompletesOnceAndLeavesTheOthers)
{
    Request first(1);
    Request second(1);
    ASSERT_EQ(Submit(capture, first), STATUS_PENDING);
    ASSERT_EQ(Submit(capture, second), STATUS_PENDING);
    EXPECT_TRUE(IoCancelIrp(first.Irp));
    EXPECT_EQ(first.Completions, 1);
    EXPECT_EQ(first.Status, STATUS_CANCELLED);
    EXPECT_FALSE(IoCancelIrp(first.Irp)) << "a completed request has no cancel routine";
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(capture, KSSTREAM_POINTER_STATE_LOCKED);
    ASSERT_NE(edge, nullptr);
    EXPECT_EQ(edge->StreamHeader, &second.Headers[0]);
    KsStreamPointerUnlock(edge, TRUE);
    EXPECT_EQ(second.Completions, 1);
    EXPECT_EQ(second.Status, STATUS_SUCCESS);

    // Cancelled before it was queued: completed at once, never seen by the pin.
    Request early(1);
    early.Irp->Cancel = TRUE;
    // Submit still answers pending although the request has already completed; the outcome is
    // found in the request, not in the return value.
    EXPECT_EQ(Submit(capture, early), STATUS_PENDING);
    EXPECT_EQ(early.Completions, 1);
    EXPECT_EQ(early.Status, STATUS_CANCELLED);
}

TEST_F(KsStreamingTest, ClosingAPinCompletesEveryRequestEvenWithClonesItNeverDeleted)
{
    Request held(1);
    Request queued(3);
    ASSERT_EQ(Submit(render, held), STATUS_PENDING);
    ASSERT_EQ(Submit(render, queued), STATUS_PENDING);
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
    PKSSTREAM_POINTER clone = nullptr;
    // With no cancel callback the pin has no way to ask for this clone back, so closing must
    // release the held request by itself.
    ASSERT_EQ(KsStreamPointerClone(edge, nullptr, 0, &clone), STATUS_SUCCESS);
    // Ejecting takes the edge off the held request, leaving it to the clone, and puts the edge on
    // the three queued frames.
    KsStreamPointerUnlock(edge, TRUE);
    Platform::Ks::ClosePin(render);
    render = nullptr;
    EXPECT_EQ(held.Completions, 1);
    EXPECT_EQ(queued.Completions, 1);
    EXPECT_EQ(queued.Status, STATUS_CANCELLED);
}

// Once a request is queued, nothing the pin does with it takes memory: its completion (at
// DISPATCH_LEVEL, under a driver's processing), its cancel, the stop that cancels what is queued
// and tells the clones that asked, and the pin's close all run while every allocation of the
// thread is refused, and each request completes once.
TEST_F(KsStreamingTest, CompletionsCancelsStopsAndClosesTakeNoMemory)
{
    static int told = 0;
    told = 0;
    auto onCancel = [](PKSSTREAM_POINTER clone) {
        ++told;
        KsStreamPointerDelete(clone);
    };
    // While it lives, every allocation of the thread is refused.
    struct Refused {
        // The flag is lifted by the destructor, so a failed ASSERT that returns early cannot leave
        // later tests without a heap.
        Refused() { KsTest::HeapRefused = true; }
        ~Refused() { KsTest::HeapRefused = false; }
    };
    Request completed(1);
    Request cancelled(1);
    Request stopped(2);
    Request closed(1);
    for (Request* request : {&completed, &cancelled, &stopped})
        ASSERT_EQ(Submit(render, *request), STATUS_PENDING);
    // Pause and stop add four entries in all: 0>1, 1>2, 2>1 and 1>0. Growing the vector during the
    // stop would allocate while that is refused.
    Script::Steps.reserve(8); // the script's own record of the stop's step
    ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
    {
        Refused refused;
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
        ASSERT_NE(edge, nullptr);
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        KsStreamPointerUnlock(edge, TRUE);
        KeLowerIrql(irql);
        EXPECT_TRUE(IoCancelIrp(cancelled.Irp));
        edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
        PKSSTREAM_POINTER clone = nullptr;
        ASSERT_EQ(KsStreamPointerClone(edge, onCancel, 0, &clone), STATUS_SUCCESS);
        // Both frames of the stopped request remain queued, and the clone holds the first, so the
        // stop has to cancel the queue and call the clone back.
        KsStreamPointerUnlock(edge, FALSE);
        ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_STOP), STATUS_SUCCESS);
    }
    // Queuing lies outside the promise, so this request is submitted between the two refused
    // scopes, while the pin is in stop.
    ASSERT_EQ(Submit(render, closed), STATUS_PENDING);
    {
        Refused refused;
        Platform::Ks::ClosePin(render);
        render = nullptr;
    }
    EXPECT_EQ(told, 1);
    const std::pair<Request*, NTSTATUS> ends[] = {
        {&completed, STATUS_SUCCESS}, {&cancelled, STATUS_CANCELLED}, {&stopped, STATUS_CANCELLED}, {&closed, STATUS_CANCELLED}};
    for (const auto& [request, status] : ends) {
        EXPECT_EQ(request->Completions, 1);
        EXPECT_EQ(request->Status, status);
    }
}

// Lives on the test's stack, so Release only counts and deletes nothing. The count starts at 1 for
// the test's own reference and can still be read after the pin has closed.
struct CountingClock final : IKsReferenceClock {
    ULONG AddRef() override { return ++References; }
    ULONG Release() override { return --References; }
    LONGLONG GetTime() override { return 1234; }
    ULONG References = 1;
};

TEST_F(KsStreamingTest, APinHandsOutTheReferenceClockItWasGiven)
{
    PIKSREFERENCECLOCK clock = nullptr;
    EXPECT_EQ(KsPinGetReferenceClockInterface(capture, &clock), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(clock, nullptr);
    CountingClock given;
    Platform::Ks::SetPinReferenceClock(capture, &given);
    ASSERT_EQ(KsPinGetReferenceClockInterface(capture, &clock), STATUS_SUCCESS);
    EXPECT_EQ(clock->GetTime(), 1234);
    // Gives back the reference that came with the interface; otherwise the final count could not
    // return to 1.
    clock->Release();
    Platform::Ks::ClosePin(capture);
    capture = nullptr;
    EXPECT_EQ(given.References, 1u) << "the pin let go of its reference when it closed";
}

} // namespace
