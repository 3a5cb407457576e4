// LWrapper<T, B>: a value type T made into an object of the base B, most often
// LRefCountedObject, so that a plain value can travel through queues and
// notifications that hold counted references.
#pragma once

#include <utility>

namespace HY {

template <class T, class B>
class LWrapper : public T, public B {
public:
    template <class... Args>
    explicit LWrapper(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }
};

} // namespace HY
