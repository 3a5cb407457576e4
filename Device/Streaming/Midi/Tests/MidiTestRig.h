// A small MIDI engine for tests: scheduler and port manager over a fake USB
// device core, with owners that record what their clients tell them.
#pragma once

#include "Device/Streaming/Midi/MidiPortManager.h"

#include <map>
#include <memory>
#include <vector>

namespace MidiTest {

// Stands in for the USB device under the scheduler: it logs the ID of each configuration set and
// counts streaming requests. Neither setter touches Running, so a test that wants MIDI to count as
// running must set it itself.
class FakeCore : public IMidiCore {
public:
    bool IsMidiRunning() override { return Running; }
    void SetMidiConfiguration(const MidiStreamerConfiguration& configuration) override
    {
        ConfigurationsSeen.push_back(configuration.ConfigurationID);
    }
    void SetMidiStreaming(ULONG) override { ++StreamingRequests; }

    bool Running = false;
    int StreamingRequests = 0;
    std::vector<ULONG> ConfigurationsSeen;
};

// A group list may be shorter than its port count: a port without an entry gets its index plus
// one, so Layout(1, 3, 0, {7}) gives render groups 7, 2, 3. Entries beyond the port count are
// ignored.
inline MidiStreamerConfiguration Layout(ULONG id, ULONG renderPorts, ULONG capturePorts,
                                        std::vector<LONG> renderGroups = {}, std::vector<LONG> captureGroups = {})
{
    MidiStreamerConfiguration c;
    c.ConfigurationID = id;
    c.NumRenderPorts = renderPorts;
    c.NumCapturePorts = capturePorts;
    c.RenderPortNames.assign(renderPorts, u"Out");
    c.CapturePortNames.assign(capturePorts, u"In");
    for (ULONG i = 0; i < renderPorts; ++i)
        c.RenderGroupIDs.push_back(i < renderGroups.size() ? renderGroups[i] : static_cast<LONG>(i + 1));
    for (ULONG i = 0; i < capturePorts; ++i)
        c.CaptureGroupIDs.push_back(i < captureGroups.size() ? captureGroups[i] : static_cast<LONG>(i + 1));
    c.RenderMaxBytesPerSec.assign(renderPorts, 0);
    return c;
}

// Keeps the buffer pointers in the order they come back, not their bytes, so a test compares which
// buffer was finished rather than what it held.
struct RenderOwner : MidiRenderCallbacks {
    void OnWriteDone(MidiRenderClient*, const uint8_t* buffer) override { Done.push_back(buffer); }
    void OnRenderLayout(MidiRenderClient*, ULONG id) override { Layouts.push_back(id); }
    std::vector<const uint8_t*> Done;
    std::vector<ULONG> Layouts;
};

struct CapturedMessage {
    int64_t Timestamp;
    std::vector<uint8_t> Bytes;
    bool Complete;
    // Timestamp, bytes and Complete must all match, so an expected list also pins down how a
    // message was split.
    bool operator==(const CapturedMessage&) const = default;
};

// Takes every message itself unless told to let the client queue them.
struct CaptureOwner : MidiCaptureCallbacks {
    LONG IsCallable(MidiCaptureClient*, int64_t t, const uint8_t* bytes, uint32_t length, bool complete) override
    {
        if (QueueInFifo)
            return 1;
        // The bytes are copied, so the record stays valid whatever the caller does with its buffer
        // afterwards.
        Taken.push_back({t, std::vector<uint8_t>(bytes, bytes + length), complete});
        return 0;
    }
    void OnCaptureData(MidiCaptureClient*) override { ++DataSignals; }
    void OnCaptureLayout(MidiCaptureClient*, ULONG id) override { Layouts.push_back(id); }

    bool QueueInFifo = false;
    std::vector<CapturedMessage> Taken;
    int DataSignals = 0;
    std::vector<ULONG> Layouts;
};

// Reads everything a capture client holds, each message or piece as it comes.
inline std::vector<CapturedMessage> ReadAll(MidiCaptureClient& client, uint32_t bufferSize = 256)
{
    std::vector<CapturedMessage> out;
    for (;;) {
        CapturedMessage m{};
        m.Bytes.resize(bufferSize);
        const HRESULT n = client.ReadMessage(m.Timestamp, m.Bytes.data(), bufferSize, m.Complete);
        // A positive result is the number of bytes read. Zero and a failure code both end the
        // loop, so the caller cannot tell an empty client from a failed read.
        if (n <= 0)
            break;
        m.Bytes.resize(n);
        out.push_back(std::move(m));
    }
    return out;
}

struct Engine {
    explicit Engine(ULONG renderPorts = 2, ULONG capturePorts = 2, ULONG queues = ~0u)
    {
        // The default ~0u stands for one queue per render port; another value lets a test make the
        // two counts differ.
        scheduler.SetPortCount(queues == ~0u ? renderPorts : queues);
        scheduler.SetConfiguration(Layout(1, renderPorts, capturePorts));
        manager = std::make_unique<MidiPortManager>(&scheduler);
    }
    ~Engine()
    {
        // The manager was given the scheduler's address, and left to member destruction it would
        // go only after SetPortCount(0).
        manager.reset();
        scheduler.SetPortCount(0);
    }

    // Every packet the port has due by `now`, in reading order.
    std::vector<MidiEvent> Drain(ULONG port, int64_t now = 1'000'000'000)
    {
        std::vector<MidiEvent> packets;
        // The guard caps the loop at a million packets, so a port that never runs dry cannot hang
        // the test.
        for (int guard = 0; guard < 1'000'000; ++guard) {
            MidiEvent e;
            int64_t wait;
            if (scheduler.ReadFromPort(now, port, e, wait) != S_OK || e.Kind == MidiKind::None)
                break;
            packets.push_back(e);
        }
        return packets;
    }

    // Declared before the scheduler, which takes its address, so it is destroyed after it.
    FakeCore core;
    MidiEventScheduler scheduler{nullptr, &core};
    std::unique_ptr<MidiPortManager> manager;
};

inline MidiEvent Packet(uint8_t kind, uint8_t b0 = 0, uint8_t b1 = 0, uint8_t b2 = 0)
{
    return MidiEvent{kind, {b0, b1, b2}};
}

} // namespace MidiTest
