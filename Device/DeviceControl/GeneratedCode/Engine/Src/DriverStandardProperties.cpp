#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

namespace HY {

namespace {
const LeafModuleTraits kTraits{"HY::LDriverStandardProperties", kDriverStandardPropertiesOffset};
}

LDriverStandardProperties::LDriverStandardProperties() : IDriverStandardProperties(7, kTraits) {}

RCPtr<LDriverStandardProperties> LDriverStandardProperties::Create()
{
    RCPtr<LDriverStandardProperties> module(new LDriverStandardProperties());
    module->OnCreated();
    return module;
}

void LDriverStandardProperties::BuildDefault(VariantFast& out, int32_t index)
{
    out.Clear();
    switch (index) {
    case 0: // buffer size
        out.Set(int32_t{256});
        break;
    case 1: { // buffer-size range: minimum, maximum, step
        const VariantFast items[3] = {VariantFast(64), VariantFast(4096), VariantFast(32)};
        out.SetArray(items, 3);
        break;
    }
    case 2: // sample rate
        out.Set(44100.0);
        break;
    case 3: { // two positions in the rate list, then the offered rates
        VariantFast flag, rate;
        flag.Set(false);
        rate.Set(44100.0);
        const VariantFast items[3] = {VariantFast(0), flag, rate};
        out.SetArray(items, 3);
        break;
    }
    case 4: // selected clock source
        out.Set(int32_t{0});
        break;
    case 5: { // clock-source list: one entry of type 0, the internal clock (its value reads "spdf")
        const VariantFast source[2] = {VariantFast(0), VariantFast(0x73706466)};
        VariantFast entry;
        entry.SetArray(source, 2);
        out.SetArray(&entry, 1);
        break;
    }
    default: // clock state: no warning
        out.Set(true);
        break;
    }
}

} // namespace HY
