// The meeting point of the USB side and the audio clients, one per device and both
// directions. Render clients mix into one render mix ring that the USB side reads its
// outgoing packets from without copying; each period's capture planes are metered, monitored
// into the ring through the routing matrix, extended with loopback planes and handed to the
// client endpoint manager. It also holds the configuration and rate, and starts and stops the
// USB side for the clients or keeps it free-running.
#pragma once

#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/GainMatrix.h"
#include "Device/Streaming/Audio/PeakArray.h"
#include "Device/Streaming/Audio/StreamRingBuffer.h"
#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Streamer/AudioCore.h"
#include "Device/Streaming/Streamer/StreamerClient.h"
#include "Platform/Kernel/Kernel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

class AudioStreamer {
public:
    // Configure: keep the current rate when the new configuration has it.
    static constexpr ULONG KeepRate = 0xFFFFFFFF;
    // Configure: the ring could not be set up (it is left released).
    static constexpr HRESULT RingSetupFailed = -3;
    // WriteRender and MonitorInput: written, but the writer is now within the ring threshold
    // of the reader; and: too close to the reader, nothing written.
    static constexpr HRESULT WithinThreshold = -1;
    static constexpr HRESULT TooLate = -2;
    // WriteRender: the chunk ran into the reader; what fits was written and the rest of
    // its frames are lost.
    static constexpr HRESULT Truncated = -4;
    // WriteRender: the chunk's first frames lie in render packets the bus has already sent;
    // the rest was written, those frames are lost.
    static constexpr HRESULT StartSent = -5;
    static constexpr size_t MaxPlanes = StreamRingBuffer::MaxPlanes;

    explicit AudioStreamer(IAudioCore& core);
    ~AudioStreamer();
    AudioStreamer(const AudioStreamer&) = delete;
    AudioStreamer& operator=(const AudioStreamer&) = delete;

    // The client endpoint manager, or null to detach it.
    void SetClient(IStreamerClient* client);

    // Takes a new configuration while the core is stopped: rate index (or KeepRate), mix ring,
    // routing matrix (render rows identity, capture rows silent) and peak arrays; then tells
    // the client, resets the ring and hands the configuration to the core. 0, E_FAIL (core
    // streaming, no rates), RingSetupFailed or E_OUTOFMEMORY.
    HRESULT Configure(const AudioStreamerConfiguration& configuration, ULONG rateIndex = KeepRate);
    // Mix ring length: (callback delay + 3, at most the maximum) packets of the highest rate
    // plus three ring thresholds.
    ULONG RingFrames(ULONG packetFrames);
    // packets packets at the rate plus three thresholds; the ring holds that much when CanAccept.
    ULONG RingFramesFor(ULONG rateIndex, ULONG packets);
    bool CanAccept(ULONG rateIndex, ULONG packets);
    // Sets the ring up again for the core's current callback delay.
    void ResizeRingsForHighestRate();
    void GetStreamCaps(AudioStreamerConfiguration& out);
    // The current rate in Hz, with the configuration identifier and rate index (either may be null).
    ULONG GetRateInfo(ULONG* configurationID, ULONG* rateIndex);
    // Changes the rate when the identifier is current and the index valid and new; otherwise
    // the identifier comes back as the current one. The rate in effect.
    ULONG SelectSampleRate(ULONG& configurationID, ULONG rateIndex);
    // Milliseconds of input the stream runs before clients are served (the device object sets 15).
    void SetPreRoll(ULONG milliseconds);

    // Called by the USB device core.
    void OnStreamStart(bool discontinuity);
    void OnStreamStop(ULONG state);
    void ResetRings();
    // One period: the capture planes (one per capture format entry; loopback planes may be
    // null), the frames they hold, the period flags, the frames the USB side consumed from the
    // ring and the frames the core keeps in flight. The frames until the clients next need
    // service, 1 during pre-roll, or -1 when nobody needs the stream.
    LONG ProcessPeriod(LONG sequence, std::span<const uint8_t* const> inputPlanes, ULONG inputFrames, ULONG flags,
                       ULONG outputFrames, ULONG delayFrames);
    // Ring memory for the outgoing packet of USB frame `sequence` (frames contiguous frames
    // of one plane), placed after its predecessor; null when there is no ring or the sequence
    // is stale.
    void GetRenderPacket(LONG sequence, ULONG frames, ULONG plane, uint8_t** buffer, LONG predecessorSequence,
                         ULONG predecessorFrames);
    // Packets are served from ring memory; nothing to release.
    void ReleaseRenderPacket(ULONG plane, uint8_t* buffer);

    // Mixes a client's frames into the ring at *position (one interleaved plane of
    // interleavedChannels, or one plane per render channel when 0) from ring channel
    // firstChannel on, and moves *position on by the frames. A chunk larger than the ring's
    // free space from the position is cut there. A write further ahead of the reader than a
    // client can be (its placement lead, one chunk and the threshold) is late too: it comes
    // from a client the reader passed long ago. lagFrames: how far a client knows it is behind
    // its on-time place; a lag beyond that same distance makes the write late whatever the
    // position says. A chunk that starts in a packet the bus has already sent is mixed in for
    // the frames still to come and reported. E_PENDING (unplaced or old configuration), 0
    // (also without a ring), WithinThreshold, Truncated, StartSent, TooLate, or the write's
    // error.
    HRESULT WriteRender(ULONG configurationID, LONG* position, const uint8_t* const* buffers, ULONG frames,
                        SampleFormat format, ULONG interleavedChannels, ULONG firstChannel, ULONG lagFrames = 0);
    bool IsClientStreaming();
    // Frames of the mix ring; 0 without one.
    ULONG RingFrameCount();

    // Device requests. Peaks: copies up to *count values, reports how many, clears them; 1.
    HRESULT GetInputPeaks(ULONG* peaks, ULONG* count);
    HRESULT GetOutputPeaks(ULONG* peaks, ULONG* count);
    HRESULT GetMatrixRow(ULONG row, ULONG firstColumn, ULONG count, ULONGLONG* gains);
    HRESULT SetMatrixRow(ULONG row, ULONG firstColumn, ULONG count, const ULONGLONG* gains);
    void SetFreeRun(bool on);
    bool GetFreeRun();
    // StreamControlStop unless free-running, or StreamControlStart / StreamControlNudge;
    // E_FAIL for another kind.
    HRESULT StreamControl(ULONG kind);

private:
    ULONG RateCount() const;
    HRESULT ConfigureRingsLocked(ULONG packetFrames);
    ULONG RingFramesLocked(ULONG packetFrames);
    void CacheCaptureLayoutLocked();
    uint64_t Advance(uint64_t position, uint64_t frames) const;
    // How far behind the reader a write counts as late: the ring threshold, or all the frames
    // the reader passed that are not silenced yet when they are more. Streamer lock held.
    uint64_t LateZoneLocked() const;
    // Frames of a chunk starting at start (ring position) that the bus has already sent, by
    // the render packets handed out for frames up to busFrame. Streamer lock held.
    uint64_t SentFramesLocked(uint64_t start, ULONG busFrame) const;
    void RecordPacketLocked(LONG sequence, uint64_t position, ULONG frames);
    HRESULT MonitorInputLocked(LONG& position, std::span<const uint8_t* const> planes, ULONG frames);
    void MeterInputLocked(std::span<const uint8_t* const> planes, ULONG frames);
    void MeterOutputLocked(uint64_t position, uint64_t frames);
    void ApplyFreeRunLocked(bool on);
    void SuspendFreeRun();
    void ResumeFreeRun();
    HRESULT CopyPeaks(PeakArray& peaks, KSPIN_LOCK& peakLock, ULONG* out, ULONG* count);
    const ChannelRoute* RenderRouteLocked(SampleFormat format, ULONG interleavedChannels, ULONG firstChannel,
                                          std::span<const StreamFormatEntry> clientList, uint32_t channels);

    // The streamer lock: ring, matrix, configuration, packet state and rate.
    KSPIN_LOCK streamerLock_ = 0;
    // Serialises ProcessPeriod and the stream start against it.
    KSPIN_LOCK periodLock_ = 0;
    std::atomic<IStreamerClient*> client_{nullptr};
    AudioStreamerConfiguration config_;
    ULONG rateIndex_ = 0;
    ULONG rate_ = 0;
    PoolAllocator ringAllocator_;
    StreamRingBuffer ring_;
    IAudioCore& core_;

    // Period state, under the period lock.
    LONG monitorPosition_ = -1;
    LONG loopbackPosition_ = -1;
    // Where the silencing behind the reader has reached; written under both locks, so the
    // streamer lock alone reads it.
    LONG clearPosition_ = 0;
    ULONG underrunDebt_ = 0;
    uint64_t clientPosition_ = 0;
    // How far ahead of the reader clients are placed (never below 0); written by the period
    // under both locks, so the streamer lock alone reads it.
    uint64_t clientLead_ = 0;
    ULONG inputFrameCount_ = 0;
    uint64_t outputFrameTotal_ = 0;
    bool running_ = false;
    ULONG preRoll_ = 0;
    bool discontinuityPending_ = false;

    // Packet state, under the streamer lock.
    LONG packetSequence_ = -1;
    ULONG packetFrames_ = 0;
    uint64_t packetPosition_ = 0;
    bool reservedValid_ = false;
    LONG reservedSequence_ = 0;
    uint64_t reservedPosition_ = 0;
    // The render packets handed out lately (a transport keeps at most 15 transfers of two
    // frames in flight), oldest overwritten first. Under the streamer lock.
    struct HandedPacket {
        LONG sequence = 0;
        uint64_t position = 0;
        ULONG frames = 0;
    };
    static constexpr size_t PacketHistory = 32;
    std::array<HandedPacket, PacketHistory> handedPackets_{};
    size_t handedCount_ = 0;
    size_t handedNext_ = 0;

    GainMatrix matrix_;
    PeakArray inputPeaks_;
    PeakArray outputPeaks_;
    KSPIN_LOCK inputPeakLock_ = 0;
    KSPIN_LOCK outputPeakLock_ = 0;
    KSPIN_LOCK runStateLock_ = 0;
    bool freeRunEnabled_ = false;
    bool freeRunActive_ = false;
    std::atomic<bool> metersEnabled_{false};
    std::atomic<bool> matrixInUse_{false};

    // The configuration's layout as the period needs it, under the streamer lock.
    std::array<StreamFormatEntry, MaxPlanes> captureEntries_{};
    size_t captureEntryCount_ = 0;
    size_t hardwareCapturePlanes_ = 0;   // capture entries before the first loopback plane
    ULONG hardwareCaptureChannels_ = 0;  // active channels of those entries
    ULONG renderRows_ = 0;               // render channels: the first matrix rows

    // Routes from the clients' layouts into the mix ring, worked out on a layout's first write
    // after a configuration and kept for the writes that follow, so that a period only runs
    // its kernels. A few layouts are in use at a time (interleaved pins, planar ASIO buffers);
    // a new one takes the slot used least recently. Under the streamer lock.
    struct RenderRoute {
        bool valid = false;
        SampleFormat format = SAMPLE_FORMAT_INVALID;
        ULONG interleavedChannels = 0;
        ULONG firstChannel = 0;
        uint32_t channels = 0;
        uint64_t lastUse = 0;
        ChannelRoute route;
    };
    static constexpr size_t RenderRouteSlots = 4;
    std::array<RenderRoute, RenderRouteSlots> renderRoutes_;
    uint64_t renderRouteUses_ = 0;
};
