// Judges a recording of a played signal without any help from the program
// that made it: it finds where the played signal starts in the recording by
// cross-correlation, then walks both sample by sample (exact 24-bit
// comparison) and, wherever they part, finds where the recording joins the
// played signal again. Each parting is an event: frames of the played signal
// that never came back (lost), frames that came back twice (repeated), and
// recorded frames that are no frame of the signal at all (silence inserted,
// stale or garbled data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quavix::Judge {

struct Discontinuity {
    uint64_t recordedFrame = 0; // where the recording parts from the signal
    uint64_t foreignFrames = 0; // recorded frames that match no frame of the signal
    int64_t jump = 0;           // > 0: frames lost; < 0: frames repeated
};

struct Verdict {
    bool found = false;     // the signal was found in the recording at all
    int64_t offset = 0;     // recorded frame of the played signal's frame 0, at the start
    int64_t finalOffset = 0;
    uint64_t comparedFrames = 0; // recorded frames held against the signal: matched and foreign
    uint64_t matchedFrames = 0;  // recorded frames equal to the signal's frame at their place
    uint64_t foreignFrames = 0;
    uint64_t lostFrames = 0;
    uint64_t repeatedFrames = 0;
    std::vector<Discontinuity> events;
};

struct JudgeOptions {
    // How far the offset is looked for, in recorded frames.
    uint64_t searchFrames = 96000;
    // Frames that must match exactly for the recording to count as joined.
    uint32_t anchorFrames = 32;
};

// Samples are 24-bit values left-justified in 32 bits (the low byte is
// ignored). The played signal is one channel as it went to the output; the
// recording the input that heard it.
Verdict JudgeRecording(std::span<const int32_t> played, std::span<const int32_t> recorded,
                       const JudgeOptions& options = {});

// The last line of a run for people: "OK" when nothing was lost or altered,
// else what was, as in "2 dropouts, 441 frames lost" (frames that came back
// altered, without a dropout, are added as "N frames differ").
std::string PlainVerdict(uint64_t dropouts, uint64_t framesLost, uint64_t framesDiffering = 0);

} // namespace Quavix::Judge
