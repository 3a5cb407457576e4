/*
 * Turns the POSIX locale named in the environment into a Windows locale number. The first of three
 * variables that holds a non-empty value is used; its name is cut into language and country, and
 * the pair is looked up in a constant table read from top to bottom. Nothing is cached, so a call
 * sees the environment as it is at that moment.
 */
#include "Platform/Win32/Locale/Locale.h"

#include <cstdlib>
#include <string>

namespace Platform::Win32 {

namespace {

constexpr LCID kEnglishUnitedStates = 0x0409;

struct Known {
    std::string_view language;
    std::string_view country; // empty: any country not listed for the language
    LCID id;
};

// The languages the framework's string tables carry, with their usual countries.
constexpr Known kLocales[] = {
    {"en", "GB", 0x0809}, {"en", "", 0x0409}, {"de", "AT", 0x0C07}, {"de", "CH", 0x0807}, {"de", "", 0x0407},
    {"fr", "CA", 0x0C0C}, {"fr", "BE", 0x080C}, {"fr", "CH", 0x100C}, {"fr", "", 0x040C}, {"es", "MX", 0x080A},
    {"es", "", 0x0C0A},   {"it", "", 0x0410},   {"ja", "", 0x0411},   {"ko", "", 0x0412},   {"zh", "TW", 0x0404},
    {"zh", "HK", 0x0C04}, {"zh", "", 0x0804},   {"pt", "BR", 0x0416}, {"pt", "", 0x0816},   {"nl", "", 0x0413},
    {"ru", "", 0x0419},   {"pl", "", 0x0415},   {"sv", "", 0x041D},
};

} // namespace

LCID LocaleIdFromPosixName(std::string_view name)
{
    // language[_COUNTRY][.codeset][@modifier]
    const size_t end = name.find_first_of(".@");
    if (end != std::string_view::npos)
        name = name.substr(0, end);
    const size_t underscore = name.find('_');
    // Without an underscore the count is npos, so the whole name is the language.
    const std::string_view language = name.substr(0, underscore);
    const std::string_view country = underscore == std::string_view::npos ? std::string_view() : name.substr(underscore + 1);
    // The first match wins, so a language's row with an empty country must stay below its rows
    // with one: "de_AT" stops at 0x0C07, while "de_DE" passes AT and CH and takes 0x0407.
    for (const Known& known : kLocales) {
        if (known.language == language && (known.country.empty() || known.country == country))
            return known.id;
    }
    return kEnglishUnitedStates;
}

} // namespace Platform::Win32

LCID GetUserDefaultLCID()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return Platform::Win32::LocaleIdFromPosixName(value);
    }
    return Platform::Win32::LocaleIdFromPosixName("");
}
