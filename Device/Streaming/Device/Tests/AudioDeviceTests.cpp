/*
 * Runs the audio device object against a fake USB core, under a virtual clock and a registry
 * scope, and checks what callers, the event sink and the core each see. The fixture builds a
 * device from a chosen descriptor variant; a test that needs other descriptors or clock ranges
 * sets them on the fake core before Start, because the start sequence reads them. Later steps
 * change the core's fields directly and compare return values, the sink's recorded strings and the
 * core's log. Tear-down stops the device and waits for outstanding kernel work.
 */
#include "Device/Streaming/Device/AudioDevice.h"
#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Device/Streaming/Device/Tests/FakeDeviceCore.h"

#include "Platform/Clock/Clock.h"
#include "Platform/Registry/KernelRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Platform::RegistryCreate;
using Platform::RegistryScope;
using Platform::RegistryValue;
using Platform::RegistryView;
using Platform::VirtualClockScope;
using Platform::Kernel::WaitForKernelIdle;
using UsbSim::Zq5100Variant;

namespace {

const char16_t* const kRegistryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
const std::u16string kFamilyKey =
    u"\\Registry\\Machine\\Software\\Wow6432Node\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";

// The device context as far as the device object's timers see it.
class TestOwner : public TimerOwner {
public:
    // The zero sets no limit on how long the remove lock may be held, which matters little to a
    // virtual clock that tests push forward in large steps.
    TestOwner() { IoInitializeRemoveLock(&lock_, PoolTag("HYDE"), 0, 1000); }
    // Reports a started owner from the beginning, so timers are not held back by the state of the
    // device under test.
    bool IsStarted() const override { return true; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &lock_; }
    PDEVICE_OBJECT GetDeviceObject() override { return &device_; }
    void OnTimerWorkItem(WorkItemTimer&) override {}

private:
    IO_REMOVE_LOCK lock_;
    DEVICE_OBJECT device_{};
};

// Turns each event into a string in order of arrival, so one comparison checks both which events
// came and their sequence. A sync event keeps its status and locked rate; the clock record is
// dropped.
class RecordingSink : public DeviceEventSink {
public:
    void OnSyncStatusChanged(const ClockInfo&, ULONG status, ULONG rate) override
    {
        events.push_back("sync " + std::to_string(status) + " " + std::to_string(rate));
    }
    void OnStreamFormatChanged() override { events.push_back("format"); }
    void OnClockChanged() override { events.push_back("clock"); }
    void OnDeviceStarted() override { events.push_back("started"); }
    void OnDeviceChanged() override { events.push_back("changed"); }

    std::vector<std::string> events;
};

std::vector<std::u16string> GroupNames(const ChannelSet& set)
{
    return set.GroupNames;
}

// Member order matters: the device is declared last and so is destroyed first, while the owner,
// sink, registry and clock it uses still exist. Derived fixtures differ only in the descriptor
// variant they pass.
class AudioDeviceTest : public testing::Test {
protected:
    explicit AudioDeviceTest(Zq5100Variant variant = Zq5100Variant::Product)
        : device(std::make_unique<FakeCoreAudioDevice>(&owner, kRegistryPath, variant))
    {
        device->SetEventSink(&sink);
    }
    ~AudioDeviceTest() override
    {
        // Stops the device before destroying it, also in tests that never started it. The idle
        // wait comes after the reset, so work still queued ends before the owner goes.
        device->StopDevice(0);
        device.reset();
        EXPECT_TRUE(WaitForKernelIdle());
    }

    // A failed ASSERT returns from this helper only; the test body that called it carries on.
    void Start() { ASSERT_EQ(device->StartDevice(), STATUS_SUCCESS); }
    // Refers to the live configuration, so a test that wants to edit a record takes a copy. It
    // needs an audio configuration to exist, which rules out the MIDI-only device.
    AudioStreamerConfiguration& Current() { return *device->GetConfig().GetAudioConfiguration(); }
    FakeDeviceCore& core() { return device->core; }

    VirtualClockScope clock;
    RegistryScope registry;
    TestOwner owner;
    RecordingSink sink;
    std::unique_ptr<FakeCoreAudioDevice> device;
};

TEST_F(AudioDeviceTest, StartAppliesTheProductProfileToTheProductsConfiguration)
{
    Start();
    const AudioStreamerConfiguration& config = Current();
    EXPECT_EQ(config.SampleRates, (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(config.MaxPacketFrames, (std::vector<LONG>{46, 50}));
    EXPECT_EQ(config.MinBufferFrames, (std::vector<LONG>{64, 64}));
    EXPECT_EQ(config.PreferredBufferFrames, (std::vector<LONG>{32, 32}));
    EXPECT_EQ(config.MaxBufferFrames, 2048u);
    EXPECT_EQ(config.RingThresholdFrames, 512u);
    EXPECT_EQ(config.RenderChannels.Names, (std::vector<std::u16string>{u"Out 1", u"Out 2", u"Out 3", u"Out 4"}));

    EXPECT_EQ(GroupNames(config.RenderChannels), (std::vector<std::u16string>{u"Multichannel", u"Line 1/2", u"Line 3/4"}));
    // Each pair is first channel and channel count: the first group covers all four channels and
    // the other two split the same channels into pairs.
    EXPECT_EQ(config.RenderChannels.Groups, (std::vector<ChannelGroup>{{0, 4}, {0, 2}, {2, 2}}));
    EXPECT_EQ(GroupNames(config.CaptureChannels), (std::vector<std::u16string>{u"Multichannel", u"Line 1/2", u"Line 3/4"}));
    // Group 1 is matched with table row 2 because group 0 already took row 1, "Multichannel".
    EXPECT_EQ(config.CaptureChannels.GroupNameIds[1], ChannelGroupNames[2].Id);

    const MidiStreamerConfiguration* midi = device->GetConfig().GetMidiConfiguration();
    ASSERT_NE(midi, nullptr);
    EXPECT_EQ(midi->RenderPortNames, (std::vector<std::u16string>{u"ZQ5100"}));
    ASSERT_GE(midi->CapturePortNames.size(), 1u);
    EXPECT_EQ(midi->CapturePortNames[0], u"ZQ5100");

    const ULONG* rates = nullptr;
    ULONG count = 0;
    device->GetRateList(&count, &rates);
    EXPECT_EQ(std::vector<ULONG>(rates, rates + count), (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(device->GetAudioConfigurationID(), LONG(config.ConfigurationID));
    EXPECT_EQ(device->GetMidiConfigurationID(), LONG(midi->ConfigurationID));
    // A selector at 0 means that its profile was applied, so all four took part in this start.
    for (ULONG selector : {device->GetBaseProfile(), device->GetRateProfile(), device->GetOutputProfile(),
                           device->GetMidiProfile()})
        EXPECT_EQ(selector, 0u);

    // The core is given its interfaces, then configured in mode 1 without hold-off.
    EXPECT_EQ(core().log, (std::vector<std::string>{"SelectUsbConfiguration", "SelectInterfaces 0 0", "Configure 1 0 0"}));
    // Applying the MIDI configuration raises no event of its own; only the audio one shows as
    // "format", ahead of "started".
    EXPECT_EQ(sink.events, (std::vector<std::string>{"format", "started"}));
    EXPECT_TRUE(device->IsStarted());

    // A second start repeats nothing.
    EXPECT_EQ(device->StartDevice(), STATUS_SUCCESS);
    EXPECT_EQ(core().log.size(), 3u);
    // The 6 is an arbitrary reason, chosen to show that the value reaches the core as given.
    device->StopDevice(6);
    EXPECT_FALSE(device->IsStarted());
    EXPECT_EQ(core().log.back(), "StopAll 6");
}

TEST_F(AudioDeviceTest, StartPublishesTheMidiRenderPortsUnderTheDevicesKey)
{
    // The family key is the installer's; the driver only adds its device's key.
    std::u16string driverName = u"ZQ5100";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kFamilyKey.c_str(), u"DriverName", REG_SZ, driverName.data(),
                                    ULONG((driverName.size() + 1) * 2)),
              STATUS_SUCCESS);
    Start();
    // Time moves only when a test advances it, so timers armed by the start expire here; the idle
    // wait then lets the work they queued finish before the registry is read.
    clock.Advance(1000ms);
    ASSERT_TRUE(WaitForKernelIdle());

    HANDLE key = nullptr;
    // An ASSERT, because the queries below need a valid key handle.
    ASSERT_EQ(registry.Store().OpenKey(nullptr, kFamilyKey + u"\\010203047A2B000001800000DECAFBAD", KEY_READ,
                                       RegistryView::Native, RegistryCreate::OpenExisting, nullptr, &key),
              STATUS_SUCCESS);
    RegistryValue count;
    RegistryValue name;
    EXPECT_EQ(registry.Store().QueryValue(key, u"MidiRenderPortCount", count), STATUS_SUCCESS);
    EXPECT_EQ(registry.Store().QueryValue(key, u"RenderPort0", name), STATUS_SUCCESS);
    registry.Store().CloseKey(key);
    // Values are compared as stored bytes: the count 1 is four little-endian bytes, and the name
    // is UTF-16 with its terminator, 14 bytes for six characters.
    EXPECT_EQ(count.data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(name.data, (std::vector<uint8_t>{'Z', 0, 'Q', 0, '5', 0, '1', 0, '0', 0, '0', 0, 0, 0}));

    // The media categories are registered too.
    HANDLE category = nullptr;
    EXPECT_EQ(registry.Store().OpenKey(nullptr,
                                       u"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\MediaCategories\\"
                                       u"{6E7982E1-055C-4684-808A-6E481F5FA041}",
                                       KEY_READ, RegistryView::Native, RegistryCreate::OpenExisting, nullptr, &category),
              STATUS_SUCCESS);
    registry.Store().CloseKey(category);
}

TEST_F(AudioDeviceTest, AnswersBeforeTheDescriptorsAreKnown)
{
    EXPECT_EQ(device->GetVendorId(), 0x2B7A);
    EXPECT_EQ(device->GetProductId(), 0x8001);
    EXPECT_EQ(device->GetProductNameW(), u"ZQ5100");
    EXPECT_STREQ(device->GetProductNameA(), "ZQ5100");
    ULONG input = 0;
    ULONG output = 0;
    // The call fails for want of a configuration and still fills both results, here with 256
    // buffer frames plus the profile's 96 for 48000 and no packet share.
    EXPECT_EQ(device->GetLatencies(48000, 256, &input, &output), E_FAIL);
    EXPECT_EQ(input, 256u + 96);
    EXPECT_EQ(output, 256u + 96);
    GUID id;
    EXPECT_EQ(device->GetClockSourceId(0, &id), STATUS_NOT_IMPLEMENTED);
    // Compares addresses and not contents: without a configuration both operations return the same
    // table.
    EXPECT_EQ(device->GetStreamingInterfaceTable(0), device->GetEmptyInterfaceTable());
    EXPECT_EQ(device->AddPortReference(0), 0u);
    bool hasAudio = true;
    bool hasMidi = true;
    EXPECT_EQ(device->GetStreamSupport(&hasAudio, &hasMidi), STATUS_UNSUCCESSFUL);
}

TEST_F(AudioDeviceTest, DeviceOperationsAnswerFromTheConfiguration)
{
    Start();
    EXPECT_EQ(device->GetVendorId(), 0x2B7A);
    EXPECT_STREQ(device->GetProductNameA(), "ZQ5100");
    bool hasAudio = false;
    bool hasMidi = false;
    EXPECT_EQ(device->GetStreamSupport(&hasAudio, &hasMidi), STATUS_SUCCESS);
    EXPECT_TRUE(hasAudio && hasMidi);
    ULONG a = 0;
    ULONG b = 0;
    device->GetCaptureChannelCount(&a, &b);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 4u);

    // One clock source, the internal one.
    EXPECT_EQ(device->SetClockSource(0), STATUS_SUCCESS);
    // Index 1 is just past the only source, the nearest value that has to be refused.
    EXPECT_EQ(device->SetClockSource(1), STATUS_UNSUCCESSFUL);
    // Starts with a non-null value, so that GUID_NULL below proves the operation wrote it.
    GUID id{1, 2, 3, {}};
    EXPECT_EQ(device->GetClockSourceId(1, &id), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->GetClockSourceId(0, &id), STATUS_SUCCESS);
    EXPECT_EQ(id, GUID_NULL);
    ClockSourceList list;
    // The fill pattern makes a field the operation forgets to write show up as 0x55 bytes instead
    // of a plausible zero.
    std::memset(&list, 0x55, sizeof(list));
    EXPECT_EQ(device->GetClockSources(&list), 0u);
    EXPECT_EQ(list.Count, 1u);
    EXPECT_EQ(list.Entries[0].Index, 0);
    EXPECT_EQ(list.Entries[0].IsCurrent, 1);
    EXPECT_STREQ(list.Entries[0].Name, "Internal");
    EXPECT_FALSE(device->IsExternalClock());
    // The internal clock counts as locked here, while the external-only query next to it answers 0
    // for the same state.
    EXPECT_EQ(device->GetSyncStatus(), 1u);
    EXPECT_EQ(device->GetSyncStatusIfExternal(), 0u);

    // The streaming interfaces of the product: render on 1, capture on 2, no feedback endpoint.
    const StreamingInterfaceTable* table = device->GetStreamingInterfaceTable(0);
    ASSERT_NE(table, device->GetEmptyInterfaceTable());
    // The position is the interface number and the value its alternate setting, so interfaces 1
    // and 2 both use setting 1.
    const UCHAR expected[StreamingInterfaceSlots] = {0, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(table->AlternateSettings, expected, sizeof(expected)), 0);
    EXPECT_EQ(table->BitResolution, 24u);
    EXPECT_EQ(table->FeedbackEnabled, 0u);
    EXPECT_EQ(table->TolerateFeedbackLoss, 0u);
    const StreamInterfaces interfaces = device->GetStreamInterfaces(0);
    EXPECT_EQ(interfaces.RenderInterface, 1);
    EXPECT_EQ(interfaces.CaptureInterface, 2);
}

TEST_F(AudioDeviceTest, LatenciesFollowThePacketSizeAndCallbackDelay)
{
    Start();
    struct Case {
        ULONG rate, buffer, delay, input, output;
    };
    // P = 46 at 44100 and 50 at 48000 (the core's configuration); the profile's
    // rates add the unit's own 2 ms each way (88 and 96 frames), rates outside
    // its offset table add rate / 500 and use the nearest rate's packet.
    const Case cases[] = {
        {48000, 256, 3, 256 + 96 + 3 * 50 + 25, 256 + 96 + 75},
        {48000, 256, 0, 256 + 96 + 75, 256 + 96 + 75},
        {44100, 128, 2, 128 + 88 + 2 * 46 + 23, 128 + 88 + 69},
        {96000, 64, 1, 64 + 192 + 50 + 25, 64 + 192 + 75},
        {8000, 64, 1, 64 + 16 + 46 + 23, 64 + 16 + 69},
    };
    for (const Case& c : cases) {
        core().callbackDelay = c.delay;
        ULONG input = 0;
        ULONG output = 0;
        EXPECT_EQ(device->GetLatencies(c.rate, c.buffer, &input, &output), S_OK);
        EXPECT_EQ(input, c.input) << c.rate << " delay " << c.delay;
        EXPECT_EQ(output, c.output) << c.rate << " delay " << c.delay;
    }
    // A core holding another configuration falls back to rate / 1000 + 2 frames per packet.
    core().coreConfig.ConfigurationID += 100;
    core().callbackDelay = 1;
    ULONG input = 0;
    ULONG output = 0;
    device->GetLatencies(48000, 0, &input, &output);
    EXPECT_EQ(input, 96u + 50 + 25);
    // The fallback for 48000 is 48 + 2 = 50 frames, the same as the list's own entry, so the check
    // above cannot tell the two apart. With 10 in the list, an unchanged result shows that the
    // list is not consulted.
    core().coreConfig.MaxPacketFrames = {10, 10};
    device->GetLatencies(48000, 0, &input, &output);
    EXPECT_EQ(input, 96u + 50 + 25);
}

TEST(NearestRate, PicksTheNearestRateAndTheLowerOnTies)
{
    const std::vector<ULONG> rates = {44100, 48000};
    // 46050 is 1950 away from both rates and goes to the lower one; a single step further changes
    // the answer. The rates outside the span land on the nearer end.
    const std::pair<ULONG, ULONG> cases[] = {
        {46000, 0}, {46050, 0}, {46051, 1}, {192000, 1}, {8000, 0}, {44100, 0}, {48000, 1},
    };
    for (const auto& [rate, index] : cases)
        EXPECT_EQ(NearestRateIndex(rates, rate), index) << rate;
    const std::vector<ULONG> three = {44100, 48000, 96000};
    // The tie again, between a later pair: 72000 is 24000 away from both 48000 and 96000.
    EXPECT_EQ(NearestRateIndex(three, 72000), 1u);
    EXPECT_EQ(NearestRateIndex(three, 72001), 2u);
    EXPECT_EQ(NearestRateIndex({}, 48000), 0u);
}

TEST_F(AudioDeviceTest, RateQueriesUseTheStreamersRateList)
{
    Start();
    ULONG id = 0;
    // One above the midpoint of the two product rates, so the higher index is expected.
    EXPECT_EQ(device->FindNearestRate(46051, &id), 1u);
    EXPECT_EQ(LONG(id), device->GetAudioConfigurationID());
    EXPECT_EQ(device->CanSampleRate(48000), 1u);
    EXPECT_EQ(device->CanSampleRate(96000), 0u);
    core().streaming = true;
    const ULONG current = device->GetSampleRate();
    EXPECT_EQ(device->CanSampleRate(current), 1u);
    // The rate not in use is worked out from the current one, so the check does not depend on
    // which rate the start chose.
    EXPECT_EQ(device->CanSampleRate(current == 44100 ? 48000 : 44100), 0u) << "only the rate in use while streaming";
    core().streaming = false;
}

// A request block filled with a pattern, so that every byte the operation
// touches shows.
struct MatrixRequest {
    // The full 32784 bytes, since the operations refuse a shorter block. The fill stands for cells
    // the caller never set.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(GainMatrixRequest::Bytes, 0xAA);

    MatrixRequest(ULONG firstRow, ULONG rows, ULONG firstColumn, ULONG columns)
    {
        const ULONG header[4] = {firstRow, rows, firstColumn, columns};
        std::memcpy(bytes.data(), header, sizeof(header));
    }
    ULONGLONG Cell(ULONG row, ULONG column) const
    {
        ULONGLONG value;
        // Copies the bytes out instead of casting the pointer, because the block is a plain byte
        // array. Row 2, column 1 lies at 16 + 512 * 2 + 8 = 1048.
        std::memcpy(&value, bytes.data() + GainMatrixRequest::CellOffset(row, column), 8);
        return value;
    }
    void SetCell(ULONG row, ULONG column, ULONGLONG value)
    {
        std::memcpy(bytes.data() + GainMatrixRequest::CellOffset(row, column), &value, 8);
    }
};

TEST_F(AudioDeviceTest, GainMatrixRowsCopyExactlyTheRequestedCells)
{
    Start();
    // Rows 2 and 3, columns 1 and 2: both ranges start above zero, so an operation that ignored
    // the first row or column would miss these cells.
    MatrixRequest write(2, 2, 1, 2);
    for (ULONG r = 2; r < 4; ++r)
        for (ULONG c = 1; c < 3; ++c)
            write.SetCell(r, c, 0x1000 * r + c);
    ASSERT_EQ(device->WriteGainMatrixRows(write.bytes.data(), ULONG(write.bytes.size())), STATUS_SUCCESS);

    MatrixRequest read(2, 2, 1, 2);
    const std::vector<uint8_t> before = read.bytes;
    ASSERT_EQ(device->ReadGainMatrixRows(read.bytes.data(), ULONG(read.bytes.size())), STATUS_SUCCESS);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i)
        changed += before[i] != read.bytes[i];
    // An upper bound for four cells of 8 bytes: a copied byte that equals the fill would not count
    // as changed.
    EXPECT_LE(changed, 4u * 8u);
    for (ULONG r = 2; r < 4; ++r)
        for (ULONG c = 1; c < 3; ++c)
            EXPECT_EQ(read.Cell(r, c), 0x1000ULL * r + c);
    // The neighbours just outside the rectangle, one column to the left and one row below, must
    // keep the fill.
    EXPECT_EQ(read.Cell(2, 0), 0xAAAAAAAAAAAAAAAAULL);
    EXPECT_EQ(read.Cell(4, 1), 0xAAAAAAAAAAAAAAAAULL);
}

TEST_F(AudioDeviceTest, GainMatrixRequestsOutsideTheTableAreRefusedWithoutTouchingIt)
{
    Start();
    struct Case {
        const char* what;
        ULONG firstRow, rows, firstColumn, columns;
        NTSTATUS status;
        bool rowZeroWritten;
    };
    // In the first two rows the 32-bit sum of start and count wraps to 1, which would look like a
    // small, valid end. Columns 60 to 64 pass the last column by one. A request for no rows
    // succeeds even from row 70, as there is nothing to copy.
    const Case cases[] = {
        {"rows wrapping past 2^32", 0xFFFFFFFF, 2, 0, 1, STATUS_UNSUCCESSFUL, false},
        {"columns wrapping past 2^32", 0, 1, 0xFFFFFFFF, 2, STATUS_UNSUCCESSFUL, false},
        {"columns beyond 63", 0, 1, 60, 5, STATUS_UNSUCCESSFUL, false},
        {"rows beyond 63 after valid ones", 0, 100, 0, 1, STATUS_UNSUCCESSFUL, true},
        {"rows the streamer lacks", 6, 4, 0, 1, STATUS_UNSUCCESSFUL, false},
        {"columns the streamer lacks", 0, 1, 3, 2, STATUS_UNSUCCESSFUL, false},
        {"no rows", 70, 0, 0, 1, STATUS_SUCCESS, false},
    };
    for (const Case& c : cases) {
        MatrixRequest request(c.firstRow, c.rows, c.firstColumn, c.columns);
        const std::vector<uint8_t> before = request.bytes;
        EXPECT_EQ(device->ReadGainMatrixRows(request.bytes.data(), ULONG(request.bytes.size())), c.status) << c.what;
        // Row 0 tells whether anything was copied before the refusal. It is filled only in the
        // 100-row case, where the early rows are valid and the failure comes later.
        EXPECT_EQ(request.Cell(0, 0) != 0xAAAAAAAAAAAAAAAAULL, c.rowZeroWritten) << c.what;
        EXPECT_TRUE(std::equal(before.begin() + GainMatrixRequest::CellOffset(8, 0), before.end(),
                               request.bytes.begin() + GainMatrixRequest::CellOffset(8, 0)))
            << c.what << ": rows the streamer lacks stay as sent";
        // Reuses the block the read has just left, so both directions must answer the same status
        // for the same header.
        EXPECT_EQ(device->WriteGainMatrixRows(request.bytes.data(), ULONG(request.bytes.size())), c.status) << c.what;
    }
    MatrixRequest shortRequest(0, 1, 0, 1);
    // One byte less than a whole block, the largest length that must be refused.
    EXPECT_EQ(device->ReadGainMatrixRows(shortRequest.bytes.data(), GainMatrixRequest::Bytes - 1),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(device->WriteGainMatrixRows(nullptr, GainMatrixRequest::Bytes), STATUS_INVALID_PARAMETER);
}

TEST_F(AudioDeviceTest, PortReferencesRouteSpyPortsOnFirstAndLastReference)
{
    Start();
    MidiStreamerConfiguration layout;
    ASSERT_EQ(device->GetMidiPortLayout(layout), S_OK);
    ASSERT_TRUE(layout.HasSpyPorts);
    ASSERT_EQ(layout.NumRenderPorts, 1u);
    ASSERT_EQ(layout.NumCapturePorts, 2u); // the device's input, then the spy port of its output
    using Route = std::tuple<ULONG, ULONG, bool>;

    EXPECT_EQ(device->AddPortReference(1), 1u);
    EXPECT_EQ(device->AddPortReference(1), 1u);
    // A route reads as render port, capture port, on or off. The second reference added nothing to
    // the list.
    EXPECT_EQ(core().spyRoutes, (std::vector<Route>{{0, 1, true}}));
    EXPECT_EQ(device->ReleasePortReference(1), 1u);
    // One of the two references is left, so the route stays on; the next release takes the count
    // to zero and switches it off.
    EXPECT_EQ(core().spyRoutes.size(), 1u);
    EXPECT_EQ(device->ReleasePortReference(1), 1u);
    EXPECT_EQ(core().spyRoutes, (std::vector<Route>{{0, 1, true}, {0, 1, false}}));

    // A release without a reference does not wrap the count: the next reference routes again.
    EXPECT_EQ(device->ReleasePortReference(1), 1u);
    EXPECT_EQ(device->AddPortReference(1), 1u);
    // The third route appears only if the surplus release left the count at zero. Had it wrapped,
    // this reference would not have been the first.
    EXPECT_EQ(core().spyRoutes.size(), 3u);

    // The device's own input and indexes beyond the table route nothing.
    EXPECT_EQ(device->AddPortReference(0), 1u);
    // Index 16 is the first one beyond the 16 counters; it is answered like any other and leaves
    // the routes alone.
    EXPECT_EQ(device->AddPortReference(16), 1u);
    EXPECT_EQ(device->ReleasePortReference(16), 1u);
    EXPECT_EQ(core().spyRoutes.size(), 3u);
}

TEST_F(AudioDeviceTest, ProfileSelectorsChangeOnceAndOnlyToZero)
{
    // The selector already holds 1, and asking for 1 again is refused as much as any other
    // non-zero value.
    EXPECT_EQ(device->SetOutputProfile(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->SetOutputProfile(0), STATUS_SUCCESS);
    EXPECT_EQ(device->SetOutputProfile(0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->GetOutputProfile(), 0u);
    EXPECT_EQ(device->SetBaseProfile(0), STATUS_SUCCESS);
    EXPECT_EQ(device->SetMidiProfile(2), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(device->GetMidiProfile(), 1u);
    // The base selector is 0 by now and the MIDI one still 1, yet both refuse, so the answer
    // depends on the profile number passed and not on the selector's state.
    for (ULONG profile : {1u, 2u}) {
        EXPECT_EQ(device->ApplyBaseProfile(profile), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(device->ApplyRateProfile(profile), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(device->ApplyOutputProfile(profile), STATUS_UNSUCCESSFUL);
        EXPECT_EQ(device->ApplyMidiProfile(profile), STATUS_UNSUCCESSFUL);
    }
}

TEST_F(AudioDeviceTest, ApplyingAConfigurationTellsTheSinkOnlyWhenItChanges)
{
    Start();
    sink.events.clear();
    AudioStreamerConfiguration record = Current();
    // The 1 is the success code for "nothing to do", which differs from S_OK, so a caller can tell
    // the two apart.
    EXPECT_EQ(device->ApplyAudioConfiguration(record, AudioDevice::KeepRate), 1);
    EXPECT_TRUE(sink.events.empty());

    const LONG previous = device->GetAudioConfigurationID();
    // The ID is what makes a record a different configuration; the rest of the copy is unchanged.
    // Rate index 1 then selects 48000.
    record.ConfigurationID += 50;
    EXPECT_EQ(device->ApplyAudioConfiguration(record, 1), S_OK);
    EXPECT_EQ(device->GetAudioConfigurationID(), LONG(record.ConfigurationID));
    EXPECT_EQ(device->GetPreviousAudioConfigurationID(), previous);
    EXPECT_EQ(device->GetSampleRate(), 48000u);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"format"}));

    // More rates than the device's rate list are refused.
    record.ConfigurationID += 1;
    // The count and the list are raised together, so the record is consistent in itself and is
    // refused only for exceeding the device's two rates. Its ID is new as well, so it cannot pass
    // as the configuration in use.
    record.NumSampleRates = 3;
    record.SampleRates.push_back(96000);
    EXPECT_EQ(device->ApplyAudioConfiguration(record, 0), E_INVALIDARG);
    EXPECT_EQ(sink.events.size(), 1u);
}

TEST_F(AudioDeviceTest, RestoreSettingsSetsTheStreamersRateOnTheDevice)
{
    Start();
    ULONG id = 0;
    ULONG index = 0;
    core().Streamer().GetRateInfo(&id, &index);
    // An ASSERT, because back() on an empty list is undefined. Only the last request is compared,
    // as the start may make earlier ones.
    ASSERT_FALSE(core().rateRequests.empty());
    EXPECT_EQ(core().rateRequests.back(), std::make_pair(id, index));
    EXPECT_FALSE(device->IsExternalClock()) << "the clock source ends on the internal clock";
}

TEST_F(AudioDeviceTest, SyncPollReportsLockChangesAndFollowsAnExternalRate)
{
    Start();
    // Set after the start, which runs on the internal clock; from here the polls treat the clock
    // as external.
    device->externalClock = true;
    ASSERT_EQ(device->GetSampleRate(), 44100u);
    sink.events.clear();

    // A device that cannot tell counts as locked at the rate in use.
    EXPECT_EQ(device->GetSyncStatus(), 1u);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"sync 1 44100"}));

    // Locked at another rate while not streaming: the streamer follows the nearest supported rate.
    core().clockKnown = true;
    core().clockLocked = true;
    core().clockRate = 47990;
    // 47990 is nearer to 48000 than to the 44100 in use, hence status 2. The sink is told the
    // supported rate 48000 and not the measured one, and the streamer has already moved when the
    // call returns.
    EXPECT_EQ(device->GetSyncStatus(), 2u);
    EXPECT_EQ(sink.events.back(), "sync 2 48000");
    EXPECT_EQ(device->GetSampleRate(), 48000u);
    EXPECT_EQ(device->GetLastSyncStatus(), 2u);

    // Only the raw rate moved: a clock event.
    sink.events.clear();
    core().clockRate = 48010;
    // The status falls from 2 to 1 because the streamer has followed since the last poll, and that
    // change makes this a sync event.
    EXPECT_EQ(device->GetSyncStatus(), 1u);
    EXPECT_EQ(sink.events, (std::vector<std::string>{"sync 1 48000"}));
    core().clockRate = 48020;
    EXPECT_EQ(device->GetSyncStatus(), 1u);
    // Between 48010 and 48020 neither the status nor the nearest supported rate changes, which
    // leaves only the clock event.
    EXPECT_EQ(sink.events.back(), "clock");
    const size_t events = sink.events.size();
    EXPECT_EQ(device->GetSyncStatus(), 1u);
    EXPECT_EQ(sink.events.size(), events) << "nothing changed";

    core().clockLocked = false;
    EXPECT_EQ(device->GetSyncStatus(), 0u);
    // Only the status is compared; the rate reported with a lost lock is left open.
    EXPECT_EQ(sink.events.back().substr(0, 6), "sync 0");
    EXPECT_EQ(device->GetSyncStatusIfExternal(), 0u);
}

TEST_F(AudioDeviceTest, TwoDevicesKeepTheirOwnInterfaceTables)
{
    // Shares the owner and registry path with the fixture's device and differs in its descriptors,
    // so a table shared between them would show different contents.
    FakeCoreAudioDevice other(&owner, kRegistryPath, Zq5100Variant::RenderFeedbackFull);
    Start();
    ASSERT_EQ(other.StartDevice(), STATUS_SUCCESS);
    const StreamingInterfaceTable* mine = device->GetStreamingInterfaceTable(0);
    // Taken by value: the pointer leads to the device's live table, which a rebuild would change
    // under the comparison.
    const StreamingInterfaceTable snapshot = *mine;
    const StreamingInterfaceTable* theirs = other.GetStreamingInterfaceTable(0);
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(std::memcmp(mine, &snapshot, sizeof(snapshot)), 0) << "another device's rebuild changed this table";
    EXPECT_EQ(theirs->FeedbackEnabled, 1u) << "a render-only device uses its feedback endpoint";
    EXPECT_EQ(snapshot.FeedbackEnabled, 0u);
    // The fixture stops only its own device, so this one is stopped here before it leaves scope.
    other.StopDevice(0);
}

// The product's descriptors with six render channels.
Usb::UsbDescriptorSet SixRenderChannels()
{
    Usb::UsbDescriptorSet set = UsbSim::Zq5100Descriptors(Zq5100Variant::Product);
    std::vector<uint8_t>& bytes = set.configurations.at(0);
    // Overwrites bytes inside the first match of the pattern and leaves later matches alone.
    // Replacing in place keeps the length fields of the surrounding descriptors valid. The ASSERT
    // needs a function returning void, which this lambda is.
    const auto patch = [&](std::vector<uint8_t> pattern, size_t at, std::vector<uint8_t> value) {
        const auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
        ASSERT_NE(found, bytes.end());
        std::copy(value.begin(), value.end(), found + at);
    };
    patch({0x0C, 0x24, 0x02, 0x01, 0x01, 0x01, 0x00, 0x04}, 7, {6});    // input terminal 1: 6 channels
    patch({0x0E, 0x24, 0x02, 0x01, 0x04, 0x03, 0x18}, 4, {6});          // render format: 6 channels
    // The packet size is little-endian: 0x0372 is 882 bytes, 49 frames of 18. The old 0x0258 is
    // 600 bytes, 50 frames of 12 for four channels.
    patch({0x09, 0x05, 0x01, 0x09, 0x58, 0x02}, 4, {0x72, 0x03});       // room for 49 frames of 6 x 3 bytes
    return set;
}

TEST_F(AudioDeviceTest, SixRenderChannelsKeepTheirNamesAndAreGroupedOverAllSix)
{
    // Must come before Start, which reads the descriptors.
    core().descriptors = SixRenderChannels();
    Start();
    const AudioStreamerConfiguration& config = Current();
    ASSERT_EQ(config.RenderChannels.Names.size(), 6u);
    EXPECT_NE(config.RenderChannels.Names[0], u"Out 1") << "four profile names cannot name six channels";
    EXPECT_EQ(GroupNames(config.RenderChannels),
              (std::vector<std::u16string>{u"Multichannel", u"Line 1/2", u"Line 3/4", u"Line 5/6"}));
    EXPECT_EQ(config.RenderChannels.Groups, (std::vector<ChannelGroup>{{0, 6}, {0, 2}, {2, 2}, {4, 2}}));
}

class Uac2DeviceTest : public AudioDeviceTest {
protected:
    Uac2DeviceTest() : AudioDeviceTest(Zq5100Variant::Uac2HighSpeed) {}
};

// With no ranges the device takes the single fallback rate, 44100. The minimum buffer of 16
// frames, not the profile's 64, shows that the rate profile was left out, as does its selector at
// 1.
TEST_F(Uac2DeviceTest, AClockWithoutRangesKeepsTheSingleFallbackRate)
{
    Start();
    EXPECT_EQ(Current().SampleRates, (std::vector<ULONG>{44100}));
    EXPECT_EQ(Current().MinBufferFrames, (std::vector<LONG>{16}));
    EXPECT_EQ(device->GetRateProfile(), 1u);
}

// Several ranges bring the profile in, and its two rates replace the clock's list: 96000 is
// offered by the clock and still missing from the result.
TEST_F(Uac2DeviceTest, AClockWithSeveralRatesTakesTheRateProfile)
{
    core().rangeRates = {44100, 48000, 96000};
    Start();
    EXPECT_EQ(Current().SampleRates, (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(Current().MinBufferFrames, (std::vector<LONG>{64, 64}));
    EXPECT_EQ(Current().PreferredBufferFrames, (std::vector<LONG>{32, 32}));
    EXPECT_EQ(device->GetRateProfile(), 0u);
}

TEST_F(Uac2DeviceTest, ASingleRangeRateIsLookedUpAndStillKeepsTheProfileOff)
{
    core().rangeRates = {48000};
    // One range: count 1, then minimum, maximum and resolution.
    core().clockRange = {1, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0};
    Start();
    // Applying the profile here would also list 44100, a rate outside this clock's only range.
    EXPECT_EQ(Current().SampleRates, (std::vector<ULONG>{48000}));
    EXPECT_EQ(device->GetRateProfile(), 1u);
}

class MidiOnlyDeviceTest : public AudioDeviceTest {
protected:
    MidiOnlyDeviceTest() : AudioDeviceTest(Zq5100Variant::MidiOnly) {}
};

TEST_F(MidiOnlyDeviceTest, StartLeavesTheAudioStepsOut)
{
    Start();
    // The output profile names audio channels, so it stays unapplied at 1, while the MIDI profile
    // is applied as usual.
    EXPECT_EQ(device->GetOutputProfile(), 1u);
    EXPECT_EQ(device->GetMidiProfile(), 0u);
    EXPECT_EQ(device->GetAudioConfigurationID(), -1);
    // No "format" event, because no audio configuration reaches the streamer; the start still
    // reports its end.
    EXPECT_EQ(sink.events, (std::vector<std::string>{"started"}));
    ULONG input = 0;
    ULONG output = 0;
    // Even after a successful start there is no audio configuration, so this fails just as it does
    // before a start.
    EXPECT_EQ(device->GetLatencies(44100, 100, &input, &output), E_FAIL);
    EXPECT_EQ(device->GetStreamingInterfaceTable(0), device->GetEmptyInterfaceTable());
}

} // namespace
