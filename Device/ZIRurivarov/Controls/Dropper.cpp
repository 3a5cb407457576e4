/*
 * Makes a control draggable by the left button and has its parent's children laid out again once
 * the drag ends. The behaviour functions take any LControl, and LDropper calls them from its
 * overrides after the base class has done its part.
 */
#include "Device/ZIRurivarov/Controls/Dropper.h"

namespace HY {

HRESULT DropperBehaviour::UpdateLayout(LControl& dropper)
{
    dropper.SetNotFocusable(true);
    dropper.SetVisible(true);
    return 0;
}

void DropperBehaviour::OnConditionsChanged(LControl& dropper, const LConditionsParam& param)
{
    const auto before = static_cast<uint32_t>(param.previousConditions);
    const auto now = static_cast<uint32_t>(param.conditions);
    // Acts only on the change from up to down, so other condition changes while the button is held
    // do not set the drag up again.
    if ((now & LControl::kConditionLeftPressed) != 0 && (before & LControl::kConditionLeftPressed) == 0) {
        dropper.SetDragBehavior(1, 3);
        dropper.SetZOrder(0);
    }
}

void DropperBehaviour::AfterDrag(LControl& dropper)
{
    LControl* parent = dropper.GetParent();
    if (parent == nullptr)
        return;
    // Keeps the parent, and with it the child list walked by reference, alive while bounds are
    // recalculated.
    const RCPtr<LControl> hold(parent);
    const LControl::ChildControlList& children = parent->GetChildren();
    for (uint32_t i = 0; i < children.GetCount(); ++i) {
        const RCPtr<LControl> child = children[i];
        if (child->GetLayoutDescriptor())
            child->RecalculateBounds();
    }
}

void LDropper::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    LControl::OnConditionsChanged(param);
    DropperBehaviour::OnConditionsChanged(*this, *param);
}

HRESULT LDropper::EndDrag()
{
    // Held because the control is still used after the base has ended the drag.
    RCPtr<LControl> self(this);
    const HRESULT result = LControl::EndDrag();
    DropperBehaviour::AfterDrag(*this);
    return result;
}

} // namespace HY
