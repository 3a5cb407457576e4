// The device context: the one object per kernel-streaming device. It owns the
// audio device object, the client endpoint manager and the MIDI port manager,
// keeps the plug-and-play state that every request checks and the lists of
// open audio, MIDI and control filters, and turns device-side changes into
// kernel-streaming events and filter-factory updates.
#pragma once

#include <atomic>

#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Platform/KS/KsObjects.h"
#include "Platform/Kernel/Kernel.h"

// The private property and event sets of the control filter.
inline constexpr GUID KSPROPSETID_DriverControl{0x55A8C0F3, 0x67A0, 0x4AF8, {0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89}};
inline constexpr GUID KSPROPSETID_DeviceRequest{0x3961234E, 0xB801, 0x4B28, {0x8F, 0xAA, 0x5B, 0xB5, 0xDC, 0x0E, 0xF6, 0x10}};

// Plug-and-play states of the device context.
enum PnpState : LONG {
    NotStarted = 0,
    Started = 1,
    StopPending = 2,
    RemovePending = 3,
    SurpriseRemoved = 4,
    Stopped = 5,
    SurpriseStopped = 6,
    Removed = 7,
    PoweredDown = 8,
};

// Why the device object is stopped.
constexpr ULONG StopReasonFailedStart = 0;
constexpr ULONG StopReasonStop = 5;
constexpr ULONG StopReasonSurpriseRemoval = 6;
constexpr ULONG StopReasonPowerDown = 8;

// What the device context asks of an open control filter's client: its
// notification event, whether its ASIO endpoint runs, and the broadcasts.
class ControlFilterClient {
public:
    virtual PKEVENT NotificationEvent() = 0;
    virtual bool IsEndpointRunning() = 0;
    virtual void ApplyBufferFlags(ULONG bits) = 0;
    virtual void OnSampleRateChanged(ULONG rate) = 0;

protected:
    ~ControlFilterClient() = default;
};

class StreamFilter;
class StreamPin;

class DeviceContext final : public TimerOwner,
                            public UsbTransportOwner,
                            public DeviceEventSink,
                            public IStreamerListener {
public:
    // A node of a filter list (pool, tag "PcNw").
    struct FilterNode {
        FilterNode* Next;
        FilterNode* Previous; // so that a node known to its owner leaves in constant time
        PKSFILTER Filter;
        ControlFilterClient* Client; // control filters only
    };

    // The context of a device, null when it has none.
    static DeviceContext* FromDevice(PKSDEVICE device);
    static DeviceContext* FromObject(PVOID ksObject);

    // The device's Add: allocates the context, puts it in the device's bag and initialises it.
    static NTSTATUS Add(PKSDEVICE device);

    // The plug-and-play and power entries.
    NTSTATUS Start(PCM_RESOURCE_LIST translated);
    NTSTATUS QueryStop();
    void CancelStop();
    void Stop();
    NTSTATUS QueryRemove();
    void CancelRemove();
    NTSTATUS Remove();
    void SurpriseRemoval();
    NTSTATUS SetPower(DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

    // Operations of the filters.
    void FilterOpened();
    void FilterClosed();
    void AddAudioFilter(PKSFILTER filter);
    void RemoveAudioFilter(PKSFILTER filter);
    void AddMidiFilter(PKSFILTER filter);
    void RemoveMidiFilter(PKSFILTER filter);
    // Some open MIDI filter lists the pin among its capture pins.
    bool IsMidiCapturePinOpen(const StreamPin* pin);
    FilterNode* AddControlFilter(PKSFILTER filter, ControlFilterClient* client);
    void RemoveControlFilter(PKSFILTER filter);
    // The node AddControlFilter gave: no walk of the list, however many
    // handles are open.
    void RemoveControlFilter(FilterNode* node);
    void RaiseControlEvent(const GUID& eventSet, ULONG id);
    void SignalClientEvents();
    // Returns once no walk of the control-filter list that began before the call
    // is still running, so that a client may let go of what the walks read.
    void WaitForControlWalks();
    bool IsAsioStreaming();
    bool IsPinStreaming();
    bool IsRateLocked();
    // An audio pin other than `except` (null: any) runs or is about to run.
    bool IsRateHeldByPin(const StreamPin* except);
    // Whether `pin` may stream at `rate`: at any rate the device offers while
    // nobody else streams; while another program does (another audio pin runs
    // or is about to, an ASIO client or any client stream runs) or the clock
    // is external, only at the rate the device runs at.
    bool MayStreamAt(const StreamPin* pin, ULONG rate);
    // Pins start to run one at a time: two programs starting together never
    // both find the device free. Held from the check of the rate to the rate
    // the pin imposes.
    void EnterPinStart() { KeWaitForSingleObject(&PinStartMutex, Executive, KernelMode, FALSE, nullptr); }
    void LeavePinStart() { KeReleaseMutex(&PinStartMutex, FALSE); }
    bool IsDeviceReady();
    bool IsBusy() const { return Busy.load(); }
    ULONG GetOsVersion();
    void NotifyFormatChange(PKSFILTER filter);
    void NotifyRateLockChange(bool starting, PKSPIN pin);
    void NotifyFormatsChanged();
    void RefreshAudioFilters();
    void ApplyClientBufferFlags(ULONG bits);
    void ApplyClientSampleRate(ULONG rate);
    // The rate asked for while it was held takes effect once nothing holds it
    // any more (no client runs, no ASIO client has its buffers or resets as
    // the driver asked it to, no pin is about to run); at once, or
    // from a work item when the caller may hold a client's locks.
    void ApplyWantedSampleRate();
    void ApplyWantedSampleRateLater() { Defer(Deferred::SampleRate, nullptr); }
    void SetRateLockedByPin(bool locked) { RateLockedByPin.store(locked); }

    LONG GetState() const { return State.load(); }
    LONG GetPreviousState() const { return PreviousState.load(); }
    LONG GetOpenFilterCount() const { return OpenFilterCount.load(); }
    PKSDEVICE GetDevice() const { return Device; }
    AudioDevice* GetAudioDevice() { return Created.Device.get(); }
    ClientEndpointManager* GetEndpointManager() { return Created.EndpointManager.get(); }
    MidiPortManager* GetMidiPortManager() { return Created.MidiPorts.get(); }

    // The rate control clients asked for last (44100 until one asks); kept for the whole driver,
    // from its load to its unload.
    static constexpr ULONG InitialDriverSampleRate = 44100;
    static void SetDriverSampleRate(ULONG rate) { DriverSampleRate.store(rate); }
    static ULONG GetDriverSampleRate() { return DriverSampleRate.load(); }

    // TimerOwner
    bool IsStarted() const override { return State.load() == Started; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &RemoveLock; }
    PDEVICE_OBJECT GetDeviceObject() override { return Device->FunctionalDeviceObject; }
    void OnTimerWorkItem(WorkItemTimer& timer) override;
    // UsbTransportOwner
    PDEVICE_OBJECT GetNextLowerDevice() override { return Device->NextDeviceObject; }
    // DeviceEventSink
    void OnSyncStatusChanged(const ClockInfo& clock, ULONG syncStatus, ULONG lockedRate) override;
    void OnStreamFormatChanged() override;
    void OnClockChanged() override;
    void OnDeviceStarted() override;
    void OnDeviceChanged() override;
    // IStreamerListener
    void OnStreamerChanged(ULONG state) override;
    void OnStreamerIdle(ULONG configurationID, ULONG rate) override;

private:
    explicit DeviceContext(PKSDEVICE device);
    ~DeviceContext();
    static void FreeFromBag(PVOID context);
    NTSTATUS Initialize();

    enum class Deferred : ULONG { Refresh, FormatChange, PowerDown, PowerUp, SampleRate };
    struct WorkRecord {
        PIO_WORKITEM Item;
        DeviceContext* Context;
        Deferred What;
        PVOID Argument;
    };
    // Queues `what` on the delayed work queue, holding the remove lock until it has run.
    bool Defer(Deferred what, PVOID argument);
    static void WorkRoutine(PDEVICE_OBJECT, PVOID record);
    void RunPowerTransition(bool up);
    void RefreshNow();
    void NotifyFormatChangeNow(PVOID exceptFactory);
    void DisableAudioFactories();
    // Stops the factories' interfaces; frees their create items when no filter is open.
    void DisableDriverFactories();
    // Null when no node could be allocated.
    FilterNode* PushNode(FilterNode*& head, PKSPIN_LOCK lock, PKSFILTER filter, ControlFilterClient* client);
    void RemoveNode(FilterNode*& head, PKSPIN_LOCK lock, PKSFILTER filter);
    void RemoveNodeAt(FilterNode*& head, PKSPIN_LOCK lock, FilterNode* node);
    static void Unlink(FilterNode*& head, FilterNode* node);
    static void FreeList(FilterNode*& head);

    PKSDEVICE Device;
    IO_REMOVE_LOCK RemoveLock{};
    std::atomic<LONG> PreviousState{NotStarted};
    std::atomic<LONG> State{NotStarted};
    std::atomic<LONG> OpenFilterCount{0};
    std::atomic<bool> Busy{false};
    FilterNode* ControlFilters = nullptr;
    FilterNode* AudioFilters = nullptr;
    FilterNode* MidiFilters = nullptr;
    std::atomic<ULONG> OsVersion{0xFFFFFFFF};
    CreatedDevice Created;
    KSPIN_LOCK AudioFilterLock = 0;
    KSPIN_LOCK MidiFilterLock = 0;
    // The control-filter list is walked from dispatch level by the event
    // raisers while filters open and close: it has its own lock like the others.
    KSPIN_LOCK ControlFilterLock = 0;
    std::atomic<LONG> PowerWorkCount{0};
    KMUTEX PowerMutex{};
    KMUTEX PinStartMutex{};
    std::atomic<bool> RateLockedByPin{false};

    static inline std::atomic<ULONG> DriverSampleRate{InitialDriverSampleRate};
};
