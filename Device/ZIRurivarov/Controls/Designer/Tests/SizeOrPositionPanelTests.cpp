// The size-or-position page built from the designer skin: its mode taken from its children, the
// reference entries for a child and for a top-level control, the rules read back as they were
// put in (offsets rounded, anchor held to its range), the sibling-type buttons, and the
// sibling-type panel folding away and back in virtual time.
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"

namespace HY::RulePageTesting {
namespace {

using DesignerTesting::DesignerEnvironment;

using RulePage = LSizeOrPositionPanel;
using L = LLayoutDescriptor;

// The page under test comes from one of two designer windows, and that choice sets its mode, which
// decides which rule setters and getters work and which return E_FAIL. Tests put a rule in through
// a setter, then look at the reference list, the selection and the rule read back. A counter
// attached to each page made by the fixture counts its value-change notifications, which separates
// silent setters from changes made through the controls. Time is virtual, so the folding of the
// sibling-type panel moves only when a test advances the clock and steps the panel.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The order is kept, and it matters: the page lists these names after its fixed entries, so the
// tests' expected indexes depend on it.
StringArray Names(std::initializer_list<const char16_t*> names)
{
    StringArray array;
    for (const char16_t* name : names)
        array.Add(name);
    return array;
}

class RulePageTest : public ::testing::Test {
protected:
    RulePageTest() { DesignerPages::InstallDesignerClasses(); }
    ~RulePageTest() override
    {
        // A destructor's body runs before the members are destroyed, so the pages are disposed
        // while the environment, the counter and the clock still exist.
        for (const RCPtr<RulePage>& page : pages)
            page->Dispose();
    }

    // The page of the designer window ("dialogPositionRule" or "dialogSizeRule").
    RCPtr<RulePage> MakePage(const char16_t* window, const RCPtr<LRootWindow>& root = nullptr)
    {
        RCPtr<LControlDescriptor> page;
        for (uint32_t i = 0; i < environment.designerSkin->GetControls().GetCount(); ++i) {
            const RCPtr<LControlDescriptor>& layout = environment.designerSkin->GetControls()[i];
            // A layout of the right name but without children is passed over, since the page is
            // the window's first child. The loop does not stop at a match, so the last one would
            // win.
            if (layout->GetName() == WideString(window) && layout->GetSubControlCount() > 0)
                page = layout->GetSubControl(0);
        }
        RCPtr<LControl> control;
        environment.factory->CreateControlForDescriptor(control, page, root);
        RCPtr<RulePage> made(dynamic_cast<RulePage*>(control.Get()));
        // A fatal assertion cannot be used in a function that returns a value, so a failure is
        // only recorded here. Callers must assert the returned page before using it.
        EXPECT_TRUE(made);
        if (made) {
            // Attached once the page is built, so the count starts with what the test itself does
            // to the page.
            made->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_VALUE_CHANGE");
            pages.push_back(made);
        }
        return made;
    }

    static std::vector<std::string> Entries(const RulePage& page)
    {
        std::vector<std::string> entries;
        // Read from the combo's own list box, so the tests compare the texts and order offered to
        // the user, not the names passed in.
        const LListBox& list = *page.GetReferenceCombo()->GetListBox();
        for (uint32_t i = 0; i < list.GetItemCount(); ++i)
            entries.push_back(Narrow(list.GetItemText(i)));
        return entries;
    }
    // The count is a running total that nothing resets. Tests compare it with an earlier reading
    // or allow for what was sent before.
    int32_t Sent() const { return counter->Count(u"NID_VALUE_CHANGE"); }

    // Declared first, so virtual time is in force before the environment is built and until after
    // it is destroyed.
    Platform::VirtualClockScope clock;
    DesignerEnvironment environment;
    RCPtr<ControlTesting::NotificationCounter> counter{new ControlTesting::NotificationCounter()};
    std::vector<RCPtr<RulePage>> pages;
};

TEST_F(RulePageTest, PositionRulesOfAChildAndOfATopLevelControl)
{
    const RCPtr<RulePage> page = MakePage(u"dialogPositionRule");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetMode(), RulePage::kPosition);

    // readBack stands apart from rule because the page may change what it is given: it rounds
    // offsets, drops a missing sibling and clears docking at top level.
    struct Case {
        const char* what;
        L::PositionRule rule;
        std::vector<const char16_t*> siblings;
        bool topLevel;
        std::vector<std::string> entries;
        int32_t selected;
        L::PositionRule readBack;
    };
    // The fixed entries come first, so with siblings label and buttonOK the latter is at 2 + 1 =
    // 3. A name not in the list falls back to entry 0 and reads back as Parent with no name. At
    // top level the siblings are not offered at all, and the name read back is the text of the
    // chosen entry.
    const std::vector<Case> cases = {
        {"a sibling by name", {0.5f, L::Sibling, u"buttonOK", 0.25f, 12, true}, {u"label", u"buttonOK"}, false,
         {"PARENT", "CLIENT", "label", "buttonOK"}, 3, {0.5f, L::Sibling, u"buttonOK", 0.25f, 12, true}},
        {"a sibling that is not there", {0.0f, L::Sibling, u"gone", 0.0f, 0, false}, {u"label"}, false,
         {"PARENT", "CLIENT", "label"}, 0, {0.0f, L::Parent, u"", 0.0f, 0, false}},
        {"the client", {1.0f, L::Client, u"", 1.0f, -4, false}, {}, false, {"PARENT", "CLIENT"}, 1,
         {1.0f, L::Client, u"", 1.0f, -4, false}},
        // The absolute field shows whole numbers: a fraction is made whole as it is shown.
        {"-2.6 is made whole", {0.0f, L::Parent, u"", 0.0f, -2.6, false}, {}, false, {"PARENT", "CLIENT"}, 0,
         {0.0f, L::Parent, u"", 0.0f, -3, false}},
        {"2.6 is made whole", {0.0f, L::Parent, u"", 0.0f, 2.6, false}, {}, false, {"PARENT", "CLIENT"}, 0,
         {0.0f, L::Parent, u"", 0.0f, 3, false}},
        {"top level at the mouse, never docked", {0.0f, 2, u"", 0.0f, 0, true}, {u"label"}, true,
         {"SCREEN", "ACTIVE_WINDOW", "MOUSE_POSITION"}, 2, {0.0f, 2, u"MOUSE_POSITION", 0.0f, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StringArray siblings;
        for (const char16_t* name : c.siblings)
            siblings.Add(name);
        // One page serves all the cases, so each call must also clear away the entries and values
        // of the case before it.
        ASSERT_EQ(page->SetPositionRule(c.rule, siblings, c.topLevel), 0);
        EXPECT_EQ(Entries(*page), c.entries);
        EXPECT_EQ(page->GetReferenceCombo()->GetSelectedIndex(), c.selected);
        EXPECT_EQ(page->GetDocked()->IsEnabled(false), !c.topLevel);
        L::PositionRule read;
        ASSERT_EQ(page->GetPositionRule(read), 0);
        EXPECT_EQ(read.reference, c.readBack.reference);
        EXPECT_EQ(Narrow(read.referenceName), Narrow(c.readBack.referenceName));
        EXPECT_EQ(read.absOffset, c.readBack.absOffset);
        EXPECT_FLOAT_EQ(read.relOffset, c.readBack.relOffset);
        EXPECT_FLOAT_EQ(read.anchor, c.readBack.anchor);
        EXPECT_EQ(read.docked, c.readBack.docked);
    }
    EXPECT_EQ(Sent(), 0) << "setters send nothing";
    L::SizeRule size;
    // A position page refuses both kinds of size rule, for writing and for reading, whatever the
    // rule holds.
    EXPECT_EQ(page->SetSizeRule(size, StringArray(), false), E_FAIL);
    EXPECT_EQ(page->SetMinMaxSizeRule(L::SizeLimitRule{}, StringArray()), E_FAIL);
    EXPECT_EQ(page->GetSizeRule(size), E_FAIL);
}

TEST_F(RulePageTest, TypedValuesAreHeldToTheFieldsAndChangesAreSent)
{
    const RCPtr<RulePage> page = MakePage(u"dialogPositionRule");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->SetPositionRule(L::PositionRule{}, Names({u"label"}), false), 0);
    // Takes the place of keystrokes: the text goes into the field's box and is then validated, so
    // the field can rewrite it before the page is read.
    const auto type = [](LNumericUpDown& field, const char16_t* text) {
        field.GetTextBox()->SetEditText(text, false);
        field.GetTextBox()->Validate();
    };
    // A typed value the field rewrites (held to the range, cut to its places) is reported as
    // the field reports it: once for what was typed, once for what it shows.
    type(*page->GetAnchor(), u"1.2");
    // Only a lower bound, because a value the field rewrites may be reported more than once. The
    // combo selection further down is never rewritten, so there exactly one is expected.
    EXPECT_GE(Sent(), 1);
    int32_t sent = Sent();
    type(*page->GetRelative(), u"0.123456");
    EXPECT_GT(Sent(), sent);
    sent = Sent();
    // Index 2 is "label", the first sibling after PARENT and CLIENT.
    page->GetReferenceCombo()->SetSelectedIndex(2);
    EXPECT_EQ(Sent() - sent, 1);
    L::PositionRule read;
    ASSERT_EQ(page->GetPositionRule(read), 0);
    EXPECT_FLOAT_EQ(read.anchor, 1.0f) << "held to 1";
    EXPECT_EQ(Narrow(page->GetRelative()->GetTextBox()->GetText()), "0.1235");
    // The tolerance is wider than the rounding: 0.123456 and 0.1235 differ by about 0.00004, so
    // either would pass. The exact cut to four places is checked on the text above.
    EXPECT_NEAR(read.relOffset, 0.1235f, 1e-4f);
    EXPECT_EQ(read.reference, L::Sibling);
    EXPECT_EQ(Narrow(read.referenceName), "label");
}

TEST_F(RulePageTest, SizeRulesWithTheSiblingTypeAndTheLimits)
{
    const RCPtr<RulePage> page = MakePage(u"dialogSizeRule");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetMode(), RulePage::kSize);
    ASSERT_TRUE(page->GetSiblingTypeButton(0)->IsOn()) << "layout is on from the start";

    struct Case {
        L::SizeRule rule;
        bool topLevel;
        std::vector<std::string> entries;
        int32_t selected;
    };
    // Size rules have SELF as a third fixed entry, so siblings start at 3 and buttonOK is at 4. At
    // top level SCREEN and ACTIVE_WINDOW take the places of PARENT and CLIENT, which keeps
    // SizeClient at 1, and the sibling names passed in are not listed.
    const std::vector<Case> cases = {
        {{L::SiblingWidth, u"buttonOK", 0.5f, 10}, false, {"PARENT", "CLIENT", "SELF", "label", "buttonOK"}, 4},
        {{L::SiblingHeight, u"label", 0.0f, 0}, false, {"PARENT", "CLIENT", "SELF", "label", "buttonOK"}, 3},
        {{L::SizeSibling, u"label", 0.0f, 0}, false, {"PARENT", "CLIENT", "SELF", "label", "buttonOK"}, 3},
        {{L::Self, u"", 0.0f, 120}, false, {"PARENT", "CLIENT", "SELF", "label", "buttonOK"}, 2},
        {{L::SizeClient, u"", 1.0f, -8}, true, {"SCREEN", "ACTIVE_WINDOW", "SELF"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule.reference);
        ASSERT_EQ(page->SetSizeRule(c.rule, Names({u"label", u"buttonOK"}), c.topLevel), 0);
        EXPECT_EQ(Entries(*page), c.entries);
        EXPECT_EQ(page->GetReferenceCombo()->GetSelectedIndex(), c.selected);
        L::SizeRule read;
        ASSERT_EQ(page->GetSizeRule(read), 0);
        // The list alone cannot settle this. SiblingHeight and SizeSibling on "label" both select
        // entry 3, and only the sibling-type button tells them apart when the rule is read.
        EXPECT_EQ(read.reference, c.rule.reference);
        EXPECT_EQ(Narrow(read.referenceName), Narrow(c.rule.referenceName));
        EXPECT_EQ(read.absOffset, c.rule.absOffset);
        EXPECT_FLOAT_EQ(read.relOffset, c.rule.relOffset);
    }

    // From a sibling's layout to its width: one notification, for the button switched on.
    ASSERT_EQ(page->SetSizeRule({L::SizeSibling, u"label", 0.0f, 0}, Names({u"label"}), false), 0);
    page->GetSiblingTypeButton(1)->SetOn(true);
    EXPECT_FALSE(page->GetSiblingTypeButton(0)->IsOn());
    // The total is still 1, so none of the setter calls before this sent anything, and the layout
    // button going off was not reported separately.
    EXPECT_EQ(Sent(), 1);
    L::SizeRule read;
    ASSERT_EQ(page->GetSizeRule(read), 0);
    EXPECT_EQ(read.reference, L::SiblingWidth);

    // A limit rule turns the page into a limit page until the next size rule.
    ASSERT_EQ(page->SetMinMaxSizeRule({true, u"Children", 0.0f, 4}, StringArray()), 0);
    EXPECT_EQ(page->GetMode(), RulePage::kMinMaxSize);
    EXPECT_EQ(Entries(*page), (std::vector<std::string>{"SELF", "Children"}));
    // The size page now answers only for limits; a plain size rule cannot be read until one is set
    // again.
    EXPECT_EQ(page->GetSizeRule(read), E_FAIL);
    L::SizeLimitRule limit;
    ASSERT_EQ(page->GetMinMaxSizeRule(limit), 0);
    EXPECT_TRUE(limit.relative);
    EXPECT_EQ(Narrow(limit.referenceName), "Children");
    EXPECT_EQ(limit.absOffset, 4);
    // With relative false the limit is a plain number, and no reference name comes back although
    // "Children" was chosen just before.
    ASSERT_EQ(page->SetMinMaxSizeRule({false, u"", 0.0f, 0}, StringArray()), 0);
    ASSERT_EQ(page->GetMinMaxSizeRule(limit), 0);
    EXPECT_FALSE(limit.relative);
    EXPECT_EQ(Narrow(limit.referenceName), "");
    // A limit may follow one child: the children are offered after the two fixed entries.
    ASSERT_EQ(page->SetMinMaxSizeRule({true, u"knob", 0.5f, -2}, Names({u"label", u"knob"})), 0);
    EXPECT_EQ(Entries(*page), (std::vector<std::string>{"SELF", "Children", "label", "knob"}));
    // Two fixed entries, then "label" at 2 and "knob" at 3.
    EXPECT_EQ(page->GetReferenceCombo()->GetSelectedIndex(), 3);
    ASSERT_EQ(page->GetMinMaxSizeRule(limit), 0);
    EXPECT_TRUE(limit.SameAs({true, u"knob", 0.5f, -2}));
    EXPECT_EQ(Sent(), 1) << "the setters sent nothing more";
    ASSERT_EQ(page->SetSizeRule({L::Self, u"", 0.0f, 0}, StringArray(), false), 0);
    EXPECT_EQ(page->GetMode(), RulePage::kSize);
    EXPECT_EQ(page->GetMinMaxSizeRule(limit), E_FAIL);
    L::PositionRule position;
    EXPECT_EQ(page->SetPositionRule(position, StringArray(), false), E_FAIL);
}

TEST_F(RulePageTest, TheSiblingTypeFoldsAwayForSelfAndBackForASibling)
{
    const RCPtr<RulePage> page = MakePage(u"dialogSizeRule");
    ASSERT_TRUE(page);
    LPanel& panel = *page->GetSiblingTypePanel();
    ASSERT_EQ(page->SetSizeRule({L::SizeSibling, u"label", 0.0f, 0}, Names({u"label"}), false), 0);
    // Nothing else drives the animation here, so each pass moves the clock 4 ms and then steps the
    // panel by hand. run(40) makes ten such steps and returns the height reached.
    const auto run = [&](int milliseconds) {
        for (int i = 0; i < milliseconds; i += 4) {
            clock.Advance(std::chrono::milliseconds(4));
            panel.StepSizeAnimations();
        }
        return panel.GetHeight();
    };
    // Lets the panel settle at its full height first, so that the folding below starts from 24.
    EXPECT_EQ(run(40), 24.0);
    page->GetReferenceCombo()->SetSelectedIndex(2); // "SELF"
    EXPECT_EQ(Sent(), 1);
    // After 8 ms at one unit per millisecond the panel should have lost about 8 of its 24 units,
    // so it is caught on the way down.
    EXPECT_LT(run(8), 24.0) << "folding, one unit per millisecond";
    // The remaining units need less than 40 ms, and the height stops at 0 instead of going below
    // it.
    EXPECT_EQ(run(40), 0.0);
    page->GetReferenceCombo()->SetSelectedIndex(3); // "label"
    // One notification for each selection: the folding that ran in between added none.
    EXPECT_EQ(Sent(), 2);
    // 60 ms is more than the 24 units need, so this also shows that the panel does not grow past
    // its limit.
    EXPECT_EQ(run(60), 24.0) << "back to its limit";
}

// Both pages drawn through the GDI+ renderer as the designer skin dresses them, each with a rule
// in it (written as "position-rule.png" and "size-rule.png" to ZQ5100_SCREENSHOT_DIR when that
// is set, for a person to look at): the reference and the values leave ink, a chosen sibling
// type wears the accent.
TEST_F(RulePageTest, BothPagesPaintTheirRules)
{
    for (const bool position : {true, false}) {
        ScreenTesting::GdiScreen screen(320, 104);
        const RCPtr<RulePage> page = MakePage(position ? u"dialogPositionRule" : u"dialogSizeRule", screen.root);
        ASSERT_TRUE(page);
        page->SetBounds(RectD{0, 0, 320, 104});
        // The page becomes the root control of a screen of exactly its own size, so root positions
        // can be used directly as picture coordinates below.
        screen.root->SetRootControl(RCPtr<LControl>(page.Get()));
        if (position)
            page->SetPositionRule({0.5f, L::Sibling, u"buttonOK", 0.25f, 12, true}, Names({u"label", u"buttonOK"}), false);
        else
            page->SetSizeRule({L::SiblingWidth, u"buttonOK", 1.0f, -8}, Names({u"label", u"buttonOK"}), false);
        const ScreenTesting::Picture picture = screen.Paint(0xFFECEEF1);
        picture.Save(position ? "position-rule.png" : "size-rule.png");
        const PointD combo = page->GetReferenceCombo()->GetRootPosition();
        // The rectangle covers the part of the combo where the chosen name stands. The count is a
        // lower bound because the number of dark pixels depends on how the text is rendered.
        EXPECT_GT(picture.Ink(RectL{static_cast<int32_t>(combo.x), static_cast<int32_t>(combo.y), 120, 24}, 0x60), 20);
        const PointD absolute = page->GetAbsolute()->GetRootPosition();
        EXPECT_GT(picture.Ink(RectL{static_cast<int32_t>(absolute.x), static_cast<int32_t>(absolute.y), 40, 24}, 0x60), 5);
        if (!position) {
            const PointD width = page->GetSiblingTypeButton(1)->GetRootPosition();
            // Button 1 is the width button, which the SiblingWidth rule switches on. The point
            // lies 4 pixels in from its corner, so the face is sampled and not the edge.
            EXPECT_EQ(picture.At(static_cast<int32_t>(width.x) + 4, static_cast<int32_t>(width.y) + 4), 0x2F6FB0u);
        }
        // The fixture keeps the page until the test ends, but the screen goes at the end of this
        // pass. Detaching the page here keeps the root from holding it when the screen is torn
        // down.
        screen.root->SetRootControl(nullptr);
    }
}

TEST_F(RulePageTest, AMissingSiblingTypeButtonFailsInitialize)
{
    // Built by hand because the skin's own page has all three buttons. This one has layout and
    // height but no width button.
    Testing::DescriptorBuilder page = Testing::PlacedDescriptor(
        u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel", u"page", 0, 0, 300, 100);
    Testing::DescriptorBuilder types = Testing::PlacedDescriptor(u"Framework.Panel", u"sizeToSibTypePanel", 0, 0, 300, 24);
    types.Child(Testing::PlacedDescriptor(u"Framework.Button", u"toSibLayout", 0, 0, 90, 24));
    types.Child(Testing::PlacedDescriptor(u"Framework.Button", u"toSibHeight", 100, 0, 90, 24));
    page.Child(types);
    RCPtr<LControl> control;
    environment.factory->CreateControlForDescriptor(control, page.Get(), nullptr);
    auto* made = dynamic_cast<RulePage*>(control.Get());
    ASSERT_NE(made, nullptr);
    // Initialize is called directly because its result is what the test is about; creating the
    // control does not show it here.
    EXPECT_EQ(made->Initialize(), E_FAIL);
    // This page did not come from MakePage, so the fixture does not know of it and the test must
    // dispose of it itself.
    control->Dispose();
}

} // namespace
} // namespace HY::RulePageTesting
