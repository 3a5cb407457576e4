// LMenuItemUpdater: the link through which a menu reaches the control that keeps its items'
// states. It holds a counted reference to that control, which the control counts as one of its
// internal references, so releasing the control's last outside reference still disposes it;
// disposal empties the link.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

class LControl;

class LMenuItemUpdater : public virtual LRefCountedObject {
public:
    explicit LMenuItemUpdater(LControl* control);

    // Empty once the control has been disposed.
    const RCPtr<LControl>& GetControl() const { return control_; }
    // Called by the control's disposal only.
    void ClearControl();

private:
    RCPtr<LControl> control_;
};

} // namespace HY
