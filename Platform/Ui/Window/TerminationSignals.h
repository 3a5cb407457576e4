// SIGINT and SIGTERM as a request to a program's window loop: the first signal reaches the
// loop from a thread of its own (whichever thread the signal interrupted, and however long the
// loop is blocked), ends a message box that holds the UI thread, and a second ends the process,
// as does the first when the loop has not ended within a grace period (it is busy). That thread
// is started with the first instance and keeps every time after a signal itself: a signal starts
// no thread, so a program that has none left still ends as asked.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <sys/types.h>

namespace Platform::Ui {

class TerminationSignals {
public:
    // How long a program that was asked to end may take before the signal takes its default
    // action all the same: far longer than an orderly end takes.
    static constexpr std::chrono::milliseconds kGracePeriod{10000};
    // How long a dialog program asked to end may take before it is killed.
    static constexpr std::chrono::milliseconds kDialogGrace{2000};

    // While an instance lives, a signal whose action was the default calls request on the
    // signals' thread (the first signal) or takes its default action (a later one, one that
    // arrives with no instance left, or the first when instances still live a grace period
    // after the request: the line named by NoteUnsavedWork goes to stderr first). Instances
    // nest; the innermost is asked, and its grace period counts. When the process has no thread
    // for the signals, a line on stderr says so and they keep their default action.
    explicit TerminationSignals(std::function<void()> request, std::chrono::milliseconds grace = kGracePeriod);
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
    // it, noted by the program that started it (0 once it ended, before it is reaped): a signal
    // asks it and its process group to end (SIGTERM), so that the wait ends, and kills them when
    // it is still noted kDialogGrace later or when the grace period ends the process: nothing of
    // it outlives the program. One noted after a signal is asked at once.
    static void NoteDialogProcess(pid_t process);

    // What a program ended by the grace period's end loses, as one line for stderr (empty:
    // nothing); the program keeps it current as its unsaved work changes.
    static void NoteUnsavedWork(std::string line);
    // The line last noted by NoteUnsavedWork (empty: nothing), for another way the program ends
    // before it can end in order (its display went away).
    static std::string NotedUnsavedWork();

private:
    std::function<void()> request_;
    std::chrono::milliseconds grace_;
};

} // namespace Platform::Ui
