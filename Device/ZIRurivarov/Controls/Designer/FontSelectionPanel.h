// The designer page that shows and edits one font descriptor: family, style, size with its
// relative flag, and the horizontal and vertical text overflow, each either overridden or
// inherited from the parent control's font or the application font. Hosts show a font with
// SetFont, hear of every user change through "NID_VALUE_CHANGE" and read a new descriptor back
// with GetFont; the page never changes the descriptor it was given.
#pragma once

#include <cstdint>
#include <span>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"

namespace HY {

class LFontSelectionPanel : public LPanel {
public:
    // The families the page offers when they are installed, in the order it lists them.
    static std::span<const char16_t* const> GetCandidateFamilies();
    // The installed candidates in their order (the system's families are enumerated once per
    // process). E_FAIL when none is installed.
    static HRESULT GetFontFamilies(StringArray& list);
    // "Clip", "Expand", "Wrap" for axis 0; "Clip", "Expand" for axis 1; E_FAIL for another axis.
    static HRESULT GetTextOverflowNames(int32_t axis, StringArray& list);

    explicit LFontSelectionPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // Shows the font; applicationFont and parentFont may be null. Sends nothing. 0.
    HRESULT SetFont(const RCPtr<LFontDescriptor>& font, const RCPtr<LFontDescriptor>& applicationFont,
                    const RCPtr<LFontDescriptor>& parentFont, bool inheritsFromParent);
    // A new descriptor of what the page shows. 0.
    HRESULT GetFont(RCPtr<LFontDescriptor>& font, bool& inheritsFromParent) const;

    // The children the page works with (null where the descriptor has none of that class).
    struct Children {
        RCPtr<LButton> overrideFamily, overrideStyle, overrideSize, fromParent, fromApp, isRelative;
        RCPtr<LButton> overrideXOverflow, overrideYOverflow;
        RCPtr<LComboBox> family, style, xOverflow, yOverflow;
        RCPtr<LNumericUpDown> size;
    };
    const Children& GetChildren() const { return children_; }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    int32_t Initialize() override;

private:
    NHRESULT OnControlChanged(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void SetUp();
    bool InheritsFromParent() const;
    const WideString& InheritedFamily() const;
    float InheritedSize() const;
    int32_t InheritedStyle() const;
    void SelectFamily(const WideString& family);
    void ShowSize(float size);

    RCPtr<LNotificationHandler<LFontSelectionPanel>> handlers_;
    Children children_;
    WideString appFamily_;
    float appSize_ = 0.0f;
    int32_t appStyle_ = -1;
    int32_t appXOverflow_ = LFontDescriptor::kOverflowUnset;
    int32_t appYOverflow_ = LFontDescriptor::kOverflowUnset;
    WideString parentFamily_;
    float parentSize_ = 0.0f;
    int32_t parentStyle_ = -1;
    bool updating_ = false;
    RCPtr<LFontDescriptor> parentFont_;
};

} // namespace HY
