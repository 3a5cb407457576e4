// Counts every operator new of the process, so that a benchmark can show that a path
// allocates nothing. The replacement operators live in their own file.
#pragma once

#include <cstdint>

uint64_t AllocationCount();
