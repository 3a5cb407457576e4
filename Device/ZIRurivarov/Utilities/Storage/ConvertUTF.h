// The two transcoders between the framework's wide text (UTF-16 code units) and
// its narrow text (UTF-8 bytes), with the UTF-8 well-formedness test they share.
// They stop at the first character they cannot convert and leave both cursors
// at a resumable position, so a caller can supply more input or a larger target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HY {

// Fixed codes: callers and stored diagnostics know them by number.
enum ConversionResult : int32_t {
    conversionOK = 0,    // the whole source was converted
    sourceExhausted = 1, // the source ends inside a character
    targetExhausted = 2, // the next character does not fit before the target end
    sourceIllegal = 3,   // the source is not well formed
};

enum ConversionFlags : int32_t {
    // Unpaired surrogates in UTF-16 input are refused.
    strictConversion = 0,
    // Unpaired surrogates in UTF-16 input are encoded as the three-byte sequence
    // of their own value. The framework's strings always convert this way.
    lenientConversion = 1,
};

// The halves of a UTF-16 surrogate pair.
constexpr bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Whether a position in text[0, length) falls between the two halves of a pair: a caret or a
// cut there would split one character.
constexpr bool SplitsSurrogatePair(const char16_t* text, size_t length, size_t index)
{
    return index > 0 && index < length && IsHighSurrogate(text[index - 1]) && IsLowSurrogate(text[index]);
}

// Converts [source, sourceEnd) into [target, targetEnd). On return both cursors
// point behind the last character converted: at the failing character when the
// result is not conversionOK. Nothing is read or written outside the ranges and
// no terminator is written. A high surrogate as the last source unit gives
// sourceExhausted in both modes.
ConversionResult ConvertUTF16toUTF8(const char16_t*& source, const char16_t* sourceEnd, char*& target,
                                    char* targetEnd, ConversionFlags flags);

// Decodes [source, sourceEnd) into UTF-16 units, code points above U+FFFF as
// surrogate pairs. Ill-formed input (overlong forms, encoded surrogates, values
// above U+10FFFF, stray continuation bytes) gives sourceIllegal in both modes;
// a sequence whose announced trailing bytes would reach the source end gives
// sourceExhausted. The mode has no effect in this direction.
ConversionResult ConvertUTF8toUTF16(const char*& source, const char* sourceEnd, char16_t*& target,
                                    char16_t* targetEnd, ConversionFlags flags);

// True when the `length` bytes at `lead` (1 to 4; anything else is illegal)
// form exactly one well-formed UTF-8 character. A length other than the one
// the lead byte announces is refused as well: those bytes are not one
// character.
bool IsLegalUTF8(const unsigned char* lead, int length);

} // namespace HY
