// zq5100-driverd: the driver service. It loads the driver on the simulated
// ZQ5100 in real time and serves the device files of every program of this
// user through its socket, until SIGINT or SIGTERM. "--check" only answers
// whether a service already runs; "--loopback" makes the device play its
// outputs back on its inputs, so that a round trip through the service can be
// checked (the default device generates counters on its inputs).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>
#include <string>

#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Service/DriverService.h"
#include "Platform/Clock/SystemThreads.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

int main(int argc, char** argv)
{
    std::string path;
    bool check = false;
    bool loopback = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
            path = argv[++i];
        } else if (std::strcmp(argv[i], "--check") == 0) {
            check = true;
        } else if (std::strcmp(argv[i], "--loopback") == 0) {
            loopback = true;
        } else {
            std::fprintf(stderr, "usage: zq5100-driverd [--socket PATH] [--check] [--loopback]\n"
                                 "  --check     exit 0 when a service already answers, 1 otherwise\n"
                                 "  --loopback  the device plays its outputs back on its inputs\n");
            return 2;
        }
    }
    // The service is the driver's own process: its device files are local
    // whatever its programs were told, by the environment or the registry.
    ::setenv("ZQ5100_DRIVER_TRANSPORT", "in-process", 1);
    if (path.empty())
        path = Platform::DriverService::ServiceSocketPath();
    if (path.empty()) {
        std::fprintf(stderr, "zq5100-driverd: the runtime folder for the socket is not this user's alone\n");
        return 1;
    }
    if (check)
        return Platform::DriverService::ConnectTo(path) ? 0 : 1;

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
    InProcessDriver driver(loopback);
    if (NTSTATUS status = driver.Start(); !NT_SUCCESS(status)) {
        std::fprintf(stderr, "zq5100-driverd: the driver could not be started (status 0x%08X)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    DriverService service(path);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "zq5100-driverd: %s\n", error.c_str());
        return 1;
    }
    std::printf("zq5100-driverd: serving %s\n", path.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    service.Stop();
    std::printf("zq5100-driverd: stopped\n");
    return 0;
}
