// zq5100-driverd: the driver service. It loads the driver on the simulated
// ZQ5100 in real time and serves the device files of every program of this
// user through its socket, until SIGINT or SIGTERM, saying what unit it
// serves and each program as it connects and leaves. "--check" only says
// whether a service already answers; "--loopback" makes the device play its
// outputs back on its inputs, so that a round trip through the service can be
// checked (the default device generates counters on its inputs).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Device/Streaming/Service/ServiceOutput.h"
#include "Platform/Base/AddressSpace.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/DriverService/Protocol/ServiceFolder.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/SystemThreadStart.h"

namespace {

// How long a stopping service waits for an output that takes nothing of what waits.
constexpr int StopOutputMs = 200;
// The exit status of a service that ran out of memory where no program's request could be refused
// instead (the kernel layer's own work): its last line says what ran out, and the limit.
constexpr int NoMemoryStatus = 3;

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--socket", "PATH", "serve at this socket instead of $ZQ5100_DRIVER_SOCKET, else\n"
                         "$XDG_RUNTIME_DIR/zq5100/driver.sock, else driver.sock in a folder of this user's\n"
                         "own recorded in $XDG_CONFIG_HOME/zq5100/runtime-folder"},
    {"--check", nullptr, "only say whether a service answers at the socket: exit 0 when one does, 1 when none\n"
                         "runs there or it does not answer"},
    {"--loopback", nullptr, "the device plays its outputs back on its inputs (otherwise its inputs carry\n"
                            "counters), so that a round trip through the service can be checked"},
};

Platform::CommandLine::ProgramDescription Description()
{
    return {"zq5100-driverd", "",
            "The driver service: loads the driver on the simulated ZQ5100 and serves its device files to every\n"
            "program of this user that chooses the service (ZQ5100_DRIVER_TRANSPORT=service, or the registry value\n"
            "\"DriverTransport\" = \"service\"), so that they share one device, until SIGINT or SIGTERM. It says\n"
            "what it serves, and each program as it connects and leaves.",
            kOptions, "exit status: 0 stopped by a signal (or, with --check, a service answers), 1 it could not start\n"
                      "(or, with --check, no service answers), 2 usage error, 3 it ran out of memory for the driver's own\n"
                      "work (its last line says what ran out and the address-space limit)"};
}

// The unit the service serves, as its first line names it: the product, its
// channels, and the rate and buffer size it runs at.
std::string DescribeUnit()
{
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    if (devices.empty())
        return "no unit (the driver published no control filter)";
    ControlCalls::ControlDevice device(devices.front());
    ControlCalls::DeviceInfo info;
    ControlCalls::RateInfo rates;
    ControlCalls::BufferSizes sizes;
    if (!NT_SUCCESS(device.GetDeviceInfo(info)) || !NT_SUCCESS(device.GetRates(rates)) ||
        !NT_SUCCESS(device.GetBufferSizes(sizes)))
        return "a unit that does not answer its control requests";
    std::string text = "\"" + info.ProductName + "\" (" + std::to_string(info.CaptureChannels) + " inputs, " +
                       std::to_string(info.RenderChannels) + " outputs) at " + std::to_string(rates.Current) +
                       " Hz, " + std::to_string(sizes.Current != 0 ? sizes.Current : sizes.Preferred) +
                       " frames per buffer";
    if (devices.size() > 1)
        text += ", and " + std::to_string(devices.size() - 1) + " more unit(s)";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Fitted whether limited now or not: an administrator may limit the service while it runs.
    Platform::FitAllocatorToAddressSpace(true);
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Answer(program, line))
        return *answered;
    std::string path;
    bool check = false;
    bool loopback = false;
    for (const ParsedOption& option : line.options) {
        if (option.name == "--socket") {
            if (option.value.empty())
                return Mistake(program, "--socket takes the path of a socket, not \"\"");
            path = option.value;
        } else if (option.name == "--check") {
            check = true;
        } else {
            loopback = true;
        }
    }
    // The service is the driver's own process: its device files are local
    // whatever its programs were told, by the environment or the registry.
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "in-process", 1);
    std::string note; // where the socket went, when not in the private runtime folder
    if (path.empty()) {
        const Platform::DriverService::ServiceSocketLocation where = Platform::DriverService::LocateServiceSocket();
        if (where.Path.empty()) {
            std::fprintf(stderr, "zq5100-driverd: the socket has no safe place: %s\n", where.Problem.c_str());
            return 1;
        }
        path = where.Path;
        note = where.Note;
    }
    if (check) {
        // The question a program asks, answered or not, at this socket.
        ::setenv("ZQ5100_DRIVER_SOCKET", path.c_str(), 1);
        const NTSTATUS status = Platform::DriverService::CheckService();
        if (status == STATUS_SUCCESS) {
            std::printf("zq5100-driverd: a driver service answers at %s\n", path.c_str());
            return 0;
        }
        if (status == STATUS_REVISION_MISMATCH || status == STATUS_NAME_TOO_LONG) {
            std::printf("zq5100-driverd: %s\n", Platform::DriverService::DescribeServiceFailure(status).c_str());
            return 1;
        }
        const char* why = Platform::DriverService::ServiceFailureText(status);
        std::printf("zq5100-driverd: %s at %s\n", why != nullptr ? why : "the driver service failed", path.c_str());
        return 1;
    }
    // From here on the service's output goes out from a thread of its own:
    // a terminal or pipe that does not read holds up nothing of the service,
    // neither an open nor its stop.
    ServiceOutput output("zq5100-driverd");
    if (std::string why; !output.Start({STDOUT_FILENO, STDERR_FILENO}, why))
        std::fprintf(stderr, "zq5100-driverd: note: %s: an output that does not read may hold the service up\n",
                     why.c_str());
    // Its last words, should the driver's own work find no memory, reach the real output after
    // what waits, and its exit status says so.
    Platform::Kernel::SetNoMemoryLeftEnding(&ServiceOutput::GiveBackBeforeTheEnd, NoMemoryStatus);
    if (!note.empty())
        std::fprintf(stderr, "zq5100-driverd: note: %s\n", note.c_str());
    // The signals that end the service are taken by this thread alone, before
    // any other thread exists, so the driver is stopped in order.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Each connection is a descriptor, and so is each event of a program the
    // driver holds: the service takes all the descriptors it may have. What
    // it cannot take beyond that it turns away, one connection at a time.
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur < descriptors.rlim_max) {
        descriptors.rlim_cur = descriptors.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &descriptors);
    }

    // The simulated bus, the driver's completions and timers run on the
    // system threads, which stand in for the machine's interrupts and DPCs:
    // at ordinary priority a busy machine holds them off for tens of
    // milliseconds, the device falls behind its programs' real-time threads
    // and whole blocks of capture are lost.
    if (!Platform::SystemThreads::Raise())
        std::fputs("zq5100-driverd: note: real-time scheduling is not allowed here; on a busy machine the "
                   "simulated device may fall behind and lose samples\n",
                   stderr);
    // Every thread the driver needs runs before the service says it serves:
    // one that could not be started later would stop the device half way.
    if (std::string why; !Platform::Kernel::StartSystemThreads(why)) {
        std::fprintf(stderr, "zq5100-driverd: %s\n", why.c_str());
        return 1;
    }
    InProcessDriver driver(loopback);
    if (NTSTATUS status = driver.Start(); !NT_SUCCESS(status)) {
        std::fprintf(stderr, "zq5100-driverd: the driver could not be started (status 0x%08X)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    DriverService service(path);
    service.SetDeviceLoopsBack(loopback);
    // One line each, whole: printf writes a line under the stream's lock.
    service.WatchPrograms([](const ServedProgram& served, bool arrived) {
        std::printf("zq5100-driverd: %s (process %d) %s\n", served.Name.c_str(), static_cast<int>(served.Process),
                    arrived ? "connected" : "left");
        std::fflush(stdout);
    });
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "zq5100-driverd: %s\n", error.c_str());
        return 1;
    }
    std::printf("zq5100-driverd: serving %s%s, %s, on %s\n", DescribeUnit().c_str(), loopback ? " in loopback" : "",
                service.Room().c_str(), path.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    service.Stop();
    std::printf("zq5100-driverd: stopped\n");
    // What an output that takes nothing for a moment has not taken is lost with the service.
    output.Finish(StopOutputMs);
    return 0;
}
