// The test client's report of a loopback recording, on recordings made by
// hand from its own signal: every frame that came back unchanged is counted,
// not only those before the first fault, and each kind of damage a stream does
// at a request's boundary is named a dropout, with the frames it cost.
#include "Device/Streaming/KsTestClient/LoopbackReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr uint64_t kLead = 882;      // 20 ms of silence before the signal
constexpr uint64_t kFrames = 44100;  // one second of it
constexpr size_t kRequest = 441;     // one 10 ms request
constexpr size_t kReturn = 1287;     // where the capture hears the signal's first frame

using Samples = std::vector<int32_t>;

// Silence, then a 997 Hz sine, 24 bits left-justified (what the client plays).
Samples Played()
{
    Samples samples(kLead + kFrames, 0);
    for (uint64_t k = 0; k < kFrames; ++k) {
        const double value = std::sin(2.0 * M_PI * 997.0 * double(k) / kRate + 0.3);
        samples[kLead + k] = int32_t(uint32_t(int32_t(value * 0x3FFFFF)) << 8);
    }
    return samples;
}

// The capture of the played signal from the moment it comes back, after
// `damage`, with silence before it and 200 ms after.
Samples Recording(const Samples& played, const std::function<void(Samples&)>& damage)
{
    Samples signal(played.begin() + kLead, played.end());
    damage(signal);
    Samples recording(kReturn, 0);
    recording.insert(recording.end(), signal.begin(), signal.end());
    recording.resize(recording.size() + 8820, 0);
    return recording;
}

TEST(LoopbackReport, CountsEveryMatchingFrameAndNamesEachDropout)
{
    const Samples played = Played();
    const size_t at = 63 * kRequest; // a request's first frame
    struct Case {
        const char* name;
        std::function<void(Samples&)> damage;
        const char* bitExact;
        const char* dropout; // the dropout line, or null
        const char* verdict;
    };
    const Case cases[] = {
        {"unchanged", [](Samples&) {}, "Bit-exact: 44100 of 44100 frames (all)\n", nullptr, "Verdict: OK\n"},
        // The start of a request played as silence: the frames after it still count.
        {"36 frames silent",
         [&](Samples& s) { std::fill_n(s.begin() + at, 36, 0); },
         "Bit-exact: 44064 of 44100 frames\n",
         "Dropout at frame 27783 of the signal (recorded frame 29070): 36 frames lost, 36 frames in their place "
         "that are no part of the signal\n",
         "Verdict: 1 dropout, 36 frames lost\n"},
        {"a request lost",
         [&](Samples& s) { s.erase(s.begin() + at, s.begin() + at + kRequest); },
         "Bit-exact: 43659 of 44100 frames\n", "Dropout at frame 27783 of the signal (recorded frame 29070): 441 frames lost\n",
         "Verdict: 1 dropout, 441 frames lost\n"},
        {"a request twice",
         [&](Samples& s) { s.insert(s.begin() + at, s.begin() + at - kRequest, s.begin() + at); },
         "Bit-exact: 44100 of 44100 frames (all)\n",
         "Dropout at frame 27783 of the signal (recorded frame 29070): 441 frames repeated\n",
         "Verdict: 1 dropout\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackReport report = DescribeLoopback(played, kLead, Recording(played, c.damage), kRate);
        EXPECT_NE(report.Text.find("the signal came back after 1287 frames (29.18 ms"), std::string::npos)
            << report.Text;
        EXPECT_NE(report.Text.find(c.bitExact), std::string::npos) << report.Text;
        if (c.dropout != nullptr)
            EXPECT_NE(report.Text.find(c.dropout), std::string::npos) << report.Text;
        else
            EXPECT_EQ(report.Text.find("Dropout"), std::string::npos) << report.Text;
        EXPECT_TRUE(report.Text.ends_with(c.verdict)) << report.Text;
        EXPECT_EQ(report.Exact, c.dropout == nullptr);
    }

    const LoopbackReport silent = DescribeLoopback(played, kLead, Samples(kFrames, 0), kRate);
    EXPECT_FALSE(silent.Exact);
    EXPECT_TRUE(silent.Text.ends_with("Verdict: the signal did not come back\n")) << silent.Text;
}

} // namespace
