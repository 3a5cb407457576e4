/*
 * Formats a GUID as braced upper-case text and reads that text back, for narrow and UTF-16 strings
 * alike. The wide formatter widens the narrow result, and both parsers share one template, so the
 * two widths cannot drift apart.
 */
#include "Platform/Base/Guid.h"

#include <cstdio>

std::string GuidToString(const GUID& g)
{
    // 38 characters and the terminator.
    char text[39];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::u16string GuidToU16String(const GUID& guid)
{
    const std::string narrow = GuidToString(guid);
    // Copying unit by unit is enough because the text is pure ASCII.
    return std::u16string(narrow.begin(), narrow.end());
}

namespace {

int HexValue(char32_t c)
{
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The length is tested first, so each fixed index below lies inside the view.
template <typename Char>
std::optional<GUID> Parse(std::basic_string_view<Char> t)
{
    // Positions of the hexadecimal digits in the 38-character braced form.
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' ||
        t[19] != '-' || t[24] != '-')
        return std::nullopt;
    auto hex = [&](size_t pos, size_t digits, uint64_t& out) {
        out = 0;
        for (size_t i = 0; i < digits; ++i) {
            // A negative char becomes a huge char32_t here, matches no range and is refused.
            const int v = HexValue(static_cast<char32_t>(t[pos + i]));
            if (v < 0) return false;
            // Each digit shifts the earlier ones up by four bits: "8D" gives 8, then 0x8D.
            out = out << 4 | static_cast<uint64_t>(v);
        }
        return true;
    };
    GUID g{};
    uint64_t v = 0;
    if (!hex(1, 8, v)) return std::nullopt;
    g.Data1 = static_cast<uint32_t>(v);
    if (!hex(10, 4, v)) return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!hex(15, 4, v)) return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // The step from 22 to 25 skips the dash at 24.
    static constexpr size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i) {
        if (!hex(bytePos[i], 2, v)) return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

} // namespace

std::optional<GUID> GuidFromString(std::string_view text) { return Parse(text); }
std::optional<GUID> GuidFromString(std::u16string_view text) { return Parse(text); }
