/*
 * Joins what a USB audio and MIDI device's descriptors say with the product's fixed names and
 * figures, and hands the result to the device core, its streamer and its MIDI scheduler.
 * StartDevice drives this: it selects the USB configuration, parses the descriptors into Config,
 * lays the product profile over them, applies the MIDI and then the audio configuration, and
 * starts the core. Config and ConfigInterface are the same object, and the setters work on it; the
 * streamer gets a record through ApplyAudioConfiguration. Outside the start, the methods answer
 * queries from Config or the core, and clock polling reports changes to the event sink.
 */
#include "Device/Streaming/Device/AudioDevice.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Device/Streaming/Device/MediaCategories.h"
#include "Device/Streaming/Device/ProductProfile.h"
#include "Device/Streaming/Midi/MidiEventScheduler.h"
#include "Device/Streaming/Streamer/AudioStreamer.h"

namespace {

// Offset of the empty configuration's identifier from the one whose ring could not be set up.
constexpr ULONG EmptyConfigurationIdOffset = 0x7FFFFFFF;
// Given to the streamer as the room in a peak buffer. The callers of the two ReadPeakLevels
// methods pass no length, so their buffers must hold this many ULONGs.
constexpr ULONG PeakSlots = 64;

// Holds a spin lock for the length of a scope, so early returns release it too. It cannot be
// copied, since a copy would release the same lock a second time.
class SpinLockGuard {
public:
    explicit SpinLockGuard(KSPIN_LOCK& lock) : lock_(lock) { KeAcquireSpinLock(&lock_, &irql_); }
    ~SpinLockGuard() { KeReleaseSpinLock(&lock_, irql_); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    KSPIN_LOCK& lock_;
    // Filled by the acquire with the level to go back to, which the release needs.
    KIRQL irql_ = PASSIVE_LEVEL;
};

// Reads a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters: 80 BB 00 00 gives 48000. Each byte is widened before the shift, as a shift by 24 could
// overflow an int. The caller must make sure that offset + 3 lies inside the buffer.
ULONG ReadULong(const uint8_t* bytes, ULONG offset)
{
    return ULONG(bytes[offset]) | ULONG(bytes[offset + 1]) << 8 | ULONG(bytes[offset + 2]) << 16 |
           ULONG(bytes[offset + 3]) << 24;
}

// Takes the rates and the configuration ID from one snapshot of the streamer, so an index into the
// list belongs to the ID returned with it.
std::vector<ULONG> StreamerRates(AudioStreamer& streamer, ULONG* configurationID)
{
    AudioStreamerConfiguration caps;
    streamer.GetStreamCaps(caps);
    if (configurationID)
        *configurationID = caps.ConfigurationID;
    // NumSampleRates decides how many entries count. A longer vector is cut to it, and a shorter
    // one keeps its length, so no made-up rates of 0 are added.
    caps.SampleRates.resize(std::min<size_t>(caps.SampleRates.size(), caps.NumSampleRates));
    // A member of a local is not moved by a plain return, so the move is spelled out to avoid
    // copying the list.
    return std::move(caps.SampleRates);
}

// True when the capture streams carry no channel the device really sends: the
// format entries that fit within the hardware capture channels skip all theirs.
bool CaptureCarriesNoChannels(const AudioStreamerConfiguration& config)
{
    ULONGLONG total = 0;
    ULONGLONG carried = 0;
    for (const StreamFormatEntry& entry : config.CaptureFormats.Entries) {
        total += entry.Channels;
        // The entry that crosses the hardware count ends the sum and is not counted. With 4
        // hardware channels and three entries of 2 channels, the totals are 2, 4 and 6, so the
        // third is left out. If the first two skip both their channels, nothing is carried and the
        // answer is true.
        if (total > config.NumHardwareCaptureChannels)
            break;
        // The minimum keeps the subtraction from wrapping when an entry skips more channels than
        // it has.
        carried += entry.Channels - std::min(entry.SkippedChannels, entry.Channels);
    }
    return carried == 0;
}

} // namespace

// Expects the rates in ascending order. Rates outside the list go to its first or last entry. An
// empty list gives 0 as well, so a caller must check for that before it uses the index.
ULONG NearestRateIndex(std::span<const ULONG> rates, ULONG rate)
{
    if (rates.empty() || rate <= rates.front())
        return 0;
    if (rate >= rates.back())
        return static_cast<ULONG>(rates.size() - 1);
    for (size_t i = 1; i < rates.size(); ++i) {
        if (rate > rates[i])
            continue;
        // rates[i] is the first entry not below the rate, so neither difference can wrap. A tie
        // goes to the lower rate: between 44100 and 48000, 46050 is 1950 from both and picks
        // 44100, while 46051 picks 48000.
        const ULONG below = rate - rates[i - 1];
        const ULONG above = rates[i] - rate;
        return static_cast<ULONG>(above < below ? i : i - 1);
    }
    return static_cast<ULONG>(rates.size() - 1);
}

// Members are initialised in the order of their declaration, so Config must be declared before
// ConfigInterface and PortPublisher, which take its pointer here.
AudioDevice::AudioDevice(TimerOwner* lockHolder, PCWSTR registryPath)
    : Config(std::make_unique<DriverConfig>()),
      LockHolder(lockHolder),
      ConfigInterface(Config.get()),
      PortPublisher(lockHolder, registryPath, Config.get())
{
    SyncTimer.Initialize(lockHolder, SyncPeriodMs, &AudioDevice::SyncTimerRoutine, this);
    KeInitializeSpinLock(&FormatLock);
}

// The timer goes first, before any member is destroyed, because its routine works on this object.
AudioDevice::~AudioDevice()
{
    SyncTimer.Destroy();
}

// The timer hands back the object pointer given to Initialize. With the internal clock the call
// returns without polling.
void AudioDevice::SyncTimerRoutine(PVOID context)
{
    static_cast<AudioDevice*>(context)->GetSyncStatusIfExternal();
}

// `context` must be the AudioDevice that InitializeConfiguration passed along with this function.
std::vector<uint8_t> AudioDevice::FetchStringThunk(void* context, UCHAR index)
{
    return static_cast<AudioDevice*>(context)->Core().FetchString(index);
}

bool AudioDevice::ConfigHasAudio()
{
    return ConfigInterface->IsValid() && ConfigInterface->HasAudio();
}

bool AudioDevice::ConfigHasMidi()
{
    return ConfigInterface->IsValid() && ConfigInterface->HasMidi();
}

// ---------------------------------------------------------------------------
// Device state

void AudioDevice::SetEventSink(DeviceEventSink* sink)
{
    // A null sink turns the notifications off: each place that raises one checks it first.
    EventSink = sink;
}

NTSTATUS AudioDevice::PrepareHardware()
{
    return STATUS_SUCCESS;
}

// Clearing Started is what lets StartDevice run its sequence again; while it is set, a start
// returns at once.
void AudioDevice::StopDevice(ULONG reason)
{
    Core().StopAll(reason);
    SyncTimer.Stop();
    PortPublisher.StopPublishing();
    Started = false;
}

bool AudioDevice::IsStarted()
{
    return Started;
}

// Before a valid configuration has been parsed, the answer comes from the core, so this can be
// asked ahead of the start.
NTSTATUS AudioDevice::GetStreamSupport(bool* hasAudio, bool* hasMidi)
{
    if (ConfigInterface->IsValid()) {
        *hasAudio = ConfigInterface->HasAudio();
        *hasMidi = ConfigInterface->HasMidi();
        return STATUS_SUCCESS;
    }
    return Core().GetStreamingPresence(hasAudio, hasMidi);
}

NTSTATUS AudioDevice::GetCaptureChannelCount(ULONG* a, ULONG* b)
{
    *a = 4;
    *b = 0;
    // Without a valid audio configuration `b` stays 0, while `a` is a fixed 4 in either case. The
    // call itself succeeds both ways.
    if (ConfigInterface->IsValid()) {
        if (const AudioStreamerConfiguration* config = ConfigInterface->GetAudioConfiguration())
            *b = static_cast<ULONG>(config->NumHardwareCaptureChannels);
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::GetMidiSchedulerSizes(ULONG* first, ULONG* second)
{
    *first = 1;
    *second = 2;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::GetStreamCaps(AudioStreamerConfiguration& record)
{
    Core().Streamer().GetStreamCaps(record);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::GetMidiPortLayout(MidiStreamerConfiguration& layout)
{
    return Core().MidiScheduler().GetConfiguration(layout);
}

ULONGLONG AudioDevice::GetInterruptTime()
{
    return KeQueryInterruptTime();
}

// The product's default stands in until a valid configuration exists. ApplyMidiConfiguration
// passes this ID on to the port publisher.
USHORT AudioDevice::GetVendorId()
{
    return ConfigInterface->IsValid() ? Config->GetVendorId() : ProductProfile::DefaultVendorId;
}

USHORT AudioDevice::GetProductId()
{
    return ConfigInterface->IsValid() ? Config->GetProductId() : ProductProfile::DefaultProductId;
}

std::u16string AudioDevice::GetProductNameW()
{
    return ConfigInterface->IsValid() ? ConfigInterface->GetProductName() : std::u16string(ProductProfile::ModelName);
}

// Unlike GetProductNameW, this name does not follow the device's descriptors.
const char* AudioDevice::GetProductNameA()
{
    return ProductProfile::ModelNameA;
}

ULONG AudioDevice::GetDeviceInfoLimit()
{
    return 512;
}

ULONG AudioDevice::GetDeviceInfoValue()
{
    return 96;
}

// ---------------------------------------------------------------------------
// Latency, clock and rate

HRESULT AudioDevice::GetLatencies(ULONG rate, ULONG bufferFrames, ULONG* input, ULONG* output)
{
    // The outputs are filled even though the call fails: the buffer plus 2 ms, since rate / 500 is
    // 96 frames at 48000 Hz.
    if (!ConfigHasAudio()) {
        *input = *output = bufferFrames + rate / 500;
        return E_FAIL;
    }
    ULONG configurationID = 0;
    const ULONG index = FindNearestRate(rate, &configurationID);
    const AudioStreamerConfiguration& coreConfig = Core().CoreAudioConfiguration();
    // An estimate for when the core has no figure: the frames of one millisecond plus 2, so 50 at
    // 48000 Hz.
    ULONG packet = rate / 1000 + 2;
    // The index was found in the streamer's rate list, so it fits the core's packet list only when
    // both have the same configuration ID. The size check covers a packet list shorter than the
    // rate list.
    if (coreConfig.NumSampleRates != 0 && coreConfig.ConfigurationID == configurationID &&
        index < coreConfig.MaxPacketFrames.size())
        packet = static_cast<ULONG>(coreConfig.MaxPacketFrames[index]);
    const ULONG delay = Core().GetCallbackDelay();
    // The input waits `delay` packets plus half a packet, and a delay of 0 counts as 1. With
    // packets of 50 frames, delays of 0 and 1 give 75 and a delay of 2 gives 125. The output has
    // no such delay and adds 75.
    const ULONG extraInput = delay >= 1 ? delay * packet + packet / 2 : packet + packet / 2;
    const ULONG extraOutput = packet + packet / 2;

    ULONG inputOffset = rate / 500;
    ULONG outputOffset = rate / 500;
    // The product's measured rows apply to an exact rate match. Other rates keep the 2 ms set
    // above.
    for (const auto& row : ProductProfile::LatencyOffsets) {
        if (row.Rate == rate) {
            inputOffset = row.InputFrames;
            outputOffset = row.OutputFrames;
        }
    }
    *input = bufferFrames + inputOffset + extraInput;
    *output = bufferFrames + outputOffset + extraOutput;
    return S_OK;
}

ULONG AudioDevice::GetCallbackDelay()
{
    return Core().GetCallbackDelay();
}

void AudioDevice::SetCallbackDelay(ULONG value)
{
    Core().SetCallbackDelay(value);
}

NTSTATUS AudioDevice::GetClockInfo(ClockInfo* info)
{
    *info = ClockInfo{0, 1, 0};
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::GetClockSourceId(ULONG index, GUID* identifier)
{
    if (!ConfigHasAudio())
        return STATUS_NOT_IMPLEMENTED;
    // There is one clock source, so index 0 is the whole range, and its identifier is the null
    // GUID.
    if (index != 0)
        return STATUS_UNSUCCESSFUL;
    *identifier = GUID_NULL;
    return STATUS_SUCCESS;
}

// Source 0 is the internal clock; any other stored value counts as external.
bool AudioDevice::IsExternalClock()
{
    return ClockSource.load() != 0;
}

// The device has one clock source, its internal clock; whatever the clock
// information says, the list names that one source.
ULONGLONG AudioDevice::GetClockSources(ClockSourceList* list)
{
    ClockInfo info;
    GetClockInfo(&info);
    // Clearing the list first also provides the zero that ends the name, because strncpy below
    // leaves the last byte alone.
    std::memset(list, 0, sizeof(*list));
    list->Count = 1;
    ClockSourceEntry& entry = list->Entries[0];
    entry.IsCurrent = ClockSource.load() == 0 ? 1 : 0;
    std::strncpy(entry.Name, "Internal", sizeof(entry.Name) - 1);
    return ClockSource.load();
}

// Switches nothing: it succeeds when the source asked for is already the current one and refuses
// any other.
NTSTATUS AudioDevice::SetClockSource(ULONGLONG index)
{
    return index == ClockSource.load() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG AudioDevice::GetSyncStatus()
{
    // The internal clock counts as locked at the current rate, so the device is not asked.
    if (!IsExternalClock())
        return 1;
    // Lets one caller poll at a time. A second one, such as the timer during a client's call, gets
    // the last stored status instead of waiting. PollSyncStatus relies on this, as it changes its
    // remembered state without a lock.
    if (SyncPollBusy.exchange(1) != 0)
        return SyncStatus;
    const ULONG status = PollSyncStatus();
    SyncPollBusy.store(0);
    return status;
}

// Returns 0 when the clock is not locked, 1 when it is locked at the current rate and 2 when it is
// locked at another one. A detected 47998 with 44100 and 48000 on offer counts as 48000, so a
// streamer running at 44100 gives 2.
ULONG AudioDevice::PollSyncStatus()
{
    DeviceCoreOperations& core = Core();
    const bool streaming = core.IsStreaming();
    bool locked = false;
    ULONG detected = 0;
    if (FAILED(core.GetClockStatus(&locked, &detected))) {
        // A device that cannot tell counts as locked at the rate it runs at.
        locked = true;
        if (streaming)
            core.GetMeasuredRate(&detected);
        else
            detected = core.Streamer().GetRateInfo(nullptr, nullptr);
    }
    ULONG configurationID = 0;
    const std::vector<ULONG> rates = StreamerRates(core.Streamer(), &configurationID);
    const ULONG index = NearestRateIndex(rates, detected);
    // With no rates to choose from, the detected rate stands as it is, because index 0 would lie
    // outside the list.
    const ULONG nearest = rates.empty() ? detected : rates[index];
    const ULONG current = core.Streamer().GetRateInfo(nullptr, nullptr);
    const ULONG status = !locked ? 0 : nearest == current ? 1 : 2;

    // Forgetting the locked rate when streaming ends makes the next test see a change, so a locked
    // clock is reported anew and the idle streamer may follow it.
    if (WasStreaming && !streaming)
        LockedRate = 0;
    if (status != SyncStatus || (locked && nearest != LockedRate)) {
        SyncStatus = status;
        if (EventSink) {
            ClockInfo info;
            GetClockInfo(&info);
            EventSink->OnSyncStatusChanged(info, status, nearest);
        }
        // The streamer follows the clock only while nothing streams. The index and the
        // configuration ID come from the same StreamerRates call, so they fit together.
        if (locked && !streaming && status == 2)
            core.Streamer().SelectSampleRate(configurationID, index);
    } else if (detected != DetectedRate && EventSink) {
        // Reached when the detected rate moved but the status and the nearest rate did not, for
        // example from 47998 to 48001.
        EventSink->OnClockChanged();
    }
    // Stored last, because the comparisons above need the values of the poll before.
    DetectedRate = detected;
    LockedRate = locked ? nearest : 0;
    WasStreaming = streaming;
    return status;
}

ULONG AudioDevice::GetLastSyncStatus()
{
    return SyncStatus;
}

ULONG AudioDevice::GetSampleRate()
{
    return Core().GetSampleRate();
}

ULONG AudioDevice::GetCurrentRateIndex(ULONG* configurationID)
{
    ULONG rateIndex = 0;
    Core().Streamer().GetRateInfo(configurationID, &rateIndex);
    return rateIndex;
}

ULONG AudioDevice::CanSampleRate(ULONG rate)
{
    AudioStreamer& streamer = Core().Streamer();
    // While a client or the core streams, or an external clock sets the pace, the rate cannot be
    // chosen, so the current rate is the one accepted.
    if (streamer.IsClientStreaming() || Core().IsStreaming() || IsExternalClock())
        return streamer.GetRateInfo(nullptr, nullptr) == rate ? 1 : 0;
    const std::vector<ULONG> rates = StreamerRates(streamer, nullptr);
    return std::find(rates.begin(), rates.end(), rate) != rates.end() ? 1 : 0;
}

// The index and the ID belong to the same snapshot. An empty rate list gives index 0, so the
// caller has to check the index against its own table, as GetLatencies does.
ULONG AudioDevice::FindNearestRate(ULONG rate, ULONG* configurationID)
{
    ULONG id = 0;
    const std::vector<ULONG> rates = StreamerRates(Core().Streamer(), &id);
    if (configurationID)
        *configurationID = id;
    return NearestRateIndex(rates, rate);
}

LONG AudioDevice::GetPreferredBufferFrames(ULONG rateIndex)
{
    return ConfigInterface->GetPreferredBufferFrames(rateIndex);
}

ULONG AudioDevice::GetNameLimit()
{
    return 128;
}

// ---------------------------------------------------------------------------
// Device requests, peaks and routing

void AudioDevice::GetFirmwareVersions(ULONG* major, ULONG* minor, ULONG* sub, ULONG* extra)
{
    Core().GetFirmwareVersion(false, major, minor, sub, extra);
}

NTSTATUS AudioDevice::GetDeviceRequest(PVOID request, PVOID data)
{
    return Core().ReadDeviceRequest(request, data);
}

NTSTATUS AudioDevice::SetDeviceRequest(PVOID request, PVOID data)
{
    return Core().WriteDeviceRequest(request, data);
}

NTSTATUS AudioDevice::SetUnsupportedA(ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS AudioDevice::SetUnsupportedB(ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

bool AudioDevice::GetDeviceFlag()
{
    return false;
}

bool AudioDevice::IsHighSpeed()
{
    return Core().IsHighSpeed();
}

HRESULT AudioDevice::SetUnsupportedC(ULONG)
{
    return E_FAIL;
}

HRESULT AudioDevice::GetUnsupported(ULONG* value)
{
    // The value is cleared although the call reports failure, so a caller that ignores the result
    // reads 0.
    if (value)
        *value = 0;
    return E_NOTIMPL;
}

NTSTATUS AudioDevice::GetBlock1024(PVOID buffer)
{
    // No length is passed: the buffer must have room for the full 1024 bytes.
    if (buffer)
        std::memset(buffer, 0, 1024);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::ReadGainMatrixRows(PVOID request, ULONG length)
{
    return CopyGainMatrixRows(request, length, false);
}

NTSTATUS AudioDevice::WriteGainMatrixRows(PVOID request, ULONG length)
{
    return CopyGainMatrixRows(request, length, true);
}

// The request names a block of rows and columns; each row is copied on its own
// and a row that the streamer or the request's 64 x 64 table lacks fails alone.
// Ranges are computed in 64 bits so that no first index plus count can wrap.
NTSTATUS AudioDevice::CopyGainMatrixRows(PVOID request, ULONG length, bool write)
{
    using namespace GainMatrixRequest;
    // The whole table must be there even for a small block, because the cells are addressed by
    // their place in the full 64 x 64 table.
    if (!request || length < Bytes)
        return STATUS_INVALID_PARAMETER;
    auto* bytes = static_cast<uint8_t*>(request);
    const uint64_t firstRow = ReadULong(bytes, FirstRowOffset);
    // A first row of 0xFFFFFFFF with a count of 2 ends at 0x100000001 here; in 32 bits it would
    // wrap to 1 and pass as a small range.
    const uint64_t rowEnd = firstRow + ReadULong(bytes, RowCountOffset);
    const uint64_t firstColumn = ReadULong(bytes, FirstColumnOffset);
    const uint64_t columnCount = ReadULong(bytes, ColumnCountOffset);
    // Rows past the table make the request fail, but those inside are still copied: first row 60
    // with a count of 8 copies rows 60 to 63 and then returns STATUS_UNSUCCESSFUL.
    bool failed = rowEnd > firstRow && rowEnd > Dimension;
    // Columns past the edge would spoil each row alike, so nothing is copied. A request for no
    // rows still succeeds. Past this point the column and the count are at most 64, so the casts
    // below lose nothing.
    if (firstColumn + columnCount > Dimension)
        return rowEnd > firstRow ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;

    AudioStreamer& streamer = Core().Streamer();
    const auto column = static_cast<ULONG>(firstColumn);
    const auto count = static_cast<ULONG>(columnCount);
    std::array<ULONGLONG, Dimension> gains{};
    for (uint64_t row = firstRow; row < std::min<uint64_t>(rowEnd, Dimension); ++row) {
        uint8_t* cells = bytes + CellOffset(static_cast<ULONG>(row), column);
        HRESULT result;
        if (write) {
            // The gains pass through a local array, so the request's cells need not be aligned for
            // ULONGLONG.
            std::memcpy(gains.data(), cells, count * sizeof(ULONGLONG));
            result = streamer.SetMatrixRow(static_cast<ULONG>(row), column, count, gains.data());
        } else {
            result = streamer.GetMatrixRow(static_cast<ULONG>(row), column, count, gains.data());
            // After a failed read the cells of that row keep what the caller had in them.
            if (SUCCEEDED(result))
                std::memcpy(cells, gains.data(), count * sizeof(ULONGLONG));
        }
        if (FAILED(result))
            failed = true;
    }
    return failed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

NTSTATUS AudioDevice::ReadPeakLevelsA(ULONG* buffer)
{
    ULONG count = PeakSlots;
    // `count` holds the buffer's room on entry. The number the streamer leaves in it is not passed
    // on.
    if (!buffer || FAILED(Core().Streamer().GetInputPeaks(buffer, &count)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::ReadPeakLevelsB(ULONG* buffer)
{
    ULONG count = PeakSlots;
    if (!buffer || FAILED(Core().Streamer().GetOutputPeaks(buffer, &count)))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::GetCoreSetting(UCHAR* value)
{
    if (!value)
        return STATUS_UNSUCCESSFUL;
    *value = Core().Streamer().GetFreeRun() ? 1 : 0;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::SetCoreSetting(ULONG value)
{
    Core().Streamer().SetFreeRun(value != 0);
    return STATUS_SUCCESS;
}

// The pointer leads into RateList itself, so it is good only until UpdateRateList next resizes the
// list.
void AudioDevice::GetRateList(ULONG* count, const ULONG** rates)
{
    *count = static_cast<ULONG>(RateList.size());
    *rates = RateList.data();
}

ULONG AudioDevice::AddPortReference(ULONG index)
{
    if (!ConfigHasMidi())
        return 0;
    // The first reference alone switches the route on, and later ones just count. An index beyond
    // the slots is ignored and still answered with 1, since the result says that the device has
    // MIDI and is not a count.
    if (index < PortReferenceSlots && ++PortReferences[index] == 1)
        SetPortFilter(index, true);
    return 1;
}

// A release without a reference is ignored rather than wrapping the count.
ULONG AudioDevice::ReleasePortReference(ULONG index)
{
    if (!ConfigHasMidi())
        return 0;
    // The zero test comes before the decrement, and the route goes off when the last reference is
    // released.
    if (index < PortReferenceSlots && PortReferences[index] != 0 && --PortReferences[index] == 0)
        SetPortFilter(index, false);
    return 1;
}

// Capture port `index` is the spy port of a render port when the layout ends
// its capture list with one spy port per render port: its references route
// copies of that render port's output to it.
void AudioDevice::SetPortFilter(ULONG index, bool on)
{
    MidiStreamerConfiguration layout;
    // The last of these conditions also keeps the subtraction below from wrapping.
    if (FAILED(GetMidiPortLayout(layout)) || layout.ConfigurationID == CONFIGURATION_ID_UNASSIGNED ||
        !layout.HasSpyPorts || layout.NumCapturePorts < layout.NumRenderPorts)
        return;
    // With 4 capture and 2 render ports, the first spy port is 4 - 2 = 2: capture ports 2 and 3
    // mirror render ports 0 and 1, and ports 0 and 1 have no route to switch.
    const ULONG firstMapped = layout.NumCapturePorts - layout.NumRenderPorts;
    if (index < firstMapped || index - firstMapped >= layout.NumRenderPorts)
        return;
    Core().SetSpyRoute(index - firstMapped, index, on);
}

void AudioDevice::EmptyCallback() {}

// ---------------------------------------------------------------------------
// Streaming interfaces

StreamInterfaces AudioDevice::GetStreamInterfaces(ULONG rate)
{
    return Config->GetStreamInterfaces(Config->GetCurrentAudioConfiguration(), rate);
}

// The result points to a member that each call writes again, so a caller must be done with one
// table, or have copied it, before asking for the next.
const StreamingInterfaceTable* AudioDevice::GetStreamingInterfaceTable(ULONG rate)
{
    InterfaceTable = StreamingInterfaceTable{};
    const AudioStreamerConfiguration* config = ConfigInterface->IsValid() ? ConfigInterface->GetAudioConfiguration() : nullptr;
    if (!config)
        return &EmptyInterfaceTable;
    const StreamInterfaces interfaces = GetStreamInterfaces(rate);
    // Capture comes first, so if both streams named the same interface, the render setting would
    // stay in the table.
    const std::pair<LONG, UCHAR> streams[] = {{interfaces.CaptureInterface, interfaces.CaptureAlternateSetting},
                                              {interfaces.RenderInterface, interfaces.RenderAlternateSetting}};
    for (const auto& [number, alternate] : streams) {
        // Alternate setting 0 is the idle one and needs no entry. The range check keeps a negative
        // or too large interface number from writing outside the array.
        if (alternate != 0 && number >= 0 && number < LONG(StreamingInterfaceSlots))
            InterfaceTable.AlternateSettings[number] = alternate;
    }
    const ULONG current = Config->GetCurrentAudioConfiguration();
    InterfaceTable.BitResolution = Config->GetBitResolution(current);
    // The flag depends on two things: a feedback endpoint for the render stream and capture
    // streams that carry no real channel.
    if (Config->HasRenderFeedbackEndpoint(current))
        InterfaceTable.FeedbackEnabled = CaptureCarriesNoChannels(*config) ? 1 : 0;
    return &InterfaceTable;
}

const StreamingInterfaceTable* AudioDevice::GetEmptyInterfaceTable()
{
    return &EmptyInterfaceTable;
}

// ---------------------------------------------------------------------------
// Start sequence

NTSTATUS AudioDevice::StartDevice()
{
    // Started is set at the very end, so a start that failed part way runs the whole sequence
    // again the next time.
    if (Started)
        return STATUS_SUCCESS;
    RegisterMediaCategories();

    // A failure here does not return at once: the steps that need a parsed configuration are
    // skipped, and without audio this result is what the check after ConfigureStreaming returns.
    NTSTATUS result = SelectUsbConfiguration();
    bool configured = NT_SUCCESS(result);
    if (configured) {
        SetBaseProfile(0);
        InitializeConfiguration();
        ApplyBaseProfile(OutputProfile);

        if (ConfigHasMidi()) {
            // The gate lets the selector go from 1 to 0 once. On a later start it refuses, but the
            // selector is still 0, so the profile is applied to the newly parsed configuration all
            // the same.
            SetMidiProfile(0);
            ApplyMidiProfile(MidiProfile);
            // The scheduler's queues (one per render port) are sized by the core
            // when the configuration reaches it.
            if (MidiStreamerConfiguration* midi = ConfigInterface->GetMidiConfiguration()) {
                // Comes after the profile, so the record handed to the scheduler is the one on
                // which the product's port names were set.
                result = ApplyMidiConfiguration(*midi);
                configured = result >= 0;
            }
        }
    }
    if (configured && ConfigHasAudio()) {
        SetOutputProfile(0);
        ApplyOutputProfile(OutputProfile);
        if (AudioStreamerConfiguration* config = ConfigInterface->GetAudioConfiguration()) {
            // Groups are built when the configuration has none of its own. This follows the output
            // profile because the groups are laid out over the channel names that it sets.
            if (config->RenderChannels.GroupCount == 0)
                BuildChannelGroups(true);
            if (config->CaptureChannels.GroupCount == 0)
                BuildChannelGroups(false);
        }
    }

    // Must run before the audio configuration is applied: it fills RateList, and
    // ApplyAudioConfiguration refuses a record with more rates than that list holds.
    ConfigureStreaming();
    if (ConfigHasAudio()) {
        if (AudioStreamerConfiguration* config = ConfigInterface->GetAudioConfiguration())
            result = ApplyAudioConfiguration(*config, KeepRate);
    }
    if (result < 0)
        return result;

    Core().Streamer().SetPreRoll(StartupSettlingMs);
    // The steps run in this order and stop at the first negative result. A positive one counts as
    // success.
    for (NTSTATUS (AudioDevice::*step)() : {&AudioDevice::StartCore, &AudioDevice::RestoreSettings,
                                            &AudioDevice::PrepareStop}) {
        result = (this->*step)();
        if (result < 0)
            return result;
    }
    // The sink is told before Started is set, so IsStarted still answers false during this call.
    if (EventSink)
        EventSink->OnDeviceStarted();
    Started = true;
    return result;
}

NTSTATUS AudioDevice::SelectUsbConfiguration()
{
    return Core().SelectUsbConfiguration(LastUsbConfiguration);
}

NTSTATUS AudioDevice::InitializeConfiguration()
{
    const std::span<const uint8_t> device = Core().GetDeviceDescriptor();
    const std::span<const uint8_t> configuration = Core().GetConfigurationDescriptor();
    if (device.empty() || configuration.empty())
        return STATUS_UNSUCCESSFUL;
    // Initialize gets this object as context for the string callback. The values 2 and true match
    // the defaults of the descriptor tool, so its output shows the same port naming and spy ports.
    Config->Initialize(device, configuration, &AudioDevice::FetchStringThunk, this, 2, true, 0, nullptr);
    return Config->SelectAudioConfiguration(0);
}

NTSTATUS AudioDevice::ConfigureStreaming()
{
    const bool hasAudio = ConfigHasAudio();
    const ULONG controlInterface = hasAudio ? Config->GetAudioControlInterfaceNumber(Config->GetCurrentAudioConfiguration()) : 0;
    // Runs for a device without audio too, with control interface 0; just the rate work below is
    // left out then.
    const NTSTATUS status = Core().SelectInterfaces(controlInterface, OutputProfile);
    if (!hasAudio || !NT_SUCCESS(status))
        return status;
    // From class release 2 on, the rates are asked from the device's clock. If it names none, one
    // fallback rate is set, so the list is not left empty.
    if (Config->GetClassRelease(CONFIGURATION_KIND_AUDIO) >= 2) {
        std::vector<ULONG> rates = Core().GetRangeRates();
        if (rates.empty())
            rates.push_back(ProductProfile::FallbackSampleRate);
        SetSampleRates(static_cast<ULONG>(rates.size()), rates.data());
    }
    // Looks at the number of rates set just above: with a single rate the gate refuses, and
    // ApplyRateProfile does not replace the rate unless the selector is already 0.
    SetRateProfile(OutputProfile);
    ApplyRateProfile(RateProfile);
    // Comes last, so the copy holds the rates that the device and the profile settled on.
    UpdateRateList();
    return status;
}

void AudioDevice::UpdateRateList()
{
    const ULONG count = ConfigInterface->GetSampleRateCount();
    RateList.resize(count);
    for (ULONG i = 0; i < count; ++i)
        RateList[i] = ConfigInterface->GetSampleRate(i);
}

NTSTATUS AudioDevice::StartCore()
{
    const ULONG controlInterface =
        ConfigHasAudio() ? Config->GetAudioControlInterfaceNumber(Config->GetCurrentAudioConfiguration()) : 0;
    return Core().Configure(GetCoreMode(), 0, controlInterface);
}

// Sets the streamer's current rate again through the core. It returns success whatever
// SetSampleRate answers, so a refused rate does not stop the start.
NTSTATUS AudioDevice::RestoreSettings()
{
    AudioStreamerConfiguration caps;
    Core().Streamer().GetStreamCaps(caps);
    // Without a named channel in either direction there is no audio whose rate could be restored.
    if (caps.RenderChannels.Names.empty() && caps.CaptureChannels.Names.empty())
        return STATUS_SUCCESS;
    ULONG configurationID = 0;
    ULONG rateIndex = 0;
    Core().Streamer().GetRateInfo(&configurationID, &rateIndex);
    ClockSource = ~0ULL;
    if (NT_SUCCESS(SetClockSource(0))) {
        Core().SetSampleRate(configurationID, rateIndex);
        return STATUS_SUCCESS;
    }
    ClockSource = 0;
    if (NT_SUCCESS(Core().SetSampleRate(configurationID, rateIndex))) {
        ClockSource = ~0ULL;
        if (!NT_SUCCESS(SetClockSource(0)))
            ClockSource = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::PrepareStop()
{
    return STATUS_SUCCESS;
}

// A selector moves from 1 to 0 once, and only when asked for 0.
NTSTATUS AudioDevice::ProfileGate(ULONG& selector, ULONG value)
{
    // A second request for 0 is refused as well, although the selector already has that value.
    if (value != 0 || selector != 1)
        return STATUS_UNSUCCESSFUL;
    selector = 0;
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::SetBaseProfile(ULONG value)
{
    return ProfileGate(BaseProfile, value);
}

// A configuration with a single rate keeps its rate: the value becomes the
// position of the clock's one range in the profile's list plus one, or 1.
NTSTATUS AudioDevice::SetRateProfile(ULONG value)
{
    const AudioStreamerConfiguration* config = ConfigInterface->IsValid() ? ConfigInterface->GetAudioConfiguration() : nullptr;
    if (config && config->NumSampleRates == 1) {
        value = 1;
        std::array<uint8_t, 256> reply{};
        ULONG length = static_cast<ULONG>(reply.size());
        // One range takes 14 bytes: a 2-byte count, then minimum, maximum and step of 4 bytes
        // each. A reply of another size or count leaves the value at 1.
        if (NT_SUCCESS(Core().GetClockRange(reply.data(), &length)) && length == 14 &&
            (reply[0] | reply[1] << 8) == 1) {
            const ULONG minimum = ReadULong(reply.data(), 2);
            const auto& rates = ProductProfile::SampleRates;
            const auto found = std::find(rates.begin(), rates.end(), minimum);
            // A minimum found as second in the profile's list gives 1 + 1 = 2. Adding one keeps
            // the value from ever being 0, so the gate refuses it wherever the rate stands.
            if (found != rates.end())
                value = static_cast<ULONG>(found - rates.begin()) + 1;
        }
    }
    return ProfileGate(RateProfile, value);
}

NTSTATUS AudioDevice::SetOutputProfile(ULONG value)
{
    return ProfileGate(OutputProfile, value);
}

NTSTATUS AudioDevice::SetMidiProfile(ULONG value)
{
    return ProfileGate(MidiProfile, value);
}

ULONG AudioDevice::GetCoreMode()
{
    return CoreMode;
}

HRESULT AudioDevice::ApplyAudioConfiguration(const AudioStreamerConfiguration& record, ULONG rateIndex)
{
    // RateList is the limit, so UpdateRateList must have run for this configuration first.
    if (record.NumSampleRates > RateList.size())
        return E_INVALIDARG;
    HRESULT result;
    bool changed = false;
    {
        SpinLockGuard lock(FormatLock);
        // The ID alone decides what counts as unchanged: a record edited under the same ID does
        // not reach the streamer. The result 1 is a success code, and no event follows.
        if (static_cast<LONG>(record.ConfigurationID) == AudioConfigurationID) {
            result = 1;
        } else {
            changed = true;
            PreviousAudioConfigurationID = AudioConfigurationID;
            AudioConfigurationID = static_cast<LONG>(record.ConfigurationID);
            AudioStreamer& streamer = Core().Streamer();
            result = streamer.Configure(record, rateIndex);
            if (result == AudioStreamer::RingSetupFailed) {
                // Without a ring the streamer gets a configuration that streams nothing.
                AudioStreamerConfiguration empty;
                // The other ID keeps a later attempt with the original record from being taken as
                // unchanged, so the ring is tried again. An ID of 5 becomes 0x80000004.
                empty.ConfigurationID = record.ConfigurationID + EmptyConfigurationIdOffset;
                empty.AuxiliaryValue = record.AuxiliaryValue;
                empty.AuxiliaryFlag = record.AuxiliaryFlag;
                empty.NumSampleRates = record.NumSampleRates;
                empty.SampleRates = record.SampleRates;
                empty.MaxPacketFrames = record.MaxPacketFrames;
                empty.MinBufferFrames = record.MinBufferFrames;
                empty.PreferredBufferFrames = record.PreferredBufferFrames;
                empty.MaxBufferFrames = record.MaxBufferFrames;
                empty.RingThresholdFrames = record.RingThresholdFrames;
                // The rates and buffer figures are carried over, so rate queries still work, and
                // the streamer keeps its rate instead of taking the requested index.
                result = streamer.Configure(empty, KeepRate);
                AudioConfigurationID = static_cast<LONG>(empty.ConfigurationID);
            }
        }
    }
    // Raised after the lock is released, so a sink that calls back into a method using FormatLock
    // does not deadlock.
    if (changed && result >= 0 && EventSink)
        EventSink->OnStreamFormatChanged();
    return result;
}

HRESULT AudioDevice::ApplyMidiConfiguration(const MidiStreamerConfiguration& record)
{
    HRESULT result;
    {
        SpinLockGuard lock(FormatLock);
        // Stored before the scheduler answers, so the ID is remembered even if the configuration
        // is refused.
        MidiConfigurationID = static_cast<LONG>(record.ConfigurationID);
        result = Core().MidiScheduler().SetConfiguration(record);
    }
    PortPublisher.SetIds(GetVendorId(), GetProductId());
    return result;
}

// Answers 0 for the internal clock, where GetSyncStatus would say 1.
ULONG AudioDevice::GetSyncStatusIfExternal()
{
    return IsExternalClock() ? GetSyncStatus() : 0;
}

NTSTATUS AudioDevice::RegisterMediaCategories()
{
    return ::RegisterMediaCategories();
}

NTSTATUS AudioDevice::SelectAudioConfiguration(ULONG count, const ULONG* list)
{
    // The interface takes a list, but one audio configuration can be active, so exactly one entry
    // is accepted.
    if (count != 1 || !list)
        return STATUS_INVALID_PARAMETER;
    return Config->SelectAudioConfiguration(list[0]);
}

// ---------------------------------------------------------------------------
// Channel groups

NTSTATUS AudioDevice::BuildChannelGroups(bool render)
{
    const AudioStreamerConfiguration* config = ConfigInterface->GetAudioConfiguration();
    if (!config)
        return STATUS_UNSUCCESSFUL;
    const std::vector<ULONG> indexes =
        BuildGroupNameIndexes(render ? config->RenderChannels : config->CaptureChannels, render);
    // An empty result means no group names suit the channels. Passing it on would clear the groups
    // and report success, so it is refused here.
    if (indexes.empty())
        return STATUS_UNSUCCESSFUL;
    const auto count = static_cast<ULONG>(indexes.size());
    return render ? SetRenderChannelGroups(count, indexes.data()) : SetCaptureChannelGroups(count, indexes.data());
}

// The groups cover the direction's named channels. A name index outside the
// table is refused.
NTSTATUS AudioDevice::SetChannelGroups(bool render, ULONG count, const ULONG* nameIndexes)
{
    const AudioStreamerConfiguration* config = ConfigInterface->GetAudioConfiguration();
    if (!config || (count != 0 && !nameIndexes))
        return STATUS_INVALID_PARAMETER;
    // A count of 0 removes the direction's groups, and the name list may then be null.
    if (count == 0)
        return render ? ConfigInterface->SetRenderChannelGroups(0, nullptr, nullptr, nullptr)
                      : ConfigInterface->SetCaptureChannelGroups(0, nullptr, nullptr, nullptr);
    const std::vector<ULONG> indexes(nameIndexes, nameIndexes + count);
    // All indexes are checked before anything is set, so one bad index leaves the old groups in
    // place. The loop further down uses them as subscripts without checking again.
    for (ULONG index : indexes) {
        if (index >= ChannelGroupNameCount)
            return STATUS_INVALID_PARAMETER;
    }
    const ChannelSet& set = render ? config->RenderChannels : config->CaptureChannels;
    const std::vector<ChannelGroup> groups = LayoutChannelGroups(static_cast<ULONG>(set.Names.size()), indexes);
    std::vector<PCWSTR> names(groups.size());
    std::vector<GUID> ids(groups.size());
    // Group i takes its name and identifier from index i, so the layout must keep the order of the
    // indexes and return no more groups than there are indexes.
    for (size_t i = 0; i < groups.size(); ++i) {
        names[i] = ChannelGroupNames[indexes[i]].Name;
        ids[i] = ChannelGroupNames[indexes[i]].Id;
    }
    const auto groupCount = static_cast<ULONG>(groups.size());
    // The arrays live until this method returns, while the name pointers lead into
    // ChannelGroupNames and not into local memory.
    return render ? ConfigInterface->SetRenderChannelGroups(groupCount, groups.data(), names.data(), ids.data())
                  : ConfigInterface->SetCaptureChannelGroups(groupCount, groups.data(), names.data(), ids.data());
}

NTSTATUS AudioDevice::SetCaptureChannelGroups(ULONG count, const ULONG* nameIndexes)
{
    return SetChannelGroups(false, count, nameIndexes);
}

NTSTATUS AudioDevice::SetRenderChannelGroups(ULONG count, const ULONG* nameIndexes)
{
    return SetChannelGroups(true, count, nameIndexes);
}

// ---------------------------------------------------------------------------
// Configuration setters

NTSTATUS AudioDevice::SetSampleRates(ULONG count, const ULONG* rates)
{
    return ConfigInterface->SetSampleRates(count, rates);
}

NTSTATUS AudioDevice::SetMaxPacketFrames(ULONG count, const LONG* values)
{
    return ConfigInterface->SetMaxPacketFrames(count, values);
}

NTSTATUS AudioDevice::SetMinBufferFrames(ULONG count, const LONG* values)
{
    return ConfigInterface->SetMinBufferFrames(count, values);
}

NTSTATUS AudioDevice::SetPreferredBufferFrames(ULONG count, const LONG* values)
{
    return ConfigInterface->SetPreferredBufferFrames(count, values);
}

// The latency offsets are fixed per product (GetLatencies).
NTSTATUS AudioDevice::SetLatencyOffsets(ULONG, const ULONG*)
{
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::SetCaptureChannelNames(ULONG count, const PCWSTR* names)
{
    return ConfigInterface->SetCaptureChannelNames(count, names);
}

NTSTATUS AudioDevice::SetCaptureChannelTypes(ULONG count, const ULONG* types)
{
    return ConfigInterface->SetCaptureChannelTypes(count, types);
}

NTSTATUS AudioDevice::SetRenderChannelNames(ULONG count, const PCWSTR* names)
{
    return ConfigInterface->SetRenderChannelNames(count, names);
}

NTSTATUS AudioDevice::SetRenderChannelTypes(ULONG count, const ULONG* types)
{
    return ConfigInterface->SetRenderChannelTypes(count, types);
}

NTSTATUS AudioDevice::SetRenderFormats(ULONG count, const StreamFormatEntry* entries)
{
    return ConfigInterface->SetRenderFormats(count, entries);
}

NTSTATUS AudioDevice::SetCaptureFormats(ULONG count, const StreamFormatEntry* entries)
{
    return ConfigInterface->SetCaptureFormats(count, entries);
}

NTSTATUS AudioDevice::SetMaxBufferFrames(const ULONG* value)
{
    // A null pointer is refused instead of being read as 0. The two setters below do the same.
    return value ? ConfigInterface->SetMaxBufferFrames(*value) : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioDevice::SetRingThresholdFrames(const ULONG* value)
{
    return value ? ConfigInterface->SetRingThresholdFrames(*value) : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioDevice::SetAuxiliaryValue(const ULONGLONG* value)
{
    return value ? ConfigInterface->SetAuxiliaryValue(*value) : STATUS_INVALID_PARAMETER;
}

NTSTATUS AudioDevice::SetMidiRenderPortNames(ULONG count, const PCWSTR* names)
{
    return ConfigInterface->SetMidiRenderPortNames(count, names);
}

NTSTATUS AudioDevice::SetMidiCapturePortNames(ULONG count, const PCWSTR* names)
{
    return ConfigInterface->SetMidiCapturePortNames(count, names, 0, nullptr);
}

NTSTATUS AudioDevice::SetMidiRenderGroupIDs(ULONG count, const LONG* values)
{
    return ConfigInterface->SetMidiRenderGroupIDs(count, values);
}

NTSTATUS AudioDevice::SetMidiRenderMaxBytesPerSec(ULONG count, const ULONG* values)
{
    return ConfigInterface->SetMidiRenderMaxBytesPerSec(count, values);
}

NTSTATUS AudioDevice::HideMidiCapturePorts(ULONG count, const ULONG* indices)
{
    return ConfigInterface->HideMidiCapturePorts(count, indices);
}

NTSTATUS AudioDevice::SetMidiCaptureGroupIDs(ULONG count, const LONG* values)
{
    return ConfigInterface->SetMidiCaptureGroupIDs(count, values);
}

NTSTATUS AudioDevice::HideMidiRenderPorts(ULONG count, const ULONG* indices)
{
    return ConfigInterface->HideMidiRenderPorts(count, indices);
}

// ---------------------------------------------------------------------------
// Product profile

NTSTATUS AudioDevice::ApplyBaseProfile(ULONG profile)
{
    // There is nothing to set for the base profile; the result only tells whether its number is
    // known.
    return profile == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS AudioDevice::ApplyRateProfile(ULONG profile)
{
    if (profile != 0)
        return STATUS_UNSUCCESSFUL;
    using namespace ProductProfile;
    // One count serves all the tables below, so each needs at least as many entries as
    // SampleRates, with entry i describing the same rate in each.
    const auto count = static_cast<ULONG>(SampleRates.size());
    SetSampleRates(count, SampleRates.data());
    SetMaxPacketFrames(count, MaxPacketFrames.data());
    SetMinBufferFrames(count, MinBufferFrames.data());
    SetPreferredBufferFrames(count, PreferredBufferFrames.data());
    SetLatencyOffsets(count, &LatencyOffsets[0].Rate);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::ApplyOutputProfile(ULONG profile)
{
    if (profile != 0)
        return STATUS_UNSUCCESSFUL;
    using namespace ProductProfile;
    // What the setters answer is not looked at, here and in the other profiles: a refused value
    // leaves the parsed configuration's own one, and the method still succeeds.
    SetRenderChannelNames(static_cast<ULONG>(RenderChannelNames.size()), RenderChannelNames.data());
    SetMaxBufferFrames(&MaxBufferFrames);
    SetRingThresholdFrames(&RingThresholdFrames);
    return STATUS_SUCCESS;
}

NTSTATUS AudioDevice::ApplyMidiProfile(ULONG profile)
{
    if (profile != 0)
        return STATUS_UNSUCCESSFUL;
    using namespace ProductProfile;
    // Both lists are passed at their full length from the profile, whatever number of ports the
    // descriptors gave; dealing with a difference is left to the configuration.
    SetMidiRenderPortNames(static_cast<ULONG>(MidiRenderPortNames.size()), MidiRenderPortNames.data());
    SetMidiCapturePortNames(static_cast<ULONG>(MidiCapturePortNames.size()), MidiCapturePortNames.data());
    return STATUS_SUCCESS;
}
