// zq5100-service-probe: a program of the driver service for the tests that
// run several programs against one service. "watch-rate SECONDS" enables the
// control filter's change event, says "ready RATE" and waits for the event,
// then says "changed RATE" with the rate it reads. "hold" opens two handles
// with their events registered, says "ready" and waits to be killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"

namespace {

HANDLE OpenControl()
{
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    if (devices.empty())
        return INVALID_HANDLE_VALUE;
    return CreateFileA(devices[0].c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool EnableRateEvent(HANDLE control, HANDLE event)
{
    KSEVENT which{KSPROPSETID_DriverControl, 0, KSEVENT_TYPE_ENABLE};
    uint8_t data[32] = {};
    const ULONG type = KSEVENTF_EVENT_HANDLE;
    std::memcpy(data, &type, 4);
    const auto value = reinterpret_cast<uint64_t>(event);
    std::memcpy(data + 8, &value, 8);
    DWORD returned = 0;
    return DeviceIoControl(control, IOCTL_KS_ENABLE_EVENT, &which, sizeof which, data, sizeof data, &returned,
                           nullptr) != FALSE;
}

bool RegisterNotifyEvent(HANDLE control, HANDLE event)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_NOTIFY_EVENT, KSPROPERTY_TYPE_SET};
    uint64_t value = reinterpret_cast<uint64_t>(event);
    DWORD returned = 0;
    return DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, &value, sizeof value, &returned,
                           nullptr) != FALSE;
}

ULONG ReadRate(HANDLE control)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
    ULONG rate = 0;
    DWORD returned = 0;
    DeviceIoControl(control, IOCTL_KS_PROPERTY, &property, sizeof property, &rate, sizeof rate, &returned, nullptr);
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    HANDLE control = OpenControl();
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (control == INVALID_HANDLE_VALUE || event == nullptr || !EnableRateEvent(control, event)) {
        std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (mode == "watch-rate" && argc > 2) {
        std::printf("ready %u\n", ReadRate(control));
        std::fflush(stdout);
        if (WaitForSingleObject(event, static_cast<DWORD>(std::atoi(argv[2]) * 1000)) != WAIT_OBJECT_0) {
            std::printf("no change\n");
            return 1;
        }
        std::printf("changed %u\n", ReadRate(control));
        CloseHandle(control);
        CloseHandle(event);
        return 0;
    }
    if (mode == "hold") {
        HANDLE second = OpenControl();
        HANDLE notify = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (second == INVALID_HANDLE_VALUE || !RegisterNotifyEvent(second, notify)) {
            std::printf("failed %lu\n", static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: zq5100-service-probe watch-rate SECONDS | hold\n");
    return 2;
}
