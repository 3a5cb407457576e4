// Stream requests under concurrency: requests are completed by a driver thread
// walking the leading edge, cancelled by another thread and stopped by a
// third, all at once. Every request must complete exactly once (a second
// completion stops the process) and none may be left behind.
#include "Platform/KS/Tests/StreamingPinBench.h"

#include <atomic>
#include <thread>

namespace {

using namespace StreamingBench;

class KsStreamingStressTest : public StreamingFixture {};

TEST_F(KsStreamingStressTest, CompletionCancelAndStopRaceWithoutLosingOrRepeatingARequest)
{
    constexpr int Rounds = 40;
    constexpr size_t PerRound = 24;
    for (int round = 0; round < Rounds; ++round) {
        std::vector<std::unique_ptr<Request>> requests;
        for (size_t i = 0; i < PerRound; ++i) {
            requests.push_back(std::make_unique<Request>(2, 16));
            ASSERT_EQ(Submit(render, *requests.back()), STATUS_PENDING);
        }
        ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_PAUSE), STATUS_SUCCESS);
        std::atomic<bool> go{false};
        // The driver: takes frames at the edge, holds each in a clone for a moment, lets it go.
        std::thread driver([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < int(PerRound) * 2; ++i) {
                PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_LOCKED);
                if (edge == nullptr)
                    break;
                PKSSTREAM_POINTER clone = nullptr;
                const bool cloned = NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone));
                KsStreamPointerAdvanceOffsets(edge, edge->OffsetIn.Remaining, 0, TRUE);
                if (KsPinGetLeadingEdgeStreamPointer(render, KSSTREAM_POINTER_STATE_UNLOCKED) != nullptr)
                    KsStreamPointerUnlock(edge, FALSE);
                if (cloned)
                    KsStreamPointerDelete(clone);
            }
        });
        std::thread canceller([&] {
            while (!go.load())
                std::this_thread::yield();
            for (size_t i = 0; i < PerRound; i += 2)
                IoCancelIrp(requests[i]->Irp);
        });
        go = true;
        driver.join();
        canceller.join();
        ASSERT_EQ(Platform::Ks::SetPinState(render, KSSTATE_STOP), STATUS_SUCCESS);
        for (const auto& request : requests)
            ASSERT_EQ(request->Completions, 1) << "round " << round;
        ASSERT_EQ(Platform::Ks::PendingStreamRequests(render), 0u);
    }
}

} // namespace
