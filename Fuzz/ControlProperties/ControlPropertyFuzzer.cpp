// Input: byte 0 chooses the caller form (bit 0) and the property set (bits 1-2),
// byte 1 the item id, byte 2 the flags, bytes 3-4 the request length, bytes 5-7
// the data length; the rest fills the request after its set, id and flags, then
// the data buffer. The driver runs on the simulated unit in real time, so the
// requests that change the rate, the clock or the streaming mode restart its
// streaming engine while transfers are in flight.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace {

struct Session {
    Session()
    {
        driver.Start();
        const std::vector<std::string> devices = ControlCalls::ListDevices();
        if (devices.empty())
            return;
        for (int form = 0; form < 2; ++form) {
            Platform::Win32::SetCallerIs32bit(form == 1);
            handles[form] = CreateFileA(devices[0].c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        }
        Platform::Win32::SetCallerIs32bit(false);
    }
    InProcessDriver driver;
    HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
};

const GUID* const kSets[] = {&KSPROPSETID_DriverControl, &KSPROPSETID_AsioStream, &KSPROPSETID_DeviceRequest,
                             &KSPROPSETID_MidiControl};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static Session session;
    if (size < 8)
        return 0;
    const HANDLE handle = session.handles[bytes[0] & 1];
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    const GUID& set = *kSets[(bytes[0] >> 1) & 3];
    const ULONG id = bytes[1] & 31;
    const ULONG flags = bytes[2] & 0x80 ? bytes[2] : (bytes[2] & 3);
    const size_t requestLength = (bytes[3] | (bytes[4] << 8)) % 160;
    const size_t dataLength = (bytes[5] | (bytes[6] << 8) | (bytes[7] << 16)) % 40000;
    bytes += 8;
    size -= 8;

    std::vector<uint8_t> request(std::max<size_t>(requestLength, 24), 0);
    std::memcpy(request.data(), &set, 16);
    std::memcpy(request.data() + 16, &id, 4);
    std::memcpy(request.data() + 20, &flags, 4);
    const size_t head = std::min(request.size() - 24, size);
    std::memcpy(request.data() + 24, bytes, head);
    request.resize(requestLength); // a request shorter than its header is sent as it is
    bytes += head;
    size -= head;
    std::vector<uint8_t> data(dataLength, 0);
    if (std::min(size, dataLength) != 0)
        std::memcpy(data.data(), bytes, std::min(size, dataLength));

    DWORD returned = 0;
    DeviceIoControl(handle, IOCTL_KS_PROPERTY, request.empty() ? nullptr : request.data(),
                    static_cast<DWORD>(request.size()), data.empty() ? nullptr : data.data(),
                    static_cast<DWORD>(data.size()), &returned, nullptr);
    // A handler never reports more than the buffer holds, except a size query.
    if (Platform::Win32::LastDeviceStatus() == STATUS_SUCCESS && returned > data.size())
        __builtin_trap();
    return 0;
}
