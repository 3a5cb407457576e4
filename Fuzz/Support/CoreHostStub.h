// A device host for a streaming core that fuzzers drive without a driver around it: a started
// device with one empty interface table and the internal clock.
#pragma once

#include "Device/Streaming/Core/UsbDeviceCore.h"

struct CoreHostStub final : CoreDeviceHost, UsbTransportOwner {
    const StreamingInterfaceTable* GetStreamingInterfaceTable(ULONG) override { return &table; }
    const StreamingInterfaceTable* GetEmptyInterfaceTable() override { return &table; }
    bool IsExternalClock() override { return false; }
    ULONG GetClockInfoFirst() override { return 0; }
    bool IsStarted() override { return true; }
    PIO_REMOVE_LOCK GetRemoveLock() override { return &removeLock; }
    PDEVICE_OBJECT GetDeviceObject() override { return &deviceObject; }
    PDEVICE_OBJECT GetNextLowerDevice() override { return &deviceObject; }
    StreamingInterfaceTable table{};
    IO_REMOVE_LOCK removeLock{};
    DEVICE_OBJECT deviceObject{};
};
