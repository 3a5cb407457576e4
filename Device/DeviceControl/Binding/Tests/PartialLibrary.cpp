// A stand-in library for the binding tests: it exports 16 of the 17 entry
// points (not AADI_GetDeviceInfo), each answering its own position in the
// binding order plus 100, so a test sees which name every wrapper reached.
// AADI_ReleaseAll counts its calls in a counter the test hands over, since
// the library itself is gone when the count matters.
#include <cstdint>

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int* gReleaseCounter = nullptr;
} // namespace

PROBE_EXPORT void ProbeSetReleaseCounter(int* counter)
{
    gReleaseCounter = counter;
}

PROBE_EXPORT int32_t AADI_FindDevices(const void*, uint32_t, void*) { return 100; }
PROBE_EXPORT int32_t AADI_FindRemoteDevices(const void*, uint32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                            int32_t)
{
    return 101;
}
PROBE_EXPORT int32_t AADI_ConnectDevice(const void*, void*, void*) { return 102; }
PROBE_EXPORT int32_t AADI_GetLocalIPAddresses(int32_t, int32_t, int32_t* count, int32_t* first)
{
    *count = 1;
    *first = 2;
    return 103;
}
PROBE_EXPORT int32_t AADI_GetLocalNetworkDevices(const void*, uint32_t, void*) { return 104; }
PROBE_EXPORT int32_t AADI_RequestParamRanges(const void*, const void*) { return 105; }
// The descriptor list of a single request arrives as a list of one descriptor.
PROBE_EXPORT int32_t AADI_RequestParamValues(const void*, const void*) { return 106; }
PROBE_EXPORT int32_t AADI_GetParamRanges(const void*, const void*, void*) { return 107; }
PROBE_EXPORT int32_t AADI_GetParamValues(const void*, const void*, void*) { return 108; }
PROBE_EXPORT int32_t AADI_GetParamValue(const void*, const void*, void*) { return 109; }
PROBE_EXPORT int32_t AADI_SetParamValue(const void*, const void*, const void*) { return 110; }
PROBE_EXPORT int32_t AADI_SetParamValues(const void*, const void*) { return 111; }
PROBE_EXPORT int32_t AADI_DisconnectDevice(const void*) { return 112; }
// Connected (0) only for a flag of 1.
PROBE_EXPORT int32_t AADI_IsDeviceConnected(const void*, int32_t flag, int32_t) { return flag == 1 ? 0 : 113; }
PROBE_EXPORT int32_t AADI_GetLocalNetworkDeviceInfo(int32_t, int32_t, int32_t) { return 115; }
PROBE_EXPORT void AADI_ReleaseAll()
{
    if (gReleaseCounter != nullptr)
        ++*gReleaseCounter;
}
