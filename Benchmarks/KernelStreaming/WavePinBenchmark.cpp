// The cost of the wave pins in one 1 ms period: the driver on the simulated
// ZQ5100 (loopback, 48 kHz, virtual time) with a render pin playing and a
// capture pin recording through queued stream requests, against the same
// period with the device idle, and against a memcpy of the bytes the two pins
// move in a period. The difference between the first two is the pins' pass
// (request completion and resubmission, stream pointers, the pins' hand-over
// to the client manager); "period_share" reads each figure as a fraction of
// the 1 ms the period lasts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Device/Streaming/Device/Tests/DeviceTestBench.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/KsTestClient/PinStreamClient.h"
#include "Platform/Clock/Clock.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

using namespace std::chrono_literals;

namespace {

constexpr ULONG Rate = 48000;
constexpr ULONG BlockBytes = 8; // two 32-bit channels
constexpr ULONG PeriodFrames = Rate / 1000;

KSDATAFORMAT_WAVEFORMATEXTENSIBLE StereoFormat()
{
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, Rate, Rate * BlockBytes, BlockBytes, 32, 22};
    format.WaveFormat.wValidBitsPerSample = 24;
    format.WaveFormat.dwChannelMask = 3;
    format.WaveFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return format;
}

PKSFILTER OpenFilter(const GUID& category, std::u16string_view reference)
{
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(category)) {
        PKSFILTER filter = nullptr;
        if (published.ReferenceString == reference && NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &filter)))
            return filter;
    }
    return nullptr;
}

// The driver loaded on the device, with both pins open and, when `streaming`,
// running with 10 ms requests kept eight deep each way.
class PinRig {
public:
    explicit PinRig(bool streaming)
    {
        RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, DeviceTest::kDriverKey);
        simulated = std::make_unique<UsbSim::SimulatedZq5100>(
            UsbSim::Zq5100Options{.mode = UsbSim::AudioMode::Loopback});
        bus.Attach(*simulated);
        host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, DeviceTest::kDriverKey);
        host->Load();
        DeviceTest::RunPassive(clock, [&] { return host->PlugIn(bus.DeviceObject(), u"USB\\VID_2B7A&PID_0001\\1", &device); });
        renderFilter = OpenFilter(KSCATEGORY_RENDER, u"LINE12O");
        captureFilter = OpenFilter(KSCATEGORY_CAPTURE, u"LINE12I");
        const auto format = StereoFormat();
        Platform::Ks::CreatePin(renderFilter, 0, &format, sizeof format, &render);
        Platform::Ks::CreatePin(captureFilter, 0, &format, sizeof format, &capture);
        player = std::make_unique<PinStreamClient>(render, Rate / 100 * BlockBytes, 8);
        recorder = std::make_unique<PinStreamClient>(capture, Rate / 100 * BlockBytes, 8);
        player->SetSource([this](std::span<uint8_t> frame) {
            for (size_t at = 0; at + 4 <= frame.size(); at += 4, ++phase) {
                const auto sample = static_cast<int32_t>(std::sin(phase * 0.13) * 0x3FFFFF) << 8;
                std::memcpy(frame.data() + at, &sample, 4);
            }
            return ULONG(frame.size());
        });
        recorder->SetSink([this](std::span<const uint8_t> data) { recordedBytes += data.size(); });
        if (streaming) {
            player->Start();
            recorder->Start();
            DeviceTest::RunPassive(clock, [&] {
                Platform::Ks::SetPinState(render, KSSTATE_RUN);
                return Platform::Ks::SetPinState(capture, KSSTATE_RUN);
            });
            Step(200); // past the start of the stream
        }
    }
    ~PinRig()
    {
        player->Stop();
        recorder->Stop();
        DeviceTest::RunPassive(clock, [&] {
            Platform::Ks::CloseFilter(renderFilter);
            Platform::Ks::CloseFilter(captureFilter);
            host.reset();
            return 0;
        });
        DeviceTest::Settle();
        simulated.reset();
    }
    // Moves the device through `periods` periods of 1 ms.
    void Step(int periods)
    {
        for (int i = 0; i < periods; ++i) {
            clock.Advance(1ms);
            DeviceTest::Settle();
            KeFlushQueuedDpcs();
        }
    }
    Platform::VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController bus;
    std::unique_ptr<UsbSim::SimulatedZq5100> simulated;
    std::unique_ptr<Platform::Ks::DriverHost> host;
    PKSDEVICE device = nullptr;
    PKSFILTER renderFilter = nullptr;
    PKSFILTER captureFilter = nullptr;
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
    std::unique_ptr<PinStreamClient> player;
    std::unique_ptr<PinStreamClient> recorder;
    double phase = 0;
    uint64_t recordedBytes = 0;
};


// One period with both pins streaming.
void BM_WavePinsPeriod(benchmark::State& state)
{
    PinRig rig(true);
    const uint64_t before = rig.recordedBytes;
    for (auto _ : state)
        rig.Step(1);
    state.counters["recorded_bytes_per_period"] = double(rig.recordedBytes - before) / double(state.iterations());
    state.counters["period_share"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WavePinsPeriod)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same period with the pins open but stopped: the device and bus alone.
void BM_IdlePeriod(benchmark::State& state)
{
    PinRig rig(false);
    for (auto _ : state)
        rig.Step(1);
    state.counters["period_share"] = benchmark::Counter(double(state.iterations()) * 1e-3,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IdlePeriod)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The bytes both pins move in one period, copied once each.
void BM_MemcpyPeriodBytes(benchmark::State& state)
{
    std::vector<uint8_t> source(PeriodFrames * BlockBytes * 2, 0x5A);
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_MemcpyPeriodBytes);

} // namespace
