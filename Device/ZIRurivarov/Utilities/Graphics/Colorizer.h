// What bitmaps need of the skin model's colorizers: the fill a colorizer
// describes and its name, and the pool of anonymous colorizers. The skin
// model's colorizer implements this interface and installs the pool.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"

namespace HY {

enum ColorizerType : int32_t { kColorizerSolid = 0, kColorizerLinear = 1, kColorizerRadial = 2 };

class IColorizer : public virtual LRefCountedObject {
public:
    virtual int32_t GetColorizerType() const = 0;
    virtual RGBAColor GetColor() const = 0;
    virtual RGBAColor GetEndColor() const = 0;
    // The gradient's ends as fractions of the size being filled.
    virtual float GetStartX() const = 0;
    virtual float GetStartY() const = 0;
    virtual float GetEndX() const = 0;
    virtual float GetEndY() const = 0;
    // The text form of a colorized bitmap that has no file name.
    virtual WideString GetName() const = 0;

    // The pool's anonymous colorizer with these values: an equal one already
    // pooled, or a new one that joins the pool.
    using UnnamedFactory = RCPtr<IColorizer> (*)(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                                 float startX, float startY, float endX, float endY);
    static void SetUnnamedFactory(UnnamedFactory factory) noexcept;
    // Null when no pool is installed.
    static RCPtr<IColorizer> CreateUnnamed(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                           float startX, float startY, float endX, float endY);
};

} // namespace HY
