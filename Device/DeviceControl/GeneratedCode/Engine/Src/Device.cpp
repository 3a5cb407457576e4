/*
 * Places up to four leaf modules side by side in one block of parameter IDs and finds the module
 * an ID belongs to. SetFirstParamID hands each module the block's first ID plus that module's
 * fixed offset, and FindParamModule reverses this by comparing an ID's distance from the first ID
 * with the same offsets. The broadcast hooks visit the modules in block order. LDevice creates its
 * modules before anyone can number it, because a module missing at numbering time is skipped.
 */
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"

#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"

namespace HY {

// A device may leave a module out (the panel's mirror of the device holds only
// the modules its views show): a missing module is skipped, and its IDs belong
// to no module.
void IDevice::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    LParameterizedModule::SetFirstParamID(parent, first, flags);
    if (const auto versions = GetVersions())
        versions->SetFirstParamID(this, first + kVersionsOffset, 0);
    if (const auto properties = GetDriverStandardProperties())
        properties->SetFirstParamID(this, first + kDriverStandardPropertiesOffset, 0);
    if (const auto status = GetAudioStatus())
        status->SetFirstParamID(this, first + kAudioStatusOffset, 0);
    if (const auto hardware = GetHardwareConfig())
        hardware->SetFirstParamID(this, first + kHardwareConfigOffset, 0);
}

namespace {

template <class Module>
RCPtr<LParameterizedModule> FindIn(const RCPtr<Module>& module, int32_t id)
{
    return module ? module->FindParamModule(id) : RCPtr<LParameterizedModule>();
}

template <class Module>
void BroadcastTo(const RCPtr<Module>& module, void (LParameterizedModule::*hook)())
{
    if (module)
        (module.Get()->*hook)();
}

} // namespace

RCPtr<LParameterizedModule> IDevice::FindParamModule(int32_t id)
{
    // Unsigned arithmetic turns an ID below the block into a huge index, so it fails every range
    // test and ends in nullptr. With a first ID of 100, ID 99 gives 0xFFFFFFFF. The tests below
    // name only upper bounds and so depend on the offsets rising in this order.
    const uint32_t index = static_cast<uint32_t>(id) - static_cast<uint32_t>(GetFirstParamID());
    if (index < kDriverStandardPropertiesOffset)
        return FindIn(GetVersions(), id);
    if (index < kAudioStatusOffset)
        return FindIn(GetDriverStandardProperties(), id);
    if (index < kHardwareConfigOffset)
        return FindIn(GetAudioStatus(), id);
    if (index < kDeviceParamCount)
        return FindIn(GetHardwareConfig(), id);
    return nullptr;
}

void IDevice::BroadcastHookA()
{
    BroadcastTo(GetVersions(), &LParameterizedModule::BroadcastHookA);
    BroadcastTo(GetDriverStandardProperties(), &LParameterizedModule::BroadcastHookA);
    BroadcastTo(GetAudioStatus(), &LParameterizedModule::BroadcastHookA);
    BroadcastTo(GetHardwareConfig(), &LParameterizedModule::BroadcastHookA);
}

void IDevice::BroadcastHookB()
{
    BroadcastTo(GetVersions(), &LParameterizedModule::BroadcastHookB);
    BroadcastTo(GetDriverStandardProperties(), &LParameterizedModule::BroadcastHookB);
    BroadcastTo(GetAudioStatus(), &LParameterizedModule::BroadcastHookB);
    BroadcastTo(GetHardwareConfig(), &LParameterizedModule::BroadcastHookB);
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
    // The device must start at the same ID as the top of its tree. The check follows the base call
    // because GetTop needs the parent link; by then the modules are already numbered, so the
    // exception does not undo that.
    if (GetFirstParamID() - GetTop()->GetFirstParamID() != 0)
        ThrowError<std::logic_error>({"Invalid FirstParamID"});
}

} // namespace HY
