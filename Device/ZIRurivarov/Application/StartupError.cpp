/*
 * Builds the start-up error texts from the string table or the built-in defaults, and shows them
 * in a message box. A table entry serves as a format after IsSingleIntegerFormat has accepted it,
 * because just one integer is passed to it. StartupFailureReason turns an exception into the text
 * that ShowStartupErrorMessage can put below the main message.
 */
#include "Device/ZIRurivarov/Application/StartupError.h"

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Platform/Base/Utf.h"
#include "Platform/Format/Format.h"

namespace HY {

namespace {

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

// Walks the text once, reading flags, width, precision and conversion in that order. "%05d" and
// "100%% %x" pass, while "%d %d" and "%ld" fail. Text without a conversion passes too, and null
// fails.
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
        // A lone "%" at the end stops on the terminator and is refused here, so the loop never
        // steps past the end of the text.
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
    // Declared outside the branch because format may point into its buffer until the text is
    // built.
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

std::string StartupFailureReason(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return "Out of memory.";
    // A filesystem_error is also a system_error, so it is excluded: the same code from a file
    // operation says nothing about threads.
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (system != nullptr && dynamic_cast<const std::filesystem::filesystem_error*>(&error) == nullptr &&
        system->code() == std::errc::resource_unavailable_try_again)
        return std::string("A thread could not be started: the program is out of threads or memory (") + error.what() +
               ").";
    return error.what();
}

void ShowStartupErrorMessage(Platform::Ui::WindowSystem& system, const LStringTable* table, const std::string& reason)
{
    WideString text(kBuiltInStartupErrorText), caption(kBuiltInStartupErrorCaption);
    if (table != nullptr) {
        WideString found;
        // Each text is looked up by itself, so a table with one of the two entries still replaces
        // that one.
        if (table->GetString(u"STARTUP_ERROR", found))
            text = found;
        if (table->GetString(u"STARTUP_ERROR_CAPTION", found))
            caption = found;
    }
    std::u16string shown(text.GetBuffer(), text.GetLength());
    // The reason arrives as UTF-8 and goes after a blank line; an empty one adds nothing.
    if (!reason.empty())
        shown += u"\n\n" + Platform::Utf8ToUtf16(reason);
    system.MessageBox(nullptr, shown, std::u16string(caption.GetBuffer(), caption.GetLength()),
                      Platform::Ui::MB_ICONERROR);
}

} // namespace HY
