// A control's condition word (focus, hover, capture, buttons, drags, enablement, visibility)
// with the notifications that announce its changes, and the mapping of the control's normalized
// value onto its value range.
#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Notification/Notification.h"

namespace HY {

namespace {

// The ten bits that input, focus and drag handling set; the other three are derived.
constexpr uint32_t kStateBits = 0x3FF;

// Which notifications a change of which bits sends, in the order they are sent after
// "NID_CONDITION_CHANGE".
struct ConditionNotice {
    uint32_t bits;
    const char16_t* id;
};
constexpr ConditionNotice kConditionNotices[] = {
    {LControl::kConditionHasFocus, u"NID_HAS_FOCUS_CONDITION_CHANGE"},
    {LControl::kConditionContainsFocus, u"NID_CONTAINS_FOCUS_CONDITION_CHANGE"},
    {LControl::kConditionHover, u"NID_HOVER_CONDITION_CHANGE"},
    {LControl::kConditionCaptured, u"NID_CAPTURE_CONDITION_CHANGE"},
    {LControl::kConditionLeftPressed | LControl::kConditionLeftDrag, u"NID_LEFT_DRAG_CONDITION_CHANGE"},
    {LControl::kConditionMiddlePressed | LControl::kConditionMiddleDrag, u"NID_MIDDLE_DRAG_CONDITION_CHANGE"},
    {LControl::kConditionRightPressed | LControl::kConditionRightDrag, u"NID_RIGHT_DRAG_CONDITION_CHANGE"},
    {LControl::kConditionEnabled, u"NID_ENABLED_CONDITION_CHANGE"},
    {LControl::kConditionShowing, u"NID_VISIBLITY_CONDITION_CHANGE"},
};

} // namespace

// --- conditions -----------------------------------------------------------------------------

uint32_t LControl::GetConditions() const
{
    uint32_t word = conditionState_ & kStateBits;
    if (IsEnabled(true))
        word |= kConditionEnabled;
    if (IsShowing(true))
        word |= kConditionShowing;
    if ((word & kConditionMouseOver) != 0 || hoverFromOutside_)
        word |= kConditionHover;
    return word;
}

void LControl::SetConditionState(uint32_t condition, bool on)
{
    const uint32_t bits = condition & kStateBits;
    const uint32_t next = on ? conditionState_ | bits : conditionState_ & ~bits;
    if (next == conditionState_)
        return;
    conditionState_ = next;
    UpdateConditions();
}

void LControl::SetHoverCondition(bool hover)
{
    if (hoverFromOutside_ == hover)
        return;
    hoverFromOutside_ = hover;
    UpdateConditions();
}

void LControl::UpdateConditions()
{
    const uint32_t now = GetConditions();
    LConditionsParam& param = *conditionsParam_;
    const uint32_t before = static_cast<uint32_t>(param.conditions);
    if (now == before)
        return;
    // Listeners may let go of the control; it stays alive to the end of the announcement.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    RCPtr<LConditionsParam> held = conditionsParam_;
    param.previousConditions = static_cast<int32_t>(before);
    param.conditions = static_cast<int32_t>(now);
    param.pointX = pointer_.x;
    param.pointY = pointer_.y;
    const uint32_t changed = before ^ now;
    const uint32_t cameOn = changed & now;
    const uint32_t wentOff = changed & before;
    const bool over = (now & kConditionMouseOver) != 0;
    const bool captured = (now & kConditionCaptured) != 0;

    if (cursor_ != nullptr) {
        if ((cameOn & kConditionMouseOver) != 0 && !captured) {
            savedCursor_ = ApplyMouseCursor();
        } else if (((wentOff & kConditionMouseOver) != 0 && !captured) ||
                   ((wentOff & kConditionCaptured) != 0 && !over)) {
            if (LRootWindow* root = GetRootWindow())
                root->SetCursor(savedCursor_);
        }
    }
    if (GetDragMode() != 0 && (wentOff & kConditionLeftDrag) != 0)
        EndDrag();

    OnConditionsChanged(held);

    const ConstRCPtr<LRefCountedObject> parameter(held.Get());
    auto send = [this, &parameter](const char16_t* id) {
        ConstRCPtr<LNotification> notification;
        LNotification::Create(notification, id, parameter);
        SendNotification(notification);
    };
    send(u"NID_CONDITION_CHANGE");
    for (const ConditionNotice& notice : kConditionNotices) {
        if ((changed & notice.bits) != 0)
            send(notice.id);
    }

    if (GetDragMode() != 0 && (cameOn & kConditionLeftDrag) != 0)
        BeginDrag();

    // The hover moves on to whatever is under the mouse now: when the control stops showing
    // under it, or the capture ends away from the control. A control hidden while it held the
    // capture (Detach hides before it ends the press) lets the hover go when the capture ends.
    const bool hiddenUnderMouse = over && !captured && !IsShowing(true) &&
                                  ((changed & kConditionShowing) != 0 || (wentOff & kConditionCaptured) != 0);
    if (hiddenUnderMouse || ((wentOff & kConditionCaptured) != 0 && !over)) {
        if (LRootWindow* root = GetRootWindow()) {
            RCPtr<LRootWindow> holdRoot(root);
            PointL local;
            root->GetControlAtPoint(root->GetMousePosition(), local, true);
        }
    }

    if ((changed & (kConditionEnabled | kConditionShowing)) != 0) {
        for (uint32_t i = children_.GetCount(); i-- > 0;) {
            if (i >= children_.GetCount())
                continue;
            RCPtr<LControl> child = children_[i];
            child->UpdateConditions();
        }
    }
}

// --- value mapping --------------------------------------------------------------------------

HRESULT LControl::SetValueMapping(double minimum, double maximum, int32_t kind)
{
    if (kind != 0 && kind != 1)
        return E_INVALIDARG;
    if (kind == 1 && !(minimum > 0 && maximum > 0))
        return E_INVALIDARG;
    minimum_ = minimum;
    maximum_ = maximum;
    mapping_ = kind;
    return 0;
}

double LControl::NormalizedToValue(double normalized) const
{
    if (mapping_ == 1)
        return minimum_ * std::pow(maximum_ / minimum_, normalized);
    return minimum_ + (maximum_ - minimum_) * normalized;
}

double LControl::ValueToNormalized(double value) const
{
    value = std::clamp(value, std::min(minimum_, maximum_), std::max(minimum_, maximum_));
    if (minimum_ == maximum_)
        return 0;
    if (mapping_ == 1)
        return std::log(value / minimum_) / std::log(maximum_ / minimum_);
    return (value - minimum_) / (maximum_ - minimum_);
}

double LControl::SetValue(double normalized)
{
    // Not a number moves nothing.
    if (normalized != normalized)
        return value_;
    normalized = std::clamp(normalized, 0.0, 1.0);
    if (normalized == value_)
        return value_;
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    value_ = normalized;
    OnValueChanged();
    const ConstRCPtr<LRefCountedObject> parameter(new LValueParam(value_, NormalizedToValue(value_)));
    ConstRCPtr<LNotification> notification;
    LNotification::Create(notification, u"NID_VALUE_CHANGE", parameter);
    SendNotification(notification);
    return value_;
}

double LControl::SetScaledValue(double value)
{
    SetValue(ValueToNormalized(value));
    return NormalizedToValue(value_);
}

} // namespace HY
