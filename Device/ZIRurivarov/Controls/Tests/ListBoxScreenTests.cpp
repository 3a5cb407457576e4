// A list box drawn by a root window through the GDI+ renderer: rows in their looks (selected,
// hovered, alternate), a hidden entry that takes no row, and the vertical bar of a long list.
// With ZQ5100_SCREENSHOT_DIR set the picture is written there.
#include <vector>

#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"

namespace HY::ListBoxTesting {
namespace {

constexpr int32_t kWidth = 220;
constexpr int32_t kHeight = 160;

// Fill colours of the fourteen item looks, by look index.
constexpr uint32_t kLookColours[LListBoxItem::kItemLookCount] = {
    0xFFFFFFFF, 0xFFDCEBFA, 0xFFB8D4F0, // unselected: normal, hover, pressed
    0xFFF2F2F2, 0xFFD4E3F2, 0xFFB0CCE8, // alternate
    0xFFE0E0E0,                         // disabled
    0xFF3070C0, 0xFF4080D0, 0xFF2060B0, // selected
    0xFF2868B8, 0xFF3878C8, 0xFF1858A8, // selected alternate
    0xFF9090A0,                         // selected disabled, separator
};

using ScreenTesting::AddSolidLook;

class ListBoxScreenTest : public ListBoxTest {};

TEST_F(ListBoxScreenTest, SelectionHoverAndAHiddenRowThroughTheGdiplusRenderer)
{
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    const RCPtr<LRootWindow>& paintRoot = screen.root;

    RCPtr<LControl> created;
    env.Factory().CreateControlForDescriptor(created, ListDescriptor(kWidth, kHeight).Get(), paintRoot);
    list = RCPtr<LListBox>(dynamic_cast<LListBox*>(created.Get()));
    ASSERT_TRUE(list);
    paintRoot->SetRootControl(created);
    AddSolidLook(*list, 0xFFFFFFFF);
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
        LListBoxItem& item = *list->GetItemControl(k);
        for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
            AddSolidLook(item, kLookColours[look], true);
        item.UpdateItemState();
    }
    for (const char* part : {"corner"})
        AddSolidLook(*list->GetChild(W(part)), 0xFFA0A8B0);
    for (LScrollbar* bar : {list->GetVerticalBar().Get(), list->GetHorizontalBar().Get()})
        ScreenTesting::AddScrollbarLooks(*bar);

    ASSERT_EQ(list->SetItems(Texts(40)), 0);
    for (uint32_t i = 0; i < 40; i += 2)
        list->SetItemAlternate(i + 1, true);
    list->SetItemHidden(1, true);     // "Item 1" takes no row
    list->SelectRange(2, -1, true);   // row 1
    list->SetItemHover(4, true);      // row 3
    ASSERT_EQ(list->GetItemControl(1)->GetItemText(), WideString(u"Item 2"));

    const ScreenTesting::Picture picture = screen.Paint(0xFF000000);
    picture.Save("list-box.png");
    const std::vector<uint32_t>& pixels = picture.Pixels();
    list->Dispose();
    list = nullptr;

    // Right of the texts, at the middle of each 14-pixel row.
    auto at = [&](int32_t row) { return pixels[static_cast<size_t>(row * 14 + 7) * kWidth + 180] & 0xFFFFFFu; };
    EXPECT_EQ(at(0), 0xFFFFFFu) << "Item 0";
    EXPECT_EQ(at(1), 0x3070C0u) << "Item 2, selected, right below item 0";
    EXPECT_EQ(at(2), 0xF2F2F2u) << "Item 3, alternate";
    EXPECT_EQ(at(3), 0xDCEBFAu) << "Item 4, hovered";
    EXPECT_EQ(pixels[static_cast<size_t>(8) * kWidth + kWidth - 8] & 0xFFFFFFu, 0x8890A0u) << "the vertical bar's up button";
    // Text is drawn in the rows: dark pixels at the left of row 0.
    bool ink = false;
    for (int32_t x = 4; x < 60 && !ink; ++x)
        for (int32_t y = 2; y < 12 && !ink; ++y)
            ink = (pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFu) < 0x80u;
    EXPECT_TRUE(ink) << "the text of Item 0";
}

} // namespace
} // namespace HY::ListBoxTesting
