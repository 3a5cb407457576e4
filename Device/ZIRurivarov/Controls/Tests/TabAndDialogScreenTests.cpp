// A tab control and a dialog drawn through the GDI+ renderer: the selected tab's button and
// only its page show, the dialog's text and its OK and Cancel buttons are there and legible.
// With ZQ5100_SCREENSHOT_DIR set, the pictures are written there for a person to look at.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/OSWindowHost.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 180;
constexpr uint32_t kWindowFace = 0xFF283038;
constexpr uint32_t kPageFace = 0xFFF4F6F8;
constexpr uint32_t kTabOff = 0xFFA0A8B0;
// The same colour as the page, so the selected tab and its page look like one surface.
constexpr uint32_t kTabOn = 0xFFF4F6F8;
constexpr uint32_t kButtonFace = 0xFFC8D0D8;

class TabAndDialogScreenTest : public ::testing::Test {
protected:
    // The two holders of the tab control are scroll views, so that class and the panel class for
    // the pages are needed besides the controls under test.
    TabAndDialogScreenTest()
    {
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(u"Framework.Label", &LControl::Create<LLabel>);
        f.RegisterControlClass(u"Framework.Panel", &LControl::Create<LPanel>);
        f.RegisterControlClass(u"Framework.ScrollView", &LControl::Create<LScrollView>);
        f.RegisterControlClass(u"Framework.TabControl", &LControl::Create<LTabControl>);
        f.RegisterControlClass(u"Framework.Dialog", &LControl::Create<LDialog>);
    }

    // Creates the control with its descriptor's children, which the tests then look up, and makes
    // it the window's root control. A root at (0, 0) makes its children's positions window
    // positions.
    RCPtr<LControl> Install(const DescriptorBuilder& d)
    {
        RCPtr<LControl> out;
        env.Factory().CreateControlForDescriptor(out, d.Get(), screen.root);
        screen.root->SetRootControl(out);
        return out;
    }
    // One solid look per face, each showing the control's text.
    void Wear(LControl& control, const std::vector<uint32_t>& faces, const WideString& text = {})
    {
        for (size_t i = 0; i < faces.size(); ++i) {
            // Without a text the look is made not to show one, and the control's own text is left
            // as it is; the holders and pages are dressed this way.
            RCPtr<LLook> look = Testing::SolidLook(faces[i], {}, !text.IsEmpty());
            look->SetLabelFont(font);
            control.AddLook(look);
        }
        control.SetLookByIndex(0);
        if (!text.IsEmpty())
            control.SetText(text);
    }
    // The fourteen button looks: off, on, and the focused ones framed by an inset face.
    void WearButton(LButton& button, uint32_t off, uint32_t on, const WideString& text)
    {
        // Hover and pressed looks share the plain look's colour, so the mouse that Click leaves
        // over a tab does not change the face the pixel checks expect.
        for (uint32_t i = 0; i < LButton::kButtonLookCount; ++i) {
            const bool focused = (i >= 3 && i <= 5) || (i >= 10 && i <= 12);
            const int32_t inset = focused ? 2 : 0;
            RCPtr<LLook> look = Testing::SolidLook(i < LButton::kLookOn ? off : on, {0, inset, inset, -inset, -inset}, true);
            look->SetLabelFont(font);
            button.AddLook(look);
        }
        button.SetText(text);
        // Must follow the adding of the looks: the button picks one from its own state, where Wear
        // simply takes look 0.
        button.UpdateLook();
    }
    // The scripted window's mouse position and button state are set before each event, so that
    // they agree with it: button 1 is held during the press and already up at the release.
    void Click(int32_t x, int32_t y)
    {
        screen.window.mouse = {x, y};
        screen.window.buttons = 1;
        screen.root->HandleMouseButton(kMouseDown, 1, 0, {x, y});
        screen.window.buttons = 0;
        screen.root->HandleMouseButton(kMouseUp, 1, 0, {x, y});
    }

    // Members are destroyed in reverse order, so the screen with its root window goes before the
    // font and the descriptor environment.
    Testing::DescriptorEnvironment env;
    ConstRCPtr<LFont> font{LFont::GetFont(u"DejaVu Sans", 9, 0).Get()};
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
};

TEST_F(TabAndDialogScreenTest, TheSelectedTabAndOnlyItsPageShow)
{
    // The name joins a tab's button to its page: both parts are created with it, and both are
    // looked up by it later.
    struct Tab {
        const char* name;
        const char16_t* caption;
        const char16_t* text;
    };
    const Tab tabs[] = {{"general", u"General", u"Driver version 1.4.2"},
                        {"audio", u"Audio", u"Buffer size: 256 samples"},
                        {"midi", u"MIDI", u"MIDI thru is off"}};
    // The button holder covers y = 8 to 32 and the page holder starts at 32, so the pages lie
    // directly under the tabs.
    DescriptorBuilder buttons = Part(u"Framework.ScrollView", "buttonHolder", 8, 8, 304, 24);
    DescriptorBuilder pages = Part(u"Framework.ScrollView", "pageHolder", 8, 32, 304, 140);
    for (int i = 0; i < 3; ++i) {
        // Positions are relative to the holder at x = 8, so the buttons start at window x = 8, 92
        // and 176, each 80 wide with a gap of 4.
        DescriptorBuilder button = Part(u"Framework.Button", tabs[i].name, 84.0 * i, 0, 80, 24);
        button.Param(u"AUTO_VALUE_SET", u"true").Param(u"IS_RADIO", u"true");
        buttons.Child(button);
        DescriptorBuilder page = Part(u"Framework.Panel", tabs[i].name, 0, 0, 304, 140);
        page.Child(Part(u"Framework.Label", "text", 12, 12, 280, 24));
        // Only the MIDI page is deferred, which makes the tab that is clicked and painted the one
        // whose page is not created with the rest.
        if (i == 2)
            page.Param(u"DEFER_CREATE", u"true");
        pages.Child(page);
    }
    DescriptorBuilder d = Part(u"Framework.TabControl", "tabs", 0, 0, kWidth, kHeight);
    d.Child(buttons).Child(pages);
    RCPtr<LTabControl> control(dynamic_cast<LTabControl*>(Install(d).Get()));
    ASSERT_TRUE(control);
    Wear(*control, {kWindowFace});
    Wear(*control->GetButtonHolder(), {kWindowFace});
    Wear(*control->GetPageHolder(), {kPageFace});
    for (const Tab& t : tabs) {
        WearButton(dynamic_cast<LButton&>(*control->GetTabButton(W(t.name))), kTabOff, kTabOn, t.caption);
        // Asking for the MIDI page creates it here, ahead of the click, so that it and its label
        // can be given their looks before they are shown.
        RCPtr<LControl> page = control->GetPage(W(t.name));
        ASSERT_TRUE(page);
        Wear(*page, {kPageFace});
        Wear(*page->GetChild(u"text"), {kPageFace}, t.text);
    }
    // The middle of the MIDI button: 8 for the holder, 84 * 2 = 168 for the third button and half
    // its width of 80 give x = 216; y = 20 is halfway between 8 and 32.
    Click(8 + 168 + 40, 20);
    ASSERT_EQ(control->GetSelectedName(), u"midi");

    const ScreenTesting::Picture pixels = screen.Paint(kWindowFace);
    pixels.Save("tab-control-gdiplus.png");
    // The three points lie 4 units in from the left and top of their buttons, past the focused
    // look's inset of 2, so the face is met whether or not the tab has the focus.
    EXPECT_EQ(pixels.At(8 + 168 + 4, 12), kTabOn & 0xFFFFFF) << "the selected tab";
    EXPECT_EQ(pixels.At(8 + 4, 12), kTabOff & 0xFFFFFF);
    EXPECT_EQ(pixels.At(8 + 84 + 4, 12), kTabOff & 0xFFFFFF);
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(pixels.Ink({8 + 84 * i, 8, 80, 24}), 10) << "caption " << i;
    // The label is at (12, 12) in a page whose holder is at (8, 32), which gives (20, 44) in the
    // window.
    EXPECT_GT(pixels.Ink({20, 44, 280, 24}), 40) << "the MIDI page's text";
    // A point well below the label, which ends at y = 68, but inside the page area, which ends at
    // (312, 172): the bare page must show there.
    EXPECT_EQ(pixels.At(300, 160), kPageFace & 0xFFFFFF);
}

TEST_F(TabAndDialogScreenTest, ADialogWithItsTextAndButtons)
{
    DescriptorBuilder d = Part(u"Framework.Dialog", "dialog", 0, 0, kWidth, kHeight);
    d.Child(Part(u"Framework.Label", "question", 16, 24, 288, 48));
    d.Child(Part(u"Framework.Button", "buttonOK", 136, 136, 80, 26));
    d.Child(Part(u"Framework.Button", "buttonCancel", 224, 136, 80, 26));
    RCPtr<LDialog> dialog(dynamic_cast<LDialog*>(Install(d).Get()));
    ASSERT_TRUE(dialog);
    Wear(*dialog, {0xFFE4E8EC});
    // The label has the dialog's own colour, so only the letters stand out in its rectangle.
    Wear(*dialog->GetChild(u"question"), {0xFFE4E8EC}, u"Discard the changes to this skin?");
    auto& ok = dynamic_cast<LButton&>(*dialog->GetChild(u"buttonOK"));
    // Off and on share one colour, so these buttons look the same for either value and only the
    // inset frame marks the focus.
    WearButton(ok, kButtonFace, kButtonFace, u"OK");
    WearButton(dynamic_cast<LButton&>(*dialog->GetChild(u"buttonCancel")), kButtonFace, kButtonFace, u"Cancel");
    // The focused look frames the button with the dialog's colour; the window shows round it.
    ok.SetFocus(true);

    const ScreenTesting::Picture pixels = screen.Paint(kWindowFace);
    pixels.Save("dialog-gdiplus.png");
    EXPECT_GT(pixels.Ink({16, 24, 288, 48}), 60) << "the question";
    // The threshold is lower than for Cancel because two letters leave fewer marked pixels than
    // six.
    EXPECT_GT(pixels.Ink({136, 136, 80, 26}), 8) << "OK";
    EXPECT_GT(pixels.Ink({224, 136, 80, 26}), 20) << "Cancel";
    // One unit inside the corner at (136, 136) lies within the frame of 2, so the dialog's colour
    // shows. The same spot on Cancel, which has no focus, must have the button's face.
    EXPECT_EQ(pixels.At(137, 137), 0xE4E8ECu) << "the focused button's frame";
    EXPECT_EQ(pixels.At(225, 137), kButtonFace & 0xFFFFFF);
}

} // namespace
} // namespace HY::ScrollTesting
