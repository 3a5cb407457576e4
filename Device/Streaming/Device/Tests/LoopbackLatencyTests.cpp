// Round trip through the whole device: an ASIO client plays a ramp, the simulated ZQ5100
// sends what it receives straight back, and the client's input carries the ramp again. The
// delay between the two, counted in frames of the client's own input and output streams, is
// what the ASIO host compares with the input and output latencies the device reports.
#include "Device/Streaming/Device/UsbAudioDevice.h"
#include "Device/Streaming/Device/Tests/DeviceTestBench.h"

#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Platform::VirtualClockScope;

namespace {

using DeviceTest::kDriverKey;
using DeviceTest::TestContext;



// The 24-bit ramp the host plays: never zero, so the first frame that comes back is found.
int32_t Ramp(uint64_t frame, uint32_t channel)
{
    return static_cast<int32_t>((frame * 4 + channel + 1) & 0x7FFFFF);
}

// One ASIO handle of the control filter with the host behind it: the double-buffer protocol
// between the endpoint's periods and the host's buffer-done (two halves of B frames per
// direction, one 32-bit buffer per channel, each half serviced in chunks of at most the ring
// threshold), and a host that answers every buffer switch as soon as its event is signalled:
// it keeps the input half and fills the output half with the next B frames of the ramp.
class AsioHost final : public EndpointOwner {
public:
    static constexpr ULONG Channels = 4;

    AsioHost(ClientEndpointManager& manager, ULONG bufferFrames) : manager_(manager), bufferFrames_(bufferFrames)
    {
        for (auto* halves : {&input_, &output_})
            for (auto& half : *halves)
                half.assign(size_t(Channels) * bufferFrames, 0);
        // The host fills output half 1 before it starts the driver: silence here.
    }
    ~AsioHost() { Close(); }

    // Maps both buffer lists: the endpoint is created and configured.
    HRESULT Open()
    {
        endpoint_ = manager_.CreateAsioEndpoint(this);
        if (endpoint_ == nullptr)
            return E_OUTOFMEMORY;
        endpoint_->SetOutputSink(&manager_);
        manager_.GetStreamCaps(caps_);
        if (caps_.CaptureChannels.Count != Channels || caps_.RenderChannels.Count != Channels)
            return E_UNEXPECTED; // the buffers below are laid out for the product's four channels
        chunks_ = 1;
        for (ULONG f = bufferFrames_; caps_.RingThresholdFrames != 0 && f > caps_.RingThresholdFrames; f /= 2)
            chunks_ *= 2;
        return endpoint_->ConfigureChecked(caps_, bufferFrames_ / chunks_, 4, 0, 0);
    }
    void Close()
    {
        if (endpoint_ != nullptr)
            manager_.DestroyAsioEndpoint(endpoint_);
        endpoint_ = nullptr;
    }
    HRESULT Start()
    {
        inHalf_ = 0;
        inputChunk_ = chunks_ - 1;
        inputState_ = {2, 2};
        outHalf_ = 1;
        outputChunk_ = 0;
        outputReady_ = {0, 1};
        pendingOutputChunks_ = 0;
        doneToggle_ = 1;
        positionPending_ = true;
        const HRESULT hr = endpoint_->TransferBuffer(InputTransfer().data(), 0);
        if (hr < 0)
            return hr;
        return manager_.SetEndpointRunning(endpoint_, true);
    }
    HRESULT Stop() { return manager_.SetEndpointRunning(endpoint_, false); }

    // The host's buffer-switch thread: one switch per signalled half, in order.
    void RunHost()
    {
        while (true) {
            ULONG half;
            {
                std::lock_guard lock(signalledLock_);
                if (signalled_.empty())
                    return;
                half = signalled_.front();
                signalled_.pop_front();
            }
            const std::vector<int32_t>& in = input_[half];
            for (ULONG f = 0; f < bufferFrames_; ++f)
                for (ULONG c = 0; c < Channels; ++c)
                    Input.push_back(in[size_t(c) * bufferFrames_ + f] >> 8);
            std::vector<int32_t>& out = output_[half];
            for (ULONG c = 0; c < Channels; ++c)
                for (ULONG f = 0; f < bufferFrames_; ++f)
                    out[size_t(c) * bufferFrames_ + f] = int32_t(uint32_t(Ramp(outputFrames_ + f, c)) << 8);
            outputFrames_ += bufferFrames_;
            BufferDone();
        }
    }

    // The endpoint completed one input chunk (its lock is held).
    void OnBufferComplete(ClientEndpoint*) override
    {
        const ULONG chunkFrames = endpoint_->Stream().GetBufferFrames();
        bool halfComplete = false;
        if (++inputChunk_ == chunks_) {
            inputState_[inHalf_] = 1;
            inputChunk_ = 0;
            inHalf_ = 1 - inHalf_;
            halfComplete = true;
        }
        if (positionPending_) {
            manager_.AdvanceStreamPosition(&endpoint_->Stream(), chunkFrames);
            positionPending_ = false;
        }
        if (outputReady_[inHalf_])
            PlayOutputChunk();
        else
            ++pendingOutputChunks_;
        if (halfComplete) {
            // The event of the half now being filled: the host takes the other one.
            std::lock_guard lock(signalledLock_);
            signalled_.push_back(1 - inHalf_);
        }
        if (inputState_[inHalf_] == 1)
            return;
        inputState_[inHalf_] = 0;
        endpoint_->TransferBuffer(InputTransfer().data(), 0);
    }
    void OnConfigurationMismatch(ClientEndpoint*, ULONG) override { ++Mismatches; }
    void OnEvent(ClientEndpoint*, ULONG) override {}

    // Host input, frame after frame, channel after channel, as 24-bit values.
    std::vector<int32_t> Input;
    std::vector<HRESULT> ServiceResults;
    int Mismatches = 0;

private:
    ULONG ChunkFrames() const { return bufferFrames_ / chunks_; }
    // Where the next input chunk goes, per channel; the endpoint keeps the pointer to this list.
    std::array<uint8_t*, 32>& InputTransfer()
    {
        for (ULONG c = 0; c < Channels; ++c)
            inputTransfer_[c] = reinterpret_cast<uint8_t*>(input_[inHalf_].data() + size_t(c) * bufferFrames_ +
                                                           size_t(ChunkFrames()) * inputChunk_);
        return inputTransfer_;
    }
    void PlayOutputChunk()
    {
        std::array<const uint8_t*, 32> planes{};
        for (ULONG c = 0; c < Channels; ++c)
            planes[c] = reinterpret_cast<const uint8_t*>(output_[outHalf_].data() + size_t(c) * bufferFrames_ +
                                                         size_t(ChunkFrames()) * outputChunk_);
        ServiceResults.push_back(endpoint_->Service(planes.data()));
        if (++outputChunk_ == chunks_) {
            outputReady_[outHalf_] = 0;
            outputChunk_ = 0;
            outHalf_ = 1 - outHalf_;
        }
    }
    void BufferDone()
    {
        const ULONG t = doneToggle_;
        doneToggle_ = 1 - t;
        endpoint_->Lock();
        outputReady_[1 - t] = 1;
        while (outputReady_[outHalf_] && pendingOutputChunks_ > 0) {
            PlayOutputChunk();
            --pendingOutputChunks_;
        }
        inputState_[1 - t] = 2;
        if (!endpoint_->IsBelowBufferSize()) {
            inputState_[inHalf_] = 0;
            endpoint_->TransferBuffer(InputTransfer().data(), 0);
        }
        endpoint_->Unlock();
    }

    ClientEndpointManager& manager_;
    ClientEndpoint* endpoint_ = nullptr;
    AudioStreamerConfiguration caps_;
    const ULONG bufferFrames_;
    ULONG chunks_ = 1;
    std::array<std::vector<int32_t>, 2> input_, output_;
    std::array<uint8_t*, 32> inputTransfer_{};
    ULONG inHalf_ = 0, outHalf_ = 1, inputChunk_ = 0, outputChunk_ = 0, doneToggle_ = 1;
    std::array<ULONG, 2> inputState_{2, 2}, outputReady_{0, 1};
    LONG pendingOutputChunks_ = 0;
    bool positionPending_ = true;
    uint64_t outputFrames_ = 0;
    std::mutex signalledLock_;
    std::deque<ULONG> signalled_;
};

class LoopbackLatencyTest : public testing::TestWithParam<std::tuple<ULONG, ULONG, ULONG>> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey), STATUS_SUCCESS);
    }
    // The unit with its outputs wired to its inputs: what it receives comes back
    // after its own delay (its converters).
    void Plug()
    {
        simulated = std::make_unique<UsbSim::SimulatedZq5100>(
            UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback});
        usbHost.Attach(*simulated);
        ASSERT_EQ(CreateDevice(&context, context, &context, &context, kDriverKey, created), STATUS_SUCCESS);
        ASSERT_EQ(Passive([this] { return created.Device->StartDevice(); }), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (created.Device) {
            Passive([this] {
                created.Device->StopDevice(0);
                return 0;
            });
            Pump(5ms);
        }
        created.Reset();
        Settle();
        simulated.reset();
    }
    void Settle() { DeviceTest::Settle(); }
    // Moves time 1 ms at a time; after each step the host handles the buffer switches due.
    void Pump(std::chrono::milliseconds time, AsioHost* host = nullptr)
    {
        Platform::Testing::PumpVirtualTime(clock, time, [host] {
            if (host != nullptr)
                host->RunHost();
        });
    }
    template <class F>
    std::invoke_result_t<F> Passive(F call)
    {
        return DeviceTest::RunPassive(clock, std::move(call));
    }
    void SelectRate(ULONG rate)
    {
        AudioStreamerConfiguration caps;
        created.EndpointManager->GetStreamCaps(caps);
        ULONG id = caps.ConfigurationID;
        const ULONG index = created.Device->FindNearestRate(rate, &id);
        ASSERT_EQ(created.EndpointManager->SelectSampleRate(id, index), rate);
        Pump(50ms);
    }

    // Plays the ramp for a second and returns the round trip in frames: the host input frame
    // the ramp's first frame came back at. Every frame after it must be the ramp, bit for bit.
    void MeasureRoundTrip(ULONG bufferFrames, int64_t& roundTrip)
    {
        AsioHost host(*created.EndpointManager, bufferFrames);
        ASSERT_EQ(host.Open(), S_OK);
        ASSERT_EQ(Passive([&] { return host.Start(); }), S_OK);
        Pump(1000ms, &host);
        Passive([&] { return host.Stop(); });
        host.Close();

        EXPECT_TRUE(simulated->RenderErrors().empty());
        EXPECT_EQ(host.Mismatches, 0);
        for (HRESULT hr : host.ServiceResults)
            ASSERT_GE(hr, 0) << "every output chunk reached the mix ring";
        const std::vector<int32_t>& in = host.Input;
        const size_t frames = in.size() / AsioHost::Channels;
        size_t first = 0;
        while (first < frames && in[first * AsioHost::Channels] == 0)
            ++first;
        ASSERT_LT(first, frames) << "the ramp never came back";
        ASSERT_GT(frames - first, size_t(created.Device->GetSampleRate()) / 2);
        for (size_t f = first; f < frames; ++f)
            for (ULONG c = 0; c < AsioHost::Channels; ++c)
                ASSERT_EQ(in[f * AsioHost::Channels + c], Ramp(f - first, c)) << "host input frame " << f;
        roundTrip = int64_t(first);
    }

    VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController usbHost;
    TestContext context{usbHost.DeviceObject()};
    std::unique_ptr<UsbSim::SimulatedZq5100> simulated;
    CreatedDevice created;
};

// The host compensates its recordings by input + output latency, so that sum is what the loop
// is compared with. Counted in frames of the host's streams (switch n hands over input and
// output frames nB to (n + 1)B - 1) the loop is:
//   - two buffers of B frames, the double buffering: the endpoint is placed in the mix ring
//     where its first input period begins, and the output of switch n lands (n + 2) buffers
//     past that place, behind the half the host filled before the start and the first buffer
//     the endpoint's position is moved on by;
//   - (D + 1) packets of P frames: that place is ahead of the ring's reader by the D packets
//     the transport keeps in flight plus the one being filled (P is the rate's
//     MaxPacketFrames, D the callback delay);
//   - the unit's own delay, its converters: 4 USB frames from a render packet to the
//     capture packet that carries it back, which the product's latency offsets cover
//     (I and O frames, 2 ms each way).
// The reported input latency is B + I + D x P + P / 2 and the output latency B + O + P + P / 2: both
// carry half a packet for the packet granularity a sample meets on its way, which a loop
// counted in frames does not show. So the reported sum stays exactly two half packets above
// the measured round trip (one packet, about 1 ms), never below it. At 44.1 kHz the 44/45
// frame pattern of the packets can move the loop by one frame.
TEST_P(LoopbackLatencyTest, RoundTripIsTheReportedLatencyLessTwoHalfPackets)
{
    const auto [rate, bufferFrames, callbackDelay] = GetParam();
    Plug();
    SelectRate(rate);
    created.Device->SetCallbackDelay(callbackDelay);
    int64_t roundTrip = 0;
    MeasureRoundTrip(bufferFrames, roundTrip);

    ULONG input = 0, output = 0;
    ASSERT_EQ(created.Device->GetCallbackDelay(), callbackDelay) << "the delay the stream ran with";
    ASSERT_EQ(created.Device->GetLatencies(rate, bufferFrames, &input, &output), S_OK);
    ULONG id = 0;
    const ULONG index = created.Device->FindNearestRate(rate, &id);
    const int64_t packet = created.Device->GetConfigInterface()->GetAudioConfiguration()->MaxPacketFrames.at(index);
    const int64_t reported = int64_t(input) + output;
    const int64_t slack = rate % 1000 != 0 ? 1 : 0;
    const int64_t unitDelay = int64_t(UsbSim::Zq5100Options{}.loopbackDelayFrames) * rate / 1000;
    EXPECT_LE(std::abs(roundTrip - int64_t(2 * bufferFrames + (callbackDelay + 1) * packet) - unitDelay), slack)
        << "measured " << roundTrip;
    EXPECT_LE(std::abs(roundTrip - (reported - 2 * (packet / 2))), slack)
        << "measured " << roundTrip << ", reported " << input << " + " << output;
    EXPECT_LE(roundTrip, reported);
}

// Rate, buffer frames (1024 is serviced in two chunks), callback delay.
INSTANTIATE_TEST_SUITE_P(RatesBuffersAndDelays, LoopbackLatencyTest,
                         testing::Values(std::tuple{48000u, 256u, 3u}, std::tuple{44100u, 256u, 3u},
                                         std::tuple{48000u, 1024u, 3u}, std::tuple{48000u, 64u, 3u},
                                         std::tuple{48000u, 256u, 6u}, std::tuple{44100u, 128u, 8u}));

} // namespace
