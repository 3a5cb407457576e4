// The ASIO driver's side of the kernel driver's control-filter requests: the
// two property sets it uses, their item ids, and the payload sizes and byte
// offsets it reads and writes. Requests and payloads are little-endian byte
// blocks laid out here explicitly; nothing depends on the compiler's layout.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "Platform/Base/Guid.h"

namespace Quavix::Wire {

// {55A8C0F3-67A0-4AF8-9C0D-EC86AE3F6789}
inline constexpr GUID kDriverControlSet{0x55A8C0F3, 0x67A0, 0x4AF8, {0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89}};
// {EC564D60-879D-44B9-8AFF-9B9656A80B36}
inline constexpr GUID kAsioStreamSet{0xEC564D60, 0x879D, 0x44B9, {0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36}};

enum DriverControlItem : uint32_t {
    kDeviceInfo = 0,
    kVersion = 1,
    kSampleRate = 4,
    kBufferSize = 5,
    kNotifyEvent = 7,
    kNotifyEventClear = 8,
    kSampleRateInfo = 14,
    kSampleRateEntry = 15,
};

enum AsioStreamItem : uint32_t {
    kClockSources = 0,
    kInputBuffers = 3,
    kOutputBuffers = 4,
    kEvents = 5,
    kReleaseEvents = 6,
    kReleaseInputBuffers = 7,
    kReleaseOutputBuffers = 8,
    kBufferDone = 9,
    kStart = 10,
    kStop = 11,
    kNotificationFlags = 12,
    kSamplePosition = 15,
    kInputChannelInfo = 16,
    kOutputChannelInfo = 17,
    kCanSampleRate = 18,
    kLatencies = 19,
    kBufferSizes = 20,
};

inline constexpr uint32_t kGet = 1;
inline constexpr uint32_t kSet = 2;

// Request: set GUID (0-15), item id (16-19), flags (20-23); an indexed
// request adds the index at 24 and 4 bytes the driver ignores.
inline constexpr uint32_t kRequestSize = 24;
inline constexpr uint32_t kIndexedRequestSize = 32;

// Payload sizes.
inline constexpr uint32_t kDeviceInfoSize = 344;        // word 0 inputs, word 1 outputs
inline constexpr uint32_t kDriverVersionSize = 36;      // word 0 nonzero when present; version at 12
inline constexpr uint32_t kDriverVersionOffset = 12;
inline constexpr uint32_t kSampleRateInfoSize = 16;     // generation, count, current index, locked index
inline constexpr uint32_t kSampleRateEntrySize = 12;    // generation, index, rate
inline constexpr uint32_t kClockSourceListSize = 580;   // count, then 12 entries of 48 bytes from 4
inline constexpr uint32_t kClockSourceEntries = 12;
inline constexpr uint32_t kClockSourceEntrySize = 48;
inline constexpr uint32_t kChannelInfoSize = 132;       // UTF-16 name (128 bytes), group at 128
inline constexpr uint32_t kLatenciesSize = 8;
inline constexpr uint32_t kBufferSizesSize = 16;        // minimum, maximum, preferred, granularity
inline constexpr uint32_t kSamplePositionSize = 16;
inline constexpr uint32_t kNotifyEventSize = 8;         // the event handle, 64 bits
// The buffer list of a 64-bit caller: two 64-bit addresses per channel for
// 32 channels (channel c, half h at 16c + 8h), the half size in bytes at 512.
inline constexpr uint32_t kBufferListChannels = 32;
inline constexpr uint32_t kBufferListSize = 516;
inline constexpr uint32_t kBufferListHalfSizeOffset = 512;
// The event pair of a 64-bit caller: event 0 at 0, event 1 at 8.
inline constexpr uint32_t kEventPairSize = 16;
// Action requests carry the value 1.
inline constexpr uint32_t kActionSize = 4;

template <class T>
T Read(const uint8_t* data, uint32_t offset)
{
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

template <class T>
void Write(uint8_t* data, uint32_t offset, T value)
{
    std::memcpy(data + offset, &value, sizeof value);
}

// A request of either size, ready for DeviceIoControl.
struct PropertyRequest {
    std::array<uint8_t, kIndexedRequestSize> bytes{};
    uint32_t size = kRequestSize;

    PropertyRequest(const GUID& set, uint32_t id, uint32_t flags)
    {
        std::memcpy(bytes.data(), &set, sizeof set);
        Write<uint32_t>(bytes.data(), 16, id);
        Write<uint32_t>(bytes.data(), 20, flags);
    }
    PropertyRequest(const GUID& set, uint32_t id, uint32_t flags, uint32_t index) : PropertyRequest(set, id, flags)
    {
        Write<uint32_t>(bytes.data(), 24, index);
        size = kIndexedRequestSize;
    }
};

} // namespace Quavix::Wire
