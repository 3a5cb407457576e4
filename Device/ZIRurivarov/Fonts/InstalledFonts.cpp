#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Platform/Fonts/FontCatalog.h"

namespace HY {

Array<WideString> g_InstalledFontNames;

namespace {

// Fonts whose regular face reports its style in its full name are still found by their bare
// family name.
const std::pair<const char16_t*, const char16_t*> kNameReplacements[] = {
    {u"Montserrat Regular", u"Montserrat"},
    {u"Nunito Regular", u"Nunito"},
    {u"Instrument Sans Regular", u"Instrument Sans"},
};

// The weight and slant of a regular upright face.
constexpr int kRegularWeight = 80;
constexpr int kRomanSlant = 0;

struct FamilyFace {
    std::string fullName;
    int distance = 1 << 30; // from the regular face: the closest one stands for the family
};

void ListInstalledFonts()
{
    std::vector<Platform::Fonts::InstalledFace> faces;
    Platform::Fonts::ListInstalledFaces(faces);
    // Ordered by family so that the list does not depend on the order of the font folders.
    std::map<std::string, FamilyFace> families;
    for (const Platform::Fonts::InstalledFace& font : faces) {
        // A font names its typographic family first and the family its style names belong to
        // last ("DejaVu Sans", then "DejaVu Sans Condensed"); the last one groups it. Only fonts
        // that can show Latin text count, as a listing for the Western character set has.
        if (font.families.empty() || font.fullName.empty() || !font.latin)
            continue;
        const int distance = std::abs(font.weight - kRegularWeight) * 4 + std::abs(font.slant - kRomanSlant);
        FamilyFace& face = families[font.families.back()];
        if (distance < face.distance || (distance == face.distance && font.fullName < face.fullName)) {
            face.distance = distance;
            face.fullName = font.fullName;
        }
    }

    for (const auto& [family, face] : families) {
        WideString name(face.fullName.c_str());
        for (const auto& [from, to] : kNameReplacements)
            if (name == from) name = WideString(to);
        g_InstalledFontNames.Add(name);
    }
}

} // namespace

bool IsFontInstalled(const WideString& family)
{
    if (g_InstalledFontNames.GetCount() == 0) ListInstalledFonts();
    for (uint32_t i = 0; i < g_InstalledFontNames.GetCount(); ++i)
        if (g_InstalledFontNames[i].Compare(family, false) == 0) return true;
    return false;
}

} // namespace HY
