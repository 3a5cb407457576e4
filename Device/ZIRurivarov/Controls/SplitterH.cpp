/*
 * Fixes the base's orientation at 0, so drags follow y.
 */
#include "Device/ZIRurivarov/Controls/SplitterH.h"

namespace HY {

LSplitterH::LSplitterH(const RCPtr<LControl>& parent, const WideString& name) : LSplitterBase(parent, name, 0) {}

} // namespace HY
