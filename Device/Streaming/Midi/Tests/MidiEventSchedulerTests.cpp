#include "Device/Streaming/Midi/Tests/MidiTestRig.h"
#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Platform/Clock/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

using namespace MidiTest;

namespace {

class MidiSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override { client = engine.manager->OpenRenderClient(&owner, 0); }
    void TearDown() override { engine.manager->CloseRenderClient(client); }

    HRESULT Submit(const std::vector<uint8_t>& bytes, int64_t t = 0, MidiRenderClient* c = nullptr)
    {
        return (c ? c : client)->Submit(t, bytes.data(), static_cast<ULONG>(bytes.size()));
    }

    Engine engine;
    RenderOwner owner;
    MidiRenderClient* client = nullptr;
};

} // namespace

TEST_F(MidiSchedulerTest, RunningStatusGivesWholeMessages)
{
    const std::vector<uint8_t> bytes{0x90, 0x40, 0x7F, 0x40, 0x00};
    EXPECT_EQ(Submit(bytes), 0); // nothing refers to the buffer afterwards
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(9, 0x90, 0x40, 0x7F), Packet(9, 0x90, 0x40, 0x00)}));
    EXPECT_TRUE(owner.Done.empty());
}

TEST_F(MidiSchedulerTest, MessageSplitAcrossBuffersKeepsTheFirstTimeStamp)
{
    const std::vector<uint8_t> a{0x90, 0x40}, b{0x7F};
    Submit(a, 100);
    EXPECT_TRUE(engine.Drain(0).empty()); // unfinished messages are never sent
    Submit(b, 500);
    MidiEvent e;
    int64_t wait;
    ASSERT_EQ(engine.scheduler.ReadFromPort(100, 0, e, wait), S_OK);
    EXPECT_EQ(e, Packet(9, 0x90, 0x40, 0x7F));
}

TEST_F(MidiSchedulerTest, ShortMessagesAndSysExFromOneBuffer)
{
    struct Case {
        std::vector<uint8_t> In;
        std::vector<MidiEvent> Out;
    };
    const Case cases[] = {
        // A status byte inside a message drops the unfinished one.
        {{0x90, 0x40, 0xB0, 0x07, 0x64}, {Packet(11, 0xB0, 0x07, 0x64)}},
        // Real time overtakes the SysEx it interrupted; the SysEx skips it.
        {{0xF0, 0x01, 0xF8, 0x02, 0xF7}, {Packet(15, 0xF8), Packet(4, 0xF0, 0x01, 0x02), Packet(5, 0xF7)}},
        {{0x90, 0x40, 0xFE, 0x7F}, {Packet(15, 0xFE), Packet(9, 0x90, 0x40, 0x7F)}},
        {{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7}, {Packet(4, 0xF0, 0x01, 0x02), Packet(7, 0x03, 0x04, 0xF7)}},
        {{0xF0, 0x01, 0xF7}, {Packet(7, 0xF0, 0x01, 0xF7)}},
        {{0xF0, 0xF7}, {Packet(6, 0xF0, 0xF7)}},
        // A SysEx interrupted by a status byte is sent as far as it went.
        {{0xF0, 0x01, 0x02, 0x03, 0x04, 0x90, 0x40, 0x7F},
         {Packet(4, 0xF0, 0x01, 0x02), Packet(6, 0x03, 0x04), Packet(9, 0x90, 0x40, 0x7F)}},
        // System common, a stray data byte, running status dropped by F-status.
        {{0xF1, 0x23, 0xF2, 0x01, 0x02, 0xF6, 0x05, 0xC0, 0x07, 0x08},
         {Packet(2, 0xF1, 0x23), Packet(3, 0xF2, 0x01, 0x02), Packet(5, 0xF6), Packet(15, 0x05),
          Packet(12, 0xC0, 0x07), Packet(12, 0xC0, 0x08)}},
        // Undefined real-time bytes are dropped; a lone F7 swallows data until the next status.
        {{0xF9, 0xFD, 0xF7, 0x11, 0x22, 0x80, 0x3C, 0x00}, {Packet(8, 0x80, 0x3C, 0x00)}},
    };
    for (const Case& c : cases) {
        const HRESULT r = Submit(c.In);
        EXPECT_EQ(engine.Drain(0), c.Out) << ::testing::PrintToString(c.In);
        // Each buffer a SysEx was read from is reported done once, after its last packet.
        const bool sysEx = std::find(c.In.begin(), c.In.end(), 0xF0) != c.In.end();
        EXPECT_EQ(r, sysEx ? 1 : 0);
        EXPECT_EQ(owner.Done.size(), sysEx ? 1u : 0u);
        owner.Done.clear();
    }
}

TEST_F(MidiSchedulerTest, EqualTimeStampsKeepArrivalOrderAndEarlierOvertakes)
{
    Submit({0x90, 0x01, 0x01}, 50);
    Submit({0x90, 0x02, 0x02}, 50);
    Submit({0x90, 0x03, 0x03}, 10);
    Submit({0x90, 0x04, 0x04}, 50);
    const auto packets = engine.Drain(0);
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].Bytes[1], 3);
    EXPECT_EQ(packets[1].Bytes[1], 1);
    EXPECT_EQ(packets[2].Bytes[1], 2);
    EXPECT_EQ(packets[3].Bytes[1], 4);
}

// Buffers of one to three notes at times from a small set, so that buffers land after the
// latest, before the earliest, right after the one queued last and among other times: the
// port sends them in time order, equal times in the order they came.
TEST_F(MidiSchedulerTest, MessagesLeaveInTimeOrderWhereverTheyAreQueued)
{
    struct Queued {
        int64_t Time;
        uint8_t Note, Velocity;
    };
    std::vector<Queued> queued;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 16) % range;
    };
    for (int buffer = 0; buffer < 400; ++buffer) {
        const int64_t time = buffer % 50 == 49 ? 0 : 100 * static_cast<int64_t>(next(12));
        std::vector<uint8_t> bytes;
        for (uint32_t n = 1 + next(3); n-- > 0;) {
            const auto id = static_cast<uint16_t>(queued.size());
            queued.push_back({time, static_cast<uint8_t>(id & 0x7F), static_cast<uint8_t>(id >> 7)});
            bytes.insert(bytes.end(), {0x90, queued.back().Note, queued.back().Velocity});
        }
        Submit(bytes, time);
    }
    std::stable_sort(queued.begin(), queued.end(), [](const Queued& a, const Queued& b) { return a.Time < b.Time; });
    std::vector<MidiEvent> expected;
    for (const Queued& q : queued)
        expected.push_back(Packet(9, 0x90, q.Note, q.Velocity));
    EXPECT_EQ(engine.Drain(0), expected);
}

// A client writing far faster than the port sends: the port keeps a bounded number of
// messages and drops the rest of the buffer, and the room comes back as messages are sent
// or dropped at the client's stop.
TEST_F(MidiSchedulerTest, AFloodFillsThePortToItsLimitAndNoFurther)
{
    constexpr uint32_t kLimit = MidiEventQueue::kMaxEventsInUse;
    std::vector<uint8_t> flood(kLimit + 1000, 0x00);
    flood[0] = 0xC0; // one program change, then each byte another by running status
    const int64_t later = PerfCounterNow100ns() + 2LL * 24 * 3600 * 10'000'000; // two days on
    for (const bool sendFirst : {true, false}) {
        SCOPED_TRACE(sendFirst);
        EXPECT_EQ(Submit(flood, sendFirst ? 0 : later), 0);
        EXPECT_EQ(Submit({0x90, 0x40, 0x7F}), 0); // no room: not queued
        if (sendFirst)
            EXPECT_EQ(engine.Drain(0).size(), kLimit);
        else
            EXPECT_EQ(engine.manager->StopRenderClient(client), 0); // due far ahead: dropped
        EXPECT_EQ(Submit({0x90, 0x41, 0x7F}), 0);
        EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(9, 0x90, 0x41, 0x7F)}));
    }
}

TEST_F(MidiSchedulerTest, WaitTellsWhenTheNextEventIsDue)
{
    Submit({0x90, 0x40, 0x7F, 0x40, 0x00}, 1000);
    Submit({0xF8}, 1500);
    MidiEvent e;
    int64_t wait;
    ASSERT_EQ(engine.scheduler.ReadFromPort(400, 0, e, wait), S_OK);
    EXPECT_EQ(e.Kind, MidiKind::None);
    EXPECT_EQ(wait, 600);

    ASSERT_EQ(engine.scheduler.ReadFromPort(1000, 0, e, wait), S_OK);
    EXPECT_EQ(e, Packet(9, 0x90, 0x40, 0x7F));
    EXPECT_EQ(wait, 0); // the second note is due as well
    ASSERT_EQ(engine.scheduler.ReadFromPort(1000, 0, e, wait), S_OK);
    EXPECT_EQ(wait, 500); // only the clock byte is left, later
    ASSERT_EQ(engine.scheduler.ReadFromPort(1499, 0, e, wait), S_OK);
    EXPECT_EQ(e.Kind, MidiKind::None);
    EXPECT_EQ(wait, 1);
}

TEST_F(MidiSchedulerTest, RefusesStaleConfigurationsAndPortsWithoutQueue)
{
    // Two render ports in the configuration but a queue for only one of them.
    Engine small(2, 1, 1);
    RenderOwner o;
    MidiRenderClient* port1 = small.manager->OpenRenderClient(&o, 1);
    MidiRenderClient* port0 = small.manager->OpenRenderClient(&o, 0);
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(port1->Submit(0, note, 3), E_PENDING);
    MidiEvent e;
    int64_t wait;
    EXPECT_EQ(small.scheduler.ReadFromPort(0, 1, e, wait), E_INVALIDARG);
    EXPECT_EQ(small.scheduler.ReadFromPort(0, 5, e, wait), E_INVALIDARG);

    port0->SetLayoutId(7);
    EXPECT_EQ(port0->Submit(0, note, 3), E_PENDING);
    EXPECT_EQ(small.scheduler.Enqueue(1, 0, 0, note, 3, nullptr), E_INVALIDARG);
    port0->SetLayoutId(1);
    EXPECT_EQ(port0->Submit(0, note, 3), 0);
    EXPECT_EQ(small.Drain(0).size(), 1u);
    small.manager->CloseRenderClient(port0);
    small.manager->CloseRenderClient(port1);
}

TEST_F(MidiSchedulerTest, ReadingNeedsASinkAndARunningClient)
{
    MidiEvent e;
    int64_t wait;
    EXPECT_EQ(engine.scheduler.ReadFromPort(0, 0, e, wait), -1); // nobody runs yet
    Submit({0xF8});
    EXPECT_EQ(engine.scheduler.ReadFromPort(0, 0, e, wait), S_OK);
    engine.manager->StopRenderClient(client);
    EXPECT_EQ(engine.scheduler.ReadFromPort(0, 0, e, wait), -1);

    MidiEventScheduler alone(nullptr, nullptr);
    alone.SetPortCount(1);
    alone.SetConfiguration(Layout(1, 1, 0));
    EXPECT_EQ(alone.ReadFromPort(0, 0, e, wait), -1);
    EXPECT_EQ(alone.SendToClients(0, 0, 0, Packet(15, 0xF8)), -1);
}

TEST_F(MidiSchedulerTest, StoppingAClientDropsItsSysExButSendsItsNotes)
{
    RenderOwner otherOwner;
    MidiRenderClient* other = engine.manager->OpenRenderClient(&otherOwner, 0);
    const std::vector<uint8_t> mine{0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02, 0x03, 0xF7, 0xB0, 0x07};
    const std::vector<uint8_t> theirs{0xF0, 0x11, 0x12, 0x13, 0xF7};
    EXPECT_EQ(Submit(mine, 10), 1);
    EXPECT_EQ(Submit(theirs, 20, other), 1);

    EXPECT_EQ(engine.manager->StopRenderClient(client), 0);
    EXPECT_EQ(owner.Done, (std::vector<const uint8_t*>{mine.data()}));
    EXPECT_EQ(engine.manager->StopRenderClient(client), 1);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(9, 0x90, 0x40, 0x7F), Packet(4, 0xF0, 0x11, 0x12),
                                                       Packet(6, 0x13, 0xF7)}));
    EXPECT_EQ(otherOwner.Done, (std::vector<const uint8_t*>{theirs.data()}));

    // Its partial control change went with it.
    EXPECT_EQ(Submit({0x80, 0x3C, 0x00}), 0);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(8, 0x80, 0x3C, 0x00)}));
    engine.manager->CloseRenderClient(other);
}

// A stopped or closed client is never read for again, so what it queued far ahead would stay
// for good: run/submit/stop cycles must not grow the queues. What it queued within the horizon
// (the note-off ending its last note) is still sent, and another client's messages are untouched.
TEST_F(MidiSchedulerTest, StoppedClientsLeaveNothingQueuedBeyondTheHorizon)
{
    Platform::VirtualClockScope clock;
    RenderOwner otherOwner;
    MidiRenderClient* other = engine.manager->OpenRenderClient(&otherOwner, 0);
    constexpr int64_t kDays = 2LL * 24 * 3600 * 10'000'000;
    constexpr int64_t kHorizon = MidiEventScheduler::StoppedClientHorizon100ns;
    const int64_t start = PerfCounterNow100ns();
    EXPECT_EQ(Submit({0x90, 0x3C, 0x40}, start + kDays, other), 0);

    // A closed client's own records go with it, so a stop and a close cycle differ by those.
    uint64_t recordsAfterFirstCycles[2] = {};
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        const int64_t now = PerfCounterNow100ns();
        Submit({0x80, 0x3C, 0x00}, now + kHorizon);        // due at the horizon: kept
        Submit({0x90, 0x40, 0x7F, 0x41, 0x7F}, now + kDays); // far ahead: dropped
        Submit({0xB0, 0x07, 0x64}, now + kHorizon + 1);      // just beyond: dropped
        Submit({0xF8}, now + kDays);                         // real time too
        if (cycle % 2 == 0) {
            EXPECT_EQ(engine.manager->StopRenderClient(client), 0);
        } else {
            engine.manager->CloseRenderClient(client);
            client = engine.manager->OpenRenderClient(&owner, 0);
        }
        clock.Advance(std::chrono::seconds(1));
        EXPECT_EQ(engine.Drain(0, PerfCounterNow100ns()), (std::vector<MidiEvent>{Packet(8, 0x80, 0x3C, 0x00)}));
        const uint64_t records = Platform::Kernel::PoolUsage(Midi::kObjectTag).Blocks;
        if (cycle < 2)
            recordsAfterFirstCycles[cycle] = records;
        EXPECT_EQ(records, recordsAfterFirstCycles[cycle % 2]);
    }
    EXPECT_EQ(engine.Drain(0, start + kDays), (std::vector<MidiEvent>{Packet(9, 0x90, 0x3C, 0x40)}));
    engine.manager->CloseRenderClient(other);
}

// A SysEx message that goes on in the next buffer is sent as far as it goes;
// the bytes that do not fill a packet are held back in the event so the
// buffer they came from is let go at once.
TEST_F(MidiSchedulerTest, OpenSysExReleasesEachBufferAsSoonAsItIsSent)
{
    const std::vector<uint8_t> a{0xF0, 0x01, 0x02, 0x03, 0x04}, b{0x05, 0x06}, c{0x07, 0xF7};
    EXPECT_EQ(Submit(a, 0), 1);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(4, 0xF0, 0x01, 0x02)}));
    EXPECT_EQ(owner.Done, (std::vector<const uint8_t*>{a.data()}));
    MidiEvent e;
    int64_t wait;
    engine.scheduler.ReadFromPort(0, 0, e, wait);
    EXPECT_EQ(wait, 1); // two bytes held back, waiting for more

    EXPECT_EQ(Submit(b, 1), 1);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(4, 0x03, 0x04, 0x05)}));
    EXPECT_EQ(owner.Done.size(), 2u);
    EXPECT_EQ(Submit(c, 2), 1);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(7, 0x06, 0x07, 0xF7)}));
    EXPECT_EQ(owner.Done, (std::vector<const uint8_t*>{a.data(), b.data(), c.data()}));
}

// A buffer that adds nothing to an open SysEx message (only real-time bytes)
// is not referenced by it: the submit answers 0 and no OnWriteDone follows.
TEST_F(MidiSchedulerTest, BufferWithoutSysExBytesIsNotCountedForTheOpenMessage)
{
    const std::vector<uint8_t> a{0xF0, 0x01}, clock{0xF8}, end{0x02, 0xF7};
    EXPECT_EQ(Submit(a), 1);
    EXPECT_EQ(Submit(clock), 0);
    EXPECT_EQ(Submit(end), 1);
    EXPECT_EQ(engine.Drain(0),
              (std::vector<MidiEvent>{Packet(15, 0xF8), Packet(4, 0xF0, 0x01, 0x02), Packet(5, 0xF7)}));
    EXPECT_EQ(owner.Done, (std::vector<const uint8_t*>{a.data(), end.data()}));
}

// A SysEx whose sent bytes already filled whole packets and that then ends
// on a status byte has nothing left to send: it must not block the port.
TEST_F(MidiSchedulerTest, InterruptedSysExWithNothingLeftDoesNotBlockThePort)
{
    const std::vector<uint8_t> a{0xF0, 0x01, 0x02}, b{0x90, 0x40, 0x7F};
    Submit(a);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(4, 0xF0, 0x01, 0x02)}));
    Submit(b);
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(9, 0x90, 0x40, 0x7F)}));
    EXPECT_EQ(owner.Done.size(), 2u);
}

// Stopping a client with an unfinished message, then submitting again, must
// not touch the dropped event (the parse state forgets it).
TEST_F(MidiSchedulerTest, RestartAfterStopWithPartialMessages)
{
    for (const std::vector<uint8_t>& partial : {std::vector<uint8_t>{0x90, 0x40}, {0xF0, 0x01, 0x02, 0x03, 0x04}}) {
        Submit(partial);
        engine.manager->StopRenderClient(client);
        engine.scheduler.DropSysEx();
        EXPECT_EQ(Submit({0x80, 0x3C, 0x00}), 0);
        EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(8, 0x80, 0x3C, 0x00)}));
        engine.manager->StopRenderClient(client);
    }
}

TEST_F(MidiSchedulerTest, DropSysExReleasesEveryQueuedSysEx)
{
    const std::vector<uint8_t> a{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7, 0x90, 0x40, 0x7F, 0xF0, 0x05};
    EXPECT_EQ(Submit(a), 1);
    engine.scheduler.DropSysEx();
    EXPECT_EQ(owner.Done, (std::vector<const uint8_t*>{a.data()}));
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(9, 0x90, 0x40, 0x7F)}));
    // The open message was the client's partial one: the client starts afresh.
    EXPECT_EQ(Submit({0x06, 0xF7}), 0);
}

TEST_F(MidiSchedulerTest, NewEarliestEventAsksTheCoreToStream)
{
    Submit({0x90, 0x01, 0x01}, 100); // the client starts, and its note is the first in the queue
    const int before = engine.core.StreamingRequests;
    Submit({0x90, 0x02, 0x02}, 200); // later: nothing new to do
    EXPECT_EQ(engine.core.StreamingRequests, before);
    Submit({0x90, 0x03, 0x03}, 50); // earlier than everything
    EXPECT_EQ(engine.core.StreamingRequests, before + 1);
    engine.Drain(0);
    Submit({0x90, 0x04, 0x04}, 300); // into the empty queue
    EXPECT_EQ(engine.core.StreamingRequests, before + 2);
}

// The pool refuses in the middle of a buffer: what was parsed is queued and
// every buffer a queued event reads from is still reported done exactly once.
TEST_F(MidiSchedulerTest, OutOfMemoryMidBufferKeepsTheAccountingExact)
{
    const std::vector<uint8_t> a{0xF0, 0x01, 0xF7, 0x90, 0x40, 0x7F, 0xF0, 0x02, 0xF7, 0x90, 0x41, 0x7F};
    for (uint64_t n = 1; n <= 8; ++n) {
        owner.Done.clear();
        engine.scheduler.SetPortCount(2); // fresh pools, so every record is allocated anew
        HRESULT r;
        {
            Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule{Midi::kObjectTag, n, 1});
            r = Submit(a);
        }
        const auto packets = engine.Drain(0);
        EXPECT_EQ(owner.Done.size(), r == 1 ? 1u : 0u) << n;
        EXPECT_LE(packets.size(), 4u);
        engine.manager->StopRenderClient(client);
    }
}

TEST_F(MidiSchedulerTest, ConfigurationIsKeptAndPassedOn)
{
    MidiEventScheduler fresh(nullptr, &engine.core);
    MidiStreamerConfiguration c;
    EXPECT_EQ(fresh.GetConfiguration(c), E_FAIL);
    engine.core.Running = true;
    EXPECT_EQ(fresh.SetConfiguration(Layout(5, 1, 1)), E_FAIL);
    engine.core.Running = false;
    EXPECT_EQ(fresh.SetConfiguration(Layout(5, 1, 1)), S_OK);
    EXPECT_EQ(fresh.GetConfiguration(c), S_OK);
    EXPECT_EQ(c.ConfigurationID, 5u);
    EXPECT_EQ(engine.core.ConfigurationsSeen.back(), 5u);
}

// Time stamps and waits are in 100-ns units of the performance counter, so a
// message due 5 ms from now leaves when the clock has moved 5 ms.
TEST_F(MidiSchedulerTest, DueTimesFollowThePerformanceCounter)
{
    Platform::VirtualClockScope clock;
    Submit({0x90, 0x40, 0x7F}, PerfCounterNow100ns() + 50'000);
    MidiEvent e;
    int64_t wait;
    ASSERT_EQ(engine.scheduler.ReadFromPort(PerfCounterNow100ns(), 0, e, wait), S_OK);
    EXPECT_EQ(e.Kind, MidiKind::None);
    EXPECT_EQ(wait, 50'000);
    clock.Advance(std::chrono::milliseconds(4));
    ASSERT_EQ(engine.scheduler.ReadFromPort(PerfCounterNow100ns(), 0, e, wait), S_OK);
    EXPECT_EQ(e.Kind, MidiKind::None);
    EXPECT_EQ(wait, 10'000);
    clock.Advance(std::chrono::milliseconds(1));
    ASSERT_EQ(engine.scheduler.ReadFromPort(PerfCounterNow100ns(), 0, e, wait), S_OK);
    EXPECT_EQ(e, Packet(9, 0x90, 0x40, 0x7F));
}

// The tick reads a port in batches under the queue's locks once; a batch must give exactly the
// packets, in the order and with the waits, that single reads give, whatever its size.
TEST_F(MidiSchedulerTest, BatchedReadsGiveWhatSingleReadsGive)
{
    // Notes with running status, a SysEx message with a clock byte inside it, a start byte due
    // earlier than the SysEx, and later notes: real time overtakes, SysEx comes out in packets.
    const std::vector<std::vector<uint8_t>> buffers = {
        {0x90, 0x40, 0x7F, 0x41, 0x7F, 0xB0, 0x07, 0x64},
        {0xF0, 0x01, 0x02, 0x03, 0xF8, 0x04, 0x05, 0x06, 0x07, 0xF7},
        {0xFA},
        {0x80, 0x40, 0x00, 0xC0, 0x05},
    };
    const int64_t times[] = {100, 200, 150, 300};
    for (size_t batch : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
        SCOPED_TRACE("batch of " + std::to_string(batch));
        Engine single;
        Engine batched;
        RenderOwner singleOwner, batchedOwner;
        MidiRenderClient* a = single.manager->OpenRenderClient(&singleOwner, 0);
        MidiRenderClient* b = batched.manager->OpenRenderClient(&batchedOwner, 0);
        for (size_t i = 0; i < buffers.size(); ++i) {
            a->Submit(times[i], buffers[i].data(), static_cast<ULONG>(buffers[i].size()));
            b->Submit(times[i], buffers[i].data(), static_cast<ULONG>(buffers[i].size()));
        }
        for (int64_t now : {int64_t{120}, int64_t{160}, int64_t{250}, int64_t{1000}}) {
            std::vector<MidiEvent> expected;
            std::vector<int64_t> expectedWaits;
            MidiEvent e;
            int64_t wait = 0;
            for (;;) {
                ASSERT_EQ(single.scheduler.ReadFromPort(now, 0, e, wait), S_OK);
                if (e.Kind == MidiKind::None)
                    break;
                expected.push_back(e);
                expectedWaits.push_back(wait);
            }
            const int64_t finalWait = wait;

            std::vector<MidiEvent> got;
            std::vector<MidiEvent> out(batch);
            uint32_t count = 0;
            for (;;) {
                ASSERT_EQ(batched.scheduler.ReadPacketsFromPort(now, 0, out, MidiEventQueue::kNoByteLimit, count, wait),
                          S_OK);
                if (count == 0)
                    break;
                got.insert(got.end(), out.begin(), out.begin() + count);
                // A batch ends at its size or after the first packet that leaves a wait.
                const size_t last = got.size() - 1;
                EXPECT_EQ(wait, expectedWaits[last]);
                EXPECT_TRUE(count == batch || wait != 0) << "ended early at packet " << last;
            }
            EXPECT_EQ(got, expected) << "at " << now;
            EXPECT_EQ(wait, finalWait) << "at " << now;
        }
        single.manager->CloseRenderClient(a);
        batched.manager->CloseRenderClient(b);
    }
}

TEST_F(MidiSchedulerTest, BatchedReadEndsOnceItsBytesPassTheAllowance)
{
    const std::vector<uint8_t> notes{0x90, 0x40, 0x7F, 0x41, 0x7F, 0x42, 0x7F, 0x43, 0x7F};
    Submit(notes);
    std::vector<MidiEvent> out(8);
    uint32_t count = 0;
    int64_t wait = 0;
    // Like the tick's credit: a packet is read while the bytes before it are within the allowance.
    ASSERT_EQ(engine.scheduler.ReadPacketsFromPort(0, 0, out, 0, count, wait), S_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(engine.scheduler.ReadPacketsFromPort(0, 0, out, 3, count, wait), S_OK);
    EXPECT_EQ(count, 2u); // 0 then 3 bytes before them; 6 before the next
    ASSERT_EQ(engine.scheduler.ReadPacketsFromPort(0, 0, out, MidiEventQueue::kNoByteLimit, count, wait), S_OK);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(engine.scheduler.ReadPacketsFromPort(0, 0, out, MidiEventQueue::kNoByteLimit, count, wait), S_OK);
    EXPECT_EQ(count, 0u);
}
