// Looks for control tests: solid fills with a client inset and an optional text placement.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace HY::Testing {

inline RCPtr<LVisualPartDescriptor> Fill(uint32_t argb)
{
    RCPtr<LColorizer> ink = LColorizer::CreateUnnamed(RGBAColor::FromARGB(argb), kColorizerSolid, {}, 0, 0, 0, 0);
    return LVisualPartDescriptor::CreateUnnamedWithColorizer(ink, {4, 4}, kResizeStretch, 1.0f, {});
}

// A look whose client part is a solid fill inset by the record's offsets, with an optional
// text placement over the whole look that starts textLeft pixels in from its left edge.
inline RCPtr<LLook> SolidLook(uint32_t argb, const LDockedPart::DockingRecord& client = {}, bool text = false,
                              int32_t textLeft = 4)
{
    RCPtr<LLookTextDescriptor> placement;
    if (text) {
        LLookTextDescriptor::Placement p;
        p.x = {0.0f, textLeft, 1.0f, -4, 0.0f};
        p.y = {0.0f, 0, 1.0f, 0, 0.0f};
        placement = RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(p, Fill(0xFF000000), nullptr));
    }
    RCPtr<LLookDescriptorBase> base =
        LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Fill(argb), client), nullptr, placement);
    return LLook::Create(LLookDescriptor::Create(base), false);
}

} // namespace HY::Testing
