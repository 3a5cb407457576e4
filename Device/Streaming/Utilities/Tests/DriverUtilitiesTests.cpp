/*
 * Checks the small driver helpers: counter conversion, the registry path copy, the delay and the
 * stub operations. The tests that depend on time install a virtual clock first, so the expected
 * times are exact.
 */
#include "Device/Streaming/Utilities/Delay.h"
#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Device/Streaming/Utilities/RegistryPath.h"
#include "Device/Streaming/Utilities/TrivialOperations.h"

#include "Platform/Kernel/Kernel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

using namespace std::chrono_literals;
using Platform::Clock;
using Platform::VirtualClockScope;

TEST(PerfCounter, ConvertsExactlyAndRoundsDown)
{
    struct Case {
        uint64_t Frequency;
        uint64_t Counter;
        uint64_t Expected100ns;
    };
    // Worked example: 2^40 ticks at 3 MHz are 2^40 * 10 / 3 = 3,665,038,759,253.33 units of 100
    // ns, and the fraction is dropped.
    const Case cases[] = {
        {10'000'000, 0, 0},
        {10'000'000, 123'456'789'012, 123'456'789'012},             // 10 MHz: the counter itself
        {10'000'000, UINT64_C(1) << 62, UINT64_C(1) << 62},         // far beyond counter * 10^7 in 64 bits
        {3'000'000, UINT64_C(1) << 40, 3'665'038'759'253},          // rounded down
        {3'579'545, 1, 2},                                          // 2.79 -> 2
        {UINT64_C(3'000'000'000), UINT64_C(0xFFFFFFFFFFFF), 938'249'922'368}, // a 3 GHz counter
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("frequency " + std::to_string(c.Frequency) + ", counter " + std::to_string(c.Counter));
        EXPECT_EQ(PerfCounterTo100ns(c.Frequency, c.Counter), c.Expected100ns);
        // The product needs 128 bits. The cast keeps the low 64 bits of the quotient, so 2^62
        // ticks at 10 MHz, which are 25 * 2^64 ns, are expected to wrap to 0.
        const auto exactNs = static_cast<unsigned __int128>(c.Counter) * 1'000'000'000 / c.Frequency;
        EXPECT_EQ(PerfCounterToNs(c.Frequency, c.Counter), static_cast<uint64_t>(exactNs));
    }
}

TEST(PerfCounter, NowFollowsTheClock)
{
    VirtualClockScope scope;
    scope.Advance(2500us);
    // 2500 microseconds are 25,000 units of 100 ns.
    EXPECT_EQ(PerfCounterNow100ns(), Platform::Kernel::ClockTo100ns(VirtualClockScope::DefaultStart) + 25'000);
}

TEST(RegistryPath, CopiesPathsUpTo255BytesAndEmptiesTheCopyOtherwise)
{
    auto copy = [](const std::u16string& text) {
        // UNICODE_STRING lengths count bytes, two for each character, and leave out the
        // terminator.
        UNICODE_STRING path{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                            const_cast<PWSTR>(text.c_str())};
        return CopyRegistryPath(&path);
    };
    const std::u16string service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
    EXPECT_EQ(copy(service), STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(GetRegistryPath()), service);

    EXPECT_EQ(copy(std::u16string(128, u'x')), 8) << "256 bytes";
    EXPECT_EQ(GetRegistryPath()[0], 0) << "a rejected path leaves the copy empty";

    // The longest whole-character path under the limit. It also fills the copy again, so the null
    // call below has something to clear.
    EXPECT_EQ(copy(std::u16string(127, u'y')), STATUS_SUCCESS) << "254 bytes";
    EXPECT_EQ(std::u16string(GetRegistryPath()), std::u16string(127, u'y'));
    EXPECT_EQ(CopyRegistryPath(nullptr), 8);
    EXPECT_EQ(GetRegistryPath()[0], 0);
}

TEST(Delay, WaitsOnTheClockAtPassiveLevelOnly)
{
    VirtualClockScope scope;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    DelayMilliseconds(5); // returns at once: nothing advances the clock here
    KeLowerIrql(old);

    auto delayed = std::async(std::launch::async, [] {
        DelayMilliseconds(5);
        return Clock::now();
    });
    // Advancing before the other thread sleeps would put its deadline 5 ms past the new time, and
    // nothing would wake it.
    ASSERT_TRUE(Clock::WaitForSleepers(1));
    scope.Advance(5ms);
    EXPECT_EQ(delayed.get(), VirtualClockScope::DefaultStart + 5ms);
}

TEST(TrivialOperations, SignalEventIfPresentSetsOnlyAnExistingEvent)
{
    SignalEventIfPresent(nullptr);
    KEVENT event;
    // A notification event stays signalled until it is reset, so its state can still be read after
    // the call.
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SignalEventIfPresent(&event);
    EXPECT_EQ(KeReadStateEvent(&event), 1);
    EXPECT_EQ(ReturnFalse<PVOID>(nullptr), FALSE);
    // The extra parentheses stop the macro from splitting its argument at the template's commas.
    EXPECT_EQ((ReturnZero<LONG, PVOID, ULONG>(nullptr, 3)), 0);
}
