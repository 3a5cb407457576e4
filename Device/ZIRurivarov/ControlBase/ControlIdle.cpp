// Services a control offers on top of its input: counted requests for the root window's idle
// notification (which steps auto-scrolls, flings, size animations and pending closes), context
// menus from a menu descriptor or the string table with their hot-key routing, tooltips, and
// detaching a control from input.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

namespace HY {

namespace {

ControlMenuServices& MenuServices()
{
    static ControlMenuServices services;
    return services;
}

std::u16string_view IdleText(const WideString& text)
{
    return std::u16string_view(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

// The hot-key manager that binds the command: the root window's first, then the application's.
RCPtr<LGlobalHotKeyManager> ManagerBinding(const LControl& control, const WideString& command)
{
    if (LRootWindow* root = control.GetRootWindow(); root != nullptr && root->GetHotKeys() &&
                                                     root->GetHotKeys()->GetKeyCode(command) != 0)
        return root->GetHotKeys();
    if (LFrameworkApp* app = LFrameworkApp::GetApplication(); app != nullptr && app->hotKeys &&
                                                              app->hotKeys->GetKeyCode(command) != 0)
        return app->hotKeys;
    return nullptr;
}

} // namespace

RCPtr<LControl> ControlMenuServices::CreateFromCurrentSkin(const RCPtr<LControl>& parent, const char16_t* descriptorName,
                                                           bool lastInLayoutOrder)
{
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (!factory)
        return nullptr;
    RCPtr<LControlDescriptor> descriptor = factory->FindControlDescriptor(WideString(descriptorName));
    if (!descriptor)
        return nullptr;
    if (lastInLayoutOrder) {
        // The copy shares its layout with the skin's descriptor: it takes its own before it moves
        // to the end, so that the skin and later copies keep their place.
        descriptor = descriptor->Clone(WideString());
        if (const RCPtr<LLayoutDescriptor>& layout = descriptor->TakeOwnLayout())
            layout->lOrder = INT_MAX;
    }
    RCPtr<LControl> control;
    factory->CreateControl(control, descriptor, parent);
    return control;
}

RCPtr<IContextMenuDescriptor> ControlMenuServices::CreateMenuFromItemPaths(const ItemPaths& items)
{
    LMenuDescriptor::EntryList entries;
    for (const auto& [path, label] : items)
        entries.Add({path, label});
    // A menu whose entries were all dropped is still its group's menu: the descriptors line up
    // with the groups.
    const RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromItemPaths(entries);
    return RCPtr<IContextMenuDescriptor>(menu.Get());
}

const ControlMenuServices& ControlMenuServices::Get()
{
    return MenuServices();
}

void ControlMenuServices::Install(const ControlMenuServices& services)
{
    MenuServices() = services;
}

// --- idle requests --------------------------------------------------------------------------

HRESULT LControl::AddIdleRequest()
{
    if (idleRequests_++ != 0)
        return 0;
    // Without a window (or before it has its root control) RegisterIdleRequests registers later.
    LRootWindow* root = GetRootWindow();
    if (root == nullptr || !root->GetRootControl())
        return 0;
    const NotificationDistributorRCPtr distributor(root);
    const HRESULT result = GetHandlerTable()->RegisterForNotification(&LControl::OnIdleNotification, distributor, u"NID_IDLE");
    if (result < 0) {
        idleRequests_ = 0;
        return result;
    }
    RememberIdleRegistration(distributor);
    return 0;
}

int32_t LControl::RemoveIdleRequest()
{
    // Owners balance their requests; an extra release must not leave a count below 0 that
    // would keep the next request from registering.
    if (idleRequests_ == 0)
        return 0;
    if (--idleRequests_ != 0)
        return idleRequests_;
    if (const NotificationDistributorRCPtr distributor = ForgetIdleRegistration())
        RemoveNotificationHandler(distributor, u"NID_IDLE");
    return 0;
}

void LControl::RegisterIdleRequests()
{
    if (idleRequests_ > 0 && !idleRegistration_) {
        LRootWindow* root = GetRootWindow();
        if (root != nullptr && root->GetRootControl()) {
            const NotificationDistributorRCPtr distributor(root);
            if (GetHandlerTable()->RegisterForNotification(&LControl::OnIdleNotification, distributor, u"NID_IDLE") < 0)
                idleRequests_ = 0;
            else
                RememberIdleRegistration(distributor);
        }
    }
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        RCPtr<LControl> child = children_[i];
        child->RegisterIdleRequests();
    }
}

void LControl::DropIdleRegistrations()
{
    if (const NotificationDistributorRCPtr distributor = ForgetIdleRegistration())
        RemoveNotificationHandler(distributor, u"NID_IDLE");
    for (uint32_t i = children_.GetCount(); i-- > 0;) {
        RCPtr<LControl> child = children_[i];
        child->DropIdleRegistrations();
    }
}

void LControl::RememberIdleRegistration(const NotificationDistributorRCPtr& distributor)
{
    ForgetIdleRegistration();
    // Taken before it is counted.
    idleRegistration_ = distributor;
    idleRegistration_->AddInternalReference();
}

NotificationDistributorRCPtr LControl::ForgetIdleRegistration()
{
    // Uncounted before the caller gives it back.
    NotificationDistributorRCPtr distributor = std::move(idleRegistration_);
    if (distributor)
        distributor->DropInternalReference();
    return distributor;
}

NHRESULT LControl::OnIdleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    if (idleRequests_ == 0)
        return 0;
    RCPtr<LControl> self(this);
    for (int axis = 0; axis < 2; ++axis) {
        if (autoScroll_[static_cast<size_t>(axis)].running)
            StepAutoScroll(axis);
    }
    StepSizeAnimations();
    ProcessPendingCloses();
    if (idleRequests_ > 0)
        OnIdle();
    return 0;
}

// --- detach ---------------------------------------------------------------------------------

HRESULT LControl::Detach()
{
    RCPtr<LControl> self(this);
    // A closing top-level control reaches every descendant through CloseChildren, the last
    // child first; each closes what it owns. The tree leaves its window: the window calls none
    // of its controls again.
    if (parent_ == nullptr) {
        CloseChildren();
        for (uint32_t i = children_.GetCount(); i-- > 0;) {
            RCPtr<LControl> child = children_[i];
            child->DropIdleRegistrations();
        }
    }
    SetVisible(false);
    SetClip(true);
    if (IsPressed())
        OnCaptureLost();
    ShowToolTip(false);
    ProcessPendingCloses();
    StopAutoScroll(0);
    StopAutoScroll(1);
    while (idleRequests_ > 0)
        RemoveIdleRequest();
    if (parent_ != nullptr)
        return SetParent(nullptr);
    rootWindow_ = nullptr;
    return 0;
}

// --- context menus --------------------------------------------------------------------------

void LControl::SetContextMenu(const RCPtr<IContextMenuDescriptor>& menu)
{
    if (contextMenu_)
        RegisterContextMenuCommands(contextMenu_, false);
    contextMenu_ = menu;
    if (menu)
        RegisterContextMenuCommands(menu, true);
}

HRESULT LControl::SetContextMenuReceiver(const RCPtr<LNotificationReceiver>& receiver)
{
    contextMenuReceiver_ = receiver;
    return 0;
}

void LControl::RegisterContextMenuCommands(const RCPtr<IContextMenuDescriptor>& menu, bool doRegister)
{
    if (!menu)
        return;
    std::vector<WideString> commands;
    menu->GetLeafCommands(commands);
    for (const WideString& command : commands) {
        if (command.IsEmpty() || !ManagerBinding(*this, command))
            continue;
        if (doRegister)
            GetHandlerTable()->RegisterForDirectNotification(&LControl::ForwardMenuCommand, command.GetBuffer());
        else if (handlers_)
            handlers_->UnregisterForNotification(nullptr, command.GetBuffer());
    }
}

NHRESULT LControl::ForwardMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& notification)
{
    if (!notification)
        return 1;
    const WideString command = LNotification::GetIDText(notification->GetID());
    RCPtr<LGlobalHotKeyManager> manager = ManagerBinding(*this, command);
    if (!manager) {
        if (LFrameworkApp* app = LFrameworkApp::GetApplication())
            manager = app->hotKeys;
    }
    if (manager && manager->GetReceiver())
        SendDirectNotification(manager->GetReceiver(), notification->GetID(), nullptr);
    return 1;
}

HRESULT LControl::ShowContextMenu(const RCPtr<IContextMenuDescriptor>& menu)
{
    const ControlMenuServices& services = ControlMenuServices::Get();
    if (services.createFromSkin == nullptr)
        return 0;
    RCPtr<LControl> self(this);
    // The popup of an earlier click stays alive while the new one is made.
    const RCPtr<LControl> previous(const_cast<LControl*>(FindChild(WideString(u"contextMenu"))));
    RCPtr<LControl> control = services.createFromSkin(self, u"contextMenu", false);
    auto* popup = dynamic_cast<IContextMenuPopup*>(control.Get());
    if (popup == nullptr)
        return 0;
    control->SetVisible(false);
    if (contextMenuReceiver_)
        popup->SetCommandReceiver(contextMenuReceiver_);
    popup->SetMenuDescriptor(menu);
    OnContextMenuShown(control);
    popup->ShowAtMouse();
    return 0;
}

HRESULT LControl::GetContextMenuDescriptors(std::vector<RCPtr<IContextMenuDescriptor>>& out) const
{
    const ControlMenuServices& services = ControlMenuServices::Get();
    const RCPtr<LStringTable> table = GetStringTable();
    if (!table || services.createFromItemPaths == nullptr)
        return 1;
    static const WideString kPrefix(u"CONTEXT_MENU");
    const size_t prefixLength = static_cast<size_t>(kPrefix.GetLength());
    // One menu from "CONTEXT_MENU.<path>" entries.
    LStringTable::StringPairs entries;
    table->GetStringsWithPrefix(WideString(u"CONTEXT_MENU."), entries);
    if (entries.GetCount() != 0) {
        ControlMenuServices::ItemPaths items;
        for (uint32_t i = 0; i < entries.GetCount(); ++i) {
            const std::u16string_view key = IdleText(entries[i].first);
            const std::u16string_view path = key.substr(prefixLength + 1);
            items.emplace_back(WideString(path.data(), static_cast<int32_t>(path.size())), entries[i].second);
        }
        if (RCPtr<IContextMenuDescriptor> menu = services.createFromItemPaths(items))
            out.push_back(menu);
        return 1;
    }
    // Otherwise one menu per group name ("CONTEXT_MENU_A.<path>"), groups in code-unit order.
    table->GetStringsWithPrefix(kPrefix, entries);
    std::vector<std::u16string> names;
    for (uint32_t i = 0; i < entries.GetCount(); ++i) {
        const std::u16string_view key = IdleText(entries[i].first);
        const size_t dot = key.find(u'.');
        if (dot != std::u16string_view::npos)
            names.emplace_back(key.substr(0, dot));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::u16string& name : names) {
        // The bare name selects: a longer group name that begins with it comes along.
        LStringTable::StringPairs group;
        table->GetStringsWithPrefix(WideString(name.c_str(), static_cast<int32_t>(name.size())), group);
        ControlMenuServices::ItemPaths items;
        for (uint32_t i = 0; i < group.GetCount(); ++i) {
            const std::u16string_view key = IdleText(group[i].first);
            if (key.size() <= name.size())
                continue;
            const std::u16string_view path = key.substr(name.size() + 1);
            items.emplace_back(WideString(path.data(), static_cast<int32_t>(path.size())), group[i].second);
        }
        if (RCPtr<IContextMenuDescriptor> menu = services.createFromItemPaths(items))
            out.push_back(menu);
    }
    return 1;
}

// --- tooltips -------------------------------------------------------------------------------

HRESULT LControl::ShowToolTip(bool show)
{
    RCPtr<LControl> self(this);
    if (!show) {
        if (auto* tip = dynamic_cast<IToolTipControl*>(const_cast<LControl*>(FindChild(WideString(u"toolTip")))))
            tip->Hide();
        return 0;
    }
    const WideString text = GetToolTipText();
    const ControlMenuServices& services = ControlMenuServices::Get();
    if (text.IsEmpty() || services.createFromSkin == nullptr)
        return 0;
    RCPtr<LControl> control = services.createFromSkin(self, u"toolTip", true);
    auto* tip = dynamic_cast<IToolTipControl*>(control.Get());
    if (tip == nullptr)
        return 0;
    control->SetText(text);
    tip->Show();
    return 0;
}

} // namespace HY
