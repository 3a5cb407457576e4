#include "Platform/Format/CNumberText.h"

#include <clocale>
#include <cstdlib>

#include <locale.h>

namespace Platform {
namespace {

// The C locale as an object of its own: made once, never freed (readers may run during static
// destruction). glibc hands out its built-in C locale for "C", which cannot fail to be made.
locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

} // namespace

double ReadCDouble(const char* text, const char** end)
{
    char* after = nullptr;
    const double value = strtod_l(text, &after, CLocale());
    if (end != nullptr)
        *end = after;
    return value;
}

float ReadCFloat(const char* text, const char** end)
{
    char* after = nullptr;
    const float value = strtof_l(text, &after, CLocale());
    if (end != nullptr)
        *end = after;
    return value;
}

} // namespace Platform
