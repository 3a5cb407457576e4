// The designer page that edits one placement rule of a control's layout for one axis: a position
// rule (mode 0), a size rule (mode 1) or a minimum or maximum size rule (mode 2). The host puts a
// rule in with a setter and, on the page's "NID_VALUE_CHANGE", reads it back with the getter of
// the same mode; the page never touches the layout descriptor itself.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

namespace HY {

class LSizeOrPositionPanel : public LPanel {
public:
    enum Mode : int32_t { kPosition = 0, kSize = 1, kMinMaxSize = 2 };

    explicit LSizeOrPositionPanel(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // siblings: the names of the edited control's siblings; topLevel: the edited control is the
    // root control of a window of its own. E_FAIL unless the page is a position page.
    HRESULT SetPositionRule(const LLayoutDescriptor::PositionRule& rule, const StringArray& siblings, bool topLevel);
    // E_FAIL on a position page; else the page edits a size rule (mode 1).
    HRESULT SetSizeRule(const LLayoutDescriptor::SizeRule& rule, const StringArray& siblings, bool topLevel);
    // E_FAIL on a position page; else the page edits a minimum or maximum size rule (mode 2):
    // "SELF", "Children", then one entry per name of the edited control's children, which a
    // rule may name.
    HRESULT SetMinMaxSizeRule(const LLayoutDescriptor::SizeLimitRule& rule, const StringArray& children);
    // E_FAIL unless the page is in that rule's mode.
    HRESULT GetPositionRule(LLayoutDescriptor::PositionRule& rule) const;
    HRESULT GetSizeRule(LLayoutDescriptor::SizeRule& rule) const;
    HRESULT GetMinMaxSizeRule(LLayoutDescriptor::SizeLimitRule& rule) const;

    int32_t GetMode() const { return mode_; }
    int32_t GetFixedEntries() const { return fixedEntries_; }
    const RCPtr<LComboBox>& GetReferenceCombo() const { return referenceCombo_; }
    const RCPtr<LNumericUpDown>& GetAbsolute() const { return absolute_; }
    const RCPtr<LNumericUpDown>& GetRelative() const { return relative_; }
    const RCPtr<LNumericUpDown>& GetAnchor() const { return anchor_; }
    const RCPtr<LButton>& GetDocked() const { return docked_; }
    const RCPtr<LPanel>& GetSiblingTypePanel() const { return siblingTypePanel_; }
    // 0 layout, 1 width, 2 height.
    const RCPtr<LButton>& GetSiblingTypeButton(int index) const { return siblingType_[index % 3]; }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    HRESULT ReleaseInternalReferences() override;
    // Position page with a "comboBoxPositionToControl" child, else a size page. E_FAIL when
    // "sizeToSibTypePanel" lacks one of its three buttons.
    int32_t Initialize() override;

private:
    NHRESULT OnValueChange(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n);
    void SetUp();
    void SetOffsets(float relative, double absolute);
    double GetAbsoluteOffset() const;
    float GetRelativeOffset() const;
    // The fixed entries, then one text item per sibling name after them.
    void FillCombo(const char16_t* const* fixed, int32_t fixedCount, const StringArray& siblings, bool withSiblings);
    // The last entry showing the text (case-sensitive); entry 0 when none does.
    int32_t FindEntry(const WideString& text) const;
    void ShowSiblingType(bool shown);

    RCPtr<LNotificationHandler<LSizeOrPositionPanel>> handlers_;
    int32_t mode_ = kPosition;
    RCPtr<LComboBox> referenceCombo_;
    RCPtr<LNumericUpDown> absolute_;
    RCPtr<LNumericUpDown> relative_;
    RCPtr<LButton> docked_;
    RCPtr<LNumericUpDown> anchor_;
    bool busy_ = false;
    int32_t fixedEntries_ = 0;
    RCPtr<LPanel> siblingTypePanel_;
    RCPtr<LButton> siblingType_[3];
};

} // namespace HY
