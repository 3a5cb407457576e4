// A combo box drawn by a root window through the GDI+ renderer, closed and then open: the field
// with its text, and the list floating below it over the rest of the window, with the selected
// row and a hovered row in their looks. With ZQ5100_SCREENSHOT_DIR set the pictures are written there.
#include <vector>

#include "Device/ZIRurivarov/Controls/Tests/ComboBoxFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"

namespace HY::ListBoxTesting {
namespace {

constexpr int32_t kWidth = 200;
constexpr int32_t kHeight = 140;
constexpr uint32_t kPage = 0xFFE8ECF0;

// Field colours of the seven combo looks, by look index.
constexpr uint32_t kComboLooks[LComboBox::kComboLookCount] = {
    0xFFFFFFFF, 0xFFF4F8FF, 0xFFEEF4FC, 0xFFE4EEFA, // closed: plain, focused, hover, hover focused
    0xFFD8E6F8, 0xFFC8DCF4,                         // open
    0xFFD0D0D0,                                     // disabled
};
constexpr uint32_t kRowPlain = 0xFFFFFFFF;
constexpr uint32_t kRowHover = 0xFFDCEBFA;
constexpr uint32_t kRowSelected = 0xFF3070C0;

using ScreenTesting::AddSolidLook;

class ComboBoxScreenTest : public ComboBoxTest {
protected:
    ~ComboBoxScreenTest() override
    {
        if (screen) {
            screen->Dispose();
            combo = nullptr;
            list = nullptr;
        }
    }

    // The whole window over black, saved as `file` when screenshots are asked for.
    std::vector<uint32_t> Render(const char* file)
    {
        const ScreenTesting::Picture picture = paint.Paint(0xFF000000);
        picture.Save(file);
        return picture.Pixels();
    }

    ScreenTesting::GdiScreen paint{kWidth, kHeight};
    const RCPtr<LRootWindow>& paintRoot = paint.root;
    RCPtr<LControl> screen;
};

// Whether any pixel of the rectangle is dark (text).
bool Ink(const std::vector<uint32_t>& pixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if ((pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFu) < 0x80u)
                return true;
    return false;
}

TEST_F(ComboBoxScreenTest, ClosedAndOpenThroughTheGdiplusRenderer)
{
    DescriptorBuilder page = Part(u"Framework.Panel", "page", 0, 0, kWidth, kHeight);
    page.Child(ComboDescriptor(20, 10, 140));
    // A field under the list's place, which the open list covers.
    page.Child(Part(kPart, "below", 20, 40, 140, 20));
    env.Factory().CreateControlForDescriptor(screen, page.Get(), paintRoot);
    ASSERT_TRUE(screen);
    paintRoot->SetRootControl(screen);
    combo = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(screen->GetChild(u"combo").Get()));
    ASSERT_TRUE(combo);
    list = RCPtr<LListBox>(combo->GetListBox());
    AddSolidLook(*screen, kPage);
    AddSolidLook(*screen->GetChild(u"below"), 0xFF80A060);
    for (uint32_t look : kComboLooks)
        AddSolidLook(*combo, look, true);
    AddSolidLook(*list, 0xFF606870);
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
        LListBoxItem& item = *list->GetItemControl(k);
        for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
            AddSolidLook(item, look >= LListBoxItem::kLookSelected ? kRowSelected : look % 3 == 1 ? kRowHover : kRowPlain, true);
        item.UpdateItemState();
    }
    AddSolidLook(*list->GetChild(u"corner"), 0xFFA0A8B0);
    StringArray rates;
    for (const char16_t* t : {u"44100 Hz", u"48000 Hz", u"88200 Hz", u"96000 Hz"})
        rates.Add(t);
    ASSERT_EQ(combo->SetItems(rates), 0);
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k)
        list->GetItemControl(k)->UpdateItemState();
    combo->SetSelectedIndex(1);
    combo->UpdateLook();

    auto at = [](const std::vector<uint32_t>& p, int32_t x, int32_t y) { return p[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFFu; };
    const std::vector<uint32_t> closed = Render("combo-box-closed.png");
    EXPECT_EQ(at(closed, 150, 20), kComboLooks[0] & 0xFFFFFFu) << "the closed field";
    EXPECT_TRUE(Ink(closed, 22, 12, 90, 28)) << "its text";
    EXPECT_EQ(at(closed, 150, 50), 0x80A060u) << "the field below shows";

    // Open, with the pointer over the fourth row: the row under the pointer of a drop-down list
    // is its selected row, the one the combo box shows no longer is.
    combo->SetFocus(true);
    ASSERT_EQ(combo->SetDropDownOpen(true), 0);
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k)
        list->GetItemControl(k)->UpdateItemState();
    list->SetItemHover(3, true);
    combo->UpdateLook();
    ASSERT_EQ(list->GetRootPosition().y, 30);
    const std::vector<uint32_t> open = Render("combo-box-open.png");
    EXPECT_EQ(at(open, 150, 20), kComboLooks[4] & 0xFFFFFFu) << "the open field";
    // Rows of 14 pixels from y 30, drawn over the field below.
    EXPECT_EQ(at(open, 150, 30 + 7), kRowPlain & 0xFFFFFFu) << "row 0";
    EXPECT_EQ(at(open, 150, 30 + 14 + 7), kRowPlain & 0xFFFFFFu) << "row 1, the combo box's choice";
    EXPECT_EQ(at(open, 150, 30 + 42 + 7), kRowSelected & 0xFFFFFFu) << "row 3, under the pointer";
    EXPECT_EQ(combo->GetSelectedIndex(), 1) << "hovering chooses nothing yet";
    EXPECT_EQ(at(open, 150, 30 + 56 + 3), kPage & 0xFFFFFFu) << "nothing below the four rows";
    EXPECT_TRUE(Ink(open, 22, 30 + 2, 90, 30 + 12)) << "the rows' text";
}

} // namespace
} // namespace HY::ListBoxTesting
