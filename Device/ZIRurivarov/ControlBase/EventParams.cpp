/*
 * Creates the parameter objects for pointer, wheel and sibling-key events and turns the parameters
 * into text. Each Create stores a new object in the caller's pointer, dropping the reference held
 * there before, and returns that same pointer so the call can be used directly as an argument. The
 * wheel text is built on the text of its base class.
 */
#include "Device/ZIRurivarov/ControlBase/EventParams.h"

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

StringableText LPointParam::ToString() const
{
    return StringableText::Format(u"point(%d, %d)", x, y);
}

RCPtr<LPointWithModifiersParam>& LPointWithModifiersParam::Create(RCPtr<LPointWithModifiersParam>& out, int32_t x,
                                                                  int32_t y, int32_t modifiers, int32_t pointerIndex)
{
    out = RCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(x, y, modifiers, pointerIndex));
    return out;
}

StringableText LPointWithModifiersParam::ToString() const
{
    // Writes the point itself instead of calling the base; modifiers of 5 read 0x00000005.
    return StringableText::Format(u"point(%d, %d)  modifiers: 0x%08x", x, y, modifiers);
}

RCPtr<LMouseButtonParam>& LMouseButtonParam::Create(RCPtr<LMouseButtonParam>& out, int32_t button, int32_t x,
                                                    int32_t y, int32_t modifiers, bool pressed, int32_t buttons,
                                                    int32_t pointerIndex)
{
    // The using declarations in the class make this new take from the button pool, not the base
    // class's pool.
    out = RCPtr<LMouseButtonParam>(new LMouseButtonParam(button, x, y, modifiers, pressed, buttons, pointerIndex));
    return out;
}

RCPtr<LMouseWheelParam>& LMouseWheelParam::Create(RCPtr<LMouseWheelParam>& out, int32_t x, int32_t y,
                                                  int32_t modifiers, int32_t direction)
{
    out = RCPtr<LMouseWheelParam>(new LMouseWheelParam(x, y, modifiers, direction));
    return out;
}

StringableText LMouseWheelParam::ToString() const
{
    // Only direction 0 reads "down": the horizontal directions read "up" too.
    return LPointWithModifiersParam::ToString() +
           StringableText::Format(u"  direction: %s", direction != 0 ? u"up" : u"down");
}

StringableText LValueParam::ToString() const
{
    // Shows the normalized value only; the value in the control's own range is left out.
    return StringableText::Format(u"ValueParam = %lf", normalizedValue);
}

StringableText LConditionsParam::ToString() const
{
    return StringableText::Format(u"(%g, %g)", pointX, pointY);
}

// Holds a counted reference, so the sending control lives at least as long as this parameter.
LSiblingKeyParam::LSiblingKeyParam(const KeyData& key, const RCPtr<LControl>& source) : key(key), source(source) {}

LSiblingKeyParam::~LSiblingKeyParam() = default;

RCPtr<LSiblingKeyParam>& LSiblingKeyParam::Create(RCPtr<LSiblingKeyParam>& out, const KeyData& key,
                                                  const RCPtr<LControl>& source)
{
    out = RCPtr<LSiblingKeyParam>(new LSiblingKeyParam(key, source));
    return out;
}

} // namespace HY
