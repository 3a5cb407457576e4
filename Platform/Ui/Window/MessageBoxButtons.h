// The buttons a message box shows for its Win32 flags (OK, OK/Cancel, Abort/Retry/Ignore,
// Yes/No/Cancel, Yes/No, Retry/Cancel), the one Return presses (the flags' default button),
// the answer Escape gives, and the answer of a box that could not be asked: the one that
// changes nothing and lets the program end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Platform::Ui {

struct MessageBoxButton {
    const char* label;
    int32_t answer; // IDOK ... IDNO
};

struct MessageBoxButtons {
    std::span<const MessageBoxButton> buttons; // left to right
    size_t defaultButton = 0;                  // Return presses it
    // Cancel, else No, else OK; 0 where Escape presses nothing (Abort/Retry/Ignore).
    int32_t escapeAnswer = 0;
    // For a box nobody could answer (the program is ending, no display): No where the box has
    // it (an unsaved edit is left as it is, and the program may end), else Cancel, else OK,
    // else Abort.
    int32_t unaskedAnswer = 0;

    // For a box that could not be shown while the program goes on: Cancel where the box has it,
    // else No (a removal is not made), else OK, else Abort; whatever was asked is left undone,
    // and every edit and every file stays as it is.
    int32_t keepingAnswer = 0;

    // What a box closed without a button (by the window manager) answers: as Escape where
    // Escape answers, else as a box nobody could answer.
    int32_t ClosedAnswer() const { return escapeAnswer != 0 ? escapeAnswer : unaskedAnswer; }
    // The button that gives the answer, or null.
    const MessageBoxButton* Find(int32_t answer) const;
};

// An unknown button set shows OK alone; a default beyond the buttons is the first.
MessageBoxButtons MessageBoxButtonsFor(uint32_t flags);

} // namespace Platform::Ui
