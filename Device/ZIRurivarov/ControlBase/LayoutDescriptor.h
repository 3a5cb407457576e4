// A control's layout rules: where it sits in its parent and how large it is, per axis, in
// unscaled design units, plus the order keys and flags the child list and the drawing read.
// CalculateRect turns the rules into a rectangle; the control applies its limits and stores it.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LControl;

class LLayoutDescriptor : public virtual LRefCountedObject {
public:
    enum PositionReference : int32_t { Parent = 0, Client = 1, Sibling = 2 };
    enum SizeReference : int32_t {
        SizeParent = 0,
        SizeClient = 1,
        Self = 2,
        SizeSibling = 3,
        SiblingWidth = 4,
        SiblingHeight = 5,
    };

    struct PositionRule {
        float anchor = 0.0f;
        int32_t reference = Client;
        WideString referenceName;
        float relOffset = 0.0f;
        double absOffset = 0.0;
        bool docked = false;
        // Compares what a read-back must keep: the name counts only for a sibling reference.
        bool SameAs(const PositionRule& other) const;
    };
    struct SizeRule {
        int32_t reference = Self;
        WideString referenceName;
        float relOffset = 0.0f;
        double absOffset = 0.0;
        bool SameAs(const SizeRule& other) const;
    };
    struct SizeLimitRule {
        bool relative = false;
        // "Children" for all children, else a child's name.
        WideString referenceName;
        float relOffset = 0.0f;
        double absOffset = 0.0;
        bool SameAs(const SizeLimitRule& other) const;
    };

    LLayoutDescriptor();

    RCPtr<LLayoutDescriptor> Clone() const;
    // Copies of the minimum and maximum size rules of axis 0 (horizontal) or 1 (vertical);
    // E_INVALIDARG, outputs untouched, for any other axis.
    HRESULT GetSizeLimits(int axis, SizeLimitRule& minimum, SizeLimitRule& maximum) const;
    // Every field equal: integers and flags exactly, floats and doubles by value (a NaN is
    // never equal), reference names by code units whatever the reference kind.
    bool IsEqual(const LLayoutDescriptor& other) const;

    // Position and size from the rules. With a parent the reference boxes are the parent's
    // whole box and client box and its children; without one (a top-level control) they are
    // parentBox, (0, 0, clientSize) and siblingPoint. E_INVALIDARG without a layout.
    static HRESULT CalculateRect(const RCPtr<LLayoutDescriptor>& layout, const RCPtr<LControl>& parent,
                                 const RectD& parentBox, const PointD& clientSize, const PointD& siblingPoint,
                                 double scale, RectD& rect);

    int32_t lOrder = 0;
    int32_t tabStop = 0;
    int32_t zOrder = 0;
    bool clip = true;
    bool visible = true;
    bool enabled = true;
    bool scaled = true;
    std::array<bool, 2> docked{false, false};
    std::array<PositionRule, 2> position;
    std::array<SizeRule, 2> size;
    std::array<SizeLimitRule, 2> minSize;
    std::array<SizeLimitRule, 2> maxSize;

protected:
    ~LLayoutDescriptor() override = default;
};

} // namespace HY
