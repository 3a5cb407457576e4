/*
 * Turns a level, a peak and a clip counter into the placement and values of child controls.
 * Initialize finds the children and saves the marker's skin offset. UpdateLayout then derives the
 * orientation and both ends of the marker's travel from the laid-out bounds, and SetLevelsAndClip
 * draws with these. A value set from elsewhere reaches the same drawing code through
 * OnValueChanged, while updating_ keeps the meter's own SetValue from starting a second pass.
 * Clicks on the clip light are handled through handlers_, which is registered for them only while
 * latching is on.
 */
#include "Device/ZIRurivarov/Controls/LevelMeter.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Controls/AxisCoordinates.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

// Sets the size rule of the axis to an absolute size.
void SetAbsoluteSize(LControl& control, int axis, double size)
{
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule rule;
    control.GetPlacement(axis, position, rule);
    // An unchanged length makes no SetPlacement call, so repeated updates with the same rounded
    // level leave the layout alone.
    if (rule.reference == LLayoutDescriptor::Self && rule.absOffset == size)
        return;
    // The name and the relative part are cleared as well, so that absOffset alone decides the
    // size, whatever rule the skin gave.
    rule.reference = LLayoutDescriptor::Self;
    rule.referenceName = WideString();
    rule.relOffset = 0.0f;
    rule.absOffset = size;
    control.SetPlacement(axis, position, rule);
}

// Sets the position rule's offset of the axis (scaled units).
void SetPositionOffset(LControl& control, int axis, double offset)
{
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule rule;
    control.GetPlacement(axis, position, rule);
    if (position.absOffset == offset)
        return;
    position.absOffset = offset;
    control.SetPlacement(axis, position, rule);
}

PointD PositionOf(const LControl& control) { return {control.GetBounds().x, control.GetBounds().y}; }

} // namespace

int32_t LLevelMeter::Initialize()
{
    const int32_t result = LControl::Initialize();
    handlers_ = RCPtr<LNotificationHandler<LLevelMeter>>(new LNotificationHandler<LLevelMeter>(this));
    peakMarker_ = GetChild(u"peakLo");
    if (peakMarker_) {
        peakMarker_->SetToolTipFromParent(true);
        const LLayoutDescriptor& layout = peakMarker_->GetLayout();
        // Kept unscaled, as the layout holds it. The users of this value multiply it by the
        // effective scale at the time of use, so a later change of scale needs no new copy.
        peakBaseOffset_ = {layout.position[0].absOffset, layout.position[1].absOffset};
    }
    activeOverlay_ = GetChild(u"activeOverlay");
    if (activeOverlay_)
        activeOverlay_->SetToolTipFromParent(true);
    clipLight_ = GetChild(u"clipButton");
    return result;
}

void LLevelMeter::ResetPeakMarker()
{
    if (!peakMarker_)
        return;
    const double scale = peakMarker_->GetEffectiveScale();
    for (int axis = 0; axis < 2; ++axis)
        SetPositionOffset(*peakMarker_, axis, AlongAxis(peakBaseOffset_, axis) * scale);
}

HRESULT LLevelMeter::UpdateLayout()
{
    RCPtr<LControl> self(this);
    // A square meter counts as horizontal, since the height must exceed the width.
    vertical_ = GetHeight() > GetWidth() ? 1 : 0;
    if (peakMarker_) {
        // The marker's place from the skin marks the start of its travel, whatever the last
        // update moved it to.
        ResetPeakMarker();
        peakMarker_->SetVisible(false);
        peakMarker_->SetNotFocusable(true);
        peakStart_ = PositionOf(*peakMarker_);
        if (const RCPtr<LControl>& end = GetChild(u"peakHi")) {
            end->SetVisible(false);
            end->SetNotFocusable(true);
            peakEnd_ = PositionOf(*end);
        } else {
            // Without an end mark there is no travel to measure the peak against. The marker has
            // just been hidden, and dropping the reference makes later updates skip it.
            peakMarker_ = nullptr;
        }
    }
    if (activeOverlay_) {
        activeOverlay_->SetVisible(false);
        activeOverlay_->SetNotFocusable(true);
    }
    if (clipLight_)
        clipLight_->SetNotFocusable(true);
    SetNotFocusable(true);
    // Redraws from the stored value with the new bounds. This passes a peak of 0, so the marker
    // stays hidden until the next update that brings a peak.
    OnValueChanged();
    return 0;
}

void LLevelMeter::OnValueChanged()
{
    if (!updating_)
        SetLevelsAndClip(GetValue(), 0.0, clipCount_);
}

HRESULT LLevelMeter::SetLevels(double level, double peak)
{
    return SetLevelsAndClip(level, peak, clipCount_);
}

HRESULT LLevelMeter::SetLevelsAndClip(double level, double peak, int32_t clipCount)
{
    RCPtr<LControl> self(this);
    if (clipLight_) {
        // Any difference lights the light, a smaller count included. With latching on, an
        // unchanged count leaves the light as it is.
        if (clipCount != clipCount_)
            clipLight_->SetValue(1.0);
        else if (!latchClip_)
            clipLight_->SetValue(0.0);
    }
    clipCount_ = clipCount;

    // Without this flag an OnValueChanged set off by SetValue would draw again with a peak of 0.
    updating_ = true;
    SetValue(level);
    updating_ = false;

    // The bar shows the stored level (clamped to 0..1; a level that is not a number keeps the
    // last one). A meter without its bar still keeps its level, peak and clip light.
    const int axis = vertical_ != 0 ? 1 : 0;
    const double value = GetValue();
    if (activeOverlay_) {
        // A vertical meter sizes the overlay by the share the level leaves over, a horizontal one
        // by the level itself: at 0.25, 200 pixels give 150 and 50.
        const double n = std::round(vertical_ != 0 ? GetHeight() * (1.0 - value) : GetWidth() * value);
        if (n >= 1) {
            activeOverlay_->SetVisible(true);
            SetAbsoluteSize(*activeOverlay_, axis, n);
        } else {
            activeOverlay_->SetVisible(false);
        }
    }

    if (peakMarker_) {
        // std::clamp hands a NaN back unchanged, so it is turned into 0 first.
        const double p = std::isnan(peak) ? 0.0 : std::clamp(peak, 0.0, 1.0);
        // The travel is signed: from 180 to 20 a peak of 0.5 gives -80, which moves the marker
        // towards the smaller coordinate.
        const double d = std::round((AlongAxis(peakEnd_, axis) - AlongAxis(peakStart_, axis)) * p);
        if (d != 0) {
            peakMarker_->SetVisible(true);
            SetPositionOffset(*peakMarker_, axis, AlongAxis(peakBaseOffset_, axis) * peakMarker_->GetEffectiveScale() + d);
        } else {
            peakMarker_->SetVisible(false);
        }
    }
    return 0;
}

HRESULT LLevelMeter::SetClipLatch(bool latch)
{
    if (!clipLight_)
        return E_FAIL;
    RCPtr<LControl> self(this);
    clipLight_->SetValue(0.0);
    // Registration changes only when the setting does, so repeated calls with the same value never
    // register the click handler twice.
    if (latch != latchClip_) {
        latchClip_ = latch;
        const NotificationDistributorRCPtr light(clipLight_.Get());
        if (latch) {
            if (!handlers_)
                handlers_ = RCPtr<LNotificationHandler<LLevelMeter>>(new LNotificationHandler<LLevelMeter>(this));
            handlers_->RegisterForNotification(&LLevelMeter::OnClipLightClick, light, u"NID_LEFT_CLICK");
        } else {
            RemoveNotificationHandler(light, u"NID_LEFT_CLICK");
        }
    }
    return 0;
}

bool LLevelMeter::IsClipLit() const
{
    return clipLight_ && clipLight_->GetValue() >= 0.5;
}

NHRESULT LLevelMeter::OnClipLightClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // A click on an unlit light is ignored, so listeners hear of an unlatching only when there was
    // something to put out.
    if (clipLight_ && clipLight_->GetValue() >= 0.5) {
        RCPtr<LControl> self(this);
        clipLight_->SetValue(0.0);
        ConstNotificationRCPtr notification;
        LNotification::Create(notification, u"NID_CLIPLIGHT_UNLATCHED");
        if (notification)
            SendNotification(notification);
    }
    return 1;
}

NHRESULT LLevelMeter::HandleNotification(const NotificationDistributorRCPtr& sender,
                                         const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LLevelMeter::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

} // namespace HY
