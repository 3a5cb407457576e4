// Loud failure for driver bugs the kernel would stop on (waiting at
// DISPATCH_LEVEL, releasing a lock that is not held, freeing a bad block):
// prints the reason and aborts so that tests catch it at the faulty call.
#pragma once

#include <new>
#include <utility>

namespace Platform::Kernel {

[[noreturn]] void BugCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Work of the kernel's own threads (a DPC, a work item) that could not get the memory it needs
// cannot be undone half way: the program says so, naming what ran out and where (with the
// address-space limit, if one is set), and ends by exit status 1, once, whichever threads ran out.
// The line is made and written with no memory taken.
[[noreturn]] void NoMemoryLeft(const char* where);

// How a program whose standard error is not the real one ends by NoMemoryLeft: `before` runs first
// (once, on the thread that ran out: it must take no memory it cannot do without), so that the
// last line reaches the output the program was given, and the program ends by `exitStatus`.
// Without a call, nothing runs before the line and the status is 1.
void SetNoMemoryLeftEnding(void (*before)(), int exitStatus);

// A call from the kernel's own layers into a driver's routine (a plug and play request, a
// program's request, a stream's processing). Driver code is written for allocations that
// fail, not for exceptions: memory that ran out under it, in a layer the driver called, would
// leave the driver's locks and counts half way, and a later removal or request would wait on
// them for good. The program ends instead, as NoMemoryLeft says, naming where.
template <class Routine>
decltype(auto) CallDriver(const char* where, Routine&& routine)
{
    try {
        return std::forward<Routine>(routine)();
    } catch (const std::bad_alloc&) {
        NoMemoryLeft(where);
    }
}

} // namespace Platform::Kernel
