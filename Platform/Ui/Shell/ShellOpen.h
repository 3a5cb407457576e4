// The shell's "open" of a path or URL with the desktop's default handler (ShellExecute with the
// verb "open"): xdg-open started with an argument vector through the process layer, never a
// shell. Its answer follows ShellExecute: above 32 for success, else an error code. Tests
// replace the handler.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Platform::Ui {

constexpr intptr_t SE_ERR_FNF = 2;      // the file was not found
constexpr intptr_t SE_ERR_NOASSOC = 31; // no program is registered for it
constexpr intptr_t kShellOpenSucceeded = 42;

intptr_t ShellOpenDefault(const std::u16string& target);
// Null restores xdg-open.
void SetShellOpenHandler(std::function<intptr_t(const std::u16string&)> handler);

} // namespace Platform::Ui
