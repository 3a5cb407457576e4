// The control panel as a user starts it and leaves it open, on an X server of the benchmark's
// own:
// - StartToFirstFrame: from starting zq5100-panel to its first presented frame (it says so on
//   standard output), against starting the same program for its --help (the process, its
//   libraries and its static start-up alone);
// - IdleCpu: the panel process's CPU per second over 10 s of idling with its main window open
//   (blocked between 33 ms frame ticks), against a process that sleeps as long;
// - IdleFrameAllocations: C++ heap allocations per idle frame of the panel in this process on the
//   headless desktop once warm (the frame tick, the paint check and the idle drain), against the
//   same frames of a bare window.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AllocationCounter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/PanelProgram.h"
#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/ZIRurivarov/Application/Version.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"
#include "Platform/Win32/Process/CommandLine.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

Platform::Ui::VirtualXServer& Server()
{
    static Platform::Ui::VirtualXServer server("1024x768x24");
    return server;
}

// A run of a program with its standard output on a pipe, settings and identity of its own.
class Program {
public:
    Program(const std::vector<std::string>& arguments, const std::filesystem::path& folder, const char* firstFrame)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view e(*entry);
            if (e.rfind("DISPLAY=", 0) != 0 && e.rfind("XDG_CONFIG", 0) != 0 && e.rfind("ZQ5100_", 0) != 0)
                environment.emplace_back(e);
        }
        environment.push_back("DISPLAY=" + Server().Display());
        environment.push_back("XDG_CONFIG_HOME=" + (folder / "user").string());
        environment.push_back("XDG_CONFIG_DIRS=" + (folder / "common").string());
        environment.push_back("ZQ5100_REGISTRY=" + (folder / "registry").string());
        environment.push_back("ZQ5100_WINDOW_SCOPE=bench." + std::to_string(getpid()));
        if (firstFrame != nullptr)
            environment.push_back(std::string("ZQ5100_PANEL_FIRST_FRAME=") + firstFrame);
        std::vector<std::string> all = arguments;
        std::vector<char*> argv, envp;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        out_ = fdopen(pipeEnds[0], "r");
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_)
            fclose(out_);
    }
    // Reads standard output up to a line holding the text; false at its end.
    bool WaitForLine(const char* text)
    {
        char line[512];
        while (out_ && fgets(line, sizeof line, out_))
            if (std::strstr(line, text))
                return true;
        return false;
    }
    int Wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // User and system CPU of the process so far, in seconds.
    double CpuSeconds() const
    {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t end = text.rfind(')');
        if (end == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(end + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

std::filesystem::path TemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-panel-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data());
}

void StartToFirstFrame(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::filesystem::path folder = TemporaryFolder();
    double panelSeconds = 0, helpSeconds = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        {
            Program panel({ZQ_PANEL_PROGRAM}, folder, "exit");
            if (!panel.WaitForLine("first frame presented")) {
                state.SkipWithError("the panel did not show its first frame");
                break;
            }
            const auto shown = SteadyClock::now();
            panelSeconds += std::chrono::duration<double>(shown - start).count();
            state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
            panel.Wait();
        }
        const auto helpStart = SteadyClock::now();
        {
            Program help({ZQ_PANEL_PROGRAM, "--help"}, folder, nullptr);
            help.Wait();
        }
        helpSeconds += std::chrono::duration<double>(SteadyClock::now() - helpStart).count();
    }
    state.counters["first_frame_ms"] = panelSeconds * 1e3 / double(state.iterations());
    state.counters["baseline_help_ms"] = helpSeconds * 1e3 / double(state.iterations());
    std::filesystem::remove_all(folder);
}
BENCHMARK(StartToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void IdleCpu(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::filesystem::path folder = TemporaryFolder();
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        Program panel({ZQ_PANEL_PROGRAM}, folder, "report");
        if (!panel.WaitForLine("first frame presented")) {
            state.SkipWithError("the panel did not show its first frame");
            break;
        }
        Program sleeper({"/bin/sleep", std::to_string(state.range(0))}, folder, nullptr);
        const double panelStart = panel.CpuSeconds(), sleeperStart = sleeper.CpuSeconds();
        const auto start = SteadyClock::now();
        // The measurement itself: both processes are left alone for the whole period.
        std::this_thread::sleep_for(seconds);
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        state.SetIterationTime(wall);
        state.counters["cpu_ms_per_s"] = (panel.CpuSeconds() - panelStart) * 1e3 / wall;
        state.counters["baseline_cpu_ms_per_s"] = (sleeper.CpuSeconds() - sleeperStart) * 1e3 / wall;
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(IdleCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of a program's message loop on the headless desktop: the next message (on the
// virtual clock, the next frame tick), dispatched, then the idle drain.
void RunFrame(Platform::Ui::WindowSystem& system, HY::LFrameworkApp* app)
{
    Platform::Ui::Message message{};
    if (system.GetMessage(message))
        system.DispatchMessage(message);
    if (app != nullptr)
        app->ProcessIdle(false);
}

void IdleFrameAllocations(benchmark::State& state)
{
    static const std::vector<HY::VersionString> strings = [] {
        std::vector<HY::VersionString> list;
        for (const auto& value : HY::PanelSkin::GetVersionValues())
            list.push_back({value.name, value.value});
        return list;
    }();
    static const HY::VersionTranslation translation{0x0409, 1200, strings};
    HY::Version::SetProgramVersionBlock({&translation, 1});
    const std::filesystem::path folder = TemporaryFolder();
    setenv("XDG_CONFIG_HOME", (folder / "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (folder / "common").c_str(), 1);
    const char* arguments[] = {"zq5100-panel"};
    Platform::Win32::SetProcessArguments(1, arguments);

    Platform::VirtualClockScope clock;
    Platform::Ui::HeadlessWindowSystem system;
    HY::PanelProgram program(system, std::string(HY::kPanelIdentityText) + ".bench." + std::to_string(getpid()));
    program.onMainWindowShown = [&](HY::LApplication& app) {
        constexpr int kWarmFrames = 60;
        for (int i = 0; i < kWarmFrames; ++i)
            RunFrame(system, &app);
        uint64_t frames = 0, allocations = 0;
        for (auto _ : state) {
            const uint64_t before = AllocationCount();
            RunFrame(system, &app);
            allocations += AllocationCount() - before;
            ++frames;
        }
        state.counters["allocations_per_frame"] = double(allocations) / double(frames);
        app.PostExitRequest();
    };
    program.Main();

    // The baseline: the same frames of a window that does nothing on its ticks.
    struct Bare : Platform::Ui::WindowProcedure {
        Platform::Ui::WindowSystem* system = nullptr;
        Platform::Ui::WindowHandle window = nullptr;
        Platform::Ui::LRESULT WindowProc(uint32_t message, Platform::Ui::WPARAM wParam, Platform::Ui::LPARAM lParam) override
        {
            return system->DefWindowProc(window, message, wParam, lParam);
        }
    } bare;
    bare.system = &system;
    Platform::Ui::WindowClassInfo info;
    info.name = "Bare";
    system.RegisterClass(info);
    Platform::Ui::WindowCreateParams params;
    params.className = "Bare";
    params.style = Platform::Ui::WS_CAPTION;
    params.rect = {0, 0, 324, 200};
    bare.window = system.CreateWindow(params, &bare);
    system.SetTimer(bare.window, 1, 33);
    for (int i = 0; i < 60; ++i)
        RunFrame(system, nullptr);
    const uint64_t before = AllocationCount();
    for (int i = 0; i < 1000; ++i)
        RunFrame(system, nullptr);
    state.counters["baseline_allocations_per_frame"] = double(AllocationCount() - before) / 1000.0;
    system.DestroyWindow(bare.window);
    std::filesystem::remove_all(folder);
}
BENCHMARK(IdleFrameAllocations)->Iterations(1000);

} // namespace
