// libTessarc.so over the driver: the driver loaded in this test on the
// simulated ZQ5100, the library reaching it through the program's device
// files, as the panel does. The unit is found through its published control
// filter, its rate written through the library changes the driver and the
// device, a change made through another handle and the unplugging are
// reported on the library's thread, and the library's handles go with it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/Driver/ControlClient.h"
#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

using namespace HY;

namespace {

const std::string kLibraryFile = std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so";

struct Item {
    std::thread::id thread;
    int32_t id;
    VariantBase value;
};

class TessarcDriverTest : public DriverTest::DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        const std::u16string path(kLibraryFile.begin(), kLibraryFile.end());
        binding_ = std::make_unique<TessarcInterface>(path.c_str());
        ASSERT_TRUE(binding_->IsLoaded());
        void* handle = dlopen(kLibraryFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr);
        control_ = reinterpret_cast<Tessarc::TestControlEntryPoint>(dlsym(handle, Tessarc::kTestControlEntryPoint))();
        dlclose(handle);
    }

    void TearDown() override
    {
        if (binding_) {
            Passive([this] {
                binding_->DisconnectDevice(&device_);
                // The last binding releases the library, which closes its handles.
                binding_.reset();
                return 0;
            });
            if (device != nullptr && !host->Devices().empty()) {
                EXPECT_EQ(Platform::Ks::OpenFilterCount(device), 0u);
            }
        }
        DriverBench::TearDown();
    }

    static void OnReport(void* context, const VariantBase*, VariantBase* values)
    {
        auto* self = static_cast<TessarcDriverTest*>(context);
        const auto& list = static_cast<const ParamDescriptorsT<VariantBase>&>(*values);
        std::lock_guard lock(self->mutex_);
        for (uint32_t i = 0; i < list.GetElementCount(); ++i) {
            Item item{std::this_thread::get_id(), 0, {}};
            VariantBase descriptor;
            list.GetDescriptor(i, item.value, item.id, descriptor);
            self->items_.push_back(std::move(item));
        }
    }

    void FindAndConnect()
    {
        VariantBase devices;
        ASSERT_EQ(Passive([&] { return binding_->FindDevices(nullptr, 0, &devices); }), 0);
        ASSERT_EQ(devices.GetElementCount(), 1u);
        devices.GetAt(0, device_);
        ASSERT_EQ(device_.GetType(), VariantKind::Text);
        EXPECT_STREQ(device_.GetText(), "ZQ5100 1");
        ASSERT_EQ(Passive([&] { return binding_->ConnectDevice(&device_, &OnReport, this); }), 0);
        const std::vector<Item> connected = Reported(-2);
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_TRUE(connected[0].value.ToBool());
    }

    // The items reported so far for one parameter, in order; the others are dropped.
    std::vector<Item> Reported(int32_t id)
    {
        control_->WaitUntilDelivered();
        std::lock_guard lock(mutex_);
        std::vector<Item> found;
        for (Item& item : items_) {
            if (item.id == id)
                found.push_back(std::move(item));
        }
        items_.clear();
        return found;
    }

    int32_t Get(int32_t id, VariantBase& value)
    {
        ParamDescriptorT<VariantBase> descriptor;
        descriptor.id = id;
        return Passive([&] { return binding_->GetParamValue(&device_, &descriptor, &value); });
    }

    int32_t Set(int32_t id, const VariantBase& value)
    {
        ParamDescriptorT<VariantBase> descriptor;
        descriptor.id = id;
        return Passive([&] { return binding_->SetParamValue(&device_, &descriptor, &value); });
    }

    static VariantBase Number(double value)
    {
        VariantBase v;
        v.Set(value);
        return v;
    }

    // Sets the rate through a control-filter handle of the test's own, as another program would.
    NTSTATUS SetRateAsAnotherProgram(ULONG rate)
    {
        return Passive([&] {
            const std::vector<std::string> devices = ControlCalls::ListDevices();
            if (devices.size() != 1)
                return STATUS_NOT_FOUND;
            ControlCalls::ControlDevice other(devices[0]);
            return other.SetSampleRate(rate);
        });
    }

    std::unique_ptr<TessarcInterface> binding_;
    Tessarc::ITestControl* control_ = nullptr;
    VariantBase device_;
    std::mutex mutex_;
    std::vector<Item> items_;
};

} // namespace

TEST_F(TessarcDriverTest, ThePanelReachesTheDriverAndTheDeviceChangesRate)
{
    FindAndConnect();
    EXPECT_TRUE(Passive([&] { return binding_->IsDeviceConnected(&device_, 1, 500); }));
    VariantBase value;
    ASSERT_EQ(Get(-11, value), 0);
    EXPECT_EQ(value.ToInt32(), 1);

    // The block, reported on the library's thread, with the driver's values.
    VariantBase range[2];
    range[0].Set(int32_t{0});
    range[1].Set(int32_t{12});
    VariantBase rangeElement;
    rangeElement.SetArray(range, 2);
    ParamRangesT<VariantBase> ranges;
    ranges.SetArray(&rangeElement, 1);
    ASSERT_EQ(Passive([&] { return binding_->RequestParamRanges(&device_, &ranges); }), 0);
    const std::vector<Item> rate = Reported(4);
    ASSERT_EQ(rate.size(), 1u);
    EXPECT_NE(rate[0].thread, std::this_thread::get_id());
    const ULONG before = Context().GetAudioDevice()->GetSampleRate();
    EXPECT_EQ(rate[0].value.ToDouble(), double(before));

    // The other rate of the device's list, written through the library:
    // the driver and the simulated unit run at it, and it is reported.
    VariantBase list;
    ASSERT_EQ(Get(5, list), 0);
    ASSERT_EQ(list.GetElementCount(), 4u);
    VariantBase first;
    list.GetAt(2, first);
    const ULONG other = ULONG(first.ToDouble()) == before ? (list.GetAt(3, first), ULONG(first.ToDouble()))
                                                          : ULONG(first.ToDouble());
    ASSERT_NE(other, before);
    ASSERT_EQ(Set(4, Number(other)), 0);
    EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), other);
    // The driver sends the rate to the unit from a work item, over the bus.
    EXPECT_TRUE(Passive([&] {
        const auto deadline = Platform::Clock::Now() + std::chrono::milliseconds(50);
        while (simulated->SampleRate() != other && Platform::Clock::Now() < deadline)
            Platform::Clock::SleepFor(std::chrono::milliseconds(1));
        return simulated->SampleRate() == other;
    }));
    std::vector<Item> reported = Reported(4);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].value.ToDouble(), double(other));

    // Another program sets the first rate again: the next look reports it, once.
    ASSERT_EQ(SetRateAsAnotherProgram(before), STATUS_SUCCESS);
    Passive([&] {
        control_->CheckDevices();
        control_->CheckDevices();
        return 0;
    });
    reported = Reported(4);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].value.ToDouble(), double(before));

    // Unplugged: reported; the library lets go of its handle, so the removal finishes.
    Passive([&] {
        host->Unplug(device);
        control_->CheckDevices();
        return 0;
    });
    reported = Reported(-2);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_FALSE(reported[0].value.ToBool());
    EXPECT_FALSE(Passive([&] { return binding_->IsDeviceConnected(&device_, 1, 500); }));
    EXPECT_EQ(Get(4, value), Tessarc::kNotConnected);
    EXPECT_TRUE(host->Devices().empty());
    device = nullptr;
}

TEST_F(TessarcDriverTest, VersionsBufferSizesAndRefusalsComeFromTheDriver)
{
    FindAndConnect();
    VariantBase version;
    ASSERT_EQ(Get(0, version), 0);
    EXPECT_STREQ(version.GetText(), "7.0.3504");
    ULONG firmware[4] = {};
    Context().GetAudioDevice()->GetFirmwareVersions(&firmware[0], &firmware[1], &firmware[2], &firmware[3]);
    char expected[24];
    std::snprintf(expected, sizeof expected, "%u.%02u", unsigned(firmware[0]), unsigned(firmware[1]));
    ASSERT_EQ(Get(1, version), 0);
    EXPECT_STREQ(version.GetText(), expected);

    VariantBase range;
    ASSERT_EQ(Get(3, range), 0);
    VariantBase minimum;
    VariantBase maximum;
    range.GetAt(0, minimum);
    range.GetAt(1, maximum);
    ASSERT_LT(minimum.ToInt32(), maximum.ToInt32());

    // The largest size is taken by the driver and read back from it.
    ASSERT_EQ(Set(2, Number(maximum.ToInt32())), 0);
    EXPECT_EQ(ControlClient::DriverBufferFrames(), ULONG(maximum.ToInt32()));
    VariantBase value;
    ASSERT_EQ(Get(2, value), 0);
    EXPECT_EQ(value.ToInt32(), maximum.ToInt32());

    // What the driver refuses is refused, and nothing changes.
    const ULONG rate = Context().GetAudioDevice()->GetSampleRate();
    struct Case {
        int32_t id;
        double value;
        int32_t result;
    };
    const Case cases[] = {
        {4, 12345, Tessarc::kValueRefused},
        {2, maximum.ToInt32() + 1.0, Tessarc::kValueRefused},
        {6, 5, Tessarc::kValueRefused},
        {8, 1, Tessarc::kReadOnly},
        {9, 1, Tessarc::kReadOnly},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set(c.id, Number(c.value)), c.result) << c.id;
    EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), rate);
    EXPECT_EQ(ControlClient::DriverBufferFrames(), ULONG(maximum.ToInt32()));

    // The clock source the device has is the one selected.
    ASSERT_EQ(Get(6, value), 0);
    EXPECT_EQ(value.ToInt32(), 0);
    EXPECT_EQ(Set(6, Number(0)), 0);

    uint8_t info[256];
    ASSERT_EQ(Passive([&] { return binding_->GetDeviceInfo(&device_, info, 0); }), 0);
    EXPECT_EQ(std::memcmp(info, Tessarc::kZq5100ProductId.data(), 16), 0);
    EXPECT_EQ(info[252], 1);
}

// The panel's driver-properties page reads the latency pair: the driver's
// input and output latency at its rate and buffer size, 8 bytes.
TEST_F(TessarcDriverTest, TheLatencyPairIsTheDriversAtItsBufferSize)
{
    FindAndConnect();
    VariantBase range;
    ASSERT_EQ(Get(3, range), 0);
    VariantBase minimum;
    VariantBase maximum;
    range.GetAt(0, minimum);
    range.GetAt(1, maximum);
    for (const int32_t size : {minimum.ToInt32(), maximum.ToInt32()}) {
        ASSERT_EQ(Set(2, Number(size)), 0);
        ULONG input = 0;
        ULONG output = 0;
        ASSERT_EQ(Context().GetAudioDevice()->GetLatencies(Context().GetAudioDevice()->GetSampleRate(), ULONG(size),
                                                           &input, &output),
                  S_OK);
        VariantBase pair;
        ASSERT_EQ(Get(static_cast<int32_t>(0xFFFFFF0C), pair), 0) << size;
        ASSERT_EQ(pair.GetType(), VariantKind::Bytes);
        uint32_t length = 0;
        const auto* bytes = static_cast<const uint8_t*>(pair.GetData(length));
        ASSERT_EQ(length, 8u);
        int32_t reported[2];
        std::memcpy(reported, bytes, 8);
        EXPECT_EQ(reported[0], int32_t(input)) << size;
        EXPECT_EQ(reported[1], int32_t(output)) << size;
        EXPECT_GT(reported[0], size);
    }
}
