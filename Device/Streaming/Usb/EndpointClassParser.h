// Reads what the class-specific descriptors of a configuration say about one
// endpoint (format, rates, direction, role, MIDI jack names) and where the
// Audio Class 2 clock entities are. The descriptors come from the device:
// every read stays inside the configuration's wTotalLength and inside each
// descriptor's own bLength.
#pragma once

#include "Device/Streaming/Usb/UsbPipe.h"
#include "Platform/Usb/UsbDescriptors.h"

// Walks from interfaceDescriptor (inside configuration) to the endpoint at
// endpointIndex of that interface and fills info. bcdUsb is the device
// descriptor's: below 2.0 a streaming interface's second endpoint is its
// feedback endpoint; from 2.0 on the endpoint's usage bits say so.
// STATUS_UNSUCCESSFUL for an interface class other than audio, vendor or
// HID, class-specific interface descriptors outside a streaming interface,
// or fewer endpoints than asked for; info keeps what was parsed.
NTSTATUS ParseEndpointClass(PUSB_CONFIGURATION_DESCRIPTOR configuration, PUSB_INTERFACE_DESCRIPTOR interfaceDescriptor,
                            ULONG endpointIndex, USHORT bcdUsb, EndpointClassInfo* info);

struct AudioControlClocks {
    USHORT ClockSourceId = 0;   // first clock source, 0 when none
    bool ClockFixed = false;    // that source is an internal fixed clock
    USHORT ClockSelectorId = 0; // first clock selector, 0 when none
};

// The first clock source and clock selector of the Audio Class 2 control
// interface, within the control header's wTotalLength (which must itself
// lie within the configuration). All zero when there are none.
AudioControlClocks FindAudioControlClocks(PUSB_CONFIGURATION_DESCRIPTOR configuration);
