// The framework's exceptions: one template, Exception<E>, joins a standard
// exception class with the marker base ExceptionBase, and every text follows
// "kind : detail... : function : source path : Line N". Everything but the
// result-code text is inline, so that ObjectBase, below this library, can throw.
#pragma once

#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <version>
#if __has_include(<source_location>)
#include <source_location>
#endif

#include "Platform/Base/BaseTypes.h"

namespace HY {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// Compilers without std::source_location (clang 14, used for the fuzz targets)
// still have the builtins behind it; their function name is unqualified.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            const char* function = __builtin_FUNCTION(),
                                            unsigned line = __builtin_LINE()) noexcept
    {
        SourceLocation where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
};
#endif

// Marker base of every framework exception; a handler that catches it gets the
// same text as what().
struct ExceptionBase {
    virtual ~ExceptionBase() = default;
    virtual const char* GetErrorText() const
    {
        const auto* standard = dynamic_cast<const std::exception*>(this);
        return standard != nullptr ? standard->what() : "";
    }
};

// Carries a failed result code's text. Deliberately not a runtime_error: a
// handler for std::runtime_error must not take failed results for other errors.
class FailedResultException : public std::exception {
public:
    explicit FailedResultException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

template <class E>
class Exception : public E, public ExceptionBase {
public:
    explicit Exception(const char* text) : E(text) {}
    explicit Exception(const std::string& text) : E(text) {}
};

// std::bad_alloc keeps no text: what() stays the standard library's own.
template <>
class Exception<std::bad_alloc> : public std::bad_alloc, public ExceptionBase {
public:
    explicit Exception(const char*) noexcept {}
    explicit Exception(const std::string&) noexcept {}
};

// Each takes the complete text and throws it unchanged.
[[noreturn]] inline void ThrowLogicError(const char* text) { throw Exception<std::logic_error>(text); }
[[noreturn]] inline void ThrowLogicError(const std::string& text) { throw Exception<std::logic_error>(text); }
[[noreturn]] inline void ThrowOutOfRange(const char* text) { throw Exception<std::out_of_range>(text); }
[[noreturn]] inline void ThrowRuntimeError(const char* text) { throw Exception<std::runtime_error>(text); }
[[noreturn]] inline void ThrowRuntimeError(const std::string& text) { throw Exception<std::runtime_error>(text); }
[[noreturn]] inline void ThrowDomainError(const char* text) { throw Exception<std::domain_error>(text); }
[[noreturn]] inline void ThrowInvalidArgument(const char* text) { throw Exception<std::invalid_argument>(text); }
[[noreturn]] inline void ThrowBadAlloc(const char* text) { throw Exception<std::bad_alloc>(text); }
[[noreturn]] inline void ThrowFailedResult(const std::string& text) { throw Exception<FailedResultException>(text); }

// "HYRESULT = " and the code's 32-bit pattern in lower-case hexadecimal.
std::string FormatHYRESULT(HRESULT code);

namespace ExceptionDetail {

inline constexpr std::string_view kSeparator = " : ";

constexpr bool IsIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Index of the bracket that opens the one closing at `close`, scanning back.
constexpr std::size_t MatchingOpen(std::string_view text, std::size_t close, char open, char closing)
{
    int depth = 0;
    for (std::size_t i = close + 1; i-- > 0;) {
        if (text[i] == closing) {
            ++depth;
        } else if (text[i] == open && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The compiler renders a function as "void HY::ConstRCPtr<T, P>::Unshare() [with
// T = HY::LControl; P = HY::LControl*]". The texts want the qualified name with
// the template arguments in place: "HY::ConstRCPtr<HY::LControl, HY::LControl*>::Unshare".
inline std::string QualifiedFunctionName(std::string_view rendered)
{
    std::string_view signature = rendered;
    std::string_view bindings;
    if (!rendered.empty() && rendered.back() == ']') {
        const std::size_t open = MatchingOpen(rendered, rendered.size() - 1, '[', ']');
        if (open != std::string_view::npos) {
            bindings = rendered.substr(open + 1, rendered.size() - open - 2);
            if (bindings.starts_with("with "))
                bindings.remove_prefix(5);
            signature = rendered.substr(0, open);
            while (!signature.empty() && signature.back() == ' ')
                signature.remove_suffix(1);
        }
    }

    std::size_t nameEnd = signature.size();
    const std::size_t close = signature.rfind(')');
    if (close != std::string_view::npos) {
        const std::size_t open = MatchingOpen(signature, close, '(', ')');
        if (open != std::string_view::npos)
            nameEnd = open;
    }
    std::size_t nameBegin = 0;
    int depth = 0;
    for (std::size_t i = nameEnd; i-- > 0;) {
        const char c = signature[i];
        if (c == '>') {
            ++depth;
        } else if (c == '<') {
            --depth;
        } else if (depth == 0 && (c == ' ' || c == '*' || c == '&')) {
            nameBegin = i + 1;
            break;
        }
    }
    const std::string_view name = signature.substr(nameBegin, nameEnd - nameBegin);

    // Bindings are "T = X; P = Y" (g++) or "T = X, P = Y" (clang).
    struct Binding {
        std::string_view parameter;
        std::string_view argument;
    };
    Binding list[16];
    std::size_t count = 0;
    depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= bindings.size() && count < std::size(list); ++i) {
        const char c = i < bindings.size() ? bindings[i] : ';';
        if (c == '<' || c == '(' || c == '[') {
            ++depth;
        } else if (c == '>' || c == ')' || c == ']') {
            --depth;
        } else if (depth == 0 && (c == ';' || c == ',')) {
            std::string_view item = bindings.substr(start, i - start);
            while (item.starts_with(' '))
                item.remove_prefix(1);
            const std::size_t equals = item.find(" = ");
            if (equals != std::string_view::npos) {
                // A non-type parameter comes with its type: "unsigned int Slots".
                std::string_view parameter = item.substr(0, equals);
                const std::size_t blank = parameter.rfind(' ');
                if (blank != std::string_view::npos)
                    parameter.remove_prefix(blank + 1);
                list[count++] = {parameter, item.substr(equals + 3)};
            }
            start = i + 1;
        }
    }

    // Put each argument in place of its parameter; an identifier after "::" is
    // a member's name, never a template parameter.
    std::string result;
    result.reserve(name.size() + bindings.size());
    for (std::size_t i = 0; i < name.size();) {
        if (!IsIdentifierChar(name[i])) {
            result += name[i++];
            continue;
        }
        std::size_t end = i;
        while (end < name.size() && IsIdentifierChar(name[end]))
            ++end;
        const std::string_view identifier = name.substr(i, end - i);
        std::string_view replacement = identifier;
        if (i == 0 || name[i - 1] != ':') {
            for (std::size_t b = 0; b < count; ++b) {
                if (list[b].parameter == identifier) {
                    replacement = list[b].argument;
                    break;
                }
            }
        }
        result += replacement;
        i = end;
    }
    return result;
}

// The path the build recorded, from the top of the source tree. The tree's top
// is found from this header's own recorded path.
inline std::string_view SourcePath(std::string_view file)
{
    constexpr std::string_view self = SourceLocation::current().file_name();
    constexpr std::string_view suffix = "Device/ZIRurivarov/Utilities/Storage/Exception.h";
    if (self.ends_with(suffix)) {
        const std::string_view root = self.substr(0, self.size() - suffix.size());
        if (!root.empty() && file.starts_with(root))
            file.remove_prefix(root.size());
    }
    // A build that records paths relative to its build folder (a compiler cache with a
    // base folder does) names sources "../../Device/...": the tree's top is what they lead to.
    while (file.starts_with("../") || file.starts_with("./"))
        file.remove_prefix(file.starts_with("./") ? 2 : 3);
    return file;
}

} // namespace ExceptionDetail

// "kind : detail... : function : path : Line N".
inline std::string ErrorText(std::string_view kind, std::initializer_list<std::string_view> details,
                             const SourceLocation& where)
{
    using namespace ExceptionDetail;
    std::string text(kind);
    for (std::string_view detail : details) {
        text += kSeparator;
        text += detail;
    }
    text += kSeparator;
    text += QualifiedFunctionName(where.function_name());
    text += kSeparator;
    text += SourcePath(where.file_name());
    text += kSeparator;
    text += "Line ";
    text += std::to_string(where.line());
    return text;
}

// The kind word each exception's text begins with.
template <class E>
constexpr std::string_view ErrorKind();
template <> constexpr std::string_view ErrorKind<std::logic_error>() { return "Logic Error"; }
template <> constexpr std::string_view ErrorKind<std::runtime_error>() { return "Runtime Error"; }
template <> constexpr std::string_view ErrorKind<std::out_of_range>() { return "Out of Range"; }
template <> constexpr std::string_view ErrorKind<std::domain_error>() { return "Domain Error"; }
template <> constexpr std::string_view ErrorKind<std::invalid_argument>() { return "Invalid Argument"; }
template <> constexpr std::string_view ErrorKind<std::bad_alloc>() { return "Bad Alloc"; }
template <> constexpr std::string_view ErrorKind<FailedResultException>() { return "Failed Result"; }

// Builds the text of a check that failed at the caller's place and throws the
// matching exception through its throw routine.
template <class E>
[[noreturn]] void ThrowError(std::initializer_list<std::string_view> details = {},
                             const SourceLocation& where = SourceLocation::current())
{
    const std::string text = ErrorText(ErrorKind<E>(), details, where);
    if constexpr (std::is_same_v<E, std::logic_error>)
        ThrowLogicError(text);
    else if constexpr (std::is_same_v<E, std::runtime_error>)
        ThrowRuntimeError(text);
    else if constexpr (std::is_same_v<E, std::out_of_range>)
        ThrowOutOfRange(text.c_str());
    else if constexpr (std::is_same_v<E, std::domain_error>)
        ThrowDomainError(text.c_str());
    else if constexpr (std::is_same_v<E, std::invalid_argument>)
        ThrowInvalidArgument(text.c_str());
    else if constexpr (std::is_same_v<E, std::bad_alloc>)
        ThrowBadAlloc(text.c_str());
    else
        ThrowFailedResult(text);
}

// A negative result of a framework call becomes "Failed Result" at the caller.
inline void ThrowIfFailed(HRESULT code, const SourceLocation& where = SourceLocation::current())
{
    if (code < 0) [[unlikely]]
        ThrowFailedResult(ErrorText(ErrorKind<FailedResultException>(), {FormatHYRESULT(code)}, where));
}

} // namespace HY
