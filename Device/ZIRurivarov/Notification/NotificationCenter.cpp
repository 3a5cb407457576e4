#include "Device/ZIRurivarov/Notification/NotificationCenter.h"

namespace HY {

void LNotificationCenter::BindToItself()
{
    SetDistributor(NotificationDistributorRCPtr(this), true);
}

HRESULT LNotificationCenter::ReleaseInternalReferences()
{
    DetachAllClients();
    Detach();
    return GetInternalRefCount() == 0 && GetRefCount() == 1 ? S_OK : E_FAIL;
}

const RCPtr<LNotificationCenterManager>& LNotificationCenterManager::GetInstance()
{
    // Never destroyed: centers may be used by static objects during exit.
    static const RCPtr<LNotificationCenterManager>& instance =
        *new RCPtr<LNotificationCenterManager>(new LNotificationCenterManager);
    return instance;
}

RCPtr<LNotificationCenter> LNotificationCenterManager::GetNotificationCenter(const WideString& key)
{
    if (key.IsEmpty())
        return nullptr;
    for (uint32_t i = 0; i < centers_.GetCount(); ++i) {
        const RCPtr<LNotificationCenter>& center = centers_.GetAt(i);
        const WideString& name = center->GetName();
        if (name.GetBuffer() == key.GetBuffer() || name == key)
            return center;
    }
    RCPtr<LNotificationCenter> center(new LNotificationCenter(key));
    center->BindToItself();
    centers_.Add(center);
    return center;
}

bool LNotificationCenterManager::ProcessQueues(bool sendIdle)
{
    bool queued = false;
    for (int32_t i = static_cast<int32_t>(centers_.GetCount()) - 1; i >= 0; --i) {
        const RCPtr<LNotificationCenter> center = centers_.GetAt(static_cast<uint32_t>(i));
        center->DrainQueue(sendIdle);
        queued = center->GetCount() > 0 || queued;
    }
    return queued;
}

} // namespace HY
