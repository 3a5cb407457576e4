/*
 * Keeps one tab of a row selected and its page shown, tying button and page together by name
 * alone. Clicks, keys and index calls all end in SelectTab, which asks the listeners, hides the
 * other pages, stores the name and shows the page. The stored name is the only record of the
 * selection: index, button and page are looked up from it each time, so they follow changes in the
 * child lists. Initialize must find both holders before a tab can be selected, and
 * ReleaseInternalReferences lets them go again.
 */
#include "Device/ZIRurivarov/Controls/TabControl.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

constexpr const char16_t* kTabButtonClicked = u"NID_TAB_BUTTON_CLICKED";
constexpr const char16_t* kTabBecomingUnselected = u"NID_TAB_BECOMING_UNSELECTED";
constexpr const char16_t* kTabSelected = u"NID_TAB_SELECTED";

// Insertion order of a child list, and its tab order ("tabStop").
constexpr int32_t kInsertionOrder = 0;
constexpr int32_t kTabOrder = 2;

void Send(LControl& sender, const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, id, parameter);
    if (notification)
        sender.SendNotification(notification);
}

} // namespace

LTabControl::LTabControl(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

// --- tabs and pages -----------------------------------------------------------------------

int32_t LTabControl::GetTabCount() const
{
    return buttonHolder_ ? static_cast<int32_t>(buttonHolder_->GetChildren().GetCount()) : 0;
}

int32_t LTabControl::FindTabIndex(const WideString& name) const
{
    if (!buttonHolder_)
        return -1;
    const ChildControlList& buttons = buttonHolder_->GetChildren();
    // Counting down makes the later of two equal names win: with the name at 1 and 3 the result is
    // 3.
    for (uint32_t i = buttons.GetCount(); i-- > 0;) {
        if (buttons[i]->GetName() == name)
            return static_cast<int32_t>(i);
    }
    return -1;
}

WideString LTabControl::GetTabName(int32_t index) const
{
    const RCPtr<LControl> button = GetTabButtonByIndex(index);
    return button ? button->GetName() : WideString();
}

int32_t LTabControl::GetSelectedIndex() const
{
    return FindTabIndex(selectedName_);
}

RCPtr<LControl> LTabControl::GetSelectedPage() const
{
    // By name, as every page is found: a deferred page joins the page holder's list when it is
    // made, so positions there need not match the tabs' positions.
    if (!pageHolder_ || GetSelectedIndex() < 0)
        return nullptr;
    return pageHolder_->GetChild(selectedName_);
}

RCPtr<LControl> LTabControl::GetPage(const WideString& name)
{
    if (!pageHolder_ || FindTabIndex(name) < 0)
        return nullptr;
    // Must be read before GetOrCreateChild, after which an old page and a new one look alike.
    const bool existed = static_cast<bool>(pageHolder_->GetChild(name));
    RCPtr<LControl> page = pageHolder_->GetOrCreateChild(name);
    // Only the selected tab's page shows; one made now for another tab starts hidden.
    if (page && !existed && name != selectedName_)
        page->SetVisible(false);
    return page;
}

RCPtr<LControl> LTabControl::GetPageByIndex(int32_t index)
{
    return GetPage(GetTabName(index));
}

RCPtr<LControl> LTabControl::GetTabButton(const WideString& name) const
{
    return GetTabButtonByIndex(FindTabIndex(name));
}

RCPtr<LControl> LTabControl::GetTabButtonByIndex(int32_t index) const
{
    if (index < 0 || index >= GetTabCount())
        return nullptr;
    return buttonHolder_->GetChildren()[static_cast<uint32_t>(index)];
}

// --- selection ------------------------------------------------------------------------------

HRESULT LTabControl::SelectTab(const WideString& name)
{
    if (!buttonHolder_ || !pageHolder_)
        return E_FAIL;
    // Listeners run during the calls below and may drop other references to the control.
    RCPtr<LControl> self(this);
    const int32_t current = GetSelectedIndex();
    const int32_t next = FindTabIndex(name);
    // No question is asked when nothing is selected yet or when the selected tab is selected
    // again; the latter still runs the rest, which sets the pages' visibility afresh.
    if (current >= 0 && current != next) {
        RCPtr<LTabBecomingUnselectedParams> params(new LTabBecomingUnselectedParams(current, next));
        // The answer is read from params right after this call, so a listener has to write
        // newIndex before it returns.
        Send(*this, kTabBecomingUnselected, ConstRCPtr<LRefCountedObject>(params.Get()));
        // The listener answers in the parameter's own terms, insertion positions: writing the
        // current index back keeps the current tab, whatever the buttons' tab order.
        if (params->newIndex != next) {
            // The redirection is announced in turn. Listeners that keep sending the selection on
            // would never end: a chain of more redirections than there are tabs is refused, and
            // the current tab stays.
            if (redirects_ > GetTabCount())
                return E_FAIL;
            // Counts this redirection while the nested selection runs; the destructor takes it off
            // again on every way out, so redirects_ is back to 0 once the outermost SelectTab
            // returns.
            struct Depth {
                int32_t& count;
                explicit Depth(int32_t& c) : count(++c) {}
                ~Depth() { --count; }
            } depth(redirects_);
            // If the listener wrote the current index back, the nested call finds current equal to
            // next, asks nothing and reselects the current tab, reporting it again. A position
            // outside the row gives E_FAIL and leaves the selection as it was.
            return SelectTabAt(params->newIndex, kInsertionOrder);
        }
    }
    // A page that was never made needs no hiding: it is made hidden when it is asked for.
    const int32_t count = GetTabCount();
    // For a name no tab has, next is -1: no index is skipped, so each tab's existing page is
    // hidden and none is shown below.
    for (int32_t i = count - 1; i >= 0; --i) {
        if (i == next)
            continue;
        if (const RCPtr<LControl>& page = pageHolder_->GetChild(GetTabName(i)))
            RCPtr<LControl>(page)->SetVisible(false);
    }
    // Stored before the page is fetched, because GetPage hides a newly made page whose name
    // differs from selectedName_. It also lets OnTabSelected see the new selection.
    selectedName_ = name;
    OnTabSelected(next);
    if (next >= 0) {
        if (RCPtr<LControl> page = GetPage(name))
            page->SetVisible(true);
    }
    // The parameter is the page now selected, or null when the name belongs to no tab.
    Send(*this, kTabSelected, ConstRCPtr<LRefCountedObject>(GetSelectedPage().Get()));
    return 0;
}

HRESULT LTabControl::SelectTabByIndex(int32_t index)
{
    return SelectTabAt(index, kTabOrder);
}

HRESULT LTabControl::SelectTabAt(int32_t index, int32_t order)
{
    if (!buttonHolder_ || index < 0 || index >= GetTabCount())
        return E_FAIL;
    const RCPtr<LControl> child = buttonHolder_->GetChildren().GetAt(static_cast<uint32_t>(index), order);
    // Other children of the holder count as tab positions but cannot be selected by index.
    if (dynamic_cast<LButton*>(child.Get()) == nullptr)
        return E_FAIL;
    return SelectTab(child->GetName());
}

HRESULT LTabControl::SelectNeighbourTab(int32_t step, bool focusButton)
{
    if (!buttonHolder_ || step == 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    const ChildControlList& buttons = buttonHolder_->GetChildren();
    const int32_t count = static_cast<int32_t>(buttons.GetCount());
    int32_t current = -1;
    // The position is searched in tab order, because GetSelectedIndex gives an insertion position,
    // which may differ.
    for (int32_t i = 0; i < count && current < 0; ++i) {
        if (buttons.GetAt(static_cast<uint32_t>(i), kTabOrder)->GetName() == selectedName_)
            current = i;
    }
    // Without a selection every tab is a candidate, from the first (or the last) on.
    const int32_t tries = current < 0 ? count : count - 1;
    // Starting just outside the row makes the first step land on its end: -1 + 1 is 0 going
    // forward, and with 4 tabs 4 - 1 is 3 going back.
    if (current < 0)
        current = step > 0 ? -1 : count;
    // Only the sign of step counts; a step of 3 moves one usable tab on, as 1 does.
    const int32_t direction = step > 0 ? 1 : -1;
    for (int32_t k = 1; k <= tries; ++k) {
        // The remainder of a negative number is negative or zero in C++, hence the added count.
        // With 4 tabs, going back from 0: -1 % 4 is -1, plus 4 is 3, and 3 % 4 stays 3, the last
        // tab.
        const int32_t at = ((current + direction * k) % count + count) % count;
        const RCPtr<LControl> button = buttons.GetAt(static_cast<uint32_t>(at), kTabOrder);
        if (dynamic_cast<LButton*>(button.Get()) == nullptr || !button->AcceptsInput())
            continue;
        // A refused selection ends the search; the tabs further on are not tried.
        if (SelectTab(button->GetName()) < 0)
            return E_FAIL;
        // Kept or redirected by a listener: the buttons show the real selection.
        const RCPtr<LControl> shown = GetTabButton(selectedName_);
        if (shown)
            shown->SetValue(1.0);
        // When the selected name has no button, the focus goes to the page even if the button was
        // asked for.
        if (focusButton && shown)
            shown->SetFocus(true);
        else if (RCPtr<LControl> page = GetSelectedPage())
            page->SetFocus(true);
        return 0;
    }
    return E_FAIL;
}

HRESULT LTabControl::TranslateAccelerator(const RCPtr<LKeyParam>& key)
{
    if (!key || !buttonHolder_)
        return 1;
    // The focus must be inside: the window's focus control, whatever its containers' focus
    // bits say yet (a window that just got the focus may not have set them).
    const RCPtr<LRootWindow> root(GetRootWindow());
    const RCPtr<LControl> focus = root ? root->GetFocusControl() : nullptr;
    bool inside = false;
    // Walks up the parents from the focus control, so focus on the tab control itself also counts
    // as inside.
    for (const LControl* c = focus.Get(); c != nullptr && !inside; c = c->GetParent())
        inside = c == this;
    if (!inside)
        return 1;
    constexpr uint32_t kTabKeyTab = 0x09, kTabKeyPrior = 0x21, kTabKeyNext = 0x22;
    constexpr uint32_t kTabKeyLeft = 0x25, kTabKeyUp = 0x26, kTabKeyRight = 0x27, kTabKeyDown = 0x28;
    const uint32_t word = key->GetKeyWord();
    if ((word & KeyCode::kVirtualKeyFormBit) == 0)
        return 1;
    const uint32_t virtualKey = (word & KeyCode::kVirtualKeyMask) >> 16;
    // The modifiers are compared as a whole below, so an extra one spoils the match: Ctrl+Alt+Tab
    // is not taken as Ctrl+Tab.
    const uint32_t modifiers = word & (KeyCode::kCtrlBit | KeyCode::kShiftBit | KeyCode::kAltBit | KeyCode::kCmdBit);
    int32_t step = 0;
    bool focusButton = false;
    if (modifiers == KeyCode::kCtrlBit && (virtualKey == kTabKeyTab || virtualKey == kTabKeyNext))
        step = 1;
    else if ((modifiers == (KeyCode::kCtrlBit | KeyCode::kShiftBit) && virtualKey == kTabKeyTab) ||
             (modifiers == KeyCode::kCtrlBit && virtualKey == kTabKeyPrior))
        step = -1;
    else if (modifiers == 0 && (virtualKey == kTabKeyLeft || virtualKey == kTabKeyUp || virtualKey == kTabKeyRight ||
                                virtualKey == kTabKeyDown)) {
        // Only on a tab button of this control.
        if (focus->GetParent() != buttonHolder_.Get())
            return 1;
        step = virtualKey == kTabKeyLeft || virtualKey == kTabKeyUp ? -1 : 1;
        focusButton = true;
    }
    if (step == 0)
        return 1;
    RCPtr<LControl> self(this);
    // The key counts as taken even when there is no other tab to go to, so the result is not used.
    SelectNeighbourTab(step, focusButton);
    return 0;
}

NHRESULT LTabControl::OnTabButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    auto* clicked = dynamic_cast<LControl*>(sender.Get());
    if (clicked == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    const RCPtr<LControl> button(clicked);
    const WideString name = button->GetName();
    const int32_t clickedIndex = FindTabIndex(name);
    if (clickedIndex >= 0)
        Send(*this, kTabButtonClicked, ConstRCPtr<LRefCountedObject>(button.Get()));
    // The result is not needed: the selection read back next covers a change that was made,
    // redirected or refused.
    SelectTab(name);
    const int32_t selected = GetSelectedIndex();
    if (selected >= 0) {
        // Redirected or kept: the radio buttons show the real selection again.
        if (selected != clickedIndex) {
            // If a click on tab 2 was redirected to tab 0, selected is 0 and clickedIndex 2, so
            // button 0 is switched on.
            if (RCPtr<LControl> shown = GetTabButtonByIndex(selected))
                shown->SetValue(1.0);
        }
        if (RCPtr<LControl> page = GetSelectedPage())
            page->SetFocus(true);
    }
    return 1;
}

// --- LControl -------------------------------------------------------------------------------

int32_t LTabControl::Initialize()
{
    if (LPanel::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    buttonHolder_ = GetChild(u"buttonHolder");
    pageHolder_ = GetChild(u"pageHolder");
    // Also serves as the check for the holders: success means both were found, so buttonHolder_
    // can be used below without a test.
    const HRESULT selected = SelectTabByIndex(0);
    if (selected < 0)
        return selected;
    handlers_ = RCPtr<LNotificationHandler<LTabControl>>(new LNotificationHandler<LTabControl>(this));
    const ChildControlList& buttons = buttonHolder_->GetChildren();
    for (uint32_t i = 0; i < buttons.GetCount(); ++i) {
        if (auto* button = dynamic_cast<LButton*>(buttons[i].Get()))
            handlers_->RegisterForNotification(&LTabControl::OnTabButtonClick, NotificationDistributorRCPtr(button),
                                               u"NID_LEFT_CLICK");
    }
    return selected;
}

NHRESULT LTabControl::HandleNotification(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LTabControl::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LTabControl::ReleaseInternalReferences()
{
    // The handlers go first, then the holders; from then on GetTabCount gives 0 and SelectTab
    // gives E_FAIL.
    handlers_ = nullptr;
    buttonHolder_ = nullptr;
    pageHolder_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

void LTabControl::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    // Acts only on the change from not showing to showing, so other condition changes leave the
    // focus alone.
    if ((now & kConditionShowing) != 0 && (before & kConditionShowing) == 0 && GetRootWindow() != nullptr) {
        RCPtr<LControl> self(this);
        if (RCPtr<LControl> page = GetSelectedPage())
            page->SetFocus(true);
    }
    LPanel::OnConditionsChanged(param);
}

HRESULT LTabControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    const HRESULT result = LPanel::ApplyDescriptor(descriptor);
    // The name is already the selected one, so no listener is asked and the selection cannot be
    // redirected, but NID_TAB_SELECTED is sent again.
    if (IsCreated())
        SelectTab(selectedName_);
    return result;
}

} // namespace HY
