// The ZQ5100 an ASIO host plays through when no hardware is attached: the
// simulated device in loopback mode (what is played comes back on the inputs
// of the same number) on a simulated USB port, the kernel driver hosted in
// this process with its control filter published, and the unit entered in
// the device-control library and under the driver family's key, so that the
// ASIO driver finds and opens it. The device follows the project clock: real
// time in the program, virtual time in tests.
#pragma once

#include <memory>
#include <string>

namespace Quavix::Host {

class SimulatedRig {
public:
    SimulatedRig();
    ~SimulatedRig();
    SimulatedRig(const SimulatedRig&) = delete;
    SimulatedRig& operator=(const SimulatedRig&) = delete;

    // Plugs the device in and registers the unit; false with `error` set
    // when a step fails. The family's values ("DeviceInterfaceLib" and the
    // software folder) must be in the registry already.
    bool Start(std::string& error);
    // Takes the device away, as a user pulling the cable.
    void Unplug();
    // Why the driver cannot be reached any more, when that is known: with
    // the driver service chosen, that the service no longer answers, or that
    // the one answering started after the one the driver's files were opened
    // on. Empty while that one answers, and always with the driver in this
    // program.
    std::string DriverGone() const;
    // Whether what is played comes back on the inputs: the device of this
    // program loops back, and so does a driver service's started with
    // --loopback; another service's device makes its own input. Known once
    // Start has succeeded.
    bool LoopsBack() const;
    const std::string& ControlFilterPath() const { return controlFilterPath_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    std::string controlFilterPath_;
    bool loopsBack_ = true;
};

} // namespace Quavix::Host
