/*
 * Turns a font into a sized FreeType face and walks a string through a glyph processor. Metrics
 * and rendering both go through LookupSize; when the cache manager lacks the face, it calls back
 * RequestFace, which opens the file LFontFileInfo names for the ID. RenderGlyphs then runs Query,
 * load, rasterise and Deliver for each character between one Begin and one End. The font table has
 * to be filled before the first lookup.
 */
#include "Device/ZIRurivarov/Renderer/FontRenderer/FreetypeFontRenderer.h"

#include FT_GLYPH_H

#include <algorithm>
#include <cstring>

#include "Device/ZIRurivarov/Renderer/FontRenderer/FontFileInfo.h"

namespace HY {
namespace {

// Face identifiers are file IDs; one is added so that file ID 0 is not the
// null pointer.
FTC_FaceID ToFaceID(int32_t fileID) { return reinterpret_cast<FTC_FaceID>(static_cast<intptr_t>(fileID) + 1); }
int32_t ToFileID(FTC_FaceID faceID) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(faceID) - 1); }

// The slot's bitmap as one coverage byte per pixel; a 1-bit bitmap becomes
// 0 or 255.
RCPtr<LPixelBuffer<unsigned char>> CoverageOf(const FT_Bitmap& bitmap)
{
    const int32_t width = static_cast<int32_t>(bitmap.width);
    const int32_t rows = static_cast<int32_t>(bitmap.rows);
    RCPtr<LPixelBuffer<unsigned char>> buffer(new LPixelBuffer<unsigned char>(width, rows, width));
    auto* out = static_cast<unsigned char*>(buffer->GetData());
    for (int32_t y = 0; y < rows; ++y) {
        // Source rows are pitch bytes apart, which may include padding; target rows are exactly
        // width bytes apart.
        const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        unsigned char* target = out + static_cast<ptrdiff_t>(y) * width;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            // Pixels are packed from the highest bit down: x = 10 reads byte 1 with mask 0x80 >> 2
            // = 0x20.
            for (int32_t x = 0; x < width; ++x)
                target[x] = (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? 255 : 0;
        } else if (width != 0) {
            // A glyph without ink can have a null buffer, which memcpy must not be given even for
            // zero bytes.
            std::memcpy(target, row, static_cast<size_t>(width));
        }
    }
    return buffer;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would give -25536.
int16_t ClampToInt16(FT_Pos value)
{
    return static_cast<int16_t>(std::clamp<FT_Pos>(value, INT16_MIN, INT16_MAX));
}

} // namespace

LFreetypeFontRenderer::LFreetypeFontRenderer(const RCPtr<LGlyphProcessor>& first,
                                             const RCPtr<LGlyphProcessor>& second)
    : LFontRenderer(first, second)
{
    LFontFileInfo::ScanFontsFolder();
    if (FT_Init_FreeType(&library_) != 0) {
        library_ = nullptr;
        return;
    }
    // At most 8 faces and 16 sizes stay open at once. If this fails, the null manager_ makes each
    // LookupSize fail, so the object still answers calls, with errors.
    if (FTC_Manager_New(library_, 8, 16, 4194304, &RequestFace, this, &manager_) != 0)
        manager_ = nullptr;
}

LFreetypeFontRenderer::~LFreetypeFontRenderer()
{
    // The manager closes the faces it still holds, and those belong to the library, so it has to
    // go first.
    if (manager_ != nullptr)
        FTC_Manager_Done(manager_);
    if (library_ != nullptr)
        FT_Done_FreeType(library_);
    LFontFileInfo::Clear();
}

FT_Error LFreetypeFontRenderer::RequestFace(FTC_FaceID faceID, FT_Library library, FT_Pointer, FT_Face* face)
{
    const NarrowString path(LFontFileInfo::GetFilePath(ToFileID(faceID)));
    if (path.IsEmpty())
        return FT_Err_Cannot_Open_Resource;
    // A collection opens at its first face.
    return FT_New_Face(library, path.GetBuffer(), 0, face);
}

FT_Size LFreetypeFontRenderer::LookupSize(const ConstRCPtr<LFont>& font)
{
    if (manager_ == nullptr || !font)
        return nullptr;
    FTC_ScalerRec scaler{};
    scaler.face_id = ToFaceID(LFontFileInfo::GetFileID(font));
    scaler.width = 0;
    // With pixel 0 the height is in 1/64 point and is scaled by the resolution: 7.5 points give
    // 480, which at 96 dpi is 10 pixels per em. Width 0 means the same as the height.
    scaler.height = static_cast<FT_UInt>(font->GetSize() * 64.0f);
    scaler.pixel = 0;
    scaler.x_res = 96;
    scaler.y_res = 96;
    FT_Size size = nullptr;
    if (FTC_Manager_LookupSize(manager_, &scaler, &size) != 0)
        return nullptr;
    // The manager owns the size and may drop it on a later lookup, so callers use it at once and
    // do not free it.
    return size;
}

HRESULT LFreetypeFontRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                                              int32_t& descent)
{
    FT_Size size = LookupSize(font);
    if (size == nullptr)
        return E_FAIL;
    const FT_Size_Metrics& metrics = size->metrics;
    // FreeType's y grows upwards and is in 1/64 pixel; the results grow downwards in whole pixels.
    // An ascender of 960 gives -15; a descender of -230 shifts down to -4 and gives 4.
    ascent = -static_cast<int32_t>(metrics.ascender >> 6);
    descent = -static_cast<int32_t>(metrics.descender >> 6);
    lineHeight = static_cast<int32_t>(metrics.height >> 6);
    const auto nominal = static_cast<int32_t>(96.0f * font->GetSize() / 72.0f);
    // The line is at least the nominal size (10 points give 13 pixels) and at least tall enough
    // for ascent and descent together.
    lineHeight = std::max({lineHeight, nominal, descent - ascent});
    return 0;
}

int32_t LFreetypeFontRenderer::RenderGlyphs(const WideString& text, const ConstRCPtr<LFont>& font,
                                            const RCPtr<LGlyphProcessor>& processor, int32_t start, float,
                                            uint32_t flags)
{
    // Failing here, before Begin, keeps Begin and End paired.
    FT_Size size = LookupSize(font);
    if (size == nullptr || !processor)
        return 0;
    FT_Face face = size->face;
    const bool kerning = FT_HAS_KERNING(face);

    LGlyphProcessor::SGlyphRecord record;
    record.index = start;
    FT_UInt previous = 0;
    processor->Begin(font, flags);
    const uint32_t length = text.GetLength();
    const char16_t* units = text.GetBuffer();
    for (uint32_t position = 0; position < length; ++position) {
        // The record is reused: these fields start afresh for each character, while the pen and
        // index carry over.
        record.code = units[position];
        record.glyphIndex = 0;
        record.box = {};
        record.advanceX = record.advanceY = 0;
        record.bitmap = nullptr;

        // A result of 0 means the processor has filled in glyph index, box and advances itself, so
        // FreeType is not asked to load anything.
        const uint16_t need = processor->Query(record);
        const FT_UInt glyphIndex =
            need != 0 ? FT_Get_Char_Index(face, record.code) : static_cast<FT_UInt>(record.glyphIndex);
        if (glyphIndex == 0)
            continue; // no glyph: not delivered, the pen stays, kerning spans the gap

        FT_Glyph glyph = nullptr;
        if (need != 0) {
            if (FT_Load_Glyph(face, glyphIndex, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face->glyph, &glyph) != 0) {
                record.index = static_cast<int32_t>(position) + 1;
                continue;
            }
            record.glyphIndex = static_cast<int32_t>(glyphIndex);
            record.advanceX = ClampToInt16(face->glyph->advance.x);
            record.advanceY = ClampToInt16(face->glyph->advance.y);
        }
        if ((need & (LGlyphProcessor::kNeedBoundingBox | LGlyphProcessor::kNeedBitmap)) != 0) {
            FT_BBox box{};
            // The box comes from this copy of the outline, and flipping y swaps the edges: yMax 12
            // and yMin -3 become top -12 and bottom 3.
            FT_Glyph_Get_CBox(glyph, FT_GLYPH_BBOX_PIXELS, &box);
            record.box = {ClampToInt16(box.xMin), ClampToInt16(-box.yMax), ClampToInt16(box.xMax),
                          ClampToInt16(-box.yMin)};
        }
        if ((need & LGlyphProcessor::kNeedBitmap) != 0) {
            const FT_Render_Mode first = font->GetSize() >= 8.0f ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO;
            const FT_Render_Mode second = first == FT_RENDER_MODE_NORMAL ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL;
            // Fonts below 8 points try black and white first, larger ones grey; the other mode is
            // the fallback. If both fail, the copy is freed and the character skipped.
            if (FT_Render_Glyph(face->glyph, first) != 0 && FT_Render_Glyph(face->glyph, second) != 0) {
                FT_Done_Glyph(glyph);
                record.index = static_cast<int32_t>(position) + 1;
                continue;
            }
            // The pixels are copied because the face's single glyph slot is overwritten by the
            // next load.
            record.bitmap = CoverageOf(face->glyph->bitmap);
        }
        if (kerning) {
            if (previous != 0) {
                FT_Vector delta{};
                FT_Get_Kerning(face, previous, glyphIndex, FT_KERNING_DEFAULT, &delta);
                record.penX += static_cast<float>(delta.x) / 64.0f;
            } else if (record.box.left < 0) {
                // The first glyph's ink starts at the origin.
                record.penX -= record.box.left;
            }
        }
        processor->Deliver(record);
        if (glyph != nullptr)
            FT_Done_Glyph(glyph);
        record.penX += static_cast<float>(record.advanceX) / 64.0f;
        record.penY += static_cast<float>(record.advanceY) / 64.0f;
        record.bitmap = nullptr;
        previous = glyphIndex;
        record.index = static_cast<int32_t>(position) + 1;
    }
    processor->End();
    // Skipped characters count too, so this is the text length and not the number delivered.
    return static_cast<int32_t>(length);
}

} // namespace HY
