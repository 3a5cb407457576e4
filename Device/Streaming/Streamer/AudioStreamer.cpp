#include "Device/Streaming/Streamer/AudioStreamer.h"

#include "Device/Streaming/Audio/ChannelRouting.h"
#include "Device/Streaming/Audio/SampleConversion.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

constexpr ULONG MixRingTag = PoolTag("XiMw");

uint32_t ClampToUint32(uint64_t value)
{
    return uint32_t(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Sequence numbers are USB frame numbers: "after" is decided on the wrapping difference.
bool SequenceAfter(LONG a, LONG b)
{
    return int32_t(uint32_t(a) - uint32_t(b)) > 0;
}

} // namespace

AudioStreamer::AudioStreamer(IAudioCore& core)
    : ringAllocator_(NonPagedPool, MixRingTag), ring_(ringAllocator_), core_(core)
{
    KeInitializeSpinLock(&streamerLock_);
    KeInitializeSpinLock(&periodLock_);
    KeInitializeSpinLock(&inputPeakLock_);
    KeInitializeSpinLock(&outputPeakLock_);
    KeInitializeSpinLock(&runStateLock_);
}

AudioStreamer::~AudioStreamer() = default;

void AudioStreamer::SetClient(IStreamerClient* client)
{
    client_.store(client);
}

// The per-rate arrays are read only as far as every one of them reaches.
ULONG AudioStreamer::RateCount() const
{
    return ULONG(std::min<size_t>({size_t(config_.NumSampleRates), config_.SampleRates.size(),
                                   config_.MaxPacketFrames.size()}));
}

uint64_t AudioStreamer::Advance(uint64_t position, uint64_t frames) const
{
    const uint64_t ringFrames = ring_.Frames();
    const uint32_t sum = uint32_t(position) + uint32_t(frames);
    return ringFrames == 0 ? sum : sum % ringFrames;
}

HRESULT AudioStreamer::Configure(const AudioStreamerConfiguration& configuration, ULONG rateIndex)
{
    const ULONG rates = ULONG(std::min<size_t>(configuration.NumSampleRates, configuration.SampleRates.size()));
    if (core_.IsStreaming() || rates == 0)
        return E_FAIL;
    const ULONG mirrorFrames = core_.GetMirrorFrames(configuration.SampleRates[rates - 1]);

    // The record owns its arrays: it is copied here and the old one freed after the lock.
    AudioStreamerConfiguration incoming = configuration;
    HRESULT result = S_OK;
    bool rateChanged = false;
    ULONG configurationId = 0;
    ULONG newRate = 0;
    {
        QueuedSpinLockGuard lock(streamerLock_);
        matrix_.Resize(0, 0);
        std::swap(config_, incoming);
        const ULONG count = RateCount();
        if (rateIndex == KeepRate) {
            const auto begin = config_.SampleRates.begin();
            const auto found = std::find(begin, begin + count, rate_);
            rateIndex = found == begin + count ? 0 : ULONG(found - begin);
        }
        rateIndex_ = rateIndex < count ? rateIndex : 0;
        CacheCaptureLayoutLocked();

        if (ConfigureRingsLocked(mirrorFrames) < 0)
            result = RingSetupFailed;

        const uint64_t columns = ring_.ActiveChannels();
        const uint64_t rows = uint64_t(renderRows_) + hardwareCaptureChannels_;
        if (matrix_.Resize(rows, columns)) {
            matrix_.Fill(0, renderRows_, 0, columns, 1, UnityGain);
            matrix_.Fill(renderRows_, hardwareCaptureChannels_, 0, columns, 0, 0);
        } else if (result == S_OK) {
            result = E_OUTOFMEMORY;
        }
        bool peaksAllocated = true;
        {
            QueuedSpinLockGuard peakLock(inputPeakLock_);
            peaksAllocated &= inputPeaks_.Resize(ClampToUint32(config_.CaptureChannels.Count + renderRows_));
        }
        {
            QueuedSpinLockGuard peakLock(outputPeakLock_);
            peaksAllocated &= outputPeaks_.Resize(ClampToUint32(columns));
        }
        if (!peaksAllocated && result == S_OK)
            result = E_OUTOFMEMORY;

        const ULONG oldRate = rate_;
        rate_ = config_.SampleRates[rateIndex_];
        rateChanged = rate_ != oldRate;
        newRate = rate_;
        configurationId = config_.ConfigurationID;
    }

    if (IStreamerClient* client = client_.load())
        client->OnConfigurationChanged(configuration);
    ResetRings();
    core_.SetAudioConfiguration(configuration);
    if (rateChanged) {
        if (IStreamerClient* client = client_.load())
            client->OnRateChanged(configurationId, newRate);
    }
    return result;
}

void AudioStreamer::CacheCaptureLayoutLocked()
{
    renderRows_ = ClampToUint32(config_.RenderChannels.Count);
    const auto& entries = config_.CaptureFormats.Entries;
    captureEntryCount_ = std::min(entries.size(), MaxPlanes);
    std::copy_n(entries.begin(), captureEntryCount_, captureEntries_.begin());

    // The hardware planes come first; the first entry that takes the channel total beyond the
    // hardware capture channels starts the loopback planes.
    uint64_t total = 0;
    uint64_t active = 0;
    hardwareCapturePlanes_ = captureEntryCount_;
    for (size_t i = 0; i < captureEntryCount_; ++i) {
        total += captureEntries_[i].Channels;
        if (total > config_.NumHardwareCaptureChannels) {
            hardwareCapturePlanes_ = i;
            break;
        }
        active += captureEntries_[i].Channels - std::min(captureEntries_[i].SkippedChannels, captureEntries_[i].Channels);
    }
    hardwareCaptureChannels_ = ClampToUint32(active);
}

ULONG AudioStreamer::RingFramesLocked(ULONG)
{
    const ULONG count = RateCount();
    const LONG packet = count == 0 ? 0 : std::max<LONG>(config_.MaxPacketFrames[count - 1], 0);
    const uint64_t packets = std::min<uint64_t>(core_.GetMaxCallbackDelay(), uint64_t(core_.GetCallbackDelay()) + 3);
    return ClampToUint32(packets * uint64_t(packet) + 3ull * config_.RingThresholdFrames);
}

ULONG AudioStreamer::RingFrames(ULONG packetFrames)
{
    QueuedSpinLockGuard lock(streamerLock_);
    return RingFramesLocked(packetFrames);
}

HRESULT AudioStreamer::ConfigureRingsLocked(ULONG packetFrames)
{
    // The routes lead into the ring's entries, which may change with the configuration.
    for (RenderRoute& slot : renderRoutes_)
        slot.valid = false;
    const auto& entries = config_.RenderFormats.Entries;
    if (config_.RenderChannels.Count == 0 || entries.empty()) {
        ring_.Release();
        return S_OK;
    }
    const HRESULT hr = ring_.Configure(RingFramesLocked(packetFrames), entries, packetFrames);
    if (hr < 0) {
        ring_.Release();
        return RingSetupFailed;
    }
    return S_OK;
}

ULONG AudioStreamer::RingFramesFor(ULONG rateIndex, ULONG packets)
{
    QueuedSpinLockGuard lock(streamerLock_);
    const LONG packet = rateIndex < RateCount() ? std::max<LONG>(config_.MaxPacketFrames[rateIndex], 0) : 0;
    return ClampToUint32(uint64_t(packets) * uint64_t(packet) + 3ull * config_.RingThresholdFrames);
}

bool AudioStreamer::CanAccept(ULONG rateIndex, ULONG packets)
{
    const ULONG needed = RingFramesFor(rateIndex, packets);
    QueuedSpinLockGuard lock(streamerLock_);
    return ring_.Frames() >= needed;
}

void AudioStreamer::ResizeRingsForHighestRate()
{
    ULONG highest = 0;
    {
        QueuedSpinLockGuard lock(streamerLock_);
        const ULONG count = RateCount();
        if (count == 0)
            return;
        highest = config_.SampleRates[count - 1];
    }
    const ULONG mirrorFrames = core_.GetMirrorFrames(highest);
    QueuedSpinLockGuard lock(streamerLock_);
    ConfigureRingsLocked(mirrorFrames);
}

void AudioStreamer::GetStreamCaps(AudioStreamerConfiguration& out)
{
    // The record owns its arrays, so a copy racing with Configure could read freed memory;
    // the lock keeps the copy whole.
    QueuedSpinLockGuard lock(streamerLock_);
    out = config_;
}

ULONG AudioStreamer::GetRateInfo(ULONG* configurationID, ULONG* rateIndex)
{
    QueuedSpinLockGuard lock(streamerLock_);
    if (configurationID != nullptr)
        *configurationID = config_.ConfigurationID;
    if (rateIndex != nullptr)
        *rateIndex = rateIndex_;
    return rate_;
}

ULONG AudioStreamer::SelectSampleRate(ULONG& configurationID, ULONG rateIndex)
{
    bool changed = false;
    ULONG rate = 0;
    {
        QueuedSpinLockGuard lock(streamerLock_);
        if (configurationID == config_.ConfigurationID && rateIndex < RateCount() && rateIndex != rateIndex_) {
            SuspendFreeRun();
            if (NT_SUCCESS(core_.SetSampleRate(configurationID, rateIndex))) {
                rateIndex_ = rateIndex;
                rate_ = config_.SampleRates[rateIndex];
                changed = true;
            }
            // Free-running resumes whether or not the device took the rate: a refused change
            // must not silently end it.
            ResumeFreeRun();
        }
        if (!changed)
            configurationID = config_.ConfigurationID;
        rate = rate_;
    }
    if (changed) {
        if (IStreamerClient* client = client_.load())
            client->OnRateChanged(configurationID, rate);
    }
    return rate;
}

void AudioStreamer::SetPreRoll(ULONG milliseconds)
{
    QueuedSpinLockGuard lock(periodLock_);
    preRoll_ = milliseconds;
}

void AudioStreamer::OnStreamStart(bool discontinuity)
{
    {
        QueuedSpinLockGuard period(periodLock_);
        QueuedSpinLockGuard lock(streamerLock_);
        packetSequence_ = -1;
        packetFrames_ = 0;
        reservedValid_ = false;
        handedCount_ = 0;
        handedNext_ = 0;
        inputFrameCount_ = 0;
        outputFrameTotal_ = 0;
        monitorPosition_ = -1;
        loopbackPosition_ = -1;
        clearPosition_ = 0;
        underrunDebt_ = 0;
        if (discontinuity && running_)
            discontinuityPending_ = true;
        running_ = false;
    }
    if (IStreamerClient* client = client_.load())
        client->OnStateChanged(StreamStateStarted);
}

void AudioStreamer::OnStreamStop(ULONG state)
{
    // The clients let go of their ring positions before the ring is cleared, so that no
    // write at an old position lands in the cleared ring for the next stream to play.
    if (IStreamerClient* client = client_.load())
        client->OnStateChanged(state);
    ResetRings();
}

void AudioStreamer::ResetRings()
{
    QueuedSpinLockGuard lock(streamerLock_);
    if (ring_.Frames() != 0)
        ring_.Reset();
    packetPosition_ = 0;
}

LONG AudioStreamer::ProcessPeriod(LONG, std::span<const uint8_t* const> inputPlanes, ULONG inputFrames, ULONG flags,
                                  ULONG outputFrames, ULONG delayFrames)
{
    const ULONG n = inputFrames;
    const ULONG m = outputFrames;
    ULONG clear = m;
    QueuedSpinLockGuard period(periodLock_);

    ULONG configurationId = 0;
    ULONG rate = 0;
    uint64_t readBefore = 0;
    bool ringConfigured = false;
    LONG result = 1;
    bool serve = false;
    // The manager gets its own plane list: loopback planes point into the mix ring.
    std::array<const uint8_t*, MaxPlanes> planes;
    size_t planeCount = 0;
    {
        // One hold of the streamer lock for the reader's move and the plane list: the period
        // state worked out in between is the period lock's and takes no other lock.
        QueuedSpinLockGuard lock(streamerLock_);
        configurationId = config_.ConfigurationID;
        rate = rate_;
        // Input frames are counted with or without a render ring: a capture-only device
        // still runs through pre-roll and serves its capture clients.
        inputFrameCount_ += n;
        const LONG packet = rateIndex_ < RateCount() ? config_.MaxPacketFrames[rateIndex_] : 0;
        ringConfigured = ring_.Frames() != 0;
        if (ringConfigured) {
            readBefore = ring_.ReadPosition();
            ring_.AdvanceRead(m, false, true);
            outputFrameTotal_ += m;
        }
        // Render clients write ahead of the reader by what the core keeps in flight plus one
        // packet, corrected by how far input has run ahead of output. The difference is taken
        // on the wrapping 32-bit counts, so it stays right when the input count wraps.
        const int64_t ahead = int64_t(int32_t(inputFrameCount_ - uint32_t(outputFrameTotal_))) +
                              int64_t(delayFrames) + packet;
        if (ringConfigured) {
            const int64_t ringFrames = int64_t(ring_.Frames());
            clientPosition_ = uint64_t(((int64_t(ring_.ReadPosition()) + ahead) % ringFrames + ringFrames) % ringFrames);
            clientLead_ = uint64_t(std::clamp<int64_t>(ahead, 0, ringFrames));
        } else {
            clientPosition_ = uint32_t(ahead);
        }

        // The frames the reader passed are silenced behind it at the end of the period, but
        // never more than the input delivered: the rest is owed and silenced once input runs
        // ahead.
        if (n > m) {
            const ULONG extra = std::min(n - m, underrunDebt_);
            clear += extra;
            underrunDebt_ -= extra;
        } else if (n < m) {
            underrunDebt_ += m - n;
            clear = n;
        }
        // What the reader passed stays uncleared for two ring thresholds at most: beyond that
        // it would reach the frames clients mix into ahead of the reader (and, grown past the
        // ring, make the passed frames look few), so the rest is silenced now.
        const ULONG maxDebt = 2 * config_.RingThresholdFrames;
        if (ringConfigured && underrunDebt_ > maxDebt) {
            clear += underrunDebt_ - maxDebt;
            underrunDebt_ = maxDebt;
        }

        serve = running_;
        if (!running_ && inputFrameCount_ >= ULONG(preRoll_ * rate) / 1000) {
            running_ = true;
            serve = true;
            if (discontinuityPending_) {
                discontinuityPending_ = false;
                flags |= PeriodFlagDiscontinuity;
            }
        }

        if (serve) {
            const size_t given = std::min(inputPlanes.size(), MaxPlanes);
            planeCount = std::max(captureEntryCount_, given);
            std::copy_n(inputPlanes.begin(), given, planes.begin());
            std::fill(planes.begin() + given, planes.begin() + planeCount, nullptr);
            if (loopbackPosition_ < 0)
                loopbackPosition_ = LONG(ringConfigured ? readBefore : 0);
            const uint64_t ringFrames = ring_.Frames();
            for (size_t i = hardwareCapturePlanes_; i < captureEntryCount_; ++i) {
                // A loopback plane needs a ring plane of its index and n contiguous frames
                // there (the mirror covers one packet past the end); otherwise it is absent.
                const uint64_t position = uint64_t(loopbackPosition_);
                const bool fits = ringConfigured && i < ring_.PlaneCount() &&
                                  position + n <= ringFrames + ring_.MirrorFrames();
                planes[i] = fits ? ring_.Plane(uint32_t(i)) + position * ring_.FrameWidth(uint32_t(i)) : nullptr;
            }
            loopbackPosition_ = LONG(Advance(uint64_t(loopbackPosition_), n));

            const std::span<const uint8_t* const> planeList(planes.data(), planeCount);
            if (metersEnabled_.load(std::memory_order_relaxed))
                MeterInputLocked(planeList, n);
            if (monitorPosition_ < 0)
                monitorPosition_ = LONG(clientPosition_);
            if (matrixInUse_.load(std::memory_order_relaxed))
                MonitorInputLocked(monitorPosition_, planeList, n);
        }
    }

    if (serve) {
        IStreamerClient* client = client_.load();
        if (client == nullptr) {
            result = -1;
        } else if (client->IsStreaming()) {
            result = client->OnPeriod(configurationId, std::span<const uint8_t* const>(planes.data(), planeCount), n,
                                      ULONG(clientPosition_), flags);
        } else {
            bool freeRunning = false;
            {
                QueuedSpinLockGuard runState(runStateLock_);
                freeRunning = freeRunActive_;
            }
            result = freeRunning ? LONG(rate / 1000) : -1;
        }
    }

    if (ringConfigured) {
        QueuedSpinLockGuard lock(streamerLock_);
        const uint64_t ringFrames = ring_.Frames();
        if (ringFrames != 0) {
            const uint64_t position = uint64_t(clearPosition_) % ringFrames;
            if (metersEnabled_.load(std::memory_order_relaxed))
                MeterOutputLocked(position, clear);
            ring_.Silence(position, clear);
            clearPosition_ = LONG((position + clear) % ringFrames);
        }
    }
    return result;
}

void AudioStreamer::GetRenderPacket(LONG sequence, ULONG frames, ULONG plane, uint8_t** buffer,
                                    LONG predecessorSequence, ULONG predecessorFrames)
{
    if (buffer == nullptr)
        return;
    *buffer = nullptr;
    QueuedSpinLockGuard lock(streamerLock_);
    const uint64_t ringFrames = ring_.Frames();
    if (ringFrames == 0)
        return;
    frames = std::max<ULONG>(frames, 1);
    if (sequence == packetSequence_ && frames > packetFrames_)
        packetFrames_ = frames;
    if (plane >= ring_.PlaneCount())
        plane = 0;

    uint64_t position = 0;
    if (packetFrames_ == 0) {
        position = packetPosition_;
        packetSequence_ = sequence;
        packetFrames_ = frames;
    } else if (SequenceAfter(sequence, packetSequence_)) {
        if (predecessorSequence == packetSequence_) {
            packetPosition_ = (packetPosition_ + packetFrames_) % ringFrames;
        } else {
            // The predecessor was skipped but may still come: its span follows the last
            // packet, and this packet follows that span.
            reservedValid_ = true;
            reservedSequence_ = predecessorSequence;
            reservedPosition_ = (packetPosition_ + packetFrames_) % ringFrames;
            packetPosition_ = (reservedPosition_ + predecessorFrames) % ringFrames;
        }
        packetSequence_ = sequence;
        packetFrames_ = frames;
        position = packetPosition_;
    } else if (sequence == packetSequence_) {
        position = packetPosition_;
    } else if (reservedValid_ && sequence == reservedSequence_) {
        position = reservedPosition_;
    } else {
        return;
    }
    // The mirror makes one packet contiguous past the ring end; a longer one would be read
    // beyond the plane.
    if (position + frames > ringFrames + ring_.MirrorFrames())
        return;
    *buffer = ring_.Plane(plane) + position * ring_.FrameWidth(plane);
    RecordPacketLocked(sequence, position, frames);
}

void AudioStreamer::RecordPacketLocked(LONG sequence, uint64_t position, ULONG frames)
{
    handedPackets_[handedNext_] = HandedPacket{sequence, position, frames};
    handedNext_ = (handedNext_ + 1) % PacketHistory;
    handedCount_ = std::min(handedCount_ + 1, PacketHistory);
}

uint64_t AudioStreamer::SentFramesLocked(uint64_t start, ULONG busFrame) const
{
    // The latest packet of a frame the bus has reached marks how far the ring has been sent.
    const HandedPacket* latest = nullptr;
    for (size_t i = 0; i < handedCount_; ++i) {
        const HandedPacket& packet = handedPackets_[i];
        if (SequenceAfter(packet.sequence, LONG(busFrame)))
            continue;
        if (latest == nullptr || SequenceAfter(packet.sequence, latest->sequence) ||
            (packet.sequence == latest->sequence && packet.frames > latest->frames))
            latest = &packet;
    }
    if (latest == nullptr)
        return 0;
    const uint64_t ringFrames = ring_.Frames();
    const uint64_t read = ring_.ReadPosition();
    const uint64_t sentEnd = (latest->position + latest->frames) % ringFrames;
    const uint64_t sentAhead = (sentEnd + ringFrames - read) % ringFrames;
    const uint64_t startAhead = (start + ringFrames - read) % ringFrames;
    // The packets in flight are a few milliseconds of the ring; a larger distance is a packet
    // from before the reader's last move, which tells nothing.
    if (sentAhead > ringFrames / 2 || startAhead >= sentAhead)
        return 0;
    return sentAhead - startAhead;
}

void AudioStreamer::ReleaseRenderPacket(ULONG, uint8_t*) {}

HRESULT AudioStreamer::WriteRender(ULONG configurationID, LONG* position, const uint8_t* const* buffers, ULONG frames,
                                   SampleFormat format, ULONG interleavedChannels, ULONG firstChannel,
                                   ULONG lagFrames)
{
    if (position == nullptr)
        return E_INVALIDARG;
    if (*position < 0)
        return E_PENDING;
    // Asked before the lock: the bus may hold its own lock while its completions take ours.
    ULONG busFrame = 0;
    const bool busKnown = core_.GetBusFrame(busFrame);
    QueuedSpinLockGuard lock(streamerLock_);
    if (configurationID != config_.ConfigurationID)
        return E_PENDING;
    const uint64_t ringFrames = ring_.Frames();
    if (ringFrames == 0)
        return S_OK;

    const uint64_t start = uint64_t(*position) % ringFrames;
    const uint64_t free = ring_.FreeFrom(start);
    if (ring_.CommitWrite(start, 0, false) < 0)
        return E_INVALIDARG;
    const uint64_t threshold = config_.RingThresholdFrames;
    const uint64_t late = LateZoneLocked();
    // A client writes at most one chunk beyond where the period places clients, give or take
    // the threshold for a lead that changed since it was placed. A start further ahead of the
    // reader is, modulo the ring, a client the reader passed by more than the late zone (a host
    // that froze): mixed in, it would play a ring later, and the client's own writes once it
    // caught up or restarted would land on it. A client behind by a ring or more looks in time
    // by its position; one that knows its lag is late once the lag exceeds the same distance.
    const uint64_t ahead = ringFrames - 1 - free;
    const uint64_t farthest = clientLead_ + frames + threshold;
    bool inTime = free >= late && ahead <= farthest && lagFrames <= farthest;
    // The reader moves when a render packet completes, but the bus sends a packet's ring
    // frames when its frame comes, earlier. A chunk that starts in what was sent has lost
    // those frames (they left as silence); the rest still plays, so it is written whole.
    const uint64_t sent = inTime && busKnown ? SentFramesLocked(start, busFrame) : 0;
    if (sent >= frames && sent > 0)
        inTime = false;

    HRESULT written = S_OK;
    bool truncated = false;
    if (inTime) {
        // A client chunk may be longer than the free space (client buffers reach
        // MaxBufferFrames, which can exceed the ring): only what fits before the reader is
        // written, the rest is dropped, and the position still moves on by the whole chunk.
        const ULONG fitting = ULONG(std::min<uint64_t>(frames, free));
        truncated = fitting < frames;
        const uint32_t channels = interleavedChannels != 0 ? interleavedChannels : renderRows_;
        std::array<StreamFormatEntry, MaxPlanes> layout;
        size_t planes = 1;
        if (interleavedChannels != 0) {
            layout[0] = StreamFormatEntry{format, interleavedChannels, 0, 0};
        } else {
            planes = std::min<size_t>(channels, MaxPlanes);
            for (size_t i = 0; i < planes; ++i)
                layout[i] = StreamFormatEntry{format, 1, 0, 0};
        }
        const std::span<const StreamFormatEntry> clientList(layout.data(), planes);
        std::span<const uint8_t* const> clientBuffers;
        if (buffers != nullptr)
            clientBuffers = std::span(buffers, planes);

        // With the routing matrix in use, the client's rows decide: all silent adds nothing
        // (the frames still count as written), all pass-through mixes directly, anything else
        // mixes through the rows.
        enum class Route { Direct, Matrix, Silent } route = Route::Direct;
        uint32_t routedRows = 0;
        if (matrixInUse_.load(std::memory_order_relaxed)) {
            const uint64_t rows = matrix_.Rows();
            routedRows = firstChannel < rows ? uint32_t(std::min<uint64_t>(channels, rows - firstChannel)) : 0;
            bool allZero = true;
            bool allIdentity = true;
            for (uint32_t r = 0; r < routedRows; ++r) {
                allZero &= matrix_.IsZeroRow(uint64_t(firstChannel) + r);
                allIdentity &= matrix_.IsIdentityRow(uint64_t(firstChannel) + r);
            }
            route = allZero ? Route::Silent : allIdentity ? Route::Direct : Route::Matrix;
        }
        switch (route) {
        case Route::Silent:
            ring_.CommitWrite(start, fitting, false);
            break;
        case Route::Direct: {
            // Without every buffer of the layout, the write goes channel by channel (and
            // fails for a missing one as it always has).
            const bool allBuffers =
                buffers != nullptr && std::none_of(buffers, buffers + planes, [](auto p) { return p == nullptr; });
            const ChannelRoute* prepared =
                allBuffers ? RenderRouteLocked(format, interleavedChannels, firstChannel, clientList, channels) : nullptr;
            written = prepared != nullptr
                ? RunRouteIntoRing(*prepared, ring_, fitting, clientBuffers, 0)
                : MixIntoRing(ring_, fitting, true, firstChannel, clientList, clientBuffers, 0, channels, 0);
            break;
        }
        case Route::Matrix:
            written = MatrixMixIntoRing(ring_, fitting, clientList, clientBuffers, 0, routedRows,
                                        matrix_.RowPointers() + firstChannel);
            break;
        }
    }

    *position = LONG((start + frames) % ringFrames);
    if (!inTime)
        return TooLate;
    if (written != S_OK)
        return written;
    if (sent > 0)
        return StartSent;
    if (truncated)
        return Truncated;
    return int64_t(free) - int64_t(frames) < int64_t(threshold) ? WithinThreshold : S_OK;
}

const ChannelRoute* AudioStreamer::RenderRouteLocked(SampleFormat format, ULONG interleavedChannels,
                                                     ULONG firstChannel, std::span<const StreamFormatEntry> clientList,
                                                     uint32_t channels)
{
    RenderRoute* oldest = &renderRoutes_[0];
    ++renderRouteUses_;
    for (RenderRoute& slot : renderRoutes_) {
        if (slot.valid && slot.format == format && slot.interleavedChannels == interleavedChannels &&
            slot.firstChannel == firstChannel && slot.channels == channels) {
            slot.lastUse = renderRouteUses_;
            return &slot.route;
        }
        if (!slot.valid || (oldest->valid && slot.lastUse < oldest->lastUse))
            oldest = &slot;
    }
    const std::span<const StreamFormatEntry> ringList = ring_.Entries();
    const bool useMasks = HasInactiveChannels(clientList) || HasInactiveChannels(ringList);
    RenderRoute& slot = *oldest;
    slot.valid = slot.route.Prepare(channels, true, useMasks, clientList, 0, ringList, firstChannel);
    if (!slot.valid)
        return nullptr;
    slot.format = format;
    slot.interleavedChannels = interleavedChannels;
    slot.firstChannel = firstChannel;
    slot.channels = channels;
    slot.lastUse = renderRouteUses_;
    return &slot.route;
}

uint64_t AudioStreamer::LateZoneLocked() const
{
    // The frames the reader passed and the period has not silenced yet hold what was just
    // played. A write there is late, not a lap ahead: it would be mixed onto that old data
    // and played a whole ring later.
    const uint64_t ringFrames = ring_.Frames();
    const uint64_t passed = ringFrames == 0
        ? 0
        : (ring_.ReadPosition() + ringFrames - uint64_t(clearPosition_) % ringFrames) % ringFrames;
    return std::max<uint64_t>(config_.RingThresholdFrames, passed);
}

bool AudioStreamer::IsClientStreaming()
{
    IStreamerClient* client = client_.load();
    return client != nullptr && client->IsStreaming();
}

ULONG AudioStreamer::RingFrameCount()
{
    QueuedSpinLockGuard lock(streamerLock_);
    return ClampToUint32(ring_.Frames());
}

HRESULT AudioStreamer::MonitorInputLocked(LONG& position, std::span<const uint8_t* const> planes, ULONG frames)
{
    const uint64_t ringFrames = ring_.Frames();
    if (ringFrames == 0)
        return S_OK;
    const uint64_t start = uint64_t(position) % ringFrames;
    const uint64_t free = ring_.FreeFrom(start);
    ring_.CommitWrite(start, 0, false);
    const uint64_t threshold = config_.RingThresholdFrames;
    const uint64_t late = LateZoneLocked();
    if (free < late) {
        position = LONG(Advance(start, frames));
        return TooLate;
    }
    if (int64_t(free) - int64_t(frames) < int64_t(threshold))
        return WithinThreshold;

    // The capture rows of the matrix, for the active hardware capture channels it holds.
    const uint64_t rows = matrix_.Rows();
    const uint32_t routedRows =
        rows > renderRows_ ? uint32_t(std::min<uint64_t>(rows - renderRows_, hardwareCaptureChannels_)) : 0;
    bool anyRouted = false;
    for (uint32_t r = 0; r < routedRows; ++r)
        anyRouted |= !matrix_.IsZeroRow(uint64_t(renderRows_) + r);
    if (anyRouted) {
        const size_t hardwarePlanes = std::min(hardwareCapturePlanes_, planes.size());
        MatrixMixIntoRing(ring_, frames, std::span(captureEntries_.data(), hardwarePlanes), planes.first(hardwarePlanes),
                          0, routedRows, matrix_.RowPointers() + renderRows_);
    } else {
        ring_.CommitWrite(start, frames, false);
    }
    position = LONG(Advance(start, frames));
    return S_OK;
}

void AudioStreamer::MeterInputLocked(std::span<const uint8_t* const> planes, ULONG frames)
{
    QueuedSpinLockGuard lock(inputPeakLock_);
    uint32_t* values = inputPeaks_.Values();
    const uint32_t count = inputPeaks_.Count();
    // The render channels' entries stay 0; the capture channels follow, plane by plane.
    uint32_t index = renderRows_;
    for (size_t i = 0; i < captureEntryCount_ && index < count; ++i) {
        const StreamFormatEntry& entry = captureEntries_[i];
        const uint8_t* plane = i < planes.size() ? planes[i] : nullptr;
        uint32_t channel = 0;
        for (uint32_t from = 0; index < count && NextActiveChannel(entry, from, channel); from = channel + 1) {
            if (plane != nullptr)
                SelectPeakMeter(frames, ChannelSpan{entry.Format, ClampToUint32(entry.Channels), channel, 1}, plane,
                                values + index);
            ++index;
        }
    }
}

void AudioStreamer::MeterOutputLocked(uint64_t position, uint64_t frames)
{
    QueuedSpinLockGuard lock(outputPeakLock_);
    const uint64_t ringFrames = ring_.Frames();
    frames = std::min(frames, ringFrames);
    const uint64_t head = std::min(frames, ringFrames - position);
    const std::span<const ChannelSegment> segments = ring_.Segments();
    uint32_t* values = outputPeaks_.Values();
    for (size_t i = 0; i < segments.size() && i < outputPeaks_.Count(); ++i) {
        const ChannelSegment& segment = segments[i];
        const uint8_t* plane = ring_.Plane(segment.plane);
        const uint64_t width = ring_.FrameWidth(segment.plane);
        SelectPeakMeter(uint32_t(head), segment, plane + position * width, values + i);
        SelectPeakMeter(uint32_t(frames - head), segment, plane, values + i);
    }
}

HRESULT AudioStreamer::CopyPeaks(PeakArray& peaks, KSPIN_LOCK& peakLock, ULONG* out, ULONG* count)
{
    metersEnabled_.store(true, std::memory_order_relaxed);
    if (count == nullptr || (out == nullptr && *count != 0))
        return E_INVALIDARG;
    QueuedSpinLockGuard lock(streamerLock_);
    QueuedSpinLockGuard peakGuard(peakLock);
    const std::span<uint32_t> values = peaks.Span();
    const ULONG copied = std::min<ULONG>(*count, ULONG(values.size()));
    std::copy_n(values.begin(), copied, out);
    *count = copied;
    std::fill(values.begin(), values.end(), 0u);
    return 1;
}

HRESULT AudioStreamer::GetInputPeaks(ULONG* peaks, ULONG* count)
{
    return CopyPeaks(inputPeaks_, inputPeakLock_, peaks, count);
}

HRESULT AudioStreamer::GetOutputPeaks(ULONG* peaks, ULONG* count)
{
    return CopyPeaks(outputPeaks_, outputPeakLock_, peaks, count);
}

HRESULT AudioStreamer::GetMatrixRow(ULONG row, ULONG firstColumn, ULONG count, ULONGLONG* gains)
{
    QueuedSpinLockGuard lock(streamerLock_);
    if (row >= matrix_.Rows() || uint64_t(firstColumn) + count > matrix_.Columns() || (gains == nullptr && count != 0))
        return E_INVALIDARG;
    for (ULONG i = 0; i < count; ++i)
        gains[i] = matrix_.Element(row, uint64_t(firstColumn) + i);
    return S_OK;
}

HRESULT AudioStreamer::SetMatrixRow(ULONG row, ULONG firstColumn, ULONG count, const ULONGLONG* gains)
{
    // The first write turns routing through the matrix on for good, even when it fails.
    matrixInUse_.store(true, std::memory_order_relaxed);
    QueuedSpinLockGuard lock(streamerLock_);
    if (row >= matrix_.Rows() || uint64_t(firstColumn) + count > matrix_.Columns() || (gains == nullptr && count != 0))
        return E_INVALIDARG;
    return matrix_.SetRow(row, firstColumn, gains, count);
}

void AudioStreamer::ApplyFreeRunLocked(bool on)
{
    freeRunActive_ = on;
    if (on)
        core_.SetAudioStreaming(StreamControlStart);
    else if (!IsClientStreaming())
        core_.SetAudioStreaming(StreamControlStop);
}

void AudioStreamer::SetFreeRun(bool on)
{
    QueuedSpinLockGuard lock(runStateLock_);
    if (freeRunEnabled_ == on)
        return;
    freeRunEnabled_ = on;
    ApplyFreeRunLocked(on);
}

bool AudioStreamer::GetFreeRun()
{
    QueuedSpinLockGuard lock(runStateLock_);
    return freeRunEnabled_;
}

void AudioStreamer::SuspendFreeRun()
{
    QueuedSpinLockGuard lock(runStateLock_);
    if (freeRunEnabled_)
        ApplyFreeRunLocked(false);
}

void AudioStreamer::ResumeFreeRun()
{
    QueuedSpinLockGuard lock(runStateLock_);
    if (freeRunEnabled_)
        ApplyFreeRunLocked(true);
}

HRESULT AudioStreamer::StreamControl(ULONG kind)
{
    switch (kind) {
    case StreamControlStop: {
        bool freeRunning = false;
        {
            QueuedSpinLockGuard lock(runStateLock_);
            freeRunning = freeRunActive_;
        }
        if (!freeRunning)
            core_.SetAudioStreaming(StreamControlStop);
        return S_OK;
    }
    case StreamControlStart:
    case StreamControlNudge:
        core_.SetAudioStreaming(kind);
        return S_OK;
    default:
        return E_FAIL;
    }
}
