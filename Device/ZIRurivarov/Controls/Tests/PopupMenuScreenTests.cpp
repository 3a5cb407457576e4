// An open popup menu drawn by a root window through the GDI+ renderer: a shortcut, a separator,
// a disabled entry, a checked entry and an open submenu beside its entry. With
// ZQ5100_SCREENSHOT_DIR set the picture is written there.
#include <vector>

#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/PopupMenuFixture.h"

namespace HY::ListBoxTesting {
namespace {

constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 140;

constexpr uint32_t kItem = 0xFFF4F4F4;
constexpr uint32_t kHover = 0xFF3070C0;
constexpr uint32_t kDisabled = 0xFFE4E4E4;
constexpr uint32_t kSeparator = 0xFFB0B0B8;
constexpr uint32_t kCheckMark = 0xFF202020;

// A solid look; with text, the text starts textLeft pixels in (right of a row's check box).
void Wear(LControl& control, uint32_t argb, bool text = false, int32_t textLeft = 4)
{
    RCPtr<LLookTextDescriptor> placement;
    if (text) {
        LLookTextDescriptor::Placement p;
        p.x = {0.0f, textLeft, 1.0f, -4, 0.0f};
        p.y = {0.0f, 0, 1.0f, 0, 0.0f};
        placement = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, Testing::Fill(0xFF000000), nullptr));
    }
    RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::CreateUnnamed(
        LDockedPart::Create(Testing::Fill(argb), LDockedPart::DockingRecord{}), nullptr, placement);
    RCPtr<LLook> look = LLook::Create(LLookDescriptor::Create(base), false);
    if (text)
        look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    control.AddLook(look);
    if (control.GetLookCount() == 1)
        control.SetLookByIndex(0);
}

// Item looks by index: plain, hovered (and selected), disabled, separator.
uint32_t ItemColour(uint32_t look)
{
    switch (look) {
    case LListBoxItem::kLookUnselectedDisabled:
        return kDisabled;
    case LListBoxItem::kLookSelectedDisabled:
        return kSeparator;
    case LListBoxItem::kLookUnselected:
    case LListBoxItem::kLookUnselectedAlt:
        return kItem;
    default:
        return kHover;
    }
}

void Dress(LPopupMenu& menu)
{
    Wear(menu, 0xFF808890);
    for (const char* part : {"corner"})
        Wear(*menu.GetChild(W(part)), 0xFFA0A8B0);
    for (uint32_t k = 0; k < menu.GetItemControlCount(); ++k) {
        auto& item = dynamic_cast<LMenuListBoxItem&>(*menu.GetItemControl(k));
        for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
            Wear(item, ItemColour(look), true, 18);
        // The check box: empty when off, a dark mark when on.
        for (uint32_t look = 0; look < LButton::kButtonLookCount; ++look)
            Wear(*item.GetCheckBox(), look >= LButton::kLookOn ? kCheckMark : 0x00FFFFFF);
        Wear(*item.GetHotKeyLabel(), 0x00FFFFFF, true, 0);
        // The looks came after the texts: the texts are given again.
        const WideString shortcut = item.GetHotKeyLabel()->GetText();
        item.GetHotKeyLabel()->SetText(WideString());
        item.GetHotKeyLabel()->SetText(shortcut);
        item.SetItemData(LListItemRecord(), true);
    }
    menu.RefreshItemControls(menu.GetFirstVisibleItem());
}

class PopupMenuScreenTest : public PopupMenuTest {};

TEST_F(PopupMenuScreenTest, AnOpenMenuWithSubmenuCheckMarkDisabledEntryAndSeparator)
{
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    screen.window.mouse = {8, 8};
    const RCPtr<LRootWindow>& paintRoot = screen.root;
    RCPtr<MenuOwner> paintOwner(new MenuOwner(nullptr, {0, 0, kWidth, kHeight}));
    paintRoot->SetRootControl(RCPtr<LControl>(paintOwner.Get()));
    Wear(*paintOwner, 0xFFFFFFFF);
    paintOwner->BindKey(u"NID_OPEN", u"Ctrl+VKEY_O");

    RCPtr<LControl> created;
    env.Factory().CreateControl(created, PopupDescriptor().Get(), RCPtr<LControl>(paintOwner.Get()));
    RCPtr<LPopupMenu> menu(dynamic_cast<LPopupMenu*>(created.Get()));
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->SetMenuDescriptor(FileMenu()), 0);
    Dress(*menu);
    menu->PopupAtMouse();
    menu->SelectRange(4, -1, true);
    ASSERT_EQ(menu->OpenSubMenu(4), 0);
    const RCPtr<LPopupMenu> sub = menu->GetSubMenu();
    Dress(*sub);
    sub->SelectRange(0, -1, true);

    const ScreenTesting::Picture picture = screen.Paint(0xFF000000);
    picture.Save("popup-menu.png");
    const std::vector<uint32_t>& pixels = picture.Pixels();
    const PointD at = menu->GetRootPosition();
    const PointD subAt = sub->GetRootPosition();
    const double menuWidth = menu->GetWidth();
    menu = nullptr;
    paintOwner->Dispose();

    // Near the right end of each row of the menu.
    auto rowPixel = [&](double x, int32_t row) {
        return pixels[static_cast<size_t>(at.y + row * 14 + 7) * kWidth + static_cast<size_t>(x)] & 0xFFFFFFu;
    };
    const double right = at.x + menuWidth - 4;
    EXPECT_EQ(rowPixel(right, 1), kSeparator & 0xFFFFFFu) << "the separator";
    EXPECT_EQ(rowPixel(right, 2), kDisabled & 0xFFFFFFu) << "the disabled entry";
    EXPECT_EQ(rowPixel(right, 3), kItem & 0xFFFFFFu) << "the checked entry";
    EXPECT_EQ(rowPixel(right, 4), kHover & 0xFFFFFFu) << "the submenu's entry, selected";
    EXPECT_EQ(rowPixel(at.x + 6, 3), kCheckMark & 0xFFFFFFu) << "the check mark";
    EXPECT_GE(subAt.x, at.x + menuWidth - 1) << "the submenu opens to the right";
    EXPECT_EQ(pixels[static_cast<size_t>(subAt.y + 7) * kWidth + static_cast<size_t>(subAt.x + 40)] & 0xFFFFFFu,
              kHover & 0xFFFFFFu)
        << "the submenu's first entry, selected";
}

} // namespace
} // namespace HY::ListBoxTesting
