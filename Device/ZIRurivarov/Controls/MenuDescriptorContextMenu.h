// A menu descriptor handed to the control base as a context menu. The control base knows a
// context menu only as its leaf commands (IContextMenuDescriptor); the popup menus read the
// LMenuDescriptor behind it. Text boxes and the FIFO text panel build their menus this way.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/ControlBase/ControlMenuServices.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

namespace HY {

class MenuDescriptorContextMenu : public IContextMenuDescriptor {
public:
    explicit MenuDescriptorContextMenu(const RCPtr<LMenuDescriptor>& menu) : menu_(menu) {}

    void GetLeafCommands(std::vector<WideString>& out) const override { Collect(*menu_, out); }
    const RCPtr<LMenuDescriptor>& GetMenu() const { return menu_; }

private:
    static void Collect(const LMenuDescriptor& menu, std::vector<WideString>& out)
    {
        for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
            const LMenuItemDescriptor& item = *menu.GetItem(i);
            if (item.GetItemCount() != 0)
                Collect(item, out);
            else if (!item.notificationId.IsEmpty())
                out.push_back(item.notificationId);
        }
    }

    RCPtr<LMenuDescriptor> menu_;
};

} // namespace HY
