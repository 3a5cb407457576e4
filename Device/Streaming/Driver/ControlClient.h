// The ASIO side of one control-filter handle. It maps the program's buffers
// (32 channels x 2 halves per direction, 32-bit samples) into the kernel, holds
// the program's two buffer events, owns the handle's ASIO endpoint while both
// buffer lists are mapped, and runs the double-buffer protocol between the
// endpoint's periods and the program's buffer-done requests. It also keeps the
// handle's buffer size valid for the current rate and collects the
// notification flags the device sets for it.
#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Utilities/QueuedWorkItems.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Kernel/WorkItem.h"

class DeviceContext;
class ClientEndpoint;

// Notification bits a client takes with TakeNotificationFlags. The endpoint's
// events (EndpointEventOutputFailed 0x01, EndpointEventOverflow 0x02) and the
// period's USB problems (0x04 render, 0x08 capture) pass through as they come:
// each says samples were lost.
constexpr ULONG NotifyBufferSizeChanged = 0x10;
constexpr ULONG NotifyResetRequest = 0x20;
constexpr ULONG NotifyClockRateDiffers = 0x40;
constexpr ULONG NotifyNoValidClock = 0x80;
// A condition of the endpoint that asks for a restart; it is not passed on.
constexpr ULONG ConditionRestart = 0x100;
// The stream restarted under the client: frames were lost in the gap, and the
// client's halves are placed anew in the device's stream.
constexpr ULONG NotifyStreamRestarted = 0x200;

// The ASIO buffer list in its 64-bit form: one address per channel and half,
// ordered by channel then half, and the size of one half in bytes.
struct AsioBufferList {
    static constexpr ULONG Channels = 32;
    static constexpr ULONG Size64 = 516;
    static constexpr ULONG Size32 = 260;
    std::array<ULONGLONG, 2 * Channels> Addresses{};
    ULONG HalfBytes = 0;

    // Reads the caller's form. A 32-bit program's addresses are zero-extended:
    // an address is never negative, and sign extension would point above the
    // 4 GB a 32-bit program can reach.
    static AsioBufferList Read(const void* payload, bool is32bit);
};

// The two buffer events as the caller's form carries them: handles of a
// 32-bit program widen by sign extension.
std::array<ULONGLONG, 2> ReadAsioEventPair(const void* payload, bool is32bit);

class ControlClient final : public EndpointOwner {
public:
    ControlClient(DeviceContext* device, PDEVICE_OBJECT deviceObject);
    ~ControlClient();
    ControlClient(const ControlClient&) = delete;
    ControlClient& operator=(const ControlClient&) = delete;

    // The driver-wide buffer size reported to clients without a size of their own;
    // kept for the whole driver, from its load to its unload.
    static constexpr ULONG InitialDriverBufferFrames = 512;
    static ULONG DriverBufferFrames() { return SharedBufferFrames.load(); }
    static void ResetDriverBufferFrames(ULONG frames) { SharedBufferFrames.store(frames); }

    // Passive-level operations, one at a time per handle (the client's mutex).
    // `fileObject` is the request's: the handle owns a stream from then on.
    NTSTATUS MapInputBuffers(const AsioBufferList& list, PFILE_OBJECT fileObject);
    NTSTATUS MapOutputBuffers(const AsioBufferList& list, PFILE_OBJECT fileObject);
    NTSTATUS ReleaseInputBuffers();
    NTSTATUS ReleaseOutputBuffers();
    NTSTATUS SetEvents(ULONGLONG handle0, ULONGLONG handle1, PFILE_OBJECT fileObject);
    NTSTATUS ReleaseEvents(PFILE_OBJECT fileObject);
    NTSTATUS Start();
    NTSTATUS Stop();
    NTSTATUS BufferDone();
    NTSTATUS QueueWait(PIRP irp);
    NTSTATUS ReleaseWait();
    NTSTATUS CanSampleRate(ULONG rate);
    // Ends the handle's stream: pending waits complete, the stream stops, and
    // buffers and events are let go. Runs when the handle's context goes.
    void Teardown();

    // Whether this handle's endpoint runs. Any level.
    bool IsRunning();

    // Frames delivered since the last start; 0 (and reset) while the client does not run.
    ULONGLONG GetSamplePosition();

    ULONG GetBufferFrames();
    // The valid size nearest to `request` for the device's current rate; 0 when none.
    ULONG NearestBufferSize(ULONG request);
    bool IsValidBufferSize(ULONG frames);
    NTSTATUS SetBufferFrames(ULONG frames);

    // From this handle's own rate request, at passive level: store the rate and revalidate.
    void OnSampleRateChanged(ULONG rate);
    // From the device's broadcast (any level): store the rate; the buffer size is
    // revalidated at this client's next passive-level request.
    void OnSampleRateBroadcast(ULONG rate);
    // At passive level: the revalidation a rate change asked for, if still due.
    // The handle's own size when it has buffers or events, the driver-wide size otherwise.
    void RevalidateIfPending();

    void AddNotificationFlags(ULONG bits);
    ULONG TakeNotificationFlags() { return NotificationFlags.exchange(0); }

    // Whether the handle has given buffers or events (it owns a stream); the
    // driver-wide size changes only from handles that do not.
    bool HasStreamResources() const { return ClientFileObject.load() != nullptr; }
    // Whether the handle has its stream open (both buffer lists mapped).
    bool HasOpenStream() const { return Endpoint.load() != nullptr; }
    // Whether the handle holds the device's rate: its stream is open, or it
    // resets as the driver asked it to (it let go of its buffers after the
    // driver told it to reset or that the buffer size changed, and has not
    // made them again or started since).
    bool HoldsRate() const { return HasOpenStream() || ResetHold.load(); }

    // The pure candidate walk: sizes from `minimum` up to `maximum`, stepping by
    // `step` when it is above 0 and doubling otherwise; the nearest to
    // `request` (ties go up), 0 when the walk ends below it.
    static ULONG NearestInRange(ULONG request, ULONG minimum, ULONG maximum, LONG step);
    // How many chunks one half of `bufferFrames` is serviced in, with the
    // streamer's ring threshold: halved until it fits, a power of two.
    static ULONG ChunksFor(ULONG bufferFrames, ULONG ringThreshold);

    // EndpointOwner, called by the endpoint at DISPATCH_LEVEL.
    void OnBufferComplete(ClientEndpoint* endpoint) override;
    void OnConfigurationMismatch(ClientEndpoint* endpoint, ULONG configurationID) override;
    void OnEvent(ClientEndpoint* endpoint, ULONG code) override;

private:
    NTSTATUS MapBuffers(bool input, const AsioBufferList& list, PFILE_OBJECT fileObject);
    void ReleaseBuffers(bool input);
    void SetReady(ULONG bits);
    void ClearReady(ULONG bits);
    void ReleaseEventsLocked();
    // keepFlags: a restart of a running stream keeps the notification flags the
    // program has not read yet; a start by the program keeps only the news of
    // a changed buffer size or a reset asked for.
    NTSTATUS StartLocked(bool keepFlags = false);
    NTSTATUS StopLocked();
    // The hold of the rate through a reset ends; under the client mutex.
    void EndResetHold();
    void OnCapsChanged(ULONG configurationID);
    void UpdateChunks();
    // Under the endpoint lock (or while the endpoint does not run).
    void ComputeInputTransfer();
    void ComputeOutputTransfer();
    HRESULT PlayOutputChunk();
    static void CapsWorkRoutine(PDEVICE_OBJECT, PVOID context);

    DeviceContext* Device;
    // Serialises the passive-level operations (a property request, the
    // deferred configuration change, teardown); it is re-entrant.
    KMUTEX Mutex{};

    // The endpoint exists while both buffer lists are mapped. The pointer is
    // changed under EndpointPointerLock so that the device's walks (IsRunning)
    // never follow one that is being destroyed.
    KSPIN_LOCK EndpointPointerLock = 0;
    std::atomic<ClientEndpoint*> Endpoint{nullptr};

    // Owned by the client mutex.
    ULONG ReadyBits = 0;
    ULONG InputChannelMask = 0;
    ULONG OutputChannelMask = 0;
    std::array<PMDL, 64> InputMdls{};
    std::array<PMDL, 64> OutputMdls{};
    std::array<ULONGLONG, 2> EventHandles{};
    std::array<std::atomic<PKEVENT>, 2> Events{};
    AudioStreamerConfiguration Caps;
    std::atomic<PFILE_OBJECT> ClientFileObject{nullptr};

    // The double-buffer state: owned by the endpoint lock while the endpoint
    // runs, by the client mutex while it does not.
    ULONG CapacityFrames = 0;
    std::array<uint8_t*, 64> InputBuffers{};  // index 32h + c
    std::array<uint8_t*, 64> OutputBuffers{}; // index 32h + c
    std::array<uint8_t*, 32> InputTransfer{};
    std::array<const uint8_t*, 32> OutputTransfer{};
    // One chunk of silence for render channels without a buffer; sized at start.
    std::vector<uint8_t> Silence;
    LONG InHalf = 0;
    LONG OutHalf = 0;
    std::array<ULONG, 2> OutputReady{};
    std::array<ULONG, 2> InputState{};
    ULONG ChunksPerHalf = 1;
    ULONG InputChunk = 0;
    ULONG OutputChunk = 0;
    LONG PendingOutputChunks = 0;
    bool PositionPending = false;
    ULONG DoneToggle = 0;

    std::atomic<ULONG> NotificationFlags{0};
    // The driver asked the program to reset (a reset request or a new buffer
    // size was raised) and it has not started or made its buffers since; the
    // release of its buffers then turns this into ResetHold.
    std::atomic<bool> ResetAsked{false};
    // Written under the client mutex.
    std::atomic<bool> ResetHold{false};
    std::atomic<ULONGLONG> SamplePosition{0};
    std::atomic<bool> RestartPending{false};
    std::atomic<ULONG> BufferFrames{0};
    std::atomic<bool> RevalidatePending{false};

    KSIRP_QUEUE WaitQueue;
    KSPIN_LOCK WaitQueueLock = 0;

    // A configuration change reported at DISPATCH_LEVEL is carried out at
    // passive level by this preallocated work item. While it is queued or runs
    // it holds a reference of the device's remove lock and is counted in
    // CapsWorkPending, which teardown waits on before the client may go.
    PIO_WORKITEM CapsWork = nullptr;
    std::atomic<ULONG> PendingCapsId{0};
    std::atomic<bool> CapsWorkQueued{false};
    QueuedWorkItems CapsWorkPending;

    static inline std::atomic<ULONG> SharedBufferFrames{InitialDriverBufferFrames};
};
