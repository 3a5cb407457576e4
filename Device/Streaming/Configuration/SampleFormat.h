// Sample format identifiers of the driver. The device side uses the format its
// USB descriptors declare; clients only ever use the three little-endian ones.
#pragma once

#include <cstdint>

using SampleFormat = uint32_t;

constexpr SampleFormat SAMPLE_FORMAT_INVALID = 0;
constexpr SampleFormat SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN = 0x80000001;
constexpr SampleFormat SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN = 0x80000002;
constexpr SampleFormat SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN = 0x80000003;
constexpr SampleFormat SAMPLE_FORMAT_FLOAT = 0x82000003;
constexpr SampleFormat SAMPLE_FORMAT_16BIT_BIG_ENDIAN = 0xC0000001;
constexpr SampleFormat SAMPLE_FORMAT_24BIT_BIG_ENDIAN = 0xC0000002;
constexpr SampleFormat SAMPLE_FORMAT_32BIT_BIG_ENDIAN = 0xC0000003;
constexpr SampleFormat SAMPLE_FORMAT_AM824 = 0xC1000003;

// Bytes per sample: always the low two bits of the identifier plus one. Code
// all over the driver multiplies it by the interleaved channel count.
constexpr uint32_t SampleWidth(SampleFormat format) { return (format & 3u) + 1u; }

// A client's format from its container size in bytes (2, 3 or 4).
constexpr SampleFormat ClientSampleFormat(uint32_t bytesPerSample) { return 0x80000000u | (bytesPerSample - 1u); }

// The diagnostic name of a format, as the driver logs it.
constexpr const char* SampleFormatName(SampleFormat format)
{
    switch (format) {
    case SAMPLE_FORMAT_INVALID: return "SAMPLE_FORMAT_INVALID";
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN: return "SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN";
    case SAMPLE_FORMAT_FLOAT: return "SAMPLE_FORMAT_FLOAT";
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_16BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_24BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN: return "SAMPLE_FORMAT_32BIT_BIG_ENDIAN";
    case SAMPLE_FORMAT_AM824: return "SAMPLE_FORMAT_AM824";
    default: return "UNKNOWN_SAMPLE_FORMAT";
    }
}

// Formats that a conversion kernel exists for (the float format is named only).
constexpr bool IsConvertibleSampleFormat(SampleFormat format)
{
    switch (format) {
    case SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN:
    case SAMPLE_FORMAT_16BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_24BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_32BIT_BIG_ENDIAN:
    case SAMPLE_FORMAT_AM824: return true;
    default: return false;
    }
}
