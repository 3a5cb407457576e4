#include "Platform/KS/KsStreaming.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <memory>
#include <vector>

#include "Platform/Io/Irp.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/SpinLock.h"

namespace Platform::Ks {

struct StreamRequest;

struct Frame {
    PKSSTREAM_HEADER Header = nullptr;
    StreamRequest* Request = nullptr;
    ULONG Holders = 0;      // clones on it
    bool Passed = false;    // the leading edge has left it
    bool Cancelled = false; // no pointer may take it any more
};

struct StreamRequest {
    PIRP Irp = nullptr;
    ULONG FramesLeft = 0;
    ULONG Bytes = 0;
    NTSTATUS Status = STATUS_SUCCESS;
    // Set under the stream lock once the request's cancel routine has marked
    // its frames; the routine no longer touches the request after that.
    bool CancelRoutineRan = false;
    // The next request a step finished (Completions).
    StreamRequest* NextDone = nullptr;
};

struct Pointer {
    KSSTREAM_POINTER Public{};
    Frame* At = nullptr;
    bool Locked = false;
    PFNKSSTREAMPOINTER Cancel = nullptr;
    // A clone whose frame was cancelled is told once (Cancel), outside the stream's lock, by
    // the cancel that found it: marked under the lock and linked to that cancel's others.
    bool Told = false;
    Pointer* NextToTell = nullptr;
    alignas(8) unsigned char Context[16]{};
};
static_assert(offsetof(Pointer, Public) == 0);

// Everything under Lock, except the processing gate and the state copy that
// the processing pass reads without it.
struct PinStream {
    PKSPIN Pin = nullptr;
    KSPIN_LOCK Lock = 0;
    std::vector<Frame*> Frames;           // queue order
    std::vector<StreamRequest*> Requests; // queued, frames not all done
    std::vector<StreamRequest*> Orphans;  // done while their cancel routine was already under way
                                          // (room for every request, made as each is queued)
    Pointer Edge;
    std::vector<Pointer*> Clones;     // oldest first
    std::vector<Pointer*> FreeClones; // kept so that cloning at DISPATCH_LEVEL does not allocate
    PIKSREFERENCECLOCK Clock = nullptr;
    std::atomic<KSSTATE> State{KSSTATE_STOP};
    // 0 idle, 1 a pass runs, 2 a pass runs and another was asked for.
    std::atomic<int> Gate{0};
    KDPC Dpc{};
};

namespace {

using Platform::Kernel::CallDriver;

PinStream* StreamOf(PKSPIN pin) { return pin->Stream; }
Pointer* Impl(PKSSTREAM_POINTER pointer) { return reinterpret_cast<Pointer*>(pointer); }
PinStream* StreamOf(PKSSTREAM_POINTER pointer) { return pointer->Pin->Stream; }

class StreamLock {
public:
    explicit StreamLock(PinStream* stream) : stream_(stream) { KeAcquireSpinLock(&stream_->Lock, &irql_); }
    ~StreamLock() { KeReleaseSpinLock(&stream_->Lock, irql_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    PinStream* stream_;
    KIRQL irql_ = PASSIVE_LEVEL;
};

// The requests a step finished, completed in that order once the stream's lock is let go. They
// are linked through themselves, so that no completion, cancel, stop or close takes memory: a
// completion runs at DISPATCH_LEVEL, and a pin's close must not depend on memory it may not find.
class Completions {
public:
    void Add(StreamRequest* request)
    {
        request->NextDone = nullptr;
        (last_ != nullptr ? last_->NextDone : first_) = request;
        last_ = request;
    }
    // Takes the first, null once none is left.
    StreamRequest* Take()
    {
        StreamRequest* request = first_;
        if (request != nullptr && (first_ = request->NextDone) == nullptr)
            last_ = nullptr;
        return request;
    }

private:
    StreamRequest* first_ = nullptr;
    StreamRequest* last_ = nullptr;
};

void PlaceOn(PinStream* stream, Pointer& pointer, Frame* frame)
{
    pointer.At = frame;
    KSSTREAM_POINTER& p = pointer.Public;
    p.Pin = stream->Pin;
    if (frame == nullptr) {
        p.StreamHeader = nullptr;
        p.OffsetIn = p.OffsetOut = {};
        return;
    }
    PKSSTREAM_HEADER header = frame->Header;
    auto* data = static_cast<UCHAR*>(header->Data);
    p.StreamHeader = header;
    p.OffsetIn = {data, header->DataUsed, header->DataUsed};
    p.OffsetOut = {data, header->FrameExtent, header->FrameExtent};
    p.Offset = stream->Pin->DataFlow == KSPIN_DATAFLOW_IN ? &p.OffsetIn : &p.OffsetOut;
}

// The leading edge goes to the oldest frame it has not left and that is not cancelled.
void SyncEdge(PinStream* stream)
{
    Frame* next = nullptr;
    for (Frame* frame : stream->Frames) {
        if (!frame->Passed && !frame->Cancelled) {
            next = frame;
            break;
        }
    }
    if (next != stream->Edge.At)
        PlaceOn(stream, stream->Edge, next);
    if (next == nullptr)
        stream->Edge.Locked = false;
}

// Whether the request is this step's to complete (it is added to `done` then).
bool FinishRequest(StreamRequest* request, Completions& done)
{
    // Whoever takes the cancel routine away owns the completion; when the
    // I/O manager took it first, the routine completes the request itself.
    if (IoSetCancelRoutine(request->Irp, nullptr) == nullptr && !request->CancelRoutineRan)
        return false;
    done.Add(request);
    return true;
}

// Drops every frame no pointer holds any more and that the edge has left (or
// that was cancelled), finishing the requests that have no frame left.
void Retire(PinStream* stream, Completions& done)
{
    auto& frames = stream->Frames;
    for (size_t i = 0; i < frames.size();) {
        Frame* frame = frames[i];
        const bool edgeOnIt = stream->Edge.At == frame;
        if (frame->Holders != 0 || edgeOnIt || !(frame->Passed || frame->Cancelled)) {
            ++i;
            continue;
        }
        frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(i));
        StreamRequest* request = frame->Request;
        if (frame->Cancelled && NT_SUCCESS(request->Status))
            request->Status = STATUS_CANCELLED;
        delete frame;
        if (--request->FramesLeft == 0) {
            auto& list = stream->Requests;
            list.erase(std::remove(list.begin(), list.end(), request), list.end());
            if (!FinishRequest(request, done))
                stream->Orphans.push_back(request);
        }
    }
}

void Complete(Completions& done)
{
    while (StreamRequest* request = done.Take()) {
        PIRP irp = request->Irp;
        irp->IoStatus.Status = request->Status;
        irp->IoStatus.Information = request->Bytes;
        delete request;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

// The clones a cancel tells, in their order among the stream's clones, linked through
// themselves: telling takes no memory.
struct ClonesToTell {
    Pointer* First = nullptr;
    Pointer** Last = &First;
    void Add(Pointer* clone)
    {
        clone->NextToTell = nullptr;
        *Last = clone;
        Last = &clone->NextToTell;
    }
};

// Marks frames cancelled (all, or those of one request) and, into `tell`
// where given, the clones on cancelled frames that asked to hear of it and
// were not told yet.
void CancelFrames(PinStream* stream, const StreamRequest* only, ClonesToTell* tell)
{
    for (Frame* frame : stream->Frames) {
        if (only != nullptr && frame->Request != only)
            continue;
        // The edge keeps a frame it has locked; it is cancelled when released.
        if (stream->Edge.At == frame && stream->Edge.Locked)
            continue;
        frame->Cancelled = true;
        if (NT_SUCCESS(frame->Request->Status))
            frame->Request->Status = STATUS_CANCELLED;
    }
    for (Pointer* clone : stream->Clones)
        if (tell != nullptr && clone->At != nullptr && clone->At->Cancelled && clone->Cancel != nullptr &&
            !clone->Told) {
            clone->Told = true;
            tell->Add(clone);
        }
    SyncEdge(stream);
}

// Outside the stream's lock: a clone's driver deletes it, which takes the lock. The stream is not
// touched (once its requests completed, its pin may be closed), only the clones.
void NotifyCancelled(const ClonesToTell& tell)
{
    for (Pointer* clone = tell.First; clone != nullptr;) {
        Pointer* next = clone->NextToTell;
        clone->Cancel(&clone->Public);
        clone = next;
    }
}

void CancelStreamRequest(PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* stream = static_cast<PinStream*>(irp->Tail.Overlay.DriverContext[0]);
    Completions done;
    ClonesToTell tell;
    {
        StreamLock lock(stream);
        auto orphan = std::find_if(stream->Orphans.begin(), stream->Orphans.end(),
                                   [irp](StreamRequest* r) { return r->Irp == irp; });
        if (orphan != stream->Orphans.end()) {
            done.Add(*orphan);
            stream->Orphans.erase(orphan);
        } else {
            auto found = std::find_if(stream->Requests.begin(), stream->Requests.end(),
                                      [irp](StreamRequest* r) { return r->Irp == irp; });
            if (found != stream->Requests.end()) {
                StreamRequest* request = *found;
                request->CancelRoutineRan = true;
                CancelFrames(stream, request, &tell);
                Retire(stream, done);
            }
        }
    }
    Complete(done);
    NotifyCancelled(tell);
}

bool MayProcess(PinStream* stream)
{
    PKSPIN pin = stream->Pin;
    if (pin->Descriptor->Dispatch == nullptr || pin->Descriptor->Dispatch->Process == nullptr)
        return false;
    const KSSTATE state = stream->State.load();
    if ((pin->Descriptor->Flags & KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY) != 0)
        return state == KSSTATE_RUN;
    return state >= KSSTATE_PAUSE;
}

void RunProcessing(PinStream* stream)
{
    int expected = 0;
    while (!stream->Gate.compare_exchange_strong(expected, 1)) {
        // A pass is running: ask it for one more and leave.
        if (expected == 2 || stream->Gate.compare_exchange_strong(expected, 2))
            return;
        if (expected == 0)
            continue;
    }
    for (;;) {
        if (MayProcess(stream))
            CallDriver("a stream's processing in the kernel driver",
                       [&] { return stream->Pin->Descriptor->Dispatch->Process(stream->Pin); });
        int running = 1;
        if (stream->Gate.compare_exchange_strong(running, 0))
            return;
        stream->Gate.store(1);
    }
}

void ProcessingDpc(PKDPC, PVOID context, PVOID, PVOID) { RunProcessing(static_cast<PinStream*>(context)); }

// Moves a pointer to the frame after its own; null when there is none.
Frame* FrameAfter(PinStream* stream, Frame* frame)
{
    auto at = std::find(stream->Frames.begin(), stream->Frames.end(), frame);
    for (auto it = at == stream->Frames.end() ? at : at + 1; it != stream->Frames.end(); ++it)
        if (!(*it)->Cancelled)
            return *it;
    return nullptr;
}

NTSTATUS MoveOn(PinStream* stream, Pointer* pointer)
{
    if (pointer == &stream->Edge) {
        if (pointer->At != nullptr)
            pointer->At->Passed = true;
        SyncEdge(stream);
        if (stream->Edge.At == nullptr)
            return STATUS_DEVICE_NOT_READY;
        return STATUS_SUCCESS;
    }
    Frame* next = FrameAfter(stream, pointer->At);
    if (next == nullptr)
        return STATUS_DEVICE_NOT_READY;
    --pointer->At->Holders;
    ++next->Holders;
    PlaceOn(stream, *pointer, next);
    return STATUS_SUCCESS;
}

// Cancels every frame the leading edge does not hold locked; clones that
// asked to hear of it are told, the rest keep their frames until deleted.
void CancelQueued(PinStream* stream)
{
    Completions done;
    ClonesToTell tell;
    {
        StreamLock lock(stream);
        CancelFrames(stream, nullptr, &tell);
        Retire(stream, done);
    }
    Complete(done);
    NotifyCancelled(tell);
}

} // namespace

void AttachPinStreaming(PKSPIN pin)
{
    auto* stream = new PinStream();
    stream->Pin = pin;
    KeInitializeSpinLock(&stream->Lock);
    KeInitializeDpc(&stream->Dpc, ProcessingDpc, stream);
    stream->Edge.Public.Pin = pin;
    pin->Stream = stream;
}

NTSTATUS SubmitStreamRequest(PKSPIN pin, PIRP irp, std::span<KSSTREAM_HEADER> frames)
{
    PinStream* stream = StreamOf(pin);
    if (stream == nullptr || frames.empty())
        return STATUS_INVALID_PARAMETER;
    for (const KSSTREAM_HEADER& header : frames) {
        if (header.Size != sizeof(KSSTREAM_HEADER))
            return STATUS_INVALID_BUFFER_SIZE;
        if (pin->DataFlow == KSPIN_DATAFLOW_IN && header.DataUsed > header.FrameExtent)
            return STATUS_INVALID_BUFFER_SIZE;
    }
    // The request and its frames are made, and the stream's room for them,
    // before anything is queued: memory that runs out on the way refuses the
    // request (std::bad_alloc to the caller, who lets go of its IRP and
    // pages) with the stream as it was.
    auto made = std::make_unique<StreamRequest>();
    std::vector<std::unique_ptr<Frame>> madeFrames(frames.size());
    for (std::unique_ptr<Frame>& frame : madeFrames)
        frame = std::make_unique<Frame>();
    StreamRequest* request = made.get();
    request->Irp = irp;
    request->FramesLeft = static_cast<ULONG>(frames.size());
    request->Bytes = static_cast<ULONG>(frames.size_bytes());
    Completions cancelled;
    bool cancelledAtOnce = false;
    {
        StreamLock lock(stream);
        // The room clones may need is made here, at the caller's level, so
        // that a driver cloning at DISPATCH_LEVEL never waits on the heap.
        stream->Clones.reserve(stream->Clones.size() + frames.size() + 8);
        stream->Requests.reserve(stream->Requests.size() + 1);
        stream->Orphans.reserve(stream->Orphans.size() + stream->Requests.size() + 1);
        stream->Frames.reserve(stream->Frames.size() + frames.size());
        stream->FreeClones.reserve(frames.size() + 8);
        while (stream->FreeClones.size() < frames.size() + 8)
            stream->FreeClones.push_back(std::make_unique<Pointer>().release());
        // Nothing throws from here on.
        irp->Tail.Overlay.DriverContext[0] = stream;
        if (irp->CurrentLocation > irp->StackCount)
            IoSetNextIrpStackLocation(irp);
        IoMarkIrpPending(irp);
        stream->Requests.push_back(made.release());
        for (size_t i = 0; i < frames.size(); ++i) {
            KSSTREAM_HEADER& header = frames[i];
            if (pin->DataFlow == KSPIN_DATAFLOW_OUT)
                header.DataUsed = 0;
            Frame* frame = madeFrames[i].release();
            frame->Header = &header;
            frame->Request = request;
            stream->Frames.push_back(frame);
        }
        IoSetCancelRoutine(irp, CancelStreamRequest);
        // Cancelled before the routine was in place: nobody else will see
        // it. Asked under the lock: once it is let go, a stop may complete
        // the request and its completion free the IRP.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            request->CancelRoutineRan = true;
            CancelFrames(stream, request, nullptr);
            Retire(stream, cancelled);
            cancelledAtOnce = true;
        }
    }
    if (cancelledAtOnce) {
        Complete(cancelled);
        return STATUS_PENDING;
    }
    if ((pin->Descriptor->Flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) == 0)
        KsPinAttemptProcessing(pin, KeGetCurrentIrql() >= DISPATCH_LEVEL);
    return STATUS_PENDING;
}

NTSTATUS SetPinState(PKSPIN pin, KSSTATE to)
{
    PinStream* stream = StreamOf(pin);
    NTSTATUS status = STATUS_SUCCESS;
    // The steps run under the pin's control mutex, as its format changes and
    // property requests do (and its close), so that none of them finds
    // another half done.
    KsAcquireControl(pin);
    pin->ClientState = to;
    while (pin->DeviceState != to) {
        const KSSTATE from = pin->DeviceState;
        const auto next = static_cast<KSSTATE>(from < to ? from + 1 : from - 1);
        const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr)
            status = CallDriver("a program's request to the kernel driver",
                                [&] { return dispatch->SetDeviceState(pin, next, from); });
        if (!NT_SUCCESS(status))
            break;
        pin->DeviceState = next;
        if (stream != nullptr)
            stream->State.store(next);
        if (next == KSSTATE_STOP && stream != nullptr)
            CancelQueued(stream);
    }
    pin->ClientState = pin->DeviceState;
    const bool process = stream != nullptr && pin->DeviceState == KSSTATE_RUN && NT_SUCCESS(status);
    KsReleaseControl(pin);
    if (process)
        KsPinAttemptProcessing(pin, FALSE);
    return status;
}

void ResetPinStream(PKSPIN pin)
{
    const KSPIN_DISPATCH* dispatch = pin->Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Reset != nullptr)
        dispatch->Reset(pin);
    if (PinStream* stream = StreamOf(pin))
        CancelQueued(stream);
}

void SetPinReferenceClock(PKSPIN pin, PIKSREFERENCECLOCK clock)
{
    PinStream* stream = StreamOf(pin);
    if (clock != nullptr)
        clock->AddRef();
    PIKSREFERENCECLOCK old = nullptr;
    {
        StreamLock lock(stream);
        old = stream->Clock;
        stream->Clock = clock;
    }
    if (old != nullptr)
        old->Release();
}

size_t PendingStreamRequests(PKSPIN pin)
{
    PinStream* stream = StreamOf(pin);
    StreamLock lock(stream);
    return stream->Requests.size() + stream->Orphans.size();
}

void StopPinStreaming(PKSPIN pin)
{
    if (StreamOf(pin) != nullptr)
        SetPinState(pin, KSSTATE_STOP);
}

void FreePinStreaming(PKSPIN pin)
{
    PinStream* stream = StreamOf(pin);
    if (stream == nullptr)
        return;
    KeRemoveQueueDpc(&stream->Dpc);
    KeFlushQueuedDpcs();
    // The driver is gone: what it still held is let go, so that every
    // request completes before the pin's memory does.
    Completions done;
    {
        StreamLock lock(stream);
        for (Pointer* clone : stream->Clones) {
            --clone->At->Holders;
            delete clone;
        }
        stream->Clones.clear();
        stream->Edge.Locked = false;
        CancelFrames(stream, nullptr, nullptr);
        PlaceOn(stream, stream->Edge, nullptr);
        Retire(stream, done);
    }
    Complete(done);
    // A cancel routine that took a request before it finished is still on
    // its way; it completes the request, after which nothing refers to us.
    for (;;) {
        {
            StreamLock lock(stream);
            if (stream->Orphans.empty())
                break;
        }
        std::this_thread::yield();
    }
    for (Pointer* pointer : stream->FreeClones)
        delete pointer;
    if (stream->Clock != nullptr)
        stream->Clock->Release();
    pin->Stream = nullptr;
    delete stream;
}

} // namespace Platform::Ks

using namespace Platform::Ks;

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state)
{
    PinStream* stream = pin->Stream;
    StreamLock lock(stream);
    if (stream->Edge.At == nullptr || (stream->Edge.At->Cancelled && !stream->Edge.Locked))
        SyncEdge(stream);
    if (stream->Edge.At == nullptr)
        return nullptr;
    if (state == KSSTREAM_POINTER_STATE_LOCKED)
        stream->Edge.Locked = true;
    return &stream->Edge.Public;
}

PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin)
{
    PinStream* stream = pin->Stream;
    StreamLock lock(stream);
    return stream->Clones.empty() ? nullptr : &stream->Clones.front()->Public;
}

PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer)
{
    PinStream* stream = StreamOf(streamPointer);
    StreamLock lock(stream);
    auto& clones = stream->Clones;
    auto at = std::find(clones.begin(), clones.end(), Impl(streamPointer));
    if (at == clones.end() || at + 1 == clones.end())
        return nullptr;
    return &(*(at + 1))->Public;
}

NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback, ULONG contextSize,
                              PKSSTREAM_POINTER* cloneStreamPointer)
{
    *cloneStreamPointer = nullptr;
    if (contextSize > sizeof(Pointer::Context))
        return STATUS_INVALID_PARAMETER;
    PinStream* stream = StreamOf(streamPointer);
    Pointer* source = Impl(streamPointer);
    StreamLock lock(stream);
    if (source->At == nullptr || source->At->Cancelled)
        return STATUS_CANCELLED;
    Pointer* clone = nullptr;
    if (!stream->FreeClones.empty()) {
        clone = stream->FreeClones.back();
        stream->FreeClones.pop_back();
    } else {
        clone = new Pointer();
    }
    clone->Public = source->Public;
    clone->Public.Offset = streamPointer->Offset == &streamPointer->OffsetIn ? &clone->Public.OffsetIn
                                                                             : &clone->Public.OffsetOut;
    std::memset(clone->Context, 0, sizeof clone->Context);
    clone->Public.Context = contextSize != 0 ? clone->Context : nullptr;
    clone->At = source->At;
    clone->Locked = source->Locked;
    clone->Cancel = cancelCallback;
    clone->Told = false;
    clone->NextToTell = nullptr;
    ++clone->At->Holders;
    stream->Clones.push_back(clone);
    *cloneStreamPointer = &clone->Public;
    return STATUS_SUCCESS;
}

NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer)
{
    PinStream* stream = StreamOf(streamPointer);
    Pointer* pointer = Impl(streamPointer);
    StreamLock lock(stream);
    if (pointer->At == nullptr || pointer->At->Cancelled)
        return STATUS_DEVICE_NOT_READY;
    pointer->Locked = true;
    return STATUS_SUCCESS;
}

void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject)
{
    PinStream* stream = StreamOf(streamPointer);
    Pointer* pointer = Impl(streamPointer);
    Completions done;
    {
        StreamLock lock(stream);
        pointer->Locked = false;
        if (eject && pointer->At != nullptr)
            MoveOn(stream, pointer);
        else if (pointer == &stream->Edge && pointer->At != nullptr && pointer->At->Cancelled)
            SyncEdge(stream);
        Retire(stream, done);
    }
    Complete(done);
}

NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer)
{
    PinStream* stream = StreamOf(streamPointer);
    Completions done;
    NTSTATUS status;
    {
        StreamLock lock(stream);
        status = Impl(streamPointer)->At == nullptr ? STATUS_DEVICE_NOT_READY : MoveOn(stream, Impl(streamPointer));
        Retire(stream, done);
    }
    Complete(done);
    return status;
}

NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject)
{
    PinStream* stream = StreamOf(streamPointer);
    Pointer* pointer = Impl(streamPointer);
    Completions done;
    NTSTATUS status = STATUS_SUCCESS;
    {
        StreamLock lock(stream);
        KSSTREAM_POINTER& p = pointer->Public;
        if (pointer->At == nullptr)
            return STATUS_DEVICE_NOT_READY;
        if (inUsed > p.OffsetIn.Remaining || outUsed > p.OffsetOut.Remaining)
            return STATUS_INVALID_PARAMETER;
        p.OffsetIn.Data += inUsed;
        p.OffsetIn.Remaining -= inUsed;
        p.OffsetOut.Data += outUsed;
        p.OffsetOut.Remaining -= outUsed;
        if (stream->Pin->DataFlow == KSPIN_DATAFLOW_OUT)
            p.StreamHeader->DataUsed += outUsed;
        if (eject && p.Offset->Remaining == 0)
            status = MoveOn(stream, pointer);
        Retire(stream, done);
    }
    Complete(done);
    return status;
}

void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer)
{
    PinStream* stream = StreamOf(streamPointer);
    Pointer* pointer = Impl(streamPointer);
    Completions done;
    {
        StreamLock lock(stream);
        auto& clones = stream->Clones;
        auto at = std::find(clones.begin(), clones.end(), pointer);
        if (at == clones.end())
            return; // the leading edge is never deleted
        clones.erase(at);
        --pointer->At->Holders;
        pointer->At = nullptr;
        // Vectors keep their capacity, so this never allocates after the first frames.
        stream->FreeClones.push_back(pointer);
        Retire(stream, done);
    }
    Complete(done);
}

NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status)
{
    PinStream* stream = StreamOf(streamPointer);
    StreamLock lock(stream);
    Frame* frame = Impl(streamPointer)->At;
    if (frame == nullptr)
        return STATUS_DEVICE_NOT_READY;
    if (NT_SUCCESS(frame->Request->Status))
        frame->Request->Status = status;
    return STATUS_SUCCESS;
}

void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous)
{
    PinStream* stream = pin->Stream;
    if (stream == nullptr)
        return;
    if (asynchronous)
        KeInsertQueueDpc(&stream->Dpc, nullptr, nullptr);
    else
        RunProcessing(stream);
}

NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* interface)
{
    PinStream* stream = pin->Stream;
    StreamLock lock(stream);
    *interface = stream->Clock;
    if (stream->Clock == nullptr)
        return STATUS_UNSUCCESSFUL;
    stream->Clock->AddRef();
    return STATUS_SUCCESS;
}
