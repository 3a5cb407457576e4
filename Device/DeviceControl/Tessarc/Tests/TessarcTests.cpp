// libTessarc.so as the control panel reaches it, through its binding: devices
// found and connected, the parameter block requested and reported on the
// library's own thread, writes reaching the device, changes by the device
// reported, refusals, malformed lists, and the test hooks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/DeviceControl/Tessarc/TessarcParameters.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Device/ZIRurivarov/Utilities/Storage/Tests/VariantTestSupport.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"
#include "Platform/Testing/ThreadLimit.h"

using namespace HY;
using namespace HY::VariantTesting;

namespace {

// The folder comes from the build through TESSARC_LIBRARY_DIR. The binding and the dlopen in SetUp
// must both be given this same file, or the test hooks would act on another library than the one
// under test.
const std::string kLibraryFile = std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so";

// One call of the report callback. The thread is kept so that a test can show the report did not
// arrive on the thread that made the request.
struct Received {
    std::thread::id thread;
    VariantBase device;
    // Filled with CopyRaw, so a malformed list can be examined here as it was delivered.
    ParamValuesT<VariantBase> values;
};

// The panel's side: a binding, a connected device and what the callback got.
class TessarcLibraryTest : public ::testing::Test {
protected:
    // Loads the library through the binding first and only then looks for the hooks in it. The
    // other way round, the RTLD_NOLOAD open would find nothing and the assertion after it would
    // stop the test.
    void SetUp() override
    {
        // Each byte becomes one UTF-16 unit, which gives the right path as long as the folder name
        // is plain ASCII.
        const std::u16string path(kLibraryFile.begin(), kLibraryFile.end());
        binding_ = std::make_unique<TessarcInterface>(path.c_str());
        ASSERT_TRUE(binding_->IsLoaded());
        // RTLD_NOLOAD never loads anything: it returns null unless the binding has already brought
        // the library in. On success it adds a reference, which TearDown gives back with dlclose.
        handle_ = dlopen(kLibraryFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle_, nullptr);
        // The symbol is a function that returns the control interface, and the last pair of
        // brackets calls it at once. The pointer is not owned here and is used only while the
        // library is loaded.
        control_ = reinterpret_cast<Tessarc::TestControlEntryPoint>(dlsym(handle_, Tessarc::kTestControlEntryPoint))();
        // Several tests feed in broken records on purpose, so their notices go to a function that
        // does nothing. The sink is set through a static call and outlives the fixture, which is
        // why TearDown sets it back to null.
        ValueRecord::SetMalformedRecordSink([](const char*) {});
    }

    // The disconnect comes first, because the connection holds a pointer to this fixture as its
    // context. The extra handle and then the binding let go of the library after that.
    void TearDown() override
    {
        binding_->DisconnectDevice(&device_);
        dlclose(handle_);
        binding_.reset();
        ValueRecord::SetMalformedRecordSink(nullptr);
    }

    // Static, since the library takes a plain function pointer; the fixture comes back through the
    // context. It runs on the library's thread while the test thread reads received_, so the mutex
    // is held for the whole append, including the copy into the new entry.
    static void OnReport(void* context, const VariantBase* device, VariantBase* values)
    {
        auto* self = static_cast<TessarcLibraryTest*>(context);
        std::lock_guard lock(self->mutex_);
        self->received_.push_back({std::this_thread::get_id(), *device, {}});
        self->received_.back().values.CopyRaw(*values);
    }

    // Plugs a unit and connects to it, as the panel does.
    void PlugAndConnect(const char* serial)
    {
        // The flag false plugs a local unit; true would put it in the network list, which
        // FindDevices does not return.
        control_->PlugDevice(serial, false);
        VariantBase devices;
        ASSERT_EQ(binding_->FindDevices(nullptr, 0, &devices), 0);
        // The unit is picked by the end of its name, so other units in the list do no harm. If no
        // name matches, device_ stays without text and the type check below stops the test.
        for (uint32_t i = 0; i < devices.GetElementCount(); ++i) {
            VariantBase device;
            devices.GetAt(i, device);
            if (std::string(device.GetText()).ends_with(serial))
                device_ = device;
        }
        ASSERT_EQ(device_.GetType(), VariantKind::Text);
        // Leaves a single connection with this context even if a test calls this again. The result
        // is ignored, because on a first call there is nothing to disconnect.
        binding_->DisconnectDevice(&device_);
        ASSERT_EQ(binding_->ConnectDevice(&device_, &OnReport, this), 0);
        // Connecting produces a report of its own. It is waited for and thrown away, so that the
        // counts in the tests start from zero; without the wait it could still arrive after the
        // clear.
        control_->WaitUntilDelivered();
        std::lock_guard lock(mutex_);
        received_.clear();
    }

    // Returns what has arrived and leaves the list empty, so each call sees only the reports since
    // the last one. The lock must be taken after the wait: OnReport needs the same mutex, and
    // holding it here would keep the awaited delivery from finishing.
    std::vector<Received> TakeReports()
    {
        control_->WaitUntilDelivered();
        std::lock_guard lock(mutex_);
        return std::exchange(received_, {});
    }

    // Reads by id alone, with the descriptor value left empty. The library's result code is
    // returned as it is, so tests can check failures as well as values.
    int32_t Get(int32_t id, VariantBase& value)
    {
        ParamDescriptorT<VariantBase> descriptor;
        descriptor.id = id;
        return binding_->GetParamValue(&device_, &descriptor, &value);
    }

    int32_t Set(int32_t id, const VariantBase& value)
    {
        ParamDescriptorT<VariantBase> descriptor;
        descriptor.id = id;
        return binding_->SetParamValue(&device_, &descriptor, &value);
    }

    // (id -> value) of every element of every report, in order.
    static std::vector<std::pair<int32_t, VariantBase>> Items(const std::vector<Received>& reports)
    {
        // Flattens the reports, so a test counts parameters and not deliveries: one report with a
        // rate and its list gives two items.
        std::vector<std::pair<int32_t, VariantBase>> items;
        for (const Received& report : reports) {
            for (uint32_t i = 0; i < report.values.GetElementCount(); ++i) {
                VariantBase first;
                VariantBase third;
                int32_t id = 0;
                // Both list types are views over VariantBase, so the cast goes down to the base
                // and up again. For an element of three items GetDescriptor gives the value, the
                // id and the descriptor, and the descriptor is dropped here.
                static_cast<const ParamDescriptorsT<VariantBase>&>(static_cast<const VariantBase&>(report.values))
                    .GetDescriptor(i, first, id, third);
                items.emplace_back(id, first);
            }
        }
        return items;
    }

    std::unique_ptr<TessarcInterface> binding_;
    // A second reference to the library beside the binding's own, also used to look up exported
    // functions directly.
    void* handle_ = nullptr;
    Tessarc::ITestControl* control_ = nullptr;
    // The unit's name as text, which is how the library is told which unit a call is for. Empty
    // until PlugAndConnect finds a match.
    VariantBase device_;
    // Guards received_, which the library's thread fills and the test thread empties.
    std::mutex mutex_;
    std::vector<Received> received_;
};

// Makes sure the value is stored as a floating-point one, the kind the rate is written in; the
// integer overload of Set would give another type.
VariantBase Double(double value)
{
    VariantBase v;
    v.Set(value);
    return v;
}

} // namespace

TEST_F(TessarcLibraryTest, ThePanelConnectsReadsTheBlockAndChangesTheRate)
{
    PlugAndConnect("A1");
    EXPECT_TRUE(binding_->IsDeviceConnected(&device_, 1, 500));

    VariantBase value;
    ASSERT_EQ(Get(-11, value), 0);
    EXPECT_EQ(value.GetType(), VariantKind::UInt32);
    EXPECT_EQ(value.ToInt32(), 1);
    ASSERT_EQ(Get(-10, value), 0);
    EXPECT_STREQ(value.GetText(), "ZQ5100");

    // The whole block, reported on the library's thread.
    VariantBase range[2];
    // A range is a pair inside a list of ranges, hence the two levels of SetArray. The pair 0 and
    // 12 brings back the ids 0 to 11, twelve items, so 12 itself is not among them.
    range[0].Set(int32_t{0});
    range[1].Set(int32_t{12});
    VariantBase rangeElement;
    rangeElement.SetArray(range, 2);
    ParamRangesT<VariantBase> ranges;
    ranges.SetArray(&rangeElement, 1);
    ASSERT_EQ(binding_->RequestParamRanges(&device_, &ranges), 0);
    std::vector<Received> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(reports[0].device.IsEqual(device_));
    auto items = Items(reports);
    ASSERT_EQ(items.size(), 12u);
    for (int32_t i = 0; i < 12; ++i)
        EXPECT_EQ(items[static_cast<size_t>(i)].first, i);
    // These are the values of a freshly plugged unit, and later tests rely on the same 44100 as
    // their starting rate.
    EXPECT_EQ(items[2].second.ToInt32(), 256);
    EXPECT_EQ(items[4].second.ToDouble(), 44100.0);
    // Element 0 of the rate list is the position of the current rate, element 1 the position of
    // the rate being held or -1, and the rates follow from element 2. With two rates that makes
    // four.
    EXPECT_EQ(items[5].second.GetElementCount(), 4u);

    // The -8 request carries the value of -3 as its descriptor value, and
    // the report gives that descriptor back.
    ParamDescriptorT<VariantBase> panelState;
    panelState.id = -8;
    ASSERT_EQ(Get(-3, panelState.descriptor), 0);
    ASSERT_EQ(binding_->RequestParamValue(&device_, &panelState), 0);
    reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    VariantBase first;
    VariantBase key;
    int32_t id = 0;
    ASSERT_EQ(static_cast<ParamDescriptorsT<VariantBase>&>(static_cast<VariantBase&>(reports[0].values))
                  .GetDescriptor(0, first, id, key),
              0);
    EXPECT_EQ(id, -8);
    EXPECT_TRUE(key.IsEqual(panelState.descriptor));

    // A rate written is set on the device and reported with the rate list.
    ASSERT_EQ(Set(4, Double(48000.0)), 0);
    ASSERT_EQ(Get(4, value), 0);
    EXPECT_EQ(value.ToDouble(), 48000.0);
    // One write gives two items: the rate, and the list, whose element 0 moves from position 0
    // (44100) to position 1 (48000).
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, 4);
    EXPECT_EQ(items[0].second.ToDouble(), 48000.0);
    EXPECT_EQ(items[1].first, 5);
    VariantBase position;
    items[1].second.GetAt(0, position);
    EXPECT_EQ(position.ToInt32(), 1);

    // The device goes back to 44100 Hz by itself: reported as well.
    ASSERT_EQ(control_->ChangeDeviceProperty("A1", false, uint32_t(Tessarc::DriverProperty::SampleRate), 44100), 0);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second.ToDouble(), 44100.0);

    // A program streams: the driver holds the rate, and the rate list says which one.
    const uint32_t lock = uint32_t(Tessarc::DriverProperty::RateLock);
    // The lock is given as a position in the rate list, so 0 holds 44100. The rate itself does not
    // change, and only parameter 5 is reported.
    ASSERT_EQ(control_->ChangeDeviceProperty("A1", false, lock, 0), 0);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, 5);
    items[0].second.GetAt(1, position);
    EXPECT_EQ(position.ToInt32(), 0);
    // Another rate written meanwhile is refused and told back as the device holds it.
    EXPECT_EQ(Set(4, Double(48000.0)), Tessarc::kValueRefused);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].first, 4);
    EXPECT_EQ(items[0].second.ToDouble(), 44100.0);
    EXPECT_EQ(items[1].first, 5);
    ASSERT_EQ(control_->ChangeDeviceProperty("A1", false, lock, Tessarc::kNoRateLock), 0);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 1u);
    items[0].second.GetAt(1, position);
    EXPECT_EQ(position.ToInt32(), -1) << "free again";

    // Unplugged: reported, and no longer connected; back again: reported.
    control_->UnplugDevice("A1", false);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, -2);
    EXPECT_FALSE(items[0].second.ToBool());
    EXPECT_FALSE(binding_->IsDeviceConnected(&device_, 1, 500));
    EXPECT_EQ(Get(4, value), Tessarc::kNotConnected);
    // No new ConnectDevice is made before this: the connection outlives the unplugging, and the
    // unit's return is reported on it.
    control_->PlugDevice("A1", false);
    items = Items(TakeReports());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].second.ToBool());
}

TEST_F(TessarcLibraryTest, WritesAreCheckedBeforeTheyReachTheDevice)
{
    PlugAndConnect("B2");
    VariantBase text;
    text.Set("fast");
    VariantBase levels;
    // One level record is 24 bytes: two doubles at offsets 0 and 8, then the channel at offset 16.
    // Channel 3 is accepted and channel 4, tried below, is refused.
    uint8_t level[24] = {};
    const double dB = -6.0;
    std::memcpy(level, &dB, 8);
    std::memcpy(level + 8, &dB, 8);
    level[16] = 3;
    VariantBase badChannel;
    uint8_t wrongChannel[24] = {};
    wrongChannel[16] = 4;
    levels.SetBytes(level, 24);
    badChannel.SetBytes(wrongChannel, 24);
    VariantBase shortLevels;
    // Twenty bytes are not a whole 24-byte record, so this fails on its size, before any channel
    // could matter.
    shortLevels.SetBytes(level, 20);

    struct Case {
        int32_t id;
        VariantBase value;
        int32_t result;
    };
    VariantBase on(true);
    VariantBase buffer;
    buffer.Set(int32_t{512});
    VariantBase oddBuffer;
    oddBuffer.Set(int32_t{100});
    // The cases run in order on one unit, and the reads after the loop depend on it: 512 is
    // written to parameter 2 first, and the refused 100 must leave it there. The rate 48000.5
    // shows that a fraction is refused and not cut down to 48000.
    const Case cases[] = {
        {4, Double(12345.0), Tessarc::kValueRefused},
        {4, Double(48000.5), Tessarc::kValueRefused},
        {4, text, Tessarc::kValueRefused},
        {4, VariantBase(), Tessarc::kValueRefused},
        {2, buffer, 0},
        {2, oddBuffer, Tessarc::kValueRefused},
        {6, buffer, Tessarc::kValueRefused},
        {1, text, Tessarc::kReadOnly},
        {9, on, Tessarc::kReadOnly},
        {-11, on, Tessarc::kReadOnly},
        {-4, on, Tessarc::kUnknownParameter},
        {99, on, Tessarc::kUnknownParameter},
        {-240, on, 0},
        {-241, on, 0},
        {-242, levels, 0},
        {-242, shortLevels, Tessarc::kMalformedRecord},
        {-242, badChannel, Tessarc::kValueRefused},
        {-242, on, Tessarc::kInvalidArgument},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Set(c.id, c.value), c.result) << "parameter " << c.id;

    VariantBase value;
    ASSERT_EQ(Get(2, value), 0);
    EXPECT_EQ(value.ToInt32(), 512);
    ASSERT_EQ(Get(-240, value), 0);
    EXPECT_TRUE(value.ToBool());
    ASSERT_EQ(Get(-242, value), 0);
    uint32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(value.GetData(size));
    // Four channels of 24 bytes make 96, so the record written for channel 3 is found at 3 x 24 =
    // 72.
    ASSERT_EQ(size, 96u);
    EXPECT_EQ(std::memcmp(bytes + 72, level, 24), 0);

    // An unknown device, or none.
    VariantBase stranger;
    stranger.Set("ZQ5100 nobody");
    ParamDescriptorT<VariantBase> descriptor;
    descriptor.id = 4;
    EXPECT_EQ(binding_->SetParamValue(&stranger, &descriptor, &on), Tessarc::kNotConnected);
    EXPECT_EQ(binding_->SetParamValue(nullptr, &descriptor, &on), Tessarc::kInvalidArgument);
}

TEST_F(TessarcLibraryTest, SeveralValuesKeepTheFirstFailure)
{
    PlugAndConnect("C3");
    // Builds one element of a value list: the value, the id, and an empty third item in the
    // descriptor's place.
    auto element = [](const VariantBase& value, int32_t id) {
        VariantBase items[3];
        items[0] = value;
        items[1].Set(id);
        VariantBase e;
        e.SetArray(items, 3);
        return e;
    };
    VariantBase config;
    config.Set(int32_t{7});
    // The refused rate stands first on purpose: the two elements after it show whether the library
    // goes on past a failure.
    const VariantBase elements[3] = {element(Double(1.0), 4), element(config, 11), element(Double(48000.0), 4)};
    ParamValuesT<VariantBase> values;
    values.SetArray(elements, 3);
    // The call returns the first failure but still applies the rest, so parameter 11 becomes 7 and
    // the rate 48000. The items reported add up to 2 for the refused rate and its list, 1 for
    // parameter 11, and 2 for the new rate and its list.
    EXPECT_EQ(binding_->SetParamValues(&device_, &values), Tessarc::kValueRefused);
    VariantBase value;
    Get(11, value);
    EXPECT_EQ(value.ToInt32(), 7);
    Get(4, value);
    EXPECT_EQ(value.ToDouble(), 48000.0);
    // Both successes are reported (the rate with its list), and so is the refused rate, as the
    // device held it then.
    EXPECT_EQ(Items(TakeReports()).size(), 5u);
}

TEST_F(TessarcLibraryTest, MalformedListsEndWithAnErrorAndChangeNothing)
{
    PlugAndConnect("D4");
    // This element is a valid write of parameter 4 and stands first in each list. A library that
    // applied elements while still walking the list would change the rate before it met the bad
    // one, and the read after the loop would show it.
    const Bytes goodElement = WholeRecord(1, 16, Concat({WholeRecord(1, 9, LittleEndian(0x40E7700000000000ull, 8)),
                                                          WholeRecord(1, 6, LittleEndian(4, 4)), WholeRecord(1, 0)}));
    // Each list: a good element, then a bad one.
    const Bytes lists[] = {
        Concat({goodElement, Record(0, 1, 16)}),                      // size 0: would never advance
        Concat({goodElement, Record(8, 1, 16)}),                      // size below the header
        Concat({goodElement, Record(400, 1, 16, Bytes(20, 0))}),      // runs past the list
        Concat({goodElement, Bytes{1, 2, 3}}),                        // ends inside a header
        Concat({goodElement, WholeRecord(1, 16, Concat({WholeRecord(1, 15, Bytes{'x', 'y'}),
                                                         Record(0, 1, 6)}))}), // a bad item inside
    };
    for (const Bytes& payload : lists) {
        const Bytes record = WholeRecord(1, 16, payload);
        ParamValuesT<VariantBase> values;
        // The outer record is well formed, so taking it over succeeds. The damage is found only
        // when the library walks the elements inside.
        ASSERT_EQ(values.SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size())), S_OK);
        // Unlike a refused value, which lets its neighbours through, a malformed element makes the
        // library turn down the whole list.
        EXPECT_EQ(binding_->SetParamValues(&device_, &values), Tessarc::kMalformedRecord);
        EXPECT_EQ(binding_->RequestParamRanges(&device_, &values), Tessarc::kMalformedRecord);
        EXPECT_EQ(binding_->RequestParamValues(&device_, &values), Tessarc::kMalformedRecord);
    }
    VariantBase value;
    Get(4, value);
    EXPECT_EQ(value.ToDouble(), 44100.0) << "a list with a malformed element changed the rate";

    // Reports that arrive malformed reach the panel as they are, and every
    // walk over them ends.
    for (const Bytes& payload : lists)
        EXPECT_EQ(control_->InjectReport("D4", false, payload.data(), static_cast<uint32_t>(payload.size())), 0);
    const std::vector<Received> reports = TakeReports();
    ASSERT_EQ(reports.size(), std::size(lists));
    for (size_t i = 0; i < reports.size(); ++i) {
        // The good element, and the last list's element with its bad item.
        const uint32_t count = reports[i].values.GetElementCount();
        // The first four lists stop at the broken second element and count 1. In the fifth the
        // second element is itself a sound record with a bad item inside, so it counts and makes
        // 2.
        EXPECT_EQ(count, i + 1 < reports.size() ? 1u : 2u);
        VariantBase item;
        // Asking for the element just past the count must fail with -1; a loop that runs until
        // GetAt fails ends there.
        EXPECT_EQ(reports[i].values.GetAt(count, item), -1);
        EXPECT_EQ(Items({reports[i]}).front().first, 4);
    }
}

TEST_F(TessarcLibraryTest, ReportsCanBeHeldDroppedAndStopAtDisconnect)
{
    PlugAndConnect("E5");
    VariantBase descriptor[2];
    // An element of a request has two items, the id and a descriptor value, here left empty. A
    // value list has the value in front of these.
    descriptor[0].Set(int32_t{4});
    VariantBase element;
    element.SetArray(descriptor, 2);
    ParamDescriptorsT<VariantBase> request;
    request.SetArray(&element, 1);

    control_->HoldReports(true);
    ASSERT_EQ(binding_->RequestParamValues(&device_, &request), 0);
    ASSERT_EQ(binding_->RequestParamValues(&device_, &request), 0);
    // The wait inside TakeReports returns even while reports are held, so an empty result here
    // means held and not merely late.
    EXPECT_TRUE(TakeReports().empty());
    control_->HoldReports(false);
    // Two equal requests give two reports: waiting ones are not merged.
    EXPECT_EQ(TakeReports().size(), 2u);

    control_->DropReports(true);
    // The request still succeeds while its report is thrown away, so the caller cannot tell from
    // the result.
    ASSERT_EQ(binding_->RequestParamValues(&device_, &request), 0);
    EXPECT_TRUE(TakeReports().empty());
    control_->DropReports(false);

    // Held reports that are still waiting at the disconnect never arrive.
    control_->HoldReports(true);
    ASSERT_EQ(binding_->RequestParamValues(&device_, &request), 0);
    ASSERT_EQ(binding_->DisconnectDevice(&device_), 0);
    control_->HoldReports(false);
    EXPECT_TRUE(TakeReports().empty());
}

// Without a thread to report on (the limit on the user's threads) the library still connects and
// takes requests: its reports wait, as a line on stderr says, and arrive in order once a thread
// can be started again.
using TessarcLibraryDeathTest = TessarcLibraryTest;
TEST_F(TessarcLibraryDeathTest, WithoutAThreadToReportOnTheReportsWaitUntilThereIsOne)
{
    // The thread limit is set for a user that has no other threads, and switching to such a user
    // takes root.
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    // In this style the child process runs the test program afresh up to the statement below,
    // instead of going on from a fork of a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const uid_t user = Platform::Testing::UserOfItsOwn();
    // The statement runs in the child. Each step leaves with its own exit code, 10 to 17, so a
    // failure names the step, and the alarm ends a child that hangs. The message is matched
    // against the child's stderr.
    EXPECT_EXIT(
        {
            ::alarm(60);
            control_->PlugDevice("NT", false);
            VariantBase devices;
            if (binding_->FindDevices(nullptr, 0, &devices) != 0 || devices.GetElementCount() != 1)
                ::_exit(10);
            devices.GetAt(0, device_);
            if (!Platform::Testing::LimitThreads(user, 1))
                ::_exit(11);
            if (binding_->ConnectDevice(&device_, &OnReport, this) != 0)
                ::_exit(12);
            VariantBase descriptor[2];
            descriptor[0].Set(int32_t{4});
            VariantBase element;
            element.SetArray(descriptor, 2);
            ParamDescriptorsT<VariantBase> request;
            request.SetArray(&element, 1);
            if (binding_->RequestParamValues(&device_, &request) != 0)
                ::_exit(13);
            {
                std::lock_guard lock(mutex_);
                if (!received_.empty())
                    ::_exit(14);
            }
            if (!Platform::Testing::GiveThreadsBack())
                ::_exit(15);
            if (binding_->RequestParamValues(&device_, &request) != 0)
                ::_exit(16);
            const std::vector<Received> reports = TakeReports();
            // Connected, then the rate twice.
            ::_exit(reports.size() == 3 && Items(reports).front().first == Tessarc::ParamId::kConnected ? 0 : 17);
        },
        testing::ExitedWithCode(0),
        "Tessarc: cannot start a thread: Resource temporarily unavailable: reports wait until one can be started");
}

TEST_F(TessarcLibraryTest, NetworkDevicesComeFromTheirOwnList)
{
    control_->PlugDevice("N1", true);
    control_->PlugDevice("L1", false);
    VariantBase local;
    VariantBase remote;
    VariantBase network;
    ASSERT_EQ(binding_->FindDevices(nullptr, 0, &local), 0);
    ASSERT_EQ(binding_->FindRemoteDevices(nullptr, 0, &remote, 1, 0, 1, 1, 0, 0), 0);
    ASSERT_EQ(binding_->GetLocalNetworkDevices(nullptr, 0, &network), 0);
    VariantBase device;
    ASSERT_EQ(remote.GetElementCount(), 1u);
    remote.GetAt(0, device);
    EXPECT_STREQ(device.GetText(), "ZQ5100 network N1");
    // The two calls for network units must give the same list, names and order included.
    EXPECT_TRUE(network.IsEqual(remote));
    for (uint32_t i = 0; i < local.GetElementCount(); ++i) {
        local.GetAt(i, device);
        EXPECT_EQ(std::string(device.GetText()).find("network"), std::string::npos);
    }
    EXPECT_EQ(binding_->GetLocalNetworkDeviceInfo(0, 0, 0), 1);

    // Network units are not watched for their connection (byte 252).
    uint8_t info[256];
    // The same buffer is filled first for the network unit and then for the local one. The order
    // matters further down, where the filter is taken from what the second call left in it.
    remote.GetAt(0, device);
    ASSERT_EQ(binding_->GetDeviceInfo(&device, info, 0), 0);
    EXPECT_EQ(info[252], 0);
    local.GetAt(0, device);
    ASSERT_EQ(binding_->GetDeviceInfo(&device, info, 0), 0);
    EXPECT_EQ(info[252], 1);

    const uint32_t addresses[2] = {0x0A000001, 0xC0A80001};
    control_->SetLocalAddresses(addresses, 2);
    // Both addresses are counted but only the first is returned, as a signed number. The first one
    // set above fits in an int32_t without changing sign.
    int32_t count = 0;
    int32_t first = 0;
    ASSERT_EQ(binding_->GetLocalIPAddresses(0, 0, &count, &first), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, 0x0A000001);

    // A filter of the product's identifier finds the unit; another finds nothing.
    GUID filter;
    // The first 16 bytes of the device information are the product identifier. Local units share
    // it, so the filtered list is as long as the full one.
    std::memcpy(&filter, info, 16);
    VariantBase filtered;
    ASSERT_EQ(binding_->FindDevices(&filter, 1, &filtered), 0);
    EXPECT_EQ(filtered.GetElementCount(), local.GetElementCount());
    // Changing a single bit gives an identifier that belongs to no unit. The call still succeeds,
    // with an empty list.
    filter.Data1 ^= 1;
    ASSERT_EQ(binding_->FindDevices(&filter, 1, &filtered), 0);
    EXPECT_EQ(filtered.GetElementCount(), 0u);
}

TEST_F(TessarcLibraryTest, AChangeByAnotherProgramIsReportedToEveryConnection)
{
    PlugAndConnect("G7");
    // A second program connected to the same unit writes the buffer size.
    struct Other {
        // This callback also runs on the library's thread, so the counter needs a lock of its own.
        std::mutex mutex;
        int reports = 0;
    } other;
    // Captures nothing, so that it converts to the function pointer ConnectDevice takes; the
    // counter is reached through the context.
    auto onOther = [](void* context, const VariantBase*, VariantBase*) {
        auto* self = static_cast<Other*>(context);
        std::lock_guard lock(self->mutex);
        ++self->reports;
    };
    ASSERT_EQ(binding_->ConnectDevice(&device_, onOther, &other), 0);
    control_->WaitUntilDelivered();
    // Empties the fixture's list only. The other connection's counter keeps its connection report,
    // which is why it ends at 2 while the fixture sees one item.
    TakeReports();
    VariantBase buffer;
    buffer.Set(int32_t{1024});
    ParamDescriptorT<VariantBase> descriptor;
    descriptor.id = 2;
    ASSERT_EQ(binding_->SetParamValue(&device_, &descriptor, &buffer), 0);
    const auto items = Items(TakeReports());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].first, 2);
    EXPECT_EQ(items[0].second.ToInt32(), 1024);
    std::lock_guard lock(other.mutex);
    // Its own connection report and the buffer size.
    EXPECT_EQ(other.reports, 2);
}

TEST_F(TessarcLibraryTest, ReleaseAllEndsEveryConnection)
{
    PlugAndConnect("H8");
    // Calls the exported function directly, with the binding knowing nothing of it.
    auto releaseAll = reinterpret_cast<void (*)()>(dlsym(handle_, "AADI_ReleaseAll"));
    ASSERT_NE(releaseAll, nullptr);
    // Compared with its earlier value, so the check does not depend on the count starting at zero.
    const uint32_t before = control_->ReleaseAllCalls();
    releaseAll();
    EXPECT_EQ(control_->ReleaseAllCalls(), before + 1);
    // The unit is still there, but nobody is told of it any more.
    control_->UnplugDevice("H8", false);
    control_->PlugDevice("H8", false);
    EXPECT_TRUE(TakeReports().empty());
    // The answer is about the unit being present, not about this program holding a connection to
    // it, so it stays true after everything was released.
    EXPECT_TRUE(binding_->IsDeviceConnected(&device_, 1, 500));
}

TEST(TessarcDefaultPath, WithoutAPathTheLibraryBesideTheProgramIsLoaded)
{
    // This program is built into the library's own folder.
    TessarcInterface binding;
    // Needs the library to be in the same folder as the test program, so moving either one in the
    // build breaks this test.
    EXPECT_TRUE(binding.IsLoaded());
    VariantBase devices;
    EXPECT_GE(binding.FindDevices(nullptr, 0, &devices), 0);
}
