/*
 * Gathers what a DriverConfig reports into one ordered JSON object. DescribeDriverConfiguration
 * reads the device fields, then walks the audio configurations by index, asking Stream for each
 * direction and adding the rates, and ends with the caller-visible rates, the MIDI ports and the
 * problems. Stream in turn uses Names for its channel names. The ordered JSON type keeps keys in
 * insertion order, so the order of the statements is the order of the output.
 */
#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"

#include "Device/Streaming/Configuration/DescriptorLog.h"
#include "Platform/Format/Format.h"

namespace {

nlohmann::ordered_json Names(const std::vector<std::u16string>& names)
{
    // Starting from an explicit array makes an empty list come out as [], where a
    // default-constructed value would come out as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& name : names)
        list.push_back(Narrow(name));
    return list;
}

// Describes one direction of audio configuration `index`. Any direction other than
// STREAM_DIRECTION_RENDER is treated as capture. A direction without channels yields null, so its
// key stays in the entry and readers can tell "no stream" from a missing field.
nlohmann::ordered_json Stream(DriverConfig& config, ULONG index, ULONG direction, const AudioStreamerConfiguration& audio)
{
    const bool render = direction == STREAM_DIRECTION_RENDER;
    const ULONGLONG channels = render ? audio.NumHardwareRenderChannels : audio.NumHardwareCaptureChannels;
    if (channels == 0)
        return nullptr;
    const StreamInterfaces interfaces = config.GetStreamInterfaces(index, 0);
    const StreamFormatList& formats = render ? audio.RenderFormats : audio.CaptureFormats;
    // Only the first entry of the format list is reported. The empty check must come first, since
    // indexing an empty list is undefined.
    const SampleFormat format = formats.Entries.empty() ? SAMPLE_FORMAT_INVALID : formats.Entries[0].Format;
    // A brace list whose elements are all pairs starting with a string becomes a JSON object; one
    // element of another shape would turn the whole list into an array.
    nlohmann::ordered_json stream = {
        {"interface", render ? interfaces.RenderInterface : interfaces.CaptureInterface},
        {"alternateSetting", render ? interfaces.RenderAlternateSetting : interfaces.CaptureAlternateSetting},
        {"channels", channels},
        {"formatId", Platform::Format("0x%08X", format)},
        {"format", SampleFormatName(format)},
        {"channelNames", Names(render ? audio.RenderChannels.Names : audio.CaptureChannels.Names)},
    };
    // The key exists only for render streams; a capture object lacks it altogether.
    if (render)
        stream["feedbackEndpoint"] = config.HasRenderFeedbackEndpoint(index);
    return stream;
}

} // namespace

nlohmann::ordered_json DescribeDriverConfiguration(DriverConfig& config)
{
    nlohmann::ordered_json result;
    // The verdict does not stop the description: an invalid configuration is still walked to the
    // end, with whatever its getters return.
    result["valid"] = config.IsValid();
    // The IDs are written as strings padded to four hex digits, so 0x1A becomes "0x001A".
    result["device"] = {
        {"vendorId", Platform::Format("0x%04X", config.GetVendorId())},
        {"productId", Platform::Format("0x%04X", config.GetProductId())},
        {"hardwareId", Narrow(config.GetHardwareId())},
        {"manufacturer", Narrow(config.GetManufacturerName())},
        {"product", Narrow(config.GetProductName())},
        {"serialNumber", Narrow(config.GetSerialNumber())},
    };

    nlohmann::ordered_json audioList = nlohmann::ordered_json::array();
    const ULONG audioCount = config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    for (ULONG i = 0; i < audioCount; ++i) {
        // The pointer is dereferenced directly, which relies on an entry existing for each index
        // below audioCount.
        const AudioStreamerConfiguration& audio = *config.GetAudioConfigurationAt(i);
        nlohmann::ordered_json rates = nlohmann::ordered_json::array();
        // The four arrays are parallel: index r picks the rate and the packet and buffer limits
        // that belong to it.
        for (ULONG r = 0; r < audio.NumSampleRates; ++r)
            rates.push_back({{"rate", audio.SampleRates[r]},
                             {"maxPacketFrames", audio.MaxPacketFrames[r]},
                             {"minBufferFrames", audio.MinBufferFrames[r]},
                             {"preferredBufferFrames", audio.PreferredBufferFrames[r]}});
        nlohmann::ordered_json entry = {
            {"index", i},
            {"configurationId", audio.ConfigurationID},
            {"audioControlInterface", config.GetAudioControlInterfaceNumber(i)},
            {"classRelease", config.GetClassRelease(CONFIGURATION_KIND_AUDIO)},
            {"render", Stream(config, i, STREAM_DIRECTION_RENDER, audio)},
            {"capture", Stream(config, i, STREAM_DIRECTION_CAPTURE, audio)},
            {"bitResolution", config.GetBitResolution(i)},
            {"rates", rates},
            {"maxBufferFrames", audio.MaxBufferFrames},
            {"ringThresholdFrames", audio.RingThresholdFrames},
        };
        // Without a continuous range the key is left out, not set to null as an absent stream is.
        if (const auto range = config.GetContinuousRateRange(i))
            entry["continuousRateRange"] = {{"min", range->first}, {"max", range->second}};
        audioList.push_back(entry);
    }
    result["audioConfigurations"] = audioList;

    nlohmann::ordered_json callerRates = nlohmann::ordered_json::array();
    const ULONG rateCount = config.GetSampleRateCount();
    for (ULONG r = 0; r < rateCount; ++r)
        callerRates.push_back(config.GetSampleRate(r));
    result["sampleRates"] = callerRates;

    // Set before the test so that the key is there without MIDI too. The later assignment replaces
    // the value in place, so the key keeps its position ahead of "errors".
    result["midi"] = nullptr;
    if (const MidiStreamerConfiguration* midi = config.GetMidiConfiguration()) {
        nlohmann::ordered_json capture = nlohmann::ordered_json::array();
        for (ULONG p = 0; p < midi->NumCapturePorts; ++p)
            capture.push_back({{"name", Narrow(midi->CapturePortNames[p])}, {"groupId", midi->CaptureGroupIDs[p]}});
        nlohmann::ordered_json render = nlohmann::ordered_json::array();
        for (ULONG p = 0; p < midi->NumRenderPorts; ++p)
            render.push_back({{"name", Narrow(midi->RenderPortNames[p])},
                              {"groupId", midi->RenderGroupIDs[p]},
                              {"maxBytesPerSec", midi->RenderMaxBytesPerSec[p]}});
        // The comparison makes the flag a JSON true or false whatever integer the field holds.
        result["midi"] = {{"configurationId", midi->ConfigurationID},
                          {"hasSpyPorts", midi->HasSpyPorts != 0},
                          {"capturePorts", capture},
                          {"renderPorts", render}};
    }

    result["errors"] = config.GetProblems();
    return result;
}
