// Value types made reference counted: LWrapper<T,Base> is a T that is also a
// counted object (a list of file names, a traffic light, a list of parameter
// values shared between holders), and LWrapperStringable adds the text that a
// function makes of the value: a text item of a list or combo box is an
// LWrapperStringable of a wide string with StringToString.
#pragma once

#include <type_traits>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// A string's text is the string itself.
inline WideString StringToString(const WideString& text) { return text; }

// The value is the object's first base, so its own members are the wrapper's;
// the counted base is virtual, as every framework object's is, and is
// destroyed after the value.
template <class T, class Base = LRefCountedObject>
class LWrapper : public T, public virtual Base {
public:
    LWrapper() = default;
    explicit LWrapper(const T& value)
        requires std::is_copy_constructible_v<T>
        : T(value)
    {
    }

    static RCPtr<LWrapper> Create() { return RCPtr<LWrapper>(new LWrapper()); }
    static RCPtr<LWrapper> Create(const T& value)
        requires std::is_copy_constructible_v<T>
    {
        return RCPtr<LWrapper>(new LWrapper(value));
    }

    T& GetValue() noexcept { return *this; }
    const T& GetValue() const noexcept { return *this; }

    // A wrapped string reads as itself; a value with a text of its own (a list
    // of parameter values) keeps it; anything else is named by its type.
    StringableText ToString() const override
    {
        if constexpr (std::is_same_v<T, WideString>)
            return GetValue();
        else if constexpr (requires(const T& value) { { value.ToString() } -> std::convertible_to<StringableText>; })
            return T::ToString();
        else
            return Base::ToString();
    }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        if constexpr (std::is_copy_constructible_v<T>)
            return ConstRCPtr<LRefCountedObject>(new LWrapper(*this));
        else
            return Base::CreateCopy();
    }

protected:
    // A copy is a new, unowned, untagged object with the same value.
    LWrapper(const LWrapper& other)
        requires std::is_copy_constructible_v<T>
        : LRefCountedObject(), T(other)
    {
    }
};

// ToText makes the object's text from its value: WideString(const T&).
template <class T, auto ToText, class Base = LTaggableObject>
class LWrapperStringable : public LWrapper<T, Base> {
public:
    LWrapperStringable() = default;
    explicit LWrapperStringable(const T& value) : LWrapper<T, Base>(value) {}

    static RCPtr<LWrapperStringable> Create(const T& value)
    {
        return RCPtr<LWrapperStringable>(new LWrapperStringable(value));
    }

    StringableText ToString() const override { return ToText(this->GetValue()); }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        return ConstRCPtr<LRefCountedObject>(new LWrapperStringable(*this));
    }

protected:
    LWrapperStringable(const LWrapperStringable& other) : LRefCountedObject(), LWrapper<T, Base>(other) {}
};

// The text item of lists, combo boxes and the clipboard.
using LStringItem = LWrapperStringable<WideString, &StringToString, LTaggableObject>;

} // namespace HY
