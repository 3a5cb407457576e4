// Records and callbacks of the transport's bulk and interrupt side: the MIDI
// input reads (two per pipe, each re-armed from its completion), the MIDI
// output buffer that gathers USB-MIDI event packets, and the HID reads and
// output reports. The operations themselves are UsbTransport members
// (StartMidiIn, QueueMidiOutPacket, ...), implemented in UsbBulkTransfers.cpp.
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/Timer.h"
#include "Platform/Usb/Urb.h"

struct UsbPipe;

// Receives the bytes of one completed MIDI read: USB-MIDI event packets back
// to back. sourcePipe is always 0. Called at DISPATCH_LEVEL from the
// completion, for every completed read, also a failed one (then normally
// with length 0); it must not block. length never exceeds the read buffer,
// but a device that does not conform may send a length that is not a
// multiple of 4: nothing at or beyond buffer + length may be read.
using MidiInCallback = void (*)(PVOID context, ULONG sourcePipe, const UCHAR* buffer, ULONG length);

// Receives the bytes of one completed HID read (same rules as MidiInCallback).
using HidInCallback = void (*)(PVOID context, const UCHAR* buffer, ULONG length);

constexpr ULONG UsbMidiPacketBytes = 4;
constexpr ULONG MidiReadsPerPipe = 2;
// Every input pipe keeps at most this many reads in flight: a stop cancels
// exactly these, so a larger count would leave reads nobody cancels.
constexpr ULONG MaxBulkReadsPerPipe = 2;
// A MIDI output transfer waited for at passive level is cancelled after this.
constexpr LONGLONG MidiOutTimeout100ns = 500 * 10'000LL;
// A stop waits this long for the MIDI output in flight, before and after an abort.
constexpr LONGLONG MidiOutDrain100ns = 1000 * 10'000LL;
// Started MIDI input pipes get this long to settle before input counts as started.
constexpr LONGLONG MidiInSettle100ns = 10 * 10'000LL;
// A read whose completions nested too deep is passed down again this much
// later (one full-speed frame), from a DPC of its own with a fresh stack.
constexpr LONGLONG BulkReadRearmDelay100ns = 10'000LL;

// One bulk or interrupt transfer (pool tag "TrOb", zeroed at allocation).
struct UsbBulkTransfer {
    PIRP Irp;
    PURB Urb;        // a bulk-or-interrupt transfer URB (tag "Urb ")
    PVOID Spare;
    UsbPipe* Pipe;
    UCHAR* Data;     // DataLength bytes (tag "Data")
    ULONG DataLength; // the pipe's maximum packet size, at least one USB-MIDI packet
    ULONG FillLength; // bytes of MIDI output gathered
    KEVENT CompletionEvent; // MIDI output: signalled by the completion
    // MIDI output: holders of the transfer and its IRP: the transport's slot
    // table while the transfer is one of its slots, the submitter while it may
    // still wait or cancel, and the completion. The last one frees it; the
    // slot is free for the next buffer while the table is the only holder.
    LONG References;
    // Input reads: set before a stop cancels the read, so a completion that
    // re-arms the IRP at the same moment ends the read instead of passing
    // down an IRP whose cancel request was lost in the re-arming.
    LONG Stopping;
    // Input reads: the timer and DPC that pass the re-armed IRP down again
    // when its completions nested too deep to do it inline.
    KTIMER RearmTimer;
    KDPC RearmDpc;
};

// MIDI output transfers kept per pipe and reused, so that sending a buffer
// allocates nothing. The core's tick keeps at most 8 transfers in flight and
// gathers into one more; the others cover completions that have counted their
// transfer done on another processor but not yet let go of it.
constexpr ULONG MidiOutSlotCount = 12;

// The MIDI output pipe, looked up once, and its transfers (each with its URB,
// data buffer and IRP), made when MIDI starts or, for a slot not made then,
// when it is first needed. Both are let go when MIDI stops or the pipe goes;
// a transfer the USB stack still owns then is freed by its completion.
struct MidiOutSlotTable {
    UsbPipe* Pipe;
    UsbBulkTransfer* Transfers[MidiOutSlotCount];
};

// The input reads of one bulk or interrupt pipe, kept by the transport from
// the start of the pipe's input to its cancellation.
struct BulkReadSet {
    UsbPipe* Pipe;
    UsbBulkTransfer* Transfers[MaxBulkReadsPerPipe];
};
