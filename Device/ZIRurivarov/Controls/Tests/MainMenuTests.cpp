// The menu bar and its titles: titles from "MENU_LABEL.<n>" and "CONTEXT_MENU" entries, a menu
// opened from its title with its shortcut, submenu and activation (the focus going back to the
// control that had it), switching titles by hovering, inserting titles, labels from untrusted
// indexes, titles that survive a new skin, the side a title's menu opens on, the whole road by
// the keyboard (F10, a lone Alt, Alt+letter, arrows, Return, Escape), and a menu closing on
// Escape, a second press on its title, a press anywhere outside it and the window losing the
// focus.
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/PopupMenuFixture.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

#include <functional>

namespace HY::ListBoxTesting {
namespace {

using Entries = std::vector<std::pair<const char16_t*, const char16_t*>>;

// A bar of 400 x 20 whose template title is 50 x 20 with its popup below it; the titles are no
// tab stops (as in the designer's skin), the popups hold the focus.
DescriptorBuilder BarDescriptor(const Entries& texts)
{
    DescriptorBuilder bar = Part(u"Framework.MainMenu", "mainMenu", 0, 0, 400, 20);
    for (const auto& [id, text] : texts)
        bar.Text(id, text);
    DescriptorBuilder title = Part(u"Framework.ComboMenu", "templateMenu", 0, 0, 50, 20);
    title.TabStop(-1);
    DescriptorBuilder popup = PopupDescriptor("popupMenu");
    LayoutOf(popup).position[1].absOffset = 20;
    title.Child(popup);
    bar.Child(title);
    return bar;
}

const Entries kFileMenu = {
    {u"MENU_LABEL.0", u"File"},
    {u"CONTEXT_MENU.0.File.", u"File"},
    {u"CONTEXT_MENU.File.0.NID_OPEN", u"Open"},
    {u"CONTEXT_MENU.File.1.Recent.", u"Recent"},
    {u"CONTEXT_MENU.Recent.0.NID_A", u"A"},
    {u"CONTEXT_MENU.Recent.1.NID_B", u"B"},
};

class MainMenuTest : public PopupMenuTest {
protected:
    MainMenuTest()
    {
        env.Factory().RegisterControlClass(u"Framework.MainMenu", &LControl::Create<LMainMenu>);
        env.Factory().RegisterControlClass(u"Framework.ComboMenu", &LControl::Create<LComboMenu>);
    }
    ~MainMenuTest() override
    {
        if (bar)
            bar->Dispose();
    }
    RCPtr<LMainMenu> MakeBar(const Entries& texts)
    {
        bar = Create<LMainMenu>(BarDescriptor(texts));
        EXPECT_TRUE(bar);
        return bar;
    }
    PointL TitleCentre(uint32_t k) const
    {
        const RCPtr<LComboMenu> title = bar->GetSubMenu(k);
        const PointD at = title->GetRootPosition();
        return {static_cast<int32_t>(at.x + title->GetWidth() / 2), static_cast<int32_t>(at.y + title->GetHeight() / 2)};
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (uint32_t k = 0; k < bar->GetSubMenuCount(); ++k)
            out.push_back(Narrow(bar->GetSubMenu(k)->GetName()) + "=" + Narrow(bar->GetSubMenu(k)->GetText()));
        return out;
    }

    RCPtr<LMainMenu> bar;
};

TEST_F(MainMenuTest, AFileMenuFromTheStringTableOpensActivatesAndGivesTheFocusBack)
{
    root->GetHotKeys()->AddHotKey(KeyCode::Parse(WideString(u"Ctrl+VKEY_O")), WideString(u"NID_OPEN"));
    const RCPtr<LControl> editor = Add(RCPtr<LControl>(owner.Get()), "editor", {0, 300, 100, 20});
    editor->SetFocus(true);
    MakeBar(kFileMenu);
    bar->SetMenuItemUpdater(owner->GetMenuItemUpdater());
    ASSERT_EQ(bar->GetSubMenuCount(), 1u);
    EXPECT_EQ(bar->GetFixedMenuCount(), 0u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"File=File"}));
    EXPECT_EQ(bar->GetChild(u"templateMenu").Get(), nullptr) << "the template is never shown";

    // A press on the title opens its menu with the shortcut of Open.
    const PointL at = TitleCentre(0);
    Move(at.x, at.y);
    Press(at.x, at.y);
    Release(at.x, at.y);
    const RCPtr<LComboMenu> title = bar->GetSubMenu(0);
    ASSERT_TRUE(title->IsDropDownOpen());
    popup = title->GetPopupMenu();
    ASSERT_EQ(popup->GetItemCount(), 2u);
    EXPECT_EQ(Shortcut(0), "Ctrl+O");
    EXPECT_EQ(owner->asked, (std::vector<std::string>{"NID_OPEN"})) << "entry states from the updater's owner";

    // Recent opens its submenu only after more than 250 ms.
    HoverRow(*popup, 1);
    clock.Advance(std::chrono::milliseconds(250));
    root->ProcessQueues(true);
    EXPECT_FALSE(popup->GetSubMenu());
    clock.Advance(std::chrono::milliseconds(1));
    root->ProcessQueues(true);
    ASSERT_TRUE(popup->GetSubMenu());

    // "A" goes to the window's receiver with (the submenu, 0); the editor has the focus again.
    counter->Listen(*title, u"NID_ITEM_ACTIVATED");
    root->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_A");
    ClickRow(*popup->GetSubMenu(), 0);
    root->ProcessQueues(true);
    ASSERT_EQ(Count(u"NID_A"), 1);
    const auto* param = dynamic_cast<const LMenuActivationParam*>(counter->lastParameter.Get());
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(param->menu.Get(), static_cast<LMenuDescriptor*>(popup->GetEntry(1).Get()));
    EXPECT_EQ(param->index, 0);
    // The counter leaves the window, which would otherwise keep it and the parameter it holds.
    counter->UnregisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_A");
    counter->lastParameter = nullptr;
    EXPECT_TRUE(editor->HasFocus());
    EXPECT_FALSE(title->IsDropDownOpen());
    EXPECT_EQ(popup->GetParent(), title.Get()) << "a title's popup only hides";

    // A new skin keeps the titles.
    EXPECT_GE(bar->ApplyDescriptor(bar->GetDescriptor()), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"File=File"}));
    ASSERT_TRUE(bar->GetSubMenuDescriptor(0));
    EXPECT_EQ(bar->GetSubMenuDescriptor(0)->GetItemCount(), 2u);
}

// A bar made before it was in a window (as a dialog's own bar is, while the dialog is being made)
// got no receiver from the window then: its menus still report to the window it is in.
TEST_F(MainMenuTest, ABarMadeOutsideItsWindowReportsToTheWindowItJoins)
{
    RCPtr<LControl> made;
    env.Factory().CreateControl(made, BarDescriptor(kFileMenu).Get(), RCPtr<LControl>());
    bar = RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(made.Get()));
    ASSERT_TRUE(bar);
    ASSERT_GE(bar->SetParent(RCPtr<LControl>(owner.Get())), 0);
    // Opened before any idle pass could offer the window's receiver.
    const RCPtr<LComboMenu> title = bar->GetSubMenu(0);
    ASSERT_TRUE(title);
    ASSERT_GE(title->SetDropDownOpen(true), 0);
    ASSERT_TRUE(title->IsDropDownOpen());
    popup = title->GetPopupMenu();
    root->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_OPEN");
    ASSERT_GE(popup->ActivateItem(popup->GetEntry(0)), 0);
    root->ProcessQueues(true);
    EXPECT_EQ(Count(u"NID_OPEN"), 1);
    counter->UnregisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_OPEN");
    counter->lastParameter = nullptr;
}

TEST_F(MainMenuTest, LabelsFromUntrustedIndexes)
{
    struct Case {
        const char* what;
        Entries texts;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"0 and 2", {{u"MENU_LABEL.0", u"A"}, {u"MENU_LABEL.2", u"C"}}, {"A", "", "C"}},
        {"negative", {{u"MENU_LABEL.-1", u"X"}, {u"MENU_LABEL.0", u"A"}}, {"A"}},
        {"huge", {{u"MENU_LABEL.0", u"A"}, {u"MENU_LABEL.100000", u"X"}, {u"MENU_LABEL.99999999999999999999", u"Y"}}, {"A"}},
        {"blank and sign", {{u"MENU_LABEL. +1", u"B"}, {u"MENU_LABEL.x", u"Z"}}, {"Z", "B"}},
    };
    for (const Case& c : cases) {
        if (bar)
            bar->Dispose();
        MakeBar(c.texts);
        std::vector<std::string> labels;
        for (const WideString& label : bar->GetLabels())
            labels.push_back(Narrow(label));
        EXPECT_EQ(labels, c.labels) << c.what;
        EXPECT_EQ(bar->GetSubMenuCount(), 0u) << c.what << ": no menus, no titles";
    }
}

TEST_F(MainMenuTest, InsertingTitlesAndSwitchingMenusByHovering)
{
    MakeBar(kFileMenu);
    const RCPtr<LMenuDescriptor> edit = FileMenu();
    EXPECT_EQ(bar->InsertSubMenu(0, u"Edit", u"Edit", edit), 0);
    EXPECT_EQ(bar->InsertSubMenu(2, u"Help", u"Help", edit), 2);
    EXPECT_EQ(bar->InsertSubMenu(4, u"Late", u"Late", edit), E_INVALIDARG);
    EXPECT_EQ(bar->AddSubMenu(u"File"), E_INVALIDARG);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Edit=Edit", "File=File", "Help=Help"}));
    EXPECT_EQ(Narrow(bar->GetSubMenuName(1)), "File");
    EXPECT_EQ(bar->GetSubMenuDescriptor(1)->GetItemCount(), 2u) << "File keeps its menu";
    // Each title starts at the right edge of the one before.
    EXPECT_NEAR(bar->GetSubMenu(1)->GetBounds().x, bar->GetSubMenu(0)->GetBounds().x + 50, 0.5);
    EXPECT_NEAR(bar->GetSubMenu(2)->GetBounds().x, 100, 0.5);

    // With Edit open, hovering File switches to File's menu.
    const PointL edit0 = TitleCentre(0);
    Move(edit0.x, edit0.y);
    Press(edit0.x, edit0.y);
    Release(edit0.x, edit0.y);
    ASSERT_TRUE(bar->GetSubMenu(0)->IsDropDownOpen());
    const PointL file = TitleCentre(1);
    Move(file.x, file.y);
    EXPECT_FALSE(bar->GetSubMenu(0)->IsDropDownOpen());
    EXPECT_TRUE(bar->GetSubMenu(1)->IsDropDownOpen());
    EXPECT_EQ(bar->SetSubMenuDescriptor(3, edit), E_INVALIDARG);
}

TEST_F(MainMenuTest, APressOnATitleDraggedOntoAnEntryActivatesItOnRelease)
{
    MakeBar(kFileMenu);
    root->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_OPEN");
    const PointL at = TitleCentre(0);
    Move(at.x, at.y);
    Press(at.x, at.y);
    const RCPtr<LComboMenu> title = bar->GetSubMenu(0);
    ASSERT_TRUE(title->IsDropDownOpen());
    popup = title->GetPopupMenu();
    const PointL open = RowCentre(*popup, 0);
    Move(open.x, open.y - 3);
    Move(open.x, open.y);
    Release(open.x, open.y);
    root->ProcessQueues(true);
    EXPECT_EQ(Count(u"NID_OPEN"), 1);
    EXPECT_FALSE(title->IsDropDownOpen());
    counter->UnregisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_OPEN");
    counter->lastParameter = nullptr;
}

TEST_F(MainMenuTest, ATitleOpensItsMenuOnTheSideItsSkinPrefersWhenThereIsRoom)
{
    // A lone title of 50 x 20 at y in the 400 px window; its popup's skin prefers below (anchor
    // 0) or above (anchor 1). The room kept free is 5 px from each edge.
    struct Case {
        const char* what;
        float anchor;
        double titleY;
        bool below;
    };
    const Case cases[] = {
        {"prefers below, room on both sides", 0.0f, 200, true},
        {"prefers above, room on both sides", 1.0f, 200, false},
        {"prefers above, no room above", 1.0f, 10, true},
        {"prefers below, no room below", 0.0f, 370, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DescriptorBuilder titleSkin = Part(u"Framework.ComboMenu", "title", 100, c.titleY, 50, 20);
        DescriptorBuilder popupSkin = PopupDescriptor("popupMenu");
        LayoutOf(popupSkin).position[1].anchor = c.anchor;
        titleSkin.Child(popupSkin);
        const RCPtr<LComboMenu> title = Create<LComboMenu>(titleSkin);
        ASSERT_TRUE(title);
        ASSERT_EQ(title->GetPopupMenu()->SetMenuDescriptor(FileMenu()), 0);
        ASSERT_EQ(title->SetDropDownOpen(true), 0);
        ASSERT_TRUE(title->IsDropDownOpen());
        const RCPtr<LPopupMenu> menu = title->GetPopupMenu();
        const double top = menu->GetRootPosition().y;
        const double titleTop = title->GetRootPosition().y;
        if (c.below)
            EXPECT_EQ(top, titleTop + 20) << "the menu's top on the title's bottom edge";
        else
            EXPECT_EQ(top + menu->GetHeight(), titleTop) << "the menu's bottom on the title's top edge";
        title->Detach();
        title->Dispose();
    }
}

const Entries kFileAndEditMenus = {
    {u"MENU_LABEL.0", u"File"},
    {u"MENU_LABEL.1", u"Edit"},
    {u"CONTEXT_MENU.0.File.", u"File"},
    {u"CONTEXT_MENU.File.0.NID_OPEN", u"Open"},
    {u"CONTEXT_MENU.File.1.Recent.", u"Recent"},
    {u"CONTEXT_MENU.Recent.0.NID_A", u"A"},
    {u"CONTEXT_MENU.Recent.1.NID_B", u"B"},
    {u"CONTEXT_MENU.1.Edit.", u"Edit"},
    {u"CONTEXT_MENU.Edit.0.NID_UNDO", u"Undo"},
};

constexpr uint32_t kVkReturn = 0x0D, kVkEscape = 0x1B, kVkLeft = 0x25, kVkUp = 0x26, kVkRight = 0x27,
                   kVkDown = 0x28, kVkAlt = 0x12, kVkF10 = 0x79;
constexpr uint32_t kAltHeld = KeyCode::kAlt | KeyCode::kLeftAlt;

// A bar with File and Edit above an editor that has the focus; keys go through the window as
// the window's messages bring them.
class MenuBarKeysTest : public MainMenuTest {
protected:
    MenuBarKeysTest()
    {
        editor = Add(RCPtr<LControl>(owner.Get()), "editor", {0, 300, 100, 20});
        editor->SetFocus(true);
        MakeBar(kFileAndEditMenus);
        root->AddClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_OPEN");
    }
    ~MenuBarKeysTest() override
    {
        counter->UnregisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_OPEN");
        counter->lastParameter = nullptr;
    }
    void Down(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true));
    }
    void Up(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, false, true, modifiers), true));
    }
    void Tap(uint32_t virtualKey, uint32_t modifiers = 0)
    {
        Down(virtualKey, modifiers);
        Up(virtualKey, modifiers);
    }
    // Alt held while the letter is tapped.
    void AltWith(char letter)
    {
        Down(kVkAlt, kAltHeld);
        Tap(static_cast<uint32_t>(letter), kAltHeld);
        Up(kVkAlt);
    }
    // "File:1" for File open with its entry 1 marked (the focus in its menu), "-" for none open.
    std::string State() const
    {
        for (uint32_t k = 0; k < bar->GetSubMenuCount(); ++k) {
            const RCPtr<LComboMenu> title = bar->GetSubMenu(k);
            if (!title->IsDropDownOpen())
                continue;
            const RCPtr<LPopupMenu> menu = title->GetPopupMenu();
            std::string state = Narrow(title->GetText()) + ":" + std::to_string(menu->GetCaret());
            if (const RCPtr<LPopupMenu> sub = menu->GetSubMenu())
                state += ">" + std::to_string(sub->GetCaret()) + (sub->HasFocus() ? "" : " (keys elsewhere)");
            else if (!menu->HasFocus())
                state += " (keys elsewhere)";
            return state;
        }
        return editor->HasFocus() ? "-" : "- (editor lost the focus)";
    }

    RCPtr<InputTesting::Probe> editor;
};

TEST_F(MenuBarKeysTest, TheKeyboardOpensEachMenuMovesThroughItAndChoosesAnEntry)
{
    Tap(kVkF10);
    EXPECT_EQ(State(), "File:0") << "F10 opens the first menu, its first entry marked";
    Tap(kVkRight);
    EXPECT_EQ(State(), "Edit:0");
    Tap(kVkRight);
    EXPECT_EQ(State(), "File:0") << "round the bar";
    Tap(kVkLeft);
    EXPECT_EQ(State(), "Edit:0");
    Tap(kVkEscape);
    EXPECT_EQ(State(), "-") << "Escape closes it and the editor has the keys again";

    AltWith('E');
    EXPECT_EQ(State(), "Edit:0") << "Alt+E opens Edit; the Alt release after it closes nothing";
    AltWith('F');
    EXPECT_EQ(State(), "File:0");
    Tap(kVkF10);
    EXPECT_EQ(State(), "-") << "F10 again closes the open menu";
    Tap(kVkAlt, kAltHeld);
    EXPECT_EQ(State(), "File:0") << "a lone Alt opens the first menu";
    Tap(kVkAlt, kAltHeld);
    EXPECT_EQ(State(), "-") << "and closes it again";

    // Into a submenu and back, then Open chosen with Return.
    Tap(kVkF10);
    Tap(kVkDown);
    EXPECT_EQ(State(), "File:1");
    Tap(kVkRight);
    EXPECT_EQ(State(), "File:1>0");
    Tap(kVkEscape);
    EXPECT_EQ(State(), "File:1") << "Escape in a submenu closes only the submenu";
    Tap(kVkRight);
    Tap(kVkLeft);
    EXPECT_EQ(State(), "File:1");
    Tap(kVkUp);
    Tap(kVkReturn);
    root->ProcessQueues(true);
    EXPECT_EQ(Count(u"NID_OPEN"), 1);
    EXPECT_EQ(State(), "-");
}

TEST_F(MenuBarKeysTest, KeysThatNameNoMenuOpenNone)
{
    struct Case {
        const char* what;
        std::function<void()> keys;
    };
    const Case cases[] = {
        {"Alt+X: no title starts with X", [&] { AltWith('X'); }},
        {"Alt+Ctrl+F (AltGr): a character, no menu key",
         [&] { Tap('F', KeyCode::kAlt | KeyCode::kCtrl | KeyCode::kLeftCtrl | KeyCode::kRightAlt); }},
        {"Shift+F10", [&] { Tap(kVkF10, KeyCode::kShift | KeyCode::kLeftShift); }},
        {"Alt released after a click",
         [&] {
             Down(kVkAlt, kAltHeld);
             Press(380, 380);
             Release(380, 380);
             editor->SetFocus(true);
             Up(kVkAlt);
         }},
        {"Alt released after another key",
         [&] {
             Down(kVkAlt, kAltHeld);
             Tap(kVkDown, kAltHeld);
             Up(kVkAlt);
         }},
        {"Alt released after the pointer moved",
         [&] {
             root->HandleMouseMove({380, 380}, 0);
             Down(kVkAlt, kAltHeld);
             root->HandleMouseMove({380, 380}, 0); // the same place told again is no move
             root->HandleMouseMove({390, 385}, 0);
             Up(kVkAlt);
         }},
        {"Alt released after another program took the pointer or the keyboard (a window manager's "
         "Alt+drag, Alt+F4), or the focus moved",
         [&] {
             Down(kVkAlt, kAltHeld);
             root->CancelMode();
             Up(kVkAlt);
         }},
        {"a level shift (AltGr: the Alt key without the Alt context) alone", [&] { Tap(kVkAlt); }},
    };
    for (const Case& c : cases) {
        c.keys();
        EXPECT_EQ(State(), "-") << c.what;
        if (State() != "-")
            Tap(kVkEscape); // each case from a closed bar
    }
}

TEST_F(MenuBarKeysTest, AnOpenMenuClosesOnEscapeASecondPressOnItsTitleAndAPressOutside)
{
    const RCPtr<InputTesting::Probe> blank = Add(RCPtr<LControl>(owner.Get()), "blank", {200, 300, 100, 50});
    blank->SetNotFocusable(true);
    struct Case {
        const char* what;
        std::function<void()> act;
    };
    const auto click = [&](PointL at) {
        Move(at.x, at.y);
        Press(at.x, at.y);
        Release(at.x, at.y);
    };
    const Case cases[] = {
        {"Escape", [&] { Tap(kVkEscape); }},
        {"a second press on its title", [&] { click(TitleCentre(0)); }},
        {"a press on another control", [&] { click({50, 310}); }},
        {"a press on a blank place", [&] { click({250, 320}); }},
        {"the window losing the focus", [&] { root->ClearHoverAndFocus(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        editor->SetFocus(true);
        click(TitleCentre(0));
        const RCPtr<LComboMenu> title = bar->GetSubMenu(0);
        ASSERT_TRUE(title->IsDropDownOpen());
        c.act();
        EXPECT_FALSE(title->IsDropDownOpen());
        Move(380, 380);
    }
    blank->Dispose();
}

} // namespace
} // namespace HY::ListBoxTesting
