// LDockedPart: one part description placed against a control's edges (which
// edges, the offsets from them, optionally its own width and height). Pooled
// by value: equal placements of the same part are one object.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"

namespace HY {

class LDockedPart : public virtual LRefCountedObject {
public:
    enum : int32_t { kDockLeft = 1, kDockTop = 2, kDockRight = 4, kDockBottom = 8 };

    struct DockingRecord {
        int32_t flags = 0;
        int32_t offsetLeft = 0;
        int32_t offsetTop = 0;
        int32_t offsetRight = 0;
        int32_t offsetBottom = 0;
        bool widthSet = false;
        int32_t width = 0;
        bool heightSet = false;
        int32_t height = 0;

        // A width or height whose flag is clear does not count.
        bool IsEqual(const DockingRecord& other) const;
        bool IsBefore(const DockingRecord& other) const;
        // "flags:left:top:right:bottom" then ":W<width>" and ":H<height>" when set.
        WideString ToText() const;
    };

    LDockedPart(const ConstRCPtr<LVisualPartDescriptor>& part, const DockingRecord& record);

    // The pooled docked part; never null.
    static RCPtr<LDockedPart> Create(const ConstRCPtr<LVisualPartDescriptor>& part, const DockingRecord& record);

    bool HasSameValues(const LDockedPart* other) const;
    bool IsIdentical(const LDockedPart* other) const { return HasSameValues(other); }
    bool IsLess(const LDockedPart* other) const;
    // The record's text and the part's name: "5:2:0:-2:0:H20:Bar".
    StringableText ToString() const override;
    HRESULT ReleaseInternalReferences() override;

    const ConstRCPtr<LVisualPartDescriptor>& GetPart() const { return part_; }
    const DockingRecord& GetRecord() const { return record_; }
    // Docked parts have no names.
    const WideString& GetName() const { return WideString::GetEmpty(); }
    void SetPoolName(const WideString&) {}

    static DescriptorPool<LDockedPart>& GetPool();

private:
    ConstRCPtr<LVisualPartDescriptor> part_;
    DockingRecord record_;
};

} // namespace HY
