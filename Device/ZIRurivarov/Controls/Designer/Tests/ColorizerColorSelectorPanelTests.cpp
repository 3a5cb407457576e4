// The colour selector page built from the designer skin: the named colours against the CSS
// colour keywords, the three views kept in step through the edge cases of user changes (each
// sends one "NID_VALUE_CHANGE", SetColor none), and the swatch list shared by every page.
#include "Device/ZIRurivarov/Controls/Designer/ColorizerColorSelectorPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Platform/Base/Utf.h"

namespace HY::DesignerTesting {
namespace {

using Page = LColorizerColorSelectorPanel;

// The view is built from the buffer and its explicit length, so the conversion doesn't depend on a
// terminating null. The view lives only for the call, and the returned string owns its characters.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// The extended colour keywords of the CSS Color Module (level 4) as the module lists them,
// alphabetically: name and sRGB value.
struct CssColor {
    // Lower case, as in CSS, while the page's own names are mixed case ("DodgerBlue"). That is why
    // the list test passes the page's names through Lower before comparing.
    const char* name;
    // Laid out as 0xRRGGBB with no alpha byte. ExpectedNamedColors ORs in 0xFF000000, so red
    // 0xff0000 becomes 0xFFFF0000.
    uint32_t rgb;
};
constexpr CssColor kCssColors[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
    {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
    {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969}, {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000},
    {"greenyellow", 0xadff2f}, {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6}, {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371}, {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc}, {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead},
    {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000}, {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6}, {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb},
    {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399},
    {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd},
    {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa}, {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3},
    {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};

// The list the page should show: the CSS keywords without the "grey" spellings and the level-4
// addition "rebeccapurple" (140), opaque, with "transparent" in its alphabetical place.
std::vector<std::pair<std::string, uint32_t>> ExpectedNamedColors()
{
    // Each entry pairs a lower-case name with its ARGB value. Keywords that share a value, such as
    // aqua and cyan, both stay, because the filter looks at the name only.
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (const CssColor& css : kCssColors) {
        const std::string name = css.name;
        if (name.find("grey") == std::string::npos && name != "rebeccapurple")
            expected.emplace_back(name, 0xFF000000u | css.rgb);
    }
    // Guards the table itself: a keyword lost or added by an edit shows up here rather than as a
    // puzzling shift in the comparison with the combo box.
    EXPECT_EQ(expected.size(), 140u);
    // Fully transparent; the page keeps white as its colour, where CSS says transparent black.
    expected.emplace_back("transparent", 0x00FFFFFFu);
    // Pairs sort by name first, and the names are unique, so the value never decides the order.
    // "transparent" lands between "tomato" and "turquoise".
    std::sort(expected.begin(), expected.end());
    return expected;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F could produce.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Hex(uint32_t argb)
{
    // Eight digits and the terminator need 9 bytes, so 16 is ample. The zero-padded upper-case
    // AARRGGBB form matches the page's hex text box, so the results compare directly: 0x80FF0000
    // gives "80FF0000".
    char text[16];
    std::snprintf(text, sizeof text, "%08X", argb);
    return text;
}

RCPtr<LControlDescriptor> FindChild(const RCPtr<LControlDescriptor>& parent, const char16_t* name)
{
    // Looks at direct children only and returns the first match. The parent is tested before its
    // count is read, so a null parent gives null instead of a crash.
    for (uint32_t i = 0; parent && i < parent->GetSubControlCount(); ++i)
        if (parent->GetSubControl(i)->GetName() == WideString(name))
            return parent->GetSubControl(i);
    return nullptr;
}

class ColorSelectorPageTest : public ::testing::Test {
protected:
    // The members are constructed before this body runs, so the environment already exists when
    // the classes are installed, and the classes are in place before a test can call MakePage.
    ColorSelectorPageTest() { DesignerPages::InstallDesignerClasses(); }
    // Pages are disposed in the destructor body, while the environment and the counter are still
    // alive; members are destroyed only after the body ends. A test that disposes a page itself
    // must take it out of the vector first, or it is disposed twice.
    ~ColorSelectorPageTest() override
    {
        for (const RCPtr<Page>& page : pages)
            if (page)
                page->Dispose();
    }

    // A page made from the designer skin's descriptor, as a host's layout makes it.
    RCPtr<Page> MakePage(bool listen = true)
    {
        // Stays null if the skin has no such dialog; FindChild then returns null as well. The loop
        // has no break, so the last control of that name would win.
        RCPtr<LControlDescriptor> dialog;
        for (uint32_t i = 0; i < environment.designerSkin->GetControls().GetCount(); ++i)
            if (environment.designerSkin->GetControls()[i]->GetName() == WideString(u"dialogColorSelector"))
                dialog = environment.designerSkin->GetControls()[i];
        RCPtr<LControl> control;
        environment.factory->CreateControlForDescriptor(control, FindChild(dialog, u"colorSelector"), nullptr);
        RCPtr<Page> page(dynamic_cast<Page*>(control.Get()));
        // A function that returns a value can't use the ASSERT macros, so the failure is only
        // recorded here and null is returned. Callers therefore check the page with ASSERT_TRUE
        // before using it.
        EXPECT_TRUE(page);
        if (page) {
            // Listening starts once the page has been created, so whatever is sent during creation
            // isn't counted. Every listening page reports to the same counter.
            if (listen)
                counter->Listen(*page, u"NID_VALUE_CHANGE");
            // This second reference keeps the page until teardown, even after the test's own
            // pointer has gone.
            pages.push_back(page);
        }
        return page;
    }

    // Reads the channels in the order red, green, blue, alpha, whereas the hex text puts alpha
    // first: "80FF0000" corresponds to {255, 0, 0, 128}. The cast drops any fraction an up-down
    // still holds.
    static std::vector<int32_t> UpDowns(const Page& page)
    {
        std::vector<int32_t> values;
        for (int channel = 0; channel < 4; ++channel)
            values.push_back(static_cast<int32_t>(page.GetUpDown(channel)->GetCurrentValue()));
        return values;
    }
    static std::string HexText(const Page& page) { return Narrow(page.GetHexTextBox()->GetText()); }
    // The position in the named colours serves directly as a combo box index, so the two lists
    // must keep the same order. The match is case-sensitive, and an unknown name gives -1, the
    // same value the combo box reports for no selection, so spell names exactly.
    static int32_t IndexOf(const char16_t* name)
    {
        const auto colors = Page::GetNamedColors();
        for (size_t i = 0; i < colors.size(); ++i)
            if (std::u16string_view(colors[i].name) == name)
                return static_cast<int32_t>(i);
        return -1;
    }
    // A running total over all listening pages. To judge a single action, take the difference
    // before and after it.
    int32_t Sent() const { return counter->Count(u"NID_VALUE_CHANGE"); }

    // Declared first so that it is destroyed last, after the page references and the counter.
    DesignerEnvironment environment;
    RCPtr<ControlTesting::NotificationCounter> counter{new ControlTesting::NotificationCounter()};
    std::vector<RCPtr<Page>> pages;
};

// Walks the expected list, the combo box and the shared list in parallel by index, then checks the
// state of a fresh page that nobody has touched.
TEST_F(ColorSelectorPageTest, ListsTheCssNamedColoursAndTransparentWithTheirSwatches)
{
    const RCPtr<Page> page = MakePage();
    ASSERT_TRUE(page);
    const auto expected = ExpectedNamedColors();
    LCheckedComboBox& combo = *page->GetColorCombo();
    // The size checks are fatal because the loop below indexes all three lists with the same
    // counter.
    ASSERT_EQ(combo.GetListBox()->GetItemCount(), expected.size());
    const RCPtr<LItemList>& shared = Page::GetSharedNamedColors();
    ASSERT_EQ(shared->GetCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i) {
        const RCPtr<LTaggableObject> item = combo.GetItem(static_cast<int32_t>(i));
        EXPECT_EQ(Lower(Narrow(item->ToString())), expected[i].first) << i;
        // The combo holds the shared entry itself, whose swatch is filled with the colour.
        EXPECT_EQ(item.Get(), (*shared)[i].Get()) << i;
        // The entry wraps its bitmap, so the swatch is reached in two casts. A wrong type at
        // either step ends as a null swatch and stops the test before the dereference.
        const auto* wrapper = dynamic_cast<const LTaggableConstWrapper*>(item.Get());
        const auto* swatch = wrapper ? dynamic_cast<const LBitmap*>(wrapper->GetWrapped().Get()) : nullptr;
        ASSERT_NE(swatch, nullptr) << expected[i].first;
        // Compares both the colorizer's colour and the centre pixel, so a swatch that was tagged
        // with a colour but never painted with it would fail. For "transparent" both must read
        // 00FFFFFF.
        EXPECT_EQ(Hex(swatch->GetColorizer()->GetColor().ToARGB()), Hex(expected[i].second)) << expected[i].first;
        EXPECT_EQ(Hex(swatch->GetPixel(swatch->GetWidth() / 2, swatch->GetHeight() / 2).ToARGB()),
                  Hex(expected[i].second))
            << expected[i].first;
        // Compares pointers: the drop-down list must draw the very bitmap in the shared entry, not
        // an equal copy.
        EXPECT_EQ(combo.GetCheckedList()->GetItemBitmap(i).Get(), swatch) << expected[i].first;
    }
    EXPECT_TRUE(combo.IsIconsMode());
    // At start-up: opaque black, shown as the named "Black".
    EXPECT_EQ(UpDowns(*page), (std::vector<int32_t>{0, 0, 0, 255}));
    EXPECT_EQ(HexText(*page), "FF000000");
    EXPECT_EQ(combo.GetSelectedIndex(), IndexOf(u"Black"));
    EXPECT_EQ(Narrow(page->GetHexTextBox()->GetCharacterFilter()), "0123456789ABCDEF");
    EXPECT_EQ(page->GetHexTextBox()->GetMaxLength(), 8);
    EXPECT_EQ(Sent(), 0);
    // A wrapper around nothing must still convert to text, giving an empty string.
    EXPECT_TRUE(LTaggableConstWrapper::Create({})->ToString().IsEmpty());
}

// How the user changes the page in a case.
enum class Action { kChoose, kTypeHex, kSetUpDown };

// One row of the table: a starting colour, one user action, and what every view must show
// afterwards.
struct ChangeCase {
    const char* what;
    uint32_t shownBefore; // the colour SetColor puts up first (ARGB)
    Action action;
    // Its meaning depends on the action. For kSetUpDown it is one of the letters R, G, B or A.
    const char16_t* choice; // colour name, hex text, or up-down
    // Read only for kSetUpDown; the other rows put 0 here.
    double value;           // the up-down's new display value
    // Alpha first, in upper case. It is compared with the hex text box and also with the colour
    // GetColor returns.
    const char* hexAfter;
    std::vector<int32_t> upDownsAfter;
    const char16_t* selectedAfter; // null: nothing selected
};

// White may resolve to another pooled colorizer of the same value (the designer skin has some).
constexpr const char16_t* kAnySelection = u"?";

TEST_F(ColorSelectorPageTest, EachUserChangeShowsOneColourEverywhereAndSendsOneNotification)
{
    // Choosing a name takes its red, green and blue but the alpha from the up-down: Red with 128
    // gives 80FF0000, which no name matches, so the selection clears. An alpha of 0 is the
    // exception and leaves the name's own 255. Typed text counts by length: eight digits are the
    // whole colour, six leave alpha 0, two are alpha over black, and three, five or seven give
    // 00000000.
    const std::vector<ChangeCase> cases = {
        {"Red with alpha 128 on the up-down", 0x80000000, Action::kChoose, u"Red", 0, "80FF0000", {255, 0, 0, 128}, nullptr},
        {"Red with alpha 0 keeps the named alpha", 0x00000000, Action::kChoose, u"Red", 0, "FFFF0000", {255, 0, 0, 255},
         u"Red"},
        {"Transparent with an opaque up-down is opaque white", 0xFF000000, Action::kChoose, u"Transparent", 0,
         "FFFFFFFF", {255, 255, 255, 255}, kAnySelection},
        {"six digits leave alpha 0", 0xFF000000, Action::kTypeHex, u"FF0000", 0, "00FF0000", {255, 0, 0, 0}, nullptr},
        {"eight digits", 0xFF000000, Action::kTypeHex, u"FF1E90FF", 0, "FF1E90FF", {30, 144, 255, 255}, u"DodgerBlue"},
        {"two digits set alpha only", 0xFF123456, Action::kTypeHex, u"7F", 0, "7F000000", {0, 0, 0, 127}, nullptr},
        {"three digits", 0xFF123456, Action::kTypeHex, u"ABC", 0, "00000000", {0, 0, 0, 0}, nullptr},
        {"five digits", 0xFF123456, Action::kTypeHex, u"ABCDE", 0, "00000000", {0, 0, 0, 0}, nullptr},
        {"seven digits", 0xFF123456, Action::kTypeHex, u"ABCDEF0", 0, "00000000", {0, 0, 0, 0}, nullptr},
        {"a fractional red truncates", 0xFF000000, Action::kSetUpDown, u"R", 127.6, "FF7F0000", {127, 0, 0, 255},
         nullptr},
        {"blue up to a named colour", 0xFF000000, Action::kSetUpDown, u"B", 128, "FF000080", {0, 0, 128, 255}, u"Navy"},
        {"alpha down to half", 0xFFFF0000, Action::kSetUpDown, u"A", 128, "80FF0000", {255, 0, 0, 128}, nullptr},
    };
    const RCPtr<Page> page = MakePage();
    ASSERT_TRUE(page);
    LCheckedComboBox& combo = *page->GetColorCombo();
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one page, so each first puts up its own starting colour. The fatal check
        // below stops the test if that reset didn't take, since later results would mean nothing.
        page->SetColor(RGBAColor::FromARGB(c.shownBefore));
        ASSERT_EQ(HexText(*page), Hex(c.shownBefore));
        // Taken after SetColor, so the difference covers the user action alone.
        const int32_t sentBefore = Sent();
        switch (c.action) {
        case Action::kChoose:
            combo.SetSelectedIndex(IndexOf(c.choice));
            break;
        case Action::kTypeHex:
            // Setting the text and validating it count together as one user change, so the pair
            // must send a single notification.
            page->GetHexTextBox()->SetEditText(c.choice, false);
            page->GetHexTextBox()->Validate();
            break;
        case Action::kSetUpDown: {
            // With decimal places (as a skin may give them) the up-down keeps a fraction.
            const int channel = static_cast<int>(std::u16string_view(u"RGBA").find(c.choice[0]));
            page->GetUpDown(channel)->SetDecimalPlaces(1);
            page->GetUpDown(channel)->SetScaledValue(c.value);
            // Whole numbers are restored before the results are read, and this must not send a
            // second notification. For 127.6 the page must show 127 (7F), not a rounded 128.
            page->GetUpDown(channel)->SetDecimalPlaces(0);
            break;
        }
        }
        // Exactly one: when the page updates its other views to match, those updates must not be
        // reported as further changes.
        EXPECT_EQ(Sent() - sentBefore, 1);
        EXPECT_EQ(HexText(*page), c.hexAfter);
        EXPECT_EQ(UpDowns(*page), c.upDownsAfter);
        RGBAColor read;
        EXPECT_EQ(page->GetColor(read), 0);
        EXPECT_EQ(Hex(read.ToARGB()), c.hexAfter);
        // Compares pointers, not text, so a row opts out only by naming kAnySelection itself; a
        // separate u"?" literal might not be recognised.
        if (c.selectedAfter != kAnySelection)
            EXPECT_EQ(combo.GetSelectedIndex(), c.selectedAfter ? IndexOf(c.selectedAfter) : -1);
        if (!c.selectedAfter)
            EXPECT_EQ(Narrow(combo.GetText()), "");
    }
}

// The swatch the combo box shows (its look's overlay) as a colour.
uint32_t ShownSwatch(const LCheckedComboBox& combo)
{
    // Samples the centre of the overlay. Without a look the result is 0, which prints as
    // "00000000" and so can't pass for the opaque colours the tests expect.
    const RCPtr<LLook>& look = combo.GetLook(-1);
    return look ? combo.GetLookColor({look->GetSize().width / 2, look->GetSize().height / 2}, -1) : 0;
}

TEST_F(ColorSelectorPageTest, SetColorShowsAnAnonymousSwatchQuietly)
{
    const RCPtr<Page> page = MakePage();
    ASSERT_TRUE(page);
    LCheckedComboBox& combo = *page->GetColorCombo();
    // Half alpha is 0.5 * 255 = 127.5, which must round up to 128, hence "80" in the hex text. No
    // named colour has that alpha, so nothing can be selected.
    page->SetColor(RGBAColor{0.0f, 0.0f, 0.0f, 0.5f});
    EXPECT_EQ(HexText(*page), "80000000");
    EXPECT_EQ(UpDowns(*page), (std::vector<int32_t>{0, 0, 0, 128}));
    EXPECT_EQ(combo.GetSelectedIndex(), -1);
    EXPECT_EQ(Narrow(combo.GetText()), "");
    page->SetColor(RGBAColor::FromARGB(0xFF1E90FF));
    EXPECT_EQ(combo.GetSelectedIndex(), IndexOf(u"DodgerBlue"));
    EXPECT_EQ(Narrow(combo.GetText()), "DodgerBlue");
    // Checks the overlay separately from the selected index, since the right entry could be
    // selected while an older swatch stayed on show.
    EXPECT_EQ(Hex(ShownSwatch(combo)), "FF1E90FF");
    EXPECT_EQ(Sent(), 0);
}

// Follows one entry, "Red", through the life of three pages: shared by two, kept by the second
// after the first has gone, and rebuilt for the third.
TEST_F(ColorSelectorPageTest, PagesShareTheSwatchesUntilOneGoes)
{
    RCPtr<Page> first = MakePage(false); // no listener holds it
    const RCPtr<Page> second = MakePage();
    ASSERT_TRUE(first && second);
    // Holding this reference keeps the original entry alive to the end of the test, whatever
    // happens to the shared list.
    const RCPtr<LTaggableObject> red = second->GetColorCombo()->GetItem(IndexOf(u"Red"));
    EXPECT_EQ(first->GetColorCombo()->GetItem(IndexOf(u"Red")).Get(), red.Get());

    // The first page goes: the shared list empties, the second page's items stay as they were.
    first->Dispose();
    // The first page made is at the front of the vector. Removing it prevents a second Dispose at
    // teardown, and together with clearing the local pointer it gives up the test's references to
    // the page.
    pages.erase(pages.begin());
    first = nullptr;
    EXPECT_EQ(Page::GetSharedNamedColors()->GetCount(), 0u);
    LCheckedComboBox& combo = *second->GetColorCombo();
    // 140 keywords plus "transparent".
    ASSERT_EQ(combo.GetListBox()->GetItemCount(), 141u);
    EXPECT_EQ(combo.GetItem(IndexOf(u"Red")).Get(), red.Get());
    EXPECT_EQ(Narrow(red->ToString()), "Red");

    // With the list empty even a named colour shows an anonymous swatch.
    second->SetColor(RGBAColor::FromARGB(0xFFFF0000));
    EXPECT_EQ(combo.GetSelectedIndex(), -1);
    EXPECT_EQ(Hex(ShownSwatch(combo)), "FFFF0000");
    EXPECT_EQ(HexText(*second), "FFFF0000");

    // The next page builds new entries.
    const RCPtr<Page> third = MakePage();
    ASSERT_TRUE(third);
    EXPECT_EQ(Page::GetSharedNamedColors()->GetCount(), 141u);
    // The comparison of addresses is sound only because red still holds the old entry; had it been
    // freed, a new one could have been placed at the same address.
    EXPECT_NE(third->GetColorCombo()->GetItem(IndexOf(u"Red")).Get(), red.Get());
}

// Uses a bare descriptor for the page's class, with no child controls added, in place of the
// skin's complete one.
TEST_F(ColorSelectorPageTest, AMissingChildFailsInitialize)
{
    RCPtr<LControl> control;
    // The temporary descriptor lives until the end of this statement, so the raw pointer from
    // Get() is valid throughout the call.
    environment.factory->CreateControlForDescriptor(
        control,
        Testing::PlacedDescriptor(u"Framework.ControlEditorDialog.ColorSelectorPanel", u"page", 0, 0, 200, 100).Get(),
        nullptr);
    // Creation itself must succeed without the children; the failure is to come from Initialize.
    ASSERT_TRUE(control);
    EXPECT_EQ(control->Initialize(), E_FAIL);
    // This control never went through MakePage, so the fixture doesn't know it and the test has to
    // dispose it, even though Initialize failed.
    control->Dispose();
}

} // namespace
} // namespace HY::DesignerTesting
