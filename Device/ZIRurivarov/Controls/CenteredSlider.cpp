/*
 * Moves the two bounds to the thumb's centre whenever the thumb may have moved: at the end of
 * Initialize, after each normalised value set and on the thumb's mouse-move notification. All
 * three paths end in SetBoundsPosFromThumbPos, which reads the thumb's placement on the track's
 * axis and writes it to the bounds. The handler table made in Initialize routes the thumb's
 * notification here, and its presence also tells SetNormalizedValue that set-up has got far enough
 * to place anything.
 */
#include "Device/ZIRurivarov/Controls/CenteredSlider.h"

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

LCenteredSlider::LCenteredSlider(const RCPtr<LControl>& parent, const WideString& name) : LSlider(parent, name) {}

int32_t LCenteredSlider::Initialize()
{
    if (LSlider::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    handlers_ = RCPtr<LNotificationHandler<LCenteredSlider>>(new LNotificationHandler<LCenteredSlider>(this));
    lowBounds_ = GetChild(u"lowRangeBounds");
    highBounds_ = GetChild(u"highRangeBounds");
    for (const RCPtr<LControl>* bound : {&lowBounds_, &highBounds_}) {
        if (!*bound)
            continue;
        // The fills lie over the track: the pointer passes through them, as through a control
        // being dragged.
        (*bound)->SetHitTestExcluded(true);
        if (const RCPtr<LControl>& fill = (*bound)->GetChild(u"fill"))
            fill->SetHitTestExcluded(true);
    }
    // Without a thumb (a skin without "thumbStart") the slider stays inert, as every control
    // skips a missing part; only a direct call of SetBoundsPosFromThumbPos reports it.
    if (const RCPtr<LButton>& thumb = GetThumb()) {
        handlers_->RegisterForNotification(&LCenteredSlider::OnThumbMouseMove, NotificationDistributorRCPtr(thumb.Get()),
                                           u"NID_MOUSE_MOVE");
        SetBoundsPosFromThumbPos();
    }
    return 0;
}

void LCenteredSlider::SetBoundsPosFromThumbPos()
{
    const RCPtr<LButton>& thumb = GetThumb();
    if (!thumb)
        ThrowError<std::runtime_error>({"Null Pointer", "Thumb Child was not created."});
    const RCPtr<LControl>& start = GetThumbStart();
    const RCPtr<LControl>& end = GetThumbEnd();
    if (!start || !end)
        return;
    // The comparison with zero is exact. A track from (10, 5) to (110, 5) has dy 0 and uses axis
    // 0; one from (5, 10) to (5, 90) uses axis 1. If both ends coincide, dy is tested first and
    // axis 0 is taken.
    const double dx = end->GetBounds().x - start->GetBounds().x;
    const double dy = end->GetBounds().y - start->GetBounds().y;
    int axis;
    if (dy == 0)
        axis = 0;
    else if (dx == 0)
        axis = 1;
    else
        return;
    LLayoutDescriptor::PositionRule thumbPosition;
    LLayoutDescriptor::SizeRule thumbSize;
    thumb->GetPlacement(axis, thumbPosition, thumbSize);
    // Only the absolute offsets count: a thumb placed at 40 with size 12 has its centre at 46.
    const double centre = thumbPosition.absOffset + 0.5 * thumbSize.absOffset;
    for (const RCPtr<LControl>* bound : {&lowBounds_, &highBounds_}) {
        if (!*bound)
            continue;
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule size;
        (*bound)->GetPlacement(axis, position, size);
        // Only this offset changes; the size and the rest of the position rule go back as they
        // were read.
        position.absOffset = centre;
        (*bound)->SetPlacement(axis, position, size);
    }
}

double LCenteredSlider::SetNormalizedValue(double normalized)
{
    // The reference keeps the slider alive through the calls below. It is taken only when somebody
    // already holds one, because during construction the count is still zero and dropping a first,
    // temporary reference would destroy the object.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    const double result = LSlider::SetNormalizedValue(normalized);
    // A value set while the slider is being made (an initial value) comes before the thumb and
    // the bounds: Initialize places them at its end.
    if (handlers_ && GetThumb())
        SetBoundsPosFromThumbPos();
    return result;
}

NHRESULT LCenteredSlider::OnThumbMouseMove(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    RCPtr<LControl> self(this);
    SetBoundsPosFromThumbPos();
    return 0;
}

NHRESULT LCenteredSlider::HandleNotification(const NotificationDistributorRCPtr& sender,
                                             const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LSlider>(*this, handlers_, sender, notification);
}

HRESULT LCenteredSlider::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LSlider>(*this, handlers_, distributor, id);
}

HRESULT LCenteredSlider::ReleaseInternalReferences()
{
    // Without the table SetNormalizedValue no longer places the bounds, so a late value does not
    // touch released children.
    handlers_ = nullptr;
    lowBounds_ = nullptr;
    highBounds_ = nullptr;
    return LSlider::ReleaseInternalReferences();
}

} // namespace HY
