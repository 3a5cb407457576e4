/*
 * Shows one layout rule in the page's child controls and turns their state back into a rule.
 * Initialize calls SetUp, which finds the children, picks position or size mode by which combo box
 * exists and registers for their changes. A setter then fills the combo and the offset fields with
 * busy_ raised, so its own writes are not reported; user changes reach OnValueChange, which tells
 * the host. The getters depend on the entry order the last setter chose, fixed entries first and
 * names after them, with mode_ and, for size limits, fixedEntries_ saying how an index is read.
 */
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Device/ZIRurivarov/Controls/Designer/PageSupport.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {
namespace {

using DesignerPages::ChildAs;
using DesignerPages::kSelectionChange;
using DesignerPages::kValueChange;
constexpr const char16_t* kChildEntries[] = {u"PARENT", u"CLIENT", u"SELF"};
constexpr const char16_t* kTopLevelEntries[] = {u"SCREEN", u"ACTIVE_WINDOW", u"MOUSE_POSITION"};
constexpr const char16_t* kTopLevelSizeEntries[] = {u"SCREEN", u"ACTIVE_WINDOW", u"SELF"};
constexpr const char16_t* kLimitEntries[] = {u"SELF", u"Children"};
// Same order as siblingType_: the index is the distance from SizeSibling that SetSizeRule
// computes.
constexpr const char16_t* kSiblingTypeNames[] = {u"toSibLayout", u"toSibWidth", u"toSibHeight"};

// A field the page lacks reads as 0.0, so the getters need no check of their own.
double DisplayValue(const LNumericUpDown* upDown)
{
    return upDown ? upDown->NormalizedToValue(upDown->GetValue()) : 0.0;
}

void SetDisplayValue(const RCPtr<LNumericUpDown>& upDown, double value)
{
    if (upDown)
        upDown->SetScaledValue(value);
}

// A negative places leaves the decimal places as they are; the absolute offset passes -1 for that.
void Configure(const RCPtr<LNumericUpDown>& upDown, double minimum, double maximum, int32_t places, double step)
{
    if (!upDown)
        return;
    upDown->SetValueMapping(minimum, maximum, 0);
    if (places >= 0)
        upDown->SetDecimalPlaces(places);
    upDown->SetIncrement(step);
}

} // namespace

LSizeOrPositionPanel::LSizeOrPositionPanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name)
{
}

int32_t LSizeOrPositionPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Must exist before SetUp, whose listen lambda registers through it.
    handlers_ = RCPtr<LNotificationHandler<LSizeOrPositionPanel>>(new LNotificationHandler<LSizeOrPositionPanel>(this));
    RCPtr<LControl> self(this);
    try {
        SetUp();
    } catch (const std::runtime_error&) {
        // What was set up stays; the registrations of the last step are missing.
        return E_FAIL;
    }
    return 0;
}

void LSizeOrPositionPanel::SetUp()
{
    // A child that is not there is skipped. A failed registration throws, which ends SetUp and
    // leaves the sources after it unregistered.
    const auto listen = [this](const RCPtr<LControl>& source, const char16_t* id) {
        if (source)
            ThrowIfFailed(handlers_->RegisterForNotification(&LSizeOrPositionPanel::OnValueChange,
                                                             NotificationDistributorRCPtr(source.Get()), id));
    };
    // The presence of this combo alone decides the mode. A position page stays one, because both
    // size setters refuse it, while a size page can move between kSize and kMinMaxSize.
    if (RCPtr<LComboBox> position = ChildAs<LComboBox>(this, u"comboBoxPositionToControl")) {
        referenceCombo_ = position;
        docked_ = ChildAs<LButton>(this, u"buttonIsDocked");
        anchor_ = ChildAs<LNumericUpDown>(this, u"numericUpDownAnchor");
        Configure(anchor_, 0.0, 1.0, 4, 0.05);
        mode_ = kPosition;
        listen(RCPtr<LControl>(docked_.Get()), kValueChange);
        listen(RCPtr<LControl>(anchor_.Get()), kValueChange);
    } else {
        referenceCombo_ = ChildAs<LComboBox>(this, u"comboBoxSizeToControl");
        mode_ = kSize;
    }
    const RCPtr<LControl>& offsets = GetChild(u"relativeAbsolutePanel");
    absolute_ = ChildAs<LNumericUpDown>(offsets.Get(), u"numericUpDownAbsSize");
    relative_ = ChildAs<LNumericUpDown>(offsets.Get(), u"numericUpDownRelativeSize");
    Configure(absolute_, -9999.0, 9999.0, -1, 1.0);
    Configure(relative_, -999.9999, 999.9999, 4, 0.05);

    siblingTypePanel_ = ChildAs<LPanel>(this, u"sizeToSibTypePanel");
    // The panel is optional, but once it exists all three buttons must: a missing one throws and
    // Initialize returns E_FAIL.
    if (siblingTypePanel_) {
        for (int i = 0; i < 3; ++i) {
            siblingType_[i] = ChildAs<LButton>(siblingTypePanel_.Get(), kSiblingTypeNames[i]);
            if (!siblingType_[i])
                ThrowError<std::runtime_error>({"Null Pointer", "Child Control Not Found"});
        }
        // Layout is the starting type. It is switched on before the buttons are registered, so
        // this change does not reach OnValueChange.
        siblingType_[0]->SetOn(true);
        for (const RCPtr<LButton>& button : siblingType_)
            listen(RCPtr<LControl>(button.Get()), kValueChange);
    }
    listen(RCPtr<LControl>(absolute_.Get()), kValueChange);
    listen(RCPtr<LControl>(relative_.Get()), kValueChange);
    listen(RCPtr<LControl>(referenceCombo_.Get()), kSelectionChange);
}

void LSizeOrPositionPanel::SetOffsets(float relative, double absolute)
{
    SetDisplayValue(absolute_, absolute);
    SetDisplayValue(relative_, relative);
}

// The field may hold a fraction but a rule gets whole units: 2.5 is read as 3 and -2.5 as -3.
double LSizeOrPositionPanel::GetAbsoluteOffset() const
{
    // std::round rounds half away from zero.
    return std::round(DisplayValue(absolute_.Get()));
}

float LSizeOrPositionPanel::GetRelativeOffset() const
{
    return static_cast<float>(DisplayValue(relative_.Get()));
}

// With 3 fixed entries and the names A and B the combo gets 5 items and B sits at index 4. With
// withSiblings false the names are ignored, whatever the array holds.
void LSizeOrPositionPanel::FillCombo(const char16_t* const* fixed, int32_t fixedCount, const StringArray& siblings,
                                     bool withSiblings)
{
    fixedEntries_ = fixedCount;
    if (!referenceCombo_)
        return;
    LComboBox& combo = *referenceCombo_;
    const int32_t siblingCount = withSiblings ? static_cast<int32_t>(siblings.GetCount()) : 0;
    combo.SetItemCount(fixedCount + siblingCount);
    for (int32_t i = 0; i < fixedCount; ++i)
        combo.SetItemText(i, fixed[i]);
    for (int32_t i = 0; i < siblingCount; ++i)
        combo.SetItemText(fixedCount + i, siblings[static_cast<uint32_t>(i)]);
}

// A missing list or an unknown name gives -1, which is raised to 0: a rule naming a control that
// is not listed shows the first fixed entry, and the getter then reads that entry back.
int32_t LSizeOrPositionPanel::FindEntry(const WideString& text) const
{
    const LListBox* list = referenceCombo_ ? referenceCombo_->GetListBox() : nullptr;
    const int32_t found = list ? list->FindItemByText(text, true) : -1;
    return std::max(found, 0);
}

void LSizeOrPositionPanel::ShowSiblingType(bool shown)
{
    // A page without the panel has nothing to show or hide.
    if (const RCPtr<LPanel> panel = siblingTypePanel_)
        shown ? panel->StartGrow(1) : panel->StartShrink(1);
}

HRESULT LSizeOrPositionPanel::SetPositionRule(const LLayoutDescriptor::PositionRule& rule, const StringArray& siblings,
                                              bool topLevel)
{
    if (mode_ != kPosition)
        return E_FAIL;
    RCPtr<LControl> self(this);
    // While this is set OnValueChange returns at once. Without it each field written below could
    // be reported as an edit while the others still show the old rule.
    busy_ = true;
    SetOffsets(rule.relOffset, rule.absOffset);
    // For a top-level control the combo holds fixed entries only, and the docked button is
    // switched off and disabled whatever rule.docked says.
    if (topLevel) {
        FillCombo(kTopLevelEntries, 3, siblings, false);
        if (referenceCombo_)
            referenceCombo_->SetSelectedIndex(rule.reference);
        if (docked_) {
            docked_->SetOn(false);
            docked_->SetEnabled(false);
        }
    } else {
        // Two fixed entries put the first sibling at index 2, where GetPositionRule starts to read
        // a name. A sibling is found by its name because its index depends on the array passed in.
        FillCombo(kChildEntries, 2, siblings, true);
        if (referenceCombo_)
            referenceCombo_->SetSelectedIndex(rule.reference >= LLayoutDescriptor::Sibling ? FindEntry(rule.referenceName)
                                                                                           : rule.reference);
        if (docked_) {
            docked_->SetOn(rule.docked);
            docked_->SetEnabled(true);
        }
    }
    SetDisplayValue(anchor_, rule.anchor);
    busy_ = false;
    return 0;
}

HRESULT LSizeOrPositionPanel::SetSizeRule(const LLayoutDescriptor::SizeRule& rule, const StringArray& siblings,
                                          bool topLevel)
{
    // Only position pages are refused; a page last used for a size limit goes back to kSize here.
    if (mode_ == kPosition)
        return E_FAIL;
    RCPtr<LControl> self(this);
    mode_ = kSize;
    busy_ = true;
    SetOffsets(rule.relOffset, rule.absOffset);
    FillCombo(topLevel ? kTopLevelSizeEntries : kChildEntries, 3, siblings, !topLevel);
    // From SizeSibling upwards the value says two things: that a sibling is named and, by its
    // distance from SizeSibling, which type button is on. A distance of 1 turns on
    // siblingType_[1]; one above 2 is clamped to 2.
    if (!topLevel && rule.reference >= LLayoutDescriptor::SizeSibling) {
        if (referenceCombo_)
            referenceCombo_->SetSelectedIndex(FindEntry(rule.referenceName));
        ShowSiblingType(true);
        // One type of the group is on: the others go off even where the skin makes no radio group.
        const int type = std::clamp(rule.reference - LLayoutDescriptor::SizeSibling, 0, 2);
        for (int i = 0; i < 3; ++i)
            if (siblingType_[i])
                siblingType_[i]->SetOn(i == type);
    } else {
        ShowSiblingType(false);
        if (referenceCombo_)
            referenceCombo_->SetSelectedIndex(rule.reference);
    }
    busy_ = false;
    return 0;
}

HRESULT LSizeOrPositionPanel::SetMinMaxSizeRule(const LLayoutDescriptor::SizeLimitRule& rule, const StringArray& children)
{
    if (mode_ == kPosition)
        return E_FAIL;
    RCPtr<LControl> self(this);
    busy_ = true;
    mode_ = kMinMaxSize;
    SetOffsets(rule.relOffset, rule.absOffset);
    FillCombo(kLimitEntries, 2, children, true);
    // FillCombo has just stored 2. Lowering it to 1 afterwards makes GetMinMaxSizeRule treat
    // "Children" at index 1 as a relative rule with that text as its referenceName; only "SELF" at
    // index 0 is not relative.
    fixedEntries_ = 1;
    if (referenceCombo_)
        referenceCombo_->SetSelectedIndex(rule.relative ? FindEntry(rule.referenceName) : 0);
    busy_ = false;
    return 0;
}

HRESULT LSizeOrPositionPanel::GetPositionRule(LLayoutDescriptor::PositionRule& rule) const
{
    if (mode_ != kPosition)
        return E_FAIL;
    // A missing combo counts as -1, which is below the index tested for a name, so GetText is not
    // called through a null pointer and reference becomes -1.
    const int32_t selected = referenceCombo_ ? referenceCombo_->GetSelectedIndex() : -1;
    // An index above Sibling is folded into that one value; which sibling was chosen is carried by
    // referenceName.
    rule.reference = std::min(selected, static_cast<int32_t>(LLayoutDescriptor::Sibling));
    rule.referenceName = selected >= 2 ? referenceCombo_->GetText() : WideString();
    rule.relOffset = GetRelativeOffset();
    rule.absOffset = GetAbsoluteOffset();
    rule.anchor = static_cast<float>(DisplayValue(anchor_.Get()));
    rule.docked = docked_ && docked_->IsOn();
    return 0;
}

HRESULT LSizeOrPositionPanel::GetSizeRule(LLayoutDescriptor::SizeRule& rule) const
{
    if (mode_ != kSize)
        return E_FAIL;
    const int32_t selected = referenceCombo_ ? referenceCombo_->GetSelectedIndex() : -1;
    rule.reference = std::min(selected, static_cast<int32_t>(LLayoutDescriptor::SizeSibling));
    rule.referenceName = WideString();
    // The index alone yields SizeSibling, and the buttons refine it. With neither width nor height
    // on, SizeSibling stays and stands for the layout type.
    if (rule.reference == LLayoutDescriptor::SizeSibling) {
        rule.referenceName = referenceCombo_->GetText();
        if (siblingType_[1] && siblingType_[1]->IsOn())
            rule.reference = LLayoutDescriptor::SiblingWidth;
        else if (siblingType_[2] && siblingType_[2]->IsOn())
            rule.reference = LLayoutDescriptor::SiblingHeight;
    }
    rule.relOffset = GetRelativeOffset();
    rule.absOffset = GetAbsoluteOffset();
    return 0;
}

HRESULT LSizeOrPositionPanel::GetMinMaxSizeRule(LLayoutDescriptor::SizeLimitRule& rule) const
{
    if (mode_ != kMinMaxSize)
        return E_FAIL;
    const int32_t selected = referenceCombo_ ? referenceCombo_->GetSelectedIndex() : -1;
    // In this mode fixedEntries_ is 1, so the -1 of a missing combo is not relative, and a
    // relative result implies that the combo is there to give its text.
    rule.relative = selected >= fixedEntries_;
    rule.referenceName = rule.relative ? referenceCombo_->GetText() : WideString();
    rule.relOffset = GetRelativeOffset();
    rule.absOffset = GetAbsoluteOffset();
    return 0;
}

NHRESULT LSizeOrPositionPanel::OnValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    if (busy_)
        return 1;
    RCPtr<LControl> self(this);
    // Going from one type button to another can notify twice, once for off and once for on.
    // Dropping the off one leaves the host a single change.
    if (mode_ == kSize) {
        for (const RCPtr<LButton>& button : siblingType_)
            // Of a group switch only the button switched on counts.
            if (button && sender.Get() == static_cast<LNotificationDistributor*>(button.Get()) && !button->IsOn())
                return 1;
        const int32_t selected = referenceCombo_ ? referenceCombo_->GetSelectedIndex() : -1;
        // SetSizeRule lists three fixed entries, so index 3 is the first sibling. A top-level list
        // ends at index 2, which keeps the type panel hidden.
        ShowSiblingType(selected >= 3);
    }
    // Sent after the panel is up to date, since the host may read the rule back from its handler;
    // self holds a reference to the page until that returns.
    DesignerPages::SendValueChange(*this);
    return 1;
}

NHRESULT LSizeOrPositionPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                  const ConstNotificationRCPtr& notification)
{
    // The page's registrations are kept in handlers_, so both handling and removal have to be
    // given this table along with the base class.
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LSizeOrPositionPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                        const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LSizeOrPositionPanel::ReleaseInternalReferences()
{
    // These members hold counted references that would keep the children alive. Later calls find
    // null pointers, so offsets read as 0 and the selection as -1.
    handlers_ = nullptr;
    referenceCombo_ = nullptr;
    absolute_ = nullptr;
    relative_ = nullptr;
    docked_ = nullptr;
    anchor_ = nullptr;
    siblingTypePanel_ = nullptr;
    for (RCPtr<LButton>& button : siblingType_)
        button = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
