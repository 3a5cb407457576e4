// The texts a program shows when it cannot start: the message of a numbered start-up error (the
// string table's "EXCEPTION_ID" with the code put in, or the built-in text), and the start-up
// error box ("STARTUP_ERROR" and "STARTUP_ERROR_CAPTION", or their English defaults) with
// what stopped the start.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

inline constexpr const char16_t* kBuiltInStartupErrorFormat =
    u"The application encountered problems during startup and will now close.  (Error code = %d)";
inline constexpr const char16_t* kBuiltInStartupErrorText =
    u"The application encountered problems during startup and will now close.";
inline constexpr const char16_t* kBuiltInStartupErrorCaption = u"Error";

// Whether a format puts in at most one integer (d, i, u, o, x or X, with flags, width and
// precision written as digits) and takes no other argument: "%%" is a percent sign, and
// anything else after "%" (a string, a pointer, "%n", "*", a length) makes it unusable.
bool IsSingleIntegerFormat(const char16_t* format);

// The message of start-up error `code`: the entry "EXCEPTION_ID" of the running framework
// application's string table as the format when that entry is a single-integer format, empty
// when the table has no such entry; the built-in format when there is no application or table,
// or the entry would take other arguments than the one code.
WideString StartupErrorText(int32_t code);
// The same with the table given (null: the built-in format).
WideString StartupErrorText(const LStringTable* table, int32_t code);

// What stopped the start, for a person: the exception's own text, and what ran out where that
// is what it means (memory; a thread, which std::thread reports only as "Resource temporarily
// unavailable").
std::string StartupFailureReason(const std::exception& error);

// Shows the start-up error box (no owner, error icon) with the table's texts, or the built-in
// ones where the table has none, and the reason below them when there is one.
void ShowStartupErrorMessage(Platform::Ui::WindowSystem& system, const LStringTable* table,
                             const std::string& reason = {});

} // namespace HY
