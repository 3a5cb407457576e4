// Popup menus built from descriptors as a skin builds them (rows of 14 pixels with a check box
// and a shortcut label), owned by a control that records what the menus deliver to it and may
// change the entries' states when a menu shows.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY::ListBoxTesting {

// A string table of (id, English text) entries.
inline RCPtr<LStringTable> Table(std::initializer_list<std::pair<const char16_t*, const char16_t*>> entries)
{
    LStringTable::EntryMap map;
    for (const auto& [id, text] : entries)
        map[WideString(id)].texts[LStringTable::kEnglish] = WideString(text);
    return LStringTable::Create(map);
}

// The control a menu belongs to.
class MenuOwner : public LControl {
public:
    struct Delivery {
        std::string id;
        const LMenuDescriptor* menu;
        int32_t index;
    };

    MenuOwner(const RCPtr<LControl>& parent, const RectD& bounds) : LControl(parent, WideString(u"owner"))
    {
        SetBounds(bounds);
        SetCreated(true);
        SetNotFocusable(false);
    }
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n) override
    {
        if (!sender && n) {
            const auto* param = dynamic_cast<const LMenuActivationParam*>(n->GetParameter().Get());
            delivered.push_back({Narrow(WideString(n->GetID())), param ? param->menu.Get() : nullptr,
                                 param ? param->index : -2});
        }
        return LControl::HandleNotification(sender, n);
    }
    HRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t, const WideString& command, LMenuItemInfo& info) override
    {
        asked.push_back(Narrow(command));
        const auto found = overrides.find(std::u16string(command.GetBuffer()));
        if (found == overrides.end())
            return 1;
        info = found->second;
        return 0;
    }
    // Binds a key ("Ctrl+VKEY_O") to a command through the control's own key table.
    void BindKey(const char16_t* command, const char16_t* key)
    {
        const std::u16string id = std::u16string(u"LHK.") + command;
        LoadKeyBindings(Table({{id.c_str(), key}}).Get());
    }

    std::vector<Delivery> delivered;
    std::vector<std::string> asked;
    std::map<std::u16string, LMenuItemInfo> overrides;
};

// A popup menu skin: rows of 14 pixels, a 12 x 12 check box at the left, the shortcut label at
// the right.
inline DescriptorBuilder PopupDescriptor(const std::string& name = "contextMenu")
{
    DescriptorBuilder popup = View(u"Framework.PopupMenu", name, 120, 60);
    DescriptorBuilder item = Part(u"Framework.MenuItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    item.Child(Part(u"Framework.Button", "checkBox", 1, 1, 12, 12));
    DescriptorBuilder label = Part(u"Framework.Label", "hotKeyLabel", 0, 0, 48, kRow);
    AtFarEdge(label, 0);
    item.Child(label);
    popup.Child(item);
    return popup;
}

class PopupMenuTest : public ListBoxTest {
protected:
    PopupMenuTest()
    {
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.PopupMenu", &LControl::Create<LPopupMenu>);
        f.RegisterControlClass(u"Framework.MenuItem", &LControl::Create<LMenuListBoxItem>);
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(u"Framework.Label", &LControl::Create<LLabel>);
        owner = RCPtr<MenuOwner>(new MenuOwner(RCPtr<LControl>(top.Get()), {0, 0, 400, 400}));
        window.mouse = {10, 10};
    }
    ~PopupMenuTest() override
    {
        if (owner)
            owner->Dispose();
    }

    // File: Open, a separator, Disabled (off), Checked (on), Recent (A, B).
    static RCPtr<LMenuDescriptor> FileMenu()
    {
        RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
        menu->InsertNewItem(0, u"Open", u"NID_OPEN", true, false);
        menu->InsertSeparator(1);
        menu->InsertNewItem(2, u"Disabled", u"NID_DIS", false, false);
        menu->InsertNewItem(3, u"Checked", u"NID_CHK", true, true);
        RCPtr<LMenuItemDescriptor> recent = LMenuItemDescriptor::Create(u"Recent", {}, true, false, false);
        recent->InsertNewItem(0, u"A", u"NID_A", true, false);
        recent->InsertNewItem(1, u"B", u"NID_B", true, false);
        menu->InsertItem(4, recent);
        return menu;
    }

    RCPtr<LPopupMenu> MakePopup(const RCPtr<LMenuDescriptor>& menu)
    {
        popup = Create<LPopupMenu>(PopupDescriptor(), RCPtr<LControl>(owner.Get()));
        EXPECT_TRUE(popup);
        list = RCPtr<LListBox>(popup.Get());
        if (popup && menu)
            EXPECT_EQ(popup->SetMenuDescriptor(menu), 0);
        return popup;
    }
    // The shortcut label's text on the row.
    std::string Shortcut(uint32_t row) const
    {
        const int32_t k = popup->GetItemControlIndex(row);
        const auto* item = k >= 0 ? dynamic_cast<LMenuListBoxItem*>(popup->GetItemControl(static_cast<uint32_t>(k)).Get()) : nullptr;
        if (item == nullptr || !item->GetHotKeyLabel())
            return "?";
        return Narrow(item->GetHotKeyLabel()->GetText());
    }
    PointL RowCentre(const LPopupMenu& menu, uint32_t row) const
    {
        const RectD r = menu.GetItemRect(row);
        const PointD at = menu.GetRootPosition();
        return {static_cast<int32_t>(at.x + r.x + r.width / 2), static_cast<int32_t>(at.y + r.y + r.height / 2)};
    }
    void HoverRow(const LPopupMenu& menu, uint32_t row)
    {
        const PointL p = RowCentre(menu, row);
        Move(p.x, p.y);
    }
    void ClickRow(const LPopupMenu& menu, uint32_t row)
    {
        const PointL p = RowCentre(menu, row);
        Move(p.x, p.y);
        Press(p.x, p.y);
        Release(p.x, p.y);
    }
    // A key for the popup, which keeps the focus it has.
    void Key(uint32_t virtualKey)
    {
        RCPtr<LPopupMenu> held = popup;
        held->OnKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, 0), true));
    }
    // The skin's "contextMenu" descriptor, which the control base makes context menus from.
    void InstallContextMenuSkin()
    {
        env.Install(Testing::BuildApplication(u"Main", {PopupDescriptor().Get()}));
    }

    RCPtr<MenuOwner> owner;
    RCPtr<LPopupMenu> popup;
};

} // namespace HY::ListBoxTesting
