// Text boxes drawn through the GDI+ renderer as a person sees them: an empty box showing its cue
// text, a focused box with a selection and its caret, a multi-line box with the caret in its
// middle line, and what an input method composes at the caret. With ZQ5100_SCREENSHOT_DIR set, the picture is written there.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {
namespace TextBoxScreen {
namespace {

using Testing::DescriptorBuilder;

constexpr int32_t kWidth = 360;
constexpr int32_t kHeight = 150;
constexpr uint32_t kWindowFace = 0xFF283038;
constexpr uint32_t kFieldFace = 0xFFFFFFFF;
constexpr uint32_t kCueFace = 0xFFF2F2F2;
constexpr uint32_t kCueInk = 0xFF8C8C8C;
constexpr uint32_t kSelectionFace = 0xFF2F6FD0;
// Text ink: darker than this in every channel.
constexpr uint32_t kDarkBelow = 0x50;

// Each look's face and text colour: white fields with black text, a grey cue, white text on
// blue for the selection.
RCPtr<LLookDescriptorBase> FieldLook(uint32_t face, uint32_t ink)
{
    LLookTextDescriptor::Placement p;
    p.x = {0.0f, 6, 1.0f, -6, 0.0f};
    p.y = {0.0f, 3, 1.0f, -3, 0.0f};
    RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Testing::Fill(ink), nullptr));
    return LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(face), {}), nullptr, text);
}

class TextBoxScreenTest : public ::testing::Test {
protected:
    TextBoxScreenTest()
    {
        env.factory->RegisterControlClass(u"Framework.TextBox", &LControl::Create<LTextBox>);
    }

    RCPtr<LTextBox> Make(const char16_t* name, const RectD& bounds, const char16_t* cue = nullptr)
    {
        DescriptorBuilder d(u"Framework.TextBox", name);
        if (cue != nullptr)
            d.Text(u"LABEL", cue);
        RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, LTextBox::kTextBoxLookCount);
        for (uint32_t i = 0; i < LTextBox::kTextBoxLookCount; ++i) {
            uint32_t face = kFieldFace;
            uint32_t ink = 0xFF000000;
            if (i == LTextBox::kLookCueText)
                face = kCueFace;
            if (i == LTextBox::kLookCueTextText) {
                face = kCueFace;
                ink = kCueInk;
            }
            if (i == LTextBox::kLookSelectedFocused || i == LTextBox::kLookSelectedFocusedHover) {
                face = kSelectionFace;
                ink = 0xFFFFFFFF;
            }
            if (i == LTextBox::kLookDisabled)
                face = 0xFFB0B0B0;
            list->Add(LLookDescriptor::Create(FieldLook(face, ink)));
        }
        d.Get()->GetSkinDescriptor()->SetLookList(list);
        RCPtr<LControl> out;
        env.factory->CreateControl(out, d.Get(), top);
        RCPtr<LTextBox> box(dynamic_cast<LTextBox*>(out.Get()));
        box->SetFontObject(RCPtr<LFont>(const_cast<LFont*>(font.Get())));
        box->SetBounds(bounds);
        return box;
    }

    static bool Grey(uint32_t p)
    {
        const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        return r == g && g == b && r > 0x60 && r < 0xD0;
    }

    Testing::DescriptorEnvironment env;
    ConstRCPtr<LFont> font{LFont::GetFont(u"DejaVu Sans", 10, 0).Get()};
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    RCPtr<LControl> top = screen.MakeTop(kWindowFace, true);
};

TEST_F(TextBoxScreenTest, CueTextSelectionCaretAndLinesAreVisible)
{
    RCPtr<LTextBox> cue = Make(u"cue", {12, 12, 160, 24}, u"Search devices");
    RCPtr<LTextBox> line = Make(u"line", {188, 12, 160, 24});
    line->SetText(u"Buffer 256 samples");
    RCPtr<LTextBox> lines = Make(u"lines", {12, 48, 336, 90});
    lines->SetMultiLine(true);
    lines->SetText(u"First line of the notes\nSecond line, caret here\nThird line");
    cue->UpdateLooks();

    // The multi-line box: caret after "Second" on the middle line.
    lines->SetFocus(true);
    lines->SetCaretPosition(24 + 6, false);
    const RectF multiCaret = lines->GetCaretRect();
    ScreenTesting::Picture pixels = screen.Paint();
    pixels.Save("text-box-multi-line-gdiplus.png");
    EXPECT_GT(multiCaret.y, 10.0f) << "the caret is on the second line";
    for (int32_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int32_t lineHeight = static_cast<int32_t>(multiCaret.height);
        EXPECT_GT(pixels.Ink({20, 48 + 3 + row * lineHeight, 120, lineHeight}, kDarkBelow), 40) << "the line's text";
    }
    const int32_t caretX = 12 + static_cast<int32_t>(multiCaret.x);
    const int32_t caretY = 48 + static_cast<int32_t>(multiCaret.y);
    EXPECT_GE(pixels.Ink({caretX, caretY + 2, 1, static_cast<int32_t>(multiCaret.height) - 4}, kDarkBelow),
              static_cast<int32_t>(multiCaret.height) - 4)
        << "a dark caret on the white field";

    // The single-line box, focused, "256" selected.
    line->SetFocus(true);
    line->SelectRange(7, 9);
    pixels = screen.Paint();
    pixels.Save("text-box-gdiplus.png");
    EXPECT_EQ(cue->GetActiveLookIndex(), LTextBox::kLookCueText);
    EXPECT_GT(pixels.Count({18, 15, 140, 18}, Grey), 30) << "the cue text, grey";
    EXPECT_EQ(pixels.Ink({18, 15, 140, 18}, kDarkBelow), 0) << "and nothing black";
    const int32_t blue = pixels.Count({188, 12, 160, 24}, [](uint32_t p) { return p == (kSelectionFace & 0xFFFFFFu); });
    EXPECT_GT(blue, 150) << "the selection's face";
    EXPECT_LT(blue, 24 * 40) << "over the three digits only";
    EXPECT_GT(pixels.Ink({194, 15, 40, 18}, kDarkBelow), 20) << "\"Buffer\" in black";
}

// What an input method composes shows at the caret of the focused box, underlined, without
// becoming the box's text; the box tells where the composition's caret is. The input method's
// commit types the character; an empty composition shows nothing more.
TEST_F(TextBoxScreenTest, AnInputMethodsCompositionShowsAtTheCaretUntilItCommits)
{
    RCPtr<LTextBox> line = Make(u"line", {188, 12, 160, 24});
    line->SetText(u"Buffer");
    line->SetFocus(true);
    line->SetCaretPosition(6, false);
    const RectF caret = line->GetCaretRect();
    const int32_t end = 188 + static_cast<int32_t>(caret.x);
    const int32_t bottom = 12 + static_cast<int32_t>(caret.y + caret.height) - 1;
    const RectL after{end + 2, 15, 40, 18};
    ScreenTesting::Picture pixels = screen.Paint();
    EXPECT_EQ(pixels.Ink(after, kDarkBelow), 0) << "nothing after the text";
    ASSERT_FALSE(screen.window.textInputCarets.empty()) << "the box told where its caret is";
    EXPECT_EQ(screen.window.textInputCarets.back().x, end);

    line->SetComposition(u"c", 1);
    pixels = screen.Paint();
    pixels.Save("text-box-composition-gdiplus.png");
    EXPECT_EQ(line->GetText(), WideString(u"Buffer")) << "composing types nothing";
    EXPECT_GT(pixels.Ink({end + 1, 15, 8, bottom - 15}, kDarkBelow), 8) << "the c at the caret";
    EXPECT_GE(pixels.Ink({end, bottom, 6, 1}, kDarkBelow), 5) << "underlined";
    EXPECT_GT(screen.window.textInputCarets.back().x, end + 3) << "the input method learns the caret after the c";

    // The input method commits: the character is typed and the composition ends.
    line->SetComposition(u"", 0);
    line->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromCharacter(u'\u00E7', 0), true));
    EXPECT_EQ(line->GetText(), WideString(u"Buffer\u00E7"));
    pixels = screen.Paint();
    EXPECT_EQ(pixels.Ink({end, bottom, 6, 1}, kDarkBelow), 0) << "no underline any more";

    // A box that cannot be edited shows no composition.
    line->SetReadOnly(true);
    line->SetComposition(u"x", 1);
    EXPECT_TRUE(line->GetComposition().IsEmpty());
}

} // namespace
} // namespace TextBoxScreen
} // namespace HY
