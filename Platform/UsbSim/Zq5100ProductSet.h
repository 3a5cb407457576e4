// The ZQ5100's own descriptor set, embedded at build time from the driver's
// descriptor fixture (Device/Streaming/Configuration/Tests/Fixtures/
// zq5100-uac1.hex and .strings), which is its one source of truth.
#pragma once

#include <string_view>

namespace UsbSim {

// Whitespace-separated hexadecimal bytes with "#" comments: the device
// descriptor followed by the configuration block.
std::string_view Zq5100ProductHex();
// One string descriptor per line: its index, a space, the text.
std::string_view Zq5100ProductStrings();

} // namespace UsbSim
