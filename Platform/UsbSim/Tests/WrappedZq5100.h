// The simulated ZQ5100 inside a device of a test's own: every call of the bus
// goes on to the simulated device unless the test's class overrides it (to
// hold an endpoint, count what arrives, or answer a request wrongly).
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "Platform/Usb/UsbFunction.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace UsbSim {

class WrappedZq5100 : public Usb::UsbFunction {
public:
    explicit WrappedZq5100(Zq5100Options options = {}) : inner(std::move(options)) {}
    ~WrappedZq5100() override { LeaveBus(); }

    Usb::UsbSpeed Speed() const override { return inner.Speed(); }
    Usb::ControlResponse Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override
    {
        return inner.Control(setup, data);
    }
    void StartOfFrame(uint32_t frame) override { inner.StartOfFrame(frame); }
    Usb::PacketResponse IsoIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<uint8_t> buffer) override
    {
        return inner.IsoIn(endpoint, frame, microframe, buffer);
    }
    USBD_STATUS IsoOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<const uint8_t> data) override
    {
        return inner.IsoOut(endpoint, frame, microframe, data);
    }
    Usb::PacketResponse BulkIn(uint8_t endpoint, std::span<uint8_t> buffer) override
    {
        return inner.BulkIn(endpoint, buffer);
    }
    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override
    {
        return inner.BulkOut(endpoint, data);
    }
    void BusReset() override { inner.BusReset(); }
    // The inner device reaches the bus through the wrapper's port (its data wakes the bus).
    void SetPort(Usb::UsbPort* port) override
    {
        UsbFunction::SetPort(port);
        inner.SetPort(port);
    }
    uint32_t CompletionDelayFrames(uint8_t endpoint) override { return inner.CompletionDelayFrames(endpoint); }
    bool TakeBadStartFrame(uint8_t endpoint) override { return inner.TakeBadStartFrame(endpoint); }

    SimulatedZq5100 inner;

protected:
    // The device leaves the bus. A derived class whose overrides the bus may
    // still be calling from its frame work calls this in its own destructor,
    // before its members go.
    void LeaveBus()
    {
        if (Usb::UsbPort* port = Port())
            port->Unplug();
    }
};

} // namespace UsbSim
