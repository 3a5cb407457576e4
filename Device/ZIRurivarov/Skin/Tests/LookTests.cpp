/*
 * Checks how a look turns its descriptor into rectangles, hit colours and draw calls. The plain
 * tests build a look with Entry, give it a scale and a size, and read back the client, docked and
 * text rectangles, which are empty until the first size arrives. The drawing tests add a fixture
 * whose recording renderer turns each draw call into a line of text, so expected output is
 * compared as strings. They also check that the saved render states are back to none after a draw,
 * even one that throws.
 */
#include "Device/ZIRurivarov/Skin/Look.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"

namespace HY {
namespace {

using Record = LDockedPart::DockingRecord;
using Placement = LLookTextDescriptor::Placement;

// The part is one solid colour stretched over its rectangle, so a pixel or log line shows which
// part was hit, and size matters only where docking uses the part's own extent.
RCPtr<LVisualPartDescriptor> Fill(const char16_t* name, const RGBAColor& color, SizeL size)
{
    RCPtr<LColorizer> ink = LColorizer::CreateUnnamed(color, kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, size, kResizeStretch, 1.0f, {});
}

const RGBAColor kRed{1, 0, 0, 1};
const RGBAColor kBlue{0, 0, 1, 1};

// One entry built from a client record, optional docked parts and an optional text.
RCPtr<LLookDescriptor> Entry(const Record& client, std::initializer_list<RCPtr<LDockedPart>> docked = {},
                             const RCPtr<LLookTextDescriptor>& text = nullptr)
{
    // Filled even when no docked part was given, but then never handed on: the next step passes a
    // null list rather than an empty one.
    LNonClientList::DockedParts parts;
    for (const auto& d : docked)
        parts.Add(ConstRCPtr<LDockedPart>(d));
    RCPtr<LNonClientList> list = docked.size() ? LNonClientList::CreateUnnamed(parts) : nullptr;
    // The client part is a blue 4 by 4 fill in each entry, so blue in a result means the client
    // part and other colours come from what a test adds.
    RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::CreateUnnamed(
        LDockedPart::Create(Fill(u"LookFace", kBlue, {4, 4}), client), list, text);
    return LLookDescriptor::Create(base);
}

class LookDrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The frame is 200 by 200, larger than the looks drawn here, so a clip seen in the log
        // comes from the look or the update region, not from the frame's edge.
        renderer_.InitRenderContextInfo({0, 0, 200, 200}, WindowHandle{}, true, context_);
        renderer_.RenderStart(context_);
        // Whatever starting the frame logged is dropped, so a test reads just its own drawing.
        renderer_.log.clear();
    }
    void TearDown() override { renderer_.RenderFinish(context_); }

    // The rectangles are given as edges, not as position and size: {20, 0, 30, 10} is 10 wide and
    // 10 high.
    static RectRegion Region(std::initializer_list<RegionRect> rects)
    {
        RectRegion region;
        for (const RegionRect& r : rects)
            region.AddRect(r);
        return region;
    }
    // Zero after a draw means that each state pushed on the context was popped again.
    size_t SavedStates() { return context_->GetSavedStates().size(); }
    // What was drawn, without the clip changes of the pushes and pops.
    std::vector<std::string> Drawn() const
    {
        std::vector<std::string> drawn;
        // With a start position of 0, rfind can match only at the beginning of the line, so this
        // is a prefix test; a "clip=" field later in a line does not drop it.
        for (const std::string& line : renderer_.log)
            if (line.rfind("clip ", 0) != 0)
                drawn.push_back(line);
        return drawn;
    }

    Testing::RecordingRenderer renderer_;
    RCPtr<LRenderContextInfo> context_;
};

TEST(LookLayoutTest, ClientAndDockedRectangles)
{
    // Near offsets are added to the near edge and far offsets to the far edge, both multiplied by
    // the scale. With offsets of 10 at scale 2, a width of 100 gives 100 - 20 - 20 = 60. A left
    // offset of 150 stops at the width and leaves a rectangle of no width, and negative near
    // offsets stop at 0.
    struct Case {
        const char* what;
        Record client;
        float scale;
        SizeL size;
        RectL expected;
    } clients[] = {
        {"inset", {0, 10, 10, -10, -10}, 1.0f, {100, 50}, {10, 10, 80, 30}},
        {"inset scaled", {0, 10, 10, -10, -10}, 2.0f, {100, 50}, {20, 20, 60, 10}},
        {"left past the width", {0, 150, 0, 0, 0}, 1.0f, {100, 50}, {100, 0, 0, 50}},
        {"negative near offsets", {0, -5, -5, 0, 0}, 1.0f, {100, 50}, {0, 0, 100, 50}},
    };
    for (const Case& c : clients) {
        RCPtr<LLook> look = LLook::Create(Entry(c.client), false);
        look->SetScale(c.scale);
        EXPECT_TRUE(look->SetSize(c.size));
        const RectL& r = look->GetClientRect();
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
                  (std::array{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.what;
    }

    // The docked parts below take 10 by 10 from this part unless their record sets an own width or
    // height.
    RCPtr<LVisualPartDescriptor> square = Fill(u"Square", kRed, {10, 10});
    // With no edge on an axis the part is centred, rounding down: (15 - 10) / 2 gives 2. With both
    // edges it spans them and its own width is ignored: 5 to 95 is 90, not 40. With the far edge
    // alone it is placed back from there: 100 - 4 - 20 = 76, and 30 - 2 - 3 = 25.
    struct Docked {
        const char* what;
        Record record;
        SizeL size;
        RectL expected;
    } docked[] = {
        {"centred", {0, 0, 0, 0, 0}, {15, 15}, {2, 2, 10, 10}},
        {"left and right span", {LDockedPart::kDockLeft | LDockedPart::kDockRight, 5, 0, -5, 0, true, 40}, {100, 20},
         {5, 5, 90, 10}},
        {"right only", {LDockedPart::kDockRight | LDockedPart::kDockTop, 0, 0, -4, 0, true, 20}, {100, 20},
         {76, 0, 20, 10}},
        {"bottom only, own height", {LDockedPart::kDockBottom, 0, 0, 0, -2, false, 0, true, 3}, {20, 30},
         {5, 25, 10, 3}},
    };
    for (const Docked& d : docked) {
        RCPtr<LLook> look = LLook::Create(Entry({}, {LDockedPart::Create(square, d.record)}), false);
        look->SetSize(d.size);
        ASSERT_EQ(1u, look->GetNonClientRects().GetCount());
        const RectL& r = look->GetNonClientRects().GetAt(0);
        EXPECT_EQ((std::array{r.x, r.y, r.width, r.height}),
                  (std::array{d.expected.x, d.expected.y, d.expected.width, d.expected.height}))
            << d.what;
    }
}

TEST(LookLayoutTest, SizeAndScaleChangesRelayOnlyWhenTheyDiffer)
{
    RCPtr<LLook> look = LLook::Create(Entry({0, 10, 10, -10, -10}), false);
    EXPECT_EQ(0, look->GetClientRect().width); // not laid out before its first size
    EXPECT_EQ(0, look->SetScale(2.0f));        // no size yet: stored only
    // The result is 1 when the scale is already the current one, 0 when it was taken.
    EXPECT_EQ(1, look->SetScale(2.0f));
    look->SetSize({100, 50});
    // 100 less 10 at scale 2 on both sides is 60; the scale stored before the first size is
    // applied by the layout that SetSize starts.
    EXPECT_EQ(60, look->GetClientRect().width);
    EXPECT_EQ(0, look->SetScale(1.0f));
    EXPECT_EQ(80, look->GetClientRect().width);
    // Setting the size it already has still counts as success, and the rectangles stay as they
    // were.
    EXPECT_TRUE(look->SetSize({100, 50}));
    EXPECT_EQ(80, look->GetClientRect().width);
}

TEST(LookLayoutTest, ColourAtPointPrefersDockedPartsThenOverlayThenClient)
{
    RCPtr<LVisualPartDescriptor> edge = Fill(u"EdgeRed", kRed, {10, 10});
    RCPtr<LLook> look =
        LLook::Create(Entry({0, 0, 0, 0, 0}, {LDockedPart::Create(edge, {LDockedPart::kDockLeft | LDockedPart::kDockTop})}),
                      false);
    look->SetSize({40, 40});
    // Colours read from a point are packed as alpha, red, green, blue from the high byte down,
    // unlike the red-first form in the renderer's log.
    EXPECT_EQ(0xFFFF0000u, look->GetColorAtPoint({5, 5}));
    EXPECT_EQ(0xFF0000FFu, look->GetColorAtPoint({20, 20}));
    look->SetOverlayPart(ConstRCPtr<LVisualPart>(Fill(u"OverlayGreen", {0, 1, 0, 1}, {4, 4})->GetVisualPart()), false);
    EXPECT_EQ(0xFF00FF00u, look->GetColorAtPoint({20, 20}));
    // The overlay hides the client part but not the docked part, which still answers for the
    // corner it covers.
    EXPECT_EQ(0xFFFF0000u, look->GetColorAtPoint({5, 5}));
    // Outside every part nothing is hit.
    EXPECT_EQ(kTransparentColor, look->GetColorAtPoint({50, 50}));
}

TEST(LookLayoutTest, TextRectanglesAndTheNoTextOverride)
{
    // An axis holds a fraction and an offset for the near edge, then the same for the far edge. At
    // 100 by 40 the text runs from 4 to 96 across, and from 20 - 8 = 12 to 20 + 8 = 28 down.
    Placement p{{0.0f, 4, 1.0f, -4, 0.5f}, {0.5f, -8, 0.5f, 8, 0.5f}};
    RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Fill(u"TextInk", kRed, {1, 1}), nullptr));
    RCPtr<LLookDescriptor> entry = Entry({}, {}, text);
    RCPtr<LLook> look = LLook::Create(entry, false);
    look->SetSize({100, 40});
    ASSERT_TRUE(look->GetLabelText());
    EXPECT_EQ(0xFFFF0000u, look->GetLabelText()->GetColour());
    EXPECT_FLOAT_EQ(92.0f, look->GetLabelText()->GetBoxWidth());
    EXPECT_FLOAT_EQ(16.0f, look->GetLabelText()->GetBoxHeight());
    EXPECT_EQ(4, look->GetTextOrigin().x);
    EXPECT_EQ(12, look->GetTextOrigin().y);
    EXPECT_EQ(59, look->GetWidthForTextWidth(50)); // 50 + 4 + 4 and one unit
    look->SetScale(2.0f);
    // Only the offsets grow with the scale: 8 to 92 leaves 84.
    EXPECT_FLOAT_EQ(84.0f, look->GetLabelText()->GetBoxWidth());

    // The no-text value takes the pooled look's text away; the pooled look is untouched.
    RCPtr<LLookDescriptor> silenced = entry->Clone(true);
    // The override goes on a clone, so the entry keeps its text and can be cloned again for the
    // last check.
    silenced->SetOverrides(nullptr, nullptr, ConstRCPtr<LLookTextDescriptor>(LLookTextDescriptor::GetNoText()));
    RCPtr<LLook> quiet = LLook::Create(silenced, false);
    EXPECT_FALSE(quiet->GetLabelText());
    // Setting text on a look that has none is accepted, so a caller need not ask first.
    EXPECT_TRUE(quiet->SetLabelText(u"anything"));
    // Any other text descriptor, even with an all-zero placement, gives text.
    RCPtr<LLookDescriptor> zero = entry->Clone(true);
    zero->SetOverrides(nullptr, nullptr,
                       RCPtr<LLookTextDescriptor>(new LLookTextDescriptor({}, Fill(u"TextInk", kRed, {1, 1}), nullptr)));
    EXPECT_TRUE(LLook::Create(zero, false)->GetLabelText());
}

TEST(LookLayoutTest, LookSizeForATextSize)
{
    struct Case {
        const char* what;
        LLookTextDescriptor::Axis axis;
        float scale;
        int32_t text;
        int32_t expected;
    };
    // The expected size is the text size divided by the share of the look between the two
    // fractions, plus the scaled insets and one scaled unit: 40 / 0.5 + 2 + 2 + 1 = 85, and 50 + 8
    // + 8 + 2 = 68. Where the fractions are equal or crossed there is no share to divide by and
    // the result is 0. A quotient beyond the int32_t range stops at INT32_MAX.
    const Case cases[] = {
        {"half the look, insets 2 and 2", {0.25f, 2, 0.75f, -2, 0}, 1.0f, 40, 85},
        {"scaled insets and unit", {0.0f, 4, 1.0f, -4, 0}, 2.0f, 50, 68},
        {"fixed-size text band", {0.5f, -8, 0.5f, 8, 0}, 1.0f, 30, 0},
        {"fixed-size band, no text", {0.5f, -8, 0.5f, 8, 0}, 1.0f, 0, 0},
        {"crossed edges", {0.75f, 0, 0.25f, 0, 0}, 1.0f, 30, 0},
        {"saturates", {0.0f, 0, 1e-6f, 0, 0}, 1.0f, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Placement p{c.axis, c.axis};
        RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Fill(u"TextInk", kRed, {1, 1}), nullptr));
        RCPtr<LLook> look = LLook::Create(Entry({}, {}, text), false);
        // No size is set: this calculation runs from the text to the look and needs only the
        // placement and the scale.
        look->SetScale(c.scale);
        EXPECT_EQ(c.expected, look->GetWidthForTextWidth(c.text));
        EXPECT_EQ(c.expected, look->GetHeightForTextHeight(c.text));
    }
}

TEST_F(LookDrawTest, ClientAndDockedPassesAreCutToTheUpdateRegion)
{
    RCPtr<LVisualPartDescriptor> edge = Fill(u"DrawEdge", kRed, {10, 10});
    RCPtr<LLook> look = LLook::Create(
        Entry({0, 10, 0, 0, 0}, {LDockedPart::Create(edge, {LDockedPart::kDockLeft | LDockedPart::kDockTop})}), false);
    look->SetSize({50, 30});
    // Misses the docked part entirely, meets the client part.
    RectRegion update = Region({{20, 0, 30, 10}});
    EXPECT_EQ(0, look->DrawNonClientParts(renderer_, update));
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(0, look->DrawClientPart(renderer_, update));
    ASSERT_EQ(1u, Drawn().size());
    // Coordinates are relative to the client rectangle, which starts at x 10: the update's 20 to
    // 30 becomes 10 to 20. The part is still blended at its full 40 by 30 and only the clip is
    // cut, so a partial update does not change how it stretches.
    EXPECT_EQ("blend 0,0,40,30 #0000ffff clip=10,0,10,10 origin=10,0", Drawn()[0]);
    EXPECT_EQ(0u, SavedStates());

    // A clip region restricts drawing further.
    renderer_.log.clear();
    look->GetClipRegion().AddRect(RegionRect{0, 0, 5, 5});
    RectRegion all = Region({{0, 0, 50, 30}});
    look->DrawNonClientParts(renderer_, all);
    ASSERT_EQ(1u, Drawn().size());
    EXPECT_EQ("blend 0,0,10,10 #ff0000ff clip=0,0,5,5", Drawn()[0]);
    renderer_.log.clear();
    look->DrawClientPart(renderer_, all); // client starts at x 10
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(LookDrawTest, LabelTextDrawsInTheForegroundColour)
{
    LFont::SetMeasuringRendererSource([this] { return &renderer_; });
    Placement p{{0.0f, 2, 1.0f, -2, 0.0f}, {0.0f, 2, 1.0f, -2, 0.0f}};
    RCPtr<LLook> look = LLook::Create(
        Entry({}, {}, RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, Fill(u"InkRed", kRed, {1, 1}), nullptr))),
        false);
    look->SetSize({100, 40});
    look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"LookTestFace", 9.0f, 0)));
    EXPECT_TRUE(look->SetLabelText(u"Hi"));
    EXPECT_EQ(0, look->DrawLabelText(renderer_, Region({{0, 0, 100, 40}}), {0, 0}));
    ASSERT_EQ(1u, Drawn().size());
    // The text box is 100 - 2 - 2 = 96 by 40 - 2 - 2 = 36, and its corner becomes the origin, so
    // the text itself is drawn at 0,0.
    EXPECT_EQ("text \"Hi\" at 0,0 #ff0000ff clip=0,0,96,36 origin=2,2", Drawn()[0]);
    EXPECT_EQ(0u, SavedStates());
    // The source captured this fixture, whose renderer is destroyed with it; a later measurement
    // through it would reach a dead object.
    LFont::SetMeasuringRendererSource(nullptr);
}

TEST_F(LookDrawTest, TextWithoutAForegroundPartHasARectangleButDrawsNothing)
{
    Placement p{{0.0f, 2, 1.0f, -2, 0.0f}, {0.0f, 2, 1.0f, -2, 0.0f}};
    RCPtr<LLook> look =
        LLook::Create(Entry({}, {}, RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, nullptr, nullptr))), false);
    look->SetSize({100, 40});
    ASSERT_TRUE(look->GetLabelText());
    EXPECT_FALSE(look->GetTextForegroundPart());
    EXPECT_EQ(kTransparentColor, look->GetLabelText()->GetColour());
    EXPECT_TRUE(look->SetLabelText(u"Hi"));
    // A missing foreground is no error: the call reports success and draws nothing.
    EXPECT_EQ(0, look->DrawLabelText(renderer_, Region({{0, 0, 100, 40}}), {0, 0}));
    EXPECT_TRUE(Drawn().empty());
    EXPECT_EQ(0u, SavedStates());
}

TEST_F(LookDrawTest, BitmapForegroundIsADomainErrorThatLeavesTheStateBalanced)
{
    Placement p{{0.0f, 0, 1.0f, 0, 0.0f}, {0.0f, 0, 1.0f, 0, 0.0f}};
    RCPtr<LLook> look = LLook::Create(
        Entry({}, {}, RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, Fill(u"InkRed2", kRed, {1, 1}), nullptr))),
        false);
    look->SetSize({20, 20});
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({2, 2}, kRed);
    ASSERT_TRUE(bitmap);
    // Replaces the solid foreground from the descriptor with a bitmap, which gives no single
    // colour to draw the text in.
    look->SetTextForegroundPart(ConstRCPtr<LVisualPart>(
        new LVisualPart(u"Pixels", bitmap, kResizeStretch, nullptr, {2, 2}, 1.0f, nullptr)));
    EXPECT_THROW(look->DrawLabelText(renderer_, Region({{0, 0, 20, 20}}), {0, 0}), std::domain_error);
    // The exception must not leave a pushed state behind, or later drawing in the same frame would
    // keep the text's clip and origin.
    EXPECT_EQ(0u, SavedStates());
    // An update region that misses the text raises nothing.
    EXPECT_EQ(0, look->DrawLabelText(renderer_, Region({{30, 30, 40, 40}}), {0, 0}));
}

} // namespace
} // namespace HY
