#include "Device/Streaming/Service/ServiceOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <poll.h>
#include <string>
#include <utility>
#include <sys/socket.h>
#include <unistd.h>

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

// Finishing waits at most its limit for an output that takes nothing, and
// whatever is written afterwards goes nowhere; an output that reads gets all,
// a last line that was not ended too.
TEST(ServiceOutput, FinishingNeverWaitsLongerThanItsLimit)
{
    {
        RealOutput real(false);
        real.Fill();
        ServiceOutput output("prog");
        std::string error;
        ASSERT_TRUE(output.Start({real.Descriptor()}, error)) << error;
        ASSERT_TRUE(WritesWithoutWaiting(real.Descriptor(), 10, "line "));
        const auto start = std::chrono::steady_clock::now();
        output.Finish(100);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_TRUE(WritesWithoutWaiting(real.Descriptor(), 100000, "afterwards "));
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

} // namespace
