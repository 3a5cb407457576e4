/*
 * Hands out views of the skin's resource names and version values; they refer to constant arrays
 * and literals, so a returned span or string view stays valid for the whole run.
 */
#include "Device/Panel/Panel/UI/PanelSkin.h"

namespace HY::PanelSkin {
namespace {

constexpr ResourceName kResources[] = {kApplicationDescriptor, kAtlas,          kAppStrings,     kFrameworkStrings,
                                       kAppSkins,              kIcon,           kDropMoveCursor, kDropCopyCursor};

} // namespace

std::span<const ResourceName> GetEmbeddedResources()
{
    return kResources;
}

std::span<const VersionValue> GetVersionValues()
{
    return kVersionValues;
}

std::u16string_view QueryVersionString(std::u16string_view name)
{
    // Names match exactly, case included.
    for (const VersionValue& value : kVersionValues)
        if (value.name == name)
            return value.value;
    return {};
}

} // namespace HY::PanelSkin
