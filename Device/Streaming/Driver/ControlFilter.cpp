/*
 * Implements a Kernel Streaming filter whose open handles give programs a control channel to the
 * audio device: device facts, sample rate, clock, buffer sizes, low-latency streaming and MIDI
 * ports. KS finds the requested item in the property tables, checks its minimum sizes and calls a
 * Handle instantiation, which gathers the handle's context, tests the device state the item needs
 * and runs the handler. Handlers read and write the payload at fixed offsets and pass the work to
 * the shared device object or to the Client and MidiClient that belong to one handle. CreateFilter
 * must have stored the context in the filter before a property request can succeed. CloseFilter
 * takes the handle off the device's list, and the filter's object bag later destroys the context.
 */
#include "Device/Streaming/Driver/ControlFilter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "Device/Streaming/Driver/AudioFormatRules.h"
#include "Platform/Format/RtlString.h"
#include "Device/Streaming/Utilities/PerfCounter.h"
#include "Platform/KS/KsAudio.h"

namespace {

// CreateFilter allocates with this tag and FreeContext frees with it; the two must agree, because
// ExFreePoolWithTag checks the tag of the block.
constexpr ULONG ContextTag = PoolTag("PcNw");

// Payload access at explicit offsets: every layout here is little-endian bytes.
template <class T>
T Read(const void* data, size_t offset)
{
    // Copying into a local works for any offset, aligned or not, where a cast pointer would need
    // natural alignment.
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof value);
    return value;
}
// A field may sit off its natural alignment: GetVersion puts a 64-bit value at offset 12. Like
// Read, this checks no bounds, so the minimum data size in the item's table entry has to cover
// every offset a handler uses.
template <class T>
void Write(void* data, size_t offset, T value)
{
    std::memcpy(static_cast<uint8_t*>(data) + offset, &value, sizeof value);
}

// Get handlers end here because Information tells how many payload bytes go back to the caller.
// Set handlers return a bare status, as they have nothing to hand back.
NTSTATUS Reply(PIRP irp, ULONG bytes)
{
    irp->IoStatus.Information = bytes;
    return STATUS_SUCCESS;
}

// The index follows the KSPROPERTY header directly, so this may be used only by items whose table
// entry asks for at least an Indexed request.
ULONG RequestIndex(PKSIDENTIFIER request) { return Read<ULONG>(request, sizeof(KSPROPERTY)); }

// What every handler starts from: the handle's context, the device context and
// its device object, each checked before use.
struct Call {
    ControlFilterContext* Filter = nullptr;
    // Handlers registered with Need::Context must expect null here and in Audio; the stricter
    // needs rule that out before the handler runs.
    DeviceContext* Device = nullptr;
    AudioDevice* Audio = nullptr;
    // True only when Device and Audio are both set and the device says it is ready, so a handler
    // that has tested Ready can use both pointers.
    bool Ready = false;
};

// What an item needs before its handler runs: only the handle's context, the
// device object, a device object that has started, or a ready device; the
// items that start a stream say when the device is not ready
// (STATUS_DEVICE_NOT_READY), so that the program can tell its user why.
enum class Need { Context, Device, StartedDevice, Ready, ReadyToStream };

using ItemHandler = NTSTATUS (*)(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data);

// Every item's entry: finds the handle's context (none: STATUS_INVALID_PARAMETER_1)
// and checks what the item needs (missing: STATUS_UNSUCCESSFUL) before the handler runs.
template <Need Needs, ItemHandler Body>
NTSTATUS Handle(PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    Call call;
    call.Filter = ControlFilterContext::FromIrp(irp);
    if (call.Filter == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    call.Device = call.Filter->Device;
    // Each step depends on the one before it, so a missing device leaves Audio null and Ready
    // false instead of being dereferenced.
    call.Audio = call.Device != nullptr ? call.Device->GetAudioDevice() : nullptr;
    call.Ready = call.Device != nullptr && call.Audio != nullptr && call.Device->IsDeviceReady();
    // Ready and ReadyToStream share the last branch and differ only in the status returned below.
    // A new Need value without its own branch would also be treated as Ready.
    const bool met = Needs == Need::Context       ? true
                     : Needs == Need::Device      ? call.Audio != nullptr
                     : Needs == Need::StartedDevice ? call.Audio != nullptr && call.Audio->IsStarted()
                                                    : call.Ready;
    // On a device that is not ready, a start request gets STATUS_DEVICE_NOT_READY while a stop
    // request, registered with Need::Ready, gets STATUS_UNSUCCESSFUL.
    if (!met)
        return Needs == Need::ReadyToStream ? STATUS_DEVICE_NOT_READY : STATUS_UNSUCCESSFUL;
    return Body(call, irp, request, data);
}

// Reads the device's configuration and its current rate index, repeating until
// both come from the same rate list. `identifier` is what the index read starts with.
bool ReadRateState(AudioDevice* audio, AudioStreamerConfiguration& caps, ULONG& index, ULONG& identifier,
                   ULONG initialIdentifier)
{
    // The limit of 16 rounds makes a device whose rate list keeps changing fail the request
    // instead of holding the caller in an endless loop.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (!NT_SUCCESS(audio->GetStreamCaps(caps)))
            return false;
        // With no rates there is no index to match, so this counts as success. Callers must test
        // NumSampleRates before they use index or identifier.
        if (caps.NumSampleRates == 0)
            return true;
        // The call takes identifier by address and may change it, so every round starts again from
        // the caller's initial value.
        identifier = initialIdentifier;
        index = audio->GetCurrentRateIndex(&identifier);
        // Suppose the configuration was read under identifier 5 and the device then moved to list
        // 6: the index read yields 6, the two differ, and both are read again. Without this test
        // an index could be applied to the wrong list.
        if (identifier == caps.ConfigurationID)
            return true;
    }
    return false;
}

// A user handle as the caller's form carries it: 32-bit callers give 32 bits,
// which handle values widen by sign extension.
ULONGLONG ReadUserHandle(PIRP irp, const void* data, size_t offset)
{
    // Only four bytes are read for a 32-bit caller. A handle of 0xFFFFFFFE becomes
    // 0xFFFFFFFFFFFFFFFE, where zero extension would name a different handle.
    if (IoIs32bitProcess(irp))
        return static_cast<ULONGLONG>(static_cast<LONGLONG>(Read<int32_t>(data, offset)));
    return Read<ULONGLONG>(data, offset);
}

// Fills a 128-byte name field. It is zeroed first and takes at most 32 UTF-16 units, which is 64
// bytes, so zeros follow even a name that was cut. A name of 40 units loses its last 8, and an
// empty name leaves the field all zero.
void CopyName(void* data, const std::u16string& name)
{
    std::memset(data, 0, 128);
    const size_t units = std::min<size_t>(name.size(), 32);
    std::memcpy(data, name.data(), units * sizeof(char16_t));
}

// --- KSPROPSETID_DriverControl -------------------------------------------------------------

NTSTATUS GetDeviceInfo(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // The 344-byte reply holds five 32-bit values, a 32-byte name at 20, 36 capture types at 52,
    // 36 render types at 196 and one last value at 340. These offsets are the contract with the
    // calling program, so no field may move.
    AudioStreamerConfiguration caps;
    if (!NT_SUCCESS(call.Audio->GetStreamCaps(caps)))
        return STATUS_UNSUCCESSFUL;
    Write<ULONG>(data, 0, static_cast<ULONG>(caps.CaptureChannels.Count));
    Write<ULONG>(data, 4, static_cast<ULONG>(caps.RenderChannels.Count));
    Write<ULONG>(data, 8, call.Audio->GetProductId());
    Write<ULONG>(data, 12, 1);
    Write<ULONG>(data, 16, call.Audio->GetDeviceInfoLimit());
    char name[32] = {};
    const std::u16string product = call.Audio->GetProductNameW();
    // Converts the UTF-16 name to single bytes and cuts it to 31 characters plus the terminator.
    // The status is not needed, since a shortened name is still terminated.
    RtlStringCbPrintfA(name, sizeof name, "%ws", product.c_str());
    std::memcpy(static_cast<uint8_t*>(data) + 20, name, sizeof name);
    // Writes channel types up to the smallest of the announced count, the entries really present
    // and the 36 slots. 36 entries of 4 bytes take 144 bytes, so the capture list from 52 ends at
    // 196, just where the render list begins, and that one ends at 340. A device with 40 channels
    // reports its first 36 types, while the counts at 0 and 4 are written uncut.
    const auto types = [&](const ChannelSet& set, size_t offset) {
        const size_t count = std::min<size_t>({static_cast<size_t>(set.Count), set.Types.size(), 36});
        for (size_t i = 0; i < count; ++i)
            Write<ULONG>(data, offset + 4 * i, set.Types[i]);
    };
    types(caps.CaptureChannels, 52);
    types(caps.RenderChannels, 196);
    Write<ULONG>(data, 340, call.Audio->GetDeviceInfoValue());
    return Reply(irp, 344);
}

NTSTATUS GetVersion(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ULONG versions[4] = {};
    call.Audio->GetFirmwareVersions(&versions[0], &versions[1], &versions[2], &versions[3]);
    Write<ULONGLONG>(data, 0, 7);
    Write<ULONG>(data, 8, 0);
    // This 64-bit value fills bytes 12 to 19, so the four firmware versions start at 20 and end at
    // 36, the size replied below.
    Write<ULONGLONG>(data, 12, 3504);
    for (int i = 0; i < 4; ++i)
        Write<ULONG>(data, 20 + 4 * i, versions[i]);
    return Reply(irp, 36);
}

// Succeeds without reading the payload, so the value sent has no effect.
NTSTATUS SetClientMode(Call&, PIRP, PKSIDENTIFIER, PVOID) { return STATUS_SUCCESS; }

NTSTATUS GetSampleRate(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Audio->GetSampleRate());
    return Reply(irp, 4);
}

// Stores the wanted rate for this client and then tries to make the device run at it. Success
// means the device runs at the requested rate now; when another stream holds the old rate the
// caller gets a failure, although the wish has been kept.
NTSTATUS SetSampleRate(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    // The item is registered with Need::Context, so the device and the device object can both be
    // missing here and are tested again.
    ClientEndpointManager* manager = call.Device != nullptr ? call.Device->GetEndpointManager() : nullptr;
    if (manager == nullptr || call.Audio == nullptr || !call.Audio->IsStarted())
        return STATUS_UNSUCCESSFUL;
    const ULONG rate = Read<ULONG>(data, 0);
    AudioStreamerConfiguration caps;
    manager->GetStreamCaps(caps);
    // Only a rate from the current list is accepted. One that is not listed is neither stored nor
    // tried, and the status stays STATUS_UNSUCCESSFUL.
    const auto found = std::find(caps.SampleRates.begin(), caps.SampleRates.end(), rate);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (found != caps.SampleRates.end()) {
        // Kept as the rate wanted; another client's stream holds the rate in
        // effect, also while it is stopped to restart, and the wanted one
        // follows when it lets its buffers go.
        call.Filter->Client.OnSampleRateChanged(rate);
        // A request for the rate already in effect is never blocked, whoever is streaming. For a
        // different rate, the manager is told whether this client is itself a holder, and pins are
        // asked separately.
        const bool held = rate != call.Audio->GetSampleRate() &&
                          (manager->IsRateHeld(call.Filter->Client.HoldsRate()) || call.Device->IsRateHeldByPin(nullptr));
        if (!held && call.Audio->CanSampleRate(rate)) {
            // The position is meaningful only inside the list that ConfigurationID names, so both
            // go together. In a list of 44100, 48000, 88200 and 96000, a request for 96000 is sent
            // as index 3.
            ULONG identifier = caps.ConfigurationID;
            const ULONG inEffect =
                manager->SelectSampleRate(identifier, static_cast<ULONG>(found - caps.SampleRates.begin()));
            // The call returns the rate in effect, and only that decides success: if the device
            // chose or kept another one, the driver's rate is left alone.
            if (inEffect == rate) {
                status = STATUS_SUCCESS;
                call.Device->ApplyClientSampleRate(rate);
                // The broadcast asked every client to revalidate its buffer size;
                // this one does it now, at the rate now in effect, so that the
                // request leaves no size behind that the new rate refuses.
                call.Filter->Client.RevalidateIfPending();
            }
        }
    }
    // Sent on the failing path too, since the wanted rate may have been stored even though the
    // device kept its old one.
    call.Device->RaiseControlEvent(KSPROPSETID_DriverControl, 0);
    return status;
}

NTSTATUS GetBufferSize(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Filter->Client.GetBufferFrames());
    return Reply(irp, 4);
}

NTSTATUS SetBufferSize(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    return call.Filter->Client.SetBufferFrames(Read<ULONG>(data, 0));
}

NTSTATUS SetNotifyEvent(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return call.Filter->SetNotifyEvent(ReadUserHandle(irp, data, 0));
}

NTSTATUS ClearNotifyEvent(Call& call, PIRP, PKSIDENTIFIER, PVOID)
{
    call.Filter->ClearNotifyEvent();
    return STATUS_SUCCESS;
}

// Asks the endpoint manager, which serves the device's clients together; GetIsRunning answers for
// this handle's own client alone.
NTSTATUS GetStreaming(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ClientEndpointManager* manager = call.Device != nullptr ? call.Device->GetEndpointManager() : nullptr;
    if (manager == nullptr)
        return STATUS_UNSUCCESSFUL;
    Write<ULONG>(data, 0, manager->IsStreaming() ? 1 : 0);
    return Reply(irp, 4);
}

NTSTATUS GetSyncStatus(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const ULONG status = call.Audio->GetSyncStatus();
    // Only the values 1 and 2 pass through. Anything else the device reports, such as 3, reaches
    // the caller as 0.
    Write<ULONG>(data, 0, status == 1 || status == 2 ? status : 0);
    return Reply(irp, 4);
}

NTSTATUS SetUnsupportedC(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    // The 4-byte payload is two 16-bit halves. With the first half 0 the device gets 0 whatever
    // the second half says, so switching on with value 0 has the same effect as switching off.
    const USHORT enable = Read<USHORT>(data, 0);
    const USHORT value = Read<USHORT>(data, 2);
    call.Audio->SetUnsupportedC(enable != 0 ? value : 0);
    return STATUS_SUCCESS;
}

// A caller that later sets the clock has to send back the value at offset 0 unchanged, because
// SetClockInfo compares it with the device's current one.
NTSTATUS GetClockInfo(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ClockInfo info;
    const NTSTATUS status = call.Audio->GetClockInfo(&info);
    if (!NT_SUCCESS(status))
        return status;
    Write<ULONG>(data, 0, info.First);
    Write<ULONG>(data, 4, info.SourceCount);
    Write<ULONG>(data, 8, info.Third);
    return Reply(irp, 12);
}

// Uses the 12-byte form that GetClockInfo returns, but reads only offset 0, the check value, and
// offset 8, the source to select. A stale check value gives success without a change, so success
// alone does not prove that the source was switched.
NTSTATUS SetClockInfo(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    ClockInfo info;
    const NTSTATUS status = call.Audio->GetClockInfo(&info);
    if (!NT_SUCCESS(status))
        return status;
    // A list the device no longer has: the caller's view is stale; nothing changes.
    if (Read<ULONG>(data, 0) != info.First)
        return STATUS_SUCCESS;
    return call.Audio->SetClockSource(Read<ULONG>(data, 8));
}

NTSTATUS GetClockSourceId(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    // Filled locally and copied out only on success, so a failed request leaves the payload as it
    // was.
    GUID identifier{};
    const NTSTATUS status = call.Audio->GetClockSourceId(RequestIndex(request), &identifier);
    if (!NT_SUCCESS(status))
        return status;
    std::memcpy(data, &identifier, sizeof identifier);
    return Reply(irp, 16);
}

// Replies with the list identifier, the number of rates, the index to show as current, and the
// index the choice is locked to. 0xFFFFFFFF in the last field means that the choice is free.
NTSTATUS GetSampleRateInfo(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ClientEndpointManager* manager = call.Device != nullptr ? call.Device->GetEndpointManager() : nullptr;
    // Registered with Need::Context and tested here instead, because the endpoint manager is
    // needed besides a ready device.
    if (!call.Ready || call.Audio == nullptr || manager == nullptr)
        return STATUS_UNSUCCESSFUL;
    AudioStreamerConfiguration caps;
    ULONG index = 0;
    ULONG identifier = 0;
    if (!ReadRateState(call.Audio, caps, index, identifier, 0))
        return STATUS_UNSUCCESSFUL;
    // An empty list is a valid answer, not a failure: identifier, count and current index are 0
    // and nothing is locked.
    if (caps.NumSampleRates == 0) {
        Write<ULONG>(data, 0, 0);
        Write<ULONG>(data, 4, 0);
        Write<ULONG>(data, 8, 0);
        Write<ULONG>(data, 12, 0xFFFFFFFF);
        return Reply(irp, 16);
    }
    // The announced count and the list's real length can differ; the loops below stay within the
    // smaller one.
    const ULONG count = std::min<ULONG>(caps.NumSampleRates, static_cast<ULONG>(caps.SampleRates.size()));
    // A pin about to run holds the rate as one that runs does.
    const bool held = manager->IsRateHeld(false) || call.Device->IsRateHeldByPin(nullptr);
    ULONG locked = held ? index : 0xFFFFFFFF;
    // When no stream holds the rate, the choice may still be down to one. With 44100, 48000 and
    // 96000 listed and only 48000 accepted by the device, usable ends at 1 and locked becomes
    // index 1. A list of a single rate skips this and stays unlocked.
    if (locked == 0xFFFFFFFF && count >= 2) {
        ULONG usable = 0;
        ULONG usableIndex = 0;
        for (ULONG i = 0; i < count; ++i)
            if (call.Audio->CanSampleRate(caps.SampleRates[i])) {
                ++usable;
                usableIndex = i;
            }
        if (usable == 1)
            locked = usableIndex;
    }
    // The rate wanted is said as current unless the rate is held: then the
    // one the device runs at is, until the wanted one takes effect.
    ULONG current = index;
    // The wanted rate is read through a static call, so it does not come from this handle's
    // context.
    const ULONG wanted = DeviceContext::GetDriverSampleRate();
    // If the device runs at index 0 and the wanted rate is found at index 2, the caller sees 2;
    // while the rate is held the loop does not run and the caller sees 0. A wanted rate that is
    // not listed, or that the device refuses, also leaves the device's own index.
    for (ULONG i = 0; i < count && !held; ++i)
        if (caps.SampleRates[i] == wanted && call.Audio->CanSampleRate(wanted)) {
            current = i;
            break;
        }
    Write<ULONG>(data, 0, identifier);
    Write<ULONG>(data, 4, caps.NumSampleRates);
    Write<ULONG>(data, 8, current);
    Write<ULONG>(data, 12, locked);
    return Reply(irp, 16);
}

// Returns one rate with the identifier of its list. A caller that walks the entries can compare
// that identifier with the one from GetSampleRateInfo and start over if the list changed in
// between.
NTSTATUS GetSampleRateEntry(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AudioStreamerConfiguration caps;
    if (!NT_SUCCESS(call.Audio->GetStreamCaps(caps)))
        return STATUS_UNSUCCESSFUL;
    const ULONG index = RequestIndex(request);
    // The index comes from the caller, so it is tested against the announced count and the real
    // list length before the list is read.
    if (index >= caps.NumSampleRates || index >= caps.SampleRates.size())
        return STATUS_UNSUCCESSFUL;
    Write<ULONG>(data, 0, caps.ConfigurationID);
    Write<ULONG>(data, 4, index);
    Write<ULONG>(data, 8, caps.SampleRates[index]);
    return Reply(irp, 12);
}

NTSTATUS SetUnsupportedA(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    return call.Audio->SetUnsupportedA(Read<ULONG>(data, 0));
}

// Answers 0 on a device that is not ready instead of failing. Ready is tested first because Audio
// may be null here; GetHighSpeed works the same way.
NTSTATUS GetDeviceFlag(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Ready && call.Audio->GetDeviceFlag() ? 1 : 0);
    return Reply(irp, 4);
}

NTSTATUS GetHighSpeed(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Ready && call.Audio->IsHighSpeed() ? 1 : 0);
    return Reply(irp, 4);
}

NTSTATUS GetReservedBlock(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // The device object writes straight into the payload, so the 1024 bytes demanded by the table
    // entry are what gives it room.
    const NTSTATUS status = call.Audio->GetBlock1024(data);
    return NT_SUCCESS(status) ? Reply(irp, 1024) : status;
}

// Answers a fixed 0 without asking the device, so it works on any handle that has a context.
NTSTATUS GetUnsupported(Call&, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, 0);
    return Reply(irp, 4);
}

// Registered for both directions, so the request's flags decide whether rows are written to the
// device or read from it.
NTSTATUS GainMatrix(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    const bool set = request->Flags == KSPROPERTY_TYPE_SET;
    // The caller's real length goes along, which can be more than the 32784 bytes the table entry
    // requires. A successful get still replies with exactly 32784.
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    const NTSTATUS status =
        set ? call.Audio->WriteGainMatrixRows(data, length) : call.Audio->ReadGainMatrixRows(data, length);
    if (NT_SUCCESS(status) && !set)
        return Reply(irp, 32784);
    return status;
}

// One body for both directions, chosen at compile time: 64 peak values of 4 bytes make up the
// 256-byte payload.
template <bool Input>
NTSTATUS GetPeaks(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    ULONG peaks[64];
    // The local array starts as a copy of the payload, so an entry the device does not write keeps
    // what the payload held instead of carrying stack contents out.
    std::memcpy(peaks, data, sizeof peaks);
    const NTSTATUS status = Input ? call.Audio->ReadPeakLevelsA(peaks) : call.Audio->ReadPeakLevelsB(peaks);
    if (!NT_SUCCESS(status))
        return status;
    std::memcpy(data, peaks, sizeof peaks);
    return Reply(irp, 256);
}

NTSTATUS GetFreeRun(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    UCHAR value = 0;
    const NTSTATUS status = call.Audio->GetCoreSetting(&value);
    if (!NT_SUCCESS(status))
        return status;
    // The device's one-byte setting is widened and reduced to 0 or 1. SetFreeRun does the reverse
    // and turns any non-zero value into 1.
    Write<ULONG>(data, 0, value != 0 ? 1 : 0);
    return Reply(irp, 4);
}

NTSTATUS SetFreeRun(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    return call.Audio->SetCoreSetting(Read<ULONG>(data, 0) != 0 ? 1 : 0);
}

// The minimum request size of an item that carries nothing after the KSPROPERTY header.
constexpr ULONG Plain = sizeof(KSPROPERTY);
// An indexed request has 8 bytes after the header, of which RequestIndex reads the first 4.
constexpr ULONG Indexed = sizeof(KSPROPERTY) + 8;

// Each row gives the identifier, the get handler, the minimum request size, the minimum payload
// size and the set handler. A null handler means that direction is not offered. KS enforces both
// sizes before a handler runs, and the handlers rely on that for their fixed offsets, so a change
// to a layout must change its size here too.
const KSPROPERTY_ITEM DriverControlItems[] = {
    {KSPROPERTY_DRVCTL_DEVICE_INFO, Handle<Need::Device, GetDeviceInfo>, Plain, 344, nullptr},
    {KSPROPERTY_DRVCTL_VERSION, Handle<Need::StartedDevice, GetVersion>, Plain, 36, nullptr},
    {KSPROPERTY_DRVCTL_CLIENT_MODE, nullptr, Plain, 4, Handle<Need::Context, SetClientMode>},
    {KSPROPERTY_DRVCTL_SAMPLE_RATE, Handle<Need::Device, GetSampleRate>, Plain, 4, Handle<Need::Context, SetSampleRate>},
    {KSPROPERTY_DRVCTL_BUFFER_SIZE, Handle<Need::Context, GetBufferSize>, Plain, 4, Handle<Need::Context, SetBufferSize>},
    {KSPROPERTY_DRVCTL_NOTIFY_EVENT, nullptr, Plain, 8, Handle<Need::Context, SetNotifyEvent>},
    {KSPROPERTY_DRVCTL_NOTIFY_EVENT_CLEAR, nullptr, Plain, 4, Handle<Need::Context, ClearNotifyEvent>},
    {KSPROPERTY_DRVCTL_STREAMING, Handle<Need::Context, GetStreaming>, Plain, 4, nullptr},
    {KSPROPERTY_DRVCTL_SYNC_STATUS, Handle<Need::Device, GetSyncStatus>, Plain, 4, nullptr},
    {KSPROPERTY_DRVCTL_UNSUPPORTED_C, nullptr, Plain, 4, Handle<Need::StartedDevice, SetUnsupportedC>},
    {KSPROPERTY_DRVCTL_CLOCK_INFO, Handle<Need::Ready, GetClockInfo>, Plain, 12, Handle<Need::Ready, SetClockInfo>},
    {KSPROPERTY_DRVCTL_CLOCK_SOURCE_ID, Handle<Need::Ready, GetClockSourceId>, Indexed, 16, nullptr},
    {KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO, Handle<Need::Context, GetSampleRateInfo>, Plain, 16, nullptr},
    {KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY, Handle<Need::Ready, GetSampleRateEntry>, Indexed, 12, nullptr},
    {KSPROPERTY_DRVCTL_UNSUPPORTED_A, nullptr, Plain, 4, Handle<Need::Ready, SetUnsupportedA>},
    {KSPROPERTY_DRVCTL_DEVICE_FLAG, Handle<Need::Context, GetDeviceFlag>, Plain, 4, nullptr},
    {KSPROPERTY_DRVCTL_HIGH_SPEED, Handle<Need::Context, GetHighSpeed>, Plain, 4, nullptr},
    {KSPROPERTY_DRVCTL_RESERVED_BLOCK, Handle<Need::Ready, GetReservedBlock>, Plain, 1024, nullptr},
    {KSPROPERTY_DRVCTL_UNSUPPORTED_GET, Handle<Need::Context, GetUnsupported>, Plain, 4, nullptr},
    {KSPROPERTY_DRVCTL_GAIN_MATRIX, Handle<Need::Ready, GainMatrix>, Plain, 32784, Handle<Need::Ready, GainMatrix>},
    {KSPROPERTY_DRVCTL_INPUT_PEAKS, Handle<Need::Ready, GetPeaks<true>>, Plain, 256, nullptr},
    {KSPROPERTY_DRVCTL_OUTPUT_PEAKS, Handle<Need::Ready, GetPeaks<false>>, Plain, 256, nullptr},
    {KSPROPERTY_DRVCTL_FREE_RUN, Handle<Need::Ready, GetFreeRun>, Plain, 4, Handle<Need::Ready, SetFreeRun>},
};

// --- KSPROPSETID_DeviceRequest -------------------------------------------------------------

NTSTATUS DeviceRequestTransfer(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    // The table entry demands at least 96 request bytes, so this field and the length at offset 36
    // are present.
    if (Read<ULONG>(request, 24) != DeviceRequestMarker)
        return STATUS_UNSUCCESSFUL;
    // The transfer goes to or from the 128-byte data buffer: a longer one would
    // read or write past it.
    const ULONG length = Read<ULONG>(request, 36);
    // KS carries property data in the control request's output buffer for sets as well as gets, so
    // this one length limits both directions.
    const ULONG supplied = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    // Both limits count: a length of 100 is within the 128-byte maximum, but still refused when
    // the caller supplied only 64.
    if (length > DeviceRequestDataSize || length > supplied)
        return STATUS_INVALID_PARAMETER;
    const bool set = request->Flags == KSPROPERTY_TYPE_SET;
    const NTSTATUS status = set ? call.Audio->SetDeviceRequest(request, data) : call.Audio->GetDeviceRequest(request, data);
    // Only the bytes asked for are returned: a successful get with length 10 replies 10, not the
    // whole data buffer.
    if (NT_SUCCESS(status) && !set)
        return Reply(irp, length);
    return status;
}

const KSPROPERTY_ITEM DeviceRequestItems[] = {
    {KSPROPERTY_DEVREQ_TRANSFER, Handle<Need::Device, DeviceRequestTransfer>, 96, DeviceRequestDataSize, Handle<Need::Device, DeviceRequestTransfer>},
};

// --- KSPROPSETID_AsioStream ------------------------------------------------------------------

NTSTATUS GetClockSources(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // The list travels both ways. The device object receives what the payload held and fills in
    // the same structure, which then goes back whole.
    ClockSourceList list;
    std::memcpy(&list, data, sizeof list);
    call.Audio->GetClockSources(&list);
    std::memcpy(data, &list, sizeof list);
    return Reply(irp, sizeof list);
}

// Takes the source from offset 4 and selects it through the same call as SetClockInfo, but without
// that handler's comparison against a stale list.
NTSTATUS SetClockSources(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    return call.Audio->SetClockSource(Read<ULONG>(data, 4));
}

NTSTATUS GetIsRunning(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Filter->Client.IsRunning() ? 1 : 0);
    return Reply(irp, 4);
}

// Registered for get and set alike, so the item exists in the table and fails in both directions.
NTSTATUS AsioUnsupported(Call&, PIRP, PKSIDENTIFIER, PVOID) { return STATUS_UNSUCCESSFUL; }

NTSTATUS GetNotificationFlags(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, call.Filter->Client.TakeNotificationFlags());
    return Reply(irp, 4);
}

NTSTATUS GetSamplePosition(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    LARGE_INTEGER frequency;
    // Counter and frequency come from one call, made just before the position is read, so that the
    // time and the position describe nearly the same moment.
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    Write<ULONGLONG>(data, 0, call.Filter->Client.GetSamplePosition());
    Write<ULONGLONG>(data, 8, PerfCounterToNs(static_cast<uint64_t>(frequency.QuadPart),
                                              static_cast<uint64_t>(counter.QuadPart)));
    return Reply(irp, 16);
}

// Replies with a 128-byte name and a group number for one channel. A channel without a name entry
// gets an all-zero name and is not refused.
template <bool Capture>
NTSTATUS GetChannelInfo(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    AudioStreamerConfiguration caps;
    if (!NT_SUCCESS(call.Audio->GetStreamCaps(caps)))
        return STATUS_UNSUCCESSFUL;
    const ChannelSet& set = Capture ? caps.CaptureChannels : caps.RenderChannels;
    const ULONG index = RequestIndex(request);
    if (index >= set.Count || index >= set.Types.size())
        return STATUS_UNSUCCESSFUL;
    // The group number is how often the type changes between channel 0 and this one. Types 1, 1,
    // 3, 3, 1 give groups 0, 0, 1, 1, 2, so a type that comes back after a different one starts a
    // new group.
    ULONG group = 0;
    for (ULONG k = 1; k <= index; ++k)
        if (set.Types[k] != set.Types[k - 1])
            ++group;
    CopyName(data, index < set.Names.size() ? set.Names[index] : std::u16string());
    Write<ULONG>(data, 128, group);
    return Reply(irp, 132);
}

// A question asked through a set request: the status itself is the answer, and no payload goes
// back.
NTSTATUS SetCanSampleRate(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    return call.Filter->Client.CanSampleRate(Read<ULONG>(data, 0));
}

// A buffer list in the caller's form: a 64-bit program's list is 516 bytes,
// more than the 260 the item's minimum lets through.
template <bool Input>
NTSTATUS SetBuffers(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const bool is32bit = IoIs32bitProcess(irp);
    // The table entry can state only one minimum, so the exact size for the caller's form is
    // tested here before the list is read.
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (length < (is32bit ? AsioBufferList::Size32 : AsioBufferList::Size64))
        return STATUS_BUFFER_TOO_SMALL;
    const AsioBufferList list = AsioBufferList::Read(data, is32bit);
    PFILE_OBJECT file = Platform::Kernel::CurrentRequestFileObject();
    return Input ? call.Filter->Client.MapInputBuffers(list, file) : call.Filter->Client.MapOutputBuffers(list, file);
}

// The table entry asks for 16 bytes from either kind of caller, room for two 64-bit handles; the
// caller's form decides how the pair is read.
NTSTATUS SetAsioEvents(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const auto handles = ReadAsioEventPair(data, IoIs32bitProcess(irp));
    return call.Filter->Client.SetEvents(handles[0], handles[1], Platform::Kernel::CurrentRequestFileObject());
}

NTSTATUS ReleaseAsioEvents(Call& call, PIRP, PKSIDENTIFIER, PVOID)
{
    return call.Filter->Client.ReleaseEvents(Platform::Kernel::CurrentRequestFileObject());
}

template <bool Input>
NTSTATUS ReleaseBuffers(Call& call, PIRP, PKSIDENTIFIER, PVOID)
{
    return Input ? call.Filter->Client.ReleaseInputBuffers() : call.Filter->Client.ReleaseOutputBuffers();
}

NTSTATUS SetBufferDone(Call& call, PIRP, PKSIDENTIFIER, PVOID) { return call.Filter->Client.BufferDone(); }
NTSTATUS SetStart(Call& call, PIRP, PKSIDENTIFIER, PVOID) { return call.Filter->Client.Start(); }
NTSTATUS SetStop(Call& call, PIRP, PKSIDENTIFIER, PVOID) { return call.Filter->Client.Stop(); }
// The client receives the IRP itself and its status goes back to KS unchanged. If that status is
// STATUS_PENDING the request stays open, so nothing here may touch the IRP after the call.
NTSTATUS GetWait(Call& call, PIRP irp, PKSIDENTIFIER, PVOID) { return call.Filter->Client.QueueWait(irp); }
NTSTATUS SetWaitRelease(Call& call, PIRP, PKSIDENTIFIER, PVOID) { return call.Filter->Client.ReleaseWait(); }

// Latencies are computed for the driver's wanted rate and this client's buffer size, which need
// not match what the device runs at while another stream holds the rate.
NTSTATUS GetLatencies(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // Registered with Need::Context, so there may be no device object. The request then succeeds
    // and the payload goes back as it stands.
    if (call.Audio == nullptr)
        return Reply(irp, 8);
    // Both values start from the payload because they are passed by address, and so are defined
    // even if the call leaves one alone.
    ULONG input = Read<ULONG>(data, 0);
    ULONG output = Read<ULONG>(data, 4);
    const HRESULT result = call.Audio->GetLatencies(DeviceContext::GetDriverSampleRate(),
                                                    call.Filter->Client.GetBufferFrames(), &input, &output);
    // The device object answers with an HRESULT, which is not an NTSTATUS, so a failure is
    // translated and not passed through.
    if (FAILED(result))
        return STATUS_UNSUCCESSFUL;
    Write<ULONG>(data, 0, input);
    Write<ULONG>(data, 4, output);
    return Reply(irp, 8);
}

// Replies with the smallest, largest, driver-wide and preferred buffer size, in that order. The
// smallest and the preferred size depend on the current rate index, which is why the index and the
// list must belong together.
NTSTATUS GetBufferSizes(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    AudioStreamerConfiguration caps;
    ULONG index = 0;
    ULONG identifier = 0;
    if (!ReadRateState(call.Audio, caps, index, identifier, 1))
        return STATUS_UNSUCCESSFUL;
    // Without a rate, or with an index past the table of minimum sizes, the caller gets four zeros
    // and success.
    if (caps.NumSampleRates == 0 || index >= caps.MinBufferFrames.size()) {
        std::memset(data, 0, 16);
        return Reply(irp, 16);
    }
    Write<ULONG>(data, 0, static_cast<ULONG>(caps.MinBufferFrames[index]));
    Write<ULONG>(data, 4, caps.MaxBufferFrames);
    Write<ULONG>(data, 8, ControlClient::DriverBufferFrames());
    Write<LONG>(data, 12, call.Audio->GetPreferredBufferFrames(index));
    return Reply(irp, 16);
}

// Items that only trigger something, such as start, stop or buffer-done, still demand a 4-byte
// payload, although their handlers never read it.
const KSPROPERTY_ITEM AsioStreamItems[] = {
    {KSPROPERTY_ASIO_CLOCK_SOURCES, Handle<Need::Device, GetClockSources>, Plain, 580, Handle<Need::Device, SetClockSources>},
    {KSPROPERTY_ASIO_IS_RUNNING, Handle<Need::Context, GetIsRunning>, Plain, 4, nullptr},
    {KSPROPERTY_ASIO_UNSUPPORTED, Handle<Need::Context, AsioUnsupported>, Plain, 4,
     Handle<Need::Context, AsioUnsupported>},
    {KSPROPERTY_ASIO_INPUT_BUFFERS, nullptr, Plain, AsioBufferList::Size32, Handle<Need::Ready, SetBuffers<true>>},
    {KSPROPERTY_ASIO_OUTPUT_BUFFERS, nullptr, Plain, AsioBufferList::Size32, Handle<Need::Ready, SetBuffers<false>>},
    {KSPROPERTY_ASIO_EVENTS, nullptr, Plain, 16, Handle<Need::ReadyToStream, SetAsioEvents>},
    {KSPROPERTY_ASIO_RELEASE_EVENTS, nullptr, Plain, 4, Handle<Need::Ready, ReleaseAsioEvents>},
    {KSPROPERTY_ASIO_RELEASE_INPUT_BUFFERS, nullptr, Plain, 4, Handle<Need::Ready, ReleaseBuffers<true>>},
    {KSPROPERTY_ASIO_RELEASE_OUTPUT_BUFFERS, nullptr, Plain, 4, Handle<Need::Ready, ReleaseBuffers<false>>},
    {KSPROPERTY_ASIO_BUFFER_DONE, nullptr, Plain, 4, Handle<Need::Ready, SetBufferDone>},
    {KSPROPERTY_ASIO_START, nullptr, Plain, 4, Handle<Need::ReadyToStream, SetStart>},
    {KSPROPERTY_ASIO_STOP, nullptr, Plain, 4, Handle<Need::Ready, SetStop>},
    {KSPROPERTY_ASIO_NOTIFICATION_FLAGS, Handle<Need::Ready, GetNotificationFlags>, Plain, 4, nullptr},
    {KSPROPERTY_ASIO_WAIT, Handle<Need::Ready, GetWait>, Plain, 24, nullptr},
    {KSPROPERTY_ASIO_WAIT_RELEASE, nullptr, Plain, 4, Handle<Need::Ready, SetWaitRelease>},
    {KSPROPERTY_ASIO_SAMPLE_POSITION, Handle<Need::Ready, GetSamplePosition>, Plain, 16, nullptr},
    {KSPROPERTY_ASIO_INPUT_CHANNEL_INFO, Handle<Need::Device, GetChannelInfo<true>>, Indexed, 132, nullptr},
    {KSPROPERTY_ASIO_OUTPUT_CHANNEL_INFO, Handle<Need::Device, GetChannelInfo<false>>, Indexed, 132, nullptr},
    {KSPROPERTY_ASIO_CAN_SAMPLE_RATE, nullptr, Plain, 4, Handle<Need::Device, SetCanSampleRate>},
    {KSPROPERTY_ASIO_LATENCIES, Handle<Need::Context, GetLatencies>, Plain, 8, nullptr},
    {KSPROPERTY_ASIO_BUFFER_SIZES, Handle<Need::Ready, GetBufferSizes>, Plain, 16, nullptr},
};

// --- KSPROPSETID_MidiControl: the hidden ports ----------------------------------------------

// The hidden ports of one direction (group identifier below 0), in layout
// order; spy ports (the capture list's last NumRenderPorts entries when the
// device has them) only when asked for.
struct HiddenPort {
    std::u16string Name;
    // Negative in every entry that HiddenPorts returns, since that is the test for being hidden.
    LONG Group;
};
// The position in the returned list is the number by which GetHiddenPortInfo finds a port, so the
// layout order must be kept.
std::vector<HiddenPort> HiddenPorts(const MidiStreamerConfiguration& layout, bool capture, bool withSpies)
{
    const auto& groups = capture ? layout.CaptureGroupIDs : layout.RenderGroupIDs;
    const auto& names = capture ? layout.CapturePortNames : layout.RenderPortNames;
    // The announced port count is cut to the number of group identifiers, because the loop reads
    // one for each port.
    size_t count = std::min<size_t>(capture ? layout.NumCapturePorts : layout.NumRenderPorts, groups.size());
    // Spy ports are one per render port and stand last. With 6 capture ports and 2 render ports,
    // only the first 4 are looked at. The inner minimum keeps the unsigned subtraction from
    // wrapping when there are fewer capture ports than render ports.
    if (capture && !withSpies && layout.HasSpyPorts)
        count -= std::min<size_t>(count, layout.NumRenderPorts);
    std::vector<HiddenPort> ports;
    for (size_t i = 0; i < count; ++i)
        if (groups[i] < 0)
            ports.push_back({i < names.size() ? names[i] : std::u16string(), groups[i]});
    return ports;
}

template <bool Capture>
NTSTATUS GetHiddenPortCount(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    MidiStreamerConfiguration layout;
    if (!NT_SUCCESS(call.Audio->GetMidiPortLayout(layout)))
        return STATUS_UNSUCCESSFUL;
    // Spy ports are left out of the count. As they come last, leaving them out does not shift the
    // numbers of the other hidden ports.
    const size_t count = HiddenPorts(layout, Capture, false).size();
    // A capture count of 40 is reported as 32, while a render count is passed on unchanged.
    Write<ULONG>(data, 0, static_cast<ULONG>(Capture ? std::min<size_t>(count, 32) : count));
    return Reply(irp, 4);
}

template <bool Capture>
NTSTATUS GetHiddenPortInfo(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    MidiStreamerConfiguration layout;
    if (!NT_SUCCESS(call.Audio->GetMidiPortLayout(layout)))
        return STATUS_UNSUCCESSFUL;
    // Spy ports are included here, so indexes at or above the number from GetHiddenPortCount can
    // still reach hidden spy ports.
    const std::vector<HiddenPort> ports = HiddenPorts(layout, Capture, true);
    const ULONG index = RequestIndex(request);
    if (index >= ports.size())
        return STATUS_UNSUCCESSFUL;
    CopyName(data, ports[index].Name);
    Write<LONG>(data, 128, ports[index].Group);
    return Reply(irp, 132);
}

// Every port of one direction in layout order, hidden or not: its name, group,
// whether it is hidden or a spy port, and its hidden number.
template <bool Capture>
NTSTATUS GetPortEntry(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    MidiStreamerConfiguration layout;
    if (!NT_SUCCESS(call.Audio->GetMidiPortLayout(layout)))
        return STATUS_UNSUCCESSFUL;
    const auto& groups = Capture ? layout.CaptureGroupIDs : layout.RenderGroupIDs;
    const auto& names = Capture ? layout.CapturePortNames : layout.RenderPortNames;
    const size_t count = std::min<size_t>(Capture ? layout.NumCapturePorts : layout.NumRenderPorts, groups.size());
    const ULONG index = RequestIndex(request);
    if (index >= count)
        return STATUS_UNSUCCESSFUL;
    // Spy ports end the capture list, one per render port.
    const size_t spiesFrom =
        Capture && layout.HasSpyPorts ? count - std::min<size_t>(count, layout.NumRenderPorts) : count;
    // Counts the hidden ports before this one, which gives the same number that HiddenPorts
    // assigns with spies included. With groups 0, -1, 2, -2, entry 3 gets hidden number 1, and
    // entry 2, which is not hidden, gets 0xFFFFFFFF below.
    ULONG hiddenNumber = 0;
    for (ULONG i = 0; i < index; ++i)
        if (groups[i] < 0)
            ++hiddenNumber;
    const bool hidden = groups[index] < 0;
    CopyName(data, index < names.size() ? names[index] : std::u16string());
    Write<LONG>(data, 128, groups[index]);
    // The two flags are independent, so a hidden spy port carries both. With 6 capture and 2
    // render ports, entries 4 and 5 are marked as spies.
    Write<ULONG>(data, 132, (hidden ? MidiPortHidden : 0) | (index >= spiesFrom ? MidiPortSpy : 0));
    Write<ULONG>(data, 136, hidden ? hiddenNumber : 0xFFFFFFFFu);
    return Reply(irp, MidiPortEntrySize);
}

// A user buffer address as the caller's form carries it: a 32-bit program's
// 32 bits are zero-extended (an address is never negative).
ULONGLONG ReadUserAddress(PIRP irp, const void* data, size_t offset)
{
    // An address of 0x80001000 stays 0x80001000 in 64 bits. The sign extension that ReadUserHandle
    // uses would turn it into a different address.
    if (IoIs32bitProcess(irp))
        return Read<uint32_t>(data, offset);
    return Read<ULONGLONG>(data, offset);
}

NTSTATUS SetMidiDataEvent(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return call.Filter->MidiClient.SetDataEvent(ReadUserHandle(irp, data, 0));
}

NTSTATUS ClearMidiDataEvent(Call& call, PIRP, PKSIDENTIFIER, PVOID)
{
    call.Filter->MidiClient.ClearDataEvent();
    return STATUS_SUCCESS;
}

template <bool Capture>
NTSTATUS OpenMidiPort(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    const ULONG port = Read<ULONG>(data, 0);
    return Capture ? call.Filter->MidiClient.OpenCapturePort(port) : call.Filter->MidiClient.OpenRenderPort(port);
}

// Closing reports success whatever the client finds for that port number, as the close calls hand
// back no status here.
template <bool Capture>
NTSTATUS CloseMidiPort(Call& call, PIRP, PKSIDENTIFIER, PVOID data)
{
    const ULONG port = Read<ULONG>(data, 0);
    if (Capture)
        call.Filter->MidiClient.CloseCapturePort(port);
    else
        call.Filter->MidiClient.CloseRenderPort(port);
    return STATUS_SUCCESS;
}

NTSTATUS CloseAllMidiPorts(Call& call, PIRP, PKSIDENTIFIER, PVOID)
{
    call.Filter->MidiClient.CloseAllPorts();
    return STATUS_SUCCESS;
}

// The mask getter is a template argument, so one body serves the render, capture and data masks,
// and each table row names the one it wants.
template <ULONG (MidiControlClient::*Mask)()>
NTSTATUS GetMidiMask(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    Write<ULONG>(data, 0, (call.Filter->MidiClient.*Mask)());
    return Reply(irp, 4);
}

// The parameters sit in the request after the header, at 24, 32 and 40, since the payload is the
// reply area. The IRP goes along and the client's status is returned as it is.
NTSTATUS GetMidiRead(Call& call, PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    return call.Filter->MidiClient.Read(irp, Read<ULONG>(request, 24), ReadUserAddress(irp, request, 32),
                                        Read<ULONG>(request, 40), data);
}

// Here the parameters are the payload itself. The address field is 8 bytes wide for every caller,
// so the last value stays at offset 16 even when a 32-bit program fills only the lower half of the
// field.
NTSTATUS SetMidiWrite(Call& call, PIRP irp, PKSIDENTIFIER, PVOID data)
{
    return call.Filter->MidiClient.Write(Read<ULONG>(data, 0), ReadUserAddress(irp, data, 8), Read<ULONG>(data, 16));
}

// Closing ports and clearing the event need only the handle's context, so a program can still let
// go of them when the device is no longer ready. Port descriptions need just a device object,
// while opening, reading and writing need a ready device.
const KSPROPERTY_ITEM MidiControlItems[] = {
    {KSPROPERTY_MIDICTL_RENDER_PORT_COUNT, Handle<Need::Ready, GetHiddenPortCount<false>>, Plain, 4, nullptr},
    {KSPROPERTY_MIDICTL_CAPTURE_PORT_COUNT, Handle<Need::Ready, GetHiddenPortCount<true>>, Plain, 4, nullptr},
    {KSPROPERTY_MIDICTL_SET_EVENT, nullptr, Plain, 8, Handle<Need::Ready, SetMidiDataEvent>},
    {KSPROPERTY_MIDICTL_CLEAR_EVENT, nullptr, Plain, 4, Handle<Need::Context, ClearMidiDataEvent>},
    {KSPROPERTY_MIDICTL_OPEN_RENDER_PORT, nullptr, Plain, 4, Handle<Need::Ready, OpenMidiPort<false>>},
    {KSPROPERTY_MIDICTL_OPEN_CAPTURE_PORT, nullptr, Plain, 4, Handle<Need::Ready, OpenMidiPort<true>>},
    {KSPROPERTY_MIDICTL_CLOSE_RENDER_PORT, nullptr, Plain, 4, Handle<Need::Context, CloseMidiPort<false>>},
    {KSPROPERTY_MIDICTL_CLOSE_CAPTURE_PORT, nullptr, Plain, 4, Handle<Need::Context, CloseMidiPort<true>>},
    {KSPROPERTY_MIDICTL_CLOSE_ALL, nullptr, Plain, 4, Handle<Need::Context, CloseAllMidiPorts>},
    {KSPROPERTY_MIDICTL_OPEN_RENDER_MASK, Handle<Need::Ready, GetMidiMask<&MidiControlClient::OpenRenderMask>>, Plain, 4, nullptr},
    {KSPROPERTY_MIDICTL_OPEN_CAPTURE_MASK, Handle<Need::Ready, GetMidiMask<&MidiControlClient::OpenCaptureMask>>, Plain, 4, nullptr},
    {KSPROPERTY_MIDICTL_DATA_MASK, Handle<Need::Ready, GetMidiMask<&MidiControlClient::DataMask>>, Plain, 4, nullptr},
    {KSPROPERTY_MIDICTL_READ, Handle<Need::Ready, GetMidiRead>, MidiReadRequestSize, 16, nullptr},
    {KSPROPERTY_MIDICTL_WRITE, nullptr, Plain, 24, Handle<Need::Ready, SetMidiWrite>},
    {KSPROPERTY_MIDICTL_RENDER_PORT_INFO, Handle<Need::Device, GetHiddenPortInfo<false>>, Indexed, 132, nullptr},
    {KSPROPERTY_MIDICTL_CAPTURE_PORT_INFO, Handle<Need::Device, GetHiddenPortInfo<true>>, Indexed, 132, nullptr},
    {KSPROPERTY_MIDICTL_RENDER_PORT_ENTRY, Handle<Need::Device, GetPortEntry<false>>, Indexed, MidiPortEntrySize, nullptr},
    {KSPROPERTY_MIDICTL_CAPTURE_PORT_ENTRY, Handle<Need::Device, GetPortEntry<true>>, Indexed, MidiPortEntrySize, nullptr},
};

// The counts come from the arrays themselves, so a new item row needs no other change, but a new
// set needs its own row here.
const KSPROPERTY_SET PropertySets[] = {
    {&KSPROPSETID_DriverControl, std::size(DriverControlItems), DriverControlItems},
    {&KSPROPSETID_AsioStream, std::size(AsioStreamItems), AsioStreamItems},
    {&KSPROPSETID_DeviceRequest, std::size(DeviceRequestItems), DeviceRequestItems},
    {&KSPROPSETID_MidiControl, std::size(MidiControlItems), MidiControlItems},
};

// Event number 0 with plain KSEVENTDATA. There is no add handler, so KS keeps the registration
// itself; RaiseControlEvent is called with this same number in SetSampleRate.
const KSEVENT_ITEM ControlEventItem[] = {{0, sizeof(KSEVENTDATA), 0, nullptr}};
const KSEVENT_SET EventSets[] = {
    {&KSPROPSETID_DriverControl, 1, ControlEventItem},
    {&KSPROPSETID_DeviceRequest, 1, ControlEventItem},
    {&KSPROPSETID_MidiControl, 1, ControlEventItem},
};

// The item sizes are given so that KS can step through the arrays. All of these tables are static
// because KS works from pointers to them for as long as the filter exists.
const KSAUTOMATION_TABLE AutomationTable{
    std::size(PropertySets), sizeof(KSPROPERTY_ITEM), PropertySets,
    std::size(EventSets),    sizeof(KSEVENT_ITEM),    EventSets,
};

// --- the filter -------------------------------------------------------------------------------

void FreeContext(PVOID item)
{
    // The context was built with placement new, so its destructor has to be called by hand, and
    // before the memory goes. The object bag calls this function, and CreateFilter calls it
    // directly only for a context the bag did not accept.
    auto* context = static_cast<ControlFilterContext*>(item);
    context->~ControlFilterContext();
    ExFreePoolWithTag(context, ContextTag);
}

NTSTATUS CreateFilter(PKSFILTER filter, PIRP)
{
    DeviceContext* device = DeviceContext::FromObject(filter);
    if (device == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Non-paged, because the context contains a spin lock and data read while it is held, where a
    // page fault cannot be served.
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(ControlFilterContext), ContextTag);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    auto* context = new (memory) ControlFilterContext(filter, device);
    // The filter's control mutex must be held while its object bag is changed.
    KsAcquireControl(filter);
    const NTSTATUS status = KsAddItemToObjectBag(filter->Bag, context, FreeContext);
    KsReleaseControl(filter);
    if (!NT_SUCCESS(status)) {
        // The bag did not take the context, so nothing else would free it.
        FreeContext(context);
        return status;
    }
    // A handle the device's list does not hold would hear of nothing and stream unseen: without
    // memory for its place there, it is refused, its context freed with nothing else changed.
    context->ListNode = device->AddControlFilter(filter, context);
    if (context->ListNode == nullptr) {
        KsAcquireControl(filter);
        // TRUE makes the bag run FreeContext on the item; freeing the context here as well would
        // free it twice.
        KsRemoveItemFromObjectBag(filter->Bag, context, TRUE);
        KsReleaseControl(filter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Stored only after every step that can fail. Until then FromIrp finds null, and a property
    // request on the handle ends with STATUS_INVALID_PARAMETER_1.
    filter->Context = context;
    // Balanced by FilterClosed in CloseFilter; the failing paths above return before it, so a
    // refused handle is not counted.
    device->FilterOpened();
    return status;
}

// Undoes what CreateFilter registered with the device but does not free the context: that stays in
// the filter's object bag, whose cleanup runs FreeContext.
NTSTATUS CloseFilter(PKSFILTER filter, PIRP)
{
    auto* context = static_cast<ControlFilterContext*>(filter->Context);
    if (context != nullptr && context->Device != nullptr) {
        // The handle leaves the device's list first, so that later walks of the control filters no
        // longer reach this context while it is taken apart.
        context->Device->RemoveControlFilter(context->ListNode);
        context->ListNode = nullptr;
        context->Device->FilterClosed();
    }
    // A handle closed without clearing its notification event would otherwise
    // keep the program's event referenced for ever.
    if (context != nullptr)
        context->ClearNotifyEvent();
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH FilterDispatch{CreateFilter, CloseFilter};

const KSPIN_INTERFACE PinInterface{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0};
const KSPIN_MEDIUM PinMedium{KSMEDIUMSETID_Standard, KSMEDIUM_TYPE_ANYINSTANCE, 0};
// Not const, because PKSDATARANGE, the element type of the array below, points to modifiable data.
KSDATARANGE PinRange{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
                     KSDATAFORMAT_SPECIFIER_NONE};
const PKSDATARANGE PinRanges[] = {&PinRange};

// The filter describes one output pin, with no communication and zero possible instances, so it
// cannot be opened. Audio moves through the property items above, not through this pin.
const KSPIN_DESCRIPTOR_EX Pins[] = {{
    nullptr,
    nullptr,
    {1, &PinInterface, 1, &PinMedium, 1, PinRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_NONE, &KSCATEGORY_AUDIO,
     nullptr, 0, 0},
    0,
    0,
    0,
    nullptr,
    nullptr,
}};

const GUID Categories[] = {KSCATEGORY_TOPOLOGY};

const KSFILTER_DESCRIPTOR Descriptor{
    &FilterDispatch, &AutomationTable, KSFILTER_DESCRIPTOR_VERSION, 0, &DriverFamilyClassId,
    std::size(Pins), sizeof(KSPIN_DESCRIPTOR_EX), Pins, std::size(Categories), Categories, 0, 0, nullptr, 0, nullptr,
    &AudioComponentId,
};

} // namespace

// The lock must be initialised here, before CreateFilter adds the context to the device's list,
// since the device may ask for its notification event from then on.
ControlFilterContext::ControlFilterContext(PKSFILTER filter, DeviceContext* device)
    : Filter(filter), Device(device), Client(device, device != nullptr ? device->GetDeviceObject() : nullptr),
      MidiClient(device)
{
    KeInitializeSpinLock(&NotifyLock);
}

// Both clients are torn down before the event is released. After a normal close the event is
// already gone and the last call returns early; a context refused in CreateFilter comes here
// without passing through CloseFilter.
ControlFilterContext::~ControlFilterContext()
{
    MidiClient.Teardown();
    Client.Teardown();
    ClearNotifyEvent();
}

// Returns null when the request does not belong to a filter, and also when CreateFilter has not
// stored a context yet; Handle turns both into the same error.
ControlFilterContext* ControlFilterContext::FromIrp(PIRP irp)
{
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter != nullptr ? static_cast<ControlFilterContext*>(filter->Context) : nullptr;
}

// Works in two locked steps with the reference taken between them: the first claims the slot by
// storing the handle, the second stores the event object. A handle can have one notification event
// at a time, and ClearNotifyEvent must run before another is accepted.
NTSTATUS ControlFilterContext::SetNotifyEvent(ULONGLONG handle)
{
    KIRQL irql;
    KeAcquireSpinLock(&NotifyLock, &irql);
    // Test and claim happen under one lock, so of two requests arriving together only one goes on.
    const bool taken = NotifyEventHandle != 0;
    if (!taken)
        NotifyEventHandle = handle;
    KeReleaseSpinLock(&NotifyLock, irql);
    if (taken)
        return STATUS_UNSUCCESSFUL;
    // The reference is taken outside the lock; the handle stays stored even
    // when it fails, so that only a clear accepts a new one.
    PVOID object = nullptr;
    // UserMode makes the system check the handle as the calling program's own, with the right to
    // signal it, and the type argument refuses anything that is not an event. The call needs
    // PASSIVE_LEVEL, which a held spin lock would not allow.
    const NTSTATUS status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)),
                                                      EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    KeAcquireSpinLock(&NotifyLock, &irql);
    // The slot can be filled by now: if a clear ran between the two locked steps, another request
    // may have claimed it and stored its event. The pointer found is released after the lock, so
    // its reference is not lost.
    PKEVENT stale = NotifyEvent;
    NotifyEvent = static_cast<PKEVENT>(object);
    NotifyFileObject = Platform::Kernel::CurrentRequestFileObject();
    KeReleaseSpinLock(&NotifyLock, irql);
    if (stale != nullptr)
        ObDereferenceObject(stale);
    return status;
}

// Empties the slot under the lock and releases the event afterwards. Taking the pointer and
// storing null in one step means that of several callers just one gets the event and drops its
// reference.
void ControlFilterContext::ClearNotifyEvent()
{
    KIRQL irql;
    KeAcquireSpinLock(&NotifyLock, &irql);
    PKEVENT event = NotifyEvent;
    NotifyEvent = nullptr;
    NotifyEventHandle = 0;
    NotifyFileObject = nullptr;
    KeReleaseSpinLock(&NotifyLock, irql);
    // Without an event there is nothing to release, so repeated calls, as from CloseFilter and
    // then the destructor, do not wait for walks. The stored handle is cleared all the same, which
    // frees the slot after a failed SetNotifyEvent.
    if (event == nullptr)
        return;
    // The device signals the event it read while it walks its control filters:
    // the reference goes only once no such walk can still hold it.
    if (Device != nullptr)
        Device->WaitForControlWalks();
    // Drops the reference that SetNotifyEvent took; the event must not be used through this
    // context afterwards.
    ObDereferenceObject(event);
}

// Hands out the pointer without adding a reference. It stays valid only during a walk of the
// device's control filters, because ClearNotifyEvent waits for such walks before it releases the
// event; a caller must not keep it longer.
PKEVENT ControlFilterContext::NotificationEvent()
{
    KIRQL irql;
    KeAcquireSpinLock(&NotifyLock, &irql);
    PKEVENT event = NotifyEvent;
    KeReleaseSpinLock(&NotifyLock, irql);
    return event;
}

// The one way to the descriptor from outside, as the tables and callbacks it points to are local
// to this source.
const KSFILTER_DESCRIPTOR& ControlFilterDescriptor() { return Descriptor; }
