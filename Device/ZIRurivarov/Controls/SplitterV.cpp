/*
 * Fixes the base's orientation at 1, so drags follow x.
 */
#include "Device/ZIRurivarov/Controls/SplitterV.h"

namespace HY {

LSplitterV::LSplitterV(const RCPtr<LControl>& parent, const WideString& name) : LSplitterBase(parent, name, 1) {}

} // namespace HY
