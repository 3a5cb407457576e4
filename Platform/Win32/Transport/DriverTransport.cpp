/*
 * Decides which driver transport the program uses. The environment is asked first, then the
 * registry, and in-process is the fallback; both sources go through the same parser, which yields
 * nothing for an unknown word so that the next source can decide. The first result is then kept
 * for the life of the process.
 */
#include "Platform/Win32/Transport/DriverTransport.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "Platform/Registry/Win32Registry.h"

namespace Platform::Win32 {

namespace {

constexpr char kFamilyKey[] = "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
constexpr char kValueName[] = "DriverTransport";

// "service" or "in-process", in any case; nothing for anything else.
std::optional<DriverTransport> Parse(std::string_view text)
{
    const auto equal = [&](std::string_view name) {
        if (text.size() != name.size())
            return false;
        // Only the text is lowered, and only in ASCII, so the names passed in must be lower case.
        for (size_t i = 0; i < text.size(); ++i)
            if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]) != name[i])
                return false;
        return true;
    };
    if (equal("service"))
        return DriverTransport::Service;
    if (equal("in-process"))
        return DriverTransport::InProcess;
    return std::nullopt;
}

std::optional<DriverTransport> FromRegistry()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFamilyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
        return std::nullopt;
    char text[32] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    // A value too long for the buffer makes the query fail and so counts as not set.
    const LONG result = RegQueryValueExA(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    // Registry strings may lack a final null, so the length is bounded by the buffer.
    return Parse(std::string_view(text, strnlen(text, sizeof text)));
}

} // namespace

DriverTransport ReadDriverTransport()
{
    // An unknown word in either place counts as not set: the next place, or
    // the default, decides.
    if (const char* value = std::getenv("ZQ5100_DRIVER_TRANSPORT"); value != nullptr)
        if (const auto chosen = Parse(value))
            return *chosen;
    return FromRegistry().value_or(DriverTransport::InProcess);
}

DriverTransport SelectedDriverTransport()
{
    // Initialised once even when several threads arrive together; later changes to the environment
    // or registry go unnoticed.
    static const DriverTransport selected = ReadDriverTransport();
    return selected;
}

} // namespace Platform::Win32
