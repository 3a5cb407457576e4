/*
 * Makes two independent walks over a configuration descriptor, neither of which keeps state
 * between calls. The endpoint walk remembers the current interface's kind and a running endpoint
 * number, because the meaning of a class-specific descriptor depends on the descriptors before it.
 * The clock walk first locates the audio control interface, then searches only the block that its
 * class-specific header spans. Both advance by each descriptor's own length, after checking that
 * it is not zero and fits in the bytes left.
 */
#include "Device/Streaming/Usb/EndpointClassParser.h"

#include <algorithm>
#include <cstring>

#include "Platform/Usb/UsbdLib.h"

namespace {

constexpr UCHAR AudioClass = 0x01;
constexpr UCHAR HidClass = 0x03;
constexpr UCHAR VendorClass = 0xFF;
constexpr ULONG KindStreaming = 2;
constexpr ULONG KindMidiStreaming = 3;
constexpr UCHAR SubtypeGeneral = 0x01;
constexpr UCHAR SubtypeFormat = 0x02;
constexpr UCHAR SubtypeMidiInJack = 0x02;
constexpr UCHAR SubtypeMidiOutJack = 0x03;
constexpr UCHAR SubtypeClockSource = 0x0A;
constexpr UCHAR SubtypeClockSelector = 0x0B;
constexpr UCHAR Uac2GeneralLength = 16;
constexpr UCHAR Uac2FormatLength = 6;

} // namespace

NTSTATUS ParseEndpointClass(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor,
                            ULONG endpointIndex, USHORT bcdUsb, EndpointClassInfo* info)
{
    // Cleared before the argument checks, so that info holds zeros, not old values, after an early
    // failure.
    std::memset(info, 0, sizeof *info);
    if (configuration == nullptr || interfaceDescriptor == nullptr)
        return STATUS_UNSUCCESSFUL;
    const auto* begin = reinterpret_cast<const uint8_t*>(configuration);
    const auto* end = begin + configuration->wTotalLength;
    const auto* p = reinterpret_cast<const uint8_t*>(interfaceDescriptor);
    if (p < begin || p >= end)
        return STATUS_UNSUCCESSFUL;

    // A failure noted here need not end the walk: a wrong class or a misplaced descriptor sets it,
    // and later descriptors still fill info.
    NTSTATUS status = STATUS_SUCCESS;
    // Number of the last endpoint met, -1 before the first; signed so that it compares below
    // endpointIndex 0.
    LONG endpoint = -1;
    ULONG kind = 0;
    ULONG interfaceEndpoints = 0;
    bool afterOurEndpoint = false;
    // Jacks of both directions are gathered because the endpoint's direction is not known until
    // its descriptor is reached. Jacks beyond MaxJackStrings are passed over.
    UCHAR inJacks[MaxJackStrings] = {};
    UCHAR outJacks[MaxJackStrings] = {};
    ULONG inJackCount = 0, outJackCount = 0;

    while (end - p >= 2) {
        UCHAR length = p[0];
        if (length == 0 || length > end - p)
            break; // a descriptor of length 0, or one running past the block, ends the walk
        UCHAR type = p[1];
        // True for just the one descriptor that directly follows the wanted endpoint; any other
        // descriptor in between clears it.
        bool justAfterEndpoint = afterOurEndpoint;
        afterOurEndpoint = false;

        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            // Once an endpoint was seen, the next interface descriptor belongs to another
            // interface or setting. Before that it replaces the context instead, so a walk begun
            // at a setting without endpoints goes on into the next one.
            if (endpoint >= 0)
                break;
            if (length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
                status = STATUS_UNSUCCESSFUL;
                break;
            }
            interfaceEndpoints = p[4];
            UCHAR cls = p[5];
            if (cls == HidClass) {
                info->IsHid = 1;
            } else {
                if (cls != AudioClass && cls != VendorClass)
                    status = STATUS_UNSUCCESSFUL;
                kind = p[6];
                if (kind == KindMidiStreaming)
                    info->IsMidi = 1;
            }
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            ++endpoint;
            // The walk passes the wanted endpoint and ends at the one after it, so that the
            // class-specific descriptor behind the wanted endpoint is still read.
            if (endpoint > static_cast<LONG>(endpointIndex))
                break;
            if (endpoint == static_cast<LONG>(endpointIndex)) {
                if (length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
                    status = STATUS_UNSUCCESSFUL;
                    break;
                }
                UCHAR address = p[2];
                UCHAR attributes = p[3];
                if (USB_ENDPOINT_DIRECTION_IN(address)) {
                    info->IsInput = 1;
                    info->IsOutput = 0;
                    if (kind == KindStreaming) {
                        // With bcdUsb 0x0110 and two endpoints in the interface, an input endpoint
                        // counts as feedback whatever its attributes say; with 0x0200 the usage
                        // bits alone decide.
                        bool feedback = bcdUsb >= 0x0200
                                            ? (attributes & USB_ENDPOINT_USAGE_MASK) == USB_ENDPOINT_USAGE_FEEDBACK
                                            : interfaceEndpoints > 1;
                        (feedback ? info->IsFeedback : info->IsAudioData) = 1;
                    }
                } else {
                    info->IsOutput = 1;
                    if (kind == KindStreaming)
                        info->IsAudioData = 1;
                }
                afterOurEndpoint = true;
            }
        } else if (type == USB_CS_INTERFACE_DESCRIPTOR_TYPE) {
            // Subtype 0 matches none of the cases below, so a descriptor too short to have a
            // subtype fills nothing.
            UCHAR subtype = length >= 3 ? p[2] : 0;
            if (kind == KindStreaming) {
                if (subtype == SubtypeGeneral && length >= 4) {
                    info->TerminalLink = p[3];
                    // The length tells the layouts apart: the 16-byte Audio Class 2 form has its
                    // channel count at byte 10, the shorter Audio Class 1 form has the delay at
                    // byte 4.
                    if (length == Uac2GeneralLength)
                        info->Channels = p[10];
                    else if (length >= 5)
                        info->Delay = p[4];
                } else if (subtype == SubtypeFormat && length >= 4) {
                    UCHAR formatType = p[3];
                    // An Audio Class 1 format descriptor has at least 8 bytes, so a length of 6
                    // identifies the Audio Class 2 form, which carries neither channels nor rates.
                    if (length == Uac2FormatLength && formatType == 1) {
                        info->SubslotBytes = p[4];
                        info->BitResolution = p[5];
                    } else if (length != Uac2FormatLength && length >= 8 &&
                               (formatType == 1 || formatType == 3 || formatType == 15)) {
                        info->Channels = p[4];
                        info->SubslotBytes = p[5];
                        info->BitResolution = p[6];
                        ULONG declared = p[7];
                        // The rates the descriptor holds: its count (two bounds when
                        // continuous), limited by its length and by the room we keep.
                        ULONG wanted = declared == 0 ? 2 : declared;
                        // The length is at least 8 here, so the subtraction cannot wrap. A 14-byte
                        // descriptor that declares 5 rates holds (14 - 8) / 3 = 2, and 2 are
                        // stored.
                        ULONG present = (length - 8u) / 3u;
                        ULONG stored = std::min({wanted, present, MaxEndpointRates});
                        for (ULONG i = 0; i < stored; ++i)
                            info->Rates[i] = Usb::ReadLe24(p + 8 + 3 * i);
                        // For a continuous range the bounds are in Rates while RateCount stays 0.
                        info->RateCount = declared == 0 ? 0 : stored;
                    }
                }
            } else if (kind == KindMidiStreaming) {
                if (subtype == SubtypeMidiInJack && length >= 6 && inJackCount < MaxJackStrings)
                    inJacks[inJackCount++] = p[5];
                else if (subtype == SubtypeMidiOutJack && length >= 9 && outJackCount < MaxJackStrings)
                    outJacks[outJackCount++] = p[8];
            } else {
                status = STATUS_UNSUCCESSFUL;
            }
        } else if (type == USB_CS_ENDPOINT_DESCRIPTOR_TYPE) {
            if (justAfterEndpoint && length >= 4)
                info->CsAttributes = p[3];
        }
        p += length;
    }

    // IsInput is still 0 when the endpoint was not reached, in which case the output jacks are
    // copied.
    std::memcpy(info->JackStrings, info->IsInput ? inJacks : outJacks, MaxJackStrings);
    // Ending one past endpointIndex is a success; a lower number means that the walk ended before
    // the wanted endpoint.
    if (endpoint < static_cast<LONG>(endpointIndex))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

AudioControlClocks FindAudioControlClocks(PUSB_CONFIGURATION_DESCRIPTOR configuration)
{
    AudioControlClocks clocks;
    if (configuration == nullptr)
        return clocks;
    // The -1 arguments match any interface number and alternate setting. Protocol 0x20 is Audio
    // Class 2, so a device with only an Audio Class 1 control interface gets all zeros.
    auto* control = USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, AudioClass, 1, 0x20);
    if (control == nullptr)
        return clocks;
    const auto* begin = reinterpret_cast<const uint8_t*>(configuration);
    const auto* end = begin + configuration->wTotalLength;
    // The class-specific header is expected directly behind the interface descriptor; with
    // anything else there, the result stays zero.
    const auto* header = reinterpret_cast<const uint8_t*>(control) + control->bLength;
    // The header must be a class-specific interface header long enough to
    // hold its wTotalLength, and that length must lie within the block.
    if (end - header < 8 || header[0] < 8 || header[0] > end - header || header[1] != USB_CS_INTERFACE_DESCRIPTOR_TYPE ||
        header[2] != SubtypeGeneral)
        return clocks;
    USHORT total = Usb::ReadLe16(header + 6);
    // A total that runs past the configuration rejects the whole block; it is not cut to fit.
    if (total > end - header)
        return clocks;
    const auto* blockEnd = header + total;
    bool haveSource = false, haveSelector = false;
    // Three bytes are needed for the length, type and subtype read in each step. The walk starts
    // at the header itself, whose subtype matches neither clock entity.
    for (const auto* q = header; blockEnd - q >= 3;) {
        UCHAR length = q[0];
        if (length == 0 || length > blockEnd - q)
            break;
        if (q[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE) {
            // A descriptor that is too short does not set the flag, so a later complete one can
            // still be taken as the first.
            if (q[2] == SubtypeClockSource && !haveSource && length >= 8) {
                clocks.ClockSourceId = q[3];
                // The low two bits give the clock type: attributes 0x05 give 1, a fixed clock,
                // while 0x07 give 3 and leave ClockFixed false.
                clocks.ClockFixed = (q[4] & 0x03) == 0x01;
                haveSource = true;
            } else if (q[2] == SubtypeClockSelector && !haveSelector && length >= 5) {
                clocks.ClockSelectorId = q[3];
                haveSelector = true;
            }
        }
        q += length;
    }
    return clocks;
}
