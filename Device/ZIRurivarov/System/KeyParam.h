// The parameter of keyboard notifications: one key combination (the three fields of a KeyCode:
// key word, modifier set and repeat), the flag the window sets on every key event it creates,
// and the controls the key has visited on its way from the focused control up to its root
// (empty when the key is created; each control that passes the key on appends itself). Hot-key
// commands carry one, so a handler of a command sees which key combination invoked it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

class LKeyParam : public virtual LRefCountedObject {
public:
    LKeyParam(const KeyCode& key, uint32_t flag) : key(key), flag(flag) {}

    // The storable text of the key word ("Ctrl+VKEY_Q"), which KeyCode::Parse reads back.
    StringableText ToString() const override { return KeyCode::ToNameString(key.GetKeyWord()); }

    KeyCode key;
    // 1 for every parameter made by a window or the hot-key manager.
    uint32_t flag;
    RCPtrArray<LControl, 1, 0> targetControls;
};

} // namespace HY
