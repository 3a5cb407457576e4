// The buffer-switch thread, the choice of the half, the host's time
// information and the driver's notification bits, against a stand-in device
// side in virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Common/ProAudioThread.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"
#include "Platform/Win32/Time/TimerResolution.h"

namespace Quavix::Testing {
namespace {

using Access = HalcyraASIOTestAccess;
// Bounds a wait for another thread so that a fault fails the test instead of
// hanging it; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(20);

bool Signalled(HANDLE event)
{
    return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

TEST(TakeHalfTest, TheExpectedHalfGoesFirstAndAMissedHalfIsSkipped)
{
    struct Case {
        const char* name;
        uint32_t expected;
        DWORD waitResult;
        bool otherStillSignalled; // the event the wait did not take
        uint32_t half;
        bool event0After;
        bool event1After;
    };
    const Case cases[] = {
        {"both pending, lower reported first", 1, WAIT_OBJECT_0, true, 1, true, false},
        {"expected half missed", 1, WAIT_OBJECT_0, false, 0, false, false},
        {"expected half signalled", 1, WAIT_OBJECT_0 + 1, false, 1, false, false},
        {"expected half 0 signalled, 1 pending", 0, WAIT_OBJECT_0, true, 0, false, true},
        {"failed wait", 1, WAIT_FAILED, false, 1, false, false},
        {"abandoned wait", 0, 0x80, false, 0, false, false},
        {"timed-out wait", 1, WAIT_TIMEOUT, false, 1, false, false},
    };
    for (const Case& c : cases) {
        const std::array<HANDLE, 2> events{CreateEventA(nullptr, FALSE, FALSE, nullptr),
                                           CreateEventA(nullptr, FALSE, FALSE, nullptr)};
        if (c.otherStillSignalled)
            SetEvent(events[c.waitResult == WAIT_OBJECT_0 ? 1 : 0]);
        EXPECT_EQ(TakeHalf(c.waitResult, c.expected, events), c.half) << c.name;
        EXPECT_EQ(Signalled(events[0]), c.event0After) << c.name;
        EXPECT_EQ(Signalled(events[1]), c.event1After) << c.name;
        CloseHandle(events[0]);
        CloseHandle(events[1]);
    }
}

TEST(SystemTimeTest, MillisecondsBecomeNanosecondsInTwoWords)
{
    struct Case {
        uint32_t ms;
        uint64_t ns;
    };
    for (const Case c : {Case{0, 0}, Case{4294, 4294000000ull}, Case{5000, 5000000000ull},
                         Case{0xFFFFFFFFu, 0xFFFFFFFFull * 1000000ull}}) {
        const ASIOTimeStamp stamp = SystemTimeNs(c.ms);
        EXPECT_EQ((uint64_t{stamp.hi} << 32) | stamp.lo, c.ns) << c.ms;
    }
}

// What the driver sent to the stand-in device, and its scripted answers.
class FakeStream final : public DriverStream {
public:
    bool IsOpen() override { return open; }
    bool SetEvents(HANDLE first, HANDLE second) override
    {
        std::lock_guard hold(lock);
        events = {first, second};
        lastFailure = eventsRefusal.load();
        return lastFailure == STATUS_SUCCESS;
    }
    bool ReleaseEvents() override { return ++releases, true; }
    bool Start() override
    {
        ++starts;
        lastFailure = startRefusal.load();
        return lastFailure == STATUS_SUCCESS;
    }
    NTSTATUS LastFailure() override { return lastFailure; }
    bool Stop() override { return ++stops, true; }
    bool SamplePosition(uint64_t& position) override
    {
        ++positionReads;
        {
            std::lock_guard hold(lock);
            calls += 'P';
        }
        position = 0;
        return true;
    }
    bool BufferDone(uint32_t half) override
    {
        {
            std::lock_guard hold(lock);
            calls += 'D';
            doneHalves.push_back(half);
            doneThreads.push_back(GetCurrentThreadId());
        }
        reported.notify_all();
        return bufferDoneSucceeds;
    }
    bool WaitForReports(size_t count)
    {
        std::unique_lock hold(lock);
        return reported.wait_for(hold, kHangGuard, [&] { return doneHalves.size() >= count; });
    }
    bool NotificationFlags(uint32_t& value) override
    {
        value = flags;
        return flagsReadSucceeds;
    }
    bool PreferredBufferSize(int32_t& frames) override
    {
        frames = preferred;
        return preferredReadSucceeds;
    }
    bool ThroughService() override { return throughService; }

    std::mutex lock;
    std::condition_variable reported;
    std::array<HANDLE, 2> events{};
    std::vector<uint32_t> doneHalves;
    std::vector<DWORD> doneThreads;
    std::string calls; // 'P' a position read, 'D' a half reported done
    std::atomic<bool> throughService{false};
    std::atomic<bool> open{true};
    std::atomic<bool> bufferDoneSucceeds{true};
    std::atomic<bool> flagsReadSucceeds{true};
    std::atomic<bool> preferredReadSucceeds{true};
    std::atomic<uint32_t> flags{0};
    std::atomic<int32_t> preferred{512};
    // How the driver answers the hand-over of the events and the start.
    std::atomic<NTSTATUS> eventsRefusal{STATUS_SUCCESS};
    std::atomic<NTSTATUS> startRefusal{STATUS_SUCCESS};
    std::atomic<NTSTATUS> lastFailure{STATUS_SUCCESS};
    std::atomic<int> releases{0}, starts{0}, stops{0}, positionReads{0};
};

// The host: every call the driver makes to it, in order.
struct Host {
    struct Switch {
        int32_t index;
        uint64_t samplePosition;
        uint64_t systemTime;
        uint32_t flags;
    };
    struct Message {
        int32_t selector;
        int32_t value;
    };

    static Host* current;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Switch> switches;
    std::vector<Message> messages;
    int32_t acceptsBufferSizeChange = 1;
    bool callsOutputReady = false;
    HalcyraASIO* driver = nullptr;
    ASIOCallbacks callbacks{&Host::OnBufferSwitch, nullptr, &Host::OnMessage, &Host::OnBufferSwitchTimeInfo};

    void Record(int32_t index, const ASIOTime* time)
    {
        const ASIOTime& info = time != nullptr ? *time : driver->TimeInfo();
        {
            std::lock_guard hold(lock);
            switches.push_back({index,
                                (uint64_t{info.timeInfo.samplePosition.hi} << 32) | info.timeInfo.samplePosition.lo,
                                (uint64_t{info.timeInfo.systemTime.hi} << 32) | info.timeInfo.systemTime.lo,
                                info.timeInfo.flags});
        }
        changed.notify_all();
    }
    bool WaitForSwitches(size_t count)
    {
        std::unique_lock hold(lock);
        return changed.wait_for(hold, kHangGuard, [&] { return switches.size() >= count; });
    }

    static void OnBufferSwitch(int32_t index, int32_t) { current->Record(index, nullptr); }
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, int32_t)
    {
        current->Record(index, time);
        return time;
    }
    static int32_t OnMessage(int32_t selector, int32_t value, void*, double*)
    {
        {
            std::lock_guard hold(current->lock);
            current->messages.push_back({selector, value});
        }
        current->changed.notify_all();
        return selector == kAsioBufferSizeChange ? current->acceptsBufferSizeChange : 0;
    }
    size_t ResetRequests()
    {
        std::lock_guard hold(lock);
        return size_t(std::count_if(messages.begin(), messages.end(),
                                    [](const Message& m) { return m.selector == kAsioResetRequest; }));
    }
};
Host* Host::current = nullptr;

// A driver object without devices whose streaming requests go to the
// stand-in, on the virtual clock.
class BufferSwitchTest : public ::testing::Test {
protected:
    BufferSwitchTest()
    {
        ForgetCachedFamilyValues();
        FamilyValues values;
        values.deviceInterfaceLib = "Missing.dll";
        WriteFamilyValues(values);
        driver = MakeDriver();
        Access::UseStream(*driver, &stream);
        Host::current = &host;
        host.driver = driver.get();
    }
    ~BufferSwitchTest() override
    {
        driver.reset();
        Host::current = nullptr;
        ForgetCachedFamilyValues();
    }

    // Signals the halves one after another as the driver would, each once
    // the host has handled the one before.
    void PlayHalves(const std::vector<uint32_t>& halves)
    {
        const std::array<HANDLE, 2> events = Access::BufferEvents(*driver);
        for (const uint32_t half : halves) {
            size_t before = 0;
            {
                std::lock_guard hold(host.lock);
                before = host.switches.size();
            }
            Platform::Clock::Advance(std::chrono::milliseconds(3));
            SetEvent(events[half]);
            ASSERT_TRUE(host.WaitForSwitches(before + 1));
            if (host.callsOutputReady)
                driver->outputReady();
        }
    }

    Platform::RegistryScope registry;
    Platform::VirtualClockScope clock;
    FakeStream stream;
    Host host;
    DriverPointer driver;
};

TEST_F(BufferSwitchTest, EachHalfIsOneSwitchWithAlternatingIndexAndGrowingPosition)
{
    for (const int32_t size : {128, 256}) {
        SCOPED_TRACE(size);
        host.switches.clear();
        stream.doneHalves.clear();
        Access::PrepareStreaming(*driver, &host.callbacks, size, false);
        ASSERT_EQ(driver->start(), ASE_OK);
        EXPECT_EQ(stream.starts.load(), 1);
        EXPECT_EQ(stream.events, Access::BufferEvents(*driver)) << "the driver signals the events the thread waits on";
        EXPECT_EQ(ProAudioThread::RunningThreads(), 1);
        EXPECT_EQ(Platform::Win32::TimerResolutionRequests(), 1u);

        PlayHalves({1, 0, 1, 0, 1});
        ASSERT_EQ(host.switches.size(), 5u);
        for (size_t i = 0; i < host.switches.size(); ++i) {
            const Host::Switch& s = host.switches[i];
            EXPECT_EQ(s.index, i % 2 == 0 ? 0 : 1) << i;
            EXPECT_EQ(s.samplePosition, uint64_t(size) * (i + 1)) << i;
            // The system time is the clock's millisecond tick in nanoseconds.
            EXPECT_EQ(s.systemTime % 1000000, 0u);
        }
        EXPECT_GT(host.switches[1].systemTime, host.switches[0].systemTime);
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        EXPECT_EQ(driver->getSamplePosition(&position, &stamp), ASE_OK);
        EXPECT_EQ(position.lo, uint32_t(size) * 5);
        EXPECT_EQ((uint64_t{stamp.hi} << 32) | stamp.lo, host.switches.back().systemTime);
        ASSERT_TRUE(stream.WaitForReports(5));

        EXPECT_EQ(driver->stop(), ASE_OK);
        // Each finished half went back to the driver: 1 for host index 1.
        EXPECT_EQ(stream.doneHalves, (std::vector<uint32_t>{0, 1, 0, 1, 0}));
        // Nothing stands between a half and the host's switch and its report:
        // the position read for diagnostics (a round trip through the driver
        // service) follows them.
        EXPECT_EQ(stream.calls, "P" "DP" "DP" "DP" "DP" "DP");
        EXPECT_EQ(stream.stops.load(), 1);
        EXPECT_GE(stream.releases.load(), 1) << "the driver lets go of the events before they close";
        EXPECT_EQ(ProAudioThread::RunningThreads(), 0);
        EXPECT_EQ(Platform::Win32::TimerResolutionRequests(), 0u);
        stream.starts = 0;
        stream.stops = 0;
        stream.calls.clear();
    }
}

// A start the driver refuses says why, in the words the host prints, and
// leaves no thread behind; the next start that is taken says nothing.
TEST_F(BufferSwitchTest, ARefusedStartSaysWhy)
{
    const std::string prefix = "The driver could not start: ";
    const struct {
        const char* name;
        bool atEvents;
        NTSTATUS status;
        std::string message;
    } cases[] = {
        {"an event the driver cannot take", true, STATUS_INVALID_HANDLE,
         prefix + "the kernel driver could not take the buffer events (status 0xC0000008)."},
        {"more events than the driver holds for a program", true, STATUS_INSUFFICIENT_RESOURCES,
         prefix + "the driver holds as many events of this program as it may."},
        {"a driver service that stopped", true, STATUS_DEVICE_NOT_CONNECTED,
         prefix + "the driver service has stopped."},
        {"a driver service that does not answer", false, STATUS_IO_TIMEOUT,
         prefix + "the driver service does not answer."},
        {"no descriptor left", false, STATUS_TOO_MANY_OPENED_FILES, kNoDescriptorMessage},
        {"a device that is not ready", false, STATUS_DEVICE_NOT_READY,
         prefix + "the device is not ready (it is starting, stopping or gone)."},
        {"a driver without the buffers and events", false, STATUS_INVALID_DEVICE_STATE,
         prefix + "the kernel driver does not hold the program's buffers and events."},
        {"a size the device does not take now", false, STATUS_INVALID_BUFFER_SIZE,
         prefix + "the device does not take buffers of this size now."},
        {"any other refusal", false, STATUS_UNSUCCESSFUL,
         prefix + "the kernel driver refused it (status 0xC0000001)."},
    };
    Access::PrepareStreaming(*driver, &host.callbacks, 64, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (c.atEvents ? stream.eventsRefusal : stream.startRefusal) = c.status;
        const int starts = stream.starts.load();
        EXPECT_EQ(driver->start(), ASE_HWMalfunction);
        EXPECT_EQ(stream.starts.load(), starts + (c.atEvents ? 0 : 1)) << "a start without the events was asked for";
        char message[kErrorMessageSize] = {};
        driver->getErrorMessage(message);
        EXPECT_EQ(std::string(message), c.message);
        EXPECT_LT(c.message.size(), size_t(kErrorMessageSize)) << "the host's buffer cuts it";
        EXPECT_EQ(ProAudioThread::RunningThreads(), 0) << "a refused start left its thread";
        stream.eventsRefusal = STATUS_SUCCESS;
        stream.startRefusal = STATUS_SUCCESS;
    }
    // A stream the driver closed (the device changed since the buffers were made) says so too.
    stream.open = false;
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    char closed[kErrorMessageSize] = {};
    driver->getErrorMessage(closed);
    EXPECT_STREQ(closed, kStreamClosedMessage);
    stream.open = true;
    ASSERT_EQ(driver->start(), ASE_OK);
    char message[kErrorMessageSize] = "stale";
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(driver->stop(), ASE_OK);
}

// Through the driver service every request is a round trip: a pass sends the
// report of its half and nothing more, so that the thread keeps up with small
// buffers. The position is read once, as the thread starts.
TEST_F(BufferSwitchTest, ThroughTheDriverServiceAPassSendsOnlyTheReportOfItsHalf)
{
    stream.throughService = true;
    Access::PrepareStreaming(*driver, &host.callbacks, 64, false);
    ASSERT_EQ(driver->start(), ASE_OK);
    PlayHalves({1, 0, 1});
    ASSERT_TRUE(stream.WaitForReports(3));
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(stream.calls, "PDDD");
}

TEST_F(BufferSwitchTest, AMissedHalfIsSkippedAndTheAlternationResumes)
{
    Access::PrepareStreaming(*driver, &host.callbacks, 64, false);
    ASSERT_EQ(driver->start(), ASE_OK);
    // Half 1 is expected first; half 0 arrives instead, so half 1 is expected next.
    PlayHalves({0, 1, 1});
    ASSERT_EQ(host.switches.size(), 3u);
    EXPECT_EQ(host.switches[0].index, 1);
    EXPECT_EQ(host.switches[1].index, 0);
    EXPECT_EQ(host.switches[2].index, 0) << "a repeated half is taken as the missed one";
    // Each skipped half moves the position on all the same: the first switch
    // skipped half 1, the third half 0.
    EXPECT_EQ(host.switches[0].samplePosition, 128u);
    EXPECT_EQ(host.switches[1].samplePosition, 192u);
    EXPECT_EQ(host.switches[2].samplePosition, 320u);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(BufferSwitchTest, TimeInfoHostsSeeChangeFlagsOnceAndStartResetsThePosition)
{
    Access::PrepareStreaming(*driver, &host.callbacks, 128, true);
    Access::SetTimeFlags(*driver, kSampleRateChanged | kClockSourceChanged);
    ASSERT_EQ(driver->start(), ASE_OK);
    PlayHalves({1, 0});
    ASSERT_EQ(host.switches.size(), 2u);
    EXPECT_NE(host.switches[0].flags & kSampleRateChanged, 0u);
    EXPECT_NE(host.switches[0].flags & kClockSourceChanged, 0u);
    EXPECT_EQ(host.switches[1].flags & (kSampleRateChanged | kClockSourceChanged), 0u);
    EXPECT_NE(host.switches[1].flags & kSamplePositionValid, 0u);
    EXPECT_EQ(driver->stop(), ASE_OK);

    ASSERT_EQ(driver->start(), ASE_OK);
    PlayHalves({1});
    EXPECT_EQ(host.switches.back().samplePosition, 128u) << "start counts from zero again";
    EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(BufferSwitchTest, AHostThatCallsOutputReadyReportsEachHalfOnceFromItsOwnThread)
{
    host.callsOutputReady = true;
    Access::PrepareStreaming(*driver, &host.callbacks, 128, false);
    // The driver learns of outputReady at the host's first call; before a
    // start it sends nothing.
    EXPECT_EQ(driver->outputReady(), ASE_OK);
    EXPECT_TRUE(stream.doneHalves.empty());
    ASSERT_EQ(driver->start(), ASE_OK);
    PlayHalves({1, 0, 1, 0});
    EXPECT_EQ(driver->stop(), ASE_OK);
    std::lock_guard hold(stream.lock);
    EXPECT_EQ(stream.doneHalves, (std::vector<uint32_t>{0, 1, 0, 1})) << "one report per switch";
    for (const DWORD thread : stream.doneThreads)
        EXPECT_EQ(thread, GetCurrentThreadId());
}

TEST_F(BufferSwitchTest, StopEndsTheThreadEvenWhenNoHalfArrives)
{
    Access::PrepareStreaming(*driver, &host.callbacks, 128, false);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(ProAudioThread::RunningThreads(), 0);
    EXPECT_TRUE(host.switches.empty());
    stream.open = false;
    EXPECT_EQ(driver->start(), ASE_HWMalfunction) << "no device, no stream";
}

// A driver that stops streaming for a client signals no half, so the bits it
// holds for it are never read: the thread must not wait for ever unnoticed.
TEST_F(BufferSwitchTest, AStreamWithoutHalvesAsksTheHostOnceToResetAndTheSwitchesGoOnAfterIt)
{
    Access::PrepareStreaming(*driver, &host.callbacks, 128, false);
    ASSERT_EQ(driver->start(), ASE_OK);
    PlayHalves({1});
    // Moves the clock in steps and gives the thread time to answer each.
    auto runFor = [&](std::chrono::milliseconds span, size_t resets) {
        for (auto passed = std::chrono::milliseconds(0); passed < span; passed += std::chrono::milliseconds(100)) {
            Platform::Clock::Advance(std::chrono::milliseconds(100));
            std::unique_lock hold(host.lock);
            host.changed.wait_for(hold, std::chrono::milliseconds(2), [&] {
                return size_t(std::count_if(host.messages.begin(), host.messages.end(), [](const Host::Message& m) {
                           return m.selector == kAsioResetRequest;
                       })) >= resets;
            });
        }
    };
    runFor(std::chrono::milliseconds(kStreamStallTimeoutMs - 200), 1);
    EXPECT_EQ(host.ResetRequests(), 0u) << "a wait shorter than the limit is no stall";
    runFor(std::chrono::milliseconds(400), 1);
    ASSERT_TRUE(host.WaitForSwitches(1));
    {
        std::unique_lock hold(host.lock);
        ASSERT_TRUE(host.changed.wait_for(hold, kHangGuard, [&] { return !host.messages.empty(); }));
    }
    // A stall that goes on is said once; a half that comes ends it.
    runFor(std::chrono::milliseconds(3 * kStreamStallTimeoutMs), 2);
    PlayHalves({0});
    EXPECT_EQ(host.ResetRequests(), 1u);
    EXPECT_EQ(host.switches.size(), 2u);
    runFor(std::chrono::milliseconds(kStreamStallTimeoutMs + 400), 2);
    PlayHalves({1});
    EXPECT_EQ(host.ResetRequests(), 2u) << "a new stall after halves came again is said again";
    EXPECT_EQ(driver->stop(), ASE_OK);
}

// A host may let go of the driver from inside the driver's call to it: in a
// buffer switch, or when it is asked to reset (a host resets by releasing the
// driver and making a new one). The buffer-switch thread holds the driver
// through each pass, so the object ends on that thread once the pass is over,
// never under it.
TEST_F(BufferSwitchTest, AHostThatLetsGoOfTheDriverInACallEndsItAfterTheCall)
{
    using ReleaseOn = ReleasingHost::ReleaseOn;
    struct Case {
        const char* name;
        ReleaseOn when;
        bool timeInfo;
        uint32_t flags; // the driver's notification bits after the half
        bool stall;     // no half at all: the stalled stream's reset request
    };
    const Case cases[] = {
        {"buffer switch", ReleaseOn::BufferSwitch, false, 0, false},
        {"buffer switch with time information", ReleaseOn::BufferSwitchTimeInfo, true, 0, false},
        {"reset request for the driver's bits", ReleaseOn::ResetRequest, false, 0x20, false},
        {"reset request for a stalled stream", ReleaseOn::ResetRequest, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream caseStream;
        caseStream.bufferDoneSucceeds = false;
        caseStream.flags = c.flags;
        DriverPointer made = MakeDriver();
        HalcyraASIO& caseDriver = *made;
        Access::UseStream(caseDriver, &caseStream);
        ReleasingHost releasing(made.release(), c.when);
        Access::PrepareStreaming(caseDriver, releasing.Callbacks(), 128, c.timeInfo);
        ASSERT_EQ(caseDriver.start(), ASE_OK);
        if (c.stall) {
            ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
            Platform::Clock::Advance(std::chrono::milliseconds(kStreamStallTimeoutMs + 1));
        } else {
            SetEvent(Access::BufferEvents(caseDriver)[1]);
        }
        // The host's last reference goes on the buffer-switch thread; the
        // driver must not be touched after that, from there or here.
        ASSERT_TRUE(releasing.WaitForCallingThreadEnd());
        ASSERT_TRUE(releasing.WaitUntilDriverIsGone());
        EXPECT_TRUE(releasing.DriverOutlivedTheRelease()) << "the thread holds the driver through its call";
        EXPECT_EQ(ProAudioThread::RunningThreads(), 0);
    }
}

class NotificationTest : public BufferSwitchTest {
protected:
    NotificationTest()
    {
        Access::PrepareStreaming(*driver, &host.callbacks, 128, false);
        Access::SetRunning(*driver, true);
    }
    ~NotificationTest() override { Access::SetRunning(*driver, false); }

    std::vector<int32_t> Poll(uint32_t flags)
    {
        stream.flags = flags;
        host.messages.clear();
        Access::PollDriverNotifications(*driver, 1);
        std::vector<int32_t> selectors;
        for (const Host::Message& m : host.messages)
            selectors.push_back(m.selector);
        return selectors;
    }
};

// The driver takes the bits it reports: the same bits twice are two changes,
// each said (a second buffer size, or one set while the host restarts from
// the first), and a new size the host's buffers already have asks nothing.
TEST_F(NotificationTest, EveryReadThatCarriesAChangeIsSaidUnlessTheBuffersFollowIt)
{
    using V = std::vector<int32_t>;
    stream.bufferDoneSucceeds = false;
    EXPECT_EQ(Poll(0x30), (V{kAsioBufferSizeChange, kAsioResetRequest}));
    EXPECT_EQ(host.messages[0].value, 512) << "the preferred size goes with the change";
    stream.preferred = 256;
    EXPECT_EQ(Poll(0x10), V{kAsioBufferSizeChange}) << "a second change with the same bits";
    EXPECT_EQ(host.messages[0].value, 256);
    EXPECT_EQ(Poll(0x10), V{kAsioBufferSizeChange}) << "and a third";
    EXPECT_EQ(Poll(0x20), V{kAsioResetRequest});
    EXPECT_EQ(Poll(0x20), V{kAsioResetRequest}) << "a second reset the driver asked for";
    EXPECT_EQ(Poll(0x40), V{}) << "the clock's state asks nothing of the host";

    // Buffers of the size the device prefers follow the change already: it
    // was made before the host took the size (a start keeps the news).
    stream.preferred = 128;
    EXPECT_EQ(Poll(0x10), V{});
    EXPECT_EQ(Poll(0x30), V{kAsioResetRequest});

    // A successful report reads no bits.
    stream.bufferDoneSucceeds = true;
    stream.preferred = 512;
    EXPECT_EQ(Poll(0x30), V{});
}

// Each bit that says samples were lost, repeated or moved makes the host
// resync, at every read that carries it (the driver clears what it reports,
// so the same bits twice are two losses), beside what the other bits ask.
TEST_F(NotificationTest, EveryReadThatCarriesALossAsksTheHostToResync)
{
    using V = std::vector<int32_t>;
    stream.bufferDoneSucceeds = false;
    struct Case {
        uint32_t flags;
        const char* loss;
    };
    for (const Case c : {Case{0x01, "a render buffer too late to play"}, Case{0x02, "capture with no room left"},
                         Case{0x04, "a render packet that went wrong"}, Case{0x08, "a concealed capture packet"},
                         Case{0x200, "a restart of the stream"}}) {
        SCOPED_TRACE(c.loss);
        EXPECT_EQ(Poll(c.flags), V{kAsioResyncRequest});
        EXPECT_EQ(Poll(c.flags), V{kAsioResyncRequest}) << "a second loss with the same bits";
        EXPECT_EQ(Poll(c.flags | 0x40), V{kAsioResyncRequest});
    }
    EXPECT_EQ(Poll(0x22), (V{kAsioResyncRequest, kAsioResetRequest}));
}

TEST_F(NotificationTest, AHostThatDeclinesTheNewSizeIsAskedToReset)
{
    using V = std::vector<int32_t>;
    stream.bufferDoneSucceeds = false;
    host.acceptsBufferSizeChange = 0;
    stream.preferredReadSucceeds = false;
    EXPECT_EQ(Poll(0x10), (V{kAsioBufferSizeChange, kAsioResetRequest}));
    EXPECT_EQ(host.messages[0].value, 0) << "an unreadable preferred size is sent as 0";
    stream.flagsReadSucceeds = false;
    EXPECT_EQ(Poll(0x30), V{}) << "bits that cannot be read are none";
}

TEST_F(NotificationTest, NothingIsSentWhileStoppedOrWithoutADevice)
{
    Access::SetRunning(*driver, false);
    Access::PollDriverNotifications(*driver, 1);
    Access::SetRunning(*driver, true);
    stream.open = false;
    Access::PollDriverNotifications(*driver, 1);
    EXPECT_TRUE(stream.doneHalves.empty());
}

TEST(NotificationThreadTest, ADeviceChangeBeforeInitClosesTheDevicesWithoutAMessage)
{
    ForgetCachedFamilyValues();
    QuavixTestBench bench;
    bench.AddUnit("1");
    DriverPointer driver = MakeDriver();
    ASSERT_TRUE(driver->Device(0).IsOpen());
    // The library's first report (the unit connected) is in; arriving after the change, it
    // would open the device again.
    bench.Units().WaitUntilDelivered();
    Access::ChangeDevice(*driver);
    EXPECT_FALSE(driver->Device(0).IsOpen());
    EXPECT_EQ(HostCallbacks::resetRequests.load(), 0);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction) << "no device is left to stream from";
}

// A host asked to reset after a device change may let go of the driver right
// there: the notification thread holds the driver until it has closed the
// devices, and the object ends on that thread afterwards.
TEST(NotificationThreadTest, AHostThatLetsGoOfTheDriverWhenAskedToResetEndsItAfterTheRequest)
{
    ForgetCachedFamilyValues();
    QuavixTestBench bench;
    bench.AddUnit("1");
    DriverPointer made = MakeDriver();
    ASSERT_EQ(made->init(nullptr), ASIOTrue);
    bench.Units().WaitUntilDelivered();
    HalcyraASIO& driver = *made;
    ReleasingHost host(made.release(), ReleasingHost::ReleaseOn::ResetRequest);
    Access::PrepareStreaming(driver, host.Callbacks(), 128, false);
    Access::SignalDeviceChange(driver);
    ASSERT_TRUE(host.WaitForCallingThreadEnd());
    ASSERT_TRUE(host.WaitUntilDriverIsGone());
    EXPECT_TRUE(host.DriverOutlivedTheRelease()) << "the notification thread holds the driver through the request";
}

// The host's callbacks are the driver's to call only until the host takes them
// back: a device change after disposeBuffers, or after a createBuffers that
// failed, asks nothing of a host that may have freed them.
TEST(NotificationThreadTest, ADeviceChangeAfterTheHostTookItsCallbacksBackAsksItNothing)
{
    struct Case {
        const char* name;
        int32_t bufferSize;
        bool dispose;
    };
    for (const Case c : {Case{"buffers disposed of", 256, true}, Case{"buffers refused", -1, false}}) {
        SCOPED_TRACE(c.name);
        ForgetCachedFamilyValues();
        QuavixTestBench bench;
        bench.AddUnit("1");
        DriverPointer driver = MakeDriver();
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
        bench.Units().WaitUntilDelivered();
        ASIOCallbacks callbacks{&HostCallbacks::BufferSwitch, &HostCallbacks::SampleRateDidChange,
                                &HostCallbacks::AsioMessage, nullptr};
        ASIOBufferInfo info{ASIOFalse, 0, {}};
        const ASIOError created = driver->createBuffers(&info, 1, c.bufferSize, &callbacks);
        ASSERT_EQ(created == ASE_OK, c.dispose);
        if (c.dispose)
            ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
        Access::ChangeDevice(*driver);
        EXPECT_EQ(HostCallbacks::resetRequests.load(), 0);
    }
}

// A host whose reset request says it came and waits at a gate.
struct GatedHost {
    static int32_t OnMessage(int32_t selector, int32_t, void*, double*)
    {
        if (selector != kAsioResetRequest)
            return 0;
        SetEvent(entered);
        WaitForSingleObject(open, INFINITE);
        returned = true;
        return 0;
    }
    static inline HANDLE entered = nullptr;
    static inline HANDLE open = nullptr;
    static inline std::atomic<bool> returned{false};
};

// A host that takes its callbacks back while the notification thread is in a
// call to it (it asks the host to reset after a device change) finds its
// disposeBuffers, or its release of the driver, returning only once that call
// has: afterwards it may free what the callbacks use.
TEST(NotificationThreadTest, TheHostTakesItsCallbacksBackOnlyOnceTheCallInProgressReturned)
{
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "release" : "disposeBuffers");
        ForgetCachedFamilyValues();
        QuavixTestBench bench;
        bench.AddUnit("1");
        const int32_t liveBefore = Platform::Com::LiveObjectCount();
        DriverPointer made = MakeDriver();
        ASSERT_EQ(made->init(nullptr), ASIOTrue);
        bench.Units().WaitUntilDelivered();
        GatedHost::entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        GatedHost::open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        GatedHost::returned = false;
        ASIOCallbacks callbacks{&HostCallbacks::BufferSwitch, nullptr, &GatedHost::OnMessage, nullptr};
        ASIOBufferInfo info{ASIOFalse, 0, {}};
        ASSERT_EQ(made->createBuffers(&info, 1, 256, &callbacks), ASE_OK);
        Access::SignalDeviceChange(*made);
        ASSERT_EQ(WaitForSingleObject(GatedHost::entered, DWORD(kHangGuard / std::chrono::milliseconds(1))), WAIT_OBJECT_0);

        // The host takes them back on a thread of its own while the call
        // waits at the gate; the gate opens once that has returned (the
        // fault) or the driver has stopped handing the callbacks out (it then
        // waits for the call).
        HalcyraASIO* driver = made.release();
        std::atomic<bool> tookBack{false};
        bool callReturnedFirst = false;
        std::thread host([&] {
            if (release) {
                driver->Release();
            } else {
                driver->disposeBuffers();
            }
            callReturnedFirst = GatedHost::returned;
            tookBack = true;
        });
        const auto limit = std::chrono::steady_clock::now() + kHangGuard;
        while (!tookBack && !Access::WithoutHostCallbacks(*driver) && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        SetEvent(GatedHost::open);
        host.join();
        EXPECT_TRUE(callReturnedFirst) << "the host got its callbacks back during the driver's call";
        if (!release)
            DriverPointer{driver}.reset();
        // The notification thread held the driver through the call: the
        // object ends there, afterwards.
        while (Platform::Com::LiveObjectCount() > liveBefore && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        EXPECT_EQ(Platform::Com::LiveObjectCount(), liveBefore);
        CloseHandle(GatedHost::entered);
        CloseHandle(GatedHost::open);
    }
}

// The scheduling of a buffer-switch thread, with and without the scheduler library.
struct SchedulingProbe {
    const char* library;
    bool usedLibrary = false;
    bool hasTask = false;
    int priority = 0;
    int32_t threadsInside = 0;
    HANDLE go = nullptr;

    static DWORD Run(void* context)
    {
        auto* probe = static_cast<SchedulingProbe*>(context);
        const ProAudioThread scheduling(probe->library);
        probe->usedLibrary = scheduling.UsedLibrary();
        probe->hasTask = scheduling.HasTask();
        probe->priority = GetThreadPriority(GetCurrentThread());
        probe->threadsInside = ProAudioThread::RunningThreads();
        WaitForSingleObject(probe->go, INFINITE);
        return 0;
    }
};

TEST(ProAudioThreadTest, TheLibraryOrTimeCriticalPriorityAndTheTimerResolutionLastWhileAThreadRuns)
{
    struct Case {
        const char* library;
        bool usesLibrary;
    };
    for (const Case c : {Case{"NoSuchScheduler.dll", false}, Case{AVRT_LIBRARY, true}}) {
        SCOPED_TRACE(c.library);
        SchedulingProbe first{c.library};
        SchedulingProbe second{c.library};
        first.go = second.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE a = CreateThread(nullptr, 0, &SchedulingProbe::Run, &first, 0, nullptr);
        HANDLE b = CreateThread(nullptr, 0, &SchedulingProbe::Run, &second, 0, nullptr);
        // A thread that could not be made (a full machine may refuse one)
        // fails here rather than leaving the wait below to spin until the
        // test runner gives up without saying why.
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        // Both threads are set up once both are counted. The bound is real
        // time only so that a thread that never comes up is reported.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ProAudioThread::RunningThreads() < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::yield();
        ASSERT_EQ(ProAudioThread::RunningThreads(), 2) << "the probe threads did not come up";
        EXPECT_EQ(Platform::Win32::TimerResolutionRequests(), 1u) << "one request for the whole process";
        SetEvent(first.go);
        WaitForSingleObject(a, INFINITE);
        WaitForSingleObject(b, INFINITE);
        EXPECT_EQ(ProAudioThread::RunningThreads(), 0);
        EXPECT_EQ(Platform::Win32::TimerResolutionRequests(), 0u);
        EXPECT_EQ(first.usedLibrary, c.usesLibrary);
        // The library gives a task even where real-time scheduling is refused.
        EXPECT_EQ(first.hasTask, c.usesLibrary);
        EXPECT_EQ(first.priority, c.usesLibrary ? THREAD_PRIORITY_NORMAL : THREAD_PRIORITY_TIME_CRITICAL);
        CloseHandle(a);
        CloseHandle(b);
        CloseHandle(first.go);
    }
}

} // namespace
} // namespace Quavix::Testing
