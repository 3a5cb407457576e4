// The client side of a streaming pin as a program reaches it through device
// files (KsCreatePin's handle), whatever transport carries them: a fixed set
// of overlapped stream requests kept queued on the pin in order, each sent
// again as it completes, whose frames are filled from a source before they go
// out (render) or handed to a sink when they come back (capture). The frames
// live in memory from VirtualAlloc, which the driver service can map.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "Platform/KS/KsStreaming.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

class PinFileClient {
public:
    // Fills a render frame; the bytes it reports used go out, and none ends the stream.
    using Source = std::function<ULONG(std::span<uint8_t> frame)>;
    // Takes the data of a completed capture frame.
    using Sink = std::function<void(std::span<const uint8_t> data)>;

    // `depth` requests of one frame of `frameBytes` each, written to the pin
    // (`render`) or read from it.
    PinFileClient(HANDLE pin, bool render, ULONG frameBytes, size_t depth);
    // Stops first: the pin must have been closed (or stopped, where the driver then
    // holds no frame), so that nothing stays queued.
    ~PinFileClient();
    PinFileClient(const PinFileClient&) = delete;
    PinFileClient& operator=(const PinFileClient&) = delete;

    void SetSource(Source source) { source_ = std::move(source); }
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // Queues every request; from then on a thread of the client's waits for
    // each in turn and sends it again. The first failure's status; what was
    // queued before it is collected all the same (Stop).
    NTSTATUS Start();
    // No more resubmissions; returns once no request is queued. Closing the
    // pin first returns everything it holds.
    void Stop();

    uint64_t Completed() const { return completed_.load(); }
    uint64_t Failed() const { return failed_.load(); }
    // Requests the pin returned marked as not continuous.
    uint64_t Discontinuities() const { return discontinuities_.load(); }

private:
    struct Request {
        KSSTREAM_HEADER Header{};
        OVERLAPPED Overlapped{};
        uint8_t* Data = nullptr;
        bool Queued = false;
    };
    // STATUS_PENDING once queued; STATUS_SUCCESS, unqueued, when the source has nothing more.
    NTSTATUS Submit(Request& request);
    void Run();

    HANDLE pin_;
    bool render_;
    ULONG frameBytes_;
    void* memory_ = nullptr;
    std::vector<Request> requests_;
    Source source_;
    Sink sink_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> completed_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint64_t> discontinuities_{0};
};
