/*
 * Checks how the glyph renderer packs character bitmaps into an atlas for each font, when it
 * uploads that atlas and where a drawn glyph lands. The tests open a run for a font with Begin,
 * which creates or finds its cached entry, push made-up glyphs through Query and Deliver, and
 * close the run with End. Packing is judged from the cached entry's cursor, row, glyph table and
 * raw atlas bytes. Only the last test reads pixels back from the GL context.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLGlyphRenderer.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Renderer/OpenGL/Tests/GLTestContext.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"

namespace HY {
namespace {

using Record = LGlyphProcessor::SGlyphRecord;

class GLGlyphRendererTests : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test goes on without a usable
    // context.
    void SetUp() override { ASSERT_TRUE(gl.Ready()); }

    // Delivers a character with a w x h bitmap of full coverage.
    void Deliver(int32_t code, int32_t w, int32_t h, float penX = 0)
    {
        Record record;
        record.code = code;
        record.penX = penX;
        record.glyphIndex = code;
        // The box is relative to the baseline with y pointing down: an 8 x 9 glyph spans top -9 to
        // bottom 0.
        record.box = {0, static_cast<int16_t>(-h), static_cast<int16_t>(w), 0};
        // Advances are in 64ths of a pixel, and one pixel wider than the bitmap, so that tests can
        // tell the two apart: width 8 gives 9 * 64 = 576.
        record.advanceX = static_cast<int16_t>((w + 1) * 64);
        // With both sizes zero the record keeps a null bitmap, which is how a blank is delivered.
        if (w > 0 || h > 0) {
            record.bitmap = RCPtr<LPixelBuffer<unsigned char>>(new LPixelBuffer<unsigned char>(w, h, 0));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    *record.bitmap->GetPixelAddress(x, y) = 255;
        }
        renderer->Query(record);
        renderer->Deliver(record);
    }

    // Declared before the renderer, so it is constructed first and destroyed last.
    GLTest::CurrentContext gl{64, 64};
    RCPtr<LGLGlyphRenderer> renderer = LGLGlyphRenderer::Create();
    RCPtr<LFont> font12 = LFont::GetFont(u"Test", 12, 0);
};

TEST_F(GLGlyphRendererTests, AtlasStartsAsHighAsThePowerOfTwoOfTheFontSize)
{
    struct Case {
        float size;
        int32_t height;
    };
    // 16 is already a power of two and stays; 17 is the first size that needs 32.
    for (const Case& c : {Case{12, 16}, Case{16, 16}, Case{17, 32}}) {
        auto font = LFont::GetFont(u"Test", c.size, 0);
        renderer->Begin(ConstRCPtr<LFont>(font), 2);
        auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(font));
        ASSERT_NE(cached, nullptr);
        EXPECT_EQ(cached->GetAtlas()->GetWidth(), 512);
        EXPECT_EQ(cached->GetAtlas()->GetHeight(), c.height) << c.size;
        renderer->End();
    }
}

TEST_F(GLGlyphRendererTests, CellsFillRowsAndACellReachingTheEdgeWraps)
{
    renderer->Begin(ConstRCPtr<LFont>(font12), 0);
    auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(font12));
    Deliver('a', 100, 10);
    // A cell is the bitmap plus a border of one pixel on each side: 100 + 2 = 102. Four of them
    // put the cursor at 408.
    EXPECT_EQ(cached->GetCursorX(), 102);
    Deliver('b', 100, 10);
    Deliver('c', 100, 10);
    Deliver('d', 100, 10);
    EXPECT_EQ(cached->GetCursorX(), 408);
    EXPECT_EQ(cached->GetRowY(), 0);
    // 408 + 104 = 512: a cell ending exactly at the edge opens a new row.
    Deliver('e', 102, 10);
    // The first row is as high as its cells, 10 + 2 = 12. The glyph's own pixels start one further
    // in, at (1, 13).
    EXPECT_EQ(cached->GetRowY(), 12);
    EXPECT_EQ(cached->GetCursorX(), 104);
    const auto& e = cached->GetGlyphs().at('e');
    EXPECT_EQ(e.atlasX, 1);
    EXPECT_EQ(e.atlasY, 13);
    EXPECT_EQ(*cached->GetAtlas()->GetPixelAddress(1, 13), 255);
    EXPECT_EQ(*cached->GetAtlas()->GetPixelAddress(0, 13), 0) << "the cell's empty border";
    // The atlas for size 12 starts 16 high, so the second row of 12 must have made it grow.
    EXPECT_GE(cached->GetAtlas()->GetHeight(), 24);
    renderer->End();
}

TEST_F(GLGlyphRendererTests, EmptyGlyphsTakeASmallCellAndChangeNothing)
{
    renderer->Begin(ConstRCPtr<LFont>(font12), 4);
    auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(font12));
    // The pointer is read again after the delivery without asking for it anew, so it has to show
    // the entry's live state.
    const float* changed = cached->GetChangedArea();
    ASSERT_EQ(changed[2], 0.0f) << "uploaded at Begin";
    Deliver(' ', 0, 0);
    // Only the two border columns are taken, 0 + 2, and with no pixels written nothing is left to
    // upload.
    EXPECT_EQ(cached->GetCursorX(), 2);
    EXPECT_EQ(changed[2], 0.0f);
    EXPECT_EQ(changed[3], 0.0f);

    Record zero;
    EXPECT_EQ(renderer->Query(zero), 7) << "code 0 marks an absent glyph";
    Record space;
    space.code = ' ';
    EXPECT_EQ(renderer->Query(space), 0);
    renderer->End();
    Record any;
    any.code = ' ';
    EXPECT_EQ(renderer->Query(any), 0) << "no run, nothing asked";
}

TEST_F(GLGlyphRendererTests, MeasuringAddsToTheAtlasAndUploadsOnlyWhenAsked)
{
    renderer->Begin(ConstRCPtr<LFont>(font12), 3);
    auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(font12));
    Deliver('A', 8, 9);
    EXPECT_GT(cached->GetChangedArea()[2], 0.0f) << "not uploaded while measuring";
    EXPECT_EQ(cached->GetName(), -1);
    GlyphBounds bounds;
    renderer->GetBounds(bounds);
    EXPECT_EQ(bounds.left, 0);
    // The right edge comes from the advance of 9, not from the bitmap's width of 8.
    EXPECT_EQ(bounds.right, 9) << "pen x plus the advance";
    EXPECT_EQ(bounds.top, -9);
    EXPECT_EQ(bounds.bottom, 0);
    renderer->End();

    // Nothing is delivered in this run: Begin itself uploads what the measuring run left pending,
    // and the texture gets its name.
    renderer->Begin(ConstRCPtr<LFont>(font12), 15);
    EXPECT_EQ(cached->GetChangedArea()[2], 0.0f);
    EXPECT_NE(cached->GetName(), -1);
    renderer->End();
}

TEST_F(GLGlyphRendererTests, GlyphsWiderThanARowAreCutAndTallOnesGrowTheAtlas)
{
    renderer->Begin(ConstRCPtr<LFont>(font12), 0);
    auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(font12));
    Deliver('a', 10, 10);
    Deliver('W', 700, 300); // the sanitizers catch any write past the atlas
    const auto& w = cached->GetGlyphs().at('W');
    EXPECT_EQ(w.atlasX, 1);
    EXPECT_EQ(w.box.right, 700) << "the box keeps the glyph's real size";
    EXPECT_EQ(w.box.top, -300);
    // 300 glyph rows from atlasY on, plus the border row below them.
    EXPECT_GE(cached->GetAtlas()->GetHeight(), w.atlasY + 301);
    // Column 0 and column 511 are border, so columns 1 to 510 hold what is left of the 700.
    EXPECT_EQ(*cached->GetAtlas()->GetPixelAddress(510, w.atlasY), 255);
    EXPECT_EQ(*cached->GetAtlas()->GetPixelAddress(511, w.atlasY), 0) << "cut at the row's end";
    Deliver('b', 10, 10);
    // The cut glyph uses up its row, so the next one has to start below all 300 of its lines.
    EXPECT_GT(cached->GetGlyphs().at('b').atlasY, w.atlasY + 300);
    renderer->End();
}

TEST_F(GLGlyphRendererTests, AFullAtlasStartsAgain)
{
    auto big = LFont::GetFont(u"Test", 12, 0);
    renderer->Begin(ConstRCPtr<LFont>(big), 0);
    auto* cached = renderer->FindCachedFont(ConstRCPtr<LFont>(big));
    // 600-pixel rows: some cell no longer fits 16384 rows and the atlas
    // starts again, keeping only that cell.
    size_t before = 0;
    int32_t restartedAt = 0;
    // Codes start at 1 because 0 marks an absent glyph, and here also means "not restarted yet".
    // 27 rows of 600 take 16200 lines and a 28th would need 16800, so 60 deliveries are more than
    // enough.
    for (int32_t code = 1; code <= 60 && restartedAt == 0; ++code) {
        // 510 + 2 = 512 reaches the edge, so no two cells share a row.
        Deliver(code, 510, 598);
        // Each new code adds one glyph, so a count that does not grow shows that the table was
        // emptied. Equality counts too, for a restart that goes from one glyph to one.
        if (cached->GetGlyphs().size() <= before)
            restartedAt = code;
        before = cached->GetGlyphs().size();
        EXPECT_LE(cached->GetAtlas()->GetHeight(), 16384);
    }
    ASSERT_NE(restartedAt, 0);
    EXPECT_EQ(cached->GetGlyphs().size(), 1u);
    EXPECT_EQ(cached->GetGlyphs().count(restartedAt), 1u);
    EXPECT_LE(cached->GetGlyphs().at(restartedAt).atlasY, 601) << "at the top again";
    renderer->End();
}

TEST_F(GLGlyphRendererTests, TheSeventeenthFontEvictsTheLeastRecentlyUsedAtlas)
{
    std::vector<RCPtr<LFont>> fonts;
    for (int i = 0; i < 17; ++i)
        fonts.push_back(LFont::GetFont(u"Test", 10.0f + static_cast<float>(i), 0));
    // Sixteen fonts fill the cache without evicting any; their order of use is 0 to 15.
    for (int i = 0; i < 16; ++i) {
        renderer->Begin(ConstRCPtr<LFont>(fonts[static_cast<size_t>(i)]), 0);
        renderer->End();
    }
    // Font 0 used again: font 1 is now the least recently used.
    renderer->Begin(ConstRCPtr<LFont>(fonts[0]), 0);
    Deliver('x', 4, 4);
    renderer->End();
    renderer->Begin(ConstRCPtr<LFont>(fonts[16]), 0);
    renderer->End();
    EXPECT_NE(renderer->FindCachedFont(ConstRCPtr<LFont>(fonts[0])), nullptr);
    EXPECT_EQ(renderer->FindCachedFont(ConstRCPtr<LFont>(fonts[1])), nullptr);
    EXPECT_NE(renderer->FindCachedFont(ConstRCPtr<LFont>(fonts[16])), nullptr);
    // The evicted font comes back with an empty atlas.
    renderer->Begin(ConstRCPtr<LFont>(fonts[1]), 0);
    // Begin made a new entry; the glyphs of the old one are not kept.
    EXPECT_TRUE(renderer->FindCachedFont(ConstRCPtr<LFont>(fonts[1]))->GetGlyphs().empty());
    renderer->End();
}

TEST_F(GLGlyphRendererTests, DrawingPutsTheGlyphBelowTheTextOrigin)
{
    // The font's ascent (negative) moves the glyph down from the origin by
    // its height above the baseline: a 6 x 8 block with ascent -10 lands on
    // rows 2 to 9.
    struct Measurer : LMeasurementRenderer {
        HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& h, int32_t& a, int32_t& d) override
        {
            h = 14, a = -10, d = 4;
            return 0;
        }
        RectF& MeasureTextRange(RectF& r, const WideString&, const ConstRCPtr<LFont>&, uint32_t, uint32_t) override
        {
            return r;
        }
    };
    RCPtr<Measurer> measurer(new Measurer());
    // The source captures a raw pointer, so it must be reset before measurer goes out of scope at
    // the end of the test.
    LFont::SetMeasuringRendererSource([m = measurer.Get()] { return static_cast<LMeasurementRenderer*>(m); });
    auto font = LFont::GetFont(u"Measured Test", 12, 0);
    // The glyph is drawn in the current GL colour, which the white pixels below rely on.
    glColor4f(1, 1, 1, 1);
    renderer->Begin(ConstRCPtr<LFont>(font), 15);
    Deliver('A', 6, 8, 20.0f);
    renderer->End();
    LFont::SetMeasuringRendererSource(nullptr);
    // Pen x 20 and width 6 cover columns 20 to 25. Two opposite corners must be white, and the
    // pixels just above, right of and below the block untouched.
    EXPECT_TRUE(GLTest::Near(gl.At(20, 2), GLTest::Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(GLTest::Near(gl.At(25, 9), GLTest::Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(GLTest::Near(gl.At(20, 1), GLTest::Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(GLTest::Near(gl.At(26, 5), GLTest::Pixel{0, 0, 0, 0}));
    EXPECT_TRUE(GLTest::Near(gl.At(20, 10), GLTest::Pixel{0, 0, 0, 0}));
}

} // namespace
} // namespace HY
