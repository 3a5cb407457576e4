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

namespace {

// The slot itself is never destroyed, so that a static object that asks for
// a center during exit finds an empty slot rather than a destroyed one.
RCPtr<LNotificationCenterManager>& Instance()
{
    static RCPtr<LNotificationCenterManager>& instance = *new RCPtr<LNotificationCenterManager>;
    return instance;
}

} // namespace

const RCPtr<LNotificationCenterManager>& LNotificationCenterManager::GetInstance()
{
    RCPtr<LNotificationCenterManager>& instance = Instance();
    if (!instance)
        instance = RCPtr<LNotificationCenterManager>(new LNotificationCenterManager);
    return instance;
}

void LNotificationCenterManager::ReleaseInstance()
{
    // Taken out of the slot first: the centers' clients, asked to leave while
    // the manager goes, find the slot already empty.
    RCPtr<LNotificationCenterManager> released = std::move(Instance());
    Instance() = nullptr;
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
    // A handler may release the manager; it goes when this drain is over.
    const RCPtr<LNotificationCenterManager> self(this);
    bool queued = false;
    for (int32_t i = static_cast<int32_t>(centers_.GetCount()) - 1; i >= 0; --i) {
        const RCPtr<LNotificationCenter> center = centers_.GetAt(static_cast<uint32_t>(i));
        center->DrainQueue(sendIdle);
        queued = center->GetCount() > 0 || queued;
    }
    return queued;
}

} // namespace HY
