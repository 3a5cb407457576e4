// A menu title: a drop-down control whose drop-down is its "popupMenu" child, a popup menu. The
// drop-down control opens it on a press and closes it on a second press or when the focus
// leaves; the title keeps it inside the top-level control horizontally. The press goes on in the
// popup, so the user can drag to an entry and release on it; an activated entry closes it. While
// one title of a menu bar is open, moving the pointer onto another title of the same bar switches
// to that one's menu. The popup only hides, never leaves (its auto-close is off). From the
// keyboard, the keys the open menu leaves close it (Escape) or move to the title before or after
// it in the same parent (Left, Right); a menu closed from the keyboard gives the focus back to
// the control a menu bar remembers. Looks: 0 normal, 1 hovered, 2 open, 3 disabled.
#pragma once

#include "Device/ZIRurivarov/Controls/DropDownControl.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"

namespace HY {

class LComboMenu : public LDropDownControl {
public:
    enum LookIndex : uint32_t { kLookNormal = 0, kLookHovered = 1, kLookOpen = 2, kLookDisabled = 3 };

    explicit LComboMenu(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The "popupMenu" child; empty when there is none or it is no popup menu.
    RCPtr<LPopupMenu> GetPopupMenu() const;
    HRESULT SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater);
    HRESULT SetActivationReceiver(const RCPtr<LRootWindow>& root);
    RCPtr<LMenuDescriptor> GetMenuDescriptor() const;
    // Opens the menu with the focus in it and its first entry marked. E_FAIL without a popup.
    HRESULT OpenFromKeyboard();
    // Closes the menu; the focus goes back to the control the menu bar remembers (else to the
    // title).
    void CloseFromKeyboard();

    // --- LDropDownControl ---------------------------------------------------------------------
    // The popup shows with a positive size.
    bool IsDropDownOpen() const override;
    // E_FAIL without a popup; else 0.
    HRESULT SetDropDownOpen(bool open) override;
    // The popup.
    RCPtr<LControl> GetDropDownControl() const override;
    // The popup list's height for the space available.
    int32_t GetDropDownHeight(float space) override;

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // A menu bar's title first tells the bar who holds the focus; then the drop-down control's
    // focus protocol.
    HRESULT SetFocus(bool forward) override;
    // The keys the open menu left: Escape closes it, Left and Right open the title before or
    // after this one. Others as any control.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    // Notes whether the menu was open as the press began: such a press only closes it, however
    // the focus moved on the way (a title that takes no focus itself hands it to its bar).
    HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& param) override;
    int32_t Initialize() override;
    HRESULT UpdateLayout() override;

private:
    NHRESULT OnPopupVisibility(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    NHRESULT OnPopupActivated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void UpdateLook();
    void RememberFocusHolder();

    RCPtr<LNotificationHandler<LComboMenu>> handlers_;
    double popupX_ = 0;
    PointD pressPoint_{0, 0};
    bool openBeforePress_ = false;
};

} // namespace HY
