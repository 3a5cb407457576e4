#include "Device/ZIRurivarov/Application/StartupError.h"

#include <string>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Platform/Format/Format.h"

namespace HY {

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

bool IsSingleIntegerFormat(const char16_t* format)
{
    if (format == nullptr)
        return false;
    int conversions = 0;
    for (const char16_t* p = format; *p != 0; ++p) {
        if (*p != u'%')
            continue;
        ++p;
        if (*p == u'%')
            continue;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0')
            ++p;
        while (IsDigit(*p))
            ++p;
        if (*p == u'.') {
            ++p;
            while (IsDigit(*p))
                ++p;
        }
        switch (*p) {
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X':
            if (++conversions > 1)
                return false;
            break;
        default:
            return false; // another kind of argument, a length, '*', "%n", or the end of the text
        }
    }
    return true;
}

WideString StartupErrorText(const LStringTable* table, int32_t code)
{
    const char16_t* format = kBuiltInStartupErrorFormat;
    WideString entry;
    if (table != nullptr) {
        if (!table->GetString(u"EXCEPTION_ID", entry))
            return WideString();
        // The table is data a translator or the designer wrote: only the one code goes in.
        if (IsSingleIntegerFormat(entry.GetBuffer()))
            format = entry.GetBuffer();
    }
    const std::u16string text = Platform::Format(format, code);
    return WideString(text.c_str(), static_cast<int32_t>(text.size()));
}

WideString StartupErrorText(int32_t code)
{
    const LFrameworkApp* app = LFrameworkApp::GetApplication();
    return StartupErrorText(app != nullptr ? app->frameworkStrings.Get() : nullptr, code);
}

void ShowStartupErrorMessage(Platform::Ui::WindowSystem& system, const LStringTable* table)
{
    WideString text(kBuiltInStartupErrorText), caption(kBuiltInStartupErrorCaption);
    if (table != nullptr) {
        WideString found;
        if (table->GetString(u"STARTUP_ERROR", found))
            text = found;
        if (table->GetString(u"STARTUP_ERROR_CAPTION", found))
            caption = found;
    }
    system.MessageBox(nullptr, std::u16string(text.GetBuffer(), text.GetLength()),
                      std::u16string(caption.GetBuffer(), caption.GetLength()), Platform::Ui::MB_ICONERROR);
}

} // namespace HY
