// What a user-mode program asks of the driver through a control-filter
// handle, in the program's own terms: device information, rates, buffer
// sizes, clock sources and peaks, each read or written with one property
// request. Every call answers the request's kernel status.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/Win32/Handles/Handle.h"

namespace ControlCalls {

struct DeviceInfo {
    ULONG CaptureChannels = 0;
    ULONG RenderChannels = 0;
    ULONG ProductId = 0;
    std::string ProductName;
    std::vector<ULONG> CaptureTypes;
    std::vector<ULONG> RenderTypes;
};

struct RateInfo {
    ULONG ListId = 0;
    ULONG Current = 0;            // Hz
    std::vector<ULONG> Rates;     // Hz
    LONG LockedIndex = -1;        // -1: the rate is free
};

struct BufferSizes {
    ULONG Minimum = 0;
    ULONG Maximum = 0;
    ULONG Preferred = 0;
    LONG Granularity = 0; // 0 or less: sizes double from the minimum
    ULONG Current = 0;
};

struct ClockSource {
    LONG Index = 0;
    bool Current = false;
    std::string Name;
};

struct MidiPort {
    std::string Name;
    LONG Group = 0;
    bool Hidden = false; // reached only through the control filter, not published as a MIDI filter
    bool Spy = false;    // a capture port that mirrors a render port
    ULONG HiddenNumber = 0xFFFFFFFF; // its number among the hidden ports of its direction
};

// The control filters published on this machine, one per device.
std::vector<std::string> ListDevices();

// The unit's serial number: the device instance's last part in a control
// filter's path ("\\?\USB#VID_2B7A&PID_8001#<serial>#{category}\{reference}");
// empty when the path has none.
std::string SerialOf(const std::string& path);

// One open control-filter handle.
class ControlDevice {
public:
    explicit ControlDevice(const std::string& path);
    ~ControlDevice();
    ControlDevice(const ControlDevice&) = delete;
    ControlDevice& operator=(const ControlDevice&) = delete;

    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    NTSTATUS GetDeviceInfo(DeviceInfo& info);
    NTSTATUS GetRates(RateInfo& info);
    NTSTATUS GetBufferSizes(BufferSizes& sizes);
    NTSTATUS GetClockSources(std::vector<ClockSource>& sources);
    NTSTATUS SetSampleRate(ULONG rate);
    NTSTATUS SetBufferSize(ULONG frames);
    // The driver's peak values: inputs hold the render channels' entries
    // (always 0) first, then one per capture channel; outputs one per channel.
    NTSTATUS ReadPeaks(bool input, std::vector<ULONG>& peaks);
    // A channel's name as the driver gives it to ASIO hosts ("In 1").
    NTSTATUS GetChannelName(bool input, ULONG index, std::string& name);
    // Every MIDI port of one direction, published or hidden, in layout order
    // (the capture list ends with the spy ports).
    NTSTATUS GetMidiPorts(bool capture, std::vector<MidiPort>& ports);

private:
    NTSTATUS Property(const GUID& set, ULONG id, ULONG flags, std::vector<uint8_t>& data, ULONG index = ~0u,
                      DWORD* returned = nullptr);

    HANDLE handle_;
};

} // namespace ControlCalls
