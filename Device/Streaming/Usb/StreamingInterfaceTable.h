// The table the audio device object gives the USB transport: which alternate
// setting each streaming interface streams on, and how the explicit feedback
// endpoint is to be treated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Base/BaseTypes.h"

// Interface numbers 0 to 7 can be streaming interfaces.
constexpr ULONG StreamingInterfaceSlots = 8;

struct StreamingInterfaceTable {
    ULONG BitResolution;                          // not read by the transport
    UCHAR AlternateSettings[StreamingInterfaceSlots]; // per interface number; 0: not a streaming interface
    ULONG FeedbackEnabled;                        // non-zero: use the explicit feedback endpoint
    ULONG TolerateFeedbackLoss;                   // non-zero: a lost feedback value restarts nothing
};
static_assert(offsetof(StreamingInterfaceTable, AlternateSettings) == 4);
static_assert(offsetof(StreamingInterfaceTable, FeedbackEnabled) == 12);
static_assert(sizeof(StreamingInterfaceTable) == 20);
