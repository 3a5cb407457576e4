// The slider and the centred slider: the thumb's place on tracks in every direction and with the
// square law, a track whose ends coincide, press and hold on the track in virtual time, the thumb
// drag with a value set meanwhile, keys, wheel and reset clicks, and the centred bounds.
#include <cmath>
#include <map>
#include <string>
#include <stdexcept>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Controls/CenteredSlider.h"
#include "Device/ZIRurivarov/Controls/Slider.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY::ScrollTesting {
namespace {

constexpr double kStep = 1.0 / 127.0;

// Logs "ID" for the slider's notifications, with the value or the capture flag they carry.
class SliderLog : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        std::string line = Narrow(n->GetID());
        const LRefCountedObject* p = n->GetParameter().Get();
        if (const auto* value = dynamic_cast<const LValueParam*>(p))
            line += " " + std::to_string(std::lround(value->normalizedValue * 1000));
        else if (const auto* flag = dynamic_cast<const LHolder<bool>*>(p))
            line += flag->Get() ? " true" : " false";
        else if (p == nullptr)
            line += " none";
        lines.push_back(line);
        return 0;
    }
    Strings lines;
};

class SliderTest : public ScrollControlsTest {
protected:
    SliderTest()
    {
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(u"Framework.Slider", &LControl::Create<LSlider>);
        f.RegisterControlClass(u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>);
        f.RegisterControlClass(u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>);
    }

    // A slider of the class at (x, y) of the window, 200 x 200, whose 13 x 13 markers stand at
    // start and end of its client area.
    static DescriptorBuilder SliderOf(const char16_t* cls, const std::string& name, double x, double y, PointD start,
                                      PointD end)
    {
        DescriptorBuilder slider = Part(cls, name, x, y, 200, 200);
        slider.Child(Part(u"Framework.Button", "thumbStart", start.x, start.y, 13, 13))
            .Child(Part(u"Framework.Button", "thumbEnd", end.x, end.y, 13, 13));
        return slider;
    }
    RCPtr<LSlider> MakeSlider(const std::string& name, PointD start, PointD end, double x = 0, double y = 0)
    {
        RCPtr<LSlider> slider = Create<LSlider>(SliderOf(u"Framework.Slider", name, x, y, start, end));
        EXPECT_TRUE(slider && slider->GetThumb());
        return slider;
    }
    static PointL ThumbAt(const LSlider& slider)
    {
        const RectD& b = slider.GetThumb()->GetBounds();
        return PointD{b.x, b.y}.ToPoint();
    }
    RCPtr<SliderLog> Listen(LSlider& slider)
    {
        RCPtr<SliderLog> log(new SliderLog);
        for (const char16_t* id : {u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE_CAPTURE", u"NID_VALUE_CHANGE_KEY_DOWN",
                                   u"NID_VALUE_CHANGE_KEY_UP"})
            slider.AddClient(RCPtr<LNotificationClient>(log.Get()), id);
        return log;
    }
    // A press and release at the point with the modifiers; the press may be the second of a double click.
    void Click(int32_t x, int32_t y, uint32_t modifiers, bool doubleClick = false)
    {
        window.mouse = {x, y};
        window.buttons |= 1;
        root->HandleMouseButton(doubleClick ? kMouseDoubleClick : kMouseDown, 1, modifiers, {x, y});
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, modifiers, {x, y});
    }
    void IdleAfter(std::chrono::milliseconds t)
    {
        clock.Advance(t);
        root->ProcessQueues(true);
    }
};

TEST_F(SliderTest, MakesAButtonThumbAndHidesTheMarkers)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0});
    const RCPtr<LButton>& thumb = slider->GetThumb();
    EXPECT_EQ(thumb->GetName(), u"thumb");
    EXPECT_TRUE(thumb->IsShowing(true));
    EXPECT_TRUE(thumb->GetShowPressedWhileHeld());
    EXPECT_EQ(thumb->GetWidth(), 13);
    EXPECT_FALSE(slider->GetThumbStart()->IsShowing(false));
    EXPECT_FALSE(slider->GetThumbEnd()->IsShowing(false));
    EXPECT_EQ(slider->GetHotSpot(), (PointL{7, 7})) << "half of 13, rounded away from zero";
    EXPECT_DOUBLE_EQ(slider->NormalizedToValue(1.0), 127.0);

    // Start-up registers the two classes and the bounds' plain panel.
    const std::map<std::u16string, ControlCreateFunction> expected = {
        {u"Framework.Slider", &LControl::Create<LSlider>},
        {u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>},
        {u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>}};
    std::map<std::u16string, ControlCreateFunction> registered;
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable()) {
        if (expected.count(r.name) != 0)
            registered.try_emplace(r.name, r.creator);
    }
    EXPECT_EQ(registered, expected);
}

// Where the thumb stands for a value, and the value of that place, on every kind of track.
TEST_F(SliderTest, ThumbFollowsTheValueAlongTheTrack)
{
    struct Case {
        const char* what;
        PointD start;
        PointD end;
        bool squareLaw;
        double value;
        PointL thumb;
    };
    const Case cases[] = {
        {"across, middle", {0, 0}, {100, 0}, false, 0.5, {50, 0}},
        {"across, start", {0, 0}, {100, 0}, false, 0.0, {0, 0}},
        {"across, end", {0, 0}, {100, 0}, false, 1.0, {100, 0}},
        {"square law", {0, 0}, {100, 0}, true, 0.5, {71, 0}},
        {"square law, a quarter", {0, 0}, {100, 0}, true, 0.25, {50, 0}},
        {"upright, value 0 at the bottom", {0, 100}, {0, 0}, false, 0.25, {0, 75}},
        {"upright, down", {10, 20}, {10, 120}, false, 0.333, {10, 53}},
        {"diagonal", {0, 0}, {100, 50}, false, 0.5, {50, 25}},
        {"diagonal, square law", {0, 0}, {100, 50}, true, 0.81, {90, 45}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LSlider> slider = MakeSlider("s" + std::to_string(index++), c.start, c.end);
        slider->SetValue(c.value);
        slider->SetSquareLawTrack(c.squareLaw);
        EXPECT_EQ(ThumbAt(*slider), c.thumb);
        const double measured = slider->PositionToNormalized(c.thumb.x, c.thumb.y);
        EXPECT_NEAR(measured, c.value, 0.011);
        slider->SetVisible(false);
    }
}

// The point of the track nearest the pointer: the foot of the perpendicular, inside the track's box.
TEST_F(SliderTest, ConstrainsThePointerToTheTrack)
{
    struct Case {
        const char* what;
        PointD end;
        PointL pointer;
        PointL onTrack;
    };
    const Case cases[] = {
        {"across keeps the row", {100, 0}, {30, 40}, {30, 0}},
        {"across, past the end", {100, 0}, {130, -5}, {100, 0}},
        {"upright keeps the column", {0, 100}, {30, 40}, {0, 40}},
        {"upright, before the start", {0, 100}, {3, -20}, {0, 0}},
        {"diagonal foot", {100, 50}, {60, 10}, {52, 26}},
        {"diagonal, past the end", {100, 50}, {300, 200}, {100, 50}},
        {"diagonal, before the start", {100, 50}, {-40, -40}, {0, 0}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LSlider> slider = MakeSlider("s" + std::to_string(index++), {0, 0}, c.end);
        EXPECT_EQ(slider->ConstrainToTrack(c.pointer.x, c.pointer.y), c.onTrack);
        slider->SetVisible(false);
    }
}

// Start and end on one point: the track has no length to measure a place against, and no
// gesture on it may move the value (a click used to walk it up by a tenth, as if the pointer
// were infinitely far along).
TEST_F(SliderTest, ATrackWithoutLengthLeavesTheValueToKeysAndWheel)
{
    for (bool squareLaw : {false, true}) {
        SCOPED_TRACE(squareLaw);
        RCPtr<LSlider> slider = MakeSlider(squareLaw ? "square" : "linear", {40, 40}, {40, 40});
        slider->SetSquareLawTrack(squareLaw);
        slider->SetValue(0.5);
        const double measured = slider->PositionToNormalized(90, 40);
        EXPECT_TRUE(std::isfinite(measured));
        EXPECT_DOUBLE_EQ(measured, 0.5);
        // A click beside the thumb, a press held there, and a drag of the thumb.
        clock.Advance(1s);
        Press(150, 47);
        IdleAfter(500ms);
        Release(150, 47);
        clock.Advance(1s);
        Press(46, 46);
        Move(60, 60);
        Move(120, 90);
        Release(120, 90);
        EXPECT_DOUBLE_EQ(slider->GetValue(), 0.5);
        EXPECT_EQ(ThumbAt(*slider), (PointL{40, 40}));
        Wheel(100, 100, 0, LMouseWheelParam::kAwayFromUser);
        EXPECT_DOUBLE_EQ(slider->GetValue(), slider->ValueToNormalized(64.5));
        slider->SetVisible(false);
    }
}

// Holding the left button on the track walks the thumb toward the pointer by a tenth of the range,
// first after 0.3 s and then every 0.1 s, never past it; with the pointer off the slider the walk
// waits.
TEST_F(SliderTest, PressAndHoldStepsTowardThePointer)
{
    // Across from x 0 to 100 of the slider at (50, 50); the hot spot is (7, 7).
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0}, 50, 50);
    // Where the hot spot stands at 0.55.
    const int32_t x = 50 + 55 + 7;
    const int32_t y = 50 + 7;
    Press(x, y);
    EXPECT_TRUE(slider->IsAutoRepeatArmed()) << "held from the press, without moving";
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.0);
    IdleAfter(290ms);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.0);
    IdleAfter(20ms);
    EXPECT_NEAR(slider->GetValue(), 0.1, 1e-12) << "the first step after 0.3 s";
    IdleAfter(70ms);
    EXPECT_NEAR(slider->GetValue(), 0.1, 1e-12);
    IdleAfter(40ms);
    EXPECT_NEAR(slider->GetValue(), 0.2, 1e-12) << "then every 0.1 s";
    // Off the slider the walk waits, however long, and goes on where it stopped.
    Move(x, 300);
    IdleAfter(1000ms);
    EXPECT_NEAR(slider->GetValue(), 0.2, 1e-12);
    Move(x, y);
    IdleAfter(60ms);
    EXPECT_NEAR(slider->GetValue(), 0.2, 1e-12);
    IdleAfter(60ms);
    EXPECT_NEAR(slider->GetValue(), 0.3, 1e-12);
    for (double expected : {0.4, 0.5, 0.55, 0.55, 0.55}) {
        IdleAfter(110ms);
        EXPECT_NEAR(slider->GetValue(), expected, 1e-12) << "at the pointer, never past it";
    }
    Release(x, y);
    EXPECT_NEAR(slider->GetValue(), 0.55, 1e-12) << "the release's click finds the thumb at the pointer";
    EXPECT_FALSE(slider->IsAutoRepeatArmed());
    EXPECT_FALSE(slider->IsRegisteredForIdle());

    // A click before the thumb steps back once.
    clock.Advance(1s);
    Press(50 + 10 + 7, y);
    Release(50 + 10 + 7, y);
    EXPECT_NEAR(slider->GetValue(), 0.45, 1e-12);
}

// The drag announces itself, the thumb follows the pointer along the track, a value set from
// outside meanwhile waits for the release and is in force before the drag's end is announced.
TEST_F(SliderTest, ThumbDragDefersAValueSetMeanwhile)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0}, 50, 50);
    RCPtr<SliderLog> log = Listen(*slider);
    // Grab the thumb 5 units inside.
    Press(55, 55);
    Move(56, 55);
    EXPECT_TRUE(slider->IsDragging());
    EXPECT_EQ(ThumbAt(*slider), (PointL{1, 0}));
    Move(55 + 50, 70);
    EXPECT_EQ(ThumbAt(*slider), (PointL{50, 0})) << "the row is kept";
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.5);
    EXPECT_DOUBLE_EQ(slider->SetValue(0.9), 0.5) << "from outside: it waits";
    EXPECT_DOUBLE_EQ(slider->GetPendingValue(), 0.9);
    EXPECT_EQ(ThumbAt(*slider), (PointL{50, 0}));
    Move(400, 55);
    EXPECT_EQ(ThumbAt(*slider), (PointL{100, 0})) << "held at the end";
    EXPECT_DOUBLE_EQ(slider->GetValue(), 1.0);
    Release(400, 55);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.9);
    EXPECT_EQ(ThumbAt(*slider), (PointL{90, 0}));
    EXPECT_EQ(log->lines, (Strings{"NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE 10", "NID_VALUE_CHANGE 500",
                                   "NID_VALUE_CHANGE 1000", "NID_VALUE_CHANGE 900", "NID_VALUE_CHANGE_CAPTURE false"}));

    // Announcing on release sends the value once more; a pending value outside 0..1 is dropped.
    log->lines.clear();
    slider->SetAnnounceOnRelease(true);
    clock.Advance(1s);
    Press(50 + 90 + 5, 55);
    Move(50 + 80 + 5, 55);
    slider->SetValue(1.5);
    Release(50 + 80 + 5, 55);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.8);
    EXPECT_EQ(log->lines, (Strings{"NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE 800",
                                   "NID_VALUE_CHANGE_CAPTURE false", "NID_VALUE_CHANGE 800"}));
}

// With a step fraction one movement of the pointer moves the value by that much at most, and the
// thumb to that value's place; the movements after it draw the thumb on toward the pointer.
TEST_F(SliderTest, AStepFractionLimitsWhatOneMovementOfADragMoves)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0}, 50, 50);
    EXPECT_EQ(slider->GetStepFraction(), 1.0) << "unlimited unless set";
    slider->SetStepFraction(0.25);
    Press(55, 55);
    Move(56, 55);
    ASSERT_TRUE(slider->IsDragging());
    const struct {
        int32_t pointer;
        double value;
        int32_t thumb;
    } moves[] = {{95, 0.26, 26}, {96, 0.51, 51}, {97, 0.76, 76}, {98, 0.93, 93}, {10, 0.68, 68}};
    for (const auto& m : moves) {
        Move(50 + m.pointer, 55);
        EXPECT_NEAR(slider->GetValue(), m.value, 1e-9) << m.pointer;
        EXPECT_EQ(ThumbAt(*slider), (PointL{m.thumb, 0})) << m.pointer;
    }
    Release(60, 55);
}

TEST_F(SliderTest, ADiagonalThumbFollowsTheFootOfThePointer)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 50}, 50, 50);
    Press(50, 50);
    Move(51, 51);
    Move(50 + 60, 50 + 10);
    EXPECT_EQ(ThumbAt(*slider), (PointL{52, 26}));
    EXPECT_NEAR(slider->GetValue(), 0.52, 1e-9);
    Release(50 + 60, 50 + 10);
}

// Arrow keys reach the slider from its focused thumb: Right and Up +1, Left and Down -1 in mapped
// units; one KEY_DOWN per held key, KEY_UP at its release or when the focus leaves.
TEST_F(SliderTest, ArrowKeysAndWheelStepOneMappedUnit)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0}, 50, 50);
    RCPtr<Probe> other = Add(top, "other", {300, 300, 20, 20});
    RCPtr<SliderLog> log = Listen(*slider);
    slider->SetFocus(true);
    ASSERT_EQ(Focus(), slider->GetThumb().Get());
    auto key = [&](uint32_t vk, bool down, uint32_t modifiers = 0) {
        root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(vk, down, false, modifiers), true));
    };
    key(0x27, true); // Right
    EXPECT_DOUBLE_EQ(slider->GetValue(), kStep);
    key(0x26, true); // Up, Right still held
    EXPECT_DOUBLE_EQ(slider->GetValue(), 2 * kStep);
    key(0x26, false);
    key(0x25, true); // Left
    key(0x28, true); // Down
    EXPECT_NEAR(slider->GetValue(), 0, 1e-12);
    key(0x26, true, KeyCode::kShift); // not the slider's
    key(0x28, true, KeyCode::kCtrl);
    EXPECT_NEAR(slider->GetValue(), 0, 1e-12);
    EXPECT_EQ(log->lines, (Strings{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE 8", "NID_VALUE_CHANGE 16",
                                   "NID_VALUE_CHANGE_KEY_UP", "NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE 8",
                                   "NID_VALUE_CHANGE 0"}));
    log->lines.clear();
    other->SetFocus(true);
    EXPECT_EQ(log->lines, (Strings{"NID_VALUE_CHANGE_KEY_UP none"})) << "the focus left with Down held";

    // One notch up or right +1, down or left -1, wherever the pointer is over the slider.
    struct Notch {
        int32_t direction;
        double after;
    };
    const Notch notches[] = {{LMouseWheelParam::kAwayFromUser, 1},
                             {LMouseWheelParam::kHorizontalPositive, 2},
                             {LMouseWheelParam::kTowardsUser, 1},
                             {LMouseWheelParam::kHorizontalNegative, 0}};
    for (const Notch& n : notches) {
        Wheel(150, 150, 0, n.direction);
        EXPECT_NEAR(slider->NormalizedToValue(slider->GetValue()), n.after, 1e-9) << n.direction;
    }
}

// With a reset value enabled, a double click or a Ctrl click restores it, on the track (after the
// click's step) and on the thumb.
TEST_F(SliderTest, ResetClicks)
{
    RCPtr<LSlider> slider = MakeSlider("s", {0, 0}, {100, 0}, 50, 50);
    slider->SetValue(0.9);
    Click(60, 55, KeyCode::kCtrl);
    EXPECT_NEAR(slider->GetValue(), 0.8, 1e-12) << "reset is off: the click steps";
    slider->SetResetValue(0.5, true);
    clock.Advance(1s);
    Click(60, 55, KeyCode::kCtrl);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.5) << "Ctrl on the track";
    slider->SetValue(0.2);
    clock.Advance(1s);
    Click(50 + 20 + 5, 55, 0);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.2) << "a plain click on the thumb";
    Click(50 + 20 + 5, 55, 0, true);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.5) << "a double click on the thumb";
    slider->SetValue(0.2);
    clock.Advance(1s);
    Click(50 + 20 + 5, 55, KeyCode::kCtrl);
    EXPECT_DOUBLE_EQ(slider->GetValue(), 0.5) << "Ctrl on the thumb";
}

// The bounds stand at the thumb's centre along an across or upright track and follow it through
// values and drags; they and their fills let the pointer through to what lies under them.
TEST_F(SliderTest, CentredBoundsFollowTheThumbCentre)
{
    auto centred = [](const std::string& name, double x, PointD end) {
        DescriptorBuilder slider = SliderOf(u"Framework.CenteredSlider", name, x, 0, {0, 0}, end);
        for (const char* bound : {"lowRangeBounds", "highRangeBounds"})
            slider.Child(Part(u"Framework.CenteredSliderBounds", bound, 0, 0, 40, 4)
                             .Child(Part(u"Framework.CenteredSliderBounds", "fill", 0, 0, 40, 4)));
        return slider;
    };
    RCPtr<LCenteredSlider> across = Create<LCenteredSlider>(centred("across", 0, {100, 0}));
    RCPtr<LCenteredSlider> upright = Create<LCenteredSlider>(centred("upright", 200, {0, 100}));
    ASSERT_TRUE(across && upright && across->GetLowBounds() && across->GetHighBounds());
    auto boundAt = [](const LCenteredSlider& s, int axis) {
        const RectD& low = s.GetLowBounds()->GetBounds();
        const RectD& high = s.GetHighBounds()->GetBounds();
        EXPECT_EQ(low.x, high.x);
        EXPECT_EQ(low.y, high.y);
        return axis == 0 ? low.x : low.y;
    };
    EXPECT_EQ(boundAt(*across, 0), 7) << "value 0: the thumb's centre (6.5) at the start, in whole units";
    across->SetValue(0.5);
    EXPECT_EQ(boundAt(*across, 0), 57);
    EXPECT_EQ(boundAt(*across, 1), 0) << "across: only x follows";
    // Beside the thumb, on the bound and its fill, the pointer finds the track.
    PointL local;
    EXPECT_EQ(root->GetControlAtPoint({80, 2}, local, false).Get(), static_cast<LControl*>(across.Get()));
    upright->SetValue(0.2);
    EXPECT_EQ(boundAt(*upright, 1), 27);
    EXPECT_EQ(boundAt(*upright, 0), 0);

    // Dragged: the thumb from 50 to 80.
    Press(55, 5);
    Move(56, 5);
    Move(85, 5);
    EXPECT_EQ(boundAt(*across, 0), 87);
    Release(85, 5);
}

// A centred slider without "thumbStart" has no thumb: it is made and stays inert, as any control
// without its parts; asked directly to place its bounds it reports the missing thumb.
TEST_F(SliderTest, ACentredSliderWithoutThumbReportsItOnlyWhenAsked)
{
    RCPtr<LCenteredSlider> bare = Create<LCenteredSlider>(Part(u"Framework.CenteredSlider", "bare", 0, 0, 50, 50));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->GetThumb());
    bare->SetValue(0.5);
    EXPECT_DOUBLE_EQ(bare->GetValue(), 0.5);
    try {
        bare->SetBoundsPosFromThumbPos();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Runtime Error : Null Pointer : Thumb Child was not created. : "
                             "HY::LCenteredSlider::SetBoundsPosFromThumbPos : Device/ZIRurivarov/Controls/CenteredSlider.cpp",
                             0),
                  0u)
            << text;
    }
}

} // namespace
} // namespace HY::ScrollTesting
