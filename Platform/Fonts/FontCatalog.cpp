#include "Platform/Fonts/FontCatalog.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <tuple>

namespace Platform::Fonts {
namespace {

// The font configuration of the process, loaded on first use. Unlike fontconfig's implicit
// default one, it is released at exit, so nothing of it outlives the program's own objects.
FcConfig* ProcessConfiguration()
{
    struct Holder {
        FcConfig* config = FcInitLoadConfigAndFonts();
        ~Holder()
        {
            if (config != nullptr)
                FcConfigDestroy(config);
        }
    };
    static Holder holder;
    return holder.config;
}

struct ConfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

std::vector<std::string> FamiliesOf(FcPattern* font)
{
    std::vector<std::string> families;
    FcChar8* name = nullptr;
    for (int n = 0; FcPatternGetString(font, FC_FAMILY, n, &name) == FcResultMatch; ++n)
        families.emplace_back(reinterpret_cast<const char*>(name));
    return families;
}

void ListFaces(FcConfig* config, std::vector<InstalledFace>& faces)
{
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FULLNAME, FC_WEIGHT, FC_SLANT, FC_CHARSET, nullptr);
    FcFontSet* fonts = (pattern != nullptr && objects != nullptr) ? FcFontList(config, pattern, objects) : nullptr;
    for (int i = 0; fonts != nullptr && i < fonts->nfont; ++i) {
        FcPattern* font = fonts->fonts[i];
        FcChar8* file = nullptr;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            continue;
        InstalledFace face;
        face.file = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(font, FC_INDEX, 0, &face.index);
        face.families = FamiliesOf(font);
        FcChar8* fullName = nullptr;
        if (FcPatternGetString(font, FC_FULLNAME, 0, &fullName) == FcResultMatch)
            face.fullName = reinterpret_cast<const char*>(fullName);
        face.weight = FC_WEIGHT_REGULAR;
        face.slant = FC_SLANT_ROMAN;
        FcPatternGetInteger(font, FC_WEIGHT, 0, &face.weight);
        FcPatternGetInteger(font, FC_SLANT, 0, &face.slant);
        FcCharSet* charset = nullptr;
        face.latin = FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch && FcCharSetHasChar(charset, 'A');
        faces.push_back(std::move(face));
    }
    if (fonts != nullptr)
        FcFontSetDestroy(fonts);
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    // fontconfig lists in the order of its caches; files and faces give an order that does not
    // depend on how the folders were scanned.
    std::sort(faces.begin(), faces.end(), [](const InstalledFace& a, const InstalledFace& b) {
        return std::tie(a.file, a.index) < std::tie(b.file, b.index);
    });
}

} // namespace

bool ListInstalledFaces(std::vector<InstalledFace>& faces, const std::string& folder)
{
    faces.clear();
    if (folder.empty()) {
        FcConfig* config = ProcessConfiguration();
        if (config == nullptr)
            return false;
        ListFaces(config, faces);
        return true;
    }
    // A configuration of its own that knows only the folder: the same search fontconfig makes
    // of the installed fonts, narrowed to one place.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return false;
    ConfigPtr config(FcConfigCreate());
    if (!config)
        return false;
    // The user's fontconfig cache folder, where the system configuration keeps it too, so that
    // the folder is read once rather than in every run.
    static constexpr char kCacheFolder[] =
        "<?xml version=\"1.0\"?><fontconfig><cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
    FcConfigParseAndLoadFromMemory(config.get(), reinterpret_cast<const FcChar8*>(kCacheFolder), FcFalse);
    if (!FcConfigAppFontAddDir(config.get(), reinterpret_cast<const FcChar8*>(folder.c_str())))
        return false;
    ListFaces(config.get(), faces);
    return true;
}

bool MatchInstalledFace(const std::string& family, bool bold, bool italic, std::string& file, int& index)
{
    FcConfig* config = ProcessConfiguration();
    if (config == nullptr || family.empty())
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    // The family asked for, and the families the configuration holds to be the same font under
    // another name (metric-compatible faces such as Liberation Sans for Arial, bound "same" or
    // "strong"); the weakly bound ones are mere fallbacks.
    std::vector<std::string> accepted{family};
    FcValue value;
    FcValueBinding binding = FcValueBindingWeak;
    for (int n = 0; FcPatternGetWithBinding(pattern, FC_FAMILY, n, &value, &binding) == FcResultMatch; ++n)
        if (value.type == FcTypeString && binding != FcValueBindingWeak)
            accepted.emplace_back(reinterpret_cast<const char*>(value.u.s));
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    bool found = false;
    for (const std::string& name : FamiliesOf(match))
        for (const std::string& wanted : accepted)
            found = found || EqualIgnoringAsciiCase(name, wanted);
    FcChar8* path = nullptr;
    if (found && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
        file = reinterpret_cast<const char*>(path);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch)
            index = 0;
    } else {
        found = false;
    }
    FcPatternDestroy(match);
    return found;
}

bool GetInterfaceFont(double dpi, InterfaceFont& font)
{
    FcConfig* config = ProcessConfiguration();
    if (config == nullptr || !(dpi > 0))
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr)
        return false;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    // The resolution decides the pixel size fontconfig derives from the configured point size.
    FcPatternAddDouble(pattern, FC_DPI, dpi);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    double pixelSize = 0;
    const bool sized = FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &pixelSize) == FcResultMatch;
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    const std::vector<std::string> families = FamiliesOf(match);
    const bool found = sized && !families.empty();
    if (found) {
        font.family = families.front();
        font.pixelSize = pixelSize;
        if (FcPatternGetInteger(match, FC_WEIGHT, 0, &font.weight) != FcResultMatch)
            font.weight = FC_WEIGHT_REGULAR;
        if (FcPatternGetInteger(match, FC_SLANT, 0, &font.slant) != FcResultMatch)
            font.slant = FC_SLANT_ROMAN;
    }
    FcPatternDestroy(match);
    return found;
}

} // namespace Platform::Fonts
