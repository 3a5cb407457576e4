// The isochronous streaming engine of the USB transport: keeps one transfer
// per slot in flight on every audio data pipe, decides how many samples each
// 1-ms frame carries (nominal rate, explicit feedback or implicit feedback
// from the capture pipe), compacts and conceals captured packets, watches how
// late completions arrive, and hands every completed transfer to the device
// core through the streaming callbacks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Usb/Urb.h"

class UsbTransport;
struct UsbPipe;

// One isochronous transfer (pool tag "TrOb", zeroed at allocation).
struct UsbTransfer {
    PIRP Irp;
    PURB Urb;                // tag "Urb ", room for MaxPacketsPerUrb packets
    ULONG Slot;
    LONG StartFrame;         // frame requested for it; -1 = as soon as possible
    ULONG Spare;
    UsbPipe* Pipe;
    ULONG SecondaryCountdown; // master transfers: completions left before the slot's secondary transfers start
};

// The schedule of one slot. A transfer covers at most two frames.
constexpr ULONG MaxFramesPerTransfer = 2;
struct TransferSlot {
    LONG StartFrame; // frame of the next transfer of this slot; -1 = as soon as possible
    ULONG Spare;
    USHORT FrameSamples[MaxFramesPerTransfer];
    ULONG Frames;
    ULONG NextSamples;
    ULONG CurrentSamples;
    ULONG PreviousSamples;
    ULONG SeenCompletions;
};

// ErrorFlags bits, reported with the next CycleComplete.
constexpr ULONG IsoRenderProblem = 4;
constexpr ULONG IsoCaptureProblem = 8;

// The callbacks the device core gives at start. All but the FillRender calls
// of the start itself come from completion routines at DISPATCH_LEVEL.
using IsoFillRender = void (*)(PVOID context, LONG startFrame, ULONG samples, ULONG channelPairOffset, PVOID* buffer,
                               ULONG reserved, LONG previousStartFrame, ULONG previousSamples);
using IsoRenderDone = void (*)(PVOID context, ULONG startFrame, ULONG samples, ULONG channelPairOffset,
                               PVOID buffer);
using IsoCycleComplete = void (*)(PVOID context, ULONG startFrame, ULONG samples, ULONG channelPairOffset,
                                  PVOID captureBuffer, ULONG errorFlags, ULONG renderSamples, LONGLONG safetyFrames);
using IsoStreamError = void (*)(PVOID context);
using IsoLatencyChanged = void (*)(PVOID context, LONGLONG safetyFrames);

struct IsoStreamCallbacks {
    IsoFillRender FillRender = nullptr;
    IsoRenderDone RenderDone = nullptr;
    PVOID StreamContext = nullptr;
    IsoCycleComplete CycleComplete = nullptr;
    PVOID CycleContext = nullptr;
    IsoStreamError StreamError = nullptr;
    PVOID ErrorContext = nullptr;
    IsoLatencyChanged LatencyChanged = nullptr;
    PVOID LatencyContext = nullptr;
};

constexpr ULONG FrameSizeRingEntries = 1024;
constexpr ULONG SecondaryStartDelayDefault = 30;

class UsbIsoStreaming {
public:
    explicit UsbIsoStreaming(UsbTransport& transport);
    ~UsbIsoStreaming();
    UsbIsoStreaming(const UsbIsoStreaming&) = delete;
    UsbIsoStreaming& operator=(const UsbIsoStreaming&) = delete;

    // Passive level, from the device core.
    NTSTATUS StartStreaming(const IsoStreamCallbacks& callbacks, ULONG secondaryStartDelay);
    NTSTATUS StopStreaming();
    // The bus's frame counter: the bus interface at DISPATCH_LEVEL, a
    // get-current-frame request below it.
    NTSTATUS GetCurrentFrame(ULONG* frame);

    // The arithmetic steps, usable on their own.
    void ComputeTransferLayout();
    ULONG ScheduleFrames(ULONG slot);
    bool ParseFeedbackValue(const UCHAR* value, ULONG length);
    // Splits one frame's samples over its packets (the larger shares spread
    // evenly); out receives `packets` counts.
    static void SplitFrame(ULONG samples, ULONG packets, ULONG* out);

    // The completion steps of a data transfer (what the completion routines
    // run), usable on a hand-built transfer: checks, lateness, compaction and
    // concealment, the callbacks; then the slot's next schedule.
    NTSTATUS ProcessIsoCompletion(UsbTransfer* transfer, bool outOfOrder);
    NTSTATUS AdvanceSlot(UsbTransfer* transfer);

    // Transfers owned by the USB stack, over all streaming pipes.
    LONG OutstandingTransfers();
    // Frees the pipe's transfers; none of them may be in flight.
    void FreeIdleTransfers(UsbPipe* pipe);

    // --- streaming state ---------------------------------------------------
    ULONG DataPipeCount = 0;
    ULONGLONG SamplePosition = 0;
    ULONG TransferCarry = 0;
    ULONG FractionAccumulator = 0;
    ULONG FractionPerMs = 0;
    ULONG FramesInFlight = 0;
    ULONG FirstStartFrame = 0;
    TransferSlot Slots[15] = {};
    ULONG SamplesPerTransfer = 0;
    ULONG FeedbackTransfers = 2;
    ULONG TransfersInFlight = 0;
    SHORT FrameSizeRing[FrameSizeRingEntries] = {};
    ULONGLONG RingWrite = 0;
    ULONGLONG RingRead = 0;
    LONG RingSum = 0;
    LONG RingCount = 0;
    LONGLONG StartCorrection = -1;
    LONG LatencyWindowFrames = -5000;
    LONG LatencyWindowMax = 1;
    IsoStreamCallbacks Callbacks{};
    ULONG ErrorFlags = 0;
    KSPIN_LOCK SlotLock = 0;
    KSPIN_LOCK CancelLock = 0;
    // The thread cancelling under CancelLock, read by completions on other processors.
    std::atomic<PKTHREAD> CancelLockOwner{nullptr};
    ULONG SecondaryStartDelay = SecondaryStartDelayDefault;
    // The most samples one frame's render packets can carry (their maximum
    // packet sizes); the schedule never gives a frame more.
    ULONG RenderFrameLimit = 0xFFFF;
    // Frames concealed with silence since start (diagnostics and tests).
    ULONGLONG ConcealedFrames = 0;

private:
    NTSTATUS StartIsoTransfers();
    NTSTATUS StopIsoTransfers();
    NTSTATUS StopIsoPipe(UsbPipe* pipe);
    void ResetPipesForStart();
    NTSTATUS EnsureSilence();

    UsbTransfer* AllocateIsoTransfer(UsbPipe* pipe, ULONG slot);
    void FreeTransfer(UsbTransfer* transfer);
    // The end of a completion routine: the pipe is freed here when it was
    // deleted meanwhile and this was its last transfer with the stack.
    void LeaveCompletion(UsbPipe* pipe);
    // Whether any pipe still holds a transfer of an earlier stream.
    bool HoldsTransfers();
    NTSTATUS BuildDataUrb(UsbTransfer* transfer);
    NTSTATUS BuildFeedbackUrb(UsbTransfer* transfer);
    NTSTATUS SubmitTransfer(UsbTransfer* transfer, PIO_COMPLETION_ROUTINE completion, bool alreadyCounted);
    bool StartSecondaries(UsbTransfer* master); // false: a secondary transfer could not be built
    void RetireMaster(UsbTransfer* transfer);
    void DropOutstanding(UsbPipe* pipe);
    void RaiseStreamError();
    ULONG ChannelPairOffset(const UsbPipe* pipe) const;
    bool FirstToComplete(const UsbPipe* pipe, ULONG slot) const;

    // What the three completion routines share: a context that is not the IRP's transfer is
    // left alone; otherwise the handler runs and the pipe's count of running completions drops.
    static NTSTATUS CompleteThrough(PIRP irp, PVOID context, NTSTATUS (UsbIsoStreaming::*handler)(PIRP, UsbTransfer*));
    static NTSTATUS MasterCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS SecondaryCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    static NTSTATUS FeedbackCompletion(PDEVICE_OBJECT, PIRP irp, PVOID context);
    NTSTATUS OnMasterCompletion(PIRP irp, UsbTransfer* transfer);
    NTSTATUS OnSecondaryCompletion(PIRP irp, UsbTransfer* transfer);
    NTSTATUS OnFeedbackCompletion(PIRP irp, UsbTransfer* transfer);

    UsbTransport& t_;
    bool hasCapture_ = false;
    bool hasRender_ = false;
    // Zeros that render transfers carry during the warm-up and whenever the
    // render callback supplies no buffer; the bus only reads it.
    PVOID silence_ = nullptr;
    ULONG silenceBytes_ = 0;
};
