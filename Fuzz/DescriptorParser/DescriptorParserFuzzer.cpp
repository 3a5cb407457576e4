// Feeds arbitrary bytes to the descriptor parser as a device's descriptors: the
// first 18 bytes are the device descriptor, the rest the configuration block.
// String descriptors are cut from the input too, so they can be malformed as
// well. Every query the driver makes runs, in every naming mode, and the set is
// given a second time to run the cache revalidation.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Device/Streaming/Configuration/DriverConfig.h"
#include "Platform/Kernel/Kernel.h"

namespace {

std::span<const uint8_t> gInput;

std::vector<uint8_t> FetchFromInput(void*, UCHAR index)
{
    if (gInput.empty() || index % 7 == 0)
        return {};
    const size_t start = (size_t{index} * 13) % gInput.size();
    const size_t length = std::min<size_t>(gInput[start], gInput.size() - start);
    return std::vector<uint8_t>(gInput.begin() + start, gInput.begin() + start + length);
}

void Exercise(DriverConfig& config)
{
    config.DumpConfigurations();
    const ULONG audio = config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    for (ULONG i = 0; i < audio; ++i) {
        config.GetAudioConfigurationAt(i);
        config.GetStreamInterfaces(i, 0);
        config.HasRenderFeedbackEndpoint(i);
        config.GetBitResolution(i);
        config.GetContinuousRateRange(i);
    }
    config.GetStreamInterfaces(0, 48000);
    const ULONG rates = config.GetSampleRateCount();
    for (ULONG r = 0; r <= rates; ++r)
        config.GetSampleRate(r);
    config.GetLargestMinBufferFrames();
    if (config.GetMidiConfiguration()) {
        const PCWSTR names[] = {u"A", u"B", u"C", u"D"};
        config.SetMidiRenderPortNames(1, names);
        config.SetMidiCapturePortNames(2, names, 0, nullptr);
    }
    const ULONG list[] = {44100, 48000};
    config.SetSampleRates(2, list);
    const PCWSTR outputs[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
    config.SetRenderChannelNames(4, outputs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gInput = std::span<const uint8_t>(data, size);
    const std::span<const uint8_t> device = gInput.first(std::min<size_t>(size, 18));
    const std::span<const uint8_t> configuration = gInput.subspan(device.size());
    Platform::Kernel::DebugLogCapture quiet;
    for (LONG mode : {0, 1, 2}) {
        DriverConfig config;
        config.Initialize(device, configuration, FetchFromInput, nullptr, mode, mode != 1, 0, nullptr);
        Exercise(config);
        config.Initialize(device, configuration, FetchFromInput, nullptr, mode, mode != 1, 0, nullptr);
        Exercise(config);
    }
    return 0;
}
