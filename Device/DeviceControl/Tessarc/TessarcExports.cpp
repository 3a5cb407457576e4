// The exported entry points of libTessarc.so: the 17 AADI_ functions of the
// device-control library and, apart from them, the test hooks. Every one hands
// over to the process-wide TessarcLibrary.
#include <cstdint>

#include "Device/DeviceControl/Tessarc/TessarcLibrary.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"

#define TESSARC_EXPORT extern "C" __attribute__((visibility("default")))

using HY::IVariant;
using HY::VariantBase;
using Tessarc::ParamDescriptor;
using Tessarc::RawNotificationCallback;
using Tessarc::TessarcLibrary;

TESSARC_EXPORT int32_t AADI_FindDevices(const GUID* filter, uint32_t filterCount, IVariant* devices)
{
    return TessarcLibrary::Instance().FindDevices(filter, filterCount, devices, false);
}

// The six options (full scan, and what to look for) do not change what a
// simulated network answers.
TESSARC_EXPORT int32_t AADI_FindRemoteDevices(const GUID* filter, uint32_t filterCount, IVariant* devices, int32_t,
                                              int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return TessarcLibrary::Instance().FindDevices(filter, filterCount, devices, true);
}

TESSARC_EXPORT int32_t AADI_ConnectDevice(const VariantBase* device, RawNotificationCallback callback, void* context)
{
    return TessarcLibrary::Instance().Connect(device, callback, context);
}

// Gives the number of local addresses and the first of them.
TESSARC_EXPORT int32_t AADI_GetLocalIPAddresses(int32_t, int32_t, int32_t* count, int32_t* first)
{
    return TessarcLibrary::Instance().GetLocalAddresses(count, first);
}

TESSARC_EXPORT int32_t AADI_GetLocalNetworkDevices(const GUID* filter, uint32_t filterCount, IVariant* devices)
{
    return TessarcLibrary::Instance().FindDevices(filter, filterCount, devices, true);
}

TESSARC_EXPORT int32_t AADI_RequestParamRanges(const VariantBase* device, const VariantBase* ranges)
{
    return TessarcLibrary::Instance().RequestRanges(device, ranges);
}

TESSARC_EXPORT int32_t AADI_RequestParamValues(const VariantBase* device, const VariantBase* descriptors)
{
    return TessarcLibrary::Instance().RequestValues(device, descriptors);
}

TESSARC_EXPORT int32_t AADI_GetParamRanges(const VariantBase* device, const VariantBase* ranges, VariantBase* values)
{
    return TessarcLibrary::Instance().GetRanges(device, ranges, values);
}

TESSARC_EXPORT int32_t AADI_GetParamValues(const VariantBase* device, const VariantBase* descriptors, VariantBase* values)
{
    return TessarcLibrary::Instance().GetValues(device, descriptors, values);
}

TESSARC_EXPORT int32_t AADI_GetParamValue(const VariantBase* device, const ParamDescriptor* descriptor, IVariant* value)
{
    return TessarcLibrary::Instance().GetValue(device, descriptor, value);
}

TESSARC_EXPORT int32_t AADI_SetParamValue(const VariantBase* device, const ParamDescriptor* descriptor,
                                          const IVariant* value)
{
    return TessarcLibrary::Instance().SetValue(device, descriptor, value);
}

TESSARC_EXPORT int32_t AADI_SetParamValues(const VariantBase* device, const VariantBase* values)
{
    return TessarcLibrary::Instance().SetValues(device, values);
}

TESSARC_EXPORT int32_t AADI_DisconnectDevice(const VariantBase* device)
{
    return TessarcLibrary::Instance().Disconnect(device);
}

// The answer is immediate: the flag and the time-out ask for no waiting here.
TESSARC_EXPORT int32_t AADI_IsDeviceConnected(const VariantBase* device, int32_t, int32_t)
{
    return TessarcLibrary::Instance().IsConnected(device);
}

TESSARC_EXPORT int32_t AADI_GetDeviceInfo(const VariantBase* device, uint8_t* info, int32_t)
{
    return TessarcLibrary::Instance().GetDeviceInfo(device, info);
}

// Gives the number of network devices known.
TESSARC_EXPORT int32_t AADI_GetLocalNetworkDeviceInfo(int32_t, int32_t, int32_t)
{
    return TessarcLibrary::Instance().NetworkDeviceCount();
}

TESSARC_EXPORT void AADI_ReleaseAll()
{
    TessarcLibrary::Instance().ReleaseAll();
}

TESSARC_EXPORT Tessarc::ITestControl* TessarcTestControl()
{
    return &TessarcLibrary::Instance();
}
