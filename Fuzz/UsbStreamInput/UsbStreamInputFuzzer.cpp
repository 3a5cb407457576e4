// What the device sends into the streaming core: isochronous capture packets
// (lengths and statuses as the stack reports them), explicit feedback values,
// USB-MIDI input packets and raw MIDI inside HID reports.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Fuzz/Support/CoreHostStub.h"

namespace {

using Host = CoreHostStub;

// Stands in for the MIDI clients: one is reported as running and no hidden one as running or open,
// while captured events are accepted and dropped. Every buffer shares the one parse state, which
// lasts as long as the rig.
struct Sink final : MidiSchedulerSink {
    void OnConfigurationChanged(const MidiStreamerConfiguration&) override {}
    HRESULT DeliverCapture(ULONG, int64_t, ULONG, const MidiEvent&) override { return 0; }
    bool AnyClientRunning() override { return true; }
    bool AnyHiddenClientRunning() override { return false; }
    bool AnyHiddenClientOpen() override { return false; }
    void ReleaseBuffer(void*, const uint8_t*) override {}
    void RegisterBuffer(void*, uint32_t, const uint8_t*) override {}
    RenderParseState* GetParseState(void*) override { return &parse; }
    RenderParseState parse;
};

constexpr ULONG Packets = 16;
constexpr ULONG MaxPacket = 156;

// Member order matters: host and sink are built before the core that is given references to them,
// and destroyed after it. The host is passed twice because it fills two roles, device host and
// transport owner.
struct Rig {
    Host host;
    Sink sink;
    UsbDeviceCore core{host, host, u"\\Registry\\Machine\\Fuzz"};
    UsbPipe pipe{};
    Rig()
    {
        core.MidiScheduler().SetSink(&sink);
        // Set directly, since nothing here goes through a MIDI start.
        core.MidiState = UsbDeviceCore::MidiRunning;
        UsbTransport& t = core.GetTransport();
        t.SampleRate = t.EffectiveRate = 48000;
        t.MaxPacketsPerUrb = Packets;
        pipe.Info.MaximumPacketSize = MaxPacket;
        pipe.Class.Channels = 4;
        pipe.Class.SubslotBytes = 3;
        pipe.Class.IsInput = 1;
        pipe.Class.IsAudioData = 1;
        pipe.Class.PacketsPerMs = 8;
        pipe.IsMaster = 1;
        pipe.Owner = &t;
        t.Iso.TransfersInFlight = 12;
    }
};

// Up to 48 bytes of input describe the 16 packets, three bytes each, and what follows becomes the
// audio data. When fewer than three bytes remain, the other packets keep length 0 and status 0,
// and the leftover bytes count as audio.
void Capture(Rig& rig, const uint8_t* data, size_t size)
{
    UsbTransport& t = rig.core.GetTransport();
    t.Running = true;
    std::vector<uint8_t> urbMemory(GET_ISO_URB_SIZE(Packets));
    auto* urb = reinterpret_cast<URB*>(urbMemory.data());
    auto& iso = urb->UrbIsochronousTransfer;
    iso.NumberOfPackets = Packets;
    std::vector<uint8_t> buffer(Packets * MaxPacket);
    for (ULONG k = 0; k < Packets; ++k) {
        uint16_t length = 0;
        uint8_t status = 0;
        if (size >= 3) {
            length = static_cast<uint16_t>(data[0] | data[1] << 8);
            status = data[2];
            data += 3;
            size -= 3;
        }
        iso.IsoPacket[k].Offset = k * MaxPacket;
        // Bytes FF 03 give 1023, which becomes 511, well over the 156 bytes between packet
        // offsets.
        iso.IsoPacket[k].Length = length % 512; // the stack may report more than a packet's room
        iso.IsoPacket[k].Status = status == 1 ? USBD_STATUS_CRC : status == 2 ? USBD_STATUS_BAD_START_FRAME : 0;
    }
    // A short input leaves the rest of the buffer zero.
    std::memcpy(buffer.data(), data, std::min(size, buffer.size()));
    iso.TransferBuffer = buffer.data();
    iso.TransferBufferLength = static_cast<ULONG>(buffer.size());
    IRP irp{};
    // The transfer as a whole succeeds, so errors come from the packet statuses alone.
    irp.IoStatus.Status = STATUS_SUCCESS;
    UsbTransfer transfer{};
    transfer.Irp = &irp;
    transfer.Urb = urb;
    transfer.Pipe = &rig.pipe;
    transfer.StartFrame = 100;
    ++rig.pipe.Completions[0];
    t.Iso.ProcessIsoCompletion(&transfer, false);
    t.Iso.AdvanceSlot(&transfer);
    t.Iso.RingWrite = t.Iso.RingRead = 0; // keep the ring from filling across inputs
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and kept, so core state carries over from one input to the next.
    static Rig rig;
    if (size < 1)
        return 0;
    uint8_t kind = data[0] % 4;
    ++data;
    --size;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old); // completions and input callbacks run at dispatch level
    switch (kind) {
    case 0:
        Capture(rig, data, size);
        break;
    case 1:
        rig.core.GetTransport().Iso.ParseFeedbackValue(data, static_cast<ULONG>(std::min<size_t>(size, 4)));
        break;
    case 2: {
        std::vector<uint8_t> copy(data, data + size); // exactly the received bytes
        rig.core.MidiInput(0, copy.data(), static_cast<ULONG>(copy.size()));
        break;
    }
    case 3: {
        // Sized to the bytes kept, at most 64, so the sanitizer can catch a read past the report's
        // end.
        std::vector<uint8_t> report(data, data + std::min<size_t>(size, 64));
        rig.core.RawMidiInput(report.data(), static_cast<ULONG>(report.size()));
        break;
    }
    }
    KeLowerIrql(old);
    // Restored because the rig outlives the input, so a state change made by one does not reach
    // the next.
    rig.core.MidiState = UsbDeviceCore::MidiRunning;
    return 0;
}
