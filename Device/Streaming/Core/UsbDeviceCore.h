// The USB device core: ties the audio device object to the USB transport and
// the audio streamer it embeds. It configures the device, starts, stops and
// restarts isochronous streaming from any interrupt level (deferring to a work
// item at raised level), sets the sample rate with the device's control
// protocol, reports the clock state and keeps the callback delay per device
// and USB port in the registry.
#pragma once

#include <array>
#include <atomic>
#include <span>
#include <string>
#include <vector>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Device/DeviceCoreOperations.h"
#include "Device/Streaming/Midi/MidiEventScheduler.h"
#include "Device/Streaming/Midi/MidiSchedulerSink.h"
#include "Device/Streaming/Midi/SpyRouteMatrix.h"
#include "Device/Streaming/Streamer/AudioCore.h"
#include "Device/Streaming/Streamer/AudioStreamer.h"
#include "Device/Streaming/Usb/UsbTransport.h"
#include "Device/Streaming/Utilities/DpcTimer.h"
#include "Platform/Kernel/Kernel.h"

// What the core needs of the audio device object that owns it and of the
// device context around both.
class CoreDeviceHost {
public:
    // The streaming interface table for a rate (0: the default one), and the
    // table that selects nothing.
    virtual const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG rate) = 0;
    virtual const StreamingInterfaceTable* GetEmptyInterfaceTable() = 0;
    virtual bool IsExternalClock() = 0;
    // The first value of the device's clock information (added to the clock source entity).
    virtual ULONG GetClockInfoFirst() = 0;
    // The device context: started state, remove lock, device object for work items.
    virtual bool IsStarted() = 0;
    virtual PIO_REMOVE_LOCK GetRemoveLock() = 0;
    virtual PDEVICE_OBJECT GetDeviceObject() = 0;

protected:
    ~CoreDeviceHost() = default;
};

// Results of RequestStreaming.
enum StreamRequestResult : LONG {
    StreamRequestNotPossible = -1,
    StreamRequestDone = 0,
    StreamRequestNothingToDo = 1,
    StreamRequestAlreadyPending = 2,
    StreamRequestStopRefused = 3,
    StreamRequestDeferred = 4,
};

enum class StreamRequestKind : ULONG { Stop = 0, Start = 1, Restart = 2 };

// A start that first changed the rate and continues in a work item.
constexpr NTSTATUS StatusStartDeferred = static_cast<NTSTATUS>(0x60000001);
constexpr ULONG MaxCallbackDelay = 10;
constexpr ULONG DefaultCallbackDelay = 3;
constexpr ULONG CaptureGatherRecords = 4;

class UsbDeviceCore final : public IAudioCore, public IMidiCore, public DeviceCoreOperations {
public:
    UsbDeviceCore(CoreDeviceHost& host, UsbTransportOwner& usb, PCWSTR registryPath);
    ~UsbDeviceCore();
    UsbDeviceCore(const UsbDeviceCore&) = delete;
    UsbDeviceCore& operator=(const UsbDeviceCore&) = delete;

    // IAudioCore (slots 0, 2, 4, 5, 8, 9, 10).
    bool IsStreaming() override;
    void SetAudioConfiguration(const AudioStreamerConfiguration& configuration) override;
    NTSTATUS SetSampleRate(ULONG configurationID, ULONG rateIndex) override;
    void SetAudioStreaming(ULONG on) override;
    ULONG GetMirrorFrames(ULONG rate) override { return rate / 1000 * 2 + 8; }
    ULONG GetCallbackDelay() override { return CallbackDelay; }
    ULONG GetMaxCallbackDelay() override { return MaxCallbackDelay; }
    bool GetBusFrame(ULONG& frame) override;

    // IMidiCore (slots 1, 3, 6; UsbDeviceCoreMidi.cpp).
    bool IsMidiRunning() override;
    void SetMidiConfiguration(const MidiStreamerConfiguration& configuration) override;
    void SetMidiStreaming(ULONG value) override;

    // DeviceCoreOperations.
    AudioStreamer& Streamer() override { return Streamer_; }
    MidiEventScheduler& MidiScheduler() override { return Scheduler; }
    const AudioStreamerConfiguration& CoreAudioConfiguration() override { return AudioConfiguration; }
    NTSTATUS SelectUsbConfiguration(ULONG index) override;
    std::span<const uint8_t> GetDeviceDescriptor() override;
    std::span<const uint8_t> GetConfigurationDescriptor() override;
    std::vector<uint8_t> FetchString(UCHAR index) override;
    NTSTATUS SelectInterfaces(ULONG controlInterface, ULONGLONG profile) override;
    NTSTATUS Configure(ULONG coreMode, ULONG holdoffMs, ULONG controlInterface) override;
    void StopAll(ULONG reason) override;
    std::vector<ULONG> GetRangeRates() override;
    NTSTATUS GetClockRange(PVOID buffer, ULONG* length) override;
    HRESULT GetClockStatus(bool* locked, ULONG* rate) override;
    ULONG GetSampleRate() override;
    bool GetMeasuredRate(ULONG* rate) override;
    NTSTATUS GetStreamingPresence(bool* hasAudio, bool* hasMidi) override;
    bool IsHighSpeed() override { return Transport.HighSpeed; }
    void SetCallbackDelay(ULONG value) override;
    NTSTATUS ReadDeviceRequest(PVOID request, PVOID data) override;
    NTSTATUS WriteDeviceRequest(PVOID request, PVOID data) override;
    void GetFirmwareVersion(bool decimal, ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra) override;
    void SetSpyRoute(ULONG renderPort, ULONG capturePort, bool on) override;

    // Other operations.
    ULONGLONG GetSamplePosition() { return Transport.Iso.SamplePosition; }
    USHORT GetVendorId();
    USHORT GetProductId();
    NTSTATUS SendInterfaceCommand(bool resetAfter, USHORT value, USHORT index, bool vendorFlag);
    // Start (1), stop (0) or restart (2); the StreamRequestResult values.
    LONG RequestStreaming(StreamRequestKind kind, bool force);
    UsbTransport& GetTransport() { return Transport; }

    // MIDI: stop (0) or start (1) of the MIDI output and input; keepState
    // leaves MidiState as it was (a forced stop that a later Configure undoes).
    void RequestMidi(ULONG kind, bool keepState);
    HRESULT StartMidiOutput();
    void StopMidiOutput();
    // One 1-ms output tick (the MIDI timer's routine), and the two input paths.
    void MidiTick();
    // Whether the tick has nothing left: no message on any port, no credit to drain.
    bool MidiTickIdle();
    void MidiInput(ULONG sourcePipe, const UCHAR* buffer, ULONG length);
    void RawMidiInput(const UCHAR* report, ULONG length);

    // The callback delay kept per device and port: key and value names, reading and writing.
    const std::u16string& RegistryKey();
    std::u16string DelayValueName(ULONGLONG profile);
    ULONG ReadCallbackDelay(ULONGLONG profile);
    NTSTATUS WriteCallbackDelay(ULONG value, ULONGLONG profile);

    // --- state ------------------------------------------------------------------
    ULONG UsbConfigurationIndex = 0;
    // Set and cleared at passive level (configure, unconfigure, stop); read by
    // completions, DPCs and deferred rate work on other threads.
    std::atomic<bool> Configured{false};
    bool InterfacesSelected = false;
    bool RateNotYetSet = true;
    AudioStreamerConfiguration AudioConfiguration;
    // Written under StreamMutex at passive level and read by the transport's
    // completions on any processor (RestartMarker and StreamerStatus are also
    // written there): atomic, with no lock of their own.
    std::atomic<bool> Streaming{false};
    std::atomic<bool> RestartMarker{false};
    std::atomic<LONG> StreamerStatus{0};
    LONGLONG StartTick = 0;      // 100-ns interrupt time of the last start
    LONGLONG RateChangeTick = 0; // 100-ns interrupt time of the last rate change
    // Set by whoever defers a request of that kind (test and set, so that two
    // processors cannot both queue one) and cleared by its work item.
    std::atomic<bool> StopPending{false};
    std::atomic<bool> StartPending{false};
    std::atomic<bool> RestartPending{false};
    // A stop came while a start waited for its turn (the rate's hold-off, or
    // a try again after it failed) and no client streamed: that start is
    // dropped when its turn comes. A later start request takes it back.
    std::atomic<bool> StartWithdrawn{false};
    // Failed starts tried again in a row since the last start that ran or a
    // client's own start (under StreamMutex).
    ULONG StartRetries = 0;
    ULONG ReselectOnStart = 0;
    KMUTEX StreamMutex;
    ULONG RestartHoldoffMs = 0;
    ULONG CoreMode = 1;
    ULONG ClockSelectorValue = 0;
    ULONGLONG DelayProfile = 0;
    bool RateSetExplicitly = false;
    bool StreamingBlocked = false;
    bool StartWhileBlocked = false;
    ULONG CapturePipeCount = 0;
    ULONG ExtraCapturePipes = 0;
    struct GatherRecord {
        LONG Cycle = 0;
        bool Used = false;
        std::vector<const uint8_t*> Data;
        ULONG Received = 0;
        ULONG Flags = 0;
    };
    std::array<GatherRecord, CaptureGatherRecords> CaptureGather;
    ULONG CallbackDelay = DefaultCallbackDelay;

    // --- MIDI state ----------------------------------------------------------------
    enum : LONG { MidiStopping = 0, MidiStopped = 1, MidiStarting = 2, MidiRunning = 3 };
    struct PortRateState {
        ULONG BytesPerMs;
        ULONG FractionPerMs; // 1e-7 byte
        LONG Credit;
        LONG CreditFraction;
    };
    std::atomic<LONG> MidiState{MidiStopped}; // set under StreamMutex or by a deferring caller; read anywhere
    LONGLONG MidiInputOffset = 20000;     // 100 ns
    LONGLONG MidiOutputLookahead = 20000; // 100 ns
    KEVENT MidiTimerDone;
    // The 1-ms tick runs while there is MIDI to send: it stops once no port holds a message
    // and no byte credit is left to drain, and a message queued runs a tick at once and starts
    // it again on its grid (every millisecond since MIDI started). Under MidiTickLock.
    static constexpr LONGLONG MidiTickPeriod = 10000; // 100 ns
    KSPIN_LOCK MidiTickLock = 0;
    bool MidiTickOn = false;     // MIDI output runs (its tick runs or waits)
    bool MidiTickParked = false; // the tick's timer is stopped for want of work
    uint64_t MidiWakes = 0;      // messages queued (SetMidiStreaming calls)
    LONGLONG MidiTickOrigin = 0;
    PortRateState* PortRateStates = nullptr; // one per render port ("PcNw")
    ULONG PortRateCount = 0;
    ULONGLONG LastServedPort = 0;
    KMUTEX MidiMutex;
    SpyRouteMatrix SpyRoutes;
    static constexpr ULONG MidiTransferBudget = 8;
    static constexpr LONG MidiCreditLimit = 12;
    // Packets the MIDI tick reads from a port queue in one go (on the stack of the timer DPC).
    static constexpr size_t MidiReadBatch = 64;

private:
    // The MIDI timer's owner: the device context, through the host.
    struct MidiTimerHost final : TimerOwner {
        explicit MidiTimerHost(CoreDeviceHost& host) : Host(host) {}
        bool IsStarted() const override { return Host.IsStarted(); }
        PIO_REMOVE_LOCK GetRemoveLock() override { return Host.GetRemoveLock(); }
        PDEVICE_OBJECT GetDeviceObject() override { return Host.GetDeviceObject(); }
        void OnTimerWorkItem(WorkItemTimer&) override {}
        CoreDeviceHost& Host;
    };
    static void MidiTimerRoutine(PVOID context);
    static void MidiInThunk(PVOID context, ULONG sourcePipe, const UCHAR* buffer, ULONG length);
    static void HidInThunk(PVOID context, const UCHAR* buffer, ULONG length);
    static void MidiWorkRoutine(PDEVICE_OBJECT, PVOID context);
    void FreePortRates();
    int64_t Now100ns();

    struct WorkContext;
    // Queues a work item that runs the job at passive level under the
    // device's remove lock; false when the lock or an allocation is refused.
    bool QueueWork(const WorkContext& job);
    LONG Defer(StreamRequestKind kind);
    void DeferAudioStreaming(ULONG on);
    // A start that failed while a client streams is tried again from a work item.
    void RetryStartLater();
    static void WorkRoutine(PDEVICE_OBJECT, PVOID context);
    // A start tried again (`retry`) runs only while a client still streams.
    void RunDeferred(StreamRequestKind kind, bool retry = false);
    NTSTATUS DeferRate(ULONG configurationID, ULONG rateIndex);
    void RunDeferredRate(ULONG configurationID, ULONG rateIndex);
    // The pending flag of a deferred request of this kind.
    std::atomic<bool>& PendingFlag(StreamRequestKind kind);
    void ClearPending(StreamRequestKind kind);
    NTSTATUS StartAudio(ULONG rate, ULONG rateIndex, bool restart);
    void StopAudio(bool force);
    NTSTATUS SetRateLocked(ULONG rateIndex);
    NTSTATUS DeviceRequest(PVOID request, PVOID data, bool hostToDevice);
    void ProcessCapture(LONG cycle, std::span<const uint8_t* const> planes, ULONG frames, ULONG flags,
                        ULONG renderFrames);
    ULONG CurrentRateIndex();
    LONGLONG MsSince(LONGLONG time) const;

    static void OnFillRender(PVOID context, LONG startFrame, ULONG samples, ULONG pairOffset, PVOID* buffer, ULONG,
                             LONG previousStartFrame, ULONG previousSamples);
    static void OnRenderDone(PVOID context, ULONG startFrame, ULONG samples, ULONG pairOffset, PVOID buffer);
    static void OnCycleComplete(PVOID context, ULONG startFrame, ULONG samples, ULONG pairOffset, PVOID data,
                                ULONG errorFlags, ULONG renderSamples, LONGLONG safetyFrames);
    static void OnStreamError(PVOID context);
    static void OnLatencyChanged(PVOID context, LONGLONG safetyFrames);

public:
    // The capture-cycle callback as the transport calls it (also for tests
    // of the gathering of several capture pipes).
    void CycleComplete(LONG cycle, ULONG frames, ULONG pairOffset, const uint8_t* data, ULONG flags, ULONG renderFrames);

private:
    CoreDeviceHost& Host;
    std::u16string RegistryPath;
    std::u16string RegistryKeyName;
    std::u16string DelayValueTemplate; // formed on first use
    MidiStreamerConfiguration MidiConfiguration;
    AudioStreamer Streamer_;
    MidiEventScheduler Scheduler;
    UsbTransport Transport;
    MidiTimerHost TimerHost{Host};
    DpcTimer MidiTimer;
};
