#include "Platform/Ui/Window/DesktopQuestion.h"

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

} // namespace

std::vector<std::string> DesktopQuestionArguments(const std::u16string& text, const std::u16string& caption,
                                                  uint32_t flags)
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
    // that a long path cannot make the question wider than the screen.
    const std::vector<std::u16string> lines =
        WrapMessageText(text, kColumns, [](std::u16string_view piece) { return static_cast<double>(piece.size()); });
    std::u16string wrapped;
    for (size_t i = 0; i < lines.size(); ++i)
        wrapped += (i > 0 ? u"\n" : u"") + lines[i];
    arguments.push_back("--no-markup");
    arguments.push_back("--title=" + Utf16ToUtf8(caption));
    arguments.push_back("--text=" + Utf16ToUtf8(wrapped));
    return arguments;
}

std::optional<int32_t> DesktopQuestionAnswer(uint32_t flags, int exitStatus, const std::string& output)
{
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

std::optional<int32_t> AskDesktopQuestion(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                                          const std::function<void(pid_t)>& running)
{
    const std::string zenity = Platform::Win32::FindProgramInPath("zenity");
    if (zenity.empty())
        return std::nullopt;
    std::string output;
    const int status =
        Platform::Win32::RunDialogProgram(zenity, DesktopQuestionArguments(text, caption, flags), output, kMaxAnswer, running);
    return DesktopQuestionAnswer(flags, status, output);
}

} // namespace Platform::Ui
