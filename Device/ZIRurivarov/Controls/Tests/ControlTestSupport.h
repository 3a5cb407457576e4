// Small builders for the standard controls' tests: children with layout rules of their own,
// a control put through the steps its creation runs after the children exist, and a listener
// that counts the notifications a control sends.
#pragma once

#include <map>
#include <string>

#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"

namespace HY::ControlTesting {

// A plain child placed at (x, y) of the parent's client area with an absolute size.
inline RCPtr<LControl> AddChild(const RCPtr<LControl>& parent, const char16_t* name, const RectD& r)
{
    RCPtr<LControl> child(new LControl(parent, name));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    layout->position[0].absOffset = r.x;
    layout->position[1].absOffset = r.y;
    layout->size[0].absOffset = r.width;
    layout->size[1].absOffset = r.height;
    child->SetLayoutDescriptor(layout);
    child->RecalculateBounds();
    return child;
}

// What the creation sequence does once the children exist.
template <class T>
RCPtr<T> Finish(const RCPtr<T>& control)
{
    control->Initialize();
    control->UpdateLayout();
    control->SetCreated(true);
    return control;
}

// Counts the notifications it is handed, by identifier, and keeps the last parameter.
class NotificationCounter : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const char16_t* id = n->GetID();
        ++counts[std::u16string(id)];
        lastParameter = n->GetParameter();
        return 0;
    }
    void Listen(LControl& sender, const char16_t* id) { sender.AddClient(RCPtr<LNotificationClient>(this), id); }
    int32_t Count(const char16_t* id) const
    {
        const auto found = counts.find(id);
        return found == counts.end() ? 0 : found->second;
    }

    std::map<std::u16string, int32_t> counts;
    ConstRCPtr<LRefCountedObject> lastParameter;
};

} // namespace HY::ControlTesting
