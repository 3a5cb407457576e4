// The parameters the library serves for one device: the twelve of the panel's
// module tree (versions, driver standard properties, audio status, hardware
// configuration), the pseudo parameters, and the ASIO driver's monitoring
// parameters. Driver properties are read from and written to the device;
// the rest are held here, per device.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"

namespace Tessarc {

// Parameter ids the library knows besides the twelve of the block.
namespace ParamId {
inline constexpr int32_t kBlockFirst = 0;
inline constexpr int32_t kBlockCount = 12;
inline constexpr int32_t kBufferSize = 2;
inline constexpr int32_t kSampleRate = 4;
inline constexpr int32_t kSampleRateList = 5;
inline constexpr int32_t kClockSource = 6;
inline constexpr int32_t kClockState = 8;
inline constexpr int32_t kStreaming = 9;
inline constexpr int32_t kConnected = -2;
inline constexpr int32_t kProfile = -3;
inline constexpr int32_t kLoopBack = -4;
inline constexpr int32_t kPanelState = -8;
inline constexpr int32_t kMaker = -9;
inline constexpr int32_t kProduct = -10;
inline constexpr int32_t kInterfaceVersion = -11;
inline constexpr int32_t kMonitorControl = -240;
inline constexpr int32_t kMonitorState = -241;
inline constexpr int32_t kInputMonitorLevels = -242;
// The driver's input and output latency in samples: 8 bytes, two signed
// 32-bit integers (little-endian), as the panel's driver-properties page reads them.
inline constexpr int32_t kLatencies = -244;
} // namespace ParamId

// One input's monitor levels as the ASIO driver sends them: left and right
// level in dB, the channel within the device, four zero bytes.
struct InputMonitorLevel {
    double left = 0;
    double right = 0;
};
inline constexpr uint32_t kInputMonitorRecordSize = 24;
inline constexpr uint32_t kInputChannels = 4;

// What the library holds for a device the driver has no property for.
struct HeldValues {
    int32_t hardwareConfiguration = 0;
    bool monitorControl = false;
    bool monitorState = false;
    std::array<InputMonitorLevel, kInputChannels> inputLevels{};
    HY::VariantBase panelState;
};

class TessarcParameters {
public:
    // Reads parameter `id`: kOk or a negative result.
    static int32_t Read(IDeviceAccess& access, const DeviceDescription& device, const HeldValues& held, int32_t id,
                        HY::VariantBase& value);
    // Writes it; `changed` receives the ids whose reported values the write
    // changed (the parameter itself, and the rate list with the rate), and for
    // a driver property the device refused, the same ids, to be told as the
    // device holds them.
    static int32_t Write(IDeviceAccess& access, const DeviceDescription& device, HeldValues& held, int32_t id,
                         const HY::IVariant& value, std::vector<int32_t>& changed);
    // The ids whose values follow a driver property.
    static std::vector<int32_t> IdsOfProperty(DriverProperty property);
};

} // namespace Tessarc
