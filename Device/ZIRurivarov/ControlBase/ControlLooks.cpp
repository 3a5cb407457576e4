// The look list of a control: adding, weighting and resolving looks, their rectangles, colours,
// clip regions and image overlays, and whether the label text of the look in use is cut off.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY {

namespace {

// Below 2^52 a double still has fractional bits; from there on every double is a whole number.
constexpr double kLookCoordinateLimit = 4503599627370496.0; // 2^52
// The top byte, alpha, is 0, so IsTransparentAt counts a missing look as see-through.
constexpr uint32_t kNoLookColor = 0x00FFFFFFu;

double ClampCoordinate(double v) { return std::clamp(v, -kLookCoordinateLimit, kLookCoordinateLimit); }

// Halves go away from zero: 2.5 gives floor(3.0) = 3 and -2.5 gives ceil(-3.0) = -3. Results
// beyond int32_t saturate, because casting them would be undefined.
int32_t RoundAwayToInt(double v)
{
    const double r = v < 0 ? std::ceil(v - 0.5) : std::floor(v + 0.5);
    // Written as a negated comparison so that NaN, which fails every comparison, lands here too
    // and becomes 0.
    if (!(r > static_cast<double>(INT32_MIN)))
        return r != r ? 0 : INT32_MIN;
    return r >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(r);
}

// The image shown over one look's client part; 1 when there was nothing to change.
HRESULT ApplyLookVisual(LLook& look, const RCPtr<LBitmap>& bitmap, int32_t resizeMode, bool replacesClient)
{
    if (!bitmap) {
        if (!look.GetOverlayPart())
            return 1;
        // Removing the overlay keeps the look's own replaces-client flag; the replacesClient
        // argument counts only when a bitmap is given.
        look.SetOverlayPart(nullptr, look.OverlayReplacesClient());
        return 0;
    }
    // The pooled descriptor of the bitmap builds its visual part once and keeps it.
    RCPtr<LVisualPartDescriptor> descriptor = LVisualPartDescriptor::CreateFromBitmap(bitmap, resizeMode, 1.0f, {});
    // Returning before SetOverlayPart leaves the look's previous overlay in place.
    if (!descriptor)
        return E_FAIL;
    look.SetOverlayPart(ConstRCPtr<LVisualPart>(descriptor->GetVisualPart().Get()), replacesClient);
    return 0;
}

} // namespace

HRESULT LControl::AddLook(const RCPtr<LLook>& look)
{
    const int32_t result = looks_.Add(look);
    // Keeps one weight per slot, empty slots included. A new look starts at 0, so it is not in use
    // until SetLookWeight raises it.
    while (lookWeights_.size() < looks_.GetCount())
        lookWeights_.push_back(0.0f);
    if (look) {
        if (font_)
            look->SetLabelFont(font_);
        look->SetScale(static_cast<float>(GetEffectiveScale()));
        look->SetSize({RoundAwayToInt(bounds_.width), RoundAwayToInt(bounds_.height)});
    }
    return result;
}

WideString LControl::GetLookName(uint32_t index) const
{
    char text[48];
    // Index 3 gives "Look Index 03:" when the slot exists. The longer text with a ten-digit index
    // still fits the 48 bytes.
    std::snprintf(text, sizeof text, index < looks_.GetCount() ? "Look Index %02u:" : "Undefined Look Index %02u:",
                  index);
    return WideString(text);
}

HRESULT LControl::SetLookWeight(uint32_t index, float weight, bool exclusive)
{
    if (index >= lookWeights_.size())
        return E_INVALIDARG;
    bool changed = false;
    // A weight outside 0..1, or NaN, fails this test and leaves the stored weight as it was; the
    // call still returns 0.
    if (weight >= 0.0f && weight <= 1.0f && lookWeights_[index] != weight) {
        lookWeights_[index] = weight;
        changed = true;
    }
    // With weights {1, 0, 0}, setting index 2 to 1 exclusively gives {0, 0, 1} and a single
    // repaint request below.
    if (exclusive) {
        for (size_t i = 0; i < lookWeights_.size(); ++i) {
            if (i != index && lookWeights_[i] != 0.0f) {
                lookWeights_[i] = 0.0f;
                changed = true;
            }
        }
    }
    if (changed)
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    return 0;
}

// The lowest non-empty slot with a positive weight wins, however large the later weights are; -1
// when there is none.
int32_t LControl::GetActiveLookIndex() const
{
    for (uint32_t i = 0; i < looks_.GetCount(); ++i) {
        if (looks_[i] && GetLookWeight(i) > 0.0f)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Resolves an index in steps: the slot itself, else the active look, else the first non-empty
// slot, else an empty pointer. Callers pass -1 to mean the look in use.
const RCPtr<LLook>& LControl::GetLook(int32_t index) const
{
    // Static, so that the returned reference stays valid after the call.
    static const RCPtr<LLook> none;
    const uint32_t count = looks_.GetCount();
    // An index in range never falls back, even when its slot is empty.
    if (index >= 0 && static_cast<uint32_t>(index) < count)
        return looks_[static_cast<uint32_t>(index)];
    const int32_t active = GetActiveLookIndex();
    if (active >= 0)
        return looks_[static_cast<uint32_t>(active)];
    for (uint32_t i = 0; i < count; ++i) {
        if (looks_[i])
            return looks_[i];
    }
    return none;
}

// Without a look the control's whole area stands in, placed at the origin.
RectD LControl::GetLookBounds(int32_t index) const
{
    const LLook* look = GetLook(index).Get();
    if (look == nullptr)
        return {0, 0, bounds_.width, bounds_.height};
    const RectL& r = look->GetClientRect();
    return {ClampCoordinate(r.x), ClampCoordinate(r.y), ClampCoordinate(r.width), ClampCoordinate(r.height)};
}

uint32_t LControl::GetLookColor(const PointL& point, int32_t index) const
{
    const LLook* look = GetLook(index).Get();
    return look != nullptr ? look->GetColorAtPoint(point) : kNoLookColor;
}

bool LControl::IsTransparentAt(const PointL& point) const
{
    // A control without any look list stands for one plain look over its whole area.
    if (looks_.GetCount() == 0)
        return false;
    for (uint32_t i = 0; i < looks_.GetCount(); ++i) {
        // One weighted look with non-zero alpha at the point is enough: 0x80FF0000 >> 24 is 0x80,
        // so the point is not transparent.
        if (GetLookWeight(i) > 0.0f && (GetLookColor(point, static_cast<int32_t>(i)) >> 24) != 0)
            return false;
    }
    return true;
}

// An empty list reports one slot, to which GetLookSlotWeight gives weight 1, matching the opaque
// answer of IsTransparentAt.
uint32_t LControl::GetLookSlotCount() const { return looks_.GetCount() == 0 ? 1 : looks_.GetCount(); }

float LControl::GetLookSlotWeight(uint32_t index) const
{
    return looks_.GetCount() == 0 ? (index == 0 ? 1.0f : 0.0f) : GetLookWeight(index);
}

HRESULT LControl::SetLookRegion(int32_t index, const RectRegion& region)
{
    LLook* look = GetLook(index).Get();
    if (look == nullptr)
        return E_INVALIDARG;
    // Cleared first because AppendRegion adds to what is there; the new region is meant to replace
    // the old one.
    look->GetClipRegion().Clear();
    look->GetClipRegion().AppendRegion(region);
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    return 0;
}

void LControl::ClearLookRegion(int32_t index)
{
    if (LLook* look = GetLook(index).Get())
        look->GetClipRegion().Clear();
}

void LControl::ClearLookRegions()
{
    // The test runs before the decrement, so the unsigned counter reaches slot 0 and an empty list
    // skips the body.
    for (uint32_t i = looks_.GetCount(); i-- > 0;) {
        if (looks_[i])
            looks_[i]->GetClipRegion().Clear();
    }
}

// The target's new clip region is worked out from the control's area and the clip region of look
// b; the target's former region has no part in it unless both indices resolve to the same look.
HRESULT LControl::CombineLookRegions(int32_t a, int32_t b)
{
    LLook* target = GetLook(a).Get();
    LLook* cut = GetLook(b).Get();
    if (target == nullptr || cut == nullptr)
        return E_INVALIDARG;
    RectRegion area;
    area.AddRect(RegionRect{0, 0, static_cast<int32_t>(std::floor(bounds_.width + 0.5)),
                            static_cast<int32_t>(std::floor(bounds_.height + 0.5))});
    area.ExtractIntersection(cut->GetClipRegion());
    area.Optimize();
    // Assigned only once the area is finished, so a and b may name the same look.
    target->GetClipRegion() = std::move(area);
    InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    return 0;
}

HRESULT LControl::SetLookVisual(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, int32_t index, bool replacesClient)
{
    LLook* look = GetLook(index).Get();
    if (look == nullptr)
        return E_FAIL;
    const HRESULT result = ApplyLookVisual(*look, bitmap, resizeMode, replacesClient);
    // GetLook(-1) can fall back to a look without weight, so the active index is checked as well
    // before asking for a repaint.
    if (result != 1 && look == GetLook(-1).Get() && GetActiveLookIndex() >= 0)
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    return result;
}

HRESULT LControl::SetAllLooksVisual(const RCPtr<LBitmap>& bitmap, int32_t resizeMode, bool replacesClient)
{
    HRESULT result = 1;
    bool activeChanged = false;
    // Stays null when no look has weight, so no look in the loop matches it.
    const LLook* active = GetActiveLookIndex() >= 0 ? GetLook(-1).Get() : nullptr;
    for (uint32_t i = looks_.GetCount(); i-- > 0;) {
        LLook* look = looks_[i].Get();
        if (look == nullptr)
            continue;
        result = ApplyLookVisual(*look, bitmap, resizeMode, replacesClient);
        // A failure stops the walk: looks at higher indices keep the new overlay, lower ones their
        // old one. The repaint below still covers an active look already changed.
        if (result < 0)
            break;
        if (result != 1 && look == active)
            activeChanged = true;
    }
    if (activeChanged)
        InvalidateBounds({0, 0, bounds_.width, bounds_.height}, ClipFlag());
    return result;
}

HRESULT LControl::SetLookTextForegroundPart(const RCPtr<LVisualPart>& part, int32_t index)
{
    LLook* look = GetLook(index).Get();
    if (look == nullptr)
        return E_FAIL;
    // Unlike an overlay, which a null bitmap removes, a null foreground part is refused.
    if (!part)
        return E_INVALIDARG;
    look->SetTextForegroundPart(ConstRCPtr<LVisualPart>(part.Get()));
    return 0;
}

// Compares the first laid-out line with the width that the text placement leaves inside the
// control.
bool LControl::IsLabelTextCut() const
{
    const LLook* look = GetLook(-1).Get();
    if (look == nullptr || !look->GetEntry())
        return false;
    const LLookTextDescriptor* text = look->GetEntry()->GetEffectiveText();
    if (text == nullptr)
        return false;
    const LLookTextDescriptor::Axis& x = text->GetPlacement().x;
    const float w = static_cast<float>(std::clamp(bounds_.width, -8388608.0, 8388608.0));
    // Each edge is a share of the width plus a fixed offset. With shares 0 and 1, offsets 5 and -5
    // and width 100, this is 95 - 5 = 90.
    const float available = (x.relOffset1 * w + static_cast<float>(x.absOffset1)) -
                            (x.relOffset0 * w + static_cast<float>(x.absOffset0));
    float width = 0.0f;
    if (LFontText* label = look->GetLabelText().Get()) {
        // Must run before GetLines, so that the line rectangles belong to the current text.
        label->LayoutLines();
        if (!label->GetLines().empty())
            width = label->GetLines().front().rectangle.width;
    } else if (!text_.IsEmpty()) {
        // Text is set but the look has no label object to show it, which counts as cut.
        return true;
    }
    // A line exactly as wide as the space is not cut.
    return width > available;
}

// Hands the control's current scale and rounded size to each look, the same values AddLook gives a
// new one. Both places have to stay in step.
void LControl::UpdateLookGeometry()
{
    if (looks_.GetCount() == 0)
        return;
    const float scale = static_cast<float>(GetEffectiveScale());
    const SizeL size{RoundAwayToInt(bounds_.width), RoundAwayToInt(bounds_.height)};
    for (uint32_t i = 0; i < looks_.GetCount(); ++i) {
        if (LLook* look = looks_[i].Get()) {
            look->SetScale(scale);
            look->SetSize(size);
        }
    }
}

} // namespace HY
