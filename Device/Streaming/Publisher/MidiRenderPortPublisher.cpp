#include "Device/Streaming/Publisher/MidiRenderPortPublisher.h"

#include "Platform/Format/RtlString.h"
#include "Platform/Registry/KernelRegistry.h"

#include <algorithm>

namespace {

constexpr ULONG RetryPeriodMs = 1000;

// The driver family's key as a 32-bit program sees it under
// "HKLM\Software\Velmora\Audio\Drivers"; the kernel names the 32-bit view
// explicitly. The family's installer creates it (with "DriverName" and the
// other values of the family), so the driver creates only its own device key
// below it: until the family key exists each attempt fails and the next
// second's retry tries again.
constexpr const WCHAR* MachineRoot = u"\\Registry\\Machine\\";
constexpr const WCHAR* FamilyPath = u"Software\\Wow6432Node\\Velmora\\Audio\\Drivers";
constexpr const WCHAR* FamilyClassId = u"{8D61740A-65A6-442B-8519-347F21027D95}";

constexpr size_t KeyPathChars = 256;
constexpr size_t KeyNameChars = 64;
constexpr size_t ValueNameChars = 32;

// Each identifier's four bytes in little-endian order, as the device key name
// the driver's other per-device keys use too.
NTSTATUS FormatDeviceKeyName(WCHAR (&name)[KeyNameChars], ULONG vendorId, ULONG productId)
{
    auto byte = [](ULONG value, int index) { return static_cast<unsigned>((value >> (8 * index)) & 0xFF); };
    return RtlStringCbPrintfW(name, sizeof name, u"01020304%02X%02X%02X%02X%02X%02X%02X%02XDECAFBAD", byte(vendorId, 0),
                              byte(vendorId, 1), byte(vendorId, 2), byte(vendorId, 3), byte(productId, 0),
                              byte(productId, 1), byte(productId, 2), byte(productId, 3));
}

} // namespace

MidiRenderPortPublisher::MidiRenderPortPublisher(TimerOwner* owner, PCWSTR registryPath, IDriverConfig* config)
    : Config(config)
{
    RetryTimer.Initialize(owner, RetryPeriodMs, TimerRoutine, this);
    if (registryPath)
        RtlStringCbCopyW(RegistryPath, sizeof RegistryPath, registryPath);
}

MidiRenderPortPublisher::~MidiRenderPortPublisher()
{
    StopPublishing();
    RetryTimer.Destroy();
}

void MidiRenderPortPublisher::TimerRoutine(PVOID context)
{
    static_cast<MidiRenderPortPublisher*>(context)->Tick();
}

NTSTATUS MidiRenderPortPublisher::Tick()
{
    if (!Published) {
        const NTSTATUS status = Publish();
        if (!Published)
            return status;
    }
    RetryTimer.Stop();
    return STATUS_SUCCESS;
}

void MidiRenderPortPublisher::SetIds(ULONG vendorId, ULONG productId)
{
    VendorId = vendorId;
    ProductId = productId;
    if (Config->HasMidi())
        RetryTimer.Start(RetryPeriodMs);
}

// Stops whether or not the configuration still has MIDI: an armed timer holds
// a reference of the device's remove lock, and one left armed because the
// configuration changed since SetIds would keep the device from ever being
// removed. Stopping a timer that is not armed does nothing.
void MidiRenderPortPublisher::StopPublishing()
{
    RetryTimer.Stop();
}

NTSTATUS MidiRenderPortPublisher::Publish()
{
    const MidiStreamerConfiguration* midi = Config->GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_DEVICE_STATE; // nothing to publish yet; the next tick looks again

    WCHAR keyName[KeyNameChars];
    WCHAR path[KeyPathChars];
    // A truncated name or path (a warning status) is never used as a key.
    NTSTATUS status = FormatDeviceKeyName(keyName, VendorId, ProductId);
    if (NT_SUCCESS(status))
        status = RtlStringCbCopyW(path, sizeof path, MachineRoot);
    for (PCWSTR part : {FamilyPath, u"\\", FamilyClassId, u"\\", static_cast<PCWSTR>(keyName)}) {
        if (NT_SUCCESS(status))
            status = RtlStringCbCatW(path, sizeof path, part);
    }
    if (!NT_SUCCESS(status))
        return status;

    UNICODE_STRING keyPath;
    RtlInitUnicodeString(&keyPath, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    status = ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    if (!NT_SUCCESS(status))
        return status;

    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"MidiRenderPortCount");
    ULONG count = midi->NumRenderPorts;
    status = ZwSetValueKey(key, &valueName, 0, REG_DWORD, &count, sizeof count);

    // The name list holds one entry per render port; never read past it.
    const size_t ports = std::min<size_t>(midi->NumRenderPorts, midi->RenderPortNames.size());
    for (size_t i = 0; i < ports && NT_SUCCESS(status); ++i) {
        WCHAR name[ValueNameChars];
        status = RtlStringCbPrintfW(name, sizeof name, u"%s%d", u"RenderPort", static_cast<int>(i));
        if (!NT_SUCCESS(status))
            break;
        RtlInitUnicodeString(&valueName, name);
        const std::u16string& portName = midi->RenderPortNames[i];
        status = ZwSetValueKey(key, &valueName, 0, REG_SZ, const_cast<WCHAR*>(portName.c_str()),
                               static_cast<ULONG>((portName.size() + 1) * sizeof(WCHAR)));
    }
    ZwClose(key);
    if (NT_SUCCESS(status))
        Published = true;
    return status;
}
