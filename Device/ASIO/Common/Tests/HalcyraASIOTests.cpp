// HalcyraASIO's IASIO calls against the kernel driver on the simulated ZQ5100.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"
#include "Platform/Win32/Threads/Thread.h"

namespace Quavix::Testing {
namespace {

class HalcyraASIOTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ForgetCachedFamilyValues();
        bench.AddUnit("1");
        driver = MakeDriver();
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    }

    // Buffers for the first `inputs` inputs and `outputs` outputs.
    ASIOError CreateBuffers(int inputs, int outputs, int32_t size = 256)
    {
        infos.clear();
        for (int i = 0; i < inputs; ++i)
            infos.push_back({ASIOTrue, i, {}});
        for (int i = 0; i < outputs; ++i)
            infos.push_back({ASIOFalse, i, {}});
        return driver->createBuffers(infos.data(), int32_t(infos.size()), size, &callbacks);
    }

    QuavixTestBench bench;
    DriverPointer driver;
    std::vector<ASIOBufferInfo> infos;
    ASIOCallbacks callbacks{&HostCallbacks::BufferSwitch, &HostCallbacks::SampleRateDidChange,
                            &HostCallbacks::AsioMessage, nullptr};
};

TEST_F(HalcyraASIOTest, AHostReadsTheDeviceAsTheDriverDescribesIt)
{
    char text[kErrorMessageSize] = "stale";
    driver->getErrorMessage(text);
    EXPECT_STREQ(text, "");
    driver->getDriverName(text);
    EXPECT_STREQ(text, "ZQ5100 ASIO");
    EXPECT_EQ(driver->getDriverVersion(), 3504);

    int32_t inputs = 0;
    int32_t outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 4);

    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    EXPECT_GT(minimum, 0);
    EXPECT_LE(minimum, preferred);
    EXPECT_LE(preferred, maximum);
    int32_t inputLatency = -1, outputLatency = -1;
    EXPECT_EQ(driver->getLatencies(&inputLatency, &outputLatency), ASE_OK);
    EXPECT_GE(inputLatency, 0);

    ASIOChannelInfo info{};
    info.channel = 0;
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_NE(info.name[0], '\0') << "the driver names its channels";
    EXPECT_EQ(info.isActive, ASIOFalse);
    for (const auto& [channel, input] : {std::pair{4, ASIOTrue}, {4, ASIOFalse}, {-1, ASIOTrue}}) {
        info.channel = channel;
        info.isInput = input;
        EXPECT_EQ(driver->getChannelInfo(&info), ASE_InvalidParameter) << channel;
    }
}

TEST_F(HalcyraASIOTest, SampleRatesAreCheckedSetAndReportedToTheHost)
{
    double rate = 0;
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 44100.0);
    EXPECT_EQ(driver->canSampleRate(48000), ASE_OK);
    for (const double refused : {12345.0, -1.0, std::nan(""), 1e12})
        EXPECT_EQ(driver->canSampleRate(refused), ASE_NoClock) << refused;

    ASSERT_EQ(CreateBuffers(0, 0), ASE_OK);
    // A refused rate changes nothing and tells the host nothing.
    EXPECT_EQ(driver->setSampleRate(12345), ASE_NoClock);
    EXPECT_EQ(HostCallbacks::lastRate, 0.0);
    EXPECT_EQ(driver->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(HostCallbacks::lastRate, 48000.0);
    EXPECT_TRUE(driver->TimeInfo().timeInfo.flags & kSampleRateChanged);
    ASSERT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
}

TEST_F(HalcyraASIOTest, ClockSourcesAreListedBeyondTheHostsCapacityAndSelectedByIndex)
{
    ASIOClockSource clocks[2] = {};
    int32_t count = 0;
    EXPECT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1) << "the count is the driver's, whatever the capacity";
    EXPECT_EQ(clocks[0].index, 0) << "no entry is written without capacity";
    EXPECT_STREQ(clocks[0].name, "");
    count = 2;
    ASSERT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(clocks[0].name, "Internal");
    EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);

    EXPECT_EQ(driver->setClockSource(5), ASE_NotPresent);
    EXPECT_EQ(driver->setClockSource(0), ASE_OK);
    EXPECT_TRUE(driver->TimeInfo().timeInfo.flags & kClockSourceChanged);
}

TEST_F(HalcyraASIOTest, CreateBuffersRefusesChannelsTheDevicesDoNotHave)
{
    struct Case {
        const char* name;
        std::vector<ASIOBufferInfo> infos;
    };
    const std::vector<Case> cases = {
        {"input equal to the input count", {{ASIOTrue, 0, {}}, {ASIOTrue, 4, {}}}},
        {"negative output", {{ASIOFalse, -1, {}}}},
        {"one output more often than there are outputs",
         {{ASIOFalse, 1, {}}, {ASIOFalse, 1, {}}, {ASIOFalse, 1, {}}, {ASIOFalse, 1, {}}, {ASIOFalse, 1, {}}}},
    };
    for (Case c : cases) {
        // Whatever was allocated before the refusal is released again (the
        // leak check at exit sees any block left behind).
        EXPECT_EQ(driver->createBuffers(c.infos.data(), int32_t(c.infos.size()), 256, &callbacks), ASE_InvalidParameter)
            << c.name;
    }
    EXPECT_EQ(driver->createBuffers(infos.data(), 0, 0, &callbacks), ASE_InvalidParameter) << "no frames";

    // Four outputs, each once: allowed, even as the same channel up to the count.
    std::vector<ASIOBufferInfo> same(4, ASIOBufferInfo{ASIOFalse, 2, {}});
    EXPECT_EQ(driver->createBuffers(same.data(), 4, 256, &callbacks), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);

    ASSERT_EQ(CreateBuffers(4, 4), ASE_OK);
    for (const ASIOBufferInfo& info : infos) {
        ASSERT_NE(info.buffers[0], nullptr);
        EXPECT_EQ(static_cast<int32_t*>(info.buffers[1]) - static_cast<int32_t*>(info.buffers[0]), 256);
    }
    ASIOChannelInfo channel{};
    channel.channel = 3;
    channel.isInput = ASIOFalse;
    ASSERT_EQ(driver->getChannelInfo(&channel), ASE_OK);
    EXPECT_EQ(channel.isActive, ASIOTrue);

    // Buffers again without disposing of these first are refused, and these
    // stay as they were: the devices keep mapping them, the host keeps them.
    std::vector<ASIOBufferInfo> again{{ASIOTrue, 0, {}}, {ASIOFalse, 0, {}}};
    EXPECT_EQ(driver->createBuffers(again.data(), 2, 128, &callbacks), ASE_InvalidMode);
    EXPECT_EQ(again[0].buffers[0], nullptr);
    ASSERT_EQ(driver->getChannelInfo(&channel), ASE_OK);
    EXPECT_EQ(channel.isActive, ASIOTrue);
    EXPECT_EQ(driver->start(), ASE_OK) << "the first buffers stream";
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(driver->createBuffers(again.data(), 2, 128, &callbacks), ASE_OK) << "after disposeBuffers";
    EXPECT_NE(again[0].buffers[0], nullptr);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

TEST_F(HalcyraASIOTest, StartWithoutBuffersOrWithoutItsThreadFailsAtOnce)
{
    EXPECT_EQ(driver->start(), ASE_NotPresent);
    ASSERT_EQ(CreateBuffers(2, 2), ASE_OK);
    // The buffer-switch thread cannot be made: start reports it instead of
    // waiting for a thread that never runs, and says why.
    Platform::Win32::FailThreadCreationForTesting(1);
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    char message[kErrorMessageSize] = {};
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, kNoThreadMessage);
    EXPECT_EQ(driver->stop(), ASE_OK);
}

// The kernel driver's refusal of a start reaches the host in words: here a
// device that stopped under the driver's handle.
TEST_F(HalcyraASIOTest, AStartTheKernelDriverRefusesSaysWhy)
{
    ASSERT_EQ(CreateBuffers(2, 2), ASE_OK);
    // The change event withdrawn, so that the driver keeps its handle on the stopped device.
    ASSERT_TRUE(HalcyraASIOTestAccess::Record(*driver, 0).Action(Wire::kDriverControlSet, Wire::kNotifyEventClear));
    bench.StopDevice();
    EXPECT_EQ(driver->start(), ASE_HWMalfunction);
    char message[kErrorMessageSize] = {};
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "The driver could not start: the device is not ready (it is starting, stopping or gone).");
    bench.RestartDevice();
}

// What ran out is what the host is told: a driver whose threads cannot start (a program out of
// memory or threads) does not say that no hardware was found, and buffers that cannot be had
// for want of descriptors (each is memory shared through one) are said to be out of memory.
TEST_F(HalcyraASIOTest, WhatRanOutIsWhatTheHostIsTold)
{
    char message[kErrorMessageSize] = {};
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        Platform::Win32::FailThreadCreationForTesting(failing);
        DriverPointer starved = MakeDriver();
        Platform::Win32::FailThreadCreationForTesting(0);
        EXPECT_EQ(starved->init(nullptr), ASIOFalse);
        starved->getErrorMessage(message);
        EXPECT_STREQ(message, kNoThreadMessage);
    }

    // No descriptor left: the lowest free one is past the limit.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const ASIOError made = CreateBuffers(2, 2);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(made, ASE_NoMemory);
    driver->getErrorMessage(message);
    EXPECT_STREQ(message, "Out of memory: the program has no file descriptor left for the buffers.");
    EXPECT_EQ(CreateBuffers(2, 2), ASE_OK) << "once descriptors are back";
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

TEST_F(HalcyraASIOTest, FailedRequestsAreReportedAndLeaveTheHostsValuesAlone)
{
    // The device stops answering while its handle stays open (its change
    // event withdrawn, so that the driver does not close it first).
    ASSERT_TRUE(HalcyraASIOTestAccess::Record(*driver, 0).Action(Wire::kDriverControlSet, Wire::kNotifyEventClear));
    bench.StopDevice();
    int32_t values[4] = {-7, -7, -7, -7};
    EXPECT_NE(driver->getBufferSize(&values[0], &values[1], &values[2], &values[3]), ASE_OK);
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(values[3], -7);
    double rate = -7;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_NoClock);
    EXPECT_EQ(rate, -7);
    bench.RestartDevice();
}

TEST_F(HalcyraASIOTest, RequestsOnAHandleTheSystemNoLongerKnowsAreReported)
{
    // The handle is gone underneath the record, as after a failure of the
    // system: every request on it fails.
    CloseHandle(HalcyraASIOTestAccess::Record(*driver, 0).Handle());
    int32_t values[4] = {-7, -7, -7, -7};
    EXPECT_EQ(driver->getLatencies(&values[0], &values[1]), ASE_HWMalfunction);
    EXPECT_EQ(driver->getBufferSize(&values[0], &values[1], &values[2], &values[3]), ASE_HWMalfunction);
    for (const int32_t value : values)
        EXPECT_EQ(value, -7);
}

TEST_F(HalcyraASIOTest, InputMonitorIgnoresAnIndexThatNamesNoActiveInput)
{
    ASSERT_EQ(CreateBuffers(2, 0), ASE_OK);
    for (const int32_t input : {-1, 2, 100000, std::numeric_limits<int32_t>::min()}) {
        ASIOInputMonitor monitor{input, 0, 0x20000000, ASIOTrue, 0};
        EXPECT_EQ(driver->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS) << input;
    }
    ASIOInputMonitor monitor{1, 0, 0x20000000, ASIOTrue, 0};
    EXPECT_EQ(driver->future(kAsioSetInputMonitor, &monitor), ASE_SUCCESS);
    EXPECT_EQ(driver->future(kAsioCanInputMonitor, nullptr), ASE_SUCCESS);
    EXPECT_EQ(driver->future(kAsioEnableTimeCodeRead, nullptr), ASE_SUCCESS);
    EXPECT_EQ(driver->future(kAsioTransport, nullptr), ASE_NotPresent);
}

TEST(InputMonitorLevelsTest, GainIsPannedByEqualPower)
{
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    struct Case {
        int32_t gain;
        ASIOBool state;
        int32_t pan;
        double left;
        double right;
    };
    const Case cases[] = {
        {0x20000000, ASIOFalse, 0, -200.0, -200.0},
        {0x20000000, ASIOTrue, 0, 0.0, minusInfinity},
        {0x40000000, ASIOTrue, 0, 6.0206, minusInfinity},
        {0x20000000, ASIOTrue, 0x7FFFFFFF / 2, -3.0103, -3.0103},
        {0, ASIOTrue, 0, minusInfinity, minusInfinity},
    };
    for (const Case& c : cases) {
        const MonitorLevels levels = InputMonitorLevels({0, 0, c.gain, c.state, c.pan});
        if (std::isinf(c.left))
            EXPECT_EQ(levels.left, c.left);
        else
            EXPECT_NEAR(levels.left, c.left, 1e-3);
        if (std::isinf(c.right))
            EXPECT_EQ(levels.right, c.right);
        else
            EXPECT_NEAR(levels.right, c.right, 1e-3);
    }
}

} // namespace
} // namespace Quavix::Testing
