/*
 * Keeps a process-wide table of device interfaces, each with a symbolic link, an enabled flag and
 * a device pointer, next to the registry keys made for them. A device first gets its instance
 * identifier, from which registration builds the link and the key path. A separate call then
 * enables the interface, and only after that does listing return it. Calls on a single interface
 * name it by its link, ignoring ASCII case. One mutex guards the whole table.
 */
#include "Platform/KS/DeviceInterfaces.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "Platform/Base/AsciiCase.h"
#include "Platform/Registry/KernelRegistry.h"

namespace Platform::Ks {
namespace {

struct InterfaceRecord {
    std::u16string Link;
    std::u16string KeyPath;
    std::u16string ReferenceString;
    GUID Class;
    PDEVICE_OBJECT PhysicalDeviceObject;
    bool Enabled = false;
};

// The published interfaces of the process and the instance identifiers of
// physical device objects. Interfaces stay registered once registered, as
// their registry keys do; only the enabled ones are listed.
struct InterfaceTable {
    // Guards both members below and is not recursive: code that holds it uses Find, not the public
    // functions, which lock it themselves. A pointer from Find is good only while the lock is
    // held, as a new record may move the others.
    std::mutex Lock;
    std::vector<InterfaceRecord> Records;
    std::map<PDEVICE_OBJECT, std::u16string> InstanceIds;
};

InterfaceTable& Table()
{
    static InterfaceTable table;
    return table;
}

std::u16string Lower(std::u16string text)
{
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

// Compared in place: looking a link up needs no memory, so that a device
// taken away while memory runs short can still be withdrawn.
bool SameLink(std::u16string_view a, std::u16string_view b)
{
    return EqualsIgnoringAsciiCase(a, b);
}

std::u16string_view View(PCUNICODE_STRING text)
{
    if (text == nullptr || text->Buffer == nullptr)
        return {};
    // Length counts bytes, so 20 gives 10 characters; the view borrows the caller's buffer and
    // needs no terminator.
    return {text->Buffer, text->Length / sizeof(WCHAR)};
}

InterfaceRecord* Find(std::vector<InterfaceRecord>& records, std::u16string_view link)
{
    for (InterfaceRecord& record : records)
        if (SameLink(record.Link, link))
            return &record;
    return nullptr;
}

} // namespace

void SetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject, std::u16string instanceId)
{
    std::lock_guard lock(Table().Lock);
    Table().InstanceIds[physicalDeviceObject] = std::move(instanceId);
}

void ForgetDeviceInstanceId(PDEVICE_OBJECT physicalDeviceObject)
{
    std::lock_guard lock(Table().Lock);
    Table().InstanceIds.erase(physicalDeviceObject);
    // The device is gone: none of its interfaces can be opened any more.
    for (InterfaceRecord& record : Table().Records)
        if (record.PhysicalDeviceObject == physicalDeviceObject) {
            // The record stays so that its link can be registered again. Clearing the pointer
            // keeps a later device object at the same address from being taken for this one.
            record.Enabled = false;
            record.PhysicalDeviceObject = nullptr;
        }
}

NTSTATUS RegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID& interfaceClass,
                                 std::u16string_view referenceString, std::u16string& link)
{
    InterfaceTable& table = Table();
    std::lock_guard lock(table.Lock);
    auto instance = table.InstanceIds.find(physicalDeviceObject);
    if (instance == table.InstanceIds.end())
        return STATUS_INVALID_DEVICE_REQUEST;
    // A reference string is one path component.
    if (referenceString.find_first_of(u"\\/") != std::u16string_view::npos)
        return STATUS_INVALID_PARAMETER;

    std::u16string mangled = instance->second;
    // Backslashes would split the identifier into path components, so USB\VID_2B7A&PID_0001\1
    // becomes USB#VID_2B7A&PID_0001#1. The link has the class in lower case and ends there when no
    // reference string is given.
    std::replace(mangled.begin(), mangled.end(), u'\\', u'#');
    const std::u16string classText = GuidToU16String(interfaceClass);
    link = u"\\??\\" + mangled + u"#" + Lower(classText);
    if (!referenceString.empty())
        link += u"\\" + std::u16string(referenceString);
    // The keys are made (again) on every registration: they may have been
    // deleted, or the store replaced, since the interface was first registered.
    const std::u16string keyPath = std::u16string(DeviceClassesKey) + u"\\" + classText + u"\\##?#" + mangled + u"#" +
                                   classText + u"\\#" + std::u16string(referenceString);
    const std::u16string parameters = keyPath + u"\\Device Parameters";
    NTSTATUS status = RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, parameters.c_str());
    if (!NT_SUCCESS(status))
        return status;
    std::u16string linkValue = link;
    // The size of a REG_SZ value is in bytes with its terminator: a link of 10 characters is
    // written as 22 bytes.
    status = RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, keyPath.c_str(), u"SymbolicLink", REG_SZ, linkValue.data(),
                                   static_cast<ULONG>((linkValue.size() + 1) * sizeof(WCHAR)));
    if (!NT_SUCCESS(status))
        return status;
    // Reached only when both registry steps worked, so a failure leaves the table as it was. A
    // known link gets the new device object but keeps its Enabled flag, and the caller gets the
    // spelling first stored.
    if (InterfaceRecord* existing = Find(table.Records, link)) {
        existing->PhysicalDeviceObject = physicalDeviceObject;
        link = existing->Link;
        return STATUS_SUCCESS;
    }
    table.Records.push_back({link, keyPath, std::u16string(referenceString), interfaceClass, physicalDeviceObject});
    return STATUS_SUCCESS;
}

std::u16string DeviceInterfaceKeyPath(std::u16string_view link)
{
    std::lock_guard lock(Table().Lock);
    const InterfaceRecord* record = Find(Table().Records, link);
    return record != nullptr ? record->KeyPath : std::u16string();
}

std::vector<PublishedInterface> ListDeviceInterfaces(const GUID& interfaceClass)
{
    std::lock_guard lock(Table().Lock);
    std::vector<PublishedInterface> list;
    for (const InterfaceRecord& record : Table().Records)
        if (record.Enabled && record.Class == interfaceClass)
            list.push_back({record.Link, record.ReferenceString, record.PhysicalDeviceObject});
    return list;
}

bool IsDeviceInterfaceEnabled(std::u16string_view link)
{
    std::lock_guard lock(Table().Lock);
    const InterfaceRecord* record = Find(Table().Records, link);
    return record != nullptr && record->Enabled;
}

} // namespace Platform::Ks

NTSTATUS IoSetDeviceInterfaceState(PCUNICODE_STRING symbolicLinkName, BOOLEAN enable)
{
    auto& table = Platform::Ks::Table();
    std::lock_guard lock(table.Lock);
    Platform::Ks::InterfaceRecord* record = Platform::Ks::Find(table.Records, Platform::Ks::View(symbolicLinkName));
    if (record == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    // Disabling works even after the device is gone; enabling must wait until a registration ties
    // the link to a device object again.
    if (enable && record->PhysicalDeviceObject == nullptr)
        return STATUS_DEVICE_NOT_CONNECTED;
    record->Enabled = enable != FALSE;
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey(PCUNICODE_STRING symbolicLinkName, ACCESS_MASK desiredAccess,
                                          PHANDLE deviceInterfaceKey)
{
    if (deviceInterfaceKey == nullptr)
        return STATUS_INVALID_PARAMETER;
    *deviceInterfaceKey = nullptr;
    std::u16string path = Platform::Ks::DeviceInterfaceKeyPath(Platform::Ks::View(symbolicLinkName));
    if (path.empty())
        return STATUS_OBJECT_NAME_NOT_FOUND;
    path += u"\\Device Parameters";
    UNICODE_STRING name;
    name.Buffer = path.data();
    // The name points into path, which must stay unchanged until ZwOpenKey returns; Length is in
    // bytes without the terminator.
    name.Length = static_cast<USHORT>(path.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwOpenKey(deviceInterfaceKey, desiredAccess, &attributes);
}
