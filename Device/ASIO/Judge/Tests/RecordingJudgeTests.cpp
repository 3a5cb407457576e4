// The recording judge against recordings made by hand from a known signal:
// each kind of damage a stream can do is found where it was done and counted
// as what it is.
#include "Device/ASIO/Judge/RecordingJudge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace Quavix::Judge {
namespace {

// Silence, then a sine, 24 bits left-justified.
std::vector<int32_t> Signal(size_t frames, size_t lead)
{
    std::vector<int32_t> s(frames, 0);
    for (size_t i = lead; i < frames; ++i)
        s[i] = int32_t(uint32_t(int32_t(0.5 * std::sin(0.13 * double(i - lead) + 0.3) * 0x7FFFFF)) << 8);
    return s;
}

using Span = std::vector<int32_t>;

struct Damage {
    const char* name;
    // Builds the recording from the played signal (after the round-trip delay).
    std::function<Span(const Span&)> make;
    uint64_t lost, repeated, foreign;
    size_t events;
    int64_t shift; // final offset minus the offset at the start
};

Span Cat(std::initializer_list<Span> parts)
{
    Span out;
    for (const Span& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Span Slice(const Span& s, size_t from, size_t to) { return Span(s.begin() + long(from), s.begin() + long(to)); }

TEST(RecordingJudgeTest, EachKindOfDamageIsFoundAndCounted)
{
    const Span played = Signal(20000, 300);
    const Span delay(137, 0);
    const Damage cases[] = {
        {"intact", [&](const Span& p) { return Cat({delay, p}); }, 0, 0, 0, 0, 0},
        {"frames skipped", [&](const Span& p) { return Cat({delay, Slice(p, 0, 5000), Slice(p, 5064, 20000)}); }, 64, 0, 0, 1, -64},
        {"silence inserted", [&](const Span& p) { return Cat({delay, Slice(p, 0, 5000), Span(2593, 0), Slice(p, 5000, 20000)}); }, 0, 0, 2593, 1, 2593},
        {"frames replaced by silence",
         [&](const Span& p) { return Cat({delay, Slice(p, 0, 5000), Span(256, 0), Slice(p, 5256, 20000)}); }, 256, 0, 256, 1, 0},
        {"stale half replayed", [&](const Span& p) { return Cat({delay, Slice(p, 0, 5000), Slice(p, 4872, 20000)}); }, 0, 128, 0, 1, 128},
        {"one frame late after a restart", [&](const Span& p) { return Cat({delay, Slice(p, 0, 9000), Span(1, 0), Slice(p, 9000, 20000)}); }, 0, 0, 1, 1, 1},
        {"one corrupt sample", [&](const Span& p) { Span r = Cat({delay, p}); r[137 + 7000] ^= 0x100000; return r; }, 1, 0, 1, 1, 0},
        // The signal's own lead silence joins where its sound begins: 31 of
        // its 300 frames of silence make the first window that anchors.
        {"the stream starts again from the beginning",
         [&](const Span& p) { return Cat({delay, Slice(p, 0, 12000), Span(500, 0), p}); }, 0, 12000 - 269, 500 + 269, 1,
         12500},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        const Span recorded = d.make(played);
        const Verdict v = JudgeRecording(played, recorded);
        ASSERT_TRUE(v.found);
        EXPECT_EQ(v.offset, 137);
        EXPECT_EQ(v.lostFrames, d.lost);
        EXPECT_EQ(v.repeatedFrames, d.repeated);
        EXPECT_EQ(v.foreignFrames, d.foreign);
        EXPECT_EQ(v.events.size(), d.events);
        EXPECT_EQ(v.finalOffset - v.offset, d.shift);
        EXPECT_GT(v.matchedFrames, 7000u);
        // Frames that did not match were compared all the same.
        EXPECT_EQ(v.comparedFrames, v.matchedFrames + d.foreign);
    }
}

TEST(RecordingJudgeTest, ARecordingOfSilenceOrOfSomethingElseIsNotTheSignal)
{
    const Span played = Signal(4000, 100);
    EXPECT_FALSE(JudgeRecording(played, Span(5000, 0)).found);
    EXPECT_FALSE(JudgeRecording(Span(4000, 0), played).found);
    // The low byte is below 24 bits and does not count.
    Span recorded = played;
    for (int32_t& s : recorded)
        s |= 0x7F;
    const Verdict v = JudgeRecording(played, recorded);
    EXPECT_TRUE(v.found);
    EXPECT_TRUE(v.events.empty());
}

} // namespace
} // namespace Quavix::Judge
