#include "Device/ZIRurivarov/Utilities/Storage/ByteEncoding.h"

namespace HY {

void EncodeHex(std::span<const uint8_t> bytes, char* out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (uint8_t b : bytes) {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 0x0F];
    }
}

void EncodeBase64(std::span<const uint8_t> bytes, char* out)
{
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *out++ = kBase64Alphabet[group >> 18];
        *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *out++ = kBase64Alphabet[(group >> 6) & 0x3F];
        *out++ = kBase64Alphabet[group & 0x3F];
    }
    // A final group of one or two bytes is completed with zero bytes and the
    // characters that carry none of its bits become "=".
    const size_t left = bytes.size() - i;
    if (left > 0) {
        const uint32_t group = uint32_t{bytes[i]} << 16 | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        *out++ = kBase64Alphabet[group >> 18];
        *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *out++ = left == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
}

} // namespace HY
