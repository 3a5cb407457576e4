/*
 * Writes each named channel group to the registry under its identifier.
 */
#include "Device/Streaming/Device/MediaCategories.h"

#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Platform/Registry/KernelRegistry.h"

#include <array>

std::u16string MediaCategoryPath(ULONG row)
{
    // The at() call throws for a row past the table.
    return u"\\MediaCategories\\" + GuidToU16String(ChannelGroupNames.at(row).Id);
}

NTSTATUS RegisterMediaCategories()
{
    for (ULONG row = 1; row < ChannelGroupNameCount; ++row) {
        const std::u16string path = MediaCategoryPath(row);
        // A copy, because the registry call takes a non-const data pointer.
        std::u16string name = ChannelGroupNames[row].Name;
        // The size counts bytes including the terminator: "ADAT" takes (4 + 1) * 2 = 10.
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path.c_str(), u"Name", REG_SZ, name.data(),
                              static_cast<ULONG>((name.size() + 1) * sizeof(char16_t)));
        std::array<UCHAR, 4> display{};
        RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, path.c_str(), u"Display", REG_BINARY, display.data(),
                              static_cast<ULONG>(display.size()));
    }
    return STATUS_SUCCESS;
}
