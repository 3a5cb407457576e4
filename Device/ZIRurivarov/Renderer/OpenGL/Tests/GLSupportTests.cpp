/*
 * Exercises the OpenGL texture, display list and polygon helpers, mostly by drawing into a small
 * offscreen window and reading pixels back. The first two tests work on plain memory and make no
 * GL context. The others construct a CurrentContext before any GL call and stop at once if it is
 * not ready, since textures, lists and drawing all need a current context. It sets pixel
 * coordinates with y downwards and clears to zero, so an untouched pixel reads as (0, 0, 0, 0).
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "Device/ZIRurivarov/Renderer/OpenGL/GLDisplayList.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLPolygon.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/GLTexture.h"
#include "Device/ZIRurivarov/Renderer/OpenGL/Tests/GLTestContext.h"

namespace HY {
namespace {

using GLTest::CurrentContext;
using GLTest::Near;
using GLTest::Pixel;

TEST(GLSupportTests, NearestPowerOfTwo)
{
    // Sizes between two powers go up even when the lower one is closer: 5 gives 8, not 4. 20000
    // gives 16384, so the result can be smaller than the image, and zero or negative sizes give 0.
    const std::array<std::pair<int32_t, int32_t>, 8> cases = {
        {{1, 1}, {5, 8}, {8, 8}, {12, 16}, {20000, 16384}, {16384, 16384}, {0, 0}, {-3, 0}}};
    for (const auto& [size, expected] : cases)
        EXPECT_EQ(LGLTexture::NearestPowerOfTwo(size), expected) << size;
}

TEST(GLSupportTests, ConvertToAlphaMakesDarkOpaqueAndWhiteClear)
{
    struct Case {
        uint32_t argb;
        uint8_t alpha;
    };
    // Bytes in memory are blue, green, red, alpha.
    const Case cases[] = {{0xFF000000u, 255}, {0xFFFFFFFFu, 0}, {0x00000000u, 0}, {0x00000001u, 255 - 0}};
    // The last two cases differ only in one blue step, yet expect 0 and 255: a wholly zero word is
    // clear, while a nearly black one is opaque although its own alpha is 0.
    for (const Case& c : cases) {
        uint32_t word = c.argb;
        LGLTexture::SImageData image;
        image.Set(reinterpret_cast<uint8_t*>(&word), 4, 4, 1, 1, 0x80E1, GL_UNSIGNED_BYTE);
        image.ConvertToAlpha();
        EXPECT_EQ(image.format, static_cast<GLenum>(GL_ALPHA));
        EXPECT_EQ(image.bytesPerPixel, 1);
        EXPECT_EQ(image.pixels[0], c.alpha) << std::hex << c.argb;
    }
}

TEST(GLSupportTests, UploadFillsTheTopLeftOfPowerOfTwoStorage)
{
    // The window is wider than the 128 texel storage, so a draw that spilled past the 100 pixel
    // destination would show at x = 120.
    CurrentContext gl(160, 40);
    ASSERT_TRUE(gl.Ready());
    // 100 x 30 of opaque red, blue in its last column.
    std::vector<uint32_t> pixels(100 * 30, 0xFFFF0000u);
    for (int y = 0; y < 30; ++y)
        pixels[y * 100 + 99] = 0xFF0000FFu;
    LGLTexture texture;
    LGLTexture::SImageData image;
    image.Set(reinterpret_cast<uint8_t*>(pixels.data()), 400, 4, 100, 30, 0x80E1, GL_UNSIGNED_BYTE);
    texture.Upload(image, GL_RGBA8, LGLTexture::kNearest, 1.0f);
    EXPECT_EQ(texture.GetTextureWidth(), 128);
    EXPECT_EQ(texture.GetTextureHeight(), 32);
    EXPECT_EQ(texture.GetImageWidth(), 100);

    glColor4f(1, 1, 1, 1);
    texture.Draw(GLQuad{0, 0, 100, 30}, GLQuad{0, 0, 100, 30});
    EXPECT_TRUE(Near(gl.At(10, 10), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(Near(gl.At(99, 10), Pixel{0, 0, 255, 255})) << "the image's own last column";
    EXPECT_TRUE(Near(gl.At(120, 10), Pixel{0, 0, 0, 0})) << "nothing drawn past the destination";
}

TEST(GLSupportTests, RefusedStorageIsHalvedAndTheImageRescaled)
{
    CurrentContext gl(8, 8);
    ASSERT_TRUE(gl.Ready());
    // 100 rows would take 128 rows of storage; the probe refuses that, and one halving gives the
    // 64 it accepts.
    LGLTexture::SetSizeProbeForTesting([](int32_t w, int32_t h) { return w <= 4096 && h <= 64; });
    std::vector<uint32_t> pixels(5000 * 100, 0xFF00FF00u);
    LGLTexture texture;
    LGLTexture::SImageData image;
    image.Set(reinterpret_cast<uint8_t*>(pixels.data()), 5000 * 4, 4, 5000, 100, 0x80E1, GL_UNSIGNED_BYTE);
    texture.Upload(image, GL_RGBA8, 0, 1.0f);
    // The probe is a static setting, so it is cleared here before it can limit textures in later
    // tests.
    LGLTexture::SetSizeProbeForTesting(nullptr);
    EXPECT_EQ(texture.GetTextureWidth(), 4096);
    EXPECT_EQ(texture.GetTextureHeight(), 64);
    EXPECT_EQ(texture.GetImageWidth(), 4096) << "rescaled to the storage";
    // Upload changes the image it is given: it now has the reduced width and owns its pixels,
    // where Set had been handed the vector's buffer.
    EXPECT_EQ(image.width, 4096);
    EXPECT_EQ(image.ownsPixels, 1);
}

TEST(GLSupportTests, DisplayListsCompileReplayAndCheckTheirRange)
{
    CurrentContext gl(8, 8);
    ASSERT_TRUE(gl.Ready());
    EXPECT_FALSE(LGLDisplayList::Create(0));
    auto list = LGLDisplayList::Create(1);
    EXPECT_EQ(list->CallLists(0, 1), E_FAIL) << "no names yet";
    EXPECT_EQ(list->EndList(), E_FAIL);
    ASSERT_EQ(list->NewList(0), 0);
    // State calls are recorded too, so the replay sets the blue colour itself.
    glDisable(GL_TEXTURE_2D);
    glColor4f(0, 0, 1, 1);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(4, 0);
    glVertex2f(4, 8);
    glVertex2f(0, 8);
    glEnd();
    ASSERT_EQ(list->EndList(), 0);
    EXPECT_TRUE(Near(gl.At(1, 1), Pixel{0, 0, 0, 0})) << "compiling draws nothing";
    // One list was created, so a range of two is refused as a whole before the valid call below
    // draws.
    EXPECT_EQ(list->CallLists(0, 2), E_INVALIDARG);
    EXPECT_EQ(list->CallLists(0, 1), 0);
    EXPECT_TRUE(Near(gl.At(1, 1), Pixel{0, 0, 255, 255}));
    EXPECT_TRUE(Near(gl.At(6, 1), Pixel{0, 0, 0, 0}));
}

TEST(GLSupportTests, TessellatedFillLeavesTheNotchOfAConcavePolygon)
{
    CurrentContext gl(20, 20);
    ASSERT_TRUE(gl.Ready());
    // A U shape: the notch between the arms stays empty.
    PolylineT<float> u;
    u.points = {{0, 0}, {6, 0}, {6, 14}, {14, 14}, {14, 0}, {20, 0}, {20, 20}, {0, 20}};
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 0, 0, 1);
    CGLPolygon polygon;
    polygon.Tessellate(u);
    // One probe for each arm, one for the base and one for the notch. A plain triangle fan from
    // the first point would fail the last: its triangle (0, 0), (14, 14), (14, 0) covers (10, 5).
    EXPECT_TRUE(Near(gl.At(3, 3), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(Near(gl.At(17, 3), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(Near(gl.At(10, 17), Pixel{255, 0, 0, 255}));
    EXPECT_TRUE(Near(gl.At(10, 5), Pixel{0, 0, 0, 0})) << "the notch";
}

} // namespace
} // namespace HY
