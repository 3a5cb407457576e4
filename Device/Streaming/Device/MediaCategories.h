// Registers the channel-group names with the system as media categories, so
// that the audio endpoints the system builds from the driver's filters show
// the group names ("Line 1/2", "S/PDIF"...).
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <string>

// "\MediaCategories\{identifier}", relative to the system's control key.
std::u16string MediaCategoryPath(ULONG row);

// Writes "Name" (the group name) and "Display" (four zero bytes) for every
// named row of the channel-group name table. Failures are ignored: a missing
// category only costs the system's display name. Always 0.
NTSTATUS RegisterMediaCategories();
