// The root module: defaults in the cache, reported values cached and notified
// once, writes cached and notified before they go to the device, the offline
// mode, the loop-back and the lock order; then a device of the working
// library connected, its values arriving and a write reaching it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModule.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/WorkingLibrary.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

using namespace HY;
using namespace HY::EngineTesting;

namespace {

struct Notified {
    int32_t id;
    VariantFast value;
    int32_t reason;
};

// Records every value the root module hands to the engine.
class NotifyLog {
public:
    static void Callback(void* userData, const ParamValueList& values, int32_t reason)
    {
        auto* self = static_cast<NotifyLog*>(userData);
        {
            std::lock_guard lock(self->mutex_);
            for (uint32_t i = 0; i < values.GetCount(); ++i)
                self->entries_.push_back({values.GetAt(i).id, values.GetAt(i).value, reason});
            self->changed_.notify_all();
        }
        bool hold = false;
        for (uint32_t i = 0; i < values.GetCount(); ++i)
            hold = hold || values.GetAt(i).id == self->holdId_;
        if (hold && self->holdArmed_.exchange(false)) {
            self->held_.store(true);
            self->held_.notify_all();
            while (!self->holdUntil_())
                std::this_thread::yield();
        }
    }
    // The next notification of `id` keeps its thread until `until` answers true.
    void HoldNextUntil(int32_t id, std::function<bool()> until)
    {
        holdId_ = id;
        holdUntil_ = std::move(until);
        holdArmed_.store(true);
    }
    void WaitUntilHeld() { held_.wait(false); }
    std::vector<Notified> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(entries_, {});
    }
    // Waits until a value of `id` has been notified; after ten seconds
    // without one, an entry of ID INT32_MIN, so that a test fails instead
    // of hanging.
    Notified WaitForId(int32_t id)
    {
        std::unique_lock lock(mutex_);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (const Notified& entry : entries_)
                if (entry.id == id)
                    return entry;
            if (changed_.wait_until(lock, limit) == std::cv_status::timeout)
                return {INT32_MIN, VariantFast(), 0};
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notified> entries_;
    int32_t holdId_ = 0;
    std::function<bool()> holdUntil_;
    std::atomic<bool> holdArmed_{false};
    std::atomic<bool> held_{false};
};

ParamValuesT<VariantFast> Reported(std::initializer_list<VariantFast> elements)
{
    std::vector<VariantFast> copy(elements);
    ParamValuesT<VariantFast> list;
    list.SetArray(copy.data(), static_cast<uint32_t>(copy.size()));
    return list;
}
VariantFast Element(int32_t id, const VariantFast& value) { return List({value, Int(id), VariantFast()}); }

class RootModuleTest : public ::testing::Test {
protected:
    void Start(bool offline)
    {
        root_ = LRootModule::Create(offline);
        ASSERT_EQ(root_->Initialize(&NotifyLog::Callback, &log_, cache_, communication_, 0), 0);
    }
    void TearDown() override
    {
        // As its owner does: values stop (a delivery in progress is waited
        // for) before the module and the log it notifies go.
        if (root_ && communication_)
            root_->StopReceiving();
        root_ = nullptr;
        communication_ = nullptr;
    }
    NotifyLog log_;
    RCPtr<LParamCache> cache_{new LParamCache()};
    RCPtr<LDeviceCommunication> communication_ = LDeviceCommunication::Create();
    RCPtr<LRootModule> root_;
};

TEST_F(RootModuleTest, InitializeStoresTheDefaultsWithoutNotifying)
{
    Start(true);
    EXPECT_TRUE(log_.Take().empty());
    VariantFast value;
    EXPECT_EQ(root_->ReadParamValue({2, VariantFast()}, value), 0);
    EXPECT_EQ(value.ToInt32(), 256);
    EXPECT_EQ(root_->ReadParamValue({4, VariantFast()}, value), 0);
    EXPECT_EQ(value.ToDouble(), 44100.0);
    EXPECT_EQ(communication_->GetReceiver(), root_.Get());
    EXPECT_TRUE(communication_->IsReceiveEnabled());
}

TEST_F(RootModuleTest, ReportedValuesAreCachedAndNotifiedOnlyWhenTheyChange)
{
    Start(true);
    root_->ReceiveParamValues(Reported({Element(2, Int(256)), Element(2, Int(512)), Element(200, Int(1)),
                                        Element(-2, Bool(true)), Int(9)}));
    const std::vector<Notified> notified = log_.Take();
    ASSERT_EQ(notified.size(), 4u) << "the value equal to the default is not notified";
    EXPECT_EQ(notified[0].id, 2);
    EXPECT_EQ(notified[0].value.ToInt32(), 512);
    EXPECT_EQ(notified[1].id, 200) << "an ID outside the block passes uncached";
    EXPECT_EQ(notified[2].id, -2) << "the ready report runs the hooks and is still passed on";
    EXPECT_EQ(notified[3].id, -1) << "an element that is not three items";
    for (const Notified& entry : notified)
        EXPECT_EQ(entry.reason, 0);
    VariantFast cached;
    root_->GetCachedValue(cached, {2, VariantFast()});
    EXPECT_EQ(cached.ToInt32(), 512);
    VariantFast outside;
    EXPECT_EQ(root_->ReadParamValue({200, VariantFast()}, outside), 0) << "offline reads answer from the cache";
    EXPECT_TRUE(outside.IsEmpty());
}

TEST_F(RootModuleTest, OfflineWritesStayInTheCache)
{
    Start(true);
    EXPECT_EQ(root_->ChangeParamValue({6, VariantFast()}, Int(3)), 0);
    EXPECT_EQ(root_->ChangeParamValue({6, VariantFast()}, Int(3)), 1);
    EXPECT_EQ(root_->ChangeParamValue({50, VariantFast()}, Int(3)), -1);
    const std::vector<Notified> notified = log_.Take();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].id, 6);
    VariantFast value;
    root_->ReadParamValue({6, VariantFast()}, value);
    EXPECT_EQ(value.ToInt32(), 3);
}

TEST_F(RootModuleTest, OnlineWritesGoToTheCacheAndThenTheDevice)
{
    Start(false);
    // Without a library the device write fails, but the cache and the engine
    // have the value already.
    EXPECT_EQ(root_->ChangeParamValue({2, VariantFast()}, Int(1024)), E_FAIL);
    ASSERT_EQ(log_.Take().size(), 1u);
    VariantFast value;
    EXPECT_EQ(root_->ReadParamValue({2, VariantFast()}, value), 0);
    EXPECT_EQ(value.ToInt32(), 1024);
    EXPECT_EQ(root_->ChangeParamValue({12, VariantFast()}, Int(1)), E_FAIL);
    EXPECT_EQ(root_->ChangeParamValue({-200, VariantFast()}, Int(1)), E_FAIL);
    EXPECT_EQ(root_->ReadParamValue({12, VariantFast()}, value), E_FAIL);
    EXPECT_EQ(root_->ReadParamValue({-11, VariantFast()}, value), 0) << "pseudo parameters are asked of the link";
    EXPECT_EQ(value.ToInt32(), 1);
}

TEST_F(RootModuleTest, LoopBackComesBackThroughTheReceiverOnTheWritersThread)
{
    Start(false);
    EXPECT_EQ(root_->ChangeParamValue({-4, VariantFast()}, Int(77)), 0);
    const std::vector<Notified> notified = log_.Take();
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_EQ(notified[0].id, -4);
    EXPECT_EQ(notified[0].value.GetAt(0).ToInt64(), 77);
}

#ifndef NDEBUG
TEST_F(RootModuleTest, TakingTheValueGuardUnderTheCommunicationLockStopsDebugBuilds)
{
    Start(false);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A loop-back that does not come from a writer holding the value guard
    // would take the guard under the communication lock: the reverse order.
    EXPECT_DEATH(communication_->LoopBackValue(1), "Lock order violated");
}
#endif

TEST_F(RootModuleTest, ConnectWithoutLibraryFailsAndStaysOffline)
{
    Start(false);
    VariantBase device;
    device.Set("nothing");
    EXPECT_EQ(root_->Connect(device), -1);
    EXPECT_TRUE(root_->IsOffline());
}

// Against the working library and its simulated unit.
class RootModuleWithLibraryTest : public RootModuleTest {
protected:
    void SetUp() override
    {
        ASSERT_NE(control_, nullptr);
        communication_->AttachInterface(BindLibrary());
        control_->PlugDevice("R1", false);
        Start(false);
    }
    void TearDown() override
    {
        RootModuleTest::TearDown();
        if (control_ != nullptr)
            control_->UnplugDevice("R1", false);
    }
    VariantBase FindDevice()
    {
        Array<VariantBase> devices;
        EXPECT_EQ(communication_->FindDevices(nullptr, devices), 0);
        for (uint32_t i = 0; i < devices.GetCount(); ++i)
            if (std::string(devices.GetAt(i).GetText()).ends_with("R1"))
                return devices.GetAt(i);
        return {};
    }
    WorkingLibrary library_;
    Tessarc::ITestControl* control_ = library_.Control();
};

TEST_F(RootModuleWithLibraryTest, ConnectedDeviceReportsItsValuesAndTakesWrites)
{
    const VariantBase device = FindDevice();
    ASSERT_FALSE(device.IsEmpty());
    ASSERT_GE(root_->Connect(device), 0);
    EXPECT_FALSE(root_->IsOffline());
    EXPECT_TRUE(communication_->IsDeviceConnected(1, 500));

    // The requested block arrives through the communication thread; the
    // unit's clock state differs from the default and shows as a change.
    control_->WaitUntilDelivered();
    log_.WaitForId(-8);
    log_.Take();

    VariantFast rate;
    ASSERT_EQ(root_->ReadParamValue({4, VariantFast()}, rate), 0);
    const double newRate = rate.ToDouble() == 48000.0 ? 44100.0 : 48000.0;
    EXPECT_EQ(root_->ChangeParamValue({4, VariantFast()}, Double(newRate)), 0);
    const std::vector<Notified> first = log_.Take();
    ASSERT_GE(first.size(), 1u) << "cached and notified before it is sent";
    EXPECT_EQ(first[0].id, 4);

    // The device now holds the rate; its report of it is equal to the cache.
    VariantFast onDevice;
    ASSERT_EQ(communication_->GetParamValue({4, VariantFast()}, onDevice), 0);
    EXPECT_EQ(onDevice.ToDouble(), newRate);
    control_->WaitUntilDelivered();
    for (const Notified& entry : log_.Take())
        EXPECT_NE(entry.id, 4) << "the echo of the write is not notified again";
}

// The test lets go of the module while the communication thread is inside a
// delivery to it: the delivery's own hold is then the last, and its release
// on that thread, inside the pass, stops the values and destroys the module
// once, without waiting for the pass it is part of.
TEST_F(RootModuleWithLibraryTest, LastReleaseInsideADeliveryStopsValuesAndDestroysOnce)
{
    const VariantBase device = FindDevice();
    ASSERT_FALSE(device.IsEmpty());
    // A cached rate no unit reports: the unit's report of it is a change,
    // notified from inside the delivery.
    cache_->SetValue(ParamDescriptorEx(4), Double(1.0), false);
    std::atomic<bool> released{false};
    log_.HoldNextUntil(4, [&released] { return released.load(); });
    // The reports wait until Connect has returned: Connect reads under the
    // value guard, which the held delivery keeps.
    control_->HoldReports(true);
    const int32_t connected = root_->Connect(device);
    control_->HoldReports(false);
    ASSERT_GE(connected, 0);
    log_.WaitUntilHeld();
    root_ = nullptr;
    released = true;
    // Destroyed when the module's own reference to the communication goes.
    while (communication_->GetRefCount() - communication_->GetInternalRefCount() > 1)
        std::this_thread::yield();
    EXPECT_EQ(communication_->GetReceiver(), nullptr);
    EXPECT_FALSE(communication_->IsReceiveEnabled());
}

// Reports whose records do not fit their blocks are passed on by the
// library as they came; nothing of them reaches the cache, and the reports
// after them are still taken.
TEST_F(RootModuleWithLibraryTest, MalformedReportsLeaveTheCacheAsItWas)
{
    ASSERT_GE(root_->Connect(UnitDevice("R1")), 0);
    ASSERT_EQ(log_.WaitForId(-8).id, -8);
    VariantFast before[kDeviceParamCount];
    for (int32_t i = 0; i < kDeviceParamCount; ++i)
        root_->GetCachedValue(before[i], {i, VariantFast()});

    std::vector<std::vector<uint8_t>> payloads;
    // A record that claims more bytes than the report holds.
    payloads.emplace_back(16, 0);
    ValueRecord::WriteHeader(payloads.back().data(), 0x7FFFFFF0, VariantKind::Int32);
    // A record shorter than its own header.
    payloads.emplace_back(12, 0);
    ValueRecord::WriteHeader(payloads.back().data(), 4, VariantKind::Int32);
    // An element (value 999, ID 6, descriptor) whose last item runs past the element.
    std::vector<uint8_t> element(56, 0);
    ValueRecord::WriteHeader(element.data(), 56, VariantKind::Array);
    ValueRecord::WriteHeader(element.data() + 12, 16, VariantKind::Int32);
    element[24] = 0xE7;
    element[25] = 0x03;
    ValueRecord::WriteHeader(element.data() + 28, 16, VariantKind::Int32);
    element[40] = 6;
    ValueRecord::WriteHeader(element.data() + 44, 100, VariantKind::Int32);
    payloads.push_back(element);
    // Bytes that are no records at all.
    payloads.push_back({1, 2, 3});
    for (const std::vector<uint8_t>& payload : payloads)
        ASSERT_EQ(control_->InjectReport("R1", false, payload.data(), static_cast<uint32_t>(payload.size())), 0);
    // A change the unit makes itself comes after them.
    const int32_t size = before[2].ToInt32() == 512 ? 1024 : 512;
    ASSERT_EQ(control_->ChangeDeviceProperty("R1", false, 1, static_cast<uint32_t>(size)), 0);
    const Notified buffer = log_.WaitForId(2);
    ASSERT_EQ(buffer.id, 2);
    EXPECT_EQ(buffer.value.ToInt32(), size);

    for (int32_t i = 0; i < kDeviceParamCount; ++i) {
        VariantFast now;
        root_->GetCachedValue(now, {i, VariantFast()});
        if (i != 2) {
            EXPECT_TRUE(now.Equals(before[i])) << i;
        }
    }
}

} // namespace
