// One face of an installed font family, found through the font catalog and read by
// FreeType: its design metrics from the font file's own tables (head, hhea,
// OS/2) and the Cairo face that draws it. Faces are loaded once per file and
// kept for the life of the process, as the system keeps installed fonts.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "Platform/Gdiplus/GdiplusTypes.h"

typedef struct FT_FaceRec_* FT_Face;

namespace Gdiplus {

struct FontDesignMetrics {
    // Design units per em (head.unitsPerEm).
    int32_t emHeight = 0;
    // The cell above and below the baseline (OS/2 usWinAscent, usWinDescent).
    int32_t cellAscent = 0;
    int32_t cellDescent = 0;
    // Cell height plus the extra line gap the horizontal header asks for.
    int32_t lineSpacing = 0;
};

class FontFace {
public:
    // The face of the family (ASCII case ignored, any of the family names a
    // font file gives) closest to the style; null when no installed font has
    // that family.
    static std::shared_ptr<const FontFace> Find(const std::u16string& family, INT style);

    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const FontDesignMetrics& GetMetrics() const { return metrics_; }
    cairo_font_face_t* GetCairoFace() const { return cairoFace_; }
    FT_Face GetFreeTypeFace() const { return face_; }
    const std::string& GetFile() const { return file_; }

private:
    FontFace() = default;

    std::string file_;
    FT_Face face_ = nullptr;
    cairo_font_face_t* cairoFace_ = nullptr;
    FontDesignMetrics metrics_;
};

} // namespace Gdiplus
