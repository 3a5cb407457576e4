// Results of the device-control library's entry points. 0 is success; the
// binding itself uses -1 for a library or entry point that is missing.
#pragma once

#include <cstdint>

namespace Tessarc {

inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidArgument = -2;
inline constexpr int32_t kNotConnected = -3;
inline constexpr int32_t kUnknownParameter = -4;
inline constexpr int32_t kValueRefused = -5;
inline constexpr int32_t kReadOnly = -6;
inline constexpr int32_t kMalformedRecord = -7;

} // namespace Tessarc
