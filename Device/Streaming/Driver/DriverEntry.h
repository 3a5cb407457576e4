// The driver's entry and its device dispatch: the driver registers one device
// descriptor whose plug-and-play and power entries forward to the device
// context, and keeps the kernel-streaming library's unload routine behind
// its own.
#pragma once

#include "Platform/KS/KsHost.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// The descriptor every device of the driver gets.
const KSDEVICE_DESCRIPTOR& DriverDeviceDescriptor();
