// TessarcInterface: the binding of the device-control library ("Tessarc.dll",
// here libTessarc.so). It loads the library, binds its 17 "AADI_" entry points
// and forwards every call unchanged; a missing library or entry point makes
// the call return -1 (false for IsDeviceConnected) without calling anything.
//
// The control panel uses it under HY with a wide library path; the ASIO driver
// compiles the same source under AADI (ZQ_VARIANT_NAMESPACE=AADI, with
// ZQ_TESSARC_NARROW_PATH), where the path is narrow text and the default is
// the host program's folder. Values cross as the variants of that namespace.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/ParamLists.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantBase.h"
#include "Platform/Base/Guid.h"
#include "Platform/Loader/Loader.h"

namespace ZQ_VARIANT_NAMESPACE {

// What the library calls with the values it reports: the context given at
// connection, the device they come from, and a parameter-values list. The
// panel does not look at the device; the ASIO driver compares it with its own.
using TessarcNotificationCallback = void (*)(void* context, const VariantBase* device, VariantBase* values);

// Signatures of the entry points, in binding order.
namespace TessarcEntryPoint {
using FindDevices = int32_t (*)(const GUID* filter, uint32_t filterCount, IVariant* devices);
using FindRemoteDevices = int32_t (*)(const GUID* filter, uint32_t filterCount, IVariant* devices, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t);
using ConnectDevice = int32_t (*)(const VariantBase* device, TessarcNotificationCallback callback, void* context);
using GetLocalIPAddresses = int32_t (*)(int32_t, int32_t, int32_t* count, int32_t* first);
using GetLocalNetworkDevices = FindDevices;
using RequestParamRanges = int32_t (*)(const VariantBase* device, const VariantBase* ranges);
using RequestParamValues = int32_t (*)(const VariantBase* device, const VariantBase* descriptors);
using GetParamRanges = int32_t (*)(const VariantBase* device, const VariantBase* ranges, VariantBase* values);
using GetParamValues = int32_t (*)(const VariantBase* device, const VariantBase* descriptors, VariantBase* values);
using GetParamValue = int32_t (*)(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                  IVariant* value);
using SetParamValue = int32_t (*)(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                  const IVariant* value);
using SetParamValues = int32_t (*)(const VariantBase* device, const VariantBase* values);
using DisconnectDevice = int32_t (*)(const VariantBase* device);
using IsDeviceConnected = int32_t (*)(const VariantBase* device, int32_t flag, int32_t timeoutMs);
using GetDeviceInfo = int32_t (*)(const VariantBase* device, uint8_t* info, int32_t);
using GetLocalNetworkDeviceInfo = int32_t (*)(int32_t, int32_t, int32_t);
using ReleaseAll = void (*)();
} // namespace TessarcEntryPoint

// Size of the device information block of GetDeviceInfo.
inline constexpr uint32_t kTessarcDeviceInfoSize = 256;

#ifdef ZQ_TESSARC_NARROW_PATH
using TessarcPathChar = char;
#else
using TessarcPathChar = char16_t;
#endif

class TessarcInterface {
public:
    // Binds the library at `path`, or "Tessarc.dll" in the program's folder
    // for null. Never fails: an unloadable library leaves every call at -1.
    explicit TessarcInterface(const TessarcPathChar* path = nullptr);
    TessarcInterface(const TessarcInterface&) = delete;
    TessarcInterface& operator=(const TessarcInterface&) = delete;

    // slot 0: the last instance alive calls AADI_ReleaseAll; every instance
    // frees the module it loaded.
    virtual ~TessarcInterface();
    // slots 1-17
    virtual int32_t FindDevices(const GUID* filter, uint32_t filterCount, IVariant* devices);
    virtual int32_t FindRemoteDevices(const GUID* filter, uint32_t filterCount, IVariant* devices, int32_t a, int32_t b,
                                      int32_t c, int32_t d, int32_t e, int32_t f);
    virtual int32_t GetLocalIPAddresses(int32_t a, int32_t b, int32_t* count, int32_t* first);
    virtual int32_t GetLocalNetworkDevices(const GUID* filter, uint32_t filterCount, IVariant* devices);
    virtual int32_t ConnectDevice(const VariantBase* device, TessarcNotificationCallback callback, void* context);
    virtual int32_t RequestParamRanges(const VariantBase* device, const VariantBase* ranges);
    virtual int32_t RequestParamValues(const VariantBase* device, const VariantBase* descriptors);
    // Requests one parameter: a descriptor list of this one record.
    virtual int32_t RequestParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor);
    virtual int32_t GetParamRanges(const VariantBase* device, const VariantBase* ranges, VariantBase* values);
    virtual int32_t GetParamValues(const VariantBase* device, const VariantBase* descriptors, VariantBase* values);
    virtual int32_t GetParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                  IVariant* value);
    virtual int32_t SetParamValue(const VariantBase* device, const ParamDescriptorT<VariantBase>* descriptor,
                                  const IVariant* value);
    virtual int32_t SetParamValues(const VariantBase* device, const VariantBase* values);
    virtual bool IsDeviceConnected(const VariantBase* device, int32_t flag, int32_t timeoutMs);
    virtual int32_t DisconnectDevice(const VariantBase* device);
    virtual int32_t GetDeviceInfo(const VariantBase* device, uint8_t* info, int32_t reserved);
    virtual int32_t GetLocalNetworkDeviceInfo(int32_t a, int32_t b, int32_t c);

    bool IsLoaded() const noexcept { return module_ != nullptr; }
    // Why the library did not load, in the loader's words (its file and the reason); empty
    // when it loaded.
    const std::string& GetLoadProblem() const noexcept { return loadProblem_; }
    // Interface objects alive in this process.
    static int32_t LiveInstances() noexcept { return liveInstances_.load(); }

    // The entry point names, in binding order.
    static constexpr const char* kEntryPointNames[17] = {
        "AADI_FindDevices",          "AADI_FindRemoteDevices",  "AADI_ConnectDevice",
        "AADI_GetLocalIPAddresses",  "AADI_GetLocalNetworkDevices", "AADI_RequestParamRanges",
        "AADI_RequestParamValues",   "AADI_GetParamRanges",     "AADI_GetParamValues",
        "AADI_GetParamValue",        "AADI_SetParamValue",      "AADI_SetParamValues",
        "AADI_DisconnectDevice",     "AADI_IsDeviceConnected",  "AADI_GetDeviceInfo",
        "AADI_GetLocalNetworkDeviceInfo", "AADI_ReleaseAll",
    };

private:
    HMODULE module_ = nullptr;
    std::string loadProblem_;
    TessarcEntryPoint::FindDevices findDevices_ = nullptr;
    TessarcEntryPoint::FindRemoteDevices findRemoteDevices_ = nullptr;
    TessarcEntryPoint::ConnectDevice connectDevice_ = nullptr;
    TessarcEntryPoint::GetLocalIPAddresses getLocalIPAddresses_ = nullptr;
    TessarcEntryPoint::GetLocalNetworkDevices getLocalNetworkDevices_ = nullptr;
    TessarcEntryPoint::RequestParamRanges requestParamRanges_ = nullptr;
    TessarcEntryPoint::RequestParamValues requestParamValues_ = nullptr;
    TessarcEntryPoint::GetParamRanges getParamRanges_ = nullptr;
    TessarcEntryPoint::GetParamValues getParamValues_ = nullptr;
    TessarcEntryPoint::GetParamValue getParamValue_ = nullptr;
    TessarcEntryPoint::SetParamValue setParamValue_ = nullptr;
    TessarcEntryPoint::SetParamValues setParamValues_ = nullptr;
    TessarcEntryPoint::DisconnectDevice disconnectDevice_ = nullptr;
    TessarcEntryPoint::IsDeviceConnected isDeviceConnected_ = nullptr;
    TessarcEntryPoint::GetDeviceInfo getDeviceInfo_ = nullptr;
    TessarcEntryPoint::GetLocalNetworkDeviceInfo getLocalNetworkDeviceInfo_ = nullptr;
    TessarcEntryPoint::ReleaseAll releaseAll_ = nullptr;

    // Counted atomically: instances are made and destroyed on several threads
    // (host calls, constructors of driver objects).
    static inline std::atomic<int32_t> liveInstances_{0};
};

} // namespace ZQ_VARIANT_NAMESPACE
