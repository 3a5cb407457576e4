#include "Device/Streaming/Service/ServiceOutput.h"

#include <gtest/gtest.h>

#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/WorkItem.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <future>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Memory that runs out on the output's own thread: while armed, the next allocation of the
// thread the output names "driverd-output" finds none, and the arming is spent.
namespace {
std::atomic<bool> failOutputAllocation{false};
bool FailsHere()
{
    if (!failOutputAllocation.load(std::memory_order_relaxed))
        return false;
    char name[16] = "";
    return ::pthread_getname_np(::pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "driverd-output") == 0 && failOutputAllocation.exchange(false);
}
} // namespace
void* operator new(size_t size)
{
    if (FailsHere())
        throw std::bad_alloc();
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return FailsHere() ? nullptr : std::malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using namespace std::chrono_literals;

// The real output: what the descriptor taken over wrote to before, a pipe or
// a socket whose other end the test reads (or leaves unread).
class RealOutput {
public:
    explicit RealOutput(bool socket)
    {
        int ends[2];
        EXPECT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) : ::pipe2(ends, O_CLOEXEC), 0);
        reader_ = ends[0];
        writer_ = ends[1];
        socket_ = socket;
    }
    ~RealOutput()
    {
        ::close(reader_);
        ::close(writer_);
    }
    // A descriptor of the program's that writes to it, as standard output does.
    int Descriptor() const { return writer_; }
    // Fills the output as a reader that stopped reading leaves it, through a
    // description of its own (the program's descriptor keeps blocking).
    void Fill()
    {
        int fd = socket_ ? ::dup(writer_) : ::open(("/proc/self/fd/" + std::to_string(writer_)).c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        const std::string chunk(4096, 'f');
        for (;;) {
            const ssize_t put = socket_ ? ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT) : ::write(fd, chunk.data(), chunk.size());
            if (put <= 0)
                break;
            filled_ += static_cast<size_t>(put);
        }
        ::close(fd);
    }
    // The next line the output received, past what Fill put there; empty
    // when none came within 20 s.
    std::string Line()
    {
        for (;;) {
            if (size_t end = buffer_.find('\n'); end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd readable{reader_, POLLIN, 0};
            if (::poll(&readable, 1, 20000) <= 0)
                return {};
            char chunk[4096];
            const ssize_t got = ::read(reader_, chunk, sizeof chunk);
            if (got <= 0)
                return {};
            size_t skip = std::min(filled_, static_cast<size_t>(got));
            filled_ -= skip;
            buffer_.append(chunk + skip, static_cast<size_t>(got) - skip);
        }
    }

    // What the pipe holds at most.
    size_t Capacity() const { return static_cast<size_t>(::fcntl(reader_, F_GETPIPE_SZ)); }
    // Reads up to `most` bytes of what the output holds now (what Fill put
    // there skipped, the rest added to `taken`), then waits until the writer
    // has filled it again (it has no room for another page): false once
    // every writer has let go of it (or that did not come within 20 s).
    bool TakeSome(std::string& taken, size_t most)
    {
        std::vector<char> chunk(most);
        const ssize_t got = ReadNow(chunk.data(), chunk.size());
        if (got == 0)
            return false;
        if (got > 0) {
            const size_t skip = std::min(filled_, static_cast<size_t>(got));
            filled_ -= skip;
            taken.append(chunk.data() + skip, static_cast<size_t>(got) - skip);
        }
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < limit) {
            pollfd readable{reader_, POLLIN, 0};
            if (::poll(&readable, 1, 0) > 0 && ((readable.revents & POLLHUP) != 0 || Full()))
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Whether the output has no room for another page, looked at through a
    // way to it of its own (closed again at once).
    bool Full() const
    {
        const int probe = ::open(("/proc/self/fd/" + std::to_string(reader_)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd writable{probe, POLLOUT, 0};
        const bool full = probe >= 0 && ::poll(&writable, 1, 0) == 0;
        ::close(probe);
        return full;
    }
    // All the output received until every writer let go of it.
    std::string Rest()
    {
        for (;;) {
            pollfd readable{reader_, POLLIN, 0};
            char chunk[4096];
            const ssize_t got = ::poll(&readable, 1, 20000) > 0 ? ::read(reader_, chunk, sizeof chunk) : -1;
            if (got <= 0)
                return std::exchange(buffer_, {});
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    // What the pipe holds now, without waiting (-1 when nothing).
    ssize_t ReadNow(char* into, size_t length)
    {
        const int flags = ::fcntl(reader_, F_GETFL);
        ::fcntl(reader_, F_SETFL, flags | O_NONBLOCK);
        const ssize_t got = ::read(reader_, into, length);
        ::fcntl(reader_, F_SETFL, flags);
        return got;
    }

    int reader_ = -1;
    int writer_ = -1;
    bool socket_ = false;
    size_t filled_ = 0;
    std::string buffer_;
};

// Writes that must not wait: done within a bound far above what they take.
bool WritesWithoutWaiting(int fd, int lines, const std::string& prefix)
{
    auto writing = std::async(std::launch::async, [=] {
        for (int i = 0; i < lines; ++i) {
            const std::string line = prefix + std::to_string(i) + "\n";
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                return false;
        }
        return true;
    });
    if (writing.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "a write waited on the output";
        std::abort(); // the writer is stuck for good: the test cannot end otherwise
    }
    return writing.get();
}

// Whether the output's thread has read all that was written to the descriptor it took over (its
// pipe holds nothing), within a bound far above what that takes.
bool TakenByTheThread(int descriptor)
{
    const auto limit = std::chrono::steady_clock::now() + 20s;
    for (int waiting = 1; std::chrono::steady_clock::now() < limit; std::this_thread::yield())
        if (::ioctl(descriptor, FIONREAD, &waiting) != 0 || waiting == 0)
            return waiting == 0;
    return false;
}

// An output that does not read (a pipe or a socket whose reader stopped):
// the program's writes go on regardless, the lines that wait are bounded,
// and once the output takes them again it gets them in order, then how many
// were lost, then what came after.
TEST(ServiceOutput, AnOutputThatDoesNotReadHoldsUpNoWriterAndHearsWhatWasLost)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "a socket" : "a pipe");
        RealOutput real(socket);
        real.Fill();
        ServiceOutput output("prog", {.Lines = 100, .Bytes = 1024 * 1024});
        std::string error;
        ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
        constexpr int Written = 1000;
        ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), Written, "line "));
        // The thread has taken all that was written before the output reads: on a busy machine
        // it could otherwise still be taking lines as the output begins to read, a page at a time
        // past what filled it, and fall behind again.
        ASSERT_TRUE(TakenByTheThread(real.Descriptor()));

        // The output reads again: the first lines that waited, the count of
        // those lost, and the lines that came after the output moved again.
        int next = 0;
        std::string line;
        for (; (line = real.Line()) == "line " + std::to_string(next); ++next) {
        }
        EXPECT_EQ(next, 100) << "the lines that wait are bounded";
        const std::string told = "prog: ";
        ASSERT_EQ(line.rfind(told, 0), 0u) << line;
        const int lost = std::stoi(line.substr(told.size()));
        EXPECT_EQ(line, told + std::to_string(lost) + " lines of output were lost while the output did not take them");
        for (next += lost; next < Written; ++next)
            ASSERT_EQ(real.Line(), "line " + std::to_string(next));
        ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), 1, "after "));
        EXPECT_EQ(real.Line(), "after 0");
        output.Finish(1000);
    }
}

// A line lost for want of memory while nothing waits before it is told at the next line: the
// output hears how many were lost in their place, then every line after them.
TEST(ServiceOutput, ALineLostForWantOfMemoryIsToldAtTheNextLine)
{
    RealOutput real(false);
    ServiceOutput output("prog");
    std::string error;
    ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
    failOutputAllocation = true;
    ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), 1, "a line that finds no memory "));
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (failOutputAllocation && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_FALSE(failOutputAllocation.exchange(false)) << "the output's thread took no memory for the line";

    ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), 2, "after "));
    ASSERT_EQ(real.Line(), "prog: 1 lines of output were lost while the output did not take them");
    EXPECT_EQ(real.Line(), "after 0");
    EXPECT_EQ(real.Line(), "after 1");
    output.Finish(1000);
}

// Finishing gives up an output that takes nothing once it took nothing for
// the limit (on the virtual clock, moved on in small steps short of Finish's
// own last resort, a second past the limit): what waited is dropped, and
// whatever is written afterwards goes nowhere. An output that takes what
// waits, a little every 60 ms, gets all of it, however long that takes in
// all: the limit counts from the last time it took something. An output that
// reads gets all, a last line that was not ended too.
TEST(ServiceOutput, FinishingNeverWaitsLongerThanItsLimit)
{
    constexpr int LimitMs = 100;
    {
        Platform::VirtualClockScope clock;
        RealOutput real(false);
        real.Fill();
        ServiceOutput output("prog");
        std::string error;
        ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
        ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), 10, "line "));
        auto finishing = std::async(std::launch::async, [&] { output.Finish(LimitMs); });
        for (int ms = 0; ms < 1000 && finishing.wait_for(1ms) != std::future_status::ready; ms += 10)
            clock.Advance(10ms);
        const bool finished = finishing.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(finished) << "Finish waited for its last resort";
        if (!finished)
            clock.Advance(2s);
        finishing.get();
        EXPECT_TRUE(WritesWithoutWaiting(real.Descriptor(), 100000, "afterwards "));
        EXPECT_EQ(real.Rest().find("line "), std::string::npos) << "what waited was dropped";
    }
    {
        Platform::VirtualClockScope clock;
        RealOutput real(false);
        real.Fill();
        ServiceOutput output("prog");
        std::string error;
        ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
        // About 200 KiB: the pipe takes it in four helpings or more.
        const std::string padding(190, '.');
        std::string written;
        for (int i = 0; i < 1000; ++i)
            written += "line " + std::to_string(i) + padding + "\n";
        ASSERT_GT(written.size(), 3 * real.Capacity());
        ASSERT_EQ(::write(real.Descriptor(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
        auto finishing = std::async(std::launch::async, [&] { output.Finish(LimitMs); });
        // Finish waits on the clock once it has told the thread to finish.
        EXPECT_TRUE(Platform::Clock::WaitForSleepers(1));
        // Each helping: 32 KiB of what the output holds are read, the thread
        // fills it again (or ends, and the output ends), and 60 ms pass.
        std::string taken;
        for (int helping = 0; helping < 1000 && real.TakeSome(taken, 32 * 1024); ++helping)
            clock.Advance(60ms);
        const bool finished = finishing.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(finished);
        if (!finished)
            clock.Advance(2s);
        finishing.get();
        EXPECT_EQ(taken, written);
        EXPECT_GT(clock.Now() - Platform::VirtualClockScope::DefaultStart, 3 * std::chrono::milliseconds(LimitMs));
    }
    RealOutput real(false);
    ServiceOutput output("prog");
    std::string error;
    ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
    const std::string written = "first\nlast, not ended";
    ASSERT_EQ(::write(real.Descriptor(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
    output.Finish(200);
    // The descriptor now goes nowhere and the output's thread has let go of
    // the pipe: the reader sees all and then its end.
    EXPECT_EQ(real.Rest(), written);
}

// A service that ends by std::terminate (an exception that nothing caught)
// loses nothing it said: what waited goes out first, then the runtime's line
// about what was thrown, before the process aborts. Much waits when it ends,
// as after a burst of programs coming and going.
TEST(ServiceOutputDeathTest, AnEndByTerminateLosesNeitherWhatWaitedNorWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ServiceOutput output("prog");
            std::string error;
            if (!output.Start({STDERR_FILENO}, error))
                ::_exit(10);
            const std::string burst = "prog: a program came and went " + std::string(200, '.') + "\n";
            for (int i = 0; i < 900; ++i)
                if (::write(STDERR_FILENO, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size()))
                    ::_exit(11);
            const std::string line = "prog: the last line before the end\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
            try {
                throw std::runtime_error("out of something");
            } catch (...) {
                std::terminate();
            }
        },
        "prog: the last line before the end\nterminate called after throwing an instance of 'std::runtime_error'\n"
        "  what\\(\\):  out of something");
}

// A service whose kernel layer's work finds no memory (a work item, which
// cannot be refused half way) ends with its last line on the real standard
// error, after what waited, naming what ran out and the address-space limit,
// and with the exit status that says so: the line written into the output's
// pipe was lost with the process before.
TEST(ServiceOutputDeathTest, TheLastWordsOfAServiceOutOfMemoryReachTheRealOutput)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static constexpr int NoMemoryStatus = 3;
    const auto runOut = [] {
        ::alarm(60); // a wait that never ends fails the test
        ServiceOutput output("prog");
        std::string error;
        if (!output.Start({STDOUT_FILENO, STDERR_FILENO}, error))
            ::_exit(10);
        Platform::Kernel::SetNoMemoryLeftEnding(&ServiceOutput::GiveBackBeforeTheEnd, NoMemoryStatus);
        // Far above what the process maps, the sanitizers' shadow included: only the note counts.
        const rlimit limit{rlim_t{1} << 62, RLIM_INFINITY};
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(11);
        const std::string line = "prog: a line that waits in the output\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
        PIO_WORKITEM item = IoAllocateWorkItem(nullptr);
        IoQueueWorkItem(item, [](PDEVICE_OBJECT, PVOID) { throw std::bad_alloc(); }, DelayedWorkQueue, nullptr);
        for (;;)
            ::pause();
    };
    EXPECT_EXIT(runOut(),
        testing::ExitedWithCode(NoMemoryStatus),
        "prog: a line that waits in the output\n.*: no memory left for a work item's work \\(the program's address "
        "space is limited to 4398046511104 MiB: ulimit -v\\): the program ends\n");
}

} // namespace
