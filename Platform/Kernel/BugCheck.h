// Loud failure for driver bugs the kernel would stop on (waiting at
// DISPATCH_LEVEL, releasing a lock that is not held, freeing a bad block):
// prints the reason and aborts so that tests catch it at the faulty call.
#pragma once

namespace Platform::Kernel {

[[noreturn]] void BugCheck(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Platform::Kernel
