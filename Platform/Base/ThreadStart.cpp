#include "Platform/Base/ThreadStart.h"

#include "Platform/Base/AddressSpace.h"

namespace Platform {

std::string ThreadStartFailure(std::error_code error)
{
    // The system refuses a thread it has no stack for as it refuses one over the user's limit of
    // processes: under an address-space limit, the limit is the likelier reason, and said.
    std::string why = "cannot start a thread: " + error.message();
    if (error == std::errc::resource_unavailable_try_again || error == std::errc::not_enough_memory)
        why += AddressSpaceLimitNote();
    return why;
}

} // namespace Platform
