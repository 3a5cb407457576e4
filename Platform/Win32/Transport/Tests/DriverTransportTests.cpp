/*
 * Checks how the environment and the registry together decide the driver transport. Each row of a
 * table sets up both sources, with WriteValue storing the registry side, and compares the uncached
 * reader's result with the expected transport. The rows cover precedence, letter case, unknown
 * words, a wrong value type and the wrong registry view.
 */
#include "Platform/Win32/Transport/DriverTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/Win32Registry.h"

namespace {

using Platform::Win32::DriverTransport;

// Must stay the same as the key in DriverTransport.cpp, whose constant is private to that file.
constexpr char kFamilyKey[] = "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";

// A failed ASSERT_EQ leaves only this helper, so the calling test still goes on to its comparison.
void WriteValue(REGSAM view, DWORD type, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kFamilyKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    if (type == REG_DWORD) {
        const DWORD one = 1;
        RegSetValueExA(key, "DriverTransport", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    } else {
        // The size counts the terminating null, as REG_SZ data should: "service" is stored as 8
        // bytes.
        RegSetValueExA(key, "DriverTransport", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    }
    RegCloseKey(key);
}

TEST(DriverTransportTest, TheRegistryChoosesAndTheEnvironmentOverrides)
{
    struct Case {
        const char* name;
        const char* environment; // nullptr: not set
        // nullopt writes no value at all. The REG_DWORD row uses an empty string merely to have a
        // value written, since its text is ignored.
        std::optional<std::string> registry;
        REGSAM view = KEY_WOW64_32KEY;
        DWORD type = REG_SZ;
        DriverTransport expected;
    };
    const Case cases[] = {
        {"nothing set", nullptr, std::nullopt, KEY_WOW64_32KEY, REG_SZ, DriverTransport::InProcess},
        {"the registry", nullptr, "service", KEY_WOW64_32KEY, REG_SZ, DriverTransport::Service},
        {"any case", nullptr, "Service", KEY_WOW64_32KEY, REG_SZ, DriverTransport::Service},
        {"the registry, in-process", nullptr, "in-process", KEY_WOW64_32KEY, REG_SZ, DriverTransport::InProcess},
        {"the environment over the registry", "in-process", "service", KEY_WOW64_32KEY, REG_SZ,
         DriverTransport::InProcess},
        {"the environment alone", "service", std::nullopt, KEY_WOW64_32KEY, REG_SZ, DriverTransport::Service},
        {"an unknown word in the environment", "remote", "service", KEY_WOW64_32KEY, REG_SZ, DriverTransport::Service},
        {"an unknown word in the registry", nullptr, "servicex", KEY_WOW64_32KEY, REG_SZ, DriverTransport::InProcess},
        {"a number in the registry", nullptr, "", KEY_WOW64_32KEY, REG_DWORD, DriverTransport::InProcess},
        {"the other view", nullptr, "service", KEY_WOW64_64KEY, REG_SZ, DriverTransport::InProcess},
    };
    for (const Case& c : cases) {
        // Opened anew for each row and before WriteValue, so that the row's value is written
        // within its scope.
        Platform::RegistryScope registry;
        if (c.environment != nullptr)
            ::setenv("ZQ5100_DRIVER_TRANSPORT", c.environment, 1);
        else
            ::unsetenv("ZQ5100_DRIVER_TRANSPORT");
        if (c.registry)
            WriteValue(c.view, c.type, *c.registry);
        // ReadDriverTransport is called because SelectedDriverTransport would keep the first row's
        // answer for all later rows.
        EXPECT_EQ(Platform::Win32::ReadDriverTransport(), c.expected) << c.name;
    }
    ::unsetenv("ZQ5100_DRIVER_TRANSPORT");
}

} // namespace
