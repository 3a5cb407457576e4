// Parameter objects of frequent notifications whose storage comes from pools
// of their own class: a value and a menu activation. Created and released on
// the UI thread only, as the pools have no lock.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"

namespace HY {

// The parameter of value notifications ("NID_VALUE_CHANGE" and the like).
class LValueParam : public virtual LRefCountedObject, public ReusePooled<LValueParam, 4> {
public:
    explicit LValueParam(double value = 0) : value(value) {}

    double value;
};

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
