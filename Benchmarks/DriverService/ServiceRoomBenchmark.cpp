// What the room account adds to each request the driver service carries out
// (a buffer switch's among them): a charge taken as the frame's header comes
// and given back as the request ends, without an address-space limit and
// under one (the room then read from /proc/self/statm at each charge),
// against the look at the limit alone, which every charge makes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include "Device/Streaming/Service/ServiceRoom.h"
#include "Platform/Base/AddressSpace.h"

namespace {

// A property request's frame, as a buffer switch sends it.
constexpr Platform::DriverService::FrameHeader SwitchFrame{64, Platform::DriverService::MessageKind::Control};

void LimitLookBaseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::AddressSpaceLimit());
}
BENCHMARK(LimitLookBaseline);

void ChargeWithoutALimit(benchmark::State& state)
{
    RoomAccount account;
    RoomAccount::Member program = account.Join(::getpgrp(), ConnectionStackBytes);
    for (auto _ : state) {
        RequestCharge charge(account, program);
        benchmark::DoNotOptimize(charge.Admit(SwitchFrame));
    }
}
BENCHMARK(ChargeWithoutALimit);

// Under a limit a tebibyte above what the process maps: nothing here comes near it.
void ChargeUnderALimit(benchmark::State& state)
{
    rlimit original{};
    ::getrlimit(RLIMIT_AS, &original);
    const rlimit limited{Platform::AddressSpaceMapped().value_or(0) + (rlim_t{1} << 40), original.rlim_max};
    if (::setrlimit(RLIMIT_AS, &limited) != 0)
        return state.SkipWithError("no limit could be set");
    {
        RoomAccount account;
        RoomAccount::Member program = account.Join(::getpgrp(), ConnectionStackBytes);
        for (auto _ : state) {
            RequestCharge charge(account, program);
            if (!charge.Admit(SwitchFrame))
                return state.SkipWithError("the charge was refused");
        }
    }
    ::setrlimit(RLIMIT_AS, &original);
}
BENCHMARK(ChargeUnderALimit);

} // namespace
