// MIDI input from the device into the capture path: USB-MIDI event packets
// and raw bytes of any kind, delivered to capture clients that take messages
// directly or keep them in their FIFOs, read back with buffers of any size.
//
// Each step takes an operation byte:
//   op % 4 == 0: a USB-MIDI event packet from the next 4 bytes (cable = port)
//   op % 4 == 1: a raw input event of 1 to 3 bytes for port (op >> 4) & 1
//   op % 4 == 2: read from client (op >> 2) & 3 with a buffer of the next byte's size
//   op % 4 == 3: switch a client between taking messages and queueing them,
//                or stop and restart it
#include "Device/Streaming/Midi/Tests/MidiTestRig.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "MidiInputFuzzer: %s\n", what);
    std::abort();
}

// Checks what the capture path hands to an owner.
struct CheckingOwner : MidiTest::CaptureOwner {
    LONG IsCallable(MidiCaptureClient* client, int64_t t, const uint8_t* bytes, uint32_t length,
                    bool complete) override
    {
        if (length == 0 || (complete && length > 3))
            Fail("a message of impossible length");
        const LONG r = CaptureOwner::IsCallable(client, t, bytes, length, complete);
        Taken.clear();
        return r;
    }
};

constexpr int kClients = 4;
constexpr uint64_t kMaxChunkBytesPerFifo = 2 * 1024 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MidiTest::Engine engine(2, 2);
    CheckingOwner owners[kClients];
    MidiCaptureClient* clients[kClients];
    for (int c = 0; c < kClients; ++c) {
        owners[c].QueueInFifo = c % 2 == 1;
        clients[c] = engine.manager->OpenCaptureClient(&owners[c], static_cast<ULONG>(c / 2));
        engine.manager->SetCaptureClientActive(clients[c], true);
    }

    std::vector<uint8_t> buffer(256);
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++];
        switch (op % 4) {
        case 0: {
            if (size - i < 4)
                break;
            const UsbMidiPacket packet{data[i], data[i + 1], data[i + 2], data[i + 3]};
            i += 4;
            engine.scheduler.SendToClients(0, 0, UsbMidiPacketCable(packet), UsbMidiPacketEvent(packet));
            break;
        }
        case 1: {
            const size_t n = std::min<size_t>(1 + (op >> 2) % 3, size - i);
            if (n == 0)
                break;
            MidiEvent e{static_cast<uint8_t>(MidiKind::Raw1 - 1 + n), {}};
            std::copy_n(data + i, n, e.Bytes.begin());
            i += n;
            engine.scheduler.SendToClients(0, 0, (op >> 4) & 1, e);
            break;
        }
        case 2: {
            if (i >= size)
                break;
            const uint32_t length = data[i++];
            MidiCaptureClient* client = clients[(op >> 2) & 3];
            int64_t t;
            bool complete;
            const HRESULT r = client->ReadMessage(t, buffer.data(), length, complete);
            if (r > static_cast<HRESULT>(length) || (complete && r > 3))
                Fail("a read returned more than it may");
            break;
        }
        case 3: {
            const int c = (op >> 2) & 3;
            if (op & 0x10) {
                owners[c].QueueInFifo = !owners[c].QueueInFifo;
            } else {
                engine.manager->SetCaptureClientActive(clients[c], false);
                engine.manager->SetCaptureClientActive(clients[c], true);
            }
            break;
        }
        }
        if (Platform::Kernel::PoolUsage(Midi::kChunkDataTag).Bytes > kClients * kMaxChunkBytesPerFifo)
            Fail("unread input grows without bound");
    }

    for (int c = 0; c < kClients; ++c) {
        MidiTest::ReadAll(*clients[c], 64);
        engine.manager->CloseCaptureClient(clients[c]);
    }
    return 0;
}
