/*
 * Each call becomes one property request on the current record, and a false result covers a
 * refused request and a reply that is too short alike. Reads land in a zeroed local block first,
 * so the caller's output changes only on success. Nothing is kept here: the reason for a failure
 * lives in the records' per-thread status, so ask for it on the same thread, before that thread
 * sends another request.
 */
#include "Device/ASIO/Common/DriverStream.h"

#include "Device/ASIO/Common/DeviceRecord.h"
#include "Platform/DriverService/Client/ServiceClient.h"

namespace Quavix {

bool RecordStream::IsOpen()
{
    return Current().IsOpen();
}

bool RecordStream::SetEvents(HANDLE first, HANDLE second)
{
    // The casts through uintptr_t zero-extend a 32-bit handle, so the pair fills 16 bytes in
    // either build.
    uint8_t pair[Wire::kEventPairSize] = {};
    Wire::Write<uint64_t>(pair, 0, reinterpret_cast<uintptr_t>(first));
    Wire::Write<uint64_t>(pair, 8, reinterpret_cast<uintptr_t>(second));
    return Current().Set(Wire::kAsioStreamSet, Wire::kEvents, pair, sizeof pair);
}

bool RecordStream::ReleaseEvents()
{
    return Current().Action(Wire::kAsioStreamSet, Wire::kReleaseEvents);
}

bool RecordStream::Start()
{
    return Current().Action(Wire::kAsioStreamSet, Wire::kStart);
}

bool RecordStream::Stop()
{
    return Current().Action(Wire::kAsioStreamSet, Wire::kStop);
}

bool RecordStream::SamplePosition(uint64_t& position)
{
    uint8_t reply[Wire::kSamplePositionSize] = {};
    uint32_t returned = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kSamplePosition, reply, sizeof reply, &returned) ||
        returned < sizeof(uint64_t))
        return false;
    position = Wire::Read<uint64_t>(reply, 0);
    return true;
}

bool RecordStream::BufferDone(uint32_t half)
{
    return Current().SetValue(Wire::kAsioStreamSet, Wire::kBufferDone, half);
}

bool RecordStream::NotificationFlags(uint32_t& flags)
{
    uint32_t value = 0;
    uint32_t returned = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kNotificationFlags, &value, sizeof value, &returned) ||
        returned < sizeof value)
        return false;
    flags = value;
    return true;
}

bool RecordStream::PreferredBufferSize(int32_t& frames)
{
    uint8_t sizes[Wire::kBufferSizesSize] = {};
    uint32_t returned = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kBufferSizes, sizes, sizeof sizes, &returned) ||
        returned < sizeof sizes)
        return false;
    // The preferred size is the third word, after minimum at 0 and maximum at 4.
    frames = Wire::Read<int32_t>(sizes, 8);
    return true;
}

NTSTATUS RecordStream::LastFailure()
{
    const NTSTATUS status = DeviceRecord::LastStatus();
    // A short reply fails the call although the request succeeded; without this substitution the
    // failure would be reported with a success status.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
}

bool RecordStream::ThroughService()
{
    return Current().IsOpen() && Platform::DriverService::IsServiceFile(Current().Handle());
}

} // namespace Quavix
