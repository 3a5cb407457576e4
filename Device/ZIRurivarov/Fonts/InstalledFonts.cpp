#include "Device/ZIRurivarov/Fonts/InstalledFonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <map>
#include <string>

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

struct FamilyFace {
    std::string fullName;
    int distance = 1 << 30; // from the regular face: the closest one stands for the family
};

void ListInstalledFonts()
{
    // A configuration of its own, released after the listing, so that the listing leaves no
    // library state behind.
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_FULLNAME, FC_WEIGHT, FC_SLANT, FC_CHARSET, nullptr);
    FcFontSet* fonts = (config != nullptr && pattern != nullptr && objects != nullptr) ? FcFontList(config, pattern, objects) : nullptr;
    // Ordered by family so that the list does not depend on the order of the font folders.
    std::map<std::string, FamilyFace> families;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        // A font names its typographic family first and the family its style names belong to
        // last ("DejaVu Sans", then "DejaVu Sans Condensed"); the last one groups it.
        FcChar8* family = nullptr;
        for (int n = 0;; ++n) {
            FcChar8* name = nullptr;
            if (FcPatternGetString(font, FC_FAMILY, n, &name) != FcResultMatch) break;
            family = name;
        }
        FcChar8* fullName = nullptr;
        if (family == nullptr) continue;
        if (FcPatternGetString(font, FC_FULLNAME, 0, &fullName) != FcResultMatch) continue;
        // Only fonts that can show Latin text, as a listing for the Western character set has.
        FcCharSet* charset = nullptr;
        if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && !FcCharSetHasChar(charset, 'A'))
            continue;
        int weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &slant);
        const int distance = std::abs(weight - FC_WEIGHT_REGULAR) * 4 + std::abs(slant - FC_SLANT_ROMAN);
        FamilyFace& face = families[reinterpret_cast<const char*>(family)];
        const std::string name(reinterpret_cast<const char*>(fullName));
        if (distance < face.distance || (distance == face.distance && name < face.fullName)) {
            face.distance = distance;
            face.fullName = name;
        }
    }
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    if (config != nullptr) FcConfigDestroy(config);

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
