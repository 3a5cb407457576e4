// What the driver tests share: the driver loaded by the host on the simulated
// ZQ5100 in virtual time, with passive-level calls that wait for the bus run
// on a thread of their own while time moves.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Device/Streaming/Device/Tests/DeviceTestBench.h"
#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Device/Streaming/Driver/MidiFilterFactory.h"
#include "Device/Streaming/Driver/StreamFilter.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsHost.h"
#include "Platform/KS/KsStreaming.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <gtest/gtest.h>

namespace DriverTest {

inline const std::u16string kFamilyKey =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";

// One stream request of a test's client on a pin: a one-frame header over data of its own, the
// IRP that carries it, and what its completions reported. The IRP is kept, so the request can
// be sent again, and freed with the request.
template <class Sample>
struct PinRequest {
    PinRequest(size_t samples, ULONG frameExtent, ULONG dataUsed) : Data(samples, 0)
    {
        Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, frameExtent, dataUsed, Data.data(), 0, 0};
        Irp = IoAllocateIrp(1, FALSE);
        IoSetCompletionRoutine(Irp, Completed, this, TRUE, TRUE, TRUE);
    }
    ~PinRequest() { IoFreeIrp(Irp); }
    PinRequest(const PinRequest&) = delete;
    PinRequest& operator=(const PinRequest&) = delete;

    NTSTATUS Submit(PKSPIN pin) { return Platform::Ks::SubmitStreamRequest(pin, Irp, {&Header, 1}); }

    KSSTREAM_HEADER Header{};
    std::vector<Sample> Data;
    PIRP Irp = nullptr;
    int Completions = 0;
    NTSTATUS Status = STATUS_PENDING;

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* request = static_cast<PinRequest*>(context);
        ++request->Completions;
        request->Status = irp->IoStatus.Status;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

class DriverBench : public testing::Test {
protected:
    template <class F>
    auto Passive(F call)
    {
        return DeviceTest::RunPassive(clock, std::move(call));
    }

    void SetUp() override
    {
        ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, DeviceTest::kDriverKey), STATUS_SUCCESS);
        std::u16string driverName = u"ZQ5100";
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kFamilyKey.c_str(), u"DriverName", REG_SZ,
                                        driverName.data(), ULONG((driverName.size() + 1) * 2)),
                  STATUS_SUCCESS);
        simulated = std::make_unique<UsbSim::SimulatedZq5100>(DeviceOptions());
        usbHost.Attach(*simulated);
        host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, DeviceTest::kDriverKey);
        ASSERT_EQ(host->Load(), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        if (host)
            Passive([this] {
                host.reset();
                return 0;
            });
        DeviceTest::Settle();
        simulated.reset();
    }

    // The simulated device a test plugs in.
    virtual UsbSim::Zq5100Options DeviceOptions() const { return {}; }

    NTSTATUS PlugIn()
    {
        return Passive([this] { return host->PlugIn(usbHost.DeviceObject(), u"USB\\VID_2B7A&PID_0001\\1", &device); });
    }
    DeviceContext& Context() { return *DeviceContext::FromDevice(device); }

    // The published interfaces of a category, by reference string.
    static std::vector<std::u16string> References(const GUID& category)
    {
        std::vector<std::u16string> references;
        for (const auto& published : Platform::Ks::ListDeviceInterfaces(category))
            references.push_back(published.ReferenceString);
        return references;
    }
    static std::u16string LinkOf(const GUID& category, std::u16string_view reference)
    {
        for (const auto& published : Platform::Ks::ListDeviceInterfaces(category))
            if (published.ReferenceString == reference)
                return published.SymbolicLink;
        return {};
    }
    // Opens the published audio filter with this reference string.
    PKSFILTER Open(const GUID& category, std::u16string_view reference)
    {
        PKSFILTER filter = nullptr;
        EXPECT_EQ(Platform::Ks::OpenFilter(LinkOf(category, reference), &filter), STATUS_SUCCESS) << "no filter";
        return filter;
    }

    Platform::VirtualClockScope clock;
    Platform::RegistryScope registry;
    Usb::SimulatedHostController usbHost;
    std::unique_ptr<UsbSim::SimulatedZq5100> simulated;
    std::unique_ptr<Platform::Ks::DriverHost> host;
    PKSDEVICE device = nullptr;
};

// The driver with the simulated device plugged in and its MIDI filter open.
class MidiFilterBench : public DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        for (const auto& published : Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO)) {
            PKSFILTER opened = nullptr;
            if (!NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &opened)))
                continue;
            if (filter == nullptr && MidiFilterFactory::FromObject(opened) != nullptr)
                filter = opened;
            else
                Platform::Ks::CloseFilter(opened);
        }
        ASSERT_NE(filter, nullptr) << "no MIDI filter was published";
    }
    void TearDown() override
    {
        Passive([this] {
            if (filter != nullptr)
                Platform::Ks::CloseFilter(filter);
            return 0;
        });
        DriverBench::TearDown();
    }
    PKSFILTER filter = nullptr;
};

// A control filter's client as the device context sees it.
class FakeControlClient : public ControlFilterClient {
public:
    FakeControlClient() { KeInitializeEvent(&event, SynchronizationEvent, FALSE); }
    PKEVENT NotificationEvent() override
    {
        ++signals;
        return &event;
    }
    bool IsEndpointRunning() override { return running; }
    void ApplyBufferFlags(ULONG bits) override { flags |= bits; }
    void OnSampleRateChanged(ULONG value) override { rate = value; }

    KEVENT event;
    int signals = 0;
    bool running = false;
    ULONG flags = 0;
    ULONG rate = 0;
};

// A wave pin's context as its filter sees it.
class FakePin : public StreamPin {
public:
    bool IsRunning() override { return running; }
    bool running = false;
};

} // namespace DriverTest
