// The USB device core with its completions and timer DPCs spread over two
// processors while other "processors" ask it to start, stop and restart from
// dispatch level: built and run under ThreadSanitizer as well.
#include "Device/Streaming/Core/Tests/CoreTestBench.h"

#include <atomic>
#include <random>

using namespace CoreTesting;

namespace {

class CoreStressTest : public CoreTest {
protected:
    CoreStressTest() : processors_(Platform::Kernel::ProcessorCount())
    {
        Platform::Kernel::SetProcessorCount(std::max(processors_, 2u));
    }
    ~CoreStressTest() override { Platform::Kernel::SetProcessorCount(processors_); }

private:
    unsigned processors_;
};

TEST_F(CoreStressTest, RequestsFromTwoProcessorsWhileAudioAndMidiStream)
{
    Plug();
    ConfigureAndSetUpStreamer();
    FakeMidiSink sink;
    core->MidiScheduler().SetSink(&sink);
    std::shared_ptr<void> unsetSink(nullptr, [this](void*) { core->MidiScheduler().SetSink(nullptr); });
    ASSERT_EQ(core->MidiScheduler().SetConfiguration(MidiPorts(5, {0, 3125, 0})), S_OK);
    core->SetMidiConfiguration(MidiPorts(5, {0, 3125, 0}));
    Request(StreamRequestKind::Start);
    Pump(HoldoffMs * 1ms + 100ms);
    Passive([this] {
        core->SetMidiStreaming(1);
        return 0;
    });
    ASSERT_TRUE(core->Streaming);

    std::atomic<bool> stop{false};
    std::atomic<int> callsOf[3] = {0, 0, 0}; // by seed
    auto requester = [&](unsigned seed) {
        std::mt19937 rng(seed);
        while (!stop) {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            switch (rng() % 6) {
            case 0:
                core->RequestStreaming(StreamRequestKind::Restart, false);
                break;
            case 1:
                core->RequestStreaming(StreamRequestKind::Start, false);
                break;
            case 2:
                core->SetAudioStreaming(1);
                break;
            case 3: {
                // One submitting client: the fake sink keeps one parse state for all.
                if (seed != 1)
                    break;
                const uint8_t note[] = {0x90, static_cast<uint8_t>(rng() & 0x7F), 0x40};
                int client = 0;
                core->MidiScheduler().Enqueue(5, rng() % 3, 0, note, sizeof note, &client);
                break;
            }
            default:
                core->RequestMidi(1, false);
                break;
            }
            KeLowerIrql(old);
            ++callsOf[seed];
            for (int i = rng() % 64; i > 0; --i)
                std::this_thread::yield();
        }
    };
    std::thread a(requester, 1), b(requester, 2);
    Pump(400ms);
    // Time moves on until both have asked a while as the stream runs, however late a busy
    // machine lets them start: the frames of virtual time take little real time.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while ((callsOf[1] < 200 || callsOf[2] < 200) && std::chrono::steady_clock::now() < limit)
        Pump(10ms);
    stop = true;
    a.join();
    b.join();
    EXPECT_GE(callsOf[1].load(), 200);
    EXPECT_GE(callsOf[2].load(), 200);

    // Whatever is pending, teardown ends streaming and leaves nothing in flight.
    Pump(300ms);
    EXPECT_TRUE(core->Streaming);
    Passive([this] {
        core->StopAll(6);
        return 0;
    });
    Pump(20ms);
    EXPECT_FALSE(core->GetTransport().Running);
    EXPECT_EQ(core->GetTransport().Iso.OutstandingTransfers(), 0);
}

} // namespace
