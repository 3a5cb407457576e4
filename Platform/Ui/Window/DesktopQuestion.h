// A message box asked through the desktop's own question program (zenity), for when the
// program's own box cannot be shown: the same text, caption and buttons (Return presses the
// flags' default button; closing it answers as Escape would), started with an argument vector,
// never through a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Platform::Ui {

struct MonitorInfo;

// zenity's arguments for the box. On a monitor with a work area, the text is wrapped and cut
// (its last line kept ending in "...") so that zenity's window, at that monitor's scale, stays
// on the work area with its buttons, as the program's own box is.
std::vector<std::string> DesktopQuestionArguments(const std::u16string& text, const std::u16string& caption,
                                                  uint32_t flags, const MonitorInfo* monitor = nullptr);
// The answer for zenity's exit status, what it printed and what it said on stderr; empty when
// it did not answer (it could not run, could not reach the display, or was ended).
std::optional<int32_t> DesktopQuestionAnswer(uint32_t flags, int exitStatus, const std::string& output,
                                             const std::string& errors = {});

struct DesktopQuestionResult {
    std::optional<int32_t> answer; // empty: nobody was asked
    std::string failure;           // then why, for the program's stderr
};

// Asks through zenity when it is installed. `running` hears zenity's process id once it runs
// and 0 once it ended.
DesktopQuestionResult AskDesktopQuestion(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                                         const MonitorInfo* monitor, const std::function<void(pid_t)>& running);

} // namespace Platform::Ui
