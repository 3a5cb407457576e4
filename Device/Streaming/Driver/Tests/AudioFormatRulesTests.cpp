/*
 * Checks which audio formats the filters offer, accept and refuse, on a plugged-in test device
 * with a four-channel output, a stereo output and a stereo input. Formats are built as raw bytes,
 * so that a test can damage single fields, and are sent through four paths: data range
 * intersection, pin creation, a format change on an open pin, and the proposed-format property.
 * Expected rates follow the device's current rate, read once in SetUp. The last test sends
 * requests and buffers that are one byte or one structure too short.
 */
#include "Device/Streaming/Driver/AudioFormatRules.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using DriverTest::DriverBench;
using DriverTest::FakePin;

// A caller's audio range.
KSDATARANGE_AUDIO CallerRange(const GUID& specifier, ULONG channels, ULONG maxBits, ULONG minRate, ULONG maxRate)
{
    KSDATARANGE_AUDIO range{};
    // FormatSize starts as the full 88 bytes of the structure; the intersection test overwrites it
    // to pass a shorter header.
    range.DataRange = {sizeof range, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, specifier};
    range.MaximumChannels = channels;
    range.MinimumBitsPerSample = 8;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

// A wave format in the WAVEFORMATEX layout (or DSOUND's), 104 or 112 bytes.
struct Format {
    std::vector<uint8_t> bytes;
    ULONG size() const { return static_cast<ULONG>(bytes.size()); }
};

Format Wave(USHORT tag, USHORT channels, ULONG rate, USHORT bits, USHORT blockAlign, USHORT extra = 22,
            bool dsound = false, const GUID& sub = KSDATAFORMAT_SUBTYPE_PCM)
{
    // The whole 40-byte WAVEFORMATEXTENSIBLE is written for every tag, even plain PCM with `extra`
    // 0, so the size is 64 + 40 = 104, or 72 + 40 = 112 for DSOUND. `blockAlign` is taken as given
    // and must suit the channels and bits: a 16-bit pair needs 4.
    const size_t offset = dsound ? WaveFormatOffsetDsound : WaveFormatOffsetWaveFormatEx;
    Format format{std::vector<uint8_t>(offset + sizeof(WAVEFORMATEXTENSIBLE))};
    KSDATAFORMAT header{format.size(), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, sub,
                        dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format = {tag, channels, rate, ULONG(blockAlign) * rate, blockAlign, bits, extra};
    wave.wValidBitsPerSample = bits;
    // Stays PCM even when `sub` names another format; `sub` goes into the KSDATAFORMAT header
    // only.
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::memcpy(format.bytes.data(), &header, sizeof header);
    std::memcpy(format.bytes.data() + offset, &wave, sizeof wave);
    return format;
}

class AudioFormatRulesTest : public DriverBench {
protected:
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        multichannel = Open(KSCATEGORY_RENDER, u"MULTICHANNELO");
        line = Open(KSCATEGORY_RENDER, u"LINE12O");
        capture = Open(KSCATEGORY_CAPTURE, u"LINE12I");
        ASSERT_TRUE(multichannel && line && capture);
        // The rate the device runs at now. Formats that should pass are built with it, so the
        // tests do not depend on which rate the bench starts with.
        rate = Context().GetAudioDevice()->GetSampleRate();
    }

public:
    // Public because the case tables form pointers to these members through the base class name,
    // which C++ does not allow for protected members.
    PKSFILTER multichannel = nullptr;
    PKSFILTER line = nullptr;
    PKSFILTER capture = nullptr;
    ULONG rate = 0;
};

TEST_F(AudioFormatRulesTest, IntersectionAnswersTheFormatBothRangesAllow)
{
    struct Case {
        const char* name;
        PKSFILTER AudioFormatRulesTest::*filter;
        KSDATARANGE_AUDIO caller;
        ULONG callerSize;
        ULONG bufferSize;
        NTSTATUS status;
        ULONG size;
        USHORT channels;
        ULONG mask;
        USHORT container;
        USHORT valid;
    };
    const GUID& wfx = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    const GUID& ds = KSDATAFORMAT_SPECIFIER_DSOUND;
    // In bounds in every other respect, so the subformat alone causes the refusal.
    KSDATARANGE_AUDIO notPcm = CallerRange(wfx, 2, 32, 8000, 192000);
    notPcm.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    KSDATARANGE_AUDIO none = CallerRange(KSDATAFORMAT_SPECIFIER_NONE, 2, 32, 8000, 192000);
    using T = AudioFormatRulesTest;
    // A buffer size of 0 asks for the needed size and gets STATUS_BUFFER_OVERFLOW with 64, 104 or
    // 112. With room for the answer, up to 8 channels on the four-channel pin gives 4 with mask 0,
    // and up to 2 gives a pair with mask 3. A limit of 24 bits still gives a 32-bit container with
    // 24 valid bits, while a limit of 16 gives 16 in 16. A limit of one channel matches nothing.
    const Case cases[] = {
        {"size query, none", &T::multichannel, none, 88, 0, STATUS_BUFFER_OVERFLOW, 64, 0, 0, 0, 0},
        {"size query, wave format", &T::multichannel, CallerRange(wfx, 8, 32, 8000, 192000), 88, 0, STATUS_BUFFER_OVERFLOW, 104, 0, 0, 0, 0},
        {"size query, dsound", &T::multichannel, CallerRange(ds, 8, 32, 8000, 192000), 88, 0, STATUS_BUFFER_OVERFLOW, 112, 0, 0, 0, 0},
        {"buffer one byte short", &T::multichannel, CallerRange(wfx, 8, 32, 8000, 192000), 88, 103, STATUS_BUFFER_TOO_SMALL, 0, 0, 0, 0, 0},
        {"not PCM", &T::multichannel, notPcm, 88, 104, STATUS_INVALID_PARAMETER, 0, 0, 0, 0, 0},
        {"none is copied", &T::multichannel, none, 88, 64, STATUS_SUCCESS, 64, 0, 0, 0, 0},
        {"1 to 8 channels on 4", &T::multichannel, CallerRange(wfx, 8, 32, 8000, 192000), 88, 104, STATUS_SUCCESS, 104, 4, 0, 32, 24},
        {"up to 2 channels", &T::multichannel, CallerRange(wfx, 2, 32, 8000, 192000), 88, 104, STATUS_SUCCESS, 104, 2, 3, 32, 24},
        {"24 bits at most", &T::line, CallerRange(wfx, 2, 24, 8000, 192000), 88, 104, STATUS_SUCCESS, 104, 2, 3, 32, 24},
        {"16 bits at most", &T::line, CallerRange(ds, 2, 16, 8000, 192000), 88, 112, STATUS_SUCCESS, 112, 2, 3, 16, 16},
        {"capture pair", &T::capture, CallerRange(wfx, 2, 32, 8000, 192000), 88, 104, STATUS_SUCCESS, 104, 2, 3, 32, 24},
        {"fewer channels than the pin's", &T::multichannel, CallerRange(wfx, 1, 32, 8000, 192000), 88, 104, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
        {"rates that do not meet", &T::line, CallerRange(wfx, 2, 32, 96000, 192000), 88, 104, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
        {"a header without audio bounds", &T::line, CallerRange(wfx, 2, 32, 8000, 192000), 64, 104, STATUS_NO_MATCH, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        KSDATARANGE_AUDIO caller = c.caller;
        // The size inside the header must agree with the size passed to the call, so both come
        // from `callerSize`.
        caller.DataRange.FormatSize = c.callerSize;
        // Larger than any answer and filled with 0xEE, so a field left unwritten shows up: the
        // expected channel mask 0, for example, has to be stored by the code under test.
        std::vector<uint8_t> buffer(120, 0xEE);
        ULONG size = 0;
        const NTSTATUS status = Platform::Ks::IntersectDataRange(this->*c.filter, 0, &caller, c.callerSize,
                                                                 buffer.data(), c.bufferSize, &size);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
        // Refusals, size queries and the copied 64-byte range hold no wave format to look at.
        if (status != STATUS_SUCCESS || c.size < 104)
            continue;
        KSDATAFORMAT header;
        std::memcpy(&header, buffer.data(), sizeof header);
        EXPECT_EQ(header.FormatSize, c.size) << c.name;
        EXPECT_EQ(header.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) << c.name;
        const size_t offset = c.size == 112 ? WaveFormatOffsetDsound : WaveFormatOffsetWaveFormatEx;
        WAVEFORMATEXTENSIBLE wave;
        std::memcpy(&wave, buffer.data() + offset, sizeof wave);
        EXPECT_EQ(wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE) << c.name;
        EXPECT_EQ(wave.Format.nChannels, c.channels) << c.name;
        EXPECT_EQ(wave.dwChannelMask, c.mask) << c.name;
        EXPECT_EQ(wave.Format.wBitsPerSample, c.container) << c.name;
        EXPECT_EQ(wave.wValidBitsPerSample, c.valid) << c.name;
        EXPECT_EQ(wave.Format.nSamplesPerSec, rate) << c.name;
        // For four channels in 32-bit containers this is 32 / 8 * 4 = 16 bytes per frame, and the
        // average below is 16 times the rate.
        EXPECT_EQ(wave.Format.nBlockAlign, c.container / 8 * c.channels) << c.name;
        EXPECT_EQ(wave.Format.nAvgBytesPerSec, ULONG(wave.Format.nBlockAlign) * rate) << c.name;
        // The bytes that WAVEFORMATEXTENSIBLE adds to WAVEFORMATEX: 40 - 18 = 22.
        EXPECT_EQ(wave.Format.cbSize, 22) << c.name;
    }
}

TEST_F(AudioFormatRulesTest, ALockedRateMustLieInTheCallersRange)
{
    FakePin running;
    running.running = true;
    // The running pin sits on the stereo filter while the ranges below go to the multichannel one,
    // which shows that the lock holds for the whole device. The filter keeps only the pointer, so
    // the pin must be removed again before it goes out of scope.
    StreamFilter::FromFilter(line)->AddRenderPin(&running);
    ASSERT_TRUE(Context().IsRateLocked());
    // The other end of the pins' 44100 to 48000 range. Without the lock this rate would be
    // allowed, so the refusal can only come from the lock.
    const ULONG other = rate == 48000 ? 44100 : 48000;
    KSDATARANGE_AUDIO excluding = CallerRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 32, other, other);
    KSDATARANGE_AUDIO including = CallerRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 32, rate, rate);
    std::vector<uint8_t> buffer(104);
    ULONG size = 0;
    EXPECT_EQ(Platform::Ks::IntersectDataRange(multichannel, 0, &excluding, sizeof excluding, buffer.data(), 104, &size),
              STATUS_NO_MATCH);
    EXPECT_EQ(Platform::Ks::IntersectDataRange(multichannel, 0, &including, sizeof including, buffer.data(), 104, &size),
              STATUS_SUCCESS);
    StreamFilter::FromFilter(line)->RemoveRenderPin(&running);
    EXPECT_FALSE(Context().IsRateLocked());
}

TEST_F(AudioFormatRulesTest, PinFormatsAreCheckedAtCreationAndChange)
{
    struct Case {
        const char* name;
        PKSFILTER AudioFormatRulesTest::*filter;
        Format format;
        NTSTATUS status;
    };
    using T = AudioFormatRulesTest;
    Format shortExtra = Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 16, 4);
    shortExtra.bytes.resize(64 + 18); // declares 22 extra bytes it does not carry
    // The header has to state the shortened size, 64 + 18 = 82. Header and buffer then agree, and
    // what remains wrong is the declared 22 extra bytes.
    const ULONG size82 = 82;
    std::memcpy(shortExtra.bytes.data(), &size82, 4);
    // The four-channel pin takes 4 channels but not 3. A 32-bit container passes, while samples
    // packed into 3 bytes (block align 6 for a pair) do not. DSOUND is accepted for render only,
    // although capture pins list a DSOUND range as well.
    const Case cases[] = {
        {"16-bit pair", &T::line, Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0), STATUS_SUCCESS},
        {"32-bit container", &T::line, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 32, 8), STATUS_SUCCESS},
        {"packed 24-bit", &T::line, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 24, 6), STATUS_NO_MATCH},
        {"all four channels", &T::multichannel, Wave(WAVE_FORMAT_EXTENSIBLE, 4, rate, 32, 16), STATUS_SUCCESS},
        {"three channels", &T::multichannel, Wave(WAVE_FORMAT_EXTENSIBLE, 3, rate, 32, 12), STATUS_NO_MATCH},
        {"no channels", &T::line, Wave(WAVE_FORMAT_EXTENSIBLE, 0, rate, 32, 8), STATUS_NO_MATCH},
        {"a rate outside the range", &T::line, Wave(WAVE_FORMAT_EXTENSIBLE, 2, 96000, 32, 8), STATUS_NO_MATCH},
        {"8 bits", &T::line, Wave(WAVE_FORMAT_PCM, 2, rate, 8, 2, 0), STATUS_NO_MATCH},
        {"render through dsound", &T::line, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 16, 4, 22, true), STATUS_SUCCESS},
        {"capture through dsound", &T::capture, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 16, 4, 22, true), STATUS_NO_MATCH},
        {"capture pair", &T::capture, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 32, 8), STATUS_SUCCESS},
        {"extra bytes past the format", &T::line, shortExtra, STATUS_NO_MATCH},
    };
    for (const Case& c : cases) {
        PKSPIN pin = nullptr;
        EXPECT_EQ(Platform::Ks::CreatePin(this->*c.filter, 0, c.format.bytes.data(), c.format.size(), &pin), c.status)
            << c.name;
        // A refused creation leaves `pin` null. An accepted pin must be closed at once, because a
        // streaming pin has one possible instance and the next case on the same filter needs it.
        if (pin != nullptr)
            Platform::Ks::ClosePin(pin);
    }

    PKSPIN pin = nullptr;
    const Format pair = Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 16, 4);
    const Format wide = Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 32, 8);
    ASSERT_EQ(Platform::Ks::CreatePin(line, 0, pair.bytes.data(), pair.size(), &pin), STATUS_SUCCESS);
    // The state is set directly instead of through a transition. The same format is refused in
    // KSSTATE_RUN and accepted in KSSTATE_STOP, so the state alone decides.
    pin->DeviceState = KSSTATE_RUN;
    EXPECT_EQ(Platform::Ks::SetPinDataFormat(pin, wide.bytes.data(), wide.size()), STATUS_INVALID_DEVICE_STATE);
    pin->DeviceState = KSSTATE_STOP;
    EXPECT_EQ(Platform::Ks::SetPinDataFormat(pin, wide.bytes.data(), wide.size()), STATUS_SUCCESS);
    // Closed before the stop query, so that the refusal below cannot come from an instance still
    // in use.
    Platform::Ks::ClosePin(pin);

    // A device that is not started takes no format.
    Passive([&] { return host->QueryStop(device); });
    // This format opened a pin a few steps earlier; only the device state has changed.
    EXPECT_EQ(Platform::Ks::CreatePin(line, 0, pair.bytes.data(), pair.size(), &pin), STATUS_INSUFFICIENT_RESOURCES);
    // Takes the device out of the pending stop again before the fixture is torn down.
    host->CancelStop(device);
}

// A proposed-format request: a KSP_PIN for `pin`, then the format.
NTSTATUS Propose(PKSFILTER filter, ULONG pin, std::vector<uint8_t> format, size_t requestSize = sizeof(KSP_PIN),
                 ULONG* returned = nullptr)
{
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}, pin, 0};
    std::vector<uint8_t> requestBytes(requestSize);
    // A `requestSize` below sizeof(KSP_PIN) cuts the request off, and a larger one pads it with
    // zeros. With 24 only the KSPROPERTY remains and the pin number is missing.
    std::memcpy(requestBytes.data(), &request, std::min(requestSize, sizeof request));
    ULONG ignored = 0;
    return Platform::Ks::PropertyRequest(filter, requestBytes, format, returned ? returned : &ignored);
}

TEST_F(AudioFormatRulesTest, ProposedFormatsFollowThePinsChannelsAndTheRate)
{
    Format notAudio = Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0);
    // Byte 16 is the first byte of MajorFormat, so the format no longer claims to be audio.
    notAudio.bytes[16] ^= 0xFF;
    Format wrongAverage = Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0);
    // Offset 8 in WAVEFORMATEX is nAvgBytesPerSec. Flipping its lowest bit makes it one too large,
    // 192001 instead of 192000 at 48000 Hz.
    wrongAverage.bytes[64 + 8] ^= 0x01;
    // Six channels are refused at full size, as the table shows. With a stated size of 70 the same
    // bytes are accepted, so the wave fields are not judged below 82, which is the header plus a
    // WAVEFORMATEX.
    Format small = Wave(WAVE_FORMAT_PCM, 6, rate, 16, 12, 0);
    const ULONG seventy = 70;
    std::memcpy(small.bytes.data(), &seventy, 4);
    Format oversized = Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0);
    // Far more than the 104 bytes that are really sent.
    const ULONG huge = 4096;
    std::memcpy(oversized.bytes.data(), &huge, 4);
    struct Case {
        const char* name;
        ULONG pin;
        Format format;
        NTSTATUS status;
    };
    // All cases go to the multichannel filter. Its streaming pin takes PCM pairs and extensible
    // formats with its own four channels, but not three. Pin 1 is the bridge and has no channel
    // count to compare with; the filter has two pins, so 9 is out of range.
    const Case cases[] = {
        {"PCM pair", 0, Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0), STATUS_SUCCESS},
        {"PCM with six channels", 0, Wave(WAVE_FORMAT_PCM, 6, rate, 16, 12, 0), STATUS_NO_MATCH},
        {"extensible with the pin's channels", 0, Wave(WAVE_FORMAT_EXTENSIBLE, 4, rate, 32, 16), STATUS_SUCCESS},
        {"extensible with three channels", 0, Wave(WAVE_FORMAT_EXTENSIBLE, 3, rate, 32, 12), STATUS_NO_MATCH},
        {"24 bits", 0, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 24, 6), STATUS_NO_MATCH},
        {"average bytes that do not add up", 0, wrongAverage, STATUS_NO_MATCH},
        {"not audio", 0, notAudio, STATUS_NO_MATCH},
        {"a format size below 82", 0, small, STATUS_SUCCESS},
        {"a format size past the buffer", 0, oversized, STATUS_NO_MATCH},
        {"the bridge pin has no channel count", 1, Wave(WAVE_FORMAT_EXTENSIBLE, 2, rate, 16, 4), STATUS_SUCCESS},
        {"a pin that does not exist", 9, Wave(WAVE_FORMAT_EXTENSIBLE, 4, rate, 32, 16), STATUS_NO_MATCH},
        {"non-PCM on a line filter", 0, Wave(0x0092, 2, rate, 16, 4, 22, false, KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL),
         STATUS_NO_MATCH},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Propose(multichannel, c.pin, c.format.bytes), c.status) << c.name;
}

TEST_F(AudioFormatRulesTest, ShortFilterRequestsNeverReachTheirHandlers)
{
    ULONG returned = 0;
    const Format pair = Wave(WAVE_FORMAT_PCM, 2, rate, 16, 4, 0);
    EXPECT_EQ(Propose(line, 0, pair.bytes, 24), STATUS_INVALID_BUFFER_SIZE) << "a KSPROPERTY where a KSP_PIN belongs";
    // One byte less than the 82 that a header and a WAVEFORMATEX need. The empty buffer below
    // counts as a size query instead and is told that number.
    EXPECT_EQ(Propose(line, 0, std::vector<uint8_t>(pair.bytes.begin(), pair.bytes.begin() + 81)), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(Propose(line, 0, {}, sizeof(KSP_PIN), &returned), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(returned, 82u);

    KSPROPERTY component{KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, KSPROPERTY_TYPE_GET};
    std::vector<uint8_t> request(sizeof component);
    std::memcpy(request.data(), &component, sizeof component);
    // One byte less than a KSCOMPONENTID, which takes 72.
    std::vector<uint8_t> shortData(71);
    EXPECT_EQ(Platform::Ks::PropertyRequest(line, request, shortData, &returned), STATUS_BUFFER_TOO_SMALL);
    // Request and data are both one byte short here. The status is the one for the request, so its
    // length is checked first.
    EXPECT_EQ(Platform::Ks::PropertyRequest(line, std::span(request).first(23), shortData, &returned),
              STATUS_INVALID_BUFFER_SIZE);
    std::vector<uint8_t> data(72);
    ASSERT_EQ(Platform::Ks::PropertyRequest(line, request, data, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 72u);
    KSCOMPONENTID id;
    std::memcpy(&id, data.data(), sizeof id);
    EXPECT_EQ(id.Product, (GUID{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}}));
    EXPECT_EQ(id.Version, 0x00070000u);
    EXPECT_EQ(id.Revision, 3504u);
    // A set that only has a set handler refuses a get.
    KSP_PIN getRequest{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_GET}, 0, 0};
    std::vector<uint8_t> getBytes(sizeof getRequest);
    std::memcpy(getBytes.data(), &getRequest, sizeof getRequest);
    std::vector<uint8_t> format = pair.bytes;
    // Request and buffer are both long enough, so the refusal comes from the missing get handler
    // and not from a size check.
    EXPECT_EQ(Platform::Ks::PropertyRequest(line, getBytes, format, &returned), STATUS_INVALID_DEVICE_REQUEST);

    // The format-change event takes a whole KSEVENTDATA.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KSEVENTDATA eventData{KSEVENTF_EVENT_OBJECT, 0, &event, {}};
    const std::span<const uint8_t> eventBytes(reinterpret_cast<const uint8_t*>(&eventData), sizeof eventData);
    PKSEVENT_ENTRY entry = nullptr;
    const KSEVENT formatChange{KSEVENTSETID_PinCapsChange, KSEVENT_PINCAPS_FORMATCHANGE, KSEVENT_TYPE_ENABLE};
    // One byte less than the 32 of a KSEVENTDATA.
    EXPECT_EQ(Platform::Ks::EnableEvent(line, formatChange, eventBytes.first(31), &entry), STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(Platform::Ks::EnableEvent(line, formatChange, eventBytes, &entry), STATUS_SUCCESS);
    // The entry refers to an event on this stack, so it has to be disabled before the test
    // returns.
    Platform::Ks::DisableEvent(line, entry);
}

} // namespace
