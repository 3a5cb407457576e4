/*
 * Caches rasterised characters in one alpha atlas per font and draws them as textured quads. A
 * caller goes through Begin, then Query and Deliver for each character, then End. Query leaves its
 * result in currentGlyph_ and Deliver continues from it, so the two must be called in pairs for
 * the same character. Deliver places a new glyph on the atlas's current row and then draws it or
 * widens the bounds, as the flags given to Begin ask.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLGlyphRenderer.h"

#include <algorithm>
#include <cstring>

namespace HY {

LGLGlyphRenderer::LCachedFont::~LCachedFont()
{
    glyphs_.clear();
    atlas_ = nullptr;
    cursorX_ = rowY_ = rowHeight_ = 0;
}

// The row length never changes, so the old rows are copied in one block and stored glyph positions
// stay valid. The whole new atlas is marked as changed.
void LGLGlyphRenderer::LCachedFont::Grow(int32_t height)
{
    RCPtr<LPixelBuffer<unsigned char>> grown(new LPixelBuffer<unsigned char>(kAtlasWidth, height, kAtlasWidth));
    if (atlas_) {
        const int32_t rows = std::min(atlas_->GetHeight(), height);
        std::memcpy(grown->GetData(), atlas_->GetData(), static_cast<size_t>(rows) * kAtlasWidth);
    }
    atlas_ = grown;
    changedArea_[0] = changedArea_[1] = 0;
    changedArea_[2] = static_cast<float>(kAtlasWidth);
    changedArea_[3] = static_cast<float>(height);
}

// A full atlas starts again empty: its characters are rasterised again when
// they are next drawn, as after an eviction.
void LGLGlyphRenderer::LCachedFont::Restart()
{
    glyphs_.clear();
    if (atlas_)
        std::memset(atlas_->GetData(), 0, static_cast<size_t>(atlas_->GetHeight()) * kAtlasWidth);
    cursorX_ = rowY_ = rowHeight_ = 0;
    if (atlas_) {
        changedArea_[0] = changedArea_[1] = 0;
        changedArea_[2] = static_cast<float>(kAtlasWidth);
        changedArea_[3] = static_cast<float>(atlas_->GetHeight());
    }
}

// Makes room for a cell at the cursor, first opening a new row if it does not fit. The cursor
// itself moves only with AdvanceCursor, after the glyph has been copied.
bool LGLGlyphRenderer::LCachedFont::ReserveCell(int32_t w, int32_t h)
{
    if (h > kMaxAtlasHeight)
        return false;
    // The second attempt runs on the atlas that Restart has just emptied.
    for (int attempt = 0; attempt < 2; ++attempt) {
        rowHeight_ = std::max(rowHeight_, h);
        int32_t closedRow = 0;
        if (cursorX_ + w >= kAtlasWidth) {
            closedRow = rowHeight_;
            rowY_ += rowHeight_;
            cursorX_ = 0;
            rowHeight_ = h;
        }
        if (!atlas_)
            Grow(std::max(rowHeight_, 1));
        // After a row change the closed row's height is added as spare room. With a closed row of
        // 12 and a new cell of 10, rowY_ is 12 and the need is 12 + 10 + 12 = 34.
        const int64_t need = int64_t{rowY_} + h + closedRow;
        if (need < atlas_->GetHeight())
            return true;
        if (need <= kMaxAtlasHeight) {
            int32_t height = LGLTexture::NearestPowerOfTwo(static_cast<int32_t>(need));
            // The nearest power of two can be the smaller one: a need of 34 rounded to 32 is
            // doubled to 64.
            while (height < need)
                height *= 2;
            Grow(height);
            return true;
        }
        Restart();
    }
    return false;
}

void LGLGlyphRenderer::LCachedFont::CopyGlyph(const LPixelBuffer<unsigned char>& bitmap, int32_t x, int32_t y)
{
    const int32_t height = bitmap.GetHeight();
    if (height == 0 || !atlas_)
        return;
    // A glyph wider than a row is cut at the row's end rather than written
    // into the following rows.
    const int32_t width = std::clamp(bitmap.GetWidth(), 0, kAtlasWidth - 1 - x);
    const int32_t rows = std::clamp(height, 0, atlas_->GetHeight() - y);
    for (int32_t row = 0; row < rows && width > 0; ++row) {
        unsigned char* target = atlas_->GetPixelAddress(x, y + row);
        const unsigned char* source = bitmap.GetPixelAddress(0, row);
        if (target != nullptr && source != nullptr)
            std::memcpy(target, source, static_cast<size_t>(width));
    }
    // The changed area becomes the union of itself and the glyph with a border of one pixel. After
    // an upload it is empty at the origin, so a 10 by 12 glyph at (21, 1) makes it 32 wide and 14
    // high.
    const float left = std::min(changedArea_[0], static_cast<float>(x - 1));
    const float top = std::min(changedArea_[1], static_cast<float>(y - 1));
    const float right = std::max(changedArea_[0] + changedArea_[2], static_cast<float>(x + bitmap.GetWidth() + 1));
    const float bottom = std::max(changedArea_[1] + changedArea_[3], static_cast<float>(y + height + 1));
    changedArea_[0] = left;
    changedArea_[1] = top;
    changedArea_[2] = right - left;
    changedArea_[3] = bottom - top;
}

void LGLGlyphRenderer::LCachedFont::UploadAtlas()
{
    // Serves as zero for the float sizes. The area only decides whether to upload; the upload
    // itself sends the whole atlas, one alpha byte per pixel.
    constexpr float kTiny = 1.0f / 8388608.0f;
    if (changedArea_[2] <= kTiny || changedArea_[3] <= kTiny || !atlas_)
        return;
    SImageData image;
    image.Set(static_cast<uint8_t*>(atlas_->GetData()), kAtlasWidth, 1, kAtlasWidth, atlas_->GetHeight(), GL_ALPHA,
              GL_UNSIGNED_BYTE);
    Upload(image, GL_ALPHA, kNearest, 1.0f);
    changedArea_[0] = changedArea_[1] = changedArea_[2] = changedArea_[3] = 0;
}

RCPtr<LGLGlyphRenderer::LCachedFont> LGLGlyphRenderer::CreateCachedFont(const ConstRCPtr<LFont>& font)
{
    RCPtr<LCachedFont> cached(new LCachedFont(font));
    // A cell without width creates the atlas before the first glyph. For size 12 it starts 12
    // high, and since the need must stay below the height, it grows to 16.
    cached->ReserveCell(0, static_cast<int32_t>(font->GetSize()));
    return cached;
}

LGLGlyphRenderer::LCachedFont* LGLGlyphRenderer::FindCachedFont(const ConstRCPtr<LFont>& font)
{
    const RCPtr<LCachedFont>* slot = fontCache_.Find(font);
    return slot != nullptr ? slot->Get() : nullptr;
}

void LGLGlyphRenderer::Begin(const ConstRCPtr<LFont>& font, uint32_t flags)
{
    flags_ = flags;
    bounds_ = GlyphBounds{};
    // Without a font, Query asks for nothing and Deliver does nothing until the next Begin.
    if (!font) {
        currentFont_ = nullptr;
        return;
    }
    // A reference into the cache, so the font created below is stored by the assignment.
    RCPtr<LCachedFont>& slot = fontCache_.Lookup(font, false);
    if (!slot)
        slot = CreateCachedFont(font);
    currentFont_ = slot;
    // Sends glyphs that were added earlier without this flag.
    if ((flags & kUploadAtOnce) != 0)
        currentFont_->UploadAtlas();
}

// The cache keeps the font, and the bounds stay readable until the next Begin.
void LGLGlyphRenderer::End() { currentFont_ = nullptr; }

// Returns what the caller must still supply before Deliver; 0 means that the record was filled
// from the cache or that no font is set.
uint16_t LGLGlyphRenderer::Query(SGlyphRecord& record)
{
    if (!currentFont_)
        return 0;
    auto& glyphs = currentFont_->GetGlyphs();
    const auto found = glyphs.find(record.code);
    // An id of 0 stands for a glyph that is not cached, and Deliver stores only other ids.
    currentGlyph_ = found != glyphs.end() ? found->second : SCachedGlyph{};
    if (currentGlyph_.id == 0)
        return kNeedGlyphIndex | kNeedBoundingBox | kNeedBitmap;
    record.box = currentGlyph_.box;
    record.advanceX = currentGlyph_.advanceX;
    record.advanceY = currentGlyph_.advanceY;
    record.glyphIndex = currentGlyph_.glyphIndex;
    return 0;
}

void LGLGlyphRenderer::Deliver(SGlyphRecord& record)
{
    if (!currentFont_)
        return;
    LCachedFont& font = *currentFont_;
    if (currentGlyph_.id == 0) {
        currentGlyph_.id = record.code;
        currentGlyph_.box = record.box;
        currentGlyph_.advanceX = record.advanceX;
        currentGlyph_.advanceY = record.advanceY;
        currentGlyph_.glyphIndex = record.glyphIndex;
        const int32_t w = record.bitmap ? record.bitmap->GetWidth() : 0;
        const int32_t h = record.bitmap ? record.bitmap->GetHeight() : 0;
        // A character whose cell cannot be placed is measured but not drawn
        // or kept.
        if (!font.ReserveCell(std::min(w, kAtlasWidth - 2) + 2, h + 2)) {
            currentGlyph_ = SCachedGlyph{};
        } else {
            // The cell is two pixels larger each way and the glyph sits one pixel inside it, so
            // neighbours on a row stay two columns apart.
            currentGlyph_.atlasX = static_cast<uint16_t>(font.GetCursorX() + 1);
            currentGlyph_.atlasY = static_cast<uint16_t>(font.GetRowY() + 1);
            if (record.bitmap)
                font.CopyGlyph(*record.bitmap, currentGlyph_.atlasX, currentGlyph_.atlasY);
            // Must be the same width that was reserved above, or the next glyph would overlap this
            // one or leave a gap.
            font.AdvanceCursor(std::min(w, kAtlasWidth - 2) + 2);
            // The upload has to come before the draw below, which takes its pixels from the
            // texture.
            if ((flags_ & kUploadAtOnce) != 0)
                font.UploadAtlas();
            if (currentGlyph_.id != 0)
                font.GetGlyphs()[currentGlyph_.id] = currentGlyph_;
        }
    }
    if ((flags_ & (kAccumulateBounds | kDraw)) == 0)
        return;
    const GlyphBox& box = record.box;
    const float l = box.left, t = box.top, r = box.right, b = box.bottom;
    if ((flags_ & kDraw) != 0 && currentGlyph_.id != 0) {
        const float a = static_cast<float>(font.GetFont()->GetAscent());
        // Glyphs wider than a row were cut to it.
        const float width = std::min(r - l, static_cast<float>(kAtlasWidth - 2));
        // Source and destination use the same cut width, so the glyph is not stretched: with a
        // left edge of 1, a pen at 20 and a width of 8 it spans x 21 to 29.
        const GLQuad source{static_cast<float>(currentGlyph_.atlasX), static_cast<float>(currentGlyph_.atlasY),
                            currentGlyph_.atlasX + width, currentGlyph_.atlasY + (b - t)};
        const GLQuad destination{l + record.penX, t - (a + record.penY), l + width + record.penX,
                                 b - (a + record.penY)};
        font.Draw(source, destination);
    }
    if ((flags_ & kAccumulateBounds) != 0) {
        bounds_.left = std::min(bounds_.left, record.penX);
        // The advance is in 64ths, so 650 >> 6 counts as 10. Using the advance rather than the box
        // lets a trailing space widen the bounds.
        bounds_.right = std::max(bounds_.right, record.penX + static_cast<float>(record.advanceX >> 6));
        bounds_.top = std::min(bounds_.top, t + record.penY);
        bounds_.bottom = std::max(bounds_.bottom, b + record.penY);
    }
}

GlyphBounds& LGLGlyphRenderer::GetBounds(GlyphBounds& bounds)
{
    bounds = bounds_;
    return bounds;
}

} // namespace HY
