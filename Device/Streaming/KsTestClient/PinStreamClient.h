// The client side of a streaming pin, as a program that uses the kernel-
// streaming layer sees it: a fixed set of stream requests kept queued on the
// pin, each resubmitted as it completes, whose frames are filled from a
// source before they go out (render) or handed to a sink when they come back
// (capture). Used by the test client program and the pin benchmark.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/KS/KsStreaming.h"

class PinStreamClient {
public:
    // Fills the data of a render frame; the bytes it reports used go out.
    using Source = std::function<ULONG(std::span<uint8_t> frame)>;
    // Takes the data of a completed capture frame.
    using Sink = std::function<void(std::span<const uint8_t> data)>;

    // `depth` requests of one frame of `frameBytes` each. Null IRPs (pool
    // exhausted) leave the client with fewer requests; Depth() tells.
    PinStreamClient(PKSPIN pin, ULONG frameBytes, size_t depth);
    // The pin must be stopped or closed first (Stop), so that no request is queued.
    ~PinStreamClient();
    PinStreamClient(const PinStreamClient&) = delete;
    PinStreamClient& operator=(const PinStreamClient&) = delete;

    void SetSource(Source source) { source_ = std::move(source); }
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // Queues every request; from now on completed requests are resubmitted.
    NTSTATUS Start();
    // No more resubmissions; returns once no completion is still handling a request.
    void Stop();

    size_t Depth() const { return requests_.size(); }
    // Requests completed so far, and those that completed with a failure status.
    uint64_t Completed() const { return completed_.load(); }
    uint64_t Failed() const { return failed_.load(); }
    // Requests the pin returned marked as not continuous (a render request not played whole
    // in its place).
    uint64_t Discontinuities() const { return discontinuities_.load(); }
    // Requests queued on the pin right now.
    size_t Outstanding() const { return outstanding_.load(); }

private:
    struct Request {
        PinStreamClient* Owner = nullptr;
        KSSTREAM_HEADER Header{};
        std::vector<uint8_t> Data;
        PIRP Irp = nullptr;
    };
    static NTSTATUS Completed(PDEVICE_OBJECT device, PIRP irp, PVOID context);
    NTSTATUS Submit(Request& request, ULONG used);
    void Resubmit(Request& request);

    PKSPIN pin_;
    ULONG frameBytes_;
    std::vector<std::unique_ptr<Request>> requests_;
    Source source_;
    Sink sink_;
    // Re-entered when a submission at PASSIVE_LEVEL processes, and so completes, at once.
    std::recursive_mutex submitLock_;
    std::atomic<bool> running_{false};
    std::atomic<int> inCompletion_{0};
    std::atomic<uint64_t> completed_{0};
    std::atomic<uint64_t> failed_{0};
    std::atomic<uint64_t> discontinuities_{0};
    std::atomic<size_t> outstanding_{0};
};
