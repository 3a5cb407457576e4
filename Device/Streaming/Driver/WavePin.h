// The wave pins of the audio filters: a capture pin fills the frames queued on
// it with what a capture endpoint of the client manager records, a render pin
// hands its frames' samples to a render client stream in pieces. Each pin owns
// its client from acquire to stop, completes frames oldest first, reports the
// stream position and takes part in the device's rate lock.
#pragma once

#include <atomic>

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Streamer/EndpointOwner.h"
#include "Device/Streaming/Streamer/RenderStreamOwner.h"
#include "Device/Streaming/Utilities/DeviceTimer.h"
#include "Device/Streaming/Driver/StreamFilter.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsStreaming.h"

class ClientEndpoint;
class ClientStream;
class DeviceContext;

// The stored wave format of a pin's connection (pool "WFEX"): always 40 bytes
// long, holding only the bytes the caller's format supplied.
constexpr size_t StoredFormatBytes = 40;

class WavePin : public StreamPin {
public:
    // The pin dispatch of the wave pins (creation picks capture or render by the data flow).
    static NTSTATUS Create(PKSPIN pin, PIRP irp);
    static NTSTATUS Close(PKSPIN pin, PIRP irp);
    static NTSTATUS Process(PKSPIN pin);
    static void Reset(PKSPIN pin);
    static NTSTATUS SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from);
    // KSPROPERTY_AUDIO_POSITION: a 16-byte pair of byte offsets (play, write).
    static NTSTATUS GetPosition(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetPosition(PIRP irp, PKSIDENTIFIER request, PVOID data);

    static WavePin* FromPin(PKSPIN pin) { return pin != nullptr ? static_cast<WavePin*>(pin->Context) : nullptr; }

    virtual ~WavePin();
    WavePin(const WavePin&) = delete;
    WavePin& operator=(const WavePin&) = delete;

    bool IsRunning() override = 0;
    bool HoldsRate() override { return KsState.load() == KSSTATE_RUN || IsRunning(); }
    virtual bool InterpolatesPosition() const = 0;
    virtual bool HasClient() const = 0;
    virtual void SetFirstChannel(ULONG channel) { FirstChannel = channel; }

    // Keeps the wave format of the pin's connection format: after the 64-byte
    // header (WAVEFORMATEX specifier) or the 8-byte buffer description that
    // follows it (DSOUND). The block, or null for another tag or specifier or
    // when no block could be allocated; then the format kept before stays.
    const WAVEFORMATEX* StoreFormat();
    ULONG BytesPerSample() const;
    ULONG Channels() const;
    ULONG BlockAlign() const;
    // The most channels a format of this pin may have: its data ranges' limit.
    ULONG MaxChannels() const;


    PKSPIN Pin;
    StreamFilter* Filter;
    DeviceContext* Device;
    std::atomic<LONG> KsState{KSSTATE_STOP};
    KSPIN_LOCK CloneLock = 0;
    KSPIN_LOCK StateLock = 0;
    // Guards the client pointer against a stop that frees the client while
    // other filters ask IsRunning (intersections, format checks, the rate
    // lock) from any thread. A leaf lock: nothing is taken or called under it
    // but the client's own running flag.
    KSPIN_LOCK ClientLock = 0;
    WAVEFORMATEX* Format = nullptr;
    // Written by the client callbacks and read by the position handlers: atomic.
    std::atomic<ULONGLONG> CompletedBytes{0};
    std::atomic<ULONGLONG> QueuedBytes{0};
    std::atomic<LONGLONG> LastCompletionTime{0};
    PIKSREFERENCECLOCK ReferenceClock = nullptr;
    AudioStreamerConfiguration Caps;
    ULONG FirstChannel = 0;
    uint8_t* TransferBuffer = nullptr;

protected:
    WavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);
    ULONG FactoryFirstChannel() const;
    void ReleaseReferenceClock();
    // The device is gone or stopping: frames are failed rather than completed.
    bool DeviceGone() const;

private:
};

class CaptureWavePin final : public WavePin, public EndpointOwner {
public:
    CaptureWavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);
    ~CaptureWavePin() override;

    bool IsRunning() override;
    bool InterpolatesPosition() const override { return true; }
    bool HasClient() const override { return Client != nullptr; }

    NTSTATUS SetUp();
    void Shutdown();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    NTSTATUS ProcessFrames();
    void ResetPin();
    void FlushCapture();

    void OnBufferComplete(ClientEndpoint* endpoint) override;
    void OnConfigurationMismatch(ClientEndpoint* endpoint, ULONG configurationID) override;
    void OnEvent(ClientEndpoint* endpoint, ULONG code) override;

    DeviceTimer* Timer = nullptr;
    uint8_t* Scratch = nullptr;
    ULONG ScratchCapacityFrames = 0;
    ULONG ScratchFrames = 0;
    ULONG CloneFill = 0;
    ULONG MinFrames = 0;
    std::atomic<bool> RestartPending{false};
    // The stream restarted: the frame the endpoint starts again in goes back marked as not
    // continuous with the one before it.
    std::atomic<bool> MarkRestart{false};
    // The endpoint completed its buffer while no frame was queued and holds
    // none now; what it recorded waits in the scratch buffer for the next frame.
    std::atomic<bool> Starved{false};
    KSPIN_LOCK LeadingEdgeLock = 0;
    ClientEndpoint* Client = nullptr;

private:
    // Sets or clears the client pointer under ClientLock; the one taken is returned.
    void PublishClient(ClientEndpoint* client);
    ClientEndpoint* TakeClient();
    HRESULT ConfigureClient();
    // Hands the endpoint the scratch buffer (MinFrames frames) or the frame
    // behind `clone` from `offset` on, whichever the frame's room allows.
    void GiveBuffer(PKSSTREAM_POINTER clone, ULONG offset);
    static void TimerRoutine(PVOID context);
};

class RenderWavePin final : public WavePin, public RenderStreamOwner {
public:
    RenderWavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device);

    bool IsRunning() override;
    bool InterpolatesPosition() const override { return false; }
    bool HasClient() const override { return Client != nullptr; }
    void SetFirstChannel(ULONG channel) override;

    NTSTATUS SetUp();
    void Shutdown();
    NTSTATUS SetDeviceState(KSSTATE to, KSSTATE from);
    NTSTATUS ProcessFrames();
    void ResetPin();
    void FlushRender();

    void OnBufferConsumed(ClientStream* stream) override;
    void OnConfigurationMismatch(ClientStream* stream, ULONG configurationID) override;
    void OnEvent(ClientStream* stream, ULONG code) override;
    void OnStateChanged(ULONG state) override;

    KSPIN_LOCK StreamLock = 0;
    std::atomic<LONG> InFlight{0};
    std::atomic<LONG> FrameBytesLeft{0};
    bool IsNonPcm = false;
    std::atomic<bool> ResetOnRun{false};
    // The stream restarted (what the ring held was dropped): the next frame handed over
    // goes back marked as not continuous.
    std::atomic<bool> MarkRestart{false};
    ClientStream* Client = nullptr;

private:
    // Sets or clears the client pointer under StreamLock and ClientLock; the one taken is returned.
    void PublishClient(ClientStream* client);
    ClientStream* TakeClient();
    HRESULT ConfigureClient();
    NTSTATUS ImposeRate();
    // Hands pieces of the frame at the leading edge to the stream while each is
    // written at once; `mayClone` lets it start a new frame. True when a frame completed.
    bool HandPieces(PKSSTREAM_POINTER edge, bool mayClone, bool& advanceFailed);
    void DeleteOldestClone();
    bool MayStream() const;
};
