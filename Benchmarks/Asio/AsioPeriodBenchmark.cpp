// What one period costs on the ASIO side. The buffer switch: the driver's
// period event wakes the buffer-switch thread, which calls the host; the host
// answers with an event, so one round is event -> host call -> event. Its
// baseline is the same round between two plain threads on the same events.
// The control protocol: the requests a period sends to the kernel driver's
// control filter (the sample position and the report of the finished half,
// with the notification read when the report is refused), against a memcpy
// of one period of eight channels.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/ASIO/Common/DeviceRecord.h"
#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/HalcyraASIO.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Host/SimulatedRig.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"

namespace {

using Quavix::HalcyraASIOTestAccess;

// A device side that answers every request at once.
class InstantStream final : public Quavix::DriverStream {
public:
    bool IsOpen() override { return true; }
    bool SetEvents(HANDLE, HANDLE) override { return true; }
    bool ReleaseEvents() override { return true; }
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool SamplePosition(uint64_t& position) override { return position = 0, true; }
    bool BufferDone(uint32_t) override { return true; }
    bool NotificationFlags(uint32_t& flags) override { return flags = 0, true; }
    bool PreferredBufferSize(int32_t& frames) override { return frames = 64, true; }
};

HANDLE hostAnswer = nullptr;
void HostBufferSwitch(int32_t, int32_t)
{
    SetEvent(hostAnswer);
}
int32_t HostMessage(int32_t, int32_t, void*, double*)
{
    return 0;
}

// The partner of the baseline: answers every ping with a pong.
struct PingPong {
    HANDLE ping = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner{[this] {
        while (WaitForSingleObject(ping, INFINITE) == WAIT_OBJECT_0 && !stop)
            SetEvent(pong);
    }};
    ~PingPong()
    {
        stop = true;
        SetEvent(ping);
        partner.join();
        CloseHandle(ping);
        CloseHandle(pong);
    }
    void Round()
    {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
};

void BM_PeriodEventToBufferSwitch(benchmark::State& state)
{
    Platform::RegistryScope registry;
    Quavix::ForgetCachedFamilyValues();
    Quavix::FamilyValues values;
    values.deviceInterfaceLib = "Missing.dll";
    Quavix::WriteFamilyValues(values);
    {
        Quavix::Testing::DriverPointer driver = Quavix::Testing::MakeDriver();
        InstantStream stream;
        HalcyraASIOTestAccess::UseStream(*driver, &stream);
        ASIOCallbacks callbacks{&HostBufferSwitch, nullptr, &HostMessage, nullptr};
        HalcyraASIOTestAccess::PrepareStreaming(*driver, &callbacks, 64, false);
        hostAnswer = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (driver->start() != ASE_OK) {
            state.SkipWithError("the driver did not start");
            return;
        }
        const std::array<HANDLE, 2> events = HalcyraASIOTestAccess::BufferEvents(*driver);
        uint32_t half = 1;
        PingPong baseline;
        BenchCommon::Against(
            state,
            [&] {
                SetEvent(events[half]);
                WaitForSingleObject(hostAnswer, INFINITE);
                half ^= 1;
            },
            [&] { baseline.Round(); }, 256);
        driver->stop();
        CloseHandle(hostAnswer);
    }
    Quavix::ForgetCachedFamilyValues();
}
BENCHMARK(BM_PeriodEventToBufferSwitch)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ControlProtocolPerPeriod(benchmark::State& state)
{
    Platform::RegistryScope registry;
    Quavix::ForgetCachedFamilyValues();
    Quavix::FamilyValues values;
    std::string folder = TESSARC_LIBRARY_DIR;
    for (char& c : folder)
        c = c == '/' ? '\\' : c;
    values.softwarePath = folder;
    values.deviceInterfaceLib = "Tessarc.dll";
    Quavix::WriteFamilyValues(values);
    {
        Quavix::Host::SimulatedRig rig;
        std::string error;
        if (!rig.Start(error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::unique_ptr<Quavix::DeviceRecord> records[1] = {
            std::make_unique<Quavix::DeviceRecord>(Quavix::DeviceInterfaceLibPath().c_str())};
        records[0]->path = rig.ControlFilterPath();
        if (!records[0]->Open()) {
            state.SkipWithError("the control filter does not open");
            return;
        }
        const int32_t current = 0;
        Quavix::RecordStream stream(records, current);
        std::vector<int32_t> from(64 * 8, 7);
        std::vector<int32_t> to(64 * 8);
        uint32_t half = 0;
        BenchCommon::Against(
            state,
            [&] {
                uint64_t position = 0;
                stream.SamplePosition(position);
                if (!stream.BufferDone(half)) {
                    uint32_t flags = 0;
                    stream.NotificationFlags(flags);
                }
                half ^= 1;
                benchmark::DoNotOptimize(position);
            },
            [&] {
                std::memcpy(to.data(), from.data(), from.size() * sizeof(int32_t));
                benchmark::ClobberMemory();
            });
        records[0]->Close();
    }
    Quavix::ForgetCachedFamilyValues();
}
BENCHMARK(BM_ControlProtocolPerPeriod)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
