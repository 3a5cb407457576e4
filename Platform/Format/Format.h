// printf-style formatting with the conventions the system's code was written
// for: MSVC length modifiers (I64, I32, w), %S swapping string width, and the
// C numeric locale always. Narrow text is UTF-8, wide text is UTF-16.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>

namespace Platform {

std::string VFormat(const char* format, va_list args);
std::u16string VFormat(const char16_t* format, va_list args);
std::string Format(const char* format, ...);
std::u16string Format(const char16_t* format, ...);

// Bounded forms behind the kernel's string functions: write at most dest.size()
// units (no terminator), return how many were written, and set `truncated` when
// the complete result did not fit. Nothing is allocated, whatever the widths.
size_t VFormatTo(std::span<char> dest, const char* format, va_list args, bool& truncated);
size_t VFormatTo(std::span<char16_t> dest, const char16_t* format, va_list args, bool& truncated);

} // namespace Platform
