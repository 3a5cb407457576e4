#include "Device/ASIO/Judge/RecordingJudge.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Quavix::Judge {

namespace {

constexpr int32_t kMask = ~0xFF; // 24 bits, left-justified
constexpr uint64_t kBase = 0x9E3779B97F4A7C15ull;

int32_t Value(int32_t sample) { return sample & kMask; }

bool Constant(std::span<const int32_t> samples, size_t at, size_t count)
{
    for (size_t i = 1; i < count; ++i)
        if (Value(samples[at + i]) != Value(samples[at]))
            return false;
    return true;
}

bool Same(std::span<const int32_t> a, size_t atA, std::span<const int32_t> b, size_t atB, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (Value(a[atA + i]) != Value(b[atB + i]))
            return false;
    return true;
}

uint64_t Hash(std::span<const int32_t> samples, size_t at, size_t count)
{
    uint64_t hash = 0;
    for (size_t i = 0; i < count; ++i)
        hash = hash * kBase + uint32_t(Value(samples[at + i]));
    return hash;
}

// Every window of the played signal that is not one value throughout (a run
// of silence fits anywhere), by the hash of its samples.
class WindowIndex {
public:
    WindowIndex(std::span<const int32_t> played, size_t window) : played_(played), window_(window)
    {
        if (played.size() < window)
            return;
        uint64_t power = 1;
        for (size_t i = 0; i < window; ++i)
            power *= kBase;
        uint64_t hash = Hash(played, 0, window);
        entries_.reserve(played.size() - window + 1);
        for (size_t at = 0;; ++at) {
            if (!Constant(played, at, window))
                entries_.emplace_back(hash, at);
            if (at + window >= played.size())
                break;
            hash = hash * kBase - power * uint32_t(Value(played[at])) + uint32_t(Value(played[at + window]));
        }
        std::sort(entries_.begin(), entries_.end());
    }

    // The played position nearest to `near` whose window equals the
    // recording's window at `at`; false when there is none.
    bool Find(std::span<const int32_t> recorded, size_t at, size_t near, size_t& found) const
    {
        const uint64_t hash = Hash(recorded, at, window_);
        auto range = std::equal_range(entries_.begin(), entries_.end(), std::pair<uint64_t, size_t>{hash, 0},
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        bool any = false;
        for (auto it = range.first; it != range.second; ++it) {
            if (!Same(recorded, at, played_, it->second, window_))
                continue;
            const auto distance = [&](size_t p) { return p > near ? p - near : near - p; };
            if (!any || distance(it->second) < distance(found))
                found = it->second;
            any = true;
        }
        return any;
    }

private:
    std::span<const int32_t> played_;
    size_t window_;
    std::vector<std::pair<uint64_t, size_t>> entries_;
};

// The recorded frame at which the played signal's first sound is heard: the
// lag of greatest cross-correlation of its first stretch, confirmed exact.
bool FindOffset(std::span<const int32_t> played, std::span<const int32_t> recorded, uint64_t search, size_t first,
                int64_t& offset)
{
    const size_t length = std::min<size_t>(1024, played.size() - first);
    double best = 0;
    bool found = false;
    for (size_t lag = 0; lag <= search && first + lag + length <= recorded.size(); ++lag) {
        double correlation = 0, energy = 0;
        for (size_t i = 0; i < length; ++i) {
            const double p = double(Value(played[first + i])), r = double(Value(recorded[first + lag + i]));
            correlation += p * r;
            energy += r * r;
        }
        if (energy <= 0)
            continue;
        const double score = correlation / std::sqrt(energy);
        if (!found || score > best) {
            best = score;
            offset = int64_t(lag);
            found = true;
        }
    }
    return found && best > 0;
}

} // namespace

Verdict JudgeRecording(std::span<const int32_t> played, std::span<const int32_t> recorded, const JudgeOptions& options)
{
    Verdict verdict;
    const size_t window = std::max<uint32_t>(options.anchorFrames, 4);
    const auto firstSound = std::find_if(played.begin(), played.end(), [](int32_t s) { return Value(s) != 0; });
    if (firstSound == played.end())
        return verdict;
    const size_t first = size_t(firstSound - played.begin());
    if (!FindOffset(played, recorded, options.searchFrames, first, verdict.offset))
        return verdict;
    verdict.found = true;
    const WindowIndex index(played, window);

    size_t s = first;
    size_t k = first + size_t(verdict.offset);
    while (k < recorded.size() && s < played.size()) {
        if (Value(recorded[k]) == Value(played[s])) {
            ++verdict.matchedFrames;
            ++k;
            ++s;
            continue;
        }
        // The recording parts here: it joins the signal again at the first
        // window that matches it somewhere. Silence the signal also has at
        // the expected place is no parting; other constant runs are no anchor.
        Discontinuity event{k, 0, 0};
        bool joined = false;
        size_t join = 0;
        size_t at = k;
        for (; at + window <= recorded.size(); ++at) {
            const size_t inserted = at - k;
            if (s + window <= played.size() && Same(recorded, at, played, s, window)) {
                join = s; // frames inserted, none of the signal's lost
                joined = true;
                break;
            }
            if (s + inserted + window <= played.size() && Same(recorded, at, played, s + inserted, window)) {
                join = s + inserted; // frames replaced
                joined = true;
                break;
            }
            if (!Constant(recorded, at, window) && index.Find(recorded, at, s + inserted, join)) {
                joined = true;
                break;
            }
        }
        if (!joined) {
            // What is left is too short to anchor or is nothing of the signal.
            if (at > k) {
                event.foreignFrames = at - k;
                verdict.foreignFrames += event.foreignFrames;
                verdict.events.push_back(event);
            }
            break;
        }
        event.foreignFrames = at - k;
        event.jump = int64_t(join) - int64_t(s);
        verdict.foreignFrames += event.foreignFrames;
        if (event.jump > 0)
            verdict.lostFrames += uint64_t(event.jump);
        else
            verdict.repeatedFrames += uint64_t(-event.jump);
        verdict.events.push_back(event);
        k = at;
        s = join;
    }
    verdict.finalOffset = int64_t(k) - int64_t(s);
    // Every recorded frame walked was held against the signal: those at their
    // place in it, and those that are no frame of it.
    verdict.comparedFrames = verdict.matchedFrames + verdict.foreignFrames;
    return verdict;
}

std::string PlainVerdict(uint64_t dropouts, uint64_t framesLost, uint64_t framesDiffering)
{
    std::string text;
    const auto add = [&](uint64_t count, const char* one, const char* many) {
        if (count != 0)
            text += (text.empty() ? "" : ", ") + std::to_string(count) + (count == 1 ? one : many);
    };
    add(dropouts, " dropout", " dropouts");
    add(framesLost, " frame lost", " frames lost");
    // Frames that differ only because a dropout moved the recording add nothing.
    if (dropouts == 0)
        add(framesDiffering, " frame differs", " frames differ");
    return text.empty() ? "OK" : text;
}

} // namespace Quavix::Judge
