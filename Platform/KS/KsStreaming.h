// Streaming through kernel-streaming pins: the frames a client queues on a pin
// (KSSTREAM_HEADERs carried by a stream request that stays pending until every
// one of its frames is done), the stream pointers a driver walks them with (the
// leading edge and clones of it), the pin's processing dispatch, the state
// steps a pin goes through, and the reference clock a client may give a pin.
#pragma once

#include <cstddef>
#include <span>

#include "Platform/KS/KsObjects.h"

struct KSTIME {
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};
static_assert(sizeof(KSTIME) == 16);

// One frame of a stream request, as the client lays it out.
struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
static_assert(sizeof(KSSTREAM_HEADER) == 56 && offsetof(KSSTREAM_HEADER, PresentationTime) == 8 &&
              offsetof(KSSTREAM_HEADER, FrameExtent) == 32 && offsetof(KSSTREAM_HEADER, DataUsed) == 36 &&
              offsetof(KSSTREAM_HEADER, Data) == 40 && offsetof(KSSTREAM_HEADER, OptionsFlags) == 48);
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;

// Set by a driver on a frame it returns when the stream is not continuous there: part of a
// render frame was not played in its place.
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;

struct KSSTREAM_POINTER_OFFSET {
    UCHAR* Data;
    ULONG Count;
    ULONG Remaining;
};

// A driver's place in the queue. The input offset walks the bytes a client
// wrote (DataUsed), the output offset the room it left (FrameExtent); Offset
// names the one that matches the pin's data flow.
struct KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    KSSTREAM_POINTER_OFFSET* Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

enum KSSTREAM_POINTER_STATE : int32_t { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };

using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER streamPointer);

// The leading edge sits on the oldest frame no pointer has advanced past;
// null when no frame waits there (or, asking for it locked, when it cannot be
// locked). Clones are listed oldest first.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer);
// A clone holds its frame (and so the request) until it is deleted. When the
// request is cancelled, `cancelCallback` is called with the clone, which it
// must delete. `contextSize` bytes of zeroed context (at most 16) follow.
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback, ULONG contextSize,
                              PKSSTREAM_POINTER* cloneStreamPointer);
NTSTATUS KsStreamPointerLock(PKSSTREAM_POINTER streamPointer);
// Unlocking with `eject` moves the pointer past its frame.
void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject);
// Moves to the next frame: STATUS_DEVICE_NOT_READY when there is none (the
// leading edge then waits, unlocked, for the next frame to arrive).
NTSTATUS KsStreamPointerAdvance(PKSSTREAM_POINTER streamPointer);
// Consumes input and output bytes of the current frame; output bytes count as
// the frame's DataUsed. With `eject`, a frame whose offset is used up is left
// behind as by KsStreamPointerAdvance. Counts beyond what remains are refused.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed, BOOLEAN eject);
// Deletes a clone; its frame is done when no other pointer holds it.
void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer);
// The status the frame's request completes with. A failure set earlier is kept.
NTSTATUS KsStreamPointerSetStatusCode(PKSSTREAM_POINTER streamPointer, NTSTATUS status);

// Calls the pin's Process dispatch: now (`asynchronous` false) or from a DPC.
// Passes never overlap: a request that arrives during one runs another after it.
void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);

// The clock a client gave the pin (reference counted; the caller releases it).
struct IKsReferenceClock {
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // 100-ns units.
    virtual LONGLONG GetTime() = 0;

protected:
    ~IKsReferenceClock() = default;
};
using PIKSREFERENCECLOCK = IKsReferenceClock*;
NTSTATUS KsPinGetReferenceClockInterface(PKSPIN pin, PIKSREFERENCECLOCK* interface);

namespace Platform::Ks {

// Queues the frames of a stream request on a pin. The headers (and the data
// they point to) stay the caller's and must live until the request completes.
// Every header must have Size 56 and, on an input pin, DataUsed within
// FrameExtent; otherwise nothing is queued. A queued request is pending and
// completes exactly once: when its last frame is done, when it is cancelled
// (IoCancelIrp), or when the pin stops or closes (STATUS_CANCELLED unless a
// frame's status said otherwise); Information is the bytes of headers. One
// there is no memory for throws std::bad_alloc with nothing queued and the
// IRP untouched.
NTSTATUS SubmitStreamRequest(PKSPIN pin, PIRP irp, std::span<KSSTREAM_HEADER> frames);

// Takes the pin to `to` one state at a time through its SetDeviceState
// dispatch (stop, acquire, pause, run), under the pin's control mutex. A
// refused step leaves the pin in the last state reached and is the result.
// Reaching stop cancels the frames no clone holds; reaching run attempts
// processing.
NTSTATUS SetPinState(PKSPIN pin, KSSTATE to);
// Calls the pin's Reset dispatch, then cancels the frames no clone holds.
void ResetPinStream(PKSPIN pin);

// The clock KsPinGetReferenceClockInterface hands out (null: none).
void SetPinReferenceClock(PKSPIN pin, PIKSREFERENCECLOCK clock);

// Requests queued on the pin and not yet completed.
size_t PendingStreamRequests(PKSPIN pin);

// Called by the object layer: when a pin is made, and around its Close dispatch.
void AttachPinStreaming(PKSPIN pin);
void StopPinStreaming(PKSPIN pin);
void FreePinStreaming(PKSPIN pin);

} // namespace Platform::Ks
