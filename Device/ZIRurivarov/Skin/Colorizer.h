// LColorizer: how a skin part is coloured, one solid colour or a gradient
// between two colours whose ends are fractions of the filled area. Colorizers
// are pooled value objects: skins name them, anonymous ones are keyed by their
// text form ("0:0xffff0000").
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Skin/DescriptorPool.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Colorizer.h"

namespace HY {

class LColorizer : public LTaggableObject, public IColorizer {
public:
    LColorizer(const WideString& name, int32_t type, const RGBAColor& color, const RGBAColor& endColor, float startX,
               float startY, float endX, float endY);

    // Null for an empty name, a name beginning with "*", or a name pooled
    // with other values (unless inUse keeps the new one beside it).
    static RCPtr<LColorizer> CreateNamed(const WideString& name, const RGBAColor& color, int32_t type,
                                         const RGBAColor& endColor, float startX, float startY, float endX, float endY,
                                         NameInUse inUse = NameInUse::Refuse);
    static RCPtr<LColorizer> CreateUnnamed(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                           float startX, float startY, float endX, float endY);

    bool HasSameValues(const LColorizer* other) const;
    // Equal for colorizers with the same values: the pool finds them by it.
    size_t HashValues() const;
    bool IsIdentical(const LColorizer* other) const;
    bool IsLess(const LColorizer* other) const;
    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    int32_t GetColorizerType() const override { return type_; }
    RGBAColor GetColor() const override { return color_; }
    RGBAColor GetEndColor() const override { return endColor_; }
    float GetStartX() const override { return startX_; }
    float GetStartY() const override { return startY_; }
    float GetEndX() const override { return endX_; }
    float GetEndY() const override { return endY_; }
    WideString GetName() const override { return name_; }
    void SetPoolName(const WideString& name) { name_ = name; }

    // A solid colour, or a gradient whose two colours are equal: one colour fills.
    bool IsUniform() const { return type_ == kColorizerSolid || color_ == endColor_; }

    static DescriptorPool<LColorizer>& GetPool();

private:
    WideString name_;
    int32_t type_;
    RGBAColor color_;
    RGBAColor endColor_;
    float startX_;
    float startY_;
    float endX_;
    float endY_;
};

} // namespace HY
