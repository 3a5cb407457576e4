// The device side of the simulated bus: what a simulated USB device offers
// the simulated host controller (control requests, isochronous packets per
// frame or microframe, bulk and interrupt transactions), and the port
// through which a device can be unplugged or wake a bus that stopped polling.
#pragma once

#include <cstdint>
#include <span>

#include "Platform/Usb/Urb.h"
#include "Platform/Usb/UsbDescriptors.h"

namespace Usb {

enum class UsbSpeed { Full, High };

struct ControlResponse {
    enum class Timing {
        Now,     // the status stage ends within the frame
        Delayed, // the device NAKs for delayFrames frames first
        Never,   // the device NAKs until the request is cancelled
    };
    USBD_STATUS status = USBD_STATUS_SUCCESS; // USBD_STATUS_STALL_PID for a stall
    uint32_t length = 0;                      // bytes returned by a device-to-host request
    Timing timing = Timing::Now;
    uint32_t delayFrames = 0;
};

struct PacketResponse {
    bool nak = false; // no data this time (bulk and interrupt only)
    uint32_t length = 0;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

// What a unplugged-capable port offers the device plugged into it.
class UsbPort {
public:
    virtual ~UsbPort() = default;
    // The device leaves the bus (cable pulled): every pending and later
    // request fails with "device gone".
    virtual void Unplug() = 0;
    // The device has something for the host on an endpoint it NAKed (data on
    // an IN endpoint, room on an OUT one). A bus whose every pending transfer
    // waits on NAKs stops polling until this is called or a request arrives;
    // it polls again from the frame under way. Safe to call from the device's
    // own callbacks and from any thread.
    virtual void Wake() = 0;
    // Tells the device at once the frames a sleeping bus let go by (SkipFrames), as a device
    // asks before it restarts what it counts per frame on its own (not from a bus callback).
    virtual void CatchUp() {}
};

class UsbFunction {
public:
    // A device destroyed while plugged in leaves the bus first. (Derived
    // devices unplug in their own destructors when the bus may still be
    // calling them from its frame work.)
    virtual ~UsbFunction()
    {
        if (port_ != nullptr)
            port_->Unplug();
    }

    virtual UsbSpeed Speed() const = 0;

    // A control transfer on the default pipe. For a device-to-host request
    // data has wLength bytes to fill (response.length says how many were
    // filled); for host-to-device data holds what the host sent.
    virtual ControlResponse Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) = 0;

    // Start of every 1-ms frame, before that frame's transactions.
    virtual void StartOfFrame(uint32_t /*frame*/) {}
    // The frames first .. first + count - 1 went by while the bus slept (no
    // transaction for the device in them): the device ends up as though
    // StartOfFrame had been called for each. A device that counts out time
    // per frame does it at once.
    virtual void SkipFrames(uint32_t first, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            StartOfFrame(first + i);
    }
    // One isochronous transaction; microframe is 0 to 7 at high speed, 0 at full speed.
    virtual PacketResponse IsoIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<uint8_t> buffer) = 0;
    virtual USBD_STATUS IsoOut(uint8_t endpoint, uint32_t frame, uint32_t microframe,
                               std::span<const uint8_t> data) = 0;
    // One bulk or interrupt transfer; a NAK leaves it pending for a later frame.
    virtual PacketResponse BulkIn(uint8_t endpoint, std::span<uint8_t> buffer) = 0;
    virtual PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) = 0;
    // USB reset signalling on the port: the device returns to its default state.
    virtual void BusReset() {}

    // Faults on the host's side of a transfer that a test asks the device to
    // provoke: completions reported late, a start frame refused.
    virtual uint32_t CompletionDelayFrames(uint8_t /*endpoint*/) { return 0; }
    virtual bool TakeBadStartFrame(uint8_t /*endpoint*/) { return false; }

    // Called by the host when the device is plugged in and when it leaves.
    // (A device that hands its work to another one passes the port on.)
    virtual void SetPort(UsbPort* port) { port_ = port; }
    UsbPort* Port() const { return port_; }

private:
    UsbPort* port_ = nullptr;
};

} // namespace Usb
