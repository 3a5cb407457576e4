// The FIFO text panel: a scrolling log view over a bounded ring of text lines, oldest at the top
// and newest at the bottom, shown through a pool of read-only text boxes one line high each, so
// that only as many boxes exist as fit the view however many lines are stored. Lines may carry
// style escapes. Whole lines are selected with the mouse (dragging past the view scrolls it),
// and the context menu clears the store, selects all, clears the selection or copies the visible
// text of the selected lines. Refreshes are paced on idle ticks: 100 ms after the last change,
// or 250 ms after the last refresh while changes keep coming.
//
// Everything runs on the UI thread: AppendLine stores a line from it. Another thread hands its
// lines to the UI thread first (a posted notification whose handler appends them); the panel
// holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/System/Stopwatch.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

class LFiFoTextPanel : public LPanel {
public:
    static constexpr uint32_t kQuietDelayMs = 100;
    static constexpr uint32_t kMaximumDelayMs = 250;
    // Drag scrolling steps one line at a time, at most this often.
    static constexpr int64_t kDragScrollIntervalUs = 100000;
    // The lines a panel keeps unless its owner asks for another number.
    static constexpr uint32_t kDefaultMaxLines = 1;

    explicit LFiFoTextPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // --- the store ---------------------------------------------------------------------------
    // Stores the line as the newest; when the store is full the oldest line leaves it (and the
    // selection). The view follows at the next paced refresh. UI thread only. E_INVALIDARG for
    // an empty line object.
    HRESULT AppendLine(const WideString& text);
    HRESULT AppendLine(const RCPtr<LTaggableObject>& line);
    // Keeps at most maxLines lines (at least 1); the oldest lines beyond it leave the store. The
    // ring has one slot more than that, so that a full store and an empty one differ.
    HRESULT SetMaxLines(uint32_t maxLines);
    uint32_t GetMaxLines() const { return GetCapacity() - 1; }
    uint32_t GetCapacity() const { return store_.GetCount(); }
    uint32_t GetLineCount() const;
    // The line in the slot, or empty.
    const RCPtr<LTaggableObject>& GetStoredLine(uint32_t index) const;
    // The ring index of the newest line, -1 when the store is empty.
    int32_t GetNewestIndex() const;
    // Runs once after the next refresh (say, to scroll to a line that refresh shows).
    void AddDeferredAction(std::function<void()> action) { deferred_.push_back(std::move(action)); }
    // Empties the store as the menu's "Clear" does: "NID_ITEMS_CLEARED", no selection.
    void Clear();

    // --- pool and view -----------------------------------------------------------------------
    // Binds the template text box "TextBox0000" and builds the pool.
    virtual void InitTextControls();
    // As many boxes as the view needs, stacked from the bottom up; a refresh is pending.
    void UpdateTextBoxPool();
    // The boxes show the lines in view; 1 when a refresh is already running.
    HRESULT RefreshTextBoxes();
    // line x the line size on the axis (vertical: true). 0.
    HRESULT ScrollToLine(int32_t line, bool vertical);
    // The pool's box under the point (the panel's own coordinates, at x = 5); null when none.
    RCPtr<LTextBox> GetTextBoxAt(const PointL& point) const;
    virtual bool IsScrolledToEnd() const;
    const RCPtrArray<LTextBox, 1, 0>& GetTextBoxPool() const { return pool_; }
    bool IsRefreshPending() const { return refreshPending_; }
    void SetFollowEnd(bool follow) { followEnd_ = follow; }

    // --- selection ----------------------------------------------------------------------------
    virtual HRESULT ClearSelection();
    virtual HRESULT SelectAll();
    virtual HRESULT SelectLine(int32_t index);
    // E_INVALIDARG when the index was not selected.
    virtual HRESULT DeselectLine(int32_t index);
    virtual HRESULT SelectRange(uint32_t first, uint32_t last);
    virtual HRESULT ToggleLine(int32_t index);
    bool IsLineSelected(int32_t index) const;
    const std::vector<uint32_t>& GetSelection() const { return selection_; }
    // The visible text of the selected lines, each followed by a line feed, on the clipboard. 0.
    HRESULT CopySelection();
    // Whether the pointer drag scrolls: 0 no, 1 up, 2 down.
    int32_t GetDragScroll() const { return dragScroll_; }

    const RCPtr<LMenuDescriptor>& GetContextMenuDescriptor() const { return menu_; }
    NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);

    // --- LControl -------------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    int32_t Initialize() override;
    // The control base's step for a tree that joins a root window: the pool is built then.
    void RegisterIdleRequests() override;
    // The end of a change of the panel's bounds: the scroll view's step, then the pool.
    void UpdateScrollExtent() override;
    HRESULT OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) override;
    // The paced refresh, drag scrolling and the deferred actions; the idle request is held only
    // while one of them waits.
    void OnIdle() override;
    HRESULT Detach() override;
    HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& param) override;
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
    bool IsEditTarget() const override { return true; }
    // Copy only.
    bool CanPerformEdit(int32_t kind) override;
    HRESULT PerformEdit(int32_t kind) override;
    // The selection's highlight over the boxes.
    HRESULT DrawOverlay(LRenderer& renderer) override;
    // The boxes give back the references through which they reach the panel.
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LFiFoTextPanel() override = default;

private:
    // A box of the pool: read-only, the panel's menu, the panel as its menu receiver (counted as
    // an internal reference), passive to the pointer.
    void AdoptTextBox(const RCPtr<LTextBox>& box);
    // Takes the box's link back to the panel away again.
    void ReleaseTextBox(const RCPtr<LTextBox>& box);
    // The store index in the box's tag; -1 when it has none.
    static int32_t TagIndex(const LControl& box);
    void MarkChanged();
    void SetRefreshPending();
    void HoldIdle();
    void DropSlot(uint32_t index);

    RCPtr<LNotificationHandler<LFiFoTextPanel>> handlers_;
    RCPtrArray<LTextBox, 1, 0> pool_;
    RCPtr<LLayoutDescriptor> templateLayout_;
    RCPtrArray<LTaggableObject, 1, 0> store_;
    int32_t write_ = 0;
    int32_t read_ = 0;
    uint32_t lastChange_ = 0;
    uint32_t lastRefresh_ = 0;
    bool refreshPending_ = false;
    uint32_t quietDelay_ = kQuietDelayMs;
    uint32_t maximumDelay_ = kMaximumDelayMs;
    bool followEnd_ = true;
    int32_t anchorLine_ = -1;
    int32_t currentLine_ = -1;
    std::vector<uint32_t> selection_;
    Stopwatch dragStopwatch_;
    int32_t dragScroll_ = 0;
    std::vector<std::function<void()>> deferred_;
    RCPtr<LMenuDescriptor> menu_;
    bool idleHeld_ = false;
};

} // namespace HY
