/*
 * Bounds a caller's format by the size stated in its own first field.
 */
#include "Platform/KS/KsAudio.h"

namespace Platform::Ks {

std::span<const uint8_t> FormatBytes(const void* format, size_t available)
{
    if (format == nullptr || available < sizeof(KSDATAFORMAT))
        return {};
    ULONG size = 0;
    std::memcpy(&size, format, sizeof size);
    // A stated size of 104 with 90 bytes available gives an empty span, not a shortened one.
    if (size < sizeof(KSDATAFORMAT) || size > available)
        return {};
    return {static_cast<const uint8_t*>(format), size};
}

} // namespace Platform::Ks
