// The parameter of keyboard notifications: one key combination (the three fields of a KeyCode)
// and the flag the window sets on every key event it creates. Hot-key commands carry one, so a
// handler of a command sees which key combination invoked it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/System/KeyCode.h"

namespace HY {

class LKeyParam : public virtual LRefCountedObject {
public:
    LKeyParam(const KeyCode& key, uint32_t flag) : key(key), flag(flag) {}

    // The storable text of the key word ("Ctrl+VKEY_Q"), which KeyCode::Parse reads back.
    StringableText ToString() const override { return KeyCode::ToNameString(key.GetKeyWord()); }

    KeyCode key;
    // 1 for every parameter made by a window or the hot-key manager.
    uint32_t flag;
};

} // namespace HY
