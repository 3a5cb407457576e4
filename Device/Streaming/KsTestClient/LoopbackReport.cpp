#include "Device/Streaming/KsTestClient/LoopbackReport.h"

#include <algorithm>

#include "Device/ASIO/Judge/RecordingJudge.h"
#include "Platform/Format/Format.h"

LoopbackReport DescribeLoopback(std::span<const int32_t> played, uint64_t lead, std::span<const int32_t> recorded,
                                double rate)
{
    LoopbackReport report;
    const uint64_t total = played.size() - std::min<uint64_t>(lead, played.size());
    const Quavix::Judge::Verdict judged = Quavix::Judge::JudgeRecording(played, recorded);
    if (!judged.found) {
        report.Text = Platform::Format("Recorded: %zu frames; the signal did not come back\n"
                                       "Verdict: the signal did not come back\n",
                                       recorded.size());
        return report;
    }
    // The judge gives where the played signal's frame 0 was heard.
    const int64_t returned = judged.offset + int64_t(lead);
    report.Text += Platform::Format("Recorded: %zu frames; the signal came back after %lld frames (%.2f ms, counted "
                                    "from the capture start)\n",
                                    recorded.size(), static_cast<long long>(returned), 1000.0 * double(returned) / rate);
    // A frame that came back twice matched twice: it counts once.
    const uint64_t matched =
        std::min(total, judged.matchedFrames - std::min(judged.matchedFrames, judged.repeatedFrames));
    report.Text += Platform::Format("Bit-exact: %llu of %llu frames%s\n", static_cast<unsigned long long>(matched),
                                    static_cast<unsigned long long>(total), matched == total ? " (all)" : "");
    // Where the recording stood in the signal when it parted from it.
    int64_t offset = returned;
    for (const Quavix::Judge::Discontinuity& event : judged.events) {
        const int64_t signalFrame = int64_t(event.recordedFrame) - offset;
        std::string what;
        if (event.jump > 0)
            what = std::to_string(event.jump) + " frames lost";
        else if (event.jump < 0)
            what = std::to_string(-event.jump) + " frames repeated";
        if (event.foreignFrames > 0)
            what += (what.empty() ? "" : ", ") + std::to_string(event.foreignFrames) +
                    " frames in their place that are no part of the signal";
        report.Text += Platform::Format("Dropout at frame %lld of the signal (recorded frame %llu): %s\n",
                                        static_cast<long long>(signalFrame),
                                        static_cast<unsigned long long>(event.recordedFrame), what.c_str());
        offset += int64_t(event.foreignFrames) - event.jump;
    }
    // Frames of the signal the recording never reached are lost too: the walk
    // through the signal moved one frame per match and by each jump.
    const int64_t walked = int64_t(judged.matchedFrames + judged.lostFrames) - int64_t(judged.repeatedFrames);
    const uint64_t lost = judged.lostFrames + uint64_t(std::max<int64_t>(0, int64_t(total) - walked));
    report.Exact = judged.events.empty() && lost == 0 && matched == total;
    report.Text += "Verdict: " + Quavix::Judge::PlainVerdict(judged.events.size(), lost) + "\n";
    return report;
}
