// LVisualPartDescriptor: one drawable piece of a skin, a rectangle cut out of
// an image file or an area filled by a colorizer, with its size, resize type,
// optional recolouring colorizer, alpha modifier and optional mask. Pooled
// value objects; the visual part built from one is cached beside it.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DescriptorPool.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY {

class LVisualPart;

class LVisualPartDescriptor : public virtual LRefCountedObject {
public:
    // A file (empty for none) and the rectangle cut out of it.
    struct ImageSlice {
        WideString file;
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;

        // File names compare without regard to case; without a file the
        // rectangle does not count.
        bool IsEqual(const ImageSlice& other) const;
        bool IsBefore(const ImageSlice& other) const;
        // "Knob.png:top:left:bottom:right".
        WideString ToText() const;
    };

    // With an image file the size is the image rectangle's.
    LVisualPartDescriptor(const WideString& name, const ImageSlice& image, int32_t resizeType,
                          const RCPtr<LColorizer>& colorizer, const SizeL& size, float alphaModifier,
                          const ImageSlice& mask);

    // Null for a name pooled with other values, unless inUse keeps the new one beside it.
    static RCPtr<LVisualPartDescriptor> CreateNamedWithImage(const WideString& name, const ImageSlice& image,
                                                             int32_t resizeType, const RCPtr<LColorizer>& colorizer,
                                                             float alphaModifier, const ImageSlice& mask,
                                                             NameInUse inUse = NameInUse::Refuse);
    static RCPtr<LVisualPartDescriptor> CreateNamedWithColorizer(const WideString& name,
                                                                 const RCPtr<LColorizer>& colorizer, const SizeL& size,
                                                                 int32_t resizeType, float alphaModifier,
                                                                 const ImageSlice& mask,
                                                                 NameInUse inUse = NameInUse::Refuse);
    static RCPtr<LVisualPartDescriptor> CreateUnnamedWithImage(const ImageSlice& image, int32_t resizeType,
                                                               const RCPtr<LColorizer>& colorizer, float alphaModifier,
                                                               const ImageSlice& mask);
    static RCPtr<LVisualPartDescriptor> CreateUnnamedWithColorizer(const RCPtr<LColorizer>& colorizer,
                                                                   const SizeL& size, int32_t resizeType,
                                                                   float alphaModifier, const ImageSlice& mask);
    // A descriptor of an in-memory bitmap: by its file slice when it has a
    // file, else keyed by the bitmap object itself.
    static RCPtr<LVisualPartDescriptor> CreateFromBitmap(const RCPtr<LBitmap>& bitmap, int32_t resizeType,
                                                         float alphaModifier, const ImageSlice& mask);

    static RCPtr<LVisualPartDescriptor> Find(const WideString& name, bool askApplication);
    static uint32_t GetNames(IArray<WideString>& names, bool includeAnonymous);
    static HRESULT Rename(const WideString& oldName, const WideString& newName);

    // The cached visual part, built on first use.
    RCPtr<LVisualPart> GetVisualPart();

    bool HasSameValues(const LVisualPartDescriptor* other) const;
    // Equal for parts with the same values (the alpha modifier, compared with a tolerance, and
    // the bitmap object are left out): the pool finds them by it.
    size_t HashValues() const;
    bool IsIdentical(const LVisualPartDescriptor* other) const;
    bool IsLess(const LVisualPartDescriptor* other) const;
    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const WideString& GetName() const { return name_; }
    void SetPoolName(const WideString& name) { name_ = name; }
    const ImageSlice& GetImage() const { return image_; }
    const ImageSlice& GetMask() const { return mask_; }
    bool IsBitmapObject() const { return bitmapFlag_ != 0; }
    int32_t GetWidth() const { return width_; }
    int32_t GetHeight() const { return height_; }
    int32_t GetResizeType() const { return resizeType_; }
    const RCPtr<LColorizer>& GetColorizer() const { return colorizer_; }
    float GetAlphaModifier() const { return alphaModifier_; }
    const RCPtr<LBitmap>& GetBitmap() const { return bitmap_; }
    void SetBitmap(const RCPtr<LBitmap>& bitmap) { bitmap_ = bitmap; }

    static DescriptorPool<LVisualPartDescriptor>& GetPool();

    ~LVisualPartDescriptor() override;

private:
    friend class LVisualPart;

    WideString name_;
    ImageSlice image_;
    uint8_t bitmapFlag_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t resizeType_ = kResizeStretch;
    RCPtr<LColorizer> colorizer_;
    float alphaModifier_ = 1.0f;
    ImageSlice mask_;
    RCPtr<LVisualPart> cachedPart_;
    RCPtr<LBitmap> bitmap_;
};

} // namespace HY
