// Stand-ins for framework control classes that are registered at start-up but not built yet
// (most standard controls, the list boxes and menus, the designer's dialogs and panels). Each
// missing class gets its own instance of LPlaceholderControl, so its class names already create a
// control (an empty one, laid out and skinned like any other) and each keeps a creator of its
// own; the registration table replaces the instance with the real class when that class arrives.
#pragma once

#include <algorithm>
#include <cstddef>

#include "Device/ZIRurivarov/ControlBase/Control.h"

namespace HY {

// The name of the class a placeholder stands in for, as source code spells it ("LButton"); a
// literal type so that the name can be a template argument.
template <std::size_t N>
struct PlaceholderClassName {
    constexpr PlaceholderClassName(const char16_t (&name)[N]) { std::copy_n(name, N, text); }
    char16_t text[N];
};

// What every placeholder answers, whatever its base class.
class IPlaceholderControl {
public:
    // The class it stands in for ("LControlEditDlg").
    virtual const char16_t* GetStandInClassName() const = 0;

protected:
    ~IPlaceholderControl() = default;
};

// Base is LControl, or LDialog for the dialogs, so that closing a window that hosts one already
// closes it as a dialog.
template <class Base, PlaceholderClassName Name>
class LPlaceholderControl final : public Base, public IPlaceholderControl {
public:
    explicit LPlaceholderControl(const RCPtr<LControl>& parent = nullptr, const WideString& name = {})
        : Base(parent, name)
    {
    }
    const char16_t* GetStandInClassName() const override { return Name.text; }
};

// The class a control stands in for, or null for a control of a real class.
inline const char16_t* GetStandInClassName(const LControl* control)
{
    const auto* placeholder = dynamic_cast<const IPlaceholderControl*>(control);
    return placeholder != nullptr ? placeholder->GetStandInClassName() : nullptr;
}

} // namespace HY
