// Stream requests from callers reaching the driver's pins, loaded by the host
// on the simulated ZQ5100 (loopback, MIDI thru) in virtual time: stream headers
// of any size, extent and data length, plain-MIDI (KSMUSICFORMAT) and
// DirectMusic (DMUS_EVENTHEADER) render frames, wave render frames and
// capture frames. Every read must stay inside the data the caller handed
// over, and every request must complete exactly once when the pin stops.
//
// Byte 0 chooses the pin (bits 0-1: plain-MIDI render, DirectMusic render,
// MIDI capture, wave render) and how the pin ends the request (bit 2: pause
// before the stop). Byte 1 gives the number of frames (1 to 4). Each frame
// then takes 6 bytes: its header size (0: 56, the true size, else the byte),
// its frame extent (2 bytes) and its data length (2 bytes, refused when it
// exceeds the extent on a render pin), and a flag (bit 0: a presentation
// time). The rest fills the frames' data in turn; on the capture pin it is
// also what the device sends, as USB-MIDI event packets (a note without it).
//
// Everything runs on the fuzzing thread and time stands still but where an
// input needs it: a MIDI render request is given the two bus frames that
// send what is due, the device's MIDI reaches the driver through the entry
// its bulk-in completion calls. The audio engine starts once, before the
// first input (another output pair streams throughout), so that no input pays
// for starting and stopping it and no background work adds to a run. MIDI
// runs while a MIDI client does: an input on a MIDI pin starts it and passes
// time until it has stopped again, so that what the start allocated is freed
// within the run (libFuzzer checks for leaks after a run that allocated more
// than it freed, at the cost of many runs).
#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Device/AudioDevice.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Fuzz/Support/FuzzClock.h"
#include "Platform/Io/Irp.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

namespace {

constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";

struct Rig {
    FuzzClock time;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 device{
        UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback, .midiThru = true, .keepRecords = false}};
    Platform::Ks::DriverHost host{DriverEntry, kDriverKey};
    PKSPIN pins[4] = {};
    UsbDeviceCore* core = nullptr;
    // The other line-output pair, running with a request it has long played: it keeps the
    // audio engine started.
    PKSPIN keeper = nullptr;
    uint8_t keeperData[64] = {};
    KSSTREAM_HEADER keeperHeader{};
    PIRP keeperIrp = nullptr;
};

Rig* rig = nullptr;

PKSPIN MakePin(PKSFILTER filter, ULONG id, const void* format, ULONG size)
{
    PKSPIN pin = nullptr;
    if (filter == nullptr || !NT_SUCCESS(Platform::Ks::CreatePin(filter, id, format, size, &pin)))
        return nullptr;
    return pin;
}

void OpenPins()
{
    PKSFILTER midi = nullptr;
    PKSFILTER wave = nullptr;
    PKSFILTER otherWave = nullptr;
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO)) {
        PKSFILTER filter = nullptr;
        if (!NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &filter)))
            continue;
        if (midi == nullptr && MidiFilterFactory::FromObject(filter) != nullptr &&
            filter->Descriptor->PinDescriptorsCount == 5)
            midi = filter;
        else if (wave == nullptr && published.ReferenceString == u"LINE12O")
            wave = filter;
        else if (otherWave == nullptr && published.ReferenceString == u"LINE34O")
            otherWave = filter;
        else
            Platform::Ks::CloseFilter(filter);
    }
    const KSDATAFORMAT plain{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                             KSDATAFORMAT_SPECIFIER_NONE};
    const KSDATAFORMAT music{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC,
                             KSDATAFORMAT_SPECIFIER_NONE};
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE pcm{};
    pcm.DataFormat = {sizeof pcm, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                      KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    pcm.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 48000 * 8, 8, 32, 22};
    pcm.WaveFormat.wValidBitsPerSample = 24;
    pcm.WaveFormat.dwChannelMask = 3;
    pcm.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    rig->pins[0] = MakePin(midi, 0, &plain, sizeof plain);
    rig->pins[1] = MakePin(midi, 1, &music, sizeof music);
    rig->pins[2] = MakePin(midi, 4, &plain, sizeof plain);
    rig->pins[3] = MakePin(wave, 0, &pcm, sizeof pcm);
    rig->keeper = MakePin(otherWave, 0, &pcm, sizeof pcm);
}

std::atomic<int> completions{0};

NTSTATUS Completed(PDEVICE_OBJECT, PIRP, PVOID)
{
    ++completions;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS KeeperCompleted(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

// Starts what every input would otherwise start and stop: the audio engine (with the keeper's
// stream).
void StartEngines()
{
    Platform::Ks::SetPinState(rig->pins[0], KSSTATE_RUN);
    Platform::Ks::SetPinState(rig->pins[0], KSSTATE_STOP);
    rig->keeperHeader = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, sizeof rig->keeperData, sizeof rig->keeperData,
                         rig->keeperData, 0, 0};
    rig->keeperIrp = IoAllocateIrp(1, FALSE);
    IoSetCompletionRoutine(rig->keeperIrp, KeeperCompleted, nullptr, TRUE, TRUE, TRUE);
    Platform::Ks::SetPinState(rig->keeper, KSSTATE_RUN);
    Platform::Ks::SubmitStreamRequest(rig->keeper, rig->keeperIrp, {&rig->keeperHeader, 1});
    rig->time.Pass(std::chrono::milliseconds(50));
}

// The device's MIDI as its bulk-in completion hands it to the driver, at dispatch level.
void DeviceSendsMidi(std::span<const uint8_t> packets)
{
    static const uint8_t note[] = {0x09, 0x90, 0x3C, 0x40, 0x08, 0x80, 0x3C, 0x00};
    if (packets.size() < 4)
        packets = note;
    FuzzClock::Settle();
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    rig->core->MidiInput(0, packets.data(), static_cast<ULONG>(std::min<size_t>(packets.size(), 256)));
    KeLowerIrql(irql);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rig = new Rig();
    PKSDEVICE device = nullptr;
    if (!rig->bus.Attach(rig->device) || !NT_SUCCESS(rig->host.Load()) ||
        !NT_SUCCESS(rig->host.PlugIn(rig->bus.DeviceObject(), u"USB\\VID_2B7A&PID_0001\\1", &device))) {
        std::fputs("StreamFrameFuzzer: the driver did not start on the simulated device\n", stderr);
        std::abort();
    }
    rig->core = DeviceContext::FromDevice(device)->GetAudioDevice()->GetRenderCore();
    OpenPins();
    for (PKSPIN pin : {rig->pins[0], rig->pins[1], rig->pins[2], rig->pins[3], rig->keeper}) {
        if (pin == nullptr) {
            std::fputs("StreamFrameFuzzer: a pin could not be created\n", stderr);
            std::abort();
        }
    }
    StartEngines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    PKSPIN pin = rig->pins[data[0] & 3];
    const bool pause = (data[0] & 4) != 0;
    const size_t count = 1 + data[1] % 4;
    data += 2;
    size -= 2;
    if (size < count * 6)
        return 0;

    // Each frame's data in a buffer of exactly its extent, so that a read past it is caught.
    const std::span<const uint8_t> rest(data + count * 6, size - count * 6);
    std::vector<KSSTREAM_HEADER> headers(count);
    std::vector<std::vector<uint8_t>> buffers(count);
    for (size_t i = 0; i < count; ++i, data += 6, size -= 6) {
        KSSTREAM_HEADER& header = headers[i];
        header.Size = data[0] == 0 ? sizeof(KSSTREAM_HEADER) : data[0];
        header.FrameExtent = data[1] | (data[2] << 8);
        header.DataUsed = data[3] | (data[4] << 8);
        if ((data[5] & 1) != 0) {
            header.PresentationTime = {10'000'000, 1, 1};
            header.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_TIMEVALID;
        }
        buffers[i].resize(header.FrameExtent);
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t taken = std::min(size, buffers[i].size());
        if (taken != 0)
            std::memcpy(buffers[i].data(), data, taken);
        data += taken;
        size -= taken;
        headers[i].Data = buffers[i].empty() ? nullptr : buffers[i].data();
    }

    PIRP irp = IoAllocateIrp(1, FALSE);
    if (irp == nullptr)
        return 0;
    completions = 0;
    IoSetCompletionRoutine(irp, Completed, nullptr, TRUE, TRUE, TRUE);
    Platform::Ks::SetPinState(pin, KSSTATE_RUN);
    // MIDI that arrives before the capture frames waits in the client's FIFO for them; MIDI
    // that arrives after them goes straight into the first.
    if (pin == rig->pins[2])
        DeviceSendsMidi(rest);
    const NTSTATUS status = Platform::Ks::SubmitStreamRequest(pin, irp, headers);
    if (pin == rig->pins[2])
        DeviceSendsMidi({});
    else if (pin != rig->pins[3] && status == STATUS_PENDING)
        rig->time.Pass(std::chrono::milliseconds(2));
    if (pause)
        Platform::Ks::SetPinState(pin, KSSTATE_PAUSE);
    Platform::Ks::SetPinState(pin, KSSTATE_STOP);
    FuzzClock::Settle();
    // MIDI output, started by the input's first event or its capture client, stops at the first
    // tick that finds no client running: within the run, so that it frees what its start allocated.
    for (int tick = 0; tick < 8 && rig->core->IsMidiRunning(); ++tick)
        rig->time.Pass(std::chrono::milliseconds(1));
    // A refused request never completes; a queued one completes once, by the stop at the latest.
    if (completions.load() != (status == STATUS_PENDING ? 1 : 0) || Platform::Ks::PendingStreamRequests(pin) != 0) {
        std::fprintf(stderr, "StreamFrameFuzzer: status 0x%08X, %d completions, %zu requests pending\n",
                     static_cast<unsigned>(status), completions.load(), Platform::Ks::PendingStreamRequests(pin));
        std::abort();
    }
    IoFreeIrp(irp);
    return 0;
}
