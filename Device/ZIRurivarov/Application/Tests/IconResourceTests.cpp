// Icon and cursor files as the program's resources hold them: the image nearest the wanted size,
// the cursor's hot spot, and directories that promise more than the bytes hold.
#include "Device/ZIRurivarov/Application/IconResource.h"

#include <gtest/gtest.h>

#include "Platform/Gdiplus/PngCodec.h"

namespace HY {
namespace {

// Builds small icon and cursor files in memory and checks what ReadIconFile makes of them.
// Solid-colour squares are encoded as PNG, then packed behind a header and directory. The tests
// read the result back for image choice and hot spot. The refusal test damages copies of one good
// file, a field at a time, so it depends on the exact byte layout the builder writes.
std::vector<uint8_t> Png(int32_t size, uint32_t argb)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(size) * size, argb);
    std::vector<uint8_t> png;
    Gdiplus::EncodePng(size, size, size * 4, pixels.data(), png);
    return png;
}

// A file of the kind with one directory entry per image (size, hot spot), images after it.
std::vector<uint8_t> IconFile(uint16_t kind, const std::vector<std::pair<int32_t, std::vector<uint8_t>>>& images,
                              uint16_t hotX = 0, uint16_t hotY = 0)
{
    std::vector<uint8_t> bytes = {0, 0, static_cast<uint8_t>(kind), 0, static_cast<uint8_t>(images.size()), 0};
    // Image data starts after the 6-byte header and one 16-byte entry per image: three images put
    // the first at 6 + 48 = 54.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    const auto put16 = [&](uint32_t v) { bytes.push_back(v & 0xFF); bytes.push_back((v >> 8) & 0xFF); };
    for (const auto& [size, png] : images) {
        // A byte cannot hold 256, so the format writes that size as 0.
        bytes.push_back(static_cast<uint8_t>(size == 256 ? 0 : size));
        bytes.push_back(static_cast<uint8_t>(size == 256 ? 0 : size));
        bytes.push_back(0);
        bytes.push_back(0);
        put16(hotX);
        put16(hotY);
        put16(static_cast<uint32_t>(png.size()));
        // put16 keeps only the low 16 bits, so each 32-bit field goes out as two halves, low half
        // first.
        put16(static_cast<uint32_t>(png.size()) >> 16);
        put16(offset);
        put16(offset >> 16);
        offset += static_cast<uint32_t>(png.size());
    }
    // Same order as the entries, or the offsets written above would point at the wrong image.
    for (const auto& image : images)
        bytes.insert(bytes.end(), image.second.begin(), image.second.end());
    return bytes;
}

TEST(IconResourceTest, TheImageNearestTheWantedSizeIsDecoded)
{
    const auto file = IconFile(1, {{16, Png(16, 0xFF0000FF)}, {32, Png(32, 0x8000FF00)}, {48, Png(48, 0xFFFF0000)}});
    // Distances from 30 are 14, 2 and 18, so the 32 image wins.
    const auto icon = ReadIconFile(file, IconFileKind::Icon, 30);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->height, 32);
    ASSERT_EQ(icon->pixels.size(), 32u * 32u);
    // Premultiplied, this pixel would read 0x80008000.
    EXPECT_EQ(icon->pixels[0], 0x8000FF00u) << "straight alpha kept";
    EXPECT_EQ(ReadIconFile(file, IconFileKind::Icon, 40)->width, 48) << "the larger of two as near";
    EXPECT_FALSE(ReadIconFile(file, IconFileKind::Cursor, 32)) << "an icon is no cursor";
}

TEST(IconResourceTest, ACursorKeepsItsHotSpotInsideItsImage)
{
    EXPECT_EQ(ReadIconFile(IconFile(2, {{32, Png(32, 0xFF000000)}}, 5, 9), IconFileKind::Cursor, 32)->hotX, 5);
    EXPECT_EQ(ReadIconFile(IconFile(2, {{32, Png(32, 0xFF000000)}}, 5, 9), IconFileKind::Cursor, 32)->hotY, 9);
    // Only x = 40 lies outside the 32-pixel image, yet both coordinates fall back to 0.
    const auto outside = ReadIconFile(IconFile(2, {{32, Png(32, 0xFF000000)}}, 40, 3), IconFileKind::Cursor, 32);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->hotX, 0);
    EXPECT_EQ(outside->hotY, 0);
}

TEST(IconResourceTest, DirectoriesThatPromiseMoreThanTheBytesHoldAreRefused)
{
    const auto good = IconFile(1, {{16, Png(16, 0xFF0000FF)}});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {{"empty", {}}, {"header only", {0, 0, 1, 0, 1, 0}}, {"no images", {0, 0, 1, 0, 0, 0}}};
    auto more = good;
    more[4] = 200; // entries beyond the bytes
    cases.push_back({"more entries than bytes", more});
    auto far = good;
    // The offset's low and high bytes change, turning 22 into 0x7F0000FF.
    far[6 + 12] = 0xFF; // image offset past the end
    far[6 + 15] = 0x7F;
    cases.push_back({"image past the end", far});
    auto longer = good;
    longer[6 + 11] = 0x10; // image length past the end
    cases.push_back({"image longer than the bytes", longer});
    auto wrongSize = good;
    wrongSize[6] = 24; // the entry says 24, the picture is 16
    cases.push_back({"picture of another size", wrongSize});
    auto notPng = good;
    // Byte 22 is the first of the image, where the PNG signature begins.
    notPng[6 + 16] = 'X';
    cases.push_back({"not a PNG", notPng});
    for (const Case& c : cases)
        EXPECT_FALSE(ReadIconFile(c.bytes, IconFileKind::Icon, 16)) << c.what;
    // The undamaged file must still read, otherwise the refusals above would prove nothing.
    EXPECT_TRUE(ReadIconFile(good, IconFileKind::Icon, 16));
}

} // namespace
} // namespace HY
