/*
 * Switches the process's LC_NUMERIC category to a locale with a decimal comma and puts the earlier
 * one back on destruction.
 */
#include "Platform/Testing/CommaLocale.h"

#include <clocale>
#include <cstring>

namespace Platform::Testing {

namespace {
constexpr const char* kName = "de_DE.UTF-8";
}

CommaDecimalLocale::CommaDecimalLocale()
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text that the returned
    // pointer refers to.
    previous_ = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_NUMERIC, kName) == nullptr)
        problem_ = std::string("the locale ") + kName + " is not installed (Scripts/setup generates it)";
    else if (std::strcmp(std::localeconv()->decimal_point, ",") != 0)
        problem_ = std::string("the locale ") + kName + " writes \"" + std::localeconv()->decimal_point +
                   "\" before the decimals, not a comma";
}

CommaDecimalLocale::~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }

} // namespace Platform::Testing
