#include "Device/Panel/Panel/UI/PanelSkin.h"

namespace HY::PanelSkin {
namespace {

constexpr ResourceName kResources[] = {kApplicationDescriptor, kAtlas,          kAppStrings,     kFrameworkStrings,
                                       kAppSkins,              kIcon,           kDropMoveCursor, kDropCopyCursor};

// The names the driver and the ASIO driver use too: the maker's name, and the product's.
constexpr VersionValue kVersionValues[] = {
    {u"CompanyName", u"Kavro DJ"},
    {u"ProductName", u"ZQ5100"},
    {u"ProductVersion", u"1.0.0"},
    {u"FileDescription", u"ZQ5100 Control Panel"},
};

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
    for (const VersionValue& value : kVersionValues)
        if (value.name == name)
            return value.value;
    return {};
}

} // namespace HY::PanelSkin
