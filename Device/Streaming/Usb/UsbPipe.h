// One endpoint the transport uses (UsbPipe): the USB stack's pipe
// information, what the class-specific descriptors say about the endpoint
// (EndpointClassInfo), its isochronous data buffers and the per-pipe state
// of the streaming engine; the cache entry that keeps a removed audio pipe's
// buffers; and the class-request record of the control filter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Usb/Urb.h"

class UsbTransport;
struct UsbTransfer;

constexpr ULONG MaxPipes = 30;
constexpr ULONG MaxTransferSlots = 15;
constexpr ULONG MaxEndpointRates = 10;
constexpr ULONG MaxJackStrings = 32;

// Zero before ParseEndpointClassInfo fills it.
struct EndpointClassInfo {
    UCHAR TerminalLink;   // bTerminalLink of the streaming general descriptor
    UCHAR Delay;          // bDelay (Audio Class 1 only)
    USHORT Spare;
    ULONG Channels;       // bNrChannels
    ULONG SubslotBytes;   // bSubframeSize / bSubslotSize
    ULONG BitResolution;  // bBitResolution
    ULONG RateCount;      // Audio Class 1 bSamFreqType (0: continuous), at most the rates stored
    ULONG Rates[MaxEndpointRates]; // Audio Class 1 rates in Hz; continuous: lower and upper bound
    ULONG IsInput;        // device-to-host
    ULONG IsOutput;       // host-to-device
    ULONG IsMidi;         // endpoint of a MIDI streaming interface
    ULONG IsAudioData;    // audio data endpoint of an audio streaming interface
    ULONG IsHid;          // endpoint of a HID interface
    ULONG IsFeedback;     // explicit feedback endpoint of an audio streaming interface
    ULONG FeedbackStep;   // feedback pipes: frames between feedback requests (streaming engine)
    LONG FeedbackNextFrame; // feedback pipes: frame of the next request, -1 when unknown (streaming engine)
    ULONG PacketsPerMs;   // isochronous packets per 1-ms frame (SetPacketsPerMs)
    UCHAR CsAttributes;   // bmAttributes of the class-specific endpoint descriptor (bit 0: sampling frequency)
    UCHAR JackStrings[MaxJackStrings]; // MIDI: iJack of the IN jacks (device-to-host) or OUT jacks
};

struct UsbPipe {
    USBD_PIPE_INFORMATION Info;
    ULONG InterfaceNumber;
    UCHAR AlternateSetting; // 0 for pipes created by configuration selection
    ULONG FirstChannel;     // first channel among the audio data pipes of its direction
    EndpointClassInfo Class;
    LONG PendingOut;        // bulk output transfers in flight
    // Pairs PendingOut with IdleEvent: a write counted and the event cleared
    // is one step, as is the last completion's count and signal, so that a
    // completion on another processor cannot signal the pipe idle between
    // them.
    KSPIN_LOCK PendingOutLock;
    PVOID DataBuffers[MaxTransferSlots]; // isochronous data buffers, one per transfer slot
    ULONG BufferBytes;      // one millisecond of packets: maximum packet size x PacketsPerMs

    // Per-pipe state of the isochronous streaming engine.
    LONG LastSlot;
    ULONG Submissions;
    ULONG Completions[MaxTransferSlots];
    ULONG IsMaster;
    LONG Outstanding;       // transfers owned by the USB stack
    // The transport's hold on the pipe (1 while it is listed) plus the
    // isochronous and MIDI output submissions whose completion routine has
    // not finished and the bulk input reads that have not ended. A pipe
    // deleted while the stack still owns a transfer of it is freed by the
    // completion that brings this to 0, not by the deletion.
    LONG Busy;
    KEVENT IdleEvent;       // signalled when Outstanding drops to 0
    UsbTransport* Owner;
    UsbTransfer* Transfers[MaxTransferSlots];
    LONG InSubmit[MaxTransferSlots];
};

struct PipeBufferCacheEntry {
    ULONG InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR EndpointAddress;
    ULONG IsOutput;
    ULONG BufferBytes;
    PVOID DataBuffers[MaxTransferSlots];
};

// A class-interface request as the control filter's clients describe it.
#pragma pack(push, 1)
struct ControlSetup {
    UCHAR bRequest;
    UCHAR Spare0;
    USHORT wValue;
    USHORT wIndex;
    USHORT Spare1;
    ULONG TransferLength;
};
#pragma pack(pop)
static_assert(sizeof(ControlSetup) == 12);
static_assert(offsetof(ControlSetup, wValue) == 2);
static_assert(offsetof(ControlSetup, TransferLength) == 8);
