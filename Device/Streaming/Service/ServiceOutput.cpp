#include "Device/Streaming/Service/ServiceOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/Base/ThreadStart.h"
#include "Platform/Clock/Clock.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

using Platform::DriverService::UniqueFd;

namespace {

// A line longer than this goes out in pieces (it still counts as lines lost
// piece by piece when it does not fit).
constexpr size_t MaxLine = 16 * 1024;

// The project's clock (virtual in tests) in milliseconds: the limit of a
// finish follows it.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Platform::Clock::now().time_since_epoch()).count();
}

// The output that std::terminate finishes before the runtime says what was thrown and aborts: a
// process that aborts loses what waits in the pipes, and the runtime's own line would go into
// them after it.
std::atomic<ServiceOutput*> terminatingOutput{nullptr};
std::terminate_handler previousTerminate = nullptr;
// How long the output may take nothing of what waits before the process aborts all the same.
constexpr int TerminateOutputMs = 1000;

[[noreturn]] void FinishThenTerminate()
{
    ServiceOutput::GiveBackBeforeTheEnd();
    if (previousTerminate != nullptr)
        previousTerminate();
    std::abort();
}

// An end asked by the process's last words and one asked by its main thread at the same time
// end the output once: the second finds it ended.
std::mutex endingLock;

} // namespace

struct ServiceOutput::State {
    struct Stream {
        int taken = -1;      // the descriptor the process writes to
        UniqueFd drain;      // the reading end of the pipe behind it (non-blocking)
        UniqueFd original;   // the output the descriptor was before
        UniqueFd writer;     // a way to it that never waits, where one could be made
        bool sends = false;  // a socket: sent to with MSG_DONTWAIT
        bool broken = false; // the output failed for good: what comes is dropped
        std::string partial; // the start of a line not yet ended
        std::deque<std::string> lines;
        size_t bytes = 0;
        size_t written = 0; // of the first line
        uint64_t lost = 0;  // lines dropped and not yet told
        // The queue was full: the lines after it are lost too until the output has taken what
        // waited, where the count is told, so that an output that reads slowly hears one count
        // rather than one between each line it takes.
        bool overflowing = false;
    };

    std::string program;
    Limits limits;
    std::vector<Stream> streams;
    std::vector<pollfd> waits; // the thread's, room for each stream's two and the wake-up
    UniqueFd wake;
    // Once Finish was called: how long the output may take nothing before
    // what waits is dropped.
    std::atomic<int> finishLimitMs{-1};
    std::mutex lock;
    std::condition_variable ended;
    bool done = false; // under lock

    void Run();
    // Reads what was written to the stream's descriptor; false once it holds no more.
    bool ReadIn(Stream& stream);
    void Admit(Stream& stream, std::string line);
    // Whether a line of `size` bytes fits in what may wait.
    bool Fits(const Stream& stream, size_t size) const
    {
        return stream.lines.size() < limits.Lines && stream.bytes + size <= limits.Bytes;
    }
    // Queues the line that tells how many lines were lost, and clears the count; false, the count
    // kept, when it does not fit or finds no memory.
    bool TellLost(Stream& stream);
    // Writes what the output takes now, without waiting; the bytes it took.
    size_t WriteOut(Stream& stream);
    static void RaiseWake(void* self, Platform::Clock::TimerId)
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(static_cast<State*>(self)->wake.Get(), &one, sizeof one);
    }
};

bool ServiceOutput::State::TellLost(Stream& stream)
{
    char said[160];
    const int length =
        std::snprintf(said, sizeof said, "%s: %llu lines of output were lost while the output did not take them\n",
                      program.c_str(), static_cast<unsigned long long>(stream.lost));
    const size_t size = std::min(static_cast<size_t>(std::max(length, 0)), sizeof said - 1);
    // Where nothing waits, the count goes whatever the bounds: it is one short line.
    if (!stream.lines.empty() && !Fits(stream, size)) {
        stream.overflowing = true;
        return false;
    }
    try {
        stream.lines.emplace_back(said, size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    stream.bytes += size;
    stream.lost = 0;
    return true;
}

void ServiceOutput::State::Admit(Stream& stream, std::string line)
{
    if (stream.broken)
        return;
    // Lines lost for want of memory alone are told before the next line, in their place.
    if (stream.lost > 0 && !stream.overflowing)
        TellLost(stream);
    // A full queue loses the lines that come until the output has taken what waited (a line
    // that does not fit even where nothing waits is lost alone); a count that could not be
    // queued for want of memory loses the line that would follow it, so that the gap stays
    // where it was.
    if (stream.overflowing || !Fits(stream, line.size())) {
        stream.overflowing = !stream.lines.empty();
        ++stream.lost;
        return;
    }
    if (stream.lost > 0) {
        ++stream.lost;
        return;
    }
    // A line there is no memory to keep is lost, and counted as one the output did not take.
    try {
        stream.lines.push_back(std::move(line));
    } catch (const std::bad_alloc&) {
        ++stream.lost;
        return;
    }
    stream.bytes += stream.lines.back().size();
}

bool ServiceOutput::State::ReadIn(Stream& stream)
{
    char chunk[16 * 1024];
    for (;;) {
        if (!stream.drain)
            return false;
        const ssize_t got = ::read(stream.drain.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // No writer left (the descriptor was closed or replaced): nothing
        // more can come, and the pipe is looked at no more.
        if (got == 0)
            stream.drain.Reset();
        if (got <= 0)
            return false;
        // What there is no memory to hold is lost, and counted: the lines
        // read after it still go out.
        try {
            stream.partial.append(chunk, static_cast<size_t>(got));
            size_t start = 0;
            for (size_t end; (end = stream.partial.find('\n', start)) != std::string::npos; start = end + 1)
                Admit(stream, stream.partial.substr(start, end + 1 - start));
            stream.partial.erase(0, start);
            while (stream.partial.size() >= MaxLine) {
                Admit(stream, stream.partial.substr(0, MaxLine));
                stream.partial.erase(0, MaxLine);
            }
        } catch (const std::bad_alloc&) {
            ++stream.lost;
            stream.partial.clear();
        }
    }
}

size_t ServiceOutput::State::WriteOut(Stream& stream)
{
    size_t taken = 0;
    while (!stream.lines.empty() && !stream.broken) {
        const std::string& line = stream.lines.front();
        const char* from = line.data() + stream.written;
        const size_t left = line.size() - stream.written;
        const ssize_t put = stream.sends ? ::send(stream.writer.Get(), from, left, MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : ::write(stream.writer.Get(), from, left);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return taken;
            // Nobody reads any more (or the file cannot take more): nothing
            // more can be said there.
            stream.broken = true;
            stream.lines.clear();
            stream.bytes = 0;
            return taken;
        }
        taken += static_cast<size_t>(put);
        stream.written += static_cast<size_t>(put);
        if (stream.written < line.size())
            continue;
        stream.bytes -= line.size();
        stream.lines.pop_front();
        stream.written = 0;
        // The output took all that waited: the lines it could not take are told (without
        // memory for the count, before the next line).
        if (stream.lines.empty()) {
            stream.overflowing = false;
            if (stream.lost > 0)
                TellLost(stream);
        }
    }
    return taken;
}

void ServiceOutput::State::Run()
{
    // Signals go to the program's other threads; a write to a pipe nobody
    // reads fails here (EPIPE) instead of raising SIGPIPE.
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    // Made with the state: the thread needs no memory for its wait.
    std::vector<pollfd>& waiting = waits;
    // Finishing: since when the output has taken nothing of what waits.
    int64_t stalledSince = -1;
    for (;;) {
        int limit = finishLimitMs.load();
        waiting.clear();
        waiting.push_back({wake.Get(), POLLIN, 0});
        for (Stream& stream : streams) {
            waiting.push_back({stream.drain.Get(), POLLIN, 0});
            const bool pending = !stream.lines.empty() && !stream.broken;
            waiting.push_back({pending ? stream.writer.Get() : -1, POLLOUT, 0});
        }
        int timeout = -1;
        Platform::Clock::TimerId timer = 0;
        if (limit >= 0 && stalledSince >= 0) {
            const int64_t due = stalledSince + limit;
            timeout = static_cast<int>(std::max<int64_t>(0, due - NowMs()));
            // On the virtual clock, which no timeout of the wait follows, a
            // clock timer wakes the thread (at once when the clock passed
            // the time meanwhile: the timer would fire only when it moves).
            if (Platform::Clock::IsVirtual() && timeout > 0) {
                timer = Platform::Clock::ScheduleTimer(Platform::Clock::time_point(std::chrono::milliseconds(due)),
                                                       &State::RaiseWake, this);
                timeout = NowMs() >= due ? 0 : -1;
            }
        }
        const int polled = ::poll(waiting.data(), waiting.size(), timeout);
        if (timer != 0)
            Platform::Clock::CancelTimer(timer);
        if (polled < 0 && errno != EINTR)
            break;
        if (waiting[0].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(wake.Get(), &count, sizeof count);
        }
        size_t taken = 0;
        for (Stream& stream : streams) {
            ReadIn(stream);
            taken += WriteOut(stream);
        }
        // Finish may have been asked for while the thread waited, or while
        // it read: what was written before it is in the pipes now, so they
        // are read once more.
        const bool finishNew = limit < 0;
        if ((limit = finishLimitMs.load()) < 0)
            continue;
        bool idle = true;
        for (Stream& stream : streams) {
            if (finishNew) {
                ReadIn(stream);
                taken += WriteOut(stream);
            }
            idle = idle && (stream.lines.empty() || stream.broken);
        }
        // Finishing: a line left unended goes as it is.
        if (idle) {
            for (Stream& stream : streams)
                if (!stream.partial.empty()) {
                    Admit(stream, std::move(stream.partial));
                    stream.partial.clear();
                    taken += WriteOut(stream);
                    idle = idle && (stream.lines.empty() || stream.broken);
                }
        }
        if (idle)
            break;
        // An output that takes what waits gets it all; one that takes
        // nothing for the limit is given up.
        const int64_t now = NowMs();
        if (taken > 0 || stalledSince < 0)
            stalledSince = now;
        else if (now - stalledSince >= limit)
            break;
    }
    std::lock_guard hold(lock);
    done = true;
    ended.notify_all();
}

ServiceOutput::ServiceOutput(std::string program, Limits limits) : program_(std::move(program)), limits_(limits) {}

ServiceOutput::~ServiceOutput() { Finish(0); }

bool ServiceOutput::Start(std::initializer_list<int> descriptors, std::string& error)
{
    auto state = std::make_shared<State>();
    state->program = program_;
    state->limits = limits_;
    state->wake.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake) {
        error = std::string("no descriptor for the output's thread: ") + std::strerror(errno);
        return false;
    }
    const auto undo = [&] {
        for (State::Stream& stream : state->streams)
            if (stream.original)
                ::dup2(stream.original.Get(), stream.taken);
    };
    for (const int taken : descriptors) {
        State::Stream& stream = state->streams.emplace_back();
        stream.taken = taken;
        UniqueFd original(::fcntl(taken, F_DUPFD_CLOEXEC, 3));
        int ends[2];
        if (!original || ::pipe2(ends, O_CLOEXEC) != 0) {
            error = "descriptor " + std::to_string(taken) + ": " + std::strerror(errno);
            state->streams.pop_back();
            undo();
            return false;
        }
        UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
        ::fcntl(readEnd.Get(), F_SETFL, O_NONBLOCK);
        // A pipe or a terminal is opened again for this thread alone, so
        // that its writes never wait while the one the process was given
        // keeps its own flags (a shell shares it). A socket is sent to
        // without waiting; a file never makes a writer wait for a reader.
        struct stat kind{};
        ::fstat(original.Get(), &kind);
        if (S_ISSOCK(kind.st_mode)) {
            stream.sends = true;
        } else if (S_ISFIFO(kind.st_mode) || S_ISCHR(kind.st_mode)) {
            const std::string again = "/proc/self/fd/" + std::to_string(original.Get());
            stream.writer.Reset(::open(again.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        }
        if (!stream.writer)
            stream.writer.Reset(::fcntl(original.Get(), F_DUPFD_CLOEXEC, 3));
        if (!stream.writer || ::dup2(writeEnd.Get(), taken) < 0) {
            error = "descriptor " + std::to_string(taken) + ": " + std::strerror(errno);
            state->streams.pop_back();
            undo();
            return false;
        }
        stream.original = std::move(original);
        stream.drain = std::move(readEnd);
    }
    state->waits.reserve(1 + 2 * state->streams.size());
    if (std::string why; !Platform::StartDetachedThread(why, [state] {
            ::pthread_setname_np(::pthread_self(), "driverd-output");
            state->Run();
        })) {
        error = "no thread for the output: " + why;
        undo();
        return false;
    }
    state_ = std::move(state);
    static std::once_flag handlerSet;
    std::call_once(handlerSet, [] { previousTerminate = std::set_terminate(FinishThenTerminate); });
    terminatingOutput = this;
    return true;
}

void ServiceOutput::Finish(int limitMs)
{
    End(limitMs, false);
}

void ServiceOutput::GiveBack(int limitMs)
{
    End(limitMs, true);
}

void ServiceOutput::GiveBackBeforeTheEnd()
{
    if (ServiceOutput* output = terminatingOutput.exchange(nullptr))
        output->GiveBack(TerminateOutputMs);
}

void ServiceOutput::End(int limitMs, bool giveBack)
{
    std::lock_guard ending(endingLock);
    if (!state_)
        return;
    ServiceOutput* self = this;
    terminatingOutput.compare_exchange_strong(self, nullptr);
    // What the C library still buffers goes first (into the pipes: no wait).
    std::fflush(nullptr);
    state_->finishLimitMs = std::max(0, limitMs);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t woken = ::write(state_->wake.Get(), &one, sizeof one);
    {
        // The thread ends once the output has taken all, or has taken nothing
        // for the limit. Where no way to the output that never waits could
        // be made, its write may wait: past a second more it is left to end
        // on its own.
        std::unique_lock hold(state_->lock);
        Platform::Clock::WaitFor(hold, state_->ended, std::chrono::milliseconds(std::max(0, limitMs) + 1000),
                                 [&] { return state_->done; });
    }
    // Whatever the process writes from now on goes nowhere: at exit, a
    // terminal that does not read must not hold it up either. Given back,
    // the descriptors write to the output they wrote to before.
    if (giveBack) {
        for (const State::Stream& stream : state_->streams)
            ::dup2(stream.original.Get(), stream.taken);
    } else if (UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC)); nothing) {
        for (const State::Stream& stream : state_->streams)
            ::dup2(nothing.Get(), stream.taken);
    }
    state_.reset();
}
