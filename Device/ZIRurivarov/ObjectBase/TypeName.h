// Class names in the form the framework's texts show them ("class HY::LBitmap").
// TypeName<T>() is worked out by the compiler from its own rendering of a
// template signature, so it costs nothing at run time; DynamicTypeName gives the
// same form for the most-derived class of an object through its type_info.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace HY {

namespace TypeNameDetail {

template <class T>
constexpr std::string_view Signature()
{
    return __PRETTY_FUNCTION__;
}

// g++ renders the signature as "... Signature() [with T = X; std::string_view = ...]",
// clang as "... Signature() [T = X]". The argument ends at the first ';' or the
// closing ']' that is not nested inside the argument itself.
constexpr std::string_view ArgumentOf(std::string_view signature)
{
    std::size_t begin = signature.find("[with T = ");
    begin = begin == std::string_view::npos ? signature.find("[T = ") + 5 : begin + 10;
    int depth = 0;
    std::size_t end = begin;
    for (; end < signature.size(); ++end) {
        const char c = signature[end];
        if (c == '<' || c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']' || c == '}') {
            if (depth == 0)
                break;
            --depth;
        } else if (c == ';' && depth == 0) {
            break;
        }
    }
    return signature.substr(begin, end - begin);
}

template <class T>
constexpr std::string_view KeywordOf()
{
    if constexpr (std::is_union_v<T>)
        return "union ";
    else if constexpr (std::is_class_v<T>)
        return "class ";
    else if constexpr (std::is_enum_v<T>)
        return "enum ";
    else
        return "";
}

// g++ writes an unnamed namespace as "{anonymous}"; the demangler behind
// DynamicTypeName writes "(anonymous namespace)". Both forms are given the latter.
inline constexpr std::string_view kGccAnonymous = "{anonymous}";
inline constexpr std::string_view kAnonymous = "(anonymous namespace)";

// clang writes a space before the "*" or "&" of a pointer or reference ("X *"), g++ none; the
// texts show g++'s form.
constexpr bool IsSpaceBeforeDeclarator(std::string_view name, std::size_t i)
{
    return name[i] == ' ' && i + 1 < name.size() && (name[i + 1] == '*' || name[i + 1] == '&');
}

constexpr std::size_t RenderedSize(std::string_view keyword, std::string_view name)
{
    std::size_t size = keyword.size();
    for (std::size_t i = 0; i < name.size();) {
        if (IsSpaceBeforeDeclarator(name, i)) {
            ++i;
        } else if (name.substr(i).starts_with(kGccAnonymous)) {
            size += kAnonymous.size();
            i += kGccAnonymous.size();
        } else {
            ++size;
            ++i;
        }
    }
    return size;
}

template <class T>
struct Text {
    static constexpr std::string_view keyword = KeywordOf<T>();
    static constexpr std::string_view name = ArgumentOf(Signature<T>());
    static constexpr auto value = [] {
        std::array<char, RenderedSize(keyword, name) + 1> text{};
        std::size_t out = 0;
        for (char c : keyword)
            text[out++] = c;
        for (std::size_t i = 0; i < name.size();) {
            if (IsSpaceBeforeDeclarator(name, i)) {
                ++i;
            } else if (name.substr(i).starts_with(kGccAnonymous)) {
                for (char c : kAnonymous)
                    text[out++] = c;
                i += kGccAnonymous.size();
            } else {
                text[out++] = name[i++];
            }
        }
        return text;
    }();
};

} // namespace TypeNameDetail

// "class HY::LControl" for a class (structs included: the language keeps no
// trace of the keyword a class was declared with), "enum X", or the plain name
// of a fundamental type.
template <class T>
constexpr std::string_view TypeName()
{
    using Text = TypeNameDetail::Text<std::remove_cv_t<T>>;
    return {Text::value.data(), Text::value.size() - 1};
}

// The same form for a type known only at run time, e.g. typeid(*object).
std::string DynamicTypeName(const std::type_info& type);

} // namespace HY
