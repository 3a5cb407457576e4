/*
 * Turns parsed USB descriptors into audio and MIDI streamer configurations, built on first use and
 * cached until a later Initialize discards them. Initialize runs the parser, then compares a fresh
 * build with the cache to decide whether a single configuration survives or gives way to one with
 * a new identifier. Audio setters edit the cached object picked by SelectAudioConfiguration, so
 * selecting comes before setting. Lists are checked against counts already stored: rates come
 * before per-rate values, channel names before channel types, and MIDI render names before capture
 * names.
 */
#include "Device/Streaming/Configuration/DriverConfig.h"

#include <algorithm>

#include "Device/Streaming/Configuration/DescriptorLog.h"

namespace {

// Starting values for each built configuration; SetMaxBufferFrames and SetRingThresholdFrames
// replace them afterwards.
constexpr ULONG kParsedMaxBufferFrames = 4096;
constexpr ULONG kParsedRingThresholdFrames = 512;
// Fallback of GetPreferredBufferFrames, returned to the caller but not written into the
// configuration.
constexpr LONG kDefaultPreferredBufferFrames = 32;

// Rules shared by the per-rate and per-channel setters: the count must match the
// array's length (or be 1 when one value may stand for all); a count for an empty
// array is refused as unsuccessful rather than invalid.
template <class T>
NTSTATUS SetEntries(std::vector<T>& array, ULONGLONG length, ULONG count, const T* values, bool oneForAll)
{
    if (count != 0 && length == 0)
        return STATUS_UNSUCCESSFUL;
    if (count != 0 && !values)
        return STATUS_INVALID_PARAMETER;
    // The array takes its full length before the count is judged, new entries being zero. With
    // four rates, one value fills four entries if oneForAll is set, while two values are refused.
    array.resize(length);
    // This test also accepts a count of zero for a zero length, where copying the empty range from
    // a null pointer touches nothing.
    if (count == length) {
        std::copy(values, values + count, array.begin());
        return STATUS_SUCCESS;
    }
    if (oneForAll && count == 1) {
        std::fill(array.begin(), array.end(), values[0]);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

// A null entry becomes an empty name, so positions still line up with the ports or channels. The
// array itself must hold count pointers; callers check it for null first.
std::vector<std::u16string> CopyNames(ULONG count, const PCWSTR* names)
{
    std::vector<std::u16string> copies;
    copies.reserve(count);
    for (ULONG i = 0; i < count; ++i)
        copies.emplace_back(names[i] ? names[i] : u"");
    return copies;
}

// A hidden port is marked by a negative group number. Hiding turns group 3 into -3 and leaves
// values of zero or below alone, so hiding a port twice does not bring it back. An index out of
// range makes the call report an invalid parameter, yet the remaining indices are still processed.
NTSTATUS HidePorts(std::vector<LONG>& groupIds, ULONG portCount, ULONG count, const ULONG* indices)
{
    if (count != 0 && !indices)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = STATUS_SUCCESS;
    for (ULONG i = 0; i < count; ++i) {
        if (indices[i] >= portCount || indices[i] >= groupIds.size()) {
            status = STATUS_INVALID_PARAMETER;
            continue;
        }
        if (groupIds[indices[i]] > 0)
            groupIds[indices[i]] = -groupIds[indices[i]];
    }
    return status;
}

// Accepts a list of another length than the port count: surplus values are ignored, and ports
// without a value keep what they had, or get zero where the array grows. Success returns the
// number of values copied, so three values for two ports return 2; test the result for being
// non-negative, not for equality with STATUS_SUCCESS.
template <class T>
NTSTATUS CopyPortValues(std::vector<T>& array, ULONG portCount, ULONG count, const T* values)
{
    const ULONG copied = std::min(count, portCount);
    if (copied != 0 && !values)
        return STATUS_INVALID_PARAMETER;
    array.resize(portCount);
    std::copy(values, values + copied, array.begin());
    return static_cast<NTSTATUS>(copied);
}

} // namespace

DriverConfig::DriverConfig() = default;

DriverConfig::~DriverConfig() = default;

void DriverConfig::Initialize(std::span<const uint8_t> deviceDescriptor,
                              std::span<const uint8_t> configurationDescriptor, FetchStringRoutine fetchString,
                              void* fetchContext, LONG portNamingMode, bool spyPortsEnabled, ULONG overrideCount,
                              const ClassOverride* overrides)
{
    // The parser runs first because the counts, names and streams used below come from the
    // descriptors it is given.
    USBAudioDescriptorParser::Initialize(deviceDescriptor, configurationDescriptor, fetchString, fetchContext,
                                         portNamingMode, spyPortsEnabled, overrideCount, overrides);
    // Both settings must be stored before BuildMidiConfiguration runs below, since it reads them
    // for port names and spy ports.
    PortNamingMode = portNamingMode;
    SpyPortsEnabled = spyPortsEnabled;

    // Only a device with exactly one audio configuration can keep its cached object. The rebuilt
    // copy serves for comparison alone; when the old object stays, so do its identifier and
    // whatever the setters wrote into it.
    bool keepFirst = false;
    if (GetConfigurationCount(CONFIGURATION_KIND_AUDIO) == 1 && AudioConfigurations[0]) {
        const auto rebuilt = BuildAudioConfiguration(0);
        keepFirst = SameStreams(*rebuilt, *AudioConfigurations[0]);
    }
    DiscardAudioConfigurations(keepFirst);

    // MIDI has a single cache slot, so a discard moves its identifier on by one; with nothing
    // cached the counter stays where it is.
    if (MidiConfiguration) {
        bool keep = false;
        if (GetConfigurationCount(CONFIGURATION_KIND_MIDI) == 1) {
            const auto rebuilt = BuildMidiConfiguration();
            keep = SameStreams(*rebuilt, *MidiConfiguration);
        }
        if (!keep) {
            MidiConfiguration.reset();
            ++NextMidiConfigurationID;
        }
    }
}

// Configuration i carries NextAudioConfigurationID + i, so after discarding the
// counter moves past the highest identifier handed out (not merely by the number
// of configurations discarded: the cache may have holes, and a reused identifier
// would make a changed configuration look already applied).
void DriverConfig::DiscardAudioConfigurations(bool keepFirst)
{
    // Starting at -1 makes an empty cache add nothing. With the counter at 5 and slots 0 and 2
    // filled, identifiers 5 and 7 are in use; highest becomes 2 and the counter moves to 8.
    LONG highest = -1;
    for (ULONG i = keepFirst ? 1 : 0; i < AudioConfigurations.size(); ++i) {
        if (AudioConfigurations[i]) {
            AudioConfigurations[i].reset();
            highest = static_cast<LONG>(i);
        }
    }
    NextAudioConfigurationID += static_cast<ULONG>(highest + 1);
}

// Stores only the index; the configuration is built when first fetched. Values set before a switch
// stay with the previously selected configuration, and a refused index leaves the selection
// unchanged.
NTSTATUS DriverConfig::SelectAudioConfiguration(ULONG index)
{
    if (index >= GetConfigurationCount(CONFIGURATION_KIND_AUDIO))
        return STATUS_UNSUCCESSFUL;
    CurrentAudioConfiguration = index;
    return STATUS_SUCCESS;
}

// Makes a fresh object without touching the cache, which lets Initialize use it for comparison. A
// direction without channels keeps its members as constructed.
std::unique_ptr<AudioStreamerConfiguration> DriverConfig::BuildAudioConfiguration(ULONG index)
{
    auto config = std::make_unique<AudioStreamerConfiguration>();
    // The identifier follows from the index, so the order in which configurations are first
    // fetched does not affect it.
    config->ConfigurationID = NextAudioConfigurationID + index;
    for (ULONG direction : {STREAM_DIRECTION_RENDER, STREAM_DIRECTION_CAPTURE}) {
        const ULONG channels = GetStreamChannelCount(index, direction);
        if (channels == 0)
            continue;
        const bool render = direction == STREAM_DIRECTION_RENDER;
        ChannelSet& set = render ? config->RenderChannels : config->CaptureChannels;
        set.Count = channels;
        set.Types.assign(channels, CHANNEL_TYPE_LINE);
        for (ULONG c = 0; c < channels; ++c)
            set.Names.push_back(GetChannelName(index, direction, c));
        (render ? config->NumHardwareRenderChannels : config->NumHardwareCaptureChannels) = channels;
        StreamFormatList& formats = render ? config->RenderFormats : config->CaptureFormats;
        // One entry covers all channels of the direction until SetCaptureFormats or
        // SetRenderFormats replaces the list.
        formats.Entries = {StreamFormatEntry{GetStreamFormat(index, direction), channels, 0, 0}};
        formats.Count = 1;
    }
    const std::vector<ULONG> rates = GetDiscreteRates(index);
    if (!rates.empty())
        SetRateList(*config, rates.data(), static_cast<ULONG>(rates.size()));
    config->MaxBufferFrames = kParsedMaxBufferFrames;
    config->RingThresholdFrames = kParsedRingThresholdFrames;
    return config;
}

// Like the audio builder, leaves the cache alone. The render side is filled first, because spy
// names and shared groups are taken from it.
std::unique_ptr<MidiStreamerConfiguration> DriverConfig::BuildMidiConfiguration()
{
    auto midi = std::make_unique<MidiStreamerConfiguration>();
    midi->ConfigurationID = NextMidiConfigurationID;
    const ULONG render = GetMidiPortCount(STREAM_DIRECTION_RENDER);
    const ULONG capture = GetMidiPortCount(STREAM_DIRECTION_CAPTURE);
    if (render != 0) {
        midi->NumRenderPorts = render;
        for (ULONG p = 0; p < render; ++p) {
            midi->RenderPortNames.push_back(GetMidiPortName(STREAM_DIRECTION_RENDER, p, PortNamingMode));
            // Groups start at 1 because hiding negates the number, which would have no effect on
            // zero.
            midi->RenderGroupIDs.push_back(static_cast<LONG>(p + 1));
        }
        // Zero stands for no limit; the dump prints it as Unlimited.
        midi->RenderMaxBytesPerSec.assign(render, 0);
    }
    // Spy ports alone are reason enough for a capture list: a device with render ports but no
    // capture ports still gets one mirror per render port.
    if (capture != 0 || (render != 0 && SpyPortsEnabled)) {
        std::vector<std::u16string> names;
        for (ULONG p = 0; p < capture; ++p)
            names.push_back(GetMidiPortName(STREAM_DIRECTION_CAPTURE, p, PortNamingMode));
        RebuildCaptureList(*midi, std::move(names),
                           SpyPortsEnabled ? midi->RenderPortNames : std::vector<std::u16string>{});
    }
    return midi;
}

// Real capture ports get groups 100 and up, spy ports (mirrors of the render
// ports) negative groups from -(200 + position); a capture port named like the
// render port of the same index joins that port's group, so an input and an
// output of one name form one device in applications.
void DriverConfig::RebuildCaptureList(MidiStreamerConfiguration& midi, std::vector<std::u16string> names,
                                      std::vector<std::u16string> spyNames)
{
    // With one capture port and two spies the groups are 100, -201 and -202, as the position
    // counts the real ports too. Negative spy groups carry the same mark that HidePorts gives a
    // hidden port.
    const ULONG real = static_cast<ULONG>(names.size());
    const ULONG spies = static_cast<ULONG>(spyNames.size());
    midi.NumCapturePorts = real + spies;
    midi.HasSpyPorts = spies != 0;
    midi.CapturePortNames = std::move(names);
    midi.CapturePortNames.insert(midi.CapturePortNames.end(), spyNames.begin(), spyNames.end());
    midi.CaptureGroupIDs.resize(midi.NumCapturePorts);
    for (ULONG j = 0; j < real; ++j)
        midi.CaptureGroupIDs[j] = static_cast<LONG>(100 + j);
    for (ULONG p = real; p < midi.NumCapturePorts; ++p)
        midi.CaptureGroupIDs[p] = -static_cast<LONG>(200 + p);
    // Only equal indexes are compared, so capture port 1 named like render port 0 is not paired.
    // The render group is copied as it stands now; a render port already hidden passes its
    // negative number on.
    for (ULONG j = 0; j < real && j < midi.NumRenderPorts && j < midi.RenderPortNames.size(); ++j)
        if (midi.CapturePortNames[j] == midi.RenderPortNames[j])
            midi.CaptureGroupIDs[j] = midi.RenderGroupIDs[j];
}

// Builds a configuration on first request and returns the cached object afterwards. The cache
// keeps ownership, so the pointer is good only until Initialize discards the object. An index
// beyond the parsed count gives null.
AudioStreamerConfiguration* DriverConfig::GetAudioConfigurationAt(ULONG index)
{
    if (index >= GetConfigurationCount(CONFIGURATION_KIND_AUDIO))
        return nullptr;
    if (!AudioConfigurations[index])
        AudioConfigurations[index] = BuildAudioConfiguration(index);
    return AudioConfigurations[index].get();
}

// ---------------------------------------------------------------------------
// IDriverConfig

bool DriverConfig::IsValid() { return HasDeviceDescriptor() && HasConfigurationDescriptor(); }

const std::u16string& DriverConfig::GetManufacturerName() { return ManufacturerName(); }

const std::u16string& DriverConfig::GetProductName() { return ProductName(); }

const std::u16string& DriverConfig::GetSerialNumber() { return SerialNumber(); }

bool DriverConfig::HasAudio() { return GetConfigurationCount(CONFIGURATION_KIND_AUDIO) != 0; }

// Null when the device has no audio configuration or the selected index lies beyond the present
// count, which is why the setters below test the result.
AudioStreamerConfiguration* DriverConfig::GetAudioConfiguration()
{
    return GetAudioConfigurationAt(CurrentAudioConfiguration);
}

// Looks at all configurations, not just the selected one, and builds those not yet cached on the
// way. Empty lists give 0.
LONG DriverConfig::GetLargestMinBufferFrames()
{
    LONG largest = 0;
    const ULONG count = GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    for (ULONG i = 0; i < count; ++i)
        for (LONG frames : GetAudioConfigurationAt(i)->MinBufferFrames)
            largest = std::max(largest, frames);
    return largest;
}

// Falls back to 32 frames when there is no configuration, the rate index is unknown or the list
// has no entry for it.
LONG DriverConfig::GetPreferredBufferFrames(ULONG rateIndex)
{
    const AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config || rateIndex >= config->NumSampleRates || rateIndex >= config->PreferredBufferFrames.size())
        return kDefaultPreferredBufferFrames;
    return config->PreferredBufferFrames[rateIndex];
}

// One configuration, or a class 2 device (whose rates come from its clock), shows
// the current configuration's list; several class 1 configurations show all
// their descriptor rates one after the other.
ULONG DriverConfig::GetSampleRateCount()
{
    const ULONG count = GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    if (count == 1 || GetClassRelease(CONFIGURATION_KIND_AUDIO) >= 2) {
        const AudioStreamerConfiguration* config = GetAudioConfiguration();
        return config ? config->NumSampleRates : 0;
    }
    ULONG total = 0;
    for (ULONG i = 0; i < count; ++i)
        total += static_cast<ULONG>(GetDiscreteRates(i).size());
    return total;
}

// Must choose its source by the same test as GetSampleRateCount, or an index below that count
// could miss or name a rate from the other list. An index past the end gives 0.
ULONG DriverConfig::GetSampleRate(ULONG index)
{
    const ULONG count = GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    if (count == 1 || GetClassRelease(CONFIGURATION_KIND_AUDIO) >= 2) {
        const AudioStreamerConfiguration* config = GetAudioConfiguration();
        if (!config || index >= config->NumSampleRates || index >= config->SampleRates.size())
            return 0;
        return config->SampleRates[index];
    }
    // Takes each configuration's list size off the index until it falls inside one. With lists
    // {44100, 48000} and {96000}, index 2 skips the first list, becomes 0 and yields 96000. A rate
    // found in two configurations counts twice.
    for (ULONG i = 0; i < count; ++i) {
        const std::vector<ULONG> rates = GetDiscreteRates(i);
        if (index < rates.size())
            return rates[index];
        index -= static_cast<ULONG>(rates.size());
    }
    return 0;
}

// Changes the selected configuration only; with several class 1 configurations GetSampleRate goes
// on reading the descriptor rates.
NTSTATUS DriverConfig::SetSampleRates(ULONG count, const ULONG* rates)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config || count == 0 || !rates)
        return STATUS_INVALID_PARAMETER;
    SetRateList(*config, rates, count);
    return STATUS_SUCCESS;
}

// Needs one value per sample rate; a single value is not spread over several rates as it is in the
// two setters that follow.
NTSTATUS DriverConfig::SetMaxPacketFrames(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetEntries(config->MaxPacketFrames, config->NumSampleRates, count, values, false);
}

// One value may stand for all rates: 64 with three rates is stored three times.
NTSTATUS DriverConfig::SetMinBufferFrames(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetEntries(config->MinBufferFrames, config->NumSampleRates, count, values, true);
}

NTSTATUS DriverConfig::SetPreferredBufferFrames(ULONG count, const LONG* values)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetEntries(config->PreferredBufferFrames, config->NumSampleRates, count, values, true);
}

// The arrays run in parallel, entry i of each belonging to group i, and each must hold count
// elements. A count of zero clears the groups, and only then may the arrays be null.
NTSTATUS DriverConfig::SetChannelGroups(ChannelSet& set, ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                        const GUID* nameIds)
{
    if (count != 0 && (!groups || !names || !nameIds))
        return STATUS_INVALID_PARAMETER;
    set.GroupCount = count;
    set.Groups.assign(groups, groups + count);
    set.GroupNames = CopyNames(count, names);
    set.GroupNameIds.assign(nameIds, nameIds + count);
    return STATUS_SUCCESS;
}

NTSTATUS DriverConfig::SetCaptureChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                               const GUID* nameIds)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetChannelGroups(config->CaptureChannels, count, groups, names, nameIds);
}

NTSTATUS DriverConfig::SetRenderChannelGroups(ULONG count, const ChannelGroup* groups, const PCWSTR* names,
                                              const GUID* nameIds)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetChannelGroups(config->RenderChannels, count, groups, names, nameIds);
}

// More names than the device has channels are allowed (the extra ones name
// channels the product adds), fewer are not; the hardware channel count stays
// what the descriptors give.
NTSTATUS DriverConfig::SetChannelNames(ULONG direction, ULONG count, const PCWSTR* names)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config || (count != 0 && !names))
        return STATUS_INVALID_PARAMETER;
    // Taken from the descriptors rather than from set.Count, which an earlier call with extra
    // names may have raised.
    const ULONG hardware = GetStreamChannelCount(CurrentAudioConfiguration, direction);
    if (count < hardware)
        return STATUS_INVALID_PARAMETER;
    const bool render = direction == STREAM_DIRECTION_RENDER;
    ChannelSet& set = render ? config->RenderChannels : config->CaptureChannels;
    ULONGLONG& hardwareCount = render ? config->NumHardwareRenderChannels : config->NumHardwareCaptureChannels;
    set.Names = CopyNames(count, names);
    set.Count = count;
    // Naming channels resets their types to line, so SetCaptureChannelTypes and
    // SetRenderChannelTypes belong after this call.
    set.Types.assign(count, CHANNEL_TYPE_LINE);
    hardwareCount = count;
    // Ten names for eight hardware channels give a Count of 10 and a hardware count of 8.
    if (count > hardware) {
        hardwareCount = hardware;
        if (render) {
            ULONGLONG renderFormatChannels = 0;
            for (const StreamFormatEntry& entry : config->RenderFormats.Entries)
                renderFormatChannels += entry.Channels;
            // Extra render names need totals that balance. With two hardware channels each way and
            // no extra capture names, a two-channel render format gives 2 + 2 on both sides and
            // passes. Render formats totalling four channels give 2 + 2 against 2 + 4 and are
            // refused, unless four capture names were set before, which makes it 4 + 2 against 2 +
            // 4.
            if (config->CaptureChannels.Count + hardware != config->NumHardwareCaptureChannels + renderFormatChannels)
                return STATUS_INVALID_PARAMETER;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS DriverConfig::SetCaptureChannelNames(ULONG count, const PCWSTR* names)
{
    return SetChannelNames(STREAM_DIRECTION_CAPTURE, count, names);
}

NTSTATUS DriverConfig::SetRenderChannelNames(ULONG count, const PCWSTR* names)
{
    return SetChannelNames(STREAM_DIRECTION_RENDER, count, names);
}

// The expected length is the channel count left by the names call, extra channels included; one
// type may stand for all.
NTSTATUS DriverConfig::SetCaptureChannelTypes(ULONG count, const ULONG* types)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetEntries(config->CaptureChannels.Types, config->CaptureChannels.Count, count, types, true);
}

NTSTATUS DriverConfig::SetRenderChannelTypes(ULONG count, const ULONG* types)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    return SetEntries(config->RenderChannels.Types, config->RenderChannels.Count, count, types, true);
}

// Replaces the 512 frames given at build time, on the selected configuration only.
NTSTATUS DriverConfig::SetRingThresholdFrames(ULONG value)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    config->RingThresholdFrames = value;
    return STATUS_SUCCESS;
}

NTSTATUS DriverConfig::SetMaxBufferFrames(ULONG value)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_INVALID_PARAMETER;
    config->MaxBufferFrames = value;
    return STATUS_SUCCESS;
}

// Reports a missing configuration as unsuccessful, as the two format setters do, where the other
// audio setters answer with an invalid parameter.
NTSTATUS DriverConfig::SetAuxiliaryValue(ULONGLONG value)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_UNSUCCESSFUL;
    config->AuxiliaryValue = value;
    return STATUS_SUCCESS;
}

// Replaces the whole list, including the entry built from the descriptors. A count of zero empties
// it, and only then may entries be null.
NTSTATUS DriverConfig::SetCaptureFormats(ULONG count, const StreamFormatEntry* entries)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_UNSUCCESSFUL;
    if (count != 0 && !entries)
        return STATUS_INVALID_PARAMETER;
    config->CaptureFormats.Entries.assign(entries, entries + count);
    config->CaptureFormats.Count = count;
    return STATUS_SUCCESS;
}

// SetRenderChannelNames adds up the channels of these entries when it gets extra names, so the
// formats belong before that call.
NTSTATUS DriverConfig::SetRenderFormats(ULONG count, const StreamFormatEntry* entries)
{
    AudioStreamerConfiguration* config = GetAudioConfiguration();
    if (!config)
        return STATUS_UNSUCCESSFUL;
    if (count != 0 && !entries)
        return STATUS_INVALID_PARAMETER;
    config->RenderFormats.Entries.assign(entries, entries + count);
    config->RenderFormats.Count = count;
    return STATUS_SUCCESS;
}

bool DriverConfig::HasMidi() { return GetConfigurationCount(CONFIGURATION_KIND_MIDI) != 0; }

// One object serves however many MIDI configurations the descriptors count. It stays owned here,
// and the pointer is good until Initialize discards it.
MidiStreamerConfiguration* DriverConfig::GetMidiConfiguration()
{
    if (!HasMidi())
        return nullptr;
    if (!MidiConfiguration)
        MidiConfiguration = BuildMidiConfiguration();
    return MidiConfiguration.get();
}

// May lower the number of ports but not exceed the parsed count. Groups go back to 1 up to count
// and byte limits to none, which undoes earlier hiding, so group numbers, hidden ports and limits
// are set afterwards.
NTSTATUS DriverConfig::SetMidiRenderPortNames(ULONG count, const PCWSTR* names)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi || count > GetMidiPortCount(STREAM_DIRECTION_RENDER) || (count != 0 && !names))
        return STATUS_INVALID_PARAMETER;
    midi->NumRenderPorts = count;
    midi->RenderPortNames = CopyNames(count, names);
    midi->RenderGroupIDs.resize(count);
    for (ULONG i = 0; i < count; ++i)
        midi->RenderGroupIDs[i] = static_cast<LONG>(i + 1);
    midi->RenderMaxBytesPerSec.assign(count, 0);
    return STATUS_SUCCESS;
}

// Names the real capture ports and, with spy ports on, the spy ports that mirror
// the render ports. Everything is checked before anything changes, so a refused
// call leaves the list as it was.
NTSTATUS DriverConfig::SetMidiCapturePortNames(ULONG count, const PCWSTR* names, ULONG spyCount,
                                               const PCWSTR* spyNames)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi || (count != 0 && !names) || (spyCount != 0 && !spyNames))
        return STATUS_INVALID_PARAMETER;
    // spyJacks is the number of mirrored ports by the descriptors, the length a caller's spy list
    // must have; spies is the present number of render ports, which SetMidiRenderPortNames may
    // have lowered.
    const ULONG captureJacks = GetMidiPortCount(STREAM_DIRECTION_CAPTURE);
    const ULONG spyJacks = SpyPortsEnabled ? GetMidiPortCount(STREAM_DIRECTION_RENDER) : 0;
    const ULONG spies = SpyPortsEnabled ? midi->NumRenderPorts : 0;

    ULONG real = count;
    std::vector<std::u16string> spyList;
    // Spy names may follow the capture names in one array. With one capture jack and two render
    // jacks, a count of 3 makes names[0] the capture port and the other two the spies; a count of
    // 2 is refused.
    if (count > captureJacks) {
        if (spyJacks == 0 || count != captureJacks + spyJacks)
            return STATUS_INVALID_PARAMETER;
        real = captureJacks;
        spyList = CopyNames(spyJacks, names + captureJacks);
    }
    // A separate spy list takes precedence over spy names appended to the first array.
    if (spyCount != 0) {
        if (spyCount != spyJacks)
            return STATUS_INVALID_PARAMETER;
        spyList = CopyNames(spyCount, spyNames);
    } else if (spyList.empty()) {
        // Without spy names from the caller, the spies take the names of the render ports.
        spyList.assign(midi->RenderPortNames.begin(), midi->RenderPortNames.begin() + spies);
    }
    // One spy port per render port: a list for a different number of render
    // ports would leave spy ports unnamed or without a render port.
    if (spyList.size() != spies)
        return STATUS_INVALID_PARAMETER;
    // Rebuilding renumbers all capture groups, so custom group numbers and hidden capture ports
    // must be set after this call.
    RebuildCaptureList(*midi, CopyNames(real, names), std::move(spyList));
    return STATUS_SUCCESS;
}

// Capture ports already paired with a render port keep the group copied earlier, since pairing
// happens only when the capture list is rebuilt.
NTSTATUS DriverConfig::SetMidiRenderGroupIDs(ULONG count, const LONG* values)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_PARAMETER;
    return CopyPortValues(midi->RenderGroupIDs, midi->NumRenderPorts, count, values);
}

NTSTATUS DriverConfig::SetMidiRenderMaxBytesPerSec(ULONG count, const ULONG* values)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_PARAMETER;
    return CopyPortValues(midi->RenderMaxBytesPerSec, midi->NumRenderPorts, count, values);
}

// The port count includes the spy ports, which follow the real ones; a list for the real ports
// alone leaves the spies' numbers as they were.
NTSTATUS DriverConfig::SetMidiCaptureGroupIDs(ULONG count, const LONG* values)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_PARAMETER;
    return CopyPortValues(midi->CaptureGroupIDs, midi->NumCapturePorts, count, values);
}

NTSTATUS DriverConfig::HideMidiRenderPorts(ULONG count, const ULONG* indices)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_PARAMETER;
    return HidePorts(midi->RenderGroupIDs, midi->NumRenderPorts, count, indices);
}

// A spy port already has a negative group, so hiding it changes nothing unless
// SetMidiCaptureGroupIDs gave it a positive one.
NTSTATUS DriverConfig::HideMidiCapturePorts(ULONG count, const ULONG* indices)
{
    MidiStreamerConfiguration* midi = GetMidiConfiguration();
    if (!midi)
        return STATUS_INVALID_PARAMETER;
    return HidePorts(midi->CaptureGroupIDs, midi->NumCapturePorts, count, indices);
}

// Fetching the configurations builds and caches those not yet used, so a dump also fills the
// cache. The pointers need no null test because the loops stay below the counts the getters check.
void DriverConfig::DumpConfigurations()
{
    if (!IsValid())
        return;
    DumpDescriptors();
    DescriptorLog("-----------------------------USBDescriptorsToDriverConfigs-------------------------------\n");
    const ULONG midiCount = GetConfigurationCount(CONFIGURATION_KIND_MIDI);
    for (ULONG m = 0; m < midiCount; ++m) {
        const MidiStreamerConfiguration* midi = GetMidiConfiguration();
        DescriptorLog("\n\nMidiStreamerConfiguration: %u\n", m);
        DescriptorLog("ConfigurationID: %u\n", midi->ConfigurationID);
        DescriptorLog("HasSpyPorts: %s\n", midi->HasSpyPorts ? "True" : "False");
        DescriptorLog("NumCapturePorts: %u\n", midi->NumCapturePorts);
        for (ULONG p = 0; p < midi->NumCapturePorts; ++p) {
            DescriptorLog("CapturePort %d FriendlyName: %ws\n", static_cast<int>(p),
                          midi->CapturePortNames[p].c_str());
            DescriptorLog("CapturePort %d GroupID: %d\n", static_cast<int>(p), midi->CaptureGroupIDs[p]);
        }
        DescriptorLog("NumRenderPorts: %u\n", midi->NumRenderPorts);
        for (ULONG p = 0; p < midi->NumRenderPorts; ++p) {
            DescriptorLog("RenderPort %d FriendlyName: %ws\n", static_cast<int>(p), midi->RenderPortNames[p].c_str());
            DescriptorLog("RenderPort %d GroupID: %d\n", static_cast<int>(p), midi->RenderGroupIDs[p]);
            if (midi->RenderMaxBytesPerSec[p] == 0)
                DescriptorLog("RenderPort %d MaxBytesPerSec: Unlimited\n", static_cast<int>(p));
            else
                DescriptorLog("RenderPort %d MaxBytesPerSec: %u\n", static_cast<int>(p),
                              midi->RenderMaxBytesPerSec[p]);
        }
    }

    const ULONG audioCount = GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    for (ULONG i = 0; i < audioCount; ++i) {
        const AudioStreamerConfiguration* config = GetAudioConfigurationAt(i);
        DescriptorLog("\n\nAudioStreamerConfiguration: %u\n", i);
        DescriptorLog("ConfigurationID: %u\n", config->ConfigurationID);
        // Gives capture and render one shape so that a single loop prints both. Two members are
        // references into the configuration, so a Side must not outlive this pass.
        struct Side {
            const char* title;
            ULONGLONG hardware;
            const ChannelSet& channels;
            const StreamFormatList& formats;
        };
        const Side sides[] = {
            {"Capture", config->NumHardwareCaptureChannels, config->CaptureChannels, config->CaptureFormats},
            {"Render", config->NumHardwareRenderChannels, config->RenderChannels, config->RenderFormats},
        };
        for (const Side& side : sides) {
            DescriptorLog("NumHardware%sChannels: %u\n", side.title, static_cast<unsigned>(side.hardware));
            if (side.hardware == 0)
                continue;
            // Only the first entry's format is shown; a list emptied by a setter prints as invalid
            // instead of being indexed.
            const SampleFormat format =
                side.formats.Entries.empty() ? SAMPLE_FORMAT_INVALID : side.formats.Entries[0].Format;
            DescriptorLog("%s Sample Format: %s\n", side.title, SampleFormatName(format));
            // Runs over the names, which may outnumber the hardware channels printed above when
            // the product adds some.
            for (size_t c = 0; c < side.channels.Names.size(); ++c)
                DescriptorLog("%s Channel %d FriendlyName: %ws\n", side.title, static_cast<int>(c),
                              side.channels.Names[c].c_str());
        }
        DescriptorLog("NumSampleRates: %u\n", config->NumSampleRates);
        for (ULONG r = 0; r < config->NumSampleRates && r < config->SampleRates.size(); ++r)
            DescriptorLog("Sample Rate[%u]: %u\n", r, config->SampleRates[r]);
        DescriptorLog("The Audio Control Interface number for this Configuration is: %d\n",
                      static_cast<int>(GetAudioControlInterfaceNumber(i)));
    }
    DescriptorLog("---------------------------------------------------------------------\n");
}
