// LLook: the laid-out, drawable form of one look-list entry. It resolves the
// entry's effective client part, non-client list and text placement into
// visual parts and rectangles for the control's size and scale, keeps the
// control's label text, draws in three passes cut into the update region, and
// answers the colour under a point for hit-testing. UI thread only.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/FontText.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/VisualPart.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"

namespace HY {

class LLook : public virtual LRefCountedObject {
public:
    static RCPtr<LLook> Create(const ConstRCPtr<LLookDescriptor>& entry, bool wrap);

    HRESULT Initialize(const ConstRCPtr<LLookDescriptor>& entry, bool wrap);
    bool SetSize(const SizeL& size);
    // 1 when the scale is unchanged, else 0.
    int32_t SetScale(float scale);
    // true when the text changed, or when the look has no text.
    bool SetLabelText(const WideString& text);
    bool SetLabelFont(const ConstRCPtr<LFont>& font);

    // Need a look with a text placement. The look width (height) needed for a text width
    // (height) is 0 when the placement's text extent does not grow with the look.
    RectF GetLabelTextRect(float width, float height) const;
    int32_t GetWidthForTextWidth(int32_t textWidth) const;
    int32_t GetHeightForTextHeight(int32_t textHeight) const;

    // Packed ARGB; docked parts win over the overlay, the overlay over the client part.
    uint32_t GetColorAtPoint(const PointL& point) const;

    // 1 when any part's draw returned non-zero, else 0.
    virtual int32_t DrawNonClientParts(LRenderer& renderer, const RectRegion& update);
    virtual int32_t DrawClientPart(LRenderer& renderer, const RectRegion& update);
    // 1 when the look has no text, else 0. A foreground part with a bitmap or a
    // gradient colorizer throws "Domain Error"; one without a colorizer, or no
    // foreground part at all, draws no text.
    virtual int32_t DrawLabelText(LRenderer& renderer, const RectRegion& update, const PointD& textOffset);

    // Set by the control's look operations.
    void SetOverlayPart(const ConstRCPtr<LVisualPart>& part, bool replacesClient)
    {
        overlayPart_ = part;
        overlayReplacesClient_ = replacesClient;
    }
    void SetTextForegroundPart(const ConstRCPtr<LVisualPart>& part) { textForegroundPart_ = part; }
    const ConstRCPtr<LVisualPart>& GetOverlayPart() const { return overlayPart_; }
    bool OverlayReplacesClient() const { return overlayReplacesClient_; }
    RectRegion& GetClipRegion() { return clipRegion_; }

    const ConstRCPtr<LLookDescriptor>& GetEntry() const { return entry_; }
    const SizeL& GetSize() const { return size_; }
    float GetScale() const { return scale_; }
    const RectL& GetClientRect() const { return clientRect_; }
    const Array<RectL>& GetNonClientRects() const { return nonClientRects_; }
    const ConstRCPtr<LVisualPart>& GetClientPart() const { return clientPart_; }
    const ConstRCPtr<LVisualPart>& GetTextForegroundPart() const { return textForegroundPart_; }
    const RCPtr<LFontText>& GetLabelText() const { return labelText_; }
    const PointL& GetTextOrigin() const { return textOrigin_; }

private:
    LLook() = default;
    // Calls draw(rectangle, intersection) for each rectangle of the working
    // region that meets the target and the renderer's clip.
    template <class Draw>
    void ForEachWorkingRect(LRenderer& renderer, const RectRegion& update, const RectD& target, Draw draw) const;

    ConstRCPtr<LLookDescriptor> entry_;
    ConstRCPtr<LVisualPart> textForegroundPart_;
    SizeL size_{0, 0};
    RectL clientRect_{0, 0, 0, 0};
    Array<RectL> nonClientRects_;
    ConstRCPtrArray<LVisualPart> nonClientParts_;
    ConstRCPtr<LVisualPart> clientPart_;
    ConstRCPtr<LVisualPart> overlayPart_;
    bool overlayReplacesClient_ = false;
    RCPtr<LFontText> labelText_;
    PointL textOrigin_{0, 0};
    RectRegion clipRegion_;
    float scale_ = 1.0f;
};

} // namespace HY
