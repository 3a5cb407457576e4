// Layout rules turned into bounds: CalculateRect against a parent, the size limits, and the
// cascade that carries a change to children and later siblings.
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Platform/Clock/Clock.h"

namespace HY {
namespace {

using L = LLayoutDescriptor;

struct RectCase {
    const char* what;
    float anchor;
    int32_t positionRef;
    float positionRel;
    double positionAbs;
    int32_t sizeRef;
    float sizeRel;
    double sizeAbs;
    double scale;
    RectD expected; // x and width; y and height keep the defaults
};

TEST(CalculateRectTest, PlacesOnTheXAxisFromTheRules)
{
    // A parent 200 x 100 with no looks: whole box and client box coincide.
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 200, 100});
    RCPtr<LControl> sibling(new LControl(parent, u"sib"));
    sibling->SetBounds(RectD{30, 0, 50, 10});

    const RectCase cases[] = {
        {"defaults: 16 wide at the left", 0, L::Client, 0, 0, L::Self, 0, 16, 1, {0, 0, 16, 40}},
        {"scaled offsets", 0, L::Client, 0, 10, L::Self, 0, 16, 2, {20, 0, 32, 80}},
        {"centred", 0.5f, L::Client, 0.5f, 0, L::Self, 0, 20, 1, {90, 0, 20, 40}},
        {"trailing edge 4 before the client's", 1, L::Client, 1, -4, L::Self, 0, 20, 1, {176, 0, 20, 40}},
        {"reaches the client's trailing edge", 0, L::Client, 0, 10, L::SizeClient, 1, 0, 1, {10, 0, 190, 40}},
        {"anchor 1, edge before the point", 1, L::Client, 0, 50, L::SizeClient, 0, 20, 1, {20, 0, 30, 40}},
        {"anchor 1, edge after the point", 1, L::Client, 0, 50, L::SizeClient, 0, 80, 1, {50, 0, 0, 40}},
        {"after a sibling", 0, L::Sibling, 1, 5, L::Self, 0, 10, 1, {85, 0, 10, 40}},
        {"sibling width", 0, L::Client, 0, 0, L::SiblingWidth, 0.5f, 2, 1, {0, 0, 27, 40}},
        {"negative self size is 0", 0, L::Client, 0, 3, L::Self, 0, -5, 1, {3, 0, 0, 40}},
        {"half rounds away from zero", 0, L::Client, 0, 10.5, L::Self, 0, 20.4, 1, {11, 0, 20, 40}},
        {"negative half", 0, L::Client, 0, -10.5, L::Self, 0, 5, 1, {-11, 0, 5, 40}},
    };
    for (const RectCase& c : cases) {
        RCPtr<L> layout(new L());
        layout->position[0] = {c.anchor, c.positionRef, u"sib", c.positionRel, c.positionAbs, false};
        layout->size[0] = {c.sizeRef, u"sib", c.sizeRel, c.sizeAbs};
        RectD r{};
        ASSERT_EQ(L::CalculateRect(layout, parent, {}, {}, {}, c.scale, r), S_OK);
        EXPECT_EQ(r.x, c.expected.x) << c.what;
        EXPECT_EQ(r.width, c.expected.width) << c.what;
        EXPECT_EQ(r.height, 40 * c.scale) << c.what;
    }
    RectD r{};
    EXPECT_EQ(L::CalculateRect(nullptr, parent, {}, {}, {}, 1, r), E_INVALIDARG);
    // Without a parent a sibling reference is the given point (the mouse, for a top-level control).
    RCPtr<L> atPoint(new L());
    atPoint->position[0].reference = L::Sibling;
    ASSERT_EQ(L::CalculateRect(atPoint, nullptr, {0, 0, 800, 600}, {800, 600}, {123, 45}, 1, r), S_OK);
    EXPECT_EQ(r.x, 123);
}

struct LimitCase {
    const char* what;
    float anchor;
    double size;      // absolute size rule
    double minimum;   // absolute minimum
    double maximum;   // absolute maximum, 0: none
    double x, width;  // expected
};

TEST(SizeLimitTest, TheLimitsOfAnAxisAreCopiedAndOtherAxesRefused)
{
    RCPtr<L> layout(new L());
    layout->minSize[0] = {true, u"Children", 0.5f, 4};
    layout->maxSize[0].absOffset = 40;
    layout->minSize[1].absOffset = 7;
    layout->maxSize[1] = {false, u"label", 1.0f, 90};
    L::SizeLimitRule minimum, maximum;
    ASSERT_EQ(layout->GetSizeLimits(0, minimum, maximum), S_OK);
    EXPECT_TRUE(minimum.SameAs(layout->minSize[0]));
    EXPECT_TRUE(maximum.SameAs(layout->maxSize[0]));
    ASSERT_EQ(layout->GetSizeLimits(1, minimum, maximum), S_OK);
    EXPECT_TRUE(minimum.SameAs(layout->minSize[1]));
    EXPECT_TRUE(maximum.SameAs(layout->maxSize[1]));
    for (int axis : {-1, 2}) {
        EXPECT_EQ(layout->GetSizeLimits(axis, minimum, maximum), E_INVALIDARG);
        EXPECT_TRUE(maximum.SameAs(layout->maxSize[1])) << axis;
    }
}

TEST(SizeLimitTest, AbsoluteLimitsGrowAndShrinkAroundTheAnchor)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 400, 100});
    const LimitCase cases[] = {
        {"inside the limits", 0, 50, 10, 100, 100, 50},
        {"minimum grows", 0, 5, 20, 0, 100, 20},
        {"minimum grows around a centred anchor", 0.5f, 10, 30, 0, 85, 30},
        {"maximum shrinks toward a trailing anchor", 1, 80, 0, 50, 50, 50},
        {"a maximum of 0 never shrinks", 0, 300, 0, 0, 100, 300},
    };
    for (const LimitCase& c : cases) {
        RCPtr<LControl> child(new LControl(parent, u"c"));
        RCPtr<L> layout(new L());
        layout->position[0] = {c.anchor, L::Client, {}, 0, 100, false};
        layout->size[0].absOffset = c.size;
        layout->minSize[0].absOffset = c.minimum;
        layout->maxSize[0].absOffset = c.maximum;
        child->SetLayoutDescriptor(layout);
        child->RecalculateBounds();
        EXPECT_EQ(child->GetBounds().x, c.x) << c.what;
        EXPECT_EQ(child->GetBounds().width, c.width) << c.what;
        child->SetParent(nullptr);
    }
}

// A label look measured by the recording renderer: 8 units a character, 16 a line.
class TextMinimumTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LFont::SetMeasuringRendererSource([this] { return static_cast<LMeasurementRenderer*>(&measurer_); });
        parent_->SetBounds(RectD{0, 0, 400, 400});
    }
    void TearDown() override { LFont::SetMeasuringRendererSource(nullptr); }

    RCPtr<LLook> Look(const LLookTextDescriptor::Placement& placement, const WideString& text)
    {
        RCPtr<LVisualPartDescriptor> ink = LVisualPartDescriptor::CreateNamedWithColorizer(
            u"MinimumInk", LColorizer::CreateUnnamed({0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0), {1, 1},
            kResizeStretch, 1.0f, {});
        RCPtr<LLookTextDescriptor> words(new LLookTextDescriptor(placement, ink, nullptr));
        RCPtr<LLook> look = LLook::Create(
            LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(ink, {}), nullptr, words)),
            false);
        look->SetLabelFont(LFont::GetFont(u"MinimumTestSans", 12, LFont::kRegular));
        look->SetLabelText(text);
        return look;
    }

    // A child 60 x 40 at (100, 100) with the given overflow modes, limits and look.
    RCPtr<LControl> Child(int32_t xMode, int32_t yMode, double xMaximum, const RCPtr<LLook>& look)
    {
        RCPtr<LControl> child(new LControl(parent_, WideString::Format(u"label%d", ++made_)));
        child->SetTextOverflow(0, xMode);
        child->SetTextOverflow(1, yMode);
        child->AddLook(look);
        child->SetLookWeight(0, 1.0f, true);
        RCPtr<L> layout(new L());
        layout->position[0] = {0, L::Client, {}, 0, 100, false};
        layout->position[1] = {0, L::Client, {}, 0, 100, false};
        layout->size[0].absOffset = 60;
        layout->maxSize[0].absOffset = xMaximum;
        child->SetLayoutDescriptor(layout);
        child->RecalculateBounds();
        const RectD first = child->GetBounds();
        child->RecalculateBounds();
        EXPECT_EQ(first, child->GetBounds()) << "a second pass keeps the bounds";
        return child;
    }

    Testing::RecordingRenderer measurer_;
    RCPtr<LControl> parent_{new LControl(nullptr, u"p")};
    int made_ = 0;
};

TEST_F(TextMinimumTest, ExpandingTextRaisesTheMinimumUpToTheMaximum)
{
    const LLookTextDescriptor::Placement inset{{0, 4, 1, -4, 0}, {0, 2, 1, -2, 0}};
    // "expand": 11 characters are 88 wide; 4 + 4 insets and one unit give 97.
    EXPECT_EQ(97, Child(1, 0, 0, Look(inset, u"hello world"))->GetBounds().width);
    // A short text needs no more than the rule's size.
    EXPECT_EQ(60, Child(1, 0, 0, Look(inset, u"hi"))->GetBounds().width);
    // "wrap" and "clip" never widen.
    EXPECT_EQ(60, Child(2, 0, 0, Look(inset, u"hello world"))->GetBounds().width);
    // A maximum stops the growth and makes the text wrap instead.
    RCPtr<LLook> bounded = Look(inset, u"hello world");
    RCPtr<LControl> child = Child(1, 0, 80, bounded);
    EXPECT_EQ(80, child->GetBounds().width);
    EXPECT_TRUE(bounded->GetLabelText()->GetWrap());
}

TEST_F(TextMinimumTest, WrappedTextRaisesTheHeight)
{
    const LLookTextDescriptor::Placement inset{{0, 4, 1, -4, 0}, {0, 2, 1, -2, 0}};
    // 52 wide: four lines of 16 are 64 high; 2 + 2 insets and one unit give 69.
    RCPtr<LLook> look = Look(inset, u"aaaa bbbb cccc dddd");
    RCPtr<LControl> child = Child(0, 2, 0, look);
    EXPECT_EQ(60, child->GetBounds().width);
    EXPECT_EQ(69, child->GetBounds().height);
    EXPECT_FALSE(look->GetLabelText()->GetWrap()); // measuring leaves the text's own layout alone
    // One line fits the 36 high text rectangle: the default height stays.
    EXPECT_EQ(40, Child(0, 1, 0, Look(inset, u"aaaa"))->GetBounds().height);
}

TEST_F(TextMinimumTest, ATextBandOfFixedSizeNeverGrowsTheControl)
{
    // Equal relative offsets: the text band is 16 high whatever the control's size, so growing
    // cannot make room and the minimum stays; the same on x with an empty text and zero scale.
    const LLookTextDescriptor::Placement band{{0.5f, -8, 0.5f, 8, 0}, {0.5f, -8, 0.5f, 8, 0}};
    RCPtr<LControl> child = Child(1, 2, 0, Look(band, u"aaaa bbbb cccc dddd"));
    EXPECT_EQ(60, child->GetBounds().width);
    EXPECT_EQ(40, child->GetBounds().height);
    RCPtr<LLook> still = Look(band, u"");
    still->SetScale(0.0f);
    child = Child(1, 2, 0, still);
    EXPECT_EQ(60, child->GetBounds().width);
    EXPECT_EQ(40, child->GetBounds().height);
}

// The effective text format: the last look with weight and text gives the placement and its
// font description's given values; the rest comes from the control's font and overflow modes.
TEST(EffectiveTextFormatTest, TheLastWeightedLookWithTextOverTheControlsFont)
{
    RCPtr<LControl> control(new LControl(nullptr, u"label"));
    control->SetFontObject(LFont::GetFont(u"BaseSans", 10, LFont::kRegular));
    control->SetTextOverflow(0, LFontDescriptor::kOverflowExpand);
    const auto makeLook = [](float left, const LFontDescriptor* font) {
        LLookTextDescriptor::Placement placement;
        placement.x = {left, 0, 1, 0, 0};
        RCPtr<LLookTextDescriptor> text;
        if (font != nullptr)
            text = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, nullptr, font));
        const RCPtr<LLookDescriptorBase> base =
            LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(0xFF000000), {}), nullptr, text);
        return LLook::Create(LLookDescriptor::Create(base), false);
    };
    RCPtr<LFontDescriptor> relative = LFontDescriptor::Create();
    relative->family = u"LookSans";
    relative->size = 2.0f;
    relative->sizeIsRelative = true;
    relative->yOverflow = LFontDescriptor::kOverflowWrap;
    RCPtr<LFontDescriptor> absolute = LFontDescriptor::Create();
    absolute->size = 14.0f;
    absolute->style = LFont::kBold;
    control->AddLook(makeLook(0.25f, relative.Get()));
    control->AddLook(makeLook(0.5f, absolute.Get()));
    control->AddLook(makeLook(0.75f, nullptr)); // no text

    struct Case {
        const char* what;
        std::vector<float> weights;
        float left;
        const char* family;
        int32_t style;
        float size;
        int32_t xOverflow, yOverflow;
    };
    for (const Case& c : {Case{"look 0 alone", {1, 0, 1}, 0.25f, "LookSans", LFont::kRegular, 20, 1, 2},
                          Case{"look 1 is the last with weight", {1, 0.5f, 1}, 0.5f, "BaseSans", LFont::kBold, 14, 1, 0},
                          Case{"no look with text", {0, 0, 1}, 0, "BaseSans", LFont::kRegular, 10, 1, 0}}) {
        for (uint32_t i = 0; i < c.weights.size(); ++i)
            control->SetLookWeight(i, c.weights[i], false);
        const RCPtr<LLookTextDescriptor> format = control->GetEffectiveTextFormat();
        ASSERT_TRUE(format) << c.what;
        EXPECT_EQ(format->GetPlacement().x.relOffset0, c.left) << c.what;
        const LFontDescriptor& font = *format->GetFont();
        EXPECT_EQ(font.family, WideString(std::u16string(c.family, c.family + std::strlen(c.family)).c_str())) << c.what;
        EXPECT_EQ(font.style, c.style) << c.what;
        EXPECT_EQ(font.size, c.size) << c.what;
        EXPECT_FALSE(font.sizeIsRelative) << c.what;
        EXPECT_EQ(font.xOverflow, c.xOverflow) << c.what;
        EXPECT_EQ(font.yOverflow, c.yOverflow) << c.what;
    }
}

TEST(SizeLimitTest, ARelativeMinimumWrapsTheChildren)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 400, 100});
    RCPtr<LControl> box(new LControl(parent, u"box"));
    RCPtr<L> layout(new L());
    layout->size[0].absOffset = 0;
    layout->minSize[0] = {true, u"Children", 1, 4};
    box->SetLayoutDescriptor(layout);
    RCPtr<LControl> a(new LControl(box, u"a"));
    RCPtr<LControl> b(new LControl(box, u"b"));
    a->SetBounds(RectD{0, 0, 30, 10});
    b->SetBounds(RectD{40, 0, 25, 10});
    box->RecalculateBounds();
    EXPECT_EQ(box->GetBounds().width, 69.0) << "the far edge of the children and the 4 units of margin";
}

// Counts its layout passes.
class CountingControl : public LControl {
public:
    using LControl::LControl;
    HRESULT RecalculateBounds() override
    {
        ++passes;
        return LControl::RecalculateBounds();
    }
    int passes = 0;
};

TEST(BoundsCascadeTest, AChangeReachesLaterSiblingsUntilOneStaysAndChildrenOnce)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 300, 100});
    RCPtr<CountingControl> chain[4];
    for (int i = 0; i < 4; ++i) {
        chain[i] = RCPtr<CountingControl>(new CountingControl(parent, i == 0 ? u"c0" : i == 1 ? u"c1" : i == 2 ? u"c2" : u"c3"));
        RCPtr<L> layout(new L());
        layout->lOrder = i;
        if (i == 1) { // placed after c0; the rest stand on their own
            layout->position[0].reference = L::Sibling;
            layout->position[0].referenceName = u"c0";
            layout->position[0].relOffset = 1;
        }
        chain[i]->SetLayoutDescriptor(layout);
    }
    for (auto& c : chain)
        c->passes = 0;
    chain[0]->SetBounds(RectD{0, 0, 20, 40});
    EXPECT_EQ(chain[1]->passes, 1);
    EXPECT_EQ(chain[1]->GetBounds().x, 20.0);
    // c1 moved, so its own SetBounds carried on to c2, which stayed: the cascade ends there.
    EXPECT_EQ(chain[2]->passes, 1);
    EXPECT_EQ(chain[3]->passes, 1) << "c2 stayed, c3 is asked once after it";

    // A resize tells every child once through OnWindowSized.
    for (auto& c : chain)
        c->passes = 0;
    parent->SetBounds(RectD{0, 0, 320, 100});
    for (auto& c : chain)
        EXPECT_GE(c->passes, 1);
    EXPECT_EQ(parent->SetBounds(RectD{0, 0, 320, 100}), 1) << "unchanged bounds";
}

// A control that fills its parent less 10 follows each later resize of the parent, whichever
// way its rule came to refer to the parent: with its layout, or changed afterwards through the
// setters (as the designer changes a live control) from rules that did not refer to it (placed
// after a sibling, of fixed size). A rule changed back to a fixed size stops following.
TEST(BoundsCascadeTest, AChildSizedRelativeToItsParentFollowsTheParentsResize)
{
    enum class Way { Layout, Placement, Placements };
    for (const Way way : {Way::Layout, Way::Placement, Way::Placements}) {
        SCOPED_TRACE(static_cast<int>(way));
        RCPtr<LControl> parent(new LControl(nullptr, u"p"));
        parent->SetBounds(RectD{0, 0, 200, 100});
        RCPtr<LControl> sibling(new LControl(parent, u"s"));
        RCPtr<LControl> child(new LControl(parent, u"c"));
        RCPtr<L> layout(new L());
        layout->lOrder = 1;
        layout->position[0] = layout->position[1] = L::PositionRule{0, L::Sibling, u"s", 0, 0, false};
        layout->size[0].absOffset = 50;
        layout->size[1].absOffset = 20;
        const L::SizeRule fill{L::SizeParent, {}, 1, -10};
        if (way == Way::Layout)
            layout->size[0] = layout->size[1] = fill;
        child->SetLayoutDescriptor(layout);
        L::PositionRule x, y;
        L::SizeRule width, height;
        child->GetPlacement(0, x, width);
        child->GetPlacement(1, y, height);
        if (way == Way::Placement) {
            child->SetPlacement(0, x, fill);
            child->SetPlacement(1, y, fill);
        } else if (way == Way::Placements) {
            child->SetPlacements(x, fill, y, fill);
        }
        child->RecalculateBounds();
        EXPECT_EQ(child->GetBounds().width, 190.0);

        parent->SetBounds(RectD{0, 0, 300, 250});
        EXPECT_EQ(child->GetBounds().width, 290.0);
        EXPECT_EQ(child->GetBounds().height, 240.0);

        child->SetPlacements(x, L::SizeRule{L::Self, {}, 0, 40}, y, L::SizeRule{L::Self, {}, 0, 30});
        parent->SetBounds(RectD{0, 0, 400, 350});
        EXPECT_EQ(child->GetBounds().width, 40.0) << "a fixed size stays";
        parent->Dispose();
    }
}

// Folding a control open and closed on the application's millisecond clock, in virtual time.
TEST(SizeAnimationTest, GrowAndShrinkOneUnitAMillisecondUntilTheLimitHolds)
{
    Platform::VirtualClockScope clock;
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<LFrameworkApp> app(new LFrameworkApp(system, FillFrameworkStringTable(), nullptr, u""));
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    parent->SetBounds(RectD{0, 0, 400, 100});
    RCPtr<LControl> fold(new LControl(parent, u"fold"));
    RCPtr<L> layout(new L());
    layout->size[0].absOffset = 20;
    layout->minSize[0].absOffset = 10;
    layout->maxSize[0].absOffset = 50;
    fold->SetLayoutDescriptor(layout);
    fold->RecalculateBounds();

    auto step = [&](int ms) {
        clock.Advance(std::chrono::milliseconds(ms));
        fold->StepSizeAnimations();
        return fold->GetBounds().width;
    };
    EXPECT_EQ(fold->StartGrow(2), E_FAIL);
    ASSERT_EQ(fold->StartGrow(0), 0);
    EXPECT_EQ(fold->StartGrow(0), 1) << "already growing";
    EXPECT_EQ(fold->GetIdleRequestCount(), 1);
    EXPECT_EQ(step(10), 30);
    EXPECT_EQ(step(15), 45);
    EXPECT_EQ(step(15), 50) << "the maximum holds";
    EXPECT_EQ(fold->GetIdleRequestCount(), 1) << "the bounds still changed on that step";
    EXPECT_EQ(step(5), 50);
    EXPECT_EQ(fold->GetIdleRequestCount(), 0) << "an unchanged step ends the animation";
    EXPECT_EQ(step(5), 50) << "no longer running";

    // Shrinking starts from the size reached, not from the rule's overshoot.
    ASSERT_EQ(fold->StartShrink(0), 0);
    EXPECT_EQ(fold->GetLayout().size[0].absOffset, 50);
    EXPECT_EQ(step(25), 25);
    EXPECT_EQ(step(100), 10) << "the minimum holds; the rule stops at 0";
    EXPECT_EQ(fold->GetLayout().size[0].absOffset, 0);
    EXPECT_EQ(step(1), 10);
    EXPECT_EQ(fold->GetIdleRequestCount(), 0);

    // Growing needs a maximum above 0 and a size of its own.
    layout->maxSize[0].absOffset = 0;
    fold->SetLayoutDescriptor(layout);
    EXPECT_EQ(fold->StartGrow(0), E_FAIL);
    layout->maxSize[0].absOffset = 50;
    layout->size[0] = {L::SizeClient, {}, 1, 0};
    fold->SetLayoutDescriptor(layout);
    EXPECT_EQ(fold->StartGrow(0), E_FAIL);
    EXPECT_EQ(fold->StartShrink(0), E_FAIL);
    fold->SetParent(nullptr);
}

// A window that reports no DPI gives every control the effective scale 0. The bounds then say
// nothing about the design sizes, and a scaled value cannot be brought back to design units:
// the rules keep the values they have (or are given), so the control is whole again once the
// window reports a DPI.
TEST(SizeAnimationTest, AZeroScaleLeavesTheDesignSizesIntact)
{
    Platform::VirtualClockScope clock;
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<LFrameworkApp> app(new LFrameworkApp(system, FillFrameworkStringTable(), nullptr, u""));
    Testing::FakeWindowServices window;
    window.dpiX = window.dpiY = 0;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<LControl> top(new LControl(nullptr, u"top"));
    RCPtr<LControl> fold(new LControl(top, u"fold"));
    fold->SetLayoutDescriptor(RCPtr<L>(new L()));
    root->SetRootControl(top);
    ASSERT_EQ(fold->GetEffectiveScale(), 0.0);

    L::PositionRule position;
    position.absOffset = 5;
    L::SizeRule size;
    size.absOffset = 20;
    fold->SetPlacement(0, position, size);
    L::PositionRule yPosition;
    L::SizeRule ySize;
    ySize.absOffset = 30;
    fold->SetPlacements(position, size, yPosition, ySize);
    L::SizeLimitRule least, most;
    least.absOffset = 10;
    most.absOffset = 50;
    fold->SetSizeLimits(0, least, most);
    const L& rules = fold->GetLayout();
    EXPECT_EQ(rules.position[0].absOffset, 5.0);
    EXPECT_EQ(rules.size[0].absOffset, 20.0);
    EXPECT_EQ(rules.size[1].absOffset, 30.0);
    EXPECT_EQ(rules.minSize[0].absOffset, 10.0);
    EXPECT_EQ(rules.maxSize[0].absOffset, 50.0);
    EXPECT_EQ(fold->GetBounds().width, 0.0);

    // The animations start from the design size the rule holds.
    ASSERT_EQ(fold->StartGrow(0), 0);
    EXPECT_EQ(rules.size[0].absOffset, 20.0);
    ASSERT_EQ(fold->StartShrink(1), 0);
    EXPECT_EQ(rules.size[1].absOffset, 30.0);

    root->OnDpiChanged(96, 96);
    clock.Advance(std::chrono::milliseconds(10));
    fold->StepSizeAnimations();
    EXPECT_EQ(fold->GetBounds(), (RectD{5, 0, 30, 20}));
    root->SetRootControl(nullptr);
}

// One SetBounds lays each control of a chain out once: N siblings each placed after the one
// before, and N controls nested in each other, each filling its parent less one unit. The
// bounds are those of plain arithmetic; the lookups a pass makes (the named sibling, the
// control's place among its siblings, the effective scale) do not walk the list or the tree,
// so the time stays linear as well (Benchmarks/ControlBase LayoutBenchmarks).
TEST(BoundsCascadeTest, ChainsAreLaidOutOncePerControl)
{
    constexpr int kCount = 300;
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "nested" : "siblings");
        RCPtr<LControl> top(new LControl(nullptr, u"top"));
        top->SetBounds(RectD{0, 0, 5000, 100});
        RCPtr<L> first(new L());
        first->size[0].absOffset = 10;
        RCPtr<L> rule(new L());
        if (nested) {
            rule->size[0] = {L::SizeClient, {}, 1, -1};
        } else {
            rule->position[0] = {0, L::Sibling, {}, 1, 0, false};
            rule->size[0].absOffset = 10;
        }
        std::vector<RCPtr<CountingControl>> chain;
        RCPtr<LControl> parent = top;
        for (int i = 0; i < kCount; ++i) {
            RCPtr<CountingControl> c(new CountingControl(parent, WideString::Format(u"c%d", i)));
            if (!nested && i > 0)
                rule->position[0].referenceName = WideString::Format(u"c%d", i - 1);
            c->SetLayoutDescriptor(nested || i > 0 ? rule : first);
            c->RecalculateBounds();
            chain.push_back(c);
            if (nested)
                parent = RCPtr<LControl>(c.Get());
        }
        for (auto& c : chain)
            c->passes = 0;
        if (nested)
            top->SetBounds(RectD{0, 0, 4000, 100});
        else
            chain[0]->SetBounds(PointD{0, 0}, PointD{11, 40});
        int passes = 0;
        for (int i = 0; i < kCount; ++i) {
            passes += chain[i]->passes;
            const RectD& b = chain[i]->GetBounds();
            if (nested) {
                EXPECT_EQ(b.width, 4000.0 - 1 - i) << i;
            } else if (i > 0) {
                EXPECT_EQ(b.x, 11.0 + 10 * (i - 1)) << i;
            }
        }
        EXPECT_EQ(passes, nested ? kCount : kCount - 1);
        top->Dispose();
    }
}

TEST(ChildNamesTest, LookupsFollowAddsRemovesAndRenames)
{
    RCPtr<LControl> parent(new LControl(nullptr, u"p"));
    RCPtr<LControl> a(new LControl(parent, u"a"));
    RCPtr<LControl> b(new LControl(parent, u"b"));
    EXPECT_EQ(parent->FindChild(u"b"), b.Get());
    EXPECT_EQ(parent->GetChildren().RenameChild(b.Get(), u"c"), S_OK);
    EXPECT_EQ(parent->FindChild(u"b"), nullptr);
    EXPECT_EQ(parent->GetChild(u"c").Get(), b.Get());
    RCPtr<LControl> again(new LControl(parent, u"b"));
    EXPECT_EQ(again->GetParent(), parent.Get()) << "the old name is free again";
    a->SetParent(nullptr);
    EXPECT_EQ(parent->FindChild(u"a"), nullptr);
    EXPECT_EQ(parent->GetChildIndex(b.Get(), 0), 0);
    EXPECT_EQ(parent->GetChildIndex(again.Get(), 0), 1);
    a->SetParent(parent);
    EXPECT_EQ(parent->FindChild(u"a"), a.Get());
    parent->Dispose();
}

} // namespace
} // namespace HY
