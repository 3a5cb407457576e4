// The driver configuration: records built from the fixture sets, the setter
// rules, the MIDI capture list, and identifiers across re-initialisation.
#include <gtest/gtest.h>

#include <optional>

#include "Device/Streaming/Configuration/Tests/TestDescriptors.h"
#include "Platform/Kernel/Kernel.h"

using namespace TestDescriptors;
using Platform::Kernel::DebugLogCapture;

namespace {

// A configuration read from a fixture; the image outlives the configuration's
// use of its bytes.
struct Loaded {
    // Declared before config, so it is destroyed after it.
    DeviceImage image;
    DriverConfig config;

    // The tests below expect port names in the qualified form, device name first, which is what
    // the 2 selects. Spy ports are on unless a test turns them off.
    explicit Loaded(const char* fixture, bool spyPorts = true) : image(LoadFixture(fixture))
    {
        image.InitializeInto(config, 2, spyPorts);
    }
};

std::vector<std::u16string> Strings(std::initializer_list<const char16_t*> names)
{
    return std::vector<std::u16string>(names.begin(), names.end());
}

} // namespace

// Checks the records exactly as parsed, before any setter has run; the later tests rely on these
// values as their starting point.
TEST(DriverConfig, ProductSetGivesOneAudioAndOneMidiConfiguration)
{
    Loaded product("zq5100-uac1");
    DriverConfig& config = product.config;
    ASSERT_TRUE(config.HasAudio());
    ASSERT_TRUE(config.HasMidi());
    const AudioStreamerConfiguration& audio = *config.GetAudioConfiguration();
    EXPECT_EQ(audio.ConfigurationID, 1u);
    EXPECT_EQ(audio.NumHardwareRenderChannels, 4u);
    EXPECT_EQ(audio.NumHardwareCaptureChannels, 4u);
    // One interleaved stream of four channels with none skipped, so the hardware channel count
    // equals the channel count of the stream.
    const StreamFormatList expectedFormats{1, {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4, 0, 0}}};
    EXPECT_EQ(audio.RenderFormats, expectedFormats);
    EXPECT_EQ(audio.CaptureFormats, expectedFormats);
    EXPECT_EQ(audio.RenderChannels.Types, std::vector<ULONG>(4, CHANNEL_TYPE_LINE));
    EXPECT_EQ(audio.SampleRates, (std::vector<ULONG>{44100, 48000}));
    // One USB frame carries rate / 1000 + 2 frames at most: 44100 gives 44 + 2 = 46 and 48000
    // gives 48 + 2 = 50.
    EXPECT_EQ(audio.MaxPacketFrames, (std::vector<LONG>{46, 50}));
    // Twice the 2048 a fresh record starts with, so the value comes from building the
    // configuration and not from the member default.
    EXPECT_EQ(audio.MaxBufferFrames, 4096u);
    EXPECT_EQ(audio.RingThresholdFrames, 512u);
    EXPECT_EQ(audio.AuxiliaryValue, 0xFFFFu);
    EXPECT_EQ(config.GetSampleRateCount(), 2u);
    EXPECT_EQ(config.GetSampleRate(1), 48000u);

    const MidiStreamerConfiguration& midi = *config.GetMidiConfiguration();
    EXPECT_EQ(midi.ConfigurationID, 1u);
    EXPECT_EQ(midi.RenderPortNames, Strings({u"ZQ5100 Port 1"}));
    EXPECT_EQ(midi.RenderGroupIDs, std::vector<LONG>{1});
    EXPECT_EQ(midi.RenderMaxBytesPerSec, std::vector<ULONG>{0});
    // The capture port shares the render port's name and group; then one spy port.
    EXPECT_EQ(midi.CapturePortNames, Strings({u"ZQ5100 Port 1", u"ZQ5100 Port 1"}));
    // A capture port named like a render port takes that port's group, here 1. A spy port gets
    // minus (200 + its index in the capture list), so index 1 gives -201.
    EXPECT_EQ(midi.CaptureGroupIDs, (std::vector<LONG>{1, -201}));
    EXPECT_TRUE(midi.HasSpyPorts);
}

TEST(DriverConfig, ProductProfileAppliesToTheProductSet)
{
    // What the device's start sequence sets on top of the parsed configuration.
    Loaded product("zq5100-uac1");
    DriverConfig& config = product.config;
    // These are the rates the set already has, so this call keeps the per-rate arrays; the three
    // calls after it then replace them.
    const ULONG rates[] = {44100, 48000};
    // The preferred size may lie below the minimum: the two setters do not check against each
    // other, and both values are read back unchanged.
    const LONG packets[] = {46, 50}, minimum[] = {64, 64}, preferred[] = {32, 32};
    const PCWSTR outputs[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
    const PCWSTR model[] = {u"ZQ5100"};
    EXPECT_EQ(config.SetSampleRates(2, rates), STATUS_SUCCESS);
    EXPECT_EQ(config.SetMaxPacketFrames(2, packets), STATUS_SUCCESS);
    EXPECT_EQ(config.SetMinBufferFrames(2, minimum), STATUS_SUCCESS);
    EXPECT_EQ(config.SetPreferredBufferFrames(2, preferred), STATUS_SUCCESS);
    EXPECT_EQ(config.SetRenderChannelNames(4, outputs), STATUS_SUCCESS);
    EXPECT_EQ(config.SetMaxBufferFrames(2048), STATUS_SUCCESS);
    EXPECT_EQ(config.SetRingThresholdFrames(512), STATUS_SUCCESS);
    // The render name goes in before the capture names, because the capture call names the spy
    // port after the current render port.
    EXPECT_EQ(config.SetMidiRenderPortNames(1, model), STATUS_SUCCESS);
    EXPECT_EQ(config.SetMidiCapturePortNames(1, model, 0, nullptr), STATUS_SUCCESS);

    const AudioStreamerConfiguration& audio = *config.GetAudioConfiguration();
    EXPECT_EQ(audio.RenderChannels.Names, Strings({u"Out 1", u"Out 2", u"Out 3", u"Out 4"}));
    EXPECT_EQ(audio.NumHardwareRenderChannels, 4u);
    EXPECT_EQ(audio.MinBufferFrames, (std::vector<LONG>{64, 64}));
    EXPECT_EQ(audio.PreferredBufferFrames, (std::vector<LONG>{32, 32}));
    EXPECT_EQ(audio.MaxBufferFrames, 2048u);
    EXPECT_EQ(config.GetLargestMinBufferFrames(), 64);
    // Index 1 is 48000, the second entry of the preferred sizes set above.
    EXPECT_EQ(config.GetPreferredBufferFrames(1), 32);
    const MidiStreamerConfiguration& midi = *config.GetMidiConfiguration();
    EXPECT_EQ(midi.CapturePortNames, Strings({u"ZQ5100", u"ZQ5100"}));
    // The real capture port is paired with the render port again through the new common name, so
    // rebuilding the list leaves the groups as they were parsed.
    EXPECT_EQ(midi.CaptureGroupIDs, (std::vector<LONG>{1, -201}));
}

TEST(DriverConfig, RatesGetTheirBandDefaults)
{
    Loaded product("zq5100-uac1");
    // The values sit on both sides of the band edges at 48000 and 96000. Seven rates are more than
    // the two parsed ones, so the per-rate values are all derived again.
    const ULONG rates[] = {8000, 44100, 48000, 48001, 96000, 96001, 192000};
    ASSERT_EQ(product.config.SetSampleRates(7, rates), STATUS_SUCCESS);
    const AudioStreamerConfiguration& audio = *product.config.GetAudioConfiguration();
    EXPECT_EQ(audio.NumSampleRates, 7u);
    // The division drops the remainder: 48001 gives 48 + 2 = 50 just like 48000, and 96001 gives
    // 98 just like 96000.
    EXPECT_EQ(audio.MaxPacketFrames, (std::vector<LONG>{10, 46, 50, 50, 98, 98, 194}));
    // The edges belong to the lower band: 48000 still gets 16 and 96000 still gets 32, one hertz
    // more moves to the next size.
    EXPECT_EQ(audio.MinBufferFrames, (std::vector<LONG>{16, 16, 16, 32, 32, 64, 64}));
    EXPECT_EQ(audio.PreferredBufferFrames, audio.MinBufferFrames);
    // An empty list is refused even with a valid pointer, so a device cannot lose its rates
    // through this setter.
    EXPECT_EQ(product.config.SetSampleRates(0, rates), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(product.config.SetSampleRates(2, nullptr), STATUS_INVALID_PARAMETER);
}

TEST(DriverConfig, TheSameRatesOrTheirBeginningKeepCustomBufferSizes)
{
    struct Case {
        std::vector<ULONG> rates;
        std::vector<LONG> expectedMin;
    };
    // The current list is {44100, 48000} with a custom minimum of 64. The first two cases are that
    // list and its beginning and keep 64. {48000} and the swapped pair hold known rates but differ
    // at the first entry, and the last case is longer than the current list, so these three get
    // the band defaults.
    const Case cases[] = {
        {{44100, 48000}, {64, 64}},
        {{44100}, {64}},
        {{48000}, {16}},
        {{48000, 44100}, {16, 16}},
        {{44100, 48000, 96000}, {16, 16, 32}},
    };
    for (const Case& c : cases) {
        Loaded product("zq5100-uac1");
        const LONG custom[] = {64};
        // A single value is spread over both rates, so each of them has a custom 64 before the
        // list changes.
        ASSERT_EQ(product.config.SetMinBufferFrames(1, custom), STATUS_SUCCESS);
        ASSERT_EQ(product.config.SetSampleRates(static_cast<ULONG>(c.rates.size()), c.rates.data()), STATUS_SUCCESS);
        const AudioStreamerConfiguration& audio = *product.config.GetAudioConfiguration();
        EXPECT_EQ(audio.SampleRates, c.rates);
        EXPECT_EQ(audio.MinBufferFrames, c.expectedMin);
    }
    // Growing back after a shortened list derives the values again.
    Loaded product("zq5100-uac1");
    const LONG custom[] = {64};
    const ULONG one[] = {44100}, two[] = {44100, 48000};
    product.config.SetMinBufferFrames(1, custom);
    product.config.SetSampleRates(1, one);
    // Only 44100 is left in the list by now, so two rates are too many for a beginning and even
    // the first one loses its 64.
    product.config.SetSampleRates(2, two);
    EXPECT_EQ(product.config.GetAudioConfiguration()->MinBufferFrames, (std::vector<LONG>{16, 16}));
}

TEST(DriverConfig, PerRateSetterRules)
{
    using Setter = NTSTATUS (DriverConfig::*)(ULONG, const LONG*);
    // One table serves three setters with the same signature: setter selects the call, and array
    // selects the member of the record in which its effect is read back.
    struct Case {
        const char* name;
        Setter setter;
        std::vector<LONG> AudioStreamerConfiguration::*array;
        const char* fixture; // the product set has 2 rates, the class 2 set none
        ULONG count;
        // False passes a null pointer in place of the values.
        bool values;
        NTSTATUS status;
        // For a refused call this is the array as it was parsed, which shows that nothing was
        // written before the refusal.
        std::vector<LONG> expected;
    };
    // Three values, so the cases with a count of 3 are refused for the count while the pointer
    // still covers that many entries.
    const LONG values[] = {70, 80, 90};
    const auto maxPacket = &DriverConfig::SetMaxPacketFrames;
    const auto minimum = &DriverConfig::SetMinBufferFrames;
    const auto preferred = &DriverConfig::SetPreferredBufferFrames;
    // A single value is spread over the rates by the two buffer setters, but not by the packet
    // setter, which wants the exact count. With no rates, one value gives STATUS_UNSUCCESSFUL;
    // zero packet values match zero rates and succeed even with a null pointer.
    const Case cases[] = {
        {"max packet, one per rate", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "zq5100-uac1", 2, true,
         STATUS_SUCCESS, {70, 80}},
        {"max packet, one for all", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "zq5100-uac1", 1, true,
         STATUS_INVALID_PARAMETER, {46, 50}},
        {"max packet, too many", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "zq5100-uac1", 3, true,
         STATUS_INVALID_PARAMETER, {46, 50}},
        {"max packet, no values", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "zq5100-uac1", 2, false,
         STATUS_INVALID_PARAMETER, {46, 50}},
        {"max packet, no rates", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "uac2-hs", 1, true,
         STATUS_UNSUCCESSFUL, {}},
        {"max packet, nothing for no rates", maxPacket, &AudioStreamerConfiguration::MaxPacketFrames, "uac2-hs", 0,
         false, STATUS_SUCCESS, {}},
        {"min buffer, one for all", minimum, &AudioStreamerConfiguration::MinBufferFrames, "zq5100-uac1", 1, true,
         STATUS_SUCCESS, {70, 70}},
        {"min buffer, one per rate", minimum, &AudioStreamerConfiguration::MinBufferFrames, "zq5100-uac1", 2, true,
         STATUS_SUCCESS, {70, 80}},
        {"min buffer, too many", minimum, &AudioStreamerConfiguration::MinBufferFrames, "zq5100-uac1", 3, true,
         STATUS_INVALID_PARAMETER, {16, 16}},
        {"min buffer, no rates", minimum, &AudioStreamerConfiguration::MinBufferFrames, "uac2-hs", 1, true,
         STATUS_UNSUCCESSFUL, {}},
        {"preferred, one for all", preferred, &AudioStreamerConfiguration::PreferredBufferFrames, "zq5100-uac1", 1,
         true, STATUS_SUCCESS, {70, 70}},
        {"preferred, no values", preferred, &AudioStreamerConfiguration::PreferredBufferFrames, "zq5100-uac1", 1,
         false, STATUS_INVALID_PARAMETER, {16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded(c.fixture);
        EXPECT_EQ((loaded.config.*c.setter)(c.count, c.values ? values : nullptr), c.status);
        EXPECT_EQ(loaded.config.GetAudioConfiguration()->*c.array, c.expected);
    }

    // Without an audio configuration every setter is refused.
    Loaded midiOnly("midi-only");
    EXPECT_EQ(midiOnly.config.GetAudioConfiguration(), nullptr);
    EXPECT_EQ(midiOnly.config.SetMinBufferFrames(1, values), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(midiOnly.config.SetMaxBufferFrames(1024), STATUS_INVALID_PARAMETER);
    // The getters do not fail without a configuration: they fall back to 32 frames and to a count
    // of zero rates.
    EXPECT_EQ(midiOnly.config.GetPreferredBufferFrames(0), 32);
    EXPECT_EQ(midiOnly.config.GetSampleRateCount(), 0u);
}

TEST(DriverConfig, PreferredBufferFramesOutsideTheRateListIs32)
{
    Loaded product("zq5100-uac1");
    // Nothing has been customised, so the preferred size equals the default minimum of 48000,
    // which is 16.
    EXPECT_EQ(product.config.GetPreferredBufferFrames(1), 16);
    // Index 2 is the first one past the two rates.
    EXPECT_EQ(product.config.GetPreferredBufferFrames(2), 32);
    // The largest index would be -1 as a signed number and would slip below a signed upper bound.
    EXPECT_EQ(product.config.GetPreferredBufferFrames(0xFFFFFFFF), 32);
}

TEST(DriverConfig, ChannelTypesFollowTheSameRules)
{
    Loaded product("zq5100-uac1");
    // Four different codes in one list would reveal a wrong order or a first value spread over the
    // channels.
    const ULONG spdif[] = {CHANNEL_TYPE_SPDIF, CHANNEL_TYPE_SPDO, CHANNEL_TYPE_LINE, CHANNEL_TYPE_LINE};
    EXPECT_EQ(product.config.SetCaptureChannelTypes(4, spdif), STATUS_SUCCESS);
    EXPECT_EQ(product.config.GetAudioConfiguration()->CaptureChannels.Types, std::vector<ULONG>(spdif, spdif + 4));
    // One type stands for all four render channels, as with the buffer sizes; two types for four
    // channels are refused further down.
    EXPECT_EQ(product.config.SetRenderChannelTypes(1, spdif), STATUS_SUCCESS);
    EXPECT_EQ(product.config.GetAudioConfiguration()->RenderChannels.Types, std::vector<ULONG>(4, CHANNEL_TYPE_SPDIF));
    EXPECT_EQ(product.config.SetRenderChannelTypes(2, spdif), STATUS_INVALID_PARAMETER);

    Loaded renderOnly("render-feedback");
    // No capture channels to set gives STATUS_UNSUCCESSFUL, the same answer as a buffer size for a
    // device without rates.
    EXPECT_EQ(renderOnly.config.SetCaptureChannelTypes(1, spdif), STATUS_UNSUCCESSFUL);
}

TEST(DriverConfig, ChannelNamesMayNameMoreChannelsThanTheDeviceHas)
{
    struct Case {
        const char* name;
        bool capture;
        ULONG count;
        // Gives the capture side six names for its four channels before the call under test.
        bool extraCaptureNamesFirst;
        NTSTATUS status;
        // What the set holds afterwards, kept apart from the hardware count because names may
        // outnumber the channels. It is checked for refused calls as well.
        ULONGLONG namesAfter, hardwareAfter;
    };
    // The last case returns an error and still leaves five render names in the record, so a failed
    // status here does not mean an unchanged set. The refusal of too few names, in contrast,
    // leaves the original four.
    const Case cases[] = {
        {"capture, as many", true, 4, false, STATUS_SUCCESS, 4, 4},
        {"capture, more", true, 6, false, STATUS_SUCCESS, 6, 4},
        {"capture, fewer", true, 3, false, STATUS_INVALID_PARAMETER, 4, 4},
        {"render, more", false, 5, false, STATUS_SUCCESS, 5, 4},
        // Extra capture names and extra render names do not add up: refused, the names stay.
        {"render, more after extra capture names", false, 5, true, STATUS_INVALID_PARAMETER, 5, 4},
    };
    const PCWSTR names[] = {u"A", u"B", u"C", u"D", u"E", u"F"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded product("zq5100-uac1");
        if (c.extraCaptureNamesFirst) {
            ASSERT_EQ(product.config.SetCaptureChannelNames(6, names), STATUS_SUCCESS);
        }
        const NTSTATUS status = c.capture ? product.config.SetCaptureChannelNames(c.count, names)
                                          : product.config.SetRenderChannelNames(c.count, names);
        EXPECT_EQ(status, c.status);
        const AudioStreamerConfiguration& audio = *product.config.GetAudioConfiguration();
        const ChannelSet& set = c.capture ? audio.CaptureChannels : audio.RenderChannels;
        EXPECT_EQ(set.Count, c.namesAfter);
        EXPECT_EQ(set.Names.size(), c.namesAfter);
        // Types has to keep the length of Names: going from four to six names adds two entries of
        // the line type.
        EXPECT_EQ(set.Types, std::vector<ULONG>(c.namesAfter, CHANNEL_TYPE_LINE));
        EXPECT_EQ(c.capture ? audio.NumHardwareCaptureChannels : audio.NumHardwareRenderChannels, c.hardwareAfter);
    }
}

TEST(DriverConfig, ChannelGroupsAreCopied)
{
    Loaded product("zq5100-uac1");
    // Groups may overlap: the first spans channels 0 to 3, and the other two split the same
    // channels into pairs.
    const ChannelGroup groups[] = {{0, 4}, {0, 2}, {2, 2}};
    const PCWSTR names[] = {u"Multichannel", u"Line 1/2", u"Line 3/4"};
    const GUID ids[] = {{1, 2, 3, {4}}, {5, 6, 7, {8}}, {9, 10, 11, {12}}};
    ASSERT_EQ(product.config.SetRenderChannelGroups(3, groups, names, ids), STATUS_SUCCESS);
    // The reference stays usable through the calls below, because the setters change the cached
    // record in place and do not replace it.
    const ChannelSet& render = product.config.GetAudioConfiguration()->RenderChannels;
    EXPECT_EQ(render.GroupCount, 3u);
    EXPECT_EQ(render.Groups, std::vector<ChannelGroup>(groups, groups + 3));
    EXPECT_EQ(render.GroupNames, Strings({u"Multichannel", u"Line 1/2", u"Line 3/4"}));
    EXPECT_EQ(render.GroupNameIds[2], ids[2]);
    // A missing array is refused when the count is not zero, even though the other two arrays are
    // given.
    EXPECT_EQ(product.config.SetCaptureChannelGroups(1, groups, nullptr, ids), STATUS_INVALID_PARAMETER);
    // A count of zero needs no arrays and clears the groups; the count and the three arrays must
    // become empty together.
    EXPECT_EQ(product.config.SetRenderChannelGroups(0, nullptr, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(render.GroupCount, 0u);
    EXPECT_TRUE(render.Groups.empty() && render.GroupNames.empty() && render.GroupNameIds.empty());
}

TEST(DriverConfig, FormatAndAuxiliarySettersFailUnsuccessfullyWithoutAConfiguration)
{
    // The second stream has two channels of which one is skipped; mask 0x2 has bit 1 set, so it is
    // channel 1 that carries nothing.
    const StreamFormatEntry planes[] = {{SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 0, 0},
                                        {SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2, 1, 0x2}};
    Loaded product("zq5100-uac1");
    EXPECT_EQ(product.config.SetCaptureFormats(2, planes), STATUS_SUCCESS);
    EXPECT_EQ(product.config.GetAudioConfiguration()->CaptureFormats.Count, 2u);
    EXPECT_EQ(product.config.GetAudioConfiguration()->CaptureFormats.Entries[1], planes[1]);
    // One entry is announced but the pointer is null, which is a parameter error because a
    // configuration does exist.
    EXPECT_EQ(product.config.SetRenderFormats(1, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(product.config.SetAuxiliaryValue(2), STATUS_SUCCESS);
    EXPECT_EQ(product.config.GetAudioConfiguration()->AuxiliaryValue, 2u);

    Loaded midiOnly("midi-only");
    // These three setters answer STATUS_UNSUCCESSFUL where the per-rate setters answer
    // STATUS_INVALID_PARAMETER, so callers cannot test for one common status. It holds even for an
    // empty list, so the missing configuration decides and not the arguments.
    EXPECT_EQ(midiOnly.config.SetCaptureFormats(2, planes), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(midiOnly.config.SetRenderFormats(0, nullptr), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(midiOnly.config.SetAuxiliaryValue(2), STATUS_UNSUCCESSFUL);
}

TEST(DriverConfig, ASkippedStreamStaysWithoutHardwareChannels)
{
    // A float render stream is left out; the product's four output names still
    // go in, naming channels the device does not stream.
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1, 2}),
                                              Stream1(1, 0x01, 4, {48000}, 3, 4, 32), Stream1(2, 0x82, 4, {48000})})};
    DriverConfig config;
    DebugLogCapture quiet;
    image.InitializeInto(config);
    const PCWSTR outputs[] = {u"Out 1", u"Out 2", u"Out 3", u"Out 4"};
    // Four names against zero hardware channels is the extreme case of more names than channels,
    // and it has to succeed.
    EXPECT_EQ(config.SetRenderChannelNames(4, outputs), STATUS_SUCCESS);
    // The names raise RenderChannels.Count to 4 and leave the hardware count at 0, so code that
    // sizes streams must use the hardware count. Capture keeps its four channels.
    EXPECT_EQ(config.GetAudioConfiguration()->NumHardwareRenderChannels, 0u);
    EXPECT_EQ(config.GetAudioConfiguration()->RenderChannels.Count, 4u);
    EXPECT_EQ(config.GetAudioConfiguration()->NumHardwareCaptureChannels, 4u);
}

TEST(DriverConfig, Class2RatesAreTheCurrentConfigurationsList)
{
    Loaded hs("uac2-hs");
    // This set brings no rates of its own; they exist once the caller has set them.
    EXPECT_EQ(hs.config.GetSampleRateCount(), 0u);
    const ULONG rates[] = {44100};
    ASSERT_EQ(hs.config.SetSampleRates(1, rates), STATUS_SUCCESS);
    EXPECT_EQ(hs.config.GetSampleRateCount(), 1u);
    EXPECT_EQ(hs.config.GetSampleRate(0), 44100u);
    // One rate is more than the empty list held, so the per-rate values are derived: 44100 lies in
    // the lowest band and gets 16.
    EXPECT_EQ(hs.config.GetAudioConfiguration()->MinBufferFrames, std::vector<LONG>{16});
    // The set has a single audio configuration, so index 1 is refused and index 0 can still be
    // selected.
    EXPECT_EQ(hs.config.SelectAudioConfiguration(1), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(hs.config.SelectAudioConfiguration(0), STATUS_SUCCESS);
}

// ---------------------------------------------------------------------------
// MIDI

TEST(DriverConfig, MidiOnlySetPairsPortsOfTheSameName)
{
    Loaded keys("midi-only");
    const MidiStreamerConfiguration& midi = *keys.config.GetMidiConfiguration();
    // Both jacks are qualified with the device name. The first has the same name in both
    // directions, the second differs between In and Out.
    EXPECT_EQ(midi.RenderPortNames, Strings({u"Keys 49 MIDI", u"Keys 49 DIN Out"}));
    EXPECT_EQ(midi.RenderGroupIDs, (std::vector<LONG>{1, 2}));
    EXPECT_EQ(midi.CapturePortNames,
              Strings({u"Keys 49 MIDI", u"Keys 49 DIN In", u"Keys 49 MIDI", u"Keys 49 DIN Out"}));
    // "Keys 49 MIDI" shares render group 1. "Keys 49 DIN In" matches no render port and gets 100 +
    // its index 1 = 101. The spy ports at indices 2 and 3 get -202 and -203.
    EXPECT_EQ(midi.CaptureGroupIDs, (std::vector<LONG>{1, 101, -202, -203}));

    Loaded noSpies("midi-only", false);
    EXPECT_FALSE(noSpies.config.GetMidiConfiguration()->HasSpyPorts);
    // Four capture ports less the two spy ports.
    EXPECT_EQ(noSpies.config.GetMidiConfiguration()->NumCapturePorts, 2u);
}

TEST(DriverConfig, MidiRenderNamesAreLimitedToTheDevicesJacks)
{
    Loaded keys("midi-only");
    const PCWSTR names[] = {u"A", u"B", u"C"};
    // Three names for two jacks are refused as a whole; the list is not cut to the two that would
    // fit.
    EXPECT_EQ(keys.config.SetMidiRenderPortNames(3, names), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(keys.config.GetMidiConfiguration()->NumRenderPorts, 2u);
    // Passes one name, "B". Fewer names than jacks are allowed and shorten the render list.
    EXPECT_EQ(keys.config.SetMidiRenderPortNames(1, names + 1), STATUS_SUCCESS);
    const MidiStreamerConfiguration& midi = *keys.config.GetMidiConfiguration();
    EXPECT_EQ(midi.RenderPortNames, Strings({u"B"}));
    // The groups are numbered again from 1 for the shortened list, and the byte rate starts at 0,
    // which means unlimited.
    EXPECT_EQ(midi.RenderGroupIDs, std::vector<LONG>{1});
    EXPECT_EQ(midi.RenderMaxBytesPerSec, std::vector<ULONG>{0});
}

TEST(DriverConfig, CaptureListRebuild)
{
    // The set has 2 capture and 2 render jacks; spy ports are on.
    const PCWSTR four[] = {u"Keys 49 MIDI", u"Pads", u"Spy A", u"Spy B"};
    const PCWSTR spies[] = {u"Mirror 1", u"Mirror 2"};
    struct Case {
        const char* name;
        // A nonzero value cuts the render list to the single port "Solo" before the capture names
        // are set.
        ULONG renderPortsFirst; // 0: keep the parsed two
        ULONG count;
        ULONG spyCount;
        NTSTATUS status;
        std::optional<std::vector<std::u16string>> names; // nullopt: unchanged
        std::vector<LONG> groups;
    };
    // With 2 capture and 2 render jacks, a count of up to 2 means real names alone and 2 + 2 = 4
    // means real names followed by spy names; 3 fits neither. In the last case no render port is
    // called "Keys 49 MIDI" any more, so that capture port loses group 1 and gets 100 + 0 = 100,
    // and a single spy port follows at index 2 with -202.
    const Case cases[] = {
        {"real names, spies named like the render ports", 0, 2, 0, STATUS_SUCCESS,
         Strings({u"Keys 49 MIDI", u"Pads", u"Keys 49 MIDI", u"Keys 49 DIN Out"}), {1, 101, -202, -203}},
        {"fewer real names", 0, 1, 0, STATUS_SUCCESS, Strings({u"Keys 49 MIDI", u"Keys 49 MIDI", u"Keys 49 DIN Out"}),
         {1, -201, -202}},
        {"trailing spy names", 0, 4, 0, STATUS_SUCCESS, Strings({u"Keys 49 MIDI", u"Pads", u"Spy A", u"Spy B"}),
         {1, 101, -202, -203}},
        {"separate spy names", 0, 2, 2, STATUS_SUCCESS, Strings({u"Keys 49 MIDI", u"Pads", u"Mirror 1", u"Mirror 2"}),
         {1, 101, -202, -203}},
        {"count between", 0, 3, 0, STATUS_INVALID_PARAMETER, std::nullopt, {}},
        {"spy count not the render jacks", 0, 2, 1, STATUS_INVALID_PARAMETER, std::nullopt, {}},
        // One render port left: two trailing spy names no longer fit.
        {"spy names for more render ports than there are", 1, 4, 0, STATUS_INVALID_PARAMETER, std::nullopt, {}},
        {"spies follow the remaining render port", 1, 2, 0, STATUS_SUCCESS,
         Strings({u"Keys 49 MIDI", u"Pads", u"Solo"}), {100, 101, -202}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded keys("midi-only");
        if (c.renderPortsFirst) {
            const PCWSTR solo[] = {u"Solo"};
            ASSERT_EQ(keys.config.SetMidiRenderPortNames(1, solo), STATUS_SUCCESS);
        }
        // A copy, not a reference: the setter works on the cached record, and a reference would
        // compare that record with itself.
        const MidiStreamerConfiguration before = *keys.config.GetMidiConfiguration();
        // The spies array is passed in each case; with a spyCount of 0 its names must not show up
        // in the list.
        EXPECT_EQ(keys.config.SetMidiCapturePortNames(c.count, four, c.spyCount, spies), c.status);
        const MidiStreamerConfiguration& midi = *keys.config.GetMidiConfiguration();
        // A refused call has to leave names and groups as they were, including the case where the
        // render list was shortened first.
        if (!c.names) {
            EXPECT_EQ(midi.CapturePortNames, before.CapturePortNames);
            EXPECT_EQ(midi.CaptureGroupIDs, before.CaptureGroupIDs);
            continue;
        }
        EXPECT_EQ(midi.CapturePortNames, *c.names);
        EXPECT_EQ(midi.NumCapturePorts, c.names->size());
        EXPECT_TRUE(midi.HasSpyPorts);
        EXPECT_EQ(midi.CaptureGroupIDs, c.groups);
    }
}

TEST(DriverConfig, HidingPortsNegatesTheirGroups)
{
    Loaded keys("midi-only");
    DriverConfig& config = keys.config;
    const ULONG first[] = {0}, withBadIndex[] = {1, 9};
    EXPECT_EQ(config.HideMidiRenderPorts(1, first), STATUS_SUCCESS);
    // Hiding a hidden port again must not flip its group back: 1 becomes -1 and stays -1.
    EXPECT_EQ(config.HideMidiRenderPorts(1, first), STATUS_SUCCESS);
    // Index 1 is valid and index 9 is not. The call reports the error, yet port 1 is hidden by
    // then, as the -2 below shows.
    EXPECT_EQ(config.HideMidiRenderPorts(2, withBadIndex), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(config.GetMidiConfiguration()->RenderGroupIDs, (std::vector<LONG>{-1, -2}));
    // Spy ports are negative already and stay so.
    const ULONG captureIndices[] = {1, 2};
    EXPECT_EQ(config.HideMidiCapturePorts(2, captureIndices), STATUS_SUCCESS);
    // Index 1 is a real port and goes from 101 to -101; index 2 is a spy port and keeps -202.
    EXPECT_EQ(config.GetMidiConfiguration()->CaptureGroupIDs, (std::vector<LONG>{1, -101, -202, -203}));
}

TEST(DriverConfig, MidiValueSettersCopyWhatFits)
{
    Loaded keys("midi-only");
    DriverConfig& config = keys.config;
    // Five values are more than either list holds, so the return values show how many were taken.
    const LONG groups[] = {7, 8, 9, 10, 11};
    const ULONG limits[] = {3125, 0, 1};
    // Returns the number of values copied and not a status: two render ports, so two of five.
    EXPECT_EQ(config.SetMidiRenderGroupIDs(5, groups), 2);
    EXPECT_EQ(config.SetMidiRenderMaxBytesPerSec(1, limits), 1);
    // The spy ports count as capture ports here, so four values are copied and the negative groups
    // of the spies are overwritten.
    EXPECT_EQ(config.SetMidiCaptureGroupIDs(5, groups), 4);
    const MidiStreamerConfiguration& midi = *config.GetMidiConfiguration();
    EXPECT_EQ(midi.RenderGroupIDs, (std::vector<LONG>{7, 8}));
    // One limit was given for two ports; the second keeps its 0, which means unlimited.
    EXPECT_EQ(midi.RenderMaxBytesPerSec, (std::vector<ULONG>{3125, 0}));
    EXPECT_EQ(midi.CaptureGroupIDs, (std::vector<LONG>{7, 8, 9, 10}));

    Loaded hs("uac2-hs");
    const PCWSTR name[] = {u"X"};
    EXPECT_EQ(hs.config.GetMidiConfiguration(), nullptr);
    EXPECT_EQ(hs.config.SetMidiRenderPortNames(1, name), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs.config.SetMidiCapturePortNames(1, name, 0, nullptr), STATUS_INVALID_PARAMETER);
    // The setters that return a count report errors through the same value.
    // STATUS_INVALID_PARAMETER is negative as an NTSTATUS, so it cannot be taken for a count.
    EXPECT_EQ(hs.config.SetMidiRenderGroupIDs(1, groups), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs.config.SetMidiCaptureGroupIDs(1, groups), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs.config.SetMidiRenderMaxBytesPerSec(1, limits), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs.config.HideMidiRenderPorts(1, limits), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(hs.config.HideMidiCapturePorts(1, limits), STATUS_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Identifiers across re-initialisation

TEST(DriverConfig, SameStreamsKeepTheirIdentifiersChangedOnesGetNewOnes)
{
    DeviceImage product = LoadFixture("zq5100-uac1");
    DriverConfig config;
    product.InitializeInto(config);
    ASSERT_EQ(config.GetAudioConfiguration()->ConfigurationID, 1u);
    ASSERT_EQ(config.GetMidiConfiguration()->ConfigurationID, 1u);
    const LONG custom[] = {64};
    // Marks the cached record: a rebuilt one would have 16 for both rates again.
    config.SetMinBufferFrames(1, custom);

    // The same streams: the cached records (with their changes) stay.
    DeviceImage again = LoadFixture("zq5100-uac1");
    again.InitializeInto(config);
    EXPECT_EQ(config.GetAudioConfiguration()->ConfigurationID, 1u);
    // The kept 64 proves that the old record itself is still there, and not an equal one that was
    // built anew under the same identifier.
    EXPECT_EQ(config.GetAudioConfiguration()->MinBufferFrames, (std::vector<LONG>{64, 64}));
    EXPECT_EQ(config.GetMidiConfiguration()->ConfigurationID, 1u);

    // Two capture channels instead of four, and no MIDI render jack.
    DeviceImage changed = LoadFixture("zq5100-uac1");
    // The sum is the start of the descriptor in the image plus the offset of the field within it,
    // so it holds just for this fixture's layout.
    changed.Configuration[163 + 4] = 2;  // bNrChannels of the capture format
    changed.Configuration[248 + 3] = 0;  // bNumEmbMIDIJack of the OUT endpoint
    changed.InitializeInto(config);
    // The capture channel count differs, so the old record is dropped and the new one takes the
    // next identifier. MIDI has its own counter and moves from 1 to 2 as well.
    EXPECT_EQ(config.GetAudioConfiguration()->ConfigurationID, 2u);
    EXPECT_EQ(config.GetAudioConfiguration()->NumHardwareCaptureChannels, 2u);
    EXPECT_EQ(config.GetMidiConfiguration()->ConfigurationID, 2u);
    EXPECT_EQ(config.GetMidiConfiguration()->NumRenderPorts, 0u);
}

TEST(DriverConfig, IdentifiersAreNeverReusedEvenWhenOnlyALaterConfigurationWasBuilt)
{
    // Only configuration 1 (identifier 2) was ever built; the new configuration 0
    // must not take identifier 2, or it would look already applied.
    DeviceImage two{Device(), Configuration({AcInterface(0), AcHeader1({1}), Stream1(1, 0x01, 2), AcInterface(2),
                                            AcHeader1({3}),
                                            Cat({Interface(3, 0, 0, 1, 2), Interface(3, 1, 1, 1, 2),
                                                 Endpoint(0x03, 0x09), Interface(3, 2, 1, 1, 2),
                                                 Bytes{7, 0x24, 1, 1, 1, 1, 0}, FormatType1(2, 2, 16, {96000}),
                                                 Endpoint(0x03, 0x09)})})};
    DriverConfig config;
    two.InitializeInto(config);
    // Configuration 1 is selected before anything asks for configuration 0, so configuration 0
    // stays unbuilt.
    ASSERT_EQ(config.SelectAudioConfiguration(1), STATUS_SUCCESS);
    // Index 1 gets identifier 2 although index 0 was not built, so an identifier depends on the
    // position and not on the order of building.
    ASSERT_EQ(config.GetAudioConfiguration()->ConfigurationID, 2u);

    DeviceImage product = LoadFixture("zq5100-uac1");
    // The product set has four channels per direction and so does not match the old streams; what
    // was cached for them has to go.
    product.InitializeInto(config);
    ASSERT_EQ(config.SelectAudioConfiguration(0), STATUS_SUCCESS);
    // Identifier 2 was handed out before, so the new configuration 0 starts at 3. Counting the
    // built records would have given 2 a second time.
    EXPECT_EQ(config.GetAudioConfiguration()->ConfigurationID, 3u);
}
