// Formats and requests from callers reaching an audio filter of the driver,
// loaded by the host on the simulated ZQ5100: data ranges offered for
// intersection, proposed formats, pin formats, and raw property requests.
// Every read must stay inside what the caller handed over.
//
// The first byte chooses the operation and its target:
//   op % 4 == 0: intersect the rest (a caller's data range) on a streaming pin,
//                with a buffer of (op >> 2) * 4 bytes
//   op % 4 == 1: propose the rest as a format for pin (op >> 2) % 4
//   op % 4 == 2: create a streaming pin with the rest as its format
//   op % 4 == 3: a property request: the next byte is the request's length,
//                then the request, then the data buffer
#include "Device/Streaming/Driver/DeviceContext.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Rig {
    Platform::RegistryScope registry;
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 device;
    Platform::Ks::DriverHost host{DriverEntry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100"};
    std::vector<PKSFILTER> filters;
};

Rig* rig = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rig = new Rig();
    PKSDEVICE device = nullptr;
    if (!rig->bus.Attach(rig->device) || !NT_SUCCESS(rig->host.Load()) ||
        !NT_SUCCESS(rig->host.PlugIn(rig->bus.DeviceObject(), u"USB\\VID_2B7A&PID_0001\\1", &device))) {
        std::fputs("AudioFormatFuzzer: the driver did not start on the simulated device\n", stderr);
        std::abort();
    }
    for (const auto& published : Platform::Ks::ListDeviceInterfaces(KSCATEGORY_AUDIO)) {
        PKSFILTER filter = nullptr;
        if (NT_SUCCESS(Platform::Ks::OpenFilter(published.SymbolicLink, &filter)))
            rig->filters.push_back(filter);
    }
    if (rig->filters.empty())
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t op = data[0];
    // Copies in buffers of exactly the input's size, so that any read past them is caught.
    std::vector<uint8_t> rest(data + 1, data + size);
    PKSFILTER filter = rig->filters[(op >> 4) % rig->filters.size()];
    switch (op % 4) {
    case 0: {
        std::vector<uint8_t> buffer((op >> 2) * 4);
        ULONG written = 0;
        if (Platform::Ks::IntersectDataRange(filter, 0, rest.data(), static_cast<ULONG>(rest.size()), buffer.data(),
                                             static_cast<ULONG>(buffer.size()), &written) != STATUS_BUFFER_OVERFLOW &&
            written > buffer.size())
            std::abort();
        break;
    }
    case 1: {
        KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT, KSPROPERTY_TYPE_SET}, ULONG(op >> 2) % 4, 0};
        std::vector<uint8_t> requestBytes(sizeof request);
        std::memcpy(requestBytes.data(), &request, sizeof request);
        ULONG returned = 0;
        Platform::Ks::PropertyRequest(filter, requestBytes, rest, &returned);
        break;
    }
    case 2: {
        PKSPIN pin = nullptr;
        if (NT_SUCCESS(Platform::Ks::CreatePin(filter, 0, rest.data(), static_cast<ULONG>(rest.size()), &pin)))
            Platform::Ks::ClosePin(pin);
        break;
    }
    default: {
        if (rest.empty())
            break;
        const size_t requestSize = std::min<size_t>(rest[0], rest.size() - 1);
        std::vector<uint8_t> request(rest.begin() + 1, rest.begin() + 1 + requestSize);
        std::vector<uint8_t> buffer(rest.begin() + 1 + requestSize, rest.end());
        ULONG returned = 0;
        // Only a size query reports more than the buffer holds.
        if (Platform::Ks::PropertyRequest(filter, request, buffer, &returned) != STATUS_BUFFER_OVERFLOW &&
            returned > buffer.size())
            std::abort();
        break;
    }
    }
    return 0;
}
