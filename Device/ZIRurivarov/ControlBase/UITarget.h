// The input interface of a control: the fifteen entries through which the root window hands a
// control pointer, key, wheel, focus and file-drop events. LControl implements every one; the
// root window is their only caller.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LKeyParam;
class LPointWithModifiersParam;
class LMouseButtonParam;
class LMouseWheelParam;

class UITarget : public virtual LRefCountedObject {
public:
    // 0; a button operation answers 1 when refused and E_INVALIDARG for no parameter or a
    // button other than 1, 2 and 4.
    virtual HRESULT OnMouseEnter() = 0;
    virtual HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) = 0;
    virtual HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& param) = 0;
    virtual HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& param) = 0;
    virtual HRESULT OnMouseLeave() = 0;
    // Starts tracking a press of the button at (x, y): 0, or 1 when refused.
    virtual HRESULT BeginMouseTracking(int32_t button, int32_t x, int32_t y) = 0;
    // The root window's capture release, or 1 when no press is tracked.
    virtual HRESULT OnCaptureLost() = 0;
    virtual void OnKey(const RCPtr<LKeyParam>& key) = 0;
    // A vertical (horizontal) wheel notch: 1 when nobody handled it.
    virtual HRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& param) = 0;
    virtual HRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) = 0;
    // The parent (or, for a root control, the window) now has this size.
    virtual HRESULT OnWindowSized(const PointL& size) = 0;
    // false keeps the focus where it is (a text box with invalid text).
    virtual bool CanReleaseFocus() = 0;
    // Clears the focus chain down to the holder: false when there was none below.
    virtual bool LoseFocus() = 0;
    virtual bool CanAcceptDrop(const std::vector<WideString>& files) = 0;
    // 0 when the files were taken.
    virtual HRESULT AcceptDrop(const std::vector<WideString>& files) = 0;

protected:
    ~UITarget() override = default;
};

} // namespace HY
