/*
 * Exercises the bitmap layer from several sides: PNG bytes in and out, single-pixel access, locked
 * rectangles and the straight to premultiplied conversion. Expected colours are straight ARGB, so
 * a path that premultiplies on the way shows up as a changed colour under a low alpha. Errors are
 * read from the object's last status or the returned status, not from exceptions or null pointers.
 * The lock tests depend on order, because a bitmap holds one lock at a time and must be unlocked
 * before the next.
 */
#include "Platform/Gdiplus/Bitmap.h"

#include <gtest/gtest.h>

#include <random>

#include "Platform/Gdiplus/PixelConversion.h"

namespace Gdiplus {
namespace {

// A 2 x 2 palette PNG with a transparency chunk, written byte by byte with
// Python's zlib: red (opaque), green (alpha 128) / blue (alpha 0), white.
const uint8_t kPalettePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x03, 0x00, 0x00, 0x00, 0x45, 0x68, 0xfd, 0x16, 0x00, 0x00, 0x00,
    0x0c, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xfb,
    0x00, 0x60, 0xf6, 0x00, 0x00, 0x00, 0x03, 0x74, 0x52, 0x4e, 0x53, 0xff, 0x80, 0x00, 0x7f, 0x6d, 0x68, 0x78,
    0x00, 0x00, 0x00, 0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x64, 0x60, 0x62, 0x06, 0x00,
    0x00, 0x11, 0x00, 0x07, 0x9e, 0xa2, 0x2a, 0x12, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42,
    0x60, 0x82};

// Uses EXPECT because the ASSERT macros need a function returning void. A refused read is
// therefore reported, but the caller still goes on to compare whatever the colour holds.
ARGB PixelAt(const Bitmap& bitmap, INT x, INT y)
{
    Color color;
    EXPECT_EQ(bitmap.GetPixel(x, y, &color), Ok);
    return color.GetValue();
}

TEST(GdiplusBitmap, DecodesPaletteImageWithTransparency)
{
    auto bitmap = Bitmap::FromMemory(kPalettePng);
    ASSERT_EQ(bitmap->GetLastStatus(), Ok);
    ASSERT_EQ(bitmap->GetWidth(), 2u);
    ASSERT_EQ(bitmap->GetHeight(), 2u);
    EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(*bitmap, 1, 0), 0x8000FF00u); // straight: the colour is kept under alpha 128
    // Only the alpha is checked here, which leaves open what colour remains under a fully
    // transparent pixel.
    EXPECT_EQ(PixelAt(*bitmap, 0, 1) >> 24, 0u);
    EXPECT_EQ(PixelAt(*bitmap, 1, 1), 0xFFFFFFFFu);
}

TEST(GdiplusBitmap, PngRoundTripKeepsStraightAlphaExactly)
{
    Bitmap bitmap(37, 11);
    // The fixed seed gives the same pixels on each run, so a failing coordinate can be reproduced.
    std::mt19937 random(30);
    for (INT y = 0; y < 11; ++y)
        for (INT x = 0; x < 37; ++x)
            bitmap.SetPixel(x, y, Color(static_cast<ARGB>(random())));
    // Low alphas are where a premultiplied path would lose the colour.
    bitmap.SetPixel(0, 0, Color(0x01C86432));
    // Premultiplying at alpha 0 turns all three channels to 0, and at alpha 1 the channel 0xC8 =
    // 200 becomes 200 / 255, which can only be stored as 0 or 1. Neither colour could be
    // recovered, so exact equality below rules out such a detour.
    bitmap.SetPixel(1, 0, Color(0x00C86432));
    std::vector<uint8_t> png;
    ASSERT_EQ(bitmap.SaveToPng(png), Ok);
    auto decoded = Bitmap::FromMemory(png);
    ASSERT_EQ(decoded->GetLastStatus(), Ok);
    for (INT y = 0; y < 11; ++y)
        for (INT x = 0; x < 37; ++x)
            ASSERT_EQ(PixelAt(*decoded, x, y), PixelAt(bitmap, x, y)) << x << "," << y;
}

TEST(GdiplusBitmap, DamagedOrHostileImagesAreRefused)
{
    const std::vector<uint8_t> truncated(kPalettePng, kPalettePng + 70);
    std::vector<uint8_t> badCrc(std::begin(kPalettePng), std::end(kPalettePng));
    badCrc[90] ^= 0xFF; // inside the compressed data
    std::vector<uint8_t> huge(std::begin(kPalettePng), std::end(kPalettePng));
    huge[16] = 0x00; // width 0x00010000 x height 2 ... and then
    huge[17] = 0x01; // (the header's CRC no longer matches either)
    const std::vector<uint8_t> notPng = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>* inputs[] = {&truncated, &badCrc, &huge, &notPng, &empty};
    for (const std::vector<uint8_t>* bytes : inputs) {
        auto bitmap = Bitmap::FromMemory(*bytes);
        EXPECT_NE(bitmap->GetLastStatus(), Ok);
        // A refused image still yields an object, but one without size, so even pixel (0, 0) lies
        // outside it.
        EXPECT_EQ(bitmap->GetWidth(), 0u);
        Color color;
        EXPECT_EQ(bitmap->GetPixel(0, 0, &color), InvalidParameter);
    }
    // Data of another format has its own status; for the damaged inputs the loop only asks for
    // something other than Ok.
    EXPECT_EQ(Bitmap::FromMemory(notPng)->GetLastStatus(), UnknownImageFormat);
}

// The accepted rectangles are the whole bitmap and its last pixel; the refused ones overrun by one
// column, start before 0 or have no positive size. In the last case x + width would wrap to -2 in
// 32 bits and slip under a plain comparison with the width 8.
TEST(GdiplusBitmap, LockBitsChecksTheRectangle)
{
    Bitmap bitmap(8, 4);
    struct Case {
        Rect rect;
        Status expected;
    } cases[] = {
        {{0, 0, 8, 4}, Ok},
        {{7, 3, 1, 1}, Ok},
        {{7, 3, 2, 1}, InvalidParameter},
        {{-1, 0, 2, 2}, InvalidParameter},
        {{0, 0, 0, 2}, InvalidParameter},
        {{0, 0, 2, -1}, InvalidParameter},
        {{0x7FFFFFFF, 0, 0x7FFFFFFF, 1}, InvalidParameter}, // would wrap in 32 bits
    };
    for (const Case& c : cases) {
        BitmapData data;
        EXPECT_EQ(bitmap.LockBits(&c.rect, ImageLockModeRead, PixelFormat32bppARGB, &data), c.expected)
            << c.rect.X << "," << c.rect.Width;
        // Each granted lock is released at once; otherwise the next case would fail with
        // WrongState whatever its rectangle.
        if (c.expected == Ok) {
            EXPECT_EQ(bitmap.UnlockBits(&data), Ok);
        }
    }
    BitmapData data, second;
    EXPECT_EQ(bitmap.UnlockBits(&data), WrongState);
    // A refused format must not leave the bitmap locked, or the lock on the next line would fail.
    EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, 0x00021808 /* 24bppRGB */, &data), InvalidParameter);
    ASSERT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data), Ok);
    EXPECT_EQ(data.Width, 8u);
    // A null rectangle locks the whole bitmap: 8 pixels of 4 bytes make a stride of 32.
    EXPECT_EQ(data.Stride, 32);
    // The refused second lock must leave the first one intact, so unlocking that one still
    // succeeds.
    EXPECT_EQ(bitmap.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppARGB, &second), WrongState);
    EXPECT_EQ(bitmap.UnlockBits(&data), Ok);
}

TEST(GdiplusBitmap, LockedPixelsAreTheBitmapsOwnOrAPremultipliedCopy)
{
    // Over the caller's memory, with a padded stride: nothing is copied.
    std::vector<uint32_t> memory(6 * 3, 0xDEADBEEF);
    // The stride of 24 bytes is six words for five pixels, so pixel (x, y) sits at memory[y * 6 +
    // x] and the sixth word of each row is padding.
    Bitmap bitmap(5, 3, 24, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory.data()));
    ASSERT_EQ(bitmap.GetLastStatus(), Ok);
    ASSERT_EQ(bitmap.SetPixel(4, 2, Color(0x80FF0000)), Ok);
    EXPECT_EQ(memory[2 * 6 + 4], 0x80FF0000u);
    EXPECT_EQ(memory[2 * 6 + 5], 0xDEADBEEFu); // the padding is not the bitmap's

    const Rect area{4, 2, 1, 1};
    BitmapData data;
    ASSERT_EQ(bitmap.LockBits(&area, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppARGB, &data), Ok);
    // Scan0 addresses the first pixel of the locked rectangle, not the start of its row or of the
    // bitmap.
    EXPECT_EQ(data.Scan0, &memory[2 * 6 + 4]);
    bitmap.UnlockBits(&data);

    ASSERT_EQ(bitmap.LockBits(&area, ImageLockModeRead | ImageLockModeWrite, PixelFormat32bppPARGB, &data), Ok);
    // Red 255 under alpha 128 premultiplies to 255 * 128 / 255 = 128, hence 0x80 in both bytes.
    EXPECT_EQ(*static_cast<uint32_t*>(data.Scan0), 0x80800000u);
    *static_cast<uint32_t*>(data.Scan0) = 0x40400000; // premultiplied: red at alpha 64
    // Unlocking converts the copy back into the caller's memory: 64 * 255 / 64 = 255, so red is
    // full again at alpha 64.
    bitmap.UnlockBits(&data);
    EXPECT_EQ(memory[2 * 6 + 4], 0x40FF0000u);

    // Column 5 exists in memory as padding, yet is outside the width of 5 and must be refused.
    EXPECT_EQ(bitmap.SetPixel(5, 0, Color()), InvalidParameter);
    EXPECT_EQ(bitmap.SetPixel(0, -1, Color()), InvalidParameter);
    Bitmap bad(5, 3, 16, PixelFormat32bppARGB, reinterpret_cast<BYTE*>(memory.data())); // stride too small
    EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
}

TEST(GdiplusBitmap, PremultiplyRoundTripIsExactWhereAlphaAllows)
{
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t c = 0; c < 256; ++c) {
            // Blue runs opposite to red and green, so swapped channels would be noticed at alpha
            // 255.
            const uint32_t straight = a << 24 | c << 16 | c << 8 | (255 - c);
            const uint32_t back = UnpremultiplyPixel(PremultiplyPixel(straight));
            if (a == 255) {
                ASSERT_EQ(back, straight);
            } else if (a == 0) {
                ASSERT_EQ(back, 0u);
            } else {
                // The premultiplied channel has a + 1 levels: the way back
                // lands within half a step of 255 / a.
                const int error = static_cast<int>(back >> 16 & 0xFF) - static_cast<int>(c);
                // The bound follows the alpha: at 128 it is 0 + 1 = 1, at 1 it is 127 + 1 = 128,
                // since only the levels 0 and 1 are left there.
                ASSERT_LE(std::abs(error), static_cast<int>(255 / (2 * a)) + 1) << a << " " << c;
            }
        }
    }
}

} // namespace
} // namespace Gdiplus
