// zq5100-ctl: the driver's control filter from the command line. The driver
// runs inside this program on the simulated ZQ5100 until it has a process of
// its own; the commands reach it only through device files.
#include <iostream>

#include "Device/Streaming/ControlTool/ControlToolCommands.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"

int main(int argc, char** argv)
{
    InProcessDriver driver;
    if (NTSTATUS status = driver.Start(); !NT_SUCCESS(status)) {
        std::cerr << "zq5100-ctl: the driver could not be started (status " << std::hex << status << ")\n";
        return 1;
    }
    return RunControlTool({argv + 1, argv + argc}, std::cout, std::cerr);
}
