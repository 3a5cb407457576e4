// The tab control: the first tab in tab order selected at creation with only its page showing,
// deferred pages made on first use, selection by name and by tab-order position, the order of
// the notifications of a click, and "NID_TAB_BECOMING_UNSELECTED" listeners that keep or
// redirect the selection while the buttons' tab order differs from their insertion order, and
// the tabs picked from the keyboard (Ctrl+Tab, Ctrl+PageDown/PageUp, arrows on a tab button).
#include <functional>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::ScrollTesting {
namespace {

std::string NameOf(const LRefCountedObject* object)
{
    const auto* control = dynamic_cast<const LControl*>(object);
    return control != nullptr ? Narrow(control->GetName().GetBuffer()) : "null";
}

// Logs the tab control's notifications; a test may answer "NID_TAB_BECOMING_UNSELECTED".
class TabListener : public LNotificationClient {
public:
    explicit TabListener(Strings& log) : log_(log) {}
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const std::string id = Narrow(n->GetID());
        const LRefCountedObject* parameter = n->GetParameter().Get();
        if (auto* change = const_cast<LTabBecomingUnselectedParams*>(
                dynamic_cast<const LTabBecomingUnselectedParams*>(parameter))) {
            log_.push_back(id + " " + std::to_string(change->currentIndex) + ">" + std::to_string(change->newIndex));
            if (answer)
                answer(*change);
        } else {
            log_.push_back(id + " " + NameOf(parameter));
        }
        return 0;
    }
    std::function<void(LTabBecomingUnselectedParams&)> answer;

private:
    Strings& log_;
};

// Tab buttons a, b, c side by side, inserted in that order (a descriptor keeps its children in
// layout order, then by name) but with the tab stops 2, 0, 1, so that the tab order is b, c, a. Each tab's page holds a focusable field; page c is deferred.
class TabControlTest : public ScrollControlsTest {
protected:
    TabControlTest()
    {
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.Factory().RegisterControlClass(u"Framework.TabControl", &LControl::Create<LTabControl>);
    }

    static DescriptorBuilder TabButton(const std::string& name, double x, int32_t tabStop)
    {
        DescriptorBuilder b = Part(u"Framework.Button", name, x, 0, 50, 20);
        b.Param(u"AUTO_VALUE_SET", u"true").Param(u"IS_RADIO", u"true").TabStop(tabStop);
        return b;
    }
    static DescriptorBuilder Page(const std::string& name, bool deferred = false)
    {
        DescriptorBuilder page = Part(u"Framework.Panel", name, 0, 0, 300, 150);
        page.Child(Part(kPart, name + "Field", 10, 10, 20, 20));
        if (deferred)
            page.Param(u"DEFER_CREATE", u"true");
        return page;
    }
    static DescriptorBuilder Tabs()
    {
        DescriptorBuilder buttons = Part(u"Framework.ScrollView", "buttonHolder", 0, 0, 300, 20);
        buttons.Child(TabButton("a", 0, 2)).Child(TabButton("b", 60, 0)).Child(TabButton("c", 120, 1));
        DescriptorBuilder pages = Part(u"Framework.ScrollView", "pageHolder", 0, 30, 300, 150);
        pages.Child(Page("a")).Child(Page("b")).Child(Page("c", true));
        DescriptorBuilder tabs = Part(u"Framework.TabControl", "tabs", 0, 0, 300, 200);
        tabs.Child(buttons).Child(pages);
        return tabs;
    }
    void MakeTabs()
    {
        tabs = Create<LTabControl>(Tabs());
        ASSERT_TRUE(tabs);
        listener = RCPtr<TabListener>(new TabListener(log));
        for (const char16_t* id : {u"NID_TAB_BUTTON_CLICKED", u"NID_TAB_BECOMING_UNSELECTED", u"NID_TAB_SELECTED"})
            tabs->AddClient(RCPtr<LNotificationClient>(listener.Get()), id);
    }
    // Clicks the tab button at its place in the button holder.
    void Click(const char16_t* name)
    {
        const RCPtr<LControl> button = tabs->GetTabButton(name);
        ASSERT_TRUE(button);
        const int32_t x = static_cast<int32_t>(button->GetBounds().x) + 5;
        Press(x, 5);
        Release(x, 5);
    }
    // The pages that exist and show, by name.
    std::string Showing() const
    {
        std::string shown;
        const LControl::ChildControlList& pages = tabs->GetPageHolder()->GetChildren();
        for (uint32_t i = 0; i < pages.GetCount(); ++i) {
            if (pages[i]->IsShowing(true))
                shown += Narrow(pages[i]->GetName().GetBuffer());
        }
        return shown;
    }
    std::string OnButtons() const
    {
        std::string on;
        for (const char16_t* name : {u"a", u"b", u"c"}) {
            if (tabs->GetTabButton(name)->GetValue() >= 0.5)
                on += Narrow(name);
        }
        return on;
    }
    std::string Focused() const
    {
        const RCPtr<LControl> f = root->GetFocusControl();
        return f ? Narrow(f->GetName().GetBuffer()) : "none";
    }

    RCPtr<LTabControl> tabs;
    RCPtr<TabListener> listener;
};

TEST_F(TabControlTest, TheFirstTabInTabOrderShowsAndDeferredPagesWaitForTheirFirstUse)
{
    MakeTabs();
    EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), "b");
    EXPECT_EQ(tabs->GetSelectedIndex(), 1) << "indexes count in insertion order";
    EXPECT_EQ(NameOf(tabs->GetSelectedPage().Get()), "b");
    EXPECT_EQ(Showing(), "b");
    EXPECT_EQ(tabs->GetTabCount(), 3);
    EXPECT_EQ(tabs->GetPageHolder()->GetChildren().GetCount(), 2u) << "page c is not made yet";

    // Asking for the deferred page makes it, hidden, since its tab is not the selected one.
    const RCPtr<LControl> c = tabs->GetPage(u"c");
    ASSERT_TRUE(c);
    EXPECT_EQ(tabs->GetPageHolder()->GetChildren().GetCount(), 3u);
    EXPECT_EQ(tabs->GetPage(u"c").Get(), c.Get()) << "made once";
    EXPECT_EQ(Showing(), "b");
    EXPECT_FALSE(tabs->GetPage(u"nothing"));
    EXPECT_FALSE(tabs->GetTabButtonByIndex(3));
}

TEST_F(TabControlTest, SelectingADeferredTabMakesAndShowsItsPageAndASkinChangeKeepsIt)
{
    MakeTabs();
    EXPECT_EQ(tabs->SelectTab(u"c"), S_OK);
    EXPECT_EQ(tabs->GetPageHolder()->GetChildren().GetCount(), 3u);
    EXPECT_EQ(Showing(), "c");
    EXPECT_EQ(NameOf(tabs->GetSelectedPage().Get()), "c") << "found by name, wherever it joined the list";
    EXPECT_EQ(log, (Strings{"NID_TAB_BECOMING_UNSELECTED 1>2", "NID_TAB_SELECTED c"}));

    // A skin change re-applies the descriptors; the selection puts the pages right again.
    tabs->GetPage(u"a")->SetVisible(true);
    tabs->ApplyDescriptor(tabs->GetDescriptor());
    EXPECT_EQ(Showing(), "c");
    EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), "c");
}

TEST_F(TabControlTest, SelectionByTabOrderPositionAndByName)
{
    MakeTabs();
    struct Case {
        const char* what;
        std::function<HRESULT()> select;
        HRESULT result;
        std::string selected;
        std::string showing;
        Strings notes;
    };
    const Case cases[] = {
        {"position 2 in tab order is a", [&] { return tabs->SelectTabByIndex(2); }, S_OK, "a", "a",
         {"NID_TAB_BECOMING_UNSELECTED 1>0", "NID_TAB_SELECTED a"}},
        {"position 0 is b", [&] { return tabs->SelectTabByIndex(0); }, S_OK, "b", "b",
         {"NID_TAB_BECOMING_UNSELECTED 0>1", "NID_TAB_SELECTED b"}},
        {"the selected tab again: shown and reported again, nothing asked",
         [&] { return tabs->SelectTab(u"b"); }, S_OK, "b", "b", {"NID_TAB_SELECTED b"}},
        {"past the end", [&] { return tabs->SelectTabByIndex(3); }, E_FAIL, "b", "b", {}},
        {"a name no tab has: every page hidden", [&] { return tabs->SelectTab(u"x"); }, S_OK, "x", "",
         {"NID_TAB_BECOMING_UNSELECTED 1>-1", "NID_TAB_SELECTED null"}},
        {"from no tab, nothing is asked", [&] { return tabs->SelectTab(u"a"); }, S_OK, "a", "a",
         {"NID_TAB_SELECTED a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        EXPECT_EQ(c.select(), c.result);
        EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), c.selected);
        EXPECT_EQ(Showing(), c.showing);
        EXPECT_EQ(log, c.notes);
    }
}

TEST_F(TabControlTest, AClickSelectsShowsAndFocusesTheTabsPage)
{
    MakeTabs();
    Click(u"a");
    EXPECT_EQ(log, (Strings{"NID_TAB_BUTTON_CLICKED a", "NID_TAB_BECOMING_UNSELECTED 1>0", "NID_TAB_SELECTED a"}));
    EXPECT_EQ(Showing(), "a");
    EXPECT_EQ(OnButtons(), "a");
    EXPECT_EQ(Focused(), "aField");

    // Coming into view again gives the selected page the focus.
    RCPtr<Probe> outside = Add(top, "outside", {350, 350, 10, 10});
    outside->SetFocus(true);
    ASSERT_EQ(Focused(), "outside");
    tabs->SetVisible(false);
    tabs->SetVisible(true);
    EXPECT_EQ(Focused(), "aField");
}

// A listener answers in the parameter's terms, insertion positions, although the buttons' tab
// order (b, c, a) is another: writing the current index back keeps the current tab, writing
// another index selects that tab.
TEST_F(TabControlTest, AListenerKeepsOrRedirectsTheSelectionInInsertionPositions)
{
    struct Case {
        const char* what;
        int32_t answer; // -2: the current index
        std::string selected;
        Strings notes;
    };
    const Case cases[] = {
        {"kept by writing the current index back", -2, "b",
         {"NID_TAB_BUTTON_CLICKED c", "NID_TAB_BECOMING_UNSELECTED 1>2", "NID_TAB_SELECTED b"}},
        {"redirected to a, which is announced in turn", 0, "a",
         {"NID_TAB_BUTTON_CLICKED c", "NID_TAB_BECOMING_UNSELECTED 1>2", "NID_TAB_BECOMING_UNSELECTED 1>0",
          "NID_TAB_SELECTED a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeTabs();
        listener->answer = [&](LTabBecomingUnselectedParams& p) {
            p.newIndex = c.answer == -2 ? p.currentIndex : c.answer;
        };
        log.clear();
        Click(u"c");
        EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), c.selected);
        EXPECT_EQ(log, c.notes);
        EXPECT_EQ(Showing(), c.selected);
        EXPECT_EQ(OnButtons(), c.selected) << "the buttons show the real selection";
        EXPECT_EQ(Focused(), c.selected + "Field");
        tabs->Detach();
    }
}

TEST_F(TabControlTest, ListenersThatNeverAgreeCannotRedirectForever)
{
    MakeTabs();
    // From b, c is sent to a and a to c, round and round.
    listener->answer = [](LTabBecomingUnselectedParams& p) { p.newIndex = p.newIndex == 2 ? 0 : 2; };
    log.clear();
    EXPECT_EQ(tabs->SelectTab(u"c"), E_FAIL);
    EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), "b");
    EXPECT_EQ(Showing(), "b");
    EXPECT_EQ(log.size(), 5u) << "the request and one redirection per tab and one more";
}

TEST_F(TabControlTest, WithoutHoldersNothingIsSelectedAndLateButtonsAreNotHandled)
{
    RCPtr<LTabControl> empty = Create<LTabControl>(Part(u"Framework.TabControl", "empty", 0, 0, 100, 100));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->Initialize(), E_FAIL);
    EXPECT_EQ(empty->SelectTab(u"a"), E_FAIL);
    EXPECT_EQ(empty->GetTabCount(), 0);
    EXPECT_EQ(empty->FindTabIndex(u""), -1);

    // A button added after creation can be selected from code; its clicks go unheard.
    MakeTabs();
    RCPtr<LControl> late;
    env.Factory().CreateControl(late, TabButton("late", 180, 3).Get(), tabs->GetButtonHolder());
    ASSERT_TRUE(late);
    EXPECT_EQ(tabs->SelectTabByIndex(3), S_OK);
    EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), "late");
    EXPECT_EQ(Showing(), "") << "a tab without a page shows none";
    tabs->SelectTab(u"b");
    log.clear();
    Click(u"late");
    EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), "b");
    EXPECT_EQ(log, Strings{});
}

TEST_F(TabControlTest, TheKeyboardPicksTheTabsInTabOrder)
{
    MakeTabs();
    RCPtr<Probe> outside = Add(top, "outside", {350, 350, 10, 10});
    constexpr uint32_t kTab = 0x09, kPageUp = 0x21, kPageDown = 0x22, kLeft = 0x25, kRight = 0x27, kDown = 0x28;
    constexpr uint32_t kCtrl = KeyCode::kCtrl | KeyCode::kLeftCtrl;
    constexpr uint32_t kCtrlShift = kCtrl | KeyCode::kShift | KeyCode::kLeftShift;
    struct Step {
        const char* what;
        const char16_t* focus; // the control given the focus first; null: where it is
        uint32_t key;
        uint32_t modifiers;
        std::string selected;
        std::string focused;
    };
    // The tab order is b, c, a.
    const Step steps[] = {
        {"Ctrl+Tab in the page", u"bField", kTab, kCtrl, "c", "cField"},
        {"Ctrl+PageDown", nullptr, kPageDown, kCtrl, "a", "aField"},
        {"Ctrl+Tab round the row", nullptr, kTab, kCtrl, "b", "bField"},
        {"Ctrl+Shift+Tab", nullptr, kTab, kCtrlShift, "a", "aField"},
        {"Ctrl+PageUp", nullptr, kPageUp, kCtrl, "c", "cField"},
        {"Right on a tab button", u"c", kRight, 0, "a", "a"},
        {"Down on a tab button", nullptr, kDown, 0, "b", "b"},
        {"Left on a tab button", nullptr, kLeft, 0, "a", "a"},
        {"Right in a page is the page's", u"aField", kRight, 0, "a", "aField"},
        {"Ctrl+PageDown outside the tab control", u"outside", kPageDown, kCtrl, "a", "outside"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.focus != nullptr) {
            RCPtr<LControl> target = std::u16string(step.focus) == u"outside" ? RCPtr<LControl>(outside.Get())
                                     : std::u16string(step.focus).size() == 1
                                         ? tabs->GetTabButton(step.focus)
                                         : tabs->GetSelectedPage()->GetChild(step.focus);
            ASSERT_TRUE(target);
            target->SetFocus(true);
        }
        root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(step.key, true, false, step.modifiers), true));
        EXPECT_EQ(Narrow(tabs->GetSelectedName().GetBuffer()), step.selected);
        EXPECT_EQ(Showing(), step.selected);
        EXPECT_EQ(OnButtons(), step.selected) << "the buttons show the selection";
        EXPECT_EQ(Focused(), step.focused);
    }
}

} // namespace
} // namespace HY::ScrollTesting
