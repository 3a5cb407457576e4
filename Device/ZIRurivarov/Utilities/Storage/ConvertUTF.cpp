#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace HY {
namespace {

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kHighSurrogateLast = 0xDBFF;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kLowSurrogateLast = 0xDFFF;
constexpr char32_t kSupplementaryFirst = 0x10000;

// Lead-byte marks by sequence length (index = length).
constexpr unsigned char kLeadMark[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};

// Continuation bytes announced by a lead byte. 0xF8 and above announce 4 or 5,
// lengths that only ever lead to rejection; 0x80-0xBF announce none and are
// rejected as leads by the legality test.
constexpr int TrailingBytes(unsigned char lead)
{
    if (lead < 0xC0)
        return 0;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    if (lead < 0xFC)
        return 4;
    return 5;
}

// The well-formedness test of one sequence whose length (1 to 4) is the one
// its lead byte announces.
inline bool LegalSequence(const unsigned char* lead, int length)
{
    // Bytes after the second are plain continuation bytes.
    for (int i = length - 1; i >= 2; --i) {
        if (lead[i] < 0x80 || lead[i] > 0xBF)
            return false;
    }
    if (length >= 2) {
        // Every second byte is a continuation byte, after ED and F4 as well:
        // testing only their upper bounds would let ASCII through as a
        // continuation.
        const unsigned char second = lead[1];
        if (second < 0x80 || second > 0xBF)
            return false;
        // The narrower second-byte ranges rule out overlong forms (E0, F0),
        // encoded surrogates (ED) and values above U+10FFFF (F4).
        switch (lead[0]) {
        case 0xE0:
            if (second < 0xA0)
                return false;
            break;
        case 0xED:
            if (second > 0x9F)
                return false;
            break;
        case 0xF0:
            if (second < 0x90)
                return false;
            break;
        case 0xF4:
            if (second > 0x8F)
                return false;
            break;
        default:
            break;
        }
    }
    // C0 and C1 could only start overlong two-byte forms; F5 and up lie above
    // U+10FFFF.
    return lead[0] < 0x80 || (lead[0] >= 0xC2 && lead[0] <= 0xF4);
}

} // namespace

bool IsLegalUTF8(const unsigned char* lead, int length)
{
    if (length < 1 || length > 4 || length != TrailingBytes(lead[0]) + 1)
        return false;
    return LegalSequence(lead, length);
}

ConversionResult ConvertUTF16toUTF8(const char16_t*& source, const char16_t* sourceEnd, char*& target,
                                    char* targetEnd, ConversionFlags flags)
{
    const char16_t* in = source;
    char* out = target;
    ConversionResult result = conversionOK;
    while (in < sourceEnd) {
        // Runs of ASCII, the bulk of the framework's text, skip the general path.
        if (*in < 0x80) {
            if (out >= targetEnd) {
                result = targetExhausted;
                break;
            }
            *out++ = static_cast<char>(*in++);
            continue;
        }
        const char16_t* start = in;
        char32_t c = *in++;
        if (c >= kHighSurrogateFirst && c <= kHighSurrogateLast) {
            if (in == sourceEnd) {
                // The low half may still come with more input.
                in = start;
                result = sourceExhausted;
                break;
            }
            const char32_t next = *in;
            if (next >= kLowSurrogateFirst && next <= kLowSurrogateLast) {
                c = ((c - kHighSurrogateFirst) << 10) + (next - kLowSurrogateFirst) + kSupplementaryFirst;
                ++in;
            } else if (flags == strictConversion) {
                in = start;
                result = sourceIllegal;
                break;
            }
        } else if (c >= kLowSurrogateFirst && c <= kLowSurrogateLast && flags == strictConversion) {
            in = start;
            result = sourceIllegal;
            break;
        }

        const int length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (targetEnd - out < length) {
            in = start;
            result = targetExhausted;
            break;
        }
        // Continuation bytes from the last one back, then the lead byte.
        switch (length) {
        case 4:
            out[3] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
            [[fallthrough]];
        case 3:
            out[2] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
            [[fallthrough]];
        case 2:
            out[1] = static_cast<char>(0x80 | (c & 0x3F));
            c >>= 6;
            [[fallthrough]];
        default:
            out[0] = static_cast<char>(c | kLeadMark[length]);
        }
        out += length;
    }
    source = in;
    target = out;
    return result;
}

ConversionResult ConvertUTF8toUTF16(const char*& source, const char* sourceEnd, char16_t*& target,
                                    char16_t* targetEnd, ConversionFlags)
{
    const auto* in = reinterpret_cast<const unsigned char*>(source);
    const auto* end = reinterpret_cast<const unsigned char*>(sourceEnd);
    char16_t* out = target;
    ConversionResult result = conversionOK;
    while (in < end) {
        if (*in < 0x80) {
            if (out >= targetEnd) {
                result = targetExhausted;
                break;
            }
            // A run of ASCII, the bulk of the framework's text: eight bytes
            // at a time while neither range ends.
            const ptrdiff_t room = std::min(end - in, targetEnd - out);
            const unsigned char* const stop = in + room;
            while (stop - in >= 8) {
                uint64_t word;
                std::memcpy(&word, in, 8);
                if ((word & 0x8080808080808080ull) != 0)
                    break;
                for (int i = 0; i < 8; ++i)
                    out[i] = in[i];
                in += 8;
                out += 8;
            }
            while (in < stop && *in < 0x80)
                *out++ = *in++;
            continue;
        }
        const int trailing = TrailingBytes(*in);
        if (end - in <= trailing) {
            result = sourceExhausted;
            break;
        }
        if (trailing > 3 || !LegalSequence(in, trailing + 1)) {
            result = sourceIllegal;
            break;
        }
        // Legal sequences never decode to a surrogate or above U+10FFFF, so the
        // mode has nothing left to decide here.
        char32_t c;
        switch (trailing) {
        case 1:
            c = (in[0] & 0x1Fu) << 6 | (in[1] & 0x3Fu);
            break;
        case 2:
            c = (in[0] & 0x0Fu) << 12 | (in[1] & 0x3Fu) << 6 | (in[2] & 0x3Fu);
            break;
        default:
            c = (in[0] & 0x07u) << 18 | (in[1] & 0x3Fu) << 12 | (in[2] & 0x3Fu) << 6 | (in[3] & 0x3Fu);
            break;
        }

        if (c < kSupplementaryFirst) {
            if (out >= targetEnd) {
                result = targetExhausted;
                break;
            }
            *out++ = static_cast<char16_t>(c);
        } else {
            if (targetEnd - out < 2) {
                result = targetExhausted;
                break;
            }
            c -= kSupplementaryFirst;
            *out++ = static_cast<char16_t>((c >> 10) + kHighSurrogateFirst);
            *out++ = static_cast<char16_t>((c & 0x3FF) + kLowSurrogateFirst);
        }
        in += trailing + 1;
    }
    source = reinterpret_cast<const char*>(in);
    target = out;
    return result;
}

} // namespace HY
