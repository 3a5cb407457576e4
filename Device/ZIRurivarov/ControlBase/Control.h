// The base class of every element of the user interface: a node of a root window's control
// tree with its bounds, layout flags, looks and scroll offset, the input entries the root window
// routes events to, hit testing, Tab navigation and the drawing walk with its deferred pass.
// Controls are created and used on the UI thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LRootWindow;
class LRenderer;
class RectRegion;
class LKeyParam;
class LPointWithModifiersParam;
class LMouseButtonParam;
class LMouseWheelParam;

// The layout values of a control that the window layer reads.
struct LControlLayout {
    bool visible = true;
    bool enabled = true;
    // Drawn and hit only inside the parent's look; false lets the control overflow its parent.
    bool clip = true;
    // Docked on both axes: fills a side of the parent whatever the look.
    bool dockedBoth = false;
    // Order of unclipped controls among each other, and of deferred controls when drawn last.
    int32_t zOrder = 0;
};

class LControl : public virtual LRefCountedObject {
public:
    LControl() = default;

    // --- tree -----------------------------------------------------------------------------
    // Appends a child at the end of the drawing order (which is also the tab order).
    void AddChild(const RCPtr<LControl>& child);
    // Removes a child; its unclipped count leaves this control's ancestors.
    void RemoveChild(const RCPtr<LControl>& child);
    LControl* GetParent() const { return parent_; }
    const RCPtrArray<LControl>& GetChildren() const { return children_; }
    // The root window of the tree (the parent's, for a child).
    LRootWindow* GetRootWindow() const;
    void SetRootWindow(LRootWindow* root) { rootWindow_ = root; }
    // Closes the children, hides the control and detaches it from its window.
    virtual void Detach();

    // --- geometry -------------------------------------------------------------------------
    // Position in the parent's content coordinates, and size.
    const RectD& GetBounds() const { return bounds_; }
    void SetBounds(const RectD& bounds) { bounds_ = bounds; }
    double GetWidth() const { return bounds_.width; }
    double GetHeight() const { return bounds_.height; }
    const PointD& GetScrollOffset() const { return scroll_; }
    void SetScrollOffset(const PointD& offset) { scroll_ = offset; }
    // The position of the control's origin in root-window coordinates.
    PointD GetRootPosition() const;
    // Whether the point (own coordinates) lies in the control's rectangle.
    virtual bool HitTest(const PointL& point) const;
    static bool RectContainsPoint(const RectL& rect, const PointL& point)
    {
        return rect.x <= point.x && point.x < rect.x + rect.width && rect.y <= point.y && point.y < rect.y + rect.height;
    }
    // Rescales the control from one scale factor to another.
    virtual void SetScaleUniform(float oldScale, float newScale);
    // Recomputes the bounds from the layout; the root window calls it for queued layouts.
    virtual void RecalculateBounds() {}

    // --- layout flags ---------------------------------------------------------------------
    const LControlLayout& GetLayout() const { return layout_; }
    void SetVisible(bool visible) { layout_.visible = visible; }
    void SetEnabled(bool enabled) { layout_.enabled = enabled; }
    // Keeps the unclipped-descendant counts of every ancestor in step.
    void SetClip(bool clip);
    void SetDockedBoth(bool docked) { layout_.dockedBoth = docked; }
    void SetZOrder(int32_t z) { layout_.zOrder = z; }
    int32_t GetUnclippedDescendants() const { return unclipped_; }
    // The largest z key of the control and its ancestors: a control's z key is its zOrder when
    // it is unclipped, INT_MIN when clipped.
    int32_t GetEffectiveZOrder() const;
    void SetIgnoreHits(bool ignore) { ignoreHits_ = ignore; }
    float GetOpacity() const { return opacity_; }
    void SetOpacity(float opacity) { opacity_ = opacity; }
    // A control drawn after everything else at its level (popups, drop-down lists).
    void SetDrawnLast(bool last) { drawnLast_ = last; }

    // --- looks ----------------------------------------------------------------------------
    // Looks with weights; without any, one look covering the control with weight 1.
    void SetLooks(std::vector<RectD> bounds, std::vector<float> weights);
    void SetCurrentLook(int32_t index) { currentLook_ = index; }
    uint32_t GetLookCount() const;
    float GetLookWeight(uint32_t index) const;
    // The bounds of look i in the control's coordinates; -1: the look in use.
    RectD GetLookBounds(int32_t index) const;
    // Whether the looks are fully transparent at the point (own coordinates).
    virtual bool IsTransparentAt(const PointL& point) const;

    // --- hit testing and Tab navigation ----------------------------------------------------
    // The control hit at the point (own coordinates); local receives the point in the hit
    // control's coordinates and depth its effective z-order. Allocates nothing.
    virtual RCPtr<LControl> FindControlAtPoint(const PointL& point, bool strict, PointL& local, int32_t& depth);
    // Moves the focus in answer to a Tab key (Shift: backwards; Control: leave this container).
    virtual void MoveFocus(const RCPtr<LKeyParam>& key);

    // --- focus ----------------------------------------------------------------------------
    // Shown and enabled with all ancestors.
    bool AcceptsInput() const;
    bool IsShowing() const;
    bool IsEnabledWithAncestors() const;
    void SetNotFocusable(bool notFocusable) { notFocusable_ = notFocusable; }
    bool CanTakeFocus() const;
    virtual bool HasFocusableChild() const;
    // The next child after child in tab order that accepts input, wrapping; null when none.
    RCPtr<LControl> GetNextFocusableChild(const LControl* child, bool backward) const;
    RCPtr<LControl> GetFirstFocusableChild(bool last) const;
    // forward: the first focusable descendant takes the focus, else the last.
    virtual HRESULT SetFocus(bool forward);
    virtual void LoseFocus();
    bool HasFocus() const;
    bool HasOrContainsFocus() const;

    // --- input entries --------------------------------------------------------------------
    virtual void OnMouseEnter() {}
    virtual void OnMouseLeave() {}
    virtual void OnMouseMove(const RCPtr<LPointWithModifiersParam>&) {}
    virtual void OnMouseDown(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnMouseUp(const RCPtr<LMouseButtonParam>&) {}
    // Must give the capture back (ReleaseCaptureControl).
    virtual void OnCaptureLost();
    virtual void OnKey(const RCPtr<LKeyParam>& key);
    // The wheel hooks: 1 when not handled.
    virtual HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>&) { return 1; }
    virtual HRESULT OnHorizontalWheel(const RCPtr<LMouseWheelParam>&) { return 1; }
    // Offers the notch to the control and then to its parents; 1 when nobody handled it.
    HRESULT RouteMouseWheel(const RCPtr<LMouseWheelParam>& param);
    virtual void OnWindowSized(const PointL&) {}
    virtual bool CanAcceptDrop(const std::vector<WideString>&) { return false; }
    // 0 when the files were taken.
    virtual HRESULT AcceptDrop(const std::vector<WideString>&) { return 1; }

    // --- tooltips -------------------------------------------------------------------------
    virtual WideString GetToolTipText() const { return toolTip_; }
    void SetToolTipText(const WideString& text) { toolTip_ = text; }
    void SetToolTipFromParent(bool fromParent) { toolTipFromParent_ = fromParent; }
    bool TakesToolTipFromParent() const { return toolTipFromParent_; }
    virtual void ShowToolTip(bool) {}

    // --- drawing --------------------------------------------------------------------------
    // Draws the control and its children that meet the region (root-window coordinates). A
    // control drawn last appends itself to the deferred list instead, unless this is the
    // deferred pass for it.
    virtual void Draw(LRenderer& renderer, const RectRegion& region, RCPtrArray<LControl>& deferred, bool deferredPass);
    // The control's own drawing, in its own coordinates.
    virtual void DrawSelf(LRenderer&) {}

protected:
    ~LControl() override = default;

private:
    void AdjustUnclipped(int32_t delta);
    bool PassFocusUp(const RCPtr<LKeyParam>& key);

    LControl* parent_ = nullptr;
    LRootWindow* rootWindow_ = nullptr;
    RCPtrArray<LControl> children_;
    RectD bounds_{};
    PointD scroll_{};
    LControlLayout layout_;
    int32_t unclipped_ = 0;
    std::vector<RectD> lookBounds_;
    std::vector<float> lookWeights_;
    int32_t currentLook_ = 0;
    bool ignoreHits_ = false;
    bool notFocusable_ = false;
    bool drawnLast_ = false;
    bool toolTipFromParent_ = false;
    float opacity_ = 1.0f;
    WideString toolTip_;
};

} // namespace HY
