/*
 * Plays a USB host controller in software: it takes IRPs carrying URBs, hands the transfers to an
 * attached simulated device and completes them on a grid of 1 ms frames. A URB handler either
 * answers at once or queues a request, which the frame DPC services, marks finished and reports
 * once its report frame is reached. One spin lock guards the device, pipes and requests; IRPs to
 * complete are gathered under it and completed after its release. A second lock, taken inside the
 * first or alone, guards the sleep state of the frame timer, which stops while the bus has nothing
 * to do.
 */
#include "Platform/Usb/SimulatedHostController.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "Platform/Clock/LatencyTrace.h"
#include "Platform/Kernel/Time.h"

namespace Usb {

namespace {

constexpr LONGLONG FrameTime100ns = 10'000; // 1 ms
constexpr ULONG MaxIsoPackets = 1024;

// Holds the controller itself and not a flag, so a thread working inside one controller is still
// treated as outside another.
thread_local const void* tlsInsideController = nullptr;

// Marks the calling thread as inside a controller operation, so that a
// device unplugging itself from one of its callbacks is deferred to the end
// of the operation instead of re-entering the lock.
class InsideScope {
public:
    // The earlier value is kept so that nested scopes, such as one controller's callback entering
    // another controller, restore the outer mark.
    explicit InsideScope(const void* controller) : previous_(tlsInsideController) { tlsInsideController = controller; }
    ~InsideScope() { tlsInsideController = previous_; }

private:
    const void* previous_;
};

// Holds a spin lock for the length of a scope. The queue handle lives in this object and must stay
// in place until the release, and a copy would release twice. The lock is not recursive: a thread
// that takes the same one again waits for itself, which is why callbacks are recognised by
// tlsInsideController.
class Lock {
public:
    explicit Lock(KSPIN_LOCK& lock) { KeAcquireInStackQueuedSpinLock(&lock, &handle_); }
    ~Lock() { KeReleaseInStackQueuedSpinLock(&handle_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    KLOCK_QUEUE_HANDLE handle_;
};

// Compares through the signed difference so that it survives the wrap of the 32-bit frame number:
// frame 2 has reached target 0xFFFFFFFE (difference 4), while the reverse gives -4. It holds while
// the two lie less than 2^31 frames apart.
bool FrameReached(ULONG frame, ULONG target) { return static_cast<LONG>(frame - target) >= 0; }

// Descriptor walks over a configuration block the controller keeps.
std::optional<size_t> FindInterface(const std::vector<uint8_t>& block, uint8_t number, uint8_t alternate)
{
    // Steps from descriptor to descriptor by the length byte. A length below 2 or one that runs
    // past the block ends the walk, so it neither stands still nor reads beyond the end.
    for (size_t p = 0; p + 2 <= block.size() && block[p] >= 2 && p + block[p] <= block.size(); p += block[p]) {
        if (block[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && block[p] >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            block[p + 2] == number && block[p + 3] == alternate)
            return p;
    }
    return std::nullopt;
}

std::vector<USB_ENDPOINT_DESCRIPTOR> EndpointsOf(const std::vector<uint8_t>& block, size_t interfaceOffset)
{
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
    // Starts behind the interface descriptor and stops at the next one, which may be another
    // alternate setting of the same interface. Class-specific descriptors in between are stepped
    // over.
    size_t p = interfaceOffset + block[interfaceOffset];
    for (; p + 2 <= block.size() && block[p] >= 2 && p + block[p] <= block.size(); p += block[p]) {
        if (block[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (block[p + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && block[p] >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            USB_ENDPOINT_DESCRIPTOR d;
            // Only the standard fields are copied, so a longer endpoint descriptor with extra
            // bytes is accepted and its tail dropped.
            std::memcpy(&d, &block[p], sizeof d);
            endpoints.push_back(d);
        }
    }
    return endpoints;
}

USHORT PacketSize(USHORT wMaxPacketSize)
{
    // Bits 0 to 10 hold the packet size and bits 11 to 12 the additional transactions per
    // microframe. 0x1400 is 1024 bytes with 2 additional ones, so 1024 * 3 = 3072.
    return static_cast<USHORT>((wMaxPacketSize & 0x7FF) * (1 + ((wMaxPacketSize >> 11) & 3)));
}

} // namespace

SimulatedHostController::SimulatedHostController() : SimulatedHostController(Options{}) {}

SimulatedHostController::SimulatedHostController(const Options& options) : options_(options)
{
    // The driver and device objects are filled in by hand, so that an IRP sent to the device
    // object finds DispatchRoutine, which gets back to this controller through DeviceExtension.
    driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &DispatchRoutine;
    driver_.MajorFunction[IRP_MJ_PNP] = &DispatchRoutine;
    driver_.DeviceObject = &deviceObject_;
    deviceObject_.DriverObject = &driver_;
    deviceObject_.DeviceExtension = this;
    deviceObject_.StackSize = 1;
    KeInitializeSpinLock(&lock_);

    KeInitializeSpinLock(&wakeLock_);

    // CurrentFrame and ArmFrameTimer both measure from this one origin, which keeps frame numbers
    // and timer expiries on the same grid.
    originTime_ = Platform::Kernel::ClockTo100ns(Platform::Clock::now());
    nextFrameToProcess_ = options_.firstFrame;
    KeInitializeDpc(&dpc_, &FrameDpc, this);
    // FrameDpc reuses this vector and Report only clears it, so a frame with up to 64 completions
    // needs no allocation.
    frameCompletions_.reserve(64);
    KeInitializeTimerEx(&timer_, SynchronizationTimer);
    // The bus starts asleep: the first request starts the frame timer.
}

SimulatedHostController::~SimulatedHostController()
{
    {
        Lock wake(wakeLock_);
        // Set under the wake lock before the timer is cancelled: a Wake that comes later sees it
        // and does not arm the timer again.
        closing_ = true;
    }
    KeCancelTimer(&timer_);
    // Cancelling does not recall a DPC already queued, so those are run to their end before the
    // members they use go away.
    KeFlushQueuedDpcs();
    // No frame will report anything from here on, so whatever is still queued is failed now as
    // disconnected.
    Unplug();
}

void SimulatedHostController::ArmFrameTimer(ULONG frame)
{
    LARGE_INTEGER due; // absolute: the end of the frame, on the grid of frames since construction
    // With firstFrame 100, frame 103 is due (3 + 1) * 10,000 units, or 4 ms, after the origin.
    // Subtracting as ULONG before widening keeps the distance right when the frame number has
    // wrapped past zero.
    due.QuadPart = originTime_ + (static_cast<LONGLONG>(static_cast<ULONG>(frame - options_.firstFrame)) + 1) * FrameTime100ns;
    // A positive due time is absolute. After this first expiry the timer repeats every 1 ms
    // without being armed again.
    KeSetTimerEx(&timer_, due, 1, &dpc_);
}

void SimulatedHostController::Wake()
{
    Lock wake(wakeLock_);
    // Counted even when the bus is awake: FrameDpc compares this serial with the one it started
    // from, and so notices a wake that came during its work and does not go to sleep over it.
    ++wakeSerial_;
    if (!sleeping_ || closing_)
        return;
    sleeping_ = false;
    resumed_ = true;
    // The frame in which the bus woke is the first it works on. SkipSleptFrames passes over the
    // earlier ones, even if the DPC or another request only gets there some frames later.
    wakeFrame_ = CurrentFrame();
    ArmFrameTimer(wakeFrame_);
}

void SimulatedHostController::CatchUp()
{
    if (tlsInsideController == this)
        return; // called back from the bus's own work, which told the device first
    std::vector<Completion> done;
    {
        Lock lock(lock_);
        InsideScope inside(this);
        // Brings the device's frame count up to date without waking the bus.
        SkipSleptFrames();
        // The device may have unplugged itself in the callback just made; inside the scope that
        // only set the request, which is carried out here.
        ProcessUnplug(done);
    }
    Report(done);
}

bool SimulatedHostController::Sleeping() const
{
    Lock wake(wakeLock_);
    return sleeping_;
}

void SimulatedHostController::SkipSleptFrames()
{
    // Must run with lock_ held, since it uses the device and the frame position. There are two
    // cases: a sleeping bus skips up to the present frame, and a woken one whose DPC has not run
    // yet skips up to the wake frame. Otherwise upTo stays empty, because overdue frames of a
    // running bus are FrameDpc's to process.
    std::optional<ULONG> upTo;
    {
        Lock wake(wakeLock_);
        if (sleeping_)
            upTo = CurrentFrame();
        else if (resumed_)
            upTo = wakeFrame_;
    }
    if (!upTo || FrameReached(nextFrameToProcess_, *upTo))
        return;
    // No transaction ran in them: the device only counts them.
    if (attached_)
        device_->SkipFrames(nextFrameToProcess_, *upTo - nextFrameToProcess_);
    // The skipped range excludes upTo: with the next frame at 50 and upTo at 80, the device is
    // told of 30 frames, 50 to 79, and 80 is processed normally.
    nextFrameToProcess_ = *upTo;
}

bool SimulatedHostController::BusIdle() const
{
    if (unplugRequested_)
        return false;
    // The bus may rest only if no request needs a frame. Isochronous transfers, bulk OUT transfers
    // and finished requests awaiting their report therefore keep it running.
    for (const Request& request : requests_) {
        if (request.claimedByCancel || request.never)
            continue; // its cancel routine ends it; or the device never answers
        if (request.finished)
            return false; // reported on a later frame
        // The refusal counts only for the serial it was recorded under. After any Wake the next
        // frame has another serial, so the pipe is polled again before the bus may sleep.
        if (request.kind == Kind::BulkIn && request.pipe != nullptr && request.pipe->quietSerial == frameSerial_)
            continue; // the device NAKed it with nothing new since
        return false;
    }
    return true;
}

ULONG SimulatedHostController::CurrentFrame() const
{
    // Whole milliseconds since the origin, rounded down: 2.7 ms after it, with firstFrame 100, is
    // frame 102, whose timer expiry lies at 3 ms. No lock is taken, so this can be called while
    // either lock is held, as Wake does.
    LONGLONG elapsed = Platform::Kernel::ClockTo100ns(Platform::Clock::now()) - originTime_;
    return options_.firstFrame + static_cast<ULONG>(elapsed / FrameTime100ns);
}

bool SimulatedHostController::Attach(UsbFunction& device)
{
    {
        Lock lock(lock_);
        InsideScope inside(this);
        // One device at a time; a second is refused and the attached one is left undisturbed.
        if (attached_)
            return false;
        // Only the address is kept, so the device must outlive its attachment.
        device_ = &device;
        speed_ = device.Speed();
        attached_ = true;
        {
            // The frames a sleeping bus let go by were before the device came.
            Lock wake(wakeLock_);
            if (sleeping_ || resumed_) {
                nextFrameToProcess_ = CurrentFrame();
                resumed_ = false;
            }
        }
        // An unplug asked for before this device came does not apply to it.
        unplugRequested_ = false;
        device.SetPort(this);
        // The new device starts unconfigured, with nothing left of an earlier one. The
        // configuration value has to be reset here because ProcessUnplug leaves it.
        configuration_.clear();
        configurationHandle_.reset();
        configurationValue_ = 0;
        alternateSettings_.clear();
        device.BusReset();
        // Enumeration as the hub does it: an address, then the device descriptor.
        DeviceControl(0x00, USB_REQUEST_SET_ADDRESS, 1, 0, {});
        uint8_t descriptor[18];
        // The descriptor type goes in the high byte of the value and the index, 0, in the low
        // byte. The bytes read are dropped: the point is that the device sees the same opening
        // requests as on a bus.
        DeviceControl(0x80, USB_REQUEST_GET_DESCRIPTOR, USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, descriptor);
    }
    return true;
}

bool SimulatedHostController::IsAttached() const
{
    Lock lock(lock_);
    return attached_;
}

size_t SimulatedHostController::PendingRequests() const
{
    Lock lock(lock_);
    // Counts whatever is in the list: also finished requests awaiting their frame, those that will
    // never be answered and those whose cancel routine has yet to remove them.
    return requests_.size();
}

void SimulatedHostController::Unplug()
{
    // Set before the thread check and the lock, so that an operation already under way can pick it
    // up at its end.
    unplugRequested_ = true;
    if (tlsInsideController == this)
        return; // the operation under way finishes the unplug before it unlocks
    std::vector<Completion> done;
    {
        Lock lock(lock_);
        ProcessUnplug(done);
    }
    Report(done);
}

void SimulatedHostController::ProcessUnplug(std::vector<Completion>& done)
{
    // The exchange lets just one caller carry out a request even if several arrive together. With
    // no device attached the request is used up without effect.
    if (!unplugRequested_.exchange(false) || !attached_)
        return;
    attached_ = false;
    if (device_ != nullptr)
        device_->SetPort(nullptr);
    device_ = nullptr;
    // Must come before the pipes are cleared: it also detaches from their pipes the requests that
    // stay listed for their cancel routine, which would otherwise keep dangling pointers.
    FailAll(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, done);
    pipes_.clear();
    configuration_.clear();
    configurationHandle_.reset();
    alternateSettings_.clear();
}

// --- IRP plumbing -----------------------------------------------------------

NTSTATUS SimulatedHostController::DispatchRoutine(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    return static_cast<SimulatedHostController*>(deviceObject->DeviceExtension)->Dispatch(irp);
}

NTSTATUS SimulatedHostController::CompleteNow(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    // Byte counts travel in the URB, so Information stays 0.
    irp->IoStatus.Information = 0;
    KIRQL old = KeGetCurrentIrql();
    // Completion routines are run at DISPATCH_LEVEL on each path through here, as they would be
    // from a controller's DPC. A caller already at that level is left there and not lowered
    // afterwards.
    if (old < DISPATCH_LEVEL)
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    if (old < DISPATCH_LEVEL)
        KeLowerIrql(old);
    // The local value is returned because the IRP may no longer exist once it has been completed.
    return status;
}

void SimulatedHostController::Report(std::vector<Completion>& done)
{
    // Call this with the locks released: a completion routine may submit its next URB straight
    // away, and SubmitUrb takes lock_.
    for (Completion& c : done)
        CompleteNow(c.irp, c.status);
    done.clear();
}

NTSTATUS SimulatedHostController::StatusFor(USBD_STATUS usbd)
{
    if (USBD_SUCCESS(usbd))
        return STATUS_SUCCESS;
    switch (usbd) {
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_BUFFER_TOO_SMALL:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
    case USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR:
        return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_TIMEOUT:
        return STATUS_IO_TIMEOUT;
    // Stalls and other transfer errors fall together here; the URB's own status keeps the exact
    // reason.
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

NTSTATUS SimulatedHostController::Dispatch(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP) {
        if (stack->MinorFunction == IRP_MN_QUERY_INTERFACE)
            return QueryInterface(irp);
        // Other PnP requests are completed with the status they arrived with, which tells the
        // sender that nobody here handled them.
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
        return SubmitUrb(irp, static_cast<URB*>(stack->Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_RESET_PORT:
        return ResetPort(irp);
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
        auto* flags = static_cast<PULONG>(stack->Parameters.Others.Argument1);
        if (flags == nullptr)
            return CompleteNow(irp, STATUS_INVALID_PARAMETER);
        *flags = IsAttached() ? (USBD_PORT_CONNECTED | USBD_PORT_ENABLED) : 0;
        return CompleteNow(irp, STATUS_SUCCESS);
    }
    case IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS: {
        auto* address = static_cast<PUSB_TOPOLOGY_ADDRESS>(stack->Parameters.Others.Argument1);
        if (address == nullptr)
            return CompleteNow(irp, STATUS_INVALID_PARAMETER);
        // Without a device this request fails, while the port status request above succeeds and
        // reports no flags.
        if (!IsAttached())
            return CompleteNow(irp, STATUS_DEVICE_NOT_CONNECTED);
        *address = options_.topology;
        return CompleteNow(irp, STATUS_SUCCESS);
    }
    default:
        return CompleteNow(irp, STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS SimulatedHostController::QueryInterface(PIRP irp)
{
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto& q = stack->Parameters.QueryInterface;
    NTSTATUS status = irp->IoStatus.Status; // left as the requester preset it when not ours
    if (q.InterfaceType != nullptr && *q.InterfaceType == USB_BUS_INTERFACE_USBDI_GUID && q.Interface != nullptr) {
        // A requester asking for a later version or offering a larger buffer still gets version 1,
        // and the Size and Version written back say so. An older version or a smaller buffer is
        // refused.
        if (q.Version >= USB_BUSIF_USBDI_VERSION_1 && q.Size >= sizeof(USB_BUS_INTERFACE_USBDI_V1)) {
            auto* bus = reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V1>(q.Interface);
            bus->Size = sizeof(USB_BUS_INTERFACE_USBDI_V1);
            bus->Version = USB_BUSIF_USBDI_VERSION_1;
            bus->BusContext = this;
            bus->InterfaceReference = &BusReference;
            bus->InterfaceDereference = &BusDereference;
            bus->GetUSBDIVersion = &BusGetVersion;
            bus->QueryBusTime = &BusQueryTime;
            bus->SubmitIsoOutUrb = &BusSubmitIsoOut;
            bus->QueryBusInformation = &BusQueryInformation;
            bus->IsDeviceHighSpeed = &BusIsHighSpeed;
            // The reference belongs to the requester, who gives it back through
            // InterfaceDereference.
            BusReference(this);
            status = STATUS_SUCCESS;
        } else {
            status = STATUS_NOT_SUPPORTED;
        }
    }
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS SimulatedHostController::ResetPort(PIRP irp)
{
    std::vector<Completion> done;
    NTSTATUS status = STATUS_SUCCESS;
    {
        Lock lock(lock_);
        InsideScope inside(this);
        // The device counts the slept frames before it sees the reset, so its events stay in time
        // order.
        SkipSleptFrames();
        if (!attached_) {
            status = STATUS_DEVICE_NOT_CONNECTED;
        } else {
            // Transfers in flight end with the reset; the configuration and the
            // interface settings are restored so the pipes stay usable.
            for (auto it = requests_.begin(); it != requests_.end();) {
                // Taking the cancel routine out decides who completes the IRP. A non-null result
                // means it had not started, so the IRP is ours. Null means it is already on its
                // way and will complete the IRP; completing it here as well would complete it
                // twice.
                if (!it->claimedByCancel && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
                    it->urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                    done.push_back({it->irp, STATUS_CANCELLED});
                    it = Retire(it);
                } else {
                    // The entry stays in the list, since the cancel routine looks for it there,
                    // and the mark keeps other code from serving or completing it.
                    it->claimedByCancel = true;
                    ++it;
                }
            }
            device_->BusReset();
            DeviceControl(0x00, USB_REQUEST_SET_ADDRESS, 1, 0, {});
            // Value 0 means the device was not configured, so there is nothing to restore.
            if (configurationValue_ != 0)
                DeviceControl(0x00, USB_REQUEST_SET_CONFIGURATION, configurationValue_, 0, {});
            for (auto [number, alternate] : alternateSettings_) {
                // Setting 0 is what an interface has after SET_CONFIGURATION, so only the others
                // are sent again.
                if (alternate != 0)
                    DeviceControl(0x01, USB_REQUEST_SET_INTERFACE, alternate, number, {});
            }
            for (auto& [key, pipe] : pipes_) {
                // The pipes and their handles survive the reset, but a stall does not, and the
                // next ASAP isochronous transfer starts afresh from the current frame.
                pipe->halted = false;
                pipe->scheduled = false;
            }
        }
        ProcessUnplug(done);
    }
    // The cancelled transfers complete before the reset request itself does.
    Report(done);
    return CompleteNow(irp, status);
}

void SimulatedHostController::CancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp)
{
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<SimulatedHostController*>(deviceObject->DeviceExtension);
    bool found = false;
    {
        Lock lock(self->lock_);
        // The entry is searched for by its IRP, which works whether or not its pipe has been
        // closed meanwhile. This is why code that loses the race for an IRP marks the entry and
        // leaves it listed.
        for (auto it = self->requests_.begin(); it != self->requests_.end(); ++it) {
            if (it->irp == irp) {
                it->urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                self->Retire(it);
                found = true;
                break;
            }
        }
    }
    if (found)
        CompleteNow(irp, STATUS_CANCELLED);
}

bool SimulatedHostController::ReserveRequest()
{
    // Called before a handler touches the device, so lack of memory refuses the URB with nothing
    // changed. One spare is enough because a URB queues at most one request, and an unused spare
    // serves the next URB.
    if (!spareRequests_.empty())
        return true;
    try {
        spareRequests_.emplace_back();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::list<SimulatedHostController::Request>::iterator SimulatedHostController::Retire(std::list<Request>::iterator request)
{
    auto next = std::next(request);
    // Splicing moves the list node without allocating or freeing, and iterators to other entries
    // stay valid. The returned successor lets callers go on with their loop.
    spareRequests_.splice(spareRequests_.end(), requests_, request);
    return next;
}

SimulatedHostController::Outcome SimulatedHostController::QueuePending(PIRP irp, Request request)
{
    IoMarkIrpPending(irp);
    // The cancel flag is looked at and the routine put in place under the
    // cancel spin lock, where IoCancelIrp sets the flag and IoReuseIrp resets
    // it: a cancel comes either before (the request completes cancelled here)
    // or after (it finds the routine). The cancel routine takes our lock only
    // after it has released the cancel spin lock, so the order of the two
    // locks is always ours, then the cancel spin lock.
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    if (irp->Cancel) {
        IoReleaseCancelSpinLock(irql);
        request.urb->UrbHeader.Status = USBD_STATUS_CANCELED;
        return {false, STATUS_CANCELLED, USBD_STATUS_CANCELED};
    }
    // Relies on ReserveRequest having left a spare. Filling it and moving it allocates nothing, so
    // it cannot fail under the cancel spin lock.
    spareRequests_.front() = request;
    // Added at the end, because ProcessFrame serves the list front to back and so keeps the order
    // of submission within a pipe.
    requests_.splice(requests_.end(), spareRequests_, spareRequests_.begin());
    IoSetCancelRoutine(irp, &CancelRoutine);
    IoReleaseCancelSpinLock(irql);
    // A sleeping bus has no timer running, so without this the request would wait for a frame that
    // does not come.
    Wake();
    return {true};
}

// --- URB dispatch -----------------------------------------------------------

NTSTATUS SimulatedHostController::SubmitUrb(PIRP irp, URB* urb)
{
    if (urb == nullptr)
        return CompleteNow(irp, STATUS_INVALID_PARAMETER);
    std::vector<Completion> done;
    Outcome outcome;
    {
        Lock lock(lock_);
        InsideScope inside(this);
        // Done before the handler runs, so the device's count of frames is current when it sees
        // the URB.
        SkipSleptFrames();
        if (!attached_) {
            outcome = {false, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE};
        } else if (!ReserveRequest()) {
            // No memory for the request's place in the schedule: refused as a controller does.
            outcome = {false, STATUS_INSUFFICIENT_RESOURCES, USBD_STATUS_INSUFFICIENT_RESOURCES};
        } else {
            switch (urb->UrbHeader.Function) {
            case URB_FUNCTION_SELECT_CONFIGURATION:
                outcome = SelectConfiguration(urb, done);
                break;
            case URB_FUNCTION_SELECT_INTERFACE:
                outcome = SelectInterface(urb, done);
                break;
            case URB_FUNCTION_ABORT_PIPE:
            case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            case URB_FUNCTION_SYNC_RESET_PIPE:
            case URB_FUNCTION_SYNC_CLEAR_STALL:
                outcome = PipeRequest(urb, done);
                break;
            case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
                // The outcome keeps its default value, which stands for immediate success.
                urb->UrbGetCurrentFrameNumber.FrameNumber = CurrentFrame();
                break;
            case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
                outcome = BulkTransfer(irp, urb);
                break;
            case URB_FUNCTION_ISOCH_TRANSFER:
                outcome = IsoTransfer(irp, urb);
                break;
            case URB_FUNCTION_CONTROL_TRANSFER:
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
            case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
            case URB_FUNCTION_CLASS_DEVICE:
            case URB_FUNCTION_CLASS_INTERFACE:
            case URB_FUNCTION_CLASS_ENDPOINT:
            case URB_FUNCTION_CLASS_OTHER:
            case URB_FUNCTION_VENDOR_DEVICE:
            case URB_FUNCTION_VENDOR_INTERFACE:
            case URB_FUNCTION_VENDOR_ENDPOINT:
            case URB_FUNCTION_VENDOR_OTHER:
            case URB_FUNCTION_GET_CONFIGURATION:
            case URB_FUNCTION_GET_INTERFACE:
            case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
            case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
            case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
                outcome = ControlRequest(irp, urb);
                break;
            default:
                outcome = {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION};
                break;
            }
        }
        if (outcome.pending) {
            // Queued by the handler (QueuePending): reported later.
        } else {
            urb->UrbHeader.Status = outcome.usbd;
        }
        // The device may have unplugged itself while handling the URB. A request queued a moment
        // ago is then failed along with the rest, and its IRP completes before STATUS_PENDING is
        // returned, which is allowed for an IRP marked pending.
        ProcessUnplug(done);
    }
    Report(done);
    // With the lock released, a pending IRP may already be complete on another thread, so neither
    // it nor its URB is touched again.
    if (outcome.pending)
        return STATUS_PENDING;
    return CompleteNow(irp, outcome.status);
}

ControlResponse SimulatedHostController::DeviceControl(uint8_t requestType, uint8_t request, uint16_t value,
                                                       uint16_t index, std::span<uint8_t> data)
{
    // The caller holds lock_ and has a device attached. The answer is used at once: a delay the
    // device asks for is ignored here, unlike in ControlRequest.
    USB_DEFAULT_PIPE_SETUP_PACKET setup{requestType, request, value, index, static_cast<USHORT>(data.size())};
    ControlResponse response = device_->Control(setup, data);
    if (response.timing == ControlResponse::Timing::Never)
        response.status = USBD_STATUS_TIMEOUT; // the hub gives up on a standard request that never ends
    return response;
}

SimulatedHostController::Outcome SimulatedHostController::SelectConfiguration(URB* urb,
                                                                              std::vector<Completion>& cancelled)
{
    auto& r = urb->UrbSelectConfiguration;
    if (urb->UrbHeader.Length < offsetof(_URB_SELECT_CONFIGURATION, Interface))
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    // A null descriptor asks for the unconfigured state. The pipes and the stored configuration go
    // even if the device fails the request; only the returned status tells.
    if (r.ConfigurationDescriptor == nullptr) {
        ControlResponse response = DeviceControl(0x00, USB_REQUEST_SET_CONFIGURATION, 0, 0, {});
        ClosePipes(-1, cancelled);
        configuration_.clear();
        configurationHandle_.reset();
        configurationValue_ = 0;
        alternateSettings_.clear();
        if (USBD_ERROR(response.status))
            return {false, StatusFor(response.status), response.status};
        return {};
    }

    const auto* header = r.ConfigurationDescriptor;
    if (header->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) || header->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR};
    auto* bytes = reinterpret_cast<const uint8_t*>(header);
    // Copied because SelectInterface searches the configuration again later, when the caller's
    // memory may be gone. The caller must supply as many bytes as wTotalLength says.
    std::vector<uint8_t> block(bytes, bytes + header->wTotalLength);

    // Check every interface block before anything changes.
    struct Selected {
        USBD_INTERFACE_INFORMATION* info;
        size_t interfaceOffset;
        std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
    };
    std::vector<Selected> selected;
    size_t offset = offsetof(_URB_SELECT_CONFIGURATION, Interface);
    // The interface blocks lie one behind the other, each as long as its Length field says, and
    // one is expected for each interface the header counts.
    for (unsigned i = 0; i < header->bNumInterfaces; ++i) {
        // The fixed part of the block must lie inside the URB before its Length can be read.
        if (offset + GET_USBD_INTERFACE_SIZE(0) > urb->UrbHeader.Length)
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL};
        auto* info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<uint8_t*>(urb) + offset);
        if (info->Length < GET_USBD_INTERFACE_SIZE(0) || offset + info->Length > urb->UrbHeader.Length)
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL};
        auto found = FindInterface(block, info->InterfaceNumber, info->AlternateSetting);
        if (!found)
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INTERFACE_NOT_FOUND};
        // Byte 4 of the interface descriptor is its endpoint count.
        uint8_t declared = block[*found + 4];
        auto endpoints = EndpointsOf(block, *found);
        if (endpoints.size() < declared)
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR};
        // Endpoints beyond the declared count are ignored, while too few were refused above. The
        // number of pipes thus always matches the descriptor.
        endpoints.resize(declared);
        if (info->Length < GET_USBD_INTERFACE_SIZE(declared))
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL};
        selected.push_back({info, *found, std::move(endpoints)});
        offset += info->Length;
    }

    ControlResponse response =
        DeviceControl(0x00, USB_REQUEST_SET_CONFIGURATION, header->bConfigurationValue, 0, {});
    // A refusal by the device returns before anything is closed, so the earlier configuration and
    // its pipes stay in use.
    if (USBD_ERROR(response.status))
        return {false, STATUS_UNSUCCESSFUL, USBD_STATUS_SET_CONFIG_FAILED};

    ClosePipes(-1, cancelled);
    configuration_ = std::move(block);
    configurationValue_ = header->bConfigurationValue;
    // The handle is the address of this byte; its value means nothing. The new byte is allocated
    // before the old one is freed, so the two differ and SelectInterface can refuse the handle
    // just replaced.
    configurationHandle_ = std::make_unique<uint8_t>(0);
    alternateSettings_.clear();
    for (Selected& s : selected) {
        auto* info = s.info;
        // Read from configuration_, since block has been moved from; the offsets found earlier
        // still apply. Bytes 5, 6 and 7 are class, subclass and protocol.
        const uint8_t* d = &configuration_[s.interfaceOffset];
        info->Class = d[5];
        info->SubClass = d[6];
        info->Protocol = d[7];
        info->InterfaceHandle = info;
        info->NumberOfPipes = static_cast<ULONG>(s.endpoints.size());
        alternateSettings_[info->InterfaceNumber] = info->AlternateSetting;
        for (size_t j = 0; j < s.endpoints.size(); ++j)
            OpenPipe(s.endpoints[j], *info, info->Pipes[j]);
    }
    r.ConfigurationHandle = configurationHandle_.get();
    return {};
}

SimulatedHostController::Outcome SimulatedHostController::SelectInterface(URB* urb, std::vector<Completion>& cancelled)
{
    auto& r = urb->UrbSelectInterface;
    if (urb->UrbHeader.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(0))
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL};
    // Accepts only the handle of the present configuration; one from before a new selection or an
    // unplug fails here.
    if (configurationHandle_ == nullptr || r.ConfigurationHandle != configurationHandle_.get())
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    auto& info = r.Interface;
    auto found = FindInterface(configuration_, info.InterfaceNumber, info.AlternateSetting);
    if (!found)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INTERFACE_NOT_FOUND};
    uint8_t declared = configuration_[*found + 4];
    auto endpoints = EndpointsOf(configuration_, *found);
    if (endpoints.size() < declared)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INAVLID_CONFIGURATION_DESCRIPTOR};
    endpoints.resize(declared);
    if (urb->UrbHeader.Length < GET_SELECT_INTERFACE_REQUEST_SIZE(declared))
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_BUFFER_TOO_SMALL};

    // The device is asked before the old pipes are closed, so a refusal leaves the current setting
    // working.
    ControlResponse response =
        DeviceControl(0x01, USB_REQUEST_SET_INTERFACE, info.AlternateSetting, info.InterfaceNumber, {});
    if (USBD_ERROR(response.status))
        return {false, StatusFor(response.status), response.status};

    // Transfers on the other interfaces carry on. The old pipes go first, so that their requests
    // end before pipes of the new setting appear.
    ClosePipes(info.InterfaceNumber, cancelled);
    alternateSettings_[info.InterfaceNumber] = info.AlternateSetting;
    const uint8_t* d = &configuration_[*found];
    info.Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(declared));
    info.Class = d[5];
    info.SubClass = d[6];
    info.Protocol = d[7];
    info.InterfaceHandle = &info;
    info.NumberOfPipes = declared;
    for (size_t j = 0; j < endpoints.size(); ++j)
        OpenPipe(endpoints[j], info, info.Pipes[j]);
    return {};
}

void SimulatedHostController::OpenPipe(const USB_ENDPOINT_DESCRIPTOR& e, const USBD_INTERFACE_INFORMATION& info,
                                       USBD_PIPE_INFORMATION& out)
{
    auto pipe = std::make_unique<Pipe>();
    pipe->interfaceNumber = info.InterfaceNumber;
    pipe->alternateSetting = info.AlternateSetting;
    pipe->address = e.bEndpointAddress;
    pipe->attributes = e.bmAttributes;
    pipe->interval = e.bInterval;
    pipe->maxPacket = PacketSize(e.wMaxPacketSize);
    pipe->type = static_cast<USBD_PIPE_TYPE>(e.bmAttributes & USB_ENDPOINT_TYPE_MASK);
    // Service interval in microframes: high-speed periodic endpoints count
    // 2^(bInterval-1) microframes, full-speed interrupt endpoints bInterval ms.
    uint32_t intervalMicroframes = 8;
    if (speed_ == UsbSpeed::High && pipe->type != UsbdPipeTypeBulk)
        intervalMicroframes = 1u << (std::clamp<int>(e.bInterval, 1, 16) - 1);
    else if (pipe->type == UsbdPipeTypeInterrupt)
        intervalMicroframes = 8u * std::max<uint32_t>(e.bInterval, 1);
    // At high speed an isochronous interval of 1 is 1 microframe: 8 packets in every frame.
    // Interval 4 is 8 microframes: one packet per frame. Interval 6 is 32 microframes: one packet
    // in every 4th frame. The clamp to 1..16 keeps the shift within 0 to 15.
    pipe->packetsPerFrame =
        pipe->type == UsbdPipeTypeIsochronous && intervalMicroframes < 8 ? 8 / intervalMicroframes : 1;
    // A full-speed interrupt endpoint with interval 10 has 80 microframes and is served in every
    // 10th frame. Intervals shorter than a frame give a step of 1.
    pipe->frameStep = std::max<uint32_t>(intervalMicroframes / 8, 1);

    out.MaximumPacketSize = pipe->maxPacket;
    out.EndpointAddress = pipe->address;
    out.Interval = pipe->interval;
    out.PipeType = pipe->type;
    // The handle is the pipe's address, which is also its key in the map, so it stays valid until
    // ClosePipes or an unplug removes the pipe.
    out.PipeHandle = pipe.get();
    out.PipeFlags = 0;
    Pipe* key = pipe.get();
    pipes_[key] = std::move(pipe);
}

SimulatedHostController::Pipe* SimulatedHostController::FindPipe(USBD_PIPE_HANDLE handle)
{
    // The handle is only compared as a key and not dereferenced, so an unknown value gives null.
    auto it = pipes_.find(static_cast<Pipe*>(handle));
    return it == pipes_.end() ? nullptr : it->second.get();
}

void SimulatedHostController::ClosePipes(int interfaceNumber, std::vector<Completion>& cancelled)
{
    for (auto it = requests_.begin(); it != requests_.end();) {
        Pipe* pipe = it->pipe;
        if (pipe != nullptr && (interfaceNumber < 0 || pipe->interfaceNumber == interfaceNumber)) {
            // Cleared even for a request that must wait for its cancel routine, because the pipe
            // it points to is erased below. Control requests have no pipe and are passed over by
            // the test above.
            it->pipe = nullptr;
            if (!it->claimedByCancel && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
                it->urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                cancelled.push_back({it->irp, STATUS_CANCELLED});
                it = Retire(it);
                continue;
            }
            it->claimedByCancel = true;
        }
        ++it;
    }
    for (auto it = pipes_.begin(); it != pipes_.end();) {
        if (interfaceNumber < 0 || it->second->interfaceNumber == interfaceNumber)
            it = pipes_.erase(it);
        else
            ++it;
    }
}

SimulatedHostController::Outcome SimulatedHostController::PipeRequest(URB* urb, std::vector<Completion>& cancelled)
{
    Pipe* pipe = FindPipe(urb->UrbPipeRequest.PipeHandle);
    if (pipe == nullptr)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE};
    if (urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE) {
        for (auto it = requests_.begin(); it != requests_.end();) {
            // A transfer already finished keeps its result and is reported on its own frame; the
            // abort ends only those still waiting for the bus.
            if (it->pipe == pipe && !it->finished && !it->claimedByCancel) {
                if (IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
                    it->urb->UrbHeader.Status = USBD_STATUS_CANCELED;
                    cancelled.push_back({it->irp, STATUS_CANCELLED});
                    it = Retire(it);
                    continue;
                }
                it->claimedByCancel = true;
            }
            ++it;
        }
        // Ends the run of back-to-back isochronous transfers, so the next ASAP one does not
        // continue behind frames that were given up.
        pipe->scheduled = false;
        return {};
    }
    pipe->halted = false;
    pipe->scheduled = false;
    // A plain pipe reset clears the halt on the host's side only. The other two functions also
    // send CLEAR_FEATURE to the endpoint, and the host's halt is already cleared if the device
    // then fails it.
    if (urb->UrbHeader.Function != URB_FUNCTION_SYNC_RESET_PIPE) {
        ControlResponse response =
            DeviceControl(0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, pipe->address, {});
        if (USBD_ERROR(response.status))
            return {false, StatusFor(response.status), response.status};
    }
    return {};
}

SimulatedHostController::Outcome SimulatedHostController::ControlRequest(PIRP irp, URB* urb)
{
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    auto& c = urb->UrbControlVendorClassRequest; // the transfer fields every control form shares
    bool in = (c.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    USHORT function = urb->UrbHeader.Function;
    auto recipientOf = [](USHORT f) -> uint8_t {
        switch (f) {
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
        case URB_FUNCTION_GET_INTERFACE:
            return BMREQUEST_TO_INTERFACE;
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
        case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
        case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
            return BMREQUEST_TO_ENDPOINT;
        case URB_FUNCTION_CLASS_OTHER:
        case URB_FUNCTION_VENDOR_OTHER:
            return BMREQUEST_TO_OTHER;
        default:
            return BMREQUEST_TO_DEVICE;
        }
    };
    uint8_t recipient = recipientOf(function);

    switch (function) {
    case URB_FUNCTION_CONTROL_TRANSFER:
        // A ready-made setup packet states its own direction, which overrides the one in the
        // transfer flags.
        std::memcpy(&setup, urb->UrbControlTransfer.SetupPacket, sizeof setup);
        in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
        break;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
        auto& d = urb->UrbControlDescriptorRequest;
        in = true;
        // Type in the high byte, index in the low: string descriptor 2 gives 0x0302. The zero
        // length is filled in further down, once the buffer has been checked.
        setup = {static_cast<UCHAR>(BMREQUEST_DEVICE_TO_HOST | recipient), USB_REQUEST_GET_DESCRIPTOR,
                 static_cast<USHORT>(d.DescriptorType << 8 | d.Index), d.LanguageId, 0};
        break;
    }
    case URB_FUNCTION_GET_CONFIGURATION:
        in = true;
        setup = {BMREQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_CONFIGURATION, 0, 0, 0};
        break;
    case URB_FUNCTION_GET_INTERFACE:
        in = true;
        setup = {static_cast<UCHAR>(BMREQUEST_DEVICE_TO_HOST | recipient), USB_REQUEST_GET_INTERFACE, 0, c.Index, 0};
        break;
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
        in = true;
        setup = {BMREQUEST_DEVICE_TO_HOST, USB_REQUEST_GET_STATUS, 0, c.Index, 0};
        break;
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT: {
        auto& f = urb->UrbControlFeatureRequest;
        in = false;
        setup = {recipient,
                 function == URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT ? USB_REQUEST_CLEAR_FEATURE : USB_REQUEST_SET_FEATURE,
                 f.FeatureSelector, f.Index, 0};
        break;
    }
    default: {
        bool vendor = function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_VENDOR_INTERFACE ||
                      function == URB_FUNCTION_VENDOR_ENDPOINT || function == URB_FUNCTION_VENDOR_OTHER;
        // The mask 0x1C lets the caller set bits 2 to 4 only, so the direction, the request type
        // and the recipient's low bits cannot be altered through the reserved bits.
        setup.bmRequestType = static_cast<UCHAR>((in ? BMREQUEST_DEVICE_TO_HOST : 0) |
                                                 (vendor ? BMREQUEST_VENDOR : BMREQUEST_CLASS) | recipient |
                                                 (c.RequestTypeReservedBits & 0x1C));
        setup.bRequest = c.Request;
        setup.wValue = c.Value;
        setup.wIndex = c.Index;
        break;
    }
    }

    // Feature requests have no data stage, so their transfer fields are neither checked nor used.
    bool takesData = function != URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT && function != URB_FUNCTION_SET_FEATURE_TO_ENDPOINT;
    ULONG length = takesData ? c.TransferBufferLength : 0;
    if (length > 0xFFFF || (length > 0 && c.TransferBuffer == nullptr) || (takesData && c.TransferBufferMDL != nullptr))
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    // Built packets take their length from the buffer. For a ready-made packet the smaller of the
    // two counts: a 64-byte buffer with a packet length of 18 gives the device 18 bytes.
    if (function != URB_FUNCTION_CONTROL_TRANSFER)
        setup.wLength = static_cast<USHORT>(length);
    else
        length = std::min<ULONG>(length, setup.wLength);

    std::span<uint8_t> data(static_cast<uint8_t*>(c.TransferBuffer), length);
    ControlResponse response = device_->Control(setup, data);
    // The device's count is limited to the room it was given. For OUT transfers the caller's
    // length stays as it was.
    if (in && takesData)
        c.TransferBufferLength = std::min<ULONG>(response.length, length);

    if (response.timing == ControlResponse::Timing::Now)
        return {false, StatusFor(response.status), response.status};

    Request request{irp, urb, Kind::Control};
    request.status = StatusFor(response.status);
    // The device has already answered, so the result is stored now and only its report waits.
    urb->UrbHeader.Status = response.status;
    if (response.timing == ControlResponse::Timing::Never) {
        // Stays pending until it is cancelled or ended by a port reset or an unplug.
        request.never = true;
    } else {
        request.finished = true;
        // A delay of 0 still means the next frame, since the request has already been chosen to
        // complete later.
        request.reportFrame = CurrentFrame() + std::max<uint32_t>(response.delayFrames, 1);
    }
    return QueuePending(irp, request);
}

SimulatedHostController::Outcome SimulatedHostController::BulkTransfer(PIRP irp, URB* urb)
{
    auto& b = urb->UrbBulkOrInterruptTransfer;
    Pipe* pipe = FindPipe(b.PipeHandle);
    if (pipe == nullptr)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE};
    if (pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    if ((b.TransferBufferLength > 0 && b.TransferBuffer == nullptr) || b.TransferBufferMDL != nullptr)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    // After a stall new transfers are refused until a pipe reset, a port reset or a new selection
    // clears the state.
    if (pipe->halted)
        return {false, STATUS_UNSUCCESSFUL, USBD_STATUS_ENDPOINT_HALTED};
    bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
    // An IN transfer needs room for data, while an OUT transfer of zero length is let through as
    // an empty packet.
    if (in && b.TransferBufferLength == 0)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};

    if (!in) {
        // OUT data goes to the device at once unless an earlier transfer on the pipe is still
        // unfinished; passing it would change the order of the data. If the device NAKs, the
        // transfer is queued and offered again in later frames.
        bool queued = std::any_of(requests_.begin(), requests_.end(),
                                  [pipe](const Request& r) { return r.pipe == pipe && !r.finished; });
        if (!queued) {
            PacketResponse response = device_->BulkOut(
                pipe->address, std::span<const uint8_t>(static_cast<const uint8_t*>(b.TransferBuffer), b.TransferBufferLength));
            if (!response.nak) {
                if (response.status == USBD_STATUS_STALL_PID)
                    pipe->halted = true;
                return {false, StatusFor(response.status), response.status};
            }
        }
    }
    Request request{irp, urb, in ? Kind::BulkIn : Kind::BulkOut, pipe};
    return QueuePending(irp, request);
}

SimulatedHostController::Outcome SimulatedHostController::IsoTransfer(PIRP irp, URB* urb)
{
    auto& t = urb->UrbIsochronousTransfer;
    Pipe* pipe = FindPipe(t.PipeHandle);
    if (pipe == nullptr)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE};
    ULONG packets = t.NumberOfPackets;
    // The packets must fill whole frames: at 8 per frame, 16 pass and 12 are refused.
    if (pipe->type != UsbdPipeTypeIsochronous || packets == 0 || packets > MaxIsoPackets ||
        urb->UrbHeader.Length < GET_ISO_URB_SIZE(packets) || t.TransferBuffer == nullptr ||
        t.TransferBufferMDL != nullptr || packets % pipe->packetsPerFrame != 0)
        return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    for (ULONG i = 0; i < packets; ++i) {
        ULONG begin = t.IsoPacket[i].Offset;
        // A packet ends where the next begins, and the last ends with the buffer. Offsets 0, 192
        // and 384 in a 576-byte buffer make three packets of 192 bytes. Falling offsets or a
        // packet larger than the pipe allows refuse the whole URB.
        ULONG end = i + 1 < packets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
        if (begin > end || end > t.TransferBufferLength || end - begin > pipe->maxPacket)
            return {false, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};
    }

    ULONG current = CurrentFrame();
    // 16 packets at 8 per frame take 2 frames; 10 packets at one per 4 frames take 40.
    ULONG frames = packets / pipe->packetsPerFrame * pipe->frameStep;
    ULONG start;
    if (t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
        // ASAP joins on directly behind the previous transfer so that the stream has no gap. If
        // that point has already passed, it starts with the next frame.
        start = pipe->scheduled && FrameReached(pipe->nextFrame, current + 1) ? pipe->nextFrame : current + 1;
    } else {
        start = t.StartFrame;
        // The signed difference works across the wrap of the frame number. The start must be at
        // least one frame ahead and inside the allowed range.
        LONG ahead = static_cast<LONG>(start - current);
        if (ahead < 1 || ahead >= static_cast<LONG>(USBD_ISO_START_FRAME_RANGE))
            return {false, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME};
    }
    // Asked after the checks but before the pipe's schedule moves, so a refused transfer leaves no
    // hole in the stream.
    if (device_->TakeBadStartFrame(pipe->address))
        return {false, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME};

    t.StartFrame = start;
    t.ErrorCount = 0;
    for (ULONG i = 0; i < packets; ++i) {
        // Each packet keeps this status until ServiceIso reaches it, so a transfer cut short shows
        // which packets never ran.
        t.IsoPacket[i].Status = USBD_STATUS_NOT_ACCESSED;
        if (USB_ENDPOINT_DIRECTION_IN(pipe->address))
            t.IsoPacket[i].Length = 0;
    }
    pipe->scheduled = true;
    // The first frame behind this transfer: a start at 101 with 10 frames gives 111, where the
    // next ASAP transfer begins.
    pipe->nextFrame = start + frames;

    Request request{irp, urb, Kind::Iso, pipe};
    request.startFrame = start;
    request.frames = frames;
    return QueuePending(irp, request);
}

// --- frames -----------------------------------------------------------------

void SimulatedHostController::FrameDpc(PKDPC, PVOID context, PVOID dueLow, PVOID dueHigh)
{
    auto* self = static_cast<SimulatedHostController*>(context);
    {
        // An expiry that came as the timer stopped: the bus sleeps. Only this DPC puts it to
        // sleep, so it stays awake from here on.
        Lock wake(self->wakeLock_);
        if (self->sleeping_)
            return;
    }
    // The frame timer passes its due time: the end of the frame this firing is for.
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::FrameDpcStart,
                                 static_cast<int64_t>(reinterpret_cast<uintptr_t>(dueLow) |
                                                      (reinterpret_cast<uintptr_t>(dueHigh) << 32)) *
                                     100);
    std::vector<Completion>& done = self->frameCompletions_;
    {
        Lock lock(self->lock_);
        InsideScope inside(self);
        {
            Lock wake(self->wakeLock_);
            // Taken before any work, so a wake during the frame leaves the two serials different
            // and the bus awake at the test below.
            self->frameSerial_ = self->wakeSerial_;
        }
        // Must precede the clearing of resumed_, which is how it learns of the wake frame.
        self->SkipSleptFrames();
        {
            Lock wake(self->wakeLock_);
            self->resumed_ = false; // the frames from the wake on are this work's
        }
        ULONG current = self->CurrentFrame();
        // A late timer is made up frame by frame: with 50 next and 53 current, frames 50, 51 and
        // 52 run now, and 53 is left because it is still under way.
        while (!FrameReached(self->nextFrameToProcess_, current)) {
            self->ProcessFrame(self->nextFrameToProcess_, done);
            ++self->nextFrameToProcess_;
            // Checked after each frame, so that a device that unplugged itself in one is gone
            // before the next begins.
            self->ProcessUnplug(done);
        }
        self->CollectReported(current, done);
        self->ProcessUnplug(done);
        if (self->BusIdle()) {
            // Nothing for the bus until a request comes or the device wakes it; a wake since
            // this frame's work began keeps it going.
            Lock wake(self->wakeLock_);
            if (self->wakeSerial_ == self->frameSerial_ && !self->closing_) {
                self->sleeping_ = true;
                // Cancelled under the wake lock, together with setting sleeping_; otherwise it
                // could stop a timer that a Wake had just armed.
                KeCancelTimer(&self->timer_);
            }
        }
    }
    Report(done);
    Platform::LatencyTrace::Mark(Platform::LatencyTrace::Point::FrameDpcEnd);
}

void SimulatedHostController::ProcessFrame(ULONG frame, std::vector<Completion>& /*done*/)
{
    if (!attached_)
        return;
    // The device hears of the frame before any transfer in it.
    device_->StartOfFrame(frame);
    ++frameWork_; // one bulk or interrupt transfer per pipe and frame, in queue order
    for (Request& request : requests_) {
        // Once the device has asked to be unplugged, the remaining requests get no more traffic in
        // this frame.
        if (request.finished || request.claimedByCancel || request.pipe == nullptr || unplugRequested_)
            continue;
        if (request.kind == Kind::Iso) {
            ServiceIso(request, frame);
        } else if (request.kind == Kind::BulkIn || request.kind == Kind::BulkOut) {
            // The pipe is marked before the attempt, whether or not data moves, so a NAK on the
            // first request does not let a later one on the same pipe overtake it.
            if (request.pipe->servedInWork != frameWork_) {
                request.pipe->servedInWork = frameWork_;
                ServiceBulk(request, frame);
            }
        }
    }
}

void SimulatedHostController::ServiceIso(Request& request, ULONG frame)
{
    // Position of this frame within the transfer; a frame before its start comes out negative and
    // is ignored.
    LONG index = static_cast<LONG>(frame - request.startFrame);
    if (index < 0 || static_cast<ULONG>(index) >= request.frames)
        return;
    Pipe* pipe = request.pipe;
    auto& t = request.urb->UrbIsochronousTransfer;
    if (static_cast<ULONG>(index) % pipe->frameStep == 0) {
        // At 8 packets per frame, frame index 1 covers packets 8 to 15; at one packet per 4
        // frames, index 8 carries packet 2.
        ULONG first = static_cast<ULONG>(index) / pipe->frameStep * pipe->packetsPerFrame;
        auto* buffer = static_cast<uint8_t*>(t.TransferBuffer);
        bool in = USB_ENDPOINT_DIRECTION_IN(pipe->address);
        for (ULONG k = 0; k < pipe->packetsPerFrame; ++k) {
            ULONG i = first + k;
            ULONG begin = t.IsoPacket[i].Offset;
            ULONG end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
            // Spreads the packets evenly over the 8 microframes: at 4 per frame, the packet with k
            // = 3 falls in microframe 6.
            uint32_t microframe = speed_ == UsbSpeed::High ? k * (8 / pipe->packetsPerFrame) : 0;
            USBD_STATUS status;
            if (in) {
                PacketResponse response = device_->IsoIn(pipe->address, frame, microframe,
                                                         std::span<uint8_t>(buffer + begin, end - begin));
                status = response.status;
                // More data than the packet has room for counts as babble, and the packet then
                // reports a length of 0.
                if (response.length > end - begin)
                    status = USBD_STATUS_BABBLE_DETECTED;
                t.IsoPacket[i].Length = USBD_SUCCESS(status) ? response.length : 0;
            } else {
                status = device_->IsoOut(pipe->address, frame, microframe,
                                         std::span<const uint8_t>(buffer + begin, end - begin));
                t.IsoPacket[i].Length = end - begin;
            }
            t.IsoPacket[i].Status = status;
            if (USBD_ERROR(status))
                ++t.ErrorCount;
        }
    }
    // Tested for frames without a packet too: a transfer of 10 packets with a step of 4 sends its
    // last at index 36 and finishes at index 39.
    if (static_cast<ULONG>(index) + 1 == request.frames) {
        // The length becomes the number of bytes received, though they still lie at their packets'
        // offsets with possible gaps. It may change only now, since until the last packet is
        // served it marks that packet's end.
        if (USB_ENDPOINT_DIRECTION_IN(pipe->address)) {
            ULONG total = 0;
            for (ULONG i = 0; i < t.NumberOfPackets; ++i)
                total += t.IsoPacket[i].Length;
            t.TransferBufferLength = total;
        }
        // Single failed packets leave the transfer successful and show in their own status and in
        // ErrorCount; only a transfer with no good packet fails.
        bool allFailed = t.ErrorCount == t.NumberOfPackets;
        Finish(request, allFailed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS,
               allFailed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS,
               frame + 1 + device_->CompletionDelayFrames(pipe->address));
    }
}

void SimulatedHostController::ServiceBulk(Request& request, ULONG frame)
{
    Pipe* pipe = request.pipe;
    // Measured on the bus's frame number and not from the submission: with a step of 10, service
    // comes in frames 10, 20, 30.
    if (frame % pipe->frameStep != 0)
        return;
    auto& b = request.urb->UrbBulkOrInterruptTransfer;
    PacketResponse response;
    if (request.kind == Kind::BulkIn) {
        response = device_->BulkIn(pipe->address,
                                   std::span<uint8_t>(static_cast<uint8_t*>(b.TransferBuffer), b.TransferBufferLength));
        if (!response.nak && USBD_SUCCESS(response.status))
            b.TransferBufferLength = std::min<ULONG>(response.length, b.TransferBufferLength);
    } else {
        response = device_->BulkOut(
            pipe->address, std::span<const uint8_t>(static_cast<const uint8_t*>(b.TransferBuffer), b.TransferBufferLength));
    }
    if (response.nak) {
        // Remembers under which serial the device had nothing to send, which lets BusIdle
        // disregard this request. A NAKed OUT transfer still holds data to deliver, so it is not
        // recorded and keeps the frames going.
        if (request.kind == Kind::BulkIn)
            pipe->quietSerial = frameSerial_;
        return;
    }
    if (USBD_ERROR(response.status)) {
        if (response.status == USBD_STATUS_STALL_PID)
            pipe->halted = true;
        if (request.kind == Kind::BulkIn)
            b.TransferBufferLength = 0;
    }
    Finish(request, StatusFor(response.status), response.status, frame + 1);
}

void SimulatedHostController::Finish(Request& request, NTSTATUS status, USBD_STATUS usbd, ULONG reportFrame)
{
    // The request stays listed and can still be cancelled until CollectReported hands it over on
    // its report frame.
    request.finished = true;
    request.status = status;
    request.reportFrame = reportFrame;
    request.urb->UrbHeader.Status = usbd;
}

void SimulatedHostController::CollectReported(ULONG frameUnderWay, std::vector<Completion>& done)
{
    for (auto it = requests_.begin(); it != requests_.end();) {
        // A bulk transfer done in frame 50 has report frame 51. The DPC at the end of frame 50
        // already finds 51 current, so it reports the transfer in the same pass. Entries not yet
        // due are stepped over, so a short delay is not held up by a longer one ahead of it.
        if (it->finished && !it->claimedByCancel && FrameReached(frameUnderWay, it->reportFrame)) {
            if (IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
                done.push_back({it->irp, it->status});
                it = Retire(it);
                continue;
            }
            it->claimedByCancel = true; // its cancel routine is on the way and completes it
        }
        ++it;
    }
}

void SimulatedHostController::FailAll(NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done)
{
    for (auto it = requests_.begin(); it != requests_.end();) {
        // Cleared for every entry, because the caller destroys the pipes next while entries with a
        // running cancel routine remain.
        it->pipe = nullptr;
        if (!it->claimedByCancel && IoSetCancelRoutine(it->irp, nullptr) != nullptr) {
            it->urb->UrbHeader.Status = usbd;
            // Nothing was received, so the length must not go on showing the size of the buffer.
            // This also replaces the result of a transfer that had finished but was not yet
            // reported.
            if (it->urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
                it->kind == Kind::BulkIn)
                it->urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
            done.push_back({it->irp, status});
            it = Retire(it);
            continue;
        }
        it->claimedByCancel = true;
        ++it;
    }
}

// --- bus interface ----------------------------------------------------------

void SimulatedHostController::BusReference(PVOID context)
{
    // Only a count: it does not keep the controller alive, and the destructor does not wait for
    // it.
    ++static_cast<SimulatedHostController*>(context)->busReferences_;
}

void SimulatedHostController::BusDereference(PVOID context)
{
    --static_cast<SimulatedHostController*>(context)->busReferences_;
}

void SimulatedHostController::BusGetVersion(PVOID, PUSBD_VERSION_INFORMATION info, PULONG capabilities)
{
    if (info != nullptr) {
        info->USBDI_Version = 0x600;
        info->Supported_USB_Version = 0x200;
    }
    if (capabilities != nullptr)
        *capabilities = 0;
}

NTSTATUS SimulatedHostController::BusQueryTime(PVOID context, PULONG frame)
{
    if (frame == nullptr)
        return STATUS_INVALID_PARAMETER;
    *frame = static_cast<SimulatedHostController*>(context)->CurrentFrame();
    return STATUS_SUCCESS;
}

// Isochronous OUT transfers have to come as URBs in an IRP through Dispatch.
NTSTATUS SimulatedHostController::BusSubmitIsoOut(PVOID, PURB) { return STATUS_NOT_SUPPORTED; }

NTSTATUS SimulatedHostController::BusQueryInformation(PVOID, ULONG, PVOID, PULONG, PULONG)
{
    return STATUS_NOT_SUPPORTED;
}

BOOLEAN SimulatedHostController::BusIsHighSpeed(PVOID context)
{
    auto* self = static_cast<SimulatedHostController*>(context);
    // The lock is needed because Attach may be writing the speed. After an unplug the answer is
    // still that of the last device.
    Lock lock(self->lock_);
    return self->speed_ == UsbSpeed::High ? TRUE : FALSE;
}

} // namespace Usb
