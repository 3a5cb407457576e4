// A simulated USB host controller with one root port: the device object a
// function driver sends its URB, port and bus-interface requests to. Its
// frame counter follows the project clock (1-ms frames, eight microframes
// each at high speed); isochronous packets run on their frames, bulk and
// interrupt transfers are polled every frame, and completions are reported
// at DISPATCH_LEVEL from the frame timer's DPC, as a real controller's are.
// The frame timer runs only while the bus has work: once every pending
// transfer waits on the device's NAKs (or nothing is pending), it stops, and
// a new request or the device's Wake starts it again from the frame under
// way. The frames that went by meanwhile are told to the device at once, so
// that a test stepping the clock sees the same frames either way.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "Platform/Io/Irp.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Kernel/SpinLock.h"
#include "Platform/Kernel/Timer.h"
#include "Platform/Usb/UsbBusInterface.h"
#include "Platform/Usb/UsbFunction.h"

namespace Usb {

class SimulatedHostController final : public UsbPort {
public:
    struct Options {
        uint32_t firstFrame = 0x1000; // frame number at construction
        USB_TOPOLOGY_ADDRESS topology{0, 20, 0, 0, 3, {0, 0, 0, 0, 0}, 0};
    };

    SimulatedHostController();
    explicit SimulatedHostController(const Options& options);
    ~SimulatedHostController() override;
    SimulatedHostController(const SimulatedHostController&) = delete;
    SimulatedHostController& operator=(const SimulatedHostController&) = delete;

    // The device object below the function driver (its "next lower device").
    PDEVICE_OBJECT DeviceObject() { return &deviceObject_; }

    // Plugs a device into the port and enumerates it (reset, SET_ADDRESS,
    // device descriptor). False when a device is already plugged in.
    bool Attach(UsbFunction& device);
    // The device has data for the host: a sleeping bus polls again.
    void Wake() override;
    void CatchUp() override;
    // The device leaves: pending requests complete with
    // STATUS_DEVICE_NOT_CONNECTED / USBD_STATUS_DEVICE_GONE, and so do all
    // later ones. Safe to call from the device's own callbacks.
    void Unplug() override;
    bool IsAttached() const;

    // The frame now in progress on the bus.
    ULONG CurrentFrame() const;
    // Requests the controller holds (pending transfers and control requests).
    size_t PendingRequests() const;
    // Whether the frame timer is stopped (nothing for the bus to do).
    bool Sleeping() const;
    // References taken on the bus interface and not yet dropped.
    LONG BusInterfaceReferences() const { return busReferences_.load(); }

private:
    struct Pipe {
        uint8_t interfaceNumber;
        uint8_t alternateSetting;
        uint8_t address;
        uint8_t attributes;
        uint8_t interval;
        USHORT maxPacket;
        USBD_PIPE_TYPE type;
        bool halted = false;
        uint32_t packetsPerFrame = 1; // isochronous: packets in one 1-ms frame
        uint32_t frameStep = 1;       // frames between serviced frames
        bool scheduled = false;       // nextFrame is valid
        ULONG nextFrame = 0;          // first frame after the last scheduled transfer
        // IN: the wake count (wakeSerial_) at the start of the frame in which the
        // device last NAKed a poll; while no wake came since, it has nothing.
        uint64_t quietSerial = ~uint64_t{0};
        // The frame work (frameWork_) in which a bulk or interrupt transfer of this pipe was
        // served: one per pipe and frame.
        uint64_t servedInWork = 0;
    };

    enum class Kind { Control, BulkIn, BulkOut, Iso };

    struct Request {
        PIRP irp;
        URB* urb;
        Kind kind;
        Pipe* pipe = nullptr;
        ULONG startFrame = 0;   // isochronous: first frame
        ULONG frames = 0;       // isochronous: frames covered
        bool finished = false;  // data phase over, waiting to be reported
        bool never = false;     // control request the device never answers
        ULONG reportFrame = 0;  // finished: reported once this frame is under way
        NTSTATUS status = STATUS_SUCCESS;
        bool claimedByCancel = false;
    };

    struct Completion {
        PIRP irp;
        NTSTATUS status;
    };

    static NTSTATUS DispatchRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
    static void CancelRoutine(PDEVICE_OBJECT deviceObject, PIRP irp);
    static void FrameDpc(PKDPC dpc, PVOID context, PVOID, PVOID);

    NTSTATUS Dispatch(PIRP irp);
    NTSTATUS SubmitUrb(PIRP irp, URB* urb);
    NTSTATUS QueryInterface(PIRP irp);
    NTSTATUS ResetPort(PIRP irp);

    // Each returns the request's outcome while the lock is held; a pending
    // request is queued and reported later.
    struct Outcome {
        bool pending = false;
        NTSTATUS status = STATUS_SUCCESS;
        USBD_STATUS usbd = USBD_STATUS_SUCCESS;
    };
    Outcome SelectConfiguration(URB* urb, std::vector<Completion>& cancelled);
    Outcome SelectInterface(URB* urb, std::vector<Completion>& cancelled);
    Outcome ControlRequest(PIRP irp, URB* urb);
    Outcome PipeRequest(URB* urb, std::vector<Completion>& cancelled);
    Outcome BulkTransfer(PIRP irp, URB* urb);
    Outcome IsoTransfer(PIRP irp, URB* urb);

    void ProcessFrame(ULONG frame, std::vector<Completion>& done);
    void ServiceIso(Request& request, ULONG frame);
    void ServiceBulk(Request& request, ULONG frame);
    void Finish(Request& request, NTSTATUS status, USBD_STATUS usbd, ULONG reportFrame);
    void CollectReported(ULONG frameUnderWay, std::vector<Completion>& done);
    void ClosePipes(int interfaceNumber, std::vector<Completion>& cancelled);
    void FailAll(NTSTATUS status, USBD_STATUS usbd, std::vector<Completion>& done);
    // Queues the request where a cancel finds it; an IRP cancelled already is not queued and
    // gets the cancelled outcome.
    // Needs a spare request node (ReserveRequest, lock_ held).
    Outcome QueuePending(PIRP irp, Request request);
    // Makes sure a request can be queued without allocating; false when there is no memory for
    // its node.
    bool ReserveRequest();
    // Takes a request out of the queue, keeping its node for the next one; the request after it.
    std::list<Request>::iterator Retire(std::list<Request>::iterator request);
    Pipe* FindPipe(USBD_PIPE_HANDLE handle);
    void OpenPipe(const USB_ENDPOINT_DESCRIPTOR& endpoint, const USBD_INTERFACE_INFORMATION& info,
                  USBD_PIPE_INFORMATION& out);
    ControlResponse DeviceControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                  std::span<uint8_t> data);
    void ProcessUnplug(std::vector<Completion>& done);
    // Whether every pending request waits on the device's NAKs or on nothing the bus does.
    bool BusIdle() const;
    // Tells the device the frames a sleeping bus let go by (up to the frame under way, or to
    // the frame it woke in), before anything else reaches the device: lock_ held.
    void SkipSleptFrames();
    // Sets the frame timer to fire at the end of the frame, then every frame (wakeLock_ held).
    void ArmFrameTimer(ULONG frame);

    static NTSTATUS CompleteNow(PIRP irp, NTSTATUS status);
    static void Report(std::vector<Completion>& done);
    static NTSTATUS StatusFor(USBD_STATUS usbd);

    // Bus interface routines.
    static void BusReference(PVOID context);
    static void BusDereference(PVOID context);
    static void BusGetVersion(PVOID context, PUSBD_VERSION_INFORMATION info, PULONG capabilities);
    static NTSTATUS BusQueryTime(PVOID context, PULONG frame);
    static NTSTATUS BusSubmitIsoOut(PVOID context, PURB urb);
    static NTSTATUS BusQueryInformation(PVOID context, ULONG level, PVOID buffer, PULONG length, PULONG actual);
    static BOOLEAN BusIsHighSpeed(PVOID context);

    Options options_;
    DRIVER_OBJECT driver_{};
    DEVICE_OBJECT deviceObject_{};
    KTIMER timer_{};
    KDPC dpc_{};
    LONGLONG originTime_ = 0; // 100-ns clock time of frame options_.firstFrame

    mutable KSPIN_LOCK lock_ = 0;
    UsbFunction* device_ = nullptr;
    UsbSpeed speed_ = UsbSpeed::Full;
    bool attached_ = false;
    std::atomic<bool> unplugRequested_{false};
    ULONG nextFrameToProcess_ = 0;
    std::list<Request> requests_;
    // Nodes of requests that ended, reused by the next ones: once the streams run, queueing a
    // transfer and ending it allocate nothing (a completion routine resubmits at DISPATCH_LEVEL).
    std::list<Request> spareRequests_;
    uint64_t frameWork_ = 0; // counts the frames worked through (ProcessFrame)
    // The frame DPC's completions, reported once its lock is let go; touched by that DPC alone,
    // which never runs on two processors at once, so its room is kept from frame to frame.
    std::vector<Completion> frameCompletions_;
    std::map<Pipe*, std::unique_ptr<Pipe>> pipes_;
    std::vector<uint8_t> configuration_; // copy of the selected configuration block
    uint8_t configurationValue_ = 0;
    std::unique_ptr<uint8_t> configurationHandle_; // identity of the current selection
    std::map<uint8_t, uint8_t> alternateSettings_;
    std::atomic<LONG> busReferences_{0};

    // The frame timer's state, under wakeLock_ (taken last, after lock_ when both are).
    mutable KSPIN_LOCK wakeLock_ = 0;
    bool sleeping_ = true;   // the frame timer is stopped
    bool closing_ = false;   // the destructor runs: nothing starts the timer again
    bool resumed_ = false;   // woken: the frames before wakeFrame_ went by asleep
    ULONG wakeFrame_ = 0;
    uint64_t wakeSerial_ = 0; // counts Wake calls and queued requests
    uint64_t frameSerial_ = 0; // under lock_: wakeSerial_ when the frame work under way began
};

} // namespace Usb
