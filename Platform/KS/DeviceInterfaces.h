// Device interfaces: how a driver publishes a filter under a class (a filter
// category) so that clients find it. Each interface has a key in the
// registry store, under the class, whose "Device Parameters" subkey the
// driver writes its values to; enabled interfaces are listed by class.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/Kernel/DeviceObject.h"
#include "Platform/Registry/KernelRegistry.h"

// The registry key that holds the interfaces of every class.
inline constexpr char16_t DeviceClassesKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\DeviceClasses";

// Opens the "Device Parameters" key of the interface (created with it).
NTSTATUS IoOpenDeviceInterfaceRegistryKey(PCUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                          PHANDLE deviceInterfaceKey);
NTSTATUS IoSetDeviceInterfaceState(PCUNICODE_STRING symbolicLinkName, BOOLEAN enable);

namespace Platform::Ks {

// The instance identifier of a physical device object, as its bus gave it
// ("USB\VID_2B7A&PID_0001\1"); set by whoever creates the object.
void SetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject, std::u16string instanceId);
void ForgetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject);

// Registers (or finds, when it exists) the interface of class `interfaceClass`
// with `referenceString` on the device, creating its registry keys; its
// symbolic link "\??\<instance>#{class}\<reference>" is returned in `link`.
NTSTATUS RegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID& interfaceClass,
                                 std::u16string_view referenceString, std::u16string& link);
// The registry path of the interface's key (the parent of "Device Parameters"); empty when unknown.
std::u16string DeviceInterfaceKeyPath(std::u16string_view link);

struct PublishedInterface {
    std::u16string SymbolicLink;
    std::u16string ReferenceString;
    PDEVICE_OBJECT PhysicalDeviceObject;
};
// The enabled interfaces of a class, in registration order.
std::vector<PublishedInterface> ListDeviceInterfaces(const GUID& interfaceClass);
bool IsDeviceInterfaceEnabled(std::u16string_view link);

} // namespace Platform::Ks
