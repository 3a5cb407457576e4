// The USBD helper routines a client driver links against: finding interface
// descriptors inside a configuration block and building the select-
// configuration request for a list of interfaces.
#pragma once

#include "Platform/Usb/Urb.h"

// Wildcard for the numeric filters of USBD_ParseConfigurationDescriptorEx.
constexpr LONG USBD_PARSE_ANY = -1;

// Finds the first interface descriptor at or after startPosition, within the
// configuration's wTotalLength, that matches every filter that is not -1.
// The walk stops at a descriptor whose bLength is below 2 or runs past the
// block, so a malformed block can end the search early but never overrun it.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol);

// Finds the next descriptor of descriptorType at or after startPosition
// inside the buffer [descriptorBuffer, descriptorBuffer + totalLength).
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType);

// Allocates a select-configuration URB (free it with ExFreePool) with one
// interface information block per list entry, up to the first entry whose
// InterfaceDescriptor is null; each entry's Interface is pointed at its
// block. Returns null when the list is empty or allocation fails.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList);
