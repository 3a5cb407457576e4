// The MIDI filters on the simulated ZQ5100 with its MIDI thru: which filters a
// port layout gets, their descriptors, the synthesizer properties, and plain
// MIDI and DirectMusic frames going out through a render pin and coming back
// through a capture pin.
#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Device/Streaming/Driver/MidiPin.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

using namespace std::chrono_literals;

namespace {

using DriverTest::DriverBench;

TEST(MidiFilterPlan, RenderPortsPairWithTheirGroupsCaptureAndHiddenPortsGetNone)
{
    // The plan pairs ports by group ID. Group 0 has a render and a capture port and gives a paired
    // filter, render port B is alone in group 1, and C is alone in group 2. The port with the
    // negative group -3 gets no filter.
    MidiStreamerConfiguration layout;
    layout.RenderPortNames = {u"A", u"B", u"Hidden"};
    layout.RenderGroupIDs = {0, 1, -3};
    layout.CapturePortNames = {u"A", u"C", u"A again"};
    layout.CaptureGroupIDs = {0, 2, 0};
    // Each plan holds the kind, then the capture index, then the render index, with -1 for a side
    // it lacks. So {MidiRenderOnly, -1, 1} is render port 1 (B), and {MidiCaptureOnly, 1, -1} is
    // capture port 1 (C).
    const std::vector<MidiFilterPlan> expected = {
        {MidiPaired, 0, 0}, {MidiRenderOnly, -1, 1}, {MidiCaptureOnly, 1, -1}};
    EXPECT_EQ(PlanMidiFilters(layout), expected) << "the second capture port of group 0 gets no filter";

    // Letters become upper case, plain spaces vanish and the no-break space turns into an
    // underscore. What is left of this name is cut to 22 characters, which drops "long", and the
    // render-only suffix O follows the cut, so a long name cannot push it out.
    EXPECT_EQ(BuildMidiReferenceString(u"zq5100 MIDI\u00A0Out port name long", MidiRenderOnly),
              u"ZQ5100MIDI_OUTPORTNAMEO");
    EXPECT_EQ(BuildMidiReferenceString(u"In", MidiCaptureOnly), u"INI");
    EXPECT_EQ(BuildMidiReferenceString(u"Both", MidiPaired), u"BOTH");
}

TEST(MidiFilterDescriptors, EachKindHasItsPinsNodesAndConnections)
{
    struct Expected {
        MidiFilterKind kind;
        ULONG pins;
        ULONG categories;
        ULONG nodes;
        ULONG connections;
        ULONG capturePin; // the capture streaming pin, or -1
    };
    // The paired filter's pins, nodes and connections are the sums of the two single kinds (3 + 2,
    // 1 + 1, 3 + 2), and its capture pin 1 moves up behind the three render-side pins to become 4.
    // ULONG(-1) equals no pin index, so the capture checks are skipped for the render-only kind.
    for (const Expected& e : {Expected{MidiCaptureOnly, 2, 2, 1, 2, 1}, Expected{MidiRenderOnly, 3, 2, 1, 3, ULONG(-1)},
                              Expected{MidiPaired, 5, 3, 2, 5, 4}}) {
        const KSFILTER_DESCRIPTOR& d = BuildMidiFilterDescriptor(e.kind);
        EXPECT_EQ(d.PinDescriptorsCount, e.pins);
        EXPECT_EQ(d.CategoriesCount, e.categories);
        EXPECT_EQ(d.NodeDescriptorsCount, e.nodes);
        EXPECT_EQ(d.ConnectionsCount, e.connections);
        EXPECT_EQ(*d.ReferenceGuid, MidiFilterReferenceGuid);
        for (ULONG p = 0; p < d.PinDescriptorsCount; ++p) {
            const KSPIN_DESCRIPTOR_EX& pin = d.PinDescriptors[p];
            // A pin without communication cannot be opened by a client, which is why it allows 0
            // instances and has no framing, while a streaming pin allows 4.
            const bool bridge = pin.PinDescriptor.Communication == KSPIN_COMMUNICATION_NONE;
            EXPECT_EQ(pin.InstancesPossible, bridge ? 0u : 4u);
            if (p == e.capturePin) {
                EXPECT_EQ(pin.PinDescriptor.DataFlow, KSPIN_DATAFLOW_OUT);
                EXPECT_EQ(pin.PinDescriptor.DataRangesCount, 2u);
            }
            // Render frames are two of exactly 8192 bytes, capture frames exactly 4096 bytes in any number.
            if (bridge) {
                EXPECT_EQ(pin.AllocatorFraming, nullptr);
                continue;
            }
            EXPECT_EQ(pin.PinDescriptor.DataRanges[0]->FormatSize, 96u);
            // This one is an assertion that ends the test, because the framing is dereferenced on
            // the next line.
            ASSERT_NE(pin.AllocatorFraming, nullptr) << "pin " << p;
            const KSALLOCATOR_FRAMING_EX& framing = *pin.AllocatorFraming;
            const KS_FRAMING_ITEM& item = framing.FramingItem[0];
            // Data flow is seen from the filter: a pin that data flows into is one the client
            // renders to.
            const bool render = pin.PinDescriptor.DataFlow == KSPIN_DATAFLOW_IN;
            EXPECT_EQ(framing.CountItems, 1u);
            EXPECT_EQ(item.MemoryType, KSMEMORY_TYPE_KERNEL_NONPAGED);
            EXPECT_EQ(item.Flags, 0x80000003u);
            EXPECT_EQ(item.Frames, render ? 2u : 0u);
            EXPECT_EQ(item.FramingRange.Range.MinFrameSize, render ? 8192u : 4096u);
            EXPECT_EQ(item.FramingRange.Range.MaxFrameSize, render ? 8192u : 4096u);
            EXPECT_EQ(item.PhysicalRange.MaxFrameSize, 0xFFFFFFFFu);
        }
    }
}

// A client's frames on a MIDI pin: `count` requests of one frame of `bytes` bytes each.
struct MidiFrames {
    using Request = DriverTest::PinRequest<uint8_t>;

    MidiFrames(size_t count, ULONG bytes)
    {
        for (size_t i = 0; i < count; ++i)
            Requests.push_back(std::make_unique<Request>(bytes, bytes, 0));
    }
    // Frame `index` carries one plain-MIDI event: the music header, then the bytes.
    void SetPlainMidi(size_t index, ULONG timeDeltaMs, std::span<const uint8_t> bytes)
    {
        // The copies are not bounds-checked, so the 8-byte header and the bytes together must fit
        // the frame: a frame of 16 bytes takes up to 8 bytes of MIDI. A three-byte note sets
        // DataUsed to 8 + 3 = 11.
        Request& frame = *Requests[index];
        const KSMUSICFORMAT header{timeDeltaMs, static_cast<ULONG>(bytes.size())};
        std::memcpy(frame.Data.data(), &header, sizeof header);
        std::memcpy(frame.Data.data() + sizeof header, bytes.data(), bytes.size());
        frame.Header.DataUsed = static_cast<ULONG>(sizeof header + bytes.size());
    }
    // The frames go to the pin in index order, and each must stay pending. A fatal failure here
    // returns from this method only, leaving the later frames unsubmitted.
    void Submit(PKSPIN pin)
    {
        for (auto& request : Requests)
            ASSERT_EQ(request->Submit(pin), STATUS_PENDING);
    }
    // Each request has its own allocation, so its address stays the same when the vector grows or
    // the MidiFrames object is handed on. It must live until the pin has completed it.
    std::vector<std::unique_ptr<Request>> Requests;
};

KSDATAFORMAT MusicFormat(const GUID& subFormat)
{
    // With no specifier, no format block follows the structure, so its own size is the whole
    // format size, and callers pass the same size to CreatePin.
    return {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, subFormat, KSDATAFORMAT_SPECIFIER_NONE};
}

class MidiPinTest : public DriverTest::MidiFilterBench {
protected:
    // The thru sends what goes out of the render pin back in to the capture pin, which lets the
    // tests check both directions without a second device.
    UsbSim::Zq5100Options DeviceOptions() const override { return {.midiThru = true}; }
    // Time passes on the bench's virtual clock, and the callback flushes queued DPCs, so driver
    // work deferred to them gets to run while a test waits.
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time, [] { KeFlushQueuedDpcs(); }); }
    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, ULONG node, std::span<const uint8_t> extra,
                      std::span<uint8_t> data)
    {
        // The request is the node property header with the caller's extra input directly behind
        // it, as the port parameters query needs. An empty span may hold a null pointer, which
        // memcpy must not be given even for zero bytes, hence the check before the second copy.
        std::vector<uint8_t> request(sizeof(KSNODEPROPERTY) + extra.size());
        const KSNODEPROPERTY header{{set, id, flags}, node, 0};
        std::memcpy(request.data(), &header, sizeof header);
        if (!extra.empty())
            std::memcpy(request.data() + sizeof header, extra.data(), extra.size());
        ULONG returned = 0;
        return Platform::Ks::PropertyRequest(filter, request, data, &returned);
    }
    // These are the capture pin numbers from the descriptor test: 4 in a paired filter, 1 in a
    // capture-only one. The result means nothing for a render-only filter, where pin 1 is not a
    // capture pin.
    ULONG CapturePinId() const { return filter->Descriptor->PinDescriptorsCount == 5 ? 4 : 1; }
    void CreatePlainMidiPins(PKSPIN& render, PKSPIN& capture)
    {
        // Pin 0 takes plain MIDI for rendering, so this needs a filter that has both directions.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since a failed assertion in here would
        // otherwise not stop the test and leave a pin null.
        const KSDATAFORMAT midi = MusicFormat(KSDATAFORMAT_SUBTYPE_MIDI);
        ASSERT_EQ(Platform::Ks::CreatePin(filter, 0, &midi, sizeof midi, &render), STATUS_SUCCESS);
        ASSERT_EQ(Platform::Ks::CreatePin(filter, CapturePinId(), &midi, sizeof midi, &capture), STATUS_SUCCESS);
    }

    // These are members because some capture frames are still pending when a test body ends, and
    // locals would be destroyed while the pin still held them.
    std::unique_ptr<MidiFrames> sent;
    std::unique_ptr<MidiFrames> received;
};

TEST_F(MidiPinTest, SynthesizerNodesAnswerTheirProperties)
{
    SYNTHCAPS caps{};
    ASSERT_EQ(Property(KSPROPSETID_Synth, KSPROPERTY_SYNTH_CAPS, KSPROPERTY_TYPE_GET, 0, {},
                       {reinterpret_cast<uint8_t*>(&caps), sizeof caps}),
              STATUS_SUCCESS);
    // The space at the end is part of the expected description.
    EXPECT_EQ(std::u16string(caps.Description), u"MIDI Out ");
    EXPECT_EQ(caps.MaxChannelGroups, 1u);
    EXPECT_EQ(caps.Flags, SYNTH_PC_EXTERNAL);

    // The query marks voices (bit 0x1) and channel groups (bit 0x2) as valid and asks for 4
    // groups. The answer keeps only bit 0x2 and lowers the groups to 1, and the status is a
    // success code other than STATUS_SUCCESS because the request was not met in full.
    const SYNTH_PORTPARAMS asked{0x3, 0, 4, 0, 0, 0, 0};
    SYNTH_PORTPARAMS answer{};
    EXPECT_EQ(Property(KSPROPSETID_Synth, KSPROPERTY_SYNTH_PORTPARAMETERS, KSPROPERTY_TYPE_GET, 0,
                       {reinterpret_cast<const uint8_t*>(&asked), sizeof asked},
                       {reinterpret_cast<uint8_t*>(&answer), sizeof answer}),
              NTSTATUS(0x106));
    EXPECT_EQ(answer.ValidParams, 2u);
    EXPECT_EQ(answer.ChannelGroups, 1u);

    // The start value differs from the expected 1, so a call that succeeds without writing an
    // answer is noticed.
    ULONG groups = 7;
    EXPECT_EQ(Property(KSPROPSETID_Synth, KSPROPERTY_SYNTH_CHANNELGROUPS, KSPROPERTY_TYPE_GET, 0, {},
                       {reinterpret_cast<uint8_t*>(&groups), sizeof groups}),
              STATUS_SUCCESS);
    EXPECT_EQ(groups, 1u);
}

TEST_F(MidiPinTest, PlainMidiFramesComeBackThroughTheThruWithTheirDelay)
{
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreatePlainMidiPins(render, capture));
    received = std::make_unique<MidiFrames>(4, 64);
    received->Submit(capture);
    // The capture pin starts first and runs for 2 ms before the note is sent. Its delay is counted
    // from that start, which gives the lower bound of 2 checked below.
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_RUN); }), STATUS_SUCCESS);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(render, KSSTATE_RUN); }), STATUS_SUCCESS);
    Pump(2ms);

    sent = std::make_unique<MidiFrames>(1, 16);
    auto& frame = *sent->Requests[0];
    const uint8_t note[] = {0x90, 0x40, 0x7F};
    sent->SetPlainMidi(0, 0, note);
    sent->Submit(render);
    Pump(20ms);

    EXPECT_EQ(frame.Completions, 1);
    EXPECT_EQ(frame.Status, STATUS_SUCCESS);
    const auto& back = *received->Requests[0];
    ASSERT_EQ(back.Completions, 1) << "the note came back";
    // Eight bytes of KSMUSICFORMAT and the three bytes of the note.
    EXPECT_EQ(back.Header.DataUsed, 11u);
    KSMUSICFORMAT music{};
    std::memcpy(&music, back.Data.data(), sizeof music);
    EXPECT_EQ(music.ByteCount, 3u);
    EXPECT_LE(music.TimeDeltaMs, 20u) << "the delay from the capture pin's start";
    EXPECT_GE(music.TimeDeltaMs, 2u);
    EXPECT_EQ(std::memcmp(back.Data.data() + 8, note, 3), 0);
    EXPECT_EQ(received->Requests[1]->Completions, 0) << "one message per frame";
}

TEST_F(MidiPinTest, DirectMusicEventsOfOneFrameEachComeBackInAFrameOfTheirOwn)
{
    const KSDATAFORMAT dmus = MusicFormat(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    // DirectMusic is rendered through pin 1 and plain MIDI through pin 0, whereas the one capture
    // pin accepts either format.
    ASSERT_EQ(Platform::Ks::CreatePin(filter, 1, &dmus, sizeof dmus, &render), STATUS_SUCCESS);
    ASSERT_EQ(Platform::Ks::CreatePin(filter, CapturePinId(), &dmus, sizeof dmus, &capture), STATUS_SUCCESS);
    received = std::make_unique<MidiFrames>(4, 64);
    received->Submit(capture);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_RUN); }), STATUS_SUCCESS);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(render, KSSTATE_RUN); }), STATUS_SUCCESS);

    // Two events in one frame, each padded to 8 bytes: 24 + 24.
    sent = std::make_unique<MidiFrames>(1, 64);
    auto& frame = *sent->Requests[0];
    const uint8_t first[] = {0x90, 0x3C, 0x64};
    const uint8_t second[] = {0x80, 0x3C, 0x00};
    // The header takes 20 bytes, so the first event's data is at 20 to 22 and byte 23 is padding.
    // The second header starts at 24 and its data at 24 + 20 = 44, and with its padding the
    // frame's used length is 48.
    const DMUS_EVENTHEADER header{3, 0, 0, 0};
    std::memcpy(frame.Data.data(), &header, sizeof header);
    std::memcpy(frame.Data.data() + 20, first, 3);
    std::memcpy(frame.Data.data() + 24, &header, sizeof header);
    std::memcpy(frame.Data.data() + 44, second, 3);
    frame.Header.DataUsed = 48;
    sent->Submit(render);
    Pump(20ms);

    EXPECT_EQ(frame.Completions, 1);
    for (size_t i = 0; i < 2; ++i) {
        const auto& back = *received->Requests[i];
        ASSERT_EQ(back.Completions, 1) << "event " << i;
        // The padding counts in DataUsed (20 + 3 rounded up to 24) but not in cbEvent, which stays
        // 3.
        EXPECT_EQ(back.Header.DataUsed, 24u);
        DMUS_EVENTHEADER event{};
        std::memcpy(&event, back.Data.data(), sizeof event);
        EXPECT_EQ(event.cbEvent, 3u);
        EXPECT_EQ(event.dwFlags, 0u);
        EXPECT_EQ(std::memcmp(back.Data.data() + 20, i == 0 ? first : second, 3), 0);
    }
}

// A render pin that is paused or stopped with notes queued days ahead leaves nothing of them
// queued: the cycles do not grow the engine's records. The note-off it sent just before still
// plays (the capture pin keeps MIDI running and receives it through the thru).
TEST_F(MidiPinTest, PausedOrStoppedRenderPinsLeaveNoFarFutureNotesQueued)
{
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreatePlainMidiPins(render, capture));
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_RUN); }), STATUS_SUCCESS);

    constexpr ULONG kTwoDaysMs = 2 * 24 * 3600 * 1000;
    const uint8_t noteOn[] = {0x90, 0x40, 0x7F};
    const uint8_t noteOff[] = {0x80, 0x3C, 0x00};
    std::vector<std::unique_ptr<MidiFrames>> frames;
    // There is one baseline for the cycles that pause (even) and one for those that stop (odd), as
    // the two states need not leave the same number of records.
    uint64_t recordsAfterFirstCycles[2] = {};
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(cycle);
        // The capture pin runs on through all cycles, and each cycle uses up one frame, so it is
        // given a new one every time.
        auto back = std::make_unique<MidiFrames>(1, 64);
        back->Submit(capture);
        ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(render, KSSTATE_RUN); }), STATUS_SUCCESS);
        auto out = std::make_unique<MidiFrames>(2, 16);
        out->SetPlainMidi(0, kTwoDaysMs, noteOn);
        // The 5 ms are not added to the two days of the frame before: the note-off is expected
        // back within the 21 ms pumped in this cycle. The render pin leaves the run state after 1
        // ms, before that delay is over.
        out->SetPlainMidi(1, 5, noteOff);
        out->Submit(render);
        Pump(1ms);
        const KSSTATE rest = cycle % 2 == 0 ? KSSTATE_PAUSE : KSSTATE_STOP;
        ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(render, rest); }), STATUS_SUCCESS);
        Pump(20ms);

        // The frame with the far-off note has to complete as well, and once only, although its
        // note is never played.
        for (const auto& request : out->Requests)
            EXPECT_EQ(request->Completions, 1);
        // This local hides the fixture's member of the same name, which this test does not use.
        const auto& received = *back->Requests[0];
        ASSERT_EQ(received.Completions, 1) << "the note-off came back";
        EXPECT_EQ(std::memcmp(received.Data.data() + 8, noteOff, 3), 0);
        const uint64_t records = Platform::Kernel::PoolUsage(PoolTag("PcNw")).Blocks;
        // Cycles 0 and 1 set the baselines and so match themselves; the comparison starts to count
        // at cycle 2. Cycle 5, for example, is held against cycle 1, so even one record left
        // behind per cycle would show.
        if (cycle < 2)
            recordsAfterFirstCycles[cycle] = records;
        EXPECT_EQ(records, recordsAfterFirstCycles[cycle % 2]);
        frames.push_back(std::move(out));
        frames.push_back(std::move(back));
    }
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_STOP); }), STATUS_SUCCESS);
}

TEST_F(MidiPinTest, StoppingAndClosingWithFramesQueuedCompletesEveryRequestOnce)
{
    const KSDATAFORMAT midi = MusicFormat(KSDATAFORMAT_SUBTYPE_MIDI);
    PKSPIN capture = nullptr;
    ASSERT_EQ(Platform::Ks::CreatePin(filter, CapturePinId(), &midi, sizeof midi, &capture), STATUS_SUCCESS);
    received = std::make_unique<MidiFrames>(6, 64);
    // All six frames are queued before the pin runs, and nothing is rendered in this test, so no
    // note can complete them and the flush has to.
    received->Submit(capture);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_RUN); }), STATUS_SUCCESS);
    Pump(3ms);
    ASSERT_EQ(Passive([&] { return Platform::Ks::SetPinState(capture, KSSTATE_PAUSE); }), STATUS_SUCCESS);
    for (const auto& request : received->Requests)
        EXPECT_EQ(request->Completions, 1) << "pausing from run flushes the frames";
    // The filter is closed while its capture pin is still open and paused.
    Passive([&] {
        Platform::Ks::CloseFilter(filter);
        return 0;
    });
    // The closed filter must not be used again through the fixture's member.
    filter = nullptr;
    // The count must still be 1: closing must not complete again what the pause already returned.
    for (const auto& request : received->Requests)
        EXPECT_EQ(request->Completions, 1);
}

} // namespace
