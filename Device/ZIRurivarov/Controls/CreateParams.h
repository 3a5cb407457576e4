// The create parameters a standard control reads from its descriptor ("AUTO_VALUE_SET",
// "RANGE_MIN", ...), in Initialize or ApplyCreateParams.
#pragma once

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"

namespace HY {

// The table of the control's descriptor; null for a control without a descriptor or without
// create parameters.
inline const LCreateParamTable* CreateParamsOf(const LControl& control)
{
    const RCPtr<LControlDescriptor>& descriptor = control.GetDescriptor();
    return descriptor ? descriptor->GetCreateParams().Get() : nullptr;
}

} // namespace HY
