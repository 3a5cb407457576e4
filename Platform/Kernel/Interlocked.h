// Interlocked operations of the kernel, full barriers like the originals,
// over std::atomic_ref so that they work on plain LONG fields of structures.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <atomic>

namespace Platform::Kernel::Detail {

// Casts volatile away so that std::atomic_ref can bind to the plain field. The reference owns
// nothing: the target has to outlive it and be aligned as atomic_ref<T> requires. The callers
// below pass no memory order, so they get the sequentially consistent default.
template <class T>
std::atomic_ref<T> Ref(volatile T* target)
{
    return std::atomic_ref<T>(*const_cast<T*>(target));
}

} // namespace Platform::Kernel::Detail

// Returns the new value: fetch_add yields the old one, so the step is added once more. A count of
// 0 returns 1.
inline LONG InterlockedIncrement(LONG volatile* addend)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(1) + 1;
}
// Returns the value after the decrement, so the caller that takes a count from 1 to 0 is the one
// that sees 0.
inline LONG InterlockedDecrement(LONG volatile* addend)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return Platform::Kernel::Detail::Ref(target).exchange(value);
}
// Returns the value before the addition, unlike InterlockedAdd: adding 3 to 5 returns 5 here and 8
// there.
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(value);
}
inline LONG InterlockedAdd(LONG volatile* addend, LONG value)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(value) + value;
}
// Returns the initial value; the exchange happened when it equals comparand.
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand)
{
    // On failure compare_exchange_strong writes the value it found into comparand; on success
    // comparand already equals it. Either way comparand ends up as the initial value. The weak
    // form could fail although the values match, and the caller would then take the result for
    // success.
    Platform::Kernel::Detail::Ref(destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}
// Returns the bits as they were before the OR, so a caller can tell whether it was the one that
// set a flag.
inline LONG InterlockedOr(LONG volatile* destination, LONG value)
{
    return Platform::Kernel::Detail::Ref(destination).fetch_or(value);
}
inline LONG InterlockedAnd(LONG volatile* destination, LONG value)
{
    return Platform::Kernel::Detail::Ref(destination).fetch_and(value);
}

inline LONG64 InterlockedIncrement64(LONG64 volatile* addend)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(1) + 1;
}
inline LONG64 InterlockedDecrement64(LONG64 volatile* addend)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_sub(1) - 1;
}
inline LONG64 InterlockedExchange64(LONG64 volatile* target, LONG64 value)
{
    return Platform::Kernel::Detail::Ref(target).exchange(value);
}
inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* addend, LONG64 value)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(value);
}
inline LONG64 InterlockedAdd64(LONG64 volatile* addend, LONG64 value)
{
    return Platform::Kernel::Detail::Ref(addend).fetch_add(value) + value;
}
inline LONG64 InterlockedCompareExchange64(LONG64 volatile* destination, LONG64 exchange, LONG64 comparand)
{
    // As in the 32-bit form, comparand receives the value found when the exchange fails.
    Platform::Kernel::Detail::Ref(destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}

inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return Platform::Kernel::Detail::Ref(target).exchange(value);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand)
{
    Platform::Kernel::Detail::Ref(destination).compare_exchange_strong(comparand, exchange);
    return comparand;
}
