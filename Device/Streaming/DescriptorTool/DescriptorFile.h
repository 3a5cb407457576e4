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

// Whitespace- or comma-separated hex bytes ("12 01 00 02", "0x12,0x01", or runs
// of digit pairs "12010002"); '#' starts a comment to the end of the line.
// Returns nothing and sets `error` (with the line number) on a bad token.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string& error);

struct DescriptorSet {
    std::vector<uint8_t> Device;
    // Each block as its wTotalLength frames it; a block whose wTotalLength is
    // unusable or runs past the input takes the rest of the input.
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

// Whole-file reads; nothing on failure.
std::optional<std::string> ReadTextFile(const std::string& path);
std::optional<std::vector<uint8_t>> ReadBinaryFile(const std::string& path);
