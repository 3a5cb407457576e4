// Descriptor sets as files: raw bytes or hex text as descriptors are usually
// published (the 18-byte device descriptor, then each configuration descriptor
// with everything below it), and string side files ("index text" per line).
// Used by the descriptor tool, the tests and the simulated device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/BaseTypes.h"

// A device descriptor and at most 255 configurations of at most 65535 bytes could in theory
// be larger, but no device publishes a set near this size: larger input is refused before it
// is parsed, so that a wrong file costs neither time nor memory.
constexpr size_t kMaxDescriptorSetSize = 1u << 20;
// Hex text of a set of that size, with room for separators, "0x" prefixes and comments.
constexpr size_t kMaxDescriptorTextSize = 8u << 20;
// USB numbers configurations with one byte.
constexpr size_t kMaxUsbConfigurations = 255;

// Whitespace- or comma-separated hex bytes ("12 01 00 02", "0x12,0x01", or runs
// of digit pairs "12010002"); '#' starts a comment to the end of the line.
// Returns nothing and sets `error` (with the line number) on a bad token; the
// error quotes a short prefix of the token with control characters escaped.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string& error);

struct DescriptorSet {
    std::vector<uint8_t> Device;
    // Each block as its wTotalLength frames it; a block whose wTotalLength is
    // unusable or runs past the input takes the rest of the input. At most
    // kMaxUsbConfigurations blocks are kept; more is one of the problems.
    std::vector<std::vector<uint8_t>> Configurations;
    std::vector<std::string> Problems;
};

DescriptorSet SplitDescriptorSet(std::span<const uint8_t> bytes);

// The configuration the driver selects: the device's last one (bNumConfigurations
// - 1), within the blocks present.
size_t DriverConfigurationIndex(const DescriptorSet& set);

// "index text" per line (index 1 to 255, text in UTF-8); blank lines and lines
// starting with '#' are skipped.
std::optional<std::map<UCHAR, std::u16string>> ParseStringTable(std::string_view text, std::string& error);

// A string descriptor (bLength, 3, UTF-16LE) holding at most 126 characters of text.
std::vector<uint8_t> MakeStringDescriptor(std::u16string_view text);

std::u16string WidenUtf8(std::string_view text);

// Text for the terminal: control characters (C0 but line feed and tab, DEL, and
// C1 in UTF-8) and bytes that are not UTF-8 become C escapes ("\x1b"), so that
// text a descriptor set or a strings file names (product and port names) can
// neither move the cursor nor ring the bell. Other text stays as it is.
std::string TerminalText(std::string_view text);

// Whole-file reads ("-" is the standard input; a named file only when it is a
// regular one, never waited on); nothing on failure, with the reason in `error`
// ("a folder, not a regular file", "larger than N bytes", ...) when given.
std::optional<std::string> ReadTextFile(const std::string& path, std::string* error = nullptr,
                                        size_t limit = kMaxDescriptorTextSize);
std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path, std::string* error = nullptr,
                                                   size_t limit = kMaxDescriptorSetSize);
