// The MIDI side of the USB device core: configuration, the start and stop
// state machine, the 1-ms output tick (round robin over the render ports,
// byte-rate credit, spy copies) and the MIDI input paths.
#include <algorithm>
#include <cstring>

#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/Streaming/Utilities/PerfCounter.h"

namespace {

constexpr ULONG ClientTag = PoolTag("PcNw");
constexpr ULONG WorkTag = PoolTag("Queu");
constexpr LONG FractionUnit = 10'000'000; // 1e-7 byte
constexpr ULONG RawReportBytes = 64;
constexpr ULONG RawReportHeader = 6;
constexpr UCHAR RawReportId = 0x40;

char midiLockTag[] = "Midi";

class MutexHold {
public:
    explicit MutexHold(KMUTEX& mutex) : mutex_(mutex) { KeWaitForSingleObject(&mutex_, Executive, KernelMode, FALSE, nullptr); }
    ~MutexHold() { KeReleaseMutex(&mutex_, FALSE); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    KMUTEX& mutex_;
};

struct MidiWork {
    UsbDeviceCore* Core;
    PIO_WORKITEM Item;
    ULONG Kind;
};

} // namespace

int64_t UsbDeviceCore::Now100ns()
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    return static_cast<int64_t>(PerfCounterTo100ns(static_cast<uint64_t>(frequency.QuadPart),
                                                   static_cast<uint64_t>(counter.QuadPart)));
}

bool UsbDeviceCore::IsMidiRunning() { return MidiState >= MidiStarting && Configured; }

void UsbDeviceCore::SetMidiStreaming(ULONG)
{
    {
        // A message was queued (or a client came or went): a tick that waits for work runs at
        // once for it, and again every millisecond of its grid from the next one on.
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&MidiTickLock, &handle);
        ++MidiWakes;
        if (MidiTickOn && MidiTickParked) {
            MidiTickParked = false;
            const LONGLONG now = static_cast<LONGLONG>(KeQueryInterruptTime());
            const LONGLONG ticks = now >= MidiTickOrigin ? (now - MidiTickOrigin) / MidiTickPeriod + 1 : 1;
            MidiTimer.StartAt(MidiTickOrigin + ticks * MidiTickPeriod, MidiTickPeriod);
            if (MidiTimer.Armed.load())
                KeInsertQueueDpc(&MidiTimer.Dpc, nullptr, nullptr);
        }
        KeReleaseInStackQueuedSpinLock(&handle);
    }
    if (MidiState <= MidiStopped)
        RequestMidi(1, false);
}

void UsbDeviceCore::SetSpyRoute(ULONG renderPort, ULONG capturePort, bool on)
{
    SpyRoutes.SetRoute(renderPort, capturePort, on);
}

void UsbDeviceCore::FreePortRates()
{
    if (PortRateStates != nullptr)
        ExFreePoolWithTag(PortRateStates, ClientTag);
    PortRateStates = nullptr;
    PortRateCount = 0;
}

void UsbDeviceCore::SetMidiConfiguration(const MidiStreamerConfiguration& configuration)
{
    if (configuration.ConfigurationID == MidiConfiguration.ConfigurationID)
        return;
    MidiConfiguration = configuration;
    if (Configured)
        RequestMidi(0, false);
    Scheduler.SetPortCount(configuration.NumRenderPorts);
    SpyRoutes.Initialize(configuration.NumRenderPorts, configuration.NumCapturePorts);
    FreePortRates();
    ULONG ports = configuration.NumRenderPorts;
    if (ports == 0)
        return;
    LastServedPort = ports - 1;
    PortRateStates = static_cast<PortRateState*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(PortRateState) * ports, ClientTag));
    if (PortRateStates == nullptr)
        return; // every port then runs unlimited
    PortRateCount = ports;
    for (ULONG p = 0; p < ports; ++p) {
        ULONG limit = p < configuration.RenderMaxBytesPerSec.size() ? configuration.RenderMaxBytesPerSec[p] : 0;
        ULONG scaled = limit * 10000; // 32-bit: MIDI byte limits stay far below where this wraps
        PortRateStates[p].BytesPerMs = scaled / 10'000'000;
        PortRateStates[p].FractionPerMs = scaled % 10'000'000;
    }
}

// --- state machine ----------------------------------------------------------------------

void UsbDeviceCore::RequestMidi(ULONG kind, bool keepState)
{
    if (!Configured)
        return;
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        if (kind == 1 && (MidiState == MidiStarting || MidiState == MidiRunning))
            return;
        if (kind == 0 && MidiState <= MidiStopped)
            return;
        LONG previous = MidiState;
        MidiState = kind == 0 ? MidiStopping : MidiStarting;
        if (!NT_SUCCESS(IoAcquireRemoveLock(Host.GetRemoveLock(), midiLockTag))) {
            MidiState = previous;
            return;
        }
        auto* work = static_cast<MidiWork*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, sizeof(MidiWork), WorkTag));
        PIO_WORKITEM item = work != nullptr ? IoAllocateWorkItem(Host.GetDeviceObject()) : nullptr;
        if (item == nullptr) {
            if (work != nullptr)
                ExFreePoolWithTag(work, WorkTag);
            MidiState = previous;
            IoReleaseRemoveLock(Host.GetRemoveLock(), midiLockTag);
            return;
        }
        *work = {this, item, kind};
        IoQueueWorkItem(item, &MidiWorkRoutine, DelayedWorkQueue, work);
        return;
    }
    MutexHold hold(StreamMutex);
    if (kind == 1) {
        if (MidiState == MidiStarting || MidiState == MidiRunning)
            return;
        MidiState = MidiStarting;
        StartMidiOutput();
        MidiState = MidiRunning;
        return;
    }
    // A stop asked for at dispatch level leaves MidiStopping with its work
    // item still to run: MIDI still runs then, and this stop must not wait for
    // a work item that may find the device gone and do nothing.
    if (MidiState != MidiStopped) {
        if (!keepState)
            MidiState = MidiStopping;
        StopMidiOutput();
        if (!keepState)
            MidiState = MidiStopped;
    }
}

void UsbDeviceCore::MidiWorkRoutine(PDEVICE_OBJECT, PVOID context)
{
    auto* work = static_cast<MidiWork*>(context);
    UsbDeviceCore* core = work->Core;
    if (core->Configured && core->Host.IsStarted()) {
        MutexHold hold(core->StreamMutex);
        if (core->MidiState == MidiStarting) {
            core->StartMidiOutput();
            core->MidiState = MidiRunning;
        } else if (work->Kind == 0 && core->MidiState == MidiStopping) {
            core->StopMidiOutput();
            core->MidiState = MidiStopped;
        }
    }
    IoFreeWorkItem(work->Item);
    ExFreePoolWithTag(work, WorkTag);
    IoReleaseRemoveLock(core->Host.GetRemoveLock(), midiLockTag);
}

HRESULT UsbDeviceCore::StartMidiOutput()
{
    if (!Configured)
        return E_FAIL;
    Transport.PrepareMidiOut(); // before the tick that sends from its transfers can run
    ExSetTimerResolution(10000, TRUE);
    {
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&MidiTickLock, &handle);
        MidiTickOrigin = static_cast<LONGLONG>(KeQueryInterruptTime());
        MidiTickOn = true;
        MidiTickParked = false;
        MidiTimer.StartAt(MidiTickOrigin + MidiTickPeriod, MidiTickPeriod);
        KeReleaseInStackQueuedSpinLock(&handle);
    }
    for (ULONG p = 0; p < PortRateCount; ++p) {
        PortRateStates[p].Credit = 0;
        PortRateStates[p].CreditFraction = 0;
    }
    if (CoreMode == 6)
        Transport.StartHidIn(&HidInThunk, 1, this);
    else
        Transport.StartMidiIn(&MidiInThunk, this);
    return S_OK;
}

void UsbDeviceCore::StopMidiOutput()
{
    if (!Configured)
        return;
    {
        // From now on neither the tick stops its timer nor a queued message starts it.
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&MidiTickLock, &handle);
        MidiTickOn = false;
        MidiTickParked = false;
        KeReleaseInStackQueuedSpinLock(&handle);
    }
    MidiTimer.Cancel();
    KeWaitForSingleObject(&MidiTimerDone, Executive, KernelMode, FALSE, nullptr); // a tick under way ends first
    ExSetTimerResolution(0, FALSE);
    if (CoreMode == 6) {
        MutexHold hold(MidiMutex);
        Transport.StopHidIn();
    } else {
        Transport.StopMidi();
    }
}

// --- output tick -------------------------------------------------------------------------------

void UsbDeviceCore::MidiTimerRoutine(PVOID context) { static_cast<UsbDeviceCore*>(context)->MidiTick(); }

bool UsbDeviceCore::MidiTickIdle()
{
    for (ULONG p = 0; p < PortRateCount; ++p) {
        if (PortRateStates[p].Credit > 0 || PortRateStates[p].CreditFraction > 0)
            return false;
    }
    return !Scheduler.HasQueuedEvents();
}

void UsbDeviceCore::MidiTick()
{
    KeClearEvent(&MidiTimerDone);
    uint64_t wakes;
    {
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&MidiTickLock, &handle);
        wakes = MidiWakes;
        KeReleaseInStackQueuedSpinLock(&handle);
    }
    ULONG ports = MidiConfiguration.NumRenderPorts;
    if (MidiTimer.Armed.load() && ports != 0) {
        int64_t due = Now100ns() + MidiOutputLookahead;
        LONG pending = Transport.GetMidiOutPending();
        ULONG budget = pending >= static_cast<LONG>(MidiTransferBudget) ? 0 : MidiTransferBudget - static_cast<ULONG>(pending);
        ULONG sent = 0;
        HRESULT last = S_OK;
        // The round starts after the port served last in the previous tick;
        // LastServedPort moves inside the loop, so the start is taken once.
        ULONGLONG first = LastServedPort + 1;
        // Filled by each read before it is looked at; made once per tick.
        MidiEvent events[MidiReadBatch];
        for (ULONG visit = 0; visit < ports; ++visit) {
            ULONG port = static_cast<ULONG>((first + visit) % ports);
            PortRateState* rate = port < PortRateCount ? &PortRateStates[port] : nullptr;
            bool limited = rate != nullptr && (rate->BytesPerMs != 0 || rate->FractionPerMs != 0);
            if (limited && (rate->Credit > 0 || rate->CreditFraction > 0)) {
                rate->Credit -= static_cast<LONG>(rate->BytesPerMs);
                rate->CreditFraction -= static_cast<LONG>(rate->FractionPerMs);
                if (rate->CreditFraction < 0) {
                    rate->CreditFraction += FractionUnit;
                    rate->Credit -= 1;
                }
                if (rate->Credit < 0)
                    rate->Credit = rate->CreditFraction = 0;
            }
            if (sent >= budget)
                continue; // the credits still drain
            LastServedPort = port;
            // The port's packets are read in batches, each under the port queue's locks once.
            // A batch stops where reading one packet at a time would have stopped: at the
            // packet that sends the transfer being gathered (so at most the last packet of a
            // batch can use up the budget), once the packets' bytes take the credit above its
            // limit, and after a packet that leaves a wait.
            while (sent < budget && !(limited && rate->Credit > MidiCreditLimit)) {
                const ULONG room = Transport.MidiOutPacketRoom();
                if (room == 0 && Transport.HasMidiOutPipe())
                    break; // every transfer is in flight: the packets wait in the queue, as for credit
                const size_t batch = room != 0 && room < MidiReadBatch ? room : MidiReadBatch;
                const uint64_t allowance =
                    limited ? static_cast<uint64_t>(MidiCreditLimit - rate->Credit) : MidiEventQueue::kNoByteLimit;
                uint32_t count = 0;
                int64_t wait = 0;
                last = Scheduler.ReadPacketsFromPort(due, port, std::span(events, batch), allowance, count, wait);
                if (FAILED(last) || last != S_OK || count == 0)
                    break;
                for (uint32_t i = 0; i < count; ++i) {
                    const MidiEvent& event = events[i];
                    uint32_t spies = SpyRoutes.Routes(port);
                    for (ULONG k = 0; spies != 0; ++k, spies >>= 1) {
                        if (spies & 1)
                            Scheduler.SendToClients(0, due, k, event);
                    }
                    UCHAR packet[4] = {static_cast<UCHAR>(event.Kind & 0x0F), event.Bytes[0], event.Bytes[1],
                                       event.Bytes[2]};
                    if (Transport.QueueMidiOutPacket(packet, port) == 1)
                        ++sent;
                    if (limited)
                        rate->Credit += UsbMidiPacketLength(event.Kind);
                }
                if (wait != 0)
                    break;
            }
        }
        Transport.FlushMidiOut();
        if (last == -1)
            RequestMidi(0, false);
    }
    if (MidiTickIdle()) {
        // Nothing to send: the timer stops unless a message came since this tick began.
        KLOCK_QUEUE_HANDLE handle;
        KeAcquireInStackQueuedSpinLock(&MidiTickLock, &handle);
        if (MidiTickOn && !MidiTickParked && MidiWakes == wakes) {
            MidiTickParked = true;
            MidiTimer.Cancel(); // from its own routine: only cancels
        }
        KeReleaseInStackQueuedSpinLock(&handle);
    }
    KeSetEvent(&MidiTimerDone, IO_NO_INCREMENT, FALSE);
}

// --- input -------------------------------------------------------------------------------------

void UsbDeviceCore::MidiInThunk(PVOID context, ULONG sourcePipe, const UCHAR* buffer, ULONG length)
{
    static_cast<UsbDeviceCore*>(context)->MidiInput(sourcePipe, buffer, length);
}

void UsbDeviceCore::HidInThunk(PVOID context, const UCHAR* buffer, ULONG length)
{
    static_cast<UsbDeviceCore*>(context)->RawMidiInput(buffer, length);
}

void UsbDeviceCore::MidiInput(ULONG sourcePipe, const UCHAR* buffer, ULONG length)
{
    int64_t stamp = Now100ns() - MidiInputOffset;
    // Whole packets only: trailing bytes of a short packet are not read.
    for (ULONG at = 0; at + 4 <= length && MidiState == MidiRunning; at += 4) {
        const UCHAR* p = buffer + at;
        MidiEvent event{static_cast<uint8_t>(p[0] & 0x0F), {p[1], p[2], p[3]}};
        if (FAILED(Scheduler.SendToClients(sourcePipe, stamp, p[0] >> 4, event))) {
            RequestMidi(0, false);
            return;
        }
    }
}

void UsbDeviceCore::RawMidiInput(const UCHAR* report, ULONG length)
{
    if (report == nullptr || length < RawReportHeader || report[0] != RawReportId)
        return;
    int64_t stamp = Now100ns() - MidiInputOffset;
    // The count comes from the device: never past the report's own bytes.
    ULONG available = std::min(length, RawReportBytes) - RawReportHeader;
    ULONG count = std::min<ULONG>(report[5], available);
    const UCHAR* bytes = report + RawReportHeader;
    ULONG at = 0;
    auto send = [&](const MidiEvent& event) {
        if (FAILED(Scheduler.SendToClients(0, stamp, 0, event))) {
            RequestMidi(0, false);
            return false;
        }
        return true;
    };
    while (at < count && MidiState == MidiRunning) {
        UCHAR status = bytes[at];
        if (status < 0x80)
            return;
        if (status == 0xF0) {
            ULONG end = at;
            while (end < count && bytes[end] != 0xF7)
                ++end;
            if (end == count)
                return; // not ended within the report: the rest is dropped
            ULONG remaining = end - at + 1;
            while (remaining > 3) {
                if (!send(MidiEvent{MidiKind::SysExContinue, {bytes[at], bytes[at + 1], bytes[at + 2]}}))
                    return;
                at += 3;
                remaining -= 3;
            }
            MidiEvent last{static_cast<uint8_t>(MidiKind::SysExEnd1 + remaining - 1), {}};
            for (ULONG i = 0; i < remaining; ++i)
                last.Bytes[i] = bytes[at + i];
            if (!send(last))
                return;
            at += remaining;
            continue;
        }
        ULONG messageLength = MidiStatusLength(status);
        uint8_t kind = MidiStatusCategory(status);
        if (messageLength == 0 || kind == MidiKind::None || at + messageLength > count)
            return;
        MidiEvent event{kind, {}};
        for (ULONG i = 0; i < messageLength && i < 3; ++i)
            event.Bytes[i] = bytes[at + i];
        if (!send(event))
            return;
        at += messageLength;
    }
}
