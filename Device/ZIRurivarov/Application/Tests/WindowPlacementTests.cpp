/*
 * Pins the byte layout of a stored window placement, its round trip, and the refusal of records
 * whose real or stated size is not 44.
 */
#include "Device/ZIRurivarov/Application/WindowPlacement.h"

#include <gtest/gtest.h>

using HY::WindowPlacement;

namespace {

TEST(WindowPlacementTest, RecordLayoutAndRoundTrip)
{
    WindowPlacement placement;
    placement.flags = 2;
    placement.showCommand = 3;
    placement.minPosition = {-1, -1};
    placement.maxPosition = {-8, -8};
    placement.normalPosition = {92, 69, 748, -588};
    const auto bytes = placement.ToBytes();
    // Fields are little-endian and negatives two's complement: 748 is 0x2EC, stored EC 02 00 00,
    // and -588 is 0xFFFFFDB4, stored B4 FD FF FF.
    const uint8_t expected[44] = {44, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xF8, 0xFF, 0xFF, 0xFF, 0xF8, 0xFF, 0xFF, 0xFF, 92, 0, 0, 0, 69, 0, 0, 0,
                                  0xEC, 2, 0, 0, 0xB4, 0xFD, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected));
    EXPECT_EQ(WindowPlacement::FromBytes(bytes), placement);
}

TEST(WindowPlacementTest, RefusesRecordsOfAnotherSize)
{
    auto bytes = WindowPlacement{}.ToBytes();
    EXPECT_FALSE(WindowPlacement::FromBytes(std::span<const uint8_t>(bytes.data(), 43)));
    // The span still has 44 bytes, so only the stated size is wrong here.
    bytes[0] = 40;
    EXPECT_FALSE(WindowPlacement::FromBytes(bytes));
    std::vector<uint8_t> longer(bytes.begin(), bytes.end());
    // The stated size is right again, leaving the 45-byte length as the sole reason to refuse.
    longer[0] = 44;
    longer.push_back(0);
    EXPECT_FALSE(WindowPlacement::FromBytes(longer));
}

} // namespace
