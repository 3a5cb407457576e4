#include "Platform/Gdiplus/FontFace.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "Platform/Base/Utf.h"

namespace Gdiplus {
namespace {

struct FaceStore {
    std::mutex lock;
    FT_Library library = nullptr;
    // Keyed by the request and by the file, so that two names of one file
    // share its face.
    std::map<std::tuple<std::u16string, INT>, std::shared_ptr<const FontFace>> byRequest;
    std::map<std::pair<std::string, int>, std::shared_ptr<const FontFace>> byFile;
};

// Never destroyed: Cairo may hold faces in its own caches until exit.
FaceStore& Store()
{
    static FaceStore* const store = new FaceStore;
    return *store;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

FontDesignMetrics ReadMetrics(FT_Face face)
{
    FontDesignMetrics metrics;
    metrics.emHeight = face->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (os2 != nullptr && os2->version != 0xFFFF) {
        metrics.cellAscent = os2->usWinAscent;
        metrics.cellDescent = os2->usWinDescent;
    } else {
        metrics.cellAscent = face->ascender;
        metrics.cellDescent = -face->descender;
    }
    const int32_t cell = metrics.cellAscent + metrics.cellDescent;
    int32_t gap = 0;
    if (hhea != nullptr) {
        // The line gap beyond what the cell already covers of the header's
        // own ascender and descender.
        gap = std::max<int32_t>(0, hhea->Line_Gap - (cell - (hhea->Ascender - hhea->Descender)));
    }
    metrics.lineSpacing = cell + gap;
    return metrics;
}

// The font configuration of the process, loaded on first use. Unlike
// fontconfig's implicit default one, it is released at exit, so nothing of
// it outlives the program's own objects.
FcConfig* Configuration()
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

// The file and face index fontconfig matches for the request, when its
// family is really the one asked for (fontconfig always answers something).
bool MatchFile(const std::string& family, INT style, std::string& file, int& index)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & FontStyleBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & FontStyleItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfig* config = Configuration();
    if (config == nullptr) {
        FcPatternDestroy(pattern);
        return false;
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr)
        return false;
    bool found = false;
    FcChar8* name = nullptr;
    for (int n = 0; !found && FcPatternGetString(match, FC_FAMILY, n, &name) == FcResultMatch; ++n)
        found = EqualIgnoringAsciiCase(reinterpret_cast<const char*>(name), family);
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

} // namespace

FontFace::~FontFace()
{
    if (cairoFace_ != nullptr)
        cairo_font_face_destroy(cairoFace_);
    if (face_ != nullptr)
        FT_Done_Face(face_);
}

std::shared_ptr<const FontFace> FontFace::Find(const std::u16string& family, INT style)
{
    if (family.empty())
        return nullptr;
    FaceStore& store = Store();
    std::lock_guard guard(store.lock);
    const auto request = std::make_tuple(family, style & FontStyleBoldItalic);
    if (auto found = store.byRequest.find(request); found != store.byRequest.end())
        return found->second;

    std::string file;
    int index = 0;
    if (!MatchFile(Platform::Utf16ToUtf8(family), style, file, index))
        return nullptr;
    std::shared_ptr<const FontFace>& shared = store.byFile[{file, index}];
    if (!shared) {
        if (store.library == nullptr && FT_Init_FreeType(&store.library) != 0)
            return nullptr;
        std::shared_ptr<FontFace> face(new FontFace);
        face->file_ = file;
        if (FT_New_Face(store.library, file.c_str(), index, &face->face_) != 0 || face->face_->units_per_EM == 0) {
            store.byFile.erase({file, index});
            return nullptr;
        }
        face->metrics_ = ReadMetrics(face->face_);
        face->cairoFace_ = cairo_ft_font_face_create_for_ft_face(face->face_, 0);
        shared = face;
    }
    store.byRequest.emplace(request, shared);
    return shared;
}

} // namespace Gdiplus
