/*
 * Shows a non-client list for editing and builds a replacement list from the controls after each
 * edit. SetNonClientList fills the page from a list; the control handlers work the other way,
 * creating a new list and sending it back through SetNonClientList so that one path refreshes
 * everything. The name box is part of that path: an edit writes the new list's name there, and
 * OnNameSelectionChange finds the list again by that text. The updating_ flag separates the page's
 * own filling of controls from user changes, and IsReady keeps handlers idle before wiring is
 * complete and after release.
 */
#include "Device/ZIRurivarov/Controls/Designer/NonClientListEditPanel.h"

#include <algorithm>
#include <exception>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Skin/DescriptorPool.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

namespace HY {

using DesignerPages::CollapseSection;
using DesignerPages::ExpandSection;
using DesignerPages::IsFrom;
using DesignerPages::kRenameComponent;
using DesignerPages::kSelectionChange;
using DesignerPages::kValueChange;
using DesignerPages::RequireChild;

namespace {

// Bounds the six up-downs: the four edge offsets run from -9999 to 9999, width and height from 1
// to 9999.
constexpr double kOffsetLimit = 9999.0;
// Always item 0 of the name box. Handlers recognise it by that index and not by its text, so it
// has to stay first.
constexpr const char16_t* kNoListItem = u"<No NonClientList defined>";

bool HasDockedParts(const LNonClientList* list)
{
    return list != nullptr && list->GetDockedParts().GetCount() != 0;
}

} // namespace

LNonClientListEditPanel::LNonClientListEditPanel(const RCPtr<LControl>& parent, const WideString& name)
    : LPanel(parent, name)
{
}

int32_t LNonClientListEditPanel::Initialize()
{
    try {
        // The base panel comes first; its failure code is passed on unchanged, before any child is
        // looked up.
        const int32_t result = LPanel::Initialize();
        if (result < 0)
            return result;
        InitializeChildren();
        return 0;
    } catch (const std::exception&) {
        // A page without its children stays inert (every operation checks IsReady).
        handlers_ = nullptr;
        partPage_ = nullptr;
        return E_FAIL;
    }
}

void LNonClientListEditPanel::InitializeChildren()
{
    // The table must exist before the registrations below. If a later step throws, Initialize
    // drops it again, so a half-wired page does not count as ready.
    handlers_ = RCPtr<LNotificationHandler<LNonClientListEditPanel>>(new LNotificationHandler<LNonClientListEditPanel>(this));
    header_ = RequireChild<LPanel>(this, u"panelHeader");
    namePanel_ = RequireChild<LPanel>(this, u"panelNameCollapseButton");
    override_ = RequireChild<LButton>(header_.Get(), u"buttonOverrideNonClientList");
    nameBox_ = RequireChild<LComboBox>(namePanel_.Get(), u"comboTextBoxName");
    expand_ = RequireChild<LButton>(namePanel_.Get(), u"buttonExpandCollapse");
    expand_->SetAutoValueSet(true);
    selectionPanel_ = RequireChild<LPanel>(this, u"panelDockedPartSelection");
    editPanel_ = RequireChild<LPanel>(this, u"panelEditNonClientList");
    add_ = RequireChild<LButton>(selectionPanel_.Get(), u"buttonAddDockedPart");
    dockedPartBox_ = RequireChild<LComboBox>(selectionPanel_.Get(), u"comboBoxShowDockedPart");
    countLabel_ = RequireChild<LLabel>(selectionPanel_.Get(), u"labelNumberDockedParts");
    remove_ = RequireChild<LButton>(selectionPanel_.Get(), u"buttonRemoveDockedPart");
    dockingPanel_ = RequireChild<LPanel>(editPanel_.Get(), u"panelDocking");
    // Held in a local until the end of this method. IsReady tests partPage_, so a notification
    // that arrives during the wiring finds the page not ready and changes nothing.
    RCPtr<LPartEditPanel> partPage = RequireChild<LPartEditPanel>(editPanel_.Get(), u"panelPart");

    struct Names {
        const char16_t* button;
        const char16_t* value;
        const char16_t* caption;
    };
    // The rows follow the order of the kTop to kHeight enumerators, because the same index selects
    // the name, the docking_ slot and the limits. Reordering one without the other would tie a
    // control to the wrong value.
    static constexpr Names kNames[kDockingValueCount] = {
        {u"buttonEnabledTop", u"numericUpDownDockingTop", u"labelTopOffset"},
        {u"buttonEnabledLeft", u"numericUpDownDockingLeft", u"labelLeftOffset"},
        {u"buttonEnabledBottom", u"numericUpDownDockingBottom", u"labelBottomOffset"},
        {u"buttonEnabledRight", u"numericUpDownDockingRight", u"labelRightOffset"},
        {u"buttonEnabledWidth", u"numericUpDownDockingWidth", nullptr},
        {u"buttonEnabledHeight", u"numericUpDownDockingHeight", nullptr},
    };
    for (uint32_t i = 0; i < kDockingValueCount; ++i) {
        docking_[i].enabled = RequireChild<LButton>(dockingPanel_.Get(), kNames[i].button);
        docking_[i].value = RequireChild<LNumericUpDown>(dockingPanel_.Get(), kNames[i].value);
        // Only the caption's name is kept. The label is looked up when a docked part is shown and
        // may be absent, unlike the button and the up-down, which are required.
        docking_[i].caption = kNames[i].caption;
        // Edges may lie on either side of their edge; a width or height is at least one.
        const double minimum = i < kWidth ? -kOffsetLimit : 1.0;
        ThrowIfFailed(docking_[i].value->SetValueMapping(minimum, kOffsetLimit, 0));
    }

    // Both buttons share one handler because both decide which sections are open. The handler
    // checks the sender, since only the override button also changes the list.
    for (const RCPtr<LButton>& button : {override_, expand_})
        ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnOverrideChange,
                                                         NotificationDistributorRCPtr(button), kValueChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnNameSelectionChange,
                                                     NotificationDistributorRCPtr(nameBox_), kSelectionChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnDockedPartSelectionChange,
                                                     NotificationDistributorRCPtr(dockedPartBox_), kSelectionChange));
    // The switches, the up-downs and the part page all lead to the same handler. It reads the
    // whole record afresh from the controls, so it need not know which of them changed.
    for (const DockingValue& docking : docking_)
        ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnDockingValueChange,
                                                         NotificationDistributorRCPtr(docking.enabled), kValueChange));
    for (const DockingValue& docking : docking_)
        ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnDockingValueChange,
                                                         NotificationDistributorRCPtr(docking.value), kValueChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnDockingValueChange,
                                                     NotificationDistributorRCPtr(partPage), kValueChange));
    for (const RCPtr<LButton>& button : {add_, remove_})
        ThrowIfFailed(handlers_->RegisterForNotification(&LNonClientListEditPanel::OnButtonClick,
                                                         NotificationDistributorRCPtr(button), u"NID_LEFT_CLICK"));

    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    ThrowIfFailed(menu->InsertNewItem(0, u"Rename NonClientList...", kRenameComponent, true, false));
    nameBox_->SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
    // The name box holds the page for its menu; counted as the page's own, so that the page
    // can still go when its owner lets it go.
    nameBox_->SetContextMenuReceiver(RCPtr<LNotificationReceiver>(this));
    // Paired with DropInternalReference in ReleaseInternalReferences; menuReceiverCounted_ records
    // that the drop is still owed.
    AddInternalReference();
    menuReceiverCounted_ = true;
    ThrowIfFailed(
        handlers_->RegisterForDirectNotification(&LNonClientListEditPanel::OnRenameComponent, kRenameComponent));
    // From here on IsReady is true and the handlers act.
    partPage_ = partPage;
}

int32_t LNonClientListEditPanel::GetDockedPartCount() const
{
    return list_ ? static_cast<int32_t>(list_->GetDockedParts().GetCount()) : 0;
}

// Rebuilds the whole box, with the placeholder ahead of the pooled names, so the first pooled name
// has index 1. Replacing the items can disturb the selection, so both callers set updating_ first
// and choose an item afterwards.
void LNonClientListEditPanel::FillNameBox()
{
    StringArray names;
    names.Add(WideString(kNoListItem));
    StringArray pooled;
    LNonClientList::GetNames(pooled, false);
    names.AppendItems(pooled);
    nameBox_->SetItems(names);
}

// Switches the button and fills the name and docked part boxes under updating_, folds the
// sections, and only then loads the selected docked part's values. In override mode a null list
// leaves the button off even when hasOverride is true, while a non-null list without docked parts
// turns it on even when hasOverride is false; hasOverride counts only for a list that has docked
// parts.
HRESULT LNonClientListEditPanel::SetNonClientList(const ConstRCPtr<LNonClientList>& list, bool overrideMode,
                                                  bool hasOverride)
{
    if (!IsReady())
        return 0;
    // Keeps the page alive until the method returns, should a notification sent on the way make
    // its owner let it go. The handlers below do the same.
    RCPtr<LControl> self(this);
    // The list given may be the page's own, which the steps below replace.
    const ConstRCPtr<LNonClientList> shown = list;
    updating_ = true;
    overrideMode_ = overrideMode;
    if (overrideMode) {
        // Starts from off; the branches below turn it on again where the entry has an override.
        override_->SetOn(false);
        // In sight again on a page that showed a base list before.
        override_->StartGrow(0);
    } else {
        // The base list is always "overridden": the button goes out of sight.
        override_->SetOn(true);
        override_->StartShrink(0);
    }
    FillNameBox();

    const bool noList = shown.Get() == LNonClientList::GetNoList();
    if (!noList && HasDockedParts(shown.Get())) {
        if (overrideMode)
            override_->SetOn(hasOverride);
        expand_->SetVisible(true);
        list_ = shown;
        const WideString& name = shown->GetName();
        // An anonymous list is not chosen by item: the index is -1 and the name stands only as
        // text. OnNameSelectionChange treats any index but 0 as a name to find, so the text alone
        // still leads back to the list.
        if (IsAnonymousName(name)) {
            nameBox_->SetSelectedIndex(-1);
            nameBox_->SetText(name);
        } else if (LListBox* names = nameBox_->GetListBox()) {
            nameBox_->SetSelectedIndex(names->SelectNextMatchingItem(name, -1, true));
        }
        const int32_t count = GetDockedPartCount();
        countLabel_->SetText(SkinTextFormat::Format(countLabel_->GetString(u"LABEL"), {count}));
        dockedPartBox_->SetItemCount(count);
        if (LListBox* items = dockedPartBox_->GetListBox()) {
            // Item texts count from 1, so index 0 reads "Docked Part 1". The selected item's text
            // is also written to the box itself, because replacing the item does not go through a
            // selection change.
            for (int32_t i = 0; i < count && static_cast<uint32_t>(i) < items->GetItemCount(); ++i) {
                RCPtr<LTaggableObject> item;
                const WideString text = WideString::Format(u"Docked Part %d", i + 1);
                CreateStringItem(item, text);
                items->SetItem(static_cast<uint32_t>(i), item);
                if (i == dockedPartBox_->GetSelectedIndex())
                    dockedPartBox_->SetText(text);
            }
        }
        // Matches the check in RemoveDockedPart, which refuses to take away the only docked part.
        remove_->SetEnabled(count > 1);
        // An earlier selection is kept, so a refresh after an edit stays on the same docked part.
        // The first one is chosen only when nothing was selected, as after a page that showed no
        // list.
        if (dockedPartBox_->GetSelectedIndex() < 0)
            dockedPartBox_->SetSelectedIndex(0);
    } else {
        nameBox_->SetSelectedIndex(0);
        dockedPartBox_->SetSelectedIndex(-1);
        expand_->SetOn(false);
        expand_->SetVisible(false);
        // An entry's override without docked parts is the no-list value; elsewhere no list.
        if (overrideMode && shown) {
            list_ = ConstRCPtr<LNonClientList>(LNonClientList::GetNoList());
            override_->SetOn(true);
        } else {
            list_ = nullptr;
        }
    }
    // With no sender this only folds or unfolds the sections; the part that reacts to the override
    // button is skipped.
    OnOverrideChange(nullptr, nullptr);
    // Must be cleared before the call below, which returns at once while the flag is set. That
    // call sets the flag again for its own filling.
    updating_ = false;
    if (list_)
        OnDockedPartSelectionChange(nullptr, nullptr);
    return 0;
}

// Turning the override off hides the list from the caller but leaves list_ in place, so the page
// can offer it again when the button goes back on. The test of override_ covers a page whose
// children have been released.
HRESULT LNonClientListEditPanel::GetNonClientList(ConstRCPtr<LNonClientList>& list) const
{
    list = list_;
    if (overrideMode_ && override_ && !IsOverrideOn())
        list = nullptr;
    return S_OK;
}

// There are three layouts: override off closes everything, override on shows the name row, and
// override with expand on also opens the docked part sections. In base-look mode the override
// button is held on, so expand alone decides. The method does not test updating_, because
// SetNonClientList and OnDockedPartSelectionChange call it while the flag is set.
NHRESULT LNonClientListEditPanel::OnOverrideChange(const NotificationDistributorRCPtr& sender,
                                                   const ConstNotificationRCPtr& notification)
{
    if (!IsReady())
        return 1;
    RCPtr<LControl> self(this);
    if (IsOverrideOn() && expand_->IsOn()) {
        ExpandSection(selectionPanel_);
        ExpandSection(dockingPanel_);
        partPage_->SetHidden(false);
    } else {
        CollapseSection(selectionPanel_);
        CollapseSection(dockingPanel_);
        partPage_->SetHidden(true);
    }
    if (IsOverrideOn())
        ExpandSection(namePanel_);
    else
        CollapseSection(namePanel_);
    if (IsFrom(sender, override_.Get())) {
        // Its own selection change then does the rest.
        if (!list_ && nameBox_->GetSelectedIndex() != 0)
            nameBox_->SetSelectedIndex(0);
        else
            OnNameSelectionChange(sender, notification);
    }
    return 1;
}

// Turns the name box's state into a list. An index other than 0 is looked up by text; index 0
// gives the no-list value when an override is on, and null otherwise. For example, switching the
// override off while a named list is shown finds that same list and shows it again with the button
// off, after which GetNonClientList yields null. The owner is told once the page has been
// refilled.
NHRESULT LNonClientListEditPanel::OnNameSelectionChange(const NotificationDistributorRCPtr&,
                                                        const ConstNotificationRCPtr&)
{
    // While the page fills its own boxes, a selection change must not start another fill or reach
    // the owner.
    if (updating_ || !IsReady())
        return 1;
    RCPtr<LControl> self(this);
    ConstRCPtr<LNonClientList> list;
    if (nameBox_->GetSelectedIndex() != 0)
        list = LNonClientList::Find(nameBox_->GetText(), true);
    else if (overrideMode_ && IsOverrideOn())
        list = ConstRCPtr<LNonClientList>(LNonClientList::GetNoList());
    // IsOverrideOn is read before the call begins, so the user's choice survives although
    // SetNonClientList first switches the button off.
    SetNonClientList(list, overrideMode_, IsOverrideOn());
    if (!updating_)
        DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LNonClientListEditPanel::OnDockedPartSelectionChange(const NotificationDistributorRCPtr& sender,
                                                              const ConstNotificationRCPtr& notification)
{
    const int32_t count = GetDockedPartCount();
    // Clamps a selection left behind by a longer list: index 2 with two docked parts becomes 1.
    // Without a list the count is 0, the result is -1 and nothing is loaded.
    const int32_t i = IsReady() ? std::min(dockedPartBox_->GetSelectedIndex(), count - 1) : -1;
    if (i < 0 || updating_)
        return 1;
    RCPtr<LControl> self(this);
    updating_ = true;
    // Held: a rename or a later edit may let the list go while the part is shown.
    const ConstRCPtr<LDockedPart> docked = list_->GetDockedParts().GetAt(static_cast<uint32_t>(i));
    const ConstRCPtr<LVisualPartDescriptor>& part = docked->GetPart();
    RCPtr<LVisualPartDescriptor> current;
    if (partShown_)
        partPage_->GetPart(current);
    // The part page is refilled only for a different visual part, so changing a docking value does
    // not reload it. The partShown_ test covers the first time: a null part would equal the null
    // current and never be handed over.
    if (part.Get() != current.Get() || !partShown_) {
        partPage_->SetPart(part);
        partShown_ = true;
    }
    OnOverrideChange(sender, notification);

    const LDockedPart::DockingRecord& record = docked->GetRecord();
    const bool on[kDockingValueCount] = {
        (record.flags & LDockedPart::kDockTop) != 0,   (record.flags & LDockedPart::kDockLeft) != 0,
        (record.flags & LDockedPart::kDockBottom) != 0, (record.flags & LDockedPart::kDockRight) != 0,
        record.widthSet,                               record.heightSet,
    };
    const int32_t partWidth = part ? part->GetWidth() : 0;
    const int32_t partHeight = part ? part->GetHeight() : 0;
    // Without its own width or height the docked part takes its visual part's.
    const int32_t values[kDockingValueCount] = {
        record.offsetTop,
        record.offsetLeft,
        record.offsetBottom,
        record.offsetRight,
        record.widthSet ? record.width : partWidth,
        record.heightSet ? record.height : partHeight,
    };
    // Loads each switch and its up-down, hiding the up-down and any caption while the switch is
    // off. The hidden up-down still receives its value, because OnDockingValueChange reads it
    // regardless.
    for (uint32_t k = 0; k < kDockingValueCount; ++k) {
        DockingValue& docking = docking_[k];
        docking.enabled->SetOn(on[k]);
        docking.value->SetVisible(on[k]);
        if (docking.caption != nullptr)
            if (const RCPtr<LControl>& caption = dockingPanel_->GetChild(docking.caption))
                caption->SetVisible(on[k]);
        for (const RCPtr<LButton>& step : {docking.value->GetUpButton(), docking.value->GetDownButton()}) {
            if (step) {
                step->StopRepeating();
                step->SetAutoRepeat(true);
            }
        }
        docking.value->SetValue(docking.value->ValueToNormalized(values[k]));
    }
    updating_ = false;
    return 1;
}

// Builds a complete docking record from the controls, puts it in place of the selected docked part
// and makes an unnamed list of the result. The page then follows that list through the name box,
// which refreshes the controls and tells the owner.
NHRESULT LNonClientListEditPanel::OnDockingValueChange(const NotificationDistributorRCPtr& sender,
                                                       const ConstNotificationRCPtr& notification)
{
    if (updating_ || !IsReady())
        return 1;
    const int32_t i = dockedPartBox_->GetSelectedIndex();
    if (i < 0 || i >= GetDockedPartCount())
        return 1;
    RCPtr<LControl> self(this);
    RCPtr<LVisualPartDescriptor> part;
    partPage_->GetPart(part);

    // Rounds half away from zero, so 2.5 is stored as 3 and -2.5 as -3.
    const auto rounded = [this](uint32_t k) { return DesignerPages::ReadRounded(docking_[k].value); };
    LDockedPart::DockingRecord record;
    record.flags = (docking_[kTop].enabled->IsOn() ? LDockedPart::kDockTop : 0) |
                   (docking_[kLeft].enabled->IsOn() ? LDockedPart::kDockLeft : 0) |
                   (docking_[kBottom].enabled->IsOn() ? LDockedPart::kDockBottom : 0) |
                   (docking_[kRight].enabled->IsOn() ? LDockedPart::kDockRight : 0);
    record.offsetLeft = rounded(kLeft);
    record.offsetTop = rounded(kTop);
    record.offsetRight = rounded(kRight);
    record.offsetBottom = rounded(kBottom);
    // The width is stored even while its switch is off. For a visual part 20 wide the up-down then
    // holds 20, so switching the width on starts from 20 and not from an unrelated number. Height
    // works alike.
    record.widthSet = docking_[kWidth].enabled->IsOn();
    record.width = rounded(kWidth);
    record.heightSet = docking_[kHeight].enabled->IsOn();
    record.height = rounded(kHeight);

    // The changes go into this array and then into a new list; list_ is held as const and is not
    // edited in place.
    LNonClientList::DockedParts parts(list_->GetDockedParts());
    const RCPtr<LDockedPart> edited = LDockedPart::Create(part, record);
    parts.GetAt(static_cast<uint32_t>(i)) = edited;
    const RCPtr<LNonClientList> list = LNonClientList::CreateUnnamed(parts);
    // No list, or the very list already shown, means there is nothing to refresh or report.
    if (!list || list.Get() == list_.Get())
        return 1;
    // Replaced before the boxes are touched, since their handlers read the docked part count from
    // list_.
    list_ = list;
    nameBox_->SetText(list->GetName());
    if (LListBox* names = nameBox_->GetListBox())
        nameBox_->SetSelectedIndex(names->SelectNextMatchingItem(list->GetName(), -1, true));
    // A list keeps its docked parts in their own order, so the edited one may have moved: it
    // stays the one shown.
    const LNonClientList::DockedParts& ordered = list->GetDockedParts();
    // Looks for the edited object itself, not for equal values. If the part at index 0 ends up at
    // index 2, the box moves to 2; the flag keeps that move from loading the controls halfway
    // through.
    for (uint32_t k = 0; k < ordered.GetCount(); ++k) {
        if (ordered.GetAt(k).Get() == edited.Get()) {
            updating_ = true;
            dockedPartBox_->SetSelectedIndex(static_cast<int32_t>(k));
            updating_ = false;
            break;
        }
    }
    // The name box now holds the new list's name, so this finds the list, refills the page and
    // sends the single value change.
    return OnNameSelectionChange(sender, notification);
}

NHRESULT LNonClientListEditPanel::OnButtonClick(const NotificationDistributorRCPtr& sender,
                                                const ConstNotificationRCPtr&)
{
    if (IsFrom(sender, add_.Get()))
        AddDockedPart();
    else if (IsFrom(sender, remove_.Get()))
        RemoveDockedPart();
    return 1;
}

// Copies the reference to the last docked part, so a list of two gets a third entry that is the
// same object as the second. With a count of 0 there is nothing to duplicate and the list stays as
// it is.
HRESULT LNonClientListEditPanel::AddDockedPart()
{
    const int32_t count = GetDockedPartCount();
    if (!IsReady() || count == 0)
        return 0;
    RCPtr<LControl> self(this);
    LNonClientList::DockedParts parts(list_->GetDockedParts());
    parts.Add(list_->GetDockedParts().GetAt(static_cast<uint32_t>(count - 1)));
    return SetNonClientList(LNonClientList::CreateUnnamed(parts), overrideMode_, IsOverrideOn());
}

HRESULT LNonClientListEditPanel::RemoveDockedPart()
{
    const int32_t i = IsReady() ? dockedPartBox_->GetSelectedIndex() : -1;
    // The last docked part stays: a list without any is no list.
    if (i < 0 || i >= GetDockedPartCount() || GetDockedPartCount() < 2)
        return 0;
    RCPtr<LControl> self(this);
    LNonClientList::DockedParts parts(list_->GetDockedParts());
    // Removing the last entry can leave the box's index one too high; OnDockedPartSelectionChange
    // clamps it when the shorter list is shown.
    parts.RemoveItems(static_cast<uint32_t>(i), 1);
    SetNonClientList(LNonClientList::CreateUnnamed(parts), overrideMode_, IsOverrideOn());
    // Unlike an added duplicate, a removed part changes what the list draws.
    DesignerPages::SendValueChange(*this);
    return 0;
}

NHRESULT LNonClientListEditPanel::OnRenameComponent(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr& notification)
{
    // 0 in every case: the panel's own handling of the menu command runs as well.
    if (!GetDescriptor() || !IsReady())
        return 0;
    RCPtr<LControl> self(this);
    StringArray names;
    LNonClientList::GetNames(names, true);
    // The old name is taken before the dialog opens and identifies the list to rename, whether it
    // stands in the box as an item or only as text.
    const WideString oldName = nameBox_->GetText();
    WideString newName;
    if (!LRenameSkinDlg::AskComponentRename(notification, u"NonClientList", oldName, names, newName))
        return 0;
    LNonClientList::Rename(oldName, newName);
    // Refilling the box and choosing the new name would otherwise look like a user's choice of
    // another list and be reported to the owner.
    updating_ = true;
    FillNameBox();
    if (LListBox* list = nameBox_->GetListBox())
        nameBox_->SetSelectedIndex(list->SelectNextMatchingItem(newName, -1, true));
    updating_ = false;
    return 0;
}

NHRESULT LNonClientListEditPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                     const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LNonClientListEditPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                           const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LNonClientListEditPanel::ReleaseInternalReferences()
{
    // The flag is cleared before the reference is dropped, so a repeated call cannot drop it
    // twice.
    if (menuReceiverCounted_ && nameBox_) {
        menuReceiverCounted_ = false;
        DropInternalReference();
        nameBox_->SetContextMenuReceiver(nullptr);
    }
    // Without the table and the part page IsReady is false, so a notification arriving during the
    // rest of the release no longer touches the children being cleared.
    handlers_ = nullptr;
    list_ = nullptr;
    partPage_ = nullptr;
    for (DockingValue& docking : docking_)
        docking.enabled = nullptr, docking.value = nullptr;
    dockingPanel_ = nullptr;
    remove_ = add_ = expand_ = override_ = nullptr;
    countLabel_ = nullptr;
    dockedPartBox_ = nameBox_ = nullptr;
    selectionPanel_ = editPanel_ = namePanel_ = header_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
