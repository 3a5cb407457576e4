// The splitter: a bar the user drags along one axis to resize itself, and with it the siblings
// whose layout refers to it. Orientation 0 moves along y (LSplitterH), any other along x
// (LSplitterV). A drag detaches the position rule from the sibling it follows (the anchor), so
// the splitter stays put while its size follows the pointer within limits taken from the anchor
// and the dependent siblings; the release puts the rule back and checks the limits again, so a
// size that no longer fits is brought back inside them.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LSplitterBase : public LControl {
public:
    LSplitterBase(const RCPtr<LControl>& parent, const WideString& name, int32_t orientation)
        : LControl(parent, name), orientation_(orientation)
    {
    }

    int32_t GetOrientation() const { return orientation_; }
    // The limits of the running (or last) drag, in drag coordinates.
    double GetLowerLimit() const { return lower_; }
    double GetUpperLimit() const { return upper_; }
    const RCPtr<LControl>& GetAnchorControl() const { return anchor_; }

    // Looks: 0 normal, 1 hover, 2 pressed, 3 to 5 the same with the focus, 6 disabled.
    WideString GetLookName(uint32_t index) const override;
    int32_t Initialize() override;
    HRESULT BeginDrag() override;
    void GetDragLimits(RectD& limits) override;
    void OnDragMove(const RCPtr<LPointWithModifiersParam>& param) override;
    HRESULT EndDrag() override;
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& param) override;

private:
    // The axis the splitter moves along: 0 x, 1 y.
    int Axis() const { return orientation_ != 0 ? 0 : 1; }
    double PositionOnAxis() const { return Axis() == 0 ? GetBounds().x : GetBounds().y; }
    // The limits around the splitter's position from the anchor and the dependent siblings.
    // For a drag the position rule is detached from the anchor first (and the start size and
    // the saved offsets taken); after a release the rules are only read and a sibling that can
    // no longer change size does not limit.
    void ComputeLimits(bool afterRelease, RCPtr<LControl>& anchor, double& lower, double& upper);
    void RecheckLimits();

    int32_t orientation_;
    double lower_ = 0;
    double upper_ = 0;
    double savedOffset_ = 0;
    float savedRelOffset_ = 0;
    double startSize_ = 0;
    RCPtr<LControl> anchor_;
};

} // namespace HY
