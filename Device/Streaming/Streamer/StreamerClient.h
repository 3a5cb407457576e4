// The interfaces between the audio streamer and its client side: the streamer's client (the
// client endpoint manager), the output path the manager offers ASIO endpoints, and the
// listener (the device context) that hears about stream state and rate changes.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"

#include <cstdint>
#include <span>

// Flags of a period. Bit 0x100: the stream restarted with a discontinuity.
constexpr ULONG PeriodFlagDiscontinuity = 0x100;

// States a stream change reports: stopped, stopped by force, started.
constexpr ULONG StreamStateStopped = 0;
constexpr ULONG StreamStateForcedStop = 1;
constexpr ULONG StreamStateStarted = 2;

class IStreamerClient {
public:
    virtual void OnConfigurationChanged(const AudioStreamerConfiguration& configuration) = 0;
    // Serves the clients with one period: the capture planes (one per capture format entry;
    // a null plane is absent), its frames and the position render clients write at. Returns
    // the frames until some client next needs service, or -1 when nobody needs the stream.
    virtual LONG OnPeriod(ULONG configurationID, std::span<const uint8_t* const> capturePlanes, ULONG frames,
                          ULONG renderPosition, ULONG flags) = 0;
    virtual void OnRateChanged(ULONG configurationID, ULONG rate) = 0;
    // Must not take any lock: the streamer asks while it holds its own.
    virtual bool IsStreaming() = 0;
    virtual void OnStateChanged(ULONG state) = 0;

protected:
    ~IStreamerClient() = default;
};

// The output side of an ASIO endpoint: writes one output chunk at the endpoint's render
// position and moves the position on. lagFrames: the capture frames the endpoint holds that
// its host has not taken yet, by which its output is later than on time.
class IAsioOutput {
public:
    virtual HRESULT WriteAsioOutput(LONG* position, const uint8_t* const* buffers, ULONG frames, SampleFormat format,
                                    ULONG interleavedChannels, ULONG firstChannel, ULONG lagFrames) = 0;

protected:
    ~IAsioOutput() = default;
};

class IStreamerListener {
public:
    virtual void OnStreamerChanged(ULONG state) = 0;
    virtual void OnStreamerIdle(ULONG configurationID, ULONG rate) = 0;

protected:
    ~IStreamerListener() = default;
};
