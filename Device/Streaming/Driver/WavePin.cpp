/*
 * Connects kernel streaming pins to the audio engine: client frames are cloned from a pin's queue,
 * filled or played by an endpoint or stream, and returned when the clone is deleted. Static
 * handlers find the pin object and pass the call to its capture or render half by data flow. Going
 * from stop to acquire creates and configures the client object, run starts the transfer, and stop
 * destroys it. Processing passes hand buffers out, while completion callbacks book the bytes,
 * release frames and ask for more processing. Both sides share the position counters, the clone
 * queue and the client pointer under several spin locks.
 */
#include "Device/Streaming/Driver/WavePin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Device/Streaming/Driver/AudioFilterFactory.h"
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Streamer/ClientEndpoint.h"
#include "Device/Streaming/Streamer/ClientEndpointManager.h"
#include "Device/Streaming/Streamer/ClientStream.h"
#include "Device/Streaming/Streamer/QueuedSpinLock.h"
#include "Device/Streaming/Utilities/PerfCounter.h"

namespace {

constexpr ULONG FormatTag = PoolTag("WFEX");
constexpr ULONG ScratchTag = PoolTag("PcNw");
constexpr USHORT WaveFormatAdpcmLike = 0x0092; // compressed S/PDIF payloads kept as plain formats
constexpr USHORT WaveFormatWmaSpdif = 0x0164;
// Floor for the capture scratch buffer in frames; SetUp starts from it and can only raise it.
constexpr ULONG NameLimitFrames = 128;
// The rate identifier loops ask again while the configuration changes under
// them; a device that keeps changing is given up on rather than waited for.
constexpr int RateAttempts = 8;

LONGLONG Now100ns()
{
    LARGE_INTEGER frequency{};
    const LARGE_INTEGER counter = KeQueryPerformanceCounter(&frequency);
    return static_cast<LONGLONG>(PerfCounterTo100ns(frequency.QuadPart, counter.QuadPart));
}

// A null device gives a null manager, so a caller can test one pointer for both.
ClientEndpointManager* Manager(DeviceContext* device)
{
    return device != nullptr ? device->GetEndpointManager() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The common part

WavePin::WavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device) : Pin(pin), Filter(filter), Device(device)
{
    // StateLock covers KsState and is held for a whole processing pass, CloneLock covers the
    // oldest clone and the fill counters, and ClientLock covers the client pointer. Where locks
    // nest in this code the order is StateLock, StreamLock, CloneLock, LeadingEdgeLock,
    // ClientLock; new code has to keep it or two threads can block each other.
    KeInitializeSpinLock(&CloneLock);
    KeInitializeSpinLock(&StateLock);
    KeInitializeSpinLock(&ClientLock);
}

WavePin::~WavePin() { ReleaseReferenceClock(); }


// Clearing the pointer makes a second call harmless, which matters because both the stop
// transition and the destructor come here.
void WavePin::ReleaseReferenceClock()
{
    if (ReferenceClock != nullptr)
        ReferenceClock->Release();
    ReferenceClock = nullptr;
}

// Depends on the order of the device states: any value above Started counts as gone, so a state
// inserted into that enumeration changes the answer.
bool WavePin::DeviceGone() const { return Device == nullptr || Device->GetState() > Started; }

ULONG WavePin::FactoryFirstChannel() const
{
    PKSFILTER filter = KsPinGetParentFilter(Pin);
    auto* factory = AudioFilterFactory::FromFactory(static_cast<PKSFILTERFACTORY>(KsGetParent(filter)));
    return factory != nullptr ? factory->Description.FirstChannel : 0;
}

// Copies the connection format into a zeroed block owned by the pin's object bag and makes it the
// current Format. Null means the specifier, size or tag was not accepted, or memory ran out; an
// earlier Format then stays in force.
const WAVEFORMATEX* WavePin::StoreFormat()
{
    const KSDATAFORMAT* format = Pin->ConnectionFormat;
    if (format == nullptr)
        return nullptr;
    size_t offset = 0;
    if (format->Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)
        offset = sizeof(KSDATAFORMAT);
    else if (format->Specifier == KSDATAFORMAT_SPECIFIER_DSOUND)
        offset = sizeof(KSDATAFORMAT) + 8;
    else
        return nullptr;
    // Only what the caller supplied is read: the wave format's fixed fields
    // must all be there, and an extensible tail only as far as it was sent.
    const auto* bytes = reinterpret_cast<const uint8_t*>(format);
    // The 16 bytes reach through wBitsPerSample but leave out cbSize. This test also keeps the
    // subtraction of offset from FormatSize further down from wrapping.
    if (format->FormatSize < offset + 16)
        return nullptr;
    USHORT tag = 0;
    std::memcpy(&tag, bytes + offset, sizeof tag);
    size_t keep = 0;
    if (tag == WAVE_FORMAT_PCM || tag == WaveFormatAdpcmLike || tag == WaveFormatWmaSpdif)
        keep = sizeof(WAVEFORMATEX);
    else if (tag == WAVE_FORMAT_EXTENSIBLE)
        keep = StoredFormatBytes;
    else
        return nullptr;
    // A PCM format sent without cbSize gives min(18, 16) = 16 bytes, and cbSize then reads as zero
    // because the block is cleared before the copy.
    keep = std::min<size_t>(keep, format->FormatSize - offset);
    auto* block = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, StoredFormatBytes, FormatTag));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, StoredFormatBytes);
    std::memcpy(block, bytes + offset, keep);
    // Once added, the block belongs to the bag, which frees it with the pin. If adding fails it
    // still belongs to this method and must be freed here.
    if (!NT_SUCCESS(KsAddItemToObjectBag(Pin->Bag, block, nullptr))) {
        ExFreePoolWithTag(block, FormatTag);
        return nullptr;
    }
    // A format changed on a stopped pin replaces the one kept before. Its
    // readers (the position handlers, the state changes) run under the pin's
    // control mutex, as the format change does.
    WAVEFORMATEX* previous = std::exchange(Format, reinterpret_cast<WAVEFORMATEX*>(block));
    // Format already points to the new block, so it does not refer to freed memory at any moment.
    // TRUE makes the bag free the old block as well as drop it.
    if (previous != nullptr)
        KsRemoveItemFromObjectBag(Pin->Bag, previous, TRUE);
    return Format;
}

// Largest channel count the pin could be asked for: at least 2, at least the current format's, and
// at least that of each audio data range. A stereo format on a pin whose ranges allow 2 and 8
// channels gives 8. Capture SetUp sizes its scratch buffer with it.
ULONG WavePin::MaxChannels() const
{
    ULONG channels = std::max<ULONG>(Channels(), 2);
    const KSPIN_DESCRIPTOR& descriptor = Pin->Descriptor->PinDescriptor;
    for (ULONG i = 0; i < descriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = descriptor.DataRanges[i];
        // A range too short to be an audio range has no MaximumChannels to read.
        if (range == nullptr || range->FormatSize < sizeof(KSDATARANGE_AUDIO))
            continue;
        KSDATARANGE_AUDIO audio;
        std::memcpy(&audio, range, sizeof audio);
        channels = std::max(channels, audio.MaximumChannels);
    }
    return channels;
}

// Rounds up to whole bytes: 20 bits give (20 + 7) / 8 = 3. Without a format the result is 0, so
// code that divides by it must rule that out first.
ULONG WavePin::BytesPerSample() const { return Format != nullptr ? (Format->wBitsPerSample + 7u) / 8u : 0; }
ULONG WavePin::Channels() const { return Format != nullptr ? Format->nChannels : 0; }
ULONG WavePin::BlockAlign() const { return Format != nullptr ? Format->nBlockAlign : 0; }

// The data flow picks the class here, and the other handlers repeat the same test to cast the
// object back. The two must agree, or a handler would work on the wrong type.
NTSTATUS WavePin::Create(PKSPIN pin, PIRP)
{
    DeviceContext* device = DeviceContext::FromObject(pin);
    StreamFilter* filter = StreamFilter::FromFilter(KsPinGetParentFilter(pin));
    const bool capture = pin->DataFlow == KSPIN_DATAFLOW_OUT;
    WavePin* object = capture ? static_cast<WavePin*>(new CaptureWavePin(pin, filter, device))
                              : static_cast<WavePin*>(new RenderWavePin(pin, filter, device));
    if (const NTSTATUS attached = AttachToPin(pin, object); !NT_SUCCESS(attached))
        return attached;
    // Every refusal comes before the pin joins its filter's lists: a pin whose
    // creation fails is freed with its bag and is never closed, so nothing may
    // point at it afterwards.
    if (object->StoreFormat() == nullptr || filter == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    return capture ? static_cast<CaptureWavePin*>(object)->SetUp()
                   : static_cast<RenderWavePin*>(object)->SetUp();
}

// Takes the pin out of its filter's list and gives up its client, but does not delete the object.
NTSTATUS WavePin::Close(PKSPIN pin, PIRP)
{
    WavePin* object = FromPin(pin);
    if (object == nullptr)
        return STATUS_SUCCESS;
    if (pin->DataFlow == KSPIN_DATAFLOW_OUT)
        static_cast<CaptureWavePin*>(object)->Shutdown();
    else
        static_cast<RenderWavePin*>(object)->Shutdown();
    return STATUS_SUCCESS;
}

// STATUS_PENDING tells the streaming library to end this round of processing and wait for the next
// trigger, which is the right answer for a pin without an object.
NTSTATUS WavePin::Process(PKSPIN pin)
{
    WavePin* object = FromPin(pin);
    if (object == nullptr)
        return STATUS_PENDING;
    return pin->DataFlow == KSPIN_DATAFLOW_OUT ? static_cast<CaptureWavePin*>(object)->ProcessFrames()
                                                : static_cast<RenderWavePin*>(object)->ProcessFrames();
}

void WavePin::Reset(PKSPIN pin)
{
    WavePin* object = FromPin(pin);
    if (object == nullptr)
        return;
    if (pin->DataFlow == KSPIN_DATAFLOW_OUT)
        static_cast<CaptureWavePin*>(object)->ResetPin();
    else
        static_cast<RenderWavePin*>(object)->ResetPin();
}

NTSTATUS WavePin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    WavePin* object = FromPin(pin);
    if (object == nullptr)
        return STATUS_SUCCESS;
    const auto change = [&] {
        return pin->DataFlow == KSPIN_DATAFLOW_OUT ? static_cast<CaptureWavePin*>(object)->SetDeviceState(to, from)
                                                    : static_cast<RenderWavePin*>(object)->SetDeviceState(to, from);
    };
    DeviceContext* device = object->Device;
    // Only a start needs the rate check. Other transitions, and pins lacking a device or format,
    // go straight to the concrete class.
    if (to != KSSTATE_RUN || device == nullptr || object->Format == nullptr)
        return change();
    // The rate is checked when the stream starts, not only when the pin is
    // made: pins made before another program started passed it then. A
    // refusal leaves the pin as it was, with the status of a format the
    // device does not take now.
    device->EnterPinStart();
    NTSTATUS result = STATUS_NO_MATCH;
    if (device->MayStreamAt(object, object->Format->nSamplesPerSec))
        result = change();
    device->LeavePinStart();
    return result;
}

// Returns two 64-bit byte offsets, play first and write second, so data must have room for 16
// bytes. Both count from the last reset or SetPosition.
NTSTATUS WavePin::GetPosition(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    WavePin* object = FromPin(KsGetPinFromIrp(irp));
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    ULONGLONG play = object->CompletedBytes.load();
    const ULONGLONG write = object->QueuedBytes.load();
    // A capture pin's play offset moves on between completed buffers at the
    // format's byte rate, never past what was queued. It does so only while
    // the device is started: a stopped device delivers nothing more.
    if (object->InterpolatesPosition() && object->Device != nullptr && object->Device->GetState() == Started &&
        object->Format != nullptr) {
        // Elapsed time is in units of 100 ns. At 192,000 bytes a second, 5 ms is 50,000 units, and
        // 50,000 * 192,000 / 10,000,000 = 960 bytes are added to the completed count.
        const LONGLONG elapsed = Now100ns() - object->LastCompletionTime.load();
        const auto increment =
            static_cast<int32_t>(elapsed * static_cast<LONGLONG>(object->Format->nAvgBytesPerSec) / 10'000'000);
        // An elapsed time of zero or less, possible when a completion stamps a newer time
        // meanwhile, leaves the play offset at the completed count.
        if (increment > 0)
            play = std::min<ULONGLONG>(play + static_cast<ULONGLONG>(increment), write);
    }
    std::memcpy(data, &play, sizeof play);
    std::memcpy(static_cast<uint8_t*>(data) + 8, &write, sizeof write);
    irp->IoStatus.Information = 16;
    return STATUS_SUCCESS;
}

NTSTATUS WavePin::SetPosition(PIRP irp, PKSIDENTIFIER, PVOID data)
{
    WavePin* object = FromPin(KsGetPinFromIrp(irp));
    if (object == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    ULONGLONG play = 0;
    ULONGLONG write = 0;
    std::memcpy(&play, data, sizeof play);
    std::memcpy(&write, static_cast<const uint8_t*>(data) + 8, sizeof write);
    // Interpolation in GetPosition measures from this time, so a new position must restart it or
    // time passed before the call would be added to it.
    object->LastCompletionTime = Now100ns();
    // The write offset is cut to a whole block: 1,003 with 4-byte blocks becomes 1,000. The zero
    // test guards the division.
    if (object->Format != nullptr && object->Format->nBlockAlign != 0)
        write -= write % object->Format->nBlockAlign;
    object->CompletedBytes = play;
    object->QueuedBytes = write;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Capture

CaptureWavePin::CaptureWavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device)
    : WavePin(pin, filter, device)
{
    KeInitializeSpinLock(&LeadingEdgeLock);
}

CaptureWavePin::~CaptureWavePin() { Shutdown(); }

NTSTATUS CaptureWavePin::SetUp()
{
    // The scratch buffer holds the smallest buffer the endpoint takes, in as
    // many channels as a format of the pin may have (the format can change
    // while the pin is stopped) at up to 4 bytes a sample, at every rate of
    // the device: a frame too small for the endpoint is filled through it.
    if (Device != nullptr && Format != nullptr) {
        // The largest of the floor, the minimum listed for each rate and the manager's current
        // minimum wins. Negative values are raised to 0 before the cast, since as unsigned numbers
        // they would ask for a huge buffer.
        ULONG frames = NameLimitFrames;
        if (ClientEndpointManager* manager = Manager(Device)) {
            AudioStreamerConfiguration caps;
            manager->GetStreamCaps(caps);
            for (LONG minimum : caps.MinBufferFrames)
                frames = std::max<ULONG>(frames, static_cast<ULONG>(std::max<LONG>(minimum, 0)));
            frames = std::max<ULONG>(frames, static_cast<ULONG>(std::max<LONG>(manager->GetMinBufferFrames(), 0)));
        }
        // With 256 frames and 8 channels this is 256 * 8 * 4 = 8,192 bytes. The buffer is not
        // resized later, which is why it uses MaxChannels and not the present channel count.
        const size_t bytes = static_cast<size_t>(frames) * MaxChannels() * 4;
        Scratch = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, bytes, ScratchTag));
        if (Scratch != nullptr) {
            std::memset(Scratch, 0, bytes);
            ScratchCapacityFrames = frames;
        }
    }
    Filter->AddCapturePin(this);
    FirstChannel = FactoryFirstChannel();
    if (Device != nullptr) {
        Timer = new (std::nothrow) DeviceTimer();
        if (Timer != nullptr)
            Timer->Initialize(Device, 1, TimerRoutine, this);
    }
    return STATUS_SUCCESS;
}

// Runs from Close and again from the destructor. Each step clears the pointer it used, so the
// second run finds nothing to do.
void CaptureWavePin::Shutdown()
{
    // The timer goes first, so that no tick asks for processing while the endpoint and the buffers
    // are taken away.
    if (Timer != nullptr) {
        Timer->Destroy();
        delete Timer;
        Timer = nullptr;
    }
    if (Client != nullptr) {
        if (IsRunning()) {
            Manager(Device)->SetEndpointRunning(Client, false);
            Device->NotifyRateLockChange(false, Pin);
        }
        Manager(Device)->DestroyCaptureEndpoint(TakeClient());
    }
    if (Filter != nullptr) {
        Filter->RemoveCapturePin(this);
        Filter = nullptr;
    }
    if (Scratch != nullptr) {
        ExFreePoolWithTag(Scratch, ScratchTag);
        Scratch = nullptr;
    }
}

// Polls for a pin whose queue ran dry. ProcessFrames starts the timer when it finds no frame and
// stops it when one turns up.
void CaptureWavePin::TimerRoutine(PVOID context)
{
    KsPinAttemptProcessing(static_cast<CaptureWavePin*>(context)->Pin, FALSE);
}

// The lock spans both the null test and the query. Because an endpoint is destroyed only after
// TakeClient has cleared the pointer under the same lock, a pointer seen here is still alive.
bool CaptureWavePin::IsRunning()
{
    QueuedSpinLockGuard pointer(ClientLock);
    return Client != nullptr && Client->Stream().IsRunning();
}

void CaptureWavePin::PublishClient(ClientEndpoint* client)
{
    QueuedSpinLockGuard pointer(ClientLock);
    Client = client;
}

// Clears the pointer and hands ownership to the caller, who then destroys the endpoint. Doing it
// in one locked step means IsRunning sees either a live endpoint or none.
ClientEndpoint* CaptureWavePin::TakeClient()
{
    QueuedSpinLockGuard pointer(ClientLock);
    return std::exchange(Client, nullptr);
}

// Reloads the capabilities before each configuration, because it also runs after a configuration
// mismatch, when the earlier ones no longer apply.
HRESULT CaptureWavePin::ConfigureClient()
{
    ClientEndpointManager* manager = Manager(Device);
    if (Client == nullptr || Format == nullptr || manager == nullptr)
        return E_FAIL;
    manager->GetStreamCaps(Caps);
    FirstChannel = FactoryFirstChannel();
    // Taking back() as the highest rate relies on the list being in ascending order. Five
    // thousandths of it are passed on: 48,000 gives 240 frames and 192,000 gives 960.
    const ULONG highest = Caps.SampleRates.empty() ? 48000 : Caps.SampleRates.back();
    return Client->Configure(Caps, highest * 5 / 1000, BytesPerSample(), Channels(), FirstChannel);
}

NTSTATUS CaptureWavePin::SetDeviceState(KSSTATE to, KSSTATE from)
{
    {
        // ProcessFrames holds this lock from start to end. When this block is left, a pass begun
        // under the old state has finished and later ones see the new state, so the switch below
        // does not race with it.
        QueuedSpinLockGuard lock(StateLock);
        KsState = to;
    }
    ClientEndpointManager* manager = Manager(Device);
    switch (to) {
    case KSSTATE_STOP:
        ResetPin();
        if (HasClient()) {
            ReleaseReferenceClock();
            // Nobody reaches the endpoint through the pin once it is being destroyed.
            manager->DestroyCaptureEndpoint(TakeClient());
        }
        break;
    case KSSTATE_ACQUIRE:
        // Only the way up from stop creates an endpoint. Coming down from pause, the existing one
        // is kept until stop.
        if (from == KSSTATE_STOP && manager != nullptr) {
            // A missing clock is no error: OnBufferComplete then stamps frames with time 0 and
            // leaves the valid flags unset.
            if (!NT_SUCCESS(KsPinGetReferenceClockInterface(Pin, &ReferenceClock)))
                ReferenceClock = nullptr;
            PublishClient(manager->CreateCaptureEndpoint(this));
            if (Format == nullptr)
                StoreFormat();
            ConfigureClient();
        }
        break;
    case KSSTATE_PAUSE:
        // The timer is stopped before the endpoint so that polling ends first. FlushCapture then
        // hands back the frames the pin still holds, empty.
        if (from == KSSTATE_RUN) {
            if (Timer != nullptr)
                Timer->Stop();
            if (Client != nullptr)
                manager->SetEndpointRunning(Client, false);
            Device->NotifyRateLockChange(false, Pin);
        }
        FlushCapture();
        break;
    case KSSTATE_RUN:
        // The first pass is made directly instead of waiting for a trigger. It needs StateLock
        // free, which is why the block at the top has to end before the switch.
        ProcessFrames();
        break;
    }
    return STATUS_SUCCESS;
}

// Clones queued frames and moves the leading edge past them, so that the clones keep the frames
// until OnBufferComplete fills and releases them. If the endpoint is not running, or was just
// stopped for a restart, the second half gives it a first buffer and starts it.
NTSTATUS CaptureWavePin::ProcessFrames()
{
    QueuedSpinLockGuard state(StateLock);
    if (Device == nullptr || Device->GetState() > Started || Device->IsBusy())
        return STATUS_DEVICE_NOT_CONNECTED;
    if (KsState.load() != KSSTATE_RUN || Client == nullptr)
        return STATUS_PENDING;
    ClientEndpointManager* manager = Manager(Device);
    NTSTATUS result = STATUS_SUCCESS;
    bool clientRunning = IsRunning();
    PKSSTREAM_POINTER taken = nullptr;
    {
        QueuedSpinLockGuard edgeLock(LeadingEdgeLock);
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
        // With nothing queued the pin polls until frames arrive.
        if (edge == nullptr && Timer != nullptr && !Timer->Armed.load())
            Timer->Start(1);
        if (RestartPending.exchange(false)) {
            // Stopped for the restart, still counted: a render pin's restart meanwhile cannot
            // take the count of running streams through zero and stop the device.
            manager->NotifyEndpoint(Client);
            // Treating the endpoint as stopped sends the rest of this pass down the same path as a
            // first start.
            clientRunning = false;
            MarkRestart = true;
        }
        NTSTATUS step = STATUS_SUCCESS;
        // A running endpoint gets every queued frame cloned ahead; for a stopped one the loop ends
        // after a single frame, enough to start in.
        while (edge != nullptr && step == STATUS_SUCCESS) {
            if (Timer != nullptr && Timer->Armed.load())
                Timer->Stop();
            const ULONG remaining = edge->OffsetOut.Remaining;
            if (remaining == 0 || edge->StreamHeader->Data == nullptr) {
                // A frame with no room is returned empty rather than left at
                // the edge, where it would hold up every frame behind it.
                result = STATUS_UNSUCCESSFUL;
                // TRUE ejects the frame from the edge. The failure result also keeps the endpoint
                // from being started further down in this pass.
                KsStreamPointerUnlock(edge, TRUE);
                break;
            }
            PKSSTREAM_POINTER clone = nullptr;
            if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone))) {
                KsStreamPointerUnlock(edge, FALSE);
                break;
            }
            // Using up the whole frame moves the edge to the next one. When there is no next frame
            // the call fails and has already unlocked the pointer, so an unlock is made only after
            // success.
            step = KsStreamPointerAdvanceOffsets(edge, 0, remaining, TRUE);
            // Counts bytes as they are accepted, while CompletedBytes follows when the frame is
            // returned. The difference is what the pin still holds.
            QueuedBytes += remaining;
            if (!clientRunning) {
                taken = clone;
                if (step == STATUS_SUCCESS)
                    KsStreamPointerUnlock(edge, FALSE);
                break;
            }
        }
    }
    // An endpoint that went without a frame continues with the first one found.
    if (clientRunning && IsRunning() && KsPinGetFirstCloneStreamPointer(Pin) != nullptr && Starved.exchange(false))
        OnBufferComplete(Client);
    // The endpoint starts in the oldest frame the pin holds. After a restart the
    // frames cloned before it are still queued, ahead of any frame just taken:
    // completions go oldest first, so an endpoint started in a later frame would
    // have them returned unfilled, and with no new frame it would not start at
    // all. What the stopped endpoint had written into the oldest frame, or kept
    // in the scratch buffer, is recorded over from the restart on.
    if (!clientRunning && NT_SUCCESS(result))
        if (PKSSTREAM_POINTER oldest = KsPinGetFirstCloneStreamPointer(Pin))
            taken = oldest;
    if (!clientRunning && taken != nullptr && NT_SUCCESS(result)) {
        // Read again at each start because the device's minimum can change between runs;
        // GiveBuffer and OnBufferComplete work with this copy.
        MinFrames = static_cast<ULONG>(std::max<LONG>(manager->GetMinBufferFrames(), 0));
        {
            QueuedSpinLockGuard clones(CloneLock);
            // Forgets fill counts from before the stop, so recording begins at the first byte of
            // the frame.
            CloneFill = 0;
            ScratchFrames = 0;
            Starved = false;
            GiveBuffer(taken, 0);
            if (MarkRestart.exchange(false))
                taken->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        }
        // Without scratch the count comes from the frame itself: 1,920 bytes of 16-bit stereo are
        // 1,920 / 4 = 480 frames. The buffer is handed over before the endpoint is set running, so
        // that it has a place to record from the outset.
        Client->TransferBuffer(&TransferBuffer, ScratchFrames != 0 ? ScratchFrames : taken->OffsetOut.Remaining /
                                                                                        (BytesPerSample() * Channels()));
        manager->SetEndpointRunning(Client, true);
        Device->NotifyRateLockChange(true, Pin);
    }
    return result;
}

// Picks where the endpoint records next: straight into the client's frame if at least MinFrames
// fit there, otherwise into the scratch buffer. With a minimum of 128 and 4 bytes a frame, 1,920
// bytes hold 480 frames and are used directly, while 480 bytes hold 120 and go through scratch. A
// nonzero ScratchFrames afterwards records that scratch was chosen. The callers hold CloneLock.
void CaptureWavePin::GiveBuffer(PKSSTREAM_POINTER clone, ULONG offset)
{
    const ULONG frameBytes = BytesPerSample() * Channels();
    const ULONG room = clone != nullptr && frameBytes != 0 ? (clone->OffsetOut.Remaining - offset) / frameBytes : 0;
    const ULONG scratchFrames = std::min(MinFrames, ScratchCapacityFrames);
    if (clone == nullptr || room < MinFrames) {
        TransferBuffer = Scratch;
        ScratchFrames = Scratch != nullptr ? scratchFrames : 0;
    } else {
        TransferBuffer = clone->OffsetOut.Data + offset;
        ScratchFrames = 0;
    }
}

// Books the buffer just filled and chooses the next one. ProcessFrames also calls it itself, to
// resume an endpoint that had been left without a frame.
void CaptureWavePin::OnBufferComplete(ClientEndpoint*)
{
    // The endpoint may complete the next buffer while it is being handed over:
    // the buffer is given after the clone lock is released, and the loop copies
    // scratch data left over into the following frames.
    const ULONG frameBytes = BytesPerSample() * Channels();
    if (frameBytes == 0)
        return;
    for (;;) {
        ULONG giveFrames = 0;
        bool give = false;
        bool again = false;
        {
            QueuedSpinLockGuard clones(CloneLock);
            // FlushCapture stops the endpoint before it takes CloneLock, so a completion arriving
            // late leaves here and does not touch frames that are being returned.
            if (!IsRunning())
                return;
            PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin);
            // ProcessFrames tests this flag and calls this method again once a clone exists.
            if (clone == nullptr)
                Starved = true;
            if (clone != nullptr) {
                const ULONG frame = clone->OffsetOut.Remaining;
                bool complete = true;
                if (ScratchFrames != 0) {
                    // Example with 4 bytes a frame, MinFrames 128 and client frames of 480 bytes:
                    // scratch holds 512 bytes, 480 fill the first frame and 32 move to the front,
                    // leaving ScratchFrames at 8. The next pass puts those 32 into the following
                    // frame, and its remaining 448 bytes hold 112 frames, under the minimum, so
                    // scratch is given out again.
                    const ULONG available = ScratchFrames * frameBytes;
                    const ULONG copied = std::min(available, frame - CloneFill);
                    std::memcpy(clone->OffsetOut.Data + CloneFill, Scratch, copied);
                    // The ranges overlap whenever more is left over than was copied, which memcpy
                    // does not allow.
                    std::memmove(Scratch, Scratch + copied, available - copied);
                    ScratchFrames = (available - copied) / frameBytes;
                    CloneFill += copied;
                    if (CloneFill < frame) {
                        complete = false;
                        if (ScratchFrames == 0) {
                            // With 32 of 1,920 bytes filled at 4 bytes a frame, 472 frames are
                            // left and the endpoint records directly behind them. A rest below
                            // MinFrames goes through scratch.
                            const ULONG left = (frame - CloneFill) / frameBytes;
                            if (left < MinFrames) {
                                GiveBuffer(nullptr, 0);
                            } else {
                                TransferBuffer = clone->OffsetOut.Data + CloneFill;
                                ScratchFrames = 0;
                            }
                            giveFrames = ScratchFrames != 0 ? ScratchFrames : left;
                            give = true;
                        } else {
                            again = true; // cannot happen: scratch left means the frame filled
                        }
                    } else {
                        CloneFill = 0;
                    }
                }
                if (complete) {
                    PKSSTREAM_HEADER header = clone->StreamHeader;
                    header->Duration = 0;
                    // A ratio of 1 to 1 states the time in units of 100 ns, as the reference clock
                    // delivers it.
                    header->PresentationTime.Numerator = 1;
                    header->PresentationTime.Denominator = 1;
                    if (ReferenceClock != nullptr) {
                        header->PresentationTime.Time = ReferenceClock->GetTime();
                        header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
                    } else {
                        header->PresentationTime.Time = 0;
                    }
                    header->DataUsed = frame;
                    CompletedBytes += frame;
                    // Deleting the clone lets the frame go back to the client, so the header must
                    // be complete by now, and neither it nor the clone may be touched afterwards.
                    KsStreamPointerDelete(clone);

                    PKSSTREAM_POINTER next = KsPinGetFirstCloneStreamPointer(Pin);
                    if (next == nullptr) {
                        // No clone is waiting, so the queue is tried here at once instead of
                        // leaving a gap until the next processing pass.
                        QueuedSpinLockGuard edgeLock(LeadingEdgeLock);
                        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
                        if (edge != nullptr) {
                            const ULONG remaining = edge->OffsetOut.Remaining;
                            if (remaining != 0 && edge->StreamHeader->Data != nullptr &&
                                NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &next))) {
                                if (KsStreamPointerAdvanceOffsets(edge, 0, remaining, TRUE) == STATUS_SUCCESS)
                                    KsStreamPointerUnlock(edge, FALSE);
                                // The edge has moved past this frame, so ProcessFrames does not
                                // meet it again and it is counted once.
                                QueuedBytes += remaining;
                            } else {
                                KsStreamPointerUnlock(edge, FALSE);
                            }
                        }
                    }
                    if (next == nullptr && ScratchFrames != 0) {
                        // Recorded data waits in the scratch buffer and no frame
                        // can take it: the endpoint is given nothing to overwrite
                        // it with until processing finds the next frame.
                        Starved = true;
                    } else if (next == nullptr) {
                        // Nothing queued: the endpoint records on into the scratch
                        // buffer, kept for the next frame.
                        GiveBuffer(nullptr, 0);
                        giveFrames = ScratchFrames;
                        give = ScratchFrames != 0;
                    } else if (ScratchFrames != 0) {
                        // Leftover scratch data goes into the frame just found before the endpoint
                        // gets anything new, or the recording would overwrite it.
                        again = true;
                    } else {
                        GiveBuffer(next, 0);
                        giveFrames = ScratchFrames != 0 ? ScratchFrames : next->OffsetOut.Remaining / frameBytes;
                        give = true;
                    }
                }
            }
        }
        if (again)
            continue;
        LastCompletionTime = Now100ns();
        if (give)
            Client->TransferBuffer(&TransferBuffer, giveFrames);
        // Processing must be queued, not run here: ProcessFrames can be the caller, holding
        // StateLock, and a nested pass would wait for that same lock.
        KsPinAttemptProcessing(Pin, TRUE);
        return;
    }
}

void CaptureWavePin::OnConfigurationMismatch(ClientEndpoint*, ULONG)
{
    if (Format == nullptr)
        StoreFormat();
    ConfigureClient();
}

// Raises a flag and nothing more. The restart is carried out by the next ProcessFrames pass under
// its locks, and other bits of the code are ignored.
void CaptureWavePin::OnEvent(ClientEndpoint*, ULONG code)
{
    if ((code & 0x100) != 0)
        RestartPending = true;
}

// Returns the held frames to the client without data and drops partial fills. The endpoint is
// stopped first, so that it is not recording into a frame being given back.
void CaptureWavePin::FlushCapture()
{
    if (IsRunning())
        Manager(Device)->SetEndpointRunning(Client, false);
    QueuedSpinLockGuard clones(CloneLock);
    while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin)) {
        // Zero bytes used tells the client that the frame carries nothing, even if part of it had
        // been written.
        clone->StreamHeader->DataUsed = 0;
        if (DeviceGone())
            KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
        KsStreamPointerDelete(clone);
    }
    ScratchFrames = 0;
    CloneFill = 0;
    Starved = false;
    MarkRestart = false;
}

// The counters are cleared last, once the endpoint is stopped and the frames are gone, so that a
// completion does not add to them afterwards.
void CaptureWavePin::ResetPin()
{
    if (IsRunning())
        Manager(Device)->SetEndpointRunning(Client, false);
    FlushCapture();
    CompletedBytes = 0;
    QueuedBytes = 0;
}

// ---------------------------------------------------------------------------
// Render

RenderWavePin::RenderWavePin(PKSPIN pin, StreamFilter* filter, DeviceContext* device) : WavePin(pin, filter, device)
{
    KeInitializeSpinLock(&StreamLock);
}

NTSTATUS RenderWavePin::SetUp()
{
    Filter->AddRenderPin(this);
    FirstChannel = FactoryFirstChannel();
    // Pins made from factory 1 are treated as non-PCM, which changes the checks in MayStream and
    // ConfigureClient.
    IsNonPcm = Pin->Id == 1;
    return STATUS_SUCCESS;
}

void RenderWavePin::Shutdown()
{
    // A running stream gives up its rate lock and is stopped before the pointer is taken and the
    // stream destroyed.
    if (Client != nullptr) {
        if (IsRunning()) {
            Device->SetRateLockedByPin(false);
            Manager(Device)->StopRenderStream(Client);
            Device->NotifyRateLockChange(false, Pin);
        }
        Manager(Device)->DestroyRenderStream(TakeClient());
    }
    if (Filter != nullptr) {
        Filter->RemoveRenderPin(this);
        Filter = nullptr;
    }
}

bool RenderWavePin::IsRunning()
{
    QueuedSpinLockGuard pointer(ClientLock);
    return Client != nullptr && Client->IsRunning();
}

// Both locks are needed to change the pointer: StreamLock keeps the stream in place while pieces
// are handed over, and ClientLock covers the short test in IsRunning. Holding either one is enough
// to read it.
void RenderWavePin::PublishClient(ClientStream* client)
{
    QueuedSpinLockGuard lock(StreamLock);
    QueuedSpinLockGuard pointer(ClientLock);
    Client = client;
}

ClientStream* RenderWavePin::TakeClient()
{
    QueuedSpinLockGuard lock(StreamLock);
    QueuedSpinLockGuard pointer(ClientLock);
    return std::exchange(Client, nullptr);
}

// An existing stream is told at once. Without one only the field changes, and ConfigureClient
// reads the channel from the factory again.
void RenderWavePin::SetFirstChannel(ULONG channel)
{
    FirstChannel = channel;
    QueuedSpinLockGuard lock(StreamLock);
    if (Client != nullptr)
        Client->SetFirstChannel(channel);
}

// A busy device holds back PCM pins only; a non-PCM pin needs just a device that is not gone.
bool RenderWavePin::MayStream() const
{
    return Device != nullptr && Device->GetState() <= Started && (IsNonPcm || !Device->IsBusy());
}

HRESULT RenderWavePin::ConfigureClient()
{
    ClientEndpointManager* manager = Manager(Device);
    if (Format == nullptr)
        StoreFormat();
    if (Client == nullptr || Format == nullptr || manager == nullptr)
        return E_FAIL;
    // A non-PCM stream is refused while ASIO or another pin is streaming, and on the way up from
    // stop that failure becomes the result of the transition.
    if (IsNonPcm) {
        if (Device->IsAsioStreaming() || Device->IsPinStreaming())
            return E_FAIL;
        Device->GetAudioDevice()->SetUnsupportedB(1);
    }
    manager->GetStreamCaps(Caps);
    FirstChannel = FactoryFirstChannel();
    return Client->Configure(Caps, 64, BytesPerSample(), Channels(), FirstChannel);
}

NTSTATUS RenderWavePin::SetDeviceState(KSSTATE to, KSSTATE from)
{
    {
        // As on the capture side, passing through this lock waits for a running ProcessFrames pass
        // to end before the transition acts.
        QueuedSpinLockGuard lock(StateLock);
        KsState = to;
    }
    ClientEndpointManager* manager = Manager(Device);
    switch (to) {
    case KSSTATE_STOP:
        ResetPin();
        if (HasClient()) {
            ReleaseReferenceClock();
            manager->DestroyRenderStream(TakeClient());
        }
        return STATUS_SUCCESS;
    case KSSTATE_ACQUIRE:
        if (from == KSSTATE_STOP) {
            ResetOnRun = false;
            if (!NT_SUCCESS(KsPinGetReferenceClockInterface(Pin, &ReferenceClock)))
                ReferenceClock = nullptr;
            if (manager == nullptr)
                return E_FAIL;
            PublishClient(manager->CreateRenderStream(this));
            const HRESULT configured = ConfigureClient();
            // A failing HRESULT is negative, so it fails NT_SUCCESS as well when passed on as a
            // status.
            return SUCCEEDED(configured) ? STATUS_SUCCESS : static_cast<NTSTATUS>(configured);
        }
        // Reached on the way down from pause. This is where the stream stops, since leaving run
        // does not stop it.
        Device->SetRateLockedByPin(false);
        if (Client != nullptr)
            manager->StopRenderStream(Client);
        Device->NotifyRateLockChange(false, Pin);
        FlushRender();
        return STATUS_SUCCESS;
    case KSSTATE_PAUSE:
        // Only hand-over ends here, because ProcessFrames does nothing outside run. The flag makes
        // the first pass after resuming reset the stream before new data goes in.
        if (from == KSSTATE_RUN)
            ResetOnRun = true;
        return STATUS_SUCCESS;
    case KSSTATE_RUN: {
        const NTSTATUS result = ImposeRate();
        if (!NT_SUCCESS(result)) {
            // Not running: the pin neither streams nor holds the rate.
            QueuedSpinLockGuard lock(StateLock);
            KsState = from;
            return result;
        }
        KsPinAttemptProcessing(Pin, TRUE);
        return STATUS_SUCCESS;
    }
    }
    return STATUS_SUCCESS;
}

// Locks the device's rate for this pin and selects the one nearest to the format. STATUS_NO_MATCH
// means the device stayed at another rate, and the lock is then released.
NTSTATUS RenderWavePin::ImposeRate()
{
    ClientEndpointManager* manager = Manager(Device);
    AudioDevice* audio = Device != nullptr ? Device->GetAudioDevice() : nullptr;
    if (manager == nullptr || audio == nullptr || Format == nullptr)
        return STATUS_UNSUCCESSFUL;
    ULONG index = 0;
    ULONG configurationID = 0;
    // An index has meaning only within the rate list it was looked up in. The loop reloads Caps
    // until the lookup and Caps carry the same configuration identifier.
    for (int attempt = 0; attempt < RateAttempts; ++attempt) {
        index = audio->FindNearestRate(Format->nSamplesPerSec, &configurationID);
        if (configurationID == Caps.ConfigurationID)
            break;
        manager->GetStreamCaps(Caps);
    }
    Device->SetRateLockedByPin(true);
    ULONG rate = 0;
    for (int attempt = 0; attempt < RateAttempts; ++attempt) {
        // Passed as a copy so that an identifier changed by the call can be told from the one in
        // Caps. On a difference, both the list and the index are fetched again.
        ULONG identifier = Caps.ConfigurationID;
        rate = manager->SelectSampleRate(identifier, index);
        if (identifier == Caps.ConfigurationID)
            break;
        manager->GetStreamCaps(Caps);
        index = audio->FindNearestRate(Format->nSamplesPerSec, &configurationID);
    }
    // Also catches loops that ran out of attempts. If index 1 stands for 48,000 but the device
    // reports 44,100, the two differ and the start is refused.
    if (index >= Caps.SampleRates.size() || rate != Caps.SampleRates[index]) {
        // Other clients run at another rate: the pin does not run.
        Device->SetRateLockedByPin(false);
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

// Lets go of the frame being played, the oldest the pin holds. It takes CloneLock itself, so a
// caller must not already hold that lock.
void RenderWavePin::DeleteOldestClone()
{
    QueuedSpinLockGuard clones(CloneLock);
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin))
        KsStreamPointerDelete(clone);
}

// Splits the frame at the leading edge into pieces of at most RingThresholdFrames and feeds them
// to the stream one at a time. One clone keeps the frame alive, and FrameBytesLeft counts its
// bytes not yet consumed. Returns whether a frame was completed. With advanceFailed set, the edge
// is already unlocked and the caller must not unlock it again.
bool RenderWavePin::HandPieces(PKSSTREAM_POINTER edge, bool mayClone, bool& advanceFailed)
{
    ClientEndpointManager* manager = Manager(Device);
    const ULONG block = BlockAlign();
    bool completed = false;
    advanceFailed = false;
    for (;;) {
        QueuedSpinLockGuard lock(StreamLock);
        if (Client == nullptr)
            return completed;
        // Zero means that no frame is in hand. With mayClone false, as OnBufferConsumed passes it,
        // a new frame is left to the next processing pass.
        if (FrameBytesLeft.load() == 0) {
            if (!mayClone)
                return completed;
            PKSSTREAM_POINTER clone = nullptr;
            if (!NT_SUCCESS(KsStreamPointerClone(edge, nullptr, 0, &clone)))
                return completed;
            FrameBytesLeft = static_cast<LONG>(edge->OffsetIn.Remaining);
            if (MarkRestart.exchange(false))
                clone->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
        }
        // With 4-byte blocks and a threshold of 256, a frame of 1,030 bytes goes out as 256 frames
        // (1,024 bytes), then 1 frame (4 bytes). The last 2 bytes give 0 frames and end it through
        // the branch below.
        const ULONG frames = block != 0 ? std::min(edge->OffsetIn.Remaining / block, Caps.RingThresholdFrames) : 0;
        const ULONG bytes = frames * block;
        if (frames == 0) {
            // A frame with no whole block left is complete as it stands:
            // it must neither stall the pin nor count in the positions.
            FrameBytesLeft = 0;
            DeleteOldestClone();
            completed = true;
            if (KsStreamPointerAdvance(edge) != STATUS_SUCCESS) {
                advanceFailed = true;
                return completed;
            }
            continue;
        }
        QueuedBytes += bytes;
        TransferBuffer = edge->OffsetIn.Data;
        Client->SetBuffer(&TransferBuffer, frames);
        // Raised before the stream is started, because OnBufferConsumed ignores calls while the
        // count is below 1 and the piece may be consumed before the start call returns.
        ++InFlight;
        const bool wasRunning = Client->IsRunning();
        const HRESULT pushed = manager->StartRenderStream(Client);
        const bool nowRunning = Client->IsRunning();
        bool frameDone = false;
        // E_PENDING leaves the piece with the stream, and OnBufferConsumed books it later. Any
        // other result, failures included, counts it as consumed on the spot.
        if (pushed != E_PENDING) {
            --InFlight;
            CompletedBytes += bytes;
            if ((FrameBytesLeft -= static_cast<LONG>(bytes)) <= 0) {
                FrameBytesLeft = 0;
                frameDone = true;
            }
        }
        if (!wasRunning && nowRunning)
            Device->NotifyRateLockChange(true, Pin);
        // The edge moves on even while the piece is still being read; the clone keeps the memory
        // valid until the frame is done.
        const NTSTATUS advanced = KsStreamPointerAdvanceOffsets(edge, bytes, 0, TRUE);
        if (frameDone) {
            DeleteOldestClone();
            completed = true;
        }
        if (advanced != STATUS_SUCCESS) {
            advanceFailed = true;
            return completed;
        }
        // At most one piece is out at a time; OnBufferConsumed continues with the next.
        if (InFlight.load() != 0)
            return completed;
        if (frameDone && !mayClone)
            return completed;
    }
}

NTSTATUS RenderWavePin::ProcessFrames()
{
    QueuedSpinLockGuard state(StateLock);
    if (!MayStream() || KsState.load() != KSSTATE_RUN)
        return STATUS_PENDING;
    {
        // The restart and reset use the client under StreamLock, and the block ends before
        // HandPieces, which takes that lock itself.
        QueuedSpinLockGuard lock(StreamLock);
        if (Client == nullptr)
            return STATUS_PENDING;
        if (Client->IsRestartRequested()) {
            Client->SetRestartRequested(false);
            // Stopped and started again, the stream could take the count of running
            // streams through zero while a capture pin restarts as well, and the device
            // would stop and start once more.
            Manager(Device)->RestartRenderStream(Client);
            // What the ring held went with the restart; the stream is placed anew. The
            // frame being handed over, or else the next one, is where the client's
            // data stops being continuous.
            QueuedSpinLockGuard clones(CloneLock);
            if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin))
                clone->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
            else
                MarkRestart = true;
        }
        if (ResetOnRun.exchange(false))
            Client->Reset();
    }
    PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (edge == nullptr)
        return STATUS_SUCCESS;
    // A piece is still out, so this pass only lets go of the edge; its consumption will ask for
    // processing again.
    if (InFlight.load() != 0) {
        KsStreamPointerUnlock(edge, FALSE);
        return STATUS_PENDING;
    }
    bool advanceFailed = false;
    HandPieces(edge, true, advanceFailed);
    if (!advanceFailed)
        KsStreamPointerUnlock(edge, FALSE);
    return InFlight.load() == 0 ? STATUS_SUCCESS : STATUS_PENDING;
}

// Books the piece the stream has finished, then releases the frame, hands over its next piece, or
// gives the frame up if the device can no longer stream.
void RenderWavePin::OnBufferConsumed(ClientStream* stream)
{
    // FlushRender sets the count to zero, so a call that arrives after a flush ends here and
    // leaves the new positions alone.
    if (InFlight.load() < 1)
        return;
    const ULONG consumed = stream->GetBufferFrames() * BlockAlign();
    CompletedBytes += consumed;
    const LONG left = (FrameBytesLeft -= static_cast<LONG>(consumed));
    --InFlight;
    bool completed = false;
    if (left <= 0) {
        FrameBytesLeft = 0;
        DeleteOldestClone();
        completed = true;
    } else if (MayStream()) {
        PKSSTREAM_POINTER edge = KsPinGetLeadingEdgeStreamPointer(Pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (edge != nullptr) {
            bool advanceFailed = false;
            if (InFlight.load() == 0)
                completed = HandPieces(edge, false, advanceFailed);
            if (!advanceFailed)
                KsStreamPointerUnlock(edge, FALSE);
        }
    } else {
        // The rest of the frame will not be played, so it is released now and does not stay at the
        // head of the queue.
        FrameBytesLeft = 0;
        DeleteOldestClone();
        completed = true;
    }
    // Processing is asked for only when it can achieve something: with a piece still in flight it
    // would return at once.
    if (KsState.load() == KSSTATE_RUN && (completed || InFlight.load() == 0))
        KsPinAttemptProcessing(Pin, TRUE);
}

void RenderWavePin::OnConfigurationMismatch(ClientStream*, ULONG) { ConfigureClient(); }

void RenderWavePin::OnEvent(ClientStream*, ULONG code)
{
    // Frames of the piece just handed over came too late and were not played in their place
    // (silence went out instead): the frame they belong to goes back marked, so that the
    // client hears of the loss rather than finding it in what was played.
    if ((code & RenderEventLate) == 0)
        return;
    QueuedSpinLockGuard clones(CloneLock);
    if (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin))
        clone->StreamHeader->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
}

void RenderWavePin::OnStateChanged(ULONG state)
{
    if (state == 1 && DeviceGone())
        FlushRender();
}

// Stops the stream and returns the held frames, then clears the bookkeeping. The stream goes first
// because it may still be reading from those frames.
void RenderWavePin::FlushRender()
{
    if (IsRunning()) {
        Device->SetRateLockedByPin(false);
        Manager(Device)->StopRenderStream(Client);
    }
    {
        QueuedSpinLockGuard clones(CloneLock);
        while (PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(Pin)) {
            if (DeviceGone())
                KsStreamPointerSetStatusCode(clone, STATUS_DEVICE_NOT_CONNECTED);
            KsStreamPointerDelete(clone);
        }
    }
    InFlight = 0;
    MarkRestart = false;
    FrameBytesLeft = 0;
    // Data that was dropped counts as completed, so the play offset catches up with the write
    // offset and does not trail it for good.
    CompletedBytes = QueuedBytes.load();
}

void RenderWavePin::ResetPin()
{
    if (IsRunning()) {
        Device->SetRateLockedByPin(false);
        Manager(Device)->StopRenderStream(Client);
    }
    FlushRender();
    // Must come after FlushRender, which sets this counter to the queued total.
    CompletedBytes = 0;
    QueuedBytes = 0;
}
