#include "Platform/Ui/Window/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform::Ui {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// A signal handler may only touch lock-free atomics and make async-signal-safe calls: it
// writes the signal's number into a pipe that the signals' thread reads.
int g_pipe[2] = {-1, -1};
// Shared with a message box's child, which notes itself there after the fork: the parent's
// handler ends the child it finds, and a child that finds a signal already noted ends itself
// (whichever of the two comes second sees the other).
struct Shared {
    std::atomic<bool> requested{false};
    std::atomic<pid_t> messageBoxChild{0};
    std::atomic<pid_t> dialogProcess{0};
};
std::atomic<Shared*> g_shared{nullptr};

std::mutex g_lock;
struct Instance {
    const TerminationSignals* owner;
    const std::function<void()>* request;
    std::chrono::milliseconds grace;
};
std::vector<Instance> g_instances; // the living instances, innermost last
bool g_handled = false; // a request was made
struct sigaction g_previous[std::size(kSignals)];
bool g_installed[std::size(kSignals)] = {};

// A dialog program and whatever it started (its process group, where it leads one).
void AskToEnd(pid_t dialog, int number)
{
    ::kill(-dialog, number);
    ::kill(dialog, number);
}

void OnSignal(int number)
{
    const int savedErrno = errno;
    if (Shared* shared = g_shared.load()) {
        shared->requested.store(true);
        if (const pid_t box = shared->messageBoxChild.load(); box > 0)
            ::kill(box, SIGKILL);
        if (const pid_t dialog = shared->dialogProcess.load(); dialog > 0)
            AskToEnd(dialog, SIGTERM);
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void EndAsTheDefaultWould(int number)
{
    std::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
}

// The watch over a program asked to end: made once and never destroyed, so that a watcher still
// waiting when the process exits waits on something that stays.
struct Watch {
    std::mutex lock;
    std::condition_variable wake;
    uint64_t episode = 0; // counts the times the last instance went: a watcher of an earlier one stops
    std::string unsaved;  // the program's line for what it would lose
    // Held while a dialog program is killed, and by the note that it ended (which comes before
    // it is reaped), so that a number free again is never killed.
    std::mutex dialogLock;
    std::condition_variable dialogEnded;
};
Watch& TheWatch()
{
    static Watch* watch = new Watch;
    return *watch;
}

// Kills the dialog program noted now, and what it started, when it is still noted.
void KillDialog()
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.dialogLock);
    const Shared* shared = g_shared.load();
    if (const pid_t dialog = shared != nullptr ? shared->dialogProcess.load() : 0; dialog > 0)
        AskToEnd(dialog, SIGKILL);
}

// A dialog program asked to end (SIGTERM) that has not ended after a while (it hangs, or
// ignores the signal) is killed with whatever it started, so that the wait for it ends and
// nothing of it outlives the program.
void KillDialogUnlessItEnds(pid_t dialog)
{
    Watch& watch = TheWatch();
    std::unique_lock guard(watch.dialogLock);
    const Shared* shared = g_shared.load();
    if (shared == nullptr)
        return;
    if (watch.dialogEnded.wait_for(guard, TerminationSignals::kDialogGrace,
                                   [&] { return shared->dialogProcess.load() != dialog; }))
        return;
    AskToEnd(dialog, SIGKILL);
}

void WatchTheDialog()
{
    const Shared* shared = g_shared.load();
    if (const pid_t dialog = shared != nullptr ? shared->dialogProcess.load() : 0; dialog > 0)
        std::thread(KillDialogUnlessItEnds, dialog).detach();
}

// Ends the process as the signal's default action would when the loop has not ended within the
// grace period, naming what is lost.
void WatchTheEnd(uint64_t episode, int number, std::chrono::milliseconds grace)
{
    Watch& watch = TheWatch();
    std::unique_lock guard(watch.lock);
    if (watch.wake.wait_for(guard, grace, [&] { return watch.episode != episode; }))
        return;
    std::string line = watch.unsaved;
    guard.unlock();
    std::fprintf(stderr, "The program did not end within %lld ms of the termination signal; it is ended.\n",
                 static_cast<long long>(grace.count()));
    if (!line.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    KillDialog();
    EndAsTheDefaultWould(number);
    // The signal is blocked on every thread: it ends all the same.
    ::_exit(128 + number);
}

void ServeSignals()
{
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(g_pipe[0], &number, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 1)
            return;
        std::lock_guard guard(g_lock);
        if (g_instances.empty() || g_handled) {
            EndAsTheDefaultWould(number);
            continue;
        }
        g_handled = true;
        WatchTheDialog();
        {
            Watch& watch = TheWatch();
            std::lock_guard watchGuard(watch.lock);
            std::thread(WatchTheEnd, watch.episode, static_cast<int>(number), g_instances.back().grace).detach();
        }
        (*g_instances.back().request)();
    }
}

// The shared page, the pipe and the thread once for each process: a child forked without exec
// has no thread, and shares the page and the pipe with its parent.
bool Prepare()
{
    static pid_t prepared = 0;
    if (prepared == ::getpid())
        return true;
    if (prepared != 0) {
        ::munmap(g_shared.exchange(nullptr), sizeof(Shared));
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
    }
    void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return false;
    g_shared.store(new (page) Shared);
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return false;
    std::thread(ServeSignals).detach();
    prepared = ::getpid();
    return true;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void()> request, std::chrono::milliseconds grace)
    : request_(std::move(request)), grace_(grace)
{
    std::lock_guard guard(g_lock);
    g_instances.push_back({this, &request_, grace_});
    if (g_instances.size() > 1 || !Prepare())
        return;
    g_handled = false;
    g_shared.load()->requested.store(false);
    // A signal the program was started with ignored (a background job of a shell without job
    // control) or that somebody else handles stays as it is.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
            (current.sa_flags & SA_SIGINFO) != 0)
            continue;
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        g_installed[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals()
{
    std::lock_guard guard(g_lock);
    std::erase_if(g_instances, [this](const Instance& instance) { return instance.owner == this; });
    if (!g_instances.empty())
        return;
    {
        // The loop has ended: a watch over its end stops.
        Watch& watch = TheWatch();
        std::lock_guard watchGuard(watch.lock);
        ++watch.episode;
        watch.wake.notify_all();
    }
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (g_installed[i])
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
}

bool TerminationSignals::Requested()
{
    const Shared* shared = g_shared.load();
    return shared && shared->requested.load();
}

void TerminationSignals::NoteUnsavedWork(std::string line)
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.lock);
    watch.unsaved = std::move(line);
}

void TerminationSignals::NoteMessageBoxChild(pid_t child)
{
    Shared* shared = g_shared.load();
    if (!shared)
        return;
    shared->messageBoxChild.store(child);
    if (child == ::getpid() && shared->requested.load())
        _exit(1);
}

void TerminationSignals::NoteDialogProcess(pid_t process)
{
    Shared* shared = g_shared.load();
    if (!shared)
        return;
    {
        Watch& watch = TheWatch();
        std::lock_guard guard(watch.dialogLock);
        shared->dialogProcess.store(process);
        watch.dialogEnded.notify_all();
    }
    // A signal that came before the note would otherwise have missed it.
    if (process > 0 && shared->requested.load()) {
        AskToEnd(process, SIGTERM);
        WatchTheDialog();
    }
}

} // namespace Platform::Ui
