// The font selection page built from the designer skin: each of the five values overridden or
// inherited from the parent or the application, the style and overflow codes as item indexes,
// the size held to its range, the override and relative buttons at work, and what the page
// reports to its host (nothing while it is being set, something for every user change).
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Platform/Base/Utf.h"

namespace HY::FontPageTesting {
namespace {

using Page = LFontSelectionPanel;

// The length is passed along with the buffer, so the conversion does not depend on a terminator.
// The result is a std::string, which gtest compares and prints readably.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The x and y arguments are overflow codes, not positions. An empty family, a style or overflow of
// -1 and a size of 0 stand for "not set", which the page shows as inherited.
RCPtr<LFontDescriptor> Font(const char16_t* family, int32_t style, float size, bool relative, int32_t x, int32_t y)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = family;
    font->style = style;
    font->size = size;
    font->sizeIsRelative = relative;
    font->xOverflow = x;
    font->yOverflow = y;
    return font;
}

// Holds one page per test, built by MakePage rather than by the constructor because the painting
// test needs its own root window. Members are destroyed in reverse order, so the environment
// outlives the page and the counter.
class FontPageTest : public ::testing::Test {
protected:
    // The environment member is already constructed when this body runs, and the classes are
    // installed before MakePage asks the factory for a page.
    FontPageTest() { DesignerPages::InstallDesignerClasses(); }
    ~FontPageTest() override
    {
        // The page is still null when a test never got as far as creating one.
        if (page)
            page->Dispose();
    }

    // Finds the page's descriptor in the skin, has the factory build the control and attaches the
    // counter. It returns void because ASSERT_TRUE needs that. The painting test passes the root
    // of its screen; the other tests leave it null.
    void MakePage(const RCPtr<LRootWindow>& root = nullptr)
    {
        RCPtr<LControlDescriptor> descriptor;
        // The page is the first sub-control of the window named dialogFontPage. A window of that
        // name without sub-controls is passed over, so GetSubControl(0) is valid here.
        for (uint32_t i = 0; i < environment.designerSkin->GetControls().GetCount(); ++i) {
            const RCPtr<LControlDescriptor>& window = environment.designerSkin->GetControls()[i];
            if (window->GetName() == WideString(u"dialogFontPage") && window->GetSubControlCount() > 0)
                descriptor = window->GetSubControl(0);
        }
        RCPtr<LControl> control;
        environment.factory->CreateControlForDescriptor(control, descriptor, root);
        page = RCPtr<Page>(dynamic_cast<Page*>(control.Get()));
        ASSERT_TRUE(page);
        // One counter serves the whole test and is not reset, so later checks either expect a
        // total of 0 or compare against a count saved earlier.
        page->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_VALUE_CHANGE");
    }
    int32_t Sent() const { return counter->Count(u"NID_VALUE_CHANGE"); }
    const Page::Children& C() const { return page->GetChildren(); }

    DesignerTesting::DesignerEnvironment environment;
    RCPtr<ControlTesting::NotificationCounter> counter{new ControlTesting::NotificationCounter()};
    RCPtr<Page> page;
};

TEST_F(FontPageTest, ListsTheStylesAndOverflowsByTheirCodes)
{
    MakePage();
    ASSERT_EQ(C().style->GetListBox()->GetItemCount(), 16u);
    // The item index is the style code itself. The names fit four combinable flags: 5 is binary
    // 0101 and names two of them, 15 is 1111 and names all four, which also gives the 16 items.
    EXPECT_EQ(Narrow(C().style->GetListBox()->GetItemText(5)), "UNDERLINE_BOLD");
    EXPECT_EQ(Narrow(C().style->GetListBox()->GetItemText(15)), "STRIKEOUT_UNDERLINE_BOLD_ITALIC");
    ASSERT_EQ(C().xOverflow->GetListBox()->GetItemCount(), 3u);
    EXPECT_EQ(Narrow(C().xOverflow->GetListBox()->GetItemText(2)), "Wrap");
    ASSERT_EQ(C().yOverflow->GetListBox()->GetItemCount(), 2u);
    StringArray names;
    // An argument of 2 is refused, and the array must come back empty rather than partly filled.
    EXPECT_EQ(Page::GetTextOverflowNames(2, names), E_FAIL);
    EXPECT_EQ(names.GetCount(), 0u);
    // The exact size is pinned, so adding or removing a candidate family means changing this
    // number too.
    EXPECT_EQ(Page::GetCandidateFamilies().size(), 243u);
    EXPECT_EQ(Sent(), 0) << "Initialize sends nothing";
}

// What a font shows (override buttons, enabled controls and their values) and what GetFont
// reads back.
TEST_F(FontPageTest, ShowsOverriddenAndInheritedValuesAndReadsThemBack)
{
    MakePage();
    // The application and parent fonts differ in all five values, so the value on display tells
    // which of the two it was inherited from.
    const RCPtr<LFontDescriptor> app = Font(u"App Family", 2, 11.0f, false, 2, 1);
    const RCPtr<LFontDescriptor> parent = Font(u"Parent Family", 1, 14.0f, false, 0, 0);
    // One row gives the font and its source, then what the controls must show, then what GetFont
    // must return. Shown and returned values differ for inherited fields: the first row shows
    // style 2 from the application but reads back -1.
    struct Case {
        const char* what;
        RCPtr<LFontDescriptor> font;
        bool withParent;
        bool fromParent;
        // shown: style index, size, x and y overflow indexes, overrides (family, style, size, x, y)
        int32_t style;
        double size;
        int32_t x, y;
        std::vector<bool> overrides;
        bool relativeEnabled;
        // read back
        int32_t styleBack;
        float sizeBack;
        int32_t xBack, yBack;
    };
    // In the second row style 1 and size 14 come from the parent, while the overflows 2 and 1 stay
    // the application's although the parent has 0 and 0. In the last row style 16 lies past the
    // last index 15 and y overflow 2 past 1, so both select -1 and read back as -1 with their
    // override buttons on.
    const std::vector<Case> cases = {
        {"nothing set, from the application", Font(u"", -1, 0, false, -1, -1), true, false, 2, 11, 2, 1,
         {false, false, false, false, false}, false, -1, 0, -1, -1},
        {"nothing set, from the parent: overflow still the application's", Font(u"", -1, 0, false, -1, -1), true, true,
         1, 14, 2, 1, {false, false, false, false, false}, false, -1, 0, -1, -1},
        {"everything set", Font(u"X", 5, 12.5f, false, 0, 1), true, false, 5, 12.5, 0, 1, {true, true, true, true, true},
         false, 5, 12.5f, 0, 1},
        {"a relative size", Font(u"", -1, 2.0f, true, -1, -1), true, false, 2, 2, 2, 1,
         {false, false, true, false, false}, true, -1, 2.0f, -1, -1},
        {"a size above 96 is held to 96", Font(u"", -1, 200.0f, false, -1, -1), true, false, 2, 96, 2, 1,
         {false, false, true, false, false}, false, -1, 96.0f, -1, -1},
        {"a negative size counts as not set", Font(u"", -1, -3.0f, false, -1, -1), true, false, 2, 11, 2, 1,
         {false, false, false, false, false}, false, -1, 0, -1, -1},
        {"x and y overflow independent", Font(u"", -1, 0, false, 2, -1), true, false, 2, 11, 2, 1,
         {false, false, false, true, false}, false, -1, 0, 2, -1},
        {"codes the combos do not list select nothing", Font(u"", 16, 0, false, -1, 2), true, false, -1, 11, 2, -1,
         {false, true, false, false, true}, false, -1, 0, -1, -1},
    };
    // All rows go through the same page, so SetFont must also replace everything the row before
    // left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(page->SetFont(c.font, app, c.withParent ? parent : nullptr, c.fromParent), 0);
        const std::vector<bool> overrides = {C().overrideFamily->IsOn(), C().overrideStyle->IsOn(),
                                             C().overrideSize->IsOn(), C().overrideXOverflow->IsOn(),
                                             C().overrideYOverflow->IsOn()};
        EXPECT_EQ(overrides, c.overrides);
        // A field can be edited exactly when its override button is on. The relative button has
        // its own column because an overridden absolute size, such as 12.5, leaves it disabled.
        EXPECT_EQ(C().family->IsEnabled(false), c.overrides[0]);
        EXPECT_EQ(C().style->IsEnabled(false), c.overrides[1]);
        EXPECT_EQ(C().size->IsEnabled(false), c.overrides[2]);
        EXPECT_EQ(C().xOverflow->IsEnabled(false), c.overrides[3]);
        EXPECT_EQ(C().yOverflow->IsEnabled(false), c.overrides[4]);
        EXPECT_EQ(C().isRelative->IsEnabled(false), c.relativeEnabled);
        EXPECT_EQ(C().style->GetSelectedIndex(), c.style);
        EXPECT_DOUBLE_EQ(C().size->GetCurrentValue(), c.size);
        EXPECT_EQ(C().xOverflow->GetSelectedIndex(), c.x);
        EXPECT_EQ(C().yOverflow->GetSelectedIndex(), c.y);
        EXPECT_EQ(C().fromParent->IsOn(), c.fromParent);
        EXPECT_EQ(C().fromApp->IsOn(), !c.fromParent);

        RCPtr<LFontDescriptor> read;
        // Starts as the opposite of the expected answer, so the check fails if GetFont does not
        // write it.
        bool fromParent = !c.fromParent;
        ASSERT_EQ(page->GetFont(read, fromParent), 0);
        ASSERT_TRUE(read);
        EXPECT_NE(read.Get(), c.font.Get()) << "always a new descriptor";
        EXPECT_EQ(fromParent, c.fromParent);
        EXPECT_EQ(read->style, c.styleBack);
        EXPECT_FLOAT_EQ(read->size, c.sizeBack);
        // The relative flag survives only together with an overridden size; an inherited size
        // reads back as 0 and not relative.
        EXPECT_EQ(read->sizeIsRelative, c.font->sizeIsRelative && c.overrides[2]);
        EXPECT_EQ(read->xOverflow, c.xBack);
        EXPECT_EQ(read->yOverflow, c.yBack);
        if (!c.overrides[0])
            EXPECT_TRUE(read->family.IsEmpty());
    }
    // The counter has run through all the rows, so this covers every SetFont and GetFont call
    // above.
    EXPECT_EQ(Sent(), 0) << "SetFont sends nothing";
    // Without a parent font the from-parent button cannot be chosen.
    page->SetFont(Font(u"", -1, 0, false, -1, -1), app, nullptr, false);
    EXPECT_FALSE(C().fromParent->IsEnabled(false));
}

TEST_F(FontPageTest, TheButtonsAdjustTheFieldsAndEveryUserChangeIsReported)
{
    MakePage();
    // The application's values differ from the overrides set on the next line (style 0 against 3,
    // size 11 against 12, overflows 2 and 1 against 0 and 0), so a fall back to the inherited
    // value is visible.
    const RCPtr<LFontDescriptor> app = Font(u"", 0, 11.0f, false, 2, 1);
    ASSERT_EQ(page->SetFont(Font(u"", 3, 12.0f, false, 0, 0), app, nullptr, false), 0);
    int32_t sent = Sent();
    // Tells whether at least one notification came since the last call and moves the mark forward.
    // The exact number is left open, because one click may change several controls.
    const auto changed = [&] {
        const bool more = Sent() > sent;
        sent = Sent();
        return more;
    };
    // An absolute size leaves this button disabled after SetFont, so the test enables it before
    // switching it.
    C().isRelative->SetEnabled(true);
    C().isRelative->SetOn(true);
    EXPECT_TRUE(changed());
    EXPECT_DOUBLE_EQ(C().size->GetCurrentValue(), 0.0) << "relative starts at 0";
    C().isRelative->SetOn(false);
    EXPECT_TRUE(changed());
    EXPECT_DOUBLE_EQ(C().size->GetCurrentValue(), 11.0) << "the inherited size";
    C().isRelative->SetOn(true);
    // Called for its side effect: it takes up this step's notifications so that they are not
    // credited to the next one.
    changed();
    // Dropping the size override while the size is relative must undo both: the relative button
    // goes off and is disabled, and the box shows the inherited 11 again.
    C().overrideSize->SetOn(false);
    EXPECT_TRUE(changed());
    EXPECT_FALSE(C().isRelative->IsOn());
    EXPECT_FALSE(C().isRelative->IsEnabled(false));
    EXPECT_FALSE(C().size->IsEnabled(false));
    EXPECT_DOUBLE_EQ(C().size->GetCurrentValue(), 11.0);
    C().overrideStyle->SetOn(false);
    EXPECT_TRUE(changed());
    EXPECT_EQ(C().style->GetSelectedIndex(), 0) << "the application's style";
    C().overrideXOverflow->SetOn(false);
    EXPECT_TRUE(changed());
    EXPECT_EQ(C().xOverflow->GetSelectedIndex(), 2);
    C().overrideYOverflow->SetOn(false);
    EXPECT_TRUE(changed());
    EXPECT_EQ(C().yOverflow->GetSelectedIndex(), 1) << "the application's";
    C().overrideYOverflow->SetOn(true);
    EXPECT_TRUE(changed());
    EXPECT_TRUE(C().yOverflow->IsEnabled(false));
    // Moves the y overflow away from the inherited 1, so the 0 read back at the end can only come
    // from this choice.
    C().yOverflow->SetSelectedIndex(0);
    EXPECT_TRUE(changed());
    // The size override is still off here. The change is reported, yet GetFont returns size 0
    // below, because a field that is not overridden reads back as not set.
    C().size->SetScaledValue(20.0);
    EXPECT_TRUE(changed());
    C().fromParent->SetOn(true);
    EXPECT_TRUE(changed());
    RCPtr<LFontDescriptor> read;
    bool fromParent = false;
    // Of the four values checked, y overflow alone is still overridden; the others return their
    // "not set" values whatever their controls show.
    page->GetFont(read, fromParent);
    EXPECT_TRUE(fromParent);
    EXPECT_EQ(read->style, -1);
    EXPECT_EQ(read->size, 0.0f);
    EXPECT_EQ(read->xOverflow, -1);
    EXPECT_EQ(read->yOverflow, 0);
}

// Drawn through the GDI+ renderer as the designer skin dresses it (written as "font-page.png" to
// ZQ5100_SCREENSHOT_DIR when that is set, for a person to look at): an overridden style wears
// the accent on its button and shows its name.
TEST_F(FontPageTest, PaintsOverridesAndValues)
{
    // The screen comes first because the page is created on its root window.
    ScreenTesting::GdiScreen screen(320, 200);
    MakePage(screen.root);
    page->SetBounds(RectD{0, 0, 320, 200});
    screen.root->SetRootControl(RCPtr<LControl>(page.Get()));
    page->SetFont(Font(u"", 5, 12.5f, false, 2, -1), Font(u"", 0, 11.0f, false, 0, 0), nullptr, false);
    const ScreenTesting::Picture picture = screen.Paint(0xFFECEEF1);
    picture.Save("font-page.png");
    // The probe lies three pixels in from the button's top left corner, which is enough to hit its
    // fill rather than its edge.
    const PointD style = C().overrideStyle->GetRootPosition();
    EXPECT_EQ(picture.At(static_cast<int32_t>(style.x) + 3, static_cast<int32_t>(style.y) + 3), 0x2F6FB0u);
    const PointD styleName = C().style->GetRootPosition();
    // Counts ink in the area of the style combo and asks for a lower bound, so the check does not
    // hang on the exact shape of the glyphs.
    EXPECT_GT(picture.Ink(RectL{static_cast<int32_t>(styleName.x), static_cast<int32_t>(styleName.y), 160, 24}, 0x60),
              40);
    // The screen is local and goes away at the end of this test, before the fixture disposes of
    // the page, so the two are separated first.
    screen.root->SetRootControl(nullptr);
}

} // namespace
} // namespace HY::FontPageTesting
