/*
 * Rebuilds the path from a USB frame to each host callback out of a flat latency trace, then
 * prints where the time went. FollowSwitches reads the records once, in order, and hands what it
 * knows forward: the latest DPC is copied into an event's setting, the setting into a thread's
 * wake, and the wake into the hops of a switch. DescribeSwitchChain turns those hops into
 * percentiles and blames one hop for each late switch.
 */
#include "Device/ASIO/Host/SwitchChainReport.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>

#include "Device/ASIO/Host/Percentile.h"

namespace Quavix::Host {

namespace {

using Platform::LatencyTrace::Point;
using Platform::LatencyTrace::Record;

// Marks a time not seen yet. It must not enter a subtraction, which could overflow.
constexpr int64_t kNone = INT64_MIN;

// A copy of the DPC's times as they stood when the event was set, so that later DPCs do not change
// them.
struct EventSetting {
    int64_t timeNs = kNone;
    int64_t frameEndNs = kNone; // the frame the DPC before the setting handled
    int64_t timerNs = kNone;    // when the frame timer expired for that frame
    int64_t dpcStartNs = kNone;
    bool outsideDpc = false;
};

struct Wake {
    int64_t timeNs = kNone;
    EventSetting setting;
};

double Us(int64_t ns)
{
    return double(ns) / 1000.0;
}

} // namespace

std::vector<SwitchHops> FollowSwitches(const std::vector<Record>& records)
{
    std::vector<SwitchHops> hops;
    int64_t dpcStart = kNone, dpcFrameEnd = kNone, dpcEnd = kNone, dpcTimer = kNone;
    std::unordered_map<int64_t, int64_t> expiries; // by due time, pruned as frames pass
    std::unordered_map<int64_t, EventSetting> lastSetting;  // by event
    std::unordered_map<uint32_t, Wake> lastWake;             // by thread
    std::unordered_map<uint32_t, std::pair<size_t, int64_t>> pendingSwitch; // by thread: the switch awaiting its end
    for (const Record& r : records) {
        switch (r.point) {
        case Point::TimerExpired:
            expiries[r.value] = r.timeNs;
            break;
        case Point::FrameDpcStart: {
            dpcStart = r.timeNs;
            dpcFrameEnd = r.value;
            const auto expiry = expiries.find(r.value);
            // Without a recorded expiry the DPC's own start stands in, which makes frameToTimerUs
            // equal to frameToDpcUs.
            dpcTimer = expiry != expiries.end() ? expiry->second : r.timeNs;
            std::erase_if(expiries, [&](const auto& e) { return e.first <= r.value; });
            break;
        }
        case Point::FrameDpcEnd:
            dpcEnd = r.timeNs;
            break;
        case Point::EventSet:
            // The setting lies outside the DPC when the latest DPC has already ended. For a DPC
            // from 1000 to 1400, an event at 1200 still sees the previous end and counts as
            // inside; one at 1500 counts as outside, yet is measured from that same DPC.
            lastSetting[r.value] = {r.timeNs, dpcFrameEnd, dpcTimer, dpcStart, dpcEnd >= dpcStart};
            break;
        case Point::WaitWoken: {
            // Only waits on events count: the thread also takes mutexes on
            // its way to the callback.
            if (const auto found = lastSetting.find(r.value); found != lastSetting.end())
                lastWake[r.thread] = {r.timeNs, found->second};
            break;
        }
        case Point::HostSwitch: {
            const auto wake = lastWake.find(r.thread);
            // A setting made before the first DPC has no frame to measure from. The DPC's times
            // are set together, so testing the frame's end covers them all.
            if (wake == lastWake.end() || wake->second.setting.frameEndNs == kNone)
                break;
            const Wake& w = wake->second;
            // With the frame's end at 0 us, timer 50, DPC 80, event 100, wake 150 and callback
            // 160, the hops are 80, 20, 50 and 10, total 160. The timer's 50 is part of the first
            // 80 and is not added again.
            SwitchHops h;
            h.frameToTimerUs = Us(w.setting.timerNs - w.setting.frameEndNs);
            h.frameToDpcUs = Us(w.setting.dpcStartNs - w.setting.frameEndNs);
            h.dpcToEventUs = Us(w.setting.timeNs - w.setting.dpcStartNs);
            h.eventToWakeUs = Us(w.timeNs - w.setting.timeNs);
            h.wakeToSwitchUs = Us(r.timeNs - w.timeNs);
            h.totalUs = Us(r.timeNs - w.setting.frameEndNs);
            h.eventOutsideDpc = w.setting.outsideDpc;
            // Keeps an index, not a pointer, because hops may move its entries as it grows. The
            // size before the push is the new entry's index.
            pendingSwitch[r.thread] = {hops.size(), r.timeNs};
            hops.push_back(h);
            // A wake answers one switch only.
            lastWake.erase(wake);
            break;
        }
        case Point::SwitchDone: {
            const auto pending = pendingSwitch.find(r.thread);
            if (pending == pendingSwitch.end())
                break;
            // A switch whose end is not in the trace keeps switchToDoneUs at 0.
            hops[pending->second.first].switchToDoneUs = Us(r.timeNs - pending->second.second);
            pendingSwitch.erase(pending);
            break;
        }
        }
    }
    return hops;
}

std::string DescribeSwitchChain(const std::vector<SwitchHops>& hops, double lateUs)
{
    static constexpr std::array<const char*, 5> kNames{"frame end -> frame DPC", "frame DPC -> half's event",
                                                       "event -> buffer-switch thread awake",
                                                       "awake -> host's callback", "callback + answer to driver"};
    // The order must match kNames. Values 0 to 3 add up to totalUs; value 4 comes after the
    // callback and is outside that total.
    auto hop = [](const SwitchHops& h, size_t i) {
        const std::array<double, 5> values{h.frameToDpcUs, h.dpcToEventUs, h.eventToWakeUs, h.wakeToSwitchUs,
                                           h.switchToDoneUs};
        return values[i];
    };
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "Switch chain (%zu switches followed back to their frame), us:\n", hops.size());
    out += line;
    auto row = [&](const char* name, const std::vector<double>& values) {
        // Percentile works on its own copy. With 10 switches the median is the sixth smallest
        // value, and p90 and p99 are both the largest. Without switches the row shows zeros, and
        // the maximum is not dereferenced.
        std::snprintf(line, sizeof line, "  %-38s median %8.1f  p90 %8.1f  p99 %8.1f  max %9.1f\n", name,
                      Percentile(values, 0.5), Percentile(values, 0.9), Percentile(values, 0.99),
                      values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
        out += line;
    };
    auto column = [&](auto field) {
        std::vector<double> values;
        for (const SwitchHops& h : hops)
            values.push_back(field(h));
        return values;
    };
    for (size_t i = 0; i < kNames.size(); ++i) {
        row(kNames[i], column([&](const SwitchHops& h) { return hop(h, i); }));
        if (i == 0)
            row("  of which frame end -> timer expiry", column([](const SwitchHops& h) { return h.frameToTimerUs; }));
    }
    row("frame end -> callback", column([](const SwitchHops& h) { return h.totalUs; }));
    size_t outside = 0;
    for (const SwitchHops& h : hops)
        outside += h.eventOutsideDpc;
    std::snprintf(line, sizeof line, "  events set outside the frame DPC: %zu\n", outside);
    out += line;

    std::vector<const SwitchHops*> late;
    std::array<size_t, 5> blamed{};
    for (const SwitchHops& h : hops) {
        if (h.totalUs < lateUs)
            continue;
        late.push_back(&h);
        size_t worst = 0;
        // Only the four hops before the callback can be blamed. On a tie the earlier one keeps the
        // blame: 80, 20, 50 and 10 count against the frame DPC, as would 80, 80, 50 and 10.
        for (size_t i = 1; i < 4; ++i)
            if (hop(h, i) > hop(h, worst))
                worst = i;
        ++blamed[worst];
    }
    std::snprintf(line, sizeof line, "  %zu switches later than %.0f us after their frame; the hop that took most:\n",
                  late.size(), lateUs);
    out += line;
    for (size_t i = 0; i < 4; ++i) {
        std::snprintf(line, sizeof line, "    %-38s %zu\n", kNames[i], blamed[i]);
        out += line;
    }
    // Latest first, so the lines below show at most the ten worst, each as a total and the four
    // hops that make it up.
    std::sort(late.begin(), late.end(), [](const SwitchHops* a, const SwitchHops* b) { return a->totalUs > b->totalUs; });
    for (size_t n = 0; n < std::min<size_t>(10, late.size()); ++n) {
        const SwitchHops& h = *late[n];
        std::snprintf(line, sizeof line, "    %9.1f = %8.1f + %8.1f + %8.1f + %8.1f%s\n", h.totalUs, h.frameToDpcUs,
                      h.dpcToEventUs, h.eventToWakeUs, h.wakeToSwitchUs, h.eventOutsideDpc ? " (event outside DPC)" : "");
        out += line;
    }
    return out;
}

} // namespace Quavix::Host
