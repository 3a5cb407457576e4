// The control panel's authored skin as the program carries it: the JSON application descriptor,
// its atlas, the XML documents the control factory falls back to, the icon, the two drag-and-drop
// cursors, and the version block's values. The files live in Skin/ beside this header and are
// written by the generator in SkinGenerator/ (target panel-skin); linking this library embeds
// them as the program's resources under the names below.
#pragma once

#include <span>
#include <string_view>

namespace HY::PanelSkin {

struct ResourceName {
    const char16_t* type;
    const char16_t* name;
};

// Loaded by the control factory from the location "::".
inline constexpr ResourceName kApplicationDescriptor{u"HYJSON", u"APPLICATION_DSC"};
// The image file "KavroDJZQ5100.png" that the parts name, as "::KavroDJZQ5100.png" reads it.
inline constexpr ResourceName kAtlas{u"GDIPLUS", u"KAVRODJZQ5100_PNG"};
inline constexpr ResourceName kAppStrings{u"HYXML", u"APP_STRINGS"};
inline constexpr ResourceName kFrameworkStrings{u"HYXML", u"FRAMEWORK_STRINGS"};
inline constexpr ResourceName kAppSkins{u"HYXML", u"APP_SKINS"};
// The program icon (an .ico of PNG images) and the cursors "UI_CURSOR_DROP_MOVE" and
// "UI_CURSOR_DROP_COPY" (.cur files whose directory holds the hot spot).
inline constexpr ResourceName kIcon{u"ICON", u"128"};
inline constexpr ResourceName kDropMoveCursor{u"CURSOR", u"102"};
inline constexpr ResourceName kDropCopyCursor{u"CURSOR", u"103"};

// Every resource above.
std::span<const ResourceName> GetEmbeddedResources();

// The version block's string values ("ProductName", "CompanyName", "ProductVersion"), as the
// program's version resource would hold them.
struct VersionValue {
    std::u16string_view name;
    std::u16string_view value;
};
// The names the driver and the ASIO driver use too: the maker's name, and the product's. The
// installer writes the product version into the package's uninstall entry.
inline constexpr VersionValue kVersionValues[] = {
    {u"CompanyName", u"Kavro DJ"},
    {u"ProductName", u"ZQ5100"},
    {u"ProductVersion", u"1.0.0"},
    {u"FileDescription", u"ZQ5100 Control Panel"},
};
std::span<const VersionValue> GetVersionValues();
// The value of that name; empty when there is none.
std::u16string_view QueryVersionString(std::u16string_view name);

} // namespace HY::PanelSkin
