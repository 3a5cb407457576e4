// The draggable dropper: a small control the user picks up and moves inside its parent. A press
// arms the control base's move of the control on both axes (once per press); when the move ends
// the parent places its children again by their layout rules. It carries a payload for the
// application and accepts no drops itself. LFileDropper behaves the same and carries a path.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

// What every dropper does; LDropper and LFileDropper forward to it.
class DropperBehaviour {
public:
    // Not focusable and always visible after layout. 0.
    static HRESULT UpdateLayout(LControl& dropper);
    // The left button going down (it was up before) arms the move of the control and brings it
    // to the front order; a change while it stays down arms nothing.
    static void OnConditionsChanged(LControl& dropper, const LConditionsParam& param);
    // After the base's end of the move: the parent lays its children out again.
    static void AfterDrag(LControl& dropper);
};

class LDropper : public LControl {
public:
    explicit LDropper(const RCPtr<LControl>& parent = nullptr, const WideString& name = {}) : LControl(parent, name) {}

    // Set and read by the application; the framework never looks at it.
    void SetPayload(const RCPtr<LRefCountedObject>& payload) { payload_ = payload; }
    const RCPtr<LRefCountedObject>& GetPayload() const { return payload_; }

    HRESULT UpdateLayout() override { return DropperBehaviour::UpdateLayout(*this); }
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    HRESULT EndDrag() override;

private:
    RCPtr<LRefCountedObject> payload_;
};

} // namespace HY
