// The format decisions of the audio filters: the pins' data intersection,
// the check of a wave pin's data format, the filter's answer to a proposed
// format, and its component identifier. Every format comes from a caller:
// its sizes are checked before any field is read.
#pragma once

#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsObjects.h"

// A proposed format is at least a header and a WAVEFORMATEX.
constexpr ULONG ProposedFormatMinimum = 82;

extern const KSCOMPONENTID AudioComponentId;

NTSTATUS IntersectFormat(bool capture, PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                         PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize);
NTSTATUS IntersectFormatCapture(PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                                PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize);
NTSTATUS IntersectFormatRender(PVOID filter, PIRP irp, KSP_PIN* pin, PKSDATARANGE callerRange,
                               PKSDATARANGE descriptorRange, ULONG bufferSize, PVOID data, ULONG* dataSize);

NTSTATUS CheckDataFormat(bool capture, PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes,
                         const KSDATARANGE* matchedRange);
NTSTATUS CheckDataFormatCapture(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes, const KSDATARANGE* matchedRange,
                                const void* attributeRange);
NTSTATUS CheckDataFormatRender(PKSPIN pin, PKSDATAFORMAT oldFormat, PVOID oldAttributes, const KSDATARANGE* matchedRange,
                               const void* attributeRange);

// Property handlers of the audio filter.
NTSTATUS ProposeDataFormat(PIRP irp, PKSIDENTIFIER request, PVOID data);
NTSTATUS GetComponentId(PIRP irp, PKSIDENTIFIER request, PVOID data);
