/*
 * Checks how the channel groups of a plugged-in test device become KS filter factories, and what
 * happens to those factories on a refresh. The fixture plugs the device in before each test, finds
 * factories by walking the device's children, and reads back the registry values of their
 * interfaces. Later tests build an EndpointDescription by hand to reach cases the test device
 * lacks, such as an S/PDIF output, an older system version or an overlong group name.
 */
#include "Device/Streaming/Driver/AudioFilterFactory.h"

#include "Device/Streaming/Device/ChannelGroupNames.h"
#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Platform/Base/Utf.h"

#include <gtest/gtest.h>

namespace {

using DriverTest::DriverBench;

TEST(ReferenceString, KeepsLettersDigitsAndUnderscoresOfTheFirst27Units)
{
    struct Case {
        std::u16string name;
        std::u16string reference;
    };
    // Letters come out in upper case. The plain space, the slash and the umlaut are dropped, but
    // the no-break space turns into an underscore, so "S/PDIF", no-break space, "out_2O" gives
    // SPDIF_OUT_2O. The alphabet case has 30 units, of which the 26 letters and the first digit
    // remain.
    const Case cases[] = {
        {u"MultichannelO", u"MULTICHANNELO"},
        {u"Line 1/2O", u"LINE12O"},
        {u"Line 3/4I", u"LINE34I"},
        {u"S/PDIF\u00A0out_2O", u"SPDIF_OUT_2O"},
        {u"Ausg\u00E4nge 1-2O", u"AUSGNGE12O"},
        {u"abcdefghijklmnopqrstuvwxyz0123", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        // Zero-filled and longer than the longest case (30 units), so the copied name is always
        // terminated.
        WCHAR name[40] = {};
        std::copy(c.name.begin(), c.name.end(), name);
        EXPECT_EQ(BuildReferenceString(name), c.reference);
    }
}

class AudioFilterFactoryTest : public DriverBench {
protected:
    void SetUp() override
    {
        // The bench must be set up before the device is plugged in; plugging it in creates the
        // factories that the tests count and look up.
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    }
    std::vector<AudioFilterFactory*> Factories()
    {
        std::vector<AudioFilterFactory*> list;
        // Children for which FromFactory gives null are left out, which is why this list has six
        // entries while the audio category also shows the MIDI filter. The order is that of the KS
        // child list, and the refresh test compares it too.
        for (PVOID child = KsGetFirstChild(device); child != nullptr; child = KsGetNextSibling(child))
            if (AudioFilterFactory* factory = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(child)))
                list.push_back(factory);
        return list;
    }
    AudioFilterFactory* Named(std::u16string_view name)
    {
        for (AudioFilterFactory* factory : Factories())
            if (std::u16string_view(factory->Description.Name) == name)
                return factory;
        return nullptr;
    }
    std::vector<uint8_t> InterfaceValue(AudioFilterFactory& factory, const char16_t* name)
    {
        PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(factory.Factory);
        // UNICODE_STRING counts bytes, so the length is halved to get UTF-16 units.
        const std::u16string key = Platform::Ks::DeviceInterfaceKeyPath({link->Buffer, link->Length / 2u}) +
                                   u"\\Device Parameters";
        HANDLE handle = nullptr;
        Platform::RegistryValue value;
        // If the key cannot be opened the result stays empty, and the caller's comparison fails
        // instead of the helper.
        if (NT_SUCCESS(registry.Store().OpenKey(nullptr, key, KEY_READ, Platform::RegistryView::Native,
                                                Platform::RegistryCreate::OpenExisting, nullptr, &handle))) {
            registry.Store().QueryValue(handle, name, value);
            registry.Store().CloseKey(handle);
        }
        return value.data;
    }
    static std::vector<uint8_t> Sz(std::u16string text)
    {
        std::vector<uint8_t> bytes;
        // Gives the bytes of a REG_SZ value: each unit low byte first, with the terminator
        // included. "O" becomes 4F 00 00 00.
        for (char16_t unit : text + u'\0') {
            bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        return bytes;
    }
    static const KSDATARANGE_AUDIO& Range(const KSPIN_DESCRIPTOR_EX& pin, ULONG i)
    {
        // Valid only for pins whose ranges really are KSDATARANGE_AUDIO. The bridge pin's range is
        // a bare 64-byte KSDATARANGE, so the audio fields must not be read from it.
        return *reinterpret_cast<const KSDATARANGE_AUDIO*>(pin.PinDescriptor.DataRanges[i]);
    }
};

TEST_F(AudioFilterFactoryTest, EveryChannelGroupBecomesAPublishedFilter)
{
    struct Expected {
        std::u16string name;
        ULONG firstChannel;
        ULONG channels;
        const GUID* category;
        const GUID* bridgeCategory;
        KSPIN_DATAFLOW streamingFlow;
    };
    const Expected table[] = {
        {u"MultichannelO", 0, 4, &KSCATEGORY_RENDER, &KSNODETYPE_SPEAKER, KSPIN_DATAFLOW_IN},
        {u"Line 1/2O", 0, 2, &KSCATEGORY_RENDER, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_IN},
        {u"Line 3/4O", 2, 2, &KSCATEGORY_RENDER, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_IN},
        {u"MultichannelI", 0, 4, &KSCATEGORY_CAPTURE, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_OUT},
        {u"Line 1/2I", 0, 2, &KSCATEGORY_CAPTURE, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_OUT},
        {u"Line 3/4I", 2, 2, &KSCATEGORY_CAPTURE, &KSNODETYPE_LINE_CONNECTOR, KSPIN_DATAFLOW_OUT},
    };
    ASSERT_EQ(Factories().size(), 6u);
    for (const Expected& e : table) {
        AudioFilterFactory* factory = Named(e.name);
        ASSERT_NE(factory, nullptr) << Platform::Utf16ToUtf8(e.name);
        const KSFILTER_DESCRIPTOR& descriptor = *factory->Descriptor;
        EXPECT_EQ(factory->Description.FirstChannel, e.firstChannel);
        EXPECT_EQ(descriptor.PinDescriptorsCount, 2u);
        EXPECT_EQ(descriptor.Categories[0], KSCATEGORY_AUDIO);
        EXPECT_EQ(descriptor.Categories[1], *e.category);
        EXPECT_EQ(*descriptor.ReferenceGuid, AudioFilterReferenceGuid);
        const KSPIN_DESCRIPTOR_EX& streaming = descriptor.PinDescriptors[0];
        const KSPIN_DESCRIPTOR_EX& bridge = descriptor.PinDescriptors[1];
        EXPECT_EQ(streaming.PinDescriptor.DataFlow, e.streamingFlow);
        EXPECT_EQ(streaming.PinDescriptor.DataRangesCount, 2u);
        EXPECT_EQ(Range(streaming, 0).MaximumChannels, e.channels);
        EXPECT_EQ(Range(streaming, 0).DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
        EXPECT_EQ(Range(streaming, 1).DataRange.Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
        EXPECT_EQ(Range(streaming, 0).MinimumSampleFrequency, 44100u);
        EXPECT_EQ(Range(streaming, 0).MaximumSampleFrequency, 48000u);
        EXPECT_EQ(Range(streaming, 0).MinimumBitsPerSample, 16u);
        EXPECT_EQ(Range(streaming, 0).MaximumBitsPerSample, 32u);
        // Capture pins carry one flag bit more than render pins, 0x10.
        EXPECT_EQ(streaming.Flags, e.streamingFlow == KSPIN_DATAFLOW_OUT ? 0x10011u : 0x10001u);
        EXPECT_EQ(streaming.InstancesPossible, 1u);
        EXPECT_EQ(*bridge.PinDescriptor.Category, *e.bridgeCategory);
        // The bridge pin is named by the factory's own copy of the identifier, so the name does
        // not depend on the description that was passed in.
        EXPECT_EQ(*bridge.PinDescriptor.Name, factory->NameIdValue);
        EXPECT_EQ(bridge.PinDescriptor.Communication, KSPIN_COMMUNICATION_NONE);
        EXPECT_EQ(bridge.PinDescriptor.DataRanges[0]->FormatSize, 64u);
        // The topology: one converter node between the two pins.
        ASSERT_EQ(descriptor.ConnectionsCount, 2u);
        EXPECT_EQ(*descriptor.NodeDescriptors[0].Type, e.streamingFlow == KSPIN_DATAFLOW_OUT ? KSNODETYPE_ADC : KSNODETYPE_DAC);
        // The interface values clients read.
        EXPECT_EQ(InterfaceValue(*factory, u"CLSID"), Sz(KsProxyClsid));
        EXPECT_EQ(InterfaceValue(*factory, u"FriendlyName"), Sz(e.name));
    }
}

TEST_F(AudioFilterFactoryTest, ARefreshOfTheSameConfigurationReusesEveryFactory)
{
    // These are pointers, so the comparison below proves that the same objects survived, not
    // merely equal ones.
    const std::vector<AudioFilterFactory*> before = Factories();
    Context().RefreshAudioFilters();
    EXPECT_EQ(Factories(), before);
    for (AudioFilterFactory* factory : Factories())
        EXPECT_TRUE(factory->Enabled);
    EXPECT_EQ(References(KSCATEGORY_AUDIO).size(), 7u) << "six audio filters and the MIDI filter";
}

TEST_F(AudioFilterFactoryTest, AReusedFactoryTakesTheNewRatesAndChannels)
{
    AudioFilterFactory* line = Named(u"Line 1/2O");
    ASSERT_NE(line, nullptr);
    // A factory counts as free for reuse when Enabled is false; the interface state is switched
    // off as well, so both agree before the new description arrives.
    ASSERT_EQ(KsFilterFactorySetDeviceClassesState(line->Factory, FALSE), STATUS_SUCCESS);
    line->Enabled = false;
    EndpointDescription description = line->Description;
    GUID nameId = line->NameIdValue; // a refresh brings its own copy of the identifier
    description.NameId = &nameId;
    // The rates and the first channel differ from what the factory had (44100 to 48000, channel
    // 0), yet it is still reused: these values are updated, not matched.
    description.MinRate = 32000;
    description.MaxRate = 96000;
    description.FirstChannel = 2;
    description.ChannelCount = 2;
    CreateOrEnableFactory(Context(), description);
    EXPECT_EQ(Factories().size(), 6u);
    EXPECT_TRUE(line->Enabled);
    EXPECT_EQ(line->Description.FirstChannel, 2u);
    // Both the wave format range and the DSOUND range must take the new rates, or clients would
    // see different limits depending on the specifier.
    for (ULONG i = 0; i < 2; ++i) {
        EXPECT_EQ(Range(line->Descriptor->PinDescriptors[0], i).MinimumSampleFrequency, 32000u);
        EXPECT_EQ(Range(line->Descriptor->PinDescriptors[0], i).MaximumSampleFrequency, 96000u);
    }
    // An enabled factory is never taken over: the same endpoint gets a factory of its own.
    CreateOrEnableFactory(Context(), description);
    EXPECT_EQ(Factories().size(), 7u);
}

TEST_F(AudioFilterFactoryTest, SpdifRenderEndpointsHaveANonPcmPinAndTwoNodes)
{
    EndpointDescription description{};
    const GUID nameId = ChannelGroupNames[GROUP_NAME_SPDIF].Id;
    const std::u16string name = u"S/PDIFO";
    std::copy(name.begin(), name.end(), description.Name);
    description.OsVersion = 0x06020000;
    description.ChannelCount = 2;
    description.ChannelKind = 1;
    description.IsSpdifRender = 1;
    description.NameId = &nameId;
    description.MinRate = 44100;
    description.MaxRate = 48000;
    description.Enabled = 1;
    EXPECT_EQ(GetEndpointKind(description), RenderSpdif);
    AudioFilterFactory* factory = AudioFilterFactory::Create(Context(), description);
    ASSERT_NE(factory, nullptr);
    const KSFILTER_DESCRIPTOR& descriptor = *factory->Descriptor;
    // The non-PCM pin takes index 1 and so moves the bridge from index 1, where the other filters
    // have it, to index 2.
    ASSERT_EQ(descriptor.PinDescriptorsCount, 3u);
    const KSPIN_DESCRIPTOR_EX& nonPcm = descriptor.PinDescriptors[1];
    ASSERT_EQ(nonPcm.PinDescriptor.DataRangesCount, 4u);
    EXPECT_EQ(Range(nonPcm, 0).DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL);
    EXPECT_EQ(Range(nonPcm, 3).DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO);
    EXPECT_EQ(Range(nonPcm, 3).DataRange.Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
    EXPECT_EQ(Range(nonPcm, 0).MaximumBitsPerSample, 16u);
    EXPECT_EQ(*descriptor.PinDescriptors[2].PinDescriptor.Category, KSNODETYPE_SPDIF_INTERFACE);
    EXPECT_EQ(descriptor.NodeDescriptorsCount, 2u);
    EXPECT_EQ(*descriptor.NodeDescriptors[1].Type, KSNODETYPE_SPDIF_INTERFACE);
    ASSERT_EQ(descriptor.ConnectionsCount, 4u);
    // The last connection ends at the bridge, so its pin number must follow the bridge's new
    // index.
    EXPECT_EQ(descriptor.Connections[3].ToNodePin, 2u);
    EXPECT_EQ(References(KSCATEGORY_RENDER).back(), u"SPDIFO");

    // Older systems name the bridges by the fixed pin names; a group without channels gets no factory.
    description.OsVersion = 0x05010000;
    // A new name gives the second factory a reference string of its own, SPDIF2O beside SPDIFO.
    const std::u16string other = u"S/PDIF 2O";
    std::copy(other.begin(), other.end(), description.Name);
    AudioFilterFactory* legacy = AudioFilterFactory::Create(Context(), description);
    ASSERT_NE(legacy, nullptr);
    EXPECT_EQ(*legacy->Descriptor->PinDescriptors[2].PinDescriptor.Category, KSNODETYPE_SPEAKER);
    EXPECT_EQ(legacy->Descriptor->PinDescriptors[2].PinDescriptor.Name->Data1, 0x185FEDF7u);
    description.ChannelCount = 0;
    EXPECT_EQ(AudioFilterFactory::Create(Context(), description), nullptr);
}

TEST_F(AudioFilterFactoryTest, LongGroupNamesAreCutTo27Units)
{
    ChannelSet channels;
    channels.GroupCount = 1;
    channels.Groups = {{0, 2}};
    // The name has 30 units and the direction letter would make 31. The first 27 end with the "n"
    // of "name", so the letter is lost. The reference string then also loses the five spaces and
    // has 22 units.
    channels.GroupNames = {u"A very long channel group name"};
    channels.GroupNameIds = {ChannelGroupNames[5].Id};
    channels.Types = {ChannelTypeLine, ChannelTypeLine};
    EndpointDescription description{};
    description.MinRate = description.MaxRate = 48000;
    description.Enabled = 1;
    AddEndpointFilters(Context(), description, channels, true);
    AudioFilterFactory* factory = Named(u"A very long channel group n");
    ASSERT_NE(factory, nullptr) << "the direction letter is cut with the rest";
    EXPECT_EQ(InterfaceValue(*factory, u"FriendlyName"), Sz(u"A very long channel group n"));
    EXPECT_EQ(References(KSCATEGORY_RENDER).back(), u"AVERYLONGCHANNELGROUPN");
}

} // namespace
