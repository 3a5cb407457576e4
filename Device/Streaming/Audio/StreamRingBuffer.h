// The ring buffer of the audio path: one or more interleaved planes sharing one length and
// one pair of positions, with mirror frames after the end so that a reader can take a
// whole packet as one block, and the list of channel segments routing code walks through.
#pragma once

#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"
#include "Platform/Kernel/Pool.h"

#include <array>
#include <cstdint>
#include <span>

// Pool memory of one kind (pool type and tag) for ring planes. The cookie handed out with a
// block is what Free takes back.
class PoolAllocator {
public:
    PoolAllocator(POOL_TYPE poolType, ULONG tag) : poolType_(poolType), tag_(tag) {}

    void* Allocate(size_t bytes, uintptr_t& cookie);
    void Free(uintptr_t cookie);

    POOL_TYPE PoolType() const { return poolType_; }
    ULONG Tag() const { return tag_; }

private:
    POOL_TYPE poolType_;
    ULONG tag_;
};

// One active channel of a ring: a one-channel span of a plane, with the plane index.
struct ChannelSegment : ChannelSpan {
    uint32_t plane;
};

// The next channel at or after `startChannel` of an entry that its skip mask leaves active.
// Channels from 32 on have no mask bit and are always active. False when there is none.
bool NextActiveChannel(const StreamFormatEntry& entry, uint32_t startChannel, uint32_t& channel);

// The first entry that has an active channel, and that channel; E_FAIL when none has one.
HRESULT FirstActiveChannel(std::span<const StreamFormatEntry> entries, uint32_t& entryIndex, uint32_t& channel);

class StreamRingBuffer {
public:
    static constexpr uint32_t MaxPlanes = 32;
    static constexpr uint64_t AllPositions = ~0ull; // FreeFrom: measured from the writer

    // Silence kinds: how the silence pattern fills a plane. A ring starts (and returns after a
    // release) with the word kind and a zero pattern; AM824 rings use per-plane frames.
    static constexpr uint32_t SilencePerPlaneFrame = 0; // plane i repeats the first frame-width bytes of slot i
    static constexpr uint32_t SilenceByte = 1;          // every byte is the first pattern byte
    static constexpr uint32_t SilenceWord = 2;          // the first 16-bit pattern word repeats
    // Kinds from 3 on repeat that many pattern bytes.
    static constexpr size_t PatternSlotBytes = 128;
    static constexpr size_t PatternBytes = MaxPlanes * PatternSlotBytes;

    StreamRingBuffer(PoolAllocator& allocator, uint32_t alignment = 1);
    ~StreamRingBuffer();
    StreamRingBuffer(const StreamRingBuffer&) = delete;
    StreamRingBuffer& operator=(const StreamRingBuffer&) = delete;

    // Copies the entries (at most 32), sizes one plane per entry and builds the segment list.
    // 0, E_INVALIDARG (too many entries) or E_OUTOFMEMORY (the ring is then released).
    HRESULT Configure(uint64_t frames, std::span<const StreamFormatEntry> entries, uint64_t mirrorRequest);
    // The sizing step by itself: `frames` frames plus up to `mirrorRequest` - 1 mirror frames
    // per plane. Frames 0 or 1 release every plane. 0, E_FAIL (over 32 planes), E_OUTOFMEMORY.
    HRESULT Allocate(uint64_t frames, uint32_t planeCount, std::span<const uint32_t> frameWidths,
                     uint64_t mirrorRequest);
    // Frees every plane and returns to all-zero silence.
    void Release();
    // Both positions to 0 and silence throughout.
    void Reset();

    // Frames written and not yet read.
    uint64_t Fill() const;
    // Frames a writer at `position` may add before reaching the frame behind the reader;
    // AllPositions measures from the write position.
    uint64_t FreeFrom(uint64_t position) const;
    // From the write position: the contiguous free frames, and those that follow from frame 0.
    // Returns the write position.
    uint64_t WritableSpans(uint64_t& contiguous, uint64_t& wrapped) const;
    // From the read position to the writer (or, with toReader, to the frame before the reader):
    // the contiguous frames and those from frame 0. Unless noMirror, up to the mirror length of
    // the second part moves into the first. Returns the read position.
    uint64_t ReadableSpans(bool noMirror, bool toReader, uint64_t& contiguous, uint64_t& wrapped) const;
    // The same spans from `position` in one plane, as pointers and byte lengths. The
    // continuation is null when empty. E_FAIL for a plane or position out of range.
    HRESULT SpansAt(uint32_t plane, uint64_t position, bool noMirror, bool toReader, uint8_t*& first,
                    uint64_t& firstBytes, uint8_t*& second, uint64_t& secondBytes) const;
    // The plane at `position` with the bytes to the ring end, and the plane start with the
    // bytes before the position. E_FAIL when out of range.
    HRESULT PlaneSpans(uint32_t plane, uint64_t position, uint8_t*& atPosition, uint64_t& bytesToEnd,
                       uint8_t*& start, uint64_t& bytesBefore) const;

    // Marks `frames` frames at `position` as written. The new write position, or E_INVALIDARG
    // (write position unchanged) when they do not fit and force is clear.
    int64_t CommitWrite(uint64_t position, uint64_t frames, bool force);
    // Moves the reader on, silencing the frames it leaves when asked. The new read position, or
    // E_INVALIDARG when fewer frames are filled and force is clear.
    int64_t AdvanceRead(uint64_t frames, bool silence, bool force);
    // Copies frames plane for plane (in the ring's formats) to the write position and commits
    // them. Null (or missing) source planes are skipped.
    int64_t WriteFrames(std::span<const uint8_t* const> sources, uint64_t sourceFrameOffset, uint64_t frames);
    // Copies frames plane for plane from the read position and advances the reader.
    int64_t ReadFrames(std::span<uint8_t* const> destinations, uint64_t destinationFrameOffset, uint64_t frames,
                       bool force, bool silence);
    // Writes silence into min(frames, S) frames from `position`, wrapping, mirror included.
    void Silence(uint64_t position, uint64_t frames);
    // Installs another silence: a kind and the pattern bytes (the rest of the store is zero).
    // E_INVALIDARG for a kind that repeats more bytes than the store holds, or a longer pattern.
    // Configure installs the defaults again.
    HRESULT SetSilence(uint32_t kind, std::span<const uint8_t> pattern);
    // Finds the plane holding an address (mirror included): the byte offset inside the frame,
    // with the frame position and plane index. E_FAIL when no plane holds it.
    HRESULT Locate(const void* address, uint64_t& framePosition, uint32_t& plane) const;

    uint32_t PlaneCount() const { return uint32_t(planeCount_); }
    uint64_t Frames() const { return frames_; }
    uint64_t MirrorFrames() const { return mirrorFrames_; }
    uint64_t WritePosition() const { return writePosition_; }
    uint64_t ReadPosition() const { return readPosition_; }
    uint8_t* Plane(uint32_t plane) const { return plane < MaxPlanes ? planes_[plane] : nullptr; }
    uint32_t FrameWidth(uint32_t plane) const { return plane < MaxPlanes ? frameWidths_[plane] : 0; }
    uint64_t AllocatedSize(uint32_t plane) const { return plane < MaxPlanes ? allocatedSizes_[plane] : 0; }
    uint32_t SilenceKind() const { return silenceKind_; }
    std::span<const StreamFormatEntry> Entries() const { return {entries_.data(), entryCount_}; }
    std::span<const ChannelSegment> Segments() const { return {segments_, segmentCount_}; }
    // Channels the skip masks leave active over all entries: one segment each.
    uint32_t ActiveChannels() const { return uint32_t(segmentCount_); }

private:
    void FreePlanes();
    void FreeSegments();
    void ResetSilence();
    void RefreshMirror(uint64_t first, uint64_t count);
    void WritePattern(uint32_t plane, uint8_t* destination, uint64_t frames) const;

    uint64_t planeCount_ = 0;
    std::array<uint8_t*, MaxPlanes> planes_{};
    std::array<uintptr_t, MaxPlanes> cookies_{};
    std::array<uint32_t, MaxPlanes> frameWidths_{};
    uint64_t frames_ = 0;
    std::array<uint64_t, MaxPlanes> allocatedSizes_{};
    uint64_t mirrorFrames_ = 0;
    PoolAllocator& allocator_;
    uint32_t alignment_;
    uint64_t writePosition_ = 0;
    uint64_t readPosition_ = 0;
    std::array<uint8_t, PatternBytes> silencePattern_{};
    uint32_t silenceKind_ = SilenceWord;
    std::array<StreamFormatEntry, MaxPlanes> entries_{};
    size_t entryCount_ = 0;
    ChannelSegment* segments_ = nullptr;
    size_t segmentCount_ = 0;
};
