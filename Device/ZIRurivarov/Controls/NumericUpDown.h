// The numeric up-down: a panel that edits one number. Its text box child "textBox" shows the
// value in the control's number format (decimal places, or upper-case hexadecimal digits in hex
// mode) and takes typed numbers, which are parsed, held to the range and written back when the
// box validates. The box shows every character typed; a text with a character the format does not
// take, or that is no number, is refused whole when the box validates: the value stays, the box
// shows it again and its tooltip says what was refused and why (a comma in a number with decimal
// places is taken as the decimal point); its buttons "buttonUp" and "buttonDown" step the value by the increment while
// held, and so do the Up and Down keys. The number is the control's value (a normalised position
// mapped onto the range, linear or exponential).
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/Panel.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"

namespace HY {

// As the "editable" child of a list box item it is the item's numeric editor: the item reads
// its value with the up-down's own decimal places.
class LNumericUpDown : public LPanel, public IListItemEditor {
public:
    explicit LNumericUpDown(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // A negative count is ignored; otherwise the accepted characters and the text follow it.
    void SetDecimalPlaces(int32_t places);
    int32_t GetDecimalPlaces() const { return decimalPlaces_; }
    void SetIncrement(double increment) { increment_ = increment; }
    double GetIncrement() const { return increment_; }
    // Hex mode shows and reads the value as hexadecimal digits, as wide as the range needs.
    void SetHexMode(bool hex);
    bool IsHexMode() const { return hexMode_ != 0; }
    // With radix suffixes a typed number may end in "h" (hexadecimal) or "." (decimal).
    void SetRadixSuffixes(bool suffixes);
    bool HasRadixSuffixes() const { return radixSuffixes_ != 0; }
    // The control that receives the normalised value after every change (none: nobody).
    void SetLinkedControl(const RCPtr<LControl>& control) { linked_ = control; }
    const RCPtr<LControl>& GetLinkedControl() const { return linked_; }

    // The current value as the text box shows it.
    WideString FormatValue() const;
    // The characters a typed number may hold for the current format and range.
    void UpdateAllowedCharacters();
    const WideString& GetAllowedCharacters() const { return allowed_; }
    // The text box shows the formatted value.
    void UpdateText();
    double GetCurrentValue() const { return NormalizedToValue(GetValue()); }
    const RCPtr<LTextBox>& GetTextBox() const { return textBox_; }
    const RCPtr<LButton>& GetUpButton() const { return upButton_; }
    const RCPtr<LButton>& GetDownButton() const { return downButton_; }

    // --- IListItemEditor ---------------------------------------------------------------------
    Kind GetItemEditorKind() const override { return Kind::kNumeric; }
    int32_t GetEditorDecimalPlaces() const override { return decimalPlaces_; }
    void SetEditorDecimalPlaces(int32_t places) override { SetDecimalPlaces(places); }
    void SetEditorStep(double step) override { SetIncrement(step); }

    // --- LControl ---------------------------------------------------------------------------
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    HRESULT RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id) override;
    // The text read as a floating-point number becomes the value, held to the range. 0.
    HRESULT SetText(const WideString& text) override;
    // The text follows, the text box validates it, the linked control takes the value.
    void OnValueChanged() override;
    // E_FAIL unless minimum <= maximum, E_INVALIDARG for an exponential mapping that does not
    // lie above 0; the normalised position stays, the characters and the text follow.
    HRESULT SetValueMapping(double minimum, double maximum, int32_t kind) override;
    // Up and Down click the buttons; every other key takes the panel's way.
    HRESULT DispatchKey(const RCPtr<LKeyParam>& key) override;
    int32_t Initialize() override;
    // The control base's parameters, then "DECIMAL_PLACES", "INCREMENT", "RANGE_MIN",
    // "RANGE_MAX", "RANGE_TYPE" in that order.
    void ApplyCreateParams() override;
    // The up-down takes the focus, its buttons never do.
    HRESULT UpdateLayout() override;
    HRESULT ReleaseInternalReferences() override;

protected:
    ~LNumericUpDown() override = default;

private:
    NHRESULT OnTextValidating(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnTextValidated(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    NHRESULT OnButtonAutoRepeat(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& notification);
    // The value in hexadecimal digits, zero-padded to the width the range chooses.
    WideString FormatHex(double value) const;
    void Forward(const char16_t* id, const ConstNotificationRCPtr& notification);
    // What a typed number may hold, as the refusal of another text says it.
    WideString Takes() const;
    // The box's tooltip says why the text typed was refused and shows at once (empty: the box
    // has its skin's tooltip again).
    void SayRefusal(const WideString& why);

    RCPtr<LNotificationHandler<LNumericUpDown>> handlers_;
    RCPtr<LTextBox> textBox_;
    RCPtr<LButton> upButton_;
    RCPtr<LButton> downButton_;
    RCPtr<LControl> linked_;
    WideString allowed_;
    // The box's tooltip from its skin, shown again once a number is taken.
    WideString skinToolTip_;
    bool refused_ = false;
    double increment_ = 1.0;
    int32_t decimalPlaces_ = 0;
    uint8_t radixSuffixes_ = 0;
    int32_t hexMode_ = 0;
};

} // namespace HY
