// Channel routing between differently laid-out buffers: spans of channels copied or mixed one
// to one, plane lists copied with their channel numbers kept aligned, and writes and gain-matrix
// mixes into a stream ring at its write position. Nothing here locks; callers hold the lock of
// the ring or buffers they touch.
#pragma once

#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Audio/StreamRingBuffer.h"
#include "Device/Streaming/Configuration/StreamerConfiguration.h"

#include <cstdint>
#include <span>

// A plane list is a list of entries (format and channel count per interleaved plane) with one
// buffer pointer per plane beside it; a null or missing pointer means the plane is absent.
// Channels are numbered continuously across the planes.

// True when an entry of the list skips channels: only then do copies need masks.
bool HasInactiveChannels(std::span<const StreamFormatEntry> entries);

// Channel i of the source span goes to channel i of the destination span, overwriting or (mix)
// adding. The pointers address frame 0 of each buffer. 0, or E_INVALIDARG for a format without
// kernels or a frame too wide to describe.
HRESULT CopySpan(uint32_t frames, bool mix, const ChannelSpan& source, const uint8_t* sourceFrames,
                 const ChannelSpan& destination, uint8_t* destinationFrames);

// Copies (or mixes) channelCount channels from one plane list to another, starting at the
// given channel and frame offsets; with useMasks, skipped channels are passed over on both
// sides. 0, or the first failure of a span copy.
HRESULT CopyPlanes(uint32_t frames, uint32_t channelCount, bool mix, bool useMasks,
                   std::span<const StreamFormatEntry> sourceList, std::span<const uint8_t* const> sourceBuffers,
                   uint32_t sourceChannelOffset, uint64_t sourceFrameOffset,
                   std::span<const StreamFormatEntry> destinationList, std::span<uint8_t* const> destinationBuffers,
                   uint32_t destinationChannelOffset, uint64_t destinationFrameOffset);

// CopyPlanes worked out once per configuration: the kernels, planes and byte offsets of every
// step are chosen by Prepare, so that each period only runs them. Running a prepared route
// gives exactly what CopyPlanes gives for the same lists, buffers and offsets. It allocates
// nothing; the lists may change after Prepare without affecting it.
class ChannelRoute {
public:
    static constexpr uint32_t MaxSteps = 64;

    // One kernel call (or one block copy) of the routing.
    struct Step {
        enum class Kind : uint8_t { WholePlane, Span, Interleave, Deinterleave } kind = Kind::Span;
        bool mix = false;
        uint32_t sourcePlane = 0;      // a group's mono planes follow this one
        uint32_t destinationPlane = 0; // likewise
        uint64_t sourceFrameBytes = 0;
        uint64_t destinationFrameBytes = 0;
        ChannelSpan source{};      // channelCount: the channels of the step
        ChannelSpan destination{};
        SampleConverter convert = nullptr; // the one-channel kernel of the pair
        PlanesToFramesConverter interleave = nullptr;
        FramesToPlanesConverter deinterleave = nullptr;
        // A span that comes down to one block copy or one kernel call has that call worked
        // out here, so that running it looks nothing up. Otherwise (spanKernel null and no
        // block copy) the span is routed channel group by channel group when it runs.
        bool spanCopiesBytes = false;              // frames x sourceFrameBytes moved as they are
        SampleConverter spanKernel = nullptr;      // the call's kernel
        uint32_t spanSourceOffset = 0;             // bytes from a frame's start to the span
        uint32_t spanDestinationOffset = 0;
        uint32_t spanSamplesPerFrame = 1;          // the channel count when whole frames are flattened
    };

    // Works out the steps of CopyPlanes for these arguments. False, leaving a route that runs
    // nothing (E_FAIL), when the routing needs more than MaxSteps steps: CopyPlanes then does it.
    bool Prepare(uint32_t channelCount, bool mix, bool useMasks, std::span<const StreamFormatEntry> sourceList,
                 uint32_t sourceChannelOffset, std::span<const StreamFormatEntry> destinationList,
                 uint32_t destinationChannelOffset);
    bool IsPrepared() const { return prepared_; }
    HRESULT Run(uint32_t frames, std::span<const uint8_t* const> sourceBuffers, uint64_t sourceFrameOffset,
                std::span<uint8_t* const> destinationBuffers, uint64_t destinationFrameOffset) const;

private:
    // The count before the steps: a short route is read from one or two cache lines.
    uint32_t count_ = 0;
    bool prepared_ = false;
    Step steps_[MaxSteps];
};

// Where two plane lists are being stepped through in parallel.
struct ChannelPairPositions {
    uint32_t sourcePlane = 0;
    uint32_t sourceChannel = 0;
    uint32_t destinationPlane = 0;
    uint32_t destinationChannel = 0;
};

// Moves the positions to the next channels present on both sides and returns how many
// channels from there run side by side within one plane each (always 1 with masks); 0 when
// either list is exhausted. The caller moves both channels on by what it used.
uint32_t NextChannelPair(std::span<const StreamFormatEntry> sourceList,
                         std::span<const StreamFormatEntry> destinationList, ChannelPairPositions& positions,
                         bool useMasks);

// Writes or (mix) adds frames of channelCount source channels into the ring's channels from
// ringChannelOffset on, at the ring's write position, and commits them. A write is bounded by
// the ring's free space: frames beyond it are dropped, never written past the reader or out of
// the ring. The result of the last span write (0 or E_INVALIDARG).
HRESULT MixIntoRing(StreamRingBuffer& ring, uint32_t frames, bool mix, uint32_t ringChannelOffset,
                    std::span<const StreamFormatEntry> sourceList, std::span<const uint8_t* const> sourceBuffers,
                    uint32_t sourceChannelOffset, uint32_t channelCount, uint64_t sourceFrameOffset);

// MixIntoRing through a route prepared beforehand (ChannelRoute::Prepare with the ring's
// entries as the destination list, once per layout rather than per write): the same result,
// bounded by the free space the same way and split at the ring end, then committed. The
// route's first failure, with nothing committed, or 0.
HRESULT RunRouteIntoRing(const ChannelRoute& route, StreamRingBuffer& ring, uint32_t frames,
                         std::span<const uint8_t* const> sourceBuffers, uint64_t sourceFrameOffset);

// Adds every source channel into every active ring channel with the gain of its matrix row
// (gainRows[k] for the k-th source channel, indexed by ring channel), at the write position,
// then commits the frames. Bounded by the free space like MixIntoRing.
HRESULT MatrixMixIntoRing(StreamRingBuffer& ring, uint32_t frames, std::span<const StreamFormatEntry> sourceList,
                          std::span<const uint8_t* const> sourceBuffers, uint32_t sourceChannelOffset,
                          uint32_t channelCount, const uint64_t* const* gainRows);
