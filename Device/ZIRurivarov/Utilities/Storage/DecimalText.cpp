#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

#include <string>

#include "Platform/Format/CNumberText.h"

namespace HY {

int32_t ReadDecimalText(std::u16string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r' || text[i] == u'\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > INT32_MAX)
            return negative ? INT32_MIN : INT32_MAX;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

namespace {

bool IsCSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

double ReadFloatingText(std::u16string_view text)
{
    // A number is made of ASCII characters only: the text is cut at the first other one, so the
    // narrow C-locale reader (whatever locale the process has set) sees the same prefix the wide
    // one would.
    std::string narrow;
    narrow.reserve(text.size());
    for (char16_t c : text) {
        if (c == 0 || c > 0x7F)
            break;
        narrow.push_back(static_cast<char>(c));
    }
    return Platform::ReadCDouble(narrow.c_str());
}

bool ReadHexInteger(std::u16string_view text, int64_t& value)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // "0x" is a prefix only before a digit; "0xg" is the number 0 followed by other text.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    constexpr uint64_t kLimit = uint64_t{1} << 63; // |INT64_MIN|
    uint64_t magnitude = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const int d = HexDigit(text[i]);
        if (d < 0)
            break;
        digits = true;
        if (magnitude > (kLimit >> 4))
            return false;
        magnitude = magnitude * 16 + static_cast<uint64_t>(d);
        if (magnitude > kLimit)
            return false;
    }
    if (!digits || (!negative && magnitude == kLimit))
        return false;
    value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

} // namespace HY
