// The look page from the designer skin: a base look shown and built back, the refusals of
// GetLook and ApplyOverrides, the client offsets' ranges, the text defaults and number formats,
// an override page's three overrides (the "no text" one included), the copy request, and a look
// edited through the page and worn by a live control, probed in its pixels.
#include "Device/ZIRurivarov/Controls/Designer/LookEditPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Platform/Clock/Clock.h"

namespace HY::LookEditPanelTesting {
namespace {

using ControlTesting::NotificationCounter;
using DesignerTesting::ToUtf8;

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";
// The counter keeps a count per message name, so a copy request can be told apart from a value
// change.
constexpr const char16_t* kCopyRequest = u"NID_COPY_TEXT_DESCRIPTOR_REQ";

// Makes a one-colour part. Equal arguments describe equal parts, which the tests that compare
// looks by pointer rely on.
ConstRCPtr<LVisualPartDescriptor> Solid(uint32_t argb)
{
    const RCPtr<LColorizer> ink = LColorizer::CreateUnnamed(RGBAColor::FromARGB(argb), kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, SizeL{4, 4}, kResizeStretch, 1.0f, {});
}

// The flags value 15 is the one the page itself writes for a client part. Left and top offsets are
// given as positive numbers and right and bottom ones as negative numbers, matching the ranges the
// page accepts.
RCPtr<LDockedPart> Client(uint32_t argb, int32_t left = 0, int32_t top = 0, int32_t right = 0, int32_t bottom = 0)
{
    LDockedPart::DockingRecord record;
    record.flags = 15;
    record.offsetLeft = left;
    record.offsetTop = top;
    record.offsetRight = right;
    record.offsetBottom = bottom;
    return LDockedPart::Create(Solid(argb), record);
}

// The horizontal values are all different (0.25, 5, 0.75, -6), so an edge that is swapped or lost
// on the way through the page makes the placement comparison fail. None of them equals the page's
// defaults of 0, 2, 1 and -2.
ConstRCPtr<LLookTextDescriptor> Text(uint32_t argb, float alignment)
{
    LLookTextDescriptor::Placement placement;
    placement.x = {0.25f, 5, 0.75f, -6, alignment};
    placement.y = {0.0f, 1, 1.0f, -1, 0.5f};
    return ConstRCPtr<LLookTextDescriptor>(new LLookTextDescriptor(placement, Solid(argb), nullptr));
}

// Builds an entry without overrides. Mind the order: text comes before the list here, while
// CreateUnnamed takes the list before the text.
RCPtr<LLookDescriptor> Entry(const ConstRCPtr<LDockedPart>& client, const ConstRCPtr<LLookTextDescriptor>& text = nullptr,
                             const ConstRCPtr<LNonClientList>& list = nullptr)
{
    return LLookDescriptor::Create(LLookDescriptorBase::CreateUnnamed(client, list, text));
}

// Page, skin, clock and counter are static and shared, so a test inherits whatever the one before
// it left in the controls. A new test must call SetLook before it relies on any control's state.
class LookEditPanelTest : public ::testing::Test {
protected:
    // One page for the suite: making it (three part pages, seven colour choosers, the font page)
    // is what costs, and every test starts with SetLook, which sets every control the page has.
    static void SetUpTestSuite()
    {
        // The virtual clock is in place before the environment and the page exist, so the
        // sections' animations follow the time that Settle advances and no test has to wait.
        clock = new Platform::VirtualClockScope();
        environment = new DesignerTesting::DesignerEnvironment();
        DesignerPages::InstallDesignerClasses();
        std::string reason;
        // The host is registered under the name "hostLook". The same name creates the page below
        // and finds the descriptor again in the painting test.
        skin = DesignerTesting::LoadDesignerSkinHosting(
            {{u"hostLook", u"Framework.ControlEditorDialog.LookEditorPanel", u"Designer.ControlEditor.Look", 420, 1600}},
            &reason);
        ASSERT_TRUE(skin) << reason;
        page = RCPtr<LLookEditPanel>(dynamic_cast<LLookEditPanel*>(environment->CreateHostedPage(skin, u"hostLook").Get()));
        ASSERT_TRUE(page);
        counter = RCPtr<NotificationCounter>(new NotificationCounter());
        // Both messages go to the same counter, so a test can show that one was sent and the other
        // was not.
        counter->Listen(*page, kValueChange);
        counter->Listen(*page, kCopyRequest);
    }
    static void TearDownTestSuite()
    {
        // The page sits inside a host control, so the topmost control is disposed of and takes the
        // page with it.
        if (page)
            page->GetTopLevelControl()->Dispose();
        // The static pointers are cleared by hand before the environment is deleted; otherwise
        // they would hold their objects until the program ends. The clock goes last, as it was
        // made first.
        page = nullptr;
        counter = nullptr;
        skin = nullptr;
        delete environment;
        delete clock;
    }
    void SetUp() override
    {
        // When the suite's set-up fails the page stays null, and the test stops here instead of
        // dereferencing it.
        ASSERT_TRUE(page);
        // The counter outlives the single test, so its counts start again from zero and tests can
        // expect exact numbers.
        counter->counts.clear();
    }

    template <class T>
    T& Find(const char16_t* name)
    {
        return DesignerTesting::FindDescendant<T>(*page, name);
    }
    LButton& Button(const char16_t* name) { return Find<LButton>(name); }
    LNumericUpDown& Value(const char16_t* name) { return Find<LNumericUpDown>(name); }
    LNumericUpDown& Edge(const char16_t* panel, const char16_t* which)
    {
        // The four edge panels use the same names for their two boxes, so the box is looked up
        // within its panel rather than in the whole page.
        return *dynamic_cast<LNumericUpDown*>(Find<LControl>(panel).GetChild(which).Get());
    }
    // Reads the control's own layout flag. The override switches of a base page are put out of
    // sight by a width of 0 instead, which is why the tests check their width.
    static bool Visible(const LControl& control) { return control.GetLayout().visible; }
    // The sections' animations run to their end.
    void Settle()
    {
        // Four steps of 500 ms make two seconds of virtual time. The descendants are gathered anew
        // in each round, and the page is stepped separately, after them.
        for (int i = 0; i < 4; ++i) {
            clock->Advance(std::chrono::milliseconds(500));
            RCPtrArray<LControl> all;
            page->GetDescendants(all);
            for (uint32_t j = 0; j < all.GetCount(); ++j)
                all[j]->StepSizeAnimations();
            page->StepSizeAnimations();
        }
    }
    RCPtr<LLookDescriptor> Built()
    {
        // EXPECT is used because ASSERT cannot leave a function that returns a value. The result
        // may be null along with S_OK: that is how the page reports an empty look.
        RCPtr<LLookDescriptor> entry;
        EXPECT_EQ(page->GetLook(entry), S_OK);
        return entry;
    }
    int32_t Notified() const { return counter->Count(kValueChange); }

    static inline Platform::VirtualClockScope* clock = nullptr;
    static inline DesignerTesting::DesignerEnvironment* environment = nullptr;
    static inline RCPtr<LAppSkin> skin;
    static inline RCPtr<LLookEditPanel> page;
    static inline RCPtr<NotificationCounter> counter;
};

TEST_F(LookEditPanelTest, ABaseLookShowsSilentlyAndBuildsBackToTheSamePooledLook)
{
    // All four offsets differ, so a mix-up between edges would show in the boxes or in the look
    // that is built.
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF3366CC, 3, 4, -5, -6), Text(0xFF112233, 0.5f));
    page->SetLook(entry, false, nullptr);
    EXPECT_EQ(Notified(), 0);
    // A base look has nothing to inherit from, so both switches count as on although the user
    // cannot see them.
    for (const char16_t* name : {u"buttonOverrideClientAreaDefinition", u"buttonOverrideTextDescriptor"}) {
        EXPECT_TRUE(Button(name).IsOn()) << ToUtf8(name);
    }
    Settle();
    for (const char16_t* name : {u"buttonOverrideClientAreaDefinition", u"buttonOverrideTextDescriptor"})
        EXPECT_EQ(Button(name).GetWidth(), 0.0) << ToUtf8(name) << " is out of sight";
    EXPECT_TRUE(Button(u"buttonIsEnabled").IsOn());
    EXPECT_EQ(std::lround(Value(u"numericUpDownClientOffsetLeft").GetCurrentValue()), 3);
    EXPECT_EQ(std::lround(Value(u"numericUpDownClientOffsetBottom").GetCurrentValue()), -6);
    EXPECT_NEAR(Value(u"numericUpDownHAlignment").GetCurrentValue(), 0.5, 1e-6);
    // Compares pointers, not contents: a look rebuilt unchanged from the controls must be the very
    // object the entry holds.
    EXPECT_EQ(Built()->GetLook().Get(), entry->GetLook().Get());

    // Text off: a look without text, shared with an equal one made before.
    const RCPtr<LLookDescriptor> plain = Entry(Client(0xFF3366CC, 3, 4, -5, -6));
    // Switching the text off must not clear the placement and colour controls, because switching
    // it on again below rebuilds the text from them.
    Button(u"buttonIsEnabled").SetOn(false);
    EXPECT_EQ(Notified(), 1);
    EXPECT_EQ(Built()->GetLook().Get(), plain->GetLook().Get());
    // On again: the text comes back from what the controls show.
    Button(u"buttonIsEnabled").SetOn(true);
    EXPECT_EQ(Notified(), 2);
    const ConstRCPtr<LLookTextDescriptor>& text = Built()->GetLook()->GetText();
    ASSERT_TRUE(text);
    // The placement has gone into the boxes and back, so the relative values 0.25 and 0.75 must
    // survive the number format as well.
    EXPECT_TRUE(text->GetPlacement().IsEqual(entry->GetLook()->GetText()->GetPlacement()));
    EXPECT_EQ(text->GetForeground()->GetColorizer()->GetColor().ToARGB(), 0xFF112233u);
}

TEST_F(LookEditPanelTest, EachModeRefusesTheOtherModesOperation)
{
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF00AA00));
    // Filled beforehand, so that the check below can tell an untouched result from one the refusal
    // has cleared.
    RCPtr<LLookDescriptor> out = entry;
    page->SetLook(entry, true, nullptr);
    EXPECT_EQ(page->GetLook(out), E_INVALIDARG);
    EXPECT_EQ(out.Get(), entry.Get());
    EXPECT_EQ(page->ApplyOverrides(nullptr), E_INVALIDARG);
    page->SetLook(entry, false, nullptr);
    // The override is set after SetLook. The page is in base mode, so the refused call must leave
    // it in place; a page that wrote its own state would have removed it.
    entry->SetOverrides(Client(0xFF000001), nullptr, nullptr);
    EXPECT_EQ(page->ApplyOverrides(entry), E_INVALIDARG);
    EXPECT_TRUE(entry->GetClientPartOverride());
}

TEST_F(LookEditPanelTest, ClientOffsetsStayInTheirRanges)
{
    page->SetLook(Entry(Client(0xFF445566)), false, nullptr);
    struct Case {
        const char16_t* upDown;
        const char16_t* typed;
        int32_t shown;
    };
    // Left and top run from 0 to 9999, so 10000 becomes 9999 and -3 becomes 0. Right and bottom do
    // not go above 0, so 5 becomes 0 while -12 stays as typed.
    const Case cases[] = {
        {u"numericUpDownClientOffsetLeft", u"10000", 9999},
        {u"numericUpDownClientOffsetTop", u"-3", 0},
        {u"numericUpDownClientOffsetRight", u"5", 0},
        {u"numericUpDownClientOffsetBottom", u"-12", -12},
    };
    for (const Case& c : cases) {
        // Goes in as text, the way a user types it, so the box's own parsing and limits are part
        // of the test.
        Value(c.upDown).SetText(c.typed);
        EXPECT_NEAR(Value(c.upDown).GetCurrentValue(), c.shown, 1e-6) << ToUtf8(c.upDown);
    }
    const LDockedPart::DockingRecord& record = Built()->GetLook()->GetClientPart()->GetRecord();
    EXPECT_EQ(record.flags, 15);
    EXPECT_EQ(record.offsetLeft, 9999);
    EXPECT_EQ(record.offsetTop, 0);
    EXPECT_EQ(record.offsetRight, 0);
    EXPECT_EQ(record.offsetBottom, -12);
}

TEST_F(LookEditPanelTest, WithoutTextTheDefaultPlacementShowsInItsFormats)
{
    // A null entry is a valid call and leaves the page with no look at all.
    page->SetLook(nullptr, false, nullptr);
    EXPECT_FALSE(Button(u"buttonIsEnabled").IsOn());
    EXPECT_FALSE(Built()) << "an empty look";
    EXPECT_EQ(Notified(), 0);
    struct Case {
        const char16_t* panel;
        int32_t absolute;
        double relative;
    };
    // The default placement keeps the text two units inside the area on all sides: +2 from the
    // near edges at relative 0 and -2 from the far edges at relative 1.
    const Case cases[] = {
        {u"relativeAbsolutePanelTextTop", 2, 0.0},
        {u"relativeAbsolutePanelTextLeft", 2, 0.0},
        {u"relativeAbsolutePanelTextBottom", -2, 1.0},
        {u"relativeAbsolutePanelTextRight", -2, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Edge(c.panel, u"numericUpDownAbsSize").GetCurrentValue(), c.absolute, 1e-6) << ToUtf8(c.panel);
        LNumericUpDown& relative = Edge(c.panel, u"numericUpDownRelativeSize");
        EXPECT_NEAR(relative.GetCurrentValue(), c.relative, 1e-6) << ToUtf8(c.panel);
        EXPECT_EQ(relative.GetDecimalPlaces(), 4) << ToUtf8(c.panel);
        EXPECT_EQ(relative.GetMinimumValue(), -1.0) << ToUtf8(c.panel);
        EXPECT_EQ(relative.GetMaximumValue(), 1.0) << ToUtf8(c.panel);
    }
    for (const char16_t* name : {u"numericUpDownHAlignment", u"numericUpDownVAlignment"}) {
        LNumericUpDown& alignment = Value(name);
        EXPECT_NEAR(alignment.GetCurrentValue(), 0.0, 1e-6) << ToUtf8(name);
        EXPECT_EQ(alignment.GetDecimalPlaces(), 3) << ToUtf8(name);
        EXPECT_EQ(alignment.GetIncrement(), 0.005) << ToUtf8(name);
        // The step of 0.005 applies to the arrows, not to typed values: 0.4567 is rounded to three
        // places and gives 0.457, not the nearest step 0.455. This is also the edit that makes the
        // page build a look below.
        alignment.SetText(u"0.4567");
        EXPECT_EQ(ToUtf8(alignment.FormatValue()), "0.457") << ToUtf8(name);
    }
    // An edit builds a look from what the controls show: the default part, still no text.
    const RCPtr<LLookDescriptor> built = Built();
    // Before the alignment was edited the same call gave null. The text switch is still off, so
    // the new look has no text even though a text control was the one changed.
    ASSERT_TRUE(built);
    EXPECT_FALSE(built->GetLook()->GetText());
}

TEST_F(LookEditPanelTest, AnEntryWithoutOverridesShowsItsLookAndWritesNone)
{
    const RCPtr<LNonClientList> list = LNonClientList::CreateUnnamed([] {
        LNonClientList::DockedParts parts;
        parts.Add(Client(0xFF999999, 1, 1, -1, -1));
        return parts;
    }());
    // The left offset 7 and the alignment 1.0 differ from the defaults, so seeing them on the page
    // proves that the base look's values are shown while nothing is overridden.
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF202020, 7, 0, 0, 0), Text(0xFF0000FF, 1.0f), list);
    page->SetLook(entry, true, nullptr);
    EXPECT_FALSE(Button(u"buttonOverrideClientAreaDefinition").IsOn());
    EXPECT_FALSE(Button(u"buttonOverrideTextDescriptor").IsOn());
    EXPECT_FALSE(Button(u"buttonOverrideNonClientList").IsOn());
    EXPECT_EQ(std::lround(Value(u"numericUpDownClientOffsetLeft").GetCurrentValue()), 7);
    EXPECT_NEAR(Value(u"numericUpDownHAlignment").GetCurrentValue(), 1.0, 1e-6);
    // Whether there is text is a choice that belongs to the override, so its switch and the copy
    // button stay hidden until the text is overridden.
    EXPECT_FALSE(Visible(Button(u"buttonIsEnabled")));
    EXPECT_FALSE(Visible(Button(u"buttonCopyToAllOtherLooks")));
    // The override switches are in sight (again, on a page that showed a base look).
    Settle();
    for (const char16_t* name : {u"buttonOverrideClientAreaDefinition", u"buttonOverrideTextDescriptor"})
        EXPECT_GT(Button(name).GetWidth(), 0.0) << ToUtf8(name);
    // The entry gets three overrides behind the page's back. The page still has its switches off,
    // so ApplyOverrides must clear all three rather than leave alone what it does not override.
    entry->SetOverrides(Client(0xFF000002), ConstRCPtr<LNonClientList>(LNonClientList::GetNoList()),
                        ConstRCPtr<LLookTextDescriptor>(LLookTextDescriptor::GetNoText()));
    EXPECT_EQ(page->ApplyOverrides(entry), S_OK);
    EXPECT_FALSE(entry->GetClientPartOverride());
    EXPECT_FALSE(entry->GetNonClientListOverride());
    EXPECT_FALSE(entry->GetTextOverride());
    // Neither loading an entry nor writing the overrides counts as a user edit.
    EXPECT_EQ(Notified(), 0);
}

TEST_F(LookEditPanelTest, ATextOverrideWithoutTextIsTheNoTextValueAndShowsTheDefaults)
{
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF202020), Text(0xFF0000FF, 1.0f));
    page->SetLook(entry, true, nullptr);
    // A fresh text override starts with the base look's text, so the text switch is on and the
    // copy button has something to offer.
    Button(u"buttonOverrideTextDescriptor").SetOn(true);
    EXPECT_EQ(Notified(), 1);
    EXPECT_TRUE(Visible(Button(u"buttonIsEnabled")));
    EXPECT_TRUE(Visible(Button(u"buttonCopyToAllOtherLooks")));
    Button(u"buttonIsEnabled").SetOn(false);
    EXPECT_EQ(Notified(), 2);
    EXPECT_FALSE(Visible(Button(u"buttonCopyToAllOtherLooks")));
    page->ApplyOverrides(entry);
    // "No text" is an object of its own. A null override would mean that the base look's text is
    // inherited, so the two must not be confused.
    EXPECT_EQ(entry->GetTextOverride().Get(), LLookTextDescriptor::GetNoText());

    // Loads the entry again to show that the "no text" value survives a round trip: the override
    // is on and the text is off.
    page->SetLook(entry, true, nullptr);
    EXPECT_TRUE(Button(u"buttonOverrideTextDescriptor").IsOn());
    EXPECT_FALSE(Button(u"buttonIsEnabled").IsOn());
    // The defaults appear here, not the base look's values: -2 instead of -6 for the right edge
    // and alignment 0 instead of 1.
    EXPECT_NEAR(Edge(u"relativeAbsolutePanelTextRight", u"numericUpDownAbsSize").GetCurrentValue(), -2, 1e-6);
    EXPECT_NEAR(Value(u"numericUpDownHAlignment").GetCurrentValue(), 0.0, 1e-6);
    EXPECT_EQ(Notified(), 2);
}

TEST_F(LookEditPanelTest, AClientAreaOverrideIsWrittenWithAllFourEdges)
{
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF202020));
    page->SetLook(entry, true, nullptr);
    // Switching the override is an edit of its own.
    Button(u"buttonOverrideClientAreaDefinition").SetOn(true);
    EXPECT_EQ(Notified(), 1);
    Value(u"numericUpDownClientOffsetTop").SetText(u"6");
    Value(u"numericUpDownClientOffsetRight").SetText(u"-9");
    // One notification for the switch and one for each of the two offsets.
    EXPECT_EQ(Notified(), 3);
    page->ApplyOverrides(entry);
    ASSERT_TRUE(entry->GetClientPartOverride());
    const LDockedPart::DockingRecord& record = entry->GetClientPartOverride()->GetRecord();
    EXPECT_EQ(record.flags, 15);
    EXPECT_EQ(record.offsetTop, 6);
    EXPECT_EQ(record.offsetRight, -9);
    // The part is held by its four edges, so a width or a height must not be set as well.
    EXPECT_FALSE(record.widthSet);
    EXPECT_FALSE(record.heightSet);
    Button(u"buttonOverrideClientAreaDefinition").SetOn(false);
    EXPECT_EQ(Notified(), 4);
    // Applying again with the switch off removes the override written before; the offsets still in
    // the boxes do not count.
    page->ApplyOverrides(entry);
    EXPECT_FALSE(entry->GetClientPartOverride());
}

TEST_F(LookEditPanelTest, TheCopyButtonSendsOnlyTheCopyRequest)
{
    page->SetLook(Entry(Client(0xFF202020), Text(0xFF000000, 0.0f)), false, nullptr);
    EXPECT_TRUE(Visible(Button(u"buttonCopyToAllOtherLooks")));
    // Copying to the other looks is left to the host. The page changes nothing itself, so no value
    // change may accompany the request.
    DesignerTesting::ClickButton(Button(u"buttonCopyToAllOtherLooks"));
    EXPECT_EQ(counter->Count(kCopyRequest), 1);
    EXPECT_EQ(Notified(), 0);
    page->SetLook(Entry(Client(0xFF202020)), false, nullptr);
    // Without a text there is nothing to copy, so the button goes away.
    EXPECT_FALSE(Visible(Button(u"buttonCopyToAllOtherLooks")));
}

// The control editor's look tabs hold the two pages: what it does with them on an edit (the
// base page's look, the override page's overrides on it) gives back the entry it loaded.
TEST_F(LookEditPanelTest, TheControlEditorsLookTabsAreTwoLookPages)
{
    const RCPtr<LDialog> editor = environment->CreateDesignerDialog(u"dialogControlEditor");
    ASSERT_TRUE(editor);
    // Both pages have the same type, so they are told apart by name.
    LLookEditPanel& original = DesignerTesting::FindDescendant<LLookEditPanel>(*editor, u"originalLook");
    LLookEditPanel& overrides = DesignerTesting::FindDescendant<LLookEditPanel>(*editor, u"overrideLook");
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF336699), Text(0xFF000000, 0.0f));
    entry->SetOverrides(nullptr, nullptr, ConstRCPtr<LLookTextDescriptor>(LLookTextDescriptor::GetNoText()));
    original.SetLook(entry, false, nullptr);
    overrides.SetLook(entry, true, nullptr);
    RCPtr<LLookDescriptor> edited;
    // The order matters: the base page first builds a new entry, and the override page then writes
    // its overrides onto that entry.
    ASSERT_EQ(original.GetLook(edited), S_OK);
    ASSERT_EQ(overrides.ApplyOverrides(edited), S_OK);
    // The look must again be the same pooled object, while the "no text" override is carried over
    // and the client area stays without one.
    EXPECT_EQ(edited->GetLook().Get(), entry->GetLook().Get());
    EXPECT_FALSE(edited->GetClientPartOverride());
    EXPECT_EQ(edited->GetTextOverride().Get(), LLookTextDescriptor::GetNoText());
    // The dialog was made by this test and is not covered by the suite's tear-down.
    editor->Dispose();
}

// Children that stick out of their parent's width are cut off where they are drawn.
void ExpectInsideParents(const LControl& control, const std::string& path)
{
    // Walks down the tree and extends the path with each child's name, so a failure names the
    // control that sticks out.
    for (uint32_t i = 0; i < control.GetChildren().GetCount(); ++i) {
        const LControl& child = *control.GetChildren()[i];
        const std::string at = path + "/" + ToUtf8(child.GetName());
        // A hidden child is skipped with everything below it, since nothing of it is drawn.
        if (!child.IsShowing(false))
            continue;
        EXPECT_GE(child.GetBounds().x, 0.0) << at;
        // Half a unit is allowed for rounding in the layout. The check covers the width only, not
        // the height.
        EXPECT_LE(child.GetBounds().x + child.GetBounds().width, control.GetWidth() + 0.5) << at;
        ExpectInsideParents(child, at);
    }
}

// The page drawn through the GDI+ renderer as the designer skin dresses it, at 100 % and 200 %
// (written as "look-page-100.png" and "look-page-200.png" to ZQ5100_SCREENSHOT_DIR when that is
// set, for a person to look at): the list and text sections open, their captions leave ink,
// twice as much at twice the size, and no control sticks out of its parent.
TEST_F(LookEditPanelTest, PaintsLegiblyAtOneAndTwoTimesTheSize)
{
    const RCPtr<LNonClientList> list = LNonClientList::CreateUnnamed([] {
        LNonClientList::DockedParts parts;
        parts.Add(Client(0xFF999999, 1, 1, -1, -1));
        parts.Add(Client(0xFF777777, 2, 2, -2, -2));
        return parts;
    }());
    const RCPtr<LLookDescriptor> entry = Entry(Client(0xFF3366CC, 2, 2, -2, -2), Text(0xFF112233, 0.5f), list);
    int32_t inks[2] = {};
    // The window and its resolution grow together: 440 by 1100 at 96 dpi, then 880 by 2200 at 192
    // dpi.
    for (const int32_t scale : {1, 2}) {
        const int32_t width = 440 * scale;
        const int32_t height = 1100 * scale;
        ScreenTesting::GdiScreen screen(width, height);
        // Set before the page is created and laid out, so that it is built for this resolution
        // from the start.
        screen.window.dpiX = screen.window.dpiY = 96u * static_cast<uint32_t>(scale);
        RCPtr<LControlDescriptor> host;
        // The suite's page belongs to another window, so a fresh one is created on this screen
        // from the same host descriptor.
        for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
            if (skin->GetControls()[i]->GetName() == WideString(u"hostLook"))
                host = skin->GetControls()[i];
        RCPtr<LControl> control;
        environment->factory->CreateControlForDescriptor(control, host, screen.root);
        RCPtr<LLookEditPanel> shown(dynamic_cast<LLookEditPanel*>(control.Get()));
        ASSERT_TRUE(shown);
        screen.root->SetRootControl(control);
        shown->SetBounds(RectD{0, 0, static_cast<double>(width), static_cast<double>(height)});
        shown->SetLook(entry, false, nullptr);
        // Opens the list section, whose caption for the number of parts is among those measured
        // below.
        dynamic_cast<LButton*>(shown->GetChild(u"panelNonClientList")->GetChild(u"panelNameCollapseButton")
                                   ->GetChild(u"buttonExpandCollapse").Get())
            ->SetOn(true);
        // The same steps as Settle, which works on the suite's page only, with this window's
        // layout pass added to each round.
        for (int i = 0; i < 4; ++i) {
            clock->Advance(std::chrono::milliseconds(500));
            RCPtrArray<LControl> all;
            shown->GetDescendants(all);
            for (uint32_t j = 0; j < all.GetCount(); ++j)
                all[j]->StepSizeAnimations();
            shown->StepSizeAnimations();
            // Sections sized by their children follow them in the window's layout pass.
            screen.root->ProcessQueues(i == 0);
        }
        const ScreenTesting::Picture picture = screen.Paint(0xFFECEEF1);
        picture.Save(scale == 1 ? "look-page-100.png" : "look-page-200.png");
        ExpectInsideParents(*shown, "look");
        // The captions of the docked-part count and of the text's edges.
        int32_t ink = 0;
        for (const char16_t* caption : {u"labelNumberDockedParts", u"labelTextTop", u"labelHAlignment"}) {
            const LControl& label = DesignerTesting::FindDescendant<LControl>(*shown, caption);
            // The label must have a height and lie inside the window, or the ink count below would
            // measure an empty or cut-off area and say nothing about legibility.
            ASSERT_GT(label.GetHeight(), 0.0) << ToUtf8(caption);
            const PointD at = label.GetRootPosition();
            ASSERT_LE(at.y + label.GetHeight(), height) << ToUtf8(caption) << " lies below the window at " << scale << "x";
            ASSERT_LE(at.x + label.GetWidth(), width) << ToUtf8(caption) << " at " << scale << "x";
            const int32_t found = picture.Ink(RectL{static_cast<int32_t>(at.x), static_cast<int32_t>(at.y),
                                                    static_cast<int32_t>(label.GetWidth()),
                                                    static_cast<int32_t>(label.GetHeight())},
                                              0x60);
            // Checked per caption, so that one dark label cannot hide a missing one in the sum.
            EXPECT_GT(found, 10) << ToUtf8(caption) << " at " << scale << "x";
            ink += found;
        }
        inks[scale - 1] = ink;
        // The screen ends with this round of the loop, so the page is detached from its root and
        // disposed of before that.
        screen.root->SetRootControl(nullptr);
        control->Dispose();
    }
    // Twice the size covers four times the area, so well-scaled text leaves clearly more than
    // twice the ink. Text kept at its old size in the larger window would fail.
    EXPECT_GT(inks[1], 2 * inks[0]);
}

// The edited look worn by a control drawn through the GDI+ renderer: the client part's colour
// and its left offset, edited in the page, move the pixels.
TEST_F(LookEditPanelTest, ALookEditedInThePageChangesWhatAControlDraws)
{
    page->SetLook(Entry(Client(0xFFCC0000)), false, nullptr);
    ScreenTesting::GdiScreen screen(80, 40);
    const RCPtr<LControl> top = screen.MakeTop(0xFFFFFFFF);
    RCPtr<LControl> control(new LControl(top, u"probe"));
    control->SetBounds(RectD{0, 0, 80, 40});
    // Adds the look the page builds now as a further one and selects it by the last index. Looks
    // from earlier calls stay in the control's list, so the index is taken from the count.
    const auto wear = [&] {
        control->AddLook(LLook::Create(Built(), false));
        control->SetLookByIndex(static_cast<int32_t>(control->GetLookCount()) - 1);
        return screen.Paint(0xFFFFFFFF);
    };
    const ScreenTesting::Picture before = wear();
    // The client part starts without offsets, so both probes, near the left edge and right of the
    // middle, show its colour.
    EXPECT_EQ(before.At(5, 20), 0xCC0000u);
    EXPECT_EQ(before.At(60, 20), 0xCC0000u);

    // With 30 as the left offset, x = 5 falls outside the client part and x = 60 stays inside it,
    // which is what the two probes tell apart later.
    Value(u"numericUpDownClientOffsetLeft").SetText(u"30");
    // The client part's colour, in the client area's own part page.
    auto* partPage = dynamic_cast<LPartEditPanel*>(Find<LControl>(u"panelClientAreaDefinition").GetChild(u"panelPart").Get());
    ASSERT_NE(partPage, nullptr);
    // The page has several colour choosers, so the search starts at the client part's own
    // colorizer page.
    LColorizerColorSelectorPanel& colour = DesignerTesting::FindDescendant<LColorizerColorSelectorPanel>(
        *partPage->GetColorizerPage(), u"colorSelector");
    // Turns the red 0xCC0000 into blue: the first box takes red down to 0 and the third raises
    // blue to 255.
    colour.GetUpDown(0)->SetScaledValue(0);
    colour.GetUpDown(2)->SetScaledValue(255);
    // One offset and two colour values were changed. More than three is accepted, since setting
    // one colour box may report more than once.
    EXPECT_GE(Notified(), 3);
    const ScreenTesting::Picture after = wear();
    after.Save("look-page-probe.png");
    // The strip left free by the offset shows the white control underneath.
    EXPECT_EQ(after.At(5, 20), 0xFFFFFFu);
    // The mask drops the green channel, which this test did not set, and compares red and blue.
    EXPECT_EQ(after.At(60, 20) & 0xFF00FFu, 0x0000FFu);
}

} // namespace
} // namespace HY::LookEditPanelTesting
