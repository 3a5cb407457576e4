// The device's 24-bit capture planes decoded once per period into 32-bit little-endian
// samples, for the capture clients to copy from. Several clients of one device otherwise each
// decode the same packed 24-bit frames; from the decoded planes a 32-bit client copies bytes and
// a 16-bit one only narrows. Every value a client receives stays the same: a conversion goes
// through the left-justified 32-bit sample either way, and 32-bit little-endian holds it as it
// is. Planes in other formats are passed on as they come.
#pragma once

#include "Device/Streaming/Audio/StreamRingBuffer.h"
#include "Device/Streaming/Configuration/StreamerConfiguration.h"

#include <array>
#include <cstdint>
#include <span>

class CaptureDecoder {
public:
    static constexpr size_t MaxPlanes = StreamRingBuffer::MaxPlanes;

    CaptureDecoder() = default;
    ~CaptureDecoder();
    CaptureDecoder(const CaptureDecoder&) = delete;
    CaptureDecoder& operator=(const CaptureDecoder&) = delete;

    // True for the formats that are decoded: packed 24-bit, either byte order.
    static bool Decodes(SampleFormat format);
    // The plane list that describes decoded planes: `device` with every decoded format turned
    // into 32-bit little-endian (channels and masks kept). `out` holds at least device.size().
    static void DecodedLayout(std::span<const StreamFormatEntry> device, std::span<StreamFormatEntry> out);

    // Takes the device's capture layout and allocates room for `frames` frames of each decoded
    // plane, dropping what it held (passive level). False, with nothing to decode into, when the
    // pool refuses or there are too many samples to describe.
    bool Configure(std::span<const StreamFormatEntry> device, uint32_t frames);
    void Release();
    bool HasDecodedPlanes() const { return block_ != nullptr; }
    // Exchanges what two decoders hold (a new one is configured aside, then swapped in).
    void Swap(CaptureDecoder& other);

    // Decodes one period: `out[i]` is the decoded block of plane i, or `planes[i]` itself for a
    // plane that is not decoded (or absent). False, leaving `out` alone, when the period is
    // longer than the blocks, nothing is configured or `out` is too short.
    bool Decode(uint32_t frames, std::span<const uint8_t* const> planes, std::span<const uint8_t*> out) const;

private:
    std::array<StreamFormatEntry, MaxPlanes> entries_{};
    size_t entryCount_ = 0;
    std::array<uint8_t*, MaxPlanes> blocks_{}; // null for a plane that is passed on
    uint8_t* block_ = nullptr;
    uint32_t frames_ = 0;
};
