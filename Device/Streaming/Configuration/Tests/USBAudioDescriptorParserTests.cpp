// The descriptor parser on the fixture sets, on small sets that show one rule
// each, and on truncated and lying variants of the fixtures.
#include <gtest/gtest.h>

#include <algorithm>

#include "Device/Streaming/Configuration/DeviceIds.h"
#include "Device/Streaming/Configuration/Tests/TestDescriptors.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/UsbSim/Zq5100Descriptors.h"

using namespace TestDescriptors;
using Platform::Kernel::DebugLogCapture;

namespace {

// Feeds descriptor sets to DriverConfig and compares what its getters, its problem list and its
// log say with what the bytes describe. A test loads or builds a DeviceImage, calls
// InitializeInto, then asks the config; a DebugLogCapture has to be created before the call whose
// lines are checked. The first half covers well-formed sets and single rules. The second half
// damages the fixtures byte by byte and sends each variant through ExerciseEverything, which calls
// the getters and checks that counts and lists agree.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool AnyProblemContains(const DriverConfig& config, const std::string& text)
{
    // The text is matched as a substring, so a caller can give just the stable part of a message
    // and leave out offsets and indices.
    return CountContaining(config.GetProblems(), text) != 0;
}

// One row of expected answers for configuration 0 of a fixture. An interface of -1 means the set
// has no stream in that direction, and the matching channel count and format are then 0. The rows
// are filled by position, so a new field has to be added in the same place in each row.
struct FixtureExpectation {
    const char* name;
    ULONG audioConfigurations, midiConfigurations, release;
    ULONG renderChannels, captureChannels;
    SampleFormat renderFormat, captureFormat;
    std::vector<ULONG> rates;
    bool feedback;
    LONG renderInterface, captureInterface;
    ULONG bitResolution;
    ULONG midiRenderPorts, midiCapturePorts;
    std::vector<std::u16string> renderNames, captureNames;
};

} // namespace

TEST(USBAudioDescriptorParser, ReadsEachFixtureSet)
{
    // The uac2-hs row has a 32-bit sample format but a bit resolution of 24, because the container
    // size and the number of valid bits are separate facts. Its rate list is empty since a class 2
    // device reports its rates through its clock, not in the descriptors.
    const FixtureExpectation cases[] = {
        {"zq5100-uac1", 1, 1, 1, 4, 4, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN,
         {44100, 48000}, false, 1, 2, 24, 1, 1,
         {u"Channel 1", u"Channel 2", u"Channel 3", u"Channel 4"},
         {u"Channel 1", u"Channel 2", u"Channel 3", u"Channel 4"}},
        {"uac2-hs", 1, 0, 2, 2, 4, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN, {}, true, 1,
         2, 24, 0, 0, {u"Main L", u"Main R"}, {u"Mic 1", u"Mic 2", u"Line 3", u"Line 4"}},
        {"midi-only", 0, 1, 0, 0, 0, 0, 0, {}, false, -1, -1, 0, 2, 2, {}, {}},
        {"render-feedback", 1, 0, 1, 2, 0, SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN, 0, {44100, 48000, 96000}, true, 1, -1,
         16, 0, 0, {u"Channel 1", u"Channel 2"}, {}},
    };
    for (const FixtureExpectation& expected : cases) {
        SCOPED_TRACE(expected.name);
        DeviceImage image = LoadFixture(expected.name);
        DriverConfig config;
        image.InitializeInto(config);
        EXPECT_TRUE(config.IsValid());
        // The text after << is evaluated only when the check fails, which is when the list has an
        // entry, so front() is never called on an empty list.
        EXPECT_TRUE(config.GetProblems().empty()) << config.GetProblems().front();
        ASSERT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), expected.audioConfigurations);
        EXPECT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_MIDI), expected.midiConfigurations);
        EXPECT_EQ(config.GetClassRelease(CONFIGURATION_KIND_AUDIO), expected.release);
        // The midi-only row comes through here with no audio configuration at all. The getters
        // must then answer index 0 with 0, false or an empty list instead of reaching for a
        // record.
        EXPECT_EQ(config.GetStreamChannelCount(0, STREAM_DIRECTION_RENDER), expected.renderChannels);
        EXPECT_EQ(config.GetStreamChannelCount(0, STREAM_DIRECTION_CAPTURE), expected.captureChannels);
        EXPECT_EQ(config.GetStreamFormat(0, STREAM_DIRECTION_RENDER), expected.renderFormat);
        EXPECT_EQ(config.GetStreamFormat(0, STREAM_DIRECTION_CAPTURE), expected.captureFormat);
        EXPECT_EQ(config.GetDiscreteRates(0), expected.rates);
        EXPECT_EQ(config.HasRenderFeedbackEndpoint(0), expected.feedback);
        EXPECT_EQ(config.GetBitResolution(0), expected.bitResolution);
        // Rate 0 asks for the interfaces of the configuration given by the index, without a search
        // by sample rate.
        const StreamInterfaces interfaces = config.GetStreamInterfaces(0, 0);
        if (expected.audioConfigurations) {
            EXPECT_EQ(interfaces.RenderInterface, expected.renderInterface);
            EXPECT_EQ(interfaces.CaptureInterface, expected.captureInterface);
            // An absent stream is told by the interface number -1; its alternate setting is then
            // 0, which alone would look like a real setting.
            EXPECT_EQ(interfaces.RenderAlternateSetting, expected.renderInterface >= 0 ? 1 : 0);
            EXPECT_EQ(interfaces.CaptureAlternateSetting, expected.captureInterface >= 0 ? 1 : 0);
        }
        EXPECT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_RENDER), expected.midiRenderPorts);
        EXPECT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_CAPTURE), expected.midiCapturePorts);
        // The loop runs over the expected names, so an empty list checks nothing. The channel
        // counts are compared separately above.
        for (ULONG c = 0; c < expected.renderNames.size(); ++c)
            EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, c), expected.renderNames[c]);
        for (ULONG c = 0; c < expected.captureNames.size(); ++c)
            EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_CAPTURE, c), expected.captureNames[c]);
    }
}

TEST(USBAudioDescriptorParser, ProductSetIdentifiesTheZQ5100)
{
    DeviceImage image = LoadFixture("zq5100-uac1");
    DriverConfig config;
    image.InitializeInto(config);
    EXPECT_EQ(config.GetVendorId(), ZQ5100_VENDOR_ID);
    EXPECT_EQ(config.GetProductId(), ZQ5100_PRODUCT_ID);
    // The simulated ZQ5100 (its variants too) carries the identity the driver expects.
    EXPECT_EQ(UsbSim::Zq5100VendorId, ZQ5100_VENDOR_ID);
    EXPECT_EQ(UsbSim::Zq5100ProductId, ZQ5100_PRODUCT_ID);
    EXPECT_EQ(std::u16string(config.GetHardwareId()), u"USB\\VID_2B7A&PID_8001");
    EXPECT_EQ(config.GetProductName(), u"ZQ5100");
    EXPECT_EQ(config.GetAudioControlInterfaceNumber(0), 0u);
    // The set is what a device at full speed may declare: 50 frames of 4 channels
    // of 3 bytes fit its isochronous packets.
    EXPECT_EQ(config.GetDescriptorCount(), 33);
}

TEST(USBAudioDescriptorParser, DumpOfTheProductSetMatchesItsReference)
{
    DeviceImage image = LoadFixture("zq5100-uac1");
    DriverConfig config;
    image.InitializeInto(config);
    // The capture starts after InitializeInto so that messages from parsing do not get into the
    // compared text.
    DebugLogCapture capture;
    config.DumpConfigurations();
    // The whole text must match the reference. The fallback string turns an absent reference file
    // into a visible mismatch, where an empty default could match an empty dump.
    EXPECT_EQ(capture.Text(), ReadTextFile(FixturePath("zq5100-uac1.dump")).value_or("<missing reference>"));

    // The interface descriptors are listed only when first counted.
    DebugLogCapture second;
    config.DumpConfigurations();
    EXPECT_EQ(CountContaining(second.Lines(), "Interface descriptor "), 0u);
    // This line must still appear in the second dump; it shows that the zero above is not the
    // result of a dump that printed nothing.
    EXPECT_EQ(CountContaining(second.Lines(), "Interface 3 Alternate Setting 0"), 1u);
}

TEST(USBAudioDescriptorParser, NothingIsDumpedWithoutBothDescriptors)
{
    DeviceImage image = LoadFixture("zq5100-uac1");
    // Just the device descriptor is removed. The configuration block stays complete, which shows
    // that one of the two is not enough.
    image.Device.clear();
    DriverConfig config;
    image.InitializeInto(config);
    DebugLogCapture capture;
    config.DumpConfigurations();
    EXPECT_FALSE(config.IsValid());
    EXPECT_TRUE(capture.Text().empty());
    EXPECT_EQ(config.GetVendorId(), 0);
    // Without a device descriptor both ids read as 0, and the hardware id keeps its four-digit
    // form.
    EXPECT_EQ(std::u16string(config.GetHardwareId()), u"USB\\VID_0000&PID_0000");
}

TEST(USBAudioDescriptorParser, Class1AssociationBeforeTheHeaderFallsBackToFollowingInterfaces)
{
    // The header lists interface 0 (the control interface itself, before the
    // header) and 2; the first entry is replaced by the first streaming interface.
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({0, 2}), Stream1(1, 0x01, 2),
                                              Stream1(2, 0x82, 2)})};
    DriverConfig config;
    DebugLogCapture capture;
    // The messages checked below are written while the set is parsed, so the capture already
    // exists at this point.
    image.InitializeInto(config);
    ASSERT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), 1u);
    // Interface 1 is not in the header's list and is found through the fallback. Interface 2 comes
    // from the second list entry, which stays valid because it lies behind the header.
    EXPECT_EQ(config.GetStreamInterfaces(0, 0).RenderInterface, 1);
    EXPECT_EQ(config.GetStreamInterfaces(0, 0).CaptureInterface, 2);
    const auto lines = capture.Lines();
    // The count must be exactly 1: the entry is rejected once, and the valid second entry must not
    // add such a line. associatedIndex counts from 0 within the list.
    EXPECT_EQ(CountContaining(lines, "USBDescParser: rejecting UAC1 baInterfaceNr association for AC index=0 "
                                     "associatedIndex=0 interfaceNum=0 because it does not follow the AC header"),
              1u);
    EXPECT_EQ(CountContaining(lines, "USBDescParser: using fallback associated interface for AC index=0 "
                                     "associatedIndex=0 -> interfaceNum=1 class=INTERFACE_CLASS_AUDIO_STREAMING"),
              1u);
}

TEST(USBAudioDescriptorParser, Class2FindsItsInterfacesByAssociationOrByFollowingInterfaces)
{
    // With an association descriptor the control interface is among the
    // associated interfaces and skipped; without one the class-1 interfaces that
    // follow the header belong to it, up to an interface of another class.
    const Bytes withAssociation = Configuration(
        {Association(0, 3), AcInterface(0, 0x20), AcHeader2(), Stream2(1, 0x01, 2), Stream2(2, 0x82, 2)});
    const Bytes following = Configuration({AcInterface(0, 0x20), AcHeader2(), Stream2(1, 0x01, 2),
                                           Interface(2, 0, 0, 3, 0), Stream2(3, 0x82, 2)});
    // Both sets put the render stream on interface 1, so one loop can check them. They differ in
    // the capture stream: in the second set an interface of class 3 stands between the streams and
    // ends the search, so interface 3 is not reached and the answer is -1.
    for (const Bytes* set : {&withAssociation, &following}) {
        DeviceImage image{Device(), *set};
        DriverConfig config;
        image.InitializeInto(config);
        ASSERT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), 1u);
        EXPECT_EQ(config.GetClassRelease(CONFIGURATION_KIND_AUDIO), 2u);
        EXPECT_EQ(config.GetStreamInterfaces(0, 0).RenderInterface, 1);
        EXPECT_EQ(config.GetStreamInterfaces(0, 0).CaptureInterface, set == &withAssociation ? 2 : -1);
    }
}

TEST(USBAudioDescriptorParser, StreamDirectionComesFromAlternateSettingOne)
{
    // Interface 1 has no alternate setting 1 (capture), interface 2 only a bulk
    // OUT endpoint (render: the last endpoint decides when none is isochronous).
    DeviceImage image{Device(),
                      Configuration({AcInterface(0), AcHeader1({1, 2}), Interface(1, 0, 0, 1, 2),
                                     Bytes{7, 0x24, 1, 1, 1, 1, 0}, Interface(2, 0, 0, 1, 2), Interface(2, 1, 1, 1, 2),
                                     Bytes{7, 0x24, 1, 1, 1, 1, 0}, Endpoint(0x03, 0x02)})};
    DriverConfig config;
    image.InitializeInto(config);
    // The argument is a position in the descriptor list, not an interface number. Here 0 is the
    // configuration descriptor, 1 and 2 the control interface and its header, 3 and 4 interface 1,
    // 5 interface 2 at setting 0, and 6 to 8 its setting 1. Position 3 thus asks about interface
    // 1, and 6 about interface 2.
    EXPECT_EQ(config.GetHostStreamDirection(3), STREAM_DIRECTION_CAPTURE);
    EXPECT_EQ(config.GetHostStreamDirection(6), STREAM_DIRECTION_RENDER);

    DebugLogCapture capture;
    // Both bad positions return 0 but for different reasons, which the log lines tell apart: 99 is
    // beyond the 9 descriptors, while 0 is in range but stands before the first interface.
    EXPECT_EQ(config.GetHostStreamDirection(99), 0u);
    EXPECT_EQ(config.GetHostStreamDirection(0), 0u);
    EXPECT_EQ(CountContaining(capture.Lines(), "GetHostStreamDirection received invalid descriptorIndex=99 "
                                               "descriptorCount=9"),
              1u);
    EXPECT_EQ(CountContaining(capture.Lines(), "could not find containing interface for descriptorIndex=0"), 1u);
}

TEST(USBAudioDescriptorParser, EachControlInterfaceWithStreamsIsAConfigurationOnItsOwnSetting)
{
    // Two control interfaces: the second configuration streams on alternate
    // setting 2. The rate list callers see concatenates both class-1 lists.
    const Bytes second = Cat({Interface(3, 0, 0, 1, 2), Interface(3, 1, 1, 1, 2), Endpoint(0x03, 0x09),
                              Interface(3, 2, 1, 1, 2), Bytes{7, 0x24, 1, 1, 1, 1, 0},
                              FormatType1(6, 2, 16, {96000}), Endpoint(0x03, 0x09)});
    // In the second configuration, setting 1 of interface 3 has an endpoint but no class-specific
    // descriptors, while setting 2 has the general and format descriptors. A parser that simply
    // took setting 1 would find neither channels nor rates.
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1}), Stream1(1, 0x01, 2),
                                              AcInterface(2), AcHeader1({3}), second})};
    DriverConfig config;
    image.InitializeInto(config);
    ASSERT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), 2u);
    EXPECT_EQ(config.GetAudioControlInterfaceNumber(1), 2u);
    const StreamInterfaces interfaces = config.GetStreamInterfaces(1, 0);
    EXPECT_EQ(interfaces.RenderInterface, 3);
    EXPECT_EQ(interfaces.RenderAlternateSetting, 2);
    EXPECT_EQ(config.GetStreamChannelCount(1, STREAM_DIRECTION_RENDER), 6u);
    // A nonzero rate searches across the configurations: 96000 is listed only by the second one,
    // so interface 3 is returned although index 0 was passed. The next line asks for a rate that
    // neither lists and gets -1.
    EXPECT_EQ(config.GetStreamInterfaces(0, 96000).RenderInterface, 3);
    EXPECT_EQ(config.GetStreamInterfaces(0, 22050).RenderInterface, -1);

    // The list is 44100 and 48000 from the first configuration followed by 96000 from the second.
    // Index 3 is one past its end and must give 0.
    ASSERT_EQ(config.GetSampleRateCount(), 3u);
    EXPECT_EQ(config.GetSampleRate(0), 44100u);
    EXPECT_EQ(config.GetSampleRate(2), 96000u);
    EXPECT_EQ(config.GetSampleRate(3), 0u);
    EXPECT_EQ(config.GetLargestMinBufferFrames(), 32);
}

TEST(USBAudioDescriptorParser, ContinuousRateRangeGivesNoDiscreteRates)
{
    // Replace the empty rate list by a continuous range 8000-96000.
    const Bytes range = {14, 0x24, 2, 1, 2, 3, 24, 0, 0x40, 0x1F, 0x00, 0x00, 0x77, 0x01};
    // A rate count of 0 in the format descriptor marks a continuous range, with the lowest and the
    // highest rate behind it, three bytes each and low byte first: 40 1F 00 is 0x001F40 = 8000,
    // and 00 77 01 is 0x017700 = 96000.
    const Bytes body = Cat({Interface(1, 0, 0, 1, 2), Interface(1, 1, 1, 1, 2), Bytes{7, 0x24, 1, 1, 1, 1, 0}, range,
                            Endpoint(0x01, 0x09)});
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1}), body})};
    DriverConfig config;
    image.InitializeInto(config);
    EXPECT_TRUE(config.GetDiscreteRates(0).empty());
    EXPECT_EQ(config.GetAudioConfiguration()->NumSampleRates, 0u);
    // This has to be an ASSERT because the next lines dereference the result.
    ASSERT_TRUE(config.GetContinuousRateRange(0));
    EXPECT_EQ(config.GetContinuousRateRange(0)->first, 8000u);
    EXPECT_EQ(config.GetContinuousRateRange(0)->second, 96000u);
}

TEST(USBAudioDescriptorParser, VendorInterfaceListedInTheOverridesCountsAsAudioStreaming)
{
    Bytes vendorStream = Stream1(1, 0x01, 2);
    // Byte 5 of an interface descriptor is its class. Both settings are patched so that they
    // agree; the second descriptor starts 9 bytes after the first.
    vendorStream[5] = 0xFF; // alternate setting 0
    vendorStream[9 + 5] = 0xFF;
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1}), vendorStream})};
    DriverConfig plain;
    image.InitializeInto(plain);
    // Without overrides the control interface has no stream left that counts as audio, so it does
    // not become a configuration. This is the baseline that shows the overrides make the
    // difference below.
    EXPECT_EQ(plain.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), 0u);

    // The entries have the same first value and differ in the second, so the outcome shows which
    // of them was applied. The count passed to InitializeInto must equal the length of this array.
    const ClassOverride overrides[] = {{1, 3}, {1, 2}}; // the last match wins
    DriverConfig config;
    image.InitializeInto(config, 2, true, 2, overrides);
    ASSERT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO), 1u);
    EXPECT_EQ(config.GetStreamChannelCount(0, STREAM_DIRECTION_RENDER), 2u);
}

TEST(USBAudioDescriptorParser, StreamsWithoutAConversionAreLeftOut)
{
    // A float stream (class 1 tag 3, class 2 bit 2) or an 8-bit one has no
    // conversion kernel: the configuration keeps the other direction only.
    const Bytes class1 = Configuration({AcInterface(0), AcHeader1({1, 2}), Stream1(1, 0x01, 2, {48000}, 3, 4, 32),
                                        Stream1(2, 0x82, 2, {48000})});
    const Bytes class2 = Configuration({Association(0, 3), AcInterface(0, 0x20), AcHeader2(),
                                        Stream2(1, 0x01, 2, 0, 1u << 2, 4, 32), Stream2(2, 0x82, 2)});
    const Bytes eightBit = Configuration({AcInterface(0), AcHeader1({1, 2}), Stream1(1, 0x01, 2, {48000}, 1, 1, 8),
                                          Stream1(2, 0x82, 2, {48000})});
    // In each set interface 1 is the stream that cannot be converted and interface 2 is a plain
    // 24-bit capture stream, so the same expectations fit all three. The 8-bit set has a PCM tag
    // and fails on its sample size alone.
    for (const Bytes& set : {class1, class2, eightBit}) {
        DeviceImage image{Device(), set};
        DriverConfig config;
        image.InitializeInto(config);
        const AudioStreamerConfiguration* audio = config.GetAudioConfiguration();
        ASSERT_NE(audio, nullptr);
        // The dropped direction has to disappear everywhere: no channels, no format entries and
        // interface -1. If one of these stayed behind, the record would describe a stream that
        // cannot run.
        EXPECT_EQ(audio->NumHardwareRenderChannels, 0u);
        EXPECT_EQ(audio->RenderFormats.Count, 0u);
        EXPECT_EQ(audio->NumHardwareCaptureChannels, 2u);
        EXPECT_EQ(config.GetStreamInterfaces(0, 0).RenderInterface, -1);
        EXPECT_EQ(config.GetStreamInterfaces(0, 0).CaptureInterface, 2);
        // The stream must not vanish silently; the problem list is where its absence is explained.
        EXPECT_TRUE(AnyProblemContains(config, "which the driver cannot convert"));
    }
}

TEST(USBAudioDescriptorParser, Class2ChannelNamesComeFromConsecutiveStrings)
{
    // Names from string 254 on: channel 2 would be string 0 (256), so it gets the
    // generic name; string 255 is missing, so channel 1 gets it too.
    DeviceImage image{Device(), Configuration({Association(0, 2), AcInterface(0, 0x20), AcHeader2(),
                                              Stream2(1, 0x01, 3, 254)})};
    image.Strings = {{254, u"Left"}};
    DriverConfig config;
    image.InitializeInto(config);
    EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, 0), u"Left");
    EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, 1), u"Channel 2");
    EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, 2), u"Channel 3");
    // The stream has 3 channels, yet index 31 still gets a generic name. Names are therefore not
    // limited by the channel count but end at 32 channels, and index 32 gives an empty string.
    EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, 31), u"Channel 32");
    EXPECT_EQ(config.GetChannelName(0, STREAM_DIRECTION_RENDER, 32), u"");
}

TEST(USBAudioDescriptorParser, MidiPortsFollowBulkEndpointsAndTheirJacks)
{
    // Endpoint 0x02 is followed by a vendor descriptor before its MS general
    // descriptor; the OUT jack with two source pins keeps iJack after them; jack
    // 9 does not exist; the interrupt endpoint carries no ports.
    const Bytes jacks = Cat({MidiInJack(1, 4), MidiInJack(2, 0), MidiOutJack(3, 5, 2), MidiInJack(6, 0)});
    const Bytes endpoints = Cat({Endpoint(0x02, 0x02), Bytes{3, 0x41, 0}, MsGeneral({1, 9, 2}), Endpoint(0x81, 0x02),
                                 MsGeneral({3}), Endpoint(0x83, 0x03, 8, 7), MsGeneral({3})});
    // The MS header's total covers itself, the jacks and the endpoints but not the interface
    // descriptor: 7 + 29 + 45 = 81. With a smaller value the last descriptors would lie outside
    // the range that belongs to the header.
    const Bytes ms = Cat({Interface(1, 0, 3, 1, 3), MsHeader(uint16_t(7 + jacks.size() + endpoints.size())), jacks,
                          endpoints});
    DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1}), ms})};
    // Strings 1 and 2 are the maker and product named by the device descriptor; 4 and 5 are the
    // iJack values of jacks 1 and 3.
    image.Strings = {{1, u"Maker"}, {2, u"Pad"}, {4, u"Pad Out"}, {5, u"Pad In"}};
    DriverConfig config;
    image.InitializeInto(config);
    // The OUT endpoint lists jacks 1, 9 and 2. Jack 9 is skipped and leaves no gap, so render port
    // 0 is jack 1 and port 1 is jack 2. Jack 6 exists, but no endpoint lists it, so it makes no
    // port.
    ASSERT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_RENDER), 2u);
    ASSERT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_CAPTURE), 1u);
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_RENDER, 0, 2), u"Pad Out");
    // Jack 2 has no string, so the name is generated. Its number is the port index plus one, not
    // the jack's place in the endpoint's list, which would give 3.
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_RENDER, 1, 2), u"Pad Port 2");
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_CAPTURE, 0, 2), u"Pad In");
    // Modes 2 and 1 agree here because the jack name already begins with the product name; mode 0
    // ignores the jack name and numbers each direction by itself.
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_CAPTURE, 0, 1), u"Pad In");
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_RENDER, 1, 1), u"Pad Port 2");
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_CAPTURE, 0, 0), u"MIDIIN1 (Pad)");
    EXPECT_EQ(config.GetMidiPortName(STREAM_DIRECTION_RENDER, 1, 0), u"MIDIOUT2 (Pad)");
}

TEST(USBAudioDescriptorParser, MidiInterfaceWithoutAMidi10HeaderHasNoPorts)
{
    for (uint16_t bcd : {uint16_t(0x0200), uint16_t(0x0100)}) {
        // The total is 7 + 6 + 9 + 5 = 27 bytes for the header, the jack, the endpoint and its
        // jack list. The two runs differ in the version field alone, so the 0x0100 run shows that
        // the rest of the set is good for one port.
        const Bytes ms = Cat({Interface(1, 0, 1, 1, 3), MsHeader(7 + 6 + 9 + 5, bcd), MidiInJack(1, 0),
                              Endpoint(0x01, 0x02), MsGeneral({1})});
        DeviceImage image{Device(), Configuration({AcInterface(0), AcHeader1({1}), ms})};
        DriverConfig config;
        image.InitializeInto(config);
        // The interface still counts as a MIDI configuration when its version is refused; what it
        // loses is its ports.
        EXPECT_EQ(config.GetConfigurationCount(CONFIGURATION_KIND_MIDI), 1u);
        EXPECT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_RENDER), bcd == 0x0100 ? 1u : 0u);
    }
}

TEST(USBAudioDescriptorParser, StringDescriptorsAreCheckedLikeAnyOther)
{
    struct Case {
        Bytes reply;
        std::u16string expected;
    };
    // A correct length is 2 plus two bytes per character, so 8 holds three characters. The text
    // ends at the earliest of the declared length, the end of the reply and a zero character. The
    // last two replies are too short to contain a type byte.
    const Case cases[] = {
        {{8, 3, 'Z', 0, 'Q', 0, '5', 0}, u"ZQ5"},
        {{9, 3, 'Z', 0, 'Q', 0, '5', 0, '1'}, u"ZQ5"},      // odd length: the half character is dropped
        {{40, 3, 'Z', 0, 'Q', 0}, u"ZQ"},                   // bLength beyond the reply
        {{8, 3, 'Z', 0, 0, 0, 'Q', 0}, u"Z"},               // a zero character ends the text
        {{6, 2, 'Z', 0, 'Q', 0}, u""},                      // not a string descriptor
        {{1}, u""},
        {{}, u""},
    };
    for (const Case& c : cases) {
        struct Context {
            Bytes reply;
        } context{c.reply};
        DriverConfig config;
        const Bytes device = Device();
        // The callback is a lambda without captures so that it converts to a plain function
        // pointer; the reply reaches it through the context argument. It returns the same bytes
        // for each index, and the device descriptor's manufacturer index 1 makes the parser ask
        // for them.
        config.Initialize(device, Configuration({}),
                          [](void* ctx, UCHAR) { return static_cast<Context*>(ctx)->reply; }, &context, 2, true, 0,
                          nullptr);
        EXPECT_EQ(config.GetManufacturerName(), c.expected);
    }
}

// ---------------------------------------------------------------------------
// Malformed and lying sets

namespace {

// Asks everything the driver asks of a set and checks the records it gets are
// consistent; run under the sanitizers, this is what finds out-of-bounds reads.
void ExerciseEverything(DeviceImage& image)
{
    // Broken sets produce many messages, and this keeps them out of the test output.
    DebugLogCapture quiet;
    for (LONG mode : {0, 1, 2}) {
        DriverConfig config;
        // Mode 1 runs without spy ports and the other two modes with them, so both values are
        // covered without doubling the number of runs.
        image.InitializeInto(config, mode, mode != 1);
        config.DumpConfigurations();
        const ULONG audioCount = config.GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
        // A failed ASSERT leaves just this helper, and the calling test goes on with its next
        // variant.
        ASSERT_LE(audioCount, MAX_AUDIO_CONFIGURATIONS);
        for (ULONG i = 0; i < audioCount; ++i) {
            const AudioStreamerConfiguration* audio = config.GetAudioConfigurationAt(i);
            ASSERT_NE(audio, nullptr);
            for (const ChannelSet* set : {&audio->RenderChannels, &audio->CaptureChannels}) {
                EXPECT_EQ(set->Names.size(), set->Count);
                EXPECT_EQ(set->Types.size(), set->Count);
            }
            // The channel lists may be longer than the hardware channel count but never shorter,
            // otherwise a hardware channel would have no name or type.
            EXPECT_GE(audio->RenderChannels.Count, audio->NumHardwareRenderChannels);
            EXPECT_GE(audio->CaptureChannels.Count, audio->NumHardwareCaptureChannels);
            EXPECT_EQ(audio->SampleRates.size(), audio->NumSampleRates);
            EXPECT_EQ(audio->MinBufferFrames.size(), audio->NumSampleRates);
            for (const StreamFormatEntry& entry : audio->RenderFormats.Entries)
                EXPECT_TRUE(IsConvertibleSampleFormat(entry.Format));
            for (const StreamFormatEntry& entry : audio->CaptureFormats.Entries)
                EXPECT_TRUE(IsConvertibleSampleFormat(entry.Format));
            // The results of these calls are dropped; what matters is that the reads behind them
            // stay within the given bytes.
            config.GetStreamInterfaces(i, 0);
            config.HasRenderFeedbackEndpoint(i);
            config.GetBitResolution(i);
            config.GetContinuousRateRange(i);
        }
        const ULONG rates = config.GetSampleRateCount();
        // The loop includes the index equal to the count, so the position just past the end is
        // asked for as well.
        for (ULONG r = 0; r <= rates; ++r)
            config.GetSampleRate(r);
        config.GetStreamInterfaces(0, 48000);
        config.GetLargestMinBufferFrames();
        if (const MidiStreamerConfiguration* midi = config.GetMidiConfiguration()) {
            EXPECT_EQ(midi->CapturePortNames.size(), midi->NumCapturePorts);
            EXPECT_EQ(midi->CaptureGroupIDs.size(), midi->NumCapturePorts);
            EXPECT_EQ(midi->RenderPortNames.size(), midi->NumRenderPorts);
            EXPECT_EQ(midi->RenderMaxBytesPerSec.size(), midi->NumRenderPorts);
        }
        // Given again, the same bytes keep the configurations.
        const ULONG firstId = audioCount ? config.GetAudioConfigurationAt(0)->ConfigurationID : 0;
        // The same config is initialized a second time. firstId was read beforehand because this
        // call could replace the record it came from, and an equal id afterwards shows that the
        // configuration was kept.
        image.InitializeInto(config, mode, mode != 1);
        if (audioCount == 1) {
            EXPECT_EQ(config.GetAudioConfigurationAt(0)->ConfigurationID, firstId);
        }
    }
}

// The truncation test and the bLength test both run over this list, so a set added here is covered
// by both.
const char* const kFixtures[] = {"zq5100-uac1", "uac2-hs", "midi-only", "render-feedback"};

std::vector<size_t> DescriptorOffsets(const Bytes& block)
{
    std::vector<size_t> offsets;
    // The walk starts behind the 9-byte configuration descriptor, so entry k is the descriptor the
    // parser counts as k + 1. A length below 2 ends it, since the next position could not be
    // trusted.
    for (size_t offset = 9; offset < block.size() && block[offset] >= 2; offset += block[offset])
        offsets.push_back(offset);
    return offsets;
}

} // namespace

TEST(USBAudioDescriptorParserMalformed, EveryTruncationIsReadSafely)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const DeviceImage original = LoadFixture(name);
        for (size_t length = 0; length < original.Configuration.size(); ++length) {
            SCOPED_TRACE(length);
            // wTotalLength still claims the whole set, or is cut to match.
            for (bool adjusted : {false, true}) {
                DeviceImage image = original;
                image.Configuration.resize(length);
                // The total length field occupies bytes 2 and 3, so it can be rewritten only when
                // at least 4 bytes are left.
                if (adjusted && length >= 4) {
                    image.Configuration[2] = uint8_t(length);
                    image.Configuration[3] = uint8_t(length >> 8);
                }
                ExerciseEverything(image);
                DriverConfig config;
                DebugLogCapture quiet;
                image.InitializeInto(config);
                // An empty block is invalid. If the header still claims the full size, or is
                // itself cut below 9 bytes, a problem must be listed. An adjusted cut of 9 bytes
                // or more may fall exactly between two descriptors and form a proper shorter set,
                // so nothing is demanded there.
                if (length == 0) {
                    EXPECT_FALSE(config.IsValid());
                } else if (!adjusted || length < 9) {
                    EXPECT_FALSE(config.GetProblems().empty());
                }
            }
        }
        // The device descriptor has a fixed size, so unlike the configuration block it has no
        // usable shorter form: each cut makes the config invalid.
        for (size_t length = 0; length < original.Device.size(); ++length) {
            DeviceImage image = original;
            image.Device.resize(length);
            ExerciseEverything(image);
            DriverConfig config;
            DebugLogCapture quiet;
            image.InitializeInto(config);
            EXPECT_FALSE(config.IsValid());
        }
    }
}

TEST(USBAudioDescriptorParserMalformed, ATruncatedSetKeepsItsCompleteParts)
{
    // Cut inside the MIDI interface: the audio configuration is whole, and so is
    // the render port whose jacks and endpoint lie before the cut.
    DeviceImage image = LoadFixture("zq5100-uac1");
    // The header is left as it is and still claims 292 bytes, which is the mismatch the last check
    // looks for.
    image.Configuration.resize(260);
    DriverConfig config;
    DebugLogCapture quiet;
    image.InitializeInto(config);
    ASSERT_TRUE(config.HasAudio());
    EXPECT_EQ(config.GetAudioConfiguration()->NumHardwareRenderChannels, 4u);
    EXPECT_EQ(config.GetAudioConfiguration()->NumHardwareCaptureChannels, 4u);
    // The cut drops the capture port alone, so the parser must keep what it has already read
    // instead of giving up the whole MIDI interface.
    EXPECT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_RENDER), 1u);
    EXPECT_EQ(config.GetMidiPortCount(STREAM_DIRECTION_CAPTURE), 0u);
    EXPECT_TRUE(AnyProblemContains(config, "wTotalLength is 292 but only 260 bytes were given"));
}

TEST(USBAudioDescriptorParserMalformed, EveryBadDescriptorLengthIsReadSafely)
{
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const DeviceImage original = LoadFixture(name);
        const std::vector<size_t> offsets = DescriptorOffsets(original.Configuration);
        for (size_t k = 0; k < offsets.size(); ++k) {
            const uint8_t declared = original.Configuration[offsets[k]];
            // A length of 255 reaches far beyond the descriptor, and declared + 1 swallows the
            // first byte of the next one. The shorter lengths make the walk continue in the middle
            // of the descriptor, where data bytes are taken for a length and a type. A 9-byte
            // descriptor gives 4 + 7 = 11 variants.
            std::vector<uint8_t> lengths{0, 1, 255, uint8_t(declared + 1)};
            for (uint8_t shorter = 2; shorter < declared; ++shorter)
                lengths.push_back(shorter);
            for (uint8_t length : lengths) {
                SCOPED_TRACE(testing::Message() << "descriptor " << k + 1 << " bLength " << int(length));
                DeviceImage image = original;
                image.Configuration[offsets[k]] = length;
                ExerciseEverything(image);
                // Other lengths are not checked for a message, because the shifted bytes may
                // happen to form descriptors that look correct.
                if (length < 2) {
                    // bLength 0 or 1 ends the set there, with a message.
                    DriverConfig config;
                    DebugLogCapture quiet;
                    image.InitializeInto(config);
                    // The configuration descriptor and the k descriptors before the damaged one
                    // remain, which makes k + 1.
                    EXPECT_EQ(config.GetDescriptorCount(), static_cast<LONG>(k + 1));
                    EXPECT_TRUE(AnyProblemContains(config, "has bLength"));
                }
            }
        }
    }
}

TEST(USBAudioDescriptorParserMalformed, CountsBeyondTheDescriptorAreClamped)
{
    struct Case {
        const char* fixture;
        size_t offset; // in the configuration block
        uint8_t value;
        const char* problem; // nullptr: nothing to report
    };
    // Each offset is written as the start of a descriptor plus the field's place in it: 108 + 7 is
    // byte 7 of the format descriptor at 108. Rows with nullptr change counts whose wrong value
    // must not be reported as a problem, because the descriptors themselves are still walked by
    // their lengths.
    const Case cases[] = {
        {"zq5100-uac1", 108 + 7, 255, "lists 255 sample rates but holds 2"}, // bSamFreqType of the render format
        {"midi-only", 112 + 3, 255, "lists 255 jacks but holds 2"},          // bNumEmbMIDIJack
        {"midi-only", 36 + 5, 0xFF, "past the end of the configuration block"}, // MS header wTotalLength low byte
        {"midi-only", 36 + 6, 0xFF, "past the end of the configuration block"}, // ... and high byte
        {"zq5100-uac1", 18 + 6, 0xFF, "past the end of the configuration block"}, // AC header wTotalLength (class 1)
        {"uac2-hs", 26 + 7, 0xFF, "past the end of the configuration block"},     // AC header wTotalLength (class 2)
        {"zq5100-uac1", 92 + 4, 255, nullptr},                               // bNumEndpoints of render alt 1
        {"uac2-hs", 9 + 3, 255, nullptr},                                    // bInterfaceCount of the association
        {"zq5100-uac1", 4, 255, nullptr},                                    // bNumInterfaces
        {"render-feedback", 18, 200, "declares 200 bytes"},                  // AC header bLength (baInterfaceNr list)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixture << " offset " << c.offset);
        DeviceImage image = LoadFixture(c.fixture);
        // The offsets are tied to the fixture files; this stops a write past the block if a file
        // becomes shorter.
        ASSERT_LT(c.offset, image.Configuration.size());
        image.Configuration[c.offset] = c.value;
        ExerciseEverything(image);
        DriverConfig config;
        DebugLogCapture capture;
        image.InitializeInto(config);
        // The dump runs before the problems are read, so the expectation also covers anything that
        // it adds to the list.
        config.DumpConfigurations();
        if (c.problem) {
            EXPECT_TRUE(AnyProblemContains(config, c.problem));
        } else {
            EXPECT_TRUE(config.GetProblems().empty()) << config.GetProblems().front();
        }
    }

    // The lying counts change nothing the device really describes.
    DeviceImage rates = LoadFixture("zq5100-uac1");
    rates.Configuration[108 + 7] = 255;
    DeviceImage jacks = LoadFixture("midi-only");
    jacks.Configuration[112 + 3] = 255;
    DeviceImage endpoints = LoadFixture("zq5100-uac1");
    endpoints.Configuration[92 + 4] = 255;
    DriverConfig a, b, c;
    DebugLogCapture capture;
    rates.InitializeInto(a);
    jacks.InitializeInto(b);
    endpoints.InitializeInto(c);
    c.DumpConfigurations();
    EXPECT_EQ(a.GetDiscreteRates(0), (std::vector<ULONG>{44100, 48000}));
    EXPECT_EQ(b.GetMidiPortCount(STREAM_DIRECTION_RENDER), 2u);
    EXPECT_EQ(c.GetStreamInterfaces(0, 0).RenderInterface, 1);
    // Only the third config is dumped. Its setting claims 255 endpoints, yet the marker appears
    // once, so the listing ends at the first endpoint that is not there.
    EXPECT_EQ(CountContaining(capture.Lines(), "<Invalid Endpoint Descriptor!>"), 1u);
}

TEST(USBAudioDescriptorParserMalformed, AFloodOfBrokenDescriptorsIsSummedUp)
{
    // 30000 two-byte "interface descriptors": one problem each would flood the log.
    Bytes flood;
    for (int i = 0; i < 30000; ++i)
        flood.insert(flood.end(), {2, 4});
    // The flood is 60000 bytes, and with the 9-byte header 60009, which still fits the 16-bit
    // total length. A larger flood would wrap that field and test something else.
    DeviceImage image{Device(), Configuration({flood})};
    DriverConfig config;
    DebugLogCapture capture;
    image.InitializeInto(config);
    EXPECT_EQ(config.GetDescriptorCount(), 30001);
    // The list stops at 64 problems plus the closing line, although 30000 descriptors are broken.
    ASSERT_EQ(config.GetProblems().size(), 65u);
    EXPECT_EQ(config.GetProblems().back(), "more problems follow; they are not listed");
    // The log is limited in the same way as the list: one line per listed problem and one for the
    // closing message.
    EXPECT_EQ(capture.Lines().size(), 65u);
}
