// One session of an ASIO host with a driver: it describes what the driver
// offers, then plays a signal (a test signal, or given samples) to chosen
// outputs while it records chosen inputs, and afterwards reports what came
// back: the round-trip delay it measured against the latency the driver
// reports, whether the returned samples are bit-exact copies of those played
// at the resolution the device carries,
// how many buffer switches came, were missed or came late, and how late each
// switch woke after its half could have come (the device delivers in 1 ms
// USB packets, so halves come on packet boundaries).
//
// The buffer-switch callback runs on the driver's thread and touches only
// memory prepared before start: the samples to play, the recording and the
// switch times. The host's thread follows the session through Progress and
// the input peaks, which are atomic.
//
// ASIO callbacks carry no context, so one session runs at a time per process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Asio/Asio.h"
#include "Platform/Clock/Clock.h"

namespace Quavix::Host {

struct DriverDescription {
    std::string name;
    int32_t version = 0;
    int32_t inputs = 0;
    int32_t outputs = 0;
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    std::vector<double> rates;           // the common rates the driver accepts
    double currentRate = 0;
    int32_t minimumSize = 0, maximumSize = 0, preferredSize = 0, granularity = 0;
    std::vector<std::string> clockSources; // current one marked with "*"
    int32_t inputLatency = 0, outputLatency = 0;
};

// What the driver offers; false with `error` when it does not answer.
bool DescribeDriver(IASIO& driver, DriverDescription& description, std::string& error);

struct SessionOptions {
    double rate = 48000;
    int32_t bufferSize = 0; // 0: the driver's preferred size
    double seconds = 2;
    std::vector<int32_t> outputs{0, 1};
    std::vector<int32_t> inputs{0, 1};
    // Samples to play per output (left-justified in 32 bits), taken by the
    // session as it starts; empty: the test signal.
    std::vector<std::vector<int32_t>> playback;
    // The bits of a sample that reach the device and come back (the ZQ5100
    // carries 24): the comparison of what came back ignores the bits below.
    int32_t deviceBits = 24;
};

// The buffer sizes a driver takes, in its terms (granularity -1: powers of
// two), as a list for people: "64 to 2048 frames in steps of 32".
std::string DescribeBufferSizes(int32_t minimum, int32_t maximum, int32_t granularity);
// Whether a driver with those terms takes `size`.
bool TakesBufferSize(int32_t size, int32_t minimum, int32_t maximum, int32_t granularity);

struct DelayDistribution {
    double medianUs = 0, p90Us = 0, p99Us = 0, maximumUs = 0;
    // Switches by lateness: < 0.1, < 0.25, < 0.5, < 1 and >= 1 period.
    std::vector<uint64_t> byPeriodFraction;
};

struct SessionSummary {
    double rate = 0;
    int32_t bufferSize = 0;
    int32_t reportedInputLatency = 0, reportedOutputLatency = 0;
    uint64_t switches = 0;
    // A half that came twice in a row, a position that jumped, or a gap in
    // the rhythm that the switches after it do not make up.
    uint64_t missedSwitches = 0;
    uint64_t lateSwitches = 0;   // woke more than half a period after its half could have come
    DelayDistribution wakeUpDelay;
    // The inputs compared, each with the output that loops back to it (input n
    // hears output n), as (input, output) channel numbers; and the inputs that
    // no output played reaches, which are not compared.
    std::vector<std::pair<int32_t, int32_t>> comparedPairs;
    std::vector<int32_t> uncomparedInputs;
    // The round trip found on the first compared input, in frames (-1: the
    // signal never came back, or no input hears an output played).
    int64_t measuredRoundTrip = -1;
    // What came back first is not the start of the signal played (the run
    // was damaged there): the round trip is not known, rather than a wrong one.
    bool roundTripUnmeasured = false;
    uint64_t comparedFrames = 0;
    uint64_t mismatchedFrames = 0;
    bool bitExact = false;
    // The recording judge over the first compared input: whether it found
    // the signal, and the frames of it that never came back.
    bool judged = false;
    uint64_t judgedLostFrames = 0;
    // The bits compared (the device's), and whether the samples played had
    // bits below them, which the device cannot carry.
    int32_t comparedBits = 32;
    bool playedFinerThanDevice = false;
    std::vector<double> inputPeakDb;
    // Times the driver said samples were lost, repeated or moved in the
    // stream (kAsioResyncRequest): what it lost beyond whole missed halves.
    uint64_t resyncRequests = 0;
    // Where the recording stood (its frames filled) each time the host heard
    // of a loss: a missed half, a resync or a reset request; the first 4096.
    std::vector<uint64_t> lossToldAt;
    uint64_t recordedFrames = 0;
    std::vector<int32_t> hostMessages; // selectors the driver sent, in order
    uint32_t rateChanges = 0;          // sampleRateDidChange calls
    double lastRateChange = 0;
    bool resetRequested = false;
    // For a session the driver asked to reset: how long no half had come by
    // then (since the start, when none came). A reset told with a half comes
    // within a period of it; one the driver asks because the stream stopped
    // delivering halves (it stalled) comes after seconds of quiet.
    double quietBeforeResetMs = 0;
    std::string error;
};

class AsioSession {
public:
    AsioSession(IASIO& driver, SessionOptions options);
    ~AsioSession();
    AsioSession(const AsioSession&) = delete;
    AsioSession& operator=(const AsioSession&) = delete;

    // Sets the rate, makes the buffers and starts; false with the summary's
    // error set.
    bool Start();
    // The share of the recording filled, 0 to 1; 1 also once the driver asked
    // for a reset (the session cannot go on).
    double Progress() const;
    bool Finished() const { return Progress() >= 1.0; }
    // Frames recorded so far on every input (the recording holds room for
    // more; the rest is still silence).
    uint64_t RecordedFrames() const { return recordedFrames_.load(); }
    uint64_t Switches() const { return switches_.load(); }
    bool ResetRequested() const { return resetRequested_.load(); }
    uint32_t RateChanges() const { return rateChanges_.load(); }
    // Peak of each recorded input since the last call, 0 to 1.
    std::vector<double> TakePeaks();
    // Stops, releases the buffers and evaluates what was recorded.
    SessionSummary Finish();

    const std::vector<std::vector<int32_t>>& Recording() const { return recording_; }
    const std::vector<std::vector<int32_t>>& Played() const { return played_; }

    // The test signal of an output: silence for `lead` frames, then a sine
    // of its own frequency at half scale, 24 bits left-justified.
    static std::vector<int32_t> TestSignal(size_t channel, uint64_t frames, uint64_t lead, double rate);

private:
    // ": " and what the driver's getErrorMessage says about its last failure; empty when nothing.
    std::string DriverSays();
    static void OnBufferSwitch(int32_t index, int32_t directProcess);
    static ASIOTime* OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, int32_t directProcess);
    static void OnSampleRateDidChange(double rate);
    static int32_t OnMessage(int32_t selector, int32_t value, void* message, double* opt);
    void Switch(int32_t index, const ASIOTime* time);
    void Evaluate();

    IASIO& driver_;
    SessionOptions options_;
    SessionSummary summary_;
    std::vector<ASIOBufferInfo> buffers_;
    ASIOCallbacks callbacks_{};
    std::vector<std::vector<int32_t>> played_;
    std::vector<std::vector<int32_t>> recording_;
    std::vector<Platform::Clock::time_point> switchTimes_;
    std::vector<std::atomic<int32_t>> peaks_;
    std::atomic<uint64_t> recordedFrames_{0};
    std::atomic<uint64_t> switches_{0};
    std::atomic<uint64_t> missed_{0};
    std::atomic<bool> resetRequested_{false};
    std::atomic<uint64_t> resyncs_{0};
    void NoteLoss();
    static constexpr size_t kLossPlaces = 4096;
    std::unique_ptr<std::atomic<uint64_t>[]> lossPlaces_{new std::atomic<uint64_t>[kLossPlaces]};
    std::atomic<size_t> lossCount_{0};
    // Clock times (ticks since the epoch) of the start, the last switch and the reset request.
    std::atomic<Platform::Clock::rep> startedAt_{0};
    std::atomic<Platform::Clock::rep> lastSwitchAt_{0};
    std::atomic<Platform::Clock::rep> resetAt_{0};
    std::atomic<uint32_t> rateChanges_{0};
    std::atomic<double> lastRateChange_{0};
    // The driver's messages come on its threads; they are rare.
    std::mutex messagesLock_;
    int32_t lastIndex_ = -1;
    uint64_t lastPosition_ = 0;
    bool started_ = false;
    bool buffersMade_ = false;
    static std::atomic<AsioSession*> current_;
};

} // namespace Quavix::Host
