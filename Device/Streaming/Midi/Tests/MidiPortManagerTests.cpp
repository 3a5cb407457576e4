/*
 * Runs the port manager, its capture and render clients and the scheduler together. Capture tests
 * send events in through the scheduler and compare what the client's owner takes or what is read
 * from the client's FIFO. Render tests submit byte buffers, pull packets back out of the scheduler
 * and watch when each buffer is reported done. The rest cover layout changes, the counts of
 * running and hidden clients, and opens that are refused. Clients come from the manager and go
 * back to it, and they exchange data only while they hold the current layout identifier.
 */
#include "Device/Streaming/Midi/Tests/MidiTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <vector>

using namespace MidiTest;

namespace {

using Bytes = std::vector<uint8_t>;

// Raw input events of 1 to 3 bytes (kinds 0x89 to 0x8B).
MidiEvent Raw(const Bytes& bytes)
{
    // The kind carries the byte count: three bytes give 0x88 + 3 = 0x8B. The empty braces zero the
    // bytes that the copy does not fill, so they hold known values.
    MidiEvent e{static_cast<uint8_t>(0x88 + bytes.size()), {}};
    std::copy(bytes.begin(), bytes.end(), e.Bytes.begin());
    return e;
}

// Gives each test one running capture client on port 0, whose owner records what it is handed.
class MidiCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client = engine.manager->OpenCaptureClient(&owner, 0);
        engine.manager->SetCaptureClientActive(client, true);
    }
    // Closes whatever the field points to, so a test that reopens the client must store the new
    // pointer there.
    void TearDown() override { engine.manager->CloseCaptureClient(client); }

    // Goes through the scheduler, so tests need not name a configuration identifier as a direct
    // DeliverCapture call does. The result is S_OK on delivery and -1 when no client is running.
    HRESULT Deliver(const MidiEvent& e, int64_t t = 0, ULONG port = 0)
    {
        return engine.scheduler.SendToClients(0, t, port, e);
    }

    Engine engine;
    // Destroyed before the engine, since members go in reverse order; TearDown has closed the
    // client that refers to it by then.
    CaptureOwner owner;
    MidiCaptureClient* client = nullptr;
};

} // namespace

TEST_F(MidiCaptureTest, RawBytesBecomeMessagesAndSysExPieces)
{
    struct Case {
        const char* Name;
        std::vector<Bytes> In; // one raw event each
        // Time, bytes, and a flag that is true for a whole message and false for a piece of SysEx.
        std::vector<CapturedMessage> Out;
    };
    // The expected time is the index of the raw event that finished the message or piece. In the
    // first case 0x90 0x40 arrives in event 0 and 0x7F in event 1, so the note is stamped 1.
    const Case cases[] = {
        {"message across events", {{0x90, 0x40}, {0x7F}}, {{1, {0x90, 0x40, 0x7F}, true}}},
        {"running status", {{0x90, 0x3C, 0x64}, {0x3E, 0x40}}, {{0, {0x90, 0x3C, 0x64}, true}, {1, {0x90, 0x3E, 0x40}, true}}},
        {"two-byte running status", {{0xC0, 0x05, 0x06}}, {{0, {0xC0, 0x05}, true}, {0, {0xC0, 0x06}, true}}},
        {"sysex pieces", {{0xF0, 0x01, 0x02}, {0x03, 0xF7}}, {{0, {0xF0, 0x01, 0x02}, false}, {1, {0x03, 0xF7}, false}}},
        {"real time inside sysex",
         {{0xF0, 0x01, 0xF8}, {0x02, 0xF7}},
         {{0, {0xF0, 0x01}, false}, {0, {0xF8}, true}, {1, {0x02, 0xF7}, false}}},
        // A status byte ends an unfinished SysEx and starts its own message,
        // with the running-status messages after it; F0 starts the next SysEx.
        {"status byte ends sysex",
         {{0xF0, 0x01, 0x02}, {0x90, 0x40, 0x7F}, {0x41, 0x7F}},
         {{0, {0xF0, 0x01, 0x02}, false}, {1, {0xF7}, false}, {1, {0x90, 0x40, 0x7F}, true}, {2, {0x90, 0x41, 0x7F}, true}}},
        {"F0 ends sysex and starts the next",
         {{0xF0, 0x01, 0xF0}, {0x02, 0xF7}},
         {{0, {0xF0, 0x01}, false}, {0, {0xF7}, false}, {0, {0xF0}, false}, {1, {0x02, 0xF7}, false}}},
        {"system common", {{0xF1, 0x23, 0xF2}, {0x01, 0x02, 0xF6}}, {{0, {0xF1, 0x23}, true}, {1, {0xF2, 0x01, 0x02}, true}, {1, {0xF6}, true}}},
        // Undefined status bytes are dropped on their own and start nothing.
        {"undefined F4", {{0xF4, 0x40, 0x41}, {0x42, 0x90, 0x40}, {0x7F}}, {{2, {0x90, 0x40, 0x7F}, true}}},
        {"undefined F5 then data", {{0xF5, 0x01, 0x02}, {0x03, 0x04, 0x05}, {0x06, 0x07, 0x08}}, {}},
        // A status byte in the middle of a message starts the next one.
        {"interrupted message", {{0x90, 0x40, 0xB0}, {0x07, 0x64}}, {{1, {0xB0, 0x07, 0x64}, true}}},
        {"stray data bytes", {{0x01, 0x02, 0x03}}, {}},
    };
    for (const Case& c : cases) {
        // The owner outlives the client, so its record of the previous case has to be emptied
        // separately.
        owner.Taken.clear();
        engine.manager->CloseCaptureClient(client); // a fresh parser for each case
        client = engine.manager->OpenCaptureClient(&owner, 0);
        engine.manager->SetCaptureClientActive(client, true);
        for (size_t i = 0; i < c.In.size(); ++i)
            EXPECT_EQ(Deliver(Raw(c.In[i]), static_cast<int64_t>(i)), S_OK);
        EXPECT_EQ(owner.Taken, c.Out) << c.Name;
    }
}

TEST_F(MidiCaptureTest, UsbMidiEventsAreWholeMessagesOrSysExPieces)
{
    Deliver(Packet(5, 0xF7));
    // Kind 5 serves two purposes and the byte decides: 0xF7 ends a SysEx and is flagged as a
    // piece, while 0xF6 is a whole message.
    Deliver(Packet(5, 0xF6));
    Deliver(Packet(4, 0xF0, 0x01, 0x02));
    // The SysEx begun by the packet before is still open, yet no 0xF7 is added here, unlike the
    // raw case where a status byte ends the SysEx.
    Deliver(Packet(9, 0x90, 0x40, 0x7F));
    Deliver(Packet(15, 0xF8));
    Deliver(Packet(0, 0x90, 0x40, 0x7F)); // reserved kinds carry nothing
    Deliver(Packet(1, 0x90, 0x40, 0x7F));
    EXPECT_EQ(owner.Taken, (std::vector<CapturedMessage>{{0, {0xF7}, false},
                                                         {0, {0xF6}, true},
                                                         {0, {0xF0, 0x01, 0x02}, false},
                                                         {0, {0x90, 0x40, 0x7F}, true},
                                                         {0, {0xF8}, true}}));
    // Seven packets were sent; the two with reserved kinds are not counted as deliveries.
    EXPECT_EQ(client->GetDeliveryCount(), 5);
    EXPECT_EQ(client->GetDeliveriesInProgress(), 0);
}

TEST_F(MidiCaptureTest, QueuedSysExPiecesShareOneEntryAndKeepOrder)
{
    owner.QueueInFifo = true;
    Deliver(Raw({0xF0, 0x01, 0x02}), 10);
    // The owner is signalled for the first entry only. The count is still 1 after the next two
    // deliveries, because the FIFO already holds data.
    EXPECT_EQ(owner.DataSignals, 1);
    Deliver(Raw({0x03, 0xF7}), 20);
    owner.QueueInFifo = false; // the FIFO is not empty: still queued, to stay in order
    Deliver(Packet(9, 0x90, 0x40, 0x7F), 30);
    EXPECT_TRUE(owner.Taken.empty());
    EXPECT_EQ(owner.DataSignals, 1);

    // The second piece is appended to the first, so the joined entry has five bytes and keeps time
    // 10; the 20 of the second piece is not reported.
    EXPECT_EQ(ReadAll(*client), (std::vector<CapturedMessage>{{10, {0xF0, 0x01, 0x02, 0x03, 0xF7}, false},
                                                              {30, {0x90, 0x40, 0x7F}, true}}));
    // Both start with values the read must replace, which shows that reading an empty FIFO still
    // writes time 0 and a false flag.
    int64_t t = -1;
    bool complete = true;
    uint8_t buffer[4];
    EXPECT_EQ(client->ReadMessage(t, buffer, sizeof buffer, complete), 0);
    EXPECT_EQ(t, 0);
    EXPECT_FALSE(complete);
}

TEST_F(MidiCaptureTest, DeliveryNeedsARunningClientOnThePortAndTheCurrentLayout)
{
    CaptureOwner otherOwner;
    MidiCaptureClient* other = engine.manager->OpenCaptureClient(&otherOwner, 1); // not running
    Deliver(Packet(15, 0xF8), 0, 1);
    EXPECT_TRUE(otherOwner.Taken.empty());
    engine.manager->SetCaptureClientActive(other, true);
    Deliver(Packet(15, 0xF8), 0, 1);
    EXPECT_EQ(otherOwner.Taken.size(), 1u);
    EXPECT_TRUE(owner.Taken.empty());

    // A configuration identifier other than the manager's delivers nothing.
    EXPECT_EQ(engine.manager->DeliverCapture(9, 0, 0, Packet(15, 0xF8)), -1);
    // No running client at all: nothing either.
    engine.manager->SetCaptureClientActive(client, false);
    engine.manager->SetCaptureClientActive(other, false);
    EXPECT_EQ(Deliver(Packet(15, 0xF8), 0, 1), -1);
    // Only this client is closed here; the fixture's own client is left to TearDown.
    engine.manager->CloseCaptureClient(other);
}

TEST_F(MidiCaptureTest, StaleClientGetsLayoutCallbacksUntilItTakesTheNewLayout)
{
    // The client was opened under the earlier layout and becomes stale with this call.
    ASSERT_EQ(engine.scheduler.SetConfiguration(Layout(2, 2, 2)), S_OK);
    EXPECT_EQ(owner.Layouts, (std::vector<ULONG>{2})); // running: told at once
    Deliver(Packet(15, 0xF8));
    Deliver(Packet(15, 0xFA));
    // One callback came from the change itself and one from each of the two events that were
    // withheld.
    EXPECT_EQ(owner.Layouts, (std::vector<ULONG>{2, 2, 2}));
    EXPECT_TRUE(owner.Taken.empty());
    client->SetLayoutId(2);
    Deliver(Packet(15, 0xFC));
    // Only the event sent after the client took layout 2 arrives; the two withheld ones are not
    // replayed.
    EXPECT_EQ(owner.Taken, (std::vector<CapturedMessage>{{0, {0xFC}, true}}));
}

TEST(MidiPortManagerTests, FirstStartAndLastStopNotifyTheScheduler)
{
    Engine engine;
    CaptureOwner co;
    RenderOwner ro;
    MidiCaptureClient* a = engine.manager->OpenCaptureClient(&co, 0);
    MidiCaptureClient* b = engine.manager->OpenCaptureClient(&co, 1);
    MidiRenderClient* r = engine.manager->OpenRenderClient(&ro, 0);
    // Taken after the opens, so that any requests made during setup do not affect the differences
    // checked below.
    const int base = engine.core.StreamingRequests;

    // The result is 1 when the state changes and 0 when the client was already in it.
    EXPECT_EQ(engine.manager->SetCaptureClientActive(a, true), 1);
    EXPECT_EQ(engine.manager->SetCaptureClientActive(a, true), 0);
    EXPECT_EQ(engine.manager->SetCaptureClientActive(b, true), 1);
    // Starting the second client adds no request, because the first had already started streaming.
    // Likewise only the stop that leaves no client running adds one.
    EXPECT_EQ(engine.core.StreamingRequests, base + 1);
    EXPECT_EQ(engine.manager->SetCaptureClientActive(a, false), 1);
    EXPECT_EQ(engine.core.StreamingRequests, base + 1);
    EXPECT_EQ(engine.manager->SetCaptureClientActive(b, false), 1);
    EXPECT_EQ(engine.core.StreamingRequests, base + 2);
    EXPECT_FALSE(engine.manager->AnyClientRunning());

    // A render client starts with its first buffer and stops on request.
    const uint8_t clock = 0xF8;
    EXPECT_EQ(r->Submit(0, &clock, 1), 0);
    EXPECT_TRUE(r->IsRunning());
    EXPECT_TRUE(engine.manager->AnyClientRunning());
    EXPECT_EQ(engine.manager->StopRenderClient(r), 0);
    // A repeated stop gives 1 where the first gave 0, so these results cannot be read like those
    // of SetCaptureClientActive.
    EXPECT_EQ(engine.manager->StopRenderClient(r), 1);
    EXPECT_FALSE(engine.manager->AnyClientRunning());

    engine.manager->CloseCaptureClient(a);
    engine.manager->CloseCaptureClient(b);
    engine.manager->CloseRenderClient(r);
}

TEST(MidiPortManagerTests, HiddenPortCountsComeBackToZero)
{
    Engine engine;
    // The signed lists make capture port 1 and render port 0 hidden and leave capture port 0
    // visible.
    engine.scheduler.SetConfiguration(Layout(2, 2, 2, {-1, 2}, {1, -2}));
    CaptureOwner co;
    RenderOwner ro;
    MidiCaptureClient* hiddenIn = engine.manager->OpenCaptureClient(&co, 1);
    MidiCaptureClient* visibleIn = engine.manager->OpenCaptureClient(&co, 0);
    MidiRenderClient* hiddenOut = engine.manager->OpenRenderClient(&ro, 0);
    EXPECT_TRUE(engine.manager->AnyHiddenClientOpen());
    EXPECT_FALSE(engine.manager->AnyHiddenClientRunning());

    engine.manager->SetCaptureClientActive(visibleIn, true);
    EXPECT_FALSE(engine.manager->AnyHiddenClientRunning());
    engine.manager->SetCaptureClientActive(hiddenIn, true);
    EXPECT_TRUE(engine.manager->AnyHiddenClientRunning());
    engine.manager->SetCaptureClientActive(hiddenIn, false);
    // Matches the configuration set above; a Submit under an outdated identifier is answered with
    // E_PENDING.
    hiddenOut->SetLayoutId(2);
    const uint8_t clock = 0xF8;
    hiddenOut->Submit(0, &clock, 1);
    EXPECT_TRUE(engine.manager->AnyHiddenClientRunning());

    // The ports become visible while the clients are open and running: closing
    // them must still undo what opening and starting them counted.
    engine.manager->SetCaptureClientActive(visibleIn, false);
    engine.manager->StopRenderClient(hiddenOut);
    engine.scheduler.SetConfiguration(Layout(3, 2, 2));
    engine.manager->SetCaptureClientActive(hiddenIn, true);
    hiddenOut->Submit(0, &clock, 1);
    engine.manager->CloseCaptureClient(hiddenIn);
    engine.manager->CloseRenderClient(hiddenOut);
    EXPECT_FALSE(engine.manager->AnyHiddenClientRunning());
    // Closing has to go by what was counted at open. Two hidden clients were counted, and going by
    // the ports' present visibility would leave them counted for good.
    EXPECT_FALSE(engine.manager->AnyHiddenClientOpen());
    engine.manager->CloseCaptureClient(visibleIn);
}

TEST(MidiPortManagerTests, OneWriteDonePerReferencedBuffer)
{
    Engine engine;
    RenderOwner ro;
    MidiRenderClient* r = engine.manager->OpenRenderClient(&ro, 0);
    const Bytes twoSysEx{0xF0, 0x01, 0x02, 0x03, 0x04, 0xF7, 0x90, 0x40, 0x7F, 0xF0, 0x05, 0x06, 0x07, 0x08, 0xF7};
    const Bytes oneSysEx{0xF0, 0x01, 0xF7};
    const Bytes notes{0x90, 0x40, 0x7F, 0x80, 0x40, 0x00};

    // The result 1 means that queued SysEx still refers to the caller's buffer, which must stay
    // valid until it is reported done. The notes below give 0 and never show up as done.
    EXPECT_EQ(r->Submit(0, twoSysEx.data(), static_cast<ULONG>(twoSysEx.size())), 1);
    EXPECT_EQ(r->Submit(0, oneSysEx.data(), static_cast<ULONG>(oneSysEx.size())), 1);
    EXPECT_EQ(r->Submit(0, notes.data(), static_cast<ULONG>(notes.size())), 0);

    // Read packet by packet: the first buffer is done only with the last
    // bytes of its second message (the fifth packet), the second with its only one.
    std::vector<size_t> doneAfterPacket;
    for (;;) {
        MidiEvent e;
        int64_t wait;
        ASSERT_EQ(engine.scheduler.ReadFromPort(0, 0, e, wait), S_OK);
        if (e.Kind == MidiKind::None)
            break;
        doneAfterPacket.push_back(ro.Done.size());
    }
    // The first buffer makes five packets: two for each six-byte SysEx and one for the note
    // between them. The second buffer makes the sixth packet, and the two notes make the last two,
    // which complete no buffer.
    EXPECT_EQ(doneAfterPacket, (std::vector<size_t>{0, 0, 0, 0, 1, 2, 2, 2}));
    EXPECT_EQ(ro.Done, (std::vector<const uint8_t*>{twoSysEx.data(), oneSysEx.data()}));
    engine.manager->CloseRenderClient(r);
}

TEST(MidiPortManagerTests, SubmitIsRefusedWhenNoBufferRecordCanBeReserved)
{
    Engine engine;
    RenderOwner ro;
    MidiRenderClient* r = engine.manager->OpenRenderClient(&ro, 0);
    const Bytes twoSysEx{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7};
    {
        // Allocations with this tag fail until the end of the block, so the Submit after it can
        // succeed.
        Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(Midi::kObjectTag));
        EXPECT_EQ(r->Submit(0, twoSysEx.data(), static_cast<ULONG>(twoSysEx.size())), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(r->IsRunning());
    EXPECT_FALSE(engine.manager->AnyClientRunning());

    // With the record reserved, the two messages share it and the buffer is
    // reported done once, after both.
    EXPECT_EQ(r->Submit(0, twoSysEx.data(), static_cast<ULONG>(twoSysEx.size())), 1);
    // Just these two packets come out, which also shows that the refused Submit left nothing
    // queued.
    EXPECT_EQ(engine.Drain(0), (std::vector<MidiEvent>{Packet(7, 0xF0, 0x01, 0xF7), Packet(7, 0xF0, 0x02, 0xF7)}));
    EXPECT_EQ(ro.Done, (std::vector<const uint8_t*>{twoSysEx.data()}));
    engine.manager->CloseRenderClient(r);
}

TEST(MidiPortManagerTests, RenderClientsHearOfANewLayoutOnlyWhileRunning)
{
    Engine engine;
    RenderOwner running, idle;
    MidiRenderClient* a = engine.manager->OpenRenderClient(&running, 0);
    MidiRenderClient* b = engine.manager->OpenRenderClient(&idle, 1);
    const uint8_t clock = 0xF8;
    a->Submit(0, &clock, 1);
    engine.scheduler.SetConfiguration(Layout(4, 2, 2));
    EXPECT_EQ(running.Layouts, (std::vector<ULONG>{4}));
    EXPECT_TRUE(idle.Layouts.empty());
    MidiStreamerConfiguration layout;
    EXPECT_EQ(engine.manager->GetLayout(layout), S_OK);
    EXPECT_EQ(layout.ConfigurationID, 4u);
    // The client still holds the old layout identifier, so its data is held off even though it was
    // told of the change.
    EXPECT_EQ(a->Submit(0, &clock, 1), E_PENDING);
    engine.manager->CloseRenderClient(a);
    engine.manager->CloseRenderClient(b);
}

TEST(MidiPortManagerTests, CaptureClientBeyondThePortCountIsRefused)
{
    Engine engine;
    MidiStreamerConfiguration layout;
    ASSERT_EQ(engine.manager->GetLayout(layout), S_OK);
    // The port count is unsigned, so with no ports the subtraction below would wrap to a huge
    // index instead of naming the last port.
    ASSERT_GT(layout.NumCapturePorts, 0u);
    CaptureOwner owner;
    // Ports are numbered from 0, which makes the count itself the first index out of range.
    EXPECT_EQ(engine.manager->OpenCaptureClient(&owner, layout.NumCapturePorts), nullptr);
    EXPECT_EQ(engine.manager->OpenCaptureClient(&owner, 15), nullptr);
    MidiCaptureClient* last = engine.manager->OpenCaptureClient(&owner, layout.NumCapturePorts - 1);
    ASSERT_NE(last, nullptr);
    engine.manager->CloseCaptureClient(last);
}

TEST(MidiPortManagerTests, FailedOpenChangesNothing)
{
    Engine engine;
    CaptureOwner co;
    RenderOwner ro;
    // Declared after the engine, so the engine's own allocations are made before the failures
    // begin.
    Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::EveryOfTag(Midi::kObjectTag));
    EXPECT_EQ(engine.manager->OpenCaptureClient(&co, 0), nullptr);
    EXPECT_EQ(engine.manager->OpenRenderClient(&ro, 0), nullptr);
    EXPECT_FALSE(engine.manager->AnyHiddenClientOpen());
}

TEST(MidiPortManagerTests, ManagerIsTheSchedulersSinkForItsLifetime)
{
    FakeCore core;
    MidiEventScheduler scheduler(nullptr, &core);
    // Set before the manager exists, so the manager must pick up the layout without having seen
    // the change happen.
    scheduler.SetConfiguration(Layout(8, 1, 1));
    {
        MidiPortManager manager(&scheduler);
        EXPECT_EQ(scheduler.GetSink(), &manager);
        MidiStreamerConfiguration layout;
        manager.GetLayout(layout);
        EXPECT_EQ(layout.ConfigurationID, 8u);
    }
    // The manager detaches itself when destroyed; otherwise the scheduler, which lives longer,
    // would keep a dangling pointer.
    EXPECT_EQ(scheduler.GetSink(), nullptr);
}
