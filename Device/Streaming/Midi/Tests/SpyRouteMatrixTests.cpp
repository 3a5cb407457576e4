/*
 * Checks a route matrix's size limits, its per-row bit masks, and that initializing again clears
 * them.
 */
#include "Device/Streaming/Midi/SpyRouteMatrix.h"

#include <gtest/gtest.h>

TEST(SpyRouteMatrixTests, SizeAndRoutes)
{
    SpyRouteMatrix m;
    EXPECT_FALSE(m.Initialize(33, 1));
    EXPECT_FALSE(m.Initialize(1, 33));
    ASSERT_TRUE(m.Initialize(2, 3));
    m.SetRoute(1, 2, true);
    m.SetRoute(1, 0, true);
    m.SetRoute(2, 0, true); // outside: ignored
    m.SetRoute(0, 3, true);
    EXPECT_EQ(m.Routes(0), 0u);
    // Columns 0 and 2 are set: 1 + 4 = 5.
    EXPECT_EQ(m.Routes(1), 0b101u);
    m.SetRoute(1, 0, false);
    EXPECT_EQ(m.Routes(1), 0b100u);
    ASSERT_TRUE(m.Initialize(2, 3)); // re-sizing clears
    EXPECT_EQ(m.Routes(1), 0u);
    ASSERT_TRUE(m.Initialize(4, 0));
    // Without columns the row count is 0 too, though four were asked for.
    EXPECT_EQ(m.Rows, 0u);
    EXPECT_EQ(m.Routes(1), 0u);
}
