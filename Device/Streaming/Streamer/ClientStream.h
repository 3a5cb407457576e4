// One audio client of the streaming core: the client's buffers, their format and layout, and
// its position in the streamer's render mix ring. Standing alone it is a render pin's stream,
// which also counts the frames it has pushed and not yet seen consumed; a capture or ASIO
// endpoint embeds one as its common part.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Kernel/Kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class RenderStreamOwner;

// Client objects live in zero-filled non-paged pool with the driver's general tag; a failed
// allocation makes `new` give null.
struct ClientPoolObject {
    static constexpr ULONG Tag = PoolTag("PcNw");
    static void* operator new(std::size_t size) noexcept { return ExAllocatePool2(POOL_FLAG_NON_PAGED, size, Tag); }
    static void operator delete(void* block) noexcept
    {
        if (block != nullptr)
            ExFreePoolWithTag(block, Tag);
    }
};

class ClientStream : public ClientPoolObject {
public:
    static constexpr LONG Unplaced = -1;

    explicit ClientStream(RenderStreamOwner* owner = nullptr);
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // E_FAIL while running. Stores the configuration identifier in every case; the layout
    // (frames, format from the container size, interleaved count or one buffer per render
    // channel, first device channel) only when frames are within MaxBufferFrames, else E_FAIL.
    HRESULT Configure(const AudioStreamerConfiguration& configuration, ULONG frames, ULONG bytesPerSample,
                      ULONG interleavedChannels, ULONG firstChannel);
    // The client's buffer pointers (one when interleaved, else one per channel) and, when not
    // 0, a new frame count. E_FAIL while data is waiting to be pushed.
    HRESULT SetBuffer(uint8_t* const* buffers, ULONG frames);
    // Waits for the busy flag. A stop also unplaces the stream and forgets its pushed data.
    void SetRunning(bool running);
    // Waits for the busy flag; unplaces the stream and forgets its pushed data.
    void Reset();

    ULONG GetFormatId() const { return configurationId_; }
    ULONG GetBufferFrames() const { return bufferFrames_; }
    SampleFormat GetSampleFormat() const { return sampleFormat_; }
    // The channel count when interleaved, else 0.
    ULONG GetInterleavedChannels() const { return interleaved_ ? ULONG(channelCount_) : 0; }
    ULONGLONG GetChannelCount() const { return channelCount_; }
    ULONG GetFirstChannel() const { return firstChannel_.load(std::memory_order_relaxed); }
    void SetFirstChannel(ULONG channel) { firstChannel_.store(channel, std::memory_order_relaxed); }
    LONG GetPosition() const { return position_.load(std::memory_order_relaxed); }
    void SetPosition(LONG position) { position_.store(position, std::memory_order_relaxed); }
    // Moves the position on from `from` after a write, unless the period handling or a stream
    // restart placed or unplaced the stream meanwhile: their position wins.
    void MovePosition(LONG from, LONG to) { position_.compare_exchange_strong(from, to, std::memory_order_relaxed); }
    bool IsRunning() const { return running_.load(std::memory_order_relaxed); }
    uint8_t* const* GetBuffers() const { return buffers_; }
    RenderStreamOwner* GetOwner() const { return owner_; }
    ClientStream* GetNext() const { return next_; }
    void SetNext(ClientStream* next) { next_ = next; }

    // Frames pushed into the mix ring and not yet consumed.
    LONG GetPending();
    void SetPending(LONG frames);
    LONG AddPending(LONG frames);
    LONG SubtractPending(LONG frames);
    bool IsDataReady();
    void SetDataReady(bool ready);

    // A render stream keeps one buffer in the mix ring ahead of the one being played: a buffer
    // handed over is taken while no more than its own frames are pending. Taken only when it
    // was just played out, the next buffer would reach the ring just at the placement lead,
    // and a period that runs behind the bus by more than that lead (completions held up while
    // the bus goes on sending) would find it still waiting while its first frames were sent
    // as silence. The frames a stream may have pending when its next buffer is taken: its
    // buffer's, or none for a buffer above the ring threshold (two would not fit the ring).
    LONG TakeAheadFrames(ULONG ringThresholdFrames) const;
    // The owner's handover of a buffer, in one step under the client lock so that a period
    // in between cannot miss it: true when the buffer is due now (the caller pushes it),
    // false when it was marked ready for the period handling.
    bool HandOver(ULONG ringThresholdFrames);

    // The period's steps on a render stream's pending count and ready flag, each under the
    // client lock once. StartPeriod takes the period's frames off the pending count, tells
    // whether the stream is of the period's configuration and has data ready, and with
    // `place`, places a ready stream of that configuration that has no position at `position`
    // with nothing pending; `due` tells that ready data may be taken now (placed, or no more
    // than TakeAheadFrames pending). BufferPushed counts a taken buffer's frames as pending
    // and clears the ready flag.
    struct PeriodStart {
        LONG pending = 0;
        bool formatMatches = false;
        bool dataReady = false;
        bool placed = false;
        bool due = false;
    };
    PeriodStart StartPeriod(LONG frames, ULONG configurationID, bool place, LONG position,
                            ULONG ringThresholdFrames = 0);
    void BufferPushed(LONG frames);
    // Set by the manager when a period carries the discontinuity flag; the owner reads and
    // clears it.
    bool IsRestartRequested() const { return restartRequested_.load(std::memory_order_relaxed); }
    void SetRestartRequested(bool requested) { restartRequested_.store(requested, std::memory_order_relaxed); }

    void NotifyOwner(ULONG code);

    // The busy flag keeps a transfer from overlapping a state change of the stream.
    bool TryAcquireBusy();
    void AcquireBusy();
    void ReleaseBusy();

private:
    friend class ClientEndpoint;
    friend class AsioClientEndpoint;
    friend class ClientEndpointManager;

    ULONG configurationId_ = CONFIGURATION_ID_UNASSIGNED;
    std::atomic<bool> running_{false};
    uint8_t* const* buffers_ = nullptr;
    std::atomic<ULONG> bufferFrames_{0}; // the manager reads it while the owner hands buffers
    SampleFormat sampleFormat_ = SAMPLE_FORMAT_INVALID;
    ULONGLONG channelCount_ = 0;
    bool interleaved_ = false;
    std::atomic<ULONG> firstChannel_{0};
    std::atomic<LONG> position_{Unplaced};
    // The client lock: one client's fields. Not the streamer's lock; nothing is taken under it.
    KSPIN_LOCK clientLock_ = 0;
    LONG volatile busy_ = 0;

    RenderStreamOwner* owner_ = nullptr;
    LONG pending_ = 0;
    ClientStream* next_ = nullptr;
    bool dataReady_ = false;
    std::atomic<bool> restartRequested_{false};
};
