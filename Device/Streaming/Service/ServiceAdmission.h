// The service's admission: whether a connection is taken, decided on the
// accepting thread from the counts kept as connections come and go; the
// refusals, told at their pace; and the turn-aways for want of something,
// told with their reason. What the rest of the service shares of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/DriverService/Protocol/ServiceSocket.h"

namespace DriverServiceParts {

// What a program turned away reads as the answer to its first request.
std::vector<uint8_t> RefusalFrame(Platform::DriverService::TurnedAwayFor why);

// The process's limit on descriptors as it stands now (INT_MAX for none).
long long DescriptorLimit();

// How many descriptor numbers are free above `taken` (-1: any), counted up to
// `atMost` (which a failed look also gives). Looked at without taking any
// (poll marks the numbers that are not open), since taking them to count them
// would leave the others short meanwhile. A limit lowered from outside counts
// as it stands now.
size_t FreeDescriptors(int taken, size_t atMost);

} // namespace DriverServiceParts
