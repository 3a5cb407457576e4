#include "Platform/Ui/Window/DesktopQuestion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/MessageBoxButtons.h"
#include "Platform/Ui/Window/MessageBoxText.h"
#include "Platform/Ui/Window/WindowSystem.h"
#include "Platform/Win32/Process/ProcessStart.h"

namespace Platform::Ui {
namespace {

// zenity's question has an OK button (exit status 0), a Cancel button (status 1, as a close by
// the window manager or Escape) and extra buttons (status 1 with the button's label printed).
// Cancel is the button a close answers, so that a close, Escape and that button agree; OK is
// the default button, or, where the default is Cancel itself, the first other one.
struct ZenityButtons {
    const MessageBoxButton* ok = nullptr;
    const MessageBoxButton* cancel = nullptr;
    std::vector<const MessageBoxButton*> extras; // left to right
    bool defaultCancel = false;
};

ZenityButtons ZenityButtonsFor(const MessageBoxButtons& set)
{
    ZenityButtons zenity;
    zenity.cancel = set.Find(set.ClosedAnswer());
    const MessageBoxButton* preferred = &set.buttons[set.defaultButton];
    zenity.defaultCancel = preferred == zenity.cancel;
    for (const MessageBoxButton& button : set.buttons) {
        if (&button == zenity.cancel)
            continue;
        if (zenity.ok == nullptr && (zenity.defaultCancel || &button == preferred))
            zenity.ok = &button;
    }
    for (const MessageBoxButton& button : set.buttons)
        if (&button != zenity.cancel && &button != zenity.ok)
            zenity.extras.push_back(&button);
    return zenity;
}

const char* IconName(uint32_t flags)
{
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: return "dialog-error";
    case MB_ICONWARNING: return "dialog-warning";
    case MB_ICONINFORMATION: return "dialog-information";
    default: return "dialog-question";
    }
}

// The most zenity prints for a box: one button's label.
constexpr size_t kMaxAnswer = 256;
// The longest line of the question's text, in characters.
constexpr double kColumns = 80;
// zenity's measures at 96 DPI (its font is the desktop's, not ours), taken generously: a line
// of its text (17 pixels with GTK's default font), a character of a word it cannot break
// (8 to 13), and what its window needs beside its text: the icon and margins across, the
// buttons, margins and a window manager's title bar down.
constexpr double kLineHeight = 20;
constexpr double kColumnWidth = 10;
constexpr double kReservedWidth = 120;
constexpr double kReservedHeight = 150;

// The line of what zenity said that holds `part` (its first line for none).
std::string LineOf(const std::string& errors, std::string_view part)
{
    const size_t found = part.empty() ? std::string::npos : errors.find(part);
    const size_t previous = found == std::string::npos ? std::string::npos : errors.rfind('\n', found);
    const size_t start = previous == std::string::npos ? 0 : previous + 1;
    const size_t end = errors.find('\n', start);
    return errors.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// GTK's words when it cannot open the display: zenity then ends with the status of a Cancel.
bool CouldNotReachTheDisplay(int exitStatus, const std::string& output, const std::string& errors)
{
    return exitStatus == 1 && output.empty() && errors.find("open display") != std::string::npos;
}

} // namespace

std::vector<std::string> DesktopQuestionArguments(const std::u16string& text, const std::u16string& caption,
                                                  uint32_t flags, const MonitorInfo* monitor)
{
    const MessageBoxButtons set = MessageBoxButtonsFor(flags);
    std::vector<std::string> arguments;
    if (set.buttons.size() == 1) {
        const uint32_t icon = flags & MB_ICONMASK;
        arguments.push_back(icon == MB_ICONERROR ? "--error" : icon == MB_ICONWARNING ? "--warning" : "--info");
        arguments.push_back("--ok-label=" + std::string(set.buttons[0].label));
    } else {
        const ZenityButtons zenity = ZenityButtonsFor(set);
        arguments.push_back("--question");
        arguments.push_back("--icon-name=" + std::string(IconName(flags)));
        arguments.push_back("--ok-label=" + std::string(zenity.ok->label));
        arguments.push_back("--cancel-label=" + std::string(zenity.cancel->label));
        for (const MessageBoxButton* extra : zenity.extras)
            arguments.push_back("--extra-button=" + std::string(extra->label));
        if (zenity.defaultCancel)
            arguments.push_back("--default-cancel");
    }
    // The text as it is (no markup read into it), wrapped as the program's own box wraps it, so
    // that a long path cannot make the question wider than the work area, and cut where it
    // would make it taller (a report of many lines), as that box cuts it.
    double columns = kColumns;
    size_t rows = SIZE_MAX;
    if (monitor != nullptr && monitor->workArea.Width() > 0 && monitor->workArea.Height() > 0) {
        const double scale = std::max(1u, monitor->dpiY) / 96.0;
        columns = std::clamp(std::floor((monitor->workArea.Width() / scale - kReservedWidth) / kColumnWidth), 20.0, kColumns);
        rows = static_cast<size_t>(std::max(3.0, std::floor((monitor->workArea.Height() / scale - kReservedHeight) / kLineHeight)));
    }
    std::vector<std::u16string> lines =
        WrapMessageText(text, columns, [](std::u16string_view piece) { return static_cast<double>(piece.size()); });
    if (lines.size() > rows) {
        lines.resize(rows);
        lines.back() += u"\u2026";
    }
    std::u16string wrapped;
    for (size_t i = 0; i < lines.size(); ++i)
        wrapped += (i > 0 ? u"\n" : u"") + lines[i];
    arguments.push_back("--no-markup");
    arguments.push_back("--title=" + Utf16ToUtf8(caption));
    arguments.push_back("--text=" + Utf16ToUtf8(wrapped));
    return arguments;
}

std::optional<int32_t> DesktopQuestionAnswer(uint32_t flags, int exitStatus, const std::string& output,
                                             const std::string& errors)
{
    if (CouldNotReachTheDisplay(exitStatus, output, errors))
        return std::nullopt;
    const MessageBoxButtons set = MessageBoxButtonsFor(flags);
    if (set.buttons.size() == 1)
        return exitStatus == 0 || exitStatus == 1 ? std::optional<int32_t>(set.buttons[0].answer) : std::nullopt;
    const ZenityButtons zenity = ZenityButtonsFor(set);
    if (exitStatus == 0)
        return zenity.ok->answer;
    if (exitStatus != 1)
        return std::nullopt;
    std::string pressed = output;
    if (pressed.ends_with('\n'))
        pressed.pop_back();
    if (pressed.empty())
        return zenity.cancel->answer;
    for (const MessageBoxButton* extra : zenity.extras)
        if (pressed == extra->label)
            return extra->answer;
    return std::nullopt;
}

DesktopQuestionResult AskDesktopQuestion(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                                         const MonitorInfo* monitor, const std::function<void(pid_t)>& running)
{
    const std::string zenity = Platform::Win32::FindProgramInPath("zenity");
    if (zenity.empty())
        return {std::nullopt, "zenity is not installed"};
    std::string output;
    std::string errors;
    const int status = Platform::Win32::RunDialogProgram(zenity, DesktopQuestionArguments(text, caption, flags, monitor),
                                                         output, kMaxAnswer, running, &errors);
    DesktopQuestionResult result{DesktopQuestionAnswer(flags, status, output, errors), {}};
    if (result.answer)
        return result;
    if (status < 0)
        result.failure = "zenity could not start or was ended";
    else if (CouldNotReachTheDisplay(status, output, errors))
        result.failure = "zenity could not reach the display: " + LineOf(errors, "open display");
    else
        result.failure = "zenity ended with status " + std::to_string(status) + (errors.empty() ? "" : ": " + LineOf(errors, ""));
    return result;
}

} // namespace Platform::Ui
