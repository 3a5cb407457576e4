#include "Device/ASIO/Host/AsioSession.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <numbers>

#include "Device/ASIO/Host/Percentile.h"
#include "Device/ASIO/Judge/RecordingJudge.h"
#include "Platform/Format/Format.h"

namespace Quavix::Host {

namespace {

constexpr double kCommonRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
constexpr size_t kMessageCapacity = 64;

uint64_t Words(const ASIOSamples& samples)
{
    return (uint64_t{samples.hi} << 32) | samples.lo;
}

} // namespace

std::atomic<AsioSession*> AsioSession::current_{nullptr};

bool DescribeDriver(IASIO& driver, DriverDescription& description, std::string& error)
{
    // Hosts give the driver 32 characters for its name.
    char name[32] = {};
    driver.getDriverName(name);
    description.name = name;
    description.version = driver.getDriverVersion();
    if (driver.getChannels(&description.inputs, &description.outputs) != ASE_OK) {
        error = "the driver does not tell its channels";
        return false;
    }
    for (const ASIOBool input : {ASIOTrue, ASIOFalse}) {
        const int32_t count = input ? description.inputs : description.outputs;
        for (int32_t channel = 0; channel < count; ++channel) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = input;
            driver.getChannelInfo(&info);
            (input ? description.inputNames : description.outputNames).push_back(info.name);
        }
    }
    for (const double rate : kCommonRates)
        if (driver.canSampleRate(rate) == ASE_OK)
            description.rates.push_back(rate);
    driver.getSampleRate(&description.currentRate);
    if (driver.getBufferSize(&description.minimumSize, &description.maximumSize, &description.preferredSize,
                             &description.granularity) != ASE_OK) {
        error = "the driver does not tell its buffer sizes";
        return false;
    }
    ASIOClockSource clocks[16] = {};
    int32_t count = 16;
    if (driver.getClockSources(clocks, &count) == ASE_OK) {
        for (int32_t i = 0; i < std::min<int32_t>(count, 16); ++i)
            description.clockSources.push_back(std::string(clocks[i].isCurrentSource ? "*" : "") + clocks[i].name);
    }
    driver.getLatencies(&description.inputLatency, &description.outputLatency);
    return true;
}

bool TakesBufferSize(int32_t size, int32_t minimum, int32_t maximum, int32_t granularity)
{
    if (size < minimum || size > maximum)
        return false;
    if (granularity == -1)
        return size > 0 && (size & (size - 1)) == 0;
    if (granularity <= 0)
        return size == minimum || size == maximum;
    return (size - minimum) % granularity == 0;
}

std::string DescribeBufferSizes(int32_t minimum, int32_t maximum, int32_t granularity)
{
    const std::string range = std::to_string(minimum) + " to " + std::to_string(maximum) + " frames";
    if (minimum == maximum)
        return std::to_string(minimum) + " frames";
    if (granularity == -1) {
        std::string sizes;
        for (int64_t size = 1; size <= maximum; size *= 2)
            if (size >= minimum)
                sizes += (sizes.empty() ? "" : ", ") + std::to_string(size);
        return sizes + " frames";
    }
    if (granularity <= 0)
        return std::to_string(minimum) + " or " + std::to_string(maximum) + " frames";
    return range + " in steps of " + std::to_string(granularity);
}

std::vector<int32_t> AsioSession::TestSignal(size_t channel, uint64_t frames, uint64_t lead, double rate)
{
    std::vector<int32_t> samples(frames, 0);
    const double frequency = 997.0 + 220.0 * double(channel);
    for (uint64_t i = lead; i < frames; ++i) {
        // Starts off zero so that its return is found at its first frame.
        const double value = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * double(i - lead) / rate + 0.3);
        samples[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(value * 0x7FFFFF)) << 8);
    }
    return samples;
}

AsioSession::AsioSession(IASIO& driver, SessionOptions options)
    : driver_(driver), options_(std::move(options)), peaks_(options_.inputs.size())
{
    summary_.hostMessages.reserve(kMessageCapacity);
}

AsioSession::~AsioSession()
{
    if (started_ || buffersMade_)
        Finish();
}

bool AsioSession::Start()
{
    AsioSession* none = nullptr;
    if (!current_.compare_exchange_strong(none, this)) {
        summary_.error = "another session is running";
        return false;
    }
    if (driver_.setSampleRate(options_.rate) != ASE_OK) {
        summary_.error = "the driver does not run at " + std::to_string(static_cast<int64_t>(options_.rate)) + " Hz";
        // The rates it takes, when it takes others: a driver that takes none
        // (its device is gone) or claims this one has nothing to offer.
        std::string rates;
        bool listed = false;
        for (const double rate : kCommonRates)
            if (driver_.canSampleRate(rate) == ASE_OK) {
                rates += (rates.empty() ? "" : ", ") + std::to_string(static_cast<int64_t>(rate));
                listed = listed || rate == options_.rate;
            }
        if (!rates.empty() && !listed)
            summary_.error += " (it runs at " + rates + " Hz)";
        return false;
    }
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    if (driver_.getBufferSize(&minimum, &maximum, &preferred, &granularity) != ASE_OK) {
        summary_.error = "the driver does not tell its buffer sizes";
        return false;
    }
    const int32_t size = options_.bufferSize > 0 ? options_.bufferSize : preferred;
    const std::string sizes = "it takes " + DescribeBufferSizes(minimum, maximum, granularity) + ", preferred " +
                              std::to_string(preferred);
    if (!TakesBufferSize(size, minimum, maximum, granularity)) {
        summary_.error = "the driver does not take buffers of " + std::to_string(size) + " frames: " + sizes;
        return false;
    }
    // A channel the device does not have is named, not left to a refusal of
    // the buffers that reads as one of their size.
    int32_t inputs = 0, outputs = 0;
    if (driver_.getChannels(&inputs, &outputs) != ASE_OK) {
        summary_.error = "the driver does not tell its channels";
        return false;
    }
    for (const bool input : {true, false}) {
        const int32_t count = input ? inputs : outputs;
        const char* kind = input ? "input" : "output";
        for (const int32_t channel : input ? options_.inputs : options_.outputs)
            if (channel < 0 || channel >= count) {
                summary_.error = Platform::Format("the device has no %s %d: it has %d %ss", kind, channel, count, kind) +
                                 (count > 0 ? Platform::Format(", 0 to %d", count - 1) : std::string());
                return false;
            }
    }
    summary_.rate = options_.rate;
    summary_.bufferSize = size;

    for (const int32_t channel : options_.inputs)
        buffers_.push_back({ASIOTrue, channel, {}});
    for (const int32_t channel : options_.outputs)
        buffers_.push_back({ASIOFalse, channel, {}});
    callbacks_ = {&AsioSession::OnBufferSwitch, &AsioSession::OnSampleRateDidChange, &AsioSession::OnMessage,
                  &AsioSession::OnBufferSwitchTimeInfo};

    // Everything the buffer switch touches is made now: the signal, the
    // recording with room for the round trip, the switch times.
    const uint64_t frames = static_cast<uint64_t>(options_.rate * options_.seconds);
    const uint64_t lead = 4 * uint64_t(size);
    played_.clear();
    for (size_t i = 0; i < options_.outputs.size(); ++i) {
        if (i >= options_.playback.size()) {
            played_.push_back(TestSignal(i, lead + frames, lead, options_.rate));
            continue;
        }
        // The samples given follow the lead, in a buffer of the session's length made once;
        // the ones given are let go at once, so that they are not held twice.
        std::vector<int32_t> samples(lead + frames, 0);
        std::vector<int32_t> given = std::move(options_.playback[i]);
        std::copy_n(given.begin(), std::min<uint64_t>(given.size(), frames), samples.begin() + std::ptrdiff_t(lead));
        played_.push_back(std::move(samples));
    }
    options_.playback.clear();
    recording_.assign(options_.inputs.size(), std::vector<int32_t>(lead + frames, 0));
    switchTimes_.assign((lead + frames) / uint64_t(size) + 64, Platform::Clock::time_point{});

    const ASIOError created = driver_.createBuffers(buffers_.data(), static_cast<int32_t>(buffers_.size()), size,
                                                    &callbacks_);
    if (created == ASE_NoMemory) {
        // Not a refusal of the size: the driver had no memory for the buffers, and says why.
        const std::string why = DriverSays();
        summary_.error = "the driver could not make buffers of " + std::to_string(size) + " frames (ASE_NoMemory)" +
                         (why.empty() ? std::string(": it ran out of memory") : why);
        return false;
    }
    if (created != ASE_OK) {
        summary_.error = "the driver refused buffers of " + std::to_string(size) + " frames (error " +
                         std::to_string(created) + "; " + sizes + ")";
        return false;
    }
    buffersMade_ = true;
    driver_.getLatencies(&summary_.reportedInputLatency, &summary_.reportedOutputLatency);
    startedAt_ = Platform::Clock::now().time_since_epoch().count();
    const ASIOError result = driver_.start();
    if (result != ASE_OK) {
        summary_.error = "the driver did not start (error " + std::to_string(result) + ")" + DriverSays();
        return false;
    }
    started_ = true;
    return true;
}

std::string AsioSession::DriverSays()
{
    char said[kDriverMessageSize] = {};
    driver_.getErrorMessage(said);
    said[kDriverMessageSize - 1] = '\0';
    return said[0] != '\0' ? std::string(": ") + said : std::string();
}

double AsioSession::Progress() const
{
    if (resetRequested_ || recording_.empty() || recording_[0].empty())
        return resetRequested_ ? 1.0 : 0.0;
    return std::min(1.0, double(recordedFrames_.load()) / double(recording_[0].size()));
}

std::vector<double> AsioSession::TakePeaks()
{
    std::vector<double> peaks;
    for (auto& peak : peaks_)
        peaks.push_back(double(peak.exchange(0)) / 2147483648.0);
    return peaks;
}

void AsioSession::OnBufferSwitch(int32_t index, int32_t)
{
    if (AsioSession* session = current_.load())
        session->Switch(index, nullptr);
}

ASIOTime* AsioSession::OnBufferSwitchTimeInfo(ASIOTime* time, int32_t index, int32_t)
{
    if (AsioSession* session = current_.load())
        session->Switch(index, time);
    return time;
}

void AsioSession::OnSampleRateDidChange(double rate)
{
    if (AsioSession* session = current_.load()) {
        session->lastRateChange_ = rate;
        ++session->rateChanges_;
    }
}

int32_t AsioSession::OnMessage(int32_t selector, int32_t value, void*, double*)
{
    AsioSession* session = current_.load();
    switch (selector) {
    case kAsioSelectorSupported:
        return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioBufferSizeChange ||
                       value == kAsioResyncRequest || value == kAsioLatenciesChanged || value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return 1;
    default:
        break;
    }
    if (session == nullptr)
        return 0;
    {
        // Recorded up to the room made before start: nothing allocates here.
        std::lock_guard hold(session->messagesLock_);
        if (session->summary_.hostMessages.size() < kMessageCapacity)
            session->summary_.hostMessages.push_back(selector);
    }
    if (selector == kAsioResyncRequest)
        session->resyncs_.fetch_add(1);
    if (selector == kAsioResyncRequest || selector == kAsioResetRequest)
        session->NoteLoss();
    if (selector == kAsioResetRequest && !session->resetRequested_.exchange(true))
        session->resetAt_ = Platform::Clock::now().time_since_epoch().count();
    // A new buffer size is taken by a reset, which this host asks for.
    return selector == kAsioLatenciesChanged || selector == kAsioResyncRequest ? 1 : 0;
}

void AsioSession::NoteLoss()
{
    const size_t n = lossCount_.fetch_add(1);
    if (n < kLossPlaces)
        lossPlaces_[n].store(recordedFrames_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void AsioSession::Switch(int32_t index, const ASIOTime* time)
{
    const Platform::Clock::time_point now = Platform::Clock::now();
    lastSwitchAt_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    const uint64_t n = switches_.fetch_add(1);
    if (n < switchTimes_.size())
        switchTimes_[n] = now;
    // A half that comes twice in a row, or a position that moved by more than
    // one buffer, means a half was missed. A driver that says both of one
    // missed half (the index repeats and the position moves past it) missed
    // it once.
    uint64_t missed = lastIndex_ == index ? 1 : 0;
    lastIndex_ = index;
    if (time != nullptr) {
        const uint64_t position = Words(time->timeInfo.samplePosition);
        if (lastPosition_ != 0 && position > lastPosition_ + uint64_t(summary_.bufferSize))
            missed = std::max<uint64_t>(missed, (position - lastPosition_) / uint64_t(summary_.bufferSize) - 1);
        lastPosition_ = position;
    }
    if (missed != 0) {
        missed_.fetch_add(missed);
        NoteLoss();
    }

    const uint64_t size = uint64_t(summary_.bufferSize);
    const uint64_t at = recordedFrames_.load(std::memory_order_relaxed);
    const uint64_t take = recording_.empty() ? 0 : std::min(size, recording_[0].size() - std::min(at, recording_[0].size()));
    size_t b = 0;
    for (size_t i = 0; i < options_.inputs.size(); ++i, ++b) {
        const int32_t* source = static_cast<const int32_t*>(buffers_[b].buffers[index]);
        std::memcpy(recording_[i].data() + at, source, take * sizeof(int32_t));
        int32_t peak = 0;
        for (uint64_t k = 0; k < size; ++k)
            peak = std::max(peak, source[k] == INT32_MIN ? INT32_MAX : std::abs(source[k]));
        int32_t seen = peaks_[i].load(std::memory_order_relaxed);
        while (peak > seen && !peaks_[i].compare_exchange_weak(seen, peak)) {
        }
    }
    // The output frames of this half follow those of the half before.
    const uint64_t playedAt = n * size;
    for (size_t i = 0; i < options_.outputs.size(); ++i, ++b) {
        auto* target = static_cast<int32_t*>(buffers_[b].buffers[index]);
        const std::vector<int32_t>& samples = played_[i];
        const uint64_t available = playedAt < samples.size() ? std::min(size, samples.size() - playedAt) : 0;
        if (available > 0)
            std::memcpy(target, samples.data() + playedAt, available * sizeof(int32_t));
        std::memset(target + available, 0, (size - available) * sizeof(int32_t));
    }
    recordedFrames_.store(at + take, std::memory_order_release);
}

SessionSummary AsioSession::Finish()
{
    if (started_)
        driver_.stop();
    started_ = false;
    if (buffersMade_)
        driver_.disposeBuffers();
    buffersMade_ = false;
    AsioSession* self = this;
    current_.compare_exchange_strong(self, nullptr);
    Evaluate();
    return summary_;
}

void AsioSession::Evaluate()
{
    std::lock_guard hold(messagesLock_);
    summary_.switches = switches_.load();
    summary_.missedSwitches = missed_.load();
    summary_.resetRequested = resetRequested_.load();
    summary_.resyncRequests = resyncs_.load();
    summary_.recordedFrames = recordedFrames_.load();
    summary_.lossToldAt.clear();
    for (size_t i = 0; i < std::min(lossCount_.load(), kLossPlaces); ++i)
        summary_.lossToldAt.push_back(lossPlaces_[i].load());
    if (summary_.resetRequested) {
        const Platform::Clock::rep quietFrom = switches_.load() > 0 ? lastSwitchAt_.load() : startedAt_.load();
        const Platform::Clock::duration quiet(std::max<Platform::Clock::rep>(0, resetAt_.load() - quietFrom));
        summary_.quietBeforeResetMs = std::chrono::duration<double, std::milli>(quiet).count();
    }
    summary_.rateChanges = rateChanges_.load();
    summary_.lastRateChange = lastRateChange_.load();

    // Wake-up delay: each switch against the time its half could come at the
    // earliest. The device delivers its samples in packets, one per 1 ms USB
    // frame, so a half is complete on the first packet boundary after its
    // last frame, not at the steady rhythm of the periods: at 64 frames and
    // 48 kHz three halves take four packets, and the halves come 1, 1 and
    // 2 ms apart. The packet grid's phase against the halves is not known; it
    // is the one that makes the switches earliest on average. A stream that
    // restarts comes back with another phase, so the phase is found for each
    // stretch of switches without a pause longer than any rhythm or late
    // switch makes.
    const size_t timed = static_cast<size_t>(std::min<uint64_t>(summary_.switches, switchTimes_.size()));
    const uint64_t size = uint64_t(summary_.bufferSize);
    const uint64_t rate = std::max<uint64_t>(1, uint64_t(summary_.rate));
    const uint64_t phases = (rate + 999) / 1000;
    auto dueNs = [&](size_t n, uint64_t phase) {
        const uint64_t packets = ((uint64_t(n) + 1) * size + phase) * 1000;
        return 1e6 * double((packets + rate - 1) / rate);
    };
    const double periodNs = 1e9 * double(summary_.bufferSize) / summary_.rate;
    auto at = [&](size_t n) { return double(switchTimes_[n].time_since_epoch().count()); };
    std::vector<size_t> stretches{0};
    for (size_t n = 1; n < timed; ++n)
        if (at(n) - at(n - 1) > periodNs + 2e6)
            stretches.push_back(n);
    stretches.push_back(timed);

    std::vector<double> delays;
    summary_.wakeUpDelay.byPeriodFraction.assign(5, 0);
    // Steps of the rhythm both ways are summed: a rhythm that moves back
    // early again after a while lost nothing.
    int64_t lost = 0;
    // The previous stretch: its phase, first switch and the time its last
    // half could come, to carry its rhythm over the pause.
    uint64_t previousPhase = 0;
    size_t previousFirst = 0;
    double previousIdeal = 0;
    for (size_t s = 0; s + 1 < stretches.size() && timed > 0; ++s) {
        const size_t first = stretches[s], end = stretches[s + 1], count = end - first;
        std::vector<double> offsets(count);
        std::vector<double> best;
        double bestMean = 0;
        uint64_t bestPhase = 0;
        for (uint64_t phase = 0; phase < phases; ++phase) {
            for (size_t k = 0; k < count; ++k)
                offsets[k] = (at(first + k) - at(first)) - (dueNs(k, phase) - dueNs(0, phase));
            const double earliest = *std::min_element(offsets.begin(), offsets.end());
            double mean = 0;
            for (double& offset : offsets) {
                offset -= earliest;
                mean += offset / double(count);
            }
            if (best.empty() || mean < bestMean) {
                best = offsets;
                bestMean = mean;
                bestPhase = phase;
            }
        }
        // A stream that stops for a moment and goes on loses the halves of
        // the gap: the switches after it are not late, they follow a later
        // rhythm. The device's clock may also wander against the system's.
        // Each switch is therefore measured against the earliest of itself
        // and the switches of the second after it, and each step of that
        // earliest time by whole periods counts as halves missed.
        const size_t window = std::max<size_t>(1, size_t(summary_.rate / double(std::max<uint64_t>(1, size))));
        std::vector<double> earliestAfter(count);
        std::deque<size_t> candidates; // indices ahead, their offsets rising
        for (size_t k = count; k-- > 0;) {
            while (!candidates.empty() && best[candidates.back()] >= best[k])
                candidates.pop_back();
            candidates.push_back(k);
            while (candidates.front() > k + window)
                candidates.pop_front();
            earliestAfter[k] = best[candidates.front()];
        }
        for (size_t k = 1; k < count; ++k)
            lost += std::llround((earliestAfter[k] - earliestAfter[k - 1]) / periodNs);
        // Across the pause: where this stretch's first half could come
        // against where the previous stretch's rhythm puts it.
        const double firstIdeal = at(first) - (best[0] - earliestAfter[0]);
        if (s > 0) {
            const double carried = previousIdeal + dueNs(first - previousFirst, previousPhase) -
                                   dueNs(first - 1 - previousFirst, previousPhase);
            lost += std::llround((firstIdeal - carried) / periodNs);
        }
        for (size_t k = 0; k < count; ++k) {
            const double delay = best[k] - earliestAfter[k];
            delays.push_back(delay / 1000.0);
            const double fraction = delay / periodNs;
            const size_t bucket = fraction < 0.1 ? 0 : fraction < 0.25 ? 1 : fraction < 0.5 ? 2 : fraction < 1 ? 3 : 4;
            ++summary_.wakeUpDelay.byPeriodFraction[bucket];
            if (fraction >= 0.5)
                ++summary_.lateSwitches;
        }
        previousPhase = bestPhase;
        previousFirst = first;
        previousIdeal = at(end - 1) - (best[count - 1] - earliestAfter[count - 1]);
    }
    summary_.missedSwitches += static_cast<uint64_t>(std::max<int64_t>(0, lost));
    summary_.wakeUpDelay.medianUs = Percentile(delays, 0.5);
    summary_.wakeUpDelay.p90Us = Percentile(delays, 0.9);
    summary_.wakeUpDelay.p99Us = Percentile(delays, 0.99);
    summary_.wakeUpDelay.maximumUs = delays.empty() ? 0 : *std::max_element(delays.begin(), delays.end());

    for (const auto& input : recording_) {
        int32_t peak = 0;
        for (const int32_t sample : input)
            peak = std::max(peak, sample == INT32_MIN ? INT32_MAX : std::abs(sample));
        summary_.inputPeakDb.push_back(peak == 0 ? -200.0 : 20.0 * std::log10(double(peak) / 2147483648.0));
    }

    // Samples are compared at the device's resolution: the bits below it
    // never reach the device, whatever was played.
    const int32_t bits = std::clamp<int32_t>(options_.deviceBits, 1, 32);
    const uint32_t mask = bits == 32 ? ~0u : ~((1u << (32 - bits)) - 1);
    const auto carried = [mask](int32_t s) { return static_cast<uint32_t>(s) & mask; };
    summary_.comparedBits = bits;
    for (const auto& output : played_)
        for (const int32_t sample : output)
            summary_.playedFinerThanDevice = summary_.playedFinerThanDevice || (static_cast<uint32_t>(sample) & ~mask);

    // In loopback input n hears output n: each recorded input is compared
    // with the output of its own number, when that output was played; the
    // order of the two lists does not matter.
    std::vector<std::pair<size_t, size_t>> pairs; // indices into recording_ and played_
    for (size_t i = 0; i < options_.inputs.size() && i < recording_.size(); ++i) {
        const auto output = std::find(options_.outputs.begin(), options_.outputs.end(), options_.inputs[i]);
        const size_t o = size_t(output - options_.outputs.begin());
        if (output == options_.outputs.end() || o >= played_.size()) {
            summary_.uncomparedInputs.push_back(options_.inputs[i]);
            continue;
        }
        pairs.emplace_back(i, o);
        summary_.comparedPairs.emplace_back(options_.inputs[i], options_.outputs[o]);
    }

    // The round trip: where the first played frame that is not silence
    // comes back, on the first input that hears an output.
    if (pairs.empty())
        return;
    const std::vector<int32_t>& played = played_[pairs[0].second];
    const std::vector<int32_t>& heard = recording_[pairs[0].first];
    const auto firstPlayed = std::find_if(played.begin(), played.end(), [&](int32_t s) { return carried(s) != 0; });
    const auto firstHeard = std::find_if(heard.begin(), heard.end(), [&](int32_t s) { return carried(s) != 0; });
    if (firstPlayed == played.end() || firstHeard == heard.end())
        return;
    const int64_t playedAt = firstPlayed - played.begin();
    const int64_t heardAt = firstHeard - heard.begin();
    summary_.measuredRoundTrip = heardAt - playedAt;
    if (summary_.measuredRoundTrip < 0)
        return;
    // Only what was recorded counts: a session a reset ended has room it
    // never filled.
    const int64_t recorded = static_cast<int64_t>(std::min<uint64_t>(recordedFrames_.load(), heard.size()));
    // The first frame heard is the signal's start only when the signal goes
    // on from there as played, for as many frames as the recording judge
    // asks to join a recording; a click or a stretch the stream mangled
    // before the signal came back would give a wrong figure.
    const int64_t anchor = std::min<int64_t>(
        {static_cast<int64_t>(Judge::JudgeOptions{}.anchorFrames), recorded - heardAt, played.end() - firstPlayed});
    bool joined = anchor > 0;
    for (int64_t k = 0; k < anchor && joined; ++k)
        joined = carried(heard[size_t(heardAt + k)]) == carried(played[size_t(playedAt + k)]);
    if (!joined) {
        summary_.measuredRoundTrip = -1;
        summary_.roundTripUnmeasured = true;
        return;
    }
    // Every returned frame of every compared input against its output, after
    // the round trip.
    for (const auto& [i, o] : pairs) {
        for (int64_t k = heardAt; k < recorded; ++k) {
            const int64_t source = k - summary_.measuredRoundTrip;
            if (source >= int64_t(played_[o].size()))
                break;
            ++summary_.comparedFrames;
            if (carried(recording_[i][size_t(k)]) != carried(played_[o][size_t(source)]))
                ++summary_.mismatchedFrames;
        }
    }
    summary_.bitExact = summary_.comparedFrames > 0 && summary_.mismatchedFrames == 0;

    // The frames the stream lost, as the recording judge counts them: by the
    // samples alone, whatever the driver told (a resync's loss too). The
    // offset is the round trip just found, so the search goes no further.
    const auto& [i, o] = pairs[0];
    Judge::JudgeOptions judging;
    judging.searchFrames = uint64_t(summary_.measuredRoundTrip) + 1;
    const Judge::Verdict judged =
        Judge::JudgeRecording(played_[o], std::span(recording_[i]).first(size_t(recorded)), judging);
    summary_.judged = judged.found;
    summary_.judgedLostFrames = judged.lostFrames;
}

} // namespace Quavix::Host
