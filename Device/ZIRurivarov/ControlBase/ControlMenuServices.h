// What the control base needs of menus, popup menus and tooltips, which are built above it: a
// menu as far as its commands go, the popup control that shows one, the tooltip control, and the
// process-wide services that build a menu from item paths and create a control from the skin's
// descriptor of a name. Unless other services are installed, menus are menu descriptors
// (LMenuDescriptor, which is an IContextMenuDescriptor) and controls come from the current skin
// through the application's control factory, so a context menu pops up as the skin's
// "contextMenu" control, the popup menu.
#pragma once

#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LControl;

// A menu descriptor as the control that owns it sees it.
class IContextMenuDescriptor : public virtual LRefCountedObject {
public:
    // The notification ids of the leaf items, depth first in item order; sub-menu items are
    // walked, not listed.
    virtual void GetLeafCommands(std::vector<WideString>& out) const = 0;
};

// The popup menu control created from the skin's "contextMenu" descriptor.
class IContextMenuPopup {
public:
    virtual void SetCommandReceiver(const RCPtr<LNotificationReceiver>& receiver) = 0;
    virtual void SetMenuDescriptor(const RCPtr<IContextMenuDescriptor>& menu) = 0;
    virtual HRESULT ShowAtMouse() = 0;

protected:
    ~IContextMenuPopup() = default;
};

// The tooltip control created from the skin's "toolTip" descriptor.
class IToolTipControl {
public:
    virtual void Show() = 0;
    virtual void Hide() = 0;

protected:
    ~IToolTipControl() = default;
};

struct ControlMenuServices {
    // (dotted item path, label) pairs to one menu descriptor.
    using ItemPaths = std::vector<std::pair<WideString, WideString>>;
    RCPtr<IContextMenuDescriptor> (*createFromItemPaths)(const ItemPaths& items) = &CreateMenuFromItemPaths;
    // A control made from the current skin's control descriptor of that name, as a child of
    // parent; lastInLayoutOrder gives a copy of the descriptor the largest layout order first.
    // Empty when the skin has no such descriptor.
    RCPtr<LControl> (*createFromSkin)(const RCPtr<LControl>& parent, const char16_t* descriptorName,
                                      bool lastInLayoutOrder) = &CreateFromCurrentSkin;

    // createFromItemPaths as a menu descriptor built from the paths (LMenuDescriptor::
    // CreateFromItemPaths); a menu without items when every entry was dropped.
    static RCPtr<IContextMenuDescriptor> CreateMenuFromItemPaths(const ItemPaths& items);
    // createFromSkin through the application's control factory and its current skin (empty
    // without a factory).
    static RCPtr<LControl> CreateFromCurrentSkin(const RCPtr<LControl>& parent, const char16_t* descriptorName,
                                                 bool lastInLayoutOrder);

    static const ControlMenuServices& Get();
    // Replaces the services of the process; UI thread, before controls use them.
    static void Install(const ControlMenuServices& services);
};

} // namespace HY
