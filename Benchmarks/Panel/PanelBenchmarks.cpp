// The control panel as a user starts it and leaves it open, on an X server of the benchmark's
// own:
// - StartToFirstFrame: from starting zq5100-panel to its first presented frame (it says so on
//   standard output), against starting the same program for its --help (the process, its
//   libraries and its static start-up alone); where the time goes: the milliseconds from the
//   start to the end of each step the panel reports (video up, skins loaded, application and
//   engine started, main window made, first frame);
// - IdleCpu: the panel process's CPU and wake-ups (context switches of all its threads) per
//   second over 10 s of idling with its main window open, against a process that sleeps as long;
//   without a device, and with a unit on a driver service of the benchmark's own (argument 1);
//   drawing with GDI+, or with OpenGL (argument 2: the RendererType setting, 1 or 0);
// - CloseToExit: from the close request (SIGTERM, which closes the main window as its close
//   button does) to the end of the process, without and with a unit;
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
#include <map>
#include <optional>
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
    Program(const std::vector<std::string>& arguments, const std::filesystem::path& folder, const char* firstFrame,
            const std::vector<std::string>& settings = {})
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
        environment.insert(environment.end(), settings.begin(), settings.end());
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
    // Context switches of all the process's threads so far: each is a wake-up of a thread that
    // blocked (or was preempted).
    uint64_t WakeUps() const
    {
        uint64_t total = 0;
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
            std::ifstream status(task.path() / "status");
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    total += std::stoull(line.substr(line.find(':') + 1));
        }
        return total;
    }
    // Reads standard output up to the line holding the text, collecting the start-up steps the
    // panel reports on the way ("step NAME MONOTONIC_NS"); false at its end.
    bool WaitForLine(const char* text, std::vector<std::pair<std::string, int64_t>>& steps)
    {
        char line[512];
        while (out_ && fgets(line, sizeof line, out_)) {
            char name[64];
            long long ns = 0;
            if (std::sscanf(line, "step %63s %lld", name, &ns) == 2)
                steps.emplace_back(name, ns);
            if (std::strstr(line, text))
                return true;
        }
        return false;
    }
    // Sends the close request and waits for the end; false when it did not end.
    bool Close()
    {
        if (pid_ <= 0)
            return false;
        kill(pid_, SIGTERM);
        Wait();
        return true;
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

// A driver service of the benchmark's own with its simulated unit, and the device-control
// library installed as a package leaves it: the panel's settings that reach them (none when
// not wanted, or when the service did not come up).
class UnitService {
public:
    UnitService(const std::filesystem::path& folder, bool wanted)
    {
        if (!wanted)
            return;
        const std::filesystem::path software = folder / "software";
        std::filesystem::create_directories(software);
        std::error_code error;
        std::filesystem::create_symlink(ZQ_TESSARC_LIBRARY, software / "libTessarc.so", error);
        settings_ = {"ZQ5100_DRIVER_TRANSPORT=service", "ZQ5100_DRIVER_SOCKET=" + (folder / "driver.sock").string()};
        Program({ZQ_QUAVIX_INSTALL, "--software-path", software.string()}, folder, nullptr).Wait();
        service_.emplace(std::vector<std::string>{ZQ_DRIVER_SERVICE}, folder, nullptr, settings_);
        // Up once it answers (another process: looked at every 50 ms, for at most 10 s).
        for (int i = 0; i < 200; ++i) {
            if (Program({ZQ_DRIVER_SERVICE, "--check"}, folder, nullptr, settings_).Wait() == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        settings_.clear();
    }
    bool Up() const { return !settings_.empty(); }
    const std::vector<std::string>& Settings() const { return settings_; }

private:
    std::vector<std::string> settings_;
    std::optional<Program> service_;
};

void StartToFirstFrame(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::filesystem::path folder = TemporaryFolder();
    double panelSeconds = 0, helpSeconds = 0;
    std::map<std::string, double> stepMs;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        {
            Program panel({ZQ_PANEL_PROGRAM}, folder, "exit");
            std::vector<std::pair<std::string, int64_t>> steps;
            if (!panel.WaitForLine("first frame presented", steps)) {
                state.SkipWithError("the panel did not show its first frame");
                break;
            }
            const auto shown = SteadyClock::now();
            // steady_clock is CLOCK_MONOTONIC, as the panel's stamps.
            for (const auto& [name, ns] : steps)
                stepMs[name] += double(ns - start.time_since_epoch().count()) / 1e6;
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
    for (const auto& [name, ms] : stepMs)
        state.counters["step_" + name + "_ms"] = ms / double(state.iterations());
    std::filesystem::remove_all(folder);
}
BENCHMARK(StartToFirstFrame)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Waits for the panel's first frame and, with a unit, until the unit's first reports are in
// and the engine's scan and the library's watch run; false (the benchmark skipped) when the
// panel showed nothing.
bool WaitUntilSettled(benchmark::State& state, Program& panel, const UnitService& unit)
{
    if (!panel.WaitForLine("first frame presented")) {
        state.SkipWithError("the panel did not show its first frame");
        return false;
    }
    if (unit.Up())
        std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
}

// Sets the renderer the panel draws with in its shared settings, which a first start given the
// renderer option writes.
bool ChooseRenderer(const std::filesystem::path& folder, int rendererType)
{
    Program first({ZQ_PANEL_PROGRAM, "-renderer_gdi"}, folder, "exit");
    if (!first.WaitForLine("first frame presented"))
        return false;
    first.Wait();
    const std::filesystem::path settings =
        folder / "common" / "Kavro DJ" / "{8D61740A-65A6-442B-8519-347F21027D95}" / "AppSettings.ini";
    std::ifstream in(settings, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "<key>RendererType</key><integer>";
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return false;
    text.replace(at + key.size(), 1, std::to_string(rendererType));
    std::ofstream(settings, std::ios::binary | std::ios::trunc) << text;
    return true;
}

void IdleCpu(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::filesystem::path folder = TemporaryFolder();
    if (!ChooseRenderer(folder, static_cast<int>(state.range(2)))) {
        state.SkipWithError("the renderer could not be chosen");
        return;
    }
    const auto seconds = std::chrono::seconds(state.range(0));
    {
        const UnitService unit(folder, state.range(1) != 0);
        if (state.range(1) != 0 && !unit.Up())
            state.SkipWithError("the driver service did not start");
        for (auto _ : state) {
            Program panel({ZQ_PANEL_PROGRAM}, folder, "report", unit.Settings());
            if (!WaitUntilSettled(state, panel, unit))
                break;
            Program sleeper({"/bin/sleep", std::to_string(state.range(0))}, folder, nullptr);
            const double panelStart = panel.CpuSeconds(), sleeperStart = sleeper.CpuSeconds();
            const uint64_t panelWakeUps = panel.WakeUps(), sleeperWakeUps = sleeper.WakeUps();
            const auto start = SteadyClock::now();
            // The measurement itself: both processes are left alone for the whole period.
            std::this_thread::sleep_for(seconds);
            const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
            state.SetIterationTime(wall);
            state.counters["cpu_ms_per_s"] = (panel.CpuSeconds() - panelStart) * 1e3 / wall;
            state.counters["baseline_cpu_ms_per_s"] = (sleeper.CpuSeconds() - sleeperStart) * 1e3 / wall;
            state.counters["wakeups_per_s"] = double(panel.WakeUps() - panelWakeUps) / wall;
            state.counters["baseline_wakeups_per_s"] = double(sleeper.WakeUps() - sleeperWakeUps) / wall;
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(IdleCpu)->Args({10, 0, 1})->Args({10, 1, 1})->Args({10, 0, 0})->Args({10, 1, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void CloseToExit(benchmark::State& state)
{
    if (Server().Display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    const std::filesystem::path folder = TemporaryFolder();
    double closeSeconds = 0, sleeperSeconds = 0;
    {
        const UnitService unit(folder, state.range(0) != 0);
        if (state.range(0) != 0 && !unit.Up())
            state.SkipWithError("the driver service did not start");
        for (auto _ : state) {
            Program panel({ZQ_PANEL_PROGRAM}, folder, "report", unit.Settings());
            if (!WaitUntilSettled(state, panel, unit))
                break;
            const auto start = SteadyClock::now();
            panel.Close();
            const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
            closeSeconds += seconds;
            state.SetIterationTime(seconds);
            // The baseline: a process that ends at the same signal.
            Program sleeper({"/bin/sleep", "60"}, folder, nullptr);
            const auto sleeperStart = SteadyClock::now();
            sleeper.Close();
            sleeperSeconds += std::chrono::duration<double>(SteadyClock::now() - sleeperStart).count();
        }
    }
    state.counters["close_ms"] = closeSeconds * 1e3 / double(state.iterations());
    state.counters["baseline_close_ms"] = sleeperSeconds * 1e3 / double(state.iterations());
    std::filesystem::remove_all(folder);
}
BENCHMARK(CloseToExit)->Arg(0)->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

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
