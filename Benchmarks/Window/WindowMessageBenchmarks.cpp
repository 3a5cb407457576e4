// A message posted from another thread to a window's handler and answered back (the path of
// every progress report and notification wake-up), timed against the same ping-pong through a
// plain mutex and condition variable; and the CPU time of an idle message loop with the 33 ms
// frame timer over 10 s, against a thread that sleeps as long. The SDL back end runs on an X
// server of its own when no display is set.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/VirtualXServer.h"

namespace {

using namespace Platform::Ui;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kPing = WM_USER + 1;

// One answer slot shared by the handler and the poster.
struct Answer {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t count = 0;

    void Signal()
    {
        {
            std::lock_guard guard(lock);
            ++count;
        }
        changed.notify_one();
    }
    void WaitFor(uint64_t value)
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return count >= value; });
    }
};

struct PingWindow : WindowProcedure {
    Answer* answer = nullptr;
    WindowSystem* system = nullptr;
    LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
    {
        if (message == kPing)
            answer->Signal();
        else if (message == WM_CLOSE)
            system->PostQuitMessage(0);
        return 0;
    }
};

std::unique_ptr<VirtualXServer> serverForSdl;

// The SDL back end needs a display: the one set, or a virtual server of the benchmark's own.
bool EnsureDisplay()
{
    if (std::getenv("DISPLAY"))
        return true;
    serverForSdl = std::make_unique<VirtualXServer>();
    if (serverForSdl->Display().empty())
        return false;
    setenv("DISPLAY", serverForSdl->Display().c_str(), 1);
    return true;
}

// The window's thread runs the message loop; the benchmark thread posts and waits for each
// answer. Reported per round trip, with the plain hand-off measured in the same run.
void RoundTrips(benchmark::State& state, WindowSystem& system, WindowHandle window, Answer& answer)
{
    uint64_t sent = 0;
    double messageTime = 0, baselineTime = 0;
    constexpr int block = 64;

    // The baseline: the same two waits through a plain condition variable and a second thread.
    Answer request, reply;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint64_t seen = 0;
        for (;;) {
            request.WaitFor(++seen);
            if (stop.load())
                return;
            reply.Signal();
        }
    });
    uint64_t plain = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < block; ++i) {
            system.PostMessage(window, kPing, 0, 0);
            answer.WaitFor(++sent);
        }
        const auto middle = SteadyClock::now();
        for (int i = 0; i < block; ++i) {
            request.Signal();
            reply.WaitFor(++plain);
        }
        const auto end = SteadyClock::now();
        const double work = std::chrono::duration<double>(middle - start).count();
        messageTime += work;
        baselineTime += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(work);
    }
    stop.store(true);
    request.Signal();
    echo.join();
    state.counters["ns"] = messageTime * 1e9 / (double(state.iterations()) * block);
    state.counters["x_baseline"] = baselineTime > 0 ? messageTime / baselineTime : 0;
}

template <class System>
void PostedMessageToHandler(benchmark::State& state, System* (*make)())
{
    Answer answer;
    std::atomic<WindowHandle> window{nullptr};
    std::atomic<WindowSystem*> shared{nullptr};
    std::atomic<bool> failed{false};
    PingWindow procedure;
    procedure.answer = &answer;
    // The window and its loop live on one thread, as the UI thread owns SDL's video.
    std::thread ui([&] {
        std::unique_ptr<System> system(make());
        if (!system) {
            failed = true;
            return;
        }
        procedure.system = system.get();
        WindowClassInfo info;
        info.name = "Bench";
        system->RegisterClass(info);
        WindowCreateParams params;
        params.className = "Bench";
        params.rect = {0, 0, 64, 64};
        WindowHandle handle = system->CreateWindow(params, &procedure);
        if (!handle) {
            failed = true;
            return;
        }
        shared = system.get();
        window = handle;
        Message message;
        while (system->GetMessage(message))
            system->DispatchMessage(message);
        system->DestroyWindow(handle);
    });
    while (!window.load() && !failed.load())
        std::this_thread::yield();
    if (failed) {
        ui.join();
        state.SkipWithError("no window system");
        return;
    }
    RoundTrips(state, *shared.load(), window.load(), answer);
    shared.load()->PostMessage(window.load(), WM_CLOSE, 0, 0);
    ui.join();
}

void PostedMessageToHandlerHeadless(benchmark::State& state)
{
    PostedMessageToHandler<HeadlessWindowSystem>(state, [] { return new HeadlessWindowSystem(); });
}
BENCHMARK(PostedMessageToHandlerHeadless)->UseManualTime();

SdlWindowSystem* MakeSdl()
{
    if (!EnsureDisplay())
        return nullptr;
    auto* system = new SdlWindowSystem("ZQ5100.Benchmark");
    if (!system->IsAvailable()) {
        delete system;
        return nullptr;
    }
    return system;
}

void PostedMessageToHandlerSdl(benchmark::State& state) { PostedMessageToHandler<SdlWindowSystem>(state, MakeSdl); }
BENCHMARK(PostedMessageToHandlerSdl)->UseManualTime();

double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// 10 s of an idle program: one window whose 33 ms frame timer wakes the loop, nothing else.
// cpu_ms_per_s is the message loop thread's CPU per second of wall time; the baseline is a
// thread that sleeps through the same 10 s in one wait.
void IdleLoopCpu(benchmark::State& state)
{
    std::unique_ptr<SdlWindowSystem> system(MakeSdl());
    if (!system) {
        state.SkipWithError("no display");
        return;
    }
    struct Idle : WindowProcedure {
        WindowSystem* system = nullptr;
        WindowHandle window = nullptr;
        uint64_t ticks = 0;
        LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) override
        {
            ticks += message == WM_TIMER;
            return system->DefWindowProc(window, message, wParam, lParam); // validates exposed areas
        }
    } procedure;
    procedure.system = system.get();
    WindowClassInfo info;
    info.name = "Idle";
    system->RegisterClass(info);
    WindowCreateParams params;
    params.className = "Idle";
    params.style = WS_CAPTION;
    params.rect = {0, 0, 200, 100};
    const WindowHandle window = system->CreateWindow(params, &procedure);
    procedure.window = window;
    system->ShowWindow(window, SW_SHOW_COMMAND);
    system->SetTimer(window, 1, 33);
    const auto seconds = std::chrono::seconds(state.range(0));
    for (auto _ : state) {
        const double cpuStart = ThreadCpuSeconds();
        const auto start = SteadyClock::now();
        Message message;
        while (SteadyClock::now() - start < seconds && system->GetMessage(message))
            system->DispatchMessage(message);
        const double wall = std::chrono::duration<double>(SteadyClock::now() - start).count();
        const double cpu = ThreadCpuSeconds() - cpuStart;

        double sleeperCpu = 0;
        std::thread sleeper([&] {
            const double t0 = ThreadCpuSeconds();
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock lock(m);
            cv.wait_for(lock, seconds, [] { return false; });
            sleeperCpu = ThreadCpuSeconds() - t0;
        });
        sleeper.join();
        state.SetIterationTime(wall);
        state.counters["cpu_ms_per_s"] = cpu * 1e3 / wall;
        state.counters["baseline_cpu_ms_per_s"] = sleeperCpu * 1e3 / wall;
        state.counters["ticks_per_s"] = double(procedure.ticks) / wall;
    }
    state.counters["process_cpu_s"] = ProcessCpuSeconds();
    system->DestroyWindow(window);
}
BENCHMARK(IdleLoopCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
