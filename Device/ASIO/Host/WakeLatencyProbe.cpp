// zq5100-wake-probe: the machine's own real-time wake-up latency, to read a
// soak of the ASIO path against. A thread in the real-time class, at the
// priority the buffer-switch thread gets, sleeps to absolute 1 ms deadlines
// and records how late each wake-up is; the main thread samples the steal
// time of /proc/stat (time the hypervisor ran other guests on our virtual
// processors) once a second. Nothing of the driver is involved: what this
// program measures is what any real-time thread on this machine gets.
//
//   zq5100-wake-probe [--seconds S] [--priority P] [--json] [--late-log FILE] [--help]
// --late-log writes each wake-up 500 us late or more as a line of its
// deadline and delay (ns, on CLOCK_MONOTONIC, the project clock's real
// time), to set beside a latency trace of the ASIO path.
#include "Device/ASIO/Host/Percentile.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Files/FileReplacement.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kPeriodNs = 1'000'000;

int64_t ToNs(const timespec& t)
{
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec FromNs(int64_t ns)
{
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

int64_t MonotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ToNs(now);
}

// The "cpu" line of /proc/stat: every field in clock ticks, steal the eighth.
struct CpuTicks {
    uint64_t total = 0;
    uint64_t steal = 0;
};

CpuTicks ReadCpuTicks()
{
    std::ifstream stat("/proc/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    CpuTicks ticks;
    uint64_t value = 0;
    for (int i = 0; fields >> value; ++i) {
        // guest and guest_nice (9 and 10) are already counted in user and nice.
        if (i < 8)
            ticks.total += value;
        if (i == 7)
            ticks.steal = value;
    }
    return ticks;
}

double StealPercent(const CpuTicks& from, const CpuTicks& to)
{
    const uint64_t total = to.total - from.total;
    return total == 0 ? 0.0 : 100.0 * double(to.steal - from.steal) / double(total);
}

// The measuring thread's stack: its loop needs a few KiB. The system's default (8 MiB) would be
// locked whole, and alone fills the lock limit an ordinary user has by default.
constexpr size_t kProbeStackBytes = 256 * 1024;

// Why the memory could not be locked, with the limit that stopped it.
std::string LockFailure(int error)
{
    std::string why = std::strerror(error);
    rlimit limit{};
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        why += " (the lock limit, ulimit -l, is " + std::to_string(limit.rlim_cur / 1024) + " KiB)";
    return why;
}

// Delays in nanoseconds, reported in microseconds.
double PercentileUs(const std::vector<int64_t>& values, double fraction)
{
    return double(Quavix::Host::Percentile(values, fraction)) / 1000.0;
}

struct Options {
    double seconds = 60;
    int priority = 80; // a "Pro Audio" task at critical priority
    bool json = false;
    std::string lateLog;
};

constexpr Platform::CommandLine::Option kOptions[] = {
    {"--seconds", "S", "how long to measure, up to 86400 (default 60)"},
    {"--priority", "P", "the real-time priority of the measuring thread, 1 to 99 (default 80, the buffer\n"
                        "switch thread's)"},
    {"--json", nullptr, "the figures as JSON on stdout"},
    {"--late-log", "FILE", "write each wake-up 500 us late or more to FILE, as its deadline and its delay in\n"
                           "ns on CLOCK_MONOTONIC, to set beside a latency trace of the ASIO path"},
};

Platform::CommandLine::ProgramDescription Description()
{
    return {"zq5100-wake-probe", "",
            "Measures the machine's own real-time wake-up latency: a real-time thread sleeps to 1 ms deadlines and\n"
            "records how late each wake-up is, while the steal time of the virtual processors is sampled once a\n"
            "second. Nothing of the driver is involved.",
            kOptions, "exit status: 0 measured, 1 measured but the late log could not be written, 2 usage error"};
}

// The exit status when the command line is answered here (help or a mistake).
std::optional<int> ParseOptions(int argc, char** argv, Options& options)
{
    using namespace Platform::CommandLine;
    const ProgramDescription program = Description();
    const ParsedCommandLine line = ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Answer(program, line))
        return answered;
    std::string mistake;
    for (const ParsedOption& option : line.options) {
        if (option.name == "--json") {
            options.json = true;
        } else if (option.name == "--late-log") {
            options.lateLog = option.value;
        } else if (option.name == "--seconds") {
            // At least one wake-up.
            options.seconds = Number(option, 0.001, 86400, mistake).value_or(options.seconds);
        } else {
            options.priority = static_cast<int>(WholeNumber(option, 1, 99, mistake).value_or(options.priority));
        }
        if (!mistake.empty())
            return Mistake(program, mistake);
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (const std::optional<int> answered = ParseOptions(argc, argv, options))
        return *answered;
    const size_t periods = static_cast<size_t>(options.seconds * 1000.0);
    std::vector<int64_t> delays(periods, 0);
    std::vector<int64_t> deadlines(options.lateLog.empty() ? 0 : periods, 0);
    std::atomic<bool> realTime{false};
    std::atomic<size_t> done{0};
    std::atomic<bool> measure{false};

    pthread_attr_t attributes;
    if (pthread_getattr_default_np(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, kProbeStackBytes);
        pthread_setattr_default_np(&attributes);
        pthread_attr_destroy(&attributes);
    }
    std::thread probe;
    std::string why;
    const bool started = Platform::StartThread(probe, why, [&] {
        measure.wait(false);
        sched_param parameter{};
        parameter.sched_priority = options.priority;
        realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
        int64_t deadline = MonotonicNs() + kPeriodNs;
        for (size_t n = 0; n < periods; ++n) {
            const timespec at = FromNs(deadline);
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
            }
            delays[n] = MonotonicNs() - deadline;
            if (!deadlines.empty())
                deadlines[n] = deadline;
            done.store(n + 1, std::memory_order_relaxed);
            deadline += kPeriodNs;
        }
    });
    if (!started) {
        std::fprintf(stderr, "zq5100-wake-probe: %s\n", why.c_str());
        return 1;
    }
    // Page faults on the probe's own memory would show as wake-up delay: what the measurement
    // touches (the program, the delays, the thread's stack) is all mapped now and is locked, and
    // nothing mapped later is, so that no later allocation meets the lock limit. Where the limit
    // is below the program's memory, the run measures unlocked and says which limit stopped it.
    const bool locked = mlockall(MCL_CURRENT) == 0;
    if (!locked)
        std::fprintf(stderr, "zq5100-wake-probe: note: memory not locked, page faults may show as delay: %s\n",
                     LockFailure(errno).c_str());
    const CpuTicks before = ReadCpuTicks();
    measure = true;
    measure.notify_one();
    // The worst second of steal: a hypervisor that takes a processor away
    // for a moment shows there, not in the average.
    double worstSecondSteal = 0;
    CpuTicks last = before;
    while (done.load(std::memory_order_relaxed) < periods) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const CpuTicks now = ReadCpuTicks();
        worstSecondSteal = std::max(worstSecondSteal, StealPercent(last, now));
        last = now;
    }
    probe.join();
    if (locked)
        munlockall();
    const double steal = StealPercent(before, ReadCpuTicks());

    // The log replaces the file whole, as every file is written; one that cannot be written is said.
    bool logWritten = true;
    if (!options.lateLog.empty()) {
        std::string log;
        for (size_t n = 0; n < periods; ++n)
            if (delays[n] >= 500'000)
                log += std::to_string(deadlines[n]) + " " + std::to_string(delays[n]) + "\n";
        std::string error;
        logWritten = Platform::WriteFileAtomically(options.lateLog, log, error);
        if (!logWritten)
            std::fprintf(stderr, "zq5100-wake-probe: the late wake-ups were not written: %s\n", error.c_str());
    }
    uint64_t over100 = 0, over500 = 0, over1000 = 0;
    for (const int64_t d : delays) {
        over100 += d >= 100'000;
        over500 += d >= 500'000;
        over1000 += d >= 1'000'000;
    }
    const double maximum = double(*std::max_element(delays.begin(), delays.end())) / 1000.0;
    const double median = PercentileUs(delays, 0.5), p90 = PercentileUs(delays, 0.9), p99 = PercentileUs(delays, 0.99),
                 p999 = PercentileUs(delays, 0.999);
    if (options.json) {
        std::printf("{\"seconds\": %.0f, \"realTime\": %s, \"priority\": %d, \"memoryLocked\": %s, \"wakeUps\": %zu, "
                    "\"delayUs\": {\"median\": %.1f, \"p90\": %.1f, \"p99\": %.1f, \"p999\": %.1f, \"max\": %.1f}, "
                    "\"atLeast100us\": %llu, \"atLeast500us\": %llu, \"atLeast1ms\": %llu, "
                    "\"stealPercent\": %.2f, \"worstSecondStealPercent\": %.2f}\n",
                    options.seconds, realTime ? "true" : "false", options.priority, locked ? "true" : "false", periods,
                    median, p90, p99, p999, maximum, (unsigned long long)over100, (unsigned long long)over500,
                    (unsigned long long)over1000, steal, worstSecondSteal);
    } else {
        std::printf("machine: %zu wake-ups of a %s thread (priority %d) on a 1 ms grid%s\n", periods,
                    realTime ? "real-time" : "normal (real-time refused)", options.priority,
                    locked ? "" : " (memory not locked)");
        std::printf("  delay: median %.1f us, p90 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us\n", median, p90,
                    p99, p999, maximum);
        std::printf("  late by >= 100 us: %llu, >= 500 us: %llu, >= 1 ms: %llu\n", (unsigned long long)over100,
                    (unsigned long long)over500, (unsigned long long)over1000);
        std::printf("  steal: %.2f%% over the run, %.2f%% in the worst second\n", steal, worstSecondSteal);
    }
    return logWritten ? 0 : 1;
}
