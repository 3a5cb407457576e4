#include "Platform/Win32/Transport/DriverTransport.h"

#include <cstdlib>
#include <string_view>

namespace Platform::Win32 {

DriverTransport SelectedDriverTransport()
{
    static const DriverTransport selected = [] {
        const char* value = std::getenv("ZQ5100_DRIVER_TRANSPORT");
        return value != nullptr && std::string_view(value) == "service" ? DriverTransport::Service
                                                                        : DriverTransport::InProcess;
    }();
    return selected;
}

} // namespace Platform::Win32
