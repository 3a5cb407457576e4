// A millisecond delay for code that may also run at raised level.
#pragma once

#include "Platform/Base/BaseTypes.h"

// Waits ms milliseconds on the clock at PASSIVE_LEVEL; above it, returns at once.
void DelayMilliseconds(ULONG ms);
