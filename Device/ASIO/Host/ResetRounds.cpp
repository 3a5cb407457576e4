/*
 * Runs an ASIO driver through repeated buffer creation and disposal and averages the time per
 * round. RunResetRounds prepares one buffer list and one callback table and hands the same ones to
 * the driver in each round. In a streaming round StreamUntilTheFirstSwitch starts the driver and
 * polls a process-wide counter, which the switch callbacks raise. The first failure ends the run,
 * and the summary keeps the rounds completed before it.
 */
#include "Device/ASIO/Host/ResetRounds.h"

#include <atomic>
#include <chrono>

#include "Platform/Clock/Clock.h"

namespace Quavix::Host {

namespace {

// A stream that does not switch within this time has failed (generous: a
// machine loaded with sanitizer builds has held the first switch back for
// more than 10 s, once).
constexpr auto kFirstSwitchLimit = std::chrono::seconds(30);

// Never reset: a waiter compares it with a value it read earlier, so switches of former rounds do
// not count.
std::atomic<uint64_t> Switches{0};

void OnBufferSwitch(int32_t, int32_t) { Switches.fetch_add(1); }

ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t, int32_t)
{
    Switches.fetch_add(1);
    return time;
}

void OnSampleRateDidChange(double) {}

// Messages other than the version query get 0, so the host claims no optional feature. Both switch
// callbacks count, whichever one the driver calls.
int32_t OnMessage(int32_t selector, int32_t, void*, double*) { return selector == kAsioEngineVersion ? 2 : 0; }

// Starts the buffers, waits for a switch and stops; empty, or what failed.
std::string StreamUntilTheFirstSwitch(IASIO& driver)
{
    // Read before start(), because the first switch may come while start() is still running.
    const uint64_t before = Switches.load();
    if (const ASIOError started = driver.start(); started != ASE_OK)
        return "the driver did not start (error " + std::to_string(started) + ")";
    const Platform::Clock::time_point limit = Platform::Clock::now() + kFirstSwitchLimit;
    while (Switches.load() == before && Platform::Clock::now() < limit)
        Platform::Clock::SleepFor(std::chrono::milliseconds(1));
    const bool switched = Switches.load() != before;
    driver.stop();
    return switched ? std::string() : "no buffer switch came";
}

} // namespace

ResetRoundsSummary RunResetRounds(IASIO& driver, const ResetRoundsOptions& options)
{
    ResetRoundsSummary summary;
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (driver.getBufferSize(&minimum, &maximum, &preferred, &granularity) != ASE_OK) {
        summary.error = "the driver does not tell its buffer sizes";
        return summary;
    }
    const int32_t size = options.bufferSize > 0 ? options.bufferSize : preferred;
    std::vector<ASIOBufferInfo> buffers;
    for (const int32_t channel : options.inputs)
        buffers.push_back({ASIOTrue, channel, {}});
    for (const int32_t channel : options.outputs)
        buffers.push_back({ASIOFalse, channel, {}});
    // Outlives the loop because the driver is given its address and may call through it until the
    // buffers are disposed of.
    ASIOCallbacks callbacks{&OnBufferSwitch, &OnSampleRateDidChange, &OnMessage, &OnBufferSwitchTimeInfo};

    const Platform::Clock::time_point began = Platform::Clock::now();
    for (uint32_t round = 0; round < options.rounds; ++round) {
        const ASIOError created =
            driver.createBuffers(buffers.data(), static_cast<int32_t>(buffers.size()), size, &callbacks);
        if (created != ASE_OK) {
            summary.error = "round " + std::to_string(round) + ": the driver refused the buffers (error " +
                            std::to_string(created) + ")";
            break;
        }
        // Round 0 streams unless streamEvery is 0, which is tested first to avoid a division by
        // zero. With 250 rounds and streamEvery 100, rounds 0, 100 and 200 stream.
        const bool streams = options.streamEvery != 0 && round % options.streamEvery == 0;
        const std::string failed = streams ? StreamUntilTheFirstSwitch(driver) : std::string();
        // Comes before the failure check, so a round whose stream failed still gives its buffers
        // back.
        driver.disposeBuffers();
        if (!failed.empty()) {
            summary.error = "round " + std::to_string(round) + ": " + failed;
            break;
        }
        ++summary.rounds;
        summary.streamed += streams ? 1 : 0;
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(Platform::Clock::now() - began).count();
    summary.millisecondsPerRound = summary.rounds > 0 ? elapsedMs / summary.rounds : 0;
    return summary;
}

} // namespace Quavix::Host
