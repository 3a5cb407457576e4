#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

namespace HY {

namespace {
const LeafModuleTraits kTraits{"HY::LVersions", kVersionsOffset};
}

LVersions::LVersions() : IVersions(2, kTraits) {}

RCPtr<LVersions> LVersions::Create()
{
    RCPtr<LVersions> module(new LVersions());
    module->OnCreated();
    return module;
}

void LVersions::BuildDefault(VariantFast& out, int32_t index)
{
    out.Clear();
    // Version values are whatever the device reports; none is assumed.
    (void)index;
}

} // namespace HY
