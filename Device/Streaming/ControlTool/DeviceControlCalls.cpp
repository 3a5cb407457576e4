/*
 * Puts each question or setting to a device as IOCTL_KS_PROPERTY requests. ListDevices yields the
 * paths that SerialOf parses and ControlDevice opens; after that, each request of the class goes
 * through Property, which builds the request header and returns the kernel status. Replies are
 * fixed-size byte buffers, zeroed beforehand, and the getters copy fields out of them at fixed
 * offsets, so buffer sizes and offsets must change together.
 */
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"

#include <cstring>

#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/Base/Guid.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace ControlCalls {

namespace {

// Copies the value out rather than casting the pointer, so the offset needs no alignment. Nothing
// checks the range: offset + sizeof(T) must lie within bytes.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Stops at the first NUL or after length bytes, so a field filled to its last byte needs no
// terminator.
std::string NarrowText(const std::vector<uint8_t>& bytes, size_t offset, size_t length)
{
    const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(text, strnlen(text, length));
}

} // namespace

// The topology category can hold other filters too, so a path is kept only if it ends with the
// driver family's class id, the reference part. The comparison is case-sensitive.
std::vector<std::string> ListDevices()
{
    const std::string reference = Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
    std::vector<std::string> devices;
    for (std::string& path : Platform::Win32::ListInterfacePaths(KSCATEGORY_TOPOLOGY))
        if (path.size() > reference.size() &&
            path.compare(path.size() - reference.size(), reference.size(), reference) == 0)
            devices.push_back(std::move(path));
    return devices;
}

// Takes the text between the "#" before "#{" and "#{" itself. In
// "\\?\USB#VID_2B7A&PID_8001#1#{...", "#{" is at 27 and the "#" before it at 25, which gives "1".
std::string SerialOf(const std::string& path)
{
    const size_t category = path.find("#{");
    // At category 0, category - 1 would wrap round and rfind would search the whole path.
    if (category == std::string::npos || category == 0)
        return {};
    const size_t start = path.rfind('#', category - 1);
    return start == std::string::npos ? std::string() : path.substr(start + 1, category - start - 1);
}

// A failed open does not throw: the handle stays INVALID_HANDLE_VALUE and IsOpen tells. Share mode
// 0 asks for exclusive use while the handle lives.
ControlDevice::ControlDevice(const std::string& path)
    : handle_(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr))
{
}

ControlDevice::~ControlDevice()
{
    if (IsOpen())
        CloseHandle(handle_);
}

// The request is the set's GUID (16 bytes), the id and the flags, 24 bytes in all; an index adds 4
// bytes and 4 of zero padding. ~0u means no index, so it cannot be sent as one. data goes in the
// output buffer for sets as well, where kernel streaming expects the property value.
NTSTATUS ControlDevice::Property(const GUID& set, ULONG id, ULONG flags, std::vector<uint8_t>& data, ULONG index,
                                 DWORD* returned)
{
    std::vector<uint8_t> request(index == ~0u ? 24 : 32, 0);
    std::memcpy(request.data(), &set, sizeof set);
    std::memcpy(request.data() + 16, &id, 4);
    std::memcpy(request.data() + 20, &flags, 4);
    if (index != ~0u)
        std::memcpy(request.data() + 24, &index, 4);
    DWORD bytes = 0;
    DeviceIoControl(handle_, IOCTL_KS_PROPERTY, request.data(), static_cast<DWORD>(request.size()), data.data(),
                    static_cast<DWORD>(data.size()), &bytes, nullptr);
    if (returned != nullptr)
        *returned = bytes;
    // The status comes from here, not from DeviceIoControl's result; a handle that never opened
    // gets a fixed status instead.
    return IsOpen() ? Platform::Win32::LastDeviceStatus() : STATUS_INVALID_HANDLE;
}

// Leaves info untouched when the request fails.
NTSTATUS ControlDevice::GetDeviceInfo(DeviceInfo& info)
{
    std::vector<uint8_t> data(344, 0);
    const NTSTATUS status = Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_DEVICE_INFO, KSPROPERTY_TYPE_GET, data);
    if (!NT_SUCCESS(status))
        return status;
    info.CaptureChannels = At<ULONG>(data, 0);
    info.RenderChannels = At<ULONG>(data, 4);
    info.ProductId = At<ULONG>(data, 8);
    info.ProductName = NarrowText(data, 20, 32);
    info.CaptureTypes.clear();
    info.RenderTypes.clear();
    // 36 entries fill bytes 52 to 195, right up to the render types at 196. The channel counts are
    // kept as reported, so a type list can be shorter than its count.
    for (ULONG i = 0; i < std::min<ULONG>(info.CaptureChannels, 36); ++i)
        info.CaptureTypes.push_back(At<ULONG>(data, 52 + 4 * i));
    for (ULONG i = 0; i < std::min<ULONG>(info.RenderChannels, 36); ++i)
        info.RenderTypes.push_back(At<ULONG>(data, 196 + 4 * i));
    return status;
}

// Asks for the summary, then one entry per rate, then the current rate. A failure part way returns
// with info partly updated.
NTSTATUS ControlDevice::GetRates(RateInfo& info)
{
    std::vector<uint8_t> summary(16, 0);
    NTSTATUS status = Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO, KSPROPERTY_TYPE_GET, summary);
    if (!NT_SUCCESS(status))
        return status;
    info.ListId = At<ULONG>(summary, 0);
    const ULONG count = At<ULONG>(summary, 4);
    const ULONG locked = At<ULONG>(summary, 12);
    info.LockedIndex = locked == 0xFFFFFFFF ? -1 : static_cast<LONG>(locked);
    info.Rates.clear();
    // The cap of 64 bounds the requests, whatever count the driver reports.
    for (ULONG index = 0; index < count && index < 64; ++index) {
        std::vector<uint8_t> entry(12, 0);
        status = Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY, KSPROPERTY_TYPE_GET, entry,
                          index);
        if (!NT_SUCCESS(status))
            return status;
        info.Rates.push_back(At<ULONG>(entry, 8));
    }
    std::vector<uint8_t> rate(4, 0);
    status = Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET, rate);
    info.Current = At<ULONG>(rate, 0);
    return status;
}

// The limits and the current size come from two property sets, so the second request can fail with
// the limits already stored.
NTSTATUS ControlDevice::GetBufferSizes(BufferSizes& sizes)
{
    std::vector<uint8_t> data(16, 0);
    NTSTATUS status = Property(KSPROPSETID_AsioStream, KSPROPERTY_ASIO_BUFFER_SIZES, KSPROPERTY_TYPE_GET, data);
    if (!NT_SUCCESS(status))
        return status;
    sizes.Minimum = At<ULONG>(data, 0);
    sizes.Maximum = At<ULONG>(data, 4);
    sizes.Preferred = At<ULONG>(data, 8);
    sizes.Granularity = At<LONG>(data, 12);
    std::vector<uint8_t> current(4, 0);
    status = Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_BUFFER_SIZE, KSPROPERTY_TYPE_GET, current);
    sizes.Current = At<ULONG>(current, 0);
    return status;
}

NTSTATUS ControlDevice::GetClockSources(std::vector<ClockSource>& sources)
{
    // Room for the count and 12 entries of 48 bytes: 4 + 12 * 48 = 580. Entry 1 starts at 52, with
    // its current flag at 64 and its name at 68.
    std::vector<uint8_t> data(580, 0);
    const NTSTATUS status = Property(KSPROPSETID_AsioStream, KSPROPERTY_ASIO_CLOCK_SOURCES, KSPROPERTY_TYPE_GET, data);
    if (!NT_SUCCESS(status))
        return status;
    sources.clear();
    const ULONG count = std::min<ULONG>(At<ULONG>(data, 0), 12);
    for (ULONG i = 0; i < count; ++i) {
        const size_t entry = 4 + 48 * i;
        sources.push_back({At<LONG>(data, entry), At<LONG>(data, entry + 12) != 0, NarrowText(data, entry + 16, 32)});
    }
    return status;
}

// The rate is in Hz. To learn the rate in force afterwards, read it back with GetRates.
NTSTATUS ControlDevice::SetSampleRate(ULONG rate)
{
    std::vector<uint8_t> data(4, 0);
    std::memcpy(data.data(), &rate, 4);
    return Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET, data);
}

// No range check here; GetBufferSizes gives the limits.
NTSTATUS ControlDevice::SetBufferSize(ULONG frames)
{
    std::vector<uint8_t> data(4, 0);
    std::memcpy(data.data(), &frames, 4);
    return Property(KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_BUFFER_SIZE, KSPROPERTY_TYPE_SET, data);
}

// peaks always ends up with 64 entries, even on failure. With 4 render channels, the first capture
// channel's input peak is peaks[4].
NTSTATUS ControlDevice::ReadPeaks(bool input, std::vector<ULONG>& peaks)
{
    std::vector<uint8_t> data(256, 0);
    const NTSTATUS status = Property(KSPROPSETID_DriverControl,
                                     input ? KSPROPERTY_DRVCTL_INPUT_PEAKS : KSPROPERTY_DRVCTL_OUTPUT_PEAKS,
                                     KSPROPERTY_TYPE_GET, data);
    peaks.assign(64, 0);
    std::memcpy(peaks.data(), data.data(), 256);
    return status;
}

NTSTATUS ControlDevice::GetChannelName(bool input, ULONG index, std::string& name)
{
    std::vector<uint8_t> data(132, 0);
    const NTSTATUS status = Property(KSPROPSETID_AsioStream,
                                     input ? KSPROPERTY_ASIO_INPUT_CHANNEL_INFO : KSPROPERTY_ASIO_OUTPUT_CHANNEL_INFO,
                                     KSPROPERTY_TYPE_GET, data, index);
    name.clear();
    if (!NT_SUCCESS(status))
        return status;
    std::u16string text(64, u'\0');
    std::memcpy(text.data(), data.data(), 128);
    // Cuts the text at its first NUL; a name of all 64 units is kept whole, as c_str() adds a
    // terminator.
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    name = Platform::Utf16ToUtf8(text);
    return status;
}

// On an error, the ports read so far stay in the list.
NTSTATUS ControlDevice::GetMidiPorts(bool capture, std::vector<MidiPort>& ports)
{
    ports.clear();
    // The list ends at the first index the driver refuses; at most 64 are asked for.
    for (ULONG index = 0; index < 64; ++index) {
        std::vector<uint8_t> data(MidiPortEntrySize, 0);
        DWORD returned = 0;
        const NTSTATUS status =
            Property(KSPROPSETID_MidiControl,
                     capture ? KSPROPERTY_MIDICTL_CAPTURE_PORT_ENTRY : KSPROPERTY_MIDICTL_RENDER_PORT_ENTRY,
                     KSPROPERTY_TYPE_GET, data, index, &returned);
        // Must come before the NT_SUCCESS test: this status is a failure code too, and would turn
        // the normal end of the list into an error.
        if (status == STATUS_UNSUCCESSFUL)
            break;
        if (!NT_SUCCESS(status))
            return status;
        // A short reply would leave zeros that read as real port fields.
        if (returned < MidiPortEntrySize)
            return STATUS_INVALID_BUFFER_SIZE;
        std::u16string name(64, u'\0');
        std::memcpy(name.data(), data.data(), 128);
        name.resize(std::char_traits<char16_t>::length(name.c_str()));
        const ULONG flags = At<ULONG>(data, 132);
        ports.push_back({Platform::Utf16ToUtf8(name), At<LONG>(data, 128), (flags & MidiPortHidden) != 0,
                         (flags & MidiPortSpy) != 0, At<ULONG>(data, 136)});
    }
    return STATUS_SUCCESS;
}

} // namespace ControlCalls
