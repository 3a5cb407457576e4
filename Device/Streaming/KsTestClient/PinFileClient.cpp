#include "Device/Streaming/KsTestClient/PinFileClient.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "Platform/Base/ThreadStart.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

PinFileClient::PinFileClient(HANDLE pin, bool render, ULONG frameBytes, size_t depth)
    : pin_(pin), render_(render), frameBytes_(frameBytes), requests_(depth)
{
    memory_ = VirtualAlloc(nullptr, size_t(frameBytes) * depth, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    for (size_t i = 0; i < depth; ++i) {
        requests_[i].Data = memory_ != nullptr ? static_cast<uint8_t*>(memory_) + i * frameBytes : nullptr;
        requests_[i].Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
}

PinFileClient::~PinFileClient()
{
    Stop();
    for (Request& request : requests_)
        CloseHandle(request.Overlapped.hEvent);
    if (memory_ != nullptr)
        VirtualFree(memory_, 0, MEM_RELEASE);
}

NTSTATUS PinFileClient::Submit(Request& request)
{
    ULONG used = 0;
    if (render_) {
        used = source_ ? std::min(source_({request.Data, frameBytes_}), frameBytes_) : 0;
        if (used == 0)
            return STATUS_SUCCESS; // nothing more to play: the request stays unqueued
    }
    request.Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, frameBytes_, used, request.Data, 0, 0};
    ResetEvent(request.Overlapped.hEvent);
    DWORD returned = 0;
    if (DeviceIoControl(pin_, render_ ? IOCTL_KS_WRITE_STREAM : IOCTL_KS_READ_STREAM, nullptr, 0, &request.Header,
                        sizeof request.Header, &returned, &request.Overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        request.Queued = true;
        return STATUS_PENDING;
    }
    return Platform::Win32::LastDeviceStatus();
}

NTSTATUS PinFileClient::Start()
{
    if (memory_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    running_ = true;
    NTSTATUS failure = STATUS_SUCCESS;
    for (Request& request : requests_) {
        const NTSTATUS status = Submit(request);
        if (status == STATUS_SUCCESS && !request.Queued)
            break;
        if (status != STATUS_PENDING) {
            // What was queued before is still collected (once the pin is stopped), and not sent again.
            running_ = false;
            failure = status;
            break;
        }
    }
    if (std::string why; !Platform::StartThread(thread_, why, [this] { Run(); })) {
        // What was queued is collected by Stop on the caller's thread.
        std::fprintf(stderr, "zq5100-ks-client: %s\n", why.c_str());
        running_ = false;
        return failure != STATUS_SUCCESS ? failure : STATUS_INSUFFICIENT_RESOURCES;
    }
    return failure;
}

void PinFileClient::Run()
{
    // The pin completes its requests in the order they were queued: each is
    // waited for in turn, and sent again behind the others.
    bool noMemorySaid = false;
    for (size_t next = 0, idle = 0; idle < requests_.size(); next = (next + 1) % requests_.size()) {
        Request& request = requests_[next];
        if (!request.Queued) {
            ++idle;
            continue;
        }
        idle = 0;
        DWORD transferred = 0;
        const bool done = GetOverlappedResult(pin_, &request.Overlapped, &transferred, TRUE) != FALSE;
        request.Queued = false;
        ++completed_;
        if ((request.Header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0)
            ++discontinuities_;
        if (!done) {
            // The pin is stopping or gone: the request is not sent again.
            ++failed_;
            continue;
        }
        if (!render_ && sink_)
            sink_({request.Data, std::min(request.Header.DataUsed, frameBytes_)});
        // A request there is no memory to send again fails alone, said once:
        // the stream's verdict counts what it missed.
        try {
            if (running_.load())
                Submit(request);
        } catch (const std::bad_alloc&) {
            request.Queued = false;
            ++failed_;
            if (!std::exchange(noMemorySaid, true))
                std::fprintf(stderr, "zq5100-ks-client: no memory left to queue a stream request\n");
        }
    }
}

void PinFileClient::Stop()
{
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    else
        Run(); // no thread was started: what is queued is waited for here
}
