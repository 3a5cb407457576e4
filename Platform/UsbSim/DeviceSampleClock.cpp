#include "Platform/UsbSim/DeviceSampleClock.h"

namespace UsbSim {

namespace {
constexpr int64_t Million = 1'000'000;
}

DeviceSampleClock::DeviceSampleClock(uint32_t rate, int32_t driftPpm, uint32_t intervalsPerSecond)
{
    Set(rate, driftPpm, intervalsPerSecond);
}

void DeviceSampleClock::Set(uint32_t rate, int32_t driftPpm, uint32_t intervalsPerSecond)
{
    // A drift of -100% or beyond would stop or reverse the clock.
    if (driftPpm <= -Million)
        driftPpm = static_cast<int32_t>(-Million + 1);
    rate_ = rate;
    driftPpm_ = driftPpm;
    intervalsPerSecond_ = intervalsPerSecond == 0 ? 1000 : intervalsPerSecond;
    perSecond_ = static_cast<uint64_t>(rate) * static_cast<uint64_t>(Million + driftPpm);
    accumulator_ = 0;
}

uint32_t DeviceSampleClock::Next()
{
    uint64_t unit = static_cast<uint64_t>(Million) * intervalsPerSecond_;
    accumulator_ += perSecond_;
    uint64_t samples = accumulator_ / unit;
    accumulator_ %= unit;
    return static_cast<uint32_t>(samples);
}

void DeviceSampleClock::Skip(uint64_t intervals)
{
    // The fraction carried is all that intervals change: (accumulator + n x perSecond) mod unit.
    const uint64_t unit = static_cast<uint64_t>(Million) * intervalsPerSecond_;
    const unsigned __int128 added = static_cast<unsigned __int128>(intervals % unit) * (perSecond_ % unit);
    accumulator_ = static_cast<uint64_t>((accumulator_ + added) % unit);
}

uint32_t DeviceSampleClock::Feedback10_14() const
{
    // samples per 1-ms frame = perSecond / (1e6 x 1000)
    return static_cast<uint32_t>((perSecond_ << 14) / (static_cast<uint64_t>(Million) * 1000)) & 0xFFFFFF;
}

uint32_t DeviceSampleClock::Feedback16_16() const
{
    return static_cast<uint32_t>((perSecond_ << 16) / (static_cast<uint64_t>(Million) * 8000));
}

} // namespace UsbSim
