// SIGINT and SIGTERM reach a program's window loop: on the signals' own thread whichever thread
// the signal interrupted, a second one ends the process, as does the first when the program is
// too busy to end within the grace period, and without a window system the
// default action is back. Under a virtual X server: a loop blocked in its wait while the signal
// lands on another thread, and a message box holding the UI thread, both end with the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/TerminationSignals.h"
#include "Platform/Ui/Window/VirtualXServer.h"
#include "Platform/Testing/ThreadLimit.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace Platform::Ui;

namespace {

bool AtTheDefault(int number)
{
    struct sigaction current {};
    return ::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

TEST(TerminationSignals, TheFirstSignalIsARequestOnTheSignalsThreadAndTheDefaultComesBack)
{
    if (!AtTheDefault(SIGTERM))
        GTEST_SKIP() << "SIGTERM is not at its default here";
    std::mutex lock;
    std::condition_variable changed;
    int requests = 0;
    std::thread::id where;
    {
        TerminationSignals signals([&] {
            std::lock_guard guard(lock);
            ++requests;
            where = std::this_thread::get_id();
            changed.notify_all();
        });
        EXPECT_FALSE(TerminationSignals::Requested());
        // Raised on a thread of the test's: the request comes from the signals' thread.
        std::thread([] { ::raise(SIGTERM); }).join();
        std::unique_lock guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return requests > 0; }));
        EXPECT_EQ(requests, 1);
        EXPECT_NE(where, std::this_thread::get_id());
        EXPECT_TRUE(TerminationSignals::Requested());
    }
    EXPECT_TRUE(AtTheDefault(SIGTERM));
}

TEST(TerminationSignalsDeathTest, ASecondSignalEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int number : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(number, SIG_DFL);
                TerminationSignals signals([] {});
                ::raise(number);
                ::raise(number);
                for (;;)
                    ::pause();
            },
            testing::KilledBySignal(number), "")
            << number;
    }
}

// A program too busy to end when asked (its loop never gets to the request) ends all the same
// once the grace period is over, as the signal's default action ends it, and names on stderr what
// it loses; one whose loop ends in time (its last instance goes) is left to end on its own.
TEST(TerminationSignalsDeathTest, ABusyProgramEndsWhenTheGracePeriodIsOver)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int number : {SIGTERM, SIGINT}) {
        EXPECT_EXIT(
            {
                ::signal(number, SIG_DFL);
                TerminationSignals signals([] {}, std::chrono::milliseconds(100));
                TerminationSignals::NoteUnsavedWork("Not saved, the program is ending: the edits");
                ::raise(number);
                for (volatile uint64_t busy = 0;; busy = busy + 1) {
                }
            },
            testing::KilledBySignal(number), "did not end within 100 ms.*\nNot saved, the program is ending: the edits\n")
            << number;
    }
    EXPECT_EXIT(
        {
            ::signal(SIGTERM, SIG_DFL);
            std::promise<void> asked;
            {
                TerminationSignals signals([&] { asked.set_value(); }, std::chrono::milliseconds(100));
                ::raise(SIGTERM);
                asked.get_future().wait();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            std::exit(7);
        },
        testing::ExitedWithCode(7), "");
}

// A program that has no thread left when it is asked to end still ends: the signal starts no
// thread (the grace period is kept by the signals' own thread). One that has no thread for the
// signals at all says so, and the signal ends it at once, as its default action does.
TEST(TerminationSignalsDeathTest, AProgramWithoutThreadsEndsAsTheSignalAsks)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uid_t user = Platform::Testing::UserOfItsOwn();
    EXPECT_EXIT(
        {
            ::signal(SIGTERM, SIG_DFL);
            TerminationSignals signals([] {}, std::chrono::milliseconds(100));
            // The signals' thread and this one: no thread more.
            if (!Platform::Testing::LimitThreads(user, 2))
                ::_exit(10);
            ::raise(SIGTERM);
            for (volatile uint64_t busy = 0;; busy = busy + 1) {
            }
        },
        testing::KilledBySignal(SIGTERM), "did not end within 100 ms");
    EXPECT_EXIT(
        {
            ::signal(SIGTERM, SIG_DFL);
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(10);
            TerminationSignals signals([] { ::_exit(11); });
            ::raise(SIGTERM);
            ::_exit(12);
        },
        testing::KilledBySignal(SIGTERM),
        "cannot start a thread: Resource temporarily unavailable: SIGINT and SIGTERM end the program at once");
}

// A program with the window system in a child of the test, on the test's X server; ends with 0
// once its loop sees the quit a signal asked for.
class TerminationSignalsX11 : public testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (server_.Display().empty())
            GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", server_.Display().c_str(), 1);
    }

    template <typename Body>
    pid_t Start(Body body)
    {
        const pid_t program = fork();
        if (program == 0) {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            body();
            _exit(3);
        }
        return program;
    }

    // The program's exit status, or -1 when it still runs after a bound.
    static int WaitForEnd(pid_t program)
    {
        auto ended = std::async(std::launch::async, [program] {
            int status = 0;
            return waitpid(program, &status, 0) == program && WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        });
        if (ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
            return ended.get();
        kill(program, SIGKILL);
        ended.get();
        return -1;
    }

    // Whether a top-level window of that name shows (another process: polled, bounded).
    bool WaitForWindow(const std::string& title)
    {
        ::Display* display = XOpenDisplay(server_.Display().c_str());
        if (!display)
            return false;
        bool found = false;
        for (int i = 0; i < 2000 && !found; ++i) {
            ::Window root = 0, parent = 0, *windows = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &windows, &count)) {
                for (unsigned int w = 0; w < count && !found; ++w) {
                    XTextProperty name{};
                    found = XGetWMName(display, windows[w], &name) && name.value != nullptr &&
                            std::string(reinterpret_cast<const char*>(name.value), name.nitems) == title;
                    XFree(name.value);
                }
                XFree(windows);
            }
            if (!found)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XCloseDisplay(display);
        return found;
    }

    VirtualXServer server_;
};

TEST_P(TerminationSignalsX11, ALoopBlockedInItsWaitEndsWhenTheSignalLandsOnAnotherThread)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t program = Start([&] {
        // Every signal goes to a thread that only waits; the UI thread never sees one.
        std::thread([] {
            for (;;)
                ::pause();
        }).detach();
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGINT);
        sigaddset(&ending, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &ending, nullptr);
        SdlWindowSystem system("");
        if (!system.IsAvailable())
            _exit(2);
        [[maybe_unused]] const ssize_t told = write(ready[1], "x", 1);
        Message message;
        while (system.GetMessage(message))
            system.DispatchMessage(message);
        _exit(0);
    });
    ASSERT_GT(program, 0);
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(program, GetParam());
    EXPECT_EQ(WaitForEnd(program), 0);
}

TEST_P(TerminationSignalsX11, AMessageBoxHoldingTheUiThreadEndsAndTheLoopSeesTheQuit)
{
    const pid_t program = Start([] {
        SdlWindowSystem system("");
        if (!system.IsAvailable())
            _exit(2);
        const int32_t first = system.MessageBox(nullptr, u"Still here?", u"Ending", MB_YESNOCANCEL);
        // A later box while the program ends waits for nobody.
        const int32_t later = system.MessageBox(nullptr, u"And now?", u"Ending", MB_YESNOCANCEL);
        Message message;
        while (system.GetMessage(message))
            system.DispatchMessage(message);
        // Nobody answered either: both give the answer that changes nothing.
        _exit(first == IDNO && later == IDNO ? 0 : 3);
    });
    ASSERT_GT(program, 0);
    if (!WaitForWindow("Ending")) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        GTEST_SKIP() << "SDL showed no message box";
    }
    kill(program, GetParam());
    EXPECT_EQ(WaitForEnd(program), 0);
}

// The display's end found on two threads at once, while a third thread still uses a static object
// of the program: the program ends once, by the display's exit status, says so once, and destroys
// nothing the thread still uses. Both used to call exit(), which ran the exit handlers twice at
// once and destroyed the static objects under the threads that still ran.
class DisplayGoneX11 : public TerminationSignalsX11 {};

TEST_F(DisplayGoneX11, FoundOnTwoThreadsItEndsTheProgramOnceByItsExitStatusAndTearsNothingDown)
{
    char path[] = "/tmp/zq-display-gone-XXXXXX";
    const int output = mkstemp(path);
    ASSERT_GE(output, 0);
    unlink(path);
    const pid_t program = Start([output] {
        dup2(output, STDERR_FILENO);
        SdlWindowSystem system("");
        if (!system.IsAvailable())
            _exit(2);
        static std::vector<int> used(4096, 1);
        std::thread([] {
            for (;;) {
                long sum = 0;
                for (const int value : used)
                    sum += value;
                if (sum != 4096)
                    _exit(4);
            }
        }).detach();
        const XIOErrorHandler handler = XSetIOErrorHandler(nullptr);
        XSetIOErrorHandler(handler);
        std::atomic<bool> go{false};
        const auto lose = [&] {
            while (!go.load()) {
            }
            handler(nullptr);
        };
        std::thread first(lose);
        std::thread second(lose);
        go.store(true);
        first.join();
        second.join();
        _exit(3);
    });
    ASSERT_GT(program, 0);
    EXPECT_EQ(WaitForEnd(program), kDisplayLostExitStatus);
    std::string said;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(output, buffer, sizeof buffer, at);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
        at += got;
    }
    close(output);
    size_t told = 0;
    for (size_t at = said.find("went away"); at != std::string::npos; at = said.find("went away", at + 1))
        ++told;
    EXPECT_EQ(told, 1u) << said;
    EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalsX11, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? "SIGINT" : "SIGTERM";
                         });

} // namespace
