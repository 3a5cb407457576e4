// The cost of the driver service against the driver in the same process:
// a property round trip (get the sample rate) through a local handle and
// through a handle of a running zq5100-driverd, and the wake-up of a period
// event, set by the driver and answered by the waiter, within one process
// (kernel events) and across two processes (through the descriptor the
// program's event shares, as the service sets it).
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/ControlTool/InProcessDriver.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/DriverService/Client/ServiceClient.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/SharedEvent.h"

extern char** environ;

namespace {

bool GetRate(HANDLE handle)
{
    KSPROPERTY property{KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_GET};
    ULONG rate = 0;
    DWORD returned = 0;
    DeviceIoControl(handle, IOCTL_KS_PROPERTY, &property, sizeof property, &rate, sizeof rate, &returned, nullptr);
    benchmark::DoNotOptimize(rate);
    return rate != 0;
}

void PropertyInProcess(benchmark::State& state)
{
    InProcessDriver driver;
    if (!NT_SUCCESS(driver.Start()))
        return state.SkipWithError("the driver did not start");
    const std::vector<std::string> devices = ControlCalls::ListDevices();
    HANDLE handle = devices.empty() ? INVALID_HANDLE_VALUE : Platform::Win32::OpenLocalDeviceFile(devices[0].c_str(), false);
    if (handle == INVALID_HANDLE_VALUE)
        return state.SkipWithError("no control filter");
    for (auto _ : state)
        if (!GetRate(handle))
            return state.SkipWithError("the request failed");
    CloseHandle(handle);
}
BENCHMARK(PropertyInProcess)->UseRealTime();

// A zq5100-driverd of the benchmark's own, on a private socket.
class RunningService {
public:
    RunningService()
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq-bench-driverd-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        const std::string socket = (folder_ / "driver.sock").string();
        ::setenv("ZQ5100_DRIVER_SOCKET", socket.c_str(), 1);
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        char program[] = ZQ_DRIVERD;
        char* argv[] = {program, nullptr};
        posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // The service says where it serves once it listens.
        pollfd waiting{out[0], POLLIN, 0};
        char line[256];
        ready_ = ::poll(&waiting, 1, 30000) > 0 && ::read(out[0], line, sizeof line) > 0;
        ::close(out[0]);
    }
    ~RunningService()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return ready_; }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

void PropertyThroughService(benchmark::State& state)
{
    RunningService service;
    if (!service.Ready())
        return state.SkipWithError("the service did not start");
    std::string path;
    const std::string reference = "{8D61740A-65A6-442B-8519-347F21027D95}";
    for (const std::string& candidate : Platform::DriverService::ListServiceInterfaces(KSCATEGORY_TOPOLOGY))
        if (candidate.ends_with(reference))
            path = candidate;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    HANDLE handle = Platform::DriverService::OpenServiceFile(path, false, &status);
    if (handle == INVALID_HANDLE_VALUE)
        return state.SkipWithError("no control filter in the service");
    for (auto _ : state)
        if (!GetRate(handle))
            return state.SkipWithError("the request failed");
    CloseHandle(handle);
}
BENCHMARK(PropertyThroughService)->UseRealTime();

// Same process: the driver sets a kernel event on a DPC-like thread's behalf,
// the waiting thread wakes and answers with another.
void PeriodEventInProcess(benchmark::State& state)
{
    KEVENT period;
    KEVENT answer;
    KeInitializeEvent(&period, SynchronizationEvent, FALSE);
    KeInitializeEvent(&answer, SynchronizationEvent, FALSE);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        for (;;) {
            KeWaitForSingleObject(&period, Executive, UserMode, FALSE, nullptr);
            if (stop)
                return;
            KeSetEvent(&answer, 0, FALSE);
        }
    });
    for (auto _ : state) {
        KeSetEvent(&period, 0, FALSE);
        KeWaitForSingleObject(&answer, Executive, KernelMode, FALSE, nullptr);
    }
    stop = true;
    KeSetEvent(&period, 0, FALSE);
    waiter.join();
}
BENCHMARK(PeriodEventInProcess)->UseRealTime();

// Across processes: the driver sets the program's event as the service does
// (a kernel event whose sink sends through the descriptor the program's event
// shares); the program waits on it as the handle layer's events wait, and
// answers through another.
class SharedEventSink final : public Platform::Kernel::ExternalEventSink {
public:
    explicit SharedEventSink(int fd) : fd_(fd) {}
    void Set(PKEVENT) override { Platform::Win32::SharedEvent::SetShared(fd_); }
    void Clear(PKEVENT) override { Platform::Win32::SharedEvent::ResetShared(fd_); }

private:
    int fd_;
};

void PeriodEventAcrossProcesses(benchmark::State& state)
{
    Platform::Win32::SharedEvent period(false, false);
    Platform::Win32::SharedEvent answer(false, false);
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;) {
            period.Wait(-1);
            answer.Set();
        }
    }
    SharedEventSink sink(period.ShareFd());
    KEVENT driverSide;
    Platform::Kernel::KeInitializeExternalEvent(&driverSide, SynchronizationEvent, &sink);
    for (auto _ : state) {
        KeSetEvent(&driverSide, 0, FALSE);
        answer.Wait(-1);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}
BENCHMARK(PeriodEventAcrossProcesses)->UseRealTime();

} // namespace
