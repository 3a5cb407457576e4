// The part page from the designer skin over a skin folder with a 40 x 20 image and one that does
// not load: the default part, the slice held inside the image, the coupling of "use image" and
// the colour fill with its notification counts, edits that make anonymous parts, a name chosen
// in the name box, and "Rename Part..." through the scripted rename dialog.
#include "Device/ZIRurivarov/Controls/Designer/PartEditPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::PartEditPanelTesting {
namespace {

using ControlTesting::NotificationCounter;
using DesignerTesting::ScriptedModalDriver;

// SetUp registers each test's counter for this id, and Notified reads the same one back.
constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";

// Turns UTF-16 into UTF-8 so that gtest can compare and print it. The length is passed along, so
// the conversion does not depend on a terminator.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// Opened as binary so that line-end translation cannot alter the image's bytes. A file that cannot
// be opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The skin folder the image box lists: "Broken.png" does not decode, "Image40x20.png" does.
class SkinFolderScope {
public:
    SkinFolderScope()
    {
        folder_.MakeFile("Images/Image40x20.png", ReadFile(std::filesystem::path(DESIGNER_TEST_DATA) / "Image40x20.png"));
        folder_.MakeFile("Images/Broken.png", "not an image");
        // The setting is shared by the process, so the earlier path is kept and put back by the
        // destructor. That happens before the folder is destroyed, since members go after the
        // destructor's body has run.
        previous_ = SkinUtils::SetConfiguredPath(WideString(folder_.WindowsPath().c_str()));
    }
    ~SkinFolderScope() { SkinUtils::SetConfiguredPath(previous_); }

private:
    Platform::Testing::TempFolder folder_;
    WideString previous_;
};

// Each test gets a page, a skin and a counter of its own, so no test depends on the ranges,
// selections or counts that another one left.
class PartEditPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        std::string reason;
        skin = DesignerTesting::LoadDesignerSkinHosting({{u"hostPart", u"Framework.PartPanel", u"Designer.PartPanel"}},
                                                        &reason);
        ASSERT_TRUE(skin) << reason;
        page = RCPtr<LPartEditPanel>(dynamic_cast<LPartEditPanel*>(environment.CreateHostedPage(skin, u"hostPart").Get()));
        ASSERT_TRUE(page);
        ASSERT_TRUE(page->GetColorizerPage()) << "the page did not find its children";
        // Listening starts once the page is complete, so notifications sent while it was being
        // built do not count.
        counter->Listen(*page, kValueChange);
    }
    void TearDown() override
    {
        // gtest calls this even when a fatal check in SetUp has failed, and the page may then
        // still be null.
        if (page)
            page->GetTopLevelControl()->Dispose();
    }

    template <class T>
    T& Find(const char16_t* name)
    {
        return DesignerTesting::FindDescendant<T>(*page, name);
    }
    // Finds the offset panel first and then its child for the axis, so a control of the same name
    // elsewhere on the page cannot be picked by mistake.
    LNumericUpDown& Offset(const char16_t* axis)
    {
        return *dynamic_cast<LNumericUpDown*>(Find<LControl>(u"xyValuesPanelOffset").GetChild(axis).Get());
    }
    LComboBox& NameBox() { return Find<LComboBox>(u"comboTextBoxPartName"); }
    // Selects the entry by its file name, as its index depends on what the skin folder holds. The
    // selection has the effect of a user's choice and notifies.
    void ChooseImage(const char16_t* name)
    {
        LComboBox& images = Find<LComboBox>(u"comboBoxImageFile");
        images.SetSelectedIndex(images.GetListBox()->FindItemByText(name, true));
    }
    // The range and value of an up-down: "min..max=value".
    static std::string Shown(const LNumericUpDown& upDown)
    {
        // One string covers minimum, maximum and value, so a single comparison catches a wrong
        // limit too. A range of 1 to 20 holding 5 reads "1..20=5".
        return std::to_string(std::lround(upDown.GetMinimumValue())) + ".." +
               std::to_string(std::lround(upDown.GetMaximumValue())) + "=" +
               std::to_string(std::lround(upDown.GetCurrentValue()));
    }
    int32_t Notified() const { return counter->Count(kValueChange); }

    // The order of these members matters. The folder is made first, so the skin path is set before
    // the environment and the page exist, and it is destroyed last, after they are gone.
    SkinFolderScope folder;
    DesignerTesting::DesignerEnvironment environment;
    RCPtr<LAppSkin> skin;
    RCPtr<LPartEditPanel> page;
    RCPtr<NotificationCounter> counter{new NotificationCounter()};
};

TEST_F(PartEditPanelTest, TheDefaultPartIsSixteenSquareTiledOpaqueBlack)
{
    page->SetPart(nullptr);
    EXPECT_EQ(Find<LNumericUpDown>(u"numericUpDownWidth").GetCurrentValue(), 16);
    EXPECT_EQ(Find<LNumericUpDown>(u"numericUpDownHeight").GetCurrentValue(), 16);
    // The index is compared with the enumerator itself, so the entries of this box have to stay in
    // the order of the resize constants.
    EXPECT_EQ(Find<LComboBox>(u"comboBoxResizeType").GetSelectedIndex(), kResizeTile);
    EXPECT_FALSE(Find<LButton>(u"buttonUsesImageFile").IsOn());
    // Without an image the fill is on and cannot be switched off.
    const RCPtr<LButton>& fill = page->GetColorizerPage()->GetEnabledButton();
    EXPECT_TRUE(fill->IsOn());
    EXPECT_FALSE(fill->IsEnabled(false));
    RCPtr<LColorizer> colorizer;
    // Starts at 0 so that the 1.0 checked below can only have come from the colorizer page.
    float alpha = 0;
    page->GetColorizerPage()->GetColorizer(colorizer, alpha);
    ASSERT_TRUE(colorizer);
    // The extra parentheses keep the commas of the braces from splitting the macro's argument.
    EXPECT_TRUE(colorizer->GetColor() == (RGBAColor{0, 0, 0, 1}));
    EXPECT_EQ(alpha, 1.0f);
    // The default part is anonymous: no entry is selected and the name shown starts with '*'.
    EXPECT_EQ(NameBox().GetSelectedIndex(), -1);
    EXPECT_EQ(NameBox().GetText().GetBuffer()[0], u'*');
    EXPECT_EQ(Notified(), 0);
}

TEST_F(PartEditPanelTest, UsingTheImageTakesTheFillAwayAndHoldsTheSliceInsideTheImage)
{
    page->SetPart(nullptr);
    // The image box starts on "Broken.png", which does not load: the ranges stay as they are.
    Find<LButton>(u"buttonUsesImageFile").SetOn(true);
    // The colour fill going off notifies once through the colorizer page, then the image's own.
    EXPECT_EQ(Notified(), 2);
    EXPECT_FALSE(page->GetColorizerPage()->GetEnabledButton()->IsOn());
    EXPECT_TRUE(page->GetColorizerPage()->GetEnabledButton()->IsEnabled(false));
    // With no image loaded there is nothing to hold the slice in, so the width keeps its wide
    // range and the default of 16.
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownWidth")), "0..9999=16");

    ChooseImage(u"Image40x20.png");
    EXPECT_EQ(Notified(), 3);
    EXPECT_EQ(Shown(Offset(u"numericUpDownX")), "0..9999=0");
    EXPECT_EQ(Shown(Offset(u"numericUpDownY")), "0..9999=0");
    // The loaded image is 40 x 20, so the slice grows from 16 x 16 to the whole image and its size
    // can go no further. The offsets still have their wide range at this point.
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownWidth")), "1..40=40");
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownHeight")), "1..20=20");

    // With the width at 25, an offset of 30 would end the slice at 55, beyond the image's 40. The
    // offset wins: it may go up to 39, which leaves at least one pixel, and the width is cut to 40
    // - 30 = 10.
    Find<LNumericUpDown>(u"numericUpDownWidth").SetScaledValue(25);
    Offset(u"numericUpDownX").SetScaledValue(30);
    // Two edits, two notifications. The width being cut as a result of the offset does not send a
    // third.
    EXPECT_EQ(Notified(), 5);
    EXPECT_EQ(Shown(Offset(u"numericUpDownX")), "0..39=30");
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownWidth")), "1..10=10");

    RCPtr<LVisualPartDescriptor> part;
    page->GetPart(part);
    ASSERT_TRUE(part);
    // The name alone is compared, because the folder in front of it is a temporary one.
    EXPECT_EQ(Narrow(File::GetFileNamePart(part->GetImage().file)), "Image40x20.png");
    EXPECT_EQ(part->GetImage().x, 30);
    EXPECT_EQ(part->GetWidth(), 10);
    EXPECT_EQ(part->GetHeight(), 20);
    // The fill went off when the image came on, so the part carries an image and no colorizer.
    EXPECT_FALSE(part->GetColorizer());
}

TEST_F(PartEditPanelTest, AnImageThatDoesNotLoadKeepsThePreviousRanges)
{
    page->SetPart(nullptr);
    Find<LButton>(u"buttonUsesImageFile").SetOn(true);
    ChooseImage(u"Image40x20.png");
    Offset(u"numericUpDownX").SetScaledValue(30);
    // The new file has no size to offer, so the limits that came from the 40 x 20 image stay,
    // together with the offset of 30 and the width of 10.
    ChooseImage(u"Broken.png");
    EXPECT_EQ(Shown(Offset(u"numericUpDownX")), "0..39=30");
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownWidth")), "1..10=10");
    // The height can still be edited within those kept limits: 5 is accepted and the range remains
    // 1 to 20.
    Find<LNumericUpDown>(u"numericUpDownHeight").SetScaledValue(5);
    EXPECT_EQ(Shown(Find<LNumericUpDown>(u"numericUpDownHeight")), "1..20=5");
}

TEST_F(PartEditPanelTest, AUserEditNotifiesOnceMakesAnAnonymousPartAndThePagesOwnNone)
{
    const RCPtr<LVisualPartDescriptor> named = LVisualPartDescriptor::CreateNamedWithColorizer(
        u"PartEditTests.Named", LColorizer::CreateUnnamed(RGBAColor{0, 0, 1, 1}, kColorizerSolid, {}, 0, 0, 0, 0),
        SizeL{24, 12}, kResizeStretch, 1.0f, {});
    // Going from the named part to the default and back fills the same controls that the user
    // edits, yet calls from code must not count as edits.
    page->SetPart(named);
    page->SetPart(nullptr);
    page->SetPart(named);
    EXPECT_EQ(Notified(), 0);
    EXPECT_EQ(Narrow(NameBox().GetText()), "PartEditTests.Named");

    Find<LNumericUpDown>(u"numericUpDownWidth").SetScaledValue(30);
    EXPECT_EQ(Notified(), 1);
    EXPECT_EQ(NameBox().GetText().GetBuffer()[0], u'*');
    // The edit left the named part in the pool; the page went over to an anonymous part and did
    // not rename this one.
    EXPECT_TRUE(LVisualPartDescriptor::Find(u"PartEditTests.Named", false));
    Find<LComboBox>(u"comboBoxResizeType").SetSelectedIndex(kResizeCenter);
    EXPECT_EQ(Notified(), 2);
    RCPtr<LVisualPartDescriptor> part;
    page->GetPart(part);
    EXPECT_EQ(part->GetWidth(), 30);
    // The height of 12 comes from the named part: an edit changes its own value and carries the
    // rest over.
    EXPECT_EQ(part->GetHeight(), 12);
    EXPECT_EQ(part->GetResizeType(), kResizeCenter);
}

TEST_F(PartEditPanelTest, ANameChosenInTheNameBoxLoadsThatPart)
{
    const RCPtr<LVisualPartDescriptor> named = LVisualPartDescriptor::CreateNamedWithColorizer(
        u"PartEditTests.Chosen", LColorizer::CreateUnnamed(RGBAColor{1, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0),
        SizeL{33, 44}, kResizeCenter, 1.0f, {});
    page->SetPart(nullptr);
    NameBox().SetSelectedIndex(NameBox().GetListBox()->FindItemByText(u"PartEditTests.Chosen", true));
    // Loading the part changes the width, the height and the resize type together, but the owner
    // hears of it once.
    EXPECT_EQ(Notified(), 1);
    EXPECT_EQ(Find<LNumericUpDown>(u"numericUpDownWidth").GetCurrentValue(), 33);
    EXPECT_EQ(Find<LNumericUpDown>(u"numericUpDownHeight").GetCurrentValue(), 44);
    EXPECT_EQ(Find<LComboBox>(u"comboBoxResizeType").GetSelectedIndex(), kResizeCenter);
}

// "Rename Part..." chosen in the name box's menu, the dialog answered by the script.
class PartRenameTest : public PartEditPanelTest {
protected:
    // Sends the page the choice of the first menu item and lets the script answer the dialog. The
    // answer is queued before that, as the call does not return until the modal dialog has closed.
    // Without the check on the driven count, a dialog that never opened would go unnoticed.
    void Rename(const char16_t* typed, bool pressOk = true)
    {
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& dialog) {
            title = Narrow(dialog.GetText());
            dynamic_cast<LTextBox*>(dialog.GetChild(u"textBoxNewSkinName").Get())->SetText(typed);
            EXPECT_EQ(ScriptedModalDriver::PressButton(dialog, pressOk ? u"buttonOK" : u"buttonCancel"), true);
        });
        const auto* menu = dynamic_cast<LMenuDescriptor*>(NameBox().GetContextMenu().Get());
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(Narrow(menu->GetItem(0)->text), "Rename Part...");
        RCPtr<LMenuActivationParam> chosen(new LMenuActivationParam(RCPtr<LMenuDescriptor>(const_cast<LMenuDescriptor*>(menu)), 0));
        LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(page.Get()), u"NID_RENAME_COMPONENT",
                                         ConstRCPtr<LRefCountedObject>(chosen.Get()));
        EXPECT_EQ(driver.GetDrivenCount(), 1);
    }
    // The caption of the last dialog, kept because the dialog has closed by the time the test can
    // check it.
    std::string title;
};

TEST_F(PartRenameTest, RenamesThePooledPartThroughTheDialog)
{
    const RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateUnnamedWithColorizer(
        LColorizer::CreateUnnamed(RGBAColor{0, 1, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0), SizeL{7, 9}, kResizeStretch,
        1.0f, {});
    page->SetPart(part);
    Rename(u"PartEditTests.Renamed");
    EXPECT_EQ(title, "Rename Visual Part");
    EXPECT_EQ(Narrow(part->GetName()), "PartEditTests.Renamed");
    // The pool finds the same object under its new name, so the part was renamed in place and
    // whoever holds it sees the change.
    EXPECT_EQ(LVisualPartDescriptor::Find(u"PartEditTests.Renamed", false).Get(), part.Get());
    EXPECT_EQ(Narrow(NameBox().GetText()), "PartEditTests.Renamed");
    EXPECT_GE(NameBox().GetSelectedIndex(), 0);
    // The part looks as it did before, so a rename does not count as a changed value.
    EXPECT_EQ(Notified(), 0);
}

TEST_F(PartRenameTest, AnAnonymousOrEmptyNameOrACancelRenamesNothing)
{
    const RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateUnnamedWithColorizer(
        LColorizer::CreateUnnamed(RGBAColor{0, 1, 1, 1}, kColorizerSolid, {}, 0, 0, 0, 0), SizeL{5, 5}, kResizeStretch,
        1.0f, {});
    // Copied before the attempts, as comparing the full name shows that neither of them touched
    // it.
    const std::string before = Narrow(part->GetName());
    page->SetPart(part);
    Rename(u"*Sneaky");
    // The typed name is a valid one this time, so Cancel alone is what keeps the rename from
    // happening.
    Rename(u"PartEditTests.Cancelled", false);
    EXPECT_EQ(Narrow(part->GetName()), before);
    EXPECT_FALSE(LVisualPartDescriptor::Find(u"*Sneaky", false));
    // The refused name raises no message box; the part just keeps its name.
    EXPECT_TRUE(environment.MessageBoxes().empty());
    EXPECT_EQ(Notified(), 0);
}

// The page opened through the GDI+ renderer as the designer skin dresses it, with the colorizer
// page below (written as "part-page.png" to ZQ5100_SCREENSHOT_DIR when that is set, for a person
// to look at): the sections unfold in virtual time and their captions leave ink.
TEST_F(PartEditPanelTest, PaintsTheOpenEditor)
{
    Platform::VirtualClockScope clock;
    ScreenTesting::GdiScreen screen(320, 720);
    RCPtr<LControl> control;
    RCPtr<LControlDescriptor> host;
    // Picks the host's descriptor by name so that a second page can be created directly on the
    // screen's root.
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
        if (skin->GetControls()[i]->GetName() == WideString(u"hostPart"))
            host = skin->GetControls()[i];
    environment.factory->CreateControlForDescriptor(control, host, screen.root);
    RCPtr<LPartEditPanel> shown(dynamic_cast<LPartEditPanel*>(control.Get()));
    ASSERT_TRUE(shown);
    screen.root->SetRootControl(control);
    shown->SetBounds(RectD{0, 0, 320, 720});
    shown->SetPart(nullptr);
    RCPtrArray<LControl> expand;
    shown->FindDescendantsByName(u"buttonExpandCollapse", expand);
    // There must be exactly one such button, as the next step takes the first match and opens the
    // page with it.
    ASSERT_EQ(expand.GetCount(), 1u);
    dynamic_cast<LButton*>(expand[0].Get())->SetOn(true);
    // Two seconds of virtual time in four steps, for the sections to finish unfolding before the
    // paint. The page is stepped by its own call after its descendants.
    for (int i = 0; i < 4; ++i) {
        clock.Advance(std::chrono::milliseconds(500));
        RCPtrArray<LControl> all;
        shown->GetDescendants(all);
        for (uint32_t j = 0; j < all.GetCount(); ++j)
            all[j]->StepSizeAnimations();
        shown->StepSizeAnimations();
    }
    const ScreenTesting::Picture picture = screen.Paint(0xFFECEEF1);
    picture.Save("part-page.png");
    RCPtrArray<LControl> size;
    shown->FindDescendantsByName(u"panelPartSize", size);
    ASSERT_EQ(size.GetCount(), 1u);
    // A section that stayed folded would have no height, and the ink check below would look at the
    // wrong place.
    EXPECT_GT(size[0]->GetHeight(), 0.0);
    const PointD at = size[0]->GetRootPosition();
    // The window of 60 x 24 pixels starts 8 to the right of the section's corner, where its
    // caption is drawn.
    EXPECT_GT(picture.Ink(RectL{static_cast<int32_t>(at.x) + 8, static_cast<int32_t>(at.y), 60, 24}, 0x60), 10);
    // Taken off the root first, so the screen is not left with a disposed control.
    screen.root->SetRootControl(nullptr);
    control->Dispose();
}

} // namespace
} // namespace HY::PartEditPanelTesting
