// The root module engine against the working library in virtual time: the
// start-up without a library, a unit connecting and reporting, writes and
// batched requests, unplugging and re-plugging, network devices appearing,
// and the worker ending when idle and at shutdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/WorkingLibrary.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Clock/Clock.h"

using namespace HY;
using namespace HY::EngineTesting;
using namespace std::chrono_literals;

namespace {

// A gate that a call into the library passes only while it is open: a shut
// gate keeps the call inside the library, as a slow network or unit would.
struct LibraryGate {
    void Pass()
    {
        if (shut.load()) {
            inside = true;
            inside.notify_all();
            shut.wait(true);
        }
    }
    void Open()
    {
        shut = false;
        shut.notify_all();
    }
    std::atomic<bool> shut{false};
    std::atomic<bool> inside{false};
};

// The library's binding with gates before its remote scan and its
// connection check.
class GatedBinding : public TessarcInterface {
public:
    using TessarcInterface::TessarcInterface;
    int32_t FindRemoteDevices(const GUID* filter, uint32_t filterCount, IVariant* devices, int32_t a, int32_t b,
                              int32_t c, int32_t d, int32_t e, int32_t f) override
    {
        scan.Pass();
        return TessarcInterface::FindRemoteDevices(filter, filterCount, devices, a, b, c, d, e, f);
    }
    bool IsDeviceConnected(const VariantBase* device, int32_t flag, int32_t timeoutMs) override
    {
        connectionCheck.Pass();
        return TessarcInterface::IsDeviceConnected(device, flag, timeoutMs);
    }
    LibraryGate scan;
    LibraryGate connectionCheck;
};

// An engine whose communication layer binds the given library file. With
// `everyUnitPolled` it watches every unit, also one the library cannot yet
// describe because it is absent.
class TestEngine : public LRootModuleEngine {
public:
    TestEngine(const RCPtr<LNotificationCenter>& center, std::string library, bool everyUnitPolled = false)
        : LRootModuleEngine(center), library_(std::move(library)), everyUnitPolled_(everyUnitPolled)
    {
    }
    RCPtr<LDeviceCommunication> CreateDeviceCommunication() override
    {
        RCPtr<LDeviceCommunication> communication = LDeviceCommunication::Create();
        const std::u16string path(library_.begin(), library_.end());
        auto binding = std::make_unique<GatedBinding>(path.c_str());
        binding_ = binding.get();
        communication->AttachInterface(std::move(binding));
        return communication;
    }
    bool IsPolledDevice(const VariantBase& device) override
    {
        return everyUnitPolled_ ? !device.IsEmpty() : LRootModuleEngine::IsPolledDevice(device);
    }
    GatedBinding* Binding() const { return binding_; }

private:
    std::string library_;
    bool everyUnitPolled_;
    GatedBinding* binding_ = nullptr;
};

// The system's identifiers of this process's threads.
std::set<std::string> ThreadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// The names of those of `ids` still running, for a failure message.
std::string ThreadNames(const std::vector<std::string>& ids)
{
    std::string names;
    for (const std::string& id : ids) {
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        if (comm && std::getline(comm, name))
            names += id + " " + name + "; ";
    }
    return names;
}

struct Posted {
    std::u16string id;
    ConstRCPtr<LRefCountedObject> parameter;
};

// Receives what the engine posts, on the test thread when the center drains.
class PostedLog : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification) override
    {
        const WideString text = LNotification::GetIDText(notification->GetID());
        entries.push_back({std::u16string(text.GetBuffer()), notification->GetParameter()});
        return NH_HANDLED;
    }
    std::vector<Posted> Of(const char16_t* id) const
    {
        std::vector<Posted> found;
        for (const Posted& entry : entries)
            if (entry.id == id)
                found.push_back(entry);
        return found;
    }
    std::vector<LRootModuleEngine::DeviceConnectionState> States() const
    {
        std::vector<LRootModuleEngine::DeviceConnectionState> states;
        for (const Posted& entry : Of(kDeviceConnectionStateChange))
            states.push_back(
                dynamic_cast<const LHolder<LRootModuleEngine::DeviceConnectionState>&>(*entry.parameter).Get());
        return states;
    }
    std::vector<Posted> entries;
};

class RootModuleEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        center_ = LNotificationCenterManager::GetInstance()->GetNotificationCenter(u"RootModuleEngineTest");
        for (const char16_t* id : {kParamModuleStateChange, kDeviceConnectionStateChange, kRemoteDeviceListChange})
            log_->RegisterForNotification(center_, id);
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override
    {
        engine_ = nullptr;
        for (const char* serial : plugged_)
            control_->UnplugDevice(serial, false);
        for (const char* serial : pluggedRemote_)
            control_->UnplugDevice(serial, true);
        log_->UnregisterAllNotifications();
        Drain();
    }
    void Plug(const char* serial, bool remote = false)
    {
        control_->PlugDevice(serial, remote);
        (remote ? pluggedRemote_ : plugged_).push_back(serial);
    }
    void StartEngine(const std::string& library = WorkingLibraryFile(), bool everyUnitPolled = false)
    {
        engine_ = RCPtr<TestEngine>(new TestEngine(center_, library, everyUnitPolled));
        ASSERT_EQ(engine_->Initialize(0), 0);
    }
    void Drain() { LNotificationCenterManager::GetInstance()->ProcessQueues(false); }
    // Lets the library's and the communication thread's reports through and
    // delivers what they posted.
    void Settle()
    {
        control_->WaitUntilDelivered();
        Drain();
    }
    // Waits (in real time, for other threads) until `done` holds after a drain.
    template <class Done>
    bool DrainUntil(Done done)
    {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            Drain();
            if (done())
                return true;
            std::this_thread::yield();
        }
        return false;
    }
    // Moves the clock on in steps of 250 ms whenever a thread waits on it,
    // until `done` holds after a drain.
    template <class Done>
    bool AdvanceUntil(Done done)
    {
        return DrainUntil([&] {
            if (done())
                return true;
            if (Platform::Clock::WaitForSleepers(1, 10ms))
                clock_.Advance(250ms);
            return false;
        });
    }
    // One round of the polling loop: the worker is asleep on the clock, then
    // its pause ends.
    void AdvanceRound(std::chrono::milliseconds step = 1500ms)
    {
        ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
        clock_.Advance(step);
    }

    Platform::VirtualClockScope clock_;
    RCPtr<LNotificationCenter> center_;
    RCPtr<PostedLog> log_{new PostedLog()};
    RCPtr<TestEngine> engine_;
    WorkingLibrary library_;
    Tessarc::ITestControl* control_ = library_.Control();
    std::vector<const char*> plugged_;
    std::vector<const char*> pluggedRemote_;
};

TEST_F(RootModuleEngineTest, WithoutLibraryTheDefaultsArePostedInOneNotification)
{
    StartEngine("/nonexistent/libTessarc.so");
    Drain();
    const std::vector<Posted> values = log_->Of(kParamModuleStateChange);
    ASSERT_EQ(values.size(), 1u);
    const auto* list = dynamic_cast<const LWrapper<ParamValuesEx, LRefCountedObject>*>(values[0].parameter.Get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetElementCount(), 12u);
    EXPECT_EQ(list->GetAt(2).GetAt(0).ToInt32(), 256);
    EXPECT_EQ(list->GetAt(11).GetAt(1).ToInt32(), 11);
    EXPECT_EQ(engine_->GetConnectionState(), LRootModuleEngine::Disconnected);
    EXPECT_TRUE(log_->Of(kDeviceConnectionStateChange).empty());
    EXPECT_FALSE(engine_->IsWorkerRunning());
    VariantBase selected;
    engine_->GetSelectedDevice(selected);
    EXPECT_TRUE(selected.IsEmpty());
    EXPECT_EQ(engine_->SetParamValue({2, VariantFast()}, Int(512)), E_FAIL) << "no writes unless connected";
    EXPECT_EQ(engine_->RequestParamValue({2, VariantFast()}), 1);
}

TEST_F(RootModuleEngineTest, WithoutNotificationCenterInitializeThrowsTheFailedResult)
{
    RCPtr<TestEngine> engine(new TestEngine(nullptr, "/nonexistent/libTessarc.so"));
    try {
        engine->Initialize(0);
        FAIL() << "no exception";
    } catch (const FailedResultException& error) {
        const std::string text = error.what();
        const std::string expected = "Failed Result : HYRESULT = 80070057 : HY::LRootModuleEngine::Initialize : "
                                     "Device/DeviceControl/GeneratedCode/Engine/Src/RootModuleEngine.cpp : Line ";
        EXPECT_TRUE(text.starts_with(expected)) << text;
        EXPECT_GT(std::atoi(text.c_str() + std::min(text.size(), expected.size())), 0) << text;
    }
    // An engine whose start-up failed has nothing to scan with.
    EXPECT_EQ(engine->EnableRemoteDiscovery(true), E_FAIL);
    Array<VariantBase> devices;
    EXPECT_EQ(engine->GetRemoteDevices(devices), E_FAIL);
}

TEST_F(RootModuleEngineTest, PostsValuesSinglyUpToTwoAndAsOneListAboveTwo)
{
    StartEngine("/nonexistent/libTessarc.so");
    Drain();
    log_->entries.clear();
    for (uint32_t count : {0u, 1u, 2u, 3u}) {
        ParamValueList values;
        values.SetCount(count);
        for (uint32_t i = 0; i < count; ++i)
            values.GetAt(i).id = static_cast<int32_t>(i);
        engine_->PostParamModuleStateChange(values);
        Drain();
        const std::vector<Posted> posted = log_->Of(kParamModuleStateChange);
        EXPECT_EQ(posted.size(), count == 3 ? 1u : count) << count;
        if (count > 0 && count <= 2) {
            EXPECT_NE(dynamic_cast<const LRootModuleEngine::ParamChangeRequest*>(posted[0].parameter.Get()), nullptr);
        }
        log_->entries.clear();
    }
}

TEST_F(RootModuleEngineTest, GetParamValuesFillsTheRangeFromTheStart)
{
    StartEngine("/nonexistent/libTessarc.so");
    ParamValueList values;
    values.SetCount(5);
    EXPECT_EQ(engine_->GetParamValues(ParamRange{2, 3}, values, -1), 0);
    ASSERT_EQ(values.GetCount(), 3u);
    EXPECT_EQ(values.GetAt(0).id, 2);
    EXPECT_EQ(values.GetAt(0).value.ToInt32(), 256);
    EXPECT_EQ(values.GetAt(2).id, 4);
}

TEST_F(RootModuleEngineTest, AUnitConnectsReportsTakesWritesAndIsWatched)
{
    Plug("E1");
    StartEngine();
    Drain();
    ASSERT_EQ(log_->States(), std::vector{LRootModuleEngine::Connected});
    EXPECT_TRUE(engine_->IsWorkerRunning()) << "a local unit is watched";
    // Its values arrive through the communication thread as changes.
    ASSERT_TRUE(DrainUntil([&] { return log_->Of(kParamModuleStateChange).size() > 1; }));

    VariantFast rate;
    ASSERT_EQ(engine_->GetParamValue({4, VariantFast()}, rate), 0);
    const double newRate = rate.ToDouble() == 48000.0 ? 44100.0 : 48000.0;
    ASSERT_EQ(engine_->SetParamValue({4, VariantFast()}, Double(newRate)), 0);
    VariantFast onDevice;
    ASSERT_EQ(engine_->GetDeviceCommunication()->GetParamValue({4, VariantFast()}, onDevice), 0);
    EXPECT_EQ(onDevice.ToDouble(), newRate);

    // The latency pair the driver-properties page shows: two 32-bit integers.
    VariantFast latencies;
    ASSERT_EQ(engine_->GetParamValue({static_cast<int32_t>(0xFFFFFF0C), VariantFast()}, latencies), 0);
    ASSERT_EQ(latencies.GetType(), VariantKind::Bytes);
    uint32_t size = 0;
    const auto* pair = static_cast<const uint8_t*>(latencies.GetData(size));
    ASSERT_EQ(size, 8u);
    int32_t input = 0;
    std::memcpy(&input, pair, 4);
    EXPECT_GT(input, 256) << "at least the buffer";

    // Value requests are batched: one per 67 ms, carrying every pending one.
    EXPECT_EQ(engine_->RequestParamValue({2, VariantFast()}), 0);
    EXPECT_EQ(engine_->RequestParamValue({9, VariantFast()}), 1);
    clock_.Advance(68ms);
    EXPECT_EQ(engine_->RequestParamValue({5, VariantFast()}), 0);

    // Shutdown stops the watching worker and frees the engine, which drops
    // its communication layer (and with it the delivery thread).
    RCPtr<LDeviceCommunication> communication = engine_->GetDeviceCommunication();
    ASSERT_TRUE(engine_->IsWorkerRunning());
    engine_ = nullptr;
    EXPECT_FALSE(communication->IsReceiveEnabled()) << "the engine stopped receiving";
    EXPECT_EQ(communication->GetRefCount(), 1 + communication->GetInternalRefCount()) << "the engine is gone";
    Settle();
}

TEST_F(RootModuleEngineTest, UnpluggingGivesReconnectingAndReplugginConnected)
{
    Plug("E2");
    StartEngine();
    engine_->EnableReconnect(true);
    Drain();
    ASSERT_EQ(log_->States(), std::vector{LRootModuleEngine::Connected});

    control_->UnplugDevice("E2", false);
    AdvanceRound();
    ASSERT_TRUE(DrainUntil([&] { return log_->States().size() == 2; }));
    EXPECT_EQ(log_->States().back(), LRootModuleEngine::Reconnecting);

    control_->PlugDevice("E2", false);
    AdvanceRound();
    ASSERT_TRUE(DrainUntil([&] { return log_->States().size() == 3; }));
    EXPECT_EQ(log_->States().back(), LRootModuleEngine::Connected);
    EXPECT_EQ(engine_->GetConnectionState(), LRootModuleEngine::Connected);
}

TEST_F(RootModuleEngineTest, WithoutReconnectAnUnplugGivesDisconnectedAndTheWorkerStops)
{
    Plug("E3");
    StartEngine();
    Drain();
    control_->UnplugDevice("E3", false);
    AdvanceRound();
    ASSERT_TRUE(DrainUntil([&] { return log_->States().size() == 2; }));
    EXPECT_EQ(log_->States().back(), LRootModuleEngine::Disconnected);

    // Nothing is left to watch once the device is let go.
    EXPECT_EQ(engine_->DisconnectDevice(), engine_->DisconnectDevice());
    EXPECT_TRUE(engine_->StopWorker());
    EXPECT_FALSE(engine_->IsWorkerRunning());
    EXPECT_TRUE(engine_->StopWorker()) << "an idle engine answers at once";
}

TEST_F(RootModuleEngineTest, RemoteDeviceListChangesArePostedOncePerChange)
{
    StartEngine();
    ASSERT_GE(engine_->EnableRemoteDiscovery(true), 0);
    EXPECT_EQ(engine_->EnableRemoteDiscovery(true), 0) << "already on: no new first scan";
    EXPECT_TRUE(engine_->IsWorkerRunning());

    Plug("N1", true);
    // The quick scan asks every 250 ms for up to 1.5 s; rounds without a
    // change post nothing.
    for (int step = 0; step < 24; ++step)
        AdvanceRound(250ms);
    Drain();
    std::vector<Posted> changes = log_->Of(kRemoteDeviceListChange);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(dynamic_cast<const LHolder<uint32_t>&>(*changes[0].parameter).Get(), 1u);
    Array<VariantBase> remote;
    EXPECT_EQ(engine_->GetRemoteDevices(remote), 0);
    EXPECT_EQ(remote.GetCount(), 1u);

    control_->UnplugDevice("N1", true);
    pluggedRemote_.clear();
    for (int step = 0; step < 24; ++step)
        AdvanceRound(250ms);
    Drain();
    changes = log_->Of(kRemoteDeviceListChange);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(dynamic_cast<const LHolder<uint32_t>&>(*changes[1].parameter).Get(), 0u);

    // With discovery off and no device, the loop ends after the scan it is in.
    EXPECT_EQ(engine_->EnableRemoteDiscovery(false), 0);
    while (engine_->IsWorkerRunning() && Platform::Clock::WaitForSleepers(1, 100ms))
        clock_.Advance(250ms);
    EXPECT_TRUE(DrainUntil([&] { return !engine_->IsWorkerRunning(); })) << "idle once discovery is off";
}

TEST_F(RootModuleEngineTest, KeepTryingAnAbsentUnitConnectsItOnceItArrives)
{
    StartEngine(WorkingLibraryFile(), true);
    Drain();
    EXPECT_LT(engine_->SelectDevice(UnitDevice("K1"), true), 0);
    Drain();
    ASSERT_EQ(log_->States(), std::vector{LRootModuleEngine::Connecting});
    EXPECT_TRUE(engine_->IsWorkerRunning()) << "the unit is retried";
    VariantBase selected;
    engine_->GetSelectedDevice(selected);
    EXPECT_TRUE(selected.IsEqual(UnitDevice("K1")));

    AdvanceRound();
    Plug("K1");
    AdvanceRound();
    ASSERT_TRUE(DrainUntil([&] { return log_->States().size() == 2; }));
    EXPECT_EQ(log_->States().back(), LRootModuleEngine::Connected);
    // Connected in earnest: the unit's values come in.
    ASSERT_TRUE(DrainUntil([&] { return log_->Of(kParamModuleStateChange).size() > 1; }));
    EXPECT_EQ(engine_->SetParamValue({6, VariantFast()}, Int(0)), 0);
}

// A start meets a run that was asked to stop but is held up inside the
// library: the start is neither refused nor kept waiting, and the run takes up
// the new work when the library lets it go.
TEST_F(RootModuleEngineTest, AStartMeetingAStoppingRunHeldInTheLibraryIsCarriedOnByThatRun)
{
    StartEngine(WorkingLibraryFile(), true);
    ASSERT_GE(engine_->EnableRemoteDiscovery(true), 0);
    LibraryGate& scan = engine_->Binding()->scan;
    scan.shut = true;
    ASSERT_TRUE(AdvanceUntil([&] { return scan.inside.load(); }));
    EXPECT_EQ(engine_->EnableRemoteDiscovery(false), 0) << "nothing left to do: the run is asked to stop";

    // Bounded only so that a fault fails instead of hanging: the start returns at once.
    auto start = std::async(std::launch::async, [&] { return engine_->StartWorker(); });
    const bool returned = start.wait_for(10s) == std::future_status::ready;
    if (!returned) {
        while (start.wait_for(1ms) != std::future_status::ready)
            if (Platform::Clock::WaitForSleepers(1, 10ms))
                clock_.Advance(std::chrono::milliseconds(LRootModuleEngine::kStopWaitMs));
    }
    EXPECT_TRUE(returned) << "the start waited for the run held in the library";
    EXPECT_GE(start.get(), 0) << "the start was refused";
    EXPECT_TRUE(engine_->IsWorkerRunning());

    EXPECT_LT(engine_->SelectDevice(UnitDevice("K2"), true), 0) << "K2 is not plugged in yet: it is retried";
    scan.Open();
    Plug("K2");
    ASSERT_TRUE(AdvanceUntil([&] { return log_->States().size() == 2; }));
    EXPECT_EQ(log_->States(), (std::vector{LRootModuleEngine::Connecting, LRootModuleEngine::Connected}));
}

// A stop request ends the pauses of a network scan at once: the engine's stop
// (and with it the panel's exit) never waits for a scan to run out.
TEST_F(RootModuleEngineTest, AStopDoesNotWaitForANetworkScanToRunOut)
{
    StartEngine();
    ASSERT_GE(engine_->EnableRemoteDiscovery(true), 0);
    ASSERT_TRUE(engine_->IsWorkerRunning());
    // The loop's first round is a quick scan, asleep between two looks at the library.
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));

    auto stop = std::async(std::launch::async, [&] { return engine_->StopWorker(); });
    const bool returned = stop.wait_for(10s) == std::future_status::ready;
    while (stop.wait_for(1ms) != std::future_status::ready)
        if (Platform::Clock::WaitForSleepers(2, 10ms))
            clock_.Advance(250ms);
    EXPECT_TRUE(returned) << "the stop waited for the scan's time-out";
    EXPECT_TRUE(stop.get());
    EXPECT_FALSE(engine_->IsWorkerRunning());
}

// The library may take its time over a connection check; callers of the
// engine are not held up meanwhile.
TEST_F(RootModuleEngineTest, ASlowConnectionCheckDoesNotHoldUpTheEngine)
{
    Plug("E5");
    StartEngine();
    Drain();
    ASSERT_TRUE(engine_->IsWorkerRunning());
    LibraryGate& check = engine_->Binding()->connectionCheck;
    check.shut = true;
    ASSERT_TRUE(AdvanceUntil([&] { return check.inside.load(); })) << "the worker checks the connection";

    auto state = std::async(std::launch::async, [&] { return engine_->GetConnectionState(); });
    const bool answered = state.wait_for(10s) == std::future_status::ready;
    check.Open();
    ASSERT_TRUE(answered) << "the state waited for the library";
    EXPECT_EQ(state.get(), LRootModuleEngine::Connected);
    VariantBase selected;
    engine_->GetSelectedDevice(selected);
    EXPECT_TRUE(selected.IsEqual(UnitDevice("E5")));
}

// The engine's release waits a bounded time for its loop; a library call
// that outlasts it returns into an engine that is still whole, and the loop
// then ends and lets the engine go.
TEST_F(RootModuleEngineTest, ALoopHeldInTheLibraryPastTheReleaseKeepsItsEngineUntilItEnds)
{
    Plug("E6");
    StartEngine();
    Drain();
    ASSERT_TRUE(engine_->IsWorkerRunning());
    const RCPtr<LDeviceCommunication> communication = engine_->GetDeviceCommunication();
    LibraryGate& check = engine_->Binding()->connectionCheck;
    check.shut = true;
    ASSERT_TRUE(AdvanceUntil([&] { return check.inside.load(); }));

    std::atomic<bool> released{false};
    std::thread ui([&] {
        engine_ = nullptr;
        released = true;
    });
    // Every wait of the release runs out.
    while (!released)
        if (Platform::Clock::WaitForSleepers(1, 10ms))
            clock_.Advance(std::chrono::milliseconds(LRootModuleEngine::kStopWaitMs));
    ui.join();
    EXPECT_FALSE(communication->IsReceiveEnabled()) << "the release stopped the deliveries";
    EXPECT_GT(communication->GetRefCount(), 1 + communication->GetInternalRefCount()) << "the loop keeps the engine";

    check.Open();
    EXPECT_TRUE(DrainUntil([&] { return communication->GetRefCount() == 1 + communication->GetInternalRefCount(); }))
        << "the engine went when its loop ended";
}

// Starts landing while the previous run is still ending, as a person toggling
// discovery or reselecting a unit makes them: every start leaves a loop
// running, and a unit that connects is selected and watched.
TEST_F(RootModuleEngineTest, StartsInQuickSuccessionAlwaysLeaveTheLoopRunning)
{
    Plug("S1");
    StartEngine(WorkingLibraryFile(), true);
    Drain();
    // A stop waits for the loop, which may be inside a network scan that
    // waits on the clock: virtual time moves on while both wait, so that the
    // scan ends as it would in real time and the stop's own bound is never
    // reached while the loop is busy.
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
        while (pumping)
            if (Platform::Clock::WaitForSleepers(2, 1ms))
                clock_.Advance(250ms);
    });
    constexpr int kCycles = 1000;
    int failedSelections = 0;
    int idleAfterSelection = 0;
    int idleAfterDiscovery = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (engine_->SelectDevice(UnitDevice("S1"), false) < 0)
            ++failedSelections;
        if (!engine_->IsWorkerRunning())
            ++idleAfterSelection;
        engine_->DisconnectDevice();
        EXPECT_GE(engine_->EnableRemoteDiscovery(true), 0);
        if (!engine_->IsWorkerRunning())
            ++idleAfterDiscovery;
        engine_->EnableRemoteDiscovery(false);
        Drain();
    }
    // The last run ends in virtual time too.
    engine_ = nullptr;
    pumping = false;
    pump.join();
    EXPECT_EQ(failedSelections, 0) << "of " << kCycles;
    EXPECT_EQ(idleAfterSelection, 0) << "of " << kCycles;
    EXPECT_EQ(idleAfterDiscovery, 0) << "of " << kCycles;
}

TEST_F(RootModuleEngineTest, ShutdownLeavesNoThreadBehind)
{
    // A thread started and joined first: a sanitizer's run-time starts its own
    // background thread with the program's first thread, and that one stays.
    std::thread([] {}).join();
    const std::set<std::string> before = ThreadIds();
    Plug("E4");
    StartEngine();
    Drain();
    ASSERT_TRUE(engine_->IsWorkerRunning());
    std::vector<std::string> started;
    for (const std::string& id : ThreadIds())
        if (!before.contains(id))
            started.push_back(id);
    EXPECT_GE(started.size(), 3u) << "the worker, the communication thread and the library's reports";
    engine_ = nullptr;
    // Every thread has been joined; the system takes a moment to reap one
    // whose procedure has returned.
    EXPECT_TRUE(DrainUntil([&] {
        const std::set<std::string> now = ThreadIds();
        return std::none_of(started.begin(), started.end(), [&](const std::string& id) { return now.contains(id); });
    })) << "left running: " << ThreadNames(started);
}

} // namespace
