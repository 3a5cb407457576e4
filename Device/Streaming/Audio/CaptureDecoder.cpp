/*
 * Turns packed 24-bit capture planes into 32-bit samples held in one pool block. Configure copies
 * the plane layout, sizes and allocates the block and points each decoded plane at its part;
 * Decode then fills those parts, handing back either a decoded pointer or the caller's own. Decode
 * refuses until Configure has succeeded, and its decoded output is overwritten by the next call
 * and gone after Release.
 */
#include "Device/Streaming/Audio/CaptureDecoder.h"

#include "Device/Streaming/Audio/SampleConversion.h"
#include "Platform/Kernel/Pool.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr ULONG DecodedCaptureTag = PoolTag("DcCp");
constexpr SampleFormat DecodedFormat = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
constexpr uint32_t DecodedWidth = SampleWidth(DecodedFormat);

} // namespace

CaptureDecoder::~CaptureDecoder()
{
    Release();
}

bool CaptureDecoder::Decodes(SampleFormat format)
{
    return format == SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN || format == SAMPLE_FORMAT_24BIT_BIG_ENDIAN;
}

void CaptureDecoder::DecodedLayout(std::span<const StreamFormatEntry> device, std::span<StreamFormatEntry> out)
{
    for (size_t i = 0; i < device.size() && i < out.size(); ++i) {
        out[i] = device[i];
        if (Decodes(device[i].Format))
            out[i].Format = DecodedFormat;
    }
}

void CaptureDecoder::Release()
{
    if (block_ != nullptr)
        ExFreePoolWithTag(block_, DecodedCaptureTag);
    block_ = nullptr;
    blocks_.fill(nullptr);
    entryCount_ = 0;
    frames_ = 0;
}

void CaptureDecoder::Swap(CaptureDecoder& other)
{
    // block_ and the blocks_ pointers into it must move together, or one decoder would write into
    // memory the other frees.
    std::swap(entries_, other.entries_);
    std::swap(entryCount_, other.entryCount_);
    std::swap(blocks_, other.blocks_);
    std::swap(block_, other.block_);
    std::swap(frames_, other.frames_);
}

bool CaptureDecoder::Configure(std::span<const StreamFormatEntry> device, uint32_t frames)
{
    // Releasing first means every failure below leaves block_ null, which makes Decode refuse.
    Release();
    entryCount_ = std::min(device.size(), MaxPlanes);
    std::copy_n(device.begin(), entryCount_, entries_.begin());

    // One block holds every decoded plane; each plane's samples must fit a kernel's count.
    uint64_t total = 0;
    std::array<uint64_t, MaxPlanes> offsets{};
    for (size_t i = 0; i < entryCount_; ++i) {
        if (!Decodes(entries_[i].Format))
            continue;
        const uint64_t samples = uint64_t(frames) * entries_[i].Channels;
        if (samples > std::numeric_limits<uint32_t>::max() || entries_[i].Channels > std::numeric_limits<uint32_t>::max())
            return false;
        // With 480 frames of 2 channels, a plane takes 960 samples, 3840 bytes, so the next
        // decoded plane starts at 3840.
        offsets[i] = total;
        total += samples * DecodedWidth;
    }
    // Zero when no plane is 24-bit, or when frames or channels are zero.
    if (total == 0)
        return false;
    block_ = static_cast<uint8_t*>(ExAllocatePool2(POOL_FLAG_NON_PAGED, SIZE_T(total), DecodedCaptureTag));
    if (block_ == nullptr)
        return false;
    for (size_t i = 0; i < entryCount_; ++i)
        if (Decodes(entries_[i].Format))
            blocks_[i] = block_ + offsets[i];
    frames_ = frames;
    return true;
}

bool CaptureDecoder::Decode(uint32_t frames, std::span<const uint8_t* const> planes, std::span<const uint8_t*> out) const
{
    if (block_ == nullptr || frames > frames_ || out.size() < planes.size())
        return false;
    for (size_t i = 0; i < planes.size(); ++i) {
        out[i] = planes[i];
        // out[i] already holds the source pointer, so skipping here passes the plane on.
        if (i >= entryCount_ || blocks_[i] == nullptr || planes[i] == nullptr)
            continue;
        // Whole frames of one plane are one run of samples: a single flat pass.
        const SampleFormat format = entries_[i].Format;
        const SampleConverter decode = SelectConverter(format, DecodedFormat, false);
        // The product fits 32 bits: frames is at most frames_, whose product Configure checked.
        decode(planes[i], SampleWidth(format), blocks_[i], DecodedWidth, frames * uint32_t(entries_[i].Channels));
        out[i] = blocks_[i];
    }
    return true;
}
