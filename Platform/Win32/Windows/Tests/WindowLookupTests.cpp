#include "Platform/Win32/Windows/WindowLookup.h"

#include <gtest/gtest.h>

#include "Platform/Testing/ThreadLimit.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string UniqueClass(const char* name)
{
    return std::string(name) + "." + std::to_string(getpid());
}

// Without a thread to answer from (the limit on the user's threads) a window is not announced,
// as a line on stderr says, and nothing ends the program; once threads are back it is.
TEST(WindowLookupDeathTest, WithoutAThreadToAnswerFromTheWindowIsNotAnnounced)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uid_t user = Platform::Testing::UserOfItsOwn();
    EXPECT_EXIT(
        {
            ::alarm(60);
            const std::string className = UniqueClass("{8D61740A}_NoThread");
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(10);
            {
                Platform::Win32::TopLevelWindowAnnouncement window(className, [](auto, int) {});
                if (window.IsAnnounced() || FindWindowA(className.c_str(), nullptr) != nullptr)
                    ::_exit(11);
            }
            if (!Platform::Testing::GiveThreadsBack())
                ::_exit(12);
            Platform::Win32::TopLevelWindowAnnouncement window(className, [](auto, int) {});
            ::_exit(window.IsAnnounced() && FindWindowA(className.c_str(), nullptr) != nullptr ? 0 : 13);
        },
        testing::ExitedWithCode(0),
        "cannot start a thread: Resource temporarily unavailable: the window .* is not announced to other programs");
}

TEST(WindowLookupTest, AnAnnouncedWindowIsFoundShownAndBroughtToTheFront)
{
    const std::string className = UniqueClass("{8D61740A}_Panel");
    EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr) << "nobody announces it yet";

    std::mutex lock;
    std::vector<std::pair<Platform::Win32::WindowRequest, int>> requests;
    {
        Platform::Win32::TopLevelWindowAnnouncement window(className, [&](auto request, int command) {
            std::lock_guard guard(lock);
            requests.emplace_back(request, command);
        });
        ASSERT_TRUE(window.IsAnnounced());
        Platform::Win32::TopLevelWindowAnnouncement second(className, [](auto, int) {});
        EXPECT_FALSE(second.IsAnnounced()) << "one owner per class";

        HWND found = FindWindowA(className.c_str(), nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(FindWindowA(className.c_str(), nullptr), found);
        EXPECT_TRUE(ShowWindow(found, SW_SHOW));
        EXPECT_TRUE(SetForegroundWindow(found));
        std::lock_guard guard(lock);
        ASSERT_EQ(requests.size(), 2u) << "each request has been handled when its call returns";
        EXPECT_EQ(requests[0], std::make_pair(Platform::Win32::WindowRequest::Show, SW_SHOW));
        EXPECT_EQ(requests[1].first, Platform::Win32::WindowRequest::Foreground);
    }
    // The owner has gone: the class is no longer found and requests fail.
    EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr);
    EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(uintptr_t{0x7777})));
}

// DISPLAY as given for the scope's life, then as it was.
class DisplayScope {
public:
    explicit DisplayScope(const char* display)
    {
        if (const char* was = std::getenv("DISPLAY"))
            was_ = was;
        Set(display);
    }
    ~DisplayScope() { Set(was_ ? was_->c_str() : nullptr); }
    static void Set(const char* display)
    {
        if (display != nullptr)
            ::setenv("DISPLAY", display, 1);
        else
            ::unsetenv("DISPLAY");
    }

private:
    std::optional<std::string> was_;
};

// The machine's own host name, as a DISPLAY would spell it.
std::string ThisHost()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string("localhost");
}

// Every spelling of a display of this machine is that display, whichever way it reaches the
// server; a display of another machine stays its own, and so does a name that is no display.
TEST(WindowLookupTest, TheDisplayIsNamedOnceHoweverDisplaySpellsIt)
{
    const std::string host = ThisHost();
    const struct {
        std::string given, named;
    } cases[] = {
        {":213", ":213"},
        {":213.0", ":213"},
        {":0213", ":213"},
        {":0", ":0"},
        {":00.1", ":0"},
        {"unix:213", ":213"},
        {"localhost:213", ":213"},
        {"LocalHost:213.1", ":213"},
        {"127.0.0.1:213", ":213"},
        {"127.0.1.1:213", ":213"},
        {"[::1]:213", ":213"},
        {host + ":213", ":213"},
        {"unix/:213", ":213"},
        {"tcp/localhost:213", ":213"},
        {"otherhost:213", "otherhost:213"},
        {"otherhost:0213.0", "otherhost:213"},
        {"10.0.0.7:213", "10.0.0.7:213"},
        {"tcp/otherhost:213", "otherhost:213"},
        {"otherhost::213", "otherhost::213"},
        {"nodisplay", "nodisplay"},
        {"", ""},
    };
    for (const auto& c : cases) {
        DisplayScope display(c.given.c_str());
        EXPECT_EQ(Platform::Win32::WindowDisplay(), c.named) << "DISPLAY=" << c.given;
    }
}

// One user on two displays: a window announced on one is found there, under any name of that
// display (its screen, "unix:", the loopback's or the machine's names), and not on the other, where the same class is announced anew
// and found apart; requests reach the owner on the display the window was found on. A name
// announced for the user is held whatever the display: a second program is told another holds it.
TEST(WindowLookupTest, AWindowIsFoundOnlyOnTheDisplayItWasAnnouncedOn)
{
    const std::string className = UniqueClass("{8D61740A}_TwoDisplays");
    std::mutex lock;
    std::vector<std::string> shownOn;
    const auto owner = [&](const char* display) {
        return [&lock, &shownOn, display](auto, int) {
            std::lock_guard guard(lock);
            shownOn.push_back(display);
        };
    };
    DisplayScope display(":171");
    Platform::Win32::TopLevelWindowAnnouncement first(className, owner(":171"));
    ASSERT_TRUE(first.IsAnnounced());
    HWND onFirst = FindWindowA(className.c_str(), nullptr);
    ASSERT_NE(onFirst, nullptr);
    for (const std::string& sameDisplay : std::vector<std::string>{":171.0", "unix:171", "unix:171.1", "localhost:171", "127.0.0.1:171", ":0171", ThisHost() + ":171.0"}) {
        DisplayScope::Set(sameDisplay.c_str());
        EXPECT_EQ(FindWindowA(className.c_str(), nullptr), onFirst) << sameDisplay;
    }
    for (const char* otherDisplay : {":172", ":17", ":1710", "otherhost:171", ""}) {
        DisplayScope::Set(otherDisplay);
        EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr) << "DISPLAY=" << otherDisplay;
    }
    DisplayScope::Set(":172");
    Platform::Win32::TopLevelWindowAnnouncement second(className, owner(":172"));
    ASSERT_TRUE(second.IsAnnounced()) << "a window of its own on the other display";
    EXPECT_FALSE(second.IsHeldByAnotherProgram());
    HWND onSecond = FindWindowA(className.c_str(), nullptr);
    ASSERT_NE(onSecond, nullptr);
    EXPECT_NE(onSecond, onFirst);
    EXPECT_TRUE(ShowWindow(onFirst, SW_SHOW)) << "a window found stays the one of its display";
    EXPECT_TRUE(ShowWindow(onSecond, SW_SHOW));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(shownOn, (std::vector<std::string>{":171", ":172"}));
    }

    const std::string claim = UniqueClass("{8D61740A}_Claim");
    const auto nothing = [](auto, int) {};
    DisplayScope::Set(":171");
    Platform::Win32::TopLevelWindowAnnouncement held(claim, nothing, nullptr, Platform::Win32::WindowReach::User,
                                                     ":171");
    ASSERT_TRUE(held.IsAnnounced());
    DisplayScope::Set(":172");
    Platform::Win32::TopLevelWindowAnnouncement again(claim, nothing, nullptr, Platform::Win32::WindowReach::User);
    EXPECT_FALSE(again.IsAnnounced());
    EXPECT_TRUE(again.IsHeldByAnotherProgram());
    EXPECT_EQ(again.HolderNote(), ":171") << "the holder says its note";
    EXPECT_EQ(held.HolderNote(), "");
    Platform::Win32::TopLevelWindowAnnouncement window(claim, nothing);
    EXPECT_TRUE(window.IsAnnounced()) << "a window's name is another than the user's claim of the same name";
}

// The address the owner of a class listens on.
sockaddr_un AddressFor(const std::string& className, socklen_t& length)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = Platform::Win32::WindowSocketName(className);
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

// A raw connection to the owner of a class, as a misbehaving program would make it.
int ConnectRaw(const std::string& className)
{
    socklen_t length = 0;
    const sockaddr_un address = AddressFor(className, length);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct CopiedData {
    uint32_t kind;
    std::vector<uint8_t> bytes;
    bool operator==(const CopiedData&) const = default;
};

// Copy data arrives with its kind and exactly the bytes sent; the owner may refuse it, and data
// over the limit is refused before it is sent.
TEST(WindowLookupTest, CopyDataRoundTrip)
{
    const std::string className = UniqueClass("{8D61740A}_CopyData");
    std::mutex lock;
    std::vector<CopiedData> copied;
    bool accept = true;
    Platform::Win32::TopLevelWindowAnnouncement window(
        className, [](auto, int) {},
        [&](uint32_t kind, std::vector<uint8_t> bytes) {
            std::lock_guard guard(lock);
            copied.push_back({kind, std::move(bytes)});
            return accept;
        });
    ASSERT_TRUE(window.IsAnnounced());
    HWND found = FindWindowA(className.c_str(), nullptr);
    ASSERT_NE(found, nullptr);

    const char text[] = "-renderer_gdi Gr\xC3\xBC\xC3\x9F" "e";
    EXPECT_TRUE(SendCopyData(found, 1125, text, sizeof text));
    EXPECT_TRUE(SendCopyData(found, 7, nullptr, 0));
    const std::vector<uint8_t> largest(Platform::Win32::kMaxCopyDataBytes, 0x5A);
    EXPECT_TRUE(SendCopyData(found, 1125, largest.data(), static_cast<uint32_t>(largest.size())));
    EXPECT_FALSE(SendCopyData(found, 1125, largest.data(), static_cast<uint32_t>(largest.size()) + 1)) << "over the limit";
    {
        std::lock_guard guard(lock);
        accept = false;
    }
    EXPECT_FALSE(SendCopyData(found, 1125, "x", 1)) << "the owner refused it";

    std::lock_guard guard(lock);
    ASSERT_EQ(copied.size(), 4u);
    EXPECT_EQ(copied[0], (CopiedData{1125, std::vector<uint8_t>(text, text + sizeof text)}));
    EXPECT_EQ(copied[1], (CopiedData{7, {}}));
    EXPECT_EQ(copied[2].bytes, largest);

    // An owner without a copy-data handler refuses copy data but still shows its window.
    const std::string plainClass = UniqueClass("{8D61740A}_Plain");
    Platform::Win32::TopLevelWindowAnnouncement plain(plainClass, [](auto, int) {});
    HWND plainWindow = FindWindowA(plainClass.c_str(), nullptr);
    EXPECT_FALSE(SendCopyData(plainWindow, 1125, "x", 1));
    EXPECT_TRUE(ShowWindow(plainWindow, SW_SHOW));
}

// Signals the calling program handles, arriving while it waits for the owner's answer, neither
// end the wait nor lose the request: a receive with a time limit ends at a signal whatever
// SA_RESTART says, and a command line handed to the running panel was taken for one that nobody
// answered.
TEST(WindowLookupTest, SignalsWhileTheCallerWaitsForTheAnswerLoseNothing)
{
    struct sigaction handled {};
    handled.sa_handler = [](int) {};
    handled.sa_flags = SA_RESTART;
    sigemptyset(&handled.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &handled, &previous), 0);
    const std::string className = UniqueClass("{8D61740A}_Signalled");
    std::promise<void> arrived;
    std::promise<void> answer;
    std::shared_future<void> answerNow = answer.get_future().share();
    Platform::Win32::TopLevelWindowAnnouncement window(className, [](auto, int) {},
                                                       [&](uint32_t, std::vector<uint8_t>) {
                                                           arrived.set_value();
                                                           answerNow.wait();
                                                           return true;
                                                       });
    ASSERT_TRUE(window.IsAnnounced());
    HWND found = FindWindowA(className.c_str(), nullptr);
    ASSERT_NE(found, nullptr);
    const pthread_t caller = pthread_self();
    std::thread signaller([&] {
        // The request is whole at the owner: the caller waits for the answer meanwhile.
        arrived.get_future().wait();
        for (int i = 0; i < 20; ++i) {
            pthread_kill(caller, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        answer.set_value();
    });
    const BOOL sent = SendCopyData(found, 1125, "x", 1);
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(sent);
}

// Callers that stall, send a length they never fill, or claim more than the limit hold up no
// other caller, and their requests never reach the window.
TEST(WindowLookupTest, AStalledOrLyingCallerBlocksNobody)
{
    const std::string className = UniqueClass("{8D61740A}_Stall");
    std::mutex lock;
    std::vector<CopiedData> copied;
    int shown = 0;
    Platform::Win32::TopLevelWindowAnnouncement window(
        className,
        [&](auto, int) {
            std::lock_guard guard(lock);
            ++shown;
        },
        [&](uint32_t kind, std::vector<uint8_t> bytes) {
            std::lock_guard guard(lock);
            copied.push_back({kind, std::move(bytes)});
            return true;
        });
    HWND found = FindWindowA(className.c_str(), nullptr);
    ASSERT_NE(found, nullptr);

    const int silent = ConnectRaw(className);
    const int partial = ConnectRaw(className);
    const int liar = ConnectRaw(className);
    const int huge = ConnectRaw(className);
    ASSERT_TRUE(silent >= 0 && partial >= 0 && liar >= 0 && huge >= 0);
    const uint8_t half[] = {'D', 0, 0x65};
    send(partial, half, sizeof half, 0);
    // Says 100 bytes, sends 10, hangs up.
    const uint8_t lying[] = {'D', 0, 0x65, 4, 0, 0, 100, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    send(liar, lying, sizeof lying, 0);
    shutdown(liar, SHUT_WR);
    const uint8_t tooLarge[] = {'D', 0, 0x65, 4, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    send(huge, tooLarge, sizeof tooLarge, 0);

    // Bounded only so that a fault fails instead of hanging: the calls return at once.
    auto call = std::async(std::launch::async, [&] {
        return ShowWindow(found, SW_SHOW) && SendCopyData(found, 1125, "ok", 3);
    });
    const bool finished = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!finished) {
        for (int fd : {silent, partial})
            shutdown(fd, SHUT_RDWR);
    }
    EXPECT_TRUE(finished) << "a stalled caller held up another";
    EXPECT_TRUE(call.get());
    uint8_t answer = 1;
    EXPECT_EQ(recv(huge, &answer, 1, 0), 1);
    EXPECT_EQ(answer, 0) << "a length over the limit is refused unread";
    for (int fd : {silent, partial, liar, huge})
        close(fd);

    std::lock_guard guard(lock);
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(copied.size(), 1u) << "only whole requests reach the window";
    EXPECT_EQ(copied[0], (CopiedData{1125, {'o', 'k', 0}}));
}

// An owner that holds the class's address but never serves (a program's copy of its socket
// left in a child that outlived it) is not found, however often it is asked: the lookup never
// waits without a limit, and the caller starts as the first.
TEST(WindowLookupTest, AnOwnerThatNeverAnswersIsNotFoundAndNeverBlocksTheLookup)
{
    const std::string className = UniqueClass("{8D61740A}_Silent");
    socklen_t length = 0;
    const sockaddr_un address = AddressFor(className, length);
    const int silent = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(silent, reinterpret_cast<const sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(silent, 1), 0);

    // More lookups than the backlog holds: once it is full, a blocking connect would wait for ever.
    auto lookups = std::async(std::launch::async, [&] {
        int found = 0;
        for (int i = 0; i < 4; ++i)
            found += FindWindowA(className.c_str(), nullptr) != nullptr ? 1 : 0;
        return found;
    });
    const bool finished = lookups.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    close(silent); // refuses a connect still waiting
    EXPECT_TRUE(finished) << "a lookup waited on an owner that never accepts";
    EXPECT_EQ(lookups.get(), 0) << "an owner that never answers was found";
}

// A program that holds a claim and answers the question for its note with no note (a program
// without notes), a size over the limit, or fewer bytes than it said: the claim is held, its
// note is empty, and the answer is waited for a bounded time only.
TEST(WindowLookupTest, AHoldersNoteIsTakenOnlyWholeAndWithinItsLimit)
{
    const struct {
        const char* what;
        std::vector<uint8_t> answer;
    } cases[] = {{"no notes", {0}},
                 {"a size over the limit", {1, 0x01, 0x01, 0, 0}},
                 {"fewer bytes than said", {1, 3, 0, 0, 0, ':', '1'}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string claim = UniqueClass("{8D61740A}_Noted");
        const std::string name = Platform::Win32::WindowSocketName(claim, Platform::Win32::WindowReach::User);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int holder = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), length), 0);
        ASSERT_EQ(listen(holder, 1), 0);
        std::thread answering([&] {
            const int caller = accept(holder, nullptr, nullptr);
            uint8_t request[2] = {};
            if (caller >= 0 && recv(caller, request, sizeof request, MSG_WAITALL) == 2 && request[0] == 'N')
                send(caller, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            // Open until the caller hangs up.
            if (caller >= 0) {
                uint8_t rest = 0;
                while (recv(caller, &rest, 1, 0) > 0) {
                }
                close(caller);
            }
        });
        auto claiming = std::async(std::launch::async, [&] {
            Platform::Win32::TopLevelWindowAnnouncement again(claim, [](auto, int) {}, nullptr,
                                                              Platform::Win32::WindowReach::User);
            return std::make_pair(again.IsHeldByAnotherProgram(), again.HolderNote());
        });
        const bool finished = claiming.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        shutdown(holder, SHUT_RDWR);
        EXPECT_TRUE(finished) << "the claim waited on the holder without a limit";
        const auto [held, note] = claiming.get();
        answering.join();
        close(holder);
        EXPECT_TRUE(held);
        EXPECT_EQ(note, "");
    }
}

// Another user's program binds the user's window name first (abstract names have no owner) and
// answers as the panel would. The user's lookup does not take it for the window: nothing the
// user sends reaches it, the name is said on stderr with that user's uid, and the user's own
// announcement, which cannot take the name, says the same.
TEST(WindowLookupTest, AWindowNameAnotherUserHoldsIsSaidAndIsNoWindow)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to run a program as another user";
    constexpr uid_t Nobody = 65534;
    const std::string className = UniqueClass("{8D61740A}_Taken");
    socklen_t length = 0;
    const sockaddr_un address = AddressFor(className, length);
    int ready[2], received[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(received), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other user's program: it answers every request as taken and reports each one.
        if (setgid(Nobody) != 0 || setuid(Nobody) != 0)
            _exit(10);
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(listener, 8) != 0)
            _exit(11);
        char byte = 1;
        [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {release[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents != 0)
                _exit(0);
            const int caller = accept(listener, nullptr, nullptr);
            uint8_t request[64];
            const ssize_t got = recv(caller, request, sizeof request, 0);
            if (got > 0)
                n = write(received[1], request, 1);
            const uint8_t taken = 1;
            send(caller, &taken, 1, MSG_NOSIGNAL);
            close(caller);
        }
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    testing::internal::CaptureStderr();
    const HWND found = FindWindowA(className.c_str(), nullptr);
    bool announced = true;
    {
        Platform::Win32::TopLevelWindowAnnouncement window(className, [](auto, int) {});
        announced = window.IsAnnounced();
    }
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(found, nullptr) << "another user's program was taken for the window";
    EXPECT_FALSE(announced);
    const std::string line = "window lookup: another user (uid 65534) holds the name of the window \"" + className +
                             "\"; it is treated as no window\n";
    EXPECT_EQ(said, line + line) << "once for the lookup, once for the announcement";
    byte = 1;
    ASSERT_EQ(write(release[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(received[1]);
    std::string requests;
    while (read(received[0], &byte, 1) == 1)
        requests += byte;
    EXPECT_EQ(requests, "") << "requests reached the other user's program";
    for (int fd : {ready[0], ready[1], received[0], release[0], release[1]})
        close(fd);
}

// A child forked without exec (SDL shows its message boxes in one) does not keep the
// announcement: once the owner ends, a new program announces the class though the child lives.
TEST(WindowLookupTest, AForkedChildDoesNotKeepTheAnnouncement)
{
    const std::string className = UniqueClass("{8D61740A}_Forked");
    int release[2], running[2];
    ASSERT_EQ(pipe(release), 0);
    ASSERT_EQ(pipe(running), 0);
    pid_t child = -1;
    {
        Platform::Win32::TopLevelWindowAnnouncement window(className, [](auto, int) {});
        ASSERT_TRUE(window.IsAnnounced());
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Runs on (what fork hands the child has been dealt with when fork returns), and
            // lives on, as a message box does, until the test lets it go.
            char byte = 1;
            close(release[1]);
            [[maybe_unused]] ssize_t n = write(running[1], &byte, 1);
            n = read(release[0], &byte, 1);
            _exit(0);
        }
        char byte;
        ASSERT_EQ(read(running[0], &byte, 1), 1);
    }
    Platform::Win32::TopLevelWindowAnnouncement next(className, [](auto, int) {});
    EXPECT_TRUE(next.IsAnnounced()) << "the child still holds the class";
    EXPECT_NE(FindWindowA(className.c_str(), nullptr), nullptr);
    for (int fd : {release[0], release[1], running[0], running[1]})
        close(fd);
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace
