// The sample-rate panel headless, in a root window drawn through the GDI+ renderer: created from
// the embedded skin (the combo box) or from a descriptor built here with rate buttons. The rate
// list and the device's rate as the owner hands them over, the user's choice through synthetic
// mouse input leaving as "NID_SAMPLE_RATE_CHANGE" (and the panel's own changes never doing so),
// the buttons' states, the unsupported-rate message box, and a picture of the panel.
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY {
namespace {

// Leaves room for the rate buttons: three columns end at 4 + 44 * 2 + 40 = 132, and eight buttons
// take three rows ending at 4 + 20 * 2 + 16 = 60.
constexpr int32_t kSampleRateWindowWidth = 150;
constexpr int32_t kSampleRateWindowHeight = 110;
// The body colour of the main control that the panel sits on.
constexpr uint32_t kSampleRatePage = 0xFF000000u | SkinGenerator::Palette::kBody;

// Cuts each character down to one char, so only ASCII text comes through unchanged. Rates and
// button names need no more, and a failed comparison then prints as readable text.
std::string SampleRateNarrow(const WideString& text)
{
    std::string out;
    for (uint32_t i = 0; i < text.GetLength(); ++i)
        out.push_back(static_cast<char>(text.GetBuffer()[i]));
    return out;
}

// Keeps the order and any duplicates, so an index into the vector is also the index the panel
// gets. An empty vector gives an empty list, which the test of refused lists relies on.
Array<double> SampleRateList(const std::vector<double>& rates)
{
    Array<double> list;
    for (double rate : rates)
        list.Add(rate);
    return list;
}

// Records the rates of every "NID_SAMPLE_RATE_CHANGE" the panel sends.
class SampleRateChangeLog : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        // A parameter that is missing or holds no double is logged as -1.0 instead of being
        // dropped: the count still goes up and the comparison with the expected rate fails.
        const auto* holder = dynamic_cast<const LHolder<double>*>(n->GetParameter().Get());
        rates.push_back(holder != nullptr ? holder->Get() : -1.0);
        return 0;
    }
    std::vector<double> rates;
};

// A rate button of 40 x 16 at (x, y) in the panel's client area.
Testing::DescriptorBuilder SampleRateButtonPart(const char16_t* name, double x, double y)
{
    Testing::DescriptorBuilder button(u"Framework.Button", name);
    LLayoutDescriptor& l = *button.Get()->GetLayout();
    // One row per axis, each an offset and an extent. For (48, 24) the loop sets position 48 and
    // size 40 on axis 0, then position 24 and size 16 on axis 1.
    const double place[2][2] = {{x, 40}, {y, 16}};
    for (int axis = 0; axis < 2; ++axis) {
        // Position and size are emptied first, so that nothing the builder left in them takes part
        // in the layout.
        l.position[axis] = {};
        l.position[axis].reference = LLayoutDescriptor::Client;
        l.position[axis].absOffset = place[axis][0];
        l.size[axis] = {};
        l.size[axis].reference = LLayoutDescriptor::Self;
        l.size[axis].absOffset = place[axis][1];
    }
    return button;
}

// The constructor sets up the factory, the application and the top control. A test then makes a
// panel, drives it through its setters or the mouse helpers, and reads back the combo box, the
// buttons, the change log and the message boxes. The fixture tracks one panel at a time, so a test
// that needs several calls DropPanel between them.
class SampleRatePanelTest : public ::testing::Test {
protected:
    SampleRatePanelTest()
    {
        factory = Testing::LoadPanelFactory();
        app = RCPtr<Testing::TestApplication>(new Testing::TestApplication(system, factory, u"zq5100-panel"));
        app->RunApplicationStartup();
        top = screen.MakeTop(kSampleRatePage, true);
    }
    // Takes things down from the inside out: the panel goes while its parent still stands, then
    // the root lets go of the top control, and the application releases the framework objects
    // last. The members follow in reverse order of declaration, so the settings folder is removed
    // only after the application and the factory are gone.
    ~SampleRatePanelTest() override
    {
        DropPanel();
        screen.root->SetRootControl(nullptr);
        top = nullptr;
        app->ReleaseFrameworkObjects();
    }

    // Does nothing harmful when no panel was made, so the destructor can call it after a test that
    // has already dropped its own. The combo box reference goes too, because it belongs to the
    // disposed panel. The change log and the list of message boxes are kept and carry over to the
    // next panel.
    void DropPanel()
    {
        if (panel) {
            panel->Detach();
            panel->Dispose();
        }
        panel = nullptr;
        combo = nullptr;
    }

    // The sample-rate panel as the driver standard properties panel holds it in the shipped skin.
    RCPtr<LControlDescriptor> ShippedDescriptor() const
    {
        // Both the class and the skin name have to match, and the search starts from the shipped
        // main control, so the tests use the same descriptor as the program's skin.
        return LControlDescriptor::FindByClassAndSkin(factory->FindControlDescriptor(u"mainControl"),
                                                      u"ControlPanel.Panel.SampleRate",
                                                      u"KavroDJZQ5100.Panel.SampleRate");
    }
    // A panel of the class with the named rate buttons, three to a row, and the shipped panel's
    // string table.
    RCPtr<LControlDescriptor> ButtonDescriptor(std::initializer_list<const char16_t*> buttons) const
    {
        Testing::DescriptorBuilder builder(u"ControlPanel.Panel.SampleRate", u"panelSampleRate", u"Test.RateButtons");
        LLayoutDescriptor& l = *builder.Get()->GetLayout();
        // The full share of the client area on both axes with no offset: the panel fills its
        // parent.
        l.size[0] = {LLayoutDescriptor::SizeClient, {}, 1.0f, 0};
        l.size[1] = {LLayoutDescriptor::SizeClient, {}, 1.0f, 0};
        int i = 0;
        for (const char16_t* name : buttons) {
            // Button 4 falls in column 1, row 1, so it sits at (48, 24); button 7 falls in column
            // 1, row 2, at (48, 44). Steps of 44 and 20 leave a gap of 4 between buttons of 40 x
            // 16. With no names the panel gets no children at all.
            builder.Child(SampleRateButtonPart(name, 4 + 44 * (i % 3), 4 + 20 * (i / 3)));
            ++i;
        }
        // The test of the unsupported rate compares the exact caption and text of a message box
        // raised by a panel built here, so the panel needs the shipped strings.
        builder.Get()->SetStringTable(ShippedDescriptor()->GetStringTable());
        return builder.Get();
    }
    LSampleRatePanel& MakePanel(const RCPtr<LControlDescriptor>& descriptor)
    {
        RCPtr<LControl> made;
        factory->CreateControl(made, descriptor, top);
        panel = RCPtr<LSampleRatePanel>(dynamic_cast<LSampleRatePanel*>(made.Get()));
        EXPECT_TRUE(panel) << "the factory makes the class's own control";
        if (panel) {
            // Stays null for a panel built from ButtonDescriptor, which adds no combo box.
            combo = panel->GetComboBox();
            // The log listens before any rate is set, so a notification caused by the panel's own
            // setters would be caught as well.
            panel->AddClient(RCPtr<LNotificationClient>(changes.Get()), u"NID_SAMPLE_RATE_CHANGE");
        }
        return *panel;
    }
    LSampleRatePanel& MakeShippedPanel()
    {
        LSampleRatePanel& made = MakePanel(ShippedDescriptor());
        EXPECT_TRUE(combo) << "the shipped skin has the combo box";
        return made;
    }
    // Null when no child has the name and also when the child is not a button.
    LButton* Button(const char16_t* name) const { return dynamic_cast<LButton*>(panel->GetChild(name).Get()); }

    // Reads the texts from the list box and not from the panel's rate list, so a test sees what
    // the user is offered.
    std::vector<std::string> ComboItems() const
    {
        std::vector<std::string> items;
        LListBox* list = combo->GetListBox();
        // The null check sits in the loop condition, so a combo box without a list box gives an
        // empty result.
        for (uint32_t i = 0; list != nullptr && i < list->GetItemCount(); ++i)
            items.push_back(SampleRateNarrow(list->GetItemText(i)));
        return items;
    }
    std::string ComboText() const { return SampleRateNarrow(combo->GetText()); }

    // The centre of a control in window coordinates.
    static PointL Centre(const LControl& control)
    {
        // The position counts from the root, the same coordinates the mouse events use. A 40 x 16
        // button at (48, 4) has its centre at (68, 12); fractions are cut off.
        const PointD at = control.GetRootPosition();
        return {static_cast<int32_t>(at.x + control.GetWidth() / 2), static_cast<int32_t>(at.y + control.GetHeight() / 2)};
    }
    void Press(PointL at)
    {
        // The window's pointer position and button mask are set before the event is delivered, so
        // code that asks the window while handling the event finds a state that agrees with it.
        screen.window.mouse = at;
        screen.window.buttons |= 1;
        screen.root->HandleMouseButton(kMouseDown, 1, 0, at);
    }
    void Move(PointL at)
    {
        screen.window.mouse = at;
        screen.root->HandleMouseMove(at, 0);
    }
    void Release(PointL at)
    {
        screen.window.mouse = at;
        // The left button already counts as up while the release is being handled.
        screen.window.buttons &= ~1;
        screen.root->HandleMouseButton(kMouseUp, 1, 0, at);
    }
    void Click(const LControl& control)
    {
        // One point serves all three events, so the release lands on the control that was pressed.
        // The move comes first, as it would with a real mouse.
        const PointL at = Centre(control);
        Move(at);
        Press(at);
        Release(at);
    }

    // Declared first, so it is in place before the other members are built and goes only after
    // them.
    Platform::VirtualClockScope clock;
    // Has to stand before the factory and the application: its constructor sets the XDG variables
    // and registers the version block, and the fixture's constructor body runs after that.
    Testing::PanelTestFolders folders;
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<LControlFactory> factory;
    RCPtr<Testing::TestApplication> app;
    ScreenTesting::GdiScreen screen{kSampleRateWindowWidth, kSampleRateWindowHeight};
    RCPtr<LControl> top;
    RCPtr<LSampleRatePanel> panel;
    RCPtr<LComboBox> combo;
    // One log for the whole test, shared by every panel it makes. A test with several panels has
    // to clear it or expect the sum.
    RCPtr<SampleRateChangeLog> changes{new SampleRateChangeLog()};
};

TEST_F(SampleRatePanelTest, TheRateListFillsTheComboBoxAndARepeatOnlyReappliesTheEnabledState)
{
    LSampleRatePanel& p = MakeShippedPanel();
    ASSERT_TRUE(combo);
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 0.0) << "nothing arrived yet";
    // While the panel follows the device, the combo box shows the device's rate. With that off,
    // its text depends on the selected entry alone, which is what the checks below compare.
    p.SetShowDeviceRate(false);

    const Array<double> rates = SampleRateList({44100, 48000});
    EXPECT_EQ(p.SetSampleRates(rates, 1, true), 0);
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"44100", "48000"}));
    EXPECT_EQ(ComboText(), "48000");
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_TRUE(combo->IsEnabled(false));
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 48000.0);

    // A repeat returns 1 instead of 0, but the enabled flag is still applied: the next call passes
    // false and the combo box becomes disabled.
    EXPECT_EQ(p.SetSampleRates(rates, 1, true), 1) << "the same list and index";
    EXPECT_EQ(p.SetSampleRates(rates, 1, false), 1) << "only the enabled state differs";
    EXPECT_FALSE(combo->IsEnabled(false));
    EXPECT_EQ(p.SetSampleRates(rates, 0, true), 0) << "another index";
    EXPECT_EQ(ComboText(), "44100");
    // The index and the selected rate are the same as before and only the second entry differs, so
    // the panel has to compare the whole list to notice the change.
    EXPECT_EQ(p.SetSampleRates(SampleRateList({44100, 96000}), 0, true), 0) << "another list";
    EXPECT_EQ(ComboItems(), (std::vector<std::string>{"44100", "96000"}));
    EXPECT_TRUE(changes->rates.empty()) << "the panel's own changes are not the user's choice";
    EXPECT_TRUE(system.GetMessageBoxes().empty()) << "a skin without buttons reports no rate";
}

TEST_F(SampleRatePanelTest, TheComboBoxIsEnabledOnlyWhenTheUserMayChooseAmongSeveralRates)
{
    struct Case {
        const char* what;
        std::vector<double> rates;
        uint32_t index;
        bool enabled;
        bool comboEnabled;
    };
    const Case cases[] = {
        {"two rates, enabled", {44100, 48000}, 1, true, true},
        {"two rates, locked", {44100, 48000}, 1, false, false},
        {"a single rate", {48000}, 0, true, false},
    };
    // Each case needs a fresh panel: the first two share list and index, so on one panel the
    // second call would return 1 as a repeat and not the expected 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LSampleRatePanel& p = MakeShippedPanel();
        EXPECT_EQ(p.SetSampleRates(SampleRateList(c.rates), c.index, c.enabled), 0);
        EXPECT_EQ(combo->IsEnabled(false), c.comboEnabled);
        DropPanel();
    }
}

TEST_F(SampleRatePanelTest, AListOrIndexThatCannotBeShownIsRefusedAndChangesNothing)
{
    LSampleRatePanel& p = MakeShippedPanel();
    p.SetShowDeviceRate(false);
    // A valid state to start from, so that each refused call has something it could wrongly
    // overwrite: two rates with index 1 selected.
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 1, true), 0);
    struct Case {
        const char* what;
        std::vector<double> rates;
        uint32_t index;
    };
    // With three rates the valid indexes are 0 to 2, so 3 is the first one refused. The largest
    // unsigned value checks that the index is not taken for -1.
    const Case cases[] = {
        {"an empty list", {}, 0},
        {"the index at the count", {44100, 48000, 96000}, 3},
        {"an index far beyond", {44100}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(p.SetSampleRates(SampleRateList(c.rates), c.index, true), E_INVALIDARG);
        EXPECT_EQ(p.GetSampleRates().GetCount(), 2u);
        EXPECT_EQ(p.GetSelectedIndex(), 1u);
        EXPECT_EQ(ComboItems(), (std::vector<std::string>{"44100", "48000"}));
        EXPECT_EQ(ComboText(), "48000");
    }
}

TEST_F(SampleRatePanelTest, APanelWithoutComboBoxOrButtonsCannotShowRatesButKeepsTheDevicesRate)
{
    // No names means neither combo box nor buttons. The two setters then differ: the refused list
    // is not stored, while the single rate is stored although the call returns the same error.
    LSampleRatePanel& p = MakePanel(ButtonDescriptor({}));
    EXPECT_FALSE(p.GetComboBox());
    EXPECT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 0, true), E_NOTIMPL);
    EXPECT_EQ(p.GetSampleRates().GetCount(), 0u);
    EXPECT_EQ(p.SetSampleRate(44100), E_NOTIMPL);
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 44100.0) << "the rate is stored all the same";
}

TEST_F(SampleRatePanelTest, PickingARateInTheComboBoxSendsItOnceAndThePanelsOwnChangesNever)
{
    LSampleRatePanel& p = MakeShippedPanel();
    ASSERT_TRUE(combo);
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 0, true), 0);
    // The selection goes from 0 to 1 and back through the setter while the log listens, which is
    // the case where a change by the panel could be mistaken for the user's.
    EXPECT_EQ(p.SetSampleRate(48000), 0) << "moves the combo box's selection to 48000";
    EXPECT_EQ(combo->GetSelectedIndex(), 1);
    EXPECT_EQ(p.SetSampleRate(44100), 0);
    EXPECT_EQ(combo->GetSelectedIndex(), 0);
    EXPECT_TRUE(changes->rates.empty());

    // Press on the combo box, drag onto "48000" in the list it opens, release there.
    const PointL at = Centre(*combo);
    Press(at);
    ASSERT_TRUE(combo->IsDropDownOpen());
    LListBox* list = combo->GetListBox();
    ASSERT_NE(list, nullptr);
    RCPtr<LListBoxItem> row;
    // The row is found by its text, so the test depends on neither the order nor the height of the
    // rows.
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
        if (SampleRateNarrow(list->GetItemControl(k)->GetItemText()) == "48000")
            row = list->GetItemControl(k);
    }
    ASSERT_TRUE(row) << "the list shows 48000";
    // A short step near the point of the press, then on to the row, all with the button held down.
    Move({at.x, at.y + 5});
    Move(Centre(*row));
    Release(Centre(*row));
    EXPECT_FALSE(combo->IsDropDownOpen());
    ASSERT_EQ(changes->rates.size(), 1u);
    EXPECT_EQ(changes->rates[0], 48000.0);
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 44100.0) << "the new rate waits for the device's report";
    EXPECT_EQ(p.GetSelectedIndex(), 0u);
}

// The combo box can announce a selection that is no entry of the rate list: chosen before the
// list arrived, or an item the list never had. No rate is sent then.
TEST_F(SampleRatePanelTest, AComboBoxSelectionOutsideTheRateListSendsNothing)
{
    struct Case {
        const char* what;
        std::vector<double> rates; // none: the list has not arrived
        int32_t selected;
    };
    const Case cases[] = {
        {"before the list arrived", {}, 1},
        {"an item beyond the list", {44100}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log is shared by both cases, so what one case might leave behind must not count in
        // the next.
        changes->rates.clear();
        LSampleRatePanel& p = MakeShippedPanel();
        // An empty list would be refused with E_INVALIDARG, so the case without a list leaves the
        // call out.
        if (c.rates.size() != 0) {
            ASSERT_EQ(p.SetSampleRates(SampleRateList(c.rates), 0, true), 0);
        }
        // These items go into the combo box behind the panel's back. In the second case they
        // follow the listed 44100, giving 44100, 44100, 48000: index 1 exists in the combo box,
        // but the rate list has only index 0.
        combo->AddItem(u"44100");
        combo->AddItem(u"48000");
        // Checks that the selection really took place; otherwise an empty log would prove nothing.
        EXPECT_EQ(combo->SetSelectedIndex(c.selected), c.selected);
        EXPECT_TRUE(changes->rates.empty());
        DropPanel();
    }
}

TEST_F(SampleRatePanelTest, WhileFollowingTheDeviceTheComboBoxShowsTheDevicesRate)
{
    LSampleRatePanel& p = MakeShippedPanel();
    ASSERT_TRUE(p.IsShowingDeviceRate()) << "the panel starts following the device";
    EXPECT_EQ(p.SetSampleRate(96000), 0);
    EXPECT_EQ(ComboText(), "") << "without a list nothing new is shown";

    // The selected entry is 44100, yet the 96000 reported earlier stays as the panel's rate and as
    // the text. With following off, the selected entry would become the rate, as after
    // SetShowDeviceRate(false) below.
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 0, true), 0);
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 96000.0) << "the device's rate stays";
    EXPECT_EQ(ComboText(), "96000");
    EXPECT_EQ(p.SetSampleRate(48000), 0);
    EXPECT_EQ(ComboText(), "48000");
    EXPECT_EQ(p.SetSampleRate(96000), 0);
    EXPECT_EQ(ComboText(), "96000") << "a rate no item has";

    p.SetShowDeviceRate(false);
    EXPECT_EQ(ComboText(), "44100") << "the selected entry again";
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 44100.0);
    // The call still succeeds, but the text stays with the selected entry.
    EXPECT_EQ(p.SetSampleRate(48000), 0);
    EXPECT_EQ(ComboText(), "44100") << "no longer following";
    EXPECT_TRUE(changes->rates.empty());
}

TEST_F(SampleRatePanelTest, RateButtonsEnableTheListedRatesAndTurnTheSelectedOneOn)
{
    struct Case {
        const char* what;
        bool enabled;
        std::vector<std::string> enabledButtons;
    };
    // The list holds three rates and index 2 selects 96000. When locked, 44100 and 48000 are
    // disabled although they are listed; the five buttons whose rates are not listed are disabled
    // in both cases.
    const Case cases[] = {
        {"locked: only the selected rate", false, {"button96000"}},
        {"free: every listed rate", true, {"button44100", "button48000", "button96000"}},
    };
    // The names collected below come out in this order, so the expected lists have to keep to it.
    const std::initializer_list<const char16_t*> all = {u"button8000",  u"button22050", u"button44100",
                                                        u"button48000", u"button88200", u"button96000",
                                                        u"button176400", u"button192000"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LSampleRatePanel& p = MakePanel(ButtonDescriptor(all));
        EXPECT_EQ(p.SetSampleRates(SampleRateList({44100, 48000, 96000}), 2, c.enabled), 0);
        std::vector<std::string> enabled, on;
        for (const char16_t* name : all) {
            LButton* button = Button(name);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->GetIsRadio());
            if (button->IsEnabled(false))
                enabled.push_back(SampleRateNarrow(name));
            if (button->IsOn())
                on.push_back(SampleRateNarrow(name));
        }
        EXPECT_EQ(enabled, c.enabledButtons);
        EXPECT_EQ(on, (std::vector<std::string>{"button96000"}));
        EXPECT_DOUBLE_EQ(p.GetSampleRate(), 96000.0);

        // Another selection turns its button on and the radio siblings off.
        EXPECT_EQ(p.SetSampleRates(SampleRateList({44100, 48000, 96000}), 0, c.enabled), 0);
        EXPECT_TRUE(Button(u"button44100")->IsOn());
        EXPECT_FALSE(Button(u"button96000")->IsOn());
        // Has no effect on a panel with buttons, unlike one with a combo box, where it switches
        // the text to the device's rate.
        p.SetShowDeviceRate(true);
        EXPECT_FALSE(p.IsShowingDeviceRate()) << "buttons always show the selected entry";
        EXPECT_TRUE(changes->rates.empty());
        EXPECT_TRUE(system.GetMessageBoxes().empty());
        DropPanel();
    }
}

TEST_F(SampleRatePanelTest, ClickingARateButtonSendsItsRateAndChangesNothingInThePanel)
{
    LSampleRatePanel& p = MakePanel(ButtonDescriptor({u"button44100", u"button48000"}));
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 0, true), 0);
    ASSERT_NE(Button(u"button48000"), nullptr);
    // Only the notification leaves the panel. Its rate and index still name 44100 afterwards,
    // because they change through the setters and not through the click.
    Click(*Button(u"button48000"));
    ASSERT_EQ(changes->rates.size(), 1u);
    EXPECT_EQ(changes->rates[0], 48000.0);
    EXPECT_DOUBLE_EQ(p.GetSampleRate(), 44100.0);
    EXPECT_EQ(p.GetSelectedIndex(), 0u);
}

TEST_F(SampleRatePanelTest, TheSelectedRatesButtonTakesTheFocusOnlyWhenThePanelHoldsIt)
{
    LSampleRatePanel& p = MakePanel(ButtonDescriptor({u"button44100", u"button48000", u"button96000"}));
    // Each button is made focusable first, so that the focus checks depend on the panel's choice
    // and not on buttons that cannot take the focus.
    for (const char16_t* name : {u"button44100", u"button48000", u"button96000"})
        Button(name)->SetNotFocusable(false);
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000, 96000}), 0, true), 0);
    EXPECT_FALSE(Button(u"button44100")->HasFocus()) << "the focus is elsewhere";

    // Puts the focus inside the panel by hand. The next list selects index 2, and the focus has to
    // move from the 44100 button to the 96000 one.
    Button(u"button44100")->SetFocus(true);
    ASSERT_TRUE(p.HasOrContainsFocus());
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000, 96000}), 2, true), 0);
    EXPECT_TRUE(Button(u"button96000")->HasFocus());
    EXPECT_TRUE(Button(u"button96000")->IsOn());
}

TEST_F(SampleRatePanelTest, AListedRateWithoutItsButtonIsReportedOnceAndOtherRatesAreSkippedQuietly)
{
    // Rate buttons, but none for 88200; 32000 is a rate no skin has a button for.
    LSampleRatePanel& p = MakePanel(ButtonDescriptor({u"button44100", u"button48000", u"button96000"}));
    // Handling goes on past both rates that have no button: 88200 raises the message box, 32000 is
    // passed over, and 48000 at index 3 is still turned on.
    EXPECT_EQ(p.SetSampleRates(SampleRateList({44100, 88200, 32000, 48000}), 3, true), 0);
    ASSERT_EQ(system.GetMessageBoxes().size(), 1u);
    const auto& box = system.GetMessageBoxes()[0];
    EXPECT_EQ(box.caption, u"Kavro DJ ZQ5100 Control Panel Error");
    // The rate appears with six decimals, the form printf gives a double by default, so the
    // comparison depends on that format too.
    EXPECT_EQ(box.text, u"The Sample Rate 88200.000000 is not supported by this control panel, but the driver "
                        u"reports that it is available.  Please download and install the latest driver package "
                        u"for your device.");
    EXPECT_EQ(box.flags, Platform::Ui::MB_ICONERROR);
    EXPECT_TRUE(Button(u"button44100")->IsEnabled(false)) << "the other rates are still handled";
    EXPECT_TRUE(Button(u"button48000")->IsOn());
    EXPECT_FALSE(Button(u"button96000")->IsEnabled(false));

    DropPanel();
    LSampleRatePanel& shipped = MakeShippedPanel();
    // The window system keeps the box from the first panel, so a count of 1 means this panel added
    // none, although 88200 has no button here either.
    EXPECT_EQ(shipped.SetSampleRates(SampleRateList({44100, 88200}), 0, true), 0);
    EXPECT_EQ(system.GetMessageBoxes().size(), 1u) << "the combo box offers every rate";
}

// With ZQ5100_SCREENSHOT_DIR set the picture is written there as sample-rate-panel.png.
TEST_F(SampleRatePanelTest, TheShippedPanelDrawsItsCaptionAndTheRateInTheField)
{
    LSampleRatePanel& p = MakeShippedPanel();
    ASSERT_TRUE(combo);
    ASSERT_EQ(p.SetSampleRates(SampleRateList({44100, 48000}), 1, true), 0);
    const ScreenTesting::Picture picture = screen.Paint(kSampleRatePage);
    picture.Save("sample-rate-panel.png");
    // The skin writes light text on the dark body and field.
    const auto light = [](uint32_t p) { return (p >> 16 & 0xFF) > 0x80 && (p >> 8 & 0xFF) > 0x80 && (p & 0xFF) > 0x80; };
    const PointD at = combo->GetRootPosition();
    const int32_t fieldWidth = static_cast<int32_t>(combo->GetWidth());
    const int32_t fieldHeight = static_cast<int32_t>(combo->GetHeight());
    // Only the left half of the field is counted, so light pixels drawn in the right half cannot
    // pass for the rate's text.
    const RectL field{static_cast<int32_t>(at.x), static_cast<int32_t>(at.y), fieldWidth / 2, fieldHeight};
    EXPECT_GT(picture.Count(field, light), 30) << "the rate's text in the field";
    // The strip over the full window width from the top edge down to where the combo box begins.
    const RectL caption{0, 0, kSampleRateWindowWidth, static_cast<int32_t>(at.y)};
    EXPECT_GT(picture.Count(caption, light), 30) << "the caption above it";
    // The text stays inside the field: its rows above and below the text are the field's own.
    const RectL edges[] = {{field.x + 2, field.y + 1, field.width - 4, 1},
                           {field.x + 2, field.y + fieldHeight - 2, field.width - 4, 1}};
    // For a field 20 high these are its rows 1 and 18, one in from the outermost rows and inset by
    // 2 at the sides. A light pixel there would mean that the text reaches the field's edge.
    for (const RectL& edge : edges)
        EXPECT_EQ(picture.Count(edge, light), 0) << "text clipped at the field's edge, row " << edge.y;
}

} // namespace
} // namespace HY
