// The one registry of audio clients of a device: creates and lists the render streams and
// the capture and ASIO endpoints, starts the USB side with the first running client and stops
// it after the last, serves every client once per period for the streamer, passes
// configuration, rate and state changes on, and gives ASIO endpoints their output path.
#pragma once

#include "Device/Streaming/Audio/CaptureDecoder.h"
#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Device/Streaming/Streamer/AudioStreamer.h"
#include "Device/Streaming/Streamer/ClientEndpoint.h"
#include "Device/Streaming/Streamer/ClientStream.h"
#include "Device/Streaming/Streamer/StreamerClient.h"
#include "Platform/Kernel/Kernel.h"

#include <atomic>

class EndpointOwner;
class RenderStreamOwner;

class ClientEndpointManager final : public IStreamerClient, public IAsioOutput {
public:
    // Registers itself as the streamer's client and takes its configuration.
    explicit ClientEndpointManager(AudioStreamer& streamer);
    ~ClientEndpointManager();
    ClientEndpointManager(const ClientEndpointManager&) = delete;
    ClientEndpointManager& operator=(const ClientEndpointManager&) = delete;

    void SetListener(IStreamerListener* listener) { listener_ = listener; }

    // Null when the pool refuses; nothing is linked then.
    ClientEndpoint* CreateAsioEndpoint(EndpointOwner* owner);
    ClientEndpoint* CreateCaptureEndpoint(EndpointOwner* owner);
    ClientStream* CreateRenderStream(RenderStreamOwner* owner);
    // Stop the client, unlink it and free it.
    void DestroyAsioEndpoint(ClientEndpoint* endpoint);
    void DestroyCaptureEndpoint(ClientEndpoint* endpoint);
    void DestroyRenderStream(ClientStream* stream);

    // 1 when already in that state, E_FAIL for a start with a buffer below the minimum, else
    // 0. The first start starts the USB side, later ones nudge it, the last stop stops it.
    HRESULT SetEndpointRunning(ClientEndpoint* endpoint, bool running);
    // Starts the stream when needed and pushes its buffer when it is due (no more than one
    // buffer pending, ClientStream::HandOver), or leaves it for the period handling
    // (E_PENDING). E_FAIL while data already waits, or the push's error.
    HRESULT StartRenderStream(ClientStream* stream);
    // 1 when not running, else 0.
    HRESULT StopRenderStream(ClientStream* stream);
    // The owner places its running stream anew (after a discontinuity): what it had pending
    // goes, and it stays running and counted, as an endpoint stopped by NotifyEndpoint does, so
    // that the USB side streams on for the others (1 when not running, else 0).
    HRESULT RestartRenderStream(ClientStream* stream);
    // Writes the stream's buffer into the mix ring at its position. E_FAIL when busy or not
    // running, else the streamer's result. A buffer whose frames were not all written in their
    // place (too late, partly sent already, cut at the reader) is reported to the owner
    // (RenderEventLate).
    HRESULT PushRenderStream(ClientStream* stream);
    // Stops the endpoint itself without touching the running count.
    HRESULT NotifyEndpoint(ClientEndpoint* endpoint);
    // Moves a placed stream's position on by frames, within the mix ring. E_FAIL when unplaced.
    HRESULT AdvanceStreamPosition(ClientStream* stream, ULONG frames);
    // The smallest client buffer at the current rate.
    LONG GetMinBufferFrames();
    LONG GetRunningCount();
    // While clients run the rate stays: the current rate comes back (with the current
    // identifier). The rate in effect.
    ULONG SelectSampleRate(ULONG& configurationID, ULONG rateIndex);
    void GetStreamCaps(AudioStreamerConfiguration& out);

    // Whether the sample rate is held against a change asked by a client
    // (which holds it itself when `askerHolds`: its ASIO stream is open, or it
    // resets): while any client runs, and while an ASIO client other than the
    // asker has its buffers, also when its stream is stopped to restart, or
    // resets as the driver asked it to. A change asked meanwhile waits for the
    // hold to end.
    bool IsRateHeld(bool askerHolds);
    // An ASIO client the driver asked to reset holds the rate from the release
    // of its buffers until it has them again or lets go of its handle.
    void HoldRateThroughReset() { ++resetHolds_; }
    // Never below none: a hold taken on a manager made before this one ends as nothing.
    void EndResetHold()
    {
        for (LONG holds = resetHolds_.load(); holds > 0 && !resetHolds_.compare_exchange_weak(holds, holds - 1);) {
        }
    }

    // The streamer's client.
    void OnConfigurationChanged(const AudioStreamerConfiguration& configuration) override;
    LONG OnPeriod(ULONG configurationID, std::span<const uint8_t* const> capturePlanes, ULONG frames,
                  ULONG renderPosition, ULONG flags) override;
    void OnRateChanged(ULONG configurationID, ULONG rate) override;
    // Reads the running count without a lock: the streamer asks while it holds its own.
    bool IsStreaming() override;
    void OnStateChanged(ULONG state) override;

    // The ASIO endpoints' output path.
    HRESULT WriteAsioOutput(LONG* position, const uint8_t* const* buffers, ULONG frames, SampleFormat format,
                            ULONG interleavedChannels, ULONG firstChannel, ULONG lagFrames) override;

private:
    void LinkEndpoint(ClientEndpoint* endpoint);
    void UnlinkEndpoint(ClientEndpoint* endpoint);
    void DestroyEndpoint(ClientEndpoint* endpoint);
    ULONG ConfigurationId();
    // Sets the capture decoder up for the configuration's capture planes (passive level).
    void ConfigureDecoder(const AudioStreamerConfiguration& configuration);

    IStreamerListener* listener_ = nullptr;
    AudioStreamerConfiguration configuration_;
    // The configuration's identifier, changed with it under the configuration lock and read
    // without it on the period path.
    std::atomic<ULONG> configurationId_{0};
    // The configuration's ring threshold, kept beside it for the same readers: how far ahead a
    // render stream may take its buffers (ClientStream::TakeAheadFrames).
    std::atomic<ULONG> ringThresholdFrames_{0};
    AudioStreamer& streamer_;
    ClientEndpoint* captureList_ = nullptr;
    // The period's capture planes decoded once for the endpoints that prefer them, and the
    // configuration it was set up for; under the list lock.
    CaptureDecoder decoder_;
    ULONG decoderConfigurationId_ = 0;
    ClientStream* renderList_ = nullptr;
    // Changed under the running lock; read without it by IsStreaming.
    std::atomic<LONG> runningCount_{0};
    // ASIO endpoints that exist (their clients have buffers).
    std::atomic<LONG> asioEndpoints_{0};
    std::atomic<LONG> resetHolds_{0};
    KSPIN_LOCK listLock_ = 0;
    KSPIN_LOCK runningLock_ = 0;
    KSPIN_LOCK configurationLock_ = 0;
};
