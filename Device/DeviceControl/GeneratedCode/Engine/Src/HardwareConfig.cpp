/*
 * Supplies the integer 0 as the default for every index. Instances come from Create, which calls
 * OnCreated once the constructor has finished and before the caller gets the module.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

namespace HY {

namespace {
const LeafModuleTraits kTraits{"HY::LHardwareConfig", kHardwareConfigOffset};
}

LHardwareConfig::LHardwareConfig() : IHardwareConfig(1, kTraits) {}

RCPtr<LHardwareConfig> LHardwareConfig::Create()
{
    RCPtr<LHardwareConfig> module(new LHardwareConfig());
    module->OnCreated();
    return module;
}

void LHardwareConfig::BuildDefault(VariantFast& out, int32_t index)
{
    out.Clear();
    (void)index;
    out.Set(int32_t{0});
}

} // namespace HY
