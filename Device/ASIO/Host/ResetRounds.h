// A host that makes its buffers again and again, as hosts do whenever the
// driver asks for a reset or the user changes a setting: each round makes
// the buffers and disposes of them, and now and then it starts them and
// waits for the first buffer switch before it stops. What a long-running
// host does to the driver, and to the driver service behind it, in a short
// time. ASIO callbacks carry no context: one run at a time per process, and
// none beside a session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Asio/Asio.h"

namespace Quavix::Host {

struct ResetRoundsOptions {
    uint32_t rounds = 100;
    // A start costs the device a restart of its stream (over a hundred
    // milliseconds): only every hundredth round streams by default. 0: none.
    uint32_t streamEvery = 100;
    int32_t bufferSize = 0;    // 0: the driver's preferred size
    std::vector<int32_t> outputs{0, 1, 2, 3};
    std::vector<int32_t> inputs{0, 1, 2, 3};
};

struct ResetRoundsSummary {
    uint32_t rounds = 0;   // rounds done, the first failure excluded
    uint32_t streamed = 0; // of them, rounds that streamed
    double millisecondsPerRound = 0;
    std::string error; // what failed, which ended the run
};

ResetRoundsSummary RunResetRounds(IASIO& driver, const ResetRoundsOptions& options);

} // namespace Quavix::Host
