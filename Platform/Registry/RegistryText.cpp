/*
 * Orders names by the first ASCII-folded unit that differs and puts a proper prefix first: "ab"
 * equals "AB", and "AB" precedes "abc".
 */
#include "Platform/Registry/RegistryText.h"

namespace Platform::RegistryText {

int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = FoldCase(a[i]), y = FoldCase(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace Platform::RegistryText
