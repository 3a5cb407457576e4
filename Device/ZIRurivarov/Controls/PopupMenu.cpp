/*
 * Shows a menu descriptor as list rows, opens nested entries as child popups and reports the
 * chosen entry to a receiver. A menu is copied into menu_, given its shortcut texts and laid out
 * by Rebuild, which must run again whenever labels or measurements change. Submenus share the
 * entry they show and take over the receiver and updater of the popup that opened them. Hovering
 * arms a timer that OnIdle checks to open or close a submenu. Closing climbs to the top popup,
 * while closing_ and keepOpenOnFocus_ keep the focus changes on the way from closing the menu
 * twice or too early.
 */
#include "Device/ZIRurivarov/Controls/PopupMenu.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/MenuItemUpdater.h"
#include "Device/ZIRurivarov/Controls/ComboMenu.h"
#include "Device/ZIRurivarov/Controls/DropDownControl.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

// HandleKey compares the whole key word, modifier bits included, so Left together with Ctrl or
// Shift does not match and goes to the list box.
constexpr uint32_t kLeftKey = KeyCode::kVirtualKeyFormBit | (0x25u << 16);
constexpr uint32_t kRightKey = KeyCode::kVirtualKeyFormBit | (0x27u << 16);
constexpr uint32_t kEscapeKey = KeyCode::kVirtualKeyFormBit | (0x1Bu << 16);
// Check-box looks of a checked entry, hovered and not, and of an unchecked one.
constexpr uint32_t kCheckedLook = 7;
constexpr uint32_t kCheckedHoverLook = 8;

int32_t RoundHalfAway(double v)
{
    // NaN differs from itself and gives 0. Clamping comes before the cast because converting a
    // double outside the int32_t range is undefined. Halves go away from zero: 2.5 gives 3 and
    // -2.5 gives -3.
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::round(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
}

double TextWidth(const WideString& text, const RCPtr<LFont>& font)
{
    // Without a renderer, a font or any text the width counts as 0, so the callers need no checks
    // of their own.
    LMeasurementRenderer* renderer = LFont::GetMeasuringRenderer();
    if (renderer == nullptr || !font || text.IsEmpty())
        return 0;
    RectF bounds{};
    renderer->MeasureTextRange(bounds, text, ConstRCPtr<LFont>(font.Get()), 0, text.GetLength());
    return bounds.width;
}

// Places the control at (x, y) of its parent's area.
void PlaceInParent(LControl& control, double x, double y)
{
    const double at[2] = {x, y};
    for (int axis = 0; axis < 2; ++axis) {
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        // The current rules are read first so that the size rule goes back unchanged and just the
        // position is replaced.
        control.GetPlacement(axis, position, size);
        position.anchor = 0.0f;
        position.reference = LLayoutDescriptor::Parent;
        position.referenceName = WideString();
        position.relOffset = 0.0f;
        position.absOffset = at[axis];
        position.docked = false;
        control.SetPlacement(axis, position, size);
    }
}

} // namespace

StringableText LMenuActivationParam::ToString() const
{
    return StringableText::Format(u"LMenuActivationParam: Index = %d", static_cast<int>(index));
}

LPopupMenu::LPopupMenu(const RCPtr<LControl>& parent, const WideString& name) : LCheckedListBox(parent, name) {}

// --- the menu ---------------------------------------------------------------------------------

RCPtr<LMenuItemDescriptor> LPopupMenu::GetEntry(uint32_t row) const
{
    // Null stands for both a missing menu and a row past its end; callers test the result instead
    // of checking the range themselves.
    if (!menu_ || row >= menu_->GetItemCount())
        return {};
    return menu_->GetItem(row);
}

HRESULT LPopupMenu::SelectFirstEntry()
{
    RCPtr<LControl> self(this);
    // Separators and disabled entries are passed over: with a separator in row 0 and a disabled
    // entry in row 1, row 2 is selected. The result is 1 when no row can be selected.
    for (uint32_t i = 0; i < GetItemCount(); ++i) {
        if (CanSelectItem(i)) {
            SelectRange(i, -1, true);
            EnsureItemVisible(i);
            return 0;
        }
    }
    return 1;
}

// The menu must not be null; both callers check that. The selection and the open submenu belong to
// the old menu, so they go before menu_ is replaced. Shortcut texts are filled before Rebuild
// because they count towards the row widths.
HRESULT LPopupMenu::ShowMenuCopy(const RCPtr<LMenuDescriptor>& menu)
{
    RCPtr<LControl> self(this);
    ClearSelection();
    CloseSubMenu();
    menu->Clone(menu_);
    FillShortcutTexts();
    return Rebuild();
}

HRESULT LPopupMenu::SetMenuDescriptor(const RCPtr<LMenuDescriptor>& menu)
{
    if (!menu)
        return E_INVALIDARG;
    return ShowMenuCopy(menu);
}

void LPopupMenu::SetMenuDescriptor(const RCPtr<IContextMenuDescriptor>& menu)
{
    // A descriptor of another type casts to null, which the other overload refuses with
    // E_INVALIDARG; the current menu then stays.
    SetMenuDescriptor(RCPtr<LMenuDescriptor>(dynamic_cast<LMenuDescriptor*>(menu.Get())));
}

// Initialize returns this result as its own. A popup without a string table therefore comes up
// empty with 1, while a table that yields no entries gives E_INVALIDARG.
HRESULT LPopupMenu::BuildFromStringTable()
{
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table)
        return 1;
    LStringTable::StringPairs pairs;
    table->GetStrings(pairs);
    LMenuDescriptor::EntryList entries;
    for (uint32_t i = 0; i < pairs.GetCount(); ++i)
        entries.Add({pairs[i].first, pairs[i].second});
    const RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromItemPaths(entries);
    if (!menu || menu->GetItemCount() == 0)
        return E_INVALIDARG;
    return ShowMenuCopy(menu);
}

// Lays out the rows of menu_ and sizes the popup to them. Returns 1 when there is nothing to lay
// out, and E_FAIL when the item controls are not menu items.
HRESULT LPopupMenu::Rebuild()
{
    if (!menu_)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t count = menu_->GetItemCount();
    SetItemCount(count);
    if (count == 0 || GetItemControlCount() == 0)
        return 1;
    // The last item control stands for the whole menu: padding, separator height and fonts are
    // taken from it.
    const RCPtr<LMenuListBoxItem> reference(dynamic_cast<LMenuListBoxItem*>(GetItemControl(GetItemControlCount() - 1).Get()));
    if (!reference)
        return E_FAIL;
    // A negative padding means not yet measured; ApplySizeLimits sets it back to -1. If the check
    // box ends at 20 and the shortcut label ends 6 before the row's right edge, the padding is 20
    // + 6 + 20 = 46.
    if (itemPadding_ < 0) {
        double left = 0;
        double right = 0;
        if (const RCPtr<LButton> box = reference->GetCheckBox())
            left = std::trunc(box->GetBounds().x + box->GetWidth());
        if (const RCPtr<LControl> label = reference->GetHotKeyLabel())
            right = std::trunc(reference->GetWidth() - (label->GetBounds().x + label->GetWidth()));
        itemPadding_ = static_cast<int32_t>(left + right) + 20;
    }
    separatorHeight_ = RoundHalfAway(reference->GetSeparatorHeight());
    // The count starts again at 0 on every rebuild, since GetContentHeight takes it off the number
    // of rows.
    separatorCount_ = 0;
    int32_t widest = 0;
    ClearSelection();
    for (uint32_t i = 0; i < count; ++i) {
        const RCPtr<LMenuItemDescriptor> entry = menu_->GetItem(i);
        SetItemRecord(i, RCPtr<LTaggableObject>(entry.Get()), 0.0, entry->GetItemCount() != 0, entry->separator);
        SetItemChecked(i, entry->checked);
        SetItemSeparator(i, entry->separator);
        if (entry->separator)
            ++separatorCount_;
        const int32_t position = GetItemControlIndex(i);
        // A negative position means that the row has no item control at present; such a row is not
        // measured here.
        if (position >= 0) {
            GetItemControl(static_cast<uint32_t>(position))->RecalculateBounds();
            widest = std::max(widest, GetEntryWidth(i));
        }
    }
    // The size is set after the loop, when the widest entry and the number of separators are
    // known. The rows are then scrolled to the top and their controls refreshed from the first
    // visible row.
    FitWidth(*this, GetCornerSize().x + widest);
    FitHeightToContent(GetContentHeight());
    EnsureItemVisible(0);
    RefreshItemControls(GetFirstVisibleItem());
    return 0;
}

int32_t LPopupMenu::GetEntryWidth(uint32_t index) const
{
    const RCPtr<LMenuItemDescriptor> entry = GetEntry(index);
    if (!entry || GetItemControlCount() == 0)
        return 0;
    const RCPtr<LMenuListBoxItem> reference(dynamic_cast<LMenuListBoxItem*>(GetItemControl(GetItemControlCount() - 1).Get()));
    if (!reference)
        return 0;
    const double label = TextWidth(entry->ToString(), reference->GetFontReference());
    const RCPtr<LControl> hotKey = reference->GetHotKeyLabel();
    const double shortcut = hotKey ? TextWidth(entry->auxText, hotKey->GetFontReference()) : 0.0;
    // With a label of 80, a shortcut of 40 and a padding of 46 the width is 166. A padding not yet
    // measured is -1 and counts as 0.
    int32_t width = RoundHalfAway(label + shortcut) + std::max(itemPadding_, 0);
    // The row draws its label through its look, whose text placement may keep more room free
    // (for the check mark and the shortcut column) than the children's places show: the row
    // is as wide as the look needs for the label, plus what of the shortcut overflows its column.
    const RCPtr<LLook>& look = reference->GetLook(0);
    if (look && look->GetEntry() && look->GetEntry()->GetEffectiveText()) {
        // A shortcut of 40 in a column of 30 overflows by 10, so the look is asked for the room of
        // a text 10 wider than the label. Without a shortcut label the term is 0. The larger of
        // the two widths wins.
        const double overflow = hotKey ? std::max(shortcut - hotKey->GetWidth(), 0.0) : shortcut;
        width = std::max(width, look->GetWidthForTextWidth(RoundHalfAway(std::ceil(label + overflow))));
    }
    return width;
}

int32_t LPopupMenu::GetContentHeight() const
{
    // Separators have a height of their own: 7 rows with 2 separators, at 20 per row and 8 per
    // separator, give 5 * 20 + 2 * 8 = 116. The 64-bit arithmetic and the clamp keep a huge menu
    // from overflowing the result.
    const int64_t rows = int64_t{GetItemCount()} - separatorCount_;
    return static_cast<int32_t>(std::clamp<int64_t>(rows * GetRowHeight() + int64_t{separatorCount_} * separatorHeight_, 0, INT32_MAX));
}

bool LPopupMenu::CanSelectItem(uint32_t index) const
{
    const RCPtr<LMenuItemDescriptor> entry = GetEntry(index);
    return entry && entry->enabled && !entry->separator;
}

// --- receivers, shortcuts and item states -------------------------------------------------------

HRESULT LPopupMenu::SetActivationReceiver(const RCPtr<LRootWindow>& root)
{
    if (!root)
        return E_INVALIDARG;
    // The receiver can be set once; a later call fails and leaves the first one in place.
    if (receiver_)
        return E_FAIL;
    receiver_ = RCPtr<LNotificationReceiver>(root->GetPostingReceiver().Get());
    receiverIsRootWindow_ = true;
    // A menu set earlier was filled from other key sources. Entries still without a shortcut text
    // get another chance, and the new texts can widen the rows, hence the rebuild.
    if (menu_) {
        RCPtr<LControl> self(this);
        FillShortcutTexts();
        Rebuild();
    }
    return 0;
}

void LPopupMenu::SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver)
{
    if (!receiver || receiver_)
        return;
    receiver_ = receiver;
    // With this flag off and a receiver set, FillShortcutTexts looks at the application's hot keys
    // alone.
    receiverIsRootWindow_ = false;
}

// Tries the explicit receiver first, then the window of an enclosing menu bar, then the nearest
// ancestor that is not a popup. Null means that none was found.
RCPtr<LNotificationReceiver> LPopupMenu::GetActivationReceiver() const
{
    if (receiver_)
        return receiver_;
    // A menu bar's menus report to their window. The bar offers them its receiver once the window
    // has its root control; a bar made while its window's root control was still being made (a
    // dialog's own menu bar) may never get another idle pass before a person opens a menu.
    for (const LControl* c = GetParent(); c != nullptr; c = c->GetParent()) {
        if (dynamic_cast<const IMenuBar*>(c) == nullptr)
            continue;
        LRootWindow* root = c->GetRootWindow();
        if (root != nullptr && root->GetRootControl())
            return RCPtr<LNotificationReceiver>(root->GetPostingReceiver().Get());
        // Just the nearest bar counts. If its window has no root control yet, the search falls
        // through to the ancestors below.
        break;
    }
    for (LControl* c = GetParent(); c != nullptr; c = c->GetParent()) {
        // Popups are skipped, so a submenu finds the same owner as the top menu it hangs from.
        if (dynamic_cast<LPopupMenu*>(c) == nullptr)
            return RCPtr<LNotificationReceiver>(c);
    }
    return {};
}

HRESULT LPopupMenu::FillShortcutTexts()
{
    const RCPtr<LNotificationReceiver> receiver = GetActivationReceiver();
    if (!receiver || !menu_)
        return E_FAIL;
    // An explicit receiver needs the popup to be in a window already; until then the call fails
    // and leaves the texts alone.
    if (receiver_ && GetRootWindow() == nullptr)
        return E_FAIL;
    // The key sources: the receiving control's keys and its window's hot keys by default; only
    // the window's hot keys for a window's own receiver; neither for any other receiver.
    const LControl* keyMap = receiver_ ? nullptr : dynamic_cast<const LControl*>(receiver.Get());
    RCPtr<LGlobalHotKeyManager> windowKeys;
    if (keyMap != nullptr && keyMap->GetRootWindow() != nullptr)
        windowKeys = keyMap->GetRootWindow()->GetHotKeys();
    else if (receiverIsRootWindow_ && GetRootWindow() != nullptr)
        windowKeys = GetRootWindow()->GetHotKeys();
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    const RCPtr<LGlobalHotKeyManager> appKeys = app != nullptr ? app->hotKeys : RCPtr<LGlobalHotKeyManager>();

    // The lambda receives itself as a parameter because it cannot name itself, and it needs the
    // recursion to reach nested entries.
    auto fill = [&](auto&& self, const LMenuDescriptor& menu) -> void {
        for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
            LMenuItemDescriptor& entry = *menu.GetItem(i);
            // An entry with children gets no shortcut text of its own; its children are visited
            // instead.
            if (entry.GetItemCount() != 0) {
                self(self, entry);
                continue;
            }
            // A text already present is kept, so filling again never overwrites it.
            if (!entry.auxText.IsEmpty() || entry.notificationId.IsEmpty())
                continue;
            // The sources are asked in order until one gives a key: the control's bindings, the
            // window's hot keys, then the application's. If the window binds the id, the
            // application's key for it is not looked up. A word of 0 means not found yet.
            uint32_t word = 0;
            if (keyMap != nullptr) {
                const KeyCode key = keyMap->FindKeyBinding(entry.notificationId);
                if (!key.IsNoKey())
                    word = key.GetKeyWord();
            }
            if (word == 0 && windowKeys)
                word = windowKeys->GetKeyCode(entry.notificationId);
            if (word == 0 && appKeys)
                word = appKeys->GetKeyCode(entry.notificationId);
            if (word != 0 && (word & KeyCode::kNoKey) == 0)
                entry.auxText = KeyCode::ToString(word);
        }
    };
    fill(fill, *menu_);
    return 0;
}

// Asks the owning control for the current state of each plain entry and brings the rows up to
// date. Runs whenever the popup starts to show. Returns 1 when the receiver is not a control or
// there is no menu.
HRESULT LPopupMenu::RefreshItemStates()
{
    RCPtr<LControl> self(this);
    if (!updater_) {
        const RCPtr<LNotificationReceiver> receiver = GetActivationReceiver();
        auto* owner = dynamic_cast<LControl*>(receiver.Get());
        if (owner == nullptr)
            return 1;
        // The updater is looked up once and kept; OpenSubMenu hands it on to the submenus.
        updater_ = owner->GetMenuItemUpdater();
    }
    if (!menu_)
        return 1;
    ClearSelection();
    const RCPtr<LControl> owner = updater_ ? updater_->GetControl() : RCPtr<LControl>();
    bool relabelled = false;
    // Testing before the decrement makes the unsigned index run from the last entry down to 0 and
    // skips the loop for an empty menu.
    for (uint32_t i = menu_->GetItemCount(); i-- > 0;) {
        const RCPtr<LMenuItemDescriptor> entry = menu_->GetItem(i);
        if (entry->GetItemCount() != 0 || entry->separator)
            continue;
        LMenuItemInfo info;
        menu_->GetItemInfo(i, info);
        // The state before the call is kept because the owner changes info in place; the
        // comparison below finds out whether it did.
        const LMenuItemInfo before = info;
        if (owner)
            owner->UpdateMenuItem(menu_, i, entry->notificationId, info);
        // An entry whose state stays as it is needs nothing; the entries before it are still
        // asked.
        if (info.enabled == before.enabled && info.checked == before.checked && info.text == before.text)
            continue;
        entry->enabled = info.enabled != 0;
        entry->checked = info.checked != 0;
        if (!(info.text == before.text)) {
            entry->text = info.text;
            relabelled = true;
        }
        SetItemChecked(i, entry->checked);
        int32_t position = -1;
        UpdateItemControl(i, position);
    }
    // New labels change the widths: the rows are laid out again once.
    if (relabelled)
        Rebuild();
    return 0;
}

// --- showing, submenus and closing ------------------------------------------------------------

HRESULT LPopupMenu::PopupAtMouse()
{
    RCPtr<LControl> self(this);
    LDropDownControl::CloseOtherDropDowns(*this);
    LRootWindow* root = GetRootWindow();
    if (root != nullptr) {
        const PointL mouse = root->GetMousePosition();
        const PointL extent = root->GetClientSize();
        const double size[2] = {GetWidth(), GetHeight()};
        double at[2] = {static_cast<double>(mouse.x), static_cast<double>(mouse.y)};
        const double limit[2] = {static_cast<double>(extent.x), static_cast<double>(extent.y)};
        for (int axis = 0; axis < 2; ++axis) {
            // A popup 200 wide at mouse x 950 in a window 1000 wide moves to 800. The test against
            // 0 comes second, so a popup larger than the window keeps its top left corner in view.
            if (at[axis] + size[axis] > limit[axis])
                at[axis] = limit[axis] - size[axis];
            if (at[axis] < 0)
                at[axis] = 0;
        }
        const PointD origin = GetParent() != nullptr ? GetParent()->GetRootPosition() : PointD{0, 0};
        // The mouse position is relative to the window, while the placement is relative to the
        // parent, so the parent's origin is subtracted.
        PlaceInParent(*this, at[0] - origin.x, at[1] - origin.y);
    }
    SetVisible(true);
    // The test is needed because SetFocus on a popup that already has the focus can close it.
    if (!HasFocus())
        SetFocus(true);
    return 0;
}

HRESULT LPopupMenu::OpenSubMenu(uint32_t index)
{
    const RCPtr<LMenuItemDescriptor> entry = GetEntry(index);
    if (!entry || entry->GetItemCount() == 0)
        return E_INVALIDARG;
    RCPtr<LControl> self(this);
    // One submenu is open at a time, so the current one goes first, even if it belongs to the same
    // entry.
    CloseSubMenu();
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    const RCPtr<LControlDescriptor>& own = GetDescriptor();
    if (!factory || !own)
        return E_FAIL;
    // The layout is cloned because the z-order changes next; without the clone this popup's own
    // descriptor would change with it.
    RCPtr<LLayoutDescriptor> layout = own->GetLayout() ? own->GetLayout()->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    layout->zOrder = INT32_MAX;
    RCPtr<LControlDescriptor> descriptor;
    LControlFactory::CreateSubControl(descriptor, own, layout, WideString(u"submenu"));
    // Creating and showing the submenu can move the focus. The flag lets one such change pass
    // without closing this menu.
    keepOpenOnFocus_ = true;
    RCPtr<LControl> created;
    factory->CreateControl(created, descriptor, self);
    RCPtr<LPopupMenu> popup(dynamic_cast<LPopupMenu*>(created.Get()));
    if (!popup) {
        // A control that is not a popup menu is of no use here and is detached again, so no stray
        // child stays behind.
        if (created)
            created->Detach();
        return E_FAIL;
    }
    subMenu_ = popup;
    subMenuItem_ = RCPtr<LMenuDescriptor>(entry.Get());
    // The submenu takes over receiver, closing behaviour and updater before FillShortcutTexts and
    // the first showing, since both depend on them.
    popup->receiver_ = receiver_;
    popup->receiverIsRootWindow_ = receiverIsRootWindow_;
    popup->autoClose_ = autoClose_;
    popup->updater_ = updater_;
    // The submenu shows the entry itself, not a copy.
    popup->ClearSelection();
    // Because the entry is shared, its address identifies the open submenu: other methods compare
    // it with the caret's entry. State changes made in the submenu also land in this menu's data.
    popup->menu_ = subMenuItem_;
    popup->FillShortcutTexts();
    if (popup->Rebuild() < 0)
        return E_INVALIDARG;

    // Beside the entry's row, to the left at the window's right edge, moved up at its bottom.
    const RectD row = GetItemRect(index);
    const PointD rootAt = GetRootPosition();
    PointL extent{0, 0};
    if (LRootWindow* root = GetRootWindow())
        extent = root->GetClientSize();
    const double width = popup->GetWidth();
    const double height = popup->GetHeight();
    double x = std::trunc(row.x + row.width);
    // With this popup at 700, the row ending at 200, a submenu 150 wide and a window of 1000, the
    // right edge would be 1050, so x becomes -150 and the submenu starts at 550. If that would
    // pass the window's left edge, it goes back to the right side.
    if (rootAt.x + x + width > extent.x) {
        x = -width;
        if (rootAt.x + x < 0)
            x = std::trunc(row.x + row.width);
    }
    double y = row.y;
    // With this popup at 500, the row at 80, a height of 250 and a window of 800, the bottom would
    // be 830, so y becomes 50. If the submenu would then start above the window, it lines up with
    // this popup's top instead.
    if (rootAt.y + y + height > extent.y)
        y = extent.y - rootAt.y - height;
    if (rootAt.y + y < 0)
        y = 0;
    PlaceInParent(*popup, x, y);
    popup->SetVisible(true);
    return 0;
}

// Also disarms the hover timer, with or without an open submenu, and then returns 0 as well.
HRESULT LPopupMenu::CloseSubMenu()
{
    DisarmHoverTimer();
    if (subMenu_) {
        RCPtr<LControl> self(this);
        // The local reference keeps the submenu alive after subMenu_ is cleared. Its own submenus
        // close first, from the inside out.
        const RCPtr<LPopupMenu> sub = subMenu_;
        keepOpenOnFocus_ = true;
        sub->CloseSubMenu();
        sub->SetVisible(false);
        // Cleared before the child is closed, so whatever runs during the closing no longer finds
        // an open submenu here.
        subMenu_ = nullptr;
        // Deferred: the submenu may be the one whose handler asked for this.
        CloseChild(RCPtr<LControl>(sub.Get()));
    }
    subMenuItem_ = nullptr;
    return 0;
}

HRESULT LPopupMenu::CloseMenu()
{
    // Set on each popup on the way up, before anything is hidden or loses the focus. SetFocus,
    // OnConditionsChanged and ActivateItem test it and do not start a second close.
    closing_ = true;
    // A call on a submenu climbs to the top popup, which then closes the chain downwards and asks
    // its parent to close it.
    if (LPopupMenu* parent = GetParentPopup())
        return RCPtr<LPopupMenu>(parent)->CloseMenu();
    RCPtr<LControl> self(this);
    DisarmHoverTimer();
    CloseSubMenu();
    if (LControl* parent = GetParent())
        return RCPtr<LControl>(parent)->CloseChild(self);
    return 1;
}

bool LPopupMenu::IsSubMenu() const { return GetParentPopup() != nullptr; }

LPopupMenu* LPopupMenu::GetParentPopup() const { return dynamic_cast<LPopupMenu*>(GetParent()); }

LPopupMenu* LPopupMenu::GetTopPopup()
{
    LPopupMenu* top = this;
    while (LPopupMenu* parent = top->GetParentPopup())
        top = parent;
    return top;
}

bool LPopupMenu::IsInMenuChain(const LPopupMenu* popup) const
{
    if (popup == nullptr)
        return false;
    // Looks down through the open submenus and then up through the parents. The popup itself is
    // not part of its own chain.
    for (const LPopupMenu* p = subMenu_.Get(); p != nullptr; p = p->subMenu_.Get())
        if (p == popup)
            return true;
    for (const LPopupMenu* p = GetParentPopup(); p != nullptr; p = p->GetParentPopup())
        if (p == popup)
            return true;
    return false;
}

// --- hover timer --------------------------------------------------------------------------------

void LPopupMenu::RestartHoverTimer()
{
    // Each call starts the delay anew, but the idle request is added once, to match the single
    // removal in DisarmHoverTimer.
    hoverStart_ = ClockMs();
    if (!hoverTimerArmed_) {
        hoverTimerArmed_ = true;
        AddIdleRequest();
    }
}

void LPopupMenu::DisarmHoverTimer()
{
    if (hoverTimerArmed_) {
        hoverTimerArmed_ = false;
        RemoveIdleRequest();
    }
}

void LPopupMenu::OnSelectionChanged()
{
    LCheckedListBox::OnSelectionChanged();
    RCPtr<LControl> self(this);
    // The parent keeps the caret on the entry whose submenu this is.
    if (LPopupMenu* parent = GetParentPopup(); parent != nullptr && parent->subMenuItem_ && parent->menu_) {
        const int32_t caret = parent->GetCaret();
        const RCPtr<LMenuItemDescriptor> onCaret = caret >= 0 ? parent->GetEntry(static_cast<uint32_t>(caret)) : nullptr;
        // On the way to an open submenu the mouse may cross other rows and move the parent's
        // caret. A selection in the submenu puts it back on the entry the submenu belongs to.
        if (onCaret.Get() != static_cast<LMenuDescriptor*>(parent->subMenuItem_.Get())) {
            for (uint32_t i = 0; i < parent->menu_->GetItemCount(); ++i) {
                if (static_cast<LMenuDescriptor*>(parent->menu_->GetItem(i).Get()) == parent->subMenuItem_.Get()) {
                    RCPtr<LPopupMenu>(parent)->SelectRange(i, -1, true);
                    break;
                }
            }
            // Crossing those rows may have started the parent's timer, which would close this
            // submenu; it is stopped here.
            parent->DisarmHoverTimer();
        }
    }
    const int32_t caret = GetCaret();
    const RCPtr<LMenuItemDescriptor> entry = caret >= 0 ? GetEntry(static_cast<uint32_t>(caret)) : nullptr;
    if (!entry)
        return;
    const bool isOpen = subMenuItem_ && static_cast<LMenuDescriptor*>(entry.Get()) == subMenuItem_.Get();
    if (entry->GetItemCount() != 0 && !isOpen) {
        const int32_t position = GetItemControlIndex(static_cast<uint32_t>(caret));
        const RCPtr<LListBoxItem> control = position >= 0 ? GetItemControl(static_cast<uint32_t>(position)) : nullptr;
        // The timer starts just for a row under the mouse; a caret moved by keys onto another row
        // leaves the submenu shut until it is asked for.
        if (control && (control->GetConditions() & kConditionHover) != 0)
            RestartHoverTimer();
    } else if (isOpen) {
        DisarmHoverTimer();
    }
    // A plain entry opens nothing, but when the delay ends OnIdle closes the submenu still open
    // beside it.
    if (entry->GetItemCount() == 0 && subMenu_)
        RestartHoverTimer();
}

void LPopupMenu::OnIdle()
{
    RCPtr<LControl> self(this);
    // The unsigned difference stays right when a 32-bit clock wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 milliseconds.
    if (hoverTimerArmed_ && static_cast<uint32_t>(ClockMs() - hoverStart_) > kSubMenuDelayMs) {
        // This also disarms the timer, so the delay fires once. Whether a submenu opens next
        // depends on the entry the caret is on by now.
        CloseSubMenu();
        const int32_t caret = GetCaret();
        const RCPtr<LMenuItemDescriptor> entry = caret >= 0 ? GetEntry(static_cast<uint32_t>(caret)) : nullptr;
        if (entry && entry->GetItemCount() != 0)
            OpenSubMenu(static_cast<uint32_t>(caret));
    }
    if (remeasurePending_) {
        // The flag and its idle request belong together: SetScaleUniform adds one request when it
        // sets the flag, and one is removed here.
        remeasurePending_ = false;
        ApplySizeLimits();
        Rebuild();
        RemoveIdleRequest();
    }
    LCheckedListBox::OnIdle();
}

// --- keys and activation ----------------------------------------------------------------------

HRESULT LPopupMenu::HandleKey(const RCPtr<LKeyParam>& key)
{
    // Throughout this method 1 means that the key was not used here and 0 that it was.
    if (!key)
        return 1;
    RCPtr<LControl> self(this);
    LPopupMenu* parent = GetParentPopup();
    switch (key->GetKeyWord()) {
    case kLeftKey:
        if (parent != nullptr) {
            // The parent closes this popup as its submenu, so it is held while that happens and
            // the focus is handed back.
            const RCPtr<LPopupMenu> held(parent);
            held->CloseSubMenu();
            // Keys go on in the menu the submenu came from.
            if (!autoClose_ && !held->HasFocus())
                held->SetFocus(true);
            return 0;
        }
        // An auto-closing popup swallows the key even with nothing to close; a standing menu
        // leaves it to others.
        return autoClose_ ? 0 : 1;
    case kRightKey: {
        const int32_t caret = GetCaret();
        const RCPtr<LMenuItemDescriptor> entry = caret >= 0 ? GetEntry(static_cast<uint32_t>(caret)) : nullptr;
        if (entry && entry->GetItemCount() != 0 && OpenSubMenu(static_cast<uint32_t>(caret)) == 0 && subMenu_) {
            subMenu_->SelectFirstEntry();
            // Keys go on in the submenu (a popup asked for the focus it holds closes).
            if (!subMenu_->HasFocus())
                subMenu_->SetFocus(true);
            return 0;
        }
        // Nothing to open: a submenu or an auto-closing popup still swallows the key.
        return autoClose_ || parent != nullptr ? 0 : 1;
    }
    case kEscapeKey:
        // In an auto-closing menu Escape closes the whole chain, since CloseMenu climbs to the
        // top. Otherwise it goes back one level, and a standing top menu does not take it.
        if (autoClose_) {
            if (!closing_)
                CloseMenu();
            return 0;
        }
        if (parent != nullptr) {
            const RCPtr<LPopupMenu> held(parent);
            held->CloseSubMenu();
            if (!held->HasFocus())
                held->SetFocus(true);
            return 0;
        }
        return 1;
    default:
        return LCheckedListBox::HandleKey(key);
    }
}

bool LPopupMenu::OnItemActivating()
{
    const int32_t caret = GetCaret();
    const RCPtr<LMenuItemDescriptor> entry = caret >= 0 ? GetEntry(static_cast<uint32_t>(caret)) : nullptr;
    if (!entry)
        return true;
    RCPtr<LControl> self(this);
    if (entry->GetItemCount() != 0 && entry->notificationId.IsEmpty()) {
        // A pure submenu entry opens its submenu and keeps the menu open.
        const bool open = subMenuItem_ && static_cast<LMenuDescriptor*>(entry.Get()) == subMenuItem_.Get();
        // With the timer armed OnIdle will deal with the submenu, and one already open is left as
        // it is.
        if (!hoverTimerArmed_ && !open && OpenSubMenu(static_cast<uint32_t>(caret)) == 0 && subMenu_)
            subMenu_->SelectRange(0, -1, true);
        return false;
    }
    if (LPopupMenu* parent = GetParentPopup())
        parent->keepOpenOnFocus_ = true;
    ActivateItem(entry);
    return true;
}

// The order matters: the focus goes back, the popup hides, the top popup announces the activation,
// the receiver gets the entry's own notification, and the menu closes last. The receiver is looked
// up through the parents, so the popup must still be attached by then.
HRESULT LPopupMenu::ActivateItem(const RCPtr<LMenuItemDescriptor>& entry)
{
    RCPtr<LControl> self(this);
    // A menu bar gives the control it remembers the focus back first.
    for (LControl* c = GetParent(); c != nullptr; c = c->GetParent()) {
        if (auto* bar = dynamic_cast<IMenuBar*>(c)) {
            const RCPtr<LControl> target = bar->GetRememberedFocus();
            // A remembered control that is no longer in a window cannot take the focus and is
            // passed over.
            if (target && target->GetRootWindow() != nullptr)
                target->SetFocus(true);
            break;
        }
    }
    if (autoClose_ && !closing_)
        SetVisible(false);
    if (const RCPtr<LNotificationReceiver> receiver = GetActivationReceiver()) {
        const int32_t caret = GetCaret();
        // The index is -1 when the caret is not on an existing row.
        const int32_t index = caret >= 0 && static_cast<uint32_t>(caret) < GetItemCount() ? caret : -1;
        const RCPtr<LControl> top(GetTopPopup());
        ConstNotificationRCPtr activated;
        LNotification::Create(activated, u"NID_ITEM_ACTIVATED", {});
        if (activated)
            top->SendNotification(activated);
        RCPtr<LMenuActivationParam> param(new LMenuActivationParam(menu_, index));
        ConstNotificationRCPtr delivered;
        // An entry without a notification id is announced by NID_ITEM_ACTIVATED alone.
        if (entry && !entry->notificationId.IsEmpty())
            LNotification::Create(delivered, entry->notificationId.GetBuffer(), ConstRCPtr<LRefCountedObject>(param.Get()));
        if (delivered)
            receiver->HandleNotification(nullptr, delivered);
    }
    // closing_ is tested again because a handler may have closed the menu in the meantime.
    if (autoClose_ && !closing_)
        CloseMenu();
    return 0;
}

// --- focus, conditions, mouse -----------------------------------------------------------------

HRESULT LPopupMenu::SetFocus(bool forward)
{
    // Asking an auto-closing popup for the focus it already holds closes it. Code that wants to
    // keep it open tests HasFocus first or sets keepOpenOnFocus_, which lasts for one call.
    if (HasOrContainsFocus() && !keepOpenOnFocus_ && autoClose_ && !closing_) {
        RCPtr<LControl> self(this);
        CloseMenu();
    }
    keepOpenOnFocus_ = false;
    return LCheckedListBox::SetFocus(forward);
}

void LPopupMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    // The list box's look switching does not apply to menus.
    LScrollView::OnConditionsChanged(param);
    if (!param)
        return;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    constexpr uint32_t kFocusBits = kConditionHasFocus | kConditionContainsFocus;
    // Just the top popup reacts, and just when the focus has left it and its children altogether;
    // a move into a submenu leaves the contains-focus bit set.
    if (((before ^ now) & kFocusBits) != 0 && !IsSubMenu() && (now & kFocusBits) == 0 && IsShowing(false) &&
        autoClose_ && !closing_) {
        // The mark excuses one loss of focus and is used up by it.
        if (keepOpenOnFocus_)
            keepOpenOnFocus_ = false;
        else
            CloseMenu();
    }
    // States are refreshed on the change from hidden to showing, so an entry's enabled and checked
    // marks are current each time the menu appears.
    if ((now & kConditionShowing) != 0 && (before & kConditionShowing) == 0)
        RefreshItemStates();
    if ((now & kConditionShowing) == 0 && (before & kConditionShowing) != 0 && !IsSubMenu())
        CloseSubMenu();
}

HRESULT LPopupMenu::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LCheckedListBox::OnMouseMove(param);
    if (!param || (GetConditions() & kConditionLeftDrag) == 0)
        return result;
    LRootWindow* root = GetRootWindow();
    if (root == nullptr)
        return result;
    const PointD at = GetRootPosition();
    const PointL mouse = root->GetMousePosition();
    // The right and bottom edges lie outside: a popup at 100 with a width of 50 covers 100 up to,
    // but not including, 150.
    if (mouse.x >= at.x && mouse.y >= at.y && mouse.x < at.x + GetWidth() && mouse.y < at.y + GetHeight())
        return result;
    // Dragged onto a menu title (across a bar) or onto another popup of the chain: that one
    // takes the press over.
    PointL local{};
    const RCPtr<LControl> hit = RCPtr<LRootWindow>(root)->GetControlAtPoint(mouse, local, false);
    if (auto* title = dynamic_cast<LComboMenu*>(hit.Get())) {
        RCPtr<LComboMenu>(title)->BeginMouseTracking(1, 0, 0);
        return result;
    }
    for (LControl* c = hit.Get(); c != nullptr; c = c->GetParent()) {
        if (auto* popup = dynamic_cast<LPopupMenu*>(c)) {
            // The search stops at the nearest popup above the control that was hit; one that does
            // not belong to this chain gets no press.
            if (IsInMenuChain(popup))
                RCPtr<LPopupMenu>(popup)->BeginMouseTracking(1, 0, 0);
            break;
        }
    }
    return result;
}

void LPopupMenu::SetScaleUniform(float oldScale, float newScale)
{
    LCheckedListBox::SetScaleUniform(oldScale, newScale);
    // Several scale changes before the next idle pass lead to one rebuild, and one idle request is
    // added for them.
    if (!remeasurePending_) {
        remeasurePending_ = true;
        AddIdleRequest();
    }
}

void LPopupMenu::ApplySizeLimits()
{
    LLayoutDescriptor::SizeLimitRule minimum;
    LLayoutDescriptor::SizeLimitRule maximum;
    for (int axis = 0; axis < 2; ++axis) {
        GetSizeLimits(axis, minimum, maximum);
        // An axis with both limits given keeps them. Otherwise a missing minimum becomes the
        // current whole width, or the height of one row; the maximum goes back as it was read.
        if (minimum.absOffset != 0 && maximum.absOffset != 0)
            continue;
        if (minimum.absOffset == 0)
            minimum.absOffset = axis == 0 ? std::trunc(GetWidth()) : static_cast<double>(GetRowHeight());
        SetSizeLimits(axis, minimum, maximum);
    }
    // Sizes may have changed, so the next Rebuild measures the padding afresh.
    itemPadding_ = -1;
}

// --- creation and the pool ----------------------------------------------------------------------

int32_t LPopupMenu::Initialize()
{
    // Made before the list box is set up, because CreateItemControl registers its hover handler in
    // this table and skips that step while there is none.
    handlers_ = RCPtr<LNotificationHandler<LPopupMenu>>(new LNotificationHandler<LPopupMenu>(this));
    if (LCheckedListBox::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    ApplySizeLimits();
    SetFocusScope(true);
    SetDropDownMode(true);
    SetCheckBoxesPassive(true);
    return BuildFromStringTable();
}

HRESULT LPopupMenu::UpdateLayout()
{
    LCheckedListBox::UpdateLayout();
    // Submenus are children placed beside this popup, outside its bounds; clipping would cut them
    // off.
    SetClip(false);
    // A popup is made hidden: it shows at the mouse, under its title or as a submenu.
    if (!IsCreated())
        SetVisible(false);
    ApplySizeLimits();
    return 0;
}

HRESULT LPopupMenu::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    const HRESULT result = LCheckedListBox::ApplyDescriptor(descriptor);
    // A new descriptor can bring other fonts and sizes, so a menu already shown is laid out again.
    if (menu_ && IsCreated()) {
        RCPtr<LControl> self(this);
        ClearSelection();
        Rebuild();
    }
    return result;
}

void LPopupMenu::CreateItemControl()
{
    const uint32_t before = GetItemControlCount();
    LCheckedListBox::CreateItemControl();
    // An unchanged count means that the list box made no control, and there is nothing to
    // register.
    if (GetItemControlCount() == before || !handlers_)
        return;
    const RCPtr<LListBoxItem> item = GetItemControl(GetItemControlCount() - 1);
    ThrowIfFailed(handlers_->RegisterForNotification(&LPopupMenu::OnItemHoverCondition,
                                                     NotificationDistributorRCPtr(item.Get()),
                                                     u"NID_HOVER_CONDITION_CHANGE"));
}

void LPopupMenu::OnChildDetached(const RCPtr<LControl>& child, int32_t index)
{
    // The list box ends the registration itself; the entry of this table goes with it.
    if (handlers_ && dynamic_cast<LListBoxItem*>(child.Get()) != nullptr)
        handlers_->UnregisterForNotification(NotificationDistributorRCPtr(child.Get()), u"NID_HOVER_CONDITION_CHANGE");
    // The submenu can also go without CloseSubMenu. Both fields are cleared together, so its entry
    // no longer counts as open.
    if (child.Get() == subMenu_.Get()) {
        subMenu_ = nullptr;
        subMenuItem_ = nullptr;
    }
    LCheckedListBox::OnChildDetached(child, index);
}

HRESULT LPopupMenu::UpdateItemControl(uint32_t index, int32_t& position)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LCheckedListBox::UpdateItemControl(index, position);
    if (result < 0 || position < 0)
        return result;
    const RCPtr<LMenuListBoxItem> item(dynamic_cast<LMenuListBoxItem*>(GetItemControl(static_cast<uint32_t>(position)).Get()));
    if (!item)
        return result;
    const RCPtr<LControl> label = item->GetHotKeyLabel();
    if (const RCPtr<LMenuItemDescriptor> entry = GetEntry(index)) {
        if (label)
            label->SetText(entry->auxText);
        item->SetSeparatorState(entry->separator);
        item->SetEntryEnabled(entry->enabled);
        const bool hovered = (item->GetConditions() & kConditionHover) != 0;
        // A checked entry gets look 8 under the mouse and 7 otherwise; an unchecked one gets 0.
        item->SetCheckBoxLook(entry->checked ? (hovered ? kCheckedHoverLook : kCheckedLook) : 0, 0);
    } else {
        // A row without an entry is emptied and disabled, so its control keeps nothing from an
        // entry it showed before.
        if (label)
            label->SetText(WideString());
        item->SetEntryEnabled(false);
        item->SetItemLook(0, 0);
        item->SetCheckBoxLook(0, 0);
    }
    return result;
}

NHRESULT LPopupMenu::OnItemHoverCondition(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n)
{
    const auto* param = n ? dynamic_cast<const LConditionsParam*>(n->GetParameter().Get()) : nullptr;
    auto* item = dynamic_cast<LListBoxItem*>(sender.Get());
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (param == nullptr || item == nullptr || app == nullptr)
        return 0;
    // Comparing both states finds the moment the mouse enters or leaves and ignores notifications
    // that leave the hover bit as it was.
    const bool rose = (param->conditions & kConditionHover) != 0 && (param->previousConditions & kConditionHover) == 0;
    const bool fell = (param->conditions & kConditionHover) == 0 && (param->previousConditions & kConditionHover) != 0;
    if (rose) {
        const int32_t row = FindItemControl(item);
        const RCPtr<LMenuItemDescriptor> entry = row >= 0 ? GetEntry(static_cast<uint32_t>(row)) : nullptr;
        if (entry && !entry->extraText.IsEmpty())
            app->SetStatusText(entry->extraText, false);
    } else if (fell) {
        app->RestoreStatusText(false);
    }
    return 0;
}

NHRESULT LPopupMenu::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LCheckedListBox>(*this, handlers_, sender, notification);
}

HRESULT LPopupMenu::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LCheckedListBox>(*this, handlers_, distributor, id);
}

HRESULT LPopupMenu::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    // Submenu, receiver and updater are counted references; letting go of them here keeps this
    // popup from holding them alive after its release.
    menu_ = nullptr;
    subMenu_ = nullptr;
    subMenuItem_ = nullptr;
    receiver_ = nullptr;
    updater_ = nullptr;
    return LCheckedListBox::ReleaseInternalReferences();
}

} // namespace HY
