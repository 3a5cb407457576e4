// The knob: the linear gesture on its grid (and fine adjustment), the radial gesture, the frame
// shown for a value, the overlays, keys and wheel, values set during a drag, the reset click,
// knobs without looks or with a travel of one unit; and a knob and a tooltip drawn through the
// GDI+ renderer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ToolTipKnobFixture.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY::ControlTesting {
namespace {

using Strings = std::vector<std::string>;

std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// Logs "ID" or "ID value" for what the knob sends.
class Listener : public LNotificationClient {
public:
    explicit Listener(Strings& log) : log_(log) {}
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        std::string suffix;
        const LRefCountedObject* p = n->GetParameter().Get();
        if (const auto* flag = dynamic_cast<const LHolder<bool>*>(p))
            suffix = flag->Get() ? "true" : "false";
        else if (const auto* value = dynamic_cast<const LValueParam*>(p))
            suffix = std::to_string(value->value);
        else if (p == nullptr)
            suffix = "null";
        log_.push_back(suffix.empty() ? Narrow(n->GetID()) : Narrow(n->GetID()) + ' ' + suffix);
        return 0;
    }

private:
    Strings& log_;
};

class KnobTest : public ControlsFixture {
protected:
    KnobTest() { Start({}); }

    // A knob at (20, 20), 64 x 64, with the frames (the first looks), the entries after them (an
    // empty one is a gap) and the create parameters.
    RCPtr<LKnob> MakeKnob(int frames, const std::vector<std::pair<const char16_t*, const char16_t*>>& params = {},
                          const std::vector<RCPtr<LLookDescriptor>>& after = {})
    {
        Testing::DescriptorBuilder knob(u"Framework.Knob", u"knob");
        Place(knob.Get(), 20, 20, 64, 64);
        for (const auto& [name, value] : params)
            knob.Param(name, value);
        std::vector<RCPtr<LLookDescriptor>> looks;
        for (int i = 0; i < frames; ++i)
            looks.push_back(SolidEntry(0xFF000000u | static_cast<uint32_t>(i * 3)));
        looks.insert(looks.end(), after.begin(), after.end());
        if (!looks.empty())
            SetLooks(knob.Get(), looks);
        RCPtr<LKnob> created(dynamic_cast<LKnob*>(Create(knob.Get(), top).Get()));
        if (created) {
            listener = RCPtr<Listener>(new Listener(log));
            for (const char16_t* id : {u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE_CAPTURE", u"NID_VALUE_CHANGE_KEY_DOWN",
                                       u"NID_VALUE_CHANGE_KEY_UP"})
                created->AddClient(RCPtr<LNotificationClient>(listener.Get()), id);
        }
        return created;
    }

    // Mouse input as the window routes it, in window coordinates.
    void Press(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        window.mouse = {x, y};
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDown, 1, static_cast<uint32_t>(modifiers), {x, y});
    }
    void DoubleClick(int32_t x, int32_t y)
    {
        window.mouse = {x, y};
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDoubleClick, 1, 0, {x, y});
    }
    void Move(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        window.mouse = {x, y};
        root->HandleMouseMove({x, y}, static_cast<uint32_t>(modifiers));
    }
    void Release(int32_t x, int32_t y, int32_t modifiers = 0)
    {
        window.mouse = {x, y};
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, static_cast<uint32_t>(modifiers), {x, y});
    }
    // Window coordinates of a point at the angle (degrees clockwise from up) and distance from
    // the centre of the knob made by MakeKnob.
    static PointL AtAngle(double degrees, double radius = 24)
    {
        const double r = degrees * std::numbers::pi / 180.0;
        return {static_cast<int32_t>(std::lround(52 + radius * std::sin(r))),
                static_cast<int32_t>(std::lround(52 - radius * std::cos(r)))};
    }

    Strings log;
    RCPtr<Listener> listener;
};

// 64 frames and no parameters: a travel of round(128 / 64) x 64 = 128 units, so 127 units to
// the right turn the knob from 0 to 1; with Shift a quarter of that, on a grid of 511 steps.
TEST_F(KnobTest, LinearDragOnItsGridAndFineAdjust)
{
    struct Case {
        const char* what;
        int32_t dx, dy;
        bool shift;
        double expected;
    };
    const Case cases[] = {
        {"127 units right", 127, 0, false, 1.0},
        {"127 units up", 0, -127, false, 1.0},
        {"13 units right: the 128-unit grid", 13, 0, false, 13.0 / 127.0},
        {"127 units right with Shift", 127, 0, true, 128.0 / 511.0},
        {"10 units right with Shift: the 511-step grid", 10, 0, true, std::round(10.0 / 127 * 0.25 * 511) / 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LKnob> knob = MakeKnob(64);
        ASSERT_TRUE(knob);
        EXPECT_FALSE(knob->IsRadial());
        EXPECT_EQ(knob->GetLinearRange(), 128);
        env.system.SetKeyDown(0x10, c.shift);
        Press(30, 70);
        Move(30 + c.dx, 70 + c.dy);
        EXPECT_DOUBLE_EQ(knob->GetValue(), c.expected);
        Release(30 + c.dx, 70 + c.dy);
        env.system.SetKeyDown(0x10, false);
        knob->Detach();
    }
}

TEST_F(KnobTest, FrameShownForTheValueRoundsHalfAwayFromZero)
{
    struct Case {
        int frames;
        double value;
        int32_t frame;
    };
    for (const Case& c : {Case{11, 0.5, 5}, Case{11, 0.05, 1}, Case{11, 0.04, 0}, Case{11, 1.0, 10},
                          Case{64, 1.0, 63}, Case{1, 0.7, 0}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.value));
        RCPtr<LKnob> knob = MakeKnob(c.frames);
        EXPECT_EQ(knob->GetFrameCount(), c.frames);
        EXPECT_EQ(knob->GetActiveLookIndex(), 0) << "the frame of value 0 from the start";
        knob->SetValue(c.value);
        EXPECT_EQ(knob->GetActiveLookIndex(), c.frame);
        knob->Detach();
    }
}

// Start 225 and end 135: the end lies below the start, so the range runs through the top.
TEST_F(KnobTest, RadialGestureMapsTheAngleAndSplitsTheGap)
{
    RCPtr<LKnob> knob = MakeKnob(32, {{u"RADIAL_GESTURE_START_ANGLE", u"225"}, {u"RADIAL_GESTURE_END_ANGLE", u"135"}});
    ASSERT_TRUE(knob->IsRadial());
    EXPECT_EQ(knob->GetCentre(), (PointL{32, 32}));
    struct Case {
        double angle;
        double expected;
    };
    for (const Case& c : {Case{0, 0.5}, Case{225, 0.0}, Case{315, 90.0 / 270}, Case{90, 225.0 / 270},
                          Case{170, 1.0}, Case{200, 0.0}, Case{179, 1.0}}) {
        SCOPED_TRACE(c.angle);
        knob->SetValue(0.3);
        const PointL p = AtAngle(c.angle, 1000);
        EXPECT_EQ(knob->SetValueFromAngle(p.x - 20, p.y - 20), 0);
        EXPECT_NEAR(knob->GetValue(), c.expected, 1e-6);
    }
    // The centre itself has no angle.
    knob->SetValue(0.3);
    EXPECT_EQ(knob->SetValueFromAngle(32, 32), 1);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.3);

    // A drag: the press point counts at once, then the pointer follows round.
    log.clear();
    const PointL up = AtAngle(0);
    const PointL right = AtAngle(90);
    Press(up.x, up.y);
    Move(up.x, up.y - 1);
    EXPECT_NEAR(knob->GetValue(), 0.5, 1e-6);
    Move(right.x, right.y);
    EXPECT_NEAR(knob->GetValue(), 225.0 / 270, 1e-6);
    Release(right.x, right.y);
    EXPECT_EQ(log, (Strings{"NID_VALUE_CHANGE 63.500000", "NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE 105.833333",
                            "NID_VALUE_CHANGE_CAPTURE false"}));
}

TEST_F(KnobTest, CreateParametersAsRead)
{
    struct Case {
        const char* what;
        std::vector<std::pair<const char16_t*, const char16_t*>> params;
        bool radial;
        double start, end, fine;
        int32_t range;
    };
    const Case cases[] = {
        {"none", {}, false, 0, 0, 0.25, 128},
        {"a start of 360 is radial though it normalises to 0", {{u"RADIAL_GESTURE_START_ANGLE", u"360"}}, true, 0, 0,
         0.25, 0},
        {"negative and large angles", {{u"RADIAL_GESTURE_START_ANGLE", u"-90"}, {u"RADIAL_GESTURE_END_ANGLE", u"810"}},
         true, 270, 90, 0.25, 0},
        {"unparsable angle reads 0", {{u"RADIAL_GESTURE_START_ANGLE", u"left"}}, false, 0, 0, 0.25, 128},
        {"an angle that is not finite reads 0", {{u"RADIAL_GESTURE_END_ANGLE", u"inf"}}, false, 0, 0, 0.25, 128},
        {"fine 0.5, own range", {{u"FINE_ADJUST_MULTIPLIER", u"0.5"}, {u"LINEAR_GESTURE_FULL_RANGE", u"200"}}, false,
         0, 0, 0.5, 200},
        {"fine 0 means 0.25", {{u"FINE_ADJUST_MULTIPLIER", u"0"}}, false, 0, 0, 0.25, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LKnob> knob = MakeKnob(64, c.params);
        EXPECT_EQ(knob->IsRadial(), c.radial);
        EXPECT_DOUBLE_EQ(knob->GetStartAngle(), c.start);
        EXPECT_DOUBLE_EQ(knob->GetEndAngle(), c.end);
        EXPECT_DOUBLE_EQ(knob->GetFineMultiplier(), c.fine);
        EXPECT_EQ(knob->GetLinearRange(), c.range);
        EXPECT_DOUBLE_EQ(knob->NormalizedToValue(1.0), 127.0);
        knob->Detach();
    }
}

// A fine multiplier of 0.5 halves the delta with Shift; the angles stay as given.
TEST_F(KnobTest, FineMultiplierHalvesTheShiftDelta)
{
    RCPtr<LKnob> knob = MakeKnob(64, {{u"FINE_ADJUST_MULTIPLIER", u"0.5"}});
    Press(30, 70);
    Move(30 + 127, 70, KeyCode::kShift);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 128.0 / 255.0) << "0.5 on a grid of 128 / 0.5 - 1 steps";
    Release(30 + 127, 70);
    EXPECT_DOUBLE_EQ(knob->GetEndAngle(), 0.0);
}

// Without looks, or with a travel of one unit, the gesture still moves the value (no division
// by zero, no value that is not a number).
TEST_F(KnobTest, NoLooksOrATravelOfOneUnitDoNotDivideByZero)
{
    struct Case {
        const char* what;
        int frames;
        const char16_t* range;
        int32_t expectedRange;
        int32_t dx;
        bool shift;
        double expected;
    };
    // A travel below 2 acts as 2: one unit turns the knob from 0 to 1, or with Shift a quarter
    // of that on a grid of 2 / 0.25 - 1 = 7 steps.
    const Case cases[] = {
        {"no looks", 0, nullptr, 128, 127, false, 1.0},
        {"a travel of 1", 8, u"1", 1, 1, false, 1.0},
        {"a travel of 1 with Shift", 8, u"1", 1, 1, true, 2.0 / 7},
        {"a negative travel", 8, u"-5", -5, 1, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<const char16_t*, const char16_t*>> params;
        if (c.range != nullptr)
            params.push_back({u"LINEAR_GESTURE_FULL_RANGE", c.range});
        RCPtr<LKnob> knob = MakeKnob(c.frames, params);
        EXPECT_EQ(knob->GetFrameCount(), c.frames);
        EXPECT_EQ(knob->GetLinearRange(), c.expectedRange);
        knob->SetValue(0.5);
        knob->SetValue(0.0);
        Press(30, 70);
        Move(30 + c.dx, 70, c.shift ? int32_t{KeyCode::kShift} : 0);
        EXPECT_DOUBLE_EQ(knob->GetValue(), c.expected);
        Move(30 - 2 * c.dx, 70, c.shift ? int32_t{KeyCode::kShift} : 0);
        EXPECT_DOUBLE_EQ(knob->GetValue(), 0.0);
        Release(30, 70);
        knob->Detach();
    }
}

// [frame 0, frame 1, frame 2, gap, focus overlay, disabled overlay]: the overlay's client part
// lies over every frame while the state lasts; disabled wins over focus.
TEST_F(KnobTest, FocusAndDisabledOverlaysLieOverEveryFrame)
{
    RCPtr<LKnob> knob = MakeKnob(3, {}, {nullptr, SolidEntry(0x8000FF00), SolidEntry(0x80808080)});
    ASSERT_EQ(knob->GetFrameCount(), 3);
    EXPECT_EQ(knob->GetFocusLookIndex(), 4);
    EXPECT_EQ(knob->GetDisabledLookIndex(), 5);
    const LVisualPart* focus = knob->GetLook(4)->GetClientPart().Get();
    const LVisualPart* disabled = knob->GetLook(5)->GetClientPart().Get();
    auto overlays = [&](const LVisualPart* expected) {
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(knob->GetLook(i)->GetOverlayPart().Get(), expected) << "frame " << i;
    };
    overlays(nullptr);
    ASSERT_EQ(knob->SetFocus(true), 0);
    overlays(focus);
    knob->SetValue(1.0);
    EXPECT_EQ(knob->GetActiveLookIndex(), 2) << "the overlays are not frames";
    top->SetEnabled(false);
    ASSERT_TRUE(knob->HasFocus()) << "the top control has no parent to take the focus";
    overlays(disabled);
    top->SetEnabled(true);
    overlays(focus);
    knob->LoseFocus();
    overlays(nullptr);
    top->SetEnabled(false);
    overlays(disabled);
    top->SetEnabled(true);
    overlays(nullptr);

    // Without a gap entry there are no overlays: the looks are all frames.
    RCPtr<LKnob> plain = MakeKnob(5);
    EXPECT_EQ(plain->GetFocusLookIndex(), -1);
    EXPECT_EQ(plain->GetDisabledLookIndex(), -1);
}

RCPtr<LKeyParam> Key(uint32_t vk, bool down, uint32_t modifiers = 0)
{
    return LKeyParam::MakeKeyParam(LKeyParam::FromKey(vk, down, false, modifiers), true);
}

TEST_F(KnobTest, ArrowKeysAndWheelStepOneMappedUnit)
{
    RCPtr<LKnob> knob = MakeKnob(128);
    ASSERT_EQ(knob->SetFocus(true), 0);
    EXPECT_EQ(knob->HandleKey(Key(0x27, true)), 0); // Right
    EXPECT_EQ(knob->HandleKey(Key(0x26, true)), 0); // Up, the key still held
    EXPECT_DOUBLE_EQ(knob->NormalizedToValue(knob->GetValue()), 2.0);
    EXPECT_EQ(knob->HandleKey(Key(0x26, false)), 0);
    EXPECT_EQ(knob->HandleKey(Key(0x25, true)), 0); // Left
    EXPECT_EQ(knob->HandleKey(Key(0x28, true)), 0); // Down
    EXPECT_EQ(knob->HandleKey(Key(0x28, true)), 0); // at 0 already
    EXPECT_EQ(knob->HandleKey(Key(0x27, true, KeyCode::kShift)), 1) << "Shift+Right is not the knob's";
    EXPECT_EQ(knob->HandleKey(Key(0x41, true)), 1);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.0);
    EXPECT_EQ(log, (Strings{"NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE 1.000000", "NID_VALUE_CHANGE 2.000000",
                            "NID_VALUE_CHANGE_KEY_UP", "NID_VALUE_CHANGE_KEY_DOWN", "NID_VALUE_CHANGE 1.000000",
                            "NID_VALUE_CHANGE 0.000000"}));

    // The focus goes while a key is held: the knob lets the key go.
    log.clear();
    top->SetFocus(true);
    knob->LoseFocus();
    EXPECT_EQ(log, (Strings{"NID_VALUE_CHANGE_KEY_UP null"}));

    // The wheel: away from the user and to the right turn up.
    log.clear();
    RCPtr<LMouseWheelParam> wheel;
    for (int32_t direction : {1, 1, 0, 3, 2, 2}) {
        LMouseWheelParam::Create(wheel, 50, 50, 0, direction);
        EXPECT_EQ(direction < 2 ? knob->OnVerticalWheel(wheel) : knob->OnHorizontalWheel(wheel), 0);
    }
    EXPECT_DOUBLE_EQ(knob->NormalizedToValue(knob->GetValue()), 0.0);
    EXPECT_EQ(log.size(), 6u) << "every notch changes the value";
}

// A value set from outside during a drag waits for its end; the application's flags decide
// whether it is applied then and whether the end announces the value once more.
TEST_F(KnobTest, ValueSetDuringADragWaitsForItsEnd)
{
    struct Case {
        bool apply, announce;
        double after;
        Strings tail;
    };
    const Case cases[] = {
        {true, false, 0.3, {"NID_VALUE_CHANGE 38.100000", "NID_VALUE_CHANGE_CAPTURE false"}},
        {false, false, 10.0 / 127, {"NID_VALUE_CHANGE_CAPTURE false"}},
        {true, true, 0.3,
         {"NID_VALUE_CHANGE 38.100000", "NID_VALUE_CHANGE_CAPTURE false", "NID_VALUE_CHANGE 38.100000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.apply) + std::to_string(c.announce));
        RCPtr<LKnob> knob = MakeKnob(64);
        knob->SetApplyPendingOnRelease(c.apply);
        knob->SetAnnounceOnRelease(c.announce);
        log.clear();
        Press(30, 70);
        Move(40, 70);
        EXPECT_EQ(knob->SetValue(0.3), 10.0 / 127) << "the gesture keeps the value";
        EXPECT_DOUBLE_EQ(knob->GetPendingValue(), 0.3);
        Release(40, 70);
        EXPECT_DOUBLE_EQ(knob->GetValue(), c.after);
        EXPECT_DOUBLE_EQ(knob->GetPendingValue(), -1.0);
        Strings expected = {"NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE 10.000000"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(log, expected);
        knob->Detach();
    }
}

// A double click or a Shift click restores the reset value; the release that ends a Shift drag
// does not undo the fine adjustment.
TEST_F(KnobTest, ResetClickButNotAtTheEndOfADrag)
{
    RCPtr<LKnob> knob = MakeKnob(64);
    knob->SetResetValue(0.5, true);
    Press(30, 70);
    Release(30, 70);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.0) << "a plain click";
    Press(30, 70, KeyCode::kShift);
    Release(30, 70, KeyCode::kShift);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.5) << "a Shift click";
    knob->SetValue(0.0);
    Press(30, 70);
    Release(30, 70);
    DoubleClick(30, 70);
    Release(30, 70);
    EXPECT_DOUBLE_EQ(knob->GetValue(), 0.5) << "a double click";
    knob->SetValue(0.0);
    Press(30, 70, KeyCode::kShift);
    Move(40, 70, KeyCode::kShift);
    Release(40, 70, KeyCode::kShift);
    EXPECT_NEAR(knob->GetValue(), 10.0 / 127 * 0.25, 1.0 / 511) << "a fine drag keeps its value";
    knob->SetResetValue(0.5, false);
    Press(30, 70, KeyCode::kShift);
    Release(30, 70, KeyCode::kShift);
    EXPECT_NE(knob->GetValue(), 0.5) << "reset switched off";
}

// --- drawn through the GDI+ renderer ---------------------------------------------------------

constexpr int32_t kShotWidth = 240;
constexpr int32_t kShotHeight = 140;

// One frame of a knob strip: a grey disc with a light pointer line at the frame's angle, as a
// rendered knob image would be.
RCPtr<LLookDescriptor> KnobFrame(int frame, int frames, int size)
{
    RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({size, size}, RGBAColor::FromARGB(0x00000000));
    LBitmapData& pixels = *bitmap->GetPixelData();
    const double c = (size - 1) / 2.0;
    const double angle = (225.0 + 270.0 * frame / (frames - 1)) * std::numbers::pi / 180.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = x - c, dy = y - c, r = std::hypot(dx, dy);
            uint32_t argb = 0;
            if (r <= c - 1)
                argb = r >= c - 4 ? 0xFF20262Cu : 0xFF5A6470u;
            // Distance from the pointer's line, within the disc's outer half.
            const double along = dx * std::sin(angle) - dy * std::cos(angle);
            const double across = std::abs(dx * std::cos(angle) + dy * std::sin(angle));
            if (along > c * 0.35 && along < c - 5 && across < 2.0)
                argb = 0xFFF0F4F8u;
            *pixels.GetPixelAddress(x, y) = static_cast<int32_t>(argb);
        }
    }
    RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateFromBitmap(bitmap, kResizeCenter, 1.0f, {});
    return LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(part, {}), nullptr, nullptr));
}

class KnobScreenTest : public ControlsFixture {};

TEST_F(KnobScreenTest, KnobAndTooltipDrawnThroughGdiplus)
{
    // The tooltip: a pale box with a dark border and its text.
    Testing::DescriptorBuilder tip(u"Framework.ToolTip", u"toolTip");
    Place(tip.Get(), 0, 0, 120, 22);
    tip.Get()->GetLayout()->clip = false;
    {
        LNonClientList::DockedParts border;
        using D = LDockedPart;
        auto edge = [&](int32_t flags, D::DockingRecord r) {
            r.flags = flags;
            border.Add(ConstRCPtr<LDockedPart>(D::Create(Testing::Fill(0xFF303840), r)));
        };
        edge(D::kDockLeft | D::kDockTop | D::kDockRight, {0, 0, 0, 0, 0, false, 0, true, 1});
        edge(D::kDockLeft | D::kDockBottom | D::kDockRight, {0, 0, 0, 0, 0, false, 0, true, 1});
        edge(D::kDockLeft | D::kDockTop | D::kDockBottom, {0, 0, 0, 0, 0, true, 1, false, 0});
        edge(D::kDockRight | D::kDockTop | D::kDockBottom, {0, 0, 0, 0, 0, true, 1, false, 0});
        LLookTextDescriptor::Placement text;
        text.x = {0.0f, 5, 1.0f, -5, 0.0f};
        text.y = {0.0f, 0, 1.0f, 0, 0.5f};
        RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::CreateUnnamed(
            LDockedPart::Create(Testing::Fill(0xFFFFF8D8), {0, 1, 1, -1, -1}), LNonClientList::CreateUnnamed(border),
            RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(text, Testing::Fill(0xFF202020), nullptr)));
        SetLooks(tip.Get(), {LLookDescriptor::Create(base)});
    }
    LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
    Start({tip.Get()});
    top->AddLook(Testing::SolidLook(0xFF2A3038));
    top->SetLookByIndex(0);

    Testing::DescriptorBuilder knobDescriptor(u"Framework.Knob", u"knob");
    Place(knobDescriptor.Get(), 20, 20, 64, 64);
    std::vector<RCPtr<LLookDescriptor>> frames;
    for (int i = 0; i < 32; ++i)
        frames.push_back(KnobFrame(i, 32, 64));
    SetLooks(knobDescriptor.Get(), frames);
    RCPtr<LKnob> knob(dynamic_cast<LKnob*>(Create(knobDescriptor.Get(), top).Get()));
    ASSERT_TRUE(knob);
    knob->SetValue(0.75);
    knob->SetToolTipText(u"Output level");

    window.width = kShotWidth;
    window.height = kShotHeight;
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    // The pointer rests near the window's bottom-right corner: the tooltip is pulled inside.
    window.mouse = {200, 120};
    knob->ShowToolTip(true);
    LToolTip* shown = dynamic_cast<LToolTip*>(const_cast<LControl*>(knob->FindChild(u"toolTip")));
    ASSERT_NE(shown, nullptr);
    // The skin's font for the tooltip's text (the control base does not hand a control's font
    // to the looks of a skinned control).
    const RCPtr<LFont> font = LFont::GetFont(u"DejaVu Sans", 9, 0);
    shown->GetLook(0)->SetLabelFont(ConstRCPtr<LFont>(font.Get()));
    Advance(501);
    ASSERT_EQ(shown->GetDisplayState(), LToolTip::kShown);
    const PointL at = shown->GetRootPosition().ToPoint();
    EXPECT_EQ(at, (PointL{kShotWidth - 120, kShotHeight - 22}));

    const ScreenTesting::Picture pixels = ScreenTesting::PaintWindow(*renderer, *root, kShotWidth, kShotHeight);
    LFont::SetMeasuringRendererSource(nullptr);
    pixels.Save("tooltip-knob.png");

    // The tooltip's border reaches the window's right and bottom edges: nothing of it is cut.
    EXPECT_EQ(pixels.At(kShotWidth - 1, kShotHeight - 10), 0x303840u);
    EXPECT_EQ(pixels.At(kShotWidth - 60, kShotHeight - 1), 0x303840u);
    EXPECT_EQ(pixels.At(at.x, at.y + 10), 0x303840u);
    // Its text: dark ink on the pale box.
    EXPECT_GT(pixels.Count({at.x + 2, at.y + 2, 116, 18}, [](uint32_t p) { return (p & 0xFF) < 0x80; }), 60)
        << "the text was drawn";
    // The knob's frame for 0.75 (frame round(31 x 0.75) = 23): its pointer points right of up.
    EXPECT_EQ(knob->GetActiveLookIndex(), 23);
    EXPECT_EQ(pixels.At(20 + 32, 20 + 32), 0x5A6470u) << "the disc";
    const double a = (225.0 + 270.0 * 23 / 31) * std::numbers::pi / 180.0;
    const int32_t px = 20 + static_cast<int32_t>(std::lround(31.5 + 20 * std::sin(a)));
    const int32_t py = 20 + static_cast<int32_t>(std::lround(31.5 - 20 * std::cos(a)));
    EXPECT_EQ(pixels.At(px, py), 0xF0F4F8u) << "the pointer line";
}

} // namespace
} // namespace HY::ControlTesting
