/*
 * Translates between numeric parameter ids and the values callers exchange as variants. A read
 * takes its value from one of three places: the device through IDeviceAccess, the device's
 * description or a constant, or the HeldValues passed in. A write goes to the device or into
 * HeldValues and collects the ids whose values should be reported again, while a property change
 * coming from the device is mapped to such ids separately. The functions keep no state of their
 * own and take no lock, so the caller must protect HeldValues against concurrent use.
 */
#include "Device/DeviceControl/Tessarc/TessarcParameters.h"

#include <cmath>
#include <cstring>

#include "Device/DeviceControl/Tessarc/TessarcResults.h"

namespace Tessarc {

namespace {

using HY::VariantBase;
using HY::VariantKind;

// The one clock source of the ZQ5100: the four characters "intl".
constexpr int32_t kInternalClockType = 0x696E746C;

VariantBase Int32(int32_t value)
{
    VariantBase v;
    v.Set(value);
    return v;
}

VariantBase Array(const std::vector<VariantBase>& items)
{
    VariantBase v;
    v.SetArray(items.data(), static_cast<uint32_t>(items.size()));
    return v;
}

// Every failed read becomes kNotConnected, whatever its cause. Callers preset the output so that
// it has a defined value before the call.
int32_t ReadProperty(IDeviceAccess& access, const DeviceDescription& device, DriverProperty property, uint32_t& value)
{
    return access.Read(device.name, property, value) ? kOk : kNotConnected;
}

// The rate list: the position of the current rate, the position of the rate
// the driver holds (-1: none, so the user may choose any; the driver holds the
// rate while a program streams), then the rates in Hz.
VariantBase RateList(const DeviceDescription& device, uint32_t current, uint32_t lock)
{
    // A current rate that is not in the list leaves position at 0, so the first rate is then shown
    // as current.
    int32_t position = 0;
    for (size_t i = 0; i < device.sampleRates.size(); ++i) {
        if (device.sampleRates[i] == current)
            position = static_cast<int32_t>(i);
    }
    // The lock is an index into sampleRates, not a rate in Hz. Any index past the end becomes -1:
    // with three rates, 2 stays 2 and 3 gives -1.
    const int32_t locked = lock < device.sampleRates.size() ? static_cast<int32_t>(lock) : -1;
    std::vector<VariantBase> items = {Int32(position), Int32(locked)};
    // The rates are stored as doubles, the type kSampleRate is read as. Rates 44100, 48000 and
    // 96000 with 48000 current and no lock give 1, -1, 44100.0, 48000.0, 96000.0, so the rate at
    // position p is item p + 2.
    for (const uint32_t rate : device.sampleRates) {
        items.emplace_back();
        items.back().Set(static_cast<double>(rate));
    }
    return Array(items);
}

// A whole number in [minimum, maximum] from a caller's value, or false.
bool WholeNumber(const HY::IVariant& value, double minimum, double maximum, uint32_t& out)
{
    // The range test must come before the cast, because converting a double that does not fit in
    // uint32_t is undefined. The floor comparison refuses fractions: 512.5 differs from 512. On
    // false, out keeps its old value.
    const double number = value.ToDouble();
    if (value.IsEmpty() || !std::isfinite(number) || number < minimum || number > maximum || number != std::floor(number))
        return false;
    out = static_cast<uint32_t>(number);
    return true;
}

int32_t SetInputLevel(HeldValues& held, const HY::IVariant& value)
{
    // A data reference of exactly one record; anything else is refused
    // before a byte of it is read.
    const int32_t kind = value.GetType();
    if (kind != VariantKind::Reference && kind != VariantKind::Reference2 && kind != VariantKind::Bytes)
        return kInvalidArgument;
    uint32_t size = 0;
    const void* data = value.GetData(size);
    if (data == nullptr || size != kInputMonitorRecordSize)
        return kMalformedRecord;
    // The record is decoded into locals, so a refused one leaves the held levels unchanged. memcpy
    // is used because the caller's bytes need not be aligned for a double. Bytes 20 to 23 are
    // neither checked nor kept.
    InputMonitorLevel level;
    int32_t channel = 0;
    std::memcpy(&level.left, data, 8);
    std::memcpy(&level.right, static_cast<const uint8_t*>(data) + 8, 8);
    std::memcpy(&channel, static_cast<const uint8_t*>(data) + 16, 4);
    // The channel becomes an array index below, so it must be 0 to 3 before it is used.
    if (channel < 0 || channel >= static_cast<int32_t>(kInputChannels) || !std::isfinite(level.left) ||
        !std::isfinite(level.right))
        return kValueRefused;
    held.inputLevels[static_cast<uint32_t>(channel)] = level;
    return kOk;
}

} // namespace

// Cases that break have read a device property and share the exit at the bottom, which empties the
// value if the read failed. The other cases return directly.
int32_t TessarcParameters::Read(IDeviceAccess& access, const DeviceDescription& device, const HeldValues& held,
                                int32_t id, VariantBase& value)
{
    // Clearing first means that an unknown id, or latencies that can't be read, leave the caller
    // with an empty value and not an earlier one.
    value.Clear();
    uint32_t property = 0;
    int32_t result = kOk;
    switch (id) {
    case 0:
        value.Set(device.driverVersion.c_str());
        return kOk;
    case 1:
        value.Set(device.firmwareVersion.c_str());
        return kOk;
    case ParamId::kBufferSize:
        result = ReadProperty(access, device, DriverProperty::BufferSize, property);
        value.Set(static_cast<int32_t>(property));
        break;
    case 3:
        value = Array({Int32(static_cast<int32_t>(device.minBufferSize)), Int32(static_cast<int32_t>(device.maxBufferSize)),
                       Int32(static_cast<int32_t>(device.bufferSizeStep))});
        return kOk;
    case ParamId::kSampleRate:
        result = ReadProperty(access, device, DriverProperty::SampleRate, property);
        value.Set(static_cast<double>(property));
        break;
    case ParamId::kSampleRateList: {
        result = ReadProperty(access, device, DriverProperty::SampleRate, property);
        uint32_t lock = kNoRateLock;
        // The lock is read only after the rate succeeded, so the first failure is the one
        // returned. The list built from a failed read is discarded at the exit.
        if (result == kOk)
            result = ReadProperty(access, device, DriverProperty::RateLock, lock);
        value = RateList(device, property, lock);
        break;
    }
    case ParamId::kClockSource:
        result = ReadProperty(access, device, DriverProperty::ClockSource, property);
        value.Set(static_cast<int32_t>(property));
        break;
    case 7:
        // A list of clock sources with a single entry, hence the nested array; the entry is the
        // pair of 0 and the clock type.
        value = Array({Array({Int32(0), Int32(kInternalClockType)})});
        return kOk;
    case ParamId::kClockState:
        result = ReadProperty(access, device, DriverProperty::ClockState, property);
        value.Set(static_cast<int32_t>(property));
        break;
    case ParamId::kStreaming:
        result = ReadProperty(access, device, DriverProperty::Streaming, property);
        value.Set(property != 0);
        break;
    case 10:
        // No second status flag on this device.
        value.Set(false);
        return kOk;
    case 11:
        value.Set(held.hardwareConfiguration);
        return kOk;
    case ParamId::kConnected: {
        uint32_t rate = 0;
        // The sample rate is read only as a probe and then dropped. A device that does not answer
        // gives false with kOk, not kNotConnected.
        value.Set(access.Read(device.name, DriverProperty::SampleRate, rate));
        return kOk;
    }
    case ParamId::kProfile:
        value.Set(int32_t{0});
        return kOk;
    case ParamId::kPanelState:
        value = held.panelState;
        return kOk;
    case ParamId::kMaker:
        value.Set("Kavro DJ");
        return kOk;
    case ParamId::kProduct:
        value.Set("ZQ5100");
        return kOk;
    case ParamId::kInterfaceVersion:
        value.Set(uint32_t{1});
        return kOk;
    case ParamId::kMonitorControl:
        value.Set(held.monitorControl);
        return kOk;
    case ParamId::kMonitorState:
        value.Set(held.monitorState);
        return kOk;
    case ParamId::kLatencies: {
        int32_t input = 0;
        int32_t output = 0;
        if (!access.ReadLatencies(device.name, input, output))
            return kNotConnected;
        uint8_t bytes[8];
        std::memcpy(bytes, &input, 4);
        std::memcpy(bytes + 4, &output, 4);
        value.SetBytes(bytes, sizeof bytes);
        return kOk;
    }
    case ParamId::kInputMonitorLevels: {
        // Zeroing the buffer is what sets the last four bytes of each record, which the loop never
        // writes. Four records of 24 bytes make 96; input 2 starts at byte 48 and its channel
        // number is at byte 64.
        uint8_t bytes[kInputMonitorRecordSize * kInputChannels] = {};
        for (uint32_t i = 0; i < kInputChannels; ++i) {
            uint8_t* record = bytes + i * kInputMonitorRecordSize;
            std::memcpy(record, &held.inputLevels[i].left, 8);
            std::memcpy(record + 8, &held.inputLevels[i].right, 8);
            const int32_t channel = static_cast<int32_t>(i);
            std::memcpy(record + 16, &channel, 4);
        }
        value.SetBytes(bytes, sizeof bytes);
        return kOk;
    }
    default:
        return kUnknownParameter;
    }
    if (result != kOk)
        value.Clear();
    return result;
}

// Ids are added to changed without clearing it first, and the written id is put at the front: an
// accepted rate gives kSampleRate, then kSampleRateList. Values refused before reaching the device
// return early and add nothing.
int32_t TessarcParameters::Write(IDeviceAccess& access, const DeviceDescription& device, HeldValues& held, int32_t id,
                                 const HY::IVariant& value, std::vector<int32_t>& changed)
{
    uint32_t number = 0;
    int32_t result = kOk;
    switch (id) {
    case ParamId::kBufferSize:
        // The upper bound keeps the number within int32_t, the type Read reports it in. The
        // device's own minimum, maximum and step are not checked here; the result of access.Write
        // decides.
        if (!WholeNumber(value, 1, 0x7FFFFFFF, number))
            return kValueRefused;
        result = access.Write(device.name, DriverProperty::BufferSize, number);
        break;
    case ParamId::kSampleRate:
        // The rate may use the full uint32_t range because it is reported as a double, which holds
        // each such number exactly.
        if (!WholeNumber(value, 1, 0xFFFFFFFF, number))
            return kValueRefused;
        result = access.Write(device.name, DriverProperty::SampleRate, number);
        // The rate list contains the position of the current rate, so it has to be told along with
        // the rate. Other failures, such as a missing device, report neither.
        if (result == kOk || result == kValueRefused)
            changed.push_back(ParamId::kSampleRateList);
        break;
    case ParamId::kClockSource:
        if (!WholeNumber(value, 0, 0x7FFFFFFF, number))
            return kValueRefused;
        result = access.Write(device.name, DriverProperty::ClockSource, number);
        break;
    case 11:
        held.hardwareConfiguration = value.ToInt32();
        break;
    case ParamId::kPanelState:
        held.panelState = VariantBase(value);
        break;
    case ParamId::kMonitorControl:
        held.monitorControl = value.ToBool();
        break;
    case ParamId::kMonitorState:
        held.monitorState = value.ToBool();
        break;
    case ParamId::kInputMonitorLevels:
        result = SetInputLevel(held, value);
        // The levels are the ASIO driver's own; nobody is told of them.
        return result;
    // These ids are listed so that writing them yields kReadOnly and not kUnknownParameter.
    case 0:
    case 1:
    case 3:
    case ParamId::kSampleRateList:
    case 7:
    case ParamId::kClockState:
    case ParamId::kStreaming:
    case 10:
    case ParamId::kConnected:
    case ParamId::kProfile:
    case ParamId::kMaker:
    case ParamId::kProduct:
    case ParamId::kInterfaceVersion:
        return kReadOnly;
    default:
        return kUnknownParameter;
    }
    // A value the device refused is told again as the device holds it: the caller already
    // shows the value it asked for.
    if (result == kOk || result == kValueRefused)
        changed.insert(changed.begin(), id);
    return result;
}

// Must agree with what Read builds from each property: the rate list depends on both SampleRate
// and RateLock, so either one has to name it.
std::vector<int32_t> TessarcParameters::IdsOfProperty(DriverProperty property)
{
    switch (property) {
    case DriverProperty::SampleRate:
        return {ParamId::kSampleRate, ParamId::kSampleRateList};
    case DriverProperty::BufferSize:
        return {ParamId::kBufferSize};
    case DriverProperty::ClockSource:
        return {ParamId::kClockSource};
    case DriverProperty::ClockState:
        return {ParamId::kClockState};
    case DriverProperty::Streaming:
        return {ParamId::kStreaming};
    case DriverProperty::RateLock:
        return {ParamId::kSampleRateList};
    }
    // Reached only by a value outside the cases above; the empty list means there is nothing to
    // report.
    return {};
}

} // namespace Tessarc
