// The base class of every element of the user interface. The control object
// model (children, looks, layout, input, drawing) is still to come; until then
// a control is a counted object that event parameters can name as their sender.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

class LControl : public virtual LRefCountedObject {
public:
    LControl() = default;

protected:
    ~LControl() override = default;
};

} // namespace HY
