// Idle requests and their registration, context menus from menus and string tables with the
// hot-key path of their commands, tooltips, and what Detach releases.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

namespace HY::InputTesting {
namespace {

// A window without a pool for the idle notification has no registrations, so a null pool reads as
// 0 and not as an error.
uint32_t IdleRegistrations(LRootWindow& root)
{
    const LNotificationDistributor::ClientPoolRCPtr pool = root.FindClientPool(LNotification::InternID(u"NID_IDLE"));
    return pool ? pool->GetRegistrationCount() : 0;
}

// A menu as far as its commands go; the paths it was built from, for the string-table forms.
class FakeMenu : public IContextMenuDescriptor {
public:
    // Overwrites the list instead of adding to it, so what the caller had in it is gone.
    void GetLeafCommands(std::vector<WideString>& out) const override { out = commands; }
    std::vector<WideString> commands;
    Strings paths;
};

// Is both a control and a popup, because the skin's creator hands out a plain LControl and the
// menu code has to reach the popup calls on that same object.
class FakePopup : public LControl, public IContextMenuPopup {
public:
    FakePopup(const RCPtr<LControl>& parent, Strings& log) : LControl(parent, WideString(u"contextMenu")), log_(log) {}
    void SetCommandReceiver(const RCPtr<LNotificationReceiver>&) override { log_.push_back("popup receiver"); }
    void SetMenuDescriptor(const RCPtr<IContextMenuDescriptor>& menu) override
    {
        log_.push_back(std::string("popup menu ") + (menu ? "set" : "none"));
    }
    // Logs the layout's visible flag as it stands at the moment of the call, so a test sees
    // whether the popup was already switched on before it was shown.
    HRESULT ShowAtMouse() override
    {
        log_.push_back(std::string("popup shown ") + (GetLayout().visible ? "visible" : "hidden"));
        return 0;
    }

private:
    Strings& log_;
};

class FakeTip : public LControl, public IToolTipControl {
public:
    FakeTip(const RCPtr<LControl>& parent, Strings& log) : LControl(parent, WideString(u"toolTip")), log_(log) {}
    // Reads the text when it is shown, so the log proves that the text was set on the tip before
    // Show was called.
    void Show() override { log_.push_back("tip shown " + Narrow(GetText().GetBuffer())); }
    void Hide() override { log_.push_back("tip hidden"); }

private:
    Strings& log_;
};

// Leads the free function CreateFromSkin to the running test's log. IdleTest sets it on
// construction and clears it afterwards; calling the function outside that span would dereference
// null.
Strings* g_log = nullptr;

// Logs the name asked for and whether the control is to be added last. The name "contextMenu"
// gives a popup, and a different name gives a tooltip.
RCPtr<LControl> CreateFromSkin(const RCPtr<LControl>& parent, const char16_t* name, bool last)
{
    g_log->push_back("create " + Narrow(name) + (last ? " last" : ""));
    if (std::u16string_view(name) == u"contextMenu")
        return RCPtr<LControl>(new FakePopup(parent, *g_log));
    return RCPtr<LControl>(new FakeTip(parent, *g_log));
}

// Keeps the paths as "path=label" lines instead of building a real menu. The tests cast the result
// back to FakeMenu, so this has to go on returning one.
RCPtr<IContextMenuDescriptor> CreateFromItemPaths(const ControlMenuServices::ItemPaths& items)
{
    RCPtr<FakeMenu> menu(new FakeMenu);
    for (const auto& [path, label] : items)
        menu->paths.push_back(Narrow(path.GetBuffer()) + "=" + Narrow(label.GetBuffer()));
    return RCPtr<IContextMenuDescriptor>(menu.Get());
}

class IdleTest : public InputTest {
protected:
    // The base fixture is constructed first, so its log exists by the time the pointer to it is
    // taken.
    IdleTest()
    {
        g_log = &log;
        ControlMenuServices services;
        services.createFromSkin = &CreateFromSkin;
        services.createFromItemPaths = &CreateFromItemPaths;
        ControlMenuServices::Install(services);
    }
    // The services are installed for the whole process, so they are taken out again here. This
    // body runs before the base fixture destroys the log.
    ~IdleTest() override
    {
        ControlMenuServices::Install({});
        g_log = nullptr;
    }
};

// Requests are counted, the registration is not: the first request makes it and the release that
// brings the count to 0 ends it. RemoveIdleRequest returns the number of requests left.
TEST_F(IdleTest, TwoRequestsRegisterOnceAndTheLastReleaseUnregisters)
{
    RCPtr<Probe> c = Add(top, "c", {0, 0, 10, 10});
    EXPECT_EQ(c->AddIdleRequest(), 0);
    EXPECT_EQ(c->AddIdleRequest(), 0);
    EXPECT_EQ(IdleRegistrations(*root), 1u);
    // One pass of the queues brings one idle call, although two requests are open.
    root->ProcessQueues(true);
    EXPECT_EQ(c->idleCalls, 1);
    EXPECT_EQ(c->RemoveIdleRequest(), 1);
    EXPECT_EQ(IdleRegistrations(*root), 1u);
    EXPECT_EQ(c->RemoveIdleRequest(), 0);
    EXPECT_EQ(IdleRegistrations(*root), 0u);
    root->ProcessQueues(true);
    EXPECT_EQ(c->idleCalls, 1);
    EXPECT_EQ(c->RemoveIdleRequest(), 0) << "an extra release leaves the count at 0";
    EXPECT_EQ(c->AddIdleRequest(), 0);
    EXPECT_EQ(IdleRegistrations(*root), 1u) << "and the next request registers again";
    c->RemoveIdleRequest();

    // Outside a window the request waits for RegisterIdleRequests.
    RCPtr<Probe> loose = Probe::Make(log, nullptr, "loose", {0, 0, 10, 10});
    RCPtr<Probe> inner = Add(loose, "inner", {0, 0, 5, 5});
    // The count rises to 1 without a registration, because there is no window yet to register
    // with.
    inner->AddIdleRequest();
    EXPECT_EQ(inner->GetIdleRequestCount(), 1);
    EXPECT_FALSE(inner->IsRegisteredForIdle());
    RCPtr<LControl>(loose.Get())->SetParent(RCPtr<LControl>(top.Get()));
    // Called on the top and not on the inner control: the walk goes down through loose to reach
    // the request two levels below.
    top->RegisterIdleRequests();
    EXPECT_TRUE(inner->IsRegisteredForIdle());
    root->ProcessQueues(true);
    EXPECT_EQ(inner->idleCalls, 1);

    // Detach gives every request back.
    inner->AddIdleRequest();
    // Two requests are open at this point. The control c gave its own back earlier, so the 0
    // registrations below speak for the inner one.
    EXPECT_EQ(inner->Detach(), 0);
    EXPECT_EQ(inner->GetIdleRequestCount(), 0);
    EXPECT_EQ(IdleRegistrations(*root), 0u);
    EXPECT_EQ(inner->GetParent(), nullptr);
}

// A tree built for the window (its controls knew the window before it had a root control, as the
// factory builds the main control) registers the requests its controls made while they were made.
TEST_F(IdleTest, RequestsMadeWhileTheRootControlWasBuiltRegisterWhenItBecomesTheRoot)
{
    // Takes the fixture's tree out, which leaves a window without a root control to build the new
    // tree for.
    root->SetRootControl(nullptr);
    RCPtr<Probe> built = Probe::Make(log, nullptr, "built", {0, 0, 50, 50});
    RCPtr<Probe> inner = Add(built, "inner", {0, 0, 10, 10});
    // The tree knows its window from here on but is not yet its root control. That state between
    // the two is what this test is about.
    ASSERT_EQ(RCPtr<LControl>(built.Get())->SetRootWindow(root.Get()), S_OK);
    inner->AddIdleRequest();
    EXPECT_FALSE(inner->IsRegisteredForIdle()) << "the window has no root control yet";
    root->SetRootControl(RCPtr<LControl>(built.Get()));
    EXPECT_TRUE(inner->IsRegisteredForIdle());
    root->ProcessQueues(true);
    EXPECT_EQ(inner->idleCalls, 1);
    root->SetRootControl(nullptr);
}

// Separates the registration, which belongs to the window and goes with it, from the request,
// which stays counted in the control until its owner releases it.
TEST_F(IdleTest, ARootControlThatLeavesItsWindowTakesTheTreesIdleRegistrationsAlong)
{
    RCPtr<Probe> box = Add(top, "box", {0, 0, 50, 50});
    RCPtr<Probe> c = Add(box, "c", {0, 0, 10, 10});
    c->AddIdleRequest();
    ASSERT_EQ(IdleRegistrations(*root), 1u);
    root->SetRootControl(nullptr);
    EXPECT_EQ(IdleRegistrations(*root), 0u) << "the window no longer calls into the tree";
    EXPECT_EQ(c->GetParent(), box.Get()) << "closing the children leaves the tree whole";
    EXPECT_EQ(c->GetIdleRequestCount(), 1) << "the request is its owner's to give back";

    // In a window again, the pending request registers again; then the tree goes.
    root->SetRootControl(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(IdleRegistrations(*root), 1u);
    root->SetRootControl(nullptr);
    // Letting the three pointers go drops the tree with its request still open. The pass below
    // checks that the window has nothing left that would call into it.
    c = nullptr;
    box = nullptr;
    top = nullptr;
    root->ProcessQueues(true);
    EXPECT_EQ(IdleRegistrations(*root), 0u);
}

// A control's idle registration refers to its own window: it must not keep the window (and so
// the window's tree, and so itself) alive once everything outside has let the window go. Both
// ways of registering: a request made in the window, and one made while the tree was built.
TEST_F(IdleTest, AWindowWhoseTreeWaitsForIdleGoesWithItsLastOutsideReference)
{
    // Declared ahead of the lambda that makes the windows, so that it outlives each of them.
    Testing::FakeWindowServices services;
    RCPtr<Probe> tree = Probe::Make(log, nullptr, "tree", {0, 0, 50, 50});
    // The two controls take the two ways: early asks before the tree becomes the root control,
    // late asks after it.
    RCPtr<Probe> early = Add(tree, "early", {0, 0, 10, 10});
    RCPtr<Probe> late = Add(tree, "late", {10, 0, 10, 10});
    // The window is held by one local pointer, so the end of the lambda drops the last outside
    // reference. The root control is deliberately left in place, because the window has to let go
    // of the tree on its own.
    const auto showAndLetGo = [&] {
        const RCPtr<LRootWindow> window = LRootWindow::Create(nullptr, &services);
        ASSERT_EQ(RCPtr<LControl>(tree.Get())->SetRootWindow(window.Get()), S_OK);
        early->AddIdleRequest();
        window->SetRootControl(RCPtr<LControl>(tree.Get()));
        late->AddIdleRequest();
        ASSERT_TRUE(early->IsRegisteredForIdle());
        ASSERT_TRUE(late->IsRegisteredForIdle());
    };
    // The first time makes what the controls keep (their handler tables).
    showAndLetGo();
    // Both counts go back to 0, so that the second run makes a first request again and registers
    // both controls anew.
    early->RemoveIdleRequest();
    late->RemoveIdleRequest();
    // Taken after the first run, so the objects the controls keep from it are already counted. A
    // window kept alive by the second run would then show as a surplus.
    const int64_t before = LRefCountedObject::GetLiveObjectCount();
    showAndLetGo();
    EXPECT_EQ(tree->GetRootWindow(), nullptr) << "the window let its tree go";
    EXPECT_FALSE(early->IsRegisteredForIdle());
    EXPECT_FALSE(late->IsRegisteredForIdle());
    EXPECT_EQ(late->GetIdleRequestCount(), 1) << "the request is its owner's to give back";
    EXPECT_EQ(LRefCountedObject::GetLiveObjectCount(), before) << "the window is gone";
}

// A pressed control with its tooltip open holds three things in the window: the capture, the hover
// and the tip. Detach has to end each of them.
TEST_F(IdleTest, DetachEndsThePressAndHidesTheTooltip)
{
    RCPtr<Probe> c = Add(top, "c", {0, 0, 50, 50});
    c->SetToolTipText(WideString(u"Help"));
    c->ShowToolTip(true);
    Press(10, 10);
    ASSERT_TRUE(c->IsPressed());
    // Cleared after the tip was shown, so the tooltip lines checked below come from Detach.
    log.clear();
    c->Detach();
    EXPECT_FALSE(c->IsPressed());
    EXPECT_FALSE(root->GetCaptureControl());
    // Stops the test if there is no such line, since back() on an empty list would be undefined.
    ASSERT_FALSE(Filter("tip").empty());
    EXPECT_EQ(Filter("tip").back(), "tip hidden");
    EXPECT_NE(root->GetHoverControl().Get(), static_cast<LControl*>(c.Get())) << "the hover left the hidden control";
}

// The fixture's builder records the paths it is given, so the grouping and the cutting of the keys
// can be checked without a real menu.
TEST_F(IdleTest, ContextMenusFromTheStringTableInGroupOrder)
{
    struct Case {
        std::vector<std::pair<const char16_t*, const char16_t*>> entries;
        std::vector<Strings> menus;
    } cases[] = {
        {{{u"CONTEXT_MENU.0.File", u"File"}, {u"CONTEXT_MENU.File.0.Open", u"Open"}, {u"CONTEXT_MENU.File.1.Close", u"Close"}},
         {{"0.File=File", "File.0.Open=Open", "File.1.Close=Close"}}},
        // Groups by name, in code-unit order; a longer name that begins with a shorter one
        // comes along with the shorter one, its path cut after the rest of its name.
        {{{u"CONTEXT_MENU_B.0.X", u"X"}, {u"CONTEXT_MENU_A.0.Y", u"Y"}, {u"CONTEXT_MENU_AB.0.Z", u"Z"}},
         {{"0.Y=Y", ".0.Z=Z"}, {"0.Z=Z"}, {"0.X=X"}}},
        {{{u"OTHER.0.X", u"X"}, {u"CONTEXT_MENU_C", u"no dot"}}, {}},
    };
    // A key is cut after the group's name and one more character. For the group CONTEXT_MENU_A,
    // "CONTEXT_MENU_A.0.Y" becomes "0.Y", while "CONTEXT_MENU_AB.0.Z" loses the B in place of the
    // dot and becomes ".0.Z". The group CONTEXT_MENU_AB then gives its own menu with "0.Z". A key
    // with another beginning, or without a dot, opens no group.
    for (const Case& k : cases) {
        LStringTable::EntryMap entries;
        for (const auto& [key, text] : k.entries)
            entries[WideString(key)].texts[0] = WideString(text);
        top->SetStringTable(LStringTable::Create(entries));
        std::vector<RCPtr<IContextMenuDescriptor>> menus;
        // The result is 1 whether or not menus were found, and even without a string table, so
        // callers have to look at the list.
        EXPECT_EQ(top->GetContextMenuDescriptors(menus), 1);
        std::vector<Strings> paths;
        for (const RCPtr<IContextMenuDescriptor>& m : menus)
            paths.push_back(static_cast<FakeMenu*>(m.Get())->paths);
        EXPECT_EQ(paths, k.menus);
    }
    std::vector<RCPtr<IContextMenuDescriptor>> none;
    top->SetStringTable(nullptr);
    EXPECT_EQ(top->GetContextMenuDescriptors(none), 1);
    EXPECT_TRUE(none.empty());
}

// Built by the real menu builder: a group whose entries are all dropped (numbers out of
// sequence) still gives its descriptor, empty, so that descriptors line up with groups.
TEST_F(IdleTest, EveryContextMenuGroupGivesOneDescriptorEvenWhenEmpty)
{
    // Leaves createFromItemPaths unset and so replaces the fixture's recording builder, which
    // brings the real one into play. The fixture's destructor clears this installation as well.
    ControlMenuServices services;
    services.createFromSkin = &CreateFromSkin;
    ControlMenuServices::Install(services);
    struct Case {
        std::vector<std::pair<const char16_t*, const char16_t*>> entries;
        std::vector<uint32_t> itemCounts;
    } cases[] = {
        {{{u"CONTEXT_MENU_A.0.NID_Y", u"Y"}, {u"CONTEXT_MENU_B.5.NID_X", u"X"}, {u"CONTEXT_MENU_C.0.NID_Z", u"Z"}}, {1, 0, 1}},
        {{{u"CONTEXT_MENU.3.NID_X", u"X"}}, {0}},
    };
    // The numbers of a group start at 0, so the 5 in group B and the 3 in the second case are out
    // of sequence and dropped. Group B still holds the middle place with a count of 0, which keeps
    // C third.
    for (const Case& k : cases) {
        LStringTable::EntryMap entries;
        for (const auto& [key, text] : k.entries)
            entries[WideString(key)].texts[0] = WideString(text);
        top->SetStringTable(LStringTable::Create(entries));
        std::vector<RCPtr<IContextMenuDescriptor>> menus;
        EXPECT_EQ(top->GetContextMenuDescriptors(menus), 1);
        std::vector<uint32_t> counts;
        for (const RCPtr<IContextMenuDescriptor>& m : menus) {
            // A null result would mean that the recording builder was still in use, or a
            // descriptor of some other type.
            const auto* menu = dynamic_cast<const LMenuDescriptor*>(m.Get());
            ASSERT_NE(menu, nullptr);
            counts.push_back(menu->GetItemCount());
        }
        EXPECT_EQ(counts, k.itemCounts);
    }
}

// The menu has two commands, and one of them is bound to a hot key on the window. Sending both
// through the control shows that the binding decides whether a command is passed on.
TEST_F(IdleTest, AMenuCommandTakesThePathOfItsHotKey)
{
    ASSERT_EQ(root->GetHotKeys()->AddHotKey(KeyCode(0x4F, KeyCode::kCtrl), WideString(u"NID_TEST_OPEN")), 0);
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetNotificationCenter(u"application");
    ASSERT_TRUE(center);
    // The centre is shared by the whole process, so notifications left by others are dropped
    // before the counts below.
    center->Flush();
    RCPtr<Probe> c = Add(top, "c", {0, 0, 50, 50});
    RCPtr<FakeMenu> menu(new FakeMenu);
    menu->commands = {WideString(u"NID_TEST_OPEN"), WideString(u"NID_TEST_UNBOUND")};
    // Setting the menu is what ties its leaf commands to the control, so the list has to be filled
    // before this call.
    c->SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));

    LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(c.Get()), u"NID_TEST_OPEN", nullptr);
    ASSERT_EQ(center->GetCount(), 1u) << "forwarded to the window's hot-key receiver";
    // Takes the notification out, which brings the count back to 0 for the check of the unbound
    // command.
    const ConstNotificationRCPtr forwarded = center->Dequeue();
    EXPECT_EQ(Narrow(forwarded->GetID()), "NID_TEST_OPEN");
    EXPECT_FALSE(forwarded->GetParameter()) << "with an empty parameter, as a hot key's command";
    LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(c.Get()), u"NID_TEST_UNBOUND", nullptr);
    EXPECT_EQ(center->GetCount(), 0u) << "a command without a hot key is not forwarded";

    // The menu replaced: its commands are no longer forwarded.
    c->SetContextMenu(nullptr);
    LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(c.Get()), u"NID_TEST_OPEN", nullptr);
    EXPECT_EQ(center->GetCount(), 0u);
    center->Flush();
}

// The probe and the fake popup write into the same log, which makes the order between the
// notification and the menu visible.
TEST_F(IdleTest, RightClickShowsTheContextMenuAfterItsNotification)
{
    RCPtr<Probe> c = Add(top, "c", {0, 0, 50, 50});
    c->Listen({u"NID_RIGHT_CLICK"});
    Press(10, 10, 4);
    Release(10, 10, 4);
    EXPECT_EQ(log, (Strings{"c NID_RIGHT_CLICK"})) << "without a context menu only the notification";

    log.clear();
    RCPtr<FakeMenu> menu(new FakeMenu);
    c->SetContextMenu(RCPtr<IContextMenuDescriptor>(menu.Get()));
    Press(10, 10, 4);
    Release(10, 10, 4);
    // The notification comes first, so a handler runs before the popup exists. The popup is made
    // on demand and not added last, gets its menu before it is shown, and its layout is still
    // hidden when ShowAtMouse is called. No receiver is set along this path.
    EXPECT_EQ(log, (Strings{"c NID_RIGHT_CLICK", "create contextMenu", "popup menu set", "popup shown hidden"}));
}

TEST_F(IdleTest, TooltipsShowTheControlsTextOnly)
{
    RCPtr<Probe> c = Add(top, "c", {0, 0, 50, 50});
    // Returns 0 although nothing is shown, so the empty log is the real check: without a text not
    // even the tooltip control is created.
    EXPECT_EQ(c->ShowToolTip(true), 0);
    EXPECT_TRUE(log.empty()) << "no text, no tooltip";
    c->SetToolTipText(WideString(u"Sample rate"));
    c->ShowToolTip(true);
    c->ShowToolTip(false);
    // One creation serves both calls: the tip is made when it is first shown, added last among the
    // children, and the hide goes to that same control.
    EXPECT_EQ(log, (Strings{"create toolTip last", "tip shown Sample rate", "tip hidden"}));
}

} // namespace
} // namespace HY::InputTesting
