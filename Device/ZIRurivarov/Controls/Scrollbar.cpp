/*
 * Turns thumb drags, channel presses, step buttons and the keys offered by the parent into one
 * value from 0 to 1, and places the thumb to match it. Steps, pages and keys go through SetValue,
 * which clamps and then calls PositionThumb; a drag runs the other way, from the thumb's place to
 * the value, and holds back values set meanwhile. Geometry flows from MeasureChannel to
 * LayoutThumb to PositionThumb, since the travel depends on the thumb's length. Initialize has to
 * run first, because it finds the channel and thumb and registers the handlers.
 */
#include "Device/ZIRurivarov/Controls/Scrollbar.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/AxisCoordinates.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY {

namespace {

// The key words (key-down form, no modifier) the bar answers, with the orientation they need
// (-1 either), the mask bit that enables them and what they do.
struct KeyAction {
    uint32_t word;
    int32_t orientation;
    int32_t maskBit;
    enum Kind { kLine, kPage, kStart, kEnd } kind;
    double sign;
};
constexpr KeyAction kKeyActions[] = {
    {0x20260000u, 1, LScrollbar::kKeyUp, KeyAction::kLine, -1},
    {0x20280000u, 1, LScrollbar::kKeyDown, KeyAction::kLine, +1},
    {0x20250000u, 0, LScrollbar::kKeyLeft, KeyAction::kLine, -1},
    {0x20270000u, 0, LScrollbar::kKeyRight, KeyAction::kLine, +1},
    {0x20210000u, 1, LScrollbar::kKeyPageUp, KeyAction::kPage, -1},
    {0x20220000u, 1, LScrollbar::kKeyPageDown, KeyAction::kPage, +1},
    {0x20240000u, -1, LScrollbar::kKeyHome, KeyAction::kStart, 0},
    {0x20230000u, -1, LScrollbar::kKeyEnd, KeyAction::kEnd, 0},
};

const LConditionsParam* ConditionsOf(const ConstNotificationRCPtr& n)
{
    return n ? dynamic_cast<const LConditionsParam*>(n->GetParameter().Get()) : nullptr;
}

bool ChannelHovered(const LControl& channel) { return (channel.GetConditions() & LControl::kConditionHover) != 0; }

} // namespace

LScrollbar::LScrollbar(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name)
{
    LControl::SetValueMapping(0, 100, 0);
}

NHRESULT LScrollbar::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LScrollbar::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

HRESULT LScrollbar::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    thumb_ = nullptr;
    channel_ = nullptr;
    return LControl::ReleaseInternalReferences();
}

// --- value ----------------------------------------------------------------------------------

double LScrollbar::SetValue(double normalized)
{
    // NaN is the one value unequal to itself. std::clamp would hand it through to the thumb's
    // position, so the current value stands instead.
    if (normalized != normalized)
        return GetValue();
    normalized = std::clamp(normalized, 0.0, 1.0);
    if (dragging_) {
        // The pointer owns the thumb; the caller's value waits for the drag's end.
        valueSetDuringDrag_ = normalized;
        return GetValue();
    }
    const double result = LControl::SetValue(normalized);
    PositionThumb();
    return result;
}

HRESULT LScrollbar::SetValueMapping(double minimum, double maximum, int32_t kind)
{
    // The value is taken in units of the old mapping and put back under the new one, so the units
    // stay and the normalized value moves. With linear mappings, 0.5 of 0..100 is 50, which
    // becomes 0.25 under 0..200. The base setter is used so that a running drag does not postpone
    // it.
    const double value = NormalizedToValue(GetValue());
    const HRESULT result = LControl::SetValueMapping(minimum, maximum, kind);
    LControl::SetValue(ValueToNormalized(value));
    PositionThumb();
    return result;
}

// --- set-up and geometry --------------------------------------------------------------------

int32_t LScrollbar::Initialize()
{
    if (LControl::Initialize() < 0)
        return E_FAIL;
    handlers_ = RCPtr<LNotificationHandler<LScrollbar>>(new LNotificationHandler<LScrollbar>(this));
    channel_ = GetChild(u"channel");
    if (channel_) {
        const NotificationDistributorRCPtr channel(channel_.Get());
        handlers_->RegisterForNotification(&LScrollbar::OnChannelLeftDragChange, channel, u"NID_LEFT_DRAG_CONDITION_CHANGE");
        handlers_->RegisterForNotification(&LScrollbar::OnChannelHoverChange, channel, u"NID_HOVER_CONDITION_CHANGE");
        thumb_ = channel_->GetChild(u"thumb");
        if (thumb_) {
            const NotificationDistributorRCPtr thumb(thumb_.Get());
            handlers_->RegisterForNotification(&LScrollbar::OnThumbMouseMove, thumb, u"NID_MOUSE_MOVE");
            handlers_->RegisterForNotification(&LScrollbar::OnThumbLeftDragChange, thumb, u"NID_LEFT_DRAG_CONDITION_CHANGE");
            // A button thumb keeps its pressed look while dragged, also with the pointer beside it.
            if (auto* button = dynamic_cast<LButton*>(thumb_.Get()))
                button->SetShowPressedWhileHeld(true);
        }
    }
    const RCPtr<LControl>& dec = GetChild(u"dec");
    const RCPtr<LControl>& inc = GetChild(u"inc");
    for (const RCPtr<LControl>* step : {&dec, &inc}) {
        if (!*step)
            continue;
        handlers_->RegisterForNotification(&LScrollbar::OnStepButtonRepeat, NotificationDistributorRCPtr(step->Get()),
                                           u"NID_BUTTON_AUTOREPEAT");
        // Step buttons repeat while held: one line at the press, then after the button's delays.
        if (auto* button = dynamic_cast<LButton*>(step->Get())) {
            button->SetAutoRepeat(true);
            button->StopRepeating();
        }
    }
    if (dec && inc) {
        const RectD& d = dec->GetBounds();
        const RectD& i = inc->GetBounds();
        // The larger distance between the buttons gives the axis, and a tie counts as vertical.
        // With dec at (0, 0) and inc at (0, 180), 0 <= 180 gives 1; with inc at (180, 0), 180 <= 0
        // fails and gives 0. MeasureChannel below depends on this result.
        orientation_ = (i.x - d.x) <= (i.y - d.y) ? 1 : 0;
    }
    MeasureChannel();
    // A mask of 0 counts as not chosen: the bar then listens to its parent, and 0xFF switches on
    // all eight KeyBit values. A mask set beforehand is left as it is.
    if (keyMask_ == 0) {
        if (LControl* parent = GetParent())
            handlers_->RegisterForNotification(&LScrollbar::OnParentSiblingKey, NotificationDistributorRCPtr(parent),
                                               u"NID_SIBLING_KEY");
        keyMask_ = 0xFF;
    }
    return 0;
}

HRESULT LScrollbar::UpdateLayout()
{
    SetNotFocusable(true);
    for (const char16_t* name : {u"dec", u"inc", u"channel"}) {
        if (const RCPtr<LControl>& child = GetChild(name))
            child->SetNotFocusable(true);
    }
    if (thumb_) {
        thumb_->SetNotFocusable(true);
        // The thumb's size across the axis, so that it does not shrink below a square. It is set
        // before MeasureChannel, whose call to LayoutThumb uses it.
        minThumbLength_ = orientation_ == 0 ? thumb_->GetHeight() : thumb_->GetWidth();
    }
    MeasureChannel();
    return 0;
}

void LScrollbar::UpdateScrollExtent()
{
    LControl::UpdateScrollExtent();
    MeasureChannel();
}

void LScrollbar::MeasureChannel()
{
    if (!thumb_ || !channel_)
        return;
    const RectD client = channel_->GetLookBounds(-1);
    channelStart_ = 0;
    channelEnd_ = LengthOnAxis(client, orientation_);
    LayoutThumb();
}

void LScrollbar::LayoutThumb()
{
    if (!thumb_)
        return;
    // Adding 0.5 and truncating rounds to a whole number. In a channel of 200 a ratio of 0.1 gives
    // 20; a ratio of 0.02 gives 4, and a minimum of 10 wins.
    thumbLength_ = std::trunc(std::max(minThumbLength_, (channelEnd_ - channelStart_) * thumbRatio_) + 0.5);
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    thumb_->GetPlacement(orientation_, position, size);
    size.reference = LLayoutDescriptor::Self;
    size.relOffset = 0;
    size.absOffset = thumbLength_;
    thumb_->SetPlacement(orientation_, position, size);
    PositionThumb();
}

double LScrollbar::ThumbPosition() const { return thumb_ ? StartOnAxis(thumb_->GetBounds(), orientation_) : 0; }

void LScrollbar::SetThumbPosition(double position)
{
    LLayoutDescriptor::PositionRule rule;
    LLayoutDescriptor::SizeRule size;
    thumb_->GetPlacement(orientation_, rule, size);
    // The number alone places the thumb inside the channel's client area.
    rule.reference = LLayoutDescriptor::Client;
    rule.anchor = 0;
    rule.relOffset = 0;
    rule.absOffset = position;
    thumb_->SetPlacement(orientation_, rule, size);
}

void LScrollbar::PositionThumb()
{
    if (dragging_ || !thumb_)
        return;
    // The travel is the channel less the thumb. With a channel of 200, a thumb of 20 and a value
    // of 0.25 the place is 180 * 0.25 = 45, and at value 1 the thumb's far edge meets the
    // channel's end.
    const double position = std::round(((channelEnd_ - channelStart_) - thumbLength_) * GetValue() + channelStart_);
    if (position != ThumbPosition())
        SetThumbPosition(position);
}

// --- step buttons and keys ------------------------------------------------------------------

NHRESULT LScrollbar::OnStepButtonRepeat(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    const LControl* button = dynamic_cast<const LControl*>(sender.Get());
    if (button == nullptr)
        return 1;
    // Holds the bar through the step, since whoever follows the value may drop the last other
    // reference.
    RCPtr<LControl> self(this);
    if (button->GetName() == u"dec")
        StepValue(-lineStep_);
    else if (button->GetName() == u"inc")
        StepValue(lineStep_);
    return 1;
}

NHRESULT LScrollbar::OnParentSiblingKey(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    // Every receiver shares the parameter; the one that takes the key clears its marker.
    auto* sibling = n ? const_cast<LSiblingKeyParam*>(dynamic_cast<const LSiblingKeyParam*>(n->GetParameter().Get()))
                      : nullptr;
    if (sibling == nullptr || !IsShowing(true))
        return 0;
    const uint32_t word = static_cast<uint32_t>(sibling->key[0]);
    for (const KeyAction& action : kKeyActions) {
        if (action.word != word)
            continue;
        // A word occurs once in the table, so the search can stop here. The key stays unclaimed: a
        // horizontal bar leaves Up and Down to a vertical one under the same parent.
        if ((keyMask_ & action.maskBit) == 0 || (action.orientation >= 0 && action.orientation != orientation_))
            return 0;
        RCPtr<LControl> self(this);
        switch (action.kind) {
        case KeyAction::kLine:
            StepValue(action.sign * lineStep_);
            break;
        case KeyAction::kPage:
            StepValue(action.sign * pageStep_);
            break;
        case KeyAction::kStart:
            SetValue(0);
            break;
        case KeyAction::kEnd:
            SetValue(1);
            break;
        }
        sibling->index = 0;
        return 0;
    }
    return 0;
}

// --- channel presses and page repeat --------------------------------------------------------

int32_t LScrollbar::HitTestChannel() const
{
    LRootWindow* root = GetRootWindow();
    if (!channel_ || !thumb_ || root == nullptr)
        return kNone;
    const PointL mouse = root->GetMousePosition();
    const PointD origin = channel_->GetRootPosition();
    const RectD client = channel_->GetLookBounds(-1);
    const PointD scroll = channel_->GetScrollOffset();
    const PointD pointer{mouse.x - origin.x - client.x + scroll.x, mouse.y - origin.y - client.y + scroll.y};
    const double along = AlongAxis(pointer, orientation_);
    const double thumb = ThumbPosition();
    if (along >= channelStart_ && along <= thumb)
        return kBeforeThumb;
    if (along >= thumb + thumbLength_ && along <= channelEnd_)
        return kAfterThumb;
    return kNone;
}

void LScrollbar::UpdateChannelLook()
{
    if (!channel_ || channel_->GetLookCount() < 2)
        return;
    // Besides the press itself, the pointer must still be on the part first pressed. Once paging
    // brings the thumb under the pointer, the hit test answers differently and the highlight ends.
    if (pressedArea_ != kNone && ChannelHovered(*channel_) && HitTestChannel() == pressedArea_) {
        const RectD client = channel_->GetLookBounds(-1);
        // The region is in the channel's own coordinates but the thumb's place in its client area,
        // hence the client start is added. With a client start of 2 and a thumb at 45 of length
        // 20, the region is 0 to 47 before the thumb, or 67 to the channel's far edge after it.
        const double thumbStart = StartOnAxis(client, orientation_) + ThumbPosition();
        const double thumbEnd = thumbStart + thumbLength_;
        const double far = orientation_ == 0 ? channel_->GetWidth() : channel_->GetHeight();
        const double from = pressedArea_ == kBeforeThumb ? 0 : thumbEnd;
        const double to = pressedArea_ == kBeforeThumb ? thumbStart : far;
        const double cross = orientation_ == 0 ? channel_->GetHeight() : channel_->GetWidth();
        RectRegion region;
        region.AddRect(orientation_ == 0 ? RectD{from, 0, to - from, cross} : RectD{0, from, cross, to - from});
        channel_->SetLookRegion(1, region);
        channel_->CombineLookRegions(0, 1);
        channel_->SetLookWeight(0, 1.0f, false);
        channel_->SetLookWeight(1, 1.0f, false);
    } else {
        channel_->ClearLookRegions();
        channel_->SetLookWeight(0, 1.0f, true);
    }
}

void LScrollbar::EndPagePress()
{
    pressedArea_ = kNone;
    if (channel_) {
        channel_->ClearLookRegions();
        channel_->SetLookWeight(0, 1.0f, true);
    }
    if (holdsIdleRequest_) {
        holdsIdleRequest_ = false;
        RemoveIdleRequest();
    }
}

NHRESULT LScrollbar::OnChannelLeftDragChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const LConditionsParam* param = ConditionsOf(n);
    if (param == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    const uint32_t cameOn = now & ~before;
    const uint32_t wentOff = before & ~now;
    if ((cameOn & kConditionLeftPressed) != 0) {
        // The part is settled before the page step moves the thumb, and it is kept for the whole
        // press. A press on the thumb's stretch gives kNone and starts nothing.
        pressedArea_ = HitTestChannel();
        if (pressedArea_ != kNone) {
            StepValue(pressedArea_ == kBeforeThumb ? -pageStep_ : pageStep_);
            UpdateChannelLook();
            lastTick_ = ClockSeconds();
            // The longer first delay runs from the page just made. If the idle request below
            // fails, that page stands all the same.
            timeToRepeat_ = firstRepeatDelay_;
            if (!holdsIdleRequest_ && AddIdleRequest() >= 0)
                holdsIdleRequest_ = true;
        }
    } else if ((wentOff & kConditionCaptured) != 0 && pressedArea_ != kNone) {
        // The press ends when the channel loses the capture, not when the pointer leaves the
        // pressed part, so the pointer can return and the paging resumes.
        EndPagePress();
    }
    if (pressedArea_ != kNone)
        UpdateChannelLook();
    return 1;
}

NHRESULT LScrollbar::OnChannelHoverChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const LConditionsParam* param = ConditionsOf(n);
    if (param == nullptr)
        return 1;
    const uint32_t cameOn = static_cast<uint32_t>(param->conditions) & ~static_cast<uint32_t>(param->previousConditions);
    if ((cameOn & kConditionHover) != 0)
        lastTick_ = ClockSeconds();
    if (pressedArea_ != kNone)
        UpdateChannelLook();
    return 1;
}

void LScrollbar::OnIdle()
{
    if (pressedArea_ == kNone || !channel_)
        return;
    RCPtr<LControl> self(this);
    const double now = ClockSeconds();
    if (ChannelHovered(*channel_) && HitTestChannel() == pressedArea_) {
        timeToRepeat_ -= now - lastTick_;
        if (timeToRepeat_ <= 0) {
            // The countdown is set anew rather than added to, so a late idle call makes one page
            // and not a burst of them.
            timeToRepeat_ = repeatInterval_;
            StepValue(pressedArea_ == kBeforeThumb ? -pageStep_ : pageStep_);
        }
    }
    // Time spent off the pressed part does not count: the repeat pauses there and goes on
    // where it stopped when the pointer comes back.
    lastTick_ = now;
    UpdateChannelLook();
}

// --- thumb drag -----------------------------------------------------------------------------

NHRESULT LScrollbar::OnThumbLeftDragChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    const LConditionsParam* param = ConditionsOf(n);
    if (param == nullptr || !thumb_)
        return 1;
    RCPtr<LControl> self(this);
    const uint32_t before = static_cast<uint32_t>(param->previousConditions);
    const uint32_t now = static_cast<uint32_t>(param->conditions);
    if ((now & kConditionLeftDrag) != 0 && (before & kConditionLeftDrag) == 0) {
        dragging_ = true;
        // The pointer's place inside the thumb (the parameter's point is in the channel's
        // content coordinates, where the thumb's bounds are).
        const RectD& thumb = thumb_->GetBounds();
        // With the thumb at 45 and the press at 52 the offset is 7. Taking it off later pointer
        // places keeps the thumb from jumping to the pointer.
        grabOffset_ = {std::round(param->pointX - thumb.x), std::round(param->pointY - thumb.y)};
        valueSetDuringDrag_ = -1;
    } else if ((before & kConditionLeftDrag) != 0 && (now & kConditionLeftDrag) == 0) {
        // Cleared before PositionThumb, which returns at once while a drag runs.
        dragging_ = false;
        const double pending = valueSetDuringDrag_;
        valueSetDuringDrag_ = -1;
        // Without a waiting value the thumb and the value stay where the drag left them.
        if (applyValueAfterDrag_ && pending >= 0 && pending <= 1) {
            LControl::SetValue(pending);
            PositionThumb();
        }
    }
    return 1;
}

NHRESULT LScrollbar::OnThumbMouseMove(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n)
{
    if (!dragging_ || !thumb_ || !n)
        return 1;
    const auto* param = dynamic_cast<const LPointWithModifiersParam*>(n->GetParameter().Get());
    if (param == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    // The pointer in the channel's content coordinates, less where the thumb was grabbed.
    const double pointer = ThumbPosition() + (orientation_ == 0 ? param->x : param->y);
    // With the thumb at 45, an event at 17 inside it and a grab offset of 7, the pointer is at 62
    // and the thumb goes to 55.
    double position = pointer - AlongAxis(grabOffset_, orientation_);
    const double last = channelEnd_ - thumbLength_;
    if (position > last)
        position = last;
    if (position < channelStart_)
        position = channelStart_;
    if (position == ThumbPosition())
        return 1;
    SetThumbPosition(position);
    const double span = (channelEnd_ - channelStart_) - thumbLength_;
    // The place is read back after the layout, so the value matches where the thumb really stands:
    // 55 of a span of 180 is about 0.306. A thumb that fills the channel has no span, and the
    // value is then 0 instead of a division by zero.
    const double value = span > 0 ? std::clamp((ThumbPosition() - channelStart_) / span, 0.0, 1.0) : 0.0;
    // The base is called directly, because this class's SetValue would just store the value for
    // later while dragging_ is set.
    LControl::SetValue(value);
    return 1;
}

} // namespace HY
