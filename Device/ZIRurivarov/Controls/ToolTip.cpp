#include "Device/ZIRurivarov/Controls/ToolTip.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"

namespace HY {

namespace {

// When a shown tooltip of this process was last hidden. One value for all tooltips: the next
// tooltip, whichever control it belongs to, reads it. UI thread only. A time that was never set
// does not count as recent, whatever the clock reads (it wraps every 49.7 days).
struct LastToolTipHide {
    bool set = false;
    uint32_t time = 0;
};
LastToolTipHide g_lastToolTipHide;

int32_t ToolTipRound(double value) { return static_cast<int32_t>(std::lround(value)); }

} // namespace

void LToolTip::ForgetLastHide() { g_lastToolTipHide = {}; }

void LToolTip::ApplyCreateParams() { SetNotFocusable(true); }

HRESULT LToolTip::UpdateLayout()
{
    SetVisible(false);
    return 0;
}

void LToolTip::Show()
{
    RCPtr<LControl> self(this);
    if (LRootWindow* root = GetRootWindow()) {
        const PointL client = root->GetClientSize();
        LLayoutDescriptor::SizeLimitRule minimum;
        LLayoutDescriptor::SizeLimitRule maximum;
        GetSizeLimits(0, minimum, maximum);
        maximum = {};
        // A window narrower than the margin still leaves the tooltip a width.
        maximum.absOffset = std::max(1, client.x - 8);
        SetSizeLimits(0, minimum, maximum);
    }
    const bool wasHidden = state_ == kHidden;
    const uint32_t now = ClockMs();
    stateTime_ = now;
    // Differences of the 32-bit millisecond clock are taken unsigned, so they survive its wrap.
    if (g_lastToolTipHide.set && now - g_lastToolTipHide.time < kQuickShowMs)
        ShowNow(now);
    else
        state_ = kWaiting;
    // One request while the tooltip is waiting or shown; Hide gives it back.
    if (wasHidden)
        AddIdleRequest();
}

void LToolTip::ShowNow(uint32_t now)
{
    state_ = kShown;
    stateTime_ = now;
    Place();
    SetVisible(true);
}

void LToolTip::OnIdle()
{
    const uint32_t now = ClockMs();
    if (state_ == kWaiting && now - stateTime_ > kShowDelayMs)
        ShowNow(now);
    else if (state_ == kShown && now - stateTime_ > kVisibleMs)
        Hide();
}

void LToolTip::Hide()
{
    RCPtr<LControl> self(this);
    if (state_ != kHidden) {
        state_ = kHidden;
        RemoveIdleRequest();
    }
    // Only a tooltip the user could see makes the next one quick.
    if (IsShowing(false))
        g_lastToolTipHide = {true, ClockMs()};
    LControl* parent = GetParent();
    if (parent == nullptr)
        return;
    const RCPtrArray<LControl>& pending = parent->GetPendingCloses();
    for (uint32_t i = 0; i < pending.GetCount(); ++i) {
        if (pending[i].Get() == this)
            return;
    }
    RCPtr<LControl>(parent)->CloseChild(self);
}

void LToolTip::Place()
{
    LRootWindow* root = GetRootWindow();
    LControl* parent = GetParent();
    if (root == nullptr || parent == nullptr)
        return;
    // The size the rules give now: the text may have changed since the last layout pass.
    RecalculateBounds();
    const PointL mouse = root->GetMousePosition();
    const RectL client = root->GetClientRect();

    // The room on each axis, in client coordinates: the client area, cut to the work area of its
    // monitor, so that a window partly off the screen still shows the whole tooltip.
    int32_t low[2] = {0, 0};
    int32_t high[2] = {client.width, client.height};
    if (LFrameworkApp* app = LFrameworkApp::GetApplication()) {
        const RectL work = app->GetWorkArea(client);
        if (work.width > 0 && work.height > 0) {
            low[0] = std::max(low[0], work.x - client.x);
            low[1] = std::max(low[1], work.y - client.y);
            high[0] = std::min(high[0], work.x + work.width - client.x);
            high[1] = std::min(high[1], work.y + work.height - client.y);
        }
    }

    // Where the parent's content starts in root-window coordinates: its own position up the
    // tree, its look's client offset and its scroll offset (children are laid out from there).
    PointD parentRoot;
    parent->GetRootPositionRecursive(parentRoot);
    const RectD look = parent->GetLookBounds(-1);
    const PointD scroll = parent->GetScrollOffset();
    const double origin[2] = {parentRoot.x + look.x - scroll.x, parentRoot.y + look.y - scroll.y};
    const double scrollOf[2] = {scroll.x, scroll.y};
    const int32_t size[2] = {ToolTipRound(GetWidth()), ToolTipRound(GetHeight())};
    const int32_t pointer[2] = {mouse.x, mouse.y + kPointerGap};

    for (int axis = 0; axis < 2; ++axis) {
        int32_t p = pointer[axis];
        if (p + size[axis] > high[axis])
            p = high[axis] - size[axis];
        if (p < low[axis])
            p = low[axis];
        LLayoutDescriptor::PositionRule position;
        LLayoutDescriptor::SizeRule sizeRule;
        GetPlacement(axis, position, sizeRule);
        position.anchor = 0.0f;
        position.reference = LLayoutDescriptor::Client;
        position.referenceName = WideString();
        position.relOffset = 0.0f;
        // A docked control keeps its place in view: the layout adds the scroll offset back.
        position.absOffset = p - ToolTipRound(origin[axis]) - (position.docked ? scrollOf[axis] : 0.0);
        SetPlacement(axis, position, sizeRule);
    }
}

} // namespace HY
