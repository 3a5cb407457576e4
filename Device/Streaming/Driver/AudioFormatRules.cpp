/*
 * Decides which audio formats the filter's pins offer and accept. IntersectFormat builds one
 * concrete PCM format from a caller's range and a pin's range, ProposeDataFormat judges a format
 * without changing any stream, and CheckDataFormat judges the format of an actual pin and, on a
 * format change, has that pin store it. They share the small readers at the top, which copy
 * records into locals before their fields are used. The answers depend on the device's present
 * rate and streaming state, so the same format can pass at one moment and fail at the next.
 */
#include "Device/Streaming/Driver/AudioFormatRules.h"

#include <algorithm>
#include <cstring>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/WavePin.h"

namespace {

// Bounds the retries in CurrentRate, so a configuration that keeps changing ends in a refusal
// instead of an endless loop.
constexpr ULONG RateAttempts = 16;

// The registered multimedia manufacturer identifier in its GUID form (the
// "unmapped" identifier: the product is not registered under a maker here).
constexpr GUID ManufacturerGuid{0xD5A47FA7 + 0xFFFF, 0x6D98, 0x11D1, {0xA2, 0x1A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Copies a full KSDATARANGE_AUDIO, so the caller must first have checked that FormatSize covers
// one. The copy also spares the callers any assumption about the range's alignment.
KSDATARANGE_AUDIO ReadAudioRange(const KSDATARANGE* range)
{
    KSDATARANGE_AUDIO audio;
    std::memcpy(&audio, range, sizeof audio);
    return audio;
}

// The rate at the device's current index, read from a configuration copy
// that has the same identifier as the index (both change together). False
// when no consistent pair was seen or the index lies outside the list.
bool CurrentRate(DeviceContext& context, ULONG& rate)
{
    ClientEndpointManager* manager = context.GetEndpointManager();
    AudioDevice* device = context.GetAudioDevice();
    if (manager == nullptr || device == nullptr)
        return false;
    for (ULONG attempt = 0; attempt < RateAttempts; ++attempt) {
        AudioStreamerConfiguration caps;
        manager->GetStreamCaps(caps);
        ULONG configurationID = 0;
        const ULONG index = device->GetCurrentRateIndex(&configurationID);
        // The list and the index come from two separate calls, and a refresh may fall between
        // them. An index applied to another configuration's list would name the wrong rate, so
        // both are read again.
        if (caps.ConfigurationID != configurationID)
            continue;
        if (index >= caps.SampleRates.size())
            return false;
        rate = caps.SampleRates[index];
        return true;
    }
    return false;
}

bool IsNonPcm(const GUID& subFormat)
{
    return subFormat == KSDATAFORMAT_SUBTYPE_IEC61937_DOLBY_DIGITAL || subFormat == KSDATAFORMAT_SUBTYPE_IEC61937_WMA_PRO;
}

// The wave format of a WAVEFORMATEX or DSOUND format, when the format's
// bytes hold it and the extra bytes it declares.
std::optional<WAVEFORMATEX> ReadWaveFormat(std::span<const uint8_t> format, const KSDATAFORMAT& header)
{
    // The wave format lies further into a DSOUND format than into a plain one, so the specifier
    // picks the offset. Callers admit just these two specifiers before relying on the result.
    const size_t offset = header.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND ? WaveFormatOffsetDsound
                                                                             : WaveFormatOffsetWaveFormatEx;
    std::optional<WAVEFORMATEX> wave = Platform::Ks::ReadRecord<WAVEFORMATEX>(format, offset);
    // The test for a value comes first because the subtraction relies on the record having fitted.
    // For an extensible format cbSize is 22, so at least 22 bytes must follow the WAVEFORMATEX.
    if (wave && format.size() - offset - sizeof(WAVEFORMATEX) < wave->cbSize)
        return std::nullopt;
    return wave;
}

} // namespace

const KSCOMPONENTID AudioComponentId{
    ManufacturerGuid,
    {0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}},
    GUID_NULL,
    GUID_NULL,
    0x00070000,
    3504,
};

// Answers in two steps: a call with a zero buffer size learns the size needed, and a second call
// receives the format. The direction plays no part in the result, so capture and render pins with
// equal ranges get equal answers.
NTSTATUS IntersectFormat(bool capture, PVOID filter, PIRP, KSP_PIN*, PKSDATARANGE callerRange,
                         PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize)
{
    (void)capture;
    KSDATAFORMAT caller;
    std::memcpy(&caller, callerRange, sizeof caller);

    ULONG answerSize = sizeof(KSDATAFORMAT);
    const bool none = caller.Specifier == KSDATAFORMAT_SPECIFIER_NONE;
    const bool dsound = caller.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
    // The comparison is exact, so a wildcard major format or subformat is refused here. Any
    // specifier other than none and DSOUND is answered with the WAVEFORMATEX layout.
    if (!none) {
        if (caller.MajorFormat != KSDATAFORMAT_TYPE_AUDIO || caller.SubFormat != KSDATAFORMAT_SUBTYPE_PCM)
            return STATUS_INVALID_PARAMETER;
        answerSize = dsound ? sizeof(KSDATAFORMAT_DSOUND_EXTENSIBLE) : sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
    }
    // The size query is answered before ranges, rate or channels are looked at. Success in
    // learning the size therefore does not promise a match on the second call.
    if (bufferSize == 0) {
        *dataSize = answerSize;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < answerSize)
        return STATUS_BUFFER_TOO_SMALL;
    // With no specifier there is no wave format to negotiate, so the caller's own header is the
    // whole answer and the device is not consulted.
    if (none) {
        std::memcpy(data, &caller, sizeof caller);
        *dataSize = answerSize;
        return STATUS_SUCCESS;
    }
    // The caller's audio bounds are read only when its range holds them.
    if (caller.FormatSize < sizeof(KSDATARANGE_AUDIO) || descriptorRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_NO_MATCH;
    const KSDATARANGE_AUDIO theirs = ReadAudioRange(callerRange);
    const KSDATARANGE_AUDIO ours = ReadAudioRange(descriptorRange);

    DeviceContext* context = DeviceContext::FromObject(filter);
    if (context == nullptr || context->GetAudioDevice() == nullptr)
        return STATUS_NO_MATCH;
    AudioDevice& device = *context->GetAudioDevice();
    ULONG rate = 0;
    // With the rate locked, the device's rate is the one candidate: it is offered as it is or the
    // request fails, never clamped into the caller's range.
    if (context->IsRateLocked()) {
        rate = device.GetSampleRate();
        if (rate < theirs.MinimumSampleFrequency || rate > theirs.MaximumSampleFrequency)
            return STATUS_NO_MATCH;
    } else {
        // The current rate is moved to the nearest bound of the common range. With the device at
        // 96000, a caller range of 44100 to 48000 and a pin range of 44100 to 192000, lo is 44100
        // and hi is 48000, so 48000 is offered if the device can run at it.
        const ULONG lo = std::max(theirs.MinimumSampleFrequency, ours.MinimumSampleFrequency);
        const ULONG hi = std::min(theirs.MaximumSampleFrequency, ours.MaximumSampleFrequency);
        if (!CurrentRate(*context, rate))
            return STATUS_NO_MATCH;
        if (rate < lo)
            rate = lo;
        else if (rate > hi)
            rate = hi;
        if (device.CanSampleRate(rate) != 1)
            return STATUS_NO_MATCH;
    }
    // Ranges that do not overlap leave lo above hi, and the clamp then yields a rate outside one
    // of them. A caller limit of 22050 against a pin minimum of 44100 is turned away here.
    if (ours.MinimumSampleFrequency > theirs.MaximumSampleFrequency ||
        ours.MaximumSampleFrequency < theirs.MinimumSampleFrequency)
        return STATUS_NO_MATCH;

    // The answer is either stereo or the pin's full channel count, nothing between. For an
    // 8-channel pin, a caller maximum of 2 gives 2 channels with mask 3 (front left and right), a
    // maximum of 8 gives 8 with no speaker positions, and a maximum of 6 gives 8, which the next
    // test refuses.
    const ULONG m = std::min(theirs.MaximumChannels, ours.MaximumChannels);
    const USHORT channels = static_cast<USHORT>(m == 2 ? 2 : ours.MaximumChannels);
    const ULONG mask = m == 2 ? 3 : 0;
    // An answer the caller's own range does not allow is no answer.
    if (channels == 0 || channels > theirs.MaximumChannels)
        return STATUS_NO_MATCH;

    // Anything above 16 bits becomes 24 valid bits in a 32-bit container. A caller maximum of 24
    // against a pin maximum of 32 gives bits 24, container 32 and valid 24. A caller maximum of 8
    // gives 16 and 16, which the caller's bounds then reject.
    const ULONG bits = std::min(theirs.MaximumBitsPerSample, ours.MaximumBitsPerSample);
    const USHORT container = bits > 16 ? 32 : 16;
    const USHORT valid = bits > 16 ? 24 : 16;
    // The bounds are cut to 16 bits for the comparison, so an unlimited maximum of 0xFFFFFFFF
    // becomes 65535 and still admits every sample size used here.
    auto within = [](USHORT value, const KSDATARANGE_AUDIO& range) {
        return value >= static_cast<USHORT>(range.MinimumBitsPerSample) &&
               value <= static_cast<USHORT>(range.MaximumBitsPerSample);
    };
    // The pin's range bounds the container; the caller's bounds the bits it
    // will read, so that a caller of at most 24 bits gets them in 32.
    if (!within(valid, theirs) || !within(container, ours))
        return STATUS_NO_MATCH;

    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = channels;
    wave.Format.nSamplesPerSec = rate;
    // Block and byte rate follow from the container, not from the valid bits: stereo in 32 bits
    // gives 8 bytes a block, and at 48000 that is 384000 bytes a second.
    wave.Format.nBlockAlign = static_cast<USHORT>(container / 8 * channels);
    wave.Format.nAvgBytesPerSec = wave.Format.nBlockAlign * rate;
    wave.Format.wBitsPerSample = container;
    wave.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    wave.wValidBitsPerSample = valid;
    wave.dwChannelMask = mask;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    KSDATAFORMAT header{};
    header.FormatSize = answerSize;
    header.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    header.Specifier = dsound ? KSDATAFORMAT_SPECIFIER_DSOUND : KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    if (dsound) {
        // The answer is assembled in a zeroed local and copied out whole, so fields not set here
        // reach the caller as zero and the output buffer needs no particular alignment.
        KSDATAFORMAT_DSOUND_EXTENSIBLE answer{};
        answer.DataFormat = header;
        answer.WaveFormat = wave;
        std::memcpy(data, &answer, sizeof answer);
    } else {
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE answer{};
        answer.DataFormat = header;
        answer.WaveFormat = wave;
        std::memcpy(data, &answer, sizeof answer);
    }
    *dataSize = answerSize;
    return STATUS_SUCCESS;
}

// The callback signature has no place for a direction, so each direction has its own entry point.
NTSTATUS IntersectFormatCapture(PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                                PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize)
{
    return IntersectFormat(true, filter, irp, pin, callerRange, descriptorRange, bufferSize, data, dataSize);
}

NTSTATUS IntersectFormatRender(PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                               PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize)
{
    return IntersectFormat(false, filter, irp, pin, callerRange, descriptorRange, bufferSize, data, dataSize);
}

// Runs both for a pin being made (no old format) and for a format change on an existing pin. The
// tests go from device state through header and wave format to the rate, and the one step that
// alters the pin comes last, so a refused format leaves the pin as it was.
NTSTATUS CheckDataFormat(bool capture, PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID, const KSDATARANGE* matchedRange)
{
    DeviceContext* context = DeviceContext::FromObject(pin);
    if (context == nullptr || !context->IsDeviceReady() || context->IsBusy() || context->GetState() != Started)
        return STATUS_INSUFFICIENT_RESOURCES;
    AudioDevice& device = *context->GetAudioDevice();
    if (device.GetDeviceFlag())
        return STATUS_NO_MATCH;

    const std::span<const uint8_t> format = Platform::Ks::FormatBytes(pin->ConnectionFormat, pin->ConnectionFormat->FormatSize);
    if (format.empty() || matchedRange == nullptr || matchedRange->FormatSize < sizeof(KSDATARANGE_AUDIO))
        return STATUS_NO_MATCH;
    KSDATAFORMAT header;
    std::memcpy(&header, format.data(), sizeof header);
    const bool waveFormatEx = header.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    const bool dsound = header.Specifier == KSDATAFORMAT_SPECIFIER_DSOUND;
    const bool pcm = header.SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
    if (!(waveFormatEx || dsound) || !(pcm || IsNonPcm(header.SubFormat)))
        return STATUS_NO_MATCH;
    // A non-PCM stream does not share the device: it is refused while ASIO or a pin is streaming.
    if (!pcm && (context->IsAsioStreaming() || context->IsPinStreaming()))
        return STATUS_NO_MATCH;
    // Capture is narrower than render: PCM in the WAVEFORMATEX layout, with neither DSOUND nor
    // non-PCM.
    if (capture && !(pcm && waveFormatEx))
        return STATUS_NO_MATCH;

    const std::optional<WAVEFORMATEX> wave = ReadWaveFormat(format, header);
    if (!wave)
        return STATUS_NO_MATCH;
    const KSDATARANGE_AUDIO range = ReadAudioRange(matchedRange);
    if (wave->wBitsPerSample < range.MinimumBitsPerSample || wave->wBitsPerSample > range.MaximumBitsPerSample ||
        wave->nSamplesPerSec < range.MinimumSampleFrequency || wave->nSamplesPerSec > range.MaximumSampleFrequency)
        return STATUS_NO_MATCH;
    if (pcm) {
        // Must precede the division below, which would otherwise divide by zero.
        if (wave->nChannels == 0)
            return STATUS_NO_MATCH;
        // Packed 24-bit samples (3 or 6 bytes) are not carried; neither is an empty block.
        const ULONG bytesPerSample = wave->nBlockAlign / wave->nChannels;
        // Stereo blocks of 6 bytes give 3 and are refused, while blocks of 8 give 4 and pass. The
        // division rounds down, so a block smaller than its channel count gives 0 and is refused
        // as well.
        if (bytesPerSample % 3 == 0)
            return STATUS_NO_MATCH;
        // Matches what IntersectFormat offers: the pin's full channel count or stereo.
        if (wave->nChannels != range.MaximumChannels && wave->nChannels != 2)
            return STATUS_NO_MATCH;
        if (!capture && wave->wBitsPerSample < 16)
            return STATUS_NO_MATCH;
    } else if (wave->nBlockAlign != 4 || wave->wBitsPerSample != 16 || wave->nChannels != 2) {
        // Non-PCM data travels in the shape of 16-bit stereo, whose block is 2 channels of 2
        // bytes, hence 4.
        return STATUS_NO_MATCH;
    }
    // The pin is being made or is stopped: it holds no rate of its own.
    if (!context->MayStreamAt(nullptr, wave->nSamplesPerSec))
        return STATUS_NO_MATCH;
    // A pin being made has no earlier format to replace, so the stopped-state test and the stored
    // copy below do not concern it.
    if (oldFormat == nullptr)
        return STATUS_SUCCESS;
    // A new format is taken only while the pin is stopped; the layer keeps it on success.
    if (pin->DeviceState != KSSTATE_STOP)
        return STATUS_INVALID_DEVICE_STATE;
    // The pin streams from its own copy of the format (sample size, channels,
    // rate): the next start must use the new one, so a copy that cannot be
    // made refuses the change and the old format stays in force.
    WavePin* stopped = WavePin::FromPin(pin);
    // A pin without a WavePin object has no copy to renew, and the change is accepted as it
    // stands.
    if (stopped != nullptr && stopped->StoreFormat() == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    return STATUS_SUCCESS;
}

NTSTATUS CheckDataFormatCapture(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes, const KSDATARANGE* matchedRange,
                                const void*)
{
    return CheckDataFormat(true, pin, oldFormat, oldAttributes, matchedRange);
}

NTSTATUS CheckDataFormatRender(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes, const KSDATARANGE* matchedRange,
                               const void*)
{
    return CheckDataFormat(false, pin, oldFormat, oldAttributes, matchedRange);
}

// The request and the header are copied at full size before any length is compared, so the
// property's entry must demand at least a KSP_PIN and a KSDATAFORMAT. Success means just that the
// format would be acceptable now; nothing is stored or reserved.
NTSTATUS ProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (filter == nullptr || filter->Context == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    KSP_PIN pinRequest;
    std::memcpy(&pinRequest, request, sizeof pinRequest);
    KSDATAFORMAT header;
    std::memcpy(&header, data, sizeof header);
    // The format never reaches past the buffer it came in.
    if (header.FormatSize > length)
        return STATUS_NO_MATCH;
    const std::span<const uint8_t> format(static_cast<const uint8_t*>(data), header.FormatSize);
    if (header.MajorFormat != KSDATAFORMAT_TYPE_AUDIO)
        return STATUS_NO_MATCH;
    const bool waveFormatEx = header.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    DeviceContext* context = DeviceContext::FromObject(filter);
    const KSFILTER_DESCRIPTOR* descriptor = filter->Descriptor;
    const bool pinKnown = pinRequest.PinId < descriptor->PinDescriptorsCount;

    if (header.SubFormat == KSDATAFORMAT_SUBTYPE_PCM && waveFormatEx) {
        // A proposal too short for a WAVEFORMATEX (64 bytes of header plus 18) names no rate or
        // sample size, so it is accepted on its header alone.
        if (header.FormatSize < ProposedFormatMinimum)
            return STATUS_SUCCESS;
        if (context == nullptr || context->GetAudioDevice() == nullptr)
            return STATUS_NO_MATCH;
        // Holds the pin's full channel count, which lets the extensible layout go beyond stereo.
        // It stays 0 when the pin is unknown or its first range is not an audio range.
        ULONG m = 0;
        if (pinKnown) {
            const KSPIN_DESCRIPTOR& pin = descriptor->PinDescriptors[pinRequest.PinId].PinDescriptor;
            // Only an audio range carries a channel count; the bridge's plain range has none.
            if (pin.DataRangesCount > 0 && pin.DataRanges[0]->FormatSize >= sizeof(KSDATARANGE_AUDIO))
                m = ReadAudioRange(pin.DataRanges[0]).MaximumChannels;
        }
        const std::optional<WAVEFORMATEX> wave = ReadWaveFormat(format, header);
        if (!wave)
            return STATUS_NO_MATCH;
        ULONG current = 0;
        // The device's current rate is accepted on any system version. Another rate needs version
        // 6.2 (0x06020000) or later and the device's agreement.
        const bool rateOk = (CurrentRate(*context, current) && wave->nSamplesPerSec == current) ||
                            (context->GetOsVersion() >= 0x06020000 &&
                             context->GetAudioDevice()->CanSampleRate(wave->nSamplesPerSec) == 1);
        // These are container sizes, so 24-bit audio must be proposed as 32 here.
        const bool bitsOk = wave->wBitsPerSample == 16 || wave->wBitsPerSample == 32;
        // The declared byte rate must agree with the other fields: blocks of 4 bytes at 44100
        // require 176400.
        const bool bytesOk = wave->nAvgBytesPerSec == ULONG(wave->nBlockAlign) * wave->nSamplesPerSec;
        const bool layoutOk =
            (wave->wFormatTag == WAVE_FORMAT_PCM && wave->cbSize == 0 && wave->nChannels == 2) ||
            (wave->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wave->cbSize == 22 && (wave->nChannels == 2 || wave->nChannels == m));
        return rateOk && bitsOk && bytesOk && layoutOk ? STATUS_SUCCESS : STATUS_NO_MATCH;
    }
    if (IsNonPcm(header.SubFormat) && waveFormatEx && context != nullptr) {
        // Descriptor 1 is read only after the identifier is known to be 1 and below the pin count,
        // so the order of these tests keeps the index in range. The pin must also take data in,
        // which rules out capture.
        if (pinKnown && (pinRequest.PinId != 1 ||
                         descriptor->PinDescriptors[1].PinDescriptor.DataFlow != KSPIN_DATAFLOW_IN))
            return STATUS_NO_MATCH;
        if (context->IsAsioStreaming() || context->IsPinStreaming())
            return STATUS_NO_MATCH;
        if (header.FormatSize < ProposedFormatMinimum)
            return STATUS_SUCCESS;
        const std::optional<WAVEFORMATEX> wave = ReadWaveFormat(format, header);
        // Neither the rate nor the block size is held against the device or a fixed value here;
        // CheckDataFormat applies those tests to the actual pin.
        if (wave && wave->wBitsPerSample == 16 && wave->nChannels == 2 &&
            wave->nAvgBytesPerSec == ULONG(wave->nBlockAlign) * wave->nSamplesPerSec)
            return STATUS_SUCCESS;
    }
    return STATUS_NO_MATCH;
}

NTSTATUS GetComponentId(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    if (filter == nullptr || filter->Context == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    // The buffer must hold a whole KSCOMPONENTID, as its length is not examined here.
    std::memcpy(data, &AudioComponentId, sizeof AudioComponentId);
    // Reports how many bytes were written, so that the I/O system returns that much to the
    // requester.
    irp->IoStatus.Information = sizeof AudioComponentId;
    return STATUS_SUCCESS;
}
