// The base class of every element of the user interface: a node of a root window's control
// tree with its bounds, layout flags, looks and scroll offset, the input entries the root window
// routes events to, hit testing, Tab navigation and the drawing walk with its deferred pass.
// Controls are created and used on the UI thread only.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ControlMenuServices.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/UITarget.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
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
class LMenuItemUpdater;
class LMenuDescriptor;
struct LMenuItemInfo;
class LStringTable;
class LGlobalHotKeyManager;
using CursorHandle = void*;
class LBitmap;
class LVisualPart;

class LControl : public LNotificationClient, public LNotificationDistributor, public LTaggableObject, public UITarget {
public:
    // The children of a control in three orders: 0 the array itself, ascending by the layout
    // order key lOrder; 1 the drawing order (clipped children first, then by the number of
    // docked axes, then by zOrder); 2 the tab order (by tabStop). Orders 1 and 2 are index
    // arrays sorted lazily on the first read after a change; equal keys keep order 0.
    class ChildControlList {
    public:
        explicit ChildControlList(LControl& owner) : owner_(owner) {}

        // E_INVALIDARG for no child, E_FAIL when a sibling has its name; inserted after the last
        // child whose lOrder is not greater (a child without a layout goes last).
        HRESULT Add(LControl* child);
        // The child's former index, -1 when it is not in the list.
        int32_t Remove(LControl* child);
        // 1 when the list was empty, else 0; last child first.
        int32_t RemoveAll();
        // Raises a runtime error for an index past the end or an unknown order.
        const RCPtr<LControl>& GetAt(uint32_t index, int32_t order) const;
        // Re-sorts order 0 by lOrder; children with equal keys keep their order.
        void Sort();
        // 1: unchanged; E_FAIL: a sibling has the name; E_INVALIDARG: not a child. Later
        // siblings' layout references to the old name follow the rename.
        HRESULT RenameChild(LControl* child, const WideString& name);
        uint32_t GetCount() const { return children_.GetCount(); }
        const RCPtr<LControl>& operator[](uint32_t index) const { return children_[index]; }
        int32_t IndexOf(const LControl* child) const;
        LControl* FindByName(const WideString& name) const;
        // The orders are rebuilt on the next read of order 1 or 2.
        void MarkChanged() { ++changeCount_; }
        const RCPtrArray<LControl>& GetArray() const { return children_; }

    private:
        void RebuildOrders() const;

        LControl& owner_;
        RCPtrArray<LControl> children_;
        uint32_t changeCount_ = 0;
        mutable uint32_t builtCount_ = 0;
        mutable std::vector<uint32_t> drawing_;
        mutable std::vector<uint32_t> tab_;
        // The children by name (the text up to its end mark, as names compare), so that a
        // layout pass finds a sibling without walking the list.
        struct NameHash {
            using is_transparent = void;
            size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>()(name); }
        };
        std::unordered_map<std::u16string, LControl*, NameHash, std::equal_to<>> byName_;
    };

    explicit LControl(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- tree -----------------------------------------------------------------------------
    // 1 when the control already has that parent, else 0 (also when the new parent refused
    // it for its name: the control is then left without a parent).
    int32_t SetParent(const RCPtr<LControl>& parent);
    LControl* GetParent() const { return parent_; }
    const ChildControlList& GetChildren() const { return children_; }
    ChildControlList& GetChildren() { return children_; }
    const LControl* FindChild(const WideString& name) const { return children_.FindByName(name); }
    // Every descendant of that name, deepest matches of the last child first.
    uint32_t FindDescendantsByName(const WideString& name, RCPtrArray<LControl>& out) const;
    const WideString& GetName() const { return name_; }
    // A control without a parent simply takes the name; a child is renamed through its parent's
    // list (ChildControlList::RenameChild: E_FAIL when a sibling has the name, 1 when unchanged).
    HRESULT SetName(const WideString& name);
    // The root window of the tree (the parent's, for a child).
    LRootWindow* GetRootWindow() const;
    // E_FAIL for a control with a parent.
    HRESULT SetRootWindow(LRootWindow* root);
    // Called with the child and its former index after it left the list.
    virtual void OnChildDetached(const RCPtr<LControl>&, int32_t) {}

    // --- deferred closing -----------------------------------------------------------------
    // Hides the child and queues it; the queue is worked off in idle time. E_INVALIDARG when
    // the control is not the child's parent.
    HRESULT CloseChild(const RCPtr<LControl>& child);
    // Detaches as many queued children as the queue holds on entry.
    HRESULT ProcessPendingCloses();
    const RCPtrArray<LControl>& GetPendingCloses() const { return pendingCloses_; }

    // --- notifications --------------------------------------------------------------------
    // Dispatches through the handler table once the control is created.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    virtual HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id);
    // Hands a notification to the receiver at once, without a sender.
    static void SendDirectNotification(const RCPtr<LNotificationReceiver>& receiver, const char16_t* id,
                                       const ConstRCPtr<LRefCountedObject>& parameter);
    const RCPtr<LNotificationHandler<LControl>>& GetHandlerTable();
    void SetCreated(bool created) { created_ = created; }
    bool IsCreated() const { return created_; }

    // --- text -----------------------------------------------------------------------------
    // S_OK when the text changed, 1 when it was equal.
    virtual HRESULT SetText(const WideString& text) { return SetTextInternal(text, true) ? S_OK : 1; }
    bool SetTextInternal(const WideString& text, bool updateLayout);
    const WideString& GetText() const { return text_; }
    // Text overflow per axis: 0 clip, 1 expand, 2 wrap.
    void SetTextOverflow(int axis, int32_t mode) { overflow_[axis & 1] = mode; }

    // --- end of life ----------------------------------------------------------------------
    // Cuts the links that keep the control alive from inside: its clients, its children and
    // its registrations. S_OK when only the caller's reference remains.
    HRESULT Dispose();
    HRESULT ReleaseInternalReferences() override { return Dispose(); }

    // --- layout -------------------------------------------------------------------------
    // The control's private layout rules; a read without any gives the defaults.
    const LLayoutDescriptor& GetLayout() const;
    const RCPtr<LLayoutDescriptor>& GetLayoutDescriptor() const { return layout_; }
    // Takes a private copy of the rules; the parent's orders follow the new keys.
    void SetLayoutDescriptor(const RCPtr<LLayoutDescriptor>& layout);
    // Runs the layout pass: S_OK when the bounds changed, 1 when not, E_FAIL without rules.
    virtual HRESULT RecalculateBounds();
    // Adjust a proposed position and size in place: 0 unchanged, 1 changed.
    // The absolute minimum is raised to what the label text needs when its overflow mode
    // expands (x: "expand"; y: any mode but "clip").
    HRESULT ApplyMinSize(PointD& position, PointD& size);
    HRESULT ApplyMaxSize(PointD& position, PointD& size);
    // Stores new bounds and carries the change to children, later siblings and the parent.
    // 1 when they equal the current ones.
    HRESULT SetBounds(const PointD& position, const PointD& size);
    HRESULT SetBounds(const RectD& bounds) { return SetBounds(PointD{bounds.x, bounds.y}, {bounds.width, bounds.height}); }
    // Rules of one axis with their absolute offsets in scaled units.
    HRESULT GetPlacement(int axis, LLayoutDescriptor::PositionRule& position, LLayoutDescriptor::SizeRule& size) const;
    // true when the rules read back differ from those given.
    bool SetPlacement(int axis, const LLayoutDescriptor::PositionRule& position, const LLayoutDescriptor::SizeRule& size);
    bool SetPlacements(const LLayoutDescriptor::PositionRule& xPosition, const LLayoutDescriptor::SizeRule& xSize,
                       const LLayoutDescriptor::PositionRule& yPosition, const LLayoutDescriptor::SizeRule& ySize);
    HRESULT GetSizeLimits(int axis, LLayoutDescriptor::SizeLimitRule& minimum, LLayoutDescriptor::SizeLimitRule& maximum) const;
    bool SetSizeLimits(int axis, const LLayoutDescriptor::SizeLimitRule& minimum, const LLayoutDescriptor::SizeLimitRule& maximum);
    // Docked children keep their place in view when the parent scrolls.
    virtual HRESULT OnLayoutChanged(const PointD& oldOffset, const PointD& newOffset);
    virtual void OnChildBoundsChanged(const RCPtr<LControl>& child);
    // Union of the children's bounds rounded to whole units, docked children left out.
    RectD GetChildrenBounds() const;
    // Size animations, one design unit per millisecond of the application clock.
    HRESULT StartGrow(int axis);
    HRESULT StartShrink(int axis);
    // One step of the running size animations.
    void StepSizeAnimations();
    void SetTakesPartInLayout(bool takes) { takesPartInLayout_ = takes; }
    void SetSizeDependsOnChildren(bool depends) { sizeDependsOnChildren_ = depends; }
    bool IsDocked(int axis) const { return layout_ && layout_->docked[axis & 1]; }

    // --- geometry -------------------------------------------------------------------------
    // Position in the parent's content coordinates, and size.
    const RectD& GetBounds() const { return bounds_; }
    double GetWidth() const { return bounds_.width; }
    double GetHeight() const { return bounds_.height; }
    const PointD& GetScrollOffset() const { return scroll_; }
    // Rounds to whole units; on a change tells the children (docked ones follow) and sends
    // "NID_SCROLL_OFFSET_CHANGE". Returns the offset now in force.
    virtual PointD SetScrollOffset(const PointD& offset);
    virtual HRESULT OnScrollOffsetChanged(const PointD&, const PointD&) { return 0; }
    virtual void BeginBoundsUpdate();
    virtual void UpdateScrollExtent() { boundsRecorded_ = false; }
    virtual bool IsChildInClientExtent(const RCPtr<LControl>& child);
    // The position of the control's origin in root-window coordinates.
    PointD GetRootPosition() const;
    // A point in other's coordinates converted into this control's.
    void PointFromControl(const LControl& other, PointL& point) const;
    // Whether the point (own coordinates) lies in the control's rectangle.
    virtual bool HitTest(const PointL& point) const;
    static bool RectContainsPoint(const RectL& rect, const PointL& point)
    {
        return rect.x <= point.x && point.x < rect.x + rect.width && rect.y <= point.y && point.y < rect.y + rect.height;
    }
    // The product of the own scales up the tree and the root window's scale; 1 when a
    // control on the way is not scaled or no root window is found.
    double GetEffectiveScale() const;
    float GetScale() const { return scale_; }
    // Takes a new own scale (ownScale > 0) and rescales the children by the ratio.
    virtual HRESULT SetScale(float oldFactor, float newFactor, float ownScale);
    // Rescales the control from one scale factor to another, keeping its own scale.
    virtual void SetScaleUniform(float oldScale, float newScale) { SetScale(oldScale, newScale, 0); }
    virtual HRESULT SetZoom(float zoom);
    virtual RectD GetViewRect() const;
    virtual RectD GetClientExtent() const;
    virtual HRESULT GetScrollableArea(RectD& area, const RCPtr<LControl>&) const;
    // The natural size on an axis, and the size a container should give the control.
    virtual double GetContentSize(int axis);
    virtual PointD GetContentSizes() { return {GetContentSize(0), GetContentSize(1)}; }
    virtual double GetLayoutSize(int axis) const;
    virtual PointD GetLayoutSizes() const { return {GetLayoutSize(0), GetLayoutSize(1)}; }
    // The text format the looks show: the text placement and foreground part of the last look
    // with weight and text, with a font description that starts from the control's font and
    // overflow modes and takes what that look's font description gives (a relative size scales
    // the control's). Without such a look: no placement, no foreground, the control's font.
    RCPtr<LLookTextDescriptor> GetEffectiveTextFormat() const;

    // --- layout flags ---------------------------------------------------------------------
    void SetDockedBoth(bool docked);
    bool IsDockedBoth() const { return IsDocked(0) && IsDocked(1); }
    void SetZOrder(int32_t z);
    int32_t GetUnclippedDescendants() const { return unclipped_; }
    // Add (subtract) one to the unclipped count of the control and every ancestor.
    void IncrementUnclippedCount() { AdjustUnclipped(1); }
    void DecrementUnclippedCount() { AdjustUnclipped(-1); }
    // The largest z key of the control and its ancestors: a control's z key is its zOrder when
    // it is unclipped, INT_MIN when clipped.
    int32_t GetEffectiveZOrder() const;
    void SetIgnoreHits(bool ignore) { ignoreHits_ = ignore; }
    float GetOpacity() const { return opacity_; }
    void SetOpacity(float opacity) { opacity_ = opacity; }

    // --- hit testing and Tab navigation ----------------------------------------------------
    // The control hit at the point (own coordinates); local receives the point in the hit
    // control's coordinates and depth its effective z-order. Allocates nothing.
    virtual RCPtr<LControl> FindControlAtPoint(const PointL& point, bool strict, PointL& local, int32_t& depth);
    // Moves the focus in answer to a Tab key (Shift: backwards; Control: leave this container).
    virtual void MoveFocus(const RCPtr<LKeyParam>& key);

    // Shown and enabled with all ancestors.
    bool AcceptsInput() const;
    bool IsShowing() const;
    bool IsEnabledWithAncestors() const;

    // --- input and focus ------------------------------------------------------------------
    // The entries the root window calls (mouse points in the control's own coordinates). A
    // control accepts input while it shows and is enabled with its ancestors. Button operations
    // answer E_INVALIDARG for a null parameter or a button other than 1, 2 and 4, and 1 when
    // the control does not accept input and tracks no press.
    HRESULT OnMouseEnter() override;
    HRESULT OnMouseLeave() override;
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
    HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& param) override;
    // Takes the capture and starts press tracking for button (0: none) at (x, y); 1 refused.
    HRESULT BeginMouseTracking(int32_t button, int32_t x, int32_t y) override;
    // Ends press tracking and gives the capture back; 1 when no press is tracked.
    HRESULT OnCaptureLost() override;
    void OnKey(const RCPtr<LKeyParam>& key) override;
    HRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& param) override { return RouteMouseWheel(param); }
    HRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) override { return RouteMouseWheel(param); }
    // The area the control is laid out in has a new size.
    HRESULT OnWindowSized(const PointL& size) override;
    // A text box with invalid text answers false and keeps the focus.
    bool CanReleaseFocus() override { return true; }
    // Clears the focus chain from this control down to the holder; false when it held none.
    bool LoseFocus() override;
    // OLE drops go to the parent; without one they are refused.
    bool CanAcceptDrop(const std::vector<WideString>& files) override;
    // 0 when the files were taken.
    HRESULT AcceptDrop(const std::vector<WideString>& files) override;

    // Gives the focus to this control or, for a container, to its first (forward) or last
    // focusable descendant: 0, 1 nothing to do, E_FAIL refused.
    virtual HRESULT SetFocus(bool forward);
    // Keeps the layout's tab stop sign in step and moves the focus where the change needs it.
    virtual void SetNotFocusable(bool notFocusable);
    virtual bool HasFocusableChild() const;
    // Closes the children (top level only), hides the control, ends its press, tooltip, pending
    // closes and idle requests, and cuts it from its parent or window.
    virtual HRESULT Detach();
    virtual HRESULT TranslateAccelerator(const RCPtr<LKeyParam>&) { return 1; }
    // The nearest control at or above this one that may hold the focus takes it.
    virtual HRESULT TakeFocus(const RCPtr<LControl>& child);
    // Press, release and move hooks.
    virtual void OnLeftButtonDown(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnLeftButtonUp(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnMiddleButtonDown(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnMiddleButtonUp(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnRightButtonDown(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnRightButtonUp(const RCPtr<LMouseButtonParam>&) {}
    virtual void OnMouseMoved(const RCPtr<LPointWithModifiersParam>&) {}
    // The wheel hooks: 1 when not handled.
    virtual HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>&) { return 1; }
    virtual HRESULT OnHorizontalWheel(const RCPtr<LMouseWheelParam>&) { return 1; }
    virtual HRESULT OnClick(const RCPtr<LMouseButtonParam>& param);
    virtual HRESULT OnLeftClick(const RCPtr<LMouseButtonParam>& param);
    virtual HRESULT OnMiddleClick(const RCPtr<LMouseButtonParam>& param);
    // Shows the context menu after "NID_RIGHT_CLICK".
    virtual HRESULT OnRightClick(const RCPtr<LMouseButtonParam>& param);
    virtual void BeforeLeftClick(const RCPtr<LMouseButtonParam>&) {}
    virtual void BeforeMiddleClick(const RCPtr<LMouseButtonParam>&) {}
    virtual void BeforeRightClick(const RCPtr<LMouseButtonParam>&) {}
    // The next child after child in tab order that accepts input, wrapping; null when none.
    virtual RCPtr<LControl> GetNextFocusableChild(const LControl* child, bool backward) const;
    // The focused control's own key handling: 1 when not handled.
    virtual HRESULT HandleKey(const RCPtr<LKeyParam>&) { return 1; }
    // Offers a child's unhandled key to the other children registered for "NID_SIBLING_KEY";
    // 0 when one handled it, else 1.
    virtual HRESULT OnSiblingKeyNavigation(const RCPtr<LKeyParam>& key);
    // A child's unhandled key: the siblings, then the window's and the application's hot keys.
    virtual HRESULT DispatchKey(const RCPtr<LKeyParam>& key);
    // The order (indexes of registrations) in which the siblings are offered a key, served
    // from the last entry to the first.
    virtual void OrderSiblingKeyClients(const RCPtr<LKeyParam>& key,
                                        const LNotificationDistributor::ClientPoolRCPtr& clients,
                                        std::vector<int32_t>& order);

    bool CanTakeFocus() const;
    // A focus candidate: it can take the focus, or has a child that can (CanTakeFocus() ||
    // HasFocusableChild()).
    bool IsFocusCandidate() const;
    // With ancestors: whether a not-focusable control is met going up before a control without
    // parent or a focus scope.
    bool IsUnfocusable(bool withAncestors) const;
    RCPtr<LControl> GetFocusedChild() const;
    RCPtr<LControl> GetFirstFocusableChild(bool last = false) const;
    RCPtr<LControl> GetLastFocusableChild() const { return GetFirstFocusableChild(true); }
    // A descendant below child took the focus: 1, or 0 when the chain was already there.
    int32_t OnChildFocused(const RCPtr<LControl>& child);
    bool HasFocus() const { return StateBit(kConditionHasFocus); }
    bool ContainsFocus() const { return StateBit(kConditionContainsFocus); }
    bool HasOrContainsFocus() const { return StateBit(kConditionHasFocus | kConditionContainsFocus); }
    void SetFocusScope(bool scope) { focusScope_ = scope; }
    bool IsFocusScope() const { return focusScope_; }
    // The control consumes Tab itself (create parameter "WANTS_TAB").
    bool WantsTab() const { return wantsTab_; }
    void SetWantsTab(bool wants) { wantsTab_ = wants; }
    // Offers the notch to the control and then up the tree; 1 when nobody handled it, -1 for
    // a null parameter.
    HRESULT RouteMouseWheel(const RCPtr<LMouseWheelParam>& param);
    // The key bindings from the table's "LHK." entries; a control with bindings listens for
    // sibling keys on its parent and on itself.
    HRESULT LoadKeyBindings(const LStringTable* table);
    NHRESULT HandleSiblingKey(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // The first key bound to the command; the empty key code when none.
    KeyCode FindKeyBinding(const WideString& command) const;
    uint32_t GetKeyBindingCode(const WideString& command) const;
    HRESULT SetMouseCursor(CursorHandle cursor);
    // Sets the control's cursor (the arrow without one); answers the cursor in effect before.
    CursorHandle ApplyMouseCursor();
    bool IsHovered() const { return StateBit(kConditionMouseOver); }
    // Press tracking runs: a button was pressed here and the control holds the capture.
    bool IsPressed() const { return StateBit(kConditionCaptured); }
    // Down and drag flags of the buttons 1 left, 2 middle, 4 right.
    bool IsButtonDown(int32_t button) const;
    bool IsButtonDragging(int32_t button) const;
    void SetHitTestExcluded(bool excluded) { hitExcluded_ = excluded; }

    // --- drag tracking ---------------------------------------------------------------------
    // Mode 0 none, 1 move the control, 6 kinetic scrolling; any other mode (3) leaves the
    // control where it is and tracks the delta for OnDragMove to apply; axes bit 0 x, bit 1 y.
    virtual HRESULT SetDragBehavior(int32_t mode, int32_t axes);
    virtual HRESULT BeginDrag();
    virtual HRESULT UpdateDragPosition();
    virtual HRESULT TrackDrag(const RCPtr<LPointWithModifiersParam>& param);
    virtual void OnDragMove(const RCPtr<LPointWithModifiersParam>&) {}
    // Where the drag rectangle's origin may go (the layout offsets it had when the drag began,
    // in scaled units) while a drag of a mode other than 1 and 6 runs; the base allows ±2^52.
    virtual void GetDragLimits(RectD& limits);
    // The pointer's travel since the drag began on the armed axes, held to the drag limits.
    const PointD& GetDragDelta() const { return dragDelta_; }
    virtual HRESULT EndDrag();
    // pointer: root-window coordinates.
    virtual RCPtr<LControl> FindDropTarget(const RCPtr<LControl>& dragged, const PointD& pointer);
    virtual bool AcceptsDrop(const RCPtr<LControl>&) { return false; }
    // Bit 2 larger x, bit 3 smaller x, bit 4 smaller y, bit 5 larger y.
    virtual int32_t GetDragScrollEdges(const RCPtr<LControl>&) { return 0; }
    virtual void OnDragEnter(const RCPtr<LControl>&) {}
    virtual void OnDragOver(const RCPtr<LControl>&, const PointD&) {}
    virtual void OnDragLeave(const RCPtr<LControl>&) {}
    virtual HRESULT OnDrop(const RCPtr<LControl>&) { return E_FAIL; }
    // E_INVALIDARG for a negative threshold.
    HRESULT SetDragThreshold(int32_t pixels);
    int32_t GetDragMode() const { return dragMode_; }
    // Scrolls one axis at velocity pixels per second within [lower, upper] in idle time; the
    // drag target's TrackDrag follows every step. Holds one idle request while it runs.
    HRESULT StartAutoScroll(int axis, double velocity, double upper, double lower, const RCPtr<LControl>& dragTarget);
    // 0 stopped, 1 when the axis was not running.
    HRESULT StopAutoScroll(int axis);
    bool IsAutoScrolling(int axis) const { return autoScroll_[axis & 1].running; }
    double GetAutoScrollVelocity(int axis) const { return autoScroll_[axis & 1].velocity; }
    PointD GetFlingVelocity() const { return flingVelocity_; }
    void SetDeceleration(double pixelsPerSecondSquared) { deceleration_ = pixelsPerSecondSquared; }
    const RCPtr<LControl>& GetDropTarget() const { return dropTarget_; }
    // Every descendant, depth first in child-list order; answers the count.
    uint32_t GetDescendants(RCPtrArray<LControl>& out) const;

    // --- idle requests, context menus, tooltips ------------------------------------------
    // The application's millisecond and seconds clocks (the project clock without one), which
    // timed behaviour of controls is measured with.
    static uint32_t ClockMs();
    static double ClockSeconds();
    // Counted requests for the root window's "NID_IDLE"; registered while the count is above 0.
    HRESULT AddIdleRequest();
    int32_t RemoveIdleRequest();
    int32_t GetIdleRequestCount() const { return idleRequests_; }
    bool IsRegisteredForIdle() const { return static_cast<bool>(idleRegistration_); }
    // Registers the pending requests of this control and its descendants once the tree has a
    // root window with a root control.
    virtual void RegisterIdleRequests();
    NHRESULT OnIdleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    virtual void OnIdle() {}
    void SetContextMenu(const RCPtr<IContextMenuDescriptor>& menu);
    virtual const RCPtr<IContextMenuDescriptor>& GetContextMenu() const { return contextMenu_; }
    HRESULT SetContextMenuReceiver(const RCPtr<LNotificationReceiver>& receiver);
    // Registers (or unregisters) ForwardMenuCommand for the menu's commands that have hot keys.
    void RegisterContextMenuCommands(const RCPtr<IContextMenuDescriptor>& menu, bool doRegister);
    // A popup from the skin's "contextMenu" descriptor, shown at the mouse.
    HRESULT ShowContextMenu(const RCPtr<IContextMenuDescriptor>& menu);
    virtual void OnContextMenuShown(const RCPtr<LControl>&) {}
    // Menus from the "CONTEXT_MENU" entries of the control's string table; answers 1.
    HRESULT GetContextMenuDescriptors(std::vector<RCPtr<IContextMenuDescriptor>>& out) const;
    // A menu command takes the path of its hot key: to the receiver of the hot-key manager that
    // binds it. Answers 1.
    NHRESULT ForwardMenuCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    virtual WideString GetToolTipText() const { return toolTip_; }
    void SetToolTipText(const WideString& text) { toolTip_ = text; }
    void SetToolTipFromParent(bool fromParent) { toolTipFromParent_ = fromParent; }
    bool TakesToolTipFromParent() const { return toolTipFromParent_; }
    virtual HRESULT ShowToolTip(bool show);

    // --- looks, drawing and invalidation, conditions and value mapping -----------------------
    // Looks: one per entry of the skin's look list (an entry may be empty), each with a weight
    // in 0..1. Every look with weight is drawn, at its weight; the look in use is the first
    // one that exists and has weight.
    virtual HRESULT AddLook(const RCPtr<LLook>& look);
    // "Look Index 01:"; derived classes name their look states.
    virtual WideString GetLookName(uint32_t index) const;
    // E_INVALIDARG for an index past the weights; a weight outside 0..1 (or NaN) is ignored,
    // exclusive zeroes every other weight. Invalidates the control when a weight changed.
    HRESULT SetLookWeight(uint32_t index, float weight, bool exclusive);
    virtual HRESULT SetLookByIndex(uint32_t index) { return SetLookWeight(index, 1.0f, true); }
    // The look in use, or -1.
    int32_t GetActiveLookIndex() const;
    // An index inside the list gives that entry (maybe empty); any other the look in use, else
    // the first look that exists, else an empty reference.
    const RCPtr<LLook>& GetLook(int32_t index) const;
    uint32_t GetLookCount() const { return looks_.GetCount(); }
    float GetLookWeight(uint32_t index) const { return index < lookWeights_.size() ? lookWeights_[index] : 0.0f; }
    // A control with an empty look list stands for one plain look of weight 1 covering it:
    // it draws and hit-tests its children once. Otherwise the look list itself.
    uint32_t GetLookSlotCount() const;
    float GetLookSlotWeight(uint32_t index) const;
    // The client rectangle of the look, or (0, 0, width, height) without one.
    RectD GetLookBounds(int32_t index) const;
    // ARGB at the point (own coordinates); 0x00FFFFFF without a look.
    virtual uint32_t GetLookColor(const PointL& point, int32_t index) const;
    // Whether every look with weight is fully transparent at the point (own coordinates).
    virtual bool IsTransparentAt(const PointL& point) const;
    HRESULT SetLookRegion(int32_t index, const RectRegion& region);
    void ClearLookRegion(int32_t index);
    void ClearLookRegions();
    // Look a's region becomes the control's area less look b's region.
    HRESULT CombineLookRegions(int32_t a, int32_t b);
    // An image over the look's client part (none: the image is taken away). E_FAIL without
    // the look, 1 when nothing changed.
    HRESULT SetLookVisual(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, int32_t index, bool replacesClient);
    HRESULT SetAllLooksVisual(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, bool replacesClient);
    HRESULT SetLookTextForegroundPart(const RCPtr<LVisualPart>& part, int32_t index);
    // Whether the look in use shows a label text wider than the room it gives it.
    bool IsLabelTextCut() const;
    // Text boxes: the label text moves with the scroll offset.
    void SetLabelTextScrolls(bool scrolls) { labelTextScrolls_ = scrolls; }

    // Drawing. The region is in root-window coordinates. A clipped control is drawn in the
    // normal pass only, an unclipped one in the unclipped pass only (E_INVALIDARG otherwise);
    // the normal pass appends unclipped children to the deferred list.
    virtual HRESULT Draw(LRenderer& renderer, const RectRegion& region, RCPtrArray<LControl>& deferred,
                         bool unclippedPass);
    // Own drawing below and above the children, in the control's coordinates.
    virtual HRESULT DrawContent(LRenderer&) { return 0; }
    virtual HRESULT DrawOverlay(LRenderer&) { return 0; }
    // Reports a rectangle for repainting: 0 when it went up the tree, 1 when the control (or
    // its clipped extent) is not showing.
    virtual HRESULT Invalidate(const RectD& rootRect, bool clip, const RectD& localRect);
    // A rectangle in the control's own coordinates, grown by one unit on each side.
    virtual HRESULT InvalidateBounds(const RectD& rect, bool clip);
    void InvalidateUnclippedDescendants();
    // Appends the unclipped controls at and below this one; the count appended.
    uint32_t CollectUnclippedDescendants(RCPtrArray<LControl>& list, bool onlyShowing, bool includeSelf);
    // Keeps the unclipped-descendant counts of every ancestor in step. Returns the flag.
    virtual bool SetClip(bool clip);
    bool GetClip() const { return ClipFlag(); }
    // Hiding moves the focus to the parent and reaches the children's conditions.
    virtual bool SetVisible(bool visible);
    virtual void SetEnabled(bool enabled);
    bool IsEnabled(bool recursive) const;
    // Visible with a positive size (and every ancestor too, when recursive).
    bool IsShowing(bool recursive) const;

    // Conditions: the interaction state as a word of bits (kCondition...), announced on every
    // change. The input, focus and drag handling keep the ten state bits; the other three are
    // derived.
    enum Condition : uint32_t {
        kConditionHasFocus = 0x1,
        kConditionContainsFocus = 0x2,
        kConditionMouseOver = 0x4,
        kConditionCaptured = 0x8,
        kConditionLeftPressed = 0x10,
        kConditionMiddlePressed = 0x20,
        kConditionRightPressed = 0x40,
        kConditionLeftDrag = 0x80,
        kConditionMiddleDrag = 0x100,
        kConditionRightDrag = 0x200,
        kConditionEnabled = 0x400,
        kConditionShowing = 0x800,
        kConditionHover = 0x1000,
    };
    uint32_t GetConditions() const;
    // Recomputes the word and announces a change: cursor, drag end, hook, notifications,
    // drag begin, hover re-evaluation, children on an enabled or showing change.
    void UpdateConditions();
    // Any of the ten state bits (0x1 ... 0x200); UpdateConditions when they changed.
    void SetConditionState(uint32_t condition, bool on);
    void SetHoverCondition(bool hover);
    virtual void OnConditionsChanged(const RCPtr<LConditionsParam>&) {}
    // A top-level control that can scroll what it holds takes a window smaller than its size
    // (its window's limits unheeded) and scrolls; any other keeps its size.
    virtual bool ScrollsWhenTheWindowIsSmaller() const { return false; }
    const RCPtr<LConditionsParam>& GetConditionsParam() const { return conditionsParam_; }
    // The last pointer position (parent coordinates), copied into the conditions parameter at
    // every change; press tracking and drag steps keep it.
    void SetLastPointerPosition(const PointD& point) { pointer_ = point; }

    // Value: a normalized position in 0..1 mapped onto min..max, linearly (kind 0) or
    // exponentially (kind 1, both bounds above 0).
    virtual double SetValue(double normalized);
    virtual void OnValueChanged() {}
    virtual HRESULT SetValueMapping(double minimum, double maximum, int32_t kind);
    // The mapping in force, so that one bound can change while the other and the kind stay.
    void GetValueMapping(double& minimum, double& maximum, int32_t& kind) const
    {
        minimum = minimum_;
        maximum = maximum_;
        kind = mapping_;
    }
    double NormalizedToValue(double normalized) const;
    double ValueToNormalized(double value) const;
    double SetScaledValue(double value);
    double GetValue() const { return value_; }
    // The mapping's bounds and kind, as SetValueMapping stored them.
    double GetMinimumValue() const { return minimum_; }
    double GetMaximumValue() const { return maximum_; }
    int32_t GetValueMappingKind() const { return mapping_; }

    // --- object model ----------------------------------------------------------------------
    // The child of that name, searched from the last child, or a shared empty reference.
    const RCPtr<LControl>& GetChild(const WideString& name) const;
    // The child's position in order 0, 1 or 2, searched from the end; -1 when it is not a child.
    int32_t GetChildIndex(const LControl* child, int32_t order) const;
    // The topmost ancestor; the control itself when it has no parent.
    RCPtr<LControl> GetTopLevelControl() const;
    // Closes what the control owns; the base asks every child, last first.
    virtual void CloseChildren();
    // The control's private string table (may be empty).
    virtual RCPtr<LStringTable> GetStringTable() const { return stringTable_; }
    void SetStringTable(const RCPtr<LStringTable>& table) { stringTable_ = table; }
    // The text of an id in the string table, in the table's language; empty without a table or
    // without that entry.
    WideString GetString(const char16_t* id) const;
    // Clipboard edits (kind 0 delete, 1 cut, 2 copy, 3 paste) go to the edit target of the
    // focused control: the nearest control, from it upwards, that reports itself as one.
    virtual bool IsEditTarget() const { return false; }
    virtual RCPtr<LControl> GetEditTarget();
    virtual bool CanPerformEdit(int32_t) { return false; }
    // Edit targets override it; the base raises a logic error, so callers ask CanPerformEdit.
    virtual HRESULT PerformEdit(int32_t kind);
    // Receives the rectangle within which a dragged control may move, and may change it.
    virtual void AdjustDragBounds(RectD&) {}
    // The link through which a menu calls this control back, made on first use.
    const RCPtr<LMenuItemUpdater>& GetMenuItemUpdater();
    // Asked through the updater by a menu each time it shows, for every entry (menu, its index
    // there, its command): the control may change the entry's state in info. 1: no change.
    virtual HRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t, const WideString&, LMenuItemInfo&)
    {
        return 1;
    }

    // --- fonts and positions -------------------------------------------------------------
    // Derives the control's font from its base font (the parent's when the control inherits
    // it, else the one its descriptor gives, else the framework's default): an empty name
    // takes the base's name, style -1 its style; a size of 0 or less, or a size given as a
    // factor, is relative to the base's size; an absolute size is scaled by the root window's
    // scale and the own scale. The result of SetFontObject.
    HRESULT SetFont(const WideString& name, float size, int32_t style, bool sizeIsFactor);
    // Takes a font as it is (E_INVALIDARG for none; 1 when it equals the current one), gives
    // it to the label look, re-derives the children's fonts and lays the control out again.
    HRESULT SetFontObject(const RCPtr<LFont>& font);
    // Called when the font changed.
    virtual void OnFontChanged() {}
    // Re-derives a derived font for the current scale; the children follow.
    virtual HRESULT UpdateScale();
    const RCPtr<LFont>& GetFontReference() const { return font_; }
    // The font a relative derivation starts from when the control does not inherit its
    // parent's (the effective font of the control's descriptor).
    void SetBaseFont(const RCPtr<LFont>& font) { baseFont_ = font; }
    void SetInheritFont(bool inherit) { inheritFont_ = inherit; }
    // The same value as GetRootPosition, formed from the parent's; 0.
    HRESULT GetRootPositionRecursive(PointD& position) const;
    // The mouse in the control's content coordinates; (0, 0) without a root window.
    void GetMousePositionInControl(PointL& point) const;

    // --- descriptors ----------------------------------------------------------------------
    // The creator of control class T, as the control factory registers it: constructs the
    // control as a child of parent (or top-level for root), named after the descriptor, and
    // runs the creation sequence: string table, descriptor, children, Initialize, layout.
    template <class T>
    static RCPtr<LControl>& Create(RCPtr<LControl>& result, const RCPtr<LControl>& parent,
                                   const RCPtr<LControlDescriptor>& descriptor, const RCPtr<LRootWindow>& root)
    {
        const bool sortParent = NeedsSortAfterCreate(parent, *descriptor);
        RCPtr<LControl> control(new T(parent, descriptor->GetName()));
        control->RunCreationSequence(descriptor, root.Get(), sortParent);
        result = control;
        return result;
    }
    // A private copy of the descriptor's string table (language kept, English second).
    void InitStringTable(const RCPtr<LControlDescriptor>& descriptor);
    // Takes the descriptor's layout, looks, font and text; on a created control (a skin
    // change) the children are matched by name, reused and re-applied. S_OK (E_INVALIDARG for none).
    virtual HRESULT ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor);
    // A new skin was applied to the living control (a skin change, the designer's update): called
    // on every control re-applied, after its children, then on the ancestors of the control the
    // change started at. The new skin's flags replaced what code had set on the controls (enabled,
    // visible): a control that sets such state on its children puts it back here.
    virtual void OnSkinApplied() {}
    // Creates the sub-controls that are not deferred. 0.
    virtual int32_t CreateChildren(const RCPtr<LControlDescriptor>& descriptor);
    // The sub-control's "DEFER_CREATE" parameter is true.
    static bool IsDeferredCreate(const LControlDescriptor& sub);
    // The child of that name, created first from the descriptor when it was deferred; null
    // when the descriptor has no such sub-control.
    RCPtr<LControl> GetOrCreateChild(const WideString& name);
    // Derived classes call the base first, then find their children. 0.
    virtual int32_t Initialize();
    virtual void ApplyCreateParams();
    // Re-applies (existing child) or creates (none) a child from a descriptor: 1 for an existing
    // child without descriptor, E_FAIL for neither, else S_OK or the SetParent result.
    virtual HRESULT CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor);
    // Derived classes lay out their items here. 0.
    virtual HRESULT UpdateLayout() { return 0; }
    // Whether the root window should move to the rectangle (1: yes). 0.
    virtual int32_t QueryWindowRect(RectD&) { return 0; }
    const RCPtr<LControlDescriptor>& GetDescriptor() const { return descriptor_; }
    bool IsReapplying() const { return reapplying_; }
    // The font the descriptor asks for, relative to the inherited base font; applied through SetFont.
    struct FontRequest {
        WideString family;
        float size = 0.0f;
        int32_t style = -1;
        bool sizeIsRelative = false;
        bool inheritsFromParent = false;
    };
    const FontRequest& GetFontRequest() const { return fontRequest_; }
    // Create-parameter flags: true only for "true", any letter case, blanks around ignored.
    static bool IsTrueFlag(const WideString& text);

protected:
    ~LControl() override;
    // A key nobody in the tree took: the window's hot keys, then the application's.
    void PassKeyToHotKeys(const RCPtr<LKeyParam>& key);

private:
    // CanTakeFocus without the question whether a child could take it instead.
    bool CanHoldFocusItself() const;
    // Every look, last to first, takes the font for its label text.
    void GiveLooksFont(const RCPtr<LFont>& font);
    // Every look, last to first, takes the control's text as its label; drawn at the next paint.
    void GiveLooksText();
    void AdjustUnclipped(int32_t delta);
    bool PassFocusUp(const RCPtr<LKeyParam>& key);
    LLayoutDescriptor& EnsureLayout();
    bool ClipFlag() const { return !layout_ || layout_->clip; }
    double GetChildrenExtent(int axis, const WideString& reference) const;
    bool ApplySizeLimit(bool minimum, PointD& position, PointD& size, HRESULT& result);
    // The absolute minimum m on an axis, raised to what the label text needs at the proposed size.
    double ExpandMinimumForText(int axis, double m, double scale, const PointD& size);
    // Puts the current size, in design units, into the size rule an animation advances.
    void StoreAnimatedSize(int axis);
    // The product of the own scales from this control up, whether a control on the way is not
    // scaled, and the top-level control; remembered until the tree or a scale changes.
    struct ScaleChain {
        uint64_t generation = 0;
        float product = 1.0f;
        bool unscaled = false;
        const LControl* top = nullptr;
    };
    const ScaleChain& GetScaleChain() const;
    static void ScaleChainChanged();
    // The two layout flags from the rules in force; every change of the rules sets them again.
    void UpdateLayoutFlags();

    RCPtr<LNotificationHandler<LControl>> handlers_;
    WideString name_;
    RCPtr<LLayoutDescriptor> layout_;
    bool takesPartInLayout_ = true;
    bool sizeDependsOnChildren_ = true;
    RectD bounds_{};
    PointD scroll_{};
    float scale_ = 1.0f;
    int32_t unclipped_ = 0;
    LControl* parent_ = nullptr;
    LRootWindow* rootWindow_ = nullptr;
    ChildControlList children_{*this};
    RCPtrArray<LControl> pendingCloses_;
    int32_t idleRequests_ = 0;
    bool created_ = false;
    bool inSetBounds_ = false;
    bool boundsRecorded_ = false;
    bool scrollChanging_ = false;
    RectD recordedClient_{};
    WideString text_;
    std::array<int32_t, 2> overflow_{0, 0};
    std::array<bool, 2> growing_{false, false};
    std::array<bool, 2> shrinking_{false, false};
    std::array<uint32_t, 2> lastStep_{0, 0};
    bool ignoreHits_ = false;
    // Creation from a descriptor (or code that wants it) makes a control focusable.
    bool notFocusable_ = true;
    bool toolTipFromParent_ = false;
    float opacity_ = 1.0f;
    WideString toolTip_;

    // --- object model ---
    RCPtr<LStringTable> stringTable_;
    // Its reference to this control is counted as an internal reference.
    RCPtr<LMenuItemUpdater> menuItemUpdater_;

    // --- fonts ---
    RCPtr<LFont> baseFont_;
    RCPtr<LFont> font_;
    // How the font was derived, for UpdateScale.
    bool inheritFont_ = false;
    bool fontNameFromBase_ = false;
    bool fontSizeRelative_ = false;
    bool fontStyleFromBase_ = false;
    bool fontSizeIsFactor_ = false;
    float fontFactor_ = 0;

    // --- linear layout ---
    // Where the control last was in its parent's order 0 (checked before use).
    mutable uint32_t indexHint_ = 0;
    mutable ScaleChain scaleChain_;

    // --- descriptors ----------------------------------------------------------------------
    static bool NeedsSortAfterCreate(const RCPtr<LControl>& parent, const LControlDescriptor& descriptor);
    void RunCreationSequence(const RCPtr<LControlDescriptor>& descriptor, LRootWindow* root, bool sortParent);
    void SetPlacementsToFillWindow();
    RCPtr<LControlDescriptor> descriptor_;
    FontRequest fontRequest_;
    bool reapplying_ = false;

    // --- looks, drawing, conditions and value mapping ---
    // Keeps every look at the control's effective scale and size.
    void UpdateLookGeometry();
    // The three groups of clipped children, inside the client rectangle of the look in use.
    void DrawChildren(LRenderer& renderer, const RectRegion& region, RCPtrArray<LControl>& deferred);
    RCPtrArray<LLook> looks_;
    std::vector<float> lookWeights_;
    bool labelTextScrolls_ = false;
    RCPtrArray<LControl> invalidateScratch_;
    bool StateBit(uint32_t bits) const { return (conditionState_ & bits) != 0; }
    // Sets or clears state bits without announcing; the caller runs UpdateConditions.
    void SetStateBits(uint32_t bits, bool on) { conditionState_ = on ? conditionState_ | bits : conditionState_ & ~bits; }
    RCPtr<LConditionsParam> conditionsParam_{new LConditionsParam()};
    // The ten state bits: focus, contains focus, mouse over (hover), captured (press
    // tracking), pressed and drag per button.
    uint32_t conditionState_ = 0;
    bool hoverFromOutside_ = false;
    PointD pointer_{};
    // The control's own cursor and the one in effect when the pointer entered.
    CursorHandle cursor_ = nullptr;
    CursorHandle savedCursor_ = nullptr;
    double value_ = 0;
    double minimum_ = 0;
    double maximum_ = 0;
    int32_t mapping_ = 0;

    // --- input, drag and idle state -----------------------------------------------------------
    struct AutoScrollAxis {
        bool running = false;
        double startTime = 0;
        double velocity = 0;
        double lower = 0;
        double upper = 0;
        RCPtr<LControl> target;
    };
    void SendEvent(const char16_t* id, const ConstRCPtr<LRefCountedObject>& parameter);
    void StepAutoScroll(int axis);
    // Ends the idle registrations of this control and its descendants with their window; the
    // counts stay, and RegisterIdleRequests registers them with the next window.
    void DropIdleRegistrations();
    // The window the idle request is registered with is the control's own: the control's
    // reference to it counts as one of the window's internal references, else a window whose
    // tree has a request pending would never see its last outside reference go and would keep
    // itself and the tree alive. Remember counts the new reference; Forget uncounts it and
    // hands it to the caller (null when there is none).
    void RememberIdleRegistration(const NotificationDistributorRCPtr& distributor);
    NotificationDistributorRCPtr ForgetIdleRegistration();
    PointD PointerInParent(const LPointWithModifiersParam& param) const;
    bool hitExcluded_ = false;
    bool focusScope_ = false;
    bool wantsTab_ = false;
    RCPtr<LMouseButtonParam> lastLeftPress_;
    PointD pressPoint_{};
    int32_t dragMode_ = 0;
    int32_t dragAxes_ = 0;
    int32_t dragThreshold_ = 1;
    uint32_t moveTime_ = 0;
    uint32_t previousMoveTime_ = 0;
    uint32_t pressTime_ = 0;
    uint32_t releaseTime_ = 0;
    PointD flingVelocity_{};
    std::array<bool, 2> fling_{false, false};
    RCPtr<LGlobalHotKeyManager> keyBindings_;
    PointD startSize_{};
    PointD startParentScroll_{};
    RectD dragRect_{};
    bool clipWasOff_ = false;
    std::array<bool, 2> dockedBefore_{false, false};
    RCPtr<LControl> dropTarget_;
    PointD dragOffset_{};
    PointD dragDelta_{};
    std::array<AutoScrollAxis, 2> autoScroll_{};
    double deceleration_ = 1000.0;
    NotificationDistributorRCPtr idleRegistration_;
    RCPtr<IContextMenuDescriptor> contextMenu_;
    RCPtr<LNotificationReceiver> contextMenuReceiver_;
};

} // namespace HY
