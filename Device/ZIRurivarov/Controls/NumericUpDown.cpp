#include "Device/ZIRurivarov/Controls/NumericUpDown.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

namespace {

constexpr uint32_t kUpDownKeyUp = 0x26;
constexpr uint32_t kUpDownKeyDown = 0x28;

std::u16string_view TextView(const WideString& text) { return {text.GetBuffer(), text.GetLength()}; }

bool TextContains(const WideString& text, char16_t c) { return TextView(text).find(c) != std::u16string_view::npos; }

size_t TextCount(const WideString& text, char16_t c)
{
    const std::u16string_view view = TextView(text);
    return static_cast<size_t>(std::count(view.begin(), view.end(), c));
}

// A double truncated towards zero, held inside the signed 64-bit range (not a number reads 0), so
// that no conversion leaves the range of the integer type.
int64_t TruncateToInt64(double value)
{
    if (!(value == value))
        return 0;
    constexpr double kLimit = 9223372036854774784.0; // the largest double below 2^63
    return static_cast<int64_t>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// The number of hexadecimal digits the range shows: 2, 4 or 8.
int UpDownHexWidth(double minimum, double maximum)
{
    if (minimum >= 0)
        return maximum <= 255 ? 2 : maximum <= 65535 ? 4 : 8;
    return maximum <= 127 ? 2 : maximum <= 32767 ? 4 : 8;
}

// A typed hexadecimal text read as std::stoll reads it in base 16; the low 32 bits of the number
// as an unsigned value. A range below 0 shows its negative values in two's complement at its
// width, so the digits read back the same way: "FF" is -1 from -128 to 127. false for a text
// without digits or beyond the 64-bit range.
bool ReadUpDownHex(const WideString& text, double minimum, double maximum, double& value)
{
    int64_t number = 0;
    if (!ReadHexInteger(TextView(text), number))
        return false;
    const uint32_t bits = static_cast<uint32_t>(number);
    value = static_cast<double>(bits);
    if (minimum < 0) {
        const int width = UpDownHexWidth(minimum, maximum);
        const uint64_t mask = width == 8 ? 0xFFFFFFFFull : (uint64_t{1} << (4 * width)) - 1;
        const uint64_t sign = (mask >> 1) + 1;
        const uint64_t digits = bits & mask;
        // Digits beyond the width are a number beyond the range, left to the clamp.
        if (digits == bits && (digits & sign) != 0)
            value = static_cast<double>(static_cast<int64_t>(digits) - static_cast<int64_t>(mask) - 1);
    }
    return true;
}

} // namespace

LNumericUpDown::LNumericUpDown(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

// --- settings ----------------------------------------------------------------------------------

void LNumericUpDown::SetDecimalPlaces(int32_t places)
{
    if (places < 0)
        return;
    decimalPlaces_ = places;
    UpdateAllowedCharacters();
    UpdateText();
}

void LNumericUpDown::SetHexMode(bool hex)
{
    hexMode_ = hex ? 1 : 0;
    UpdateAllowedCharacters();
    UpdateText();
}

void LNumericUpDown::SetRadixSuffixes(bool suffixes)
{
    radixSuffixes_ = suffixes ? 1 : 0;
    UpdateAllowedCharacters();
}

HRESULT LNumericUpDown::SetValueMapping(double minimum, double maximum, int32_t kind)
{
    if (!(minimum <= maximum))
        return E_FAIL;
    const HRESULT result = LPanel::SetValueMapping(minimum, maximum, kind);
    if (result < 0)
        return result;
    UpdateAllowedCharacters();
    UpdateText();
    return 0;
}

void LNumericUpDown::UpdateAllowedCharacters()
{
    std::u16string allowed = u"0123456789";
    // A comma where the format wants a decimal point is taken as the point, as a keyboard of a
    // locale that writes one gives it.
    if (decimalPlaces_ > 0)
        allowed += hexMode_ == 0 && radixSuffixes_ == 0 ? u".," : u".";
    if (hexMode_ != 0)
        allowed += u"abcdefABCDEF";
    if (radixSuffixes_ != 0) {
        allowed += u".h";
        if (hexMode_ == 0)
            allowed += u"abcdefABCDEF";
    }
    if (GetMinimumValue() < 0)
        allowed += u"-";
    allowed_ = WideString(allowed.c_str());
    // The box shows whatever is typed: a character dropped there would make another number of
    // the rest ("1e3" 13). The validation refuses the text whole instead.
    if (textBox_)
        textBox_->SetCharacterFilter(WideString(), 1);
}

// --- formatting ----------------------------------------------------------------------------------

WideString LNumericUpDown::FormatHex(double value) const
{
    const double minimum = GetMinimumValue();
    const double maximum = GetMaximumValue();
    const int width = UpDownHexWidth(minimum, maximum);
    // Eight digits show the number as an unsigned (or two's complement) 32-bit number; the
    // narrower widths cut the two's complement to their digits.
    const uint64_t mask = width == 8 ? 0xFFFFFFFFull : (uint64_t{1} << (4 * width)) - 1;
    const uint64_t bits = static_cast<uint64_t>(TruncateToInt64(value)) & mask;
    return WideString::Format(u"%0*I64X", width, static_cast<unsigned long long>(bits));
}

WideString LNumericUpDown::FormatValue() const
{
    const double value = GetCurrentValue();
    if (hexMode_ != 0)
        return FormatHex(value);
    const WideString format =
        decimalPlaces_ == 0 ? WideString(u"%0.0f") : WideString(u"%0.") + WideString::Format(u"%df", decimalPlaces_);
    return WideString::Format(format.GetBuffer(), value);
}

void LNumericUpDown::UpdateText()
{
    if (textBox_)
        textBox_->SetText(FormatValue());
}

// --- value ---------------------------------------------------------------------------------------

HRESULT LNumericUpDown::SetText(const WideString& text)
{
    SetValue(ValueToNormalized(ReadFloatingText(TextView(text))));
    return 0;
}

void LNumericUpDown::OnValueChanged()
{
    RCPtr<LControl> self(this);
    UpdateText();
    // The box validates what it now shows, as before the focus leaves it.
    if (textBox_)
        textBox_->CanReleaseFocus();
    if (linked_)
        linked_->SetValue(GetValue());
}

// --- refusals ------------------------------------------------------------------------------------

WideString LNumericUpDown::Takes() const
{
    std::u16string takes = hexMode_ != 0 ? u"hexadecimal digits" : u"digits";
    if (decimalPlaces_ > 0 && hexMode_ == 0 && radixSuffixes_ == 0)
        takes += u", one decimal point \".\" or \",\"";
    if (radixSuffixes_ != 0)
        takes += u", an \"h\" (hexadecimal) or \".\" (decimal) at the end";
    if (GetMinimumValue() < 0)
        takes += u", a minus sign in front";
    return WideString(takes.c_str());
}

void LNumericUpDown::SayRefusal(const WideString& why)
{
    if (!textBox_ || (why.IsEmpty() && !refused_))
        return;
    RCPtr<LTextBox> box = textBox_;
    if (!refused_)
        skinToolTip_ = box->LControl::GetToolTipText();
    refused_ = !why.IsEmpty();
    box->SetToolTipText(refused_ ? why : skinToolTip_);
    box->ShowToolTip(false);
    if (refused_)
        box->ShowToolTip(true);
}

// --- notifications -------------------------------------------------------------------------------

NHRESULT LNumericUpDown::HandleNotification(const NotificationDistributorRCPtr& sender,
                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LNumericUpDown::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

void LNumericUpDown::Forward(const char16_t* id, const ConstNotificationRCPtr& notification)
{
    ConstNotificationRCPtr forwarded;
    LNotification::Create(forwarded, id, notification->GetParameter());
    if (forwarded)
        SendNotification(forwarded);
}

NHRESULT LNumericUpDown::OnTextValidating(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification)
{
    // The parameter is shared with the text box, which applies what the handlers leave in it.
    auto* p = notification ? const_cast<LTextValidationParams*>(
                                 dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()))
                           : nullptr;
    if (p == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    // 1. The owner sees the text first and may reject it.
    Forward(u"NID_TEXTBOX_VALIDATING", notification);
    if (!p->valid)
        return 1;

    // 2. Malformed text never reaches the value: the box shows the current value again.
    const double minimum = GetMinimumValue();
    const double maximum = GetMaximumValue();
    const double current = GetCurrentValue();
    const WideString typed = p->text;
    auto restore = [&] {
        p->text = FormatValue();
        p->valid = true;
        if (!typed.IsEmpty())
            SayRefusal(WideString(u"\"") + typed + WideString(u"\" is not a number this field takes (") + Takes() +
                       WideString(u"): it keeps ") + p->text);
        return NHRESULT{1};
    };
    if (typed.IsEmpty())
        return restore();
    // 3. Only characters the format takes, each as itself but a comma, which is the point.
    std::u16string read(TextView(typed));
    bool comma = false;
    for (char16_t& c : read) {
        if (TextView(allowed_).find(c) == std::u16string_view::npos)
            return restore();
        if (c == u',') {
            c = u'.';
            comma = true;
        }
    }
    WideString t(read.c_str());
    const double parsed = ReadFloatingText(TextView(t));
    double value = parsed;

    // 4. The number typed, with its radix suffix.
    if (radixSuffixes_ != 0 && (TextContains(t, u'h') || TextContains(t, u'.'))) {
        const char16_t c = t.GetBuffer()[t.GetLength() - 1];
        if ((c != u'h' && c != u'.') || TextCount(t, c) > 1 || (TextContains(t, u'.') && TextContains(t, u'h')))
            return restore();
        if (c == u'.') {
            if (hexMode_ != 0)
                t = FormatHex(parsed);
        } else {
            t = WideString(t.GetBuffer(), static_cast<int32_t>(t.GetLength()) - 1);
            if (hexMode_ == 0) {
                if (!ReadUpDownHex(t, 0, 0, value))
                    return restore();
                t = WideString::Format(u"%u", static_cast<uint32_t>(value));
            }
        }
    }
    // 5. Hex mode reads the digits in base 16.
    if (hexMode_ != 0) {
        if (TextContains(t, u'.') || !ReadUpDownHex(t, minimum, maximum, value))
            return restore();
    }
    // 6. A minus sign only in front, and at most one decimal point, each with digits.
    const size_t minus = TextView(t).rfind(u'-');
    if ((minus != std::u16string_view::npos && minus != 0) || t == u"-" || TextCount(t, u'.') > 1 || t == u".")
        return restore();

    // 7 to 9. The value held to the range; the text shows it when it moved, and also when it
    // stays at a bound or at 0, else the text stays as typed ("4.0" for 4).
    SayRefusal(WideString());
    // A number kept as typed shows its point as the field writes it.
    if (comma)
        p->text = t;
    const double clamped = value < minimum ? minimum : std::min(maximum, value);
    if (clamped != current) {
        SetValue(ValueToNormalized(clamped));
        p->text = FormatValue();
        p->valid = true;
    } else if (current == minimum || current == maximum || clamped == 0) {
        p->text = FormatValue();
        p->valid = true;
    }
    return 1;
}

NHRESULT LNumericUpDown::OnTextValidated(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr& notification)
{
    if (notification)
        Forward(u"NID_TEXTBOX_VALIDATED", notification);
    return 1;
}

NHRESULT LNumericUpDown::OnButtonAutoRepeat(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    const LNotificationDistributor* from = sender.Get();
    double step = 0;
    if (upButton_ && from == static_cast<const LNotificationDistributor*>(upButton_.Get()))
        step = increment_;
    else if (downButton_ && from == static_cast<const LNotificationDistributor*>(downButton_.Get()))
        step = -increment_;
    else
        return 1;
    RCPtr<LControl> self(this);
    SetValue(ValueToNormalized(GetCurrentValue() + step));
    return 1;
}

// --- keys ----------------------------------------------------------------------------------------

HRESULT LNumericUpDown::DispatchKey(const RCPtr<LKeyParam>& key)
{
    if (key) {
        const uint32_t word = key->GetKeyWord();
        const bool virtualKey = (word & KeyCode::kVirtualKeyFormBit) != 0 && (word & KeyCode::kNoKey) == 0;
        const uint32_t modifiers =
            word & (KeyCode::kCtrlBit | KeyCode::kShiftBit | KeyCode::kAltBit | KeyCode::kCmdBit);
        const uint32_t code = (word & KeyCode::kVirtualKeyMask) >> 16;
        const RCPtr<LButton>& button = code == kUpDownKeyUp ? upButton_ : downButton_;
        if (virtualKey && modifiers == 0 && (code == kUpDownKeyUp || code == kUpDownKeyDown) && button) {
            SendDirectNotification(RCPtr<LNotificationReceiver>(button.Get()), u"NID_SIMULATE_CLICK", nullptr);
            return 0;
        }
    }
    return LPanel::DispatchKey(key);
}

// --- creation ------------------------------------------------------------------------------------

int32_t LNumericUpDown::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    textBox_ = RCPtr<LTextBox>(dynamic_cast<LTextBox*>(GetChild(u"textBox").Get()));
    upButton_ = RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(u"buttonUp").Get()));
    downButton_ = RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(u"buttonDown").Get()));
    for (const RCPtr<LButton>& button : {upButton_, downButton_}) {
        if (button)
            button->SetAutoRepeat(true);
    }
    // Create parameters were read before the children existed: the box takes the filter and the
    // text they give now.
    UpdateAllowedCharacters();
    UpdateText();
    handlers_ = RCPtr<LNotificationHandler<LNumericUpDown>>(new LNotificationHandler<LNumericUpDown>(this));
    if (textBox_) {
        const NotificationDistributorRCPtr box(textBox_.Get());
        ThrowIfFailed(
            handlers_->RegisterForNotification(&LNumericUpDown::OnTextValidating, box, u"NID_TEXTBOX_VALIDATING"));
        ThrowIfFailed(
            handlers_->RegisterForNotification(&LNumericUpDown::OnTextValidated, box, u"NID_TEXTBOX_VALIDATED"));
    }
    for (const RCPtr<LButton>& button : {upButton_, downButton_}) {
        if (button)
            ThrowIfFailed(handlers_->RegisterForNotification(&LNumericUpDown::OnButtonAutoRepeat,
                                                             NotificationDistributorRCPtr(button.Get()),
                                                             u"NID_BUTTON_AUTOREPEAT"));
    }
    return result;
}

void LNumericUpDown::ApplyCreateParams()
{
    // The scroll view's automatic extent does not apply to an up-down.
    LControl::ApplyCreateParams();
    const LCreateParamTable* params = CreateParamsOf(*this);
    if (params == nullptr)
        return;
    WideString value;
    if (params->GetValue(u"DECIMAL_PLACES", value))
        SetDecimalPlaces(ReadDecimalText(TextView(value)));
    if (params->GetValue(u"INCREMENT", value))
        increment_ = ReadFloatingText(TextView(value));
    if (params->GetValue(u"RANGE_MIN", value))
        SetValueMapping(ReadFloatingText(TextView(value)), GetMaximumValue(), GetValueMappingKind());
    if (params->GetValue(u"RANGE_MAX", value))
        SetValueMapping(GetMinimumValue(), ReadFloatingText(TextView(value)), GetValueMappingKind());
    if (params->GetValue(u"RANGE_TYPE", value)) {
        const int32_t kind = ReadDecimalText(TextView(value));
        if (kind < 2)
            SetValueMapping(GetMinimumValue(), GetMaximumValue(), kind);
    }
}

HRESULT LNumericUpDown::UpdateLayout()
{
    SetNotFocusable(false);
    for (const RCPtr<LButton>& button : {upButton_, downButton_}) {
        if (button)
            button->SetNotFocusable(true);
    }
    return 0;
}

HRESULT LNumericUpDown::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    textBox_ = nullptr;
    upButton_ = nullptr;
    downButton_ = nullptr;
    linked_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
