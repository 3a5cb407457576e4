// A numeric up-down and a FIFO text panel drawn through the GDI+ renderer as a person sees them:
// the up-down's number in its field beside its two buttons, and the log's lines (one of them
// coloured by escapes) with two selected lines highlighted. With ZQ5100_SCREENSHOT_DIR set, the
// picture is written there.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/FiFoTextPanel.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY {
namespace NumericUpDownScreen {
namespace {

using ScrollTesting::Part;
using Testing::DescriptorBuilder;

// Checks by pixel what two composite controls look like once painted. Wear gives each part a flat
// face and one ink, the fixture registers the control classes and its Create builds a descriptor's
// control under one top control, and the test fills both controls before painting a single
// picture. The checks then count or sample pixels in fixed regions against colour thresholds, so
// they depend on the positions and colours chosen here and not on a stored image. The classes have
// to be registered before the first Create, and text, value and selection set before Paint.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 190;
constexpr uint32_t kWindowFace = 0xFF283038;
constexpr uint32_t kLogFace = 0xFF1E1E1E;

RCPtr<LLookDescriptorBase> FaceWithText(uint32_t face, uint32_t ink, float horizontal)
{
    LLookTextDescriptor::Placement p;
    // The 4 units kept free at the left are why the text regions counted below start at x 16 (12 +
    // 4) while the plain face is sampled at x 14.
    p.x = {0.0f, 4, 1.0f, -4, horizontal};
    p.y = {0.0f, 0, 1.0f, 0, 0.5f};
    RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Testing::Fill(ink), nullptr));
    return LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(face), {}), nullptr, text);
}

// Every look of the list the same face and text colour.
void Wear(DescriptorBuilder& d, uint32_t looks, uint32_t face, uint32_t ink, float horizontal = 0.0f)
{
    // One look for each index below the class's look count, so the colours do not change with the
    // state a control is painted in and the thresholds below hold for all of them.
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, looks);
    for (uint32_t i = 0; i < looks; ++i)
        list->Add(LLookDescriptor::Create(FaceWithText(face, ink, horizontal)));
    d.Get()->GetSkinDescriptor()->SetLookList(list);
}

class UpDownAndLogScreenTest : public ::testing::Test {
protected:
    UpDownAndLogScreenTest()
    {
        // The parts need their own registration: the up-down and the log name them by class in
        // their child descriptors.
        env.factory->RegisterControlClass(u"Framework.TextBox", &LControl::Create<LTextBox>);
        env.factory->RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.factory->RegisterControlClass(u"Framework.NumericUpDown", &LControl::Create<LNumericUpDown>);
        env.factory->RegisterControlClass(u"Framework.FiFoTextPanel", &LControl::Create<LFiFoTextPanel>);
    }

    template <class T>
    RCPtr<T> Create(const DescriptorBuilder& d, const RectD& bounds)
    {
        // The bounds given here replace whatever place the descriptor has. The cast gives null if
        // the class registered under the descriptor's name is not a T, which the test's
        // ASSERT_TRUE catches.
        RCPtr<LControl> out;
        env.factory->CreateControl(out, d.Get(), top);
        out->SetBounds(bounds);
        return RCPtr<T>(dynamic_cast<T*>(out.Get()));
    }

    Testing::DescriptorEnvironment env;
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    // Declared after screen because its initialiser calls it; members are also destroyed in
    // reverse, so top is released before the screen.
    RCPtr<LControl> top = screen.MakeTop(kWindowFace, true);
};

TEST_F(UpDownAndLogScreenTest, NumberButtonsLinesAndSelectionAreVisible)
{
    // The parts tile the up-down's 100 x 24: an 80 wide field, then two buttons 20 wide and 12
    // high, one above the other.
    DescriptorBuilder field = Part(u"Framework.TextBox", "textBox", 0, 0, 80, 24);
    Wear(field, LTextBox::kTextBoxLookCount, 0xFFFFFFFF, 0xFF000000);
    DescriptorBuilder up = Part(u"Framework.Button", "buttonUp", 80, 0, 20, 12);
    Wear(up, LButton::kButtonLookCount, 0xFF5A6A7A, 0xFFFFFFFF, 0.5f);
    DescriptorBuilder down = Part(u"Framework.Button", "buttonDown", 80, 12, 20, 12);
    Wear(down, LButton::kButtonLookCount, 0xFF4A5A6A, 0xFFFFFFFF, 0.5f);
    DescriptorBuilder upDown(u"Framework.NumericUpDown", u"upDown");
    upDown.Param(u"DECIMAL_PLACES", u"1").Param(u"RANGE_MAX", u"100").Child(field).Child(up).Child(down);
    RCPtr<LNumericUpDown> u = Create<LNumericUpDown>(upDown, {12, 12, 100, 24});
    ASSERT_TRUE(u);
    u->GetUpButton()->SetText(u"+");
    u->GetDownButton()->SetText(u"-");
    // SetValue takes a position from 0 to 1, so 42.5 in a range up to 100 goes in as 0.425; the
    // one decimal place makes it show as 42.5.
    u->SetValue(u->ValueToNormalized(42.5));

    // The one line box is the pattern for the pool: at 18 high it fits seven times into the
    // panel's 126, the count asserted below.
    DescriptorBuilder line = Part(u"Framework.TextBox", "TextBox0000", 0, 0, 296, 18);
    Wear(line, LTextBox::kTextBoxLookCount, kLogFace, 0xFFD0D0D0);
    DescriptorBuilder log(u"Framework.FiFoTextPanel", u"log");
    log.Child(line);
    RCPtr<LFiFoTextPanel> p = Create<LFiFoTextPanel>(log, {12, 48, 296, 126});
    ASSERT_TRUE(p);
    ASSERT_EQ(p->GetTextBoxPool().GetCount(), 7u);
    p->SetMaxLines(50);
    p->AppendLine(u"Device connected: ZQ5100");
    p->AppendLine(u"Sample rate 48000 Hz");
    p->AppendLine(u"\x1b[31mClock lost\x1b[0m, resynchronising");
    p->AppendLine(u"Buffer size 256 samples");
    p->AppendLine(u"Latency in 6.2 ms, out 6.9 ms");
    // Lines count from 0, so these are the second and third, and the second call adds to the
    // selection instead of replacing it.
    p->SelectLine(1);
    p->SelectLine(2);
    p->RefreshTextBoxes();

    const ScreenTesting::Picture pixels = screen.Paint();
    // Saved before the checks, so that a failing run can leave its picture as well.
    pixels.Save("numeric-up-down-and-fifo-gdiplus.png");
    // The low byte is blue: 0xFF on the field's white face, 0 in its black ink, so below 0x60
    // counts strokes and leaves out faint edges.
    EXPECT_GT(pixels.Count({16, 14, 60, 20}, [](uint32_t c) { return (c & 0xFF) < 0x60; }), 30) << "\"42.5\" in black";
    // The button faces have blue 0x7A and 0x6A, both under 0xC0, so only the white signs count.
    // The region starts at x 92, just past the white field.
    EXPECT_GT(pixels.Count({92, 12, 20, 24}, [](uint32_t c) { return (c & 0xFF) > 0xC0; }), 4) << "the buttons' signs";
    // Five lines fill the top five of seven boxes; lines 2 and 3 are highlighted.
    EXPECT_EQ(pixels.At(14, 48 + 2), kLogFace & 0xFFFFFFu) << "line 1 plain";
    EXPECT_GT(pixels.At(14, 48 + 18 + 2) & 0xFF, kLogFace & 0xFF) << "line 2 highlighted";
    EXPECT_GT(pixels.At(14, 48 + 36 + 2) & 0xFF, kLogFace & 0xFF) << "line 3 highlighted";
    EXPECT_EQ(pixels.At(14, 48 + 54 + 2), kLogFace & 0xFFFFFFu) << "line 4 plain";
    // Needs strong red and little blue together, which the grey ink 0xD0D0D0 fails on its blue.
    const auto red = [](uint32_t c) { return (c >> 16 & 0xFF) > 0x90 && (c & 0xFF) < 0x60; };
    EXPECT_GT(pixels.Count({16, 48 + 36, 80, 18}, red), 10)
        << "\"Clock lost\" in red";
    // The grey ink's blue 0xD0 passes 0xA0 and the log face's 0x1E does not.
    for (int32_t row = 0; row < 5; ++row) {
        SCOPED_TRACE(row);
        EXPECT_GT(pixels.Count({16, 48 + row * 18, 120, 18}, [](uint32_t c) { return (c & 0xFF) > 0xA0; }), 20)
            << "the line's text";
    }
}

} // namespace
} // namespace NumericUpDownScreen
} // namespace HY
