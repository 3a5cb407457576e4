#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

namespace HY {

void IDevice::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    LParameterizedModule::SetFirstParamID(parent, first, flags);
    GetVersions()->SetFirstParamID(this, first + kVersionsOffset, 0);
    GetDriverStandardProperties()->SetFirstParamID(this, first + kDriverStandardPropertiesOffset, 0);
    GetAudioStatus()->SetFirstParamID(this, first + kAudioStatusOffset, 0);
    GetHardwareConfig()->SetFirstParamID(this, first + kHardwareConfigOffset, 0);
}

RCPtr<LParameterizedModule> IDevice::FindParamModule(int32_t id)
{
    const uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(GetFirstParamID());
    if (index < kDriverStandardPropertiesOffset)
        return GetVersions()->FindParamModule(id);
    if (index < kAudioStatusOffset)
        return GetDriverStandardProperties()->FindParamModule(id);
    if (index < kHardwareConfigOffset)
        return GetAudioStatus()->FindParamModule(id);
    if (index < kDeviceParamCount)
        return GetHardwareConfig()->FindParamModule(id);
    return nullptr;
}

void IDevice::BroadcastHookA()
{
    GetVersions()->BroadcastHookA();
    GetDriverStandardProperties()->BroadcastHookA();
    GetAudioStatus()->BroadcastHookA();
    GetHardwareConfig()->BroadcastHookA();
}

void IDevice::BroadcastHookB()
{
    GetVersions()->BroadcastHookB();
    GetDriverStandardProperties()->BroadcastHookB();
    GetAudioStatus()->BroadcastHookB();
    GetHardwareConfig()->BroadcastHookB();
}

RCPtr<LDevice> LDevice::Create()
{
    RCPtr<LDevice> device(new LDevice());
    device->CreateModules();
    return device;
}

void LDevice::CreateModules()
{
    versions_ = LVersions::Create();
    driverStandardProperties_ = LDriverStandardProperties::Create();
    audioStatus_ = LAudioStatus::Create();
    hardwareConfig_ = LHardwareConfig::Create();
}

void LDevice::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    IDevice::SetFirstParamID(parent, first, flags);
    if (GetFirstParamID() - GetTop()->GetFirstParamID() != 0)
        ThrowModuleLogicError("Invalid FirstParamID", "HY::LDevice::SetFirstParamID",
                              "Device\\DeviceControl\\GeneratedCode\\Engine\\Src\\Device", 79);
}

} // namespace HY
