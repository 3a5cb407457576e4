/*
 * Decides when a drop-down opens and closes and where it goes, while subclasses show, hide and
 * measure it. A left press passes through SetFocus, OnLeftButtonDown and OnConditionsChanged,
 * which share two flags so that the press that closes an open drop-down does not open it again.
 * PositionDropDown picks the side, and PlaceDropDownHorizontally keeps the drop-down inside the
 * top-level control. Many methods hold a reference to the control first, since focus and
 * open-state changes run code that may release it.
 */
#include "Device/ZIRurivarov/Controls/DropDownControl.h"

#include <algorithm>
#include <cmath>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {

namespace {

// Key words compared whole: any modifier makes another key.
constexpr uint32_t DropDownKey(uint32_t virtualKey) { return KeyCode::kVirtualKeyFormBit | (virtualKey << 16); }
constexpr uint32_t kDropDownKeyDown = DropDownKey(0x28);
constexpr uint32_t kDropDownKeyReturn = DropDownKey(0x0D);
constexpr uint32_t kDropDownKeyEscape = DropDownKey(0x1B);
constexpr uint32_t kDropDownKeyF4 = DropDownKey(0x73);

} // namespace

LDropDownControl::LDropDownControl(const RCPtr<LControl>& parent, const WideString& name) : LControl(parent, name) {}

bool LDropDownControl::IsShowingDropDown(const LControl* dropDown)
{
    return dropDown != nullptr && dropDown->GetLayout().visible && dropDown->GetWidth() > 0 && dropDown->GetHeight() > 0;
}

// With a root height of 600, a control at y 100 that is 20 high has 95 above and 475 below. Either
// room can be negative when the control sits near or beyond an edge.
void LDropDownControl::GetDropDownRoom(double& top, double& above, double& below) const
{
    top = GetRootPosition().y;
    double rootHeight = 0;
    if (LRootWindow* root = GetRootWindow())
        rootHeight = root->GetClientSize().y;
    else
        rootHeight = std::trunc(GetTopLevelControl()->GetHeight());
    above = top - kEdgeMargin;
    below = rootHeight - (top + GetHeight()) - kEdgeMargin;
}

void LDropDownControl::CloseOtherDropDowns(const LControl& control, const LControl* keep)
{
    const RCPtr<LControl> top = control.GetTopLevelControl();
    if (!top)
        return;
    // Collected first: closing one changes the focus and may change the tree being walked.
    RCPtrArray<LDropDownControl> open;
    // Only open drop-downs are collected, from the whole tree including the top control; the
    // array's references keep each one alive until its turn to close.
    const auto collect = [&](const auto& self, const LControl& at) -> void {
        if (auto* dropDown = dynamic_cast<LDropDownControl*>(const_cast<LControl*>(&at));
            dropDown != nullptr && dropDown != keep && dropDown->IsDropDownOpen())
            open.Add(RCPtr<LDropDownControl>(dropDown));
        const ChildControlList& children = at.GetChildren();
        for (uint32_t i = 0; i < children.GetCount(); ++i)
            self(self, *children[i]);
    };
    collect(collect, *top);
    for (uint32_t i = 0; i < open.GetCount(); ++i)
        open[i]->SetDropDownOpen(false);
}

HRESULT LDropDownControl::PositionDropDown()
{
    RCPtr<LControl> self(this);
    double top = 0, above = 0, below = 0;
    GetDropDownRoom(top, above, below);
    const RCPtr<LControl> dropDown = GetDropDownControl();
    if (!dropDown)
        return E_FAIL;
    // The skin's preference, not the side the last opening chose.
    const RCPtr<LControlDescriptor>& descriptor = dropDown->GetDescriptor();
    // The live layout serves only when there is no descriptor, because its anchor is what this
    // method overwrites.
    const float anchor = descriptor && descriptor->GetLayout() ? descriptor->GetLayout()->position[1].anchor
                                                               : dropDown->GetLayout().position[1].anchor;
    if (anchor != 0.0f && anchor != 1.0f)
        return 1;
    // Measured once against the larger room, so a drop-down that limits itself to the space given
    // can still fit on the roomier side.
    const double needed = GetDropDownHeight(static_cast<float>(std::max(above, below)));
    const bool prefersBelow = anchor == 0.0f;
    const double preferred = prefersBelow ? below : above;
    const double other = prefersBelow ? above : below;
    bool openBelow = prefersBelow;
    if (preferred >= needed)
        openBelow = prefersBelow;
    else if (other >= needed)
        openBelow = !prefersBelow;
    else
        openBelow = !(above > below);

    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    // Fetched for the size rule, which goes back unchanged; the position rule is rebuilt from
    // scratch so that nothing of the earlier side remains.
    dropDown->GetPlacement(1, position, size);
    position = {};
    position.reference = LLayoutDescriptor::Parent;
    position.anchor = openBelow ? 0.0f : 1.0f;
    position.relOffset = openBelow ? 1.0f : 0.0f;
    position.absOffset = 0;
    position.docked = false;
    return dropDown->SetPlacement(1, position, size) ? S_OK : 1;
}

double LDropDownControl::KeepInsideTopLevel(double x, double width, bool fixLeft) const
{
    const RCPtr<LControl> top = GetTopLevelControl();
    if (top.Get() == this)
        return x;
    PointL point{static_cast<int32_t>(std::lround(x)), 0};
    top->PointFromControl(*this, point);
    const double f = point.x;
    // The right edge is checked first, and a correction there returns at once. In a top level 300
    // wide, a drop-down 120 wide starting at 200 moves to 180, and that point is converted back to
    // the control's own coordinates.
    if (top->GetWidth() < width + f) {
        point.x = static_cast<int32_t>(std::lround(std::max(top->GetWidth() - width, 0.0)));
        PointFromControl(*top, point);
        return point.x;
    }
    // A left edge at -15 in the top level adds 15 to x.
    if (fixLeft && f < 0)
        return x - f;
    return x;
}

void LDropDownControl::PlaceDropDownHorizontally(LControl& dropDown, double x, bool fixLeft)
{
    const double offset = KeepInsideTopLevel(x, dropDown.GetWidth(), fixLeft);
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    dropDown.GetPlacement(0, position, size);
    if (position.absOffset != offset) {
        position.absOffset = offset;
        dropDown.SetPlacement(0, position, size);
    }
}

// Disabled wins over open, and open over focus: a closed control with hover and focus gives 3, an
// open one with hover gives 5 whether focused or not.
uint32_t LDropDownControl::GetStateLookIndex() const
{
    if (!IsEnabledWithAncestors())
        return 6;
    const bool hover = IsHovered();
    if (IsDropDownOpen())
        return hover ? 5 : 4;
    return (hover ? 2u : 0u) + (HasOrContainsFocus() ? 1u : 0u);
}

void LDropDownControl::UpdateStateLook()
{
    const uint32_t look = GetStateLookIndex();
    // A look already at full weight is not selected again, and a control with fewer looks keeps
    // the one it has.
    if (look < GetLookCount() && GetLookWeight(look) < 1.0f)
        SetLookByIndex(look);
}

void LDropDownControl::ShowValueAsText() { SetText(WideString(NormalizedToValue(GetValue()), 0)); }

HRESULT LDropDownControl::HandleOpenCloseKey(const LKeyParam& key)
{
    RCPtr<LControl> self(this);
    const uint32_t word = key.GetKeyWord();
    const bool open = IsDropDownOpen();
    if (word == kDropDownKeyF4) {
        SetDropDownOpen(!open);
        return 0;
    }
    if (!open && (word == kDropDownKeyDown || word == kDropDownKeyReturn)) {
        SetDropDownOpen(true);
        return 0;
    }
    if (open && word == kDropDownKeyEscape) {
        SetDropDownOpen(false);
        return 0;
    }
    return 1;
}

HRESULT LDropDownControl::CloseOnEscape(const LKeyParam& key)
{
    if (key.GetKeyWord() != kDropDownKeyEscape && key.GetKeyWord() != kDropDownKeyF4)
        return 0;
    RCPtr<LControl> self(this);
    // Closed before the focus moves: SetFocus would otherwise find the drop-down open and set
    // openAtFocus_.
    SetDropDownOpen(false);
    if (!HasFocus() && AcceptsInput())
        SetFocus(true);
    return 0;
}

HRESULT LDropDownControl::SetFocus(bool forward)
{
    RCPtr<LControl> self(this);
    // The open state is read after the base has moved the focus, and the base's result is returned
    // whether or not the drop-down was closed.
    const HRESULT result = LControl::SetFocus(forward);
    if (IsDropDownOpen()) {
        SetDropDownOpen(false);
        openAtFocus_ = true;
    } else {
        openAtFocus_ = false;
    }
    return result;
}

void LDropDownControl::OnLeftButtonDown(const RCPtr<LMouseButtonParam>&) { skipNextOpen_ = openAtFocus_; }

void LDropDownControl::OnConditionsChanged(const RCPtr<LConditionsParam>& param)
{
    if (!param || !Rose(*param, kConditionLeftPressed))
        return;
    RCPtr<LControl> self(this);
    // The mark is used up by one rising edge, so the next left press can open the drop-down.
    if (skipNextOpen_) {
        skipNextOpen_ = false;
        return;
    }
    CloseOtherDropDowns(*this, this);
    SetDropDownOpen(true);
}

bool LDropDownControl::LoseFocus()
{
    RCPtr<LControl> self(this);
    SetDropDownOpen(false);
    return LControl::LoseFocus();
}

} // namespace HY
