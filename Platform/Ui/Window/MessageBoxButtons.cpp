/*
 * Turns Win32 message box flags into one of six fixed button rows, then derives the default
 * button's index and three fallback answers from that row. Each answer comes from trying
 * candidates in order and taking the first the row holds. The rows are constants of static
 * storage, so the spans handed out, and the pointers Find returns into them, stay valid after the
 * call.
 */
#include "Platform/Ui/Window/MessageBoxButtons.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "Platform/Ui/Window/WindowSystem.h"

namespace Platform::Ui {

namespace {

constexpr MessageBoxButton kOk{"OK", IDOK};
constexpr MessageBoxButton kCancel{"Cancel", IDCANCEL};
constexpr MessageBoxButton kAbort{"Abort", IDABORT};
constexpr MessageBoxButton kRetry{"Retry", IDRETRY};
constexpr MessageBoxButton kIgnore{"Ignore", IDIGNORE};
constexpr MessageBoxButton kYes{"Yes", IDYES};
constexpr MessageBoxButton kNo{"No", IDNO};

constexpr std::array kOkSet{kOk};
constexpr std::array kOkCancelSet{kOk, kCancel};
constexpr std::array kAbortRetryIgnoreSet{kAbort, kRetry, kIgnore};
constexpr std::array kYesNoCancelSet{kYes, kNo, kCancel};
constexpr std::array kYesNoSet{kYes, kNo};
constexpr std::array kRetryCancelSet{kRetry, kCancel};

bool Has(std::span<const MessageBoxButton> buttons, int32_t answer)
{
    return std::any_of(buttons.begin(), buttons.end(), [&](const MessageBoxButton& b) { return b.answer == answer; });
}

} // namespace

MessageBoxButtons MessageBoxButtonsFor(uint32_t flags)
{
    MessageBoxButtons set;
    switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: set.buttons = kOkCancelSet; break;
    case MB_ABORTRETRYIGNORE: set.buttons = kAbortRetryIgnoreSet; break;
    case MB_YESNOCANCEL: set.buttons = kYesNoCancelSet; break;
    case MB_YESNO: set.buttons = kYesNoSet; break;
    case MB_RETRYCANCEL: set.buttons = kRetryCancelSet; break;
    default: set.buttons = kOkSet; break;
    }
    // The shift turns the flag field into an index: MB_DEFBUTTON2 (0x100) gives 1, which OK alone
    // lacks, so it becomes 0.
    const size_t wanted = (flags & MB_DEFMASK) >> 8;
    set.defaultButton = wanted < set.buttons.size() ? wanted : 0;
    const auto first = [&](std::initializer_list<int32_t> answers) {
        for (int32_t answer : answers)
            if (Has(set.buttons, answer))
                return answer;
        return 0;
    };
    // Abort/Retry/Ignore has none of these and gets 0, which sends ClosedAnswer to unaskedAnswer.
    set.escapeAnswer = first({IDCANCEL, IDNO, IDOK});
    // The order matters only for Yes/No/Cancel, which gives IDNO here but IDCANCEL in
    // keepingAnswer.
    set.unaskedAnswer = first({IDNO, IDCANCEL, IDOK, IDABORT});
    set.keepingAnswer = first({IDCANCEL, IDNO, IDOK, IDABORT});
    return set;
}

const MessageBoxButton* MessageBoxButtons::Find(int32_t answer) const
{
    for (const MessageBoxButton& button : buttons)
        if (button.answer == answer)
            return &button;
    return nullptr;
}

} // namespace Platform::Ui
