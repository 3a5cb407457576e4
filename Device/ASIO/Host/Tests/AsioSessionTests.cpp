// The ASIO host session: its measurements against a stand-in driver whose
// loopback the test drives period by period, and the whole path end to end:
// host, ASIO driver library, kernel driver and the simulated ZQ5100, in
// virtual time.
#include "Device/ASIO/Host/AsioSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/ASIO/Host/AudioFiles.h"
#include "Device/ASIO/Host/HostProgram.h"
#include "Device/ASIO/Host/SimulatedRig.h"
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Platform/Asio/AsioHost.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Format/Format.h"
#include "Platform/Kernel/Idle.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace Quavix::Host {
namespace {

using namespace std::chrono_literals;

// A driver whose inputs hear its outputs `delay` frames after they play; each
// Period(index) is one half-buffer: the half the host filled at its last
// switch plays, the inputs are recorded into half `index`, and the host is
// called for it. Its output latency is therefore one buffer plus the delay.
class LoopbackDriver final : public IASIO {
public:
    // `corruptFrame`: a frame of the second output that comes back altered.
    // `carriedBits`: the bits of a sample the loop carries (a 24-bit device
    // drops the lowest 8 of 32).
    explicit LoopbackDriver(int64_t delay, int64_t corruptFrame = -1, int carriedBits = 32)
        : delay_(delay), corruptFrame_(corruptFrame),
          carried_(carriedBits >= 32 ? ~0u : ~((1u << (32 - carriedBits)) - 1))
    {
    }

    // `advance`: the time since the last period; by default (negative) a steady period.
    void Period(int32_t index, uint64_t positionStep = 1, std::chrono::microseconds advance = std::chrono::microseconds(-1))
    {
        const size_t size = size_t(size_);
        // What the host wrote into the other half at its last switch plays now.
        for (size_t c = 0; c < outputs_.size(); ++c) {
            const int32_t* written = outputs_[c] + size_t(1 - index) * size;
            for (size_t k = 0; k < size; ++k) {
                const int64_t frame = int64_t(playedFrames_ + k) + delay_;
                if (c < ring_.size() && frame >= 0 && size_t(frame) < ring_[c].size())
                    ring_[c][size_t(frame)] =
                        int32_t(uint32_t(written[k]) & carried_) ^ (c == 1 && frame == corruptFrame_ ? 0x100 : 0);
            }
        }
        for (size_t c = 0; c < inputs_.size(); ++c)
            std::memcpy(inputs_[c] + size_t(index) * size, ring_[c].data() + heardFrames_, size * sizeof(int32_t));
        playedFrames_ += size;
        heardFrames_ += size;
        position_ += positionStep * uint64_t(size_);
        ASIOTime time{};
        time.timeInfo.samplePosition = {uint32_t(position_ >> 32), uint32_t(position_)};
        Platform::Clock::Advance(advance.count() >= 0 ? advance : std::chrono::microseconds(1000000LL * size_ / 48000));
        callbacks_->bufferSwitchTimeInfo(&time, index, ASIOTrue);
    }

    // A message to the host, as the driver's threads send them.
    void Tell(int32_t selector) { callbacks_->asioMessage(selector, 0, nullptr, nullptr); }

    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    ASIOBool init(void*) override { return ASIOTrue; }
    void getDriverName(char* name) override { std::strcpy(name, "Loopback"); }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* message) override { std::strcpy(message, errorMessage.c_str()); }
    ASIOError start() override { return ASE_OK; }
    ASIOError stop() override { return ASE_OK; }
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override { return *inputs = *outputs = 2, ASE_OK; }
    ASIOError getLatencies(int32_t* input, int32_t* output) override
    {
        *input = 0;
        *output = int32_t(delay_) + size_;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override
    {
        *minimum = 64, *maximum = 1024, *preferred = 128, *granularity = 64;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate rate) override { return rate == 48000 ? ASE_OK : ASE_NoClock; }
    ASIOError getSampleRate(ASIOSampleRate* rate) override { return *rate = 48000, ASE_OK; }
    ASIOError setSampleRate(ASIOSampleRate rate) override { return refuseRates ? ASE_NoClock : canSampleRate(rate); }
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override
    {
        clocks[0] = ASIOClockSource{0, -1, -1, ASIOTrue, "Internal"};
        *count = 1;
        return ASE_OK;
    }
    ASIOError setClockSource(int32_t) override { return ASE_OK; }
    ASIOError getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override { return ASE_OK; }
    ASIOError getChannelInfo(ASIOChannelInfo* info) override
    {
        std::strcpy(info->name, info->isInput ? "In" : "Out");
        return ASE_OK;
    }
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t size, ASIOCallbacks* callbacks) override
    {
        if (buffersResult != ASE_OK)
            return buffersResult;
        size_ = size;
        callbacks_ = callbacks;
        inputs_.clear();
        outputs_.clear();
        memory_.assign(size_t(count), std::vector<int32_t>(2 * size_t(size)));
        for (int32_t i = 0; i < count; ++i) {
            infos[i].buffers[0] = memory_[size_t(i)].data();
            infos[i].buffers[1] = memory_[size_t(i)].data() + size;
            (infos[i].isInput ? inputs_ : outputs_).push_back(memory_[size_t(i)].data());
        }
        ring_.assign(outputs_.size(), std::vector<int32_t>(1 << 20, 0));
        return ASE_OK;
    }
    ASIOError disposeBuffers() override { return ASE_OK; }
    ASIOError controlPanel() override { return ASE_OK; }
    ASIOError future(int32_t, void*) override { return ASE_NotPresent; }
    ASIOError outputReady() override { return ASE_NotPresent; }

    // The inputs skip `frames` of what comes back, as a stream that lost
    // them and went on (the driver tells a resync); fewer than the delay.
    void LoseHeard(uint64_t frames) { heardFrames_ += frames; }

    // The inputs hear `value` at their frame `frame`, whatever was played
    // there (a click), when told after that was played and before it is heard.
    void ClickHeard(uint64_t frame, int32_t value) { ring_.at(0).at(frame) = value; }

    // A driver whose device went away refuses every rate.
    bool refuseRates = false;
    // What createBuffers answers instead of making them, and what getErrorMessage then says.
    ASIOError buffersResult = ASE_OK;
    std::string errorMessage;

private:
    int64_t delay_;
    int64_t corruptFrame_;
    uint32_t carried_;
    int32_t size_ = 0;
    ASIOCallbacks* callbacks_ = nullptr;
    std::vector<std::vector<int32_t>> memory_;
    std::vector<int32_t*> inputs_;
    std::vector<int32_t*> outputs_;
    std::vector<std::vector<int32_t>> ring_;
    uint64_t playedFrames_ = 0;
    uint64_t heardFrames_ = 0;
    uint64_t position_ = 0;
};

TEST(AsioSessionTest, TheRoundTripIsFoundAndTheReturnIsComparedFrameByFrame)
{
    struct Case {
        int32_t size;
        int64_t delay;
    };
    for (const Case c : {Case{128, 300}, Case{256, 37}}) {
        SCOPED_TRACE(c.size);
        Platform::VirtualClockScope clock;
        LoopbackDriver driver(c.delay);
        SessionOptions options;
        options.bufferSize = c.size;
        options.seconds = 0.1;
        AsioSession session(driver, options);
        ASSERT_TRUE(session.Start());
        for (int32_t n = 0; !session.Finished(); ++n)
            driver.Period(n % 2);
        const SessionSummary summary = session.Finish();
        EXPECT_EQ(summary.measuredRoundTrip, c.delay + c.size);
        EXPECT_EQ(summary.measuredRoundTrip, summary.reportedInputLatency + summary.reportedOutputLatency);
        EXPECT_TRUE(summary.bitExact);
        EXPECT_GT(summary.comparedFrames, 4000u);
        EXPECT_EQ(summary.missedSwitches, 0u);
        EXPECT_EQ(summary.lateSwitches, 0u) << "periods came exactly on time";
        ASSERT_EQ(summary.inputPeakDb.size(), 2u);
        EXPECT_NEAR(summary.inputPeakDb[0], -6.0, 0.1) << "the test signal plays at half scale";
    }
}

// A run damaged before its signal came back (a click, a stretch the stream
// mangled) has no round trip to tell: what came back first is not the start
// of what was played, so the figure is not known rather than a wrong one.
TEST(AsioSessionTest, ARoundTripDamagedBeforeTheSignalCameBackIsNotMeasured)
{
    constexpr int64_t delay = 300;
    constexpr int32_t size = 64;
    constexpr int64_t returns = 4 * size + size + delay; // the lead, then the round trip
    struct Case {
        const char* name;
        int64_t clickAt; // where the inputs hear a click, -1: none
        bool measured;
    };
    const Case cases[] = {
        {"undamaged", -1, true},
        {"a click before the signal came back", returns - 192, false},
        {"the signal's first frame mangled", returns, false},
        {"a click after the signal's start", returns + 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::VirtualClockScope clock;
        LoopbackDriver driver(delay);
        SessionOptions options;
        options.bufferSize = size;
        options.seconds = 0.05;
        AsioSession session(driver, options);
        ASSERT_TRUE(session.Start());
        for (int32_t n = 0; !session.Finished(); ++n) {
            // Once what was played there is on its way back, before it is heard.
            if (c.clickAt >= 0 && n == c.clickAt / size)
                driver.ClickHeard(uint64_t(c.clickAt), 0x7F000000);
            driver.Period(n % 2);
        }
        const SessionSummary summary = session.Finish();
        EXPECT_EQ(summary.measuredRoundTrip, c.measured ? delay + size : -1);
        EXPECT_EQ(summary.roundTripUnmeasured, !c.measured);
        HostRun run;
        run.sessions = {summary};
        const std::string text = DescribeRun(run, false);
        EXPECT_EQ(text.find("Round trip: could not be measured") != std::string::npos, !c.measured) << text;
        if (!c.measured) {
            EXPECT_NE(RunVerdict(run, true).find("the round trip could not be measured"), std::string::npos);
            EXPECT_EQ(HostExitStatus(run, options, true), kHostNotExact);
        }
    }
}

TEST(AsioSessionTest, ARepeatedHalfAndAJumpingPositionCountAsMissedAndACorruptSampleIsFound)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10, 700);
    SessionOptions options;
    options.bufferSize = 64;
    options.seconds = 0.05;
    AsioSession session(driver, options);
    ASSERT_TRUE(session.Start());
    driver.Period(0);
    driver.Period(0);    // the same half again: one missed
    driver.Period(1, 3); // the position moved by three buffers: two missed
    driver.Period(1, 2); // the half again, the position past the missed one: one missed, said twice
    driver.Tell(kAsioResyncRequest);
    for (int32_t n = 0; !session.Finished(); ++n)
        driver.Period(n % 2);
    const SessionSummary summary = session.Finish();
    EXPECT_EQ(summary.missedSwitches, 4u);
    EXPECT_EQ(summary.resyncRequests, 1u) << "the driver said samples were lost";
    EXPECT_EQ(summary.measuredRoundTrip, 10 + 64);
    EXPECT_FALSE(summary.bitExact);
    EXPECT_EQ(summary.mismatchedFrames, 1u);
}

// Frames the stream lost without a missed half (the driver told a resync)
// are counted from the samples by the recording judge.
TEST(AsioSessionTest, FramesLostWithoutAMissedHalfAreCountedFromTheSamples)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(300); // longer than the loss: what is heard after it was played
    SessionOptions options;
    options.bufferSize = 64;
    options.seconds = 0.1;
    options.outputs = options.inputs = {0};
    // Noise, of which no stretch repeats, 24 bits left-justified.
    uint32_t seed = 12345;
    options.playback.assign(1, std::vector<int32_t>(4800));
    for (int32_t& sample : options.playback[0]) {
        seed = seed * 1664525u + 1013904223u;
        sample = int32_t(seed & 0xFFFFFF00u);
    }
    AsioSession session(driver, options);
    ASSERT_TRUE(session.Start());
    for (int32_t n = 0; !session.Finished(); ++n) {
        if (n == 30) {
            driver.LoseHeard(37);
            driver.Tell(kAsioResyncRequest);
        }
        driver.Period(n % 2);
    }
    const SessionSummary summary = session.Finish();
    EXPECT_EQ(summary.missedSwitches, 0u);
    EXPECT_EQ(summary.resyncRequests, 1u);
    EXPECT_TRUE(summary.judged);
    EXPECT_EQ(summary.judgedLostFrames, 37u);
    HostRun run;
    run.sessions = {summary};
    EXPECT_EQ(RunVerdict(run, true), "1 dropout, 37 frames lost");
}

// A USB device completes a half on the first 1 ms packet after its last
// frame: at 64 frames and 48 kHz the halves come 1, 1 and 2 ms apart. That is
// on time, whatever the grid's phase; a switch a millisecond behind its packet
// is late (more than half of the 1.33 ms period), and a rhythm that goes on
// three periods later lost three halves.
TEST(AsioSessionTest, SwitchesOnThePacketGridAreOnTimeAndOneBehindItIsLate)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10);
    SessionOptions options;
    options.bufferSize = 64;
    options.seconds = 0.1;
    AsioSession session(driver, options);
    ASSERT_TRUE(session.Start());
    // The packet on which half n is complete, with the grid 16 frames into the first packet.
    auto packet = [](int64_t n) { return ((n + 1) * 64 + 16 + 47) / 48; };
    constexpr int64_t kLate = 30;
    // From switch kGap on, the rhythm is three periods (4 ms) later: halves lost, not late ones.
    constexpr int64_t kGap = 60;
    auto at = [&](int64_t n) { return 1000 * packet(n) + (n == kLate ? 1000 : 0) + (n >= kGap ? 4000 : 0); };
    for (int64_t n = 0; !session.Finished(); ++n)
        driver.Period(int32_t(n % 2), 1, std::chrono::microseconds(at(n) - at(n - 1)));
    const SessionSummary summary = session.Finish();
    EXPECT_EQ(summary.lateSwitches, 1u);
    EXPECT_EQ(summary.missedSwitches, 3u);
    EXPECT_EQ(summary.wakeUpDelay.medianUs, 0.0);
    EXPECT_NEAR(summary.wakeUpDelay.maximumUs, 1000.0, 1.0);
    EXPECT_TRUE(summary.bitExact);
}

// A stream that restarts after a pause comes back on another phase of the
// packet grid: its halves are on time against their own packets, and what
// the pause cost is counted as missed halves, not as late switches after it.
TEST(AsioSessionTest, AfterAPauseTheHalvesFollowTheirNewPacketPhase)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10);
    SessionOptions options;
    options.bufferSize = 64;
    options.seconds = 0.1;
    AsioSession session(driver, options);
    ASSERT_TRUE(session.Start());
    // Before switch kPause the grid is 16 frames into the first packet,
    // after it 28 (the first half after the pause still on the packet it had
    // on the old grid), and the rhythm is three periods (4 ms) later.
    constexpr int64_t kPause = 38;
    auto packet = [](int64_t n, int64_t phase) { return ((n + 1) * 64 + phase + 47) / 48; };
    auto at = [&](int64_t n) { return n < kPause ? 1000 * packet(n, 16) : 1000 * packet(n, 28) + 4000; };
    for (int64_t n = 0; !session.Finished(); ++n)
        driver.Period(int32_t(n % 2), 1, std::chrono::microseconds(at(n) - at(n - 1)));
    const SessionSummary summary = session.Finish();
    EXPECT_EQ(summary.lateSwitches, 0u);
    EXPECT_EQ(summary.missedSwitches, 3u);
    EXPECT_EQ(summary.wakeUpDelay.maximumUs, 0.0);
}

// A reset the driver tells with a half (a new buffer size) and one it asks
// because no half came for seconds (the stream stalled) are told apart by
// the quiet before them; a stream that never delivered is quiet since its start.
TEST(AsioSessionTest, AResetSaysHowLongNoHalfHadComeBeforeIt)
{
    struct Case {
        int halves;
        std::chrono::milliseconds quiet;
    };
    for (const Case c : {Case{20, 0ms}, Case{20, 2000ms}, Case{0, 2000ms}}) {
        SCOPED_TRACE(testing::Message() << c.halves << " halves, " << c.quiet.count() << " ms");
        Platform::VirtualClockScope clock;
        LoopbackDriver driver(10);
        SessionOptions options;
        options.bufferSize = 64;
        options.seconds = 1;
        AsioSession session(driver, options);
        ASSERT_TRUE(session.Start());
        for (int n = 0; n < c.halves; ++n)
            driver.Period(n % 2);
        Platform::Clock::Advance(c.quiet);
        driver.Tell(kAsioResetRequest);
        driver.Tell(kAsioResetRequest); // said again later: the first one counts
        Platform::Clock::Advance(100ms);
        driver.Tell(kAsioResetRequest);
        const SessionSummary summary = session.Finish();
        EXPECT_TRUE(summary.resetRequested);
        EXPECT_EQ(summary.switches, uint64_t(c.halves));
        EXPECT_DOUBLE_EQ(summary.quietBeforeResetMs, double(c.quiet.count()));
    }
}

TEST(AsioSessionTest, TheTestSignalStartsAfterItsLeadWithA24BitFirstFrame)
{
    const std::vector<int32_t> signal = AsioSession::TestSignal(1, 1000, 256, 48000);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(signal[i], 0) << i;
    EXPECT_NE(signal[256], 0);
    for (const int32_t sample : signal)
        ASSERT_EQ(sample & 0xFF, 0) << "24-bit samples come back unchanged";
}

// A file finer than the device (32-bit samples through a 24-bit device)
// comes back with its lowest bits gone: it is compared at the device's
// resolution, and the report says what was not compared. A change within
// those 24 bits is still found.
TEST(AsioSessionTest, SamplesFinerThanTheDeviceAreComparedAtItsResolution)
{
    for (const int64_t corrupt : {int64_t(-1), int64_t(900)}) {
        SCOPED_TRACE(corrupt);
        Platform::VirtualClockScope clock;
        LoopbackDriver driver(10, corrupt, 24);
        SessionOptions options;
        options.bufferSize = 64;
        options.seconds = 0.05;
        std::vector<int32_t> samples(2400);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = int32_t(0x12345600u + uint32_t(i % 251)) * (i % 2 != 0 ? 1 : -1);
        options.playback = {samples, samples};
        AsioSession session(driver, options);
        ASSERT_TRUE(session.Start());
        for (int32_t n = 0; !session.Finished(); ++n)
            driver.Period(n % 2);
        HostRun run;
        run.sessions = {session.Finish()};
        const SessionSummary& summary = run.sessions[0];
        EXPECT_EQ(summary.measuredRoundTrip, 10 + 64);
        EXPECT_EQ(summary.comparedBits, 24);
        EXPECT_TRUE(summary.playedFinerThanDevice);
        EXPECT_GT(summary.comparedFrames, 4000u);
        EXPECT_EQ(summary.mismatchedFrames, corrupt < 0 ? 0u : 1u);
        const std::string text = DescribeRun(run, false);
        EXPECT_NE(text.find(std::string("Bit-exact at the device's 24 bits: ") + (corrupt < 0 ? "yes" : "no")),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("has bits below the device's 24, which it does not carry"), std::string::npos) << text;
        EXPECT_EQ(HostExitStatus(run, options, true), corrupt < 0 ? kHostDone : kHostNotExact);
    }
}

TEST(AsioSessionTest, ABufferSizeOrAChannelTheDriverDoesNotHaveIsRefusedWithWhatItHas)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10);
    SessionOptions options;
    options.bufferSize = 100;
    AsioSession session(driver, options);
    EXPECT_FALSE(session.Start());
    EXPECT_EQ(session.Finish().error,
              "the driver does not take buffers of 100 frames: it takes 64 to 1024 frames in steps of 64, preferred 128");

    // A channel the device does not have is named, whatever the buffer size.
    for (const bool input : {false, true}) {
        SessionOptions astray;
        (input ? astray.inputs : astray.outputs) = {0, 9};
        AsioSession other(driver, astray);
        EXPECT_FALSE(other.Start());
        EXPECT_EQ(other.Finish().error, input ? "the device has no input 9: it has 2 inputs, 0 to 1"
                                              : "the device has no output 9: it has 2 outputs, 0 to 1");
    }

    struct Case {
        int32_t minimum, maximum, granularity;
        const char* sizes;
        int32_t size;
        bool taken;
    };
    const Case cases[] = {
        {64, 2048, 32, "64 to 2048 frames in steps of 32", 96, true},
        {64, 2048, 32, "64 to 2048 frames in steps of 32", 100, false},
        {64, 1024, -1, "64, 128, 256, 512, 1024 frames", 256, true},
        {64, 1024, -1, "64, 128, 256, 512, 1024 frames", 192, false},
        {64, 1024, -1, "64, 128, 256, 512, 1024 frames", 2048, false},
        {256, 256, 0, "256 frames", 256, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeBufferSizes(c.minimum, c.maximum, c.granularity), c.sizes);
        EXPECT_EQ(TakesBufferSize(c.size, c.minimum, c.maximum, c.granularity), c.taken) << c.size << " of " << c.sizes;
    }
}

// A driver that has no memory for the buffers (ASE_NoMemory: in a program out of descriptors,
// each buffer being shared memory of a descriptor of its own) is not said to refuse their size:
// the host tells what the driver says ran out.
TEST(AsioSessionTest, BuffersTheDriverHasNoMemoryForAreNotCalledARefusalOfTheirSize)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10);
    driver.buffersResult = ASE_NoMemory;
    for (const char* said : {"Out of memory: the program has no file descriptor left for the buffers.", ""}) {
        driver.errorMessage = said;
        AsioSession session(driver, SessionOptions{});
        EXPECT_FALSE(session.Start());
        EXPECT_EQ(session.Finish().error, std::string("the driver could not make buffers of 128 frames (ASE_NoMemory): ") +
                                              (*said != 0 ? said : "it ran out of memory"));
    }
}

// Writes `samples` (frames of `channels` interleaved) as a file of `format` at 48 kHz, through a
// descriptor of the test's own: libsndfile's open would stop at paths of 1024 bytes.
void WriteAudio(const std::string& path, int format, int channels, const std::vector<int32_t>& samples)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* writing = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    ASSERT_NE(writing, nullptr) << sf_strerror(nullptr);
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    EXPECT_EQ(sf_writef_int(writing, samples.data(), frames), frames);
    sf_close(writing);
}

// Sets the frames a FLAC file's stream information claims (its 36-bit sample count, from bit 108
// of the block at byte 8), whatever follows; the file's bytes as they are now.
std::string ClaimFlacFrames(const std::string& path, uint64_t claimed)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_GE(bytes.size(), 42u);
    EXPECT_EQ(bytes.substr(0, 4), "fLaC");
    if (bytes.size() < 42)
        return bytes;
    bytes[21] = static_cast<char>((bytes[21] & 0xF0) | (claimed >> 32 & 0x0F));
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<char>(claimed >> (24 - 8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

// Floating-point files are read as floating point (1.0 is full scale), not as
// integers, which would round every sample to 0 or 1; integer files keep
// every bit they have.
TEST(AudioFilesTest, FloatFilesAreReadAsFloatsAndIntegerFilesKeepTheirBits)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-audio-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto write = [&](const std::string& name, int format, auto write) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | format;
        const std::string path = (folder / name).string();
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        write(file);
        sf_close(file);
        return path;
    };
    const float floats[] = {0.5f, -0.25f, 1.5f, -1.0f, 0.0f};
    const std::string floatPath =
        write("float.wav", SF_FORMAT_FLOAT, [&](SNDFILE* file) { sf_writef_float(file, floats, 5); });
    const int32_t integers[] = {0x12345678, -0x07654321, 0x7FFFFFFF, int32_t(0x80000000u), 1};
    const std::string integerPath =
        write("int32.wav", SF_FORMAT_PCM_32, [&](SNDFILE* file) { sf_writef_int(file, integers, 5); });

    AudioFile file;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(floatPath, file, error)) << error;
    EXPECT_EQ(file.rate, 44100);
    EXPECT_EQ(file.framesInFile, 5u);
    EXPECT_EQ(file.channels, (std::vector<std::vector<int32_t>>{{0x40000000, -0x20000000, INT32_MAX, INT32_MIN, 0}}));
    EXPECT_EQ(file.clippedSamples, 1u);
    ASSERT_TRUE(ReadAudioFile(integerPath, file, error)) << error;
    EXPECT_EQ(file.channels, (std::vector<std::vector<int32_t>>{{std::begin(integers), std::end(integers)}}));
    EXPECT_EQ(file.clippedSamples, 0u);

    // Played for less time than it lasts, and clipped: both are said.
    AudioFileReader reader;
    ASSERT_TRUE(reader.Open(floatPath, error)) << error;
    SessionOptions session;
    session.rate = 48000;
    session.seconds = 0.00007; // 3.36 frames
    session.outputs = {0, 1};
    std::vector<std::string> warnings;
    ASSERT_TRUE(PlayFile(reader, "float.wav", session, warnings, error)) << error;
    EXPECT_EQ(session.playback,
              (std::vector<std::vector<int32_t>>(2, std::vector<int32_t>{0x40000000, -0x20000000, INT32_MAX})));
    EXPECT_EQ(warnings, (std::vector<std::string>{"float.wav lasts 0 s; only its first 0 s play (--seconds)",
                                                  "float.wav: 1 samples lie beyond full scale and play clipped"}));
    std::filesystem::remove_all(folder);
}

// A session reads of a file what it plays and no more, however long the file lasts: its start
// and the memory it holds follow the session's time, not the file's. Counted in frames taken from
// the file.
TEST(AudioFilesTest, ASessionReadsWhatItPlaysWhateverTheFileLasts)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-audio-read-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SessionOptions session;
    session.rate = 48000;
    session.seconds = 0.3;
    const uint64_t played = 14400;
    for (const uint64_t frames : {uint64_t(4800), uint64_t(48000), uint64_t(48000 * 60)}) {
        SCOPED_TRACE(frames);
        const std::string path = (folder / (std::to_string(frames) + ".wav")).string();
        WriteAudio(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, std::vector<int32_t>(frames, 1 << 16));

        AudioFileReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(path, error)) << error;
        SessionOptions first = session;
        std::vector<std::string> warnings;
        ASSERT_TRUE(PlayFile(reader, "take.wav", first, warnings, error)) << error;
        const uint64_t expected = std::min(frames, played);
        EXPECT_EQ(reader.FramesRead(), expected);
        ASSERT_EQ(first.playback.size(), 2u);
        EXPECT_EQ(first.playback[0].size(), expected);
        EXPECT_EQ(first.playback[1], first.playback[0]);
        // A later session (after a reset) reads its own frames from the start again.
        SessionOptions later = session;
        later.seconds = 0.1;
        ASSERT_TRUE(PlayFile(reader, "take.wav", later, warnings, error)) << error;
        EXPECT_EQ(reader.FramesRead(), expected + std::min(frames, uint64_t(4800)));
    }
    std::filesystem::remove_all(folder);
}

// A file whose frames end before its header says is read for what it holds, and the host says it
// was cut: a WAV whose data chunk claims more than follows, a FLAC whose stream claims more.
TEST(AudioFilesTest, AFileCutShortIsSaidToBeCut)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-audio-cut-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        int format;
        std::function<void(const std::string&)> cut;
        uint64_t heldFrames;
        const char* warning;
    };
    const auto shorten = [](uint64_t bytes) {
        return [bytes](const std::string& path) {
            std::filesystem::resize_file(path, std::filesystem::file_size(path) - bytes);
        };
    };
    const Case cases[] = {
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, shorten(0), 48000, nullptr},
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, shorten(36000 * 6), 12000,
         "cut.wav is cut short: its header says it lasts 1 s, it holds 0.25 s; silence plays after that"},
        {"claims.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         [](const std::string& path) { ClaimFlacFrames(path, 96000); }, 48000,
         "claims.flac is cut short: its header says it lasts 2 s, it holds 1 s; silence plays after that"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        WriteAudio(path, c.format, 2, std::vector<int32_t>(2 * 48000, 1 << 20));
        c.cut(path);

        AudioFileReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(path, error)) << error;
        SessionOptions session;
        session.seconds = 3;
        std::vector<std::string> warnings;
        ASSERT_TRUE(PlayFile(reader, c.name, session, warnings, error)) << error;
        EXPECT_EQ(session.playback[0].size(), c.heldFrames);
        EXPECT_EQ(warnings, c.warning != nullptr ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    }
    std::filesystem::remove_all(folder);
}

// Only a regular file is read, and one named by a path as long as the file system takes is read
// whole (libsndfile's own open stops at 1024 bytes); a folder or a device is refused by name.
TEST(AudioFilesTest, OnlyARegularFileIsReadAndAnyPathTheFileSystemTakes)
{
    std::string base = (std::filesystem::temp_directory_path() / "zq-audio-kinds-XXXXXX").string();
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    std::filesystem::path deep = base;
    while (deep.string().size() < 2000)
        deep /= std::string(200, 'd');
    std::filesystem::create_directories(deep);
    const std::string longPath = (deep / "take.wav").string();
    WriteAudio(longPath, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {1 << 16, 2 << 16, 3 << 16});
    AudioFile file;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(longPath, file, error)) << error;
    EXPECT_EQ(file.channels, (std::vector<std::vector<int32_t>>{{1 << 16, 2 << 16, 3 << 16}}));

    for (const auto& [path, said] : {std::pair<std::string, std::string>{base, "a folder, not a regular file"},
                                     {"/dev/null", "a character device, not a regular file"}}) {
        EXPECT_FALSE(ReadAudioFile(path, file, error)) << path;
        EXPECT_EQ(error, path + ": " + said);
    }
    std::filesystem::remove_all(base);
}

// A header's claim of how long the file is costs nothing: a FLAC file of a few bytes may claim
// hours of eight channels (11 GB as samples), and only what the file really holds is read.
TEST(AudioFilesTest, AFileIsReadForWhatItHoldsNotForWhatItsHeaderClaims)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-audio-claims-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "claims.flac").string();
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 8;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* writing = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(writing, nullptr) << sf_strerror(nullptr);
    std::vector<int32_t> frames(5 * 8);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<int32_t>(i + 1) << 8;
    sf_writef_int(writing, frames.data(), 5);
    sf_close(writing);

    // 30 minutes at 192 kHz.
    const uint64_t claimed = uint64_t(192000) * 60 * 30;
    std::string bytes = ClaimFlacFrames(path, claimed);
    ASSERT_GE(bytes.size(), 42u);

    AudioFile file;
    std::string error;
    ASSERT_TRUE(ReadAudioFile(path, file, error)) << error;
    EXPECT_EQ(file.framesInFile, claimed);
    ASSERT_EQ(file.channels.size(), 8u);
    for (size_t c = 0; c < 8; ++c)
        EXPECT_EQ(file.channels[c], (std::vector<int32_t>{frames[c], frames[8 + c], frames[16 + c], frames[24 + c],
                                                          frames[32 + c]}))
            << "channel " << c;

    // Nothing but the claim: no audio.
    bytes.resize(42);
    bytes[4] = static_cast<char>(0x80); // the last metadata block
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_FALSE(ReadAudioFile(path, file, error));
    EXPECT_NE(error.find("holds no audio"), std::string::npos) << error;
    std::filesystem::remove_all(folder);
}

TEST(HostProgramTest, TheCommandLineIsCheckedWhole)
{
    struct Case {
        std::vector<std::string> arguments;
        HostCommand command;
        const char* error;
    };
    const Case cases[] = {
        {{"--rate", "44100", "--buffer", "256", "--seconds", "0.5", "--outputs", "0,3"}, HostCommand::Run, ""},
        {{"--rate", "44100.5"}, HostCommand::Mistake, "--rate takes a whole number of Hz from 8000 to 384000, not 44100.5"},
        {{"--buffer", "100.5"}, HostCommand::Mistake, "--buffer takes a whole number of frames from 16 to 8192, not 100.5"},
        {{"--buffer", "8"}, HostCommand::Mistake, "--buffer takes a whole number of frames from 16 to 8192, not 8"},
        {{"--seconds", "0"}, HostCommand::Mistake, "--seconds takes a number from 0.1 to 3600, not 0"},
        {{"--inputs", "0,1.5"}, HostCommand::Mistake, "--inputs takes channel numbers from 0 to 127 with commas, not 0,1.5"},
        {{"--play"}, HostCommand::Mistake, "--play needs a value (FILE.wav)"},
        {{"--verbose"}, HostCommand::Mistake, "unknown option --verbose"},
        {{"--list", "--help"}, HostCommand::Help, ""},
        {{"--control-panel=yes"}, HostCommand::Mistake, "--control-panel takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        HostOptions options;
        std::string error;
        EXPECT_EQ(ParseHostOptions(c.arguments, options, error), c.command);
        EXPECT_EQ(error, c.error);
        if (c.command == HostCommand::Run) {
            EXPECT_EQ(options.session.rate, 44100);
            EXPECT_EQ(options.session.bufferSize, 256);
            EXPECT_EQ(options.session.seconds, 0.5);
            EXPECT_EQ(options.session.outputs, (std::vector<int32_t>{0, 3}));
            EXPECT_FALSE(options.controlPanel);
        }
    }
    HostOptions panel;
    std::string error;
    EXPECT_EQ(ParseHostOptions({"--control-panel"}, panel, error), HostCommand::Run);
    EXPECT_TRUE(panel.controlPanel);
    // A file's name is the option's value, whatever it reads like.
    HostOptions named;
    EXPECT_EQ(ParseHostOptions({"--record", "-h", "--play", "--help"}, named, error), HostCommand::Run) << error;
    EXPECT_EQ(named.record, "-h");
    EXPECT_EQ(named.play, "--help");
    for (const char* option : {"--list", "--rate HZ", "--buffer FRAMES", "--seconds S", "--outputs LIST",
                               "--inputs LIST", "--play FILE.wav", "--record FILE.wav", "--driver LIBRARY", "--json",
                               "--quiet", "--trace", "--control-panel", "--help"})
        EXPECT_NE(std::string(HostUsage()).find(std::string("\n  ") + option), std::string::npos) << option;
    EXPECT_NE(std::string(HostUsage()).find("\nexit status: 0"), std::string::npos);
}

// The recording's file is begun before the run, where a path that cannot take it is found, and
// replaces what the path held only when it is written: a recording never written leaves neither
// a new file nor a changed one.
TEST(HostProgramTest, TheRecordingIsBegunBeforeTheRunAndReplacesTheFileOnlyOnceWritten)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-record-path-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::string error;
    EXPECT_FALSE(RecordingFile().Begin(folder.string(), 1000, error));
    EXPECT_EQ(error, "the recording cannot be written to " + folder.string() + ": it is a folder");
    EXPECT_FALSE(RecordingFile().Begin((folder / "none" / "take.wav").string(), 1000, error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(folder / "none"));
    EXPECT_TRUE(RecordingFile().Begin((folder / "take.wav").string(), 1000, error)) << error;
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    std::ofstream(folder / "old.wav") << "kept";
    {
        RecordingFile recording;
        EXPECT_TRUE(recording.Begin((folder / "old.wav").string(), 1000, error)) << error;
        EXPECT_EQ(std::filesystem::file_size(folder / "old.wav"), 4u);
        ASSERT_TRUE(recording.Write(AudioFile{48000, {{1 << 8, 2 << 8, 3 << 8}}}, error)) << error;
    }
    AudioFile written;
    ASSERT_TRUE(ReadAudioFile((folder / "old.wav").string(), written, error)) << error;
    EXPECT_EQ(written.channels, (std::vector<std::vector<int32_t>>{{1 << 8, 2 << 8, 3 << 8}}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

// A reset ends a session and the host streams on; the recording of the run
// holds every session's frames in order, not only those after the reset.
TEST(HostProgramTest, AfterAResetTheRecordingHoldsTheWholeRun)
{
    Platform::VirtualClockScope clock;
    LoopbackDriver driver(10);
    SessionOptions options;
    options.bufferSize = 64;
    options.seconds = 0.2;
    std::vector<uint64_t> recorded;
    std::vector<std::string> said, warned;
    HostHooks hooks;
    hooks.fileRate = 44100;
    hooks.fileName = "take.wav";
    hooks.say = [&](const std::string& text) { said.push_back(text); };
    hooks.warn = [&](const std::string& text) { warned.push_back(text); };
    // The session after the reset reads what it plays, for the time left.
    std::vector<double> reread;
    hooks.playback = [&](SessionOptions& next, std::string&) {
        reread.push_back(next.seconds);
        return true;
    };
    hooks.whileStreaming = [&](AsioSession& session) {
        for (int32_t n = 0; !session.Finished(); ++n) {
            if (recorded.empty() && n == 60)
                driver.Tell(kAsioResetRequest);
            else
                driver.Period(n % 2);
        }
        recorded.push_back(session.RecordedFrames());
    };
    const HostRun run = RunSessions(driver, options, hooks);
    EXPECT_EQ(run.error, "");
    ASSERT_EQ(run.sessions.size(), 2u);
    EXPECT_TRUE(run.sessions[0].resetRequested);
    EXPECT_TRUE(run.sessions[1].bitExact);
    EXPECT_EQ(run.sessions[1].bufferSize, 128);
    EXPECT_EQ(recorded[0], 60u * 64);
    ASSERT_EQ(run.recording.size(), 2u);
    EXPECT_EQ(run.recording[0].size(), recorded[0] + recorded[1]);
    EXPECT_EQ(run.recordingRate, 48000);
    // Each session's signal is in its own part: it comes back a round trip
    // after that session's lead of silence (four buffers; the second session
    // has the driver's preferred size).
    const size_t parts[] = {0, size_t(recorded[0]), run.recording[0].size()};
    for (size_t k = 0; k < 2; ++k) {
        const auto begin = run.recording[0].begin();
        const auto first = std::find_if(begin + std::ptrdiff_t(parts[k]), begin + std::ptrdiff_t(parts[k + 1]),
                                        [](int32_t s) { return s != 0; });
        ASSERT_GE(run.sessions[k].measuredRoundTrip, 10 + 64) << k;
        const size_t lead = 4 * size_t(run.sessions[k].bufferSize);
        EXPECT_EQ(first - begin, std::ptrdiff_t(parts[k] + lead + size_t(run.sessions[k].measuredRoundTrip))) << k;
    }
    EXPECT_EQ(said, (std::vector<std::string>{"The driver asked for a reset; streaming again at 48000 Hz for 0.12 s"}));
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_NEAR(reread[0], 0.12, 0.005);
    // The file's other rate is said once, not at every session.
    EXPECT_EQ(warned, (std::vector<std::string>{
                          "take.wav is at 44100 Hz and plays at 48000 Hz, faster and higher than it is"}));
    EXPECT_EQ(HostExitStatus(run, options, true), kHostDone);
}

// A run that cannot go on gives the reason (the driver service gone, when
// that is known, rather than what the driver's refusal would suggest), keeps
// what streamed before, and reports no session that never streamed.
TEST(HostProgramTest, ARunThatCannotGoOnSaysWhyAndReportsNoEmptySession)
{
    const std::string gone = "the driver service (zq5100-driverd) is gone";
    struct Case {
        bool firstStarts;
        std::string driverGone;
        std::string error;
    };
    const Case cases[] = {
        {true, gone, gone},
        {true, "", "the driver does not run at 48000 Hz"},
        {false, gone, gone},
        {false, "", "the driver does not run at 48000 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error + (c.firstStarts ? ", after a session" : ", at once"));
        Platform::VirtualClockScope clock;
        LoopbackDriver driver(10);
        driver.refuseRates = !c.firstStarts;
        SessionOptions options;
        options.bufferSize = 64;
        options.seconds = 1;
        HostHooks hooks;
        bool reset = false;
        hooks.whileStreaming = [&](AsioSession& session) {
            for (int32_t n = 0; n < 40; ++n)
                driver.Period(n % 2);
            // The service goes: the driver asks for a reset and takes no rate any more.
            driver.refuseRates = true;
            reset = true;
            driver.Tell(kAsioResetRequest);
            EXPECT_TRUE(session.Finished());
        };
        hooks.driverGone = [&] { return reset || !c.firstStarts ? c.driverGone : std::string(); };
        const HostRun run = RunSessions(driver, options, hooks);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.sessions.size(), c.firstStarts ? 1u : 0u);
        EXPECT_EQ(run.recording.empty(), !c.firstStarts);
        EXPECT_EQ(HostExitStatus(run, options, true), kHostFailed);
        const std::string text = DescribeRun(run, false);
        EXPECT_EQ(text.find("Rate 0 Hz"), std::string::npos) << text;
        EXPECT_EQ(text.empty(), !c.firstStarts) << text;
        const nlohmann::json json = nlohmann::json::parse(DescribeRun(run, true));
        EXPECT_EQ(json["error"], c.error);
        EXPECT_EQ(json.contains("switches"), c.firstStarts);
    }
}

// The whole path: host, libQuavix.so, the kernel driver and the simulated
// device in loopback, in virtual time.
class EndToEndTest : public ::testing::Test {
protected:
    // Runs a call that waits on the device in virtual time (stopping waits
    // for the transfers under way to reach their frames) on a thread of its
    // own, moving the clock a millisecond at a time until it has returned.
    template <class Call>
    auto WhileTheClockRuns(Call call)
    {
        std::atomic<bool> done{false};
        using Result = decltype(call());
        std::conditional_t<std::is_void_v<Result>, int, Result> result{};
        std::thread worker([&] {
            if constexpr (std::is_void_v<Result>)
                call();
            else
                result = call();
            done.store(true);
        });
        for (int step = 0; step < 200000 && !done.load(); ++step) {
            Platform::Clock::Advance(std::chrono::milliseconds(1));
            for (int spin = 0; spin < 200 && !done.load(); ++spin)
                std::this_thread::yield();
        }
        worker.join();
        if constexpr (!std::is_void_v<Result>)
            return result;
    }

    EndToEndTest()
    {
        ForgetCachedFamilyValues();
        FamilyValues values;
        std::string folder = TESSARC_LIBRARY_DIR;
        for (char& ch : folder)
            ch = ch == '/' ? '\\' : ch;
        values.softwarePath = folder;
        values.deviceInterfaceLib = "Tessarc.dll";
        WriteFamilyValues(values);
        std::string error;
        EXPECT_TRUE(rig.Start(error)) << error;
        EXPECT_EQ(library->CreateDriver(CLSID_HalcyraASIO, &driver), S_OK);
        EXPECT_EQ(driver->init(nullptr), ASIOTrue);
    }
    // A host's end: its last Release, then the library let go, while the clock runs. A thread of
    // the driver's own may still hold the driver in a call to the host and end it there, and the
    // library's end waits on the clock for that (a bounded wait): with the clock standing still it
    // waited for ever.
    ~EndToEndTest() override
    {
        WhileTheClockRuns([&] {
            if (driver != nullptr)
                driver->Release();
            library.reset();
        });
        ForgetCachedFamilyValues();
    }

    // Moves the clock one millisecond at a time until `done`. Each step ends
    // once the driver's buffer-switch thread, the one thread here that waits
    // on the clock while the stream runs, waits for its next half again (it
    // has taken and answered the halves of the step) and the kernel work its
    // answers queued has run: a busy machine slows the step, never the
    // stream in virtual time. A stream the driver ends (the device went) ends
    // the thread: then `done` is what is waited for.
    // `threads`: the buffer-switch threads that stream (one a driver object).
    void RunUntil(const std::function<bool()>& done, size_t threads = 1)
    {
        for (int step = 0; step < 200000 && !done(); ++step) {
            Platform::Clock::Advance(std::chrono::milliseconds(1));
            do {
                for (int look = 0; !Platform::Clock::WaitForSleepers(threads, std::chrono::milliseconds(1)); ++look) {
                    if (done())
                        return;
                    if (look == 10000) {
                        ADD_FAILURE() << "the buffer-switch thread does not wait for its next half";
                        return;
                    }
                }
                // A work item waiting on the clock (the driver tries a start again a few
                // milliseconds later) waits for the next step.
                Platform::Kernel::WaitForKernelSettled();
            } while (Platform::Clock::SleeperCount() < threads);
        }
    }

    Platform::RegistryScope registry;
    Platform::VirtualClockScope clock;
    SimulatedRig rig;
    std::optional<Platform::Asio::AsioDriverLibrary> library{std::in_place, QUAVIX_LIBRARY};
    IASIO* driver = nullptr;
};

TEST_F(EndToEndTest, TheDriverDescribesTheSimulatedDevice)
{
    DriverDescription description;
    std::string error;
    ASSERT_TRUE(DescribeDriver(*driver, description, error)) << error;
    EXPECT_EQ(description.inputs, 4);
    EXPECT_EQ(description.outputs, 4);
    EXPECT_EQ(description.rates, (std::vector<double>{44100, 48000}));
    EXPECT_GT(description.preferredSize, 0);
    EXPECT_FALSE(description.clockSources.empty());
}

// In loopback input n hears output n: each recorded input is compared with
// the output of its own number, however the two lists run, and the report
// says which were compared, gives the latencies in milliseconds beside the
// frames, and ends with a plain verdict.
TEST_F(EndToEndTest, EachInputIsComparedWithTheOutputThatLoopsBackToIt)
{
    SessionOptions options;
    options.bufferSize = 128;
    options.seconds = 0.2;
    options.outputs = {0, 1, 2, 3};
    options.inputs = {2, 3, 1};
    HostRun run;
    // The clock moves on while the stream starts: on a machine busy enough to hold the driver's
    // threads off for the whole start, the driver rightly asks for a reset before the first half.
    // That start is tried again; what is checked here is the pairing of a stream that ran.
    for (int attempt = 0; attempt < 3; ++attempt) {
        AsioSession session(*driver, options);
        ASSERT_TRUE(WhileTheClockRuns([&] { return session.Start(); }));
        RunUntil([&] { return session.Finished(); });
        run.sessions = {WhileTheClockRuns([&] { return session.Finish(); })};
        if (!(run.sessions[0].resetRequested && run.sessions[0].switches == 0))
            break;
    }
    const SessionSummary& summary = run.sessions[0];
    EXPECT_EQ(summary.comparedPairs, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {3, 3}, {1, 1}}));
    EXPECT_TRUE(summary.bitExact) << summary.mismatchedFrames << " of " << summary.comparedFrames;
    EXPECT_EQ(HostExitStatus(run, options, true), kHostDone);
    const std::string text = DescribeRun(run, false);
    EXPECT_NE(text.find("Compared: input 2 with output 2, input 3 with output 3, input 1 with output 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Platform::Format("Round trip: measured %lld frames (%.2f ms)",
                                         static_cast<long long>(summary.measuredRoundTrip),
                                         summary.measuredRoundTrip / 48.0)),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("\nVerdict: OK\n")) << text;
    EXPECT_EQ(nlohmann::json::parse(DescribeRun(run, true))["verdict"], "OK");

    // An input whose output is not played is left out, and said to be.
    run.sessions[0].comparedPairs.pop_back();
    run.sessions[0].uncomparedInputs = {1};
    EXPECT_NE(DescribeRun(run, false).find("Not compared: input 1 (no output played loops back to it)\n"),
              std::string::npos);
}

// The verdict counts every dropout the host met over the run (missed halves,
// losses the driver told, resets) and the frames lost in them: in loopback as
// the recording judge counts them, a resync's loss too; otherwise the frames
// of the missed halves, said as such. In loopback, frames that came back
// altered without a dropout count too, and a run cut short is never OK.
TEST(AsioHostVerdict, SaysOkOrTheDropoutsAndTheFramesLost)
{
    struct Session {
        uint64_t missed, resyncs, judgedLost;
    };
    struct Case {
        const char* name;
        std::vector<Session> sessions;
        uint64_t mismatched;
        bool loopback;
        double secondsLeft;
        std::string error;
        std::string verdict;
    };
    const std::string gone = "the driver service (zq5100-driverd) is gone";
    const Case cases[] = {
        {"clean", {{0, 0, 0}}, 0, true, 0, "", "OK"},
        {"two missed halves", {{2, 0, 256}}, 0, true, 0, "", "2 dropouts, 256 frames lost"},
        {"a resync that lost frames", {{0, 1, 37}}, 0, true, 0, "", "1 dropout, 37 frames lost"},
        {"a reset, then a missed half", {{0, 0, 0}, {1, 0, 128}}, 0, true, 0, "", "2 dropouts, 128 frames lost"},
        {"a loss, then a reset and a clean stream", {{33, 0, 1920}, {0, 0, 0}}, 0, true, 0, "",
         "34 dropouts, 1920 frames lost"},
        {"a resync, then a reset", {{0, 1, 37}, {0, 0, 0}}, 0, true, 0, "", "2 dropouts, 37 frames lost"},
        {"a clean reset", {{0, 0, 0}, {0, 0, 0}}, 0, true, 0, "", "1 dropout"},
        {"altered in loopback", {{0, 0, 0}}, 5, true, 0, "", "5 frames differ"},
        {"the service's own input is not compared", {{2, 0, 0}}, 5, false, 0, "",
         "2 dropouts, 256 frames in missed halves"},
        {"the service went", {{0, 0, 0}}, 0, true, 6, gone, "cut short: streamed 2 of 8 s (" + gone + ")"},
        {"cut short after dropouts", {{1, 0, 128}}, 0, true, 0.5, "",
         "cut short: streamed 7.5 of 8 s; 1 dropout, 128 frames lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostRun run;
        run.askedSeconds = 8;
        run.secondsLeft = c.secondsLeft;
        run.error = c.error;
        for (const Session& session : c.sessions) {
            SessionSummary s;
            s.bufferSize = 128;
            s.switches = 100;
            s.missedSwitches = session.missed;
            s.resyncRequests = session.resyncs;
            s.measuredRoundTrip = 300;
            s.comparedPairs = {{0, 0}};
            s.mismatchedFrames = c.mismatched;
            s.bitExact = c.mismatched == 0 && session.judgedLost == 0;
            s.judged = true;
            s.judgedLostFrames = session.judgedLost;
            run.sessions.push_back(s);
        }
        EXPECT_EQ(RunVerdict(run, c.loopback), c.verdict);
        const bool stopped = c.secondsLeft > 0 || !c.error.empty();
        const int status = HostExitStatus(run, SessionOptions{}, c.loopback);
        EXPECT_EQ(status == kHostFailed, stopped);
        // In loopback a frame lost or altered in any session of the run, the
        // last or one a reset ended, makes the run inexact: its exit status
        // and the JSON's run-wide flag say so, beside each session's own.
        const bool lostOrAltered = std::any_of(c.sessions.begin(), c.sessions.end(),
                                               [](const Session& s) { return s.judgedLost > 0; }) ||
                                   c.mismatched > 0;
        if (!stopped)
            EXPECT_EQ(status, c.loopback && lostOrAltered ? kHostNotExact : kHostDone);
        const nlohmann::json json = nlohmann::json::parse(DescribeRun(run, true, c.loopback));
        // A run that stopped before its time never came back whole, as its exit status says.
        EXPECT_EQ(json["runBitExact"], c.loopback && !lostOrAltered && !stopped);
        EXPECT_EQ(json["cutShort"], c.secondsLeft > 0);
        EXPECT_EQ(json["bitExact"], run.sessions.back().bitExact);
        ASSERT_EQ(json["sessionsReset"].size(), c.sessions.size() - 1);
        for (size_t k = 0; k + 1 < c.sessions.size(); ++k) {
            EXPECT_EQ(json["sessionsReset"][k]["lostFrames"], c.sessions[k].judgedLost) << k;
            EXPECT_EQ(json["sessionsReset"][k]["exact"], c.sessions[k].judgedLost == 0 && c.mismatched == 0) << k;
        }
    }
}

// The host's known signal through the buffer lists, the event pair and the
// double-buffer protocol of both drivers, at both rates and two buffer sizes.
// A host that aligns its recording by the reported latencies is right to
// within the half packet each way that the report adds for the packet
// granularity (one packet in all, never less than the measured round trip):
// the unit's own delay between its packets and its sockets is reported too.
TEST_F(EndToEndTest, KnownSignalComesBackBitExactAfterTheReportedLatency)
{
    for (const double rate : {48000.0, 44100.0}) {
        const int64_t packetFrames = int64_t(rate) / 1000 + 2;
        const int64_t slack = int64_t(rate) % 1000 != 0 ? 1 : 0;
        for (const int32_t size : {128, 256}) {
            SCOPED_TRACE(std::to_string(int(rate)) + " Hz, " + std::to_string(size));
            SessionOptions options;
            options.rate = rate;
            options.bufferSize = size;
            options.seconds = 0.5;
            AsioSession session(*driver, options);
            ASSERT_TRUE(WhileTheClockRuns([&] { return session.Start(); }));
            RunUntil([&] { return session.Finished(); });
            const SessionSummary summary = WhileTheClockRuns([&] { return session.Finish(); });
            EXPECT_TRUE(summary.error.empty()) << summary.error;
            const int64_t reported = summary.reportedInputLatency + summary.reportedOutputLatency;
            ASSERT_GT(summary.measuredRoundTrip, 0);
            EXPECT_LE(std::abs(reported - summary.measuredRoundTrip - packetFrames), slack)
                << "measured " << summary.measuredRoundTrip << ", reported " << reported;
            EXPECT_TRUE(summary.bitExact) << summary.mismatchedFrames << " of " << summary.comparedFrames;
            // Once per half, alternating, the position one buffer further each time.
            EXPECT_EQ(summary.missedSwitches, 0u);
            EXPECT_EQ(summary.resyncRequests, 0u);
            EXPECT_GE(summary.switches, uint64_t(0.5 * rate / size));
        }
    }
}

// What the driver tells the host while it streams and when the stream ends.
TEST_F(EndToEndTest, RateChangeDisposeAndUnplugReachTheHost)
{
    SessionOptions options;
    options.bufferSize = 128;
    options.seconds = 5;
    AsioSession session(*driver, options);
    ASSERT_TRUE(session.Start());
    // The new rate comes once the stream runs steadily.
    RunUntil([&] { return session.Switches() >= 80; });
    // A new rate while running: the host hears of it, and the stream goes on.
    EXPECT_EQ(WhileTheClockRuns([&] { return driver->setSampleRate(44100); }), ASE_OK);
    EXPECT_EQ(session.RateChanges(), 1u);
    const uint64_t atChange = session.Switches();
    RunUntil([&] { return session.Switches() >= atChange + 10; });
    EXPECT_GE(session.Switches(), atChange + 10);

    // Disposing the buffers ends the switches, and the callbacks are the
    // host's own again: the session ends.
    EXPECT_EQ(WhileTheClockRuns([&] { return driver->disposeBuffers(); }), ASE_OK);
    const uint64_t atDispose = session.Switches();
    Platform::Clock::Advance(std::chrono::milliseconds(50));
    EXPECT_EQ(session.Switches(), atDispose);
    WhileTheClockRuns([&] { return session.Finish(); });

    // Pulling the device out while a host streams makes the driver ask it for a reset.
    options.rate = 44100;
    AsioSession next(*driver, options);
    ASSERT_TRUE(WhileTheClockRuns([&] { return next.Start(); }));
    RunUntil([&] { return next.Switches() >= 10; });
    WhileTheClockRuns([&] { rig.Unplug(); });
    RunUntil([&] { return next.ResetRequested(); });
    EXPECT_TRUE(next.ResetRequested());
    const SessionSummary summary = WhileTheClockRuns([&] { return next.Finish(); });
    EXPECT_NE(std::find(summary.hostMessages.begin(), summary.hostMessages.end(), kAsioResetRequest),
              summary.hostMessages.end());
}

// Hosts that take a new buffer size by a reset, as most do: asked, each lets
// its buffers go, reads the size the device prefers and streams again at it.
// The driver calls a host without saying which, so each host has callbacks
// of its own.
struct RestartingHost {
    IASIO* driver = nullptr;
    std::array<ASIOBufferInfo, 2> buffers{};
    ASIOCallbacks callbacks{};
    int32_t size = 0;
    int restarts = 0;
    std::atomic<int> resetsAsked{0};
    std::atomic<uint64_t> switches{0};
};

std::array<RestartingHost*, 2> restartingHosts{};

template <size_t N>
void RestartingHostSwitch(int32_t, int32_t)
{
    restartingHosts[N]->switches.fetch_add(1);
}

template <size_t N>
int32_t RestartingHostMessage(int32_t selector, int32_t value, void*, double*)
{
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioResetRequest || value == kAsioBufferSizeChange || value == kAsioResyncRequest ? 1 : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioResetRequest:
        restartingHosts[N]->resetsAsked.fetch_add(1);
        return 1;
    case kAsioResyncRequest:
        return 1;
    default:
        return 0; // a new buffer size is taken by the reset it asks for
    }
}

class BufferSizeChangeTest : public EndToEndTest {
protected:
    // Where in a host's restart another program changes the size.
    enum class Step { BeforeSizeRead, AfterSizeRead, AfterBuffersMade, AfterStart };

    BufferSizeChangeTest()
    {
        EXPECT_EQ(library->CreateDriver(CLSID_HalcyraASIO, &second), S_OK);
        EXPECT_EQ(second->init(nullptr), ASIOTrue);
        hosts[0].driver = driver;
        hosts[1].driver = second;
        hosts[0].callbacks = {&RestartingHostSwitch<0>, nullptr, &RestartingHostMessage<0>, nullptr};
        hosts[1].callbacks = {&RestartingHostSwitch<1>, nullptr, &RestartingHostMessage<1>, nullptr};
        restartingHosts = {&hosts[0], &hosts[1]};
    }
    ~BufferSizeChangeTest() override
    {
        for (RestartingHost& host : hosts)
            WhileTheClockRuns([&] { host.driver->disposeBuffers(); });
        WhileTheClockRuns([&] { second->Release(); });
        restartingHosts = {};
    }

    void Begin(RestartingHost& host, int32_t size)
    {
        host.buffers = {ASIOBufferInfo{ASIOTrue, 0, {}}, ASIOBufferInfo{ASIOFalse, 0, {}}};
        host.size = size;
        host.resetsAsked = 0;
        ASSERT_EQ(WhileTheClockRuns([&] { return host.driver->createBuffers(host.buffers.data(), 2, size, &host.callbacks); }),
                  ASE_OK);
        ASSERT_EQ(WhileTheClockRuns([&] { return host.driver->start(); }), ASE_OK);
    }
    // The host's reset, with another program's change at `at`.
    void Restart(RestartingHost& host, std::optional<Step> at = {}, const std::function<void()>& change = {})
    {
        host.resetsAsked = 0;
        ++host.restarts;
        const auto changeAt = [&](Step step) {
            if (at == step)
                change();
        };
        WhileTheClockRuns([&] { host.driver->stop(); });
        WhileTheClockRuns([&] { host.driver->disposeBuffers(); });
        changeAt(Step::BeforeSizeRead);
        int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
        ASSERT_EQ(host.driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
        changeAt(Step::AfterSizeRead);
        host.size = preferred;
        ASSERT_EQ(WhileTheClockRuns([&] {
                      return host.driver->createBuffers(host.buffers.data(), 2, preferred, &host.callbacks);
                  }),
                  ASE_OK);
        changeAt(Step::AfterBuffersMade);
        ASSERT_EQ(WhileTheClockRuns([&] { return host.driver->start(); }), ASE_OK);
        changeAt(Step::AfterStart);
    }
    // Streams until both hosts have switched `halves` more times, or one is asked to reset.
    bool StreamUntilAsked(uint64_t halves)
    {
        const uint64_t from[2] = {hosts[0].switches.load(), hosts[1].switches.load()};
        const auto asked = [&] { return hosts[0].resetsAsked.load() > 0 || hosts[1].resetsAsked.load() > 0; };
        RunUntil([&] { return asked() || (hosts[0].switches >= from[0] + halves && hosts[1].switches >= from[1] + halves); },
                 2);
        return asked();
    }
    // Restarts the hosts as they are asked, until a while goes by in which neither is.
    void StreamUntilSettled()
    {
        for (int round = 0; round < 20 && StreamUntilAsked(40); ++round)
            for (RestartingHost& host : hosts)
                if (host.resetsAsked.load() > 0)
                    Restart(host);
    }
    uint32_t DevicePrefers()
    {
        ControlCalls::BufferSizes sizes;
        EXPECT_EQ(ctl.GetBufferSizes(sizes), STATUS_SUCCESS);
        return sizes.Preferred;
    }

    IASIO* second = nullptr;
    std::array<RestartingHost, 2> hosts;
    // Another program (zq5100-ctl, the panel) that sets the driver's buffer size.
    ControlCalls::ControlDevice ctl{rig.ControlFilterPath()};
};

// Another program changes the size twice, the second time while a host
// restarts from the first, at each step of the restart: both hosts hear
// every change and end up streaming at the size the device prefers, and a
// change the host's new buffers already follow costs no further restart.
TEST_F(BufferSizeChangeTest, ChangesFasterThanTheHostsRestartReachEveryHost)
{
    struct Case {
        Step at;
        const char* name;
        int firstHostRestarts; // by the end
    };
    for (const Case c : {Case{Step::BeforeSizeRead, "before the host reads the size", 1},
                         Case{Step::AfterSizeRead, "after the host read the size", 2},
                         Case{Step::AfterBuffersMade, "after the host made its buffers", 2},
                         Case{Step::AfterStart, "after the host started again", 2}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ctl.IsOpen());
        ASSERT_EQ(ctl.SetBufferSize(256), STATUS_SUCCESS);
        for (RestartingHost& host : hosts) {
            host.restarts = 0;
            Begin(host, 256);
        }
        EXPECT_FALSE(StreamUntilAsked(40)) << "a size the hosts took asks nothing";

        ASSERT_EQ(ctl.SetBufferSize(512), STATUS_SUCCESS);
        RunUntil([&] { return hosts[0].resetsAsked > 0 && hosts[1].resetsAsked > 0; }, 2);
        ASSERT_GT(hosts[0].resetsAsked.load(), 0);
        ASSERT_GT(hosts[1].resetsAsked.load(), 0);
        // The first host restarts, and the size changes again on the way; the
        // second host, asked before, restarts after it.
        Restart(hosts[0], c.at, [&] { ASSERT_EQ(ctl.SetBufferSize(128), STATUS_SUCCESS); });
        Restart(hosts[1]);
        StreamUntilSettled();

        EXPECT_EQ(DevicePrefers(), 128u);
        for (RestartingHost& host : hosts) {
            EXPECT_EQ(host.size, 128) << "a host streams on at another size than the device's";
            EXPECT_EQ(host.resetsAsked.load(), 0);
        }
        EXPECT_EQ(hosts[0].restarts, c.firstHostRestarts);
        for (RestartingHost& host : hosts)
            WhileTheClockRuns([&] { host.driver->disposeBuffers(); });
    }
}

} // namespace
} // namespace Quavix::Host
