// Buttons in their states, a multi-state button and labels drawn through the GDI+ renderer: each
// state shows its own face, and the captions are there. With ZQ5100_SCREENSHOT_DIR set, the
// picture is written there for a person to look at.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;

// The six buttons reach x = 8 + 78 * 5 + 72 = 470 and the lower label ends at y = 72 + 24 = 96, so
// all that the test places fits in 480 by 110.
constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 110;
// The checks mask their expected faces with 0xFFFFFF, since the picture's pixels are compared
// without the alpha byte.
constexpr uint32_t kWindowFace = 0xFF283038;

// Off faces grey, on faces blue; hover lighter, pressed darker, disabled dim. The focused looks
// are inset by two units, so that the window shows round them as a frame.
constexpr uint32_t kButtonFaces[LButton::kButtonLookCount] = {
    0xFFA0A8B0, 0xFFC8D0D8, 0xFF687078, 0xFFA0A8B0, 0xFFC8D0D8, 0xFF687078, 0xFF505458,
    0xFF4F8FE0, 0xFF80B0F0, 0xFF2C5CA0, 0xFF4F8FE0, 0xFF80B0F0, 0xFF2C5CA0, 0xFF3A4A60,
};

class StandardControlsScreenTest : public ::testing::Test {
protected:
    // The class names must be registered before Make asks the factory for a control by the same
    // name.
    StandardControlsScreenTest()
    {
        env.factory->RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.factory->RegisterControlClass(u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>);
        env.factory->RegisterControlClass(u"Framework.Label", &LControl::Create<LLabel>);
    }

    // Looks are added in the order of the faces, so face i becomes look i; a wrong order would
    // give a state another state's colour.
    template <class T>
    RCPtr<T> Make(const char16_t* className, const char16_t* name, const RectD& bounds, const char16_t* text,
                  const std::vector<uint32_t>& faces)
    {
        RCPtr<LControl> out;
        env.factory->CreateControl(out, DescriptorBuilder(className, name).Get(), top);
        RCPtr<T> control(dynamic_cast<T*>(out.Get()));
        control->SetBounds(bounds);
        for (size_t i = 0; i < faces.size(); ++i) {
            // Only the button's own face list has focused looks, at 3 to 5 and 10 to 12. Their
            // colours repeat those three places earlier, so the inset is all that tells a focused
            // look from a plain one.
            const bool focused = faces == std::vector<uint32_t>(std::begin(kButtonFaces), std::end(kButtonFaces)) &&
                                 ((i >= 3 && i <= 5) || (i >= 10 && i <= 12));
            const int32_t inset = focused ? 2 : 0;
            // With an inset of 2, a 72 by 24 button is filled over 68 by 20 only; with 0 the face
            // covers it whole.
            RCPtr<LLook> look = Testing::SolidLook(faces[i], {0, inset, inset, -inset, -inset}, true);
            look->SetLabelFont(font);
            control->AddLook(look);
        }
        control->SetText(text);
        return control;
    }

    // Members are built in this order: top is made by screen, so it must stay declared after it,
    // and it is then released first.
    Testing::DescriptorEnvironment env;
    ConstRCPtr<LFont> font{LFont::GetFont(u"DejaVu Sans", 9, 0).Get()};
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    RCPtr<LControl> top = screen.MakeTop(kWindowFace);
};

TEST_F(StandardControlsScreenTest, ButtonStatesAndLabelsAreVisibleAndLegible)
{
    const std::vector<uint32_t> faces(std::begin(kButtonFaces), std::end(kButtonFaces));
    constexpr uint32_t kPressedBits =
        LControl::kConditionMouseOver | LControl::kConditionCaptured | LControl::kConditionLeftPressed;
    struct State {
        const char16_t* name;
        const char16_t* text;
        double value;
        uint32_t bits;
        bool enabled;
        uint32_t look;
    };
    // The look is both the index expected from the button and the index into kButtonFaces for the
    // pixel check, so each row is tested twice.
    const State states[] = {
        {u"off", u"Off", 0, 0, true, LButton::kLookOff},
        {u"hover", u"Hover", 0, LControl::kConditionMouseOver, true, LButton::kLookOffHover},
        {u"pressed", u"Pressed", 0, kPressedBits, true, LButton::kLookOffPressed},
        {u"on", u"On", 1, 0, true, LButton::kLookOn},
        {u"focused", u"Focused", 1, LControl::kConditionHasFocus, true, LButton::kLookOnFocused},
        {u"disabled", u"Disabled", 1, 0, false, LButton::kLookOnDisabled},
    };
    std::vector<RCPtr<LButton>> buttons;
    for (size_t i = 0; i < std::size(states); ++i) {
        const State& s = states[i];
        // The buttons start at x = 8, 86, 164, 242, 320 and 398, each 72 wide with a gap of 6.
        RCPtr<LButton> b = Make<LButton>(u"Framework.Button", s.name, {8.0 + 78.0 * static_cast<double>(i), 8, 72, 24},
                                         s.text, faces);
        b->SetValue(s.value);
        b->SetEnabled(s.enabled);
        b->SetConditionState(s.bits, true);
        // Value, enabling and condition bits must be set before this, as the look is picked from
        // them. Asserting the index before painting separates a wrong choice of look from a wrong
        // drawing.
        b->UpdateLook();
        ASSERT_EQ(b->GetActiveLookIndex(), static_cast<int32_t>(s.look));
        buttons.push_back(b);
    }
    std::vector<uint32_t> stateFaces;
    // Each state's first look has its own colour, 0xE0A040, 0xE0C040 and 0xE0E040, and the other
    // looks are grey, so a wrong state and a wrong look within a state both show in the pixel.
    for (uint32_t state = 0; state < 3; ++state)
        for (uint32_t look = 0; look < LMultiStateButton::kLooksPerState; ++look)
            stateFaces.push_back(look == 0 ? 0xFFE0A040u + state * 0x2000u : 0xFF808080u);
    RCPtr<LMultiStateButton> cycle =
        Make<LMultiStateButton>(u"Framework.MultiStateButton", u"cycle", {8, 40, 90, 24}, u"State 2", stateFaces);
    cycle->SetValueMapping(0, 2, 0);
    cycle->SetScaledValue(2);
    const std::vector<uint32_t> labelFace = {0xFFE8ECF0};
    // Both labels have the same width and font, so only the length of the caption decides which
    // one is cut.
    RCPtr<LLabel> fits = Make<LLabel>(u"Framework.Label", u"fits", {110, 40, 180, 24}, u"Sample rate 48000 Hz", labelFace);
    RCPtr<LLabel> cut = Make<LLabel>(u"Framework.Label", u"cut", {110, 72, 180, 24},
                                     u"A caption far too long for this label", labelFace);
    fits->SetLookByIndex(0);
    cut->SetLookByIndex(0);

    const ScreenTesting::Picture pixels = screen.Paint();
    pixels.Save("buttons-and-labels-gdiplus.png");

    for (size_t i = 0; i < std::size(states); ++i) {
        SCOPED_TRACE(i);
        const int32_t x = 8 + 78 * static_cast<int32_t>(i);
        // The point lies 4 units in from the button's right and bottom edges, inside the focused
        // look's inset of 2, so one offset serves all the states.
        EXPECT_EQ(pixels.At(x + 68, 28), kButtonFaces[states[i].look] & 0xFFFFFF) << "the state's face";
        EXPECT_GT(pixels.Ink({x + 4, 8, 64, 24}), 10) << "the caption";
    }
    // Button 4 is the focused one, and this is its top left pixel at (320, 8), which the inset
    // face leaves uncovered.
    EXPECT_EQ(pixels.At(8 + 78 * 4, 8), kWindowFace & 0xFFFFFF) << "the window round the focused look";
    // State 2's face is 0xE0A040 + 2 * 0x2000 = 0xE0E040; the point is 4 units inside the right
    // and bottom edges of the button, which ends at (98, 64).
    EXPECT_EQ(pixels.At(94, 60), 0xE0E040u) << "state 2's face";
    EXPECT_GT(pixels.Ink({110, 40, 180, 24}), 40);
    EXPECT_TRUE(cut->IsLabelTextCut());
    EXPECT_FALSE(fits->IsLabelTextCut());
    // The tooltip gives the whole caption, although the label can draw only part of it.
    EXPECT_EQ(cut->GetToolTipText(), u"A caption far too long for this label");
}

} // namespace
} // namespace HY
