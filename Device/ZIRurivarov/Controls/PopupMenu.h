// The framework's menu: a checked list box whose rows are the entries of a menu descriptor. It
// serves as any control's context menu (shown at the mouse), as the drop-down of a menu title,
// and as the cascading submenus it opens for its own entries: a submenu opens when the pointer
// rests on its entry for more than 250 ms (on the application's clock, checked on idle passes),
// with the Right arrow, or when the entry is activated. Activating an entry delivers the entry's
// notification id with an LMenuActivationParam straight to the activation receiver (the
// control that owns the menu unless one is set) and tells the popup's clients
// "NID_ITEM_ACTIVATED". Each time the menu shows, the owner may enable, check and rename entries
// (LControl::UpdateMenuItem through its menu item updater); entries show the shortcut keys
// bound to their commands, and their help text on the status bar while hovered.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/ControlMenuServices.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/MenuListBoxItem.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

namespace HY {

class LRootWindow;

// The parameter of every menu activation: the menu (for a submenu, its entry) whose entry was
// activated, and the entry's index there (-1 when the caret lay outside the items). Pooled.
class LMenuActivationParam : public virtual LRefCountedObject, public EventParamPool<LMenuActivationParam, 4> {
public:
    LMenuActivationParam(const RCPtr<LMenuDescriptor>& menu, int32_t index) : menu(menu), index(index) {}
    // "LMenuActivationParam: Index = <index>".
    StringableText ToString() const override;

    RCPtr<LMenuDescriptor> menu;
    int32_t index;
};

// A menu bar above a popup: the control it remembers as the one that had the focus before its
// menus took it, which gets the focus back when an entry is activated. Its titles tell it the
// focus holder before they give their popup the focus.
class IMenuBar {
public:
    virtual RCPtr<LControl> GetRememberedFocus() const = 0;
    virtual void RememberFocus(const RCPtr<LControl>& focused) = 0;

protected:
    ~IMenuBar() = default;
};

class LPopupMenu : public LCheckedListBox, public IContextMenuPopup {
public:
    // A submenu opens once the pointer rested on its entry strictly longer than this.
    static constexpr uint32_t kSubMenuDelayMs = 250;

    explicit LPopupMenu(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // E_INVALIDARG for none; else the popup shows a copy of the menu (the caller's stays as it
    // is) with its shortcut texts filled in; the rebuild's result.
    HRESULT SetMenuDescriptor(const RCPtr<LMenuDescriptor>& menu);
    const RCPtr<LMenuDescriptor>& GetMenuDescriptor() const { return menu_; }
    // The root window's notification receiver receives the activations. E_INVALIDARG for none,
    // E_FAIL (nothing changes) when a receiver is already set; 0.
    HRESULT SetActivationReceiver(const RCPtr<LRootWindow>& root);
    // The receiver set, else the nearest ancestor that is no popup menu.
    RCPtr<LNotificationReceiver> GetActivationReceiver() const;
    void SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater) { updater_ = updater; }
    const RCPtr<LMenuItemUpdater>& GetMenuItemUpdaterInUse() const { return updater_; }

    // Shows the popup at the mouse, kept inside the root window, and gives it the focus. 0.
    HRESULT PopupAtMouse();
    // E_INVALIDARG for an entry without items, E_FAIL when no popup could be made; else the
    // entry's submenu opens beside its row (to the left at the window's right edge). 0.
    HRESULT OpenSubMenu(uint32_t index);
    // Closes the open submenu and the chain below it. 0.
    HRESULT CloseSubMenu();
    // Closes the whole chain from its top popup, which leaves its parent.
    HRESULT CloseMenu();
    using LListBox::ActivateItem;
    // Gives a menu bar's remembered control the focus back, then delivers the entry. 0.
    HRESULT ActivateItem(const RCPtr<LMenuItemDescriptor>& entry);
    bool IsSubMenu() const;
    // Whether the popup is this one's submenu (at any depth) or an ancestor popup of this one.
    bool IsInMenuChain(const LPopupMenu* popup) const;
    const RCPtr<LPopupMenu>& GetSubMenu() const { return subMenu_; }
    const RCPtr<LMenuDescriptor>& GetSubMenuItem() const { return subMenuItem_; }
    // Auto-close: the popup hides and closes its chain on activation, Escape and focus loss. A
    // combo menu clears it on its popup, which then only hides.
    void SetAutoClose(bool autoClose) { autoClose_ = autoClose; }
    bool IsAutoClose() const { return autoClose_; }
    bool IsClosing() const { return closing_; }
    bool IsHoverTimerArmed() const { return hoverTimerArmed_; }
    // Label width plus shortcut width plus the item padding, in pixels; 0 out of range.
    virtual int32_t GetEntryWidth(uint32_t index) const;
    // Fills the entries' empty shortcut texts from the key bindings of their commands: the
    // receiving control's keys, its root window's hot keys, then the application's. E_FAIL
    // without a receiver or menu.
    HRESULT FillShortcutTexts();
    // Asks the updater's owner for every entry's state (last entry first) and shows what
    // changed. 1 when there is nothing to ask.
    HRESULT RefreshItemStates();
    // The popup's entry at a row; empty out of range.
    RCPtr<LMenuItemDescriptor> GetEntry(uint32_t row) const;
    // Marks the first entry that can be selected (none when no entry can). 0, 1 for none.
    HRESULT SelectFirstEntry();

    // --- IContextMenuPopup -------------------------------------------------------------------------
    void SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver) override;
    void SetMenuDescriptor(const RCPtr<IContextMenuDescriptor>& menu) override;
    HRESULT ShowAtMouse() override { return PopupAtMouse(); }

    // --- LCheckedListBox, LListBox and LControl ------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    HRESULT SetFocus(bool forward) override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT TakeFocus(const RCPtr<LControl>&) override { return 0; }
    // The menu holds the focus itself: its rows, check boxes and bars never take it.
    bool HasFocusableChild() const override { return false; }
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
    void SetScaleUniform(float oldScale, float newScale) override;
    // Left closes a submenu, Right opens the caret entry's submenu, Escape closes the menu;
    // the rest is the list box's. A menu that only hides (a title's) closes a submenu with
    // Escape too, and leaves Escape, and Left and Right that open or close nothing in its top
    // popup, to its title (1).
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override;
    void OnIdle() override;
    int32_t Initialize() override;
    HRESULT UpdateLayout() override;
    void OnSelectionChanged() override;
    bool OnItemActivating() override;
    void CreateItemControl() override;
    HRESULT UpdateItemControl(uint32_t index, int32_t& position) override;
    int32_t GetContentHeight() const override;
    bool CanSelectItem(uint32_t index) const override;
    // The entries keep the menu's order.
    HRESULT SwapItems(uint32_t, uint32_t) override { return E_NOTIMPL; }
    void OnChildDetached(const RCPtr<LControl>& child, int32_t index) override;

private:
    NHRESULT OnItemHoverCondition(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    // Fills the rows from the menu: 1 with nothing to lay out, E_FAIL when the item controls are
    // no menu items, else 0.
    HRESULT Rebuild();
    HRESULT BuildFromStringTable();
    void ApplySizeLimits();
    void RestartHoverTimer();
    void DisarmHoverTimer();
    LPopupMenu* GetParentPopup() const;
    LPopupMenu* GetTopPopup();
    // Takes a copy of the menu and shows it.
    HRESULT ShowMenuCopy(const RCPtr<LMenuDescriptor>& menu);

    RCPtr<LNotificationHandler<LPopupMenu>> handlers_;
    RCPtr<LMenuDescriptor> menu_;
    RCPtr<LPopupMenu> subMenu_;
    RCPtr<LMenuDescriptor> subMenuItem_;
    RCPtr<LNotificationReceiver> receiver_;
    // The explicit receiver is a root window's own.
    bool receiverIsRootWindow_ = false;
    RCPtr<LMenuItemUpdater> updater_;
    bool hoverTimerArmed_ = false;
    uint32_t hoverStart_ = 0;
    bool keepOpenOnFocus_ = false;
    bool autoClose_ = true;
    bool closing_ = false;
    bool remeasurePending_ = false;
    int32_t separatorHeight_ = 0;
    int32_t separatorCount_ = 0;
    int32_t itemPadding_ = -1;
};

} // namespace HY
