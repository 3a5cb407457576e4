// zq5100-ctl: the driver's control filter from the command line. With
// ZQ5100_DRIVER_TRANSPORT=service the commands go to the driver service and
// change the device every program shares; otherwise the driver runs inside
// this program on a simulated ZQ5100 of its own. Either way the commands reach
// it only through device files.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "Device/Streaming/ControlTool/ControlToolCommands.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/Kernel/SystemThreadStart.h"
#include "Platform/Win32/Transport/DriverTransport.h"

int main(int argc, char** argv)
{
    Platform::FitAllocatorToAddressSpace();
    // Help and usage mistakes need no driver.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (const std::optional<int> code = AnswerWithoutDriver(arguments, std::cout, std::cerr))
        return *code;
    std::optional<InProcessDriver> driver;
    if (Platform::Win32::DriverServiceSelected()) {
        if (const NTSTATUS status = Platform::DriverService::CheckService(); status != STATUS_SUCCESS) {
            std::cerr << "zq5100-ctl: " << Platform::DriverService::DescribeServiceFailure(status) << "\n";
            return 1;
        }
    } else {
        // The threads the driver runs on, before it starts: without one it could not finish its work.
        if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
            std::cerr << "zq5100-ctl: the driver could not be started: " << why << "\n";
            return 1;
        }
        if (NTSTATUS status = driver.emplace().Start(); !NT_SUCCESS(status)) {
            std::cerr << "zq5100-ctl: the driver could not be started: " << DescribeStatus(status) << "\n";
            return 1;
        }
    }
    return RunControlTool(arguments, std::cout, std::cerr,
                          driver ? ControlToolDriver::InProcess : ControlToolDriver::Service);
}
