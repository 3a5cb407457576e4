// The non-client list page from the designer skin: no list, empty lists and the no-list value in
// both modes, a named list shown part by part, add and remove, docking edits that make anonymous
// lists (and keep the edited part shown when the list's order moves it), a name chosen in the
// name box, "Rename NonClientList..." through the scripted rename dialog, and long names drawn on
// one line.
#include "Device/ZIRurivarov/Controls/Designer/NonClientListEditPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Platform/Clock/Clock.h"

namespace HY::NonClientListEditPanelTesting {
namespace {

using ControlTesting::NotificationCounter;
using DesignerTesting::ScriptedModalDriver;
using DesignerTesting::ToUtf8;

// The one notification the suite counts: SetUpTestSuite registers the counter for it and Notified
// reads its tally. Both must use the same id, or the checks for zero would pass without proving
// anything.
constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";

// Makes an unnamed part drawn by a solid colorizer, with no image. The size matters to the tests:
// the page shows the part's width or height wherever a docking record does not set its own.
ConstRCPtr<LVisualPartDescriptor> Fill(uint32_t argb, int32_t width = 8, int32_t height = 6)
{
    const RCPtr<LColorizer> ink = LColorizer::CreateUnnamed(RGBAColor::FromARGB(argb), kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, SizeL{width, height}, kResizeStretch, 1.0f, {});
}

// Docks a part with one inset for the four sides. Right and bottom are stored negated, so an
// offset of 2 gives left 2, top 2, right -2 and bottom -2. The sides missing from flags get their
// offset too, which is why an undocked side can still show a value other than zero.
RCPtr<LDockedPart> Docked(const ConstRCPtr<LVisualPartDescriptor>& part, int32_t flags, int32_t offset = 0)
{
    LDockedPart::DockingRecord record;
    record.flags = flags;
    record.offsetLeft = record.offsetTop = offset;
    record.offsetRight = record.offsetBottom = -offset;
    return LDockedPart::Create(part, record);
}

// Keeps the parts in the order given, but a list may hold them in another order. A test that
// relies on a position has to look it up or pick flags whose order it knows.
LNonClientList::DockedParts Parts(std::initializer_list<RCPtr<LDockedPart>> parts)
{
    LNonClientList::DockedParts array;
    for (const RCPtr<LDockedPart>& part : parts)
        array.Add(part);
    return array;
}

class NonClientListEditPanelTest : public ::testing::Test {
protected:
    // One page for the suite, as making it is what costs; every test starts by showing a list,
    // which sets every control the page has.
    static void SetUpTestSuite()
    {
        // Comes first and is deleted last, as the hosted page is created through it.
        environment = new DesignerTesting::DesignerEnvironment();
        DesignerPages::InstallDesignerClasses();
        std::string reason;
        skin = DesignerTesting::LoadDesignerSkinHosting(
            {{u"hostList", u"Framework.NonClientListPanel", u"Designer.NonClientListPanel", 340, 900}}, &reason);
        ASSERT_TRUE(skin) << reason;
        // The cast yields null if the skin's host turns out to hold another class. The assertion
        // after it leaves this function alone, so SetUp checks the page again before a test body
        // can use it.
        page = RCPtr<LNonClientListEditPanel>(
            dynamic_cast<LNonClientListEditPanel*>(environment->CreateHostedPage(skin, u"hostList").Get()));
        ASSERT_TRUE(page);
        counter = RCPtr<NotificationCounter>(new NotificationCounter());
        counter->Listen(*page, kValueChange);
    }
    static void TearDownTestSuite()
    {
        // The page is null if the suite's set-up stopped early. Otherwise the whole control tree
        // is disposed while the skin and the environment still exist, and the references are
        // dropped afterwards, with the environment going last.
        if (page)
            page->GetTopLevelControl()->Dispose();
        page = nullptr;
        counter = nullptr;
        skin = nullptr;
        delete environment;
    }
    void SetUp() override
    {
        ASSERT_TRUE(page);
        // The counter lives as long as the suite, so its tally is emptied here. The numbers a test
        // expects from Notified therefore start at zero whichever tests ran before it.
        counter->counts.clear();
    }

    template <class T>
    T& Find(const char16_t* name)
    {
        return DesignerTesting::FindDescendant<T>(*page, name);
    }
    // Entry 0 of this box stands for having no list, so a named list is found at an index above 0.
    // An anonymous list has no entry of its own: the index is then -1 and the text begins with
    // '*'.
    LComboBox& NameBox() { return Find<LComboBox>(u"comboTextBoxName"); }
    // The selected index is also the position of the edited part in the list's docked parts, which
    // ShownPart relies on. It is -1 when the list has no docked parts.
    LComboBox& DockedBox() { return Find<LComboBox>(u"comboBoxShowDockedPart"); }
    LButton& Button(const char16_t* name) { return Find<LButton>(name); }
    // The list's own, not the part page's.
    LButton& ExpandButton()
    {
        return *dynamic_cast<LButton*>(page->GetChild(u"panelNameCollapseButton")->GetChild(u"buttonExpandCollapse").Get());
    }
    LNumericUpDown& Value(const char16_t* name) { return Find<LNumericUpDown>(name); }
    // Gives what the page reports, which can differ from what it displays: with the override
    // switched off in override mode it is null although the controls still show a list. Null is
    // thus a valid answer, and the result code is checked separately.
    ConstRCPtr<LNonClientList> Shown() const
    {
        ConstRCPtr<LNonClientList> list;
        EXPECT_EQ(page->GetNonClientList(list), S_OK);
        return list;
    }
    int32_t Notified() const { return counter->Count(kValueChange); }
    // The docked part the page shows, as the list holds it.
    const LDockedPart& ShownPart() const
    {
        // The cast is needed because the lookup helpers are not const; nothing but the selected
        // index is read through it.
        const int32_t i = const_cast<NonClientListEditPanelTest*>(this)->DockedBox().GetSelectedIndex();
        // Needs a shown list with a part selected: without one the index is -1, which turns into
        // 4294967295 here. The returned reference does not keep the part alive, so read it before
        // the next edit and ask again afterwards.
        return *Shown()->GetDockedParts().GetAt(static_cast<uint32_t>(i));
    }

    // Static because gtest makes a new fixture object for each test, while the page has to outlast
    // them.
    static inline DesignerTesting::DesignerEnvironment* environment = nullptr;
    static inline RCPtr<LAppSkin> skin;
    static inline RCPtr<LNonClientListEditPanel> page;
    static inline RCPtr<NotificationCounter> counter;
};

TEST_F(NonClientListEditPanelTest, AListWithoutDockedPartsShowsAsNoList)
{
    const ConstRCPtr<LNonClientList> none(LNonClientList::GetNoList());
    const ConstRCPtr<LNonClientList> empty(new LNonClientList(u"", LNonClientList::DockedParts()));
    // One call of SetNonClientList and what must follow. The reported list is compared by address,
    // with null meaning that the page reports none.
    struct Case {
        const char* what;
        ConstRCPtr<LNonClientList> list;
        bool overrideMode;
        const LNonClientList* reported;
        bool overrideOn;
    };
    // Base mode turns the three inputs into null and leaves the override switch on. Override mode
    // tells them apart: null means nothing is overridden and the switch goes off, while an empty
    // list counts as a choice, reported as the shared no-list object and not as the empty list
    // passed in.
    const Case cases[] = {
        {"no list, base", nullptr, false, nullptr, true},
        {"empty list, base", empty, false, nullptr, true},
        {"no-list value, base", none, false, nullptr, true},
        {"no list, override", nullptr, true, nullptr, false},
        {"empty list, override", empty, true, LNonClientList::GetNoList(), true},
        {"no-list value, override", none, true, LNonClientList::GetNoList(), true},
    };
    // The cases run in order on the same page, so each also proves that the state before it is
    // replaced. The fourth switches the override off, for example, and the fifth must find it on
    // again.
    for (const Case& c : cases) {
        page->SetNonClientList(c.list, c.overrideMode, true);
        EXPECT_EQ(Shown().Get(), c.reported) << c.what;
        EXPECT_EQ(Button(u"buttonOverrideNonClientList").IsOn(), c.overrideOn) << c.what;
        EXPECT_EQ(NameBox().GetSelectedIndex(), 0) << c.what;
        EXPECT_EQ(ToUtf8(NameBox().GetText()), "<No NonClientList defined>") << c.what;
        EXPECT_EQ(DockedBox().GetSelectedIndex(), -1) << c.what;
        EXPECT_FALSE(ExpandButton().GetLayout().visible) << c.what;
    }
    // Six lists were set from code without a notification; the owner hears of edits, not of its
    // own calls.
    EXPECT_EQ(Notified(), 0);
}

TEST_F(NonClientListEditPanelTest, ShowsANamedListPartByPart)
{
    // The record sets a height but no width, to cover both sources of a size. The part is 40 x 7,
    // so the page has to show 12 as the height, from the record, and 40 as the width, from the
    // part.
    LDockedPart::DockingRecord sized;
    sized.flags = LDockedPart::kDockTop | LDockedPart::kDockLeft;
    sized.offsetTop = 3;
    sized.heightSet = true;
    sized.height = 12;
    const RCPtr<LDockedPart> top = LDockedPart::Create(Fill(0xFF102030, 40, 7), sized);
    const RCPtr<LDockedPart> bottom = Docked(Fill(0xFF405060, 9, 5), LDockedPart::kDockBottom, 2);
    const RCPtr<LNonClientList> list = LNonClientList::CreateNamed(u"ListEditTests.Shown", Parts({top, bottom}));
    ASSERT_TRUE(list);
    page->SetNonClientList(list, false, true);
    EXPECT_EQ(Notified(), 0);
    EXPECT_EQ(Shown().Get(), list.Get());
    EXPECT_EQ(ToUtf8(NameBox().GetText()), "ListEditTests.Shown");
    // Above 0 because entry 0 is the no-list entry; a named list that landed there would be taken
    // for none.
    EXPECT_GT(NameBox().GetSelectedIndex(), 0);
    EXPECT_EQ(ToUtf8(Find<LLabel>(u"labelNumberDockedParts").GetText()), "Docked parts: 2");
    // Fatal on a mismatch, as the next check reads item 1. Items count from 0 and their captions
    // from 1, so item 1 reads "Docked Part 2".
    ASSERT_EQ(DockedBox().GetListBox()->GetItemCount(), 2u);
    EXPECT_EQ(ToUtf8(DockedBox().GetListBox()->GetItemText(1)), "Docked Part 2");
    EXPECT_EQ(DockedBox().GetSelectedIndex(), 0);
    EXPECT_TRUE(Button(u"buttonRemoveDockedPart").IsEnabled(false));
    EXPECT_TRUE(Button(u"buttonOverrideNonClientList").IsOn());

    // Each docked part shows its switches, its values, and its own size or its part's.
    struct Shows {
        const char16_t* button;
        const char16_t* value;
        bool on;
        int32_t shown;
    };
    // Checks a row as a pair: the up-down is visible exactly when its switch is on, yet it keeps a
    // value while hidden, which is compared too. The values are floating point and are rounded
    // before the comparison.
    const auto expect = [&](const LDockedPart& docked, std::initializer_list<Shows> rows) {
        for (const Shows& row : rows) {
            EXPECT_EQ(Button(row.button).IsOn(), row.on) << ToUtf8(row.button) << " of " << ToUtf8(docked.ToString());
            EXPECT_EQ(Value(row.value).GetLayout().visible, row.on) << ToUtf8(row.value);
            EXPECT_EQ(std::lround(Value(row.value).GetCurrentValue()), row.shown) << ToUtf8(row.value) << " of " << ToUtf8(docked.ToString());
        }
    };
    // The list decides the order of its parts, so the test finds out by address which of the two
    // is shown first and derives both indexes from that.
    const LDockedPart& first = ShownPart();
    const bool firstIsTop = &first == top.Get();
    DockedBox().SetSelectedIndex(firstIsTop ? 0 : 1);
    expect(*top, {{u"buttonEnabledTop", u"numericUpDownDockingTop", true, 3},
                  {u"buttonEnabledLeft", u"numericUpDownDockingLeft", true, 0},
                  {u"buttonEnabledBottom", u"numericUpDownDockingBottom", false, 0},
                  {u"buttonEnabledWidth", u"numericUpDownDockingWidth", false, 40},
                  {u"buttonEnabledHeight", u"numericUpDownDockingHeight", true, 12}});
    EXPECT_FALSE(Find<LControl>(u"labelBottomOffset").GetLayout().visible);
    DockedBox().SetSelectedIndex(firstIsTop ? 1 : 0);
    // An inset of 2 is stored as -2 at the bottom. The top is not docked, but its recorded offset
    // of 2 is still held by the hidden up-down. The record sets no size, so 9 and 5 come from the
    // part.
    expect(*bottom, {{u"buttonEnabledBottom", u"numericUpDownDockingBottom", true, -2},
                     {u"buttonEnabledTop", u"numericUpDownDockingTop", false, 2},
                     {u"buttonEnabledWidth", u"numericUpDownDockingWidth", false, 9},
                     {u"buttonEnabledHeight", u"numericUpDownDockingHeight", false, 5}});
    EXPECT_TRUE(Find<LControl>(u"labelBottomOffset").GetLayout().visible);
    // Selecting another docked part loads its values into the same controls that the user edits.
    // That loading must not be taken for an edit.
    EXPECT_EQ(Notified(), 0);
}

TEST_F(NonClientListEditPanelTest, AddingDuplicatesTheLastPartSilentlyAndRemovingKeepsOne)
{
    const RCPtr<LNonClientList> list = LNonClientList::CreateNamed(
        u"ListEditTests.Grow", Parts({Docked(Fill(0xFF00FF00), LDockedPart::kDockLeft)}));
    page->SetNonClientList(list, false, true);
    // A single docked part cannot be removed, so the button starts out disabled and comes on with
    // the second part.
    EXPECT_FALSE(Button(u"buttonRemoveDockedPart").IsEnabled(false));
    DesignerTesting::ClickButton(Button(u"buttonAddDockedPart"));
    EXPECT_EQ(Notified(), 0);
    ConstRCPtr<LNonClientList> grown = Shown();
    ASSERT_EQ(grown->GetDockedParts().GetCount(), 2u);
    // The same object is in the list twice: adding repeats the reference to the last docked part
    // and does not copy the part.
    EXPECT_EQ(grown->GetDockedParts().GetAt(0).Get(), grown->GetDockedParts().GetAt(1).Get());
    // The shown list now differs from the named one, so the page has gone over to an anonymous
    // list. Its name starts with '*' and has no entry to select in the name box.
    EXPECT_EQ(ToUtf8(NameBox().GetText()).front(), '*');
    EXPECT_EQ(NameBox().GetSelectedIndex(), -1);
    EXPECT_EQ(DockedBox().GetListBox()->GetItemCount(), 2u);
    EXPECT_TRUE(Button(u"buttonRemoveDockedPart").IsEnabled(false));
    // The named list itself is untouched.
    EXPECT_EQ(list->GetDockedParts().GetCount(), 1u);

    // Moves to the added part first, so that the removal takes away the selected last one and the
    // selection has to fall back to index 0. The selecting itself does not add to the count
    // checked below.
    DockedBox().SetSelectedIndex(1);
    DesignerTesting::ClickButton(Button(u"buttonRemoveDockedPart"));
    // A removal changes what the list draws: the owner hears of it.
    EXPECT_EQ(Notified(), 1);
    EXPECT_EQ(Shown()->GetDockedParts().GetCount(), 1u);
    EXPECT_FALSE(Button(u"buttonRemoveDockedPart").IsEnabled(false));
    EXPECT_EQ(DockedBox().GetSelectedIndex(), 0);
    // The last docked part stays, whoever asks.
    page->RemoveDockedPart();
    // This call goes past the disabled button, so the limit of one part is kept by the method
    // itself. The refused removal does not notify either, and the count stays at 1.
    EXPECT_EQ(Shown()->GetDockedParts().GetCount(), 1u);
    EXPECT_EQ(Notified(), 1);
}

TEST_F(NonClientListEditPanelTest, DockingEditsMakeAnAnonymousListAndNotifyOnce)
{
    const RCPtr<LNonClientList> list = LNonClientList::CreateNamed(
        u"ListEditTests.Edited", Parts({Docked(Fill(0xFF0000FF, 30, 4), LDockedPart::kDockTop)}));
    page->SetNonClientList(list, false, true);
    // An edit as the user makes it, then the state expected of the shown record. The edits build
    // on each other, so a row repeats what earlier rows left behind and their order cannot be
    // changed alone.
    struct Edit {
        const char* what;
        std::function<void()> apply;
        int32_t flags;
        int32_t offsetLeft;
        bool widthSet;
        int32_t width;
    };
    // The flags go from 2 (top) to 3 once left (1) is added. The typed "-7.6" is stored as -8, so
    // offsets are rounded to the nearest whole number and not cut to -7.
    const Edit edits[] = {
        {"left switched on", [&] { Button(u"buttonEnabledLeft").SetOn(true); }, 3, 0, false, 30},
        {"left offset typed", [&] { Value(u"numericUpDownDockingLeft").SetText(u"-7.6"); }, 3, -8, false, 30},
        // The width switched on stores what the width shows: the visual part's width.
        {"width switched on", [&] { Button(u"buttonEnabledWidth").SetOn(true); }, 3, -8, true, 30},
        {"width typed", [&] { Value(u"numericUpDownDockingWidth").SetText(u"12"); }, 3, -8, true, 12},
        // Switched off again, the record keeps the value but does not set it.
        {"width switched off", [&] { Button(u"buttonEnabledWidth").SetOn(false); }, 3, -8, false, 12},
    };
    int32_t expected = 0;
    for (const Edit& edit : edits) {
        edit.apply();
        // The count grows by exactly one per edit, even where switching a side on also shows and
        // fills its up-down. gtest evaluates the argument once, so the increment in it is sound.
        EXPECT_EQ(Notified(), ++expected) << edit.what;
        // Fetched anew for each edit, because the list shown before an edit need not be the one
        // shown after it.
        const LDockedPart::DockingRecord& record = ShownPart().GetRecord();
        EXPECT_EQ(record.flags, edit.flags) << edit.what;
        EXPECT_EQ(record.offsetLeft, edit.offsetLeft) << edit.what;
        EXPECT_EQ(record.widthSet, edit.widthSet) << edit.what;
        EXPECT_EQ(record.width, edit.width) << edit.what;
        EXPECT_EQ(ToUtf8(NameBox().GetText()).front(), '*') << edit.what;
        EXPECT_EQ(NameBox().GetSelectedIndex(), -1) << edit.what;
    }
    // The edits went into other lists: the name still leads to the same object, and its docked
    // part has its first flags, without left.
    EXPECT_EQ(LNonClientList::Find(u"ListEditTests.Edited", false).Get(), list.Get());
    EXPECT_EQ(list->GetDockedParts().GetAt(0)->GetRecord().flags, LDockedPart::kDockTop);
}

// An anonymous list's name runs past 100 characters and its unnamed part's past 40. Drawn through
// the GDI+ renderer (written as "list-page-long-names.png" to ZQ5100_SCREENSHOT_DIR when that is
// set), each name field and its text box keep the skin's one-line height and show the start of
// their text, as a short name does.
TEST_F(NonClientListEditPanelTest, LongNamesStayOnOneLineAndShowTheirStart)
{
    const RCPtr<LNonClientList> anonymous = LNonClientList::CreateUnnamed(
        Parts({Docked(Fill(0xFF102030), LDockedPart::kDockTop, 1), Docked(Fill(0xFF405060), LDockedPart::kDockLeft, 2),
               Docked(Fill(0xFF708090), LDockedPart::kDockBottom, 3)}));
    // The short name is the yardstick: both lists go through the same checks, so a long name has
    // to look as tidy as this one.
    const RCPtr<LNonClientList> named = LNonClientList::CreateNamed(
        u"ListEditTests.Short", Parts({Docked(Fill(0xFF102030), LDockedPart::kDockTop)}));
    // Guards the test's own premise. Should anonymous names ever become short, the checks below
    // would pass without trying a long one.
    ASSERT_GE(anonymous->ToString().GetLength(), 100u);
    // The page's sections fold in and out in virtual time, run to their end before each paint.
    Platform::VirtualClockScope clock;
    ScreenTesting::GdiScreen screen(340, 900);
    RCPtr<LControlDescriptor> host;
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
        if (skin->GetControls()[i]->GetName() == WideString(u"hostList"))
            host = skin->GetControls()[i];
    RCPtr<LControl> control;
    // Makes a second page on the screen's own root, apart from the suite's shared page, so the
    // test has to dispose of it at the end.
    environment->factory->CreateControlForDescriptor(control, host, screen.root);
    RCPtr<LNonClientListEditPanel> shown(dynamic_cast<LNonClientListEditPanel*>(control.Get()));
    ASSERT_TRUE(shown);
    screen.root->SetRootControl(control);
    shown->SetBounds(RectD{0, 0, 340, 900});
    // The short name is shown first and the long one then replaces it on the same page, so a field
    // that grows with its new text is caught as well.
    for (const RCPtr<LNonClientList>& list : {named, anonymous}) {
        shown->SetNonClientList(list, false, true);
        // Opened, so that the shown docked part's own page with its name field is in sight.
        dynamic_cast<LButton*>(shown->GetChild(u"panelNameCollapseButton")->GetChild(u"buttonExpandCollapse").Get())
            ->SetOn(true);
        // Four steps of 500 ms give the animations two seconds of virtual time. The descendants
        // are gathered again in each step, so a control that appears while a section opens is
        // stepped from then on.
        for (int i = 0; i < 4; ++i) {
            clock.Advance(std::chrono::milliseconds(500));
            RCPtrArray<LControl> all;
            shown->GetDescendants(all);
            for (uint32_t j = 0; j < all.GetCount(); ++j)
                all[j]->StepSizeAnimations();
            shown->StepSizeAnimations();
            screen.root->ProcessQueues(i == 0);
        }
        const ScreenTesting::Picture picture = screen.Paint(0xFFECEEF1);
        if (list == anonymous)
            picture.Save("list-page-long-names.png");
        // The first box belongs to the list and the second to the page of the shown docked part,
        // which is in sight because the section was opened.
        for (const char16_t* name : {u"comboTextBoxName", u"comboTextBoxPartName"}) {
            const std::string at = ToUtf8(name) + " showing " + ToUtf8(list->ToString());
            LComboBox& box = DesignerTesting::FindDescendant<LComboBox>(*shown, name);
            const LTextBox& text = *box.GetTextBox();
            // A name that wrapped would make the box or its text box taller than the 22 of one
            // line.
            EXPECT_EQ(box.GetHeight(), 22.0) << at;
            EXPECT_EQ(text.GetHeight(), box.GetHeight()) << at;
            // The text's first characters, in the left part of the field.
            const PointD origin = text.GetRootPosition();
            // Looks at the 60 x 22 pixels where the text box begins. A field that is blank there
            // leaves too little ink to pass.
            const int32_t ink = picture.Ink(RectL{static_cast<int32_t>(origin.x), static_cast<int32_t>(origin.y), 60, 22}, 0x60);
            EXPECT_GT(ink, 20) << at;
        }
    }
    // The control is taken off the screen's root before it is disposed, so the root does not keep
    // a disposed control.
    screen.root->SetRootControl(nullptr);
    control->Dispose();
}

TEST_F(NonClientListEditPanelTest, TheEditedPartStaysShownWhenTheListReordersIt)
{
    // Both docked parts share one visual part, which leaves the docking flags as their difference.
    // Left is 1 and top is 2, so the left one comes first.
    const ConstRCPtr<LVisualPartDescriptor> part = Fill(0xFF777777);
    const RCPtr<LNonClientList> list = LNonClientList::CreateNamed(
        u"ListEditTests.Order", Parts({Docked(part, LDockedPart::kDockLeft), Docked(part, LDockedPart::kDockTop)}));
    page->SetNonClientList(list, false, true);
    ASSERT_EQ(ShownPart().GetRecord().flags, LDockedPart::kDockLeft);
    // Left plus bottom (9) sorts after top (2).
    Button(u"buttonEnabledBottom").SetOn(true);
    EXPECT_EQ(Notified(), 1);
    // The edited part gained bottom (8), and its flags went from 1 to 9. It moved behind the top
    // part, so the selection had to follow from index 0 to 1, all within one notification.
    EXPECT_EQ(DockedBox().GetSelectedIndex(), 1);
    EXPECT_EQ(ShownPart().GetRecord().flags, LDockedPart::kDockLeft | LDockedPart::kDockBottom);
    EXPECT_TRUE(Button(u"buttonEnabledBottom").IsOn());
    EXPECT_TRUE(Button(u"buttonEnabledLeft").IsOn());
    // Top is off, so the switches describe the part that was edited and not the top part that now
    // sits at index 0.
    EXPECT_FALSE(Button(u"buttonEnabledTop").IsOn());
}

TEST_F(NonClientListEditPanelTest, ANameChosenLoadsThatListAndIndexZeroIsNoneWhileOverriding)
{
    const RCPtr<LNonClientList> chosen = LNonClientList::CreateNamed(
        u"ListEditTests.Chosen", Parts({Docked(Fill(0xFFAA0000), LDockedPart::kDockRight)}));
    // Nothing is overridden yet, so the page reports null. Switching the override on without
    // having chosen a list then reports the no-list object, which is a different answer from null.
    page->SetNonClientList(nullptr, true, false);
    EXPECT_EQ(Shown().Get(), nullptr);
    Button(u"buttonOverrideNonClientList").SetOn(true);
    EXPECT_EQ(Notified(), 1);
    EXPECT_EQ(Shown().Get(), LNonClientList::GetNoList());

    // Looked up by its text because the position depends on the other named lists that exist,
    // among them those made by earlier tests.
    NameBox().SetSelectedIndex(NameBox().GetListBox()->FindItemByText(u"ListEditTests.Chosen", true));
    EXPECT_EQ(Notified(), 2);
    EXPECT_EQ(Shown().Get(), chosen.Get());
    EXPECT_TRUE(Button(u"buttonOverrideNonClientList").IsOn());
    EXPECT_EQ(DockedBox().GetSelectedIndex(), 0);

    // Override off: the page still shows the list but reports none.
    Button(u"buttonOverrideNonClientList").SetOn(false);
    EXPECT_EQ(Notified(), 3);
    // Switching off is an edit and notifies, taking the count to 3, though the list stays on
    // display.
    EXPECT_EQ(Shown().Get(), nullptr);
}

TEST_F(NonClientListEditPanelTest, RenamesTheShownListThroughTheDialog)
{
    const RCPtr<LNonClientList> list = LNonClientList::CreateUnnamed(Parts({Docked(Fill(0xFF123456), LDockedPart::kDockTop, 4)}));
    page->SetNonClientList(list, false, true);
    ASSERT_EQ(ToUtf8(NameBox().GetText()).front(), '*');
    // Runs one rename from the menu item to the closed dialog. The answer is queued beforehand
    // because the dialog is modal: the call that opens it returns only after it has been closed.
    const auto rename = [&](const char16_t* typed) {
        ScriptedModalDriver driver(*environment);
        driver.Queue([&](LDialog& dialog) {
            EXPECT_EQ(ToUtf8(dialog.GetText()), "Rename NonClientList");
            dynamic_cast<LTextBox*>(dialog.GetChild(u"textBoxNewSkinName").Get())->SetText(typed);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonOK"));
        });
        auto* menu = dynamic_cast<LMenuDescriptor*>(NameBox().GetContextMenu().Get());
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(ToUtf8(menu->GetItem(0)->text), "Rename NonClientList...");
        RCPtr<LMenuActivationParam> chosen(new LMenuActivationParam(RCPtr<LMenuDescriptor>(menu), 0));
        // Hands the page the choice of menu item 0 directly, without opening the menu on a screen.
        LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(page.Get()), u"NID_RENAME_COMPONENT",
                                         ConstRCPtr<LRefCountedObject>(chosen.Get()));
        // The checks on the dialog sit inside the queued answer and would not run if no dialog
        // came up. This count makes that a failure.
        EXPECT_EQ(driver.GetDrivenCount(), 1);
    };
    rename(u"*Sneaky");
    EXPECT_EQ(ToUtf8(list->GetName()).front(), '*');
    rename(u"ListEditTests.Renamed");
    // The name is read from the object made at the start, so the list was renamed in place and not
    // replaced by a copy.
    EXPECT_EQ(ToUtf8(list->GetName()), "ListEditTests.Renamed");
    EXPECT_EQ(ToUtf8(NameBox().GetListBox()->GetItemText(0)), "<No NonClientList defined>");
    EXPECT_EQ(ToUtf8(NameBox().GetText()), "ListEditTests.Renamed");
    EXPECT_GT(NameBox().GetSelectedIndex(), 0);
    // A rename changes what the list is called and not what it draws, so the owner is not told of
    // a changed value.
    EXPECT_EQ(Notified(), 0);
}

} // namespace
} // namespace HY::NonClientListEditPanelTesting
