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

// zenity's arguments for the box.
std::vector<std::string> DesktopQuestionArguments(const std::u16string& text, const std::u16string& caption,
                                                  uint32_t flags);
// The answer for zenity's exit status and what it printed; empty when it did not answer (it
// could not run, or was ended).
std::optional<int32_t> DesktopQuestionAnswer(uint32_t flags, int exitStatus, const std::string& output);

// Asks through zenity when it is installed; empty when nothing answered. `running` hears
// zenity's process id once it runs and 0 once it ended.
std::optional<int32_t> AskDesktopQuestion(const std::u16string& text, const std::u16string& caption, uint32_t flags,
                                          const std::function<void(pid_t)>& running);

} // namespace Platform::Ui
