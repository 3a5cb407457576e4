// The base of every control that shows a second control, its drop-down, below or above itself
// on demand (combo box, combo view, combo slider, combo menu). It owns the press and focus
// protocol (a left press opens the drop-down, a second press on the control closes it, losing
// the focus closes it) and the choice of the side the drop-down opens on, by the room the root
// window leaves above and below the control. Subclasses say what the drop-down is, how tall it
// wants to be and how it is shown. The drop-down is an unclipped child, so it floats over the
// whole window and takes the hits there.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

class LDropDownControl : public LControl {
public:
    // Room kept free between a drop-down and the window's edges.
    static constexpr double kEdgeMargin = 5;

    explicit LDropDownControl(const RCPtr<LControl>& parent = nullptr, const WideString& name = {});

    virtual bool IsDropDownOpen() const = 0;
    virtual HRESULT SetDropDownOpen(bool open) = 0;
    // The drop-down; null when there is none.
    virtual RCPtr<LControl> GetDropDownControl() const = 0;
    // The height the drop-down wants when at most space pixels are free.
    virtual int32_t GetDropDownHeight(float space) = 0;

    // Chooses the side the drop-down opens on and writes it into the drop-down's vertical
    // position rule: the side the skin prefers (anchor 0 below, 1 above) when the drop-down
    // fits there, else the other when it fits there, else the side with more room. E_FAIL
    // without a drop-down; 1 (nothing changed) when the skin's anchor is neither 0 nor 1.
    HRESULT PositionDropDown();
    // The control's top in root-window coordinates and the room above and below it, less the
    // margin kept from the window's edges.
    void GetDropDownRoom(double& top, double& above, double& below) const;
    // Closes every open drop-down of the window that holds control, except keep's: a popup or
    // another drop-down opening there must not leave one hanging open. A window whose
    // containers keep the focus out (negative tab stops) never moves the focus that would
    // otherwise close them.
    static void CloseOtherDropDowns(const LControl& control, const LControl* keep = nullptr);

    // --- LControl ---------------------------------------------------------------------------
    // A press that focuses the control while its drop-down is open closes it and remembers so,
    // so that the same press does not open it again.
    HRESULT SetFocus(bool forward) override;
    // A left press that closed the drop-down as it focused the control is marked, so that its
    // rising edge does not open it again. Each left press decides afresh: another button's
    // press never leaves a mark behind for the next left press.
    void OnLeftButtonDown(const RCPtr<LMouseButtonParam>& param) override;
    // The rising edge of the left press opens the drop-down (unless the press just closed it).
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override;
    // The focus leaves the control and everything inside it: the drop-down closes.
    bool LoseFocus() override;

protected:
    // A drop-down is open when its layout says visible and it has a size.
    static bool IsShowingDropDown(const LControl* dropDown);
    // Rising edge of a condition bit between two condition words.
    static bool Rose(const LConditionsParam& param, uint32_t bit)
    {
        return (static_cast<uint32_t>(param.conditions) & bit) != 0 &&
               (static_cast<uint32_t>(param.previousConditions) & bit) == 0;
    }
    // The horizontal offset that keeps a drop-down of the given width inside the top-level
    // control: from the skin's offset x (own coordinates), moved left when it would stick out
    // on the right (never past the left edge), and, when fixLeft, moved right by what sticks
    // out on the left.
    double KeepInsideTopLevel(double x, double width, bool fixLeft) const;
    // Writes that offset into the drop-down's horizontal position rule when it differs.
    void PlaceDropDownHorizontally(LControl& dropDown, double x, bool fixLeft);
    // The look for the state, shared by the drop-down controls' seven looks: closed 0..3
    // ((hover ? 2 : 0) + (focus ? 1 : 0)), open 4 or 5 with hover, 6 disabled.
    uint32_t GetStateLookIndex() const;
    // Shows the look for the state when the control has it.
    void UpdateStateLook();
    // The text shows the mapped value, formatted as "%0.0f".
    void ShowValueAsText();
    // Down and Enter open a closed drop-down, Escape closes an open one, F4 opens or closes it:
    // 0; any other key 1.
    HRESULT HandleOpenCloseKey(const LKeyParam& key);
    // Escape and F4 close the drop-down (from the drop-down, the control takes the focus back);
    // no key goes on to siblings or hot keys. 0.
    HRESULT CloseOnEscape(const LKeyParam& key);

private:
    bool openAtFocus_ = false;
    bool skipNextOpen_ = false;
};

} // namespace HY
