/*
 * Manages the storage and positions of an audio ring whose frames lie in one or more parallel
 * planes, each plane with its own frame width. All planes share one read and one write position,
 * counted in frames, and the free-space counts hold one frame back so that equal positions mean
 * empty. Each plane can carry extra mirror frames behind its end, copies of its first frames,
 * which let a reader run past the wrap without a break. Configure derives the widths and calls
 * Allocate; data then enters through WriteFrames or through spans followed by CommitWrite, and
 * leaves through ReadFrames or AdvanceRead. Code that changes frames near the start must also
 * bring the mirror up to date, as CommitWrite and Silence do.
 */
#include "Device/Streaming/Audio/StreamRingBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr ULONG SegmentTag = PoolTag("PcNw");

// a * b, or false when it does not fit in 64 bits.
bool MultiplyFits(uint64_t a, uint64_t b, uint64_t& product)
{
    // On overflow the product holds only the truncated low bits, so callers must not use it after
    // a false result.
    return !__builtin_mul_overflow(a, b, &product);
}

} // namespace

// The cookie is the block's own address as an integer. A failed allocation therefore gives a null
// block and a zero cookie, which Free ignores.
void* PoolAllocator::Allocate(size_t bytes, uintptr_t& cookie)
{
    void* block = ExAllocatePoolWithTag(poolType_, bytes, tag_);
    cookie = reinterpret_cast<uintptr_t>(block);
    return block;
}

void PoolAllocator::Free(uintptr_t cookie)
{
    if (cookie != 0)
        ExFreePoolWithTag(reinterpret_cast<void*>(cookie), tag_);
}

// Finds the first channel at or after startChannel whose skip bit is clear, and leaves the output
// untouched when there is none. With 4 channels and mask 0b0101, start 0 gives 1, start 2 gives 3
// and start 4 gives false.
bool NextActiveChannel(const StreamFormatEntry& entry, uint32_t startChannel, uint32_t& channel)
{
    for (uint64_t c = startChannel; c < entry.Channels; ++c) {
        // The mask test stops at bit 31 because a 32-bit shift by 32 or more is undefined.
        // Channels from 32 up count as active.
        if (c >= 32 || (entry.SkippedChannelMask & (1u << c)) == 0) {
            channel = uint32_t(c);
            return true;
        }
    }
    return false;
}

HRESULT FirstActiveChannel(std::span<const StreamFormatEntry> entries, uint32_t& entryIndex, uint32_t& channel)
{
    // Entries with every channel skipped are passed over, so the result may lie in a later entry.
    // On failure neither output has been written.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (NextActiveChannel(entries[i], 0, channel)) {
            entryIndex = uint32_t(i);
            return S_OK;
        }
    }
    return E_FAIL;
}

StreamRingBuffer::StreamRingBuffer(PoolAllocator& allocator, uint32_t alignment)
    : allocator_(allocator), alignment_(alignment)
{
    frameWidths_.fill(1);
}

StreamRingBuffer::~StreamRingBuffer()
{
    FreePlanes();
    FreeSegments();
}

// Cookies and sizes are cleared with the pointers, so a second call does nothing and Allocate sees
// each plane as missing.
void StreamRingBuffer::FreePlanes()
{
    for (uint32_t i = 0; i < MaxPlanes; ++i) {
        if (planes_[i] != nullptr)
            allocator_.Free(cookies_[i]);
        planes_[i] = nullptr;
        cookies_[i] = 0;
        allocatedSizes_[i] = 0;
    }
}

void StreamRingBuffer::FreeSegments()
{
    if (segments_ != nullptr)
        ExFreePoolWithTag(segments_, SegmentTag);
    segments_ = nullptr;
    segmentCount_ = 0;
}

void StreamRingBuffer::ResetSilence()
{
    silenceKind_ = SilenceWord;
    silencePattern_.fill(0);
}

// Sets the ring up for a new format: widths first, then storage, silence kind and channel
// segments. A failure after the entry-count check goes through Release, which leaves no planes
// behind.
HRESULT StreamRingBuffer::Configure(uint64_t frames, std::span<const StreamFormatEntry> entries,
                                    uint64_t mirrorRequest)
{
    // The segments describe the previous entries, so they go first. Whichever way this call fails,
    // no old list remains.
    FreeSegments();
    if (entries.size() > MaxPlanes)
        return E_INVALIDARG;

    std::copy(entries.begin(), entries.end(), entries_.begin());
    entryCount_ = entries.size();
    std::array<uint32_t, MaxPlanes> widths{};
    for (size_t i = 0; i < entries.size(); ++i) {
        // A frame wider than 32 bits of bytes cannot be described to the kernels.
        uint64_t width = 0;
        if (!MultiplyFits(SampleWidth(entries[i].Format), entries[i].Channels, width) ||
            width > std::numeric_limits<uint32_t>::max()) {
            Release();
            return E_INVALIDARG;
        }
        widths[i] = uint32_t(width);
    }

    ResetSilence();
    const HRESULT allocated =
        Allocate(frames, uint32_t(entries.size()), std::span(widths.data(), entries.size()), mirrorRequest);
    if (allocated < 0) {
        Release();
        return allocated;
    }

    // AM824 planes are silenced frame by frame from their own pattern. The label a silent
    // AM824 sample carries is left at zero, like the rest of the sample.
    for (const StreamFormatEntry& entry : entries) {
        if (entry.Format == SAMPLE_FORMAT_AM824) {
            // The silence kind holds for the whole ring, so a single AM824 entry switches all
            // planes to per-plane patterns. The others still get zeros, since every slot is zero
            // here.
            silenceKind_ = SilencePerPlaneFrame;
            silencePattern_.fill(0);
            break;
        }
    }

    // One segment per active channel. Counted from the skip masks themselves, so the list can
    // never outgrow its array whatever the entries' skipped-channel counts say.
    size_t count = 0;
    for (const StreamFormatEntry& entry : entries) {
        uint32_t channel = 0;
        // Restarting one past the channel just found is what moves the walk forward. The filling
        // pass below must walk in the same way, or its index would not end at this count.
        for (uint32_t start = 0; NextActiveChannel(entry, start, channel); start = channel + 1)
            ++count;
    }
    if (count > 0) {
        segments_ = static_cast<ChannelSegment*>(
            ExAllocatePool2(POOL_FLAG_NON_PAGED, count * sizeof(ChannelSegment), SegmentTag));
        if (segments_ == nullptr) {
            Release();
            return E_OUTOFMEMORY;
        }
        size_t next = 0;
        for (size_t plane = 0; plane < entries.size(); ++plane) {
            const StreamFormatEntry& entry = entries[plane];
            uint32_t channel = 0;
            for (uint32_t start = 0; NextActiveChannel(entry, start, channel); start = channel + 1) {
                ChannelSegment& segment = segments_[next++];
                segment.format = entry.Format;
                segment.frameChannels = uint32_t(entry.Channels);
                segment.firstChannel = channel;
                segment.channelCount = 1;
                segment.plane = uint32_t(plane);
            }
        }
        segmentCount_ = count;
    }
    return S_OK;
}

// Sizes the planes, reusing the present buffers when they are large enough. No planes requested
// still gives one, and a missing or zero width becomes 1, which keeps Locate's division valid.
HRESULT StreamRingBuffer::Allocate(uint64_t frames, uint32_t planeCount, std::span<const uint32_t> frameWidths,
                                   uint64_t mirrorRequest)
{
    const uint32_t n = planeCount == 0 ? 1 : planeCount;
    if (n > MaxPlanes)
        return E_FAIL;

    // With one frame held back, a ring of one frame could store nothing, so 0 and 1 both mean no
    // ring. Release relies on this early return: it calls back here with 0 frames, and the failure
    // paths below call Release.
    if (frames <= 1) {
        FreePlanes();
        frameWidths_.fill(1);
        planeCount_ = 0;
        frames_ = 0;
        mirrorFrames_ = 0;
        return S_OK;
    }

    std::array<uint32_t, MaxPlanes> widths{};
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t w = i < frameWidths.size() ? frameWidths[i] : 0;
        widths[i] = w == 0 ? 1 : w;
    }

    // The request counts one more than the mirror frames kept, and is limited to the ring size.
    // For 480 frames, a request of 64 gives 63 mirror frames and a plane of 543; a request of 0 or
    // 1 gives none.
    const uint64_t mirror = std::min(frames, std::max<uint64_t>(mirrorRequest, 1));
    std::array<uint64_t, MaxPlanes> needed{};
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t bytes = 0;
        if (!MultiplyFits(frames + mirror - 1, widths[i], bytes)) {
            Release();
            return E_OUTOFMEMORY;
        }
        // Rounds up to a multiple of the alignment: 1000 bytes at 64 leave a rest of 40, so 24 are
        // added to make 1024.
        if (alignment_ > 1) {
            const uint64_t rest = bytes % alignment_;
            if (rest != 0 && __builtin_add_overflow(bytes, alignment_ - rest, &bytes)) {
                Release();
                return E_OUTOFMEMORY;
            }
        }
        needed[i] = bytes;
    }

    // Planes beyond the new count are freed even when the remaining ones are reused.
    for (uint32_t i = n; i < MaxPlanes; ++i) {
        if (planes_[i] != nullptr)
            allocator_.Free(cookies_[i]);
        planes_[i] = nullptr;
        cookies_[i] = 0;
        allocatedSizes_[i] = 0;
    }

    bool reallocate = planeCount_ < n;
    for (uint32_t i = 0; i < n && !reallocate; ++i)
        reallocate = planes_[i] == nullptr || allocatedSizes_[i] < needed[i];
    if (reallocate) {
        // The old planes go before the new ones are requested, so their contents are lost even if
        // the allocation then fails.
        FreePlanes();
        for (uint32_t i = 0; i < n; ++i) {
            planes_[i] = needed[i] <= std::numeric_limits<size_t>::max()
                             ? static_cast<uint8_t*>(allocator_.Allocate(size_t(needed[i]), cookies_[i]))
                             : nullptr;
            if (planes_[i] == nullptr) {
                // Some planes may already be allocated at this point. Release frees those and
                // skips the null ones.
                Release();
                return E_OUTOFMEMORY;
            }
            allocatedSizes_[i] = needed[i];
        }
    }

    frames_ = frames;
    planeCount_ = n;
    mirrorFrames_ = mirror - 1;
    for (uint32_t i = 0; i < MaxPlanes; ++i)
        frameWidths_[i] = i < n ? widths[i] : 1;
    for (uint32_t i = 0; i < n; ++i)
        std::memset(planes_[i], 0, size_t(allocatedSizes_[i]));
    // The owner resets the positions after a resize; until then they must at least stay
    // inside a ring that shrank.
    writePosition_ %= frames_;
    readPosition_ %= frames_;
    return S_OK;
}

// Returns to the unallocated state and the default silence. Segments are not touched here;
// Configure and the destructor free them.
void StreamRingBuffer::Release()
{
    const uint32_t one = 1;
    Allocate(0, 1, std::span(&one, 1), 0);
    ResetSilence();
}

void StreamRingBuffer::Reset()
{
    writePosition_ = 0;
    readPosition_ = 0;
    Silence(0, frames_);
}

// Frames waiting to be read. In a ring of 480 with the writer at 10 and the reader at 470, this is
// 480 + 10 - 470 = 20.
uint64_t StreamRingBuffer::Fill() const
{
    return writePosition_ >= readPosition_ ? writePosition_ - readPosition_
                                           : frames_ + writePosition_ - readPosition_;
}

// Frames that can be written from a position before reaching the one held back in front of the
// reader. A position outside the ring, such as AllPositions, means the current write position.
// With 480 frames and the reader at 100, position 90 gives 9 and position 100 gives 479.
uint64_t StreamRingBuffer::FreeFrom(uint64_t position) const
{
    if (frames_ == 0)
        return 0;
    if (position >= frames_)
        return frames_ - Fill() - 1;
    if (position < readPosition_)
        return readPosition_ - position - 1;
    return frames_ - 1 + readPosition_ - position;
}

uint64_t StreamRingBuffer::WritableSpans(uint64_t& contiguous, uint64_t& wrapped) const
{
    if (frames_ == 0) {
        contiguous = wrapped = 0;
    } else if (writePosition_ < readPosition_) {
        contiguous = readPosition_ - writePosition_ - 1;
        wrapped = 0;
    } else if (readPosition_ == 0) {
        // With the reader at frame 0, the frame held back is the last of the ring, so the span
        // stops one short and nothing wraps.
        contiguous = frames_ - writePosition_ - 1;
        wrapped = 0;
    } else {
        // Both pieces are usable here. With 480 frames, the writer at 470 and the reader at 5,
        // that is 10 frames to the end and 4 from the start.
        contiguous = frames_ - writePosition_;
        wrapped = readPosition_ - 1;
    }
    return writePosition_;
}

namespace {

// Readable spans from `start` for a ring of `frames` frames and `mirror` mirror frames.
void ReadableFrom(uint64_t frames, uint64_t mirror, uint64_t start, uint64_t writePosition, bool noMirror,
                  bool toReader, uint64_t& contiguous, uint64_t& wrapped)
{
    // With toReader the range ends one frame before the start, taking in the whole ring but one
    // frame, whatever the write position is.
    const uint64_t end = toReader ? (start == 0 ? frames - 1 : start - 1) : writePosition;
    if (end == start) {
        contiguous = wrapped = 0;
    } else if (end > start) {
        contiguous = end - start;
        wrapped = 0;
    } else {
        contiguous = frames - start;
        wrapped = end;
    }
    if (!noMirror) {
        // Wrapped frames that have a copy in the mirror join the first span. With 480 frames, 15
        // of them mirrored, a start at 470 and the writer at 20, the spans 10 and 20 become 25 and
        // 5.
        const uint64_t moved = std::min(wrapped, mirror);
        contiguous += moved;
        wrapped -= moved;
    }
}

} // namespace

uint64_t StreamRingBuffer::ReadableSpans(bool noMirror, bool toReader, uint64_t& contiguous, uint64_t& wrapped) const
{
    if (frames_ == 0)
        contiguous = wrapped = 0;
    else
        ReadableFrom(frames_, mirrorFrames_, readPosition_, writePosition_, noMirror, toReader, contiguous, wrapped);
    return readPosition_;
}

HRESULT StreamRingBuffer::SpansAt(uint32_t plane, uint64_t position, bool noMirror, bool toReader, uint8_t*& first,
                                  uint64_t& firstBytes, uint8_t*& second, uint64_t& secondBytes) const
{
    if (plane >= planeCount_ || position >= frames_)
        return E_FAIL;
    uint64_t contiguous = 0;
    uint64_t wrapped = 0;
    ReadableFrom(frames_, mirrorFrames_, position, writePosition_, noMirror, toReader, contiguous, wrapped);
    const uint64_t width = frameWidths_[plane];
    first = planes_[plane] + position * width;
    firstBytes = contiguous * width;
    // The first span has already covered the mirrored frames, so the second starts right after
    // them in the plane. Some wrapped frames remain only when the whole mirror was used, which
    // makes this offset exact.
    const uint64_t continuation = noMirror ? 0 : mirrorFrames_;
    second = wrapped == 0 ? nullptr : planes_[plane] + continuation * width;
    secondBytes = wrapped * width;
    return S_OK;
}

// Splits the whole plane at a position, without regard to the reader, the writer or the mirror.
HRESULT StreamRingBuffer::PlaneSpans(uint32_t plane, uint64_t position, uint8_t*& atPosition, uint64_t& bytesToEnd,
                                     uint8_t*& start, uint64_t& bytesBefore) const
{
    if (plane >= planeCount_ || position >= frames_)
        return E_FAIL;
    const uint64_t width = frameWidths_[plane];
    atPosition = planes_[plane] + position * width;
    bytesToEnd = (frames_ - position) * width;
    start = planes_[plane];
    bytesBefore = position * width;
    return S_OK;
}

// The range must lie within the mirrored frames; CommitWrite clips it before calling.
void StreamRingBuffer::RefreshMirror(uint64_t first, uint64_t count)
{
    // Frames [first, first + count) of [0, G) were just changed: copy them behind frame S.
    for (uint32_t plane = 0; plane < planeCount_; ++plane) {
        const uint64_t width = frameWidths_[plane];
        std::memcpy(planes_[plane] + (frames_ + first) * width, planes_[plane] + first * width, count * width);
    }
}

// Publishes frames already placed in the planes, then copies those that fall in the mirrored
// range. Unless forced, it refuses more than the free space and restores the old write position.
int64_t StreamRingBuffer::CommitWrite(uint64_t position, uint64_t frames, bool force)
{
    if (frames_ == 0)
        return E_INVALIDARG;
    const uint64_t saved = writePosition_;
    // The position has to move before the check, because FreeFrom measures from the current write
    // position.
    writePosition_ = position % frames_;
    if (!force && frames > FreeFrom(AllPositions)) {
        writePosition_ = saved;
        return E_INVALIDARG;
    }
    const uint64_t start = writePosition_;
    // A forced commit may name more than a whole ring; the position still stays inside it.
    writePosition_ = (start + frames % frames_) % frames_;

    if (mirrorFrames_ > 0 && frames > 0) {
        const uint64_t g = mirrorFrames_;
        if (frames >= frames_) {
            // A commit of a full ring or more touches every frame, so the whole mirror is
            // refreshed.
            RefreshMirror(0, g);
        } else {
            // Up to two pieces can touch the mirrored frames: the part from the start, and the
            // part that wrapped to frame 0. With 480 frames and 15 mirrored, 20 frames at 5
            // refresh frames 5 to 14, while 20 frames at 470 refresh frames 0 to 9.
            if (start < g)
                RefreshMirror(start, std::min(g - start, frames));
            if (start + frames > frames_)
                RefreshMirror(0, std::min(start + frames - frames_, g));
        }
    }
    return int64_t(writePosition_);
}

int64_t StreamRingBuffer::AdvanceRead(uint64_t frames, bool silence, bool force)
{
    if (frames_ == 0)
        return E_INVALIDARG;
    if (!force && frames > Fill())
        return E_INVALIDARG;
    if (frames > 0) {
        // Silencing comes before the move, since the consumed frames begin at the old read
        // position.
        if (silence)
            Silence(readPosition_, frames);
        readPosition_ = (readPosition_ + frames % frames_) % frames_;
    }
    return int64_t(readPosition_);
}

// Copies one block per plane at the write position, in two pieces if it wraps. The mirror is left
// to CommitWrite. A plane with a null or absent source keeps its old contents, yet the shared
// position moves on for it too.
int64_t StreamRingBuffer::WriteFrames(std::span<const uint8_t* const> sources, uint64_t sourceFrameOffset,
                                      uint64_t frames)
{
    uint64_t contiguous = 0;
    uint64_t wrapped = 0;
    const uint64_t position = WritableSpans(contiguous, wrapped);
    if (frames_ == 0 || FreeFrom(AllPositions) < frames || contiguous + wrapped < frames)
        return E_INVALIDARG;
    const uint64_t head = std::min(contiguous, frames);
    for (uint32_t plane = 0; plane < planeCount_ && plane < sources.size(); ++plane) {
        if (sources[plane] == nullptr)
            continue;
        const uint64_t width = frameWidths_[plane];
        const uint8_t* source = sources[plane] + sourceFrameOffset * width;
        std::memcpy(planes_[plane] + position * width, source, head * width);
        std::memcpy(planes_[plane], source + head * width, (frames - head) * width);
    }
    return CommitWrite(position, frames, false);
}

// Copies frames out and then consumes them through AdvanceRead. Force skips the fill check and may
// read frames not yet written, but a request for the whole ring or more is still refused.
int64_t StreamRingBuffer::ReadFrames(std::span<uint8_t* const> destinations, uint64_t destinationFrameOffset,
                                     uint64_t frames, bool force, bool silence)
{
    if (frames == 0)
        return int64_t(readPosition_);
    if (frames >= frames_ || (!force && Fill() < frames))
        return E_INVALIDARG;
    uint64_t span = 0;
    if (force) {
        span = frames_ - readPosition_;
    } else {
        uint64_t wrapped = 0;
        // The mirror is left out so that the wrapped part begins at frame 0, where the second copy
        // below reads. With it, the remainder would begin further in.
        ReadableFrom(frames_, mirrorFrames_, readPosition_, writePosition_, true, false, span, wrapped);
    }
    const uint64_t head = std::min(frames, span);
    for (uint32_t plane = 0; plane < planeCount_ && plane < destinations.size(); ++plane) {
        if (destinations[plane] == nullptr)
            continue;
        const uint64_t width = frameWidths_[plane];
        uint8_t* destination = destinations[plane] + destinationFrameOffset * width;
        std::memcpy(destination, planes_[plane] + readPosition_ * width, head * width);
        std::memcpy(destination + head * width, planes_[plane], (frames - head) * width);
    }
    return AdvanceRead(frames, silence, force);
}

// Fills frames with the current silence. Each call starts the pattern afresh at the destination,
// so the separate pieces written by Silence do not continue one another's phase.
void StreamRingBuffer::WritePattern(uint32_t plane, uint8_t* destination, uint64_t frames) const
{
    const uint64_t width = frameWidths_[plane];
    const uint64_t bytes = frames * width;
    const uint32_t kind = silenceKind_;
    if (kind == SilencePerPlaneFrame) {
        // The plane's own one-frame pattern; a frame wider than its slot is zero beyond it.
        const uint8_t* slot = silencePattern_.data() + size_t(plane) * PatternSlotBytes;
        const uint64_t patterned = std::min<uint64_t>(width, PatternSlotBytes);
        for (uint64_t f = 0; f < frames; ++f) {
            uint8_t* frame = destination + f * width;
            std::memcpy(frame, slot, patterned);
            std::memset(frame + patterned, 0, width - patterned);
        }
    } else if (kind == SilenceByte || (kind == SilenceWord && silencePattern_[0] == silencePattern_[1])) {
        // Two equal pattern bytes amount to a single repeated byte, so one memset covers this case
        // as well.
        std::memset(destination, silencePattern_[0], bytes);
    } else if (kind == SilenceWord) {
        // The repeated first pattern word; an odd byte count ends with the first pattern byte.
        uint64_t i = 0;
        for (; i + 2 <= bytes; i += 2)
            std::memcpy(destination + i, silencePattern_.data(), 2);
        if (i < bytes)
            destination[i] = silencePattern_[0];
    } else {
        // Here the kind is itself the pattern length in bytes, and the last copy is cut to fit. A
        // kind of 3 over 10 bytes gives three full copies and one byte.
        uint64_t i = 0;
        for (; i + kind <= bytes; i += kind)
            std::memcpy(destination + i, silencePattern_.data(), kind);
        std::memcpy(destination + i, silencePattern_.data(), bytes - i);
    }
}

// A short pattern is padded with zeros, and a refused call keeps the previous one. Frames already
// in the ring do not change until Silence next runs over them.
HRESULT StreamRingBuffer::SetSilence(uint32_t kind, std::span<const uint8_t> pattern)
{
    if (kind > PatternBytes || pattern.size() > PatternBytes)
        return E_INVALIDARG;
    silencePattern_.fill(0);
    std::copy(pattern.begin(), pattern.end(), silencePattern_.begin());
    silenceKind_ = kind;
    return S_OK;
}

// Writes silence over a range that may wrap, including its mirror copies. The length is limited to
// one ring, and positions do not move.
void StreamRingBuffer::Silence(uint64_t position, uint64_t frames)
{
    if (frames_ == 0)
        return;
    position %= frames_;
    const uint64_t d = std::min(frames, frames_);
    const uint64_t g = mirrorFrames_;
    const uint64_t head = std::min(d, frames_ - position);
    const uint64_t tail = d - head;
    for (uint32_t plane = 0; plane < planeCount_; ++plane) {
        const uint64_t width = frameWidths_[plane];
        uint8_t* base = planes_[plane];
        // Mirror frames first: every silenced frame below G has its copy after frame S.
        if (position < g)
            WritePattern(plane, base + (frames_ + position) * width, std::min(g, position + head) - position);
        // The wrapped part starts at frame 0, so its copies start at the first mirror frame. With
        // 480 frames, 15 mirrored, 20 frames from 470 split into 10 and 10, and 10 mirror frames
        // are written.
        if (tail > 0 && g > 0)
            WritePattern(plane, base + frames_ * width, std::min(g, tail));
        WritePattern(plane, base + position * width, head);
        WritePattern(plane, base, tail);
    }
}

// Maps an address back to its plane and frame. Success returns the byte offset within the frame,
// so 0 means an exact frame start and a positive value an address inside one.
HRESULT StreamRingBuffer::Locate(const void* address, uint64_t& framePosition, uint32_t& plane) const
{
    const auto a = reinterpret_cast<uintptr_t>(address);
    for (uint32_t i = 0; i < planeCount_; ++i) {
        const auto base = reinterpret_cast<uintptr_t>(planes_[i]);
        const uint64_t width = frameWidths_[i];
        // Mirror frames count as part of the plane, but alignment padding behind them does not
        // match.
        const uint64_t bytes = (frames_ + mirrorFrames_) * width;
        if (base != 0 && a >= base && a - base < bytes) {
            const uint64_t offset = a - base;
            // The remainder folds a mirror address onto the frame it copies. With 480 frames of 8
            // bytes, offset 3850 is frame 481, reported as frame 1 with 2 bytes left over.
            framePosition = (offset / width) % frames_;
            plane = i;
            return HRESULT(offset % width);
        }
    }
    return E_FAIL;
}
