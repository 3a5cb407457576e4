// The device module and its four parameter modules: versions (2 IDs), driver
// standard properties (7), audio status (2) and hardware configuration (1),
// twelve parameters in one block starting at the root's first ID.
#pragma once

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleInterface.h"

namespace HY {

// Like the other three leaf modules, it has a protected constructor, so outside code can obtain
// one only through Create, as a counted pointer.
class LVersions : public IVersions {
public:
    static RCPtr<LVersions> Create();

protected:
    LVersions();
    void BuildDefault(VariantFast& out, int32_t index) override;
};

class LDriverStandardProperties : public IDriverStandardProperties {
public:
    static RCPtr<LDriverStandardProperties> Create();

protected:
    LDriverStandardProperties();
    void BuildDefault(VariantFast& out, int32_t index) override;
};

class LAudioStatus : public IAudioStatus {
public:
    static RCPtr<LAudioStatus> Create();

protected:
    LAudioStatus();
    void BuildDefault(VariantFast& out, int32_t index) override;
};

class LHardwareConfig : public IHardwareConfig {
public:
    static RCPtr<LHardwareConfig> Create();

protected:
    LHardwareConfig();
    void BuildDefault(VariantFast& out, int32_t index) override;
};

// Positions of the leaf blocks inside the tree's twelve IDs.
inline constexpr int32_t kVersionsOffset = 0;
// An offset is the previous one plus the size of the module before it: 0 + 2 = 2, 2 + 7 = 9, 9 + 2
// = 11, and 11 + 1 gives the total of 12. With a first ID of 100, audio status would begin at 109.
// A parameter added to one module shifts the later offsets and the total, which must be changed by
// hand.
inline constexpr int32_t kDriverStandardPropertiesOffset = 2;
inline constexpr int32_t kAudioStatusOffset = 9;
inline constexpr int32_t kHardwareConfigOffset = 11;
inline constexpr int32_t kDeviceParamCount = 12;

class IDevice : public LParameterizedModule {
public:
    void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags) override;
    RCPtr<LParameterizedModule> FindParamModule(int32_t id) override;
    void BroadcastHookA() override;
    void BroadcastHookB() override;
    // These four getters return interface types, so callers need not know the concrete modules.
    virtual RCPtr<IVersions> GetVersions() = 0;
    virtual RCPtr<IDriverStandardProperties> GetDriverStandardProperties() = 0;
    virtual RCPtr<IAudioStatus> GetAudioStatus() = 0;
    virtual RCPtr<IHardwareConfig> GetHardwareConfig() = 0;

protected:
    IDevice() : LParameterizedModule(0) {}
};

class LDevice : public IDevice {
public:
    static RCPtr<LDevice> Create();
    // Goes through the raw pointer to turn the concrete module type into its interface.
    RCPtr<IVersions> GetVersions() override { return RCPtr<IVersions>(versions_.Get()); }
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() override
    {
        return RCPtr<IDriverStandardProperties>(driverStandardProperties_.Get());
    }
    RCPtr<IAudioStatus> GetAudioStatus() override { return RCPtr<IAudioStatus>(audioStatus_.Get()); }
    RCPtr<IHardwareConfig> GetHardwareConfig() override { return RCPtr<IHardwareConfig>(hardwareConfig_.Get()); }
    void SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags) override;
    // Setting and getting both pass the whole request to inherited helpers and return their result
    // unchanged; this class declares no parameter values of its own.
    int32_t SetParamValue(const ParamDescriptor& descriptor, const VariantFast& value, bool local) override
    {
        return ForwardSetHoldingParent(descriptor, value, local);
    }
    int32_t GetParamValue(VariantFast& out, const ParamDescriptor& descriptor) override
    {
        return ForwardGetHoldingParent(out, descriptor);
    }
    // Kept apart from the constructor, where a call would not reach an override in a derived
    // class.
    virtual void CreateModules();

protected:
    LDevice() = default;

private:
    // Members are destroyed in reverse order, so the hardware configuration reference is dropped
    // first and the versions reference last.
    RCPtr<LVersions> versions_;
    RCPtr<LDriverStandardProperties> driverStandardProperties_;
    RCPtr<LAudioStatus> audioStatus_;
    RCPtr<LHardwareConfig> hardwareConfig_;
};

} // namespace HY
