#include "Device/Streaming/Driver/ControlClient.h"

#include "Device/Streaming/Driver/DeviceContext.h"

ULONG ControlClient::NearestInRange(ULONG request, ULONG minimum, ULONG maximum, LONG step)
{
    if (request <= minimum)
        return minimum;
    if (request >= maximum)
        return maximum;
    ULONG lower = 0;
    bool haveLower = false;
    for (ULONGLONG candidate = minimum; candidate <= maximum;) {
        if (candidate == request)
            return request;
        if (candidate > request) {
            if (haveLower && request - lower < candidate - request)
                return lower;
            return static_cast<ULONG>(candidate);
        }
        lower = static_cast<ULONG>(candidate);
        haveLower = true;
        const ULONGLONG next = step > 0 ? candidate + static_cast<ULONGLONG>(step) : candidate * 2;
        if (next == candidate) // a zero minimum never doubles
            break;
        candidate = next;
    }
    return 0;
}

ULONG ControlClient::GetBufferFrames()
{
    RevalidateIfPending();
    const ULONG own = BufferFrames.load();
    return !HasResources.load() || own == 0 ? DriverBufferFrames() : own;
}

ULONG ControlClient::NearestBufferSize(ULONG request)
{
    if (Device == nullptr || !Device->IsDeviceReady())
        return 0;
    AudioDevice* device = Device->GetAudioDevice();
    if (device == nullptr)
        return 0;
    if (Running.load() && BufferFrames.load() != 0)
        return BufferFrames.load();
    AudioStreamerConfiguration caps;
    ULONG index = 0;
    // The rate list may change between the two reads: repeat until they agree.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!NT_SUCCESS(device->GetStreamCaps(caps)))
            return 0;
        ULONG identifier = 1;
        index = device->GetCurrentRateIndex(&identifier);
        if (identifier == caps.ConfigurationID)
            break;
    }
    if (index >= caps.NumSampleRates || index >= caps.MinBufferFrames.size())
        return 0;
    return NearestInRange(request, static_cast<ULONG>(caps.MinBufferFrames[index]), caps.MaxBufferFrames,
                          device->GetPreferredBufferFrames(index));
}

bool ControlClient::IsValidBufferSize(ULONG frames)
{
    if (Device == nullptr || !Device->IsDeviceReady() || Device->GetAudioDevice() == nullptr)
        return false;
    bool hasAudio = false;
    bool hasMidi = false;
    if (!NT_SUCCESS(Device->GetAudioDevice()->GetStreamSupport(&hasAudio, &hasMidi)) || !hasAudio)
        return false;
    return frames != 0 && NearestBufferSize(frames) == frames;
}

NTSTATUS ControlClient::SetBufferFrames(ULONG frames)
{
    if (!IsValidBufferSize(frames))
        return STATUS_UNSUCCESSFUL;
    if (!HasResources.load()) {
        if (frames != DriverBufferFrames()) {
            SharedBufferFrames.store(frames);
            Device->ApplyClientBufferFlags(NotifyBufferSizeChanged);
        }
        // A handle without a stream of its own changes only the driver-wide size.
        return STATUS_SUCCESS;
    }
    if (frames == BufferFrames.load())
        return STATUS_SUCCESS;
    BufferFrames.store(frames);
    Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    return STATUS_SUCCESS;
}

void ControlClient::OnSampleRateBroadcast(ULONG rate)
{
    DeviceContext::SetDriverSampleRate(rate);
    RevalidatePending.store(true);
}

void ControlClient::OnSampleRateChanged(ULONG rate)
{
    DeviceContext::SetDriverSampleRate(rate);
    RevalidatePending.store(true);
    RevalidateIfPending();
}

void ControlClient::RevalidateIfPending()
{
    if (KeGetCurrentIrql() != PASSIVE_LEVEL || !RevalidatePending.exchange(false))
        return;
    if (Running.load() || !HasResources.load())
        return;
    const ULONG own = BufferFrames.load();
    if (own != 0 && IsValidBufferSize(own))
        return;
    const ULONG shared = DriverBufferFrames();
    SetBufferFrames(IsValidBufferSize(shared) ? shared : NearestBufferSize(own));
}
