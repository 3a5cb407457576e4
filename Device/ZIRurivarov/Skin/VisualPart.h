// LVisualPart: the drawable form of a part descriptor, a bitmap (cut from the
// skin image, recoloured and masked once when built) or a plain colour that
// fills rectangles. It fills areas of other sizes by its resize type and
// answers the colour under a point for hit-testing.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace HY {

// The colour of "nothing here": white, fully transparent.
inline constexpr uint32_t kTransparentColor = 0x00FFFFFF;

class LVisualPart : public virtual LRefCountedObject {
public:
    // A new part for every call; null for a null descriptor.
    static RCPtr<LVisualPart> Create(LVisualPartDescriptor* descriptor);

    LVisualPart(const WideString& name, const RCPtr<LBitmap>& bitmap, int32_t resizeType,
                const RCPtr<LColorizer>& colorizer, const SizeL& size, float alphaModifier, const RCPtr<LBitmap>& mask);

    // Draws into (0, 0, size) at the renderer's current origin.
    virtual HRESULT Draw(LRenderer& renderer, const PointF& size) const;

    // The part's own pixel, packed ARGB.
    uint32_t GetColorAtPoint(const PointL& point) const;
    // The colour at a point of an area of the given size the part is drawn into.
    uint32_t GetColorAtPoint(const PointF& point, const PointF& size) const;

    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return name_; }
    const RCPtr<LBitmap>& GetBitmap() const { return bitmap_; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    int32_t GetResizeType() const { return resizeType_; }
    const RCPtr<LColorizer>& GetColorizer() const { return colorizer_; }
    float GetAlphaModifier() const { return alphaModifier_; }
    const RCPtr<LVisualPartDescriptor>& GetDescriptor() const { return descriptor_; }

private:
    // The first colour with a non-zero alpha among the part pixels of a block,
    // column by column; the last one looked up when all are transparent.
    uint32_t SearchBlock(int32_t x0, int32_t y0, int32_t columns, int32_t rows) const;

    WideString name_;
    RCPtr<LBitmap> bitmap_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t resizeType_ = kResizeStretch;
    RCPtr<LColorizer> colorizer_;
    float alphaModifier_ = 1.0f;
    RCPtr<LBitmap> mask_;
    RCPtr<LVisualPartDescriptor> descriptor_;
};

} // namespace HY
