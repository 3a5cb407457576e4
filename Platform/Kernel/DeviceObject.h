// The kernel's device object, reduced to the fields drivers here touch.
// Layers that need more of it (USB, kernel streaming) keep their own data in
// the device extension rather than growing this structure.
#pragma once

#include "Platform/Base/BaseTypes.h"

struct DRIVER_OBJECT;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

struct DEVICE_OBJECT {
    SHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    PVOID DeviceExtension;
    CHAR StackSize;
};
using PDEVICE_OBJECT = DEVICE_OBJECT*;
