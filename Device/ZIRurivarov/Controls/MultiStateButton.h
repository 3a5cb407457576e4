// A button that cycles through a number of states ("NUMBER_OF_STATES"): each click with auto
// value set moves it to the next state and from the last back to the first. Its value maps
// linearly onto 0 .. states - 1, and each state has seven looks of its own (normal, hover,
// pressed, the three focused variants, disabled): state s uses looks 7s to 7s + 6.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Controls/Button.h"

namespace HY {

class LMultiStateButton : public LButton {
public:
    // The looks of one state, added to 7 x state.
    enum StateLook : uint32_t {
        kStateLookNormal = 0,
        kStateLookHover = 1,
        kStateLookPressed = 2,
        kStateLookFocused = 3,
        kStateLookFocusedHover = 4,
        kStateLookFocusedPressed = 5,
        kStateLookDisabled = 6,
        kLooksPerState = 7,
    };

    explicit LMultiStateButton(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    // The value in states: rounded half away from zero.
    uint32_t GetState() const;

    // A multi-state button is never a radio button: E_FAIL for true, 0 for false.
    HRESULT SetIsRadio(bool isRadio) override;
    void UpdateLook() override;
    // Reads "NUMBER_OF_STATES".
    int32_t Initialize() override;
    // With auto value set: the next state, after the last the first.
    void BeforeLeftClick(const RCPtr<LMouseButtonParam>& param) override;
    // The look only: a multi-state button has no radio siblings.
    void OnValueChanged() override;

protected:
    // The pressed look of the current state.
    void ShowSimulatedPress() override;

private:
    bool simulatedPressShown_ = false;
};

} // namespace HY
