/*
 * Drives the streaming side of a USB audio device: it selects interfaces, sets the sample rate,
 * starts and stops the isochronous stream, and moves packets between the transport and the
 * streamer. Stream starts, stops and restarts meet in RequestStreaming, which works under
 * StreamMutex at passive level and otherwise sets a pending flag and queues a work item that comes
 * back through RunDeferred. Transport callbacks arrive as static functions with the core as
 * context; completed capture packets are gathered per cycle before the streamer sees them.
 * Configure must succeed before rate or stream requests have an effect, and StopAll ends that
 * state but keeps the Streaming flag, so that the next Configure can resume the stream.
 */
#include "Device/Streaming/Core/UsbDeviceCore.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Device/Streaming/Usb/ClockRanges.h"
#include "Platform/Format/RtlString.h"
#include "Platform/Registry/KernelRegistry.h"

namespace {

constexpr ULONG WorkTag = PoolTag("Queu");
constexpr ULONG TransportTag = PoolTag("Trpt");
// Window after a start in which an unforced stop is refused while a client streams. RunDeferred
// sleeps for the same time after a refusal.
constexpr LONGLONG StopRefusalMs = 100;
// A start that failed is tried again this much later, at most this many times
// in a row (about a second in all).
constexpr LONGLONG StartRetryMs = 10;
constexpr ULONG MaxStartRetries = 100;
constexpr ULONG SecondaryStartDelayFrames = 30;
constexpr ULONG DeviceRequestMagic = 4096;
// Layout of a device request buffer: a ULONG at byte 24 that must equal DeviceRequestMagic, then
// the setup packet directly behind it at byte 28 (24 + 4).
constexpr size_t DeviceRequestMagicOffset = 24;
constexpr size_t DeviceRequestSetupOffset = 28;
constexpr USHORT ClockValidControl = 0x0200;
constexpr USHORT SamplingFrequencyControl = 0x0100;
constexpr UCHAR Uac2Cur = 0x01;
constexpr size_t MaxRegistryKeyChars = 255;

// StreamMutex for a scope; the owner may take it again.
class StreamMutexHold {
public:
    explicit StreamMutexHold(KMUTEX& mutex) : mutex_(mutex)
    {
        // Waits without a time limit, so it must not be reached at DISPATCH_LEVEL.
        // RequestStreaming, SetSampleRate and SetAudioStreaming test the IRQL and defer before
        // they take the mutex.
        KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr);
    }
    ~StreamMutexHold() { KeReleaseMutex(&mutex_, FALSE); }
    // A copy would release the mutex a second time, so copying is ruled out.
    StreamMutexHold(const StreamMutexHold&) = delete;
    StreamMutexHold& operator=(const StreamMutexHold&) = delete;

private:
    KMUTEX& mutex_;
};

// The remove lock must be released with the tag it was acquired with: QueueWork acquires,
// WorkRoutine releases.
char removeLockTag[] = "Core";

// Widens byte by byte, without any code page. The step through unsigned char stops sign extension:
// byte 0xE9 becomes 0x00E9, not 0xFFE9.
std::u16string Widen(const char* text)
{
    std::u16string out;
    for (; *text != 0; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// Wraps the string without copying, so the string must outlive the result and stay unchanged while
// it is used. Length counts bytes, not characters, and leaves out the terminator: 5 characters
// give 10. It is a USHORT, so the text must stay below 32768 characters; RegistryKey cuts its name
// at 255.
UNICODE_STRING View(const std::u16string& text)
{
    UNICODE_STRING s;
    s.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    s.MaximumLength = s.Length;
    s.Buffer = const_cast<WCHAR*>(reinterpret_cast<const WCHAR*>(text.c_str()));
    return s;
}

} // namespace

// One queued job, held in non-paged pool. QueueWork copies the caller's job and fills in Core and
// Item itself; WorkRoutine frees it after running it.
struct UsbDeviceCore::WorkContext {
    enum class Job { Request, Rate, AudioStreaming, RetryStart };
    UsbDeviceCore* Core;
    PIO_WORKITEM Item;
    // Read for Job::Request alone; a RetryStart job runs as a start whatever stands here.
    StreamRequestKind Kind;
    Job What;
    ULONG ConfigurationID;
    ULONG RateIndex;
    ULONG On; // AudioStreaming: the argument of the call repeated
};

UsbDeviceCore::UsbDeviceCore(CoreDeviceHost& host, UsbTransportOwner& usb, PCWSTR registryPath)
    : Host(host), Streamer_(*this), Scheduler(&host, this), Transport(&usb)
{
    if (registryPath != nullptr) {
        for (const WCHAR* c = registryPath; *c != 0; ++c)
            RegistryPath.push_back(*c);
    }
    KeInitializeMutex(&StreamMutex, 0);
    KeInitializeMutex(&MidiMutex, 0);
    // Starts signalled, so that a wait made before the timer has ever run returns at once.
    KeInitializeEvent(&MidiTimerDone, NotificationEvent, TRUE);
    KeInitializeSpinLock(&MidiTickLock);
    // Stands for "no configuration yet". SetAudioConfiguration returns early when the ID is
    // unchanged, so the initial value must differ from the IDs in real use.
    AudioConfiguration.ConfigurationID = 0xFFFFFFFF;
    MidiConfiguration.ConfigurationID = 0xFFFFFFFF;
    MidiTimer.Initialize(&TimerHost, &MidiTimerRoutine, this);
}

// The timer and the stream both hold this object as their callback context, so they are stopped
// before the members go away.
UsbDeviceCore::~UsbDeviceCore()
{
    MidiTimer.Cancel();
    if (Transport.Running)
        Transport.Iso.StopStreaming();
    FreePortRates();
}

// --- small queries ---------------------------------------------------------------------

bool UsbDeviceCore::IsStreaming() { return Streaming && Configured; }

// Takes an earlier KeQueryInterruptTime value. Interrupt time counts units of 100 ns, so 10,000
// make a millisecond: a difference of 1,500,000 gives 150. Fractions are cut off.
LONGLONG UsbDeviceCore::MsSince(LONGLONG time) const
{
    return (static_cast<LONGLONG>(KeQueryInterruptTime()) - time) / 10'000;
}

ULONG UsbDeviceCore::CurrentRateIndex()
{
    ULONG id = 0, index = 0;
    Streamer_.GetRateInfo(&id, &index);
    return index;
}

// The descriptors are read on first need. A result of 0 means that they could not be read.
USHORT UsbDeviceCore::GetVendorId()
{
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    return Transport.DeviceDescriptor != nullptr ? Transport.DeviceDescriptor->idVendor : 0;
}

USHORT UsbDeviceCore::GetProductId()
{
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    return Transport.DeviceDescriptor != nullptr ? Transport.DeviceDescriptor->idProduct : 0;
}

// Splits bcdDevice into its four hex digits and groups them in one of two ways. For 0x1234,
// decimal gives major 12, minor 3, sub 4; otherwise major is 1, minor 23 and sub 4. If the
// descriptor cannot be read, all results are 0.
void UsbDeviceCore::GetFirmwareVersion(bool decimal, ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra)
{
    USHORT bcd = 0;
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    if (Transport.DeviceDescriptor != nullptr)
        bcd = Transport.DeviceDescriptor->bcdDevice;
    ULONG d1 = bcd >> 12 & 0xF, d2 = bcd >> 8 & 0xF, d3 = bcd >> 4 & 0xF, d4 = bcd & 0xF;
    if (decimal) {
        *major = d1 * 10 + d2;
        *minor = d3;
    } else {
        *major = d1;
        *minor = d2 * 10 + d3;
    }
    *sub = d4;
    *extra = 0;
}

NTSTATUS UsbDeviceCore::SendInterfaceCommand(bool resetAfter, USHORT value, USHORT index, bool vendorFlag)
{
    return Transport.SendInterfaceCommand(resetAfter, value, index, vendorFlag);
}


// --- descriptors and configuration -------------------------------------------------------

NTSTATUS UsbDeviceCore::SelectUsbConfiguration(ULONG index)
{
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    if (Transport.DeviceDescriptor == nullptr)
        return STATUS_UNSUCCESSFUL;
    ULONG count = Transport.DeviceDescriptor->bNumConfigurations;
    // Limits the choice to the last configuration: index 5 on a device with 2 gives 1. The test
    // for 0 keeps count - 1 from wrapping to a huge number. The index is just stored here;
    // SelectInterfaces passes it to the transport.
    UsbConfigurationIndex = count == 0 ? 0 : std::min(index, count - 1);
    return STATUS_SUCCESS;
}

// The span points into the descriptor held by the transport, not into a copy, so it must not be
// used after the transport lets go of it.
std::span<const uint8_t> UsbDeviceCore::GetDeviceDescriptor()
{
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    if (Transport.DeviceDescriptor == nullptr)
        return {};
    return {reinterpret_cast<const uint8_t*>(Transport.DeviceDescriptor), sizeof(USB_DEVICE_DESCRIPTOR)};
}

std::span<const uint8_t> UsbDeviceCore::GetConfigurationDescriptor()
{
    if (Transport.DeviceDescriptor == nullptr)
        Transport.ReadDeviceDescriptors();
    if (UsbConfigurationIndex >= MaxConfigurations)
        return {};
    PUSB_CONFIGURATION_DESCRIPTOR configuration = Transport.ConfigDescriptors[UsbConfigurationIndex];
    if (configuration == nullptr)
        return {};
    // wTotalLength covers the interface and endpoint descriptors that follow the header, not the
    // 9-byte header alone.
    return {reinterpret_cast<const uint8_t*>(configuration), configuration->wTotalLength};
}

// Returns the raw descriptor, including its two header bytes (length and type) before the UTF-16
// text. The block from the transport belongs to this method, which frees it once the bytes are
// copied. An empty vector means the read failed.
std::vector<uint8_t> UsbDeviceCore::FetchString(UCHAR index)
{
    PUSB_STRING_DESCRIPTOR s = Transport.ReadStringDescriptor(index);
    if (s == nullptr)
        return {};
    auto* bytes = reinterpret_cast<const uint8_t*>(s);
    std::vector<uint8_t> out(bytes, bytes + s->bLength);
    ExFreePoolWithTag(s, PoolTag("HUSB"));
    return out;
}

// Does its work once, until StopAll clears InterfacesSelected. The profile is kept even when the
// transport fails, because Configure may call again later with DelayProfile.
NTSTATUS UsbDeviceCore::SelectInterfaces(ULONG controlInterface, ULONGLONG profile)
{
    if (InterfacesSelected)
        return STATUS_SUCCESS;
    const StreamingInterfaceTable* table = Host.GetStreamingInterfaceTable(0);
    StreamingInterfaceTable empty{};
    NTSTATUS status = Transport.Configure(UsbConfigurationIndex, table != nullptr ? *table : empty,
                                          static_cast<USHORT>(controlInterface), false);
    DelayProfile = profile;
    InterfacesSelected = NT_SUCCESS(status);
    // The saved delay is loaded as soon as the interfaces are there, so the first start already
    // uses it.
    if (InterfacesSelected)
        SetCallbackDelay(ReadCallbackDelay(profile));
    return status;
}

NTSTATUS UsbDeviceCore::Configure(ULONG coreMode, ULONG holdoffMs, ULONG controlInterface)
{
    if (Configured)
        return STATUS_SUCCESS;
    // Forces the next rate request through to the device, even if the transport already holds the
    // same number: SetRateLocked and StartAudio both test this flag beside the rate.
    RateNotYetSet = true;
    CoreMode = coreMode;
    RestartHoldoffMs = holdoffMs;
    NTSTATUS status = STATUS_SUCCESS;
    if (!InterfacesSelected)
        status = SelectInterfaces(controlInterface, DelayProfile);
    Configured = InterfacesSelected;
    if (!Configured)
        return status;
    if (CoreMode == 6) {
        UCHAR report[6] = {0x36, 0, 0, 0, 0, 1};
        Transport.SendHidOut(report, sizeof report);
    }
    // Streaming still set at this point means that a stream was running when StopAll tore the
    // device down. The restart resumes it, and RestartMarker makes the first completed cycle carry
    // the discontinuity flag.
    if (Streaming) {
        RestartMarker = true;
        RequestStreaming(StreamRequestKind::Restart, false);
    }
    if (MidiState >= MidiStarting) {
        // MIDI ran before the device was stopped: it runs again.
        MidiState = MidiStarting;
        if (SUCCEEDED(StartMidiOutput()))
            MidiState = MidiRunning;
    }
    return status;
}

// The order matters. The streaming stop must come while Configured is still true, since
// RequestStreaming turns everything away afterwards. Configured is cleared before the transport
// shuts down, so that late requests and waiting work items find the core unconfigured. The mutex
// is held throughout and taken again inside RequestStreaming.
void UsbDeviceCore::StopAll(ULONG reason)
{
    if (!Configured)
        return;
    StreamMutexHold hold(StreamMutex);
    RequestStreaming(StreamRequestKind::Stop, true);
    RequestMidi(0, true);
    Transport.StopHidIn();
    Configured = false;
    Transport.Shutdown();
    InterfacesSelected = false;
    if (reason == 6)
        Scheduler.DropSysEx(); // the device is removed: nothing half-sent stays queued
}

NTSTATUS UsbDeviceCore::GetStreamingPresence(bool* hasAudio, bool* hasMidi)
{
    *hasAudio = false;
    *hasMidi = false;
    if (!Configured)
        return STATUS_UNSUCCESSFUL;
    Transport.QueryStreamingPresence(hasAudio, hasMidi);
    return STATUS_SUCCESS;
}

// --- audio configuration -------------------------------------------------------------------

void UsbDeviceCore::SetAudioConfiguration(const AudioStreamerConfiguration& configuration)
{
    if (configuration.ConfigurationID == AudioConfiguration.ConfigurationID)
        return;
    // The stream is asked to stop first, because CycleComplete reads the pipe counts and gather
    // records that are rewritten below.
    if (Configured)
        RequestStreaming(StreamRequestKind::Stop, false);
    AudioConfiguration = configuration;
    CapturePipeCount = ExtraCapturePipes = 0;
    ULONGLONG channels = 0;
    const auto& entries = AudioConfiguration.CaptureFormats.Entries;
    if (AudioConfiguration.NumHardwareCaptureChannels != 0) {
        // Counts the leading entries that fit into the hardware channels; the rest become extra
        // pipes. With 10 hardware channels and entries of 8, 2 and 2, the sum reaches 8, then 10,
        // and the third would make 12, so CapturePipeCount is 2 and ExtraCapturePipes 1.
        for (const StreamFormatEntry& entry : entries) {
            if (channels + entry.Channels > AudioConfiguration.NumHardwareCaptureChannels)
                break;
            channels += entry.Channels;
            ++CapturePipeCount;
        }
        ExtraCapturePipes = static_cast<ULONG>(entries.size()) - CapturePipeCount;
    }
    // Each record gets one slot per pipe, extras included; a null slot means that no data has
    // arrived for it.
    for (GatherRecord& record : CaptureGather) {
        record = GatherRecord{};
        if (CapturePipeCount + ExtraCapturePipes != 0)
            record.Data.assign(CapturePipeCount + ExtraCapturePipes, nullptr);
    }
}

// --- sample rate ----------------------------------------------------------------------------

NTSTATUS UsbDeviceCore::SetSampleRate(ULONG configurationID, ULONG rateIndex)
{
    if (configurationID != AudioConfiguration.ConfigurationID)
        return STATUS_UNSUCCESSFUL;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // The streamer calls with its lock held: the request goes to the
        // device from a work item.
        return DeferRate(configurationID, rateIndex);
    }
    StreamMutexHold hold(StreamMutex);
    return SetRateLocked(rateIndex);
}

// Queues a copy of the job and returns whether it will run. The remove lock is taken first, so
// that the device cannot go away while the item waits, and each failure path gives back what it
// took. Non-paged pool lets this work at DISPATCH_LEVEL.
bool UsbDeviceCore::QueueWork(const WorkContext& job)
{
    if (!NT_SUCCESS(IoAcquireRemoveLock(Host.GetRemoveLock(), removeLockTag)))
        return false;
    auto* context = static_cast<WorkContext*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(WorkContext), WorkTag));
    PIO_WORKITEM item = context != nullptr ? IoAllocateWorkItem(Host.GetDeviceObject()) : nullptr;
    if (item == nullptr) {
        if (context != nullptr)
            ExFreePoolWithTag(context, WorkTag);
        IoReleaseRemoveLock(Host.GetRemoveLock(), removeLockTag);
        return false;
    }
    *context = job;
    context->Core = this;
    context->Item = item;
    // From here on the context belongs to WorkRoutine, which may already have freed it on another
    // processor, so it must not be touched again.
    IoQueueWorkItem(item, &WorkRoutine, DelayedWorkQueue, context);
    return true;
}

NTSTATUS UsbDeviceCore::DeferRate(ULONG configurationID, ULONG rateIndex)
{
    WorkContext job{};
    // A rate job does not read Kind. No pending flag is involved either, so several rate jobs may
    // wait at the same time.
    job.Kind = StreamRequestKind::Start;
    job.What = WorkContext::Job::Rate;
    job.ConfigurationID = configurationID;
    job.RateIndex = rateIndex;
    return QueueWork(job) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void UsbDeviceCore::RunDeferredRate(ULONG configurationID, ULONG rateIndex)
{
    if (!Configured || !Host.IsStarted())
        return;
    bool restart = false;
    {
        StreamMutexHold hold(StreamMutex);
        // Checked again, as the configuration may have been replaced while the job waited, and the
        // index would then point into a different rate table.
        if (configurationID != AudioConfiguration.ConfigurationID)
            return;
        ULONG before = Transport.SampleRate;
        // Success alone does not prove a change: SetRateLocked also succeeds under an external
        // clock or when the rate was already set. Comparing the transport's rate before and after
        // avoids a needless restart.
        restart = NT_SUCCESS(SetRateLocked(rateIndex)) && Transport.SampleRate != before && Streaming;
    }
    // A running stream is scheduled for the old rate: it starts again on the new one.
    if (restart)
        RequestStreaming(StreamRequestKind::Restart, false);
}

// The caller must hold StreamMutex. Without a configuration or under an external clock it succeeds
// and touches nothing. Otherwise CoreMode decides whether the rate goes to a clock or to an
// endpoint.
NTSTATUS UsbDeviceCore::SetRateLocked(ULONG rateIndex)
{
    if (!Configured || Host.IsExternalClock())
        return STATUS_SUCCESS;
    if (rateIndex >= AudioConfiguration.SampleRates.size())
        return STATUS_INVALID_PARAMETER;
    RateSetExplicitly = true;
    ULONG rate = AudioConfiguration.SampleRates[rateIndex];
    // An equal rate is skipped unless none has been set successfully since Configure.
    if (rate == Transport.SampleRate && !RateNotYetSet)
        return STATUS_SUCCESS;
    NTSTATUS status;
    switch (CoreMode) {
    case 3:
    case 6:
        status = Transport.SetSampleRateClock(rate, true);
        if (NT_SUCCESS(status))
            status = Transport.SetClockSelector(ClockSelectorValue);
        break;
    // In this mode the interface table depends on the rate, so the matching interfaces are
    // selected before the rate is sent to the endpoint.
    case 7: {
        const StreamingInterfaceTable* table = Host.GetStreamingInterfaceTable(rate);
        status = table != nullptr ? Transport.SetStreamingInterfaces(*table) : STATUS_UNSUCCESSFUL;
        if (NT_SUCCESS(status))
            status = Transport.SetSampleRateEndpoint(rate, true);
        break;
    }
    default:
        status = Transport.SetSampleRateEndpoint(rate, true);
        break;
    }
    // Stamped on failure too, as the device may have been disturbed. The stamp starts the holdoff
    // during which RequestStreaming puts off new starts.
    RateChangeTick = static_cast<LONGLONG>(KeQueryInterruptTime());
    if (NT_SUCCESS(status))
        RateNotYetSet = false;
    return status;
}

// While streaming on an external clock, the device decides the rate: it is asked in the modes
// GetClockStatus supports, and the transport's effective rate serves for the other modes or when
// the request fails. In all other cases the streamer's chosen rate is the answer.
ULONG UsbDeviceCore::GetSampleRate()
{
    if (Streaming && Host.IsExternalClock()) {
        if (CoreMode == 2 || CoreMode == 3 || CoreMode == 6) {
            bool locked = false;
            ULONG rate = 0;
            if (SUCCEEDED(GetClockStatus(&locked, &rate)))
                return rate;
        }
        return Transport.EffectiveRate;
    }
    return Streamer_.GetRateInfo(nullptr, nullptr);
}

bool UsbDeviceCore::GetMeasuredRate(ULONG* rate)
{
    *rate = Transport.EffectiveRate;
    return !Streaming;
}

HRESULT UsbDeviceCore::GetClockStatus(bool* locked, ULONG* rate)
{
    switch (CoreMode) {
    case 2: {
        UCHAR reply[54] = {};
        // Preset so that a reply too short to reach these two bytes counts as unlocked: 0xFFFF has
        // bit 0x1000 set.
        reply[52] = reply[53] = 0xFF;
        ControlSetup setup{0x85, 0, 0x0100, 0x0504, 0, sizeof reply};
        NTSTATUS status = Transport.SendClassRequest(USBD_TRANSFER_DIRECTION_IN, &setup, reply);
        if (!NT_SUCCESS(status))
            return E_FAIL;
        // Little-endian status word: bit 12 set means not locked, and bits 8 and 9 choose the
        // rate. Bytes 0x00, 0x01 give 0x0100, which is locked with index 1, so 48000.
        USHORT word = static_cast<USHORT>(reply[52] | reply[53] << 8);
        *locked = (word & 0x1000) == 0;
        static constexpr ULONG rates[] = {44100, 48000, 88200, 96000};
        *rate = rates[(word >> 8) & 3];
        return S_OK;
    }
    case 3:
    case 6: {
        // A class request carries the entity ID in the high byte of the index and the interface in
        // the low byte. If GetClockInfoFirst returns 0, the result is 0x2901.
        USHORT index = static_cast<USHORT>((0x29 + Host.GetClockInfoFirst()) << 8 | 1);
        UCHAR valid = 0;
        if (!NT_SUCCESS(Transport.ClassInterfaceTransfer(false, Uac2Cur, ClockValidControl, index, &valid, 1)))
            return E_FAIL;
        *locked = valid != 0;
        *rate = Transport.EffectiveRate;
        // The clock is asked for its frequency only if it is valid. If it is not, or if that
        // request fails, the effective rate set above stands and the call still succeeds.
        if (*locked) {
            UCHAR value[4] = {};
            // The frequency comes as four little-endian bytes: 80 BB 00 00 gives 0xBB80, which is
            // 48000. The top byte is widened to ULONG before the shift, so that it does not run
            // into the sign bit of an int.
            if (NT_SUCCESS(Transport.ClassInterfaceTransfer(false, Uac2Cur, SamplingFrequencyControl, index, value, 4)))
                *rate = static_cast<ULONG>(value[0] | value[1] << 8 | value[2] << 16 | static_cast<ULONG>(value[3]) << 24);
        }
        return S_OK;
    }
    default:
        return E_NOTIMPL;
    }
}

NTSTATUS UsbDeviceCore::GetClockRange(PVOID buffer, ULONG* length) { return Transport.GetClockRange(buffer, length); }

std::vector<ULONG> UsbDeviceCore::GetRangeRates()
{
    constexpr ULONG ReplyBytes = 256;
    auto* reply = static_cast<UCHAR*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, ReplyBytes, TransportTag));
    if (reply == nullptr)
        return {};
    ULONG length = ReplyBytes;
    std::vector<ULONG> rates;
    if (NT_SUCCESS(Transport.GetClockRange(reply, &length))) {
        ULONG found[MaxClockRangeRates];
        // The length is limited to the buffer size, so that a larger reported length cannot lead
        // the parser past the end of the block.
        ULONG count = ClockRangeRates(reply, std::min(length, ReplyBytes), found, MaxClockRangeRates);
        rates.assign(found, found + count);
    }
    ExFreePoolWithTag(reply, TransportTag);
    return rates;
}

// --- device requests -----------------------------------------------------------------------

NTSTATUS UsbDeviceCore::DeviceRequest(PVOID request, PVOID data, bool hostToDevice)
{
    if (request == nullptr || data == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* bytes = static_cast<const UCHAR*>(request);
    ULONG magic;
    std::memcpy(&magic, bytes + DeviceRequestMagicOffset, sizeof magic);
    if (magic != DeviceRequestMagic)
        return STATUS_UNSUCCESSFUL;
    ControlSetup setup;
    std::memcpy(&setup, bytes + DeviceRequestSetupOffset, sizeof setup);
    return Transport.SendClassRequest(hostToDevice ? USBD_TRANSFER_DIRECTION_OUT : USBD_TRANSFER_DIRECTION_IN, &setup,
                                      data);
}

NTSTATUS UsbDeviceCore::ReadDeviceRequest(PVOID request, PVOID data) { return DeviceRequest(request, data, false); }
NTSTATUS UsbDeviceCore::WriteDeviceRequest(PVOID request, PVOID data) { return DeviceRequest(request, data, true); }

// --- streaming requests ------------------------------------------------------------------------

void UsbDeviceCore::SetAudioStreaming(ULONG on)
{
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        // Raised level: a work item repeats the call at passive level, so a
        // second start while one waits is not dropped and the streamer
        // status is set as at passive level.
        DeferAudioStreaming(on);
        return;
    }
    StreamMutexHold hold(StreamMutex);
    if (on == StreamControlStop) {
        StreamerStatus = 1;
        RequestStreaming(StreamRequestKind::Stop, false);
    } else if (Streaming) {
        StreamerStatus = 1;
    } else {
        StartRetries = 0; // a client's own start may be tried again as often as the first
        RequestStreaming(StreamRequestKind::Start, false);
    }
}

// The pending flags are tested first without the mutex, because a raised caller cannot wait for
// it; the state is then tested again under it. A restart is a stop followed by a start in one hold
// of the mutex, so no other request can come between them.
LONG UsbDeviceCore::RequestStreaming(StreamRequestKind kind, bool force)
{
    if (!Configured)
        return StreamRequestNotPossible;
    bool raised = KeGetCurrentIrql() > PASSIVE_LEVEL;
    if (kind == StreamRequestKind::Restart && RestartPending)
        return StreamRequestAlreadyPending;
    if (kind == StreamRequestKind::Stop && StopPending && raised)
        return StreamRequestAlreadyPending;
    // Teardown never waits on a request that can be refused: a forced stop
    // goes ahead whatever is pending, and the pending work item finds the
    // core unconfigured when it runs.
    bool teardown = kind == StreamRequestKind::Stop && force && !raised;
    // A start asked for while another waits joins it, and takes back a
    // stop's withdrawal of it: the later wish wins.
    if (kind == StreamRequestKind::Start)
        StartWithdrawn = false;
    // A stop is not refused for a start that waits: it is weighed below.
    if (StartPending && !teardown && kind != StreamRequestKind::Stop)
        return StreamRequestNotPossible;
    // A start too soon after a rate change is turned into a deferred one that sleeps out the rest.
    // With a holdoff of 300 ms and a change 120 ms ago, the start waits in the work item, not in
    // the caller.
    if (!raised && kind == StreamRequestKind::Start && MsSince(RateChangeTick) < RestartHoldoffMs) {
        if (StartPending.exchange(true))
            return StreamRequestNotPossible;
        return Defer(kind);
    }
    if (raised) {
        // Another processor may have deferred the same kind since the checks above.
        if (PendingFlag(kind).exchange(true))
            return kind == StreamRequestKind::Start ? StreamRequestNotPossible : StreamRequestAlreadyPending;
        return Defer(kind);
    }

    StreamMutexHold hold(StreamMutex);
    // StopAll may have held the mutex while this call waited for it, so the early test no longer
    // counts.
    if (!Configured)
        return StreamRequestNotPossible;
    if (teardown) {
        if (!Streaming && !Transport.Running)
            return StreamRequestNothingToDo;
        // Streaming is left as it is, which is how the next Configure knows that a stream has to
        // be resumed.
        StopAudio(true);
        return StreamRequestDone;
    }
    if (kind == StreamRequestKind::Stop && StartPending) {
        // A start waits for its turn. While a client streams, the stop was
        // asked before that client's start overtook it, as below. Otherwise
        // the stop is the last wish and wins: the waiting start is dropped
        // when its turn comes (it checks under this mutex), so no stream runs
        // on for a client that has stopped.
        if (Streamer_.IsClientStreaming())
            return StreamRequestNotPossible;
        StartWithdrawn = true;
        if (!Streaming)
            return StreamRequestDone;
    }
    if (Streaming) {
        if (kind == StreamRequestKind::Start) {
            // Renews the refusal window, so that a stop asked before this start does not end the
            // stream the client has just joined.
            StartTick = static_cast<LONGLONG>(KeQueryInterruptTime());
            return StreamRequestNothingToDo;
        }
        // A stop soon after a start is refused while a client streams: it was
        // asked before that client's start overtook it. With no client
        // streaming the stop is the current wish and goes ahead at once, even
        // right after a restart (frequent on a busy machine), so the device
        // and its rate are free as soon as the last client has stopped.
        if (kind == StreamRequestKind::Stop && MsSince(StartTick) <= StopRefusalMs && !force &&
            Streamer_.IsClientStreaming())
            return StreamRequestStopRefused;
        StopAudio(force);
        // Cleared before the start half of a restart, so that a start that fails or is deferred
        // does not leave the stream marked as running.
        if (!force)
            Streaming = false;
        if (kind == StreamRequestKind::Stop)
            return StreamRequestDone;
    } else if (kind != StreamRequestKind::Start) {
        return StreamRequestNothingToDo;
    }

    // While blocked, the wish is noted and reported as done, though no stream is started.
    if (StreamingBlocked) {
        StartWhileBlocked = true;
        return StreamRequestDone;
    }
    StreamerStatus = 1;
    ULONG index = CurrentRateIndex();
    ULONG rate = index < AudioConfiguration.SampleRates.size() ? AudioConfiguration.SampleRates[index] : 0;
    NTSTATUS status = StartAudio(rate, index, kind == StreamRequestKind::Restart);
    // A deferred start is not a running stream yet: Streaming is set when the work item comes back
    // here and the transport really starts. A failure goes to RetryStartLater instead.
    if (status >= 0 && status != StatusStartDeferred) {
        Streaming = true;
        StartTick = static_cast<LONGLONG>(KeQueryInterruptTime());
        StartRetries = 0;
    } else if (!NT_SUCCESS(status)) {
        RetryStartLater();
    }
    return StreamRequestDone;
}

// The caller must have set the pending flag of this kind beforehand. RunDeferred clears it when
// the job runs.
LONG UsbDeviceCore::Defer(StreamRequestKind kind)
{
    WorkContext job{};
    job.Kind = kind;
    job.What = WorkContext::Job::Request;
    if (QueueWork(job))
        return StreamRequestDeferred;
    // Nothing was queued: the flag is cleared again, as a flag left set
    // would refuse every later request of its kind for good.
    ClearPending(kind);
    return StreamRequestNotPossible;
}

// Called with StreamMutex held. StartPending is taken last in the test, so that the flag is not
// left set when no client streams or the retries are used up. The count goes back to 0 after a
// successful start or a client's own start request.
void UsbDeviceCore::RetryStartLater()
{
    // On a busy machine the thread that starts the stream may be held up
    // until the bus has passed the frame the first transfer was scheduled
    // for, and the start fails; so may the restart after a stream error.
    // Nothing else would start the stream again: a client that streams
    // would wait for periods that never come. The start is tried again a
    // little later, as a deferred start, so that other starts wait for it.
    if (!Streamer_.IsClientStreaming() || StartRetries >= MaxStartRetries || StartPending.exchange(true))
        return;
    StartWithdrawn = false; // a new waiting start (StreamMutex held, where stops withdraw one)
    ++StartRetries;
    WorkContext job{};
    job.Kind = StreamRequestKind::Start;
    job.What = WorkContext::Job::RetryStart;
    if (!QueueWork(job))
        ClearPending(StreamRequestKind::Start);
}

void UsbDeviceCore::DeferAudioStreaming(ULONG on)
{
    WorkContext job{};
    job.What = WorkContext::Job::AudioStreaming;
    job.On = on;
    QueueWork(job); // a refused request is dropped, as every deferred request is
}

std::atomic<bool>& UsbDeviceCore::PendingFlag(StreamRequestKind kind)
{
    switch (kind) {
    case StreamRequestKind::Stop:
        return StopPending;
    case StreamRequestKind::Start:
        return StartPending;
    case StreamRequestKind::Restart:
        break;
    }
    return RestartPending;
}

void UsbDeviceCore::ClearPending(StreamRequestKind kind)
{
    PendingFlag(kind) = false;
}

void UsbDeviceCore::WorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<WorkContext*>(context);
    // Kept in a local because the work context is freed before the remove lock is released. The
    // release comes last: after it, the device and the core may be gone.
    UsbDeviceCore* core = work->Core;
    switch (work->What) {
    case WorkContext::Job::Rate:
        core->RunDeferredRate(work->ConfigurationID, work->RateIndex);
        break;
    case WorkContext::Job::AudioStreaming:
        if (core->Configured && core->Host.IsStarted())
            core->SetAudioStreaming(work->On);
        break;
    case WorkContext::Job::Request:
        core->RunDeferred(work->Kind);
        break;
    case WorkContext::Job::RetryStart: {
        LARGE_INTEGER wait;
        // A negative interval is relative and counts 100 ns units: 10 ms is -100,000.
        wait.QuadPart = -StartRetryMs * 10'000;
        KeDelayExecutionThread(KernelMode, FALSE, &wait);
        core->RunDeferred(StreamRequestKind::Start, true);
        break;
    }
    }
    IoFreeWorkItem(work->Item);
    ExFreePoolWithTag(work, WorkTag);
    IoReleaseRemoveLock(core->Host.GetRemoveLock(), removeLockTag);
}

// Runs at passive level from the work item. Start and restart clear their flag before the request,
// since RequestStreaming would otherwise refuse them as pending. A stop at passive level is not
// refused for its flag and clears it afterwards.
void UsbDeviceCore::RunDeferred(StreamRequestKind kind, bool retry)
{
    if (!Configured || !Host.IsStarted()) {
        ClearPending(kind); // acting or not, the request is over
        return;
    }
    switch (kind) {
    case StreamRequestKind::Stop:
        // A refused stop is not tried again. StopPending stays set during the sleep, so further
        // stops from raised level are answered as already pending instead of queuing more items.
        if (RequestStreaming(StreamRequestKind::Stop, false) == StreamRequestStopRefused) {
            LARGE_INTEGER wait;
            wait.QuadPart = -StopRefusalMs * 10'000;
            KeDelayExecutionThread(KernelMode, FALSE, &wait);
        }
        StopPending = false;
        break;
    case StreamRequestKind::Start: {
        LONGLONG since = MsSince(RateChangeTick);
        if (since <= static_cast<LONGLONG>(RestartHoldoffMs)) {
            LARGE_INTEGER wait;
            // Sleeps for the rest of the holdoff: 300 ms with 120 already gone leaves 180, which
            // is -1,800,000 units.
            wait.QuadPart = -(static_cast<LONGLONG>(RestartHoldoffMs) - since) * 10'000;
            KeDelayExecutionThread(KernelMode, FALSE, &wait);
            // Moves the stamp back by the whole holdoff, so that RequestStreaming finds it expired
            // and does not defer this same start again, even if the sleep ended a little early.
            RateChangeTick -= static_cast<LONGLONG>(RestartHoldoffMs) * 10'000;
        }
        // Decided under the mutex a stop takes to withdraw the start: a stop
        // that came while it waited wins, and a start tried again runs only
        // while a client still streams (one that stopped wants no stream).
        StreamMutexHold hold(StreamMutex);
        StartPending = false;
        if (StartWithdrawn.exchange(false) || (retry && !Streamer_.IsClientStreaming()))
            break;
        RequestStreaming(StreamRequestKind::Start, false);
        break;
    }
    case StreamRequestKind::Restart:
        RestartPending = false;
        RequestStreaming(StreamRequestKind::Restart, false);
        break;
    }
}

// A start that needs a new rate takes two passes. The first sets the rate, queues a start and
// returns StatusStartDeferred; the second, after the holdoff, finds the rate in place and starts
// the transport. RequestStreaming calls this with StreamMutex held.
NTSTATUS UsbDeviceCore::StartAudio(ULONG rate, ULONG rateIndex, bool restart)
{
    if (!Configured)
        return E_FAIL;
    if (Transport.Running)
        return STATUS_SUCCESS;
    Streamer_.OnStreamStart(restart);
    NTSTATUS status = STATUS_SUCCESS;
    if (ReselectOnStart) {
        const StreamingInterfaceTable* table = Host.GetStreamingInterfaceTable(CoreMode == 7 ? rate : 0);
        status = table != nullptr ? Transport.SetStreamingInterfaces(*table) : STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status) && (rate != Transport.SampleRate || RateNotYetSet)) {
        status = SetRateLocked(rateIndex);
        if (NT_SUCCESS(status)) {
            // The device settles on its new rate before streaming starts.
            StartWithdrawn = false;
            // Set before Defer, which clears the flag itself if the job cannot be queued.
            StartPending = true;
            if (Defer(StreamRequestKind::Start) == StreamRequestNotPossible)
                status = STATUS_UNSUCCESSFUL;
            else
                return StatusStartDeferred;
        }
    } else if (NT_SUCCESS(status)) {
        RateSetExplicitly = false;
        // The transport's safety margin becomes the callback delay, limited to 0 through
        // MaxCallbackDelay. The rings must fit the rate and this delay before the first callback
        // arrives, so they are resized here if the streamer cannot accept the pair.
        CallbackDelay = static_cast<ULONG>(std::clamp<LONGLONG>(Transport.SafetyFrames, 0, MaxCallbackDelay));
        if (!Streamer_.CanAccept(rateIndex, CallbackDelay))
            Streamer_.ResizeRingsForHighestRate();
        Transport.RequestedTransferSamples = 1;
        // Every callback gets this object as its context, so the stream must be stopped before the
        // core is destroyed.
        IsoStreamCallbacks callbacks;
        callbacks.FillRender = &OnFillRender;
        callbacks.RenderDone = &OnRenderDone;
        callbacks.StreamContext = this;
        callbacks.CycleComplete = &OnCycleComplete;
        callbacks.CycleContext = this;
        callbacks.StreamError = &OnStreamError;
        callbacks.ErrorContext = this;
        callbacks.LatencyChanged = &OnLatencyChanged;
        callbacks.LatencyContext = this;
        status = Transport.Iso.StartStreaming(callbacks, SecondaryStartDelayFrames);
    }
    // Balances OnStreamStart above, so that the streamer does not believe in a stream that failed
    // to start.
    if (!NT_SUCCESS(status))
        Streamer_.OnStreamStop(0);
    return status;
}

// The transport is stopped before the streamer is told. An unforced stop, including the one inside
// a restart, also saves the current delay, which SelectInterfaces reads back later; a forced one
// leaves the registry alone.
void UsbDeviceCore::StopAudio(bool force)
{
    if (!Configured)
        return;
    Transport.Iso.StopStreaming();
    if (CoreMode == 5) {
        if (const StreamingInterfaceTable* empty = Host.GetEmptyInterfaceTable())
            Transport.SetStreamingInterfaces(*empty);
    }
    Streamer_.OnStreamStop(force ? 1 : 0);
    if (!force) {
        CallbackDelay = static_cast<ULONG>(std::clamp<LONGLONG>(Transport.SafetyFrames, 0, MaxCallbackDelay));
        WriteCallbackDelay(CallbackDelay, DelayProfile);
    }
}

bool UsbDeviceCore::GetBusFrame(ULONG& frame)
{
    if (!Streaming.load())
        return false;
    // At DISPATCH_LEVEL the transport asks the bus interface directly, without a request.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NTSTATUS status = Transport.Iso.GetCurrentFrame(&frame);
    KeLowerIrql(old);
    return NT_SUCCESS(status);
}

// --- transport callbacks -----------------------------------------------------------------------

void UsbDeviceCore::OnFillRender(PVOID context, LONG startFrame, ULONG samples, ULONG pairOffset, PVOID* buffer,
                                 ULONG, LONG previousStartFrame, ULONG previousSamples)
{
    auto* core = static_cast<UsbDeviceCore*>(context);
    uint8_t* packet = static_cast<uint8_t*>(*buffer);
    // The packet pointer is passed by address, so the streamer can put its own buffer in place of
    // the transport's; the result goes back through buffer.
    core->Streamer_.GetRenderPacket(startFrame, samples, pairOffset, &packet, previousStartFrame, previousSamples);
    *buffer = packet;
}

void UsbDeviceCore::OnRenderDone(PVOID context, ULONG, ULONG, ULONG pairOffset, PVOID buffer)
{
    static_cast<UsbDeviceCore*>(context)->Streamer_.ReleaseRenderPacket(pairOffset, static_cast<uint8_t*>(buffer));
}

void UsbDeviceCore::OnCycleComplete(PVOID context, ULONG startFrame, ULONG samples, ULONG pairOffset, PVOID data,
                                    ULONG errorFlags, ULONG renderSamples, LONGLONG)
{
    static_cast<UsbDeviceCore*>(context)->CycleComplete(static_cast<LONG>(startFrame), samples, pairOffset,
                                                         static_cast<const uint8_t*>(data), errorFlags, renderSamples);
}

// At raised level this becomes a work item, and further errors before it runs are absorbed by
// RestartPending.
void UsbDeviceCore::OnStreamError(PVOID context)
{
    static_cast<UsbDeviceCore*>(context)->RequestStreaming(StreamRequestKind::Restart, false);
}

void UsbDeviceCore::OnLatencyChanged(PVOID context, LONGLONG safetyFrames)
{
    auto* core = static_cast<UsbDeviceCore*>(context);
    ULONG packets = static_cast<ULONG>(std::clamp<LONGLONG>(safetyFrames, 0, MaxCallbackDelay));
    // Growth of up to 4 over the current delay is tolerated if the streamer can still accept it.
    // With a delay of 6, a new value of 10 changes nothing; with a delay of 5 the stream restarts
    // and StartAudio takes over the new margin.
    if (core->CallbackDelay + 4 >= packets && core->Streamer_.CanAccept(core->CurrentRateIndex(), packets))
        return;
    core->RequestStreaming(StreamRequestKind::Restart, false);
}

// With several capture pipes, the data of one cycle arrives in separate calls. The pointers are
// collected in a gather record until every counted pipe has delivered, and then go to the streamer
// as one period. Error flags are merged over the calls, while the frame counts are those of the
// last one.
void UsbDeviceCore::CycleComplete(LONG cycle, ULONG frames, ULONG pairOffset, const uint8_t* data, ULONG flags,
                                  ULONG renderFrames)
{
    StreamerStatus -= static_cast<LONG>(frames);
    if (RestartMarker) {
        flags |= PeriodFlagDiscontinuity;
        RestartMarker = false;
    }
    ULONG planes = CapturePipeCount + ExtraCapturePipes;
    // With one pipe or none, or without data, there is nothing to gather and the cycle goes on at
    // once. No pipes gives an empty span, not a span with one null plane.
    if (planes <= 1 || data == nullptr) {
        const uint8_t* single[1] = {data};
        ProcessCapture(cycle, std::span<const uint8_t* const>(single, planes == 0 ? 0 : 1), frames, flags,
                       renderFrames);
        return;
    }
    // Extra pipes are not waited for. With 2 counted pipes and 1 extra, offsets 0 and 1 are
    // gathered, offset 2 returns here, and the third slot reaches the streamer as null.
    if (pairOffset >= CapturePipeCount)
        return;
    GatherRecord* record = nullptr;
    for (GatherRecord& r : CaptureGather) {
        if (r.Used && r.Cycle == cycle)
            record = &r;
    }
    if (record == nullptr) {
        for (GatherRecord& r : CaptureGather) {
            if (!r.Used) {
                record = &r;
                break;
            }
        }
    }
    if (record == nullptr) {
        // All records are busy with other cycles, so the oldest incomplete one is given up: among
        // cycles 100, 101 and 102 it is 100. Its pointers and flags are wiped, so that they do not
        // mix with the new cycle.
        record = &CaptureGather[0];
        for (GatherRecord& r : CaptureGather) {
            if (r.Cycle - record->Cycle < 0)
                record = &r;
        }
        std::fill(record->Data.begin(), record->Data.end(), nullptr);
        record->Received = 0;
        record->Flags = 0;
    }
    record->Used = true;
    record->Cycle = cycle;
    record->Data[pairOffset] = data;
    record->Flags |= flags;
    if (++record->Received < CapturePipeCount)
        return;
    ProcessCapture(cycle, record->Data, frames, record->Flags, renderFrames);
    // The slots are cleared right after use, as the next cycle in this record must not see
    // pointers from this one.
    std::fill(record->Data.begin(), record->Data.end(), nullptr);
    record->Received = 0;
    record->Flags = 0;
    record->Used = false;
}

// Hands one whole period to the streamer, with the delay converted from packets to frames: at most
// 7 frames per packet and a delay of 4 give 28. A rate index outside the table or a negative entry
// counts as 0 frames. A negative status from the streamer asks for a stop.
void UsbDeviceCore::ProcessCapture(LONG cycle, std::span<const uint8_t* const> planes, ULONG frames, ULONG flags,
                                   ULONG renderFrames)
{
    ULONG index = CurrentRateIndex();
    ULONG packetFrames = index < AudioConfiguration.MaxPacketFrames.size()
                             ? static_cast<ULONG>(std::max<LONG>(AudioConfiguration.MaxPacketFrames[index], 0))
                             : 0;
    LONG status = Streamer_.ProcessPeriod(cycle, planes, frames, flags, renderFrames, packetFrames * CallbackDelay);
    StreamerStatus = status;
    if (status < 0)
        RequestStreaming(StreamRequestKind::Stop, false);
    else
        Transport.RequestedTransferSamples = 1;
}

// --- callback delay -------------------------------------------------------------------------------

void UsbDeviceCore::SetCallbackDelay(ULONG value)
{
    if (Streaming)
        return;
    CallbackDelay = std::min(value, MaxCallbackDelay); // negative values, as unsigned, become 10 too
    if (value > 0)
        Transport.SafetyFrames = std::min<LONGLONG>(Transport.MaxSafetyFrames, CallbackDelay);
    else
        Transport.SafetyFrames = Transport.DefaultSafetyFrames;
}

// Built on first use and then kept. The IDs are written as 32-bit numbers with the lowest byte
// first, so vendor 0x1234 appears as 34120000.
const std::u16string& UsbDeviceCore::RegistryKey()
{
    if (RegistryKeyName.empty()) {
        ULONG vendor = GetVendorId(), product = GetProductId();
        char ids[64];
        std::snprintf(ids, sizeof ids, "\\01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD", vendor & 0xFF,
                      vendor >> 8 & 0xFF, vendor >> 16 & 0xFF, vendor >> 24 & 0xFF, product & 0xFF,
                      product >> 8 & 0xFF, product >> 16 & 0xFF, product >> 24 & 0xFF);
        RegistryKeyName = RegistryPath + Widen(ids);
        if (RegistryKeyName.size() > MaxRegistryKeyChars)
            RegistryKeyName.resize(MaxRegistryKeyChars);
    }
    return RegistryKeyName;
}

// The value name holds the device's place on the bus, so the same model on another port keeps its
// own delay. The template is built once; each call changes two digits in a copy. Profile 0x2A
// gives "CallbackDelay.2A" before the port numbers. Just the low 8 bits count, so 0x12A gives the
// same name.
std::u16string UsbDeviceCore::DelayValueName(ULONGLONG profile)
{
    if (DelayValueTemplate.empty()) {
        USB_TOPOLOGY_ADDRESS address{};
        char name[128];
        if (NT_SUCCESS(Transport.GetTopologyAddress(&address))) {
            std::snprintf(name, sizeof name, "CallbackDelay.00.%d.%d.%d.%d.%d.%d.%d.%d.%d",
                          static_cast<int>(address.PciBusNumber), static_cast<int>(address.PciDeviceNumber),
                          static_cast<int>(address.PciFunctionNumber), address.RootHubPortNumber,
                          address.HubPortNumber[0], address.HubPortNumber[1], address.HubPortNumber[2],
                          address.HubPortNumber[3], address.HubPortNumber[4]);
        } else {
            std::snprintf(name, sizeof name, "CallbackDelay.00");
        }
        DelayValueTemplate = Widen(name);
    }
    std::u16string name = DelayValueTemplate;
    static constexpr char digits[] = "0123456789ABCDEF";
    constexpr size_t At = sizeof("CallbackDelay.") - 1;
    name[At] = static_cast<char16_t>(digits[profile >> 4 & 0xF]);
    name[At + 1] = static_cast<char16_t>(digits[profile & 0xF]);
    return name;
}

// Falls back to DefaultCallbackDelay whenever the key or value is missing, cannot be read or has
// the wrong form; the caller cannot tell this from a stored default.
ULONG UsbDeviceCore::ReadCallbackDelay(ULONGLONG profile)
{
    std::u16string keyPath = RegistryKey();
    std::u16string valueName = DelayValueName(profile);
    UNICODE_STRING keyName = View(keyPath);
    UNICODE_STRING value = View(valueName);
    OBJECT_ATTRIBUTES attributes;
    // OBJ_KERNEL_HANDLE keeps the handle out of the handle table of whichever process this thread
    // happens to run in.
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes)))
        return DefaultCallbackDelay;
    ULONG result = DefaultCallbackDelay;
    ULONG size = 0;
    // The first query has no buffer and is expected to fail; it just reports the size needed. The
    // second must return exactly that size, otherwise the value changed in between and the default
    // is kept.
    NTSTATUS status = ZwQueryValueKey(key, &value, KeyValueFullInformation, nullptr, 0, &size);
    if ((status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW) && size != 0) {
        auto* info = static_cast<KEY_VALUE_FULL_INFORMATION*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, size, TransportTag));
        ULONG again = 0;
        if (info != nullptr && NT_SUCCESS(ZwQueryValueKey(key, &value, KeyValueFullInformation, info, size, &again)) &&
            again == size) {
            // Only a DWORD is a delay; anything else (a string, a short
            // binary) leaves the default.
            if (info->Type == REG_DWORD && info->DataLength >= sizeof(ULONG) &&
                info->DataOffset <= size - sizeof(ULONG)) {
                // DataOffset counts from the start of the block. The test above keeps all four
                // bytes inside it: in a block of 60 bytes the offset may be 56 at most.
                std::memcpy(&result, reinterpret_cast<const UCHAR*>(info) + info->DataOffset, sizeof result);
            }
        }
        if (info != nullptr)
            ExFreePoolWithTag(info, TransportTag);
    }
    ZwClose(key);
    return result;
}

// Stores the delay so that it survives a reboot. ZwCreateKey opens the key or creates its last
// part, so the parent path must already exist. StopAudio ignores the result: a failed write costs
// the saved delay, not the stop.
NTSTATUS UsbDeviceCore::WriteCallbackDelay(ULONG value, ULONGLONG profile)
{
    std::u16string keyPath = RegistryKey();
    std::u16string valueName = DelayValueName(profile);
    UNICODE_STRING keyName = View(keyPath);
    UNICODE_STRING name = View(valueName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    status = ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof value);
    ZwClose(key);
    return status;
}
