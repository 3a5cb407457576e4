#include "Platform/Base/ThreadStart.h"

namespace Platform {

std::string ThreadStartFailure(std::error_code error)
{
    return "cannot start a thread: " + error.message();
}

} // namespace Platform
