// Buttons and multi-state buttons: the look chosen for each state, toggle and radio clicks,
// auto-repeat and simulated clicks in virtual time, keys, and the cycling of states.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/Tests/StandardControlsFixture.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::ControlsTesting {
namespace {

// The first four flags combine into a full press, kOver | kHeld | kLeft. Capture (kHeld) is a bit
// of its own, so a button can be held while the pointer is elsewhere.
constexpr uint32_t kFocus = LControl::kConditionHasFocus;
constexpr uint32_t kOver = LControl::kConditionMouseOver;
constexpr uint32_t kHeld = LControl::kConditionCaptured;
constexpr uint32_t kLeft = LControl::kConditionLeftPressed;
constexpr uint32_t kRight = LControl::kConditionRightPressed;
constexpr uint32_t kLeftDrag = LControl::kConditionLeftDrag;

// virtualKey is a virtual-key code: the tests pass 0x0D for Enter and 0x20 for Space.
RCPtr<LKeyParam> KeyDown(uint32_t virtualKey, uint32_t modifiers = 0)
{
    return LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true);
}

// Handed straight to OnLeftClick by the multi-state tests, so those clicks bypass the mouse path
// and bring no hover, capture or focus of their own.
RCPtr<LMouseButtonParam> LeftClick()
{
    RCPtr<LMouseButtonParam> param;
    return LMouseButtonParam::Create(param, 1, 0, 0, 0, false, 0, 0);
}

DescriptorBuilder ButtonDescriptor(const char16_t* name) { return DescriptorBuilder(u"Framework.Button", name); }

class ButtonTest : public StandardControlsTest {
protected:
    // Gives the button one look per index and updates it once, so the active look is valid before
    // a test reads it. The bounds are left, top, width and height, so by default the presses at
    // (20, 20) land inside.
    RCPtr<LButton> MakeButton(const DescriptorBuilder& d, const RectD& bounds = {10, 10, 60, 20})
    {
        RCPtr<LButton> b = Make<LButton>(d, bounds, LButton::kButtonLookCount);
        b->UpdateLook();
        return b;
    }
};

TEST_F(ButtonTest, EachStateShowsItsOwnLook)
{
    // One row holds the inputs of the look choice (value, condition bits and three switches) and
    // the index of the look expected from them.
    struct Case {
        const char* what;
        double value;
        uint32_t bits;
        bool enabled;
        bool showPressedWhileHeld;
        bool passive;
        int32_t look;
    };
    // The looks form two blocks of seven, 0 to 6 for off and 7 to 13 for on. Within a block the
    // order is plain, hover, pressed, focused, focused hover, focused pressed, disabled; on,
    // focused and pressed is therefore 7 + 5 = 12. The value counts as on from 0.5 upward. A left
    // press dragged off the button falls back to the hover look unless pressed-while-held is set,
    // and a passive button keeps to the plain look of its block, 0 or 7.
    const Case cases[] = {
        {"off", 0.0, 0, true, false, false, 0},
        {"just below on", 0.4999, 0, true, false, false, 0},
        {"exactly on", 0.5, 0, true, false, false, 7},
        {"hover", 0.0, kOver, true, false, false, 1},
        {"pressed", 0.0, kOver | kHeld | kLeft, true, false, false, 2},
        {"focused", 0.0, kFocus, true, false, false, 3},
        {"focused hover", 0.0, kFocus | kOver, true, false, false, 4},
        {"focused pressed", 0.0, kFocus | kOver | kHeld | kLeft, true, false, false, 5},
        {"disabled", 0.0, kFocus | kOver, false, false, false, 6},
        {"on hover", 1.0, kOver, true, false, false, 8},
        {"on pressed", 1.0, kOver | kHeld | kLeft, true, false, false, 9},
        {"on focused", 1.0, kFocus, true, false, false, 10},
        {"on focused hover", 1.0, kFocus | kOver, true, false, false, 11},
        {"on focused pressed", 1.0, kFocus | kOver | kHeld | kLeftDrag, true, false, false, 12},
        {"on disabled", 1.0, kOver | kHeld | kLeft, false, false, false, 13},
        {"dragged off the button", 0.0, kHeld | kLeftDrag, true, false, false, 1},
        {"dragged off, pressed while held", 0.0, kHeld | kLeftDrag, true, true, false, 2},
        {"dragged off, focused, on", 1.0, kFocus | kHeld | kLeft, true, false, false, 11},
        {"held by the right button", 0.0, kOver | kHeld | kRight, true, false, false, 0},
        {"passive on, pressed", 1.0, kOver | kHeld | kLeft, true, false, true, 7},
        {"passive off, disabled", 0.0, kFocus, false, false, true, 0},
    };
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One button serves all the cases and SetConditionState adds to the bits already there, so
        // the low ten bits are cleared first. Otherwise the focus or capture of one case would
        // leak into the next.
        b->SetConditionState(0x3FF, false);
        b->SetEnabled(c.enabled);
        b->SetShowPressedWhileHeld(c.showPressedWhileHeld);
        b->SetPassive(c.passive);
        b->SetValue(c.value);
        b->SetConditionState(c.bits, true);
        EXPECT_EQ(b->GetActiveLookIndex(), c.look);
        // Checks that the chosen look is also fully shown: its weight must be 1, not part of a
        // blend.
        EXPECT_EQ(b->GetLookWeight(static_cast<uint32_t>(c.look)), 1.0f);
    }
    EXPECT_EQ(b->GetLookName(0), u"BUTTON_OFF");
    EXPECT_EQ(b->GetLookName(12), u"BUTTON_ON_FOCUSED_PRESSED");
    // Index 14 is one past the last look, 13. The answer is a text that names the bad index.
    EXPECT_EQ(b->GetLookName(14), u"Undefined Look Index 14:");
}

TEST_F(ButtonTest, APassiveButtonIsNeverHit)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b"));
    // Hit points are relative to the button's own corner: with a width of 60, x = 0 is inside and
    // x = 60 is not.
    EXPECT_TRUE(b->HitTest({0, 0}));
    EXPECT_FALSE(b->HitTest({60, 0})) << "the right edge is outside";
    b->SetPassive(true);
    // (5, 5) lies well within the 60 by 20 button, so only the passive flag can make it miss.
    EXPECT_FALSE(b->HitTest({5, 5}));
}

TEST_F(ButtonTest, ToggleFlipsOnEachClickBeforeTheClickIsAnnounced)
{
    RCPtr<LButton> toggle = MakeButton(ButtonDescriptor(u"toggle").Param(u"AUTO_VALUE_SET", u"true"));
    RCPtr<LButton> plain = MakeButton(ButtonDescriptor(u"plain").Param(u"AUTO_VALUE_SET", u"True"), {10, 40, 60, 20});
    EXPECT_TRUE(toggle->GetAutoValueSet());
    EXPECT_FALSE(plain->GetAutoValueSet()) << "only \"true\" exactly switches it on";
    std::vector<double> seen;
    // Reads the button's value at the moment the click notification arrives. A look at the value
    // after Release could not tell whether the flip came before or after the notification. It
    // keeps references, so the vector and the button must outlive every click.
    struct ValueAtClick : LNotificationClient {
        ValueAtClick(std::vector<double>& seen, LButton& b) : seen(seen), b(b) {}
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
        {
            seen.push_back(b.GetValue());
            return 0;
        }
        std::vector<double>& seen;
        LButton& b;
    };
    RCPtr<ValueAtClick> client(new ValueAtClick(seen, *toggle));
    toggle->AddClient(RCPtr<LNotificationClient>(client.Get()), u"NID_LEFT_CLICK");
    // Starting from 0, three clicks give 1, 0, 1. The odd number leaves the toggle on for the look
    // check below.
    for (int i = 0; i < 3; ++i) {
        Press(20, 20);
        Release(20, 20);
    }
    EXPECT_EQ(seen, (std::vector<double>{1.0, 0.0, 1.0}));
    EXPECT_EQ(toggle->GetActiveLookIndex(), LButton::kLookOnFocusedHover) << "on, focused by the press, hovered";
    // y = 50 falls in the second button, which spans y 40 to 60. Its value stays 0 because its
    // parameter was not accepted.
    Press(20, 50);
    Release(20, 50);
    EXPECT_EQ(plain->GetValue(), 0.0);
    // SetOn runs first, as the left side of &&, so GetValue reads the value after it. The toggle
    // was on until here, so the false that SetOn returns is not the earlier state.
    EXPECT_TRUE(toggle->SetOn(false) == false && toggle->GetValue() == 0.0);
}

TEST_F(ButtonTest, ARadioButtonTurnsOnAndTurnsEveryRadioSiblingOff)
{
    auto radio = [](const char16_t* name) {
        return ButtonDescriptor(name).Param(u"AUTO_VALUE_SET", u"true").Param(u"IS_RADIO", u"true");
    };
    RCPtr<LButton> a = MakeButton(radio(u"a"), {10, 10, 40, 20});
    RCPtr<LButton> b = MakeButton(radio(u"b"), {60, 10, 40, 20});
    // Another group as drawn, the same parent: it is a sibling all the same.
    RCPtr<LButton> far = MakeButton(radio(u"far"), {10, 150, 40, 20});
    RCPtr<LButton> check = MakeButton(ButtonDescriptor(u"check").Param(u"AUTO_VALUE_SET", u"true"), {110, 10, 40, 20});
    ASSERT_TRUE(a->GetIsRadio());
    // Both are on before the click on a, so the click has to turn one off and spare the other; had
    // they been off, the checks would prove nothing.
    far->SetOn(true);
    check->SetOn(true);

    Press(20, 20);
    Release(20, 20);
    EXPECT_TRUE(a->IsOn());
    EXPECT_FALSE(far->IsOn()) << "every radio sibling, whatever its group";
    EXPECT_TRUE(check->IsOn()) << "a button that is not radio keeps its value";
    // The look has to follow a value changed by a sibling's click, without an UpdateLook call from
    // the test.
    EXPECT_EQ(far->GetActiveLookIndex(), LButton::kLookOff);

    // On a plain toggle this second click would bring the value back to 0.
    Press(20, 20);
    Release(20, 20);
    EXPECT_TRUE(a->IsOn()) << "a radio button that is on stays on";

    b->SetOn(true);
    EXPECT_FALSE(a->IsOn()) << "turning one on by value works the same";
    EXPECT_TRUE(b->IsOn());
}

TEST_F(ButtonTest, HoldingRepeatsAtThePressThenAfterADelayThenEveryInterval)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b"), {10, 10, 60, 20});
    b->SetAutoRepeat(true);
    Listen(*b, {u"NID_BUTTON_AUTOREPEAT"});
    Press(20, 20);
    // Press takes no virtual time, so Now() is still the time of the press.
    EXPECT_EQ(TimesOf("NID_BUTTON_AUTOREPEAT"), (std::vector<uint32_t>{Now()})) << "at the press";
    EXPECT_EQ(b->GetIdleRequestCount(), 1);
    const uint32_t pressed = Now();
    // 520 ms cover the repeats due 300, 400 and 500 ms after the press and stop short of the one
    // due at 600, which makes four with the one at the press.
    RunIdle(520ms);
    std::vector<uint32_t> times = TimesOf("NID_BUTTON_AUTOREPEAT");
    ASSERT_EQ(times.size(), 4u);
    // An idle pass every 10 ms: each repeat comes at the first pass at or after its time.
    const uint32_t expected[] = {0, 300, 400, 500};
    // The tolerance is one idle pass for each repeat and does not grow: the last one must come
    // between 500 and 510 ms, so lateness must not add up from one repeat to the next.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(times[i] - pressed, expected[i]) << i;
        EXPECT_LE(times[i] - pressed, expected[i] + 10) << i;
    }

    // Off the button the repeats pause without a release, and go on when the pointer is back.
    Move(150, 150);
    // The button stays captured with the pointer away, so its look is that of a focused hover, as
    // in the dragged-off cases of the look table.
    EXPECT_FALSE(b->GetConditions() & LControl::kConditionHover);
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOffFocusedHover) << "pressed, not hovered";
    // At one repeat every 100 ms a full second would bring about ten more if the timer ran on.
    RunIdle(1000ms);
    EXPECT_EQ(TimesOf("NID_BUTTON_AUTOREPEAT").size(), 4u);
    // Left 80 ms before the next repeat; the time away does not count.
    const uint32_t back = Now();
    Move(20, 20);
    // 200 ms from the return cover the repeats due after about 80 and 180 ms, but not the next at
    // about 280, hence six in all.
    RunIdle(200ms);
    times = TimesOf("NID_BUTTON_AUTOREPEAT");
    ASSERT_EQ(times.size(), 6u);
    // The pointer left at 520 ms with the next repeat due at 600, so 80 ms remain. They are
    // counted from the return, again with one idle pass of 10 ms allowed.
    EXPECT_GE(times[4] - back, 80u);
    EXPECT_LE(times[4] - back, 90u);
    EXPECT_GE(times[5] - times[4], 100u);
    EXPECT_LE(times[5] - times[4], 110u);

    Release(20, 20);
    // The release ends the repeat and must give back the idle request taken at the press; a count
    // above 0 would be a request with no activity behind it.
    EXPECT_FALSE(b->IsRepeating());
    EXPECT_EQ(b->GetIdleRequestCount(), 0);
    RunIdle(500ms);
    EXPECT_EQ(TimesOf("NID_BUTTON_AUTOREPEAT").size(), 6u);
}

TEST_F(ButtonTest, RepeatsStopWhileTheButtonIsDisabled)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b"));
    b->SetAutoRepeat(true);
    Listen(*b, {u"NID_BUTTON_AUTOREPEAT"});
    Press(20, 20);
    // Disabling the parent disables the button as well, in the middle of a held press. The 500 ms
    // that follow would otherwise bring the repeats due at 300 and 400 ms.
    top->SetEnabled(false);
    RunIdle(500ms);
    EXPECT_EQ(TimesOf("NID_BUTTON_AUTOREPEAT").size(), 1u) << "only the one at the press";
    Release(20, 20);
    // The release must return the idle request even though the button is now disabled.
    EXPECT_EQ(b->GetIdleRequestCount(), 0);
    Press(20, 20);
    EXPECT_EQ(TimesOf("NID_BUTTON_AUTOREPEAT").size(), 1u) << "a disabled button takes no press";
}

TEST_F(ButtonTest, EnterShowsThePressForASimulatedPressTimeThenClicks)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b").Param(u"AUTO_VALUE_SET", u"true"));
    b->SetAutoRepeat(true);
    Listen(*b, {u"NID_LEFT_CLICK", u"NID_BUTTON_AUTOREPEAT"});
    // The key is sent to the root, so the button needs the focus for Enter to reach it.
    b->SetFocus(true);
    const uint32_t t0 = Now();
    root->HandleKey(KeyDown(0x0D));
    EXPECT_TRUE(b->IsSimulatingClick());
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOffPressed) << "the pressed look without its focus variant";
    // The simulated press lasts 150 ms. At 140 ms nothing has been sent and the value is
    // unchanged; the next 10 ms complete it.
    RunIdle(140ms);
    EXPECT_EQ(b->GetValue(), 0.0) << "a toggle changes only at the end of the press";
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOffPressed);
    RunIdle(10ms);
    EXPECT_FALSE(b->IsSimulatingClick());
    EXPECT_EQ(b->GetValue(), 1.0);
    // On an auto-repeat button the simulated click sends one repeat and then the click, both at
    // the end of the press. The log was still empty at 140 ms.
    ASSERT_EQ(log.size(), 2u);
    // The log lines end in a time, so only the 25 characters up to it are compared, and 18 for the
    // click.
    EXPECT_EQ(log[0].substr(0, 25), "NID_BUTTON_AUTOREPEAT at ");
    EXPECT_EQ(log[1].substr(0, 18), "NID_LEFT_CLICK at ");
    EXPECT_EQ(TimesOf("NID_LEFT_CLICK").front() - t0, 150u);
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOnFocused);
    EXPECT_EQ(b->GetIdleRequestCount(), 0);

    // Other keys pass; Shift+Enter too.
    log.clear();
    // These calls go to the button itself, so the result is its own answer: 1 for a key it does
    // not take.
    EXPECT_EQ(b->HandleKey(KeyDown(0x0D, KeyCode::kShift)), 1);
    EXPECT_EQ(b->HandleKey(KeyDown(0x20)), 1);
    EXPECT_FALSE(b->IsSimulatingClick());
}

TEST_F(ButtonTest, ASecondSimulatedClickCompletesTheFirstAtOnce)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b").Param(u"AUTO_VALUE_SET", u"true"));
    Listen(*b, {u"NID_LEFT_CLICK"});
    b->SimulateClick();
    // 100 of the 150 ms have passed, so the first click is still pending when the second call
    // comes.
    RunIdle(100ms);
    b->SimulateClick();
    EXPECT_EQ(TimesOf("NID_LEFT_CLICK").size(), 1u) << "the first click happens now";
    EXPECT_EQ(b->GetValue(), 1.0);
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOnPressed) << "the second press shows the new value";
    EXPECT_EQ(b->GetIdleRequestCount(), 1) << "one request per running simulated click";
    RunIdle(150ms);
    // The two clicks have flipped the toggle twice, from 0 to 1 and back to 0.
    EXPECT_EQ(TimesOf("NID_LEFT_CLICK").size(), 2u);
    EXPECT_EQ(b->GetValue(), 0.0);
    EXPECT_EQ(b->GetIdleRequestCount(), 0);
}

TEST_F(ButtonTest, SimulateClickNotificationWithoutSenderClicksOnlyAnEnabledButton)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b").Param(u"AUTO_VALUE_SET", u"true"));
    // Builds a fresh notification for each call and hands it directly to the button, with a null
    // distributor in place of a sender.
    auto deliver = [&] {
        ConstNotificationRCPtr n;
        LNotification::Create(n, u"NID_SIMULATE_CLICK", nullptr);
        return b->HandleNotification(nullptr, n);
    };
    EXPECT_EQ(deliver(), NH_HANDLED);
    RunIdle(200ms);
    EXPECT_EQ(b->GetValue(), 1.0);

    // The button is now on and disabled through its parent. The notification still counts as
    // handled, but it starts no press.
    top->SetEnabled(false);
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOnDisabled);
    EXPECT_EQ(deliver(), NH_HANDLED);
    EXPECT_FALSE(b->IsSimulatingClick());
    // Waits longer than the 150 ms of a simulated press, so a click started by mistake would have
    // shown in the value.
    RunIdle(200ms);
    EXPECT_EQ(b->GetValue(), 1.0);
    EXPECT_EQ(b->GetActiveLookIndex(), LButton::kLookOnDisabled);
}

// Holding an auto-repeat button while Enter simulates a click: each of the two timed activities
// gives back the idle request it took, whichever ends first.
TEST_F(ButtonTest, RepeatAndSimulatedClickTogetherLeaveNoIdleRequest)
{
    for (const bool releaseFirst : {true, false}) {
        SCOPED_TRACE(releaseFirst ? "release first" : "simulated click ends first");
        RCPtr<LButton> b = MakeButton(ButtonDescriptor(releaseFirst ? u"b1" : u"b2"));
        b->SetAutoRepeat(true);
        Press(20, 20);
        ASSERT_TRUE(b->IsRepeating());
        b->SimulateClick();
        // The requests are counted, not merged: one for the repeat and one for the simulated
        // press. Ending one activity must take off exactly its own.
        EXPECT_EQ(b->GetIdleRequestCount(), 2);
        if (releaseFirst) {
            Release(20, 20);
            EXPECT_EQ(b->GetIdleRequestCount(), 1) << "the simulated press still runs";
            RunIdle(200ms);
        } else {
            RunIdle(200ms);
            EXPECT_EQ(b->GetIdleRequestCount(), 1) << "the repeat still runs";
            Release(20, 20);
        }
        EXPECT_EQ(b->GetIdleRequestCount(), 0);
        EXPECT_FALSE(b->IsRegisteredForIdle());
        // Takes the button out of the tree, since the one made in the next pass has the same
        // bounds and must get the press at (20, 20).
        b->Detach();
    }
}

TEST_F(ButtonTest, ClosingAButtonDuringASimulatedClickEndsItWithoutAClick)
{
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b").Param(u"AUTO_VALUE_SET", u"true"));
    b->SimulateClick();
    b->Detach();
    EXPECT_FALSE(b->IsSimulatingClick());
    EXPECT_EQ(b->GetIdleRequestCount(), 0);
    // The wait runs past the point at which the press would have ended, so a click surviving the
    // detach would show as a value of 1.
    RunIdle(200ms);
    EXPECT_EQ(b->GetValue(), 0.0);
    // Back in a tree, a new simulated click runs its full course.
    b->SetParent(RCPtr<LControl>(top.Get()));
    b->SimulateClick();
    RunIdle(200ms);
    EXPECT_EQ(b->GetValue(), 1.0);
}

TEST_F(ButtonTest, ToolTipIsTheWholeTextOnlyWhileTheLabelIsCut)
{
    Testing::RecordingRenderer measure;
    // The source hands out a pointer to the local renderer, so it has to be reset to null before
    // the test returns; otherwise later measuring would use a dead object.
    LFont::SetMeasuringRendererSource([&measure] { return static_cast<LMeasurementRenderer*>(&measure); });
    RCPtr<LButton> b = MakeButton(ButtonDescriptor(u"b").Text(u"TOOLTIP", u"Does the thing"), {10, 10, 100, 20});
    const ConstRCPtr<LFont> font(LFont::GetFont(u"DejaVu Sans", 9, 0).Get());
    // Every look gets the font, so the width of the label does not depend on which look is active.
    for (uint32_t i = 0; i < b->GetLookCount(); ++i)
        b->GetLook(static_cast<int32_t>(i))->SetLabelFont(font);
    b->SetText(u"Go");
    EXPECT_EQ(b->GetToolTipText(), u"Does the thing");
    // This caption does not fit into 100 units, so the tooltip gives way to the whole caption;
    // "Go" fits and leaves the tooltip's own text.
    b->SetText(u"A caption far too long");
    EXPECT_EQ(b->GetToolTipText(), u"A caption far too long");
    LFont::SetMeasuringRendererSource(nullptr);
}

// --- multi-state button ---------------------------------------------------------------------

class MultiStateButtonTest : public StandardControlsTest {
protected:
    // Three states with seven looks each need the 21 looks passed to Make. The blank before the 3
    // is deliberate input: the number must be read despite it.
    RCPtr<LMultiStateButton> MakeThreeStates()
    {
        RCPtr<LMultiStateButton> m =
            Make<LMultiStateButton>(DescriptorBuilder(u"Framework.MultiStateButton", u"m")
                                        .Param(u"AUTO_VALUE_SET", u"true")
                                        .Param(u"NUMBER_OF_STATES", u" 3"),
                                    {10, 10, 60, 20}, 21);
        m->UpdateLook();
        return m;
    }
};

TEST_F(MultiStateButtonTest, ClicksCycleThroughTheStatesAndTheirLooks)
{
    RCPtr<LMultiStateButton> m = MakeThreeStates();
    EXPECT_EQ(m->GetActiveLookIndex(), 0);
    std::vector<uint32_t> states;
    std::vector<int32_t> looks;
    for (int i = 0; i < 4; ++i) {
        // Clears the conditions so that the state alone decides the look, which is then 7 times
        // the state.
        m->SetConditionState(0x3FF, false);
        m->OnLeftClick(LeftClick());
        states.push_back(m->GetState());
        looks.push_back(m->GetActiveLookIndex());
    }
    // With three states the click after state 2 wraps around to 0.
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 2, 0, 1}));
    EXPECT_EQ(looks, (std::vector<int32_t>{7, 14, 0, 7}));
    // The value is the state divided by the highest state, here 1 / 2.
    EXPECT_DOUBLE_EQ(m->GetValue(), 0.5) << "state 1 of 0..2";

    // Each state's own hover, pressed, focused and disabled looks.
    m->SetScaledValue(2);
    // The bits add up from here on. State 2 starts at look 14, so hover is 14 + 1, pressed 14 + 2
    // and, with the focus added, 14 + 5. Disabling gives 14 + 6 although the other bits are still
    // set.
    m->SetConditionState(kOver, true);
    EXPECT_EQ(m->GetActiveLookIndex(), 15);
    m->SetConditionState(kHeld | kLeft, true);
    EXPECT_EQ(m->GetActiveLookIndex(), 16);
    m->SetConditionState(kFocus, true);
    EXPECT_EQ(m->GetActiveLookIndex(), 19);
    m->SetEnabled(false);
    EXPECT_EQ(m->GetActiveLookIndex(), 20);
}

TEST_F(MultiStateButtonTest, IsNeverRadioAndShowsTheStatesPressedLookWhenClickedByEnter)
{
    RCPtr<LMultiStateButton> m = MakeThreeStates();
    // Only turning radio on is refused; turning it off asks for what already holds and succeeds.
    EXPECT_EQ(m->SetIsRadio(true), E_FAIL);
    EXPECT_EQ(m->SetIsRadio(false), 0);
    EXPECT_FALSE(m->GetIsRadio());

    m->SetScaledValue(1);
    m->SetFocus(true);
    root->HandleKey(KeyDown(0x0D));
    // Unlike the plain button, which shows its unfocused pressed look during a simulated click,
    // this one shows the focused pressed look.
    EXPECT_EQ(m->GetActiveLookIndex(), 7 + 5) << "state 1, focused, pressed";
    RunIdle(150ms);
    EXPECT_EQ(m->GetState(), 2u);
    EXPECT_EQ(m->GetActiveLookIndex(), 14 + 3) << "state 2, focused";
}

TEST_F(MultiStateButtonTest, WithoutANumberOfStatesTheValueStays)
{
    RCPtr<LMultiStateButton> m = Make<LMultiStateButton>(
        DescriptorBuilder(u"Framework.MultiStateButton", u"m").Param(u"AUTO_VALUE_SET", u"true"), {10, 10, 60, 20}, 7);
    // AUTO_VALUE_SET is on, so the click would advance the value if there were states to cycle
    // through.
    m->OnLeftClick(LeftClick());
    EXPECT_EQ(m->GetValue(), 0.0);
}

} // namespace
} // namespace HY::ControlsTesting
