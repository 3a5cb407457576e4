/*
 * Runs a menu title that shows and hides a popup menu found among its children and hands mouse,
 * keyboard and focus over to it. Opening goes through SetDropDownOpen, which places the popup,
 * lets a menu bar parent note the earlier focus holder, and only then shows the popup and focuses
 * it. A mouse press passes from OnMouseDown to OnConditionsChanged, with openBeforePress_ carrying
 * whether the menu was already open. Keys the open popup leaves arrive in DispatchKey, which
 * closes this menu or moves to a sibling title. The popup is looked up by name at each use, so no
 * reference to it is stored here.
 */
#include "Device/ZIRurivarov/Controls/ComboMenu.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

// Builds a key word that can be compared whole with GetKeyWord: the virtual key sits from bit 16
// up, so 0x25 becomes 0x250000 with the form bit added.
constexpr uint32_t TitleKey(uint32_t virtualKey) { return KeyCode::kVirtualKeyFormBit | (virtualKey << 16); }
constexpr uint32_t kTitleKeyEscape = TitleKey(0x1B);
constexpr uint32_t kTitleKeyLeft = TitleKey(0x25);
constexpr uint32_t kTitleKeyRight = TitleKey(0x27);

int32_t RoundPressPoint(double v)
{
    // Only NaN differs from itself. It would pass through the clamp, and casting it to an integer
    // is undefined; the clamp does the same service for large values, so 3e9 ends as 2147483647.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

} // namespace

LComboMenu::LComboMenu(const RCPtr<LControl>& parent, const WideString& name) : LDropDownControl(parent, name) {}

RCPtr<LPopupMenu> LComboMenu::GetPopupMenu() const
{
    // The cast yields null for a child of another type, so callers handle a missing popup and a
    // wrong one alike.
    return RCPtr<LPopupMenu>(dynamic_cast<LPopupMenu*>(GetChild(WideString(u"popupMenu")).Get()));
}

RCPtr<LControl> LComboMenu::GetDropDownControl() const { return RCPtr<LControl>(GetPopupMenu().Get()); }

bool LComboMenu::IsDropDownOpen() const { return IsShowingDropDown(GetPopupMenu().Get()); }

int32_t LComboMenu::GetDropDownHeight(float space)
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    // Negative space counts as 0. The upper limit is halved because INT32_MAX as a float rounds up
    // to 2147483648, which no longer fits the cast, while the half becomes 1073741824 and does.
    return popup ? popup->GetHeightForRows(static_cast<int32_t>(std::clamp(space, 0.0f, float(INT32_MAX / 2)))) : 0;
}

HRESULT LComboMenu::SetMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater)
{
    // Without a popup the updater is dropped and the result is still 0, whereas
    // SetActivationReceiver answers E_FAIL.
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu())
        popup->SetMenuItemUpdater(updater);
    return 0;
}

HRESULT LComboMenu::SetActivationReceiver(const RCPtr<LRootWindow>& root)
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    return popup ? popup->SetActivationReceiver(root) : E_FAIL;
}

RCPtr<LMenuDescriptor> LComboMenu::GetMenuDescriptor() const
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    return popup ? popup->GetMenuDescriptor() : RCPtr<LMenuDescriptor>();
}

void LComboMenu::UpdateLook()
{
    if (GetLookCount() == 0)
        return;
    uint32_t look = kLookNormal;
    // The order sets the priority: disabled wins over open, and open over hovered.
    if (!IsEnabled(true))
        look = kLookDisabled;
    else if (IsDropDownOpen())
        look = kLookOpen;
    else if ((GetConditions() & kConditionMouseOver) != 0)
        look = kLookHovered;
    // A skin may define fewer looks than the enum: with two looks, open (2) falls back to normal
    // (0).
    if (look >= GetLookCount())
        look = kLookNormal;
    SetLookByIndex(look);
}

HRESULT LComboMenu::SetDropDownOpen(bool open)
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (!popup)
        return E_FAIL;
    // Keeps the title alive until the end, in case a handler run by the visibility or focus calls
    // drops the last other reference.
    RCPtr<LControl> self(this);
    if (!open) {
        popup->SetVisible(false);
        UpdateLook();
        return 0;
    }
    // Inside the top-level control on the right, never past its left edge; below or above,
    // whichever has room.
    PlaceDropDownHorizontally(*popup, popupX_, false);
    PositionDropDown();
    // Must come before the popup takes the focus. Afterwards the focus lies below the bar, and
    // RememberFocusHolder would return without storing anything.
    RememberFocusHolder();
    popup->SetVisible(true);
    popup->SetFocus(true);
    UpdateLook();
    // The press that opened the menu goes on in the popup.
    if ((GetConditions() & kConditionLeftPressed) != 0)
        popup->BeginMouseTracking(1, RoundPressPoint(pressPoint_.x), RoundPressPoint(pressPoint_.y));
    return 0;
}

HRESULT LComboMenu::OpenFromKeyboard()
{
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (!popup)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // Opened before the others close, so that the focus never leaves the menus on the way (the
    // bar keeps the control it remembered).
    if (!IsDropDownOpen())
        SetDropDownOpen(true);
    // Asked again because SetDropDownOpen returns 0 even when the popup does not end up showing.
    // In that case the other menus stay open and no entry is selected.
    if (!IsDropDownOpen())
        return E_FAIL;
    CloseOtherDropDowns(*this, this);
    // Closing the other menus may have moved the focus, so it is taken back before the first entry
    // is selected.
    if (!popup->HasFocus())
        popup->SetFocus(true);
    popup->SelectFirstEntry();
    return 0;
}

void LComboMenu::CloseFromKeyboard()
{
    RCPtr<LControl> self(this);
    SetDropDownOpen(false);
    RCPtr<LControl> target;
    if (auto* bar = dynamic_cast<IMenuBar*>(GetParent()))
        target = bar->GetRememberedFocus();
    // The remembered control may have left its window or stopped taking input since the menu
    // opened; the title itself then takes the focus.
    if (!target || target->GetRootWindow() == nullptr || !target->AcceptsInput())
        target = self;
    target->SetFocus(true);
}

HRESULT LComboMenu::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (!key || !IsDropDownOpen())
        return LDropDownControl::DispatchKey(key);
    RCPtr<LControl> self(this);
    const uint32_t word = key->GetKeyWord();
    if (word == kTitleKeyEscape) {
        CloseFromKeyboard();
        return 0;
    }
    if (word != kTitleKeyLeft && word != kTitleKeyRight)
        return LDropDownControl::DispatchKey(key);
    // The next title of the same parent that takes input, round the row.
    LControl* parent = GetParent();
    if (parent == nullptr)
        return 0;
    const RCPtrArray<LControl> siblings = parent->GetChildren().GetArray();
    std::vector<LComboMenu*> titles;
    for (uint32_t i = 0; i < siblings.GetCount(); ++i) {
        auto* title = dynamic_cast<LComboMenu*>(siblings.GetAt(i).Get());
        // This title is listed even when it takes no input, since its own place is the starting
        // point for the move.
        if (title != nullptr && (title == this || title->AcceptsInput()))
            titles.push_back(title);
    }
    const auto at = std::find(titles.begin(), titles.end(), this);
    // With no other title to go to, the menu stays open and the key still counts as handled.
    if (titles.size() < 2 || at == titles.end())
        return 0;
    const size_t here = static_cast<size_t>(at - titles.begin());
    // Wraps at both ends: of three titles, Right from 2 gives 3 % 3 = 0, and Left from 0 gives (0
    // + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned value from going below zero.
    const size_t next = word == kTitleKeyRight ? (here + 1) % titles.size() : (here + titles.size() - 1) % titles.size();
    const RCPtr<LComboMenu> other(titles[next]);
    // This menu closes first (its popup lets the focus go as it hides); the bar keeps the
    // control it remembered whatever took the focus meanwhile.
    auto* bar = dynamic_cast<IMenuBar*>(parent);
    const RCPtr<LControl> remembered = bar != nullptr ? bar->GetRememberedFocus() : nullptr;
    SetDropDownOpen(false);
    if (remembered)
        bar->RememberFocus(remembered);
    // Opening the other menu runs its RememberFocusHolder, which may store whatever held the focus
    // in between, so the remembered control is written back once more afterwards.
    other->OpenFromKeyboard();
    if (remembered)
        bar->RememberFocus(remembered);
    return 0;
}

void LComboMenu::RememberFocusHolder()
{
    // A menu bar remembers who had the focus before its menus took it.
    auto* bar = dynamic_cast<IMenuBar*>(GetParent());
    LRootWindow* root = GetRootWindow();
    if (bar == nullptr || root == nullptr)
        return;
    const RCPtr<LControl> focused = root->GetFocusControl();
    // A focus already at or below the bar is not stored. Otherwise moving from menu to menu would
    // replace the control that should get the focus back with a menu's own.
    for (LControl* c = focused.Get(); c != nullptr; c = c->GetParent()) {
        if (c == GetParent())
            return;
    }
    if (focused)
        bar->RememberFocus(focused);
}

HRESULT LComboMenu::SetFocus(bool forward)
{
    RememberFocusHolder();
    return LDropDownControl::SetFocus(forward);
}

void LComboMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    if (!param)
        return;
    RCPtr<LControl> self(this);
    UpdateLook();
    if ((static_cast<uint32_t>(param->conditions) & kConditionEnabled) != 0 && Rose(*param, kConditionMouseOver)) {
        // While a title of the same parent is open, hovering this one switches to it.
        if (LControl* parent = GetParent()) {
            const RCPtrArray<LControl> siblings = parent->GetChildren().GetArray();
            // The first open title found from the end decides. If it is this one, nothing changes;
            // otherwise it closes before this one opens.
            for (uint32_t i = siblings.GetCount(); i-- > 0;) {
                auto* other = dynamic_cast<LComboMenu*>(siblings.GetAt(i).Get());
                if (other == nullptr || !other->IsDropDownOpen())
                    continue;
                if (other != this) {
                    RCPtr<LComboMenu>(other)->SetDropDownOpen(false);
                    SetDropDownOpen(true);
                }
                break;
            }
        }
    }
    if (Rose(*param, kConditionLeftPressed)) {
        const RCPtr<LPopupMenu> popup = GetPopupMenu();
        // Makes the press point relative to the popup's corner: a press at (30, 8) with the popup
        // at (0, 20) is stored as (30, -12). SetDropDownOpen passes it on when the button is still
        // down.
        const PointD popupAt = popup ? PointD{popup->GetBounds().x, popup->GetBounds().y} : PointD{0, 0};
        pressPoint_ = {param->pointX - popupAt.x, param->pointY - popupAt.y};
    }
    if (Rose(*param, kConditionLeftPressed) && openBeforePress_) {
        // A second press on the title closes its menu.
        openBeforePress_ = false;
        // The focus change of the same press may have closed the menu already. The press is used
        // up either way, and returning before the base class keeps it from opening the menu again.
        if (IsDropDownOpen())
            SetDropDownOpen(false);
        return;
    }
    // The press opens the menu, unless it closed it as it focused the title.
    LDropDownControl::OnConditionsChanged(param);
}

HRESULT LComboMenu::OnMouseDown(const RCPtr<LMouseButtonParam>& param)
{
    // Read before the base class handles the press, as that may close the menu. A further
    // button-down while the title is pressed leaves the noted state alone.
    if (param && param->button == 1 && !IsPressed())
        openBeforePress_ = IsDropDownOpen();
    return LDropDownControl::OnMouseDown(param);
}

NHRESULT LComboMenu::OnPopupVisibility(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // Keeps the title's look in step with the popup, whoever showed or hid it.
    UpdateLook();
    return 0;
}

NHRESULT LComboMenu::OnPopupActivated(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu())
        popup->SetVisible(false);
    UpdateLook();
    return 1;
}

int32_t LComboMenu::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    // Created even without a popup, so the table exists after each successful Initialize.
    handlers_ = RCPtr<LNotificationHandler<LComboMenu>>(new LNotificationHandler<LComboMenu>(this));
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu()) {
        const NotificationDistributorRCPtr source(popup.Get());
        ThrowIfFailed(handlers_->RegisterForNotification(&LComboMenu::OnPopupVisibility, source,
                                                         u"NID_VISIBLITY_CONDITION_CHANGE"));
        ThrowIfFailed(handlers_->RegisterForNotification(&LComboMenu::OnPopupActivated, source, u"NID_ITEM_ACTIVATED"));
        // The title's popup only hides; it never leaves.
        popup->SetAutoClose(false);
    }
    return 0;
}

HRESULT LComboMenu::UpdateLayout()
{
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu()) {
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        // Axis 0 is the horizontal one. The offset is kept as the starting point for each
        // placement in SetDropDownOpen, and is 0 until the first layout.
        popup->GetPlacement(0, position, size);
        popupX_ = position.absOffset;
    }
    return 0;
}

NHRESULT LComboMenu::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDropDownControl>(*this, handlers_, sender, notification);
}

HRESULT LComboMenu::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDropDownControl>(*this, handlers_, distributor, id);
}

HRESULT LComboMenu::ReleaseInternalReferences()
{
    // The table was built with a pointer to this title, so it goes before the base class releases
    // its own references.
    handlers_ = nullptr;
    return LDropDownControl::ReleaseInternalReferences();
}

} // namespace HY
