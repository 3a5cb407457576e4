/*
 * Runs the renderer on DejaVu Sans with a processor that records what it is given. The fixture
 * points the font table at the DejaVu folder before it builds the renderer, because the
 * constructor scans that folder. Tests then call the renderer and inspect the recorded flags,
 * queries and glyph records, or compare metrics with figures taken from FreeType directly. The
 * font table is static and outlives each fixture, so a test that changes the system family sets it
 * back.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FreetypeFontRenderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"

namespace HY {
namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu";
constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Records every call; answers Query from what it was delivered before, as a
// cache would, when `caching` is set.
class RecordingProcessor : public LGlyphProcessor {
public:
    void Begin(const ConstRCPtr<LFont>&, uint32_t flags) override { beginFlags.push_back(flags); }
    void End() override { ++ends; }
    uint16_t Query(SGlyphRecord& record) override
    {
        ++queries;
        if (caching) {
            // Matches on the character code alone, without the font, so a test must not mix fonts
            // while caching is set.
            for (const SGlyphRecord& seen : delivered) {
                if (seen.code == record.code) {
                    record.glyphIndex = seen.glyphIndex;
                    record.box = seen.box;
                    record.advanceX = seen.advanceX;
                    record.advanceY = seen.advanceY;
                    return 0;
                }
            }
        }
        // All three needs at once: glyph index 1, bounding box 2 and bitmap 4.
        return 7;
    }
    // Stores a copy, since the renderer reuses one record for the whole string; the copy keeps its
    // reference to the bitmap after the renderer drops its own.
    void Deliver(SGlyphRecord& record) override { delivered.push_back(record); }
    // Fixed bounds, all different, so that a test can tell which edge ended up where.
    GlyphBounds& GetBounds(GlyphBounds& bounds) override { return bounds = GlyphBounds{1, 2, 3, 4}; }

    bool caching = false;
    std::vector<uint32_t> beginFlags;
    std::vector<SGlyphRecord> delivered;
    int queries = 0;
    int ends = 0;
};

class FreetypeFontRendererTests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here also skips the test body, which would otherwise use a null renderer.
        if (!std::filesystem::exists(kDejaVuSans))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        LFontFileInfo::SetFontsFolder(kDejaVu);
        processor = RCPtr<RecordingProcessor>(new RecordingProcessor());
        renderer = RCPtr<LFreetypeFontRenderer>(new LFreetypeFontRenderer(RCPtr<LGlyphProcessor>(processor.Get()),
                                                                         RCPtr<LGlyphProcessor>(processor.Get())));
    }

    // FreeType's own figures for DejaVu Sans at `points` and 96 dpi.
    FT_Size_Metrics DirectMetrics(float points)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        FT_Init_FreeType(&library);
        FT_New_Face(library, kDejaVuSans, 0, &face);
        // Same scale as the renderer's lookup: 7.5 points become 480 in 1/64 point, at 96 dpi.
        FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(points * 64), 96, 96);
        // The metrics are copied out because they live in the face, which is closed next.
        const FT_Size_Metrics metrics = face->size->metrics;
        FT_Done_Face(face);
        FT_Done_FreeType(library);
        return metrics;
    }

    RCPtr<RecordingProcessor> processor;
    RCPtr<LFreetypeFontRenderer> renderer;
};

TEST_F(FreetypeFontRendererTests, MetricsAreFreeTypesInWholePixels)
{
    for (float points : {7.5f, 10.0f, 12.0f, 36.0f}) {
        auto font = LFont::GetFont(u"DejaVu Sans", points, LFont::kRegular);
        int32_t lineHeight = 0, ascent = 0, descent = 0;
        ASSERT_EQ(renderer->GetFontMetrics(ConstRCPtr<LFont>(font), lineHeight, ascent, descent), 0);
        const FT_Size_Metrics direct = DirectMetrics(points);
        EXPECT_EQ(ascent, -(direct.ascender >> 6)) << points;
        EXPECT_EQ(descent, -(direct.descender >> 6)) << points;
        // Gives 10, 13, 16 and 48 pixels for the four sizes; 10 points are 13.33 before
        // truncation.
        const int32_t nominal = static_cast<int32_t>(96.0f * points / 72.0f);
        EXPECT_EQ(lineHeight, std::max({static_cast<int32_t>(direct.height >> 6), nominal, descent - ascent}));
        EXPECT_LT(ascent, 0);
        EXPECT_GT(descent, 0);
    }
}

TEST_F(FreetypeFontRendererTests, WalkLaysOutAndRasterisesWhatTheProcessorAsksFor)
{
    auto font = LFont::GetFont(u"DejaVu Sans", 12, LFont::kRegular);
    // U+E000 has no glyph in DejaVu Sans: skipped, the pen does not move.
    const WideString text(u"AV\uE000A");
    // Returns 4, the text length, although only three characters are delivered. The flags must
    // reach Begin unchanged.
    EXPECT_EQ(renderer->RenderGlyphs(text, ConstRCPtr<LFont>(font), RCPtr<LGlyphProcessor>(processor.Get()), 0, 0,
                                     15),
              4);
    ASSERT_EQ(processor->beginFlags, std::vector<uint32_t>{15});
    EXPECT_EQ(processor->ends, 1);
    EXPECT_EQ(processor->queries, 4);
    ASSERT_EQ(processor->delivered.size(), 3u);
    const auto& a = processor->delivered[0];
    const auto& v = processor->delivered[1];
    const auto& a2 = processor->delivered[2];
    EXPECT_EQ(a.code, u'A');
    EXPECT_EQ(a2.code, u'A');
    ASSERT_TRUE(a.bitmap);
    // The box is measured from the outline and the bitmap comes from rasterising; they must agree,
    // or the glyph would be placed wrongly.
    EXPECT_EQ(a.bitmap->GetWidth(), a.box.right - a.box.left);
    EXPECT_EQ(a.bitmap->GetHeight(), a.box.bottom - a.box.top);
    EXPECT_LT(a.box.top, 0);
    EXPECT_GT(a.advanceX, 0);
    EXPECT_EQ(a.index, 0);
    EXPECT_EQ(v.index, 1);
    // The index is the position after the last delivered character: the V at 1 leaves 2, and the
    // gap at position 2 does not change it, so the A at position 3 gets 2.
    EXPECT_EQ(a2.index, 2) << "the skipped character did not advance the index";
    // Anti-aliased at 12 points: some coverage between 0 and 255.
    bool grey = false;
    for (int32_t y = 0; y < a.bitmap->GetHeight(); ++y)
        for (int32_t x = 0; x < a.bitmap->GetWidth(); ++x) {
            const unsigned char c = *a.bitmap->GetPixelAddress(x, y);
            grey = grey || (c > 0 && c < 255);
        }
    EXPECT_TRUE(grey);
    // The pen moved by the advance; kerning may pull the V closer.
    EXPECT_LE(v.penX, a.penX + a.advanceX / 64.0f);
}

TEST_F(FreetypeFontRendererTests, SmallFontsAreBlackAndWhiteAndCachedGlyphsAreNotLoaded)
{
    // 7.5 points is below the renderer's limit of 8, so black and white is tried first and
    // coverage is 0 or 255.
    auto small = LFont::GetFont(u"DejaVu Sans", 7.5f, LFont::kRegular);
    renderer->RenderGlyphs(u"W", ConstRCPtr<LFont>(small), RCPtr<LGlyphProcessor>(processor.Get()), 0, 0, 15);
    ASSERT_EQ(processor->delivered.size(), 1u);
    const auto& w = processor->delivered[0];
    ASSERT_TRUE(w.bitmap);
    for (int32_t y = 0; y < w.bitmap->GetHeight(); ++y)
        for (int32_t x = 0; x < w.bitmap->GetWidth(); ++x) {
            const unsigned char c = *w.bitmap->GetPixelAddress(x, y);
            EXPECT_TRUE(c == 0 || c == 255);
        }

    processor->caching = true;
    // Leaves the first A unknown to the processor, and makes entries 0 and 1 the two letters of
    // the next run.
    processor->delivered.clear();
    auto font = LFont::GetFont(u"DejaVu Sans", 12, LFont::kRegular);
    renderer->RenderGlyphs(u"AA", ConstRCPtr<LFont>(font), RCPtr<LGlyphProcessor>(processor.Get()), 0, 0, 15);
    ASSERT_EQ(processor->delivered.size(), 2u);
    EXPECT_TRUE(processor->delivered[0].bitmap);
    EXPECT_FALSE(processor->delivered[1].bitmap) << "the processor had the glyph: nothing rasterised";
    EXPECT_EQ(processor->delivered[1].glyphIndex, processor->delivered[0].glyphIndex);
    // The cached advance moves the pen just as a loaded one does. Equality also relies on the pair
    // A, A having no kerning.
    EXPECT_FLOAT_EQ(processor->delivered[1].penX - processor->delivered[0].penX,
                    processor->delivered[0].advanceX / 64.0f);
}

TEST_F(FreetypeFontRendererTests, LargeGlyphBoxesDoNotWrap)
{
    // At 96 dpi 200 points are about 267 pixels per em, so both the width and the height of the W
    // exceed what a signed byte can hold.
    auto huge = LFont::GetFont(u"DejaVu Sans", 200, LFont::kRegular);
    renderer->RenderGlyphs(u"W", ConstRCPtr<LFont>(huge), RCPtr<LGlyphProcessor>(processor.Get()), 0, 0, 15);
    ASSERT_EQ(processor->delivered.size(), 1u);
    const auto& w = processor->delivered[0];
    EXPECT_GT(w.box.right - w.box.left, 127);
    EXPECT_LT(w.box.top, -127);
    EXPECT_EQ(w.bitmap->GetWidth(), w.box.right - w.box.left);
}

TEST_F(FreetypeFontRendererTests, MeasuringStartsAtTheOriginAndCoversAscentAndDescent)
{
    auto font = LFont::GetFont(u"DejaVu Sans", 10, LFont::kRegular);
    int32_t lineHeight = 0, ascent = 0, descent = 0;
    renderer->GetFontMetrics(ConstRCPtr<LFont>(font), lineHeight, ascent, descent);
    LFont::SetMeasuringRendererSource(nullptr);
    // The recording processor's bounds are (1, 2, 3, 4); unmeasured fonts
    // give ascent and descent 0.
    RectF bounds{};
    renderer->MeasureText(bounds, u"", ConstRCPtr<LFont>(font));
    // 3 contains kAccumulateBounds (2) but neither kUploadAtOnce (4) nor kDraw (8): measuring
    // draws nothing. An empty string still starts a run.
    EXPECT_EQ(processor->beginFlags.back(), 3u);
    // The left edge stays 1, but the top becomes 0, and width and height are the right and bottom
    // edges 3 and 4, not the differences 3 - 1 and 4 - 2.
    EXPECT_FLOAT_EQ(bounds.x, 1);
    EXPECT_FLOAT_EQ(bounds.y, 0);
    EXPECT_FLOAT_EQ(bounds.width, 3);
    EXPECT_FLOAT_EQ(bounds.height, 4);
}

TEST_F(FreetypeFontRendererTests, MissingFontFilesDrawNothing)
{
    // Drops what the constructor scanned, so that the only registered file is one that does not
    // exist. The ID and path are found; opening the face is what fails.
    LFontFileInfo::Clear();
    LFontFileInfo::Register(u"Ghost", u"regular", u"/nonexistent/ghost.ttf");
    LFontFileInfo::SetSystemFontFamily(u"Ghost");
    auto font = LFont::GetFont(u"Ghost", 10, LFont::kRegular);
    int32_t lineHeight = 0, ascent = 0, descent = 0;
    EXPECT_EQ(renderer->GetFontMetrics(ConstRCPtr<LFont>(font), lineHeight, ascent, descent), E_FAIL);
    EXPECT_EQ(renderer->RenderGlyphs(u"A", ConstRCPtr<LFont>(font), RCPtr<LGlyphProcessor>(processor.Get()), 0, 0, 15),
              0);
    // The renderer gives up before Begin, so the processor sees no run at all.
    EXPECT_TRUE(processor->beginFlags.empty());
    LFontFileInfo::SetSystemFontFamily(u"DejaVu Sans");
}

} // namespace
} // namespace HY
