// LFontDescriptor: a request for a font relative to an inherited base font.
// Family, size and style are each either given or taken from the base; the
// text decoration and the two overflow modes travel with it to the text that
// uses it. Plain values, shared by reference and cloned before a holder keeps
// one of its own.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LFontDescriptor : public virtual LRefCountedObject {
public:
    enum : int32_t { kOverflowUnset = -1, kOverflowClip = 0, kOverflowExpand = 1, kOverflowWrap = 2 };

    // Empty family, style -1, size 0: everything from the base font.
    static RCPtr<LFontDescriptor> Create();
    // The process-wide description with the default values.
    static const LFontDescriptor* GetDefault();

    RCPtr<LFontDescriptor> Clone() const;
    // A copy of base with this description's given fields over it: a family that is not
    // empty, a style that is not -1, each overflow mode that is not -1, and a size that is not
    // 0, which with the relative flag scales base's size instead. The relative flag and the
    // text decoration stay base's.
    RCPtr<LFontDescriptor> ApplyOverrides(const LFontDescriptor& base) const;

    // Sizes compare as floats (a NaN is never equal); the relative flag counts
    // only when a size is given.
    bool IsEqual(const LFontDescriptor* other) const;
    bool IsLess(const LFontDescriptor* other) const;
    // "family:style:size:relative:decoration:xOverflow:yOverflow";
    // the default description gives ":-1:0:0::-1:-1".
    StringableText ToString() const override;

    WideString family;
    int32_t style = -1;
    float size = 0.0f;
    bool sizeIsRelative = false;
    WideString textDecoration;
    int32_t xOverflow = kOverflowUnset;
    int32_t yOverflow = kOverflowUnset;
};

} // namespace HY
