// Registry values of any type and size, set where the system's readers look, in a registry of
// the fuzzer's own: the driver's callback delay, the ASIO driver's family values (driver name,
// library and panel paths, an instance's last path), the library locator's paths, the driver
// transport and a framework registry key. The input is a list of values: a byte choosing the
// place, a byte the type, two the length (little endian), then that many bytes of data (fewer when the input
// ends). Checks that every reader stays inside what the registry gave (the sanitizers), and
// that what they return keeps to their documented bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/DeviceControl/Binding/TessarcLibraryLocator.h"
#include "Device/Streaming/Core/UsbDeviceCore.h"
#include "Device/ZIRurivarov/System/RegistryKey.h"
#include "Fuzz/Support/CoreHostStub.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

using Host = CoreHostStub;

constexpr char16_t kFamily[] = u"Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
const uint8_t kDevice[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kInstance[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                               0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

struct Place {
    HKEY root;
    std::u16string key;
    const char16_t* name;
    REGSAM view;
};

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<Place> Places(UsbDeviceCore& core)
{
    const std::u16string family = kFamily;
    const std::u16string instance = family + u"\\" + Widen(Quavix::IdentifierText(kDevice)) + u"\\Instances\\" +
                                    Widen(Quavix::IdentifierText(kInstance));
    // The driver's key is a kernel path: "\Registry\Machine\..." is HKEY_LOCAL_MACHINE.
    std::u16string driverKey = core.RegistryKey();
    driverKey.erase(0, sizeof("\\Registry\\Machine\\") - 1);
    static std::u16string delayName;
    delayName = core.DelayValueName(0);
    return {
        {HKEY_LOCAL_MACHINE, family, u"DriverName", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, family, u"SoftwarePath", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, family, u"SoftwarePath", KEY_WOW64_64KEY},
        {HKEY_LOCAL_MACHINE, family, u"DeviceInterfaceLib", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, family, u"DeviceInterfaceLib", KEY_WOW64_64KEY},
        {HKEY_LOCAL_MACHINE, family, u"ControlPanelApp", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, family, u"DriverTransport", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, instance, u"LastPath", KEY_WOW64_32KEY},
        {HKEY_LOCAL_MACHINE, driverKey, delayName.c_str(), KEY_WOW64_64KEY},
        {HKEY_CURRENT_USER, u"Software\\Fuzz", u"Value", KEY_WOW64_64KEY},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Host host;
    static UsbDeviceCore core{host, host, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Fuzz"};
    static const std::vector<Place> places = Places(core);

    Platform::RegistryScope registry;
    while (size >= 4) {
        const Place& place = places[data[0] % places.size()];
        const DWORD type = data[1];
        const size_t length = std::min<size_t>(data[2] | data[3] << 8, size - 4);
        HKEY key = nullptr;
        if (RegCreateKeyExW(place.root, place.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | place.view, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(key, place.name, 0, type, data + 4, static_cast<DWORD>(length));
            RegCloseKey(key);
        }
        data += 4 + length;
        size -= 4 + length;
    }

    Quavix::ForgetCachedFamilyValues();
    Check(Quavix::DriverName().size() < Quavix::kDriverNameSize);
    // A value is read as text of at most 260 bytes with its terminator, a path joined from two as at
    // most 260 bytes of text, as every installation writes them.
    Check(Quavix::DeviceInterfaceLibPath().size() <= 260);
    Check(Quavix::ControlPanelPath().size() <= 260);
    std::string lastPath;
    Quavix::ReadLastPath(kDevice, kInstance, lastPath);
    Check(lastPath.size() <= 259);
    HY::ReadTessarcLibraryPath();
    Platform::Win32::ReadDriverTransport();
    core.ReadCallbackDelay(0);
    HY::RCPtr<HY::LRegistryKey> framework(new HY::LRegistryKey(HY::LRegistryKey::kCurrentUser, u"Software\\Fuzz", 0));
    HY::VariantEx value;
    framework->GetValue(u"Value", value);
    (void)value.ToNarrowString();
    return 0;
}
