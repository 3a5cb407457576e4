// What the audio streamer needs of the USB device core that embeds it: whether the core
// streams, the packet and latency figures the mix ring is sized from, and the requests that
// configure, re-rate, start and stop the USB side. The core implements it.
#pragma once

#include "Device/Streaming/Configuration/StreamerConfiguration.h"
#include "Platform/Base/BaseTypes.h"

// What a stream request asks of the core (AudioStreamer::StreamControl and SetAudioStreaming).
constexpr ULONG StreamControlStop = 0;
constexpr ULONG StreamControlStart = 1;
constexpr ULONG StreamControlNudge = 2; // start, or call back at once when already running

class IAudioCore {
public:
    // The core is configured and its isochronous streaming runs.
    virtual bool IsStreaming() = 0;
    // Receives each new configuration of the streamer.
    virtual void SetAudioConfiguration(const AudioStreamerConfiguration& configuration) = 0;
    // Sets the device's rate; a negative status refuses. Called with the streamer lock held,
    // so a core defers the USB work and answers at once.
    virtual NTSTATUS SetSampleRate(ULONG configurationID, ULONG rateIndex) = 0;
    // One of the StreamControl kinds. May come at DISPATCH_LEVEL with audio-path locks held:
    // a core defers the work and returns at once.
    virtual void SetAudioStreaming(ULONG on) = 0;
    // Frames of one packet at the rate, with room for a late packet: rate / 1000 * 2 + 8.
    virtual ULONG GetMirrorFrames(ULONG rate) = 0;
    // Packets the transport keeps in flight, and their upper bound (10).
    virtual ULONG GetCallbackDelay() = 0;
    virtual ULONG GetMaxCallbackDelay() = 0;
    // The bus frame being sent now, while streaming: the render packets of this and earlier
    // frames have left, whatever is written into their ring frames later. False when the core
    // cannot tell. Called without the streamer's locks.
    virtual bool GetBusFrame(ULONG& frame)
    {
        (void)frame;
        return false;
    }

protected:
    ~IAudioCore() = default;
};
