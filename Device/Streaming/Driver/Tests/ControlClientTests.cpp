#include "Device/Streaming/Driver/ControlClient.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlClientTest, NearestBufferSizeWalksTheCandidates)
{
    struct Case {
        ULONG request, minimum, maximum;
        LONG step;
        ULONG expected;
    };
    const Case cases[] = {
        {100, 64, 2048, 0, 128},  // 36 below is not nearer than 28 above
        {96, 64, 2048, 0, 128},   // a tie goes up
        {48, 64, 2048, 0, 64},    // at or below the minimum
        {5000, 64, 2048, 0, 2048}, // at or above the maximum
        {100, 64, 2048, 32, 96},
        {256, 64, 2048, 0, 256},  // a candidate itself
        {900, 64, 1000, 0, 0},    // no candidate above it within the maximum
        {70, 64, 2048, -1, 64},   // a step of 0 or less doubles
        {5, 0, 10, 0, 0},         // a zero minimum never doubles
    };
    for (const Case& c : cases)
        EXPECT_EQ(ControlClient::NearestInRange(c.request, c.minimum, c.maximum, c.step), c.expected)
            << c.request << " in " << c.minimum << ".." << c.maximum << " step " << c.step;
}

} // namespace
