// SIGINT and SIGTERM as a request to a program's window loop: the first signal reaches the
// loop from a thread of its own (whichever thread the signal interrupted, and however long the
// loop is blocked), ends a message box that holds the UI thread, and a second ends the process.
#pragma once

#include <functional>

#include <sys/types.h>

namespace Platform::Ui {

class TerminationSignals {
public:
    // While an instance lives, a signal whose action was the default calls request on the
    // signals' thread (the first signal) or takes its default action (a later one, or one
    // that arrives with no instance left). Instances nest; the innermost is asked.
    explicit TerminationSignals(std::function<void()> request);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether a termination signal arrived while an instance lived.
    static bool Requested();

    // A child that shows a box for the program while the forking thread waits for it, noted by
    // the child itself right after the fork (0 once it ended): a signal ends it, so that the
    // program can end. A child noted after a signal ends at once.
    static void NoteMessageBoxChild(pid_t child);
    // A program that shows a dialog for this one (a file chooser) while the UI thread waits for
    // it, noted by the program that started it (0 once it ended): a signal asks it to end
    // (SIGTERM), so that the wait ends. One noted after a signal is asked at once.
    static void NoteDialogProcess(pid_t process);

private:
    std::function<void()> request_;
};

} // namespace Platform::Ui
