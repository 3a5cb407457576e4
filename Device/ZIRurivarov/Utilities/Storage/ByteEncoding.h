// Text forms of raw bytes for narrow strings: upper-case hexadecimal and Base64
// (the RFC 4648 alphabet with "=" padding and no line breaks). The caller sizes
// the output with the Length functions; nothing is allocated here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace HY {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr size_t HexLength(size_t bytes) { return 2 * bytes; }
constexpr size_t Base64Length(size_t bytes) { return (bytes + 2) / 3 * 4; }

// Two digits per byte, high nibble first. Writes HexLength(bytes.size()) characters.
void EncodeHex(std::span<const uint8_t> bytes, char* out);
// Writes Base64Length(bytes.size()) characters.
void EncodeBase64(std::span<const uint8_t> bytes, char* out);

} // namespace HY
