// The communication layer: pseudo parameters answered without a library, the
// loop-back, the remote-device scan in virtual time, and the path of reports
// from the library's callback through the queue to the receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/DeviceCommunication.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/WorkingLibrary.h"
#include "Platform/Clock/Clock.h"

using namespace HY;
using namespace HY::EngineTesting;

namespace {

// Collects what reaches the receiver and on which thread.
class RecordingReceiver : public DeviceCommunicationReceiver {
public:
    // Runs on whichever thread delivers the list. The copy and the thread's id are pushed under
    // one lock, so lists[i] and threads[i] belong to the same call.
    void ReceiveParamValues(const ParamValuesT<VariantFast>& values) override
    {
        std::lock_guard lock(mutex_);
        lists.push_back(values);
        threads.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }
    // Waits (without a time-out of its own) until `count` lists have arrived.
    void WaitFor(size_t count)
    {
        std::unique_lock lock(mutex_);
        // The count is checked under the lock before sleeping, so lists that arrived earlier are
        // not missed, and more than `count` lists also end the wait.
        changed_.wait(lock, [&] { return lists.size() >= count; });
    }
    // Read by the tests without the lock, which holds only once no delivery can be running: after
    // a synchronous loop-back, or after receiving has been disabled.
    std::vector<ParamValuesT<VariantFast>> lists;
    std::vector<std::thread::id> threads;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A report as the library delivers it: one element (value, id, descriptor).
VariantBase Report(int32_t id, int32_t value)
{
    ParamValuesT<VariantFast> list;
    // An element holds its value at item 0 and its identifier at item 1, so Report(3, 7) gives one
    // element starting 7, 3.
    list.SetSingle(ParamDescriptorT<VariantFast>{id, VariantFast()}, Int(value));
    VariantBase out;
    list.CopyTo(out);
    return out;
}

// The first index picks the element, the second its value item; the list must therefore hold at
// least one element.
int32_t ReportedValue(const ParamValuesT<VariantFast>& list) { return list.GetAt(0).GetAt(0).ToInt32(); }

TEST(DeviceCommunicationTest, WithoutLibraryPseudoParametersAreAnsweredHere)
{
    // No interface is attached in this test, so each answer below comes from the communication
    // object alone.
    auto communication = LDeviceCommunication::Create();
    // Failures come in two codes: the connect state answers -1, while the connect key, the
    // loop-back and the ordinary identifier 5 answer E_FAIL. All of them leave the value empty.
    const struct {
        int32_t id;
        int32_t result;
        VariantFast value;
    } cases[] = {
        {PseudoParam::kReady, 0, Bool(true)},
        {PseudoParam::kProtocol, 0, [] { VariantFast v; v.Set(uint32_t{1}); return v; }()},
        {PseudoParam::kConnectState, -1, VariantFast()},
        {PseudoParam::kConnectKey, E_FAIL, VariantFast()},
        {PseudoParam::kLoopBack, E_FAIL, VariantFast()},
        {5, E_FAIL, VariantFast()},
    };
    for (const auto& c : cases) {
        VariantFast value;
        EXPECT_EQ(communication->GetParamValue({c.id, VariantFast()}, value), c.result) << c.id;
        EXPECT_TRUE(value.Equals(c.value)) << c.id;
        // The type is compared too, since kProtocol is expected as an unsigned 32-bit 1 and not
        // just as some number equal to 1.
        EXPECT_EQ(value.GetType(), c.value.GetType()) << c.id;
    }
    VariantFast text;
    EXPECT_EQ(communication->GetParamValue({PseudoParam::kProductName, VariantFast()}, text), 0);
    EXPECT_STREQ(text.GetText(), "ZQ5100");
    EXPECT_EQ(communication->GetParamValue({PseudoParam::kMakerName, VariantFast()}, text), 0);
    EXPECT_STREQ(text.GetText(), "Kavro DJ");

    // Writes fail with the same codes as the reads above: -1 for the connect state, E_FAIL for
    // identifier 5.
    EXPECT_EQ(communication->SetParamValue({PseudoParam::kConnectState, VariantFast()}, Int(1)), -1);
    EXPECT_EQ(communication->SetParamValue({5, VariantFast()}, Int(1)), E_FAIL);
    EXPECT_FALSE(communication->IsDeviceConnected(1, 500));
    VariantBase device;
    // 77 is a marker: GetConnectedDevice fails without writing its output, unlike FindDevices
    // below, which empties the array it is given.
    device.Set(int32_t{77});
    EXPECT_EQ(communication->GetConnectedDevice(device), -1);
    EXPECT_EQ(device.ToInt32(), 77) << "left untouched";
    Array<VariantBase> devices;
    // Two elements beforehand make the later count of 0 prove that the failing call cleared the
    // array.
    devices.SetCount(2);
    EXPECT_EQ(communication->FindDevices(nullptr, devices), -1);
    EXPECT_EQ(devices.GetCount(), 0u);
    EXPECT_EQ(communication->ConnectDevice(device), -1);
    ParamValuesT<VariantFast> values;
    EXPECT_EQ(communication->GetParamRanges(Array<ParamRange>(), values), -1);
    EXPECT_EQ(communication->GetParamValues(ParamDescriptorsT<VariantFast>(), values), -1);
    // Both start at 5 so that the zeros show the failing call resetting its outputs.
    int32_t count = 5, first = 5;
    EXPECT_EQ(communication->GetLocalIPAddresses(0, 0, &count, &first), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(first, 0);
}

TEST(DeviceCommunicationTest, LoopBackReachesTheReceiverOnTheWritersThread)
{
    auto communication = LDeviceCommunication::Create();
    RecordingReceiver receiver;
    communication->SetReceiver(&receiver);
    // The loop-back needs no SetReceiveEnabled(true), which the queued reports of the later tests
    // do need.
    EXPECT_EQ(communication->SetParamValue({PseudoParam::kLoopBack, VariantFast()}, Int(1234)), 0);
    // No waiting is needed: the receiver has been called by the time SetParamValue returns.
    ASSERT_EQ(receiver.lists.size(), 1u);
    EXPECT_EQ(receiver.threads[0], std::this_thread::get_id());
    ParamValuesT<VariantFast> expected;
    VariantFast big;
    // The value goes in as a 32-bit 1234 and comes back as a 64-bit 1234, paired with true in a
    // list that forms the element's value.
    big.Set(int64_t{1234});
    expected.SetSingle({PseudoParam::kLoopBack, VariantFast()}, List({big, Bool(true)}));
    EXPECT_TRUE(receiver.lists[0].Equals(expected)) << receiver.lists[0].ToNarrowString().GetBuffer();
    // The receiver is declared after the communication object and so destroyed before it; clearing
    // the pointer first keeps it from dangling.
    communication->SetReceiver(nullptr);
}

TEST(DeviceCommunicationTest, ReportsAreDeliveredInOrderOnTheCommunicationThread)
{
    auto communication = LDeviceCommunication::Create();
    RecordingReceiver receiver;
    communication->SetReceiver(&receiver);
    // Reports while receiving is disabled wait in the queue, which grows
    // past its 256 slots instead of dropping any.
    for (int32_t i = 0; i < 300; ++i) {
        // The report dies at the end of each round but is delivered much later, so the queue has
        // to keep the contents itself.
        VariantBase report = Report(3, i);
        // Called directly in the library's place; the first argument is the object whose queue
        // takes the report.
        LDeviceCommunication::OnReport(communication.Get(), nullptr, &report);
    }
    // 300 waiting reports leave 301 slots, so the queue grows by need and not by doubling, which
    // would give 512.
    EXPECT_EQ(communication->GetQueueSlotCount(), 301u);
    communication->SetReceiveEnabled(true);
    // One more report is sent after enabling. It carries 300 and must arrive behind the queued 0
    // to 299, which makes 301 lists.
    VariantBase last = Report(3, 300);
    LDeviceCommunication::OnReport(communication.Get(), nullptr, &last);
    receiver.WaitFor(301);
    // Disabling returns only when no delivery is running, so the lists can be read below without
    // the receiver's lock.
    communication->SetReceiveEnabled(false);
    for (int32_t i = 0; i <= 300; ++i)
        ASSERT_EQ(ReportedValue(receiver.lists[i]), i);
    EXPECT_NE(receiver.threads[0], std::this_thread::get_id());
    EXPECT_EQ(communication->GetQueuedCount(), 0u);
    communication->SetReceiver(nullptr);
}

// Keeps the communication thread inside its first call until let go.
class BlockingReceiver : public DeviceCommunicationReceiver {
public:
    void ReceiveParamValues(const ParamValuesT<VariantFast>&) override
    {
        // fetch_add returns the count before the call, so only the first call sees 0 and blocks;
        // later ones would just be counted.
        if (calls.fetch_add(1) == 0) {
            entered.store(true);
            entered.notify_all();
            // Sleeps while `release` is still false and returns at once if it has already been
            // set, so an early release is not lost.
            release.wait(false);
        }
    }
    std::atomic<int> calls{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
};

TEST(DeviceCommunicationTest, DisablingWaitsForTheRunningDeliveryWhoseRestIsDropped)
{
    auto communication = LDeviceCommunication::Create();
    BlockingReceiver receiver;
    communication->SetReceiver(&receiver);
    // Three reports wait before receiving is enabled and a fourth follows, so three are left when
    // the first one blocks.
    for (int32_t i = 0; i < 3; ++i) {
        VariantBase report = Report(3, i);
        LDeviceCommunication::OnReport(communication.Get(), nullptr, &report);
    }
    communication->SetReceiveEnabled(true);
    VariantBase last = Report(3, 3);
    LDeviceCommunication::OnReport(communication.Get(), nullptr, &last);
    // From here on the communication thread is known to be inside the receiver, which is the state
    // the disabling call has to meet.
    receiver.entered.wait(false);

    std::atomic<bool> returned{false};
    // Disabling blocks until the delivery ends, so it needs a thread of its own while this one
    // checks and then releases the receiver.
    std::thread disabler([&] {
        communication->SetReceiveEnabled(false);
        returned = true;
    });
    // The flag drops before the call returns. Waiting for it ensures that the disabler has really
    // begun; otherwise `returned` could be false merely because its thread had not run yet.
    while (communication->IsReceiveEnabled())
        std::this_thread::yield();
    // A short chance for a call that does not wait to come back; a loaded
    // machine only makes the check weaker, never wrong.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (!returned && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_FALSE(returned) << "returned while the receiver was still being called";
    // Must come before the join: the disabler waits for the delivery and the delivery for this
    // flag, so joining first would hang.
    receiver.release = true;
    receiver.release.notify_all();
    disabler.join();
    // One call for four reports, and an empty queue: the other three are discarded, not kept for
    // the next time receiving is enabled.
    EXPECT_EQ(receiver.calls, 1) << "the rest of the pass is dropped";
    EXPECT_EQ(communication->GetQueuedCount(), 0u) << "the pass had ended";
    communication->SetReceiver(nullptr);
}

// A library whose remote scan always reports the same two devices.
class SameRemoteList : public TessarcInterface {
public:
    // The path leads to no library; the scan is answered by the override below.
    SameRemoteList() : TessarcInterface(u"/nonexistent/Tessarc.dll") {}
    int32_t FindRemoteDevices(const GUID*, uint32_t, IVariant* devices, int32_t, int32_t, int32_t, int32_t, int32_t,
                              int32_t) override
    {
        ++calls;
        const VariantFast items[2] = {Int(1), Int(2)};
        devices->Assign(VariantFast(items, 2));
        return 0;
    }
    // Atomic because the second scan counts on its own thread while the test thread holds the same
    // object.
    std::atomic<int> calls{0};
};

TEST(DeviceCommunicationTest, RemoteScanAsksEvery250msUntilTheTimeOut)
{
    // Set up before the communication object, so that the scan's pauses run on virtual time and
    // the scope outlives their user.
    Platform::VirtualClockScope clock;
    auto communication = LDeviceCommunication::Create();
    auto library = std::make_unique<SameRemoteList>();
    // Taken before the move; it stays usable because the communication object owns the library
    // until the test ends.
    SameRemoteList* fake = library.get();
    communication->AttachInterface(std::move(library));

    // A list that differs from the caller's returns at once.
    Array<VariantBase> devices;
    // The caller's array is empty and the scan finds two devices, so the lists differ at the first
    // question and no pause follows.
    EXPECT_EQ(communication->FindRemoteDevices(nullptr, devices, 1500, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(fake->calls, 1);
    EXPECT_EQ(devices.GetCount(), 2u);

    // The same list: seven questions with six pauses of 250 ms, then 1.
    fake->calls = 0;
    int32_t result = -99;
    // The scan sleeps on the virtual clock, so it runs on a second thread while this one moves the
    // time on.
    std::thread scan([&] { result = communication->FindRemoteDevices(nullptr, devices, 1500, 0, 0, 0, 0, 0); });
    for (int pause = 0; pause < 6; ++pause) {
        // The scan has to be asleep before the clock moves; an advance made earlier would not
        // count towards its pause and would leave it sleeping.
        ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
        clock.Advance(std::chrono::milliseconds(250));
    }
    // `result` is a plain integer written by the scan thread, so it may be read only after the
    // join.
    scan.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fake->calls, 7);
}

} // namespace

namespace {

// Against the working library, with one simulated unit on the bus.
class DeviceCommunicationWithLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(control_, nullptr);
        // Replaces the state of the tests above, in which the communication object has no library
        // to ask.
        communication_->AttachInterface(BindLibrary());
        control_->PlugDevice("C1", false);
    }
    void TearDown() override
    {
        // Lets go of the communication object while the unit is still plugged in and the library
        // still alive.
        communication_ = nullptr;
        // TearDown also runs after a failed assertion in SetUp, when there may be no control to
        // call.
        if (control_ != nullptr) {
            control_->UnplugDevice("C1", false);
            // Clears addresses set by a test so that they do not reach the next one.
            control_->SetLocalAddresses(nullptr, 0);
        }
    }
    static std::vector<int32_t> Ids(const ParamValuesT<VariantFast>& values)
    {
        std::vector<int32_t> ids;
        for (uint32_t i = 0; i < values.GetElementCount(); ++i)
            ids.push_back(values.GetAt(i).GetAt(1).ToInt32());
        return ids;
    }

    // Declared first and so destroyed last, after the control pointer and communication object
    // that depend on it.
    WorkingLibrary library_;
    Tessarc::ITestControl* control_ = library_.Control();
    RCPtr<LDeviceCommunication> communication_ = LDeviceCommunication::Create();
};

TEST_F(DeviceCommunicationWithLibraryTest, ListReadsAnswerFromTheConnectedDevice)
{
    ASSERT_EQ(communication_->ConnectDevice(UnitDevice("C1")), 0);
    Array<ParamRange> ranges;
    // A range is a first identifier and a count: {2, 3} covers 2, 3 and 4, and {9, 1} covers 9
    // alone.
    ranges.Add(ParamRange{2, 3});
    ranges.Add(ParamRange{9, 1});
    ParamValuesT<VariantFast> values;
    ASSERT_EQ(communication_->GetParamRanges(ranges, values), 0);
    EXPECT_EQ(Ids(values), (std::vector<int32_t>{2, 3, 4, 9}));
    VariantFast rate;
    ASSERT_EQ(communication_->GetParamValue({4, VariantFast()}, rate), 0);
    // Index 2 is identifier 4, the third of 2, 3, 4, 9, so it must match the single read of 4.
    EXPECT_TRUE(values.GetAt(2).GetAt(0).Equals(rate)) << "the value itself, not a copy of the descriptor";

    // Out of ascending order on purpose: the answer follows the order of the request, 11 before 4.
    const ParamDescriptorT<VariantFast> records[2] = {{11, VariantFast()}, {4, VariantFast()}};
    ParamDescriptorsT<VariantFast> descriptors;
    descriptors.SetDescriptors(records, 2);
    // The list still holds the four elements of the range read; the two new ones replace them
    // instead of being appended.
    ASSERT_EQ(communication_->GetParamValues(descriptors, values), 0);
    EXPECT_EQ(Ids(values), (std::vector<int32_t>{11, 4}));

    // The device record stays after the unit has gone: the library's refusal
    // is passed on and leaves no stale answer behind.
    control_->UnplugDevice("C1", false);
    EXPECT_LT(communication_->GetParamRanges(ranges, values), 0);
    EXPECT_EQ(values.GetElementCount(), 0u);
    EXPECT_LT(communication_->GetParamValues(descriptors, values), 0);
    EXPECT_EQ(values.GetElementCount(), 0u);
}

TEST_F(DeviceCommunicationWithLibraryTest, LocalAddressesAndNetworkDevicesComeFromTheLibrary)
{
    const uint32_t addresses[2] = {0x0A000001, 0xC0A80002};
    control_->SetLocalAddresses(addresses, 2);
    int32_t count = -1, first = -1;
    EXPECT_EQ(communication_->GetLocalIPAddresses(0, 0, &count, &first), 0);
    EXPECT_EQ(count, 2);
    // The address comes back through a signed integer, so it is compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(first), 0x0A000001u);
    control_->SetLocalAddresses(nullptr, 0);
    // Having no addresses is a success with both outputs 0, whereas the call without a library
    // answers -1.
    EXPECT_EQ(communication_->GetLocalIPAddresses(0, 0, &count, &first), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(first, 0);

    // C1 is plugged in but local, so it does not count; C2, plugged in as remote, raises the
    // answer to 1.
    EXPECT_EQ(communication_->GetLocalNetworkDeviceInfo(0, 0, 0), 0);
    control_->PlugDevice("C2", true);
    EXPECT_EQ(communication_->GetLocalNetworkDeviceInfo(0, 0, 0), 1);
    // TearDown unplugs only C1, so this test has to remove its own unit.
    control_->UnplugDevice("C2", true);
}

} // namespace
