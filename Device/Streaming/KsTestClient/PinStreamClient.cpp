#include "Device/Streaming/KsTestClient/PinStreamClient.h"

#include <algorithm>
#include <thread>

#include "Platform/Io/Irp.h"

PinStreamClient::PinStreamClient(PKSPIN pin, ULONG frameBytes, size_t depth) : pin_(pin), frameBytes_(frameBytes)
{
    for (size_t i = 0; i < depth; ++i) {
        auto request = std::make_unique<Request>();
        request->Owner = this;
        request->Data.assign(frameBytes, 0);
        request->Irp = IoAllocateIrp(1, FALSE);
        if (request->Irp == nullptr)
            break;
        requests_.push_back(std::move(request));
    }
}

PinStreamClient::~PinStreamClient()
{
    Stop();
    for (auto& request : requests_)
        IoFreeIrp(request->Irp);
}

NTSTATUS PinStreamClient::Submit(Request& request, ULONG used)
{
    request.Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, frameBytes_, used, request.Data.data(), 0, 0};
    request.Irp->IoStatus.Status = STATUS_PENDING;
    request.Irp->Cancel = FALSE;
    IoSetCompletionRoutine(request.Irp, Completed, &request, TRUE, TRUE, TRUE);
    ++outstanding_;
    const NTSTATUS status = Platform::Ks::SubmitStreamRequest(pin_, request.Irp, {&request.Header, 1});
    if (status != STATUS_PENDING)
        --outstanding_;
    return status;
}

void PinStreamClient::Resubmit(Request& request)
{
    // Completions run on several processors at once: filling and queuing
    // under one lock keeps the order of the data the order of the queue.
    std::lock_guard lock(submitLock_);
    // A source with nothing more to play ends the stream: an empty request
    // would only come straight back.
    if (source_) {
        const ULONG used = std::min(source_(request.Data), frameBytes_);
        if (used == 0)
            return;
        Submit(request, used);
        return;
    }
    Submit(request, 0);
}

NTSTATUS PinStreamClient::Start()
{
    running_ = true;
    std::lock_guard lock(submitLock_);
    for (auto& request : requests_) {
        const ULONG used = source_ ? std::min(source_(request->Data), frameBytes_) : 0;
        const NTSTATUS status = Submit(*request, used);
        if (status != STATUS_PENDING) {
            running_ = false;
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void PinStreamClient::Stop()
{
    running_ = false;
    // A completion that saw the client running may still be resubmitting.
    while (inCompletion_.load() != 0)
        std::this_thread::yield();
}

NTSTATUS PinStreamClient::Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto& request = *static_cast<Request*>(context);
    PinStreamClient& self = *request.Owner;
    ++self.inCompletion_;
    --self.outstanding_;
    ++self.completed_;
    if ((request.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0)
        ++self.discontinuities_;
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        ++self.failed_;
    } else if (self.sink_) {
        const ULONG used = std::min(request.Header.DataUsed, self.frameBytes_);
        std::lock_guard lock(self.submitLock_);
        self.sink_({request.Data.data(), used});
    }
    // A failed request means the pin is stopping or gone: it is not sent again.
    if (self.running_.load() && NT_SUCCESS(irp->IoStatus.Status))
        self.Resubmit(request);
    --self.inCompletion_;
    return STATUS_MORE_PROCESSING_REQUIRED;
}
