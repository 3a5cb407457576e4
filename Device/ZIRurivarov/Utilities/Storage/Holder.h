// LHolder<T>: one value of type T as a counted object, the parameter of many
// notifications (an item index, a flag, a sample rate). The holder owns the
// value's storage and nothing beyond it: a file descriptor or handle held in
// it is not closed when the holder goes.
#pragma once

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

template <class T>
class LHolder : public virtual LRefCountedObject {
public:
    LHolder() = default;
    explicit LHolder(const T& value) : value_(value) {}

    static RCPtr<LHolder> Create(const T& value = T()) { return RCPtr<LHolder>(new LHolder(value)); }

    const T& Get() const noexcept { return value_; }
    T& Get() noexcept { return value_; }
    void Set(const T& value) { value_ = value; }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        return ConstRCPtr<LRefCountedObject>(new LHolder(value_));
    }

private:
    T value_{};
};

} // namespace HY
