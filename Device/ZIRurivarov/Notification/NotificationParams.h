// The parameter of menu activations, whose storage comes from a pool of its
// own class. Created and released on the UI thread only, as the pool has no
// lock. The event parameters of controls are in ControlBase/EventParams.h.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"

namespace HY {

// The parameter of a menu activation: the object the menu acts on and the
// command chosen.
class LMenuActivationParam : public virtual LRefCountedObject, public ReusePooled<LMenuActivationParam, 4> {
public:
    LMenuActivationParam(const ConstRCPtr<LRefCountedObject>& object, int32_t command)
        : object(object), command(command)
    {
    }

    ConstRCPtr<LRefCountedObject> object;
    int32_t command;
};

} // namespace HY
