// The scroll bar: thumb geometry from ratio and value, the thumb drag with values set meanwhile,
// page presses with their repeat in virtual time, step buttons, keys by orientation, mapping
// changes that keep the value.
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

class ScrollbarTest : public ScrollControlsTest {
protected:
    // A vertical bar at (0, 0) whose channel is 300 long (332 with the step buttons).
    RCPtr<LScrollbar> MakeBar(int orientation = 1, double length = 332)
    {
        RCPtr<LScrollbar> bar = Create<LScrollbar>(Bar("bar", orientation, length));
        EXPECT_TRUE(bar);
        return bar;
    }
    // The thumb's place in the channel along the bar.
    double ThumbAt(const LScrollbar& bar) const
    {
        const RectD& t = bar.GetThumb()->GetBounds();
        return bar.GetOrientation() == 0 ? t.x : t.y;
    }
    double ThumbLength(const LScrollbar& bar) const
    {
        const RectD& t = bar.GetThumb()->GetBounds();
        return bar.GetOrientation() == 0 ? t.width : t.height;
    }
};

TEST_F(ScrollbarTest, FindsItsPartsAndOrientation)
{
    RCPtr<LScrollbar> vertical = MakeBar(1);
    EXPECT_EQ(vertical->GetOrientation(), 1);
    ASSERT_TRUE(vertical->GetThumb());
    EXPECT_EQ(vertical->GetChannelEnd(), 300);
    EXPECT_EQ(vertical->GetKeyMask(), 0xFF);
    EXPECT_NE(dynamic_cast<LPanel*>(vertical->GetChannel().Get()), nullptr) << "the channel class makes a plain panel";
    RCPtr<LScrollbar> horizontal = Create<LScrollbar>(Bar("h", 0, 232, 20, 0));
    EXPECT_EQ(horizontal->GetOrientation(), 0);
    EXPECT_EQ(horizontal->GetChannelEnd(), 200);
    // No part of a bar takes the focus.
    EXPECT_TRUE(vertical->IsUnfocusable(false));
    EXPECT_TRUE(vertical->GetThumb()->IsUnfocusable(false));
}

TEST_F(ScrollbarTest, ThumbLengthAndPositionFollowRatioAndValue)
{
    RCPtr<LScrollbar> bar = MakeBar();
    struct Case {
        double ratio;
        double value;
        double length;
        double position;
    };
    const Case cases[] = {
        {0.1, 0.0, 30, 0},     {0.1, 0.5, 30, 135},  {0.1, 1.0, 30, 270}, // end - thumb length
        {0.01, 0.0, 16, 0},                                              // the thumb's thickness is the least
        {0.01, 1.0, 16, 284},  {0.5, 0.25, 150, 38}, // 37.5 rounds away from zero
        {1.0, 0.7, 300, 0},    {0.333, 0.5, 100, 100},
    };
    for (const Case& c : cases) {
        bar->SetThumbRatio(c.ratio);
        bar->LayoutThumb();
        bar->SetValue(c.value);
        EXPECT_EQ(ThumbLength(*bar), c.length) << c.ratio;
        EXPECT_EQ(bar->GetThumbLength(), c.length) << c.ratio;
        EXPECT_EQ(ThumbAt(*bar), c.position) << c.ratio << " at " << c.value;
    }
    // The channel's new length re-lays the thumb out.
    bar->SetThumbRatio(0.1);
    bar->SetValue(1);
    LLayoutDescriptor::PositionRule p;
    LLayoutDescriptor::SizeRule s;
    bar->GetPlacement(1, p, s);
    s.absOffset = 232;
    bar->SetPlacement(1, p, s);
    EXPECT_EQ(bar->GetChannelEnd(), 200);
    EXPECT_EQ(ThumbLength(*bar), 20);
    EXPECT_EQ(ThumbAt(*bar), 180);
}

TEST_F(ScrollbarTest, ValueClampsAndMappingChangesKeepTheValue)
{
    RCPtr<LScrollbar> bar = MakeBar();
    EXPECT_EQ(bar->SetValue(1.5), 1.0);
    EXPECT_EQ(bar->SetValue(-3), 0.0);
    bar->SetScaledValue(50);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.5);
    EXPECT_EQ(bar->SetValueMapping(0, 500, 0), 0);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.1) << "50 of 0..500";
    EXPECT_EQ(ThumbAt(*bar), 27);
    EXPECT_EQ(bar->SetValueMapping(0, 10, 1), E_INVALIDARG);
    EXPECT_EQ(bar->SetValueMapping(1, 10, 7), E_INVALIDARG);
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(bar->GetValue()), 50) << "a refused mapping changes nothing";
    EXPECT_EQ(bar->SetValueMapping(10, 1000, 1), 0);
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(bar->GetValue()), 50) << "kept on 10..1000 exponentially";
    EXPECT_LT(bar->GetValue(), 0.35);
}

TEST_F(ScrollbarTest, ThumbDragSetsTheValueAndDefersValuesSetMeanwhile)
{
    RCPtr<LScrollbar> bar = MakeBar();
    bar->SetThumbRatio(0.1);
    bar->LayoutThumb();
    std::vector<double> values;
    // The channel starts at y 16; grab the thumb 5 below its top.
    Press(8, 21);
    Move(8, 22);
    EXPECT_TRUE(bar->IsDragging());
    EXPECT_EQ(ThumbAt(*bar), 1);
    Move(8, 21 + 135);
    EXPECT_EQ(ThumbAt(*bar), 135);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.5);
    // From outside while dragging: remembered, the thumb stays with the pointer.
    EXPECT_DOUBLE_EQ(bar->SetValue(0.9), 0.5);
    EXPECT_EQ(ThumbAt(*bar), 135);
    Move(8, 21 + 500);
    EXPECT_EQ(ThumbAt(*bar), 270) << "held at the channel's end";
    EXPECT_DOUBLE_EQ(bar->GetValue(), 1.0);
    Move(8, 0);
    EXPECT_EQ(ThumbAt(*bar), 0) << "held at the channel's start";
    Release(8, 0);
    EXPECT_FALSE(bar->IsDragging());
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.9) << "applied when the drag ended";
    EXPECT_EQ(ThumbAt(*bar), 243);

    // Without a value set during the drag the value stays where the pointer left it.
    clock.Advance(1s); // not a double click
    Press(8, 16 + 243 + 2);
    Move(8, 16 + 243 + 2 - 27);
    Release(8, 16 + 243 + 2 - 27);
    EXPECT_EQ(ThumbAt(*bar), 216);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.8);

    // With applying switched off a value set during the drag is dropped.
    clock.Advance(1s);
    Press(8, 16 + 216 + 2);
    Move(8, 16 + 216 + 2 + 27);
    bar->SetValue(0.1);
    bar->SetApplyValueAfterDrag(false);
    Release(8, 16 + 216 + 2 + 27);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.9) << "not applied when switched off";
}

TEST_F(ScrollbarTest, ChannelPressPagesThenRepeatsAfterDelayWhileOverThePressedPart)
{
    RCPtr<LScrollbar> bar = MakeBar();
    bar->SetThumbRatio(0.1);
    bar->LayoutThumb();
    // Below the thumb (it covers 0..30 of the channel).
    Press(8, 16 + 280);
    EXPECT_EQ(bar->GetPressedArea(), LScrollbar::kAfterThumb);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2) << "one page at once";
    EXPECT_TRUE(bar->IsRegisteredForIdle());
    auto idleAfter = [&](std::chrono::milliseconds t) {
        clock.Advance(t);
        root->ProcessQueues(true);
    };
    idleAfter(390ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.2);
    idleAfter(20ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.4) << "the first repeat after 0.4 s";
    idleAfter(180ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.4);
    idleAfter(30ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.6) << "then every 0.2 s";

    // Off the channel the repeat pauses, however long.
    Move(100, 16 + 280);
    RunIdle(2s);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.6);
    // Back on the pressed part it goes on where it stopped: 0.2 s to the next page.
    Move(8, 16 + 280);
    idleAfter(140ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.6);
    idleAfter(80ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.8);
    // Over the thumb's part of the channel nothing repeats: with the thumb under the pointer
    // (257..287 at 0.95) the value stays.
    idleAfter(210ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 1.0);
    bar->SetValue(0.95);
    RunIdle(1s);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.95);

    Release(8, 16 + 280);
    EXPECT_EQ(bar->GetPressedArea(), LScrollbar::kNone);
    EXPECT_FALSE(bar->IsRegisteredForIdle()) << "the idle request goes with the release";

    // Above the thumb pages back.
    clock.Advance(1s);
    Press(8, 16 + 100);
    EXPECT_EQ(bar->GetPressedArea(), LScrollbar::kBeforeThumb);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.75);
    Release(8, 16 + 100);
}

TEST_F(ScrollbarTest, StepButtonsMoveOneLine)
{
    RCPtr<LScrollbar> bar = MakeBar();
    bar->SetValue(0.5);
    auto repeat = [&](const char16_t* name) {
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_BUTTON_AUTOREPEAT");
        bar->GetChild(name)->SendNotification(n);
    };
    repeat(u"inc");
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.52);
    repeat(u"dec");
    repeat(u"dec");
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.48);
}

// With buttons as the skins make them: a held step button repeats its line at the press, after
// 0.3 s and then every 0.1 s, and the dragged thumb keeps its pressed look off the pointer.
TEST_F(ScrollbarTest, ButtonPartsRepeatWhileHeldAndShowTheThumbPressed)
{
    env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
    RCPtr<LScrollbar> bar = Create<LScrollbar>(Bar("buttons", 1, 332, 0, 0, u"Framework.Button"));
    ASSERT_TRUE(bar);
    auto* inc = dynamic_cast<LButton*>(bar->GetChild(u"inc").Get());
    auto* dec = dynamic_cast<LButton*>(bar->GetChild(u"dec").Get());
    auto* thumb = dynamic_cast<LButton*>(bar->GetThumb().Get());
    ASSERT_TRUE(inc != nullptr && dec != nullptr && thumb != nullptr);
    EXPECT_TRUE(inc->GetAutoRepeat() && dec->GetAutoRepeat());
    EXPECT_FALSE(inc->IsRepeating());
    EXPECT_TRUE(thumb->GetShowPressedWhileHeld());

    // "inc" sits at the bar's far end, 316..332.
    Press(8, 324);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.02) << "one line at the press";
    auto idleAfter = [&](std::chrono::milliseconds t) {
        clock.Advance(t);
        root->ProcessQueues(true);
    };
    idleAfter(290ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.02);
    idleAfter(20ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.04) << "the first repeat after 0.3 s";
    idleAfter(70ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.04);
    idleAfter(40ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.06) << "then every 0.1 s";
    idleAfter(110ms);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.08);
    Release(8, 324);
    EXPECT_FALSE(inc->IsRepeating());
    RunIdle(1s);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.08) << "nothing after the release";

    clock.Advance(1s); // not a double click
    Press(8, 8);
    EXPECT_DOUBLE_EQ(bar->GetValue(), 0.06) << "\"dec\" goes back one line";
    Release(8, 8);

    // The thumb (at 16 + 16, 0.06 of the 270 it travels) dragged sideways off itself stays pressed.
    for (uint32_t i = 0; i < LButton::kButtonLookCount; ++i)
        thumb->AddLook(Testing::SolidLook(0xFF000000u | i));
    thumb->UpdateLook();
    clock.Advance(1s);
    Press(8, 16 + 20);
    Move(8, 16 + 40);
    Move(100, 16 + 40);
    EXPECT_TRUE(bar->IsDragging());
    EXPECT_EQ(thumb->GetActiveLookIndex(), static_cast<int32_t>(LButton::kLookOffPressed));
    Release(100, 16 + 40);
    EXPECT_EQ(thumb->GetActiveLookIndex(), static_cast<int32_t>(LButton::kLookOff));
}

// Keys reach the bar from its parent when a sibling leaves them unhandled.
TEST_F(ScrollbarTest, KeysActByOrientation)
{
    RCPtr<LScrollbar> vertical = MakeBar(1);
    RCPtr<Probe> edit = Add(top, "edit", {100, 100, 20, 20});
    edit->SetFocus(true);
    struct Case {
        uint32_t vk;
        uint32_t modifiers;
        double verticalAfter;   // from 0.5
        double horizontalAfter; // from 0.5
    };
    const Case cases[] = {
        {0x26, 0, 0.48, 0.5},  // Up
        {0x28, 0, 0.52, 0.5},  // Down
        {0x25, 0, 0.5, 0.48},  // Left
        {0x27, 0, 0.5, 0.52},  // Right
        {0x21, 0, 0.3, 0.5},   // Page Up
        {0x22, 0, 0.7, 0.5},   // Page Down
        {0x24, 0, 0.0, 0.0},   // Home
        {0x23, 0, 1.0, 1.0},   // End
        {0x28, KeyCode::kShift, 0.5, 0.5}, // a modifier: not the bar's key
        {0x41, 0, 0.5, 0.5},
    };
    for (int orientation = 1; orientation >= 0; --orientation) {
        RCPtr<LScrollbar> bar = vertical;
        if (orientation == 0) {
            vertical->SetVisible(false);
            bar = Create<LScrollbar>(Bar("h", 0, 232, 20, 0));
        }
        for (const Case& c : cases) {
            bar->SetValue(0.5);
            root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(c.vk, true, false, c.modifiers), true));
            EXPECT_DOUBLE_EQ(bar->GetValue(), orientation == 1 ? c.verticalAfter : c.horizontalAfter)
                << "key " << c.vk << " orientation " << orientation;
        }
    }
    // A hidden bar takes no key; a cleared mask bit switches the key off.
    RCPtr<LScrollbar> horizontal(dynamic_cast<LScrollbar*>(top->GetChild(u"h").Get()));
    horizontal->SetValue(0.5);
    horizontal->SetKeyMask(0xFF & ~LScrollbar::kKeyRight);
    root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x27, true, false, 0), true));
    EXPECT_DOUBLE_EQ(horizontal->GetValue(), 0.5);
    vertical->SetValue(0.5);
    root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x28, true, false, 0), true));
    EXPECT_DOUBLE_EQ(vertical->GetValue(), 0.5);
}

} // namespace
} // namespace HY::ScrollTesting
