#include "Platform/Ui/Window/TerminationSignals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Platform/Base/ThreadStart.h"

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

// What the program keeps current for the end of the grace period, and the episodes of its window
// loop: made once and never destroyed, so that the signals' thread may look at it while the
// process exits.
struct Watch {
    std::mutex lock;
    uint64_t episode = 0; // counts the times the last instance went: the grace period of an earlier one is over
    std::string unsaved;  // the program's line for what it would lose
    // Held while a dialog program is killed, and by the note that it ended (which comes before
    // it is reaped), so that a number free again is never killed.
    std::mutex dialogLock;
};
Watch& TheWatch()
{
    static Watch* watch = new Watch;
    return *watch;
}

// Written to the signals' thread, besides the numbers of the signals (none is 0), when what it
// watches changed: a dialog program noted after a signal.
constexpr unsigned char kLookAgain = 0;

void WakeTheSignalsThread()
{
    const unsigned char byte = kLookAgain;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

// Kills the dialog program when it is still the one noted, with what it started.
void KillDialog(pid_t dialog)
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.dialogLock);
    const Shared* shared = g_shared.load();
    if (const pid_t noted = shared != nullptr ? shared->dialogProcess.load() : 0; noted > 0 && noted == dialog)
        AskToEnd(dialog, SIGKILL);
}

// Ends the process as the signal's default action would when the loop of `episode` has not ended
// within the grace period, naming what is lost.
void EndUnlessTheLoopEnded(uint64_t episode, int number, std::chrono::milliseconds grace)
{
    Watch& watch = TheWatch();
    std::unique_lock guard(watch.lock);
    if (watch.episode != episode)
        return;
    std::string line = watch.unsaved;
    guard.unlock();
    std::fprintf(stderr, "The program did not end within %lld ms of the termination signal; it is ended.\n",
                 static_cast<long long>(grace.count()));
    if (!line.empty())
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    const Shared* shared = g_shared.load();
    KillDialog(shared != nullptr ? shared->dialogProcess.load() : 0);
    EndAsTheDefaultWould(number);
    // The signal is blocked on every thread: it ends all the same.
    ::_exit(128 + number);
}

// The signals' thread: the first signal becomes the innermost instance's request, a later one
// ends the process. It also keeps the time after a request, without a thread more (a program
// asked to end when it has no thread left still ends): the grace period's end, and a dialog
// program asked to end that is killed when it has not ended kDialogGrace later (it hangs, or
// ignores the signal), so that the wait for it ends and nothing of it outlives the program.
void ServeSignals()
{
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> endBy; // the grace period's end, while a request is under way
    uint64_t episode = 0;
    int endingNumber = 0;
    std::chrono::milliseconds grace{0};
    std::optional<Steady::time_point> killBy; // the dialog's end, while one was asked to end
    pid_t dialogAsked = 0;
    for (;;) {
        int timeout = -1;
        for (const std::optional<Steady::time_point>& deadline : {endBy, killBy}) {
            if (!deadline)
                continue;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now()).count();
            const int ms = static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        pollfd waiting{g_pipe[0], POLLIN, 0};
        const int ready = ::poll(&waiting, 1, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (ready > 0) {
            unsigned char number = 0;
            const ssize_t n = ::read(g_pipe[0], &number, 1);
            if (n == 0 || (n < 0 && errno != EINTR))
                return;
            if (n == 1 && number != kLookAgain) {
                std::lock_guard guard(g_lock);
                if (g_instances.empty() || g_handled) {
                    EndAsTheDefaultWould(number);
                    continue;
                }
                g_handled = true;
                {
                    Watch& watch = TheWatch();
                    std::lock_guard watchGuard(watch.lock);
                    episode = watch.episode;
                }
                grace = g_instances.back().grace;
                endBy = Steady::now() + grace;
                endingNumber = number;
                (*g_instances.back().request)();
            }
        }
        // A dialog program noted now was asked to end already (by the handler, or by the note
        // that came after the signal).
        if (const Shared* shared = g_shared.load(); shared != nullptr && shared->requested.load()) {
            if (const pid_t dialog = shared->dialogProcess.load(); dialog > 0 && dialog != dialogAsked) {
                dialogAsked = dialog;
                killBy = Steady::now() + TerminationSignals::kDialogGrace;
            }
        }
        const Steady::time_point now = Steady::now();
        if (killBy && now >= *killBy) {
            killBy.reset();
            KillDialog(dialogAsked);
        }
        if (endBy && now >= *endBy) {
            endBy.reset();
            EndUnlessTheLoopEnded(episode, endingNumber, grace);
        }
    }
}

// The shared page, the pipe and the thread once for each process: a child forked without exec
// has no thread, and shares the page and the pipe with its parent. False when the process has
// none of them to give: the signals then keep their default action, as the line on stderr says.
bool Prepare()
{
    static pid_t prepared = 0;
    if (prepared == ::getpid())
        return true;
    if (prepared != 0) {
        ::munmap(g_shared.exchange(nullptr), sizeof(Shared));
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        prepared = 0;
    }
    void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    const auto unable = [&](const std::string& why) {
        std::fprintf(stderr, "%s: SIGINT and SIGTERM end the program at once, without asking it\n", why.c_str());
        if (page != MAP_FAILED)
            ::munmap(g_shared.exchange(nullptr), sizeof(Shared));
        return false;
    };
    if (page == MAP_FAILED)
        return unable(std::string("no memory for the termination signals: ") + std::strerror(errno));
    g_shared.store(new (page) Shared);
    if (::pipe2(g_pipe, O_CLOEXEC) != 0)
        return unable(std::string("no pipe for the termination signals: ") + std::strerror(errno));
    if (std::string why; !Platform::StartDetachedThread(why, ServeSignals)) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return unable(why);
    }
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
        // The loop has ended: the grace period given to it is over.
        Watch& watch = TheWatch();
        std::lock_guard watchGuard(watch.lock);
        ++watch.episode;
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

std::string TerminationSignals::NotedUnsavedWork()
{
    Watch& watch = TheWatch();
    std::lock_guard guard(watch.lock);
    return watch.unsaved;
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
    }
    // A signal that came before the note would otherwise have missed it.
    if (process > 0 && shared->requested.load()) {
        AskToEnd(process, SIGTERM);
        WakeTheSignalsThread();
    }
}

} // namespace Platform::Ui
