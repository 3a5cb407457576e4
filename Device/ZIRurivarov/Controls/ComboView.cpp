/*
 * Keeps a drop-down control and the scroll view it opens on one value. A value set on the control
 * goes to the view first and then to the base class, while a change made in the view arrives as
 * "NID_VALUE_CHANGE" through the handler table and is handed to the base class. Initialize has to
 * run first, because it looks up the view and registers that handler. Before it, and after
 * ReleaseInternalReferences, the view is null: the value methods then skip it and ShowView answers
 * E_FAIL.
 */
#include "Device/ZIRurivarov/Controls/ComboView.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"

namespace HY {

namespace {

constexpr std::array<const char16_t*, 7> kComboViewLookNames = {
    u"COMBO_VIEW_CLOSED",          u"COMBO_VIEW_CLOSED_FOCUSED", u"COMBO_VIEW_CLOSED_HOVER",
    u"COMBO_VIEW_CLOSED_HOVER_FOCUSED", u"COMBO_VIEW_OPEN_FOCUSED", u"COMBO_VIEW_OPEN_HOVER_FOCUSED",
    u"COMBO_VIEW_DISABLED",
};

// The skin's horizontal offset of a drop-down, unscaled; 0 without a skin.
double SkinOffsetX(const LControl& dropDown)
{
    const RCPtr<LControlDescriptor>& descriptor = dropDown.GetDescriptor();
    return descriptor && descriptor->GetLayout() ? descriptor->GetLayout()->position[0].absOffset : 0.0;
}

} // namespace

LComboView::LComboView(const RCPtr<LControl>& parent, const WideString& name) : LDropDownControl(parent, name) {}

bool LComboView::IsDropDownOpen() const { return IsShowingDropDown(view_.Get()); }

int32_t LComboView::GetDropDownHeight(float space)
{
    const double height = view_ ? view_->GetHeight() : 0.0;
    // The view's height is capped by the space, and the cast drops the fraction: a view 300 high
    // in a space of 180.5 gives 180.
    return static_cast<int32_t>(std::min(static_cast<double>(space), height));
}

// The local reference keeps the view alive through the whole call, even if a listener to the
// opening notification makes this control drop view_. Hiding returns early, so it sends nothing
// and moves nothing.
HRESULT LComboView::ShowView(bool show)
{
    RCPtr<LScrollView> view = view_;
    if (!view)
        return E_FAIL;
    if (!show) {
        view->SetVisible(false);
        return 0;
    }
    RCPtr<LControl> self(this);
    ConstNotificationRCPtr opening;
    LNotification::Create(opening, u"NID_DROPDOWN_OPENING", {});
    if (opening)
        SendNotification(opening);
    // The skin's offset is unscaled, so it is multiplied here: 10 at a scale of 1.5 places the
    // view 15 to the side. Both placements come before SetVisible, so that the view does not
    // appear at its old position.
    PlaceDropDownHorizontally(*view, GetEffectiveScale() * SkinOffsetX(*view), true);
    PositionDropDown();
    view->SetVisible(true);
    view->SetFocus(true);
    return 0;
}

double LComboView::SetValue(double normalized)
{
    RCPtr<LControl> self(this);
    if (RCPtr<LScrollView> view = view_)
        view->SetValue(normalized);
    return LDropDownControl::SetValue(normalized);
}

void LComboView::OnValueChanged()
{
    RCPtr<LControl> self(this);
    if (RCPtr<LScrollView> view = view_)
        view->SetValue(GetValue());
    ShowValueAsText();
}

// The value goes straight to the base class's SetValue, since this class's own would first write
// it back into the view it came from.
NHRESULT LComboView::OnViewValueChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (RCPtr<LScrollView> view = view_) {
        RCPtr<LControl> self(this);
        LDropDownControl::SetValue(view->GetValue());
    }
    return 1;
}

void LComboView::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    RCPtr<LControl> self(this);
    LDropDownControl::OnConditionsChanged(param);
    UpdateStateLook();
}

WideString LComboView::GetLookName(uint32_t index) const
{
    // Indexes 0 to 6 are answered from the table; from 7 on the base class gets the index
    // unchanged.
    if (index < kComboViewLookNames.size())
        return WideString(kComboViewLookNames[index]);
    return LDropDownControl::GetLookName(index);
}

int32_t LComboView::Initialize()
{
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    RCPtr<LControl> self(this);
    view_ = RCPtr<LScrollView>(dynamic_cast<LScrollView*>(GetChild(u"view").Get()));
    if (RCPtr<LScrollView> view = view_) {
        // The view starts hidden whatever the skin says. A control without a "view" child still
        // initializes with 0, but gets no handler table.
        ShowView(false);
        handlers_ = RCPtr<LNotificationHandler<LComboView>>(new LNotificationHandler<LComboView>(this));
        handlers_->RegisterForNotification(&LComboView::OnViewValueChange, NotificationDistributorRCPtr(view.Get()),
                                           u"NID_VALUE_CHANGE");
    }
    return 0;
}

NHRESULT LComboView::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LDropDownControl>(*this, handlers_, sender, notification);
}

HRESULT LComboView::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LDropDownControl>(*this, handlers_, distributor, id);
}

HRESULT LComboView::ReleaseInternalReferences()
{
    view_ = nullptr;
    handlers_ = nullptr;
    return LDropDownControl::ReleaseInternalReferences();
}

} // namespace HY
