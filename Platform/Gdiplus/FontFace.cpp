/*
 * Turns a family name and style into a loaded FreeType face with its metrics and Cairo face. Find
 * looks first for the same request, then asks the catalog for a file and index and looks for that
 * pair, and opens the font only when both lookups miss. One mutex is held throughout, so two
 * threads cannot load the same face twice.
 */
#include "Platform/Gdiplus/FontFace.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "Platform/Base/Utf.h"
#include "Platform/Fonts/FontCatalog.h"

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

// FreeType marks a missing OS/2 table with version 0xFFFF, and the face's own ascender and
// descender then serve. With a cell of 1900 + 500 = 2400, a header of 1800 and -400 and a line gap
// of 300, the gap left is 300 - (2400 - 2200) = 100 and the spacing 2500.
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
        // FreeType counts the descender downwards as negative, while the metrics hold a positive
        // depth.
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
    // Other style bits are masked off, so they cannot split one face over several keys.
    const auto request = std::make_tuple(family, style & FontStyleBoldItalic);
    if (auto found = store.byRequest.find(request); found != store.byRequest.end())
        return found->second;

    std::string file;
    int index = 0;
    if (!Platform::Fonts::MatchInstalledFace(Platform::Utf16ToUtf8(family), (style & FontStyleBold) != 0,
                                             (style & FontStyleItalic) != 0, file, index))
        return nullptr;
    // The lookup creates an empty slot on a miss. A font that fails to open has its slot erased
    // again, and the request is not stored, so a later call tries afresh.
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
