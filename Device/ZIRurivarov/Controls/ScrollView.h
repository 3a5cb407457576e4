// The scroll view: a window onto a larger content area. It keeps the size of its content (the
// client extent, set or followed from its children), shows its children "hBar" and "vBar" (and
// the "corner" between them) when the content does not fit, keeps them in step with the scroll
// offset in both directions, and turns wheel notches into bar movement. Panels, dialogs, list
// boxes and every page of the program build on it.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Controls/Scrollbar.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"

namespace HY {

class LScrollView : public LControl {
public:
    explicit LScrollView(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Bars, then the scroll cache.
    virtual HRESULT UpdateScrollLayout();
    // The view area changed during a bar layout.
    virtual void OnViewRectChanged() {}
    // A bar (0 horizontal, 1 vertical) was shown or hidden during a bar layout.
    virtual void OnScrollBarShown(int32_t) {}

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    void BeginBoundsUpdate() override;
    void UpdateScrollExtent() override;
    HRESULT OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
    void OnChildBoundsChanged(const RCPtr<LControl>& child) override;
    void OnChildDetached(const RCPtr<LControl>& child, int32_t index) override;
    PointD GetLayoutSizes() const override;
    PointD SetScrollOffset(const PointD& offset) override;
    HRESULT GetScrollableArea(RectD& area, const RCPtr<LControl>& control) const override;
    // The view area: the client area less the room of the bars that show.
    RectD GetClientExtent() const override;
    RectD GetViewRect() const override;
    HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) override;
    HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>& param) override;
    HRESULT OnHorizontalWheel(const RCPtr<LMouseWheelParam>& param) override;
    int32_t Initialize() override;
    // With a bar to show.
    bool ScrollsWhenTheWindowIsSmaller() const override { return hBar_ || vBar_; }
    // "AUTO_CLIENT_EXTENT_X" / "AUTO_CLIENT_EXTENT_Y" ("true" exactly) make the extent follow
    // the children on that axis.
    void ApplyCreateParams() override;

    // Mode bit 0: x follows the children, bit 1: y does; the margins are added to them.
    HRESULT SetAutoClientExtent(int32_t mode, int32_t marginX, int32_t marginY);
    int32_t GetAutoClientExtentMode() const { return autoMode_; }
    // The size of the content in unscaled units; 0 or less on an axis: unbounded. 1 when it
    // did not change, else 0 after the bars followed and "NID_CLIENT_EXTENT_CHANGE" went out.
    HRESULT SetClientExtent(const PointD& extent);
    const PointD& GetClientExtentSize() const { return clientExtent_; }
    // Thumb ratios, steps, ranges and positions of the bars from extent, view and offset.
    void UpdateScrollBars();
    // Shows or hides the bars as the content needs: 0, or 1 when a layout is running already.
    HRESULT LayoutScrollBars();
    // (corner width, corner height), or (vertical bar width, horizontal bar height).
    PointD GetCornerSize() const;
    // Line mode per axis (0 horizontal, 1 vertical): the bar moves by whole lines of that size.
    void SetLineMode(int32_t axis, bool lineMode, int32_t lineSize);
    int32_t GetLineSize(int32_t axis) const { return lineSize_[axis & 1]; }
    const PointD& GetBarThickness() const { return barThickness_; }
    const RCPtr<LScrollbar>& GetHorizontalBar() const { return hBar_; }
    const RCPtr<LScrollbar>& GetVerticalBar() const { return vBar_; }
    const RCPtr<LControl>& GetCorner() const { return corner_; }
    // Whether the bar exists, is visible and has a size.
    static bool IsBarShowing(const LControl* bar);
    // Far edges of the children (rounded position + rounded size) per axis, children docked on
    // that axis left out; (0, 0) without children.
    PointL GetChildrenExtent() const;
    // How often the children were walked to find their extent; a child's move is answered
    // from what the view remembers of each child, so filling a view walks them once.
    uint64_t GetChildrenExtentWalks() const { return extentWalks_; }

protected:
    int32_t InitScrollLayout();
    // 1 for mode 0; 0 after an unknown mode; else the result of SetClientExtent.
    HRESULT UpdateAutoClientExtent();

private:
    NHRESULT OnScrollBarValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void ShowScrollBar(int32_t axis, bool show, double thickness);
    HRESULT RouteWheel(LScrollbar* target, const LMouseWheelParam& param, bool forward);
    bool IsAttachedToRootWindow() const;

    // The remembered far edges of each child, and per axis the largest with the number of
    // children at it. The largest is found again by a walk only when its last holder moved in
    // or left.
    struct Edges {
        std::array<int64_t, 2> edge{};
        std::array<bool, 2> counts{};
    };
    void NoteChildEdges(const LControl* child);
    void ForgetChildEdges(const LControl* child);
    void WalkChildrenExtent() const;
    mutable std::unordered_map<const LControl*, Edges> childEdges_;
    mutable std::array<int64_t, 2> extentMax_{};
    mutable std::array<uint32_t, 2> extentHolders_{};
    mutable bool extentValid_ = false;
    mutable uint64_t extentWalks_ = 0;

    RCPtr<LNotificationHandler<LScrollView>> handlers_;
    bool layoutBusy_ = false;
    bool offsetBeingSet_ = false;
    bool boundsChanging_ = false;
    RCPtr<LScrollbar> hBar_;
    RCPtr<LScrollbar> vBar_;
    RCPtr<LControl> corner_;
    PointD clientExtent_{};
    PointD barThickness_{};
    std::array<int32_t, 2> lineMode_{};
    std::array<int32_t, 2> lineSize_{};
    int32_t autoMode_ = 0;
    std::array<int32_t, 2> margins_{};
    bool applyingDescriptor_ = false;
};

} // namespace HY
