// Debug-build check of the engine's lock order: the root module's value guard
// is taken before the communication lock. The loop-back of a pseudo
// parameter calls the receiver while holding the communication lock, which
// is sound only because the writer already holds the value guard; a thread
// that takes the guard for the first time under the communication lock would
// deadlock against a writer, so debug builds stop there.
#pragma once

#include <cstdlib>
#include <cstdio>

namespace HY::EngineLockOrder {

#ifndef NDEBUG
inline thread_local int communicationLockDepth = 0;
inline thread_local int valueGuardDepth = 0;

inline void OnCommunicationLock() { ++communicationLockDepth; }
inline void OnCommunicationUnlock() { --communicationLockDepth; }
inline void OnValueGuardLock()
{
    if (communicationLockDepth > 0 && valueGuardDepth == 0) {
        std::fputs("Lock order violated: the value guard taken under the communication lock\n", stderr);
        std::abort();
    }
    ++valueGuardDepth;
}
inline void OnValueGuardUnlock() { --valueGuardDepth; }
#else
inline void OnCommunicationLock() {}
inline void OnCommunicationUnlock() {}
inline void OnValueGuardLock() {}
inline void OnValueGuardUnlock() {}
#endif

} // namespace HY::EngineLockOrder
