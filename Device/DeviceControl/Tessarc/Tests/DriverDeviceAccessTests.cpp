// The library's way to the driver's units over control filters whose answers
// the test writes: what a unit says of itself, writes that are not told back,
// changes by others told once, units that leave or go stale let go, and
// answers cut short or claiming more than they hold leaving the unit out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Device/DeviceControl/Tessarc/DriverDeviceAccess.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/DeviceControl/Tessarc/Tests/FakeControlFilters.h"

using Tessarc::DriverDeviceAccess;
using Tessarc::DriverProperty;
using TessarcTesting::FakeControlFilters;
using TessarcTesting::FakeUnit;

namespace {

struct Told : Tessarc::IDeviceAccessListener {
    void DevicesChanged() override { ++devicesChanged; }
    void PropertyChanged(const std::string& device, DriverProperty property, uint32_t value) override
    {
        changes.push_back({device, property, value});
    }
    struct Change {
        std::string device;
        DriverProperty property;
        uint32_t value;
    };
    int devicesChanged = 0;
    std::vector<Change> changes;
};

} // namespace

TEST(DriverDeviceAccess, DescribesUnitsAndTellsOnlyTheChangesOfOthers)
{
    FakeControlFilters files;
    files.Put("7", {});
    DriverDeviceAccess access(files);
    Told told;
    access.SetListener(&told);

    const auto devices = access.Devices();
    ASSERT_EQ(devices.size(), 1u);
    const Tessarc::DeviceDescription& unit = devices[0];
    EXPECT_EQ(unit.name, "ZQ5100 7");
    EXPECT_EQ(unit.driverVersion, "7.0.3504");
    EXPECT_EQ(unit.firmwareVersion, "1.02");
    EXPECT_EQ(unit.sampleRates, (std::vector<uint32_t>{44100, 48000}));
    EXPECT_EQ(unit.minBufferSize, 64u);
    EXPECT_EQ(unit.maxBufferSize, 4096u);
    EXPECT_EQ(unit.bufferSizeStep, 32u);
    EXPECT_EQ(told.devicesChanged, 1);

    // The library's own writes are its to report.
    EXPECT_EQ(access.Write("ZQ5100 7", DriverProperty::SampleRate, 48000), Tessarc::kOk);
    EXPECT_EQ(access.Write("ZQ5100 7", DriverProperty::BufferSize, 1024), Tessarc::kOk);
    EXPECT_EQ(access.Write("ZQ5100 7", DriverProperty::ClockSource, 0), Tessarc::kOk);
    access.Poll();
    EXPECT_TRUE(told.changes.empty());

    struct Refusal {
        const char* device;
        DriverProperty property;
        uint32_t value;
        int32_t result;
    };
    const Refusal refusals[] = {
        {"ZQ5100 7", DriverProperty::SampleRate, 12345, Tessarc::kValueRefused},
        {"ZQ5100 7", DriverProperty::BufferSize, 100, Tessarc::kValueRefused},
        {"ZQ5100 7", DriverProperty::ClockSource, 1, Tessarc::kValueRefused},
        {"ZQ5100 7", DriverProperty::ClockState, 1, Tessarc::kReadOnly},
        {"ZQ5100 7", DriverProperty::Streaming, 1, Tessarc::kReadOnly},
        {"ZQ5100 7", DriverProperty::RateLock, 0, Tessarc::kReadOnly},
        {"ZQ5100 8", DriverProperty::SampleRate, 44100, Tessarc::kNotConnected},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(access.Write(r.device, r.property, r.value), r.result) << r.value;

    // Others change the rate and the clock state: told once each.
    files.Change("7", [](FakeUnit& u) {
        u.rate = 44100;
        u.sync = 2;
    });
    access.Poll();
    access.Poll();
    ASSERT_EQ(told.changes.size(), 2u);
    EXPECT_EQ(told.changes[0].property, DriverProperty::SampleRate);
    EXPECT_EQ(told.changes[0].value, 44100u);
    EXPECT_EQ(told.changes[1].property, DriverProperty::ClockState);
    EXPECT_EQ(told.changes[1].value, 2u);
    // A program starts streaming: the driver holds the rate, which is told as the lock's position.
    files.Change("7", [](FakeUnit& u) {
        u.streaming = 1;
        u.rateLock = 0;
    });
    access.Poll();
    ASSERT_EQ(told.changes.size(), 4u);
    EXPECT_EQ(told.changes[2].property, DriverProperty::Streaming);
    EXPECT_EQ(told.changes[3].property, DriverProperty::RateLock);
    EXPECT_EQ(told.changes[3].value, 0u);
    uint32_t value = 0;
    ASSERT_TRUE(access.Read("ZQ5100 7", DriverProperty::BufferSize, value));
    EXPECT_EQ(value, 1024u);

    // A handle gone stale (the unit was removed and came back between two
    // looks) is closed and the unit opened afresh.
    files.Change("7", [](FakeUnit& u) { ++u.generation; });
    access.Poll();
    EXPECT_EQ(told.devicesChanged, 2);
    EXPECT_EQ(files.OpenHandles(), 0u);
    ASSERT_EQ(access.Devices().size(), 1u);
    EXPECT_TRUE(access.Read("ZQ5100 7", DriverProperty::SampleRate, value));

    // The unit leaves: told, its handle closed, nothing read from it any more.
    files.Remove("7");
    access.Poll();
    EXPECT_EQ(told.devicesChanged, 4);
    EXPECT_EQ(files.OpenHandles(), 0u);
    EXPECT_FALSE(access.Read("ZQ5100 7", DriverProperty::SampleRate, value));
    access.SetListener(nullptr);
}

TEST(DriverDeviceAccess, AnswersShorterOrLargerThanTheyClaimLeaveTheUnitOut)
{
    using TessarcTesting::kAsioStream;
    using TessarcTesting::kDriverControl;
    struct Case {
        const char* what;
        void (*spoil)(FakeUnit&);
        bool listed;
    };
    const Case cases[] = {
        {"device information cut short", [](FakeUnit& u) { u.cut[{kDriverControl, KSPROPERTY_DRVCTL_DEVICE_INFO}] = 30; }, false},
        {"more rates claimed than any unit has", [](FakeUnit& u) { u.claimedRates = 100000; }, false},
        {"more rates claimed than listed", [](FakeUnit& u) { u.claimedRates = 3; }, false},
        {"a rate entry cut short", [](FakeUnit& u) { u.cut[{kDriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY}] = 8; }, false},
        {"buffer sizes cut short", [](FakeUnit& u) { u.cut[{kAsioStream, KSPROPERTY_ASIO_BUFFER_SIZES}] = 12; }, false},
        {"the rate cut short", [](FakeUnit& u) { u.cut[{kDriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE}] = 2; }, false},
        {"the handle refused", [](FakeUnit& u) { u.refuseOpen = true; }, false},
        {"no firmware version", [](FakeUnit& u) { u.cut[{kDriverControl, KSPROPERTY_DRVCTL_VERSION}] = 0; }, true},
        {"more clock sources claimed than returned", [](FakeUnit& u) { u.claimedClocks = 0xFFFFFFFF; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeControlFilters files;
        FakeUnit unit;
        c.spoil(unit);
        files.Put("3", unit);
        DriverDeviceAccess access(files);
        Told told;
        access.SetListener(&told);
        EXPECT_EQ(access.Devices().size(), c.listed ? 1u : 0u);
        // Nothing is held open for a unit left out.
        EXPECT_EQ(files.OpenHandles(), c.listed ? 1u : 0u);
        uint32_t source = 99;
        EXPECT_EQ(access.Read("ZQ5100 3", DriverProperty::ClockSource, source), c.listed);
        if (c.listed) {
            EXPECT_EQ(source, 0u);
        }

        // Once the unit answers properly it is found at the next look.
        files.Put("3", {});
        access.Poll();
        EXPECT_EQ(told.devicesChanged, 1);
        EXPECT_EQ(access.Devices().size(), 1u);
        access.SetListener(nullptr);
    }
}

// What a look costs through the driver service: the engine's network scans ask
// the driver nothing (its units are never remote), and a look at a unit asks
// each property once, the unit list once.
TEST(DriverDeviceAccess, NetworkQueriesAskNothingAndALookAsksEachPropertyOnce)
{
    FakeControlFilters files;
    files.Put("7", {});
    DriverDeviceAccess access(files);
    EXPECT_TRUE(access.RemoteDevices().empty());
    EXPECT_EQ(files.Calls(), 0u);

    Told told;
    access.SetListener(&told);
    access.Poll(); // opens and describes the unit
    ASSERT_EQ(told.devicesChanged, 1);
    const size_t before = files.Calls();
    access.Poll();
    EXPECT_EQ(files.Calls() - before, 1 + Tessarc::kDriverPropertyCount);

    // Still told: others' changes, and a unit that stops answering.
    files.Change("7", [](FakeUnit& unit) { unit.rate = 48000; });
    access.Poll();
    ASSERT_EQ(told.changes.size(), 1u);
    EXPECT_EQ(told.changes[0].property, DriverProperty::SampleRate);
    EXPECT_EQ(told.changes[0].value, 48000u);
    files.Change("7", [](FakeUnit& unit) { ++unit.generation; });
    access.Poll();
    EXPECT_EQ(told.devicesChanged, 2) << "let go";
    EXPECT_EQ(told.changes.size(), 1u);
    access.SetListener(nullptr);
}

// The watcher looks when the driver tells of a change: it waits on the driver's
// signal with the long beat while every unit is told of, the short one while a
// unit cannot be, and a change by another program is told at once.
TEST(DriverDeviceAccess, TheWatcherLooksWhenTheDriverTellsOfAChange)
{
    struct Waiting : Told {
        void PropertyChanged(const std::string& device, DriverProperty property, uint32_t value) override
        {
            std::lock_guard lock(mutex);
            Told::PropertyChanged(device, property, value);
            told.notify_all();
        }
        std::mutex mutex;
        std::condition_variable told;
    };
    for (const bool notifies : {true, false}) {
        FakeControlFilters files;
        files.notifies = notifies;
        files.tellsChanges = true;
        files.Put("7", {});
        DriverDeviceAccess access(files);
        Waiting listener;
        access.SetListener(&listener);
        ASSERT_EQ(access.Devices().size(), 1u); // starts the watcher
        ASSERT_TRUE(files.WaitForWaits(1));
        EXPECT_EQ(files.LastBeat(), notifies ? 1000u : 250u);
        if (notifies) {
            files.Change("7", [](FakeUnit& unit) { unit.buffer = 1024; });
            std::unique_lock lock(listener.mutex);
            ASSERT_TRUE(listener.told.wait_for(lock, std::chrono::seconds(30), [&] { return !listener.changes.empty(); }));
            EXPECT_EQ(listener.changes[0].property, DriverProperty::BufferSize);
            EXPECT_EQ(listener.changes[0].value, 1024u);
        }
        access.SetListener(nullptr);
        access.CloseAll();
    }
}
