/*
 * Provides the leaf module of a two-parameter block: Create builds it and runs its OnCreated hook,
 * and both parameters get the default false.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

namespace HY {

namespace {
const LeafModuleTraits kTraits{"HY::LAudioStatus", kAudioStatusOffset};
}

LAudioStatus::LAudioStatus() : IAudioStatus(2, kTraits) {}

RCPtr<LAudioStatus> LAudioStatus::Create()
{
    RCPtr<LAudioStatus> module(new LAudioStatus());
    module->OnCreated();
    return module;
}

void LAudioStatus::BuildDefault(VariantFast& out, int32_t index)
{
    out.Clear();
    (void)index;
    out.Set(false);
}

} // namespace HY
