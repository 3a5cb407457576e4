/*
 * Turns the button's value into a state number and combines it with the enabled, focus, hover and
 * press conditions to choose a look. Initialize sets the value range that GetState and
 * BeforeLeftClick read back, and OnValueChanged refreshes the look.
 */
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"

#include <cmath>

#include "Device/ZIRurivarov/Controls/CreateParams.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {

namespace {

constexpr const char16_t* kNumberOfStates = u"NUMBER_OF_STATES";

} // namespace

LMultiStateButton::LMultiStateButton(const RCPtr<LControl>& parent, const WideString& name) : LButton(parent, name) {}

uint32_t LMultiStateButton::GetState() const
{
    // Rounding absorbs floating-point error: 1.9999 is state 2, where truncation would give 1.
    return static_cast<uint32_t>(std::lround(NormalizedToValue(GetValue())));
}

HRESULT LMultiStateButton::SetIsRadio(bool isRadio) { return isRadio ? E_FAIL : 0; }

int32_t LMultiStateButton::Initialize()
{
    const int32_t result = LButton::Initialize();
    if (result < 0)
        return result;
    WideString value;
    const LCreateParamTable* params = CreateParamsOf(*this);
    if (params != nullptr && params->GetValue(kNumberOfStates, value)) {
        const int32_t states = ReadDecimalText(value.GetBuffer());
        // Three states give the range 0 to 2.
        SetValueMapping(0, static_cast<double>(states) - 1.0, 0);
    }
    return 0;
}

void LMultiStateButton::BeforeLeftClick(const RCPtr<LMouseButtonParam>&)
{
    if (!GetAutoValueSet())
        return;
    const uint32_t state = GetState();
    const auto last = static_cast<uint32_t>(static_cast<int64_t>(NormalizedToValue(1.0)));
    SetScaledValue(state < last ? static_cast<double>(state) + 1.0 : 0.0);
}

void LMultiStateButton::OnValueChanged() { UpdateLook(); }

void LMultiStateButton::UpdateLook()
{
    // During a simulated press only the call from ShowSimulatedPress gets through, so other
    // updates cannot replace the pressed look.
    if (IsPassive() || (IsShowingSimulatedPress() && !simulatedPressShown_))
        return;
    uint32_t offset;
    if (!IsEnabledWithAncestors()) {
        offset = kStateLookDisabled;
    } else {
        const bool focused = HasFocus();
        const bool hovered = (GetConditions() & kConditionHover) != 0;
        const bool pressed = IsPressedForLook() || simulatedPressShown_;
        // A held button without the pointer over it drops to the hover look, unless it shows
        // pressed while held.
        if (pressed && (hovered || simulatedPressShown_ || GetShowPressedWhileHeld()))
            offset = focused ? kStateLookFocusedPressed : kStateLookPressed;
        else if (pressed || (hovered && !IsPressed()))
            offset = focused ? kStateLookFocusedHover : kStateLookHover;
        else
            offset = focused ? kStateLookFocused : kStateLookNormal;
    }
    // State 2 with focus alone gives 7 x 2 + 3 = look 17.
    SetLookByIndex(kLooksPerState * GetState() + offset);
}

void LMultiStateButton::ShowSimulatedPress()
{
    // Raised for this one update; left set, it would keep an enabled button looking pressed.
    simulatedPressShown_ = true;
    UpdateLook();
    simulatedPressShown_ = false;
}

} // namespace HY
