/*
 * Moves audio frames between two lists of planes, interleaved or mono, converting the sample
 * format or mixing on the way. WalkRoute breaks a pair of layouts into steps, pairing channels
 * through NextChannelPair and choosing block copies, span kernels or multi-plane kernels.
 * CopyPlanes runs those steps as they come, while ChannelRoute::Prepare stores them and Run
 * replays them on buffers given at each call. The three ring functions cut the frame count to the
 * ring's free space and split their writes where the ring wraps. The write position has to move
 * only after every channel of the period is in place, because each channel starts from that same
 * position.
 */
#include "Device/Streaming/Audio/ChannelRouting.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The multiplication is done in 64 bits, so a large channel count cannot wrap before a caller
// compares the result with the 32-bit limit. A sample width of 2 with 6 channels gives 12.
uint64_t FrameBytes(const StreamFormatEntry& entry) { return uint64_t(SampleWidth(entry.Format)) * entry.Channels; }

// An index past the end of the list reads as a null buffer, so a caller may pass fewer buffers
// than there are planes and one null test covers both cases.
template <class Pointer>
Pointer BufferOf(std::span<Pointer const> buffers, uint32_t plane)
{
    return plane < buffers.size() ? buffers[plane] : nullptr;
}

// The plane holding channel `offset` of a plane list, and the channel inside it.
bool LocateChannel(std::span<const StreamFormatEntry> entries, uint32_t offset, uint32_t& plane, uint32_t& channel)
{
    // Each plane that lies wholly before the offset is subtracted. With planes of 2, 1 and 6
    // channels, offset 4 leaves 2, then 1, and ends at plane 2, channel 1. A plane of zero
    // channels is never chosen, and an offset at or past the total returns false with the outputs
    // untouched.
    uint64_t rest = offset;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (rest < entries[i].Channels) {
            plane = uint32_t(i);
            channel = uint32_t(rest);
            return true;
        }
        rest -= entries[i].Channels;
    }
    return false;
}

// The sum is kept in 64 bits so that a total beyond 32 bits does not wrap and match a caller's
// 32-bit channel count by accident.
uint64_t TotalChannels(std::span<const StreamFormatEntry> entries)
{
    uint64_t total = 0;
    for (const StreamFormatEntry& entry : entries)
        total += entry.Channels;
    return total;
}

// Both end iterators are passed, so lists of different lengths compare unequal instead of being
// read past the shorter one.
bool SameLayout(std::span<const StreamFormatEntry> a, std::span<const StreamFormatEntry> b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Stride in bytes between frames of a span, or 0 when it does not fit the kernels' 32 bits.
uint32_t FrameStride(const ChannelSpan& span)
{
    // A span with no channels in its frame also gives 0, so callers need only the one test to
    // reject both an empty frame and one that is too wide.
    const uint64_t stride = uint64_t(SampleWidth(span.format)) * span.frameChannels;
    return stride <= std::numeric_limits<uint32_t>::max() ? uint32_t(stride) : 0;
}

// Declared ahead because CopySpan calls it before its definition further down. `convert` may be
// null as long as the span turns out to be a plain block copy.
HRESULT CopySpanWith(SampleConverter convert, uint32_t frames, bool mix, const ChannelSpan& source,
                     const uint8_t* sourceFrames, const ChannelSpan& destination, uint8_t* destinationFrames);

// The multi-channel kernels take at most this many channels per pass.
constexpr uint32_t MaxGroupChannels = 8;

bool ChannelActive(const StreamFormatEntry& entry, uint64_t channel)
{
    // The mask has a bit for channels 0 to 31 only, so higher channels count as active. That test
    // has to come first, since shifting a 32-bit value by 32 or more is undefined. A mask of 4
    // switches off channel 2 alone.
    return channel >= 32 || (entry.SkippedChannelMask & (1u << channel)) == 0;
}

// How many channels, from mono plane `plane` on and from channel `frameChannel` of an
// interleaved plane on, one multi-channel kernel can move: mono planes of one format with a
// buffer each, side by side with consecutive channels of the interleaved plane, all active
// where masks apply. 8, 4 or 2, never more than `limit`; 0 when the channels go one by one.
// With `checkBuffers` false the buffers are not looked at (a route prepared before they exist).
template <class Pointer>
uint32_t MonoPlaneGroup(std::span<const StreamFormatEntry> monoList, std::span<Pointer const> monoBuffers,
                        bool checkBuffers, uint32_t plane, const StreamFormatEntry& frameEntry, uint32_t frameChannel,
                        uint32_t limit, bool useMasks)
{
    // The multi-channel kernels take the frame stride as 32 bits, so wider frames are refused
    // here. The check on `frameChannel` also keeps the subtraction below from wrapping.
    if (plane >= monoList.size() || frameChannel >= frameEntry.Channels ||
        FrameBytes(frameEntry) > std::numeric_limits<uint32_t>::max())
        return 0;
    // The group may not run past the end of the interleaved frame. With a limit of 6 and an
    // 8-channel frame entered at channel 5, the result is 3, so the group ends up as 2 at most.
    limit = uint32_t(std::min<uint64_t>({limit, MaxGroupChannels, frameEntry.Channels - frameChannel}));
    const SampleFormat format = monoList[plane].Format;
    uint32_t k = 0;
    // Counting stops at the first plane that does not qualify, because a kernel needs an unbroken
    // run of neighbours. A usable plane further on gets its own group when the caller comes back
    // for the next position.
    while (k < limit && plane + k < monoList.size()) {
        const StreamFormatEntry& mono = monoList[plane + k];
        if (mono.Channels != 1 || mono.Format != format || (checkBuffers && BufferOf(monoBuffers, plane + k) == nullptr) ||
            (useMasks && (!ChannelActive(mono, 0) || !ChannelActive(frameEntry, uint64_t(frameChannel) + k))))
            break;
        ++k;
    }
    // Rounds down to a size that has a kernel. Seven matching planes give 4 now; the next call
    // finds the other three and gives 2, and the last one gets 0 and goes by itself.
    return k >= 8 ? 8 : k >= 4 ? 4 : k >= 2 ? 2 : 0;
}

// Writes a span into a ring plane at the write position, splitting at the ring end. `frames`
// has already been bounded by the free space.
HRESULT WriteSpan(StreamRingBuffer& ring, uint32_t frames, bool mix, const ChannelSpan& source,
                  const uint8_t* sourceFrames, const ChannelSegment& destination)
{
    // Everything is checked before the first sample is written. The two channel counts must agree
    // because CopySpanWith reads only the source's count, and the sums are taken in 64 bits so
    // that they cannot wrap.
    if (sourceFrames == nullptr || source.channelCount != destination.channelCount ||
        uint64_t(source.firstChannel) + source.channelCount > source.frameChannels ||
        uint64_t(destination.firstChannel) + destination.channelCount > destination.frameChannels ||
        destination.plane >= ring.PlaneCount() || ring.Frames() == 0)
        return E_INVALIDARG;
    uint64_t contiguous = 0;
    uint64_t wrapped = 0;
    const uint64_t position = ring.WritableSpans(contiguous, wrapped);
    // The part that fits before the ring end. For 480 frames with 100 contiguous, 100 go in at the
    // write position and the other 380 at the start of the plane.
    const uint32_t head = uint32_t(std::min<uint64_t>(frames, contiguous));
    uint8_t* plane = ring.Plane(destination.plane);
    const uint64_t width = ring.FrameWidth(destination.plane);
    // Either part may be zero frames long, since CopySpanWith returns S_OK for that before it
    // looks at anything else. This call writes the part up to the ring end.
    HRESULT hr = CopySpan(head, mix, source, sourceFrames, destination, plane + position * width);
    if (hr < 0)
        return hr;
    const uint64_t sourceStride = uint64_t(SampleWidth(source.format)) * source.frameChannels;
    // The source moves on by `head` whole source frames while the destination returns to frame 0
    // of the plane. The source stride is used here because the two sides may differ in format and
    // channel count.
    return CopySpan(frames - head, mix, source, sourceFrames + head * sourceStride, destination, plane);
}

// Writes mono planes into `channels` consecutive channels of a ring plane (from the
// destination's first channel) at the write position, splitting at the ring end like
// WriteSpan. False, with nothing written, when no multi-channel kernel serves the pair.
bool WriteGroup(StreamRingBuffer& ring, uint32_t frames, bool mix, SampleFormat planeFormat,
                const uint8_t* const* planes, uint32_t channels, const ChannelSegment& destination)
{
    uint8_t* plane = ring.Plane(destination.plane);
    // Each refusal happens before any write, so MixIntoRing can fall back to WriteSpan for the
    // same channel without mixing its samples in twice.
    if (plane == nullptr || destination.plane >= ring.PlaneCount() || ring.Frames() == 0 ||
        uint64_t(destination.firstChannel) + channels > destination.frameChannels)
        return false;
    const PlanesToFramesConverter convert = SelectInterleaver(planeFormat, destination.format, mix, channels);
    if (convert == nullptr)
        return false;
    uint64_t contiguous = 0;
    uint64_t wrapped = 0;
    const uint64_t position = ring.WritableSpans(contiguous, wrapped);
    const uint32_t head = uint32_t(std::min<uint64_t>(frames, contiguous));
    const uint32_t width = ring.FrameWidth(destination.plane);
    // Steps to the group's first channel inside a frame: a sample width of 4 and a first channel
    // of 2 give 8 bytes. The frame position is added separately, so the same pointer serves both
    // parts of the write.
    uint8_t* group = plane + size_t(SampleWidth(destination.format)) * destination.firstChannel;
    if (head > 0)
        convert(planes, group + position * width, width, head);
    // The wrapped part needs its own pointers, each moved on by the samples already taken. One
    // sample width per frame is right here because the planes are mono.
    if (frames > head) {
        const uint8_t* rest[MaxGroupChannels];
        for (uint32_t k = 0; k < channels; ++k)
            rest[k] = planes[k] + size_t(head) * SampleWidth(planeFormat);
        convert(rest, group, width, frames - head);
    }
    return true;
}

} // namespace

// Either field being set is enough, so an entry is recognised even when only its count or only its
// mask says that channels are skipped.
bool HasInactiveChannels(std::span<const StreamFormatEntry> entries)
{
    return std::any_of(entries.begin(), entries.end(), [](const StreamFormatEntry& e) {
        return e.SkippedChannels != 0 || e.SkippedChannelMask != 0;
    });
}

// A missing converter is not an error at this point: CopySpanWith accepts null when the formats
// match and whole frames can be copied as bytes.
HRESULT CopySpan(uint32_t frames, bool mix, const ChannelSpan& source, const uint8_t* sourceFrames,
                 const ChannelSpan& destination, uint8_t* destinationFrames)
{
    return CopySpanWith(SelectConverter(source.format, destination.format, mix), frames, mix, source, sourceFrames,
                        destination, destinationFrames);
}

namespace {

// Tries the cheapest way first: bytes, then one flat kernel call, then groups of channels. Only
// the source's channel count is read, so the destination's must equal it, and neither channel
// range is checked against its frame. Callers have to guarantee both.
HRESULT CopySpanWith(SampleConverter convert, uint32_t frames, bool mix, const ChannelSpan& source,
                     const uint8_t* sourceFrames, const ChannelSpan& destination, uint8_t* destinationFrames)
{
    if (frames == 0)
        return S_OK;
    const uint32_t sourceStride = FrameStride(source);
    const uint32_t destinationStride = FrameStride(destination);
    if (sourceStride == 0 || destinationStride == 0)
        return E_INVALIDARG;

    // Same layout on both sides: one block copy.
    if (!mix && source.format == destination.format && source.frameChannels == source.channelCount &&
        destination.frameChannels == source.channelCount) {
        std::memcpy(destinationFrames, sourceFrames, size_t(frames) * sourceStride);
        return S_OK;
    }

    // The block copy has already returned by now, so from here on the samples must go through a
    // kernel, and a format pair without one fails.
    if (convert == nullptr)
        return E_INVALIDARG;
    const uint32_t sourceWidth = SampleWidth(source.format);
    const uint32_t destinationWidth = SampleWidth(destination.format);

    // Whole frames on both sides: every sample is converted on its own, so the span can be
    // treated as one channel of frames x channels samples, which runs the kernels' contiguous
    // (vectorised) loops instead of one strided pass per channel.
    const uint64_t samples = uint64_t(frames) * source.channelCount;
    // For 480 stereo frames this is one call of 960 samples, with the sample width as the stride.
    // A product that does not fit the kernel's 32-bit count goes to the grouped loop below, where
    // the count is frames alone.
    if (source.firstChannel == 0 && destination.firstChannel == 0 && source.frameChannels == source.channelCount &&
        destination.frameChannels == source.channelCount && samples <= std::numeric_limits<uint32_t>::max()) {
        convert(sourceFrames, sourceWidth, destinationFrames, destinationWidth, uint32_t(samples));
        return S_OK;
    }

    // Part of the frames on either side: adjacent channels go through the span kernels 8, 4 or
    // 2 at a time, the rest one by one.
    for (uint32_t i = 0; i < source.channelCount;) {
        const uint32_t left = source.channelCount - i;
        // Takes the largest group that still fits, so 7 channels go as 4, 2 and 1, and 13 as 8, 4
        // and 1.
        const uint32_t group = left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
        const SampleConverter kernel =
            group == 1 ? convert : SelectSpanConverter(source.format, destination.format, mix, group);
        // The pointers start at the group's first channel and move by whole frames, so channels of
        // the frame outside the span are neither read nor written.
        kernel(sourceFrames + size_t(sourceWidth) * (source.firstChannel + i), sourceStride,
               destinationFrames + size_t(destinationWidth) * (destination.firstChannel + i), destinationStride,
               frames);
        i += group;
    }
    return S_OK;
}

} // namespace

// Moves `positions` to the next pair of channels that can be joined and returns how many follow
// side by side, or 0 once either list is used up. The caller must add the number it consumed to
// both channel positions. It need not handle plane ends, as the next call steps over them.
uint32_t NextChannelPair(std::span<const StreamFormatEntry> sourceList,
                         std::span<const StreamFormatEntry> destinationList, ChannelPairPositions& positions,
                         bool useMasks)
{
    ChannelPairPositions& p = positions;
    // Each pass that does not return moves one side on by one plane and then checks both lists
    // again. Planes that are empty or fully skipped are passed this way, and the loop has to end.
    for (;;) {
        if (p.sourcePlane >= sourceList.size() || p.destinationPlane >= destinationList.size())
            return 0;
        const StreamFormatEntry& source = sourceList[p.sourcePlane];
        const StreamFormatEntry& destination = destinationList[p.destinationPlane];
        if (useMasks) {
            uint32_t channel = 0;
            // Active channels are paired in order, regardless of their numbers. If channel 1 of a
            // three-channel source is skipped, channels 0 and 2 go to channels 0 and 1 of a stereo
            // destination.
            if (!NextActiveChannel(source, p.sourceChannel, channel)) {
                ++p.sourcePlane;
                p.sourceChannel = 0;
                continue;
            }
            p.sourceChannel = channel;
            if (!NextActiveChannel(destination, p.destinationChannel, channel)) {
                ++p.destinationPlane;
                p.destinationChannel = 0;
                continue;
            }
            p.destinationChannel = channel;
            // With masks the run is always a single channel, because the neighbour on either side
            // may be skipped. MonoPlaneGroup can join several again after checking the masks
            // itself.
            return 1;
        }
        if (p.sourceChannel >= source.Channels) {
            ++p.sourcePlane;
            p.sourceChannel = 0;
            continue;
        }
        if (p.destinationChannel >= destination.Channels) {
            ++p.destinationPlane;
            p.destinationChannel = 0;
            continue;
        }
        // The run ends where the first of the two planes ends. A 6-channel source at channel 2
        // against a stereo plane at channel 0 gives the smaller of 4 and 2, so 2.
        const uint64_t run = std::min(source.Channels - p.sourceChannel, destination.Channels - p.destinationChannel);
        return uint32_t(std::min<uint64_t>(run, std::numeric_limits<uint32_t>::max()));
    }
}

namespace {

// Works out the one call a span step comes down to, making the same choice CopySpanWith makes
// when it runs: a block copy of same-layout frames, one flattened kernel call over whole
// frames, or one kernel call for 1, 2, 4 or 8 adjacent channels. Other spans, and spans that
// fail, are left to CopySpanWith.
void PlanSpan(ChannelRoute::Step& step)
{
    const ChannelSpan& source = step.source;
    const ChannelSpan& destination = step.destination;
    const uint32_t channels = source.channelCount;
    // Returning without a plan is not reported here. RunSpanStep then calls CopySpanWith, which
    // meets the same bad stride and returns E_INVALIDARG when the route runs.
    if (FrameStride(source) == 0 || FrameStride(destination) == 0)
        return;
    const bool wholeFrames = source.firstChannel == 0 && destination.firstChannel == 0 &&
                             source.frameChannels == channels && destination.frameChannels == channels;
    if (!step.mix && source.format == destination.format && source.frameChannels == channels &&
        destination.frameChannels == channels) {
        step.spanCopiesBytes = true;
        return;
    }
    // This follows the byte copy case for the same reason as in CopySpanWith: identical layouts
    // need no converter. Otherwise the failure is left for the run to report.
    if (step.convert == nullptr)
        return;
    // Stores the channel count so that RunSpanStep can multiply it by the frames, which are not
    // known until then.
    if (wholeFrames) {
        step.spanKernel = step.convert;
        step.spanSamplesPerFrame = channels;
        return;
    }
    // Counts such as 3 or 6 need more than one kernel call and cannot be held as a single one, so
    // CopySpanWith splits them at each run.
    if (channels != 1 && channels != 2 && channels != 4 && channels != 8)
        return;
    step.spanKernel =
        channels == 1 ? step.convert : SelectSpanConverter(source.format, destination.format, step.mix, channels);
    // The channel offsets are worked out once here. They stay below the frame strides, which were
    // found to fit 32 bits above, as long as the first channel lies inside the frame.
    step.spanSourceOffset = SampleWidth(source.format) * source.firstChannel;
    step.spanDestinationOffset = SampleWidth(destination.format) * destination.firstChannel;
}

// The steps of a routing between two plane lists, in the order CopyPlanes takes them, without
// looking at buffers: a step whose buffers turn out absent is passed over when it runs (a group
// of mono planes with one absent goes channel by channel), as CopyPlanes passes over channels
// without a buffer. `emit` takes each step and returns false to stop.
template <class Emit>
void WalkRoute(uint32_t channelCount, bool mix, bool useMasks, std::span<const StreamFormatEntry> sourceList,
               uint32_t sourceChannelOffset, std::span<const StreamFormatEntry> destinationList,
               uint32_t destinationChannelOffset, Emit&& emit)
{
    using Kind = ChannelRoute::Step::Kind;
    bool skippedNone = true;
    // A whole-plane copy would carry skipped channels along with the rest, so with masks in force
    // a single skipped channel sends the routing to the pair-by-pair walk.
    if (useMasks) {
        uint64_t skipped = 0;
        for (const StreamFormatEntry& entry : sourceList)
            skipped += entry.SkippedChannels;
        skippedNone = skipped == 0;
    }
    // The same layout on both sides: whole planes.
    if (!mix && sourceChannelOffset == 0 && destinationChannelOffset == 0 && SameLayout(sourceList, destinationList) &&
        channelCount == TotalChannels(sourceList) && skippedNone) {
        for (uint32_t plane = 0; plane < sourceList.size(); ++plane) {
            ChannelRoute::Step step{};
            step.kind = Kind::WholePlane;
            step.sourcePlane = step.destinationPlane = plane;
            // One size serves both sides because the layouts were just found equal. The step's
            // spans and kernels stay unset, since RunStep uses only the planes and these sizes for
            // this kind.
            step.sourceFrameBytes = step.destinationFrameBytes = FrameBytes(sourceList[plane]);
            if (!emit(step))
                return;
        }
        return;
    }

    ChannelPairPositions positions;
    // An offset beyond either list yields no steps at all. CopyPlanes then returns S_OK with
    // nothing copied, and Prepare succeeds with an empty route.
    if (!LocateChannel(sourceList, sourceChannelOffset, positions.sourcePlane, positions.sourceChannel) ||
        !LocateChannel(destinationList, destinationChannelOffset, positions.destinationPlane,
                       positions.destinationChannel))
        return;
    // MonoPlaneGroup needs a buffer list as an argument but does not read it when `checkBuffers`
    // is false.
    const std::span<const uint8_t* const> noBuffers;
    uint32_t remaining = channelCount;
    while (remaining > 0) {
        const uint32_t run = NextChannelPair(sourceList, destinationList, positions, useMasks);
        // One of the lists has run out, and the channels still wanted are dropped without an
        // error. Asking for 6 channels from a 6-channel plane into a stereo one gives one step of
        // 2 channels.
        if (run == 0)
            break;
        uint32_t n = std::min(remaining, run);
        const StreamFormatEntry& s = sourceList[positions.sourcePlane];
        const StreamFormatEntry& d = destinationList[positions.destinationPlane];
        ChannelRoute::Step step{};
        step.mix = mix;
        step.sourcePlane = positions.sourcePlane;
        step.destinationPlane = positions.destinationPlane;
        step.sourceFrameBytes = FrameBytes(s);
        step.destinationFrameBytes = FrameBytes(d);
        step.source = ChannelSpan{s.Format, uint32_t(s.Channels), positions.sourceChannel, n};
        step.destination = ChannelSpan{d.Format, uint32_t(d.Channels), positions.destinationChannel, n};
        // Looked up even when the step becomes a group, because RunStep falls back to this
        // converter channel by channel when one of the group's planes has no buffer.
        step.convert = SelectConverter(s.Format, d.Format, mix);
        step.kind = Kind::Span;
        // Mono planes against an interleaved plane (a planar client against the device's
        // stream) go several channels per pass.
        if (n == 1 && s.Channels == 1 && d.Channels > 1) {
            const uint32_t group = MonoPlaneGroup(sourceList, noBuffers, false, positions.sourcePlane, d,
                                                  positions.destinationChannel, remaining, useMasks);
            // If no kernel exists for this pair of formats, the step stays a span of one channel
            // and the next pass tries again from the following plane.
            if (group > 0 && (step.interleave = SelectInterleaver(s.Format, d.Format, mix, group)) != nullptr) {
                step.kind = Kind::Interleave;
                n = group;
                // Leaves the position on the last plane of the group, not past it. For a group of
                // 4 from plane 0 that is plane 3; adding 4 to its channel below puts it beyond the
                // plane's single channel, so NextChannelPair moves on to plane 4, channel 0.
                positions.sourcePlane += group - 1;
            }
        } else if (n == 1 && d.Channels == 1 && s.Channels > 1) {
            const uint32_t group = MonoPlaneGroup(destinationList, noBuffers, false, positions.destinationPlane, s,
                                                  positions.sourceChannel, remaining, useMasks);
            if (group > 0 && (step.deinterleave = SelectDeinterleaver(s.Format, d.Format, mix, group)) != nullptr) {
                step.kind = Kind::Deinterleave;
                n = group;
                // The mirror of the interleave case: here the destination is the side that moves
                // over several mono planes while the source stays in one.
                positions.destinationPlane += group - 1;
            }
        }
        // The spans were filled in with the count from before grouping, so both are set again.
        // This must come before PlanSpan, which picks the kernel from the count.
        step.source.channelCount = step.destination.channelCount = n;
        if (step.kind == Kind::Span)
            PlanSpan(step);
        if (!emit(step))
            return;
        remaining -= n;
        positions.sourceChannel += n;
        positions.destinationChannel += n;
    }
}

// Runs a span step: the call Prepare worked out, or the channel groups when there is none.
// Inline: it is what most routes run, once per period and client.
[[gnu::always_inline]] inline HRESULT RunSpanStep(const ChannelRoute::Step& step, uint32_t frames,
                                                  std::span<const uint8_t* const> sourceBuffers,
                                                  uint64_t sourceFrameOffset, std::span<uint8_t* const> destinationBuffers,
                                                  uint64_t destinationFrameOffset)
{
    const uint8_t* source = BufferOf(sourceBuffers, step.sourcePlane);
    uint8_t* destination = BufferOf(destinationBuffers, step.destinationPlane);
    // A missing buffer on either side passes over the step and counts as success, so the remaining
    // steps of the route still run.
    if (source == nullptr || destination == nullptr)
        return S_OK;
    source += step.sourceFrameBytes * sourceFrameOffset;
    destination += step.destinationFrameBytes * destinationFrameOffset;
    if (step.spanCopiesBytes) {
        std::memcpy(destination, source, size_t(frames) * step.sourceFrameBytes);
        return S_OK;
    }
    // Whole stereo frames give two samples per frame, so 480 frames make 960 samples with
    // sample-wide strides. A value of 1 means one pass per frame with the full frame as the
    // stride; for a mono plane the two strides are the same.
    const uint64_t samples = uint64_t(frames) * step.spanSamplesPerFrame;
    // If the product is too large for the kernel's 32-bit count, the span goes to CopySpanWith at
    // the end, which can work in channel groups instead.
    if (step.spanKernel != nullptr && samples <= std::numeric_limits<uint32_t>::max()) {
        // The strides fit 32 bits: Prepare checked them.
        const uint32_t sourceStride =
            step.spanSamplesPerFrame == 1 ? uint32_t(step.sourceFrameBytes) : SampleWidth(step.source.format);
        const uint32_t destinationStride =
            step.spanSamplesPerFrame == 1 ? uint32_t(step.destinationFrameBytes) : SampleWidth(step.destination.format);
        return step.spanKernel(source + step.spanSourceOffset, sourceStride, destination + step.spanDestinationOffset,
                               destinationStride, uint32_t(samples));
    }
    // The pointers passed have moved by the frame offset but not by the first channel, because
    // CopySpanWith adds the channel offset itself.
    return CopySpanWith(step.convert, frames, step.mix, step.source, source, step.destination, destination);
}

// Runs one step on the buffers; the first failure of a span copy, else S_OK.
HRESULT RunStep(const ChannelRoute::Step& step, uint32_t frames, std::span<const uint8_t* const> sourceBuffers,
                uint64_t sourceFrameOffset, std::span<uint8_t* const> destinationBuffers,
                uint64_t destinationFrameOffset)
{
    using Kind = ChannelRoute::Step::Kind;
    const uint32_t channels = step.source.channelCount;
    switch (step.kind) {
    case Kind::WholePlane: {
        const uint8_t* source = BufferOf(sourceBuffers, step.sourcePlane);
        uint8_t* destination = BufferOf(destinationBuffers, step.destinationPlane);
        if (source != nullptr && destination != nullptr)
            std::memcpy(destination + step.destinationFrameBytes * destinationFrameOffset,
                        source + step.sourceFrameBytes * sourceFrameOffset, frames * step.sourceFrameBytes);
        return S_OK;
    }
    case Kind::Span:
        return RunSpanStep(step, frames, sourceBuffers, sourceFrameOffset, destinationBuffers, destinationFrameOffset);
    case Kind::Interleave: {
        uint8_t* destination = BufferOf(destinationBuffers, step.destinationPlane);
        if (destination == nullptr)
            return S_OK;
        const uint32_t sourceWidth = SampleWidth(step.source.format);
        const uint32_t destinationWidth = SampleWidth(step.destination.format);
        // Points at the group's first channel in the first frame to be written. Channel k of the
        // group then lies k sample widths further on.
        uint8_t* group = destination + step.destinationFrameBytes * destinationFrameOffset +
                         size_t(destinationWidth) * step.destination.firstChannel;
        const uint8_t* planes[MaxGroupChannels];
        bool complete = true;
        for (uint32_t k = 0; k < channels; ++k) {
            const uint8_t* plane = BufferOf(sourceBuffers, step.sourcePlane + k);
            // A source plane of the group is mono, so its frame offset is counted in single
            // samples. An absent plane keeps a null pointer instead of an offset from null, which
            // the fallback below depends on.
            planes[k] = plane == nullptr ? nullptr : plane + uint64_t(sourceWidth) * sourceFrameOffset;
            complete &= plane != nullptr;
        }
        // The kernel reads all the planes together, so one missing plane rules it out for the
        // whole group.
        if (complete) {
            step.interleave(planes, group, uint32_t(step.destinationFrameBytes), frames);
            return S_OK;
        }
        // The planes that are present go one at a time with the frame stride on the interleaved
        // side. Channels whose plane is absent keep what the destination already held.
        for (uint32_t k = 0; k < channels; ++k)
            if (planes[k] != nullptr)
                step.convert(planes[k], sourceWidth, group + size_t(destinationWidth) * k,
                             uint32_t(step.destinationFrameBytes), frames);
        return S_OK;
    }
    case Kind::Deinterleave: {
        const uint8_t* source = BufferOf(sourceBuffers, step.sourcePlane);
        if (source == nullptr)
            return S_OK;
        const uint32_t sourceWidth = SampleWidth(step.source.format);
        const uint32_t destinationWidth = SampleWidth(step.destination.format);
        const uint8_t* group = source + step.sourceFrameBytes * sourceFrameOffset +
                               size_t(sourceWidth) * step.source.firstChannel;
        uint8_t* planes[MaxGroupChannels];
        bool complete = true;
        for (uint32_t k = 0; k < channels; ++k) {
            uint8_t* plane = BufferOf(destinationBuffers, step.destinationPlane + k);
            planes[k] = plane == nullptr ? nullptr : plane + uint64_t(destinationWidth) * destinationFrameOffset;
            complete &= plane != nullptr;
        }
        if (complete) {
            step.deinterleave(group, uint32_t(step.sourceFrameBytes), planes, frames);
            return S_OK;
        }
        // Planes without a buffer are passed over, and the others still receive their own channel
        // from the interleaved frame.
        for (uint32_t k = 0; k < channels; ++k)
            if (planes[k] != nullptr)
                step.convert(group + size_t(sourceWidth) * k, uint32_t(step.sourceFrameBytes), planes[k],
                             destinationWidth, frames);
        return S_OK;
    }
    }
    return S_OK;
}

} // namespace

// Steps run as soon as they are worked out and are not stored, so the step limit of a prepared
// route does not apply here. After a failure the steps already run stay written.
HRESULT CopyPlanes(uint32_t frames, uint32_t channelCount, bool mix, bool useMasks,
                   std::span<const StreamFormatEntry> sourceList, std::span<const uint8_t* const> sourceBuffers,
                   uint32_t sourceChannelOffset, uint64_t sourceFrameOffset,
                   std::span<const StreamFormatEntry> destinationList, std::span<uint8_t* const> destinationBuffers,
                   uint32_t destinationChannelOffset, uint64_t destinationFrameOffset)
{
    if (frames == 0)
        return S_OK;
    HRESULT result = S_OK;
    WalkRoute(channelCount, mix, useMasks, sourceList, sourceChannelOffset, destinationList, destinationChannelOffset,
              [&](const ChannelRoute::Step& step) {
                  result = RunStep(step, frames, sourceBuffers, sourceFrameOffset, destinationBuffers,
                                   destinationFrameOffset);
                  // Returning false makes WalkRoute stop, so `result` keeps the first failure
                  // instead of being overwritten by a later step.
                  return result >= 0;
              });
    return result < 0 ? result : S_OK;
}

// Stores the steps for later runs without looking at buffers. The steps describe these exact
// layouts, formats and masks, so the route must be prepared again when one of them changes.
bool ChannelRoute::Prepare(uint32_t channelCount, bool mix, bool useMasks,
                           std::span<const StreamFormatEntry> sourceList, uint32_t sourceChannelOffset,
                           std::span<const StreamFormatEntry> destinationList, uint32_t destinationChannelOffset)
{
    count_ = 0;
    bool fits = true;
    WalkRoute(channelCount, mix, useMasks, sourceList, sourceChannelOffset, destinationList, destinationChannelOffset,
              [&](const Step& step) {
                  // Exactly MaxSteps steps still fit; one more sets `fits` to false and stops the
                  // walk through the same expression.
                  if (count_ == MaxSteps)
                      return fits = false;
                  steps_[count_++] = step;
                  return true;
              });
    // A route cut short would leave channels out without notice, so the stored steps are dropped
    // and Run answers E_FAIL until a later Prepare succeeds.
    if (!fits)
        count_ = 0;
    prepared_ = fits;
    return fits;
}

// The route holds no buffers, so one prepared route can run on different ones each time. An
// unprepared route fails even for zero frames, because that check comes first.
HRESULT ChannelRoute::Run(uint32_t frames, std::span<const uint8_t* const> sourceBuffers, uint64_t sourceFrameOffset,
                          std::span<uint8_t* const> destinationBuffers, uint64_t destinationFrameOffset) const
{
    if (!prepared_)
        return E_FAIL;
    if (frames == 0)
        return S_OK;
    for (uint32_t i = 0; i < count_; ++i) {
        const Step& step = steps_[i];
        // Span steps are sent straight to the inlined function and so avoid the call to RunStep
        // and its switch.
        const HRESULT hr = step.kind == Step::Kind::Span
            ? RunSpanStep(step, frames, sourceBuffers, sourceFrameOffset, destinationBuffers, destinationFrameOffset)
            : RunStep(step, frames, sourceBuffers, sourceFrameOffset, destinationBuffers, destinationFrameOffset);
        if (hr < 0)
            return hr;
    }
    return S_OK;
}

HRESULT MixIntoRing(StreamRingBuffer& ring, uint32_t frames, bool mix, uint32_t ringChannelOffset,
                    std::span<const StreamFormatEntry> sourceList, std::span<const uint8_t* const> sourceBuffers,
                    uint32_t sourceChannelOffset, uint32_t channelCount, uint64_t sourceFrameOffset)
{
    // More frames than the ring has free from its write position would run over the reader
    // and, past a whole ring, out of the buffer: only what fits is written.
    const uint32_t fitting = uint32_t(std::min<uint64_t>(frames, ring.FreeFrom(StreamRingBuffer::AllPositions)));
    const std::span<const StreamFormatEntry> ringList = ring.Entries();

    // Whole frames can be handed over only when the ring has no inactive channels, as they would
    // be written too. This path returns before the CommitWrite below, leaving the write position
    // to WriteFrames.
    if (!mix && ringChannelOffset == 0 && sourceChannelOffset == 0 && SameLayout(sourceList, ringList) &&
        channelCount == TotalChannels(ringList) && !HasInactiveChannels(ringList)) {
        const int64_t written = ring.WriteFrames(sourceBuffers, sourceFrameOffset, fitting);
        return written < 0 ? HRESULT(written) : S_OK;
    }

    HRESULT result = S_OK;
    ChannelPairPositions positions;
    // The caller does not choose here: a skipped channel on either side turns the masks on for
    // both. Without one, longer unmasked runs are possible.
    const bool useMasks = HasInactiveChannels(sourceList) || HasInactiveChannels(ringList);
    if (LocateChannel(sourceList, sourceChannelOffset, positions.sourcePlane, positions.sourceChannel) &&
        LocateChannel(ringList, ringChannelOffset, positions.destinationPlane, positions.destinationChannel)) {
        uint32_t remaining = channelCount;
        while (remaining > 0) {
            const uint32_t run = NextChannelPair(sourceList, ringList, positions, useMasks);
            if (run == 0)
                break;
            uint32_t n = std::min(remaining, run);
            const StreamFormatEntry& s = sourceList[positions.sourcePlane];
            const StreamFormatEntry& d = ringList[positions.destinationPlane];
            const uint8_t* source = BufferOf(sourceBuffers, positions.sourcePlane);
            ChannelSegment destination;
            destination.format = d.Format;
            destination.frameChannels = uint32_t(d.Channels);
            destination.firstChannel = positions.destinationChannel;
            destination.channelCount = n;
            destination.plane = positions.destinationPlane;
            // A planar client's channels go into the ring several per pass.
            const uint32_t group =
                n == 1 && s.Channels == 1 && d.Channels > 1
                    ? MonoPlaneGroup(sourceList, sourceBuffers, true, positions.sourcePlane, d,
                                     positions.destinationChannel, remaining, useMasks)
                    : 0;
            // Only the first `group` pointers are set, and they are not null because
            // MonoPlaneGroup was told to check the buffers. With a group of 0 the array is not
            // read.
            const uint8_t* planes[MaxGroupChannels];
            for (uint32_t k = 0; k < group; ++k)
                planes[k] = sourceBuffers[positions.sourcePlane + k] + FrameBytes(s) * sourceFrameOffset;
            // When no kernel serves the group, `n` is still 1, so just the current channel goes
            // through WriteSpan and the next pass tries again one plane further on.
            if (group > 0 && WriteGroup(ring, fitting, mix, s.Format, planes, group, destination)) {
                n = group;
                positions.sourcePlane += group - 1;
                result = S_OK;
            } else {
                const ChannelSpan sourceSpan{s.Format, uint32_t(s.Channels), positions.sourceChannel, n};
                result = WriteSpan(ring, fitting, mix, sourceSpan,
                                   source == nullptr ? nullptr : source + FrameBytes(s) * sourceFrameOffset,
                                   destination);
                // Returns before the commit, so the write position stays where it was. A missing
                // source plane ends up here as well, because WriteSpan refuses a null source;
                // CopyPlanes would pass over that channel.
                if (result < 0)
                    return result;
            }
            remaining -= n;
            positions.sourceChannel += n;
            positions.destinationChannel += n;
        }
    }
    // Committed once, after the last channel. WriteSpan and WriteGroup both ask the ring for its
    // write position, so moving it between channels would put later channels into later frames.
    ring.CommitWrite(ring.WritePosition(), fitting, false);
    return result;
}

// The route's destination planes are used as ring plane numbers, so it must have been prepared
// with the ring's own entries as the destination list.
HRESULT RunRouteIntoRing(const ChannelRoute& route, StreamRingBuffer& ring, uint32_t frames,
                         std::span<const uint8_t* const> sourceBuffers, uint64_t sourceFrameOffset)
{
    if (ring.Frames() == 0)
        return E_INVALIDARG;
    const uint32_t fitting = uint32_t(std::min<uint64_t>(frames, ring.FreeFrom(StreamRingBuffer::AllPositions)));
    uint64_t contiguous = 0;
    uint64_t wrapped = 0;
    const uint64_t position = ring.WritableSpans(contiguous, wrapped);
    // The frames that fit before the ring end. With the write position at 900 in a ring of 1000
    // and 250 frames to write, 100 go in at frame 900 and 150 at frame 0.
    const uint32_t head = uint32_t(std::min<uint64_t>(fitting, contiguous));
    uint8_t* planes[StreamRingBuffer::MaxPlanes];
    const uint32_t planeCount = std::min(ring.PlaneCount(), StreamRingBuffer::MaxPlanes);
    for (uint32_t i = 0; i < planeCount; ++i)
        planes[i] = ring.Plane(i);
    const std::span<uint8_t* const> destination(planes, planeCount);
    // The same route runs twice and only the frame offsets differ: the first time at the write
    // position, then from frame 0 with the source moved on by `head`. If `head` is 0, a prepared
    // route returns S_OK at once.
    HRESULT hr = route.Run(head, sourceBuffers, sourceFrameOffset, destination, position);
    if (hr >= 0 && fitting > head)
        hr = route.Run(fitting - head, sourceBuffers, sourceFrameOffset + head, destination, 0);
    // A failure in either part leaves the write position unmoved, even if some steps have already
    // written their samples.
    if (hr < 0)
        return hr;
    ring.CommitWrite(ring.WritePosition(), fitting, false);
    return S_OK;
}

// Adds each source channel to the ring channels with a gain for every pair. `gainRows` needs one
// row for each active source channel handled, counted from the channel offset, and each row one
// gain for each ring segment, in the order of Segments().
HRESULT MatrixMixIntoRing(StreamRingBuffer& ring, uint32_t frames, std::span<const StreamFormatEntry> sourceList,
                          std::span<const uint8_t* const> sourceBuffers, uint32_t sourceChannelOffset,
                          uint32_t channelCount, const uint64_t* const* gainRows)
{
    const uint32_t fitting = uint32_t(std::min<uint64_t>(frames, ring.FreeFrom(StreamRingBuffer::AllPositions)));
    uint32_t plane = 0;
    uint32_t startChannel = 0;
    if (fitting > 0 && LocateChannel(sourceList, sourceChannelOffset, plane, startChannel)) {
        uint64_t contiguous = 0;
        uint64_t wrapped = 0;
        const uint64_t position = ring.WritableSpans(contiguous, wrapped);
        const uint32_t head = uint32_t(std::min<uint64_t>(fitting, contiguous));
        const std::span<const ChannelSegment> segments = ring.Segments();

        uint32_t handled = 0;
        // Only the first plane may start partway through; `startChannel` goes back to 0 for the
        // planes after it.
        for (; plane < sourceList.size() && handled < channelCount; ++plane, startChannel = 0) {
            const StreamFormatEntry& entry = sourceList[plane];
            const uint8_t* buffer = BufferOf(sourceBuffers, plane);
            const uint32_t sourceWidth = SampleWidth(entry.Format);
            const uint64_t sourceStride = uint64_t(sourceWidth) * entry.Channels;
            uint32_t channel = 0;
            // The count is tested before the next channel is looked for, so no row past
            // `channelCount` is read. Inactive channels are stepped over and use up no row.
            for (uint32_t from = startChannel; handled < channelCount && NextActiveChannel(entry, from, channel);
                 from = channel + 1) {
                // A missing plane adds nothing, but its channels keep their rows.
                const uint64_t* row = gainRows[handled++];
                // The row was already taken above. With two mono planes and the first one missing,
                // the second still uses row 1 and not row 0.
                if (buffer == nullptr || sourceStride > std::numeric_limits<uint32_t>::max())
                    continue;
                const uint8_t* source = buffer + size_t(sourceWidth) * channel;
                // A column stands for one ring channel, the first of its segment, since each
                // converter call writes a single channel at the plane's frame stride.
                for (size_t column = 0; column < segments.size(); ++column) {
                    const ChannelSegment& segment = segments[column];
                    const uint64_t gain = row[column];
                    uint8_t* base = ring.Plane(segment.plane);
                    const uint32_t width = ring.FrameWidth(segment.plane);
                    if (base == nullptr)
                        continue;
                    uint8_t* destination = base + size_t(SampleWidth(segment.format)) * segment.firstChannel;
                    // Unity goes through the unity family; every other gain, 0 included, through the
                    // gain family, which adds nothing for 0.
                    if (gain == UnityGain) {
                        // Mixing is always requested here, so several source channels sent to the
                        // same ring channel add up instead of the last one replacing the others.
                        const SampleConverter convert = SelectConverter(entry.Format, segment.format, true);
                        if (convert == nullptr)
                            continue;
                        if (head > 0)
                            convert(source, uint32_t(sourceStride), destination + position * width, width, head);
                        // The wrapped part reads on from the frame after `head` and writes from
                        // the start of the plane, so the channel continues across the ring end
                        // without a gap.
                        if (fitting > head)
                            convert(source + head * sourceStride, uint32_t(sourceStride), destination, width,
                                    fitting - head);
                    } else {
                        // Chosen for each pair because both the source format and the segment
                        // format may change between planes. A pair without a converter adds
                        // nothing and the other columns go on.
                        const SampleGainConverter convert = SelectGainConverter(entry.Format, segment.format);
                        if (convert == nullptr)
                            continue;
                        if (head > 0)
                            convert(source, uint32_t(sourceStride), destination + position * width, width, head, gain);
                        if (fitting > head)
                            convert(source + head * sourceStride, uint32_t(sourceStride), destination, width,
                                    fitting - head, gain);
                    }
                }
            }
        }
    }
    // The frames are committed even when nothing was added, for example when the offset lies past
    // the source list or its planes have no buffers, so the write position still advances by the
    // frames that fit.
    ring.CommitWrite(ring.WritePosition(), fitting, false);
    return S_OK;
}
