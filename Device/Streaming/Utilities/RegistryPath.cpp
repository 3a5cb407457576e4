/*
 * Keeps one driver-wide path in a fixed buffer that is zeroed before each copy.
 */
#include "Device/Streaming/Utilities/RegistryPath.h"

#include <algorithm>
#include <array>

namespace {

constexpr USHORT MaximumPathBytes = 255;
constexpr NTSTATUS PathRejected = 8;

std::array<WCHAR, RegistryPathCapacity> registryPath{};

} // namespace

NTSTATUS CopyRegistryPath(PCUNICODE_STRING path)
{
    registryPath.fill(0);
    if (!path || path->Length > MaximumPathBytes)
        return PathRejected;
    // Division rounds an odd length down, so the limit of 255 bytes gives at most 127 characters
    // and the zero fill always leaves a terminator.
    const size_t characters = path->Length / sizeof(WCHAR);
    if (characters != 0)
        std::copy_n(path->Buffer, characters, registryPath.begin());
    return STATUS_SUCCESS;
}

const WCHAR* GetRegistryPath()
{
    return registryPath.data();
}
