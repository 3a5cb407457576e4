// The engine end to end against a reference: random MIDI byte streams go in
// through render clients and must come out as the USB-MIDI event packets the
// USB-MIDI 1.0 event-packet table gives for them; the packets fed back as
// device input, and the raw bytes parsed on the input side, must give back the
// original messages. Buffers are freed the moment they are reported done, so
// any read after that is caught by the address sanitizer.
#include "Device/Streaming/Midi/Tests/MidiTestRig.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <memory>
#include <random>
#include <set>

using namespace MidiTest;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- the reference, written from the event-packet table -------------------

// Code index number of a whole short message, by its status byte.
uint8_t ReferenceCin(uint8_t status)
{
    if (status < 0xF0)
        return status >> 4; // channel voice: 8 to E
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 0x2; // two-byte system common
    case 0xF2:
        return 0x3; // three-byte system common
    case 0xF6:
        return 0x5; // single-byte system common
    default:
        return 0xF; // real time
    }
}

// The packets of one message: short messages in one packet, SysEx in packets
// of three bytes (start or continue) with the last one ending it with 1 to 3.
std::vector<MidiEvent> ReferenceEncode(const Bytes& message)
{
    std::vector<MidiEvent> packets;
    if (message[0] != 0xF0) {
        MidiEvent e{ReferenceCin(message[0]), {}};
        std::copy(message.begin(), message.end(), e.Bytes.begin());
        return {e};
    }
    for (size_t at = 0; at < message.size(); at += 3) {
        const size_t left = message.size() - at;
        MidiEvent e{};
        if (left > 3) {
            e.Kind = 0x4;
            std::copy_n(message.begin() + at, 3, e.Bytes.begin());
        } else {
            e.Kind = static_cast<uint8_t>(0x4 + left); // 5, 6, 7
            std::copy_n(message.begin() + at, left, e.Bytes.begin());
        }
        packets.push_back(e);
    }
    return packets;
}

// ---- random streams ---------------------------------------------------------

struct Stream {
    std::vector<Bytes> Messages; // everything but real time, in order
    Bytes RealTime;              // real-time bytes, in order
    Bytes Wire;                  // the bytes a client sends
};

Stream RandomStream(std::mt19937& rng, int messages)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto data = [&] { return static_cast<uint8_t>(pick(128)); };
    static constexpr uint8_t kRealTime[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};

    Stream s;
    uint8_t running = 0;
    for (int i = 0; i < messages; ++i) {
        Bytes m;
        bool omitStatus = false;
        const int kind = pick(20);
        if (kind < 12) {
            const uint8_t status = static_cast<uint8_t>(0x80 + (pick(7) << 4) + pick(16));
            m.push_back(status);
            for (int d = 1; d < MidiStatusLength(status); ++d)
                m.push_back(data());
            omitStatus = status == running && pick(2);
            running = status;
        } else if (kind < 15) {
            static constexpr uint8_t kCommon[] = {0xF1, 0xF2, 0xF3, 0xF6};
            m.push_back(kCommon[pick(4)]);
            for (int d = 1; d < MidiStatusLength(m[0]); ++d)
                m.push_back(data());
            running = 0;
        } else {
            const int length = pick(4) == 0 ? pick(1001) : pick(12);
            m.push_back(0xF0);
            for (int d = 0; d < length; ++d)
                m.push_back(data());
            m.push_back(0xF7);
            running = 0;
        }
        s.Wire.insert(s.Wire.end(), m.begin() + (omitStatus ? 1 : 0), m.end());
        s.Messages.push_back(std::move(m));
    }
    // Real-time bytes anywhere, inside messages and SysEx included.
    const int realTime = messages / 3;
    std::set<size_t> places;
    for (int i = 0; i < realTime; ++i)
        places.insert(static_cast<size_t>(pick(static_cast<int>(s.Wire.size()) + 1)));
    Bytes wire;
    size_t from = 0;
    for (size_t at : places) {
        wire.insert(wire.end(), s.Wire.begin() + from, s.Wire.begin() + at);
        const uint8_t rt = kRealTime[pick(6)];
        wire.push_back(rt);
        s.RealTime.push_back(rt);
        from = at;
    }
    wire.insert(wire.end(), s.Wire.begin() + from, s.Wire.end());
    s.Wire = std::move(wire);
    return s;
}

// ---- a render owner that frees each buffer as soon as it is done ------------

struct BufferOwner : MidiRenderCallbacks {
    void OnWriteDone(MidiRenderClient*, const uint8_t* buffer) override
    {
        std::lock_guard<std::mutex> hold(Mutex);
        auto it = Live.find(buffer);
        ASSERT_NE(it, Live.end()) << "OnWriteDone for a buffer that is not held";
        ++DoneCount[it->second.Serial];
        Live.erase(it); // frees it: a later read by the engine is caught
    }
    void OnRenderLayout(MidiRenderClient*, ULONG) override {}

    // Submits a copy of the bytes; keeps it only while the engine refers to it.
    // A freed buffer's address may come back for a later one, so buffers are
    // counted by their submission, not by their address.
    HRESULT Submit(MidiRenderClient* client, int64_t t, const uint8_t* bytes, size_t n)
    {
        auto buffer = std::make_unique<Bytes>(bytes, bytes + n);
        const uint8_t* key = buffer->data();
        uint64_t serial;
        {
            std::lock_guard<std::mutex> hold(Mutex);
            serial = ++Submitted;
            Live.emplace(key, Held{std::move(buffer), serial});
        }
        const HRESULT r = client->Submit(t, key, static_cast<ULONG>(n));
        std::lock_guard<std::mutex> hold(Mutex);
        if (r == 1) {
            ++Kept;
        } else {
            EXPECT_EQ(DoneCount.count(serial), 0u) << "OnWriteDone for a buffer the submit did not keep";
            Live.erase(key);
        }
        return r;
    }

    struct Held {
        std::unique_ptr<Bytes> Buffer;
        uint64_t Serial;
    };
    std::mutex Mutex; // OnWriteDone comes from whichever thread lets the buffer go
    std::map<const uint8_t*, Held> Live;
    std::map<uint64_t, int> DoneCount; // by submission
    uint64_t Submitted = 0;
    int Kept = 0;
};

// Messages put back together from what a capture owner took.
std::vector<Bytes> Reassemble(const std::vector<CapturedMessage>& taken, Bytes& realTime)
{
    std::vector<Bytes> messages;
    Bytes sysEx;
    for (const CapturedMessage& m : taken) {
        if (m.Complete && m.Bytes.size() == 1 && m.Bytes[0] >= 0xF8) {
            realTime.push_back(m.Bytes[0]);
        } else if (m.Complete) {
            messages.push_back(m.Bytes);
        } else {
            sysEx.insert(sysEx.end(), m.Bytes.begin(), m.Bytes.end());
            if (sysEx.back() == 0xF7)
                messages.push_back(std::exchange(sysEx, {}));
        }
    }
    return messages;
}

constexpr ULONG kPorts = 3;
constexpr int64_t kAllDue = 1LL << 60;

} // namespace

TEST(MidiEngineTests, RandomStreamsGiveTheReferencePacketsAndBack)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        Engine engine(kPorts, kPorts);
        BufferOwner owners[kPorts];
        CaptureOwner echo[kPorts];
        MidiRenderClient* render[kPorts];
        MidiCaptureClient* capture[kPorts];
        Stream streams[kPorts];
        size_t sent[kPorts] = {};
        std::vector<MidiEvent> packets[kPorts];
        for (ULONG p = 0; p < kPorts; ++p) {
            render[p] = engine.manager->OpenRenderClient(&owners[p], p);
            capture[p] = engine.manager->OpenCaptureClient(&echo[p], p);
            engine.manager->SetCaptureClientActive(capture[p], true);
            streams[p] = RandomStream(rng, 150);
        }

        // Submit in random pieces across the ports, reading packets in between
        // and feeding each one back as input on the capture port of its cable.
        auto read = [&](ULONG p, int count) {
            for (int i = 0; i < count; ++i) {
                MidiEvent e;
                int64_t wait;
                ASSERT_EQ(engine.scheduler.ReadFromPort(kAllDue, p, e, wait), S_OK);
                if (e.Kind == MidiKind::None)
                    break;
                packets[p].push_back(e);
                const UsbMidiPacket wire = MakeUsbMidiPacket(static_cast<uint8_t>(p), e);
                engine.scheduler.SendToClients(0, 0, UsbMidiPacketCable(wire), UsbMidiPacketEvent(wire));
            }
        };
        int64_t time = 0;
        for (bool more = true; more;) {
            more = false;
            for (ULONG p = 0; p < kPorts; ++p) {
                const Bytes& wire = streams[p].Wire;
                if (sent[p] < wire.size()) {
                    const size_t n = std::min(wire.size() - sent[p], size_t{1} + rng() % (rng() % 8 ? 24 : 700));
                    EXPECT_GE(owners[p].Submit(render[p], ++time, wire.data() + sent[p], n), 0);
                    sent[p] += n;
                    more = true;
                }
                read(p, static_cast<int>(rng() % 6));
            }
        }
        for (ULONG p = 0; p < kPorts; ++p)
            read(p, 1 << 20);

        for (ULONG p = 0; p < kPorts; ++p) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " port " << p);
            std::vector<MidiEvent> expectedMain, gotMain;
            for (const Bytes& m : streams[p].Messages)
                for (const MidiEvent& e : ReferenceEncode(m))
                    expectedMain.push_back(e);
            Bytes gotRealTime;
            for (const MidiEvent& e : packets[p]) {
                if (e.Kind == 0xF)
                    gotRealTime.push_back(e.Bytes[0]);
                else
                    gotMain.push_back(e);
            }
            EXPECT_EQ(gotMain, expectedMain);
            EXPECT_EQ(gotRealTime, streams[p].RealTime);

            // Every kept buffer was reported done exactly once, and freed.
            EXPECT_TRUE(owners[p].Live.empty());
            EXPECT_EQ(static_cast<int>(owners[p].DoneCount.size()), owners[p].Kept);
            for (const auto& [buffer, count] : owners[p].DoneCount)
                EXPECT_EQ(count, 1);

            // The reverse direction gives back the original messages.
            Bytes echoedRealTime;
            EXPECT_EQ(Reassemble(echo[p].Taken, echoedRealTime), streams[p].Messages);
            EXPECT_EQ(echoedRealTime, streams[p].RealTime);
        }
        for (ULONG p = 0; p < kPorts; ++p) {
            engine.manager->CloseRenderClient(render[p]);
            engine.manager->CloseCaptureClient(capture[p]);
        }
    }
}

// The device's raw byte stream, in input events of 1 to 3 bytes, through the
// capture parser: once handed straight to the owner, once kept in the FIFO and
// read back with buffers of random sizes.
TEST(MidiEngineTests, RawInputGivesBackTheOriginalMessages)
{
    for (unsigned seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        const Stream stream = RandomStream(rng, 300);
        for (bool queued : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << (queued ? " queued" : " direct"));
            Engine engine(1, 1);
            CaptureOwner owner;
            owner.QueueInFifo = queued;
            MidiCaptureClient* client = engine.manager->OpenCaptureClient(&owner, 0);
            engine.manager->SetCaptureClientActive(client, true);

            std::vector<CapturedMessage> read;
            for (size_t at = 0; at < stream.Wire.size();) {
                const size_t n = std::min<size_t>(stream.Wire.size() - at, 1 + rng() % 3);
                MidiEvent e{static_cast<uint8_t>(0x88 + n), {}};
                std::copy_n(stream.Wire.begin() + at, n, e.Bytes.begin());
                ASSERT_EQ(engine.scheduler.SendToClients(0, 0, 0, e), S_OK);
                at += n;
                if (rng() % 16 == 0) {
                    const auto got = ReadAll(*client, 3 + rng() % 40);
                    read.insert(read.end(), got.begin(), got.end());
                }
            }
            const auto got = ReadAll(*client, 3 + rng() % 40);
            read.insert(read.end(), got.begin(), got.end());
            if (!queued)
                read = owner.Taken;

            Bytes realTime;
            EXPECT_EQ(Reassemble(read, realTime), stream.Messages);
            EXPECT_EQ(realTime, stream.RealTime);
            engine.manager->CloseCaptureClient(client);
        }
    }
}

// Several clients per port submit, the output tick reads, clients stop and
// start again and the core drops SysEx, all in random order: every buffer a
// submit kept is reported done exactly once, never one it did not keep, and
// never while the engine still reads from it.
TEST(MidiEngineTests, ExactlyOneWriteDonePerKeptBufferInAnyOrder)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        Engine engine(2, 1);
        constexpr int kClients = 4;
        BufferOwner owners[kClients];
        MidiRenderClient* clients[kClients];
        Stream streams[kClients];
        size_t sent[kClients] = {};
        for (int c = 0; c < kClients; ++c) {
            clients[c] = engine.manager->OpenRenderClient(&owners[c], static_cast<ULONG>(c % 2));
            streams[c] = RandomStream(rng, 200);
        }
        int64_t now = 0;
        for (int step = 0; step < 4000; ++step) {
            const int c = static_cast<int>(rng() % kClients);
            switch (rng() % 10) {
            case 0:
            case 1:
            case 2:
            case 3: {
                const Bytes& wire = streams[c].Wire;
                if (sent[c] >= wire.size())
                    sent[c] = 0;
                const size_t n = std::min(wire.size() - sent[c], size_t{1} + rng() % 40);
                owners[c].Submit(clients[c], now + static_cast<int64_t>(rng() % 50), wire.data() + sent[c], n);
                sent[c] += n;
                break;
            }
            case 4:
                engine.manager->StopRenderClient(clients[c]);
                break;
            case 5:
                if (rng() % 8 == 0)
                    engine.scheduler.DropSysEx();
                break;
            default: {
                now += static_cast<int64_t>(rng() % 20);
                MidiEvent e;
                int64_t wait;
                for (int i = static_cast<int>(rng() % 8); i > 0; --i)
                    engine.scheduler.ReadFromPort(now, static_cast<ULONG>(rng() % 2), e, wait);
                break;
            }
            }
        }
        // Whatever is left: complete messages are sent, the rest is dropped by the stop.
        for (int c = 0; c < kClients; ++c)
            engine.manager->StopRenderClient(clients[c]);
        for (int c = 0; c < kClients; ++c) {
            EXPECT_TRUE(owners[c].Live.empty()) << owners[c].Live.size() << " buffers never reported done";
            EXPECT_EQ(static_cast<int>(owners[c].DoneCount.size()), owners[c].Kept);
            for (const auto& [buffer, count] : owners[c].DoneCount)
                EXPECT_EQ(count, 1);
            engine.manager->CloseRenderClient(clients[c]);
        }
        engine.Drain(0);
        engine.Drain(1);
    }
}

// The threads of the real driver at once: clients submitting, the output tick
// reading every port and echoing what it sends as input, and device input
// arriving: the output still matches the reference, the echo gives back the
// messages, and every kept buffer is reported done exactly once.
TEST(MidiEngineTests, SubmitTickAndInputThreadsTogether)
{
    constexpr ULONG kThreadedPorts = 2;
    Engine engine(kThreadedPorts, kThreadedPorts + 1); // the last capture port takes the raw input
    BufferOwner owners[kThreadedPorts];
    CaptureOwner echo[kThreadedPorts];
    MidiRenderClient* render[kThreadedPorts];
    MidiCaptureClient* capture[kThreadedPorts];
    Stream streams[kThreadedPorts];
    std::mt19937 rng(99);
    for (ULONG p = 0; p < kThreadedPorts; ++p) {
        render[p] = engine.manager->OpenRenderClient(&owners[p], p);
        capture[p] = engine.manager->OpenCaptureClient(&echo[p], p);
        engine.manager->SetCaptureClientActive(capture[p], true);
        streams[p] = RandomStream(rng, 400);
    }
    const Stream input = RandomStream(rng, 400);
    CaptureOwner inputOwner;
    inputOwner.QueueInFifo = true;
    MidiCaptureClient* inputClient = engine.manager->OpenCaptureClient(&inputOwner, kThreadedPorts);
    engine.manager->SetCaptureClientActive(inputClient, true);

    std::atomic<int> submittersDone{0};
    std::vector<MidiEvent> packets[kThreadedPorts];
    std::vector<std::thread> threads;
    for (ULONG p = 0; p < kThreadedPorts; ++p) {
        threads.emplace_back([&, p] {
            std::mt19937 local(p);
            const Bytes& wire = streams[p].Wire;
            for (size_t at = 0; at < wire.size();) {
                const size_t n = std::min(wire.size() - at, size_t{1} + local() % 64);
                owners[p].Submit(render[p], static_cast<int64_t>(at), wire.data() + at, n);
                at += n;
            }
            ++submittersDone;
        });
    }
    threads.emplace_back([&] { // the output tick
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        for (bool last = false;;) {
            last = submittersDone.load() == static_cast<int>(kThreadedPorts);
            bool any = false;
            for (ULONG p = 0; p < kThreadedPorts; ++p) {
                MidiEvent e;
                int64_t wait;
                if (engine.scheduler.ReadFromPort(kAllDue, p, e, wait) != S_OK || e.Kind == MidiKind::None)
                    continue;
                any = true;
                packets[p].push_back(e);
                engine.scheduler.SendToClients(0, 0, p, e);
            }
            if (last && !any)
                break;
        }
        KeLowerIrql(old);
    });
    threads.emplace_back([&] { // device input, raw bytes, kept in the client's FIFO
        for (size_t at = 0; at < input.Wire.size(); at += 3) {
            const size_t n = std::min<size_t>(input.Wire.size() - at, 3);
            MidiEvent e{static_cast<uint8_t>(0x88 + n), {}};
            std::copy_n(input.Wire.begin() + at, n, e.Bytes.begin());
            engine.scheduler.SendToClients(0, 0, kThreadedPorts, e);
        }
    });
    for (std::thread& t : threads)
        t.join();

    Bytes inputRealTime;
    EXPECT_EQ(Reassemble(ReadAll(*inputClient), inputRealTime), input.Messages);
    EXPECT_EQ(inputRealTime, input.RealTime);

    for (ULONG p = 0; p < kThreadedPorts; ++p) {
        std::vector<MidiEvent> expected, got;
        for (const Bytes& m : streams[p].Messages)
            for (const MidiEvent& e : ReferenceEncode(m))
                expected.push_back(e);
        for (const MidiEvent& e : packets[p])
            if (e.Kind != 0xF)
                got.push_back(e);
        EXPECT_EQ(got, expected) << "port " << p;
        Bytes echoedRealTime;
        EXPECT_EQ(Reassemble(echo[p].Taken, echoedRealTime), streams[p].Messages);
        EXPECT_TRUE(owners[p].Live.empty());
        EXPECT_EQ(static_cast<int>(owners[p].DoneCount.size()), owners[p].Kept);
        engine.manager->CloseRenderClient(render[p]);
        engine.manager->CloseCaptureClient(capture[p]);
    }
    engine.manager->CloseCaptureClient(inputClient);
}
