/*
 * Keeps text lines in a ring and shows the part in view through a small pool of text boxes that
 * are refilled instead of created per line. Appending, clearing or scrolling only marks a refresh
 * as pending and asks for idle ticks; OnIdle later runs RefreshTextBoxes, which writes text and a
 * slot-index tag into each box it fills. Mouse handling, highlighting and drag scrolling read
 * those tags to get from a box back to its slot. The selection holds slot numbers, not display
 * positions, and must stay sorted and without duplicates because it is searched by bisection. The
 * menu and the pool must exist before any of this shows.
 */
#include "Device/ZIRurivarov/Controls/FiFoTextPanel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/FontText.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

// The context menu: label and command; "-" is a separator.
struct FiFoMenuRow {
    const char16_t* label;
    // Null for a separator, which is why Initialize skips such a row before it registers a
    // handler.
    const char16_t* notificationId;
};
// Initialize registers each id here for OnMenuCommand, which compares the ids by text, so a new
// command row also needs a branch there.
constexpr FiFoMenuRow kFiFoMenuRows[] = {
    {u"Clear", u"NID_CLEAR_FIFO_PANEL_REQ"},
    {u"-", nullptr},
    {u"Select All", u"NID_SELECT_ALL_FIFO_PANEL_REQ"},
    {u"Clear Selection", u"NID_CLEAR_SELECTION_FIFO_PANEL_REQ"},
    {u"Copy Selection", u"NID_COPY_SELECTION_FIFO_PANEL_REQ"},
};

// Read as ARGB: white at alpha 0x30, that is 48 of 255, so the text under the highlight stays
// readable.
constexpr uint32_t kFiFoHighlight = 0x30FFFFFF;
// A view of a pathological height over a template one unit high must not create boxes without
// end.
constexpr uint32_t kFiFoMaxPool = 4096;
// The mouse modifiers a selection gesture looks at (the side bits come with them).
constexpr int32_t kFiFoModifiers = KeyCode::kCtrl | KeyCode::kShift | KeyCode::kAlt | KeyCode::kCmd;

// Refreshing one panel never nests inside another refresh; UI thread only.
bool g_fifoRefreshing = false;

// Rounds to the nearest integer, halves away from zero: 12.5 gives 13 and -0.5 gives -1.
int32_t FiFoRound(double v) { return static_cast<int32_t>(std::lround(v)); }

} // namespace

// The ring gets one slot more than the lines it may keep. No boxes are made here; they wait for
// Initialize or for the tree to join a root window.
LFiFoTextPanel::LFiFoTextPanel(const RCPtr<LControl>& parent, const WideString& name)
    : LPanel(parent, name), store_(kDefaultMaxLines + 1)
{
}

// --- the store -----------------------------------------------------------------------------------

uint32_t LFiFoTextPanel::GetLineCount() const
{
    // Negative once the writer has wrapped and the reader has not. With capacity 5, read_ 3 and
    // write_ 1 the difference is -2, and adding 5 gives the three lines in slots 3, 4 and 0.
    const int32_t count = write_ - read_;
    return static_cast<uint32_t>(count < 0 ? count + static_cast<int32_t>(GetCapacity()) : count);
}

const RCPtr<LTaggableObject>& LFiFoTextPanel::GetStoredLine(uint32_t index) const
{
    // The result is a reference, so an index past the ring needs an empty pointer that outlives
    // the call.
    static const RCPtr<LTaggableObject> kNone;
    return index < store_.GetCount() ? store_[index] : kNone;
}

int32_t LFiFoTextPanel::GetNewestIndex() const
{
    if (GetLineCount() == 0)
        return -1;
    // write_ is the next free slot, so the newest line sits just before it; at write_ 0 that is
    // the ring's last slot.
    return write_ == 0 ? static_cast<int32_t>(GetCapacity()) - 1 : write_ - 1;
}

void LFiFoTextPanel::DropSlot(uint32_t index)
{
    store_[index] = nullptr;
    // A slot that no longer holds its line is no longer selected: the next line stored there is
    // another one.
    const auto found = std::lower_bound(selection_.begin(), selection_.end(), index);
    if (found != selection_.end() && *found == index)
        selection_.erase(found);
}

void LFiFoTextPanel::MarkChanged()
{
    // Restarts the quiet period. Scrolling and clearing call SetRefreshPending directly and leave
    // this time alone, so they do not push a refresh back.
    lastChange_ = ClockMs();
    SetRefreshPending();
}

void LFiFoTextPanel::SetRefreshPending()
{
    refreshPending_ = true;
    HoldIdle();
}

void LFiFoTextPanel::HoldIdle()
{
    // Idle ticks are asked for only while a refresh or a drag scroll waits for them, so that an
    // idle panel costs nothing between frames.
    if (!idleHeld_) {
        // The flag keeps one AddIdleRequest matched by one RemoveIdleRequest, however often a
        // refresh is asked for in between.
        idleHeld_ = true;
        AddIdleRequest();
    }
}

HRESULT LFiFoTextPanel::AppendLine(const WideString& text)
{
    RCPtr<LTaggableObject> line;
    CreateStringItem(line, text);
    return AppendLine(line);
}

HRESULT LFiFoTextPanel::AppendLine(const RCPtr<LTaggableObject>& line)
{
    if (!line)
        return E_INVALIDARG;
    const int32_t capacity = static_cast<int32_t>(GetCapacity());
    // One slot stays free, so read_ equal to write_ can only mean empty. With capacity 4 the
    // fourth append finds three lines, 3 + 1 >= 4, and drops the oldest first.
    if (GetLineCount() + 1 >= GetCapacity()) {
        // Full: the oldest line leaves to make room.
        DropSlot(static_cast<uint32_t>(read_));
        read_ = (read_ + 1) % capacity;
    }
    store_[static_cast<uint32_t>(write_)] = line;
    write_ = (write_ + 1) % capacity;
    MarkChanged();
    return 0;
}

HRESULT LFiFoTextPanel::SetMaxLines(uint32_t maxLines)
{
    // Zero becomes one line. The upper limit leaves room for the extra slot: maxLines + 1 must
    // still fit the signed 32-bit indices.
    maxLines = std::clamp<uint32_t>(maxLines, 1, INT32_MAX - 1);
    // The lines that stay, oldest first, move to the start of the new ring.
    const uint32_t count = GetLineCount();
    const uint32_t kept = std::min(count, maxLines);
    RCPtrArray<LTaggableObject, 1, 0> ring(maxLines + 1);
    const uint32_t oldCapacity = GetCapacity();
    std::vector<uint32_t> selection;
    for (uint32_t i = 0; i < kept; ++i) {
        // Skips the count - kept oldest lines. With read_ 4, five lines, three kept and an old
        // capacity of 6, the sources are slots 0, 1 and 2, the newest three. The new slots i rise
        // as the loop runs, so the rebuilt selection is sorted without a further step.
        const uint32_t from = (static_cast<uint32_t>(read_) + count - kept + i) % oldCapacity;
        ring[i] = store_[from];
        if (IsLineSelected(static_cast<int32_t>(from)))
            selection.push_back(i);
    }
    store_ = ring;
    read_ = 0;
    // kept is at most maxLines and the ring has maxLines + 1 slots, so the write position needs no
    // wrap here.
    write_ = static_cast<int32_t>(kept);
    selection_ = std::move(selection);
    anchorLine_ = currentLine_ = -1;
    MarkChanged();
    return 0;
}

void LFiFoTextPanel::Clear()
{
    // Receivers of the notification below run arbitrary code; this reference keeps the panel alive
    // until the selection has been cleared.
    RCPtr<LControl> self(this);
    // The slots let go of their lines too, so that nothing of the old store can be selected or
    // copied again.
    for (uint32_t i = 0; i < store_.GetCount(); ++i)
        store_[i] = nullptr;
    write_ = read_ = 0;
    anchorLine_ = currentLine_ = -1;
    SetRefreshPending();
    ConstNotificationRCPtr cleared;
    LNotification::Create(cleared, u"NID_ITEMS_CLEARED", nullptr);
    if (cleared)
        SendNotification(cleared);
    ClearSelection();
}

// --- selection -----------------------------------------------------------------------------------

bool LFiFoTextPanel::IsLineSelected(int32_t index) const
{
    // Boxes without a line report -1; it has to be refused before the cast, which would turn it
    // into a large slot number.
    return index >= 0 && std::binary_search(selection_.begin(), selection_.end(), static_cast<uint32_t>(index));
}

HRESULT LFiFoTextPanel::ClearSelection()
{
    selection_.clear();
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    return 0;
}

HRESULT LFiFoTextPanel::SelectAll()
{
    // Starts from an empty list so that the slots pushed below, in rising order, leave it sorted
    // and free of duplicates.
    ClearSelection();
    for (uint32_t i = 0; i < store_.GetCount(); ++i) {
        if (store_[i])
            selection_.push_back(i);
    }
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    return 0;
}

HRESULT LFiFoTextPanel::SelectLine(int32_t index)
{
    // The index must not be negative; callers here test the box tag first. Inserting at the lower
    // bound keeps the list sorted, and a slot already present is left alone. Nothing is repainted,
    // so the caller invalidates the panel.
    const uint32_t at = static_cast<uint32_t>(index);
    const auto found = std::lower_bound(selection_.begin(), selection_.end(), at);
    if (found == selection_.end() || *found != at)
        selection_.insert(found, at);
    return 0;
}

HRESULT LFiFoTextPanel::DeselectLine(int32_t index)
{
    const uint32_t at = static_cast<uint32_t>(index);
    const auto found = std::lower_bound(selection_.begin(), selection_.end(), at);
    if (found == selection_.end() || *found != at)
        return E_INVALIDARG;
    selection_.erase(found);
    return 0;
}

HRESULT LFiFoTextPanel::SelectRange(uint32_t first, uint32_t last)
{
    if (first > last)
        std::swap(first, last);
    // The bounds are slot numbers and both are included. The end is tested after the step, so a
    // last of the largest uint32_t value ends the loop instead of wrapping i to 0.
    for (uint32_t i = first;; ++i) {
        SelectLine(static_cast<int32_t>(i));
        if (i == last)
            break;
    }
    return 0;
}

HRESULT LFiFoTextPanel::ToggleLine(int32_t index)
{
    // DeselectLine fails exactly when the slot was not selected, and that failure serves as the
    // test for selecting it.
    if (DeselectLine(index) != 0)
        SelectLine(index);
    return 0;
}

HRESULT LFiFoTextPanel::CopySelection()
{
    std::u16string text;
    const ConstRCPtr<LFont> font(GetFontReference().Get());
    // In the order the lines are shown, oldest first: once the ring has wrapped, that is not
    // the order of the slots.
    const uint32_t capacity = GetCapacity();
    const uint32_t count = GetLineCount();
    for (uint32_t place = 0; place < count; ++place) {
        // Turns a place counted from the oldest line into a slot. With capacity 5, read_ 3 and
        // three lines the walk is 3, 4, 0, so a selection of {0, 3} copies slot 3 before slot 0.
        const uint32_t index = (static_cast<uint32_t>(read_) + place) % capacity;
        if (!store_[index] || !std::binary_search(selection_.begin(), selection_.end(), index))
            continue;
        // The visible text: the styled text drops the escapes; its lines join without breaks.
        RCPtr<LFontText> styled(new LFontText(store_[index]->ToString(), font, 0xFFFFFFFF));
        styled->LayoutLines();
        for (const LFontText::ParsedLine& line : styled->GetLines())
            text.append(line.text.GetBuffer(), line.text.GetLength());
        // One line feed per stored line, the last one included, even when the line was parsed into
        // several.
        text.push_back(u'\n');
    }
    // The text goes out once, after the walk, and replaces the clipboard as a whole; without an
    // application or a clipboard the call still returns 0.
    if (LFrameworkApp* app = LFrameworkApp::GetApplication(); app != nullptr && app->clipboard)
        app->clipboard->SetText(ConstRCPtr<LRefCountedObject>(
            ClipboardText::Create(WideString(text.data(), static_cast<int32_t>(text.size())))));
    return 0;
}

bool LFiFoTextPanel::CanPerformEdit(int32_t kind) { return kind == kEditCopy; }

HRESULT LFiFoTextPanel::PerformEdit(int32_t kind)
{
    if (kind == kEditCopy)
        return CopySelection();
    return 1;
}

// --- menu ----------------------------------------------------------------------------------------

NHRESULT LFiFoTextPanel::OnMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return 1;
    // Clear sends a notification of its own, whose receivers may let go of the panel while this
    // handler still runs.
    RCPtr<LControl> self(this);
    const std::u16string_view id(notification->GetID());
    if (id == u"NID_CLEAR_FIFO_PANEL_REQ")
        Clear();
    else if (id == u"NID_CLEAR_SELECTION_FIFO_PANEL_REQ")
        ClearSelection();
    else if (id == u"NID_SELECT_ALL_FIFO_PANEL_REQ")
        SelectAll();
    else if (id == u"NID_COPY_SELECTION_FIFO_PANEL_REQ")
        CopySelection();
    return 1;
}

NHRESULT LFiFoTextPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    // The table is null before Initialize and again after ReleaseInternalReferences, so the helper
    // must be able to take it in that state.
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LFiFoTextPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

// --- creation and the pool -----------------------------------------------------------------------

int32_t LFiFoTextPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    // Has to exist before the menu loop, which registers every command with it.
    handlers_ = RCPtr<LNotificationHandler<LFiFoTextPanel>>(new LNotificationHandler<LFiFoTextPanel>(this));
    menu_ = LMenuDescriptor::Create();
    for (const FiFoMenuRow& row : kFiFoMenuRows) {
        if (std::u16string_view(row.label) == u"-") {
            menu_->InsertSeparator(menu_->GetItemCount());
            continue;
        }
        menu_->InsertNewItem(menu_->GetItemCount(), WideString(row.label), WideString(row.notificationId), true, false);
        ThrowIfFailed(handlers_->RegisterForDirectNotification(&LFiFoTextPanel::OnMenuCommand, row.notificationId));
    }
    // Must come before the pool is built: AdoptTextBox hands GetContextMenu() to each box as it
    // joins.
    SetContextMenu(RCPtr<IContextMenuDescriptor>(menu_.Get()));
    SetAutoClientExtent(1, 0, 0);
    followEnd_ = true;
    refreshPending_ = false;
    quietDelay_ = kQuietDelayMs;
    maximumDelay_ = kMaximumDelayMs;
    // The pool is built once the panel belongs to a root window: now, when it was created in
    // one, else when its tree joins one. It follows every change of the panel's bounds.
    if (GetRootWindow() != nullptr)
        InitTextControls();
    return result;
}

void LFiFoTextPanel::RegisterIdleRequests()
{
    LPanel::RegisterIdleRequests();
    // The empty-pool test keeps a tree that joins a root window again from binding the template
    // twice, and a panel not yet created is left to Initialize.
    if (IsCreated() && pool_.GetCount() == 0 && GetRootWindow() != nullptr)
        InitTextControls();
}

void LFiFoTextPanel::AdoptTextBox(const RCPtr<LTextBox>& box)
{
    box->SetReadOnly(true);
    box->SetContextMenu(GetContextMenu());
    // The box reaches the panel through its menu receiver: a reference of the panel's own
    // structure, taken before it is counted.
    box->SetContextMenuReceiver(RCPtr<LNotificationReceiver>(this));
    AddInternalReference();
    // With the boxes out of hit testing, presses and moves over the text reach the panel's own
    // mouse handlers, which find the box by its rectangle.
    box->SetIgnoreHits(true);
    pool_.Add(box);
}

void LFiFoTextPanel::ReleaseTextBox(const RCPtr<LTextBox>& box)
{
    // Undoes AdoptTextBox in reverse: the internal count is given back while the box still holds
    // its reference, and only then does that reference go.
    DropInternalReference();
    box->SetContextMenuReceiver(nullptr);
}

void LFiFoTextPanel::InitTextControls()
{
    if (pool_.GetCount() != 0)
        return;
    RCPtr<LTextBox> templ(dynamic_cast<LTextBox*>(GetChild(u"TextBox0000").Get()));
    if (!templ)
        ThrowError<std::runtime_error>({"Null Pointer", "Can not find child textBox"});
    // Works on a copy of the template's layout, so the docking set below does not alter the
    // descriptor it came from. UpdateTextBoxPool later derives every box's layout from this copy.
    templateLayout_ = RCPtr<LLayoutDescriptor>(new LLayoutDescriptor(templ->GetLayout()));
    // The boxes keep their place in view as the content scrolls under them.
    templateLayout_->docked[1] = true;
    templ->SetLayoutDescriptor(templateLayout_);
    // The height read on the next line becomes the scroll step, so the bounds have to follow the
    // new layout first.
    templ->RecalculateBounds();
    SetLineMode(1, true, static_cast<int32_t>(templ->GetHeight()));
    UpdateScrollBars();
    // Puts the template at index 0, the bottom place, where the pool code looks for its pattern.
    // UpdateTextBoxPool does nothing while the pool is empty, so this has to precede it.
    AdoptTextBox(templ);
    UpdateTextBoxPool();
}

void LFiFoTextPanel::UpdateTextBoxPool()
{
    // Bounds can change before the template is bound; UpdateScrollExtent then ends up here with
    // nothing to arrange.
    if (pool_.GetCount() == 0 || !templateLayout_)
        return;
    RCPtr<LControl> self(this);
    const RCPtr<LTextBox> templ = pool_[0];
    const double boxHeight = templ->GetHeight();
    const double view = GetClientExtent().height;
    // Rounded up so that a partly visible row gets a box too: a view of 100 over boxes of 18 needs
    // 6. The minimum of 1 keeps the template in the pool at any size.
    uint32_t needed = 1;
    if (boxHeight > 0 && view > boxHeight)
        needed = static_cast<uint32_t>(std::min<double>(std::ceil(view / boxHeight), kFiFoMaxPool));
    const double scale = GetEffectiveScale();
    // Layout offsets are set without the scale, while the measured height includes it: a height of
    // 36 at scale 2 gives a step of 18.
    const double line = scale > 0 ? boxHeight / scale : boxHeight;
    const double top = templateLayout_->position[1].absOffset;
    auto layoutFor = [&](uint32_t i) {
        RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor(*templateLayout_));
        // Index 0 is the lowest box. With six boxes, a step of 18 and top 0, box 0 lies at 90 and
        // box 5 at 0.
        layout->position[1].absOffset = top + (static_cast<double>(needed) - 1 - i) * line;
        return layout;
    };
    // Boxes that stay must move as well, because each offset depends on how many boxes there are.
    for (uint32_t i = 0; i < pool_.GetCount() && i < needed; ++i) {
        pool_[i]->SetLayoutDescriptor(layoutFor(i));
        pool_[i]->RecalculateBounds();
    }
    while (pool_.GetCount() < needed) {
        const uint32_t i = pool_.GetCount();
        const WideString name = WideString::Format(u"TextBox%d", static_cast<int32_t>(i));
        const RCPtr<LLayoutDescriptor> layout = layoutFor(i);
        RCPtr<LControl> made;
        if (const RCPtr<LControlDescriptor>& source = templ->GetDescriptor()) {
            RCPtr<LControlDescriptor> descriptor;
            LControlFactory::CreateSubControl(descriptor, source, layout, name);
            if (const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory())
                factory->CreateControl(made, descriptor, self);
            else
                LControl::Create<LTextBox>(made, self, descriptor, nullptr);
        } else {
            made = RCPtr<LControl>(new LTextBox(self, name));
            made->Initialize();
            made->SetCreated(true);
        }
        RCPtr<LTextBox> box(dynamic_cast<LTextBox*>(made.Get()));
        // A control of another type cannot join the pool. It is detached again and the pool stays
        // shorter; stopping here also keeps the loop from trying the same creation forever.
        if (!box) {
            if (made)
                made->Detach();
            break;
        }
        box->SetLayoutDescriptor(layout);
        box->RecalculateBounds();
        AdoptTextBox(box);
    }
    // Takes boxes from the top of the stack, so the template at index 0 stays. Each one loses its
    // link to the panel before it is detached.
    while (pool_.GetCount() > needed) {
        RCPtr<LTextBox> box;
        pool_.RemoveLast(box);
        ReleaseTextBox(box);
        box->Detach();
    }
    SetRefreshPending();
}

void LFiFoTextPanel::UpdateScrollExtent()
{
    // The base goes first, since the pool size is computed from the client extent.
    LPanel::UpdateScrollExtent();
    UpdateTextBoxPool();
}

HRESULT LFiFoTextPanel::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset)
{
    const HRESULT result = LPanel::OnScrollOffsetChanged(oldOffset, newOffset);
    SetRefreshPending();
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    return result;
}

HRESULT LFiFoTextPanel::ReleaseInternalReferences()
{
    // Each box's counted reference is given back before the base runs. The handler table, built
    // with a pointer to this panel, and the queued actions, which may have captured references, go
    // as well.
    while (pool_.GetCount() != 0) {
        RCPtr<LTextBox> box;
        pool_.RemoveLast(box);
        ReleaseTextBox(box);
    }
    handlers_ = nullptr;
    deferred_.clear();
    return LPanel::ReleaseInternalReferences();
}

// --- view ----------------------------------------------------------------------------------------

bool LFiFoTextPanel::IsScrolledToEnd() const
{
    // Also true when the content is shorter than the view. With a view of 100 and content of 300,
    // the end is reached at offset 200.
    return GetClientExtent().height >= GetClientExtentSize().y - GetScrollOffset().y;
}

HRESULT LFiFoTextPanel::ScrollToLine(int32_t line, bool vertical)
{
    const PointD offset = GetScrollOffset();
    if (vertical)
        SetScrollOffset({offset.x, static_cast<double>(line) * GetLineSize(1)});
    else
        SetScrollOffset({static_cast<double>(line) * GetLineSize(0), offset.y});
    return 0;
}

int32_t LFiFoTextPanel::TagIndex(const LControl& box)
{
    // RefreshTextBoxes stores the slot as an LHolder<int>; a missing tag or one of another type
    // counts as no line.
    const auto* holder = dynamic_cast<const LHolder<int>*>(box.GetTag().Get());
    return holder != nullptr ? holder->Get() : -1;
}

RCPtr<LTextBox> LFiFoTextPanel::GetTextBoxAt(const PointL& point) const
{
    // The boxes are passive to the pointer; the search looks at their rectangles in view.
    const RectD client = GetLookBounds(-1);
    const PointD& scroll = GetScrollOffset();
    for (uint32_t i = 0; i < pool_.GetCount(); ++i) {
        const RectD& b = pool_[i]->GetBounds();
        const double x = client.x + b.x - scroll.x;
        const double y = client.y + b.y - scroll.y;
        // The test uses x = 5 in place of the pointer's x, so only the height picks the line. The
        // lower edge is excluded, so a point on the border of two boxes belongs to one of them.
        if (5 >= x && 5 < x + b.width && point.y >= y && point.y < y + b.height)
            return pool_[i];
    }
    return {};
}

HRESULT LFiFoTextPanel::RefreshTextBoxes()
{
    // The flag is shared by all panels, so a refresh set off from inside another panel's refresh
    // returns 1 as well.
    if (g_fifoRefreshing)
        return 1;
    g_fifoRefreshing = true;
    struct Guard {
        ~Guard() { g_fifoRefreshing = false; }
    } guard;
    RCPtr<LControl> self(this);
    const uint32_t lines = GetLineCount();
    const uint32_t boxes = pool_.GetCount();
    if (boxes == 0)
        return 0;
    const double boxHeight = pool_[0]->GetHeight();
    const double scale = GetEffectiveScale();
    const double line = scale > 0 ? boxHeight / scale : boxHeight;
    const double oldHeight = GetClientExtentSize().y;
    // Has to be read before the extent changes below, which would alter the answer.
    const bool wasAtEnd = IsScrolledToEnd();
    uint32_t filled = 0;
    if (lines < boxes) {
        // Blanks every box first, because the fill below reaches only as many as there are lines.
        // Without a tag a box is ignored by selection and highlight.
        for (uint32_t i = 0; i < boxes; ++i) {
            pool_[i]->SetText(WideString());
            pool_[i]->SetTag(nullptr);
        }
        SetClientExtent({GetClientExtentSize().x, GetClientExtent().height});
        filled = lines;
    } else {
        SetClientExtent({pool_[0]->GetWidth(), static_cast<double>(lines) * line});
        filled = boxes;
    }
    // The view moves only when the content height has changed. Once the ring is full the height
    // stays the same, and new lines move through the boxes at an unchanged offset.
    if (GetClientExtentSize().y != oldHeight && (followEnd_ || wasAtEnd)) {
        const int64_t first = std::max<int64_t>(0, int64_t{lines} - boxes + 1);
        // This refresh fills the boxes for the new offset itself: the move does not ask for
        // another one.
        const bool pending = refreshPending_;
        SetScrollOffset({GetScrollOffset().x, static_cast<double>(first) * GetLineSize(1)});
        refreshPending_ = pending;
    }
    if (filled == 0)
        return 0;
    const int32_t capacity = static_cast<int32_t>(GetCapacity());
    const int64_t top = boxHeight > 0 ? std::llround(GetScrollOffset().y / boxHeight) : 0;
    // Finds the slot for the lowest filled box by stepping back from write_ over the lines hidden
    // below the view. With ten lines in slots 0 to 9, four boxes and top 3, three are hidden and
    // the result is 10 - 3 - 1 = 6, so the boxes show 3 to 6.
    int64_t newest = write_ - std::max<int64_t>(0, int64_t{lines} - boxes - top) - 1;
    // The remainder of a negative number is negative in C++, so the capacity is added before the
    // second one: -1 with capacity 5 becomes 4.
    newest = ((newest % capacity) + capacity) % capacity;
    // With fewer lines than boxes the lowest ones stay blank: two lines in four boxes fill boxes 2
    // and 3, which puts the oldest line at the top.
    uint32_t start = boxes - filled;
    // At the end of a longer log the lowest box is left blank and the newest line goes into the
    // box above it, where it is fully in view.
    if (IsScrolledToEnd() && lines > filled) {
        pool_[0]->SetText(WideString());
        pool_[0]->SetTag(nullptr);
        --filled;
        start = 1;
    }
    int32_t index = static_cast<int32_t>(newest);
    for (uint32_t k = 0; k < filled; ++k) {
        const RCPtr<LTextBox>& box = pool_[start + k];
        const RCPtr<LTaggableObject>& stored = store_[static_cast<uint32_t>(index)];
        box->SetText(stored ? stored->ToString() : WideString());
        if (TagIndex(*box) != index)
            box->SetTag(ConstRCPtr<LRefCountedObject>(LHolder<int>::Create(index).Get()));
        // Going up the pool means going back in time, so the slot steps down and wraps from 0 to
        // the last one.
        index = index == 0 ? capacity - 1 : index - 1;
    }
    return 0;
}

// --- idle ticks ----------------------------------------------------------------------------------

void LFiFoTextPanel::OnIdle()
{
    RCPtr<LControl> self(this);
    const uint32_t now = ClockMs();
    bool refreshed = false;
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 50 is 66 ms. With
    // a line every 20 ms the quiet delay of 100 is never met, and the second test refreshes every
    // 250 ms or so.
    if (refreshPending_ && (now - lastChange_ >= quietDelay_ || now - lastRefresh_ >= maximumDelay_)) {
        refreshPending_ = false;
        lastRefresh_ = now;
        RefreshTextBoxes();
        refreshed = true;
    }
    if (dragScroll_ != 0 && dragStopwatch_.GetElapsed() > kDragScrollIntervalUs) {
        const int32_t index = pool_.GetCount() != 0 ? TagIndex(*pool_[pool_.GetCount() - 1]) : -1;
        if (index >= 0) {
            // The top box shows the line at this place from the oldest; one line up or down.
            const int32_t capacity = static_cast<int32_t>(GetCapacity());
            // The last box in the pool is the topmost, and its slot is turned into a place from
            // the oldest line. With read_ 3, capacity 5 and slot 0 the place is 2.
            const int32_t place = (index - read_ + capacity) % capacity;
            const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(GetLineCount()) -
                                                          static_cast<int32_t>(pool_.GetCount()) + 1);
            const int32_t target = dragScroll_ == 1 ? place - 1 : std::min(place + 1, last);
            // Going up from the oldest line gives -1 and leaves the view where it is. A scroll
            // marks a refresh as pending, and that one updates the tags the next step starts from.
            if (target >= 0)
                ScrollToLine(target, true);
        }
        dragStopwatch_.Start();
    }
    if (refreshed && !deferred_.empty()) {
        // An action may add the next one; that waits for the next refresh.
        std::vector<std::function<void()>> actions = std::move(deferred_);
        deferred_.clear();
        for (std::function<void()>& action : actions)
            action();
    }
    // Tested last, because a drag step or an action above may have asked for another refresh,
    // which still needs the ticks.
    if (idleHeld_ && !refreshPending_ && dragScroll_ == 0) {
        idleHeld_ = false;
        RemoveIdleRequest();
    }
}

HRESULT LFiFoTextPanel::Detach()
{
    // The base gives back every idle request.
    idleHeld_ = false;
    return LPanel::Detach();
}

// --- mouse ---------------------------------------------------------------------------------------

HRESULT LFiFoTextPanel::OnMouseDown(const RCPtr<LMouseButtonParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LPanel::OnMouseDown(param);
    if (!param || result == E_INVALIDARG)
        return result;
    const int32_t modifiers = param->modifiers & kFiFoModifiers;
    if (param->button == 1 && modifiers == 0)
        ClearSelection();
    if (const RCPtr<LTextBox> box = GetTextBoxAt({param->x, param->y})) {
        const int32_t index = TagIndex(*box);
        if (index >= 0) {
            anchorLine_ = currentLine_ = index;
            // A down event's flag marks the second press of a double click.
            if (param->pressed) {
                // A double click selects just its line; with Ctrl the rest of the selection stays.
                // SelectLine then also restores a line that the first Ctrl press had toggled off.
                if (modifiers != KeyCode::kCtrl)
                    ClearSelection();
                SelectLine(index);
            } else if (param->button == 1 && modifiers == KeyCode::kCtrl) {
                ToggleLine(index);
            }
        }
    }
    InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    return result;
}

HRESULT LFiFoTextPanel::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LPanel::OnMouseMove(param);
    if (!param || !IsPressed() || !(IsButtonDown(1) || IsButtonDragging(1)))
        return result;
    const int32_t modifiers = param->modifiers & kFiFoModifiers;
    if (modifiers != 0 && modifiers != KeyCode::kShift)
        return result;
    const int32_t capacity = static_cast<int32_t>(GetCapacity());
    // Slots cannot be compared directly once the ring has wrapped; their distance from the oldest
    // line can.
    auto place = [&](int32_t index) { return (index - read_ + capacity) % capacity; };
    if (const RCPtr<LTextBox> box = GetTextBoxAt({param->x, param->y})) {
        dragScroll_ = 0;
        dragStopwatch_.Stop();
        const int32_t index = TagIndex(*box);
        if (index < 0)
            return result;
        // A plain drag rebuilds the selection on each move, so it shrinks when the pointer turns
        // back; with Shift the range is added to what was there.
        if (modifiers != KeyCode::kShift)
            selection_.clear();
        if (anchorLine_ >= 0) {
            // The lines between the two in the order they are shown, which the ring may wrap.
            const int32_t from = std::min(place(anchorLine_), place(index));
            const int32_t to = std::max(place(anchorLine_), place(index));
            // With read_ 3 and capacity 5, a drag from slot 4 to slot 0 covers places 1 to 2 and
            // selects slots 4 and 0.
            for (int32_t p = from; p <= to; ++p)
                SelectLine((read_ + p) % capacity);
        }
        currentLine_ = index;
        InvalidateBounds({0, 0, GetWidth(), GetHeight()}, GetClip());
    } else if (anchorLine_ >= 0) {
        // Off the boxes: the view scrolls on towards where the drag went.
        const int32_t direction = currentLine_ >= 0 && place(currentLine_) > place(anchorLine_) ? 2 : 1;
        // Started only on leaving the boxes. Restarting on each move would keep putting off the
        // next step while the pointer moves.
        if (dragScroll_ == 0)
            dragStopwatch_.Start();
        dragScroll_ = direction;
        HoldIdle();
    }
    return result;
}

HRESULT LFiFoTextPanel::OnMouseUp(const RCPtr<LMouseButtonParam>& param)
{
    RCPtr<LControl> self(this);
    const HRESULT result = LPanel::OnMouseUp(param);
    // Without an anchor, later moves neither extend the selection nor start a scroll.
    anchorLine_ = -1;
    dragScroll_ = 0;
    dragStopwatch_.Stop();
    SetRefreshPending();
    return result;
}

// --- drawing -------------------------------------------------------------------------------------

HRESULT LFiFoTextPanel::DrawOverlay(LRenderer& renderer)
{
    if (selection_.empty())
        return 0;
    static const RGBAColor kHighlight = RGBAColor::FromARGB(kFiFoHighlight);
    const RectD client = GetLookBounds(-1);
    const PointD& scroll = GetScrollOffset();
    for (uint32_t i = 0; i < pool_.GetCount(); ++i) {
        // Goes by the tags of the last refresh, so the highlight matches the text the boxes show
        // now, even if the store has changed since.
        if (!IsLineSelected(TagIndex(*pool_[i])))
            continue;
        const RectD& b = pool_[i]->GetBounds();
        renderer.FillRect({FiFoRound(client.x + b.x - scroll.x), FiFoRound(client.y + b.y - scroll.y),
                           FiFoRound(b.width), FiFoRound(b.height)},
                          kHighlight, true);
    }
    return 0;
}

} // namespace HY
