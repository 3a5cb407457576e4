// The tab control: a panel with two named children, "buttonHolder", whose children are the tab
// buttons, and "pageHolder", whose children are the pages. A tab is named by its button; its
// page is the page holder's child of the same name, created when it is first shown or asked
// for if its descriptor defers it. One page shows at a time. Selecting a tab first asks
// ("NID_TAB_BECOMING_UNSELECTED", whose new index a listener may change to redirect or keep
// the selection), then shows the page and reports it ("NID_TAB_SELECTED"); a click on a tab
// button is also reported ("NID_TAB_BUTTON_CLICKED"). From the keyboard, Ctrl+Tab and
// Ctrl+PageDown pick the next tab, Ctrl+Shift+Tab and Ctrl+PageUp the one before (anywhere in
// the tab control, the page taking the focus), and the arrows on a focused tab button move to
// the neighbouring tab's button.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Panel.h"

namespace HY {

// The parameter of "NID_TAB_BECOMING_UNSELECTED": the selected tab and the tab about to be
// selected, both as positions in the button holder's child list in insertion order. A listener
// that writes another position into newIndex selects that tab instead (the current one keeps
// the selection).
class LTabBecomingUnselectedParams : public virtual LRefCountedObject {
public:
    LTabBecomingUnselectedParams(int32_t currentIndex, int32_t newIndex) : currentIndex(currentIndex), newIndex(newIndex) {}
    int32_t currentIndex;
    int32_t newIndex;
};

class LTabControl : public LPanel {
public:
    explicit LTabControl(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Tab indexes are positions in the button holder's child list in insertion order, except
    // for SelectTabByIndex, which counts in tab order.
    // The number of tab buttons; 0 without a button holder.
    virtual int32_t GetTabCount() const;
    // The index of the tab of that name, searched from the last; -1 when none.
    virtual int32_t FindTabIndex(const WideString& name) const;
    // The name of the tab at the index; empty when there is none.
    virtual WideString GetTabName(int32_t index) const;
    virtual int32_t GetSelectedIndex() const;
    // The page of the selected tab, or null.
    virtual RCPtr<LControl> GetSelectedPage() const;
    virtual const WideString& GetSelectedName() const { return selectedName_; }
    // The page of a tab, created now when its descriptor defers it (a page created for a tab
    // other than the selected one stays hidden); null for a name no tab has.
    virtual RCPtr<LControl> GetPage(const WideString& name);
    virtual RCPtr<LControl> GetPageByIndex(int32_t index);
    // The button of a tab; null for a name no tab has.
    virtual RCPtr<LControl> GetTabButton(const WideString& name) const;
    virtual RCPtr<LControl> GetTabButtonByIndex(int32_t index) const;
    // Announces the change, then hides every other page, shows the tab's page and reports it.
    // A listener that changes the announced new index selects that tab instead and nothing
    // else happens here. E_FAIL without a button or page holder, and for a chain of more
    // redirections than there are tabs.
    virtual HRESULT SelectTab(const WideString& name);
    // The button at that position in the button holder's tab order ("tabStop"). E_FAIL
    // without a button holder, for a position past the end, or when that child is no button.
    virtual HRESULT SelectTabByIndex(int32_t index);
    // Called by SelectTab with the new tab's index, before its page is shown.
    virtual void OnTabSelected(int32_t) {}
    // Selects the tab step places after the selected one in tab order, round the row, skipping
    // buttons that take no input; its button shows on, and the focus goes to that button or
    // (focusButton false) into the page. E_FAIL when there is no other tab to go to.
    HRESULT SelectNeighbourTab(int32_t step, bool focusButton);

    const RCPtr<LControl>& GetButtonHolder() const { return buttonHolder_; }
    const RCPtr<LControl>& GetPageHolder() const { return pageHolder_; }

    // --- LControl ---------------------------------------------------------------------------
    // The panel's set-up, the holders, the first tab in tab order selected and, when that
    // succeeded, the clicks of the tab buttons that exist now handled. The selection's result:
    // E_FAIL without holders or without a first button.
    int32_t Initialize() override;
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // The keys above; the focus must be inside the tab control. 0 taken, else 1.
    HRESULT TranslateAccelerator(const RCPtr<LKeyParam>& key) override;
    // Coming into view gives the selected page the focus.
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // A skin change: the pages' visibility is restored by selecting the selected tab again.
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;

private:
    // The button holder's child at the position in the order (0 insertion, 2 tab), when it is a
    // button, selected by name.
    HRESULT SelectTabAt(int32_t index, int32_t order);
    NHRESULT OnTabButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    RCPtr<LNotificationHandler<LTabControl>> handlers_;
    RCPtr<LControl> buttonHolder_;
    RCPtr<LControl> pageHolder_;
    WideString selectedName_;
    // Redirections by listeners nested in the SelectTab running now.
    int32_t redirects_ = 0;
};

} // namespace HY
