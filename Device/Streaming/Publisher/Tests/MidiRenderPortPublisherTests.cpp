/*
 * Drives the render port publisher on a virtual clock, against a test registry and a configuration
 * reduced to its MIDI part. The tests hand over the identifiers with SetIds, move the clock so
 * that the retry timer expires, let the queued work finish and read the device key back. Whether
 * the timer is armed is seen from outside, through the references it holds on the owner's remove
 * lock. After each test the fixture checks that no such reference and no open key handle is left.
 */
#include "Device/Streaming/Publisher/MidiRenderPortPublisher.h"
#include "Platform/Testing/WorkQueueBlocker.h"

#include "Platform/Registry/KernelRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
using Platform::RegistryCreate;
using Platform::RegistryScope;
using Platform::RegistryValue;
using Platform::RegistryView;
using Platform::VirtualClockScope;
using Platform::Kernel::WaitForBlockedWaiters;
using Platform::Kernel::WaitForKernelIdle;

namespace {

// The driver family's key, as the kernel names it and as the family's 32-bit
// programs (the readers of the published values) name it.
const std::u16string kFamilyNative =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
// To be opened with RegistryView::Wow32, which leads Software to Wow6432Node; in the native view
// this path names a different key.
const std::u16string kFamily32 = u"\\Registry\\Machine\\Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
// Each identifier is written lowest byte first, so 0x1234 becomes 34120000 and 0x5678 becomes
// 78560000, between the fixed first and last eight digits.
const std::u16string kDeviceKey = u"010203043412000078560000DECAFBAD"; // vendor 0x1234, product 0x5678

// A device context as far as the retry timer sees it.
class TestOwner : public TimerOwner {
public:
    TestOwner() { IoInitializeRemoveLock(&lock_, PoolTag("HYDE"), 0, 1000); }
    bool IsStarted() const override { return true; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &lock_; }
    PDEVICE_OBJECT GetDeviceObject() override { return &device_; }
    void OnTimerWorkItem(WorkItemTimer&) override {}
    // References held besides the lock's own: one while the retry timer is
    // armed, one more while an expiry's work item is queued or running.
    LONG References() const { return std::atomic_ref<const LONG>(lock_.IoCount).load() - 1; }

private:
    IO_REMOVE_LOCK lock_;
    DEVICE_OBJECT device_{};
};

// The driver configuration reduced to what the publisher asks of it.
class FakeConfig : public IDriverConfig {
public:
    // Drives HasMidi and GetMidiConfiguration together, so clearing it after SetIds has armed the
    // timer makes the next Publish find a null configuration.
    bool hasMidi = true;
    MidiStreamerConfiguration midi;

    bool HasMidi() override { return hasMidi; }
    MidiStreamerConfiguration* GetMidiConfiguration() override { return hasMidi ? &midi : nullptr; }

    // The publisher calls only the two methods above; the overrides from here on just make the
    // class concrete. Queries give fixed answers and the setters refuse.
    bool IsValid() override { return true; }
    const std::u16string& GetManufacturerName() override { return empty_; }
    const std::u16string& GetProductName() override { return empty_; }
    const std::u16string& GetSerialNumber() override { return empty_; }
    bool HasAudio() override { return false; }
    AudioStreamerConfiguration* GetAudioConfiguration() override { return nullptr; }
    LONG GetLargestMinBufferFrames() override { return 0; }
    LONG GetPreferredBufferFrames(ULONG) override { return 0; }
    ULONG GetSampleRateCount() override { return 0; }
    ULONG GetSampleRate(ULONG) override { return 0; }
    NTSTATUS SetSampleRates(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMaxPacketFrames(ULONG, const LONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMinBufferFrames(ULONG, const LONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetPreferredBufferFrames(ULONG, const LONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetCaptureChannelGroups(ULONG, const ChannelGroup*, const PCWSTR*, const GUID*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetRenderChannelGroups(ULONG, const ChannelGroup*, const PCWSTR*, const GUID*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetCaptureChannelNames(ULONG, const PCWSTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetCaptureChannelTypes(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetRenderChannelNames(ULONG, const PCWSTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetRenderChannelTypes(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetRingThresholdFrames(ULONG) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMaxBufferFrames(ULONG) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetAuxiliaryValue(ULONGLONG) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetCaptureFormats(ULONG, const StreamFormatEntry*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetRenderFormats(ULONG, const StreamFormatEntry*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMidiRenderPortNames(ULONG, const PCWSTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMidiCapturePortNames(ULONG, const PCWSTR*, ULONG, const PCWSTR*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMidiRenderGroupIDs(ULONG, const LONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMidiRenderMaxBytesPerSec(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS HideMidiRenderPorts(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS HideMidiCapturePorts(ULONG, const ULONG*) override { return STATUS_NOT_SUPPORTED; }
    NTSTATUS SetMidiCaptureGroupIDs(ULONG, const LONG*) override { return STATUS_NOT_SUPPORTED; }
    void DumpConfigurations() override {}

private:
    // The name getters return a reference, so the empty string has to live as long as the object.
    std::u16string empty_;
};


using Value = std::tuple<std::u16string, ULONG, std::vector<uint8_t>>;

// Lays the number out lowest byte first, as the registry holds a REG_DWORD: 3 becomes {3, 0, 0,
// 0}.
Value Dword(std::u16string name, ULONG value)
{
    return {std::move(name), REG_DWORD, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}

// String data as stored: UTF-16 little-endian, terminator included.
Value Sz(std::u16string name, std::u16string_view text)
{
    std::vector<uint8_t> data;
    for (char16_t c : text) {
        // The cast keeps the low byte and the next line adds the high one, so é (U+00E9) is stored
        // as E9 00.
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    // The publisher counts the terminator in the size it writes, so the ten characters of "Pédale
    // Out" take 22 bytes; without these two zeros no name would compare equal.
    data.insert(data.end(), {0, 0});
    return {std::move(name), REG_SZ, data};
}

// Publishers are locals of the test bodies, so they are already destroyed when TearDown counts
// references and handles, while the clock, registry, owner and configuration they use still exist.
class PublisherTest : public testing::Test {
protected:
    PublisherTest()
    {
        // The count and the list must agree, since the publisher writes the count as given but
        // stops the names at the shorter of the two. Three ports make a complete key of four
        // values, the 4u that tests look for.
        config.midi.NumRenderPorts = 3;
        config.midi.RenderPortNames = {u"ZQ5100 MIDI Out", u"ZQ5100 DIN Out", u"Pédale Out"};
    }
    void TearDown() override
    {
        // Has to come first: a work item still queued or running holds a reference of its own and
        // would look like a leak.
        EXPECT_TRUE(WaitForKernelIdle());
        EXPECT_EQ(owner.References(), 0) << "the retry timer still holds the remove lock";
        EXPECT_EQ(registry.Store().OpenHandleCount(), 0u) << "a key handle leaked";
    }

    // What the family's installer does: the family key with its own values.
    void InstallFamilyKey()
    {
        const std::u16string driverName = u"ZQ5100";
        // No separate call creates the key: writing this value does. The size is in bytes and
        // includes the terminator, (6 + 1) * 2 = 14 here.
        ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kFamilyNative.c_str(), u"DriverName", REG_SZ,
                                        const_cast<char16_t*>(driverName.c_str()), ULONG((driverName.size() + 1) * 2)),
                  STATUS_SUCCESS);
    }

    bool KeyExists(const std::u16string& path, RegistryView view = RegistryView::Native)
    {
        HANDLE key = nullptr;
        // OpenExisting keeps the check from creating the very key it looks for.
        if (!NT_SUCCESS(registry.Store().OpenKey(nullptr, path, KEY_READ, view, RegistryCreate::OpenExisting, nullptr, &key)))
            return false;
        registry.Store().CloseKey(key);
        return true;
    }

    // Every value of a key, in the order they were first written; empty when the key is absent.
    std::vector<Value> Values(const std::u16string& path, RegistryView view = RegistryView::Native)
    {
        // A key that exists but has no values gives the same empty list; KeyExists tells the two
        // apart.
        std::vector<Value> values;
        HANDLE key = nullptr;
        if (!NT_SUCCESS(registry.Store().OpenKey(nullptr, path, KEY_READ, view, RegistryCreate::OpenExisting, nullptr, &key)))
            return values;
        RegistryValue value;
        // Indices run up from 0 until the store returns a failure status, which marks the end of
        // the values.
        for (ULONG i = 0; NT_SUCCESS(registry.Store().EnumerateValue(key, i, value)); ++i)
            values.emplace_back(value.name, value.type, value.data);
        registry.Store().CloseKey(key);
        return values;
    }

    void DeleteValue(const std::u16string& path, std::u16string_view name)
    {
        HANDLE key = nullptr;
        ASSERT_EQ(registry.Store().OpenKey(nullptr, path, KEY_SET_VALUE, RegistryView::Native, RegistryCreate::OpenExisting,
                                           nullptr, &key),
                  STATUS_SUCCESS);
        // EXPECT rather than ASSERT, because a failing ASSERT would return before CloseKey and add
        // a leaked handle to the report.
        EXPECT_EQ(registry.Store().DeleteValue(key, name), STATUS_SUCCESS);
        registry.Store().CloseKey(key);
    }

    // Moves virtual time and lets the retries it queued run.
    void Advance(std::chrono::milliseconds ms)
    {
        clock.Advance(ms);
        // A failing ASSERT leaves only this helper; the test body goes on and its own checks then
        // run against unsettled state.
        ASSERT_TRUE(WaitForKernelIdle());
    }

    VirtualClockScope clock;
    RegistryScope registry;
    TestOwner owner;
    FakeConfig config;
};

} // namespace

// A full set of four values under the expected name shows that both identifiers were encoded
// correctly, as the name is the only part of the path that depends on them.
TEST_F(PublisherTest, KeyNameHoldsEachIdentifiersFourBytesInLittleEndianOrder)
{
    InstallFamilyKey();
    // In the third pair no two bytes are equal, so any swapped byte or swapped identifier changes
    // the name: 0x89ABCDEF must come out as EFCDAB89. The last pair shows that zeros are padded to
    // full width.
    const struct {
        ULONG vendor, product;
        std::u16string keyName;
    } cases[] = {
        {0x1234, 0x5678, u"010203043412000078560000DECAFBAD"},
        {0x2B7A, 0x8001, u"010203047A2B000001800000DECAFBAD"},
        {0x89ABCDEF, 0x01234567, u"01020304EFCDAB8967452301DECAFBAD"},
        {0, 0, u"010203040000000000000000DECAFBAD"},
    };
    // Each case needs a publisher of its own: Published stays set after the first success, and a
    // reused object would write nothing for the next pair.
    for (const auto& c : cases) {
        MidiRenderPortPublisher publisher(&owner, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100",
                                          &config);
        publisher.SetIds(c.vendor, c.product);
        Advance(1000ms);
        EXPECT_TRUE(publisher.Published);
        EXPECT_EQ(Values(kFamilyNative + u"\\" + c.keyName).size(), 4u) << std::hex << c.vendor << " " << c.product;
    }
}

TEST_F(PublisherTest, PublishesCountAndNamesOneSecondAfterSetIdsThenStops)
{
    InstallFamilyKey();
    MidiRenderPortPublisher publisher(&owner, u"", &config);
    publisher.SetIds(0x1234, 0x5678);
    // The armed timer's reference; no expiry is queued yet.
    EXPECT_EQ(owner.References(), 1);

    // 999 ms and then 1 ms pin the first attempt to the full period: SetIds itself writes nothing.
    Advance(999ms);
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));
    Advance(1ms);
    // The order counts, because Values lists them as first written: the count goes first, then the
    // names by port index.
    const std::vector<Value> expected = {
        Dword(u"MidiRenderPortCount", 3),
        Sz(u"RenderPort0", u"ZQ5100 MIDI Out"),
        Sz(u"RenderPort1", u"ZQ5100 DIN Out"),
        Sz(u"RenderPort2", u"Pédale Out"),
    };
    // The family's 32-bit programs find them under the plain path.
    EXPECT_EQ(Values(kFamily32 + u"\\" + kDeviceKey, RegistryView::Wow32), expected);
    EXPECT_EQ(Values(kFamilyNative), (std::vector<Value>{Sz(u"DriverName", u"ZQ5100")})) << "the family key is left as installed";
    EXPECT_TRUE(publisher.Published);
    EXPECT_EQ(owner.References(), 0) << "the timer stops after one successful publication";

    // Armed again (the MIDI configuration applied once more), the next tick
    // only stops the timer: the names are written once per device object.
    DeleteValue(kFamilyNative + u"\\" + kDeviceKey, u"RenderPort1");
    publisher.SetIds(0x1234, 0x5678);
    EXPECT_EQ(owner.References(), 1);
    Advance(1000ms);
    // Four values less the deleted one. A second publication would have put RenderPort1 back and
    // made it four again.
    EXPECT_EQ(Values(kFamilyNative + u"\\" + kDeviceKey).size(), 3u) << "nothing written again";
    EXPECT_EQ(owner.References(), 0);
}

TEST_F(PublisherTest, WithoutTheFamilyKeyEachSecondRetriesUntilTheInstallerHasMadeIt)
{
    MidiRenderPortPublisher publisher(&owner, u"", &config);
    // Tick is called directly here, with no timer armed. ZwCreateKey creates only the last part of
    // a path, so the missing family key makes it fail, and Tick passes that status on.
    EXPECT_EQ(publisher.Tick(), STATUS_OBJECT_NAME_NOT_FOUND) << "a failed attempt returns its status";
    publisher.SetIds(0x1234, 0x5678);
    // Part of the path present changes nothing: only the device key is the driver's to create.
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora"),
              STATUS_SUCCESS);
    // Five periods without a success: Tick returns before it reaches RetryTimer.Stop, which is why
    // the timer's reference is still held below.
    Advance(5000ms);
    EXPECT_FALSE(publisher.Published);
    EXPECT_FALSE(KeyExists(kFamilyNative));
    EXPECT_EQ(owner.References(), 1) << "still retrying";

    InstallFamilyKey();
    // One more period is enough, with no new SetIds, because the timer stayed armed through the
    // failures.
    Advance(1000ms);
    EXPECT_TRUE(publisher.Published);
    EXPECT_EQ(Values(kFamilyNative + u"\\" + kDeviceKey).size(), 4u);
    EXPECT_EQ(owner.References(), 0);
}

// SetIds asks HasMidi before it starts the timer, so no reference is taken and three periods pass
// without an attempt.
TEST_F(PublisherTest, ConfigurationWithoutMidiNeverArmsTheTimer)
{
    InstallFamilyKey();
    config.hasMidi = false;
    MidiRenderPortPublisher publisher(&owner, u"", &config);
    publisher.SetIds(0x1234, 0x5678);
    EXPECT_EQ(owner.References(), 0);
    Advance(3000ms);
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));
}

TEST_F(PublisherTest, StopWhileARetryIsQueuedWritesNothingAndPublishingCanStartAgain)
{
    MidiRenderPortPublisher publisher(&owner, u"", &config);
    publisher.SetIds(0x1234, 0x5678);
    {
        // The queue stays blocked until this scope ends. The clock is moved directly below because
        // the Advance helper also waits for the kernel to go idle, which it cannot do while the
        // expiry is held back.
        WorkQueueBlocker blocker;
        clock.Advance(1000ms); // the expiry's work item now waits behind the blocker
        // One reference for the armed timer and one for the queued work item; stopping gives back
        // only the first.
        EXPECT_EQ(owner.References(), 2);
        InstallFamilyKey();    // so that a retry, were it to run, would succeed
        publisher.StopPublishing();
        EXPECT_EQ(owner.References(), 1) << "only the queued work item's own reference";
    }
    // The blocker is gone, so the queued item now runs its course. The family key exists by now,
    // so only the stop can explain that no device key appears.
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_FALSE(publisher.Published);
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));
    EXPECT_EQ(owner.References(), 0);
    // Three further periods show that the late work item did not arm the timer again.
    Advance(3000ms);
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));

    // Stopping leaves Published false, so a new SetIds starts over and the first tick publishes.
    publisher.SetIds(0x1234, 0x5678);
    Advance(1000ms);
    EXPECT_TRUE(publisher.Published);
}

TEST_F(PublisherTest, DestructionWaitsForAQueuedRetryWhichThenDoesNothing)
{
    // With the family key in place a retry that ran would succeed, which gives the missing device
    // key at the end its meaning.
    InstallFamilyKey();
    auto publisher = std::make_unique<MidiRenderPortPublisher>(&owner, u"", &config);
    publisher->SetIds(0x1234, 0x5678);
    WorkQueueBlocker blocker;
    clock.Advance(1000ms);

    std::atomic<bool> destroyed{false};
    // The destructor waits in RetryTimer.Destroy for the work item that the blocker holds back. On
    // the test's own thread it would never return, since the same thread has to release the
    // blocker.
    std::thread destroyer([&] {
        publisher.reset();
        destroyed = true;
    });
    // The blocker and the destructor, which waits for the work item that points at the publisher.
    ASSERT_TRUE(WaitForBlockedWaiters(2));
    // Checked only once the destructor is known to be waiting, so false means that it is held up,
    // not that it has yet to start.
    EXPECT_FALSE(destroyed);
    // Release has to precede the join, or the two threads would wait for each other.
    blocker.Release();
    destroyer.join();
    ASSERT_TRUE(WaitForKernelIdle());
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));
}

// The configuration may lose its MIDI ports after SetIds armed the timer: the
// retries find nothing to publish, and stopping must still release the remove
// lock, or the device could never be removed.
TEST_F(PublisherTest, ConfigurationLosingMidiWhileArmedWritesNothingAndStillStops)
{
    InstallFamilyKey();
    MidiRenderPortPublisher publisher(&owner, u"", &config);
    publisher.SetIds(0x1234, 0x5678);
    // From here each tick's Publish returns STATUS_INVALID_DEVICE_STATE, and a failed attempt
    // leaves the timer armed; hence the one reference after two periods.
    config.hasMidi = false;
    Advance(2000ms);
    EXPECT_FALSE(publisher.Published);
    EXPECT_FALSE(KeyExists(kFamilyNative + u"\\" + kDeviceKey));
    EXPECT_EQ(owner.References(), 1);
    // StopPublishing does not ask HasMidi, unlike SetIds, so it gives the reference back even now.
    publisher.StopPublishing();
    EXPECT_EQ(owner.References(), 0);
}
