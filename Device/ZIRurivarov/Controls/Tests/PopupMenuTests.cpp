// The popup menu: rows and shortcut texts from a menu and the three key sources, the submenu that
// opens only after the pointer rested on its entry for more than 250 ms (virtual time), the keys,
// activation with its pooled parameter, placement at the window's edges, the refresh of every
// entry's state each time the menu shows, a control's context menu popping up as one, the width
// the rows' look needs for the longest entry, and the open drop-downs a menu closes.
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/ComboBoxFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/PopupMenuFixture.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

namespace HY::ListBoxTesting {
namespace {

TEST_F(PopupMenuTest, RowsAndShortcutsFromTheThreeKeySources)
{
    // Open: the owner's own key; Checked: the window's hot key; A (in the submenu): the
    // application's.
    owner->BindKey(u"NID_OPEN", u"Ctrl+VKEY_O");
    root->GetHotKeys()->AddHotKey(KeyCode::Parse(WideString(u"VKEY_F2")), WideString(u"NID_CHK"));
    env.app->hotKeys->AddHotKey(KeyCode::Parse(WideString(u"VKEY_F3")), WideString(u"NID_A"));
    const RCPtr<LMenuDescriptor> menu = FileMenu();
    MakePopup(menu);

    ASSERT_EQ(popup->GetItemCount(), 5u);
    EXPECT_EQ(Shortcut(0), "Ctrl+O");
    EXPECT_EQ(Shortcut(3), "F2");
    EXPECT_EQ(Narrow(popup->GetEntry(4)->GetItem(0)->auxText), "F3");
    EXPECT_TRUE(menu->GetItem(0)->auxText.IsEmpty()) << "the caller's menu is not written";
    menu->GetItem(0)->text = WideString(u"Changed");
    EXPECT_EQ(Narrow(popup->GetItemText(0)), "Open") << "the popup shows its own copy";

    // Separators and disabled entries are never selected; a separator row is as high as the
    // item's disabled look (the same here).
    EXPECT_FALSE(popup->CanSelectItem(1));
    EXPECT_FALSE(popup->CanSelectItem(2));
    EXPECT_TRUE(popup->CanSelectItem(3));
    EXPECT_EQ(popup->GetContentHeight(), 5 * kRow);
    EXPECT_TRUE(popup->IsItemChecked(3));
    EXPECT_TRUE(popup->IsItemAlternate(4)) << "an entry with a submenu";
    popup->PopupAtMouse();
    EXPECT_TRUE(popup->HasFocus());
    Key(0x28); // Down from no caret: Open
    Key(0x28); // over the separator and the disabled entry
    EXPECT_EQ(popup->GetCaret(), 3);

    // A second receiver is refused and keeps the first.
    EXPECT_EQ(popup->SetActivationReceiver(root), 0);
    EXPECT_EQ(popup->SetActivationReceiver(root), E_FAIL);
}

TEST_F(PopupMenuTest, HoverOpensTheSubmenuOnlyAfterMoreThan250Milliseconds)
{
    MakePopup(FileMenu());
    popup->PopupAtMouse();
    HoverRow(*popup, 4);
    ASSERT_EQ(popup->GetCaret(), 4);
    ASSERT_TRUE(popup->IsHoverTimerArmed());
    clock.Advance(std::chrono::milliseconds(250));
    root->ProcessQueues(true);
    EXPECT_FALSE(popup->GetSubMenu()) << "250 ms exactly is not enough";
    clock.Advance(std::chrono::milliseconds(1));
    root->ProcessQueues(true);
    ASSERT_TRUE(popup->GetSubMenu());
    EXPECT_FALSE(popup->IsHoverTimerArmed());
    const RCPtr<LPopupMenu> sub = popup->GetSubMenu();
    EXPECT_EQ(sub->GetItemCount(), 2u);
    EXPECT_TRUE(sub->IsSubMenu());
    EXPECT_TRUE(popup->IsInMenuChain(sub.Get()));
    EXPECT_TRUE(sub->IsInMenuChain(popup.Get()));
    EXPECT_NEAR(sub->GetRootPosition().x, popup->GetRootPosition().x + popup->GetItemRect(4).x + popup->GetItemRect(4).width, 1.0);

    // Activating "A": its id with (the submenu's menu, 0) reaches the owner, and the menu goes.
    counter->Listen(*popup, u"NID_ITEM_ACTIVATED");
    ClickRow(*sub, 0);
    ASSERT_EQ(owner->delivered.size(), 1u);
    EXPECT_EQ(owner->delivered[0].id, "NID_A");
    EXPECT_EQ(owner->delivered[0].menu, static_cast<LMenuDescriptor*>(popup->GetEntry(4).Get()));
    EXPECT_EQ(owner->delivered[0].index, 0);
    EXPECT_GE(Count(u"NID_ITEM_ACTIVATED"), 1);
    EXPECT_TRUE(popup->IsClosing());
    root->ProcessQueues(true);
    EXPECT_EQ(popup->GetParent(), nullptr) << "a context menu leaves its owner when it closes";
}

TEST_F(PopupMenuTest, ActivationWithoutReceiverOrOfAPureSubmenuEntryDeliversNothing)
{
    MakePopup(FileMenu());
    popup->PopupAtMouse();
    // Enter on the submenu entry opens the submenu and keeps the menu open.
    popup->SelectRange(4, -1, true);
    Key(0x0D);
    EXPECT_TRUE(popup->GetSubMenu());
    EXPECT_FALSE(popup->IsClosing());
    EXPECT_TRUE(owner->delivered.empty());
    // Enter on a leaf delivers it.
    popup->SelectRange(0, -1, true);
    Key(0x0D);
    ASSERT_EQ(owner->delivered.size(), 1u);
    EXPECT_EQ(owner->delivered[0].id, "NID_OPEN");
    EXPECT_EQ(owner->delivered[0].menu, popup->GetMenuDescriptor().Get());
}

TEST_F(PopupMenuTest, KeysOpenAndCloseSubmenusAndEscapeClosesTheMenu)
{
    MakePopup(FileMenu());
    popup->PopupAtMouse();
    popup->SelectRange(4, -1, true);
    Key(0x27); // Right
    ASSERT_TRUE(popup->GetSubMenu());
    const RCPtr<LPopupMenu> sub = popup->GetSubMenu();
    EXPECT_EQ(sub->GetCaret(), 0);
    sub->OnKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x25, true, false, 0), true)); // Left
    EXPECT_FALSE(popup->GetSubMenu()) << "Left in a submenu closes that submenu";
    EXPECT_FALSE(popup->IsClosing());
    EXPECT_EQ(popup->GetCaret(), 4) << "the parent keeps its caret";
    Key(0x25); // Left in the top popup: nothing
    EXPECT_FALSE(popup->IsClosing());

    popup->SetAutoClose(false);
    Key(0x1B);
    EXPECT_FALSE(popup->IsClosing()) << "Escape without auto-close is consumed and does nothing";
    EXPECT_TRUE(popup->IsShowing(false));
    EXPECT_TRUE(popup->HasFocus()) << "the focus came back from the submenu";
    popup->SetAutoClose(true);
    Key(0x1B);
    EXPECT_TRUE(popup->IsClosing());
}

TEST_F(PopupMenuTest, ASubmenuAtTheRightEdgeOpensToTheLeftAndStaysAboveTheBottom)
{
    MakePopup(FileMenu());
    // Near the window's bottom right corner (the window is 400 x 400).
    window.mouse = {395, 395};
    popup->PopupAtMouse();
    ASSERT_LE(popup->GetRootPosition().x + popup->GetWidth(), 400.0);
    ASSERT_EQ(popup->OpenSubMenu(4), 0);
    const RCPtr<LPopupMenu> sub = popup->GetSubMenu();
    EXPECT_NEAR(sub->GetBounds().x, -sub->GetWidth(), 0.5) << "left of the popup";
    EXPECT_LE(sub->GetRootPosition().y + sub->GetHeight(), 400.5) << "moved up to the window's bottom";
    EXPECT_EQ(popup->OpenSubMenu(0), E_INVALIDARG);
}

TEST_F(PopupMenuTest, EveryEntryIsRefreshedWhenTheMenuShows)
{
    // The owner changes entries 0 and 2 and leaves the last one it is asked about (3) as it is.
    owner->overrides[u"NID_OPEN"] = {0, 0, WideString(u"Open now")};
    owner->overrides[u"NID_DIS"] = {1, 0, WideString(u"Disabled")};
    MakePopup(FileMenu());
    popup->PopupAtMouse();
    EXPECT_EQ(owner->asked, (std::vector<std::string>{"NID_CHK", "NID_DIS", "NID_OPEN"})) << "last first";
    EXPECT_FALSE(popup->CanSelectItem(0)) << "entry 0 was refreshed";
    EXPECT_EQ(Narrow(popup->GetItemText(0)), "Open now");
    EXPECT_TRUE(popup->CanSelectItem(2)) << "entry 2 was refreshed";
    EXPECT_TRUE(popup->IsItemChecked(3));
    EXPECT_FALSE(popup->GetItemControl(0)->IsEnabled(false));
    EXPECT_TRUE(popup->GetItemControl(2)->IsEnabled(false));
}

TEST_F(PopupMenuTest, AControlsContextMenuPopsUpAsAPopupMenu)
{
    InstallContextMenuSkin();
    // A menu from the control's string table through the control base's builder.
    owner->SetStringTable(Table({{u"CONTEXT_MENU.0.NID_OPEN", u"Open"}, {u"CONTEXT_MENU.1.NID_CLOSE", u"Close"}}));
    std::vector<RCPtr<IContextMenuDescriptor>> menus;
    owner->GetContextMenuDescriptors(menus);
    ASSERT_EQ(menus.size(), 1u);
    ASSERT_NE(dynamic_cast<LMenuDescriptor*>(menus[0].Get()), nullptr);
    owner->SetContextMenu(menus[0]);
    Press(50, 50, 4);
    Release(50, 50, 4);
    const RCPtr<LPopupMenu> shown(dynamic_cast<LPopupMenu*>(owner->GetChild(u"contextMenu").Get()));
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->IsShowing(false));
    EXPECT_EQ(shown->GetItemCount(), 2u);
    EXPECT_EQ(Narrow(shown->GetItemText(1)), "Close");
    EXPECT_TRUE(shown->HasFocus());
}

// Text of eight pixels a character, so that widths are known.
class EightPixelMeasurer : public LMeasurementRenderer {
public:
    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& lineHeight, int32_t& ascent, int32_t& descent) override
    {
        lineHeight = 14;
        ascent = -11;
        descent = 3;
        return 0;
    }
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>&, uint32_t first,
                            uint32_t count) override
    {
        count = std::min(count, text.GetLength() - std::min(first, text.GetLength()));
        bounds = RectF{0, 0, 8.0f * static_cast<float>(count), 14};
        return bounds;
    }
};

// The rows' look keeps room for the check mark (26 pixels) and the shortcut column (70) free
// of text, more than the row's children show: the menu is still wide enough for its longest
// entry, the label's text rectangle and the shortcut overflowing its column included.
TEST_F(PopupMenuTest, TheMenuIsWideEnoughForItsLongestEntryInTheRowsLook)
{
    EightPixelMeasurer measurer;
    LFont::SetMeasuringRendererSource([&measurer] { return static_cast<LMeasurementRenderer*>(&measurer); });
    DescriptorBuilder descriptor = PopupDescriptor();
    for (uint32_t i = 0; i < descriptor.Get()->GetSubControlCount(); ++i) {
        const RCPtr<LControlDescriptor>& item = descriptor.Get()->GetSubControl(i);
        if (item->GetName() != u"templateItem")
            continue;
        LLookTextDescriptor::Placement p;
        p.x = {0.0f, 26, 1.0f, -70, 0.0f};
        p.y = {0.0f, 0, 1.0f, 0, 0.0f};
        RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Testing::Fill(0xFF000000), nullptr));
        RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 1);
        looks->Add(LLookDescriptor::Create(
            LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(0xFFFFFFFF), {}), nullptr, text)));
        item->GetSkinDescriptor()->SetLookList(looks);
    }
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    menu->InsertNewItem(0, u"Edit Control", u"NID_A", true, false);
    menu->InsertNewItem(1, u"Edit Control in its Own Window", u"NID_B", true, false);
    menu->InsertNewItem(2, u"Go", u"NID_C", true, false);
    menu->GetItem(2)->auxText = u"Ctrl+Shift+Alt+F12"; // 144 pixels in a 48-pixel column
    popup = Create<LPopupMenu>(descriptor, RCPtr<LControl>(owner.Get()));
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->SetMenuDescriptor(menu), 0);
    for (uint32_t row = 0; row < 3; ++row) {
        const int32_t k = popup->GetItemControlIndex(row);
        ASSERT_GE(k, 0);
        const RCPtr<LListBoxItem> item = popup->GetItemControl(static_cast<uint32_t>(k));
        const RCPtr<LLook>& look = item->GetLook(0);
        ASSERT_TRUE(look);
        const float room = look->GetLabelTextRect(static_cast<float>(item->GetWidth()), 14.0f).width;
        const WideString label = menu->GetItem(row)->text;
        EXPECT_GE(room, 8.0f * static_cast<float>(label.GetLength()) + (row == 2 ? 96.0f : 0.0f))
            << Narrow(label) << " in a row " << item->GetWidth() << " wide";
    }
    LFont::SetMeasuringRendererSource(nullptr);
}

// A context menu or another drop-down opening closes an open drop-down, also where the focus
// cannot move (the combo boxes sit in a container that keeps the focus out, as a dialog skin's
// negative tab stops do), so that losing the focus would never close it.
TEST_F(PopupMenuTest, AContextMenuOrAnotherDropDownClosesAnOpenDropDown)
{
    env.Factory().RegisterControlClass(u"Framework.ComboBox", &LControl::Create<LComboBox>);
    InstallContextMenuSkin();
    owner->SetStringTable(Table({{u"CONTEXT_MENU.0.NID_OPEN", u"Open"}}));
    std::vector<RCPtr<IContextMenuDescriptor>> menus;
    owner->GetContextMenuDescriptors(menus);
    ASSERT_EQ(menus.size(), 1u);
    owner->SetContextMenu(menus[0]);
    const RCPtr<Probe> box = Add(top, "box", {150, 200, 250, 200});
    box->SetNotFocusable(true);
    const RCPtr<LComboBox> first = Create<LComboBox>(ComboDescriptor(0, 0, 100, false, "first"), RCPtr<LControl>(box.Get()));
    const RCPtr<LComboBox> second = Create<LComboBox>(ComboDescriptor(120, 0, 100, false, "second"), RCPtr<LControl>(box.Get()));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->SetItems(Texts(3)), 0);
    ASSERT_EQ(second->SetItems(Texts(3)), 0);

    Press(160, 210);
    Release(160, 210);
    ASSERT_TRUE(first->IsDropDownOpen());
    ASSERT_FALSE(first->HasOrContainsFocus()) << "the container keeps the focus out";
    Press(50, 50, 4);
    Release(50, 50, 4);
    const RCPtr<LPopupMenu> shown(dynamic_cast<LPopupMenu*>(owner->GetChild(u"contextMenu").Get()));
    ASSERT_TRUE(shown && shown->IsShowing(false));
    EXPECT_FALSE(first->IsDropDownOpen()) << "the context menu closed it";

    Press(160, 210);
    Release(160, 210);
    ASSERT_TRUE(first->IsDropDownOpen());
    Press(280, 210);
    Release(280, 210);
    EXPECT_TRUE(second->IsDropDownOpen());
    EXPECT_FALSE(first->IsDropDownOpen()) << "the second drop-down closed the first";
    for (const RCPtr<LComboBox>& combo : {first, second}) {
        combo->Detach();
        combo->Dispose();
    }
    box->Detach();
}

} // namespace
} // namespace HY::ListBoxTesting
