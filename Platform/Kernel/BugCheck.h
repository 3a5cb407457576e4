// Loud failure for driver bugs the kernel would stop on (waiting at
// DISPATCH_LEVEL, releasing a lock that is not held, freeing a bad block):
// prints the reason and aborts so that tests catch it at the faulty call.
#pragma once

namespace Platform::Kernel {

[[noreturn]] void BugCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Work of the kernel's own threads (a DPC, a work item) that could not get the memory it needs
// cannot be undone half way: the program says so, naming what ran out and where (with the
// address-space limit, if one is set), and ends by exit status 1, once, whichever threads ran out.
[[noreturn]] void NoMemoryLeft(const char* where);

} // namespace Platform::Kernel
