// Where the control panel finds the device-control library: the driver
// family's registry key names its folder ("SoftwarePath") and file name
// ("DeviceInterfaceLib"); without both, the binding's default beside the
// program applies.
#pragma once

#include <memory>
#include <string>

#include "Device/DeviceControl/Binding/TessarcInterface.h"

namespace HY {

// "SoftwarePath\DeviceInterfaceLib" from the family key in the 32-bit view,
// or empty when the key or either value is missing.
std::u16string ReadTessarcLibraryPath();

// A binding of the library found that way (the default path for an empty one).
std::unique_ptr<TessarcInterface> CreateTessarcInterface();

} // namespace HY
