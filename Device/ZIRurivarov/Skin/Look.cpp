/*
 * Turns a look description into visual parts, lays them out for a size and scale, and draws them
 * within an update region. Initialize must come first: it fetches the client and text parts, sizes
 * the non-client arrays and forces a layout. SetSize computes the client rectangle, the docked
 * rectangles and the text box, which the colour lookup and the draw passes then use. The draw
 * passes share ForEachWorkingRect, which cuts the update region down to the piece each of them has
 * to paint.
 */
#include "Device/ZIRurivarov/Skin/Look.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace HY {
namespace {

// An intersection this thin is empty.
constexpr double kEmptyExtent = 2.220446049250313e-16; // 2^-52

// The cast drops the fraction toward zero: 5 at scale 1.5 gives 7, and -5 gives -7.
int32_t Scaled(int32_t value, float scale) { return static_cast<int32_t>(static_cast<float>(value) * scale); }

// Halves go away from zero, 2.5 to 3 and -2.5 to -3, because the cast truncates after the half is
// added.
int32_t RoundAway(double value) { return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5); }

bool Intersect(const RectD& a, const RectD& b, RectD& out)
{
    // The output is written even when the answer is false, and may then have zero or negative
    // extents, so callers use it only after true. Rectangles that merely touch, such as x 0 to 10
    // and x 10 to 15, give width 0 and count as empty.
    const double left = std::max(a.x, b.x);
    const double top = std::max(a.y, b.y);
    const double right = std::min(a.x + a.width, b.x + b.width);
    const double bottom = std::min(a.y + a.height, b.y + b.height);
    out = {left, top, right - left, bottom - top};
    return out.width > kEmptyExtent && out.height > kEmptyExtent;
}

RectD ToRectD(const RectL& r)
{
    return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
            static_cast<double>(r.height)};
}

PointF SizeOf(const RectL& r) { return {static_cast<float>(r.width), static_cast<float>(r.height)}; }

// A part's draw result as the passes count it.
int32_t DrawPart(const LVisualPart& part, LRenderer& renderer, const RectL& rect)
{
    // Any nonzero result becomes 1, so the passes can combine results with OR and still return 0
    // or 1.
    return part.Draw(renderer, SizeOf(rect)) != 0 ? 1 : 0;
}

} // namespace

RCPtr<LLook> LLook::Create(const ConstRCPtr<LLookDescriptor>& entry, bool wrap)
{
    RCPtr<LLook> look(new LLook());
    look->Initialize(entry, wrap);
    return look;
}

HRESULT LLook::Initialize(const ConstRCPtr<LLookDescriptor>& entry, bool wrap)
{
    entry_ = entry;
    // Cleared first so that a second Initialize with an entry lacking a foreground does not keep
    // the previous part.
    textForegroundPart_ = nullptr;
    if (const LLookTextDescriptor* text = entry_->GetEffectiveText()) {
        // A placement without a foreground part keeps its rectangle and text
        // but has no colour to draw with: the label is transparent and the
        // text pass draws nothing.
        uint32_t color = kTransparentColor;
        if (const LVisualPartDescriptor* foreground = text->GetForeground().Get()) {
            textForegroundPart_ = const_cast<LVisualPartDescriptor*>(foreground)->GetVisualPart();
            if (textForegroundPart_)
                color = textForegroundPart_->GetColorAtPoint(PointL{0, 0});
        }
        // An existing label object is reused with its text and font, and only wrap and alignment
        // are set again; the colour found above goes in at creation.
        if (!labelText_)
            labelText_ = RCPtr<LFontText>(new LFontText(WideString(), nullptr, color));
        const LLookTextDescriptor::Placement& placement = text->GetPlacement();
        labelText_->SetWrap(wrap);
        labelText_->SetAlignment(placement.x.alignment, placement.y.alignment);
    } else {
        labelText_ = nullptr;
    }
    const LDockedPart* client = entry_->GetEffectiveClientPart();
    // The cast is needed because the descriptor is held as const while GetVisualPart is called on
    // a non-const object. Without a client part the reference stays empty, and drawing and colour
    // lookup skip it.
    clientPart_ = client && client->GetPart()
                      ? ConstRCPtr<LVisualPart>(const_cast<LVisualPartDescriptor*>(client->GetPart().Get())->GetVisualPart())
                      : ConstRCPtr<LVisualPart>();
    const LNonClientList* list = entry_->GetEffectiveNonClientList();
    // Only the slots are made here; SetSize fills the rectangles and parts, so both arrays must
    // have their count before it runs.
    const uint32_t n = list ? list->GetDockedParts().GetCount() : 0;
    nonClientRects_.SetCount(n);
    nonClientParts_.SetCount(n);
    // SetSize returns at once for an unchanged size, so the stored size is zeroed to force a new
    // layout. A look that is still 0 by 0 gets its layout with its first other size.
    const SizeL saved = size_;
    size_ = {0, 0};
    SetSize(saved);
    return S_OK;
}

bool LLook::SetSize(const SizeL& size)
{
    if (size == size_)
        return true;
    size_ = size;
    const int32_t w = size.width;
    const int32_t h = size.height;
    const float s = scale_;

    const LDockedPart::DockingRecord& c = entry_->GetEffectiveClientPart()->GetRecord();
    const int32_t left = Scaled(c.offsetLeft, s);
    const int32_t top = Scaled(c.offsetTop, s);
    // The client area starts at its left and top offsets, held between 0 and the look's size. That
    // keeps w - x from going negative for sizes of zero or more, as std::clamp needs its lower
    // bound not to exceed its upper one.
    clientRect_.x = left < 0 ? 0 : std::min(left, w);
    clientRect_.y = top < 0 ? 0 : std::min(top, h);
    // The right offset is added, so a negative one moves the edge inwards: w 100, left 4, right -4
    // at scale 1 gives x 4 and width 96 - 4 = 92. A positive one cannot push the area past the
    // look's edge.
    clientRect_.width = std::clamp((w - clientRect_.x) + Scaled(c.offsetRight, s), 0, w - clientRect_.x);
    clientRect_.height = std::clamp((h - clientRect_.y) + Scaled(c.offsetBottom, s), 0, h - clientRect_.y);

    if (const LNonClientList* list = entry_->GetEffectiveNonClientList()) {
        const LNonClientList::DockedParts& parts = list->GetDockedParts();
        for (uint32_t i = 0; i < parts.GetCount() && i < nonClientRects_.GetCount(); ++i) {
            const LDockedPart& docked = *parts.GetAt(i);
            const LDockedPart::DockingRecord& r = docked.GetRecord();
            const LVisualPartDescriptor* part = docked.GetPart().Get();
            const bool dl = (r.flags & LDockedPart::kDockLeft) != 0;
            const bool dt = (r.flags & LDockedPart::kDockTop) != 0;
            const bool dr = (r.flags & LDockedPart::kDockRight) != 0;
            const bool db = (r.flags & LDockedPart::kDockBottom) != 0;
            // An offset counts only when its edge is docked. Right and bottom offsets are added to
            // the look's far edges, so negative values point inwards.
            const int32_t L = dl ? Scaled(r.offsetLeft, s) : 0;
            const int32_t T = dt ? Scaled(r.offsetTop, s) : 0;
            const int32_t R = dr ? w + Scaled(r.offsetRight, s) : w;
            const int32_t B = db ? h + Scaled(r.offsetBottom, s) : h;
            // The record's own width wins over the part's natural one, and a missing part counts
            // as 0. The result is unused when both opposite edges are docked, as the edges then
            // fix the extent.
            const int32_t PW = Scaled(r.widthSet ? r.width : (part ? part->GetWidth() : 0), s);
            const int32_t PH = Scaled(r.heightSet ? r.height : (part ? part->GetHeight() : 0), s);
            // One docked edge fixes that side and the extent gives the other; two docked edges
            // stretch the part. Record 5:2:0:-2:0:H20 in a 100 by 50 look at scale 1 has left and
            // right docked, so x runs from 2 to 98; y is centred below, from 15 to 35.
            int32_t x0 = dl ? L : R - PW;
            int32_t x1 = dr ? R : x0 + PW;
            int32_t y0 = dt ? T : B - PH;
            int32_t y1 = db ? B : y0 + PH;
            // With neither edge docked the part is centred along this axis, replacing the values
            // just computed.
            if (!dl && !dr) {
                x0 = (w - PW) / 2;
                x1 = x0 + PW;
            }
            if (!dt && !db) {
                y0 = (h - PH) / 2;
                y1 = y0 + PH;
            }
            // Opposite docked edges can cross in a small look and give a negative extent;
            // Intersect then reports empty and the part is not drawn.
            nonClientRects_.GetAt(i) = RectL{x0, y0, x1 - x0, y1 - y0};
            nonClientParts_.GetAt(i) =
                part ? ConstRCPtr<LVisualPart>(const_cast<LVisualPartDescriptor*>(part)->GetVisualPart())
                     : ConstRCPtr<LVisualPart>();
        }
    }

    if (labelText_) {
        const RectF rect = GetLabelTextRect(static_cast<float>(w), static_cast<float>(h));
        // The extents are rounded while the origin is truncated: x 2.7 with width 10.5 gives
        // origin 2 and width 11.
        const int32_t lw = RoundAway(rect.width);
        const int32_t lh = RoundAway(rect.height);
        labelText_->SetSize(PointL{lw, lh});
        textOrigin_ = {static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y)};
    }
    return true;
}

int32_t LLook::SetScale(float scale)
{
    // 1 means the scale was already set, 0 that it was changed.
    if (scale == scale_)
        return 1;
    scale_ = scale;
    // A look without a size has nothing to lay out yet; the next SetSize uses the new scale.
    if (size_ == SizeL{0, 0})
        return 0;
    const SizeL saved = size_;
    // Zeroing the size gets past SetSize's test for an unchanged size.
    size_ = {0, 0};
    SetSize(saved);
    return 0;
}

// Without a label there is nothing to set, and that counts as success.
bool LLook::SetLabelText(const WideString& text) { return labelText_ ? labelText_->SetText(text) : true; }

bool LLook::SetLabelFont(const ConstRCPtr<LFont>& font) { return labelText_ ? labelText_->SetFont(font) : true; }

RectF LLook::GetLabelTextRect(float width, float height) const
{
    const LLookTextDescriptor::Placement& p = entry_->GetEffectiveText()->GetPlacement();
    const float s = scale_;
    // Each edge is a fraction of the look plus an offset in scaled units. Relative 0 and 1 with
    // absolute 4 and -4, at width 200 and scale 2, give left 8, right 192 and width 184. The entry
    // must have an effective text.
    const float left = p.x.relOffset0 * width + static_cast<float>(p.x.absOffset0) * s;
    const float right = p.x.relOffset1 * width + static_cast<float>(p.x.absOffset1) * s;
    const float top = p.y.relOffset0 * height + static_cast<float>(p.y.absOffset0) * s;
    const float bottom = p.y.relOffset1 * height + static_cast<float>(p.y.absOffset1) * s;
    return {left, top, right - left, bottom - top};
}

namespace {

// A text placement whose edges do not spread apart as the look grows (equal or crossed relative
// offsets) keeps the same text extent at every look size: no look size makes room for a text, and
// the answer is 0 (nothing needed). The result saturates at the int32 range.
int32_t ExtentForText(int32_t text, const LLookTextDescriptor::Axis& a, float s)
{
    const float span = a.relOffset1 - a.relOffset0;
    // Written as a negated test so that a NaN span also ends here, before the division.
    if (!(span > 0.0f))
        return 0;
    // With a span of 1 this reverses GetLabelTextRect and adds one scaled unit: text 184, offsets
    // 4 and -4 at scale 2 give 184 + 8 + 8 + 2 = 202. Rounding up avoids losing a fraction of the
    // text.
    const double extent = std::ceil(static_cast<double>(static_cast<float>(text) / span +
                                                        static_cast<float>(a.absOffset0) * s -
                                                        static_cast<float>(a.absOffset1) * s + s));
    // Converting a double outside the int32 range is undefined, so the limits are tested before
    // the cast. The negated comparison also catches NaN, which gives 0.
    if (!(extent > static_cast<double>(INT32_MIN)))
        return extent != extent ? 0 : INT32_MIN;
    if (extent >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(extent);
}

} // namespace

int32_t LLook::GetWidthForTextWidth(int32_t textWidth) const
{
    return ExtentForText(textWidth, entry_->GetEffectiveText()->GetPlacement().x, scale_);
}

int32_t LLook::GetHeightForTextHeight(int32_t textHeight) const
{
    return ExtentForText(textHeight, entry_->GetEffectiveText()->GetPlacement().y, scale_);
}

uint32_t LLook::GetColorAtPoint(const PointL& point) const
{
    // Only the alpha byte decides: 0x00FFFFFF counts as transparent in spite of its colour bits.
    auto transparent = [](uint32_t color) { return (color >> 24) == 0; };
    auto colorIn = [&](const LVisualPart& part, const RectL& rect) {
        // Parts expect a point relative to their own rectangle. Whether the point lies inside it
        // is not tested here.
        return part.GetColorAtPoint(PointF{static_cast<float>(point.x - rect.x), static_cast<float>(point.y - rect.y)},
                                    SizeOf(rect));
    };
    uint32_t color = kTransparentColor;
    // The first colour that is not transparent wins: non-client parts in list order, then the
    // overlay, then the client part. The search stops there, so later parts are not asked.
    for (uint32_t i = 0; i < nonClientParts_.GetCount() && transparent(color); ++i)
        if (const LVisualPart* part = nonClientParts_.GetAt(i).Get())
            color = colorIn(*part, nonClientRects_.GetAt(i));
    if (transparent(color) && overlayPart_)
        color = colorIn(*overlayPart_, clientRect_);
    if (transparent(color) && clientPart_)
        color = colorIn(*clientPart_, clientRect_);
    return color;
}

template <class Draw>
void LLook::ForEachWorkingRect(LRenderer& renderer, const RectRegion& update, const RectD& target, Draw draw) const
{
    // Without a current context the origin is 0 and the clip is large enough to cut nothing in
    // practice.
    const LRenderContextInfo* context = renderer.GetCurrentContext();
    const RenderState* state = context ? &context->GetState() : nullptr;
    // What the visit needs, reached through one pointer: a visiting function that captures no
    // more than that is kept without an allocation, and drawing a frame allocates nothing.
    struct Visit {
        double ox;
        double oy;
        RectD rendererClip;
        const RectD* target;
        Draw* draw;
    } visit{state ? state->originX : 0.0, state ? state->originY : 0.0,
            state ? state->GetClip() : RectD{-5e15, -5e15, 1e16, 1e16}, &target, &draw};
    RectRegion working;
    const RectRegion* region = &update;
    // An empty clip region means no restriction. Otherwise a copy is moved by the origin into the
    // coordinates of the update region before the two are intersected; clipRegion_ itself stays as
    // it was.
    if (!clipRegion_.IsEmpty()) {
        working.AppendRegion(clipRegion_);
        working.Offset(static_cast<int32_t>(visit.ox), static_cast<int32_t>(visit.oy));
        working.IntersectRegion(update);
        region = &working;
    }
    region->ForEach([v = &visit](const RegionRect& r) {
        // Subtracting the origin brings the rectangle into the look's coordinates: with origin x
        // 10, an update from 15 to 30 becomes x 5 with width 15.
        const RectD rect{r.left - v->ox, r.top - v->oy, static_cast<double>(r.right - r.left),
                         static_cast<double>(r.bottom - r.top)};
        RectD cut;
        if (!Intersect(rect, *v->target, cut))
            return;
        // The renderer's clip is in the coordinates of its current origin, as the intersection is.
        RectD onTarget;
        // This only tests whether something would be visible. The callback gets the cut before the
        // renderer's clip is applied.
        if (!Intersect(cut, v->rendererClip, onTarget))
            return;
        (*v->draw)(cut);
    });
}

int32_t LLook::DrawClientPart(LRenderer& renderer, const RectRegion& update)
{
    int32_t result = 0;
    const RectD client = ToRectD(clientRect_);
    ForEachWorkingRect(renderer, update, client, [&](const RectD& cut) {
        // Each push is matched by the pop at the end, so the next rectangle starts from the same
        // renderer state.
        renderer.PushClip(client, cut, nullptr, true);
        // The overlay is drawn after the client part and so lies over it, unless it is marked as
        // replacing the client, which is then not drawn.
        if (clientPart_ && !(overlayPart_ && overlayReplacesClient_))
            result |= DrawPart(*clientPart_, renderer, clientRect_);
        if (overlayPart_)
            result |= DrawPart(*overlayPart_, renderer, clientRect_);
        renderer.PopState();
    });
    return result;
}

int32_t LLook::DrawNonClientParts(LRenderer& renderer, const RectRegion& update)
{
    int32_t result = 0;
    for (uint32_t i = 0; i < nonClientParts_.GetCount(); ++i) {
        const LVisualPart* part = nonClientParts_.GetAt(i).Get();
        // A docked entry without a visual part leaves an empty slot; the index still has to match
        // nonClientRects_.
        if (part == nullptr)
            continue;
        const RectL& rect = nonClientRects_.GetAt(i);
        const RectD bounds = ToRectD(rect);
        ForEachWorkingRect(renderer, update, bounds, [&](const RectD& cut) {
            renderer.PushClip(bounds, cut, nullptr, true);
            result |= DrawPart(*part, renderer, rect);
            renderer.PopState();
        });
    }
    return result;
}

int32_t LLook::DrawLabelText(LRenderer& renderer, const RectRegion& update, const PointD& textOffset)
{
    // 1 means there is no label at all. Once a label exists the result is 0, even if nothing was
    // visible or there was no colour to draw with.
    if (!labelText_)
        return 1;
    const RectD textRect{static_cast<double>(textOrigin_.x), static_cast<double>(textOrigin_.y),
                         static_cast<double>(RoundAway(labelText_->GetBoxWidth())),
                         static_cast<double>(RoundAway(labelText_->GetBoxHeight()))};
    const RectD whole{0, 0, static_cast<double>(size_.width), static_cast<double>(size_.height)};
    ForEachWorkingRect(renderer, update, textRect, [&](const RectD& cut) {
        renderer.PushClip(whole, cut, nullptr, true);
        const LVisualPart* foreground = textForegroundPart_.Get();
        if (foreground != nullptr && foreground->GetBitmap()) {
            // The state is popped before the throw, since nothing else would undo the push above.
            // The error arises only when some of the text rectangle has to be painted.
            renderer.PopState();
            ThrowError<std::domain_error>({"Bitmap fill for text foreground part not yet implemented."});
        }
        // Without a foreground or a colorizer the pass ends quietly for this rectangle, after
        // undoing its push.
        if (foreground == nullptr || !foreground->GetColorizer()) {
            renderer.PopState();
            return;
        }
        if (foreground->GetColorizer()->GetColorizerType() != kColorizerSolid) {
            renderer.PopState();
            ThrowError<std::domain_error>({"Gradient fill for text foreground part not yet implemented."});
        }
        // The line positions below do not include textOrigin_, so placing them at the text
        // rectangle depends on this second push.
        renderer.PushClip(textRect, textRect, nullptr, true);
        // Layout has to run before GetLines so that the loop reads lines for the current text,
        // font and box.
        labelText_->LayoutLines();
        for (const LFontText::ParsedLine& line : labelText_->GetLines()) {
            // The offset is subtracted, so a positive one shifts the text left and up: a line at
            // 10 with offset 4 is drawn at 6.
            const double x = line.rectangle.x - textOffset.x;
            const double y = line.rectangle.y - textOffset.y;
            for (const LFontText::FontAtIndex& run : line.runs) {
                // A run that is the whole line shares the line's buffer: no copy while drawing.
                const bool whole = run.start == 0 && static_cast<int32_t>(run.length) == line.text.GetLength();
                const WideString chars = whole ? line.text
                                               : WideString(line.text.GetBuffer() + run.start,
                                                            static_cast<int32_t>(run.length));
                // Line and run positions are added before rounding, so rounding errors do not
                // build up. All runs of a line share the line's y, and each brings its own font
                // and colour.
                renderer.DrawString(chars, run.font, PointL{RoundAway(x + run.rectangle.x), RoundAway(y)},
                                    RGBAColor::FromARGB(run.colour));
            }
        }
        // Two pops, for the text rectangle and then for the whole look.
        renderer.PopState();
        renderer.PopState();
    });
    return 0;
}

} // namespace HY
