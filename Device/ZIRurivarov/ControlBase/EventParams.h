// The parameter objects that controls and the root window send with their
// notifications: a point, a point with modifier keys, a mouse button, a wheel
// notch, a value change, a change of conditions and a sibling-key request.
// Receivers share one object and copy what they keep. The kinds sent at input
// rate come from pools of their own class, so that an event allocates nothing
// once the pools have grown; the pools never shrink.
#pragma once

#include <array>
#include <cstdint>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"

namespace HY {

class LControl;

// Event parameters are created and read on the UI thread, but the last
// reference to one may go wherever a notification carrying it is released,
// so their pools keep a lock.
template <class T, uint32_t N>
using EventParamPool = ReusePooled<T, N, true>;

// A position in the receiving control's coordinates, in pixels. Only ever the
// base part of a derived parameter.
class LPointParam : public virtual LRefCountedObject {
public:
    // "point(x, y)"
    StringableText ToString() const override;

    int32_t x;
    int32_t y;

protected:
    LPointParam(int32_t x, int32_t y) : x(x), y(y) {}
};

// A mouse move: the point, the modifier-key bits of the event and the pointer
// the event belongs to (0 for the mouse).
class LPointWithModifiersParam : public LPointParam, public EventParamPool<LPointWithModifiersParam, 32> {
public:
    static RCPtr<LPointWithModifiersParam>& Create(RCPtr<LPointWithModifiersParam>& out, int32_t x, int32_t y,
                                                    int32_t modifiers, int32_t pointerIndex);

    // The point text followed by "  modifiers: 0x%08x".
    StringableText ToString() const override;

    int32_t modifiers;
    int32_t pointerIndex;

protected:
    LPointWithModifiersParam(int32_t x, int32_t y, int32_t modifiers, int32_t pointerIndex)
        : LPointParam(x, y), modifiers(modifiers), pointerIndex(pointerIndex)
    {
    }
};

// A press, release or double click of one mouse button. Its text is the text
// of its base: point and modifiers only.
class LMouseButtonParam : public LPointWithModifiersParam, public EventParamPool<LMouseButtonParam, 32> {
public:
    using EventParamPool<LMouseButtonParam, 32>::GetPool;
    using EventParamPool<LMouseButtonParam, 32>::operator new;
    using EventParamPool<LMouseButtonParam, 32>::operator delete;

    static RCPtr<LMouseButtonParam>& Create(RCPtr<LMouseButtonParam>& out, int32_t button, int32_t x, int32_t y,
                                             int32_t modifiers, bool pressed, int32_t buttons, int32_t pointerIndex);

    // The button's bit among the held buttons (1 is the left button).
    int32_t button;
    // A press: true. A release: whether this window saw the button pressed.
    // A double click: false.
    bool pressed;
    // The bits of the buttons held down when the event happened.
    int32_t buttons;

protected:
    LMouseButtonParam(int32_t button, int32_t x, int32_t y, int32_t modifiers, bool pressed, int32_t buttons,
                      int32_t pointerIndex)
        : LPointWithModifiersParam(x, y, modifiers, pointerIndex), button(button), pressed(pressed), buttons(buttons)
    {
    }
};

// One notch of a wheel. Its point is in root-window coordinates, not the
// control's, and its pointer index is 0.
class LMouseWheelParam : public LPointWithModifiersParam, public EventParamPool<LMouseWheelParam, 4> {
public:
    using EventParamPool<LMouseWheelParam, 4>::GetPool;
    using EventParamPool<LMouseWheelParam, 4>::operator new;
    using EventParamPool<LMouseWheelParam, 4>::operator delete;

    enum Direction : int32_t {
        kTowardsUser = 0,        // vertical
        kAwayFromUser = 1,       // vertical
        kHorizontalNegative = 2,
        kHorizontalPositive = 3,
    };

    static RCPtr<LMouseWheelParam>& Create(RCPtr<LMouseWheelParam>& out, int32_t x, int32_t y, int32_t modifiers,
                                            int32_t direction);

    // The base text followed by "  direction: up" for any direction but 0,
    // "  direction: down" for 0.
    StringableText ToString() const override;

    // Directions 0 and 1 turn the vertical wheel; the others the horizontal one.
    bool IsVertical() const { return direction == kTowardsUser || direction == kAwayFromUser; }

    int32_t direction;

protected:
    LMouseWheelParam(int32_t x, int32_t y, int32_t modifiers, int32_t direction)
        : LPointWithModifiersParam(x, y, modifiers, 0), direction(direction)
    {
    }
};

// A control's value changed: its value in 0..1 and the same value in the
// control's own range.
class LValueParam : public virtual LRefCountedObject, public EventParamPool<LValueParam, 4> {
public:
    explicit LValueParam(double normalizedValue = 0, double value = 0)
        : normalizedValue(normalizedValue), value(value)
    {
    }

    // "ValueParam = %lf" with the normalized value.
    StringableText ToString() const override;

    double normalizedValue;
    double value;
};

// A control's conditions changed: the condition bits before and after the
// change and the control's drag position at the change. A control keeps one
// and refreshes it in place for every change.
class LConditionsParam : public virtual LRefCountedObject, public EventParamPool<LConditionsParam, 4> {
public:
    LConditionsParam(int32_t previousConditions = 0, int32_t conditions = 0, double pointX = 0, double pointY = 0)
        : previousConditions(previousConditions), conditions(conditions), pointX(pointX), pointY(pointY)
    {
    }

    // "(%g, %g)" with the point.
    StringableText ToString() const override;

    int32_t previousConditions;
    int32_t conditions;
    double pointX;
    double pointY;
};

// A key offered to the siblings of the control that did not handle it. Made
// on the heap; its text is the default one of a counted object.
class LSiblingKeyParam : public virtual LRefCountedObject {
public:
    // The first three data words of the key parameter, in their order.
    using KeyData = std::array<int32_t, 3>;

    static RCPtr<LSiblingKeyParam>& Create(RCPtr<LSiblingKeyParam>& out, const KeyData& key,
                                            const RCPtr<LControl>& source);

    KeyData key;
    // The control that sends it.
    RCPtr<LControl> source;
    // Non-zero (-1) until a receiver handles the key and clears it.
    int32_t index = -1;

protected:
    LSiblingKeyParam(const KeyData& key, const RCPtr<LControl>& source);
    // Out of line: releasing the source needs the whole control class.
    ~LSiblingKeyParam() override;
};

} // namespace HY
