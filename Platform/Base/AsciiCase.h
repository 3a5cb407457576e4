// ASCII case folding of the platform layers: Windows names (files, resources, registry keys)
// compare without regard to the case of A-Z only.
#pragma once

#include <string_view>

namespace Platform {

template <class C>
constexpr C FoldAsciiCase(C c)
{
    return (c >= C('A') && c <= C('Z')) ? static_cast<C>(c - C('A') + C('a')) : c;
}

template <class C>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<C> a, std::basic_string_view<C> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i]))
            return false;
    }
    return true;
}

} // namespace Platform
