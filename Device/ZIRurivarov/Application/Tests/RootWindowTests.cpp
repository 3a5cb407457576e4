// The root window: invalidation and painting, the deferred pass, pending layouts, the modal end,
// the scale factor and the routing of mouse, wheel and key input.
#include "Device/ZIRurivarov/Application/RootWindow.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Controls/Dialog.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingControl;
using Testing::RecordingRenderer;
using Strings = std::vector<std::string>;

std::vector<RegionRect> Rects(const RectRegion& region)
{
    std::vector<RegionRect> rects;
    region.ForEach([&](const RegionRect& r) { rects.push_back(r); });
    return rects;
}

class RootWindowTest : public ::testing::Test {
protected:
    RootWindowTest()
    {
        renderer->InitRenderContextInfo({0, 0, 100, 100}, nullptr, true, context);
        root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    }
    ~RootWindowTest() override
    {
        if (root)
            root->SetRootControl(nullptr);
    }

    // A root control "r" with children a (10,10 30x30) and b (50,10 30x30).
    void InstallTree()
    {
        top = RecordingControl::Make(log, "r", {0, 0, 100, 100});
        a = RecordingControl::Make(log, "a", {10, 10, 30, 30});
        b = RecordingControl::Make(log, "b", {50, 10, 30, 30});
        RCPtr<LControl>(a.Get())->SetParent(top);
        RCPtr<LControl>(b.Get())->SetParent(top);
        root->SetRootControl(RCPtr<LControl>(top.Get()));
        log.clear();
    }

    void PaintAll()
    {
        RectRegion region;
        root->TakeDirtyRegion(region);
        renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context.Get()));
        root->Paint(region);
        renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context.Get()));
    }

    FakeWindowServices window;
    RCPtr<RecordingRenderer> renderer{new RecordingRenderer};
    RCPtr<LRenderContextInfo> context;
    RCPtr<LRootWindow> root;
    Strings log;
    RCPtr<RecordingControl> top, a, b;
};

TEST_F(RootWindowTest, InvalidationIsClippedToTheClientArea)
{
    struct Case {
        RectL rect;
        std::vector<RegionRect> expected;
    } cases[] = {
        {{-10, -10, 20, 20}, {{0, 0, 10, 10}}},
        {{100, 0, 10, 10}, {}},
        {{5, 5, 0, 10}, {}},
        {{90, 90, 50, 50}, {{90, 90, 100, 100}}},
    };
    for (const Case& c : cases) {
        const int32_t before = window.invalidateCalls;
        root->InvalidateRect(c.rect);
        RectRegion region;
        root->TakeDirtyRegion(region);
        EXPECT_EQ(Rects(region), c.expected) << c.rect.x << "," << c.rect.y;
        EXPECT_EQ(window.invalidateCalls - before, c.expected.empty() ? 0 : 1);
        root->TakeDirtyRegion(region);
        EXPECT_TRUE(region.IsEmpty()) << "taking the region empties it";
    }
}

TEST_F(RootWindowTest, FullRepaintFlagDirtiesTheWholeClientOnce)
{
    root->InvalidateRect({0, 0, 100, 5});
    root->SetFullRepaint();
    RectRegion region;
    root->TakeDirtyRegion(region);
    EXPECT_EQ(Rects(region), (std::vector<RegionRect>{{0, 0, 100, 100}}));
    root->InvalidateRect({0, 0, 100, 5});
    root->TakeDirtyRegion(region);
    EXPECT_EQ(Rects(region), (std::vector<RegionRect>{{0, 0, 100, 5}}));
}

TEST_F(RootWindowTest, PaintDrawsOnlyWhatMeetsTheRegionAndRefusesWithStatesPushed)
{
    InstallTree();
    PaintAll();
    EXPECT_EQ(log, (Strings{"r draw", "a draw", "b draw"}));

    log.clear();
    root->InvalidateRect({55, 15, 5, 5});
    PaintAll();
    EXPECT_EQ(log, (Strings{"r draw", "b draw"}));

    // A render context that still holds pushed states: nothing drawn, all invalidated.
    log.clear();
    root->InvalidateRect({0, 0, 10, 10});
    RectRegion region;
    root->TakeDirtyRegion(region);
    renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context.Get()));
    renderer->PushState();
    const int32_t before = window.invalidateAllCalls;
    root->Paint(region);
    renderer->PopState();
    renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context.Get()));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(window.invalidateAllCalls, before + 1);
}

TEST_F(RootWindowTest, DeferredControlsDrawLastByZOrderStably)
{
    InstallTree();
    struct Deferred {
        const char* name;
        int32_t z;
    } deferred[] = {{"p5", 5}, {"q2", 2}, {"s2", 2}, {"t0", 0}};
    for (const Deferred& d : deferred) {
        RCPtr<RecordingControl> c = RecordingControl::Make(log, d.name, {0, 0, 10, 10});
        c->SetClip(false);
        c->SetZOrder(d.z);
        // One deferred control nested in another: the recursion reuses the program's one list.
        if (std::string(d.name) == "p5") {
            RCPtr<RecordingControl> inner = RecordingControl::Make(log, "p5.inner", {1, 1, 5, 5});
            RCPtr<RecordingControl> innerLast = RecordingControl::Make(log, "p5.last", {1, 1, 5, 5});
            innerLast->SetClip(false);
            RCPtr<LControl>(inner.Get())->SetParent(c);
            RCPtr<LControl>(innerLast.Get())->SetParent(c);
        }
        RCPtr<LControl>(c.Get())->SetParent(a);
    }
    root->InvalidateAll();
    PaintAll();
    EXPECT_EQ(log, (Strings{"r draw", "a draw", "b draw", "t0 draw", "q2 draw", "s2 draw", "p5 draw", "p5.inner draw",
                            "p5.last draw"}));
}

// Fills its rectangle, so that the recording renderer shows where and with which clip it drew.
class FillControl : public LControl {
public:
    FillControl(const RectD& bounds, const char16_t* name) : LControl(nullptr, name) { SetBounds(bounds); }
    HRESULT DrawContent(LRenderer& renderer) override
    {
        renderer.FillRect({0, 0, static_cast<int32_t>(GetWidth()), static_cast<int32_t>(GetHeight())},
                          RGBAColor::FromARGB(0xFFFF0000), true);
        return 0;
    }
};

TEST_F(RootWindowTest, EachControlDrawsAtItsRootPositionInsideItsClip)
{
    RCPtr<LControl> top(new FillControl({0, 0, 0, 0}, u"top"));
    RCPtr<LControl> red(new FillControl({10, 10, 60, 40}, u"red"));
    RCPtr<LControl> popup(new FillControl({40, 20, 60, 40}, u"popup"));
    RCPtr<LControl> blue(new FillControl({80, 50, 10, 10}, u"blue"));
    popup->SetClip(false);
    popup->SetParent(red);
    red->SetParent(top);
    blue->SetParent(top);
    root->SetRootControl(top);
    auto fills = [this] {
        std::vector<std::string> lines;
        for (const std::string& line : renderer->log) {
            if (line.rfind("blend", 0) == 0)
                lines.push_back(line);
        }
        renderer->log.clear();
        return lines;
    };
    PaintAll();
    EXPECT_EQ(fills(), (Strings{"blend 0,0,100,100 #ff0000ff clip=0,0,100,100",
                                "blend 0,0,60,40 #ff0000ff clip=0,0,60,40 origin=10,10",
                                "blend 0,0,10,10 #ff0000ff clip=0,0,10,10 origin=80,50",
                                // drawn last, over blue, and not clipped by red: only the
                                // dirty region (the window) cuts it
                                "blend 0,0,60,40 #ff0000ff clip=0,0,50,40 origin=50,30"}));

    // A region that meets only the top control: nobody else draws, not even into a clip made of
    // the gap between two rectangles that do not meet.
    root->InvalidateRect({95, 95, 2, 2});
    PaintAll();
    EXPECT_EQ(fills(), (Strings{"blend 0,0,100,100 #ff0000ff clip=95,95,2,2"}));
    root->SetRootControl(nullptr);
}

TEST_F(RootWindowTest, ASingleDeferredControlWithADeferredChildOfItsOwn)
{
    // The deferred pass of d collects e into the same program-wide list that held d.
    InstallTree();
    RCPtr<RecordingControl> d = RecordingControl::Make(log, "d", {0, 0, 10, 10});
    RCPtr<RecordingControl> e = RecordingControl::Make(log, "e", {1, 1, 5, 5});
    d->SetClip(false);
    e->SetClip(false);
    RCPtr<LControl>(e.Get())->SetParent(d);
    RCPtr<LControl>(d.Get())->SetParent(a);
    root->InvalidateAll();
    PaintAll();
    EXPECT_EQ(log, (Strings{"r draw", "a draw", "b draw", "d draw", "e draw"}));
}

TEST_F(RootWindowTest, QueueLayoutCoalescesOnlyRepeatsAtTheEnd)
{
    InstallTree();
    RCPtr<LControl> ca(a.Get()), cb(b.Get());
    EXPECT_EQ(root->QueueLayout(nullptr), E_INVALIDARG);
    EXPECT_EQ(root->QueueLayout(ca), 1);
    EXPECT_EQ(root->QueueLayout(ca), 1);
    EXPECT_EQ(root->QueueLayout(cb), 2);
    EXPECT_EQ(root->QueueLayout(ca), 3);
    EXPECT_EQ(root->ProcessPendingLayouts(2), 2);
    EXPECT_EQ(log, (Strings{"a layout", "b layout"}));
    ASSERT_EQ(root->GetPendingLayouts().GetCount(), 1u);
    EXPECT_EQ(root->GetPendingLayouts()[0].Get(), ca.Get());
}

TEST_F(RootWindowTest, ModalEndWaitsForTheIdleDrain)
{
    EXPECT_EQ(root->EndModal(7), 0);
    EXPECT_TRUE(window.endModal.empty());
    root->ProcessQueues(true);
    EXPECT_EQ(window.endModal, (std::vector<int32_t>{7}));
    root->Close();
    root->ProcessQueues(true);
    EXPECT_EQ(window.endModal, (std::vector<int32_t>{7, 0}));

    EXPECT_EQ(LRootWindow::Create(nullptr, nullptr)->EndModal(1), E_FAIL);
}

// Closing a window whose root control is a dialog closes the dialog with result 2: its clients
// may keep it open; once it closes, the window's clients hear of it when the window next drains.
TEST_F(RootWindowTest, CloseOfADialogWindowClosesTheDialogWithTwo)
{
    struct Listener : LNotificationClient {
        Strings* log;
        bool cancel = false;
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
        {
            auto* param = const_cast<LDialogCloseParam*>(dynamic_cast<const LDialogCloseParam*>(n->GetParameter().Get()));
            log->push_back(LNotification::GetIDText(n->GetID()).ToNarrow().GetBuffer() + std::string(" ") +
                           std::to_string(param != nullptr ? param->result : -1));
            if (param != nullptr && cancel)
                param->cancel = true;
            return NH_HANDLED;
        }
    };
    RCPtr<LDialog> dialog(new LDialog);
    root->SetRootControl(RCPtr<LControl>(dialog.Get()));
    RCPtr<Listener> listener(new Listener);
    listener->log = &log;
    listener->RegisterForNotification(NotificationDistributorRCPtr(dialog.Get()), u"NID_DIALOG_CLOSING");
    listener->RegisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_DIALOG_CLOSED");

    listener->cancel = true;
    root->Close();
    root->ProcessQueues(true);
    EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING 2"}));
    EXPECT_TRUE(window.endModal.empty()) << "a cancelled close leaves the dialog open";

    log.clear();
    listener->cancel = false;
    root->Close();
    EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING 2"}));
    root->ProcessQueues(true);
    EXPECT_EQ(window.endModal, (std::vector<int32_t>{2}));
    EXPECT_EQ(log, (Strings{"NID_DIALOG_CLOSING 2", "NID_DIALOG_CLOSED 2"}));
    EXPECT_EQ(dialog->GetResult(), 2);
    listener->UnregisterAllNotifications();
}

TEST_F(RootWindowTest, ProcessQueuesSurvivesTheLastReferenceGoingWhileItDrains)
{
    // A queued notification whose handler lets the window go (its OS window destroyed, the
    // application's list dropping it); the pending modal end is still carried out afterwards.
    struct Dropper : LNotificationClient {
        RCPtr<LRootWindow>* root;
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
        {
            UnregisterAllNotifications();
            *root = nullptr;
            return NH_HANDLED;
        }
    };
    RCPtr<Dropper> dropper(new Dropper);
    dropper->root = &root;
    dropper->RegisterForNotification(NotificationDistributorRCPtr(root.Get()), u"NID_TEST_DROP_WINDOW");
    ConstNotificationRCPtr n;
    LNotification::Create(n, u"NID_TEST_DROP_WINDOW");
    LRootWindow* raw = root.Get();
    ASSERT_GT(raw->PostNotification(n), 0);
    raw->EndModal(3);
    raw->ProcessQueues(true);
    EXPECT_FALSE(root);
    EXPECT_EQ(window.endModal, (std::vector<int32_t>{3}));
}

TEST_F(RootWindowTest, ScaleFactorFollowsTheDpi)
{
    EXPECT_FLOAT_EQ(root->GetScaleFactor(), 1.0f);
    InstallTree();
    root->OnDpiChanged(144, 144);
    EXPECT_FLOAT_EQ(root->GetScaleFactor(), 1.5f);
    EXPECT_DOUBLE_EQ(a->GetBounds().x, 15.0);
    EXPECT_DOUBLE_EQ(a->GetBounds().width, 45.0);
}

TEST_F(RootWindowTest, HoverLeavesBeforeEnteringAndCaptureSuppressesIt)
{
    InstallTree();
    root->HandleMouseMove({15, 15}, 0);
    root->HandleMouseMove({55, 15}, 0);
    root->HandleMouseMove({0, 0}, 0); // the root control itself
    EXPECT_EQ(log, (Strings{"a enter", "a move 5,5", "a leave", "b enter", "b move 5,5", "b leave", "r enter",
                            "r move 0,0"}));

    log.clear();
    root->HandleMouseMove({15, 15}, 0);
    root->SetCaptureControl(RCPtr<LControl>(a.Get()));
    log.clear();
    root->HandleMouseMove({55, 15}, 0);
    root->HandleMouseMove({5, 15}, 0);
    root->HandleMouseMove({20, 20}, 0);
    EXPECT_EQ(log, (Strings{"a leave", "a move 45,5", "a move -5,5", "a enter", "a move 10,10"}));
    EXPECT_EQ(root->GetHoverControl().Get(), static_cast<LControl*>(a.Get()));

    // An inactive window's input goes nowhere.
    log.clear();
    window.active = false;
    root->HandleMouseMove({55, 15}, 0);
    root->HandleMouseButton(kMouseDown, 1, 0, {55, 15});
    EXPECT_TRUE(log.empty());
}

TEST_F(RootWindowTest, DoubleClickSequences)
{
    InstallTree();
    a->capturesOnPress = true;
    window.mouse = {15, 15};
    for (int32_t kind : {kMouseDown, kMouseUp, kMouseDoubleClick, kMouseUp})
        root->HandleMouseButton(kind, 1, 0, {15, 15});
    EXPECT_EQ(log, (Strings{"a enter", "a down 1 5,5", "a up 1 5,5", "a down 1 5,5 dbl", "a up 1 5,5 dbl"}));

    // Without the capture only the presses arrive.
    log.clear();
    window.mouse = {55, 15};
    for (int32_t kind : {kMouseDown, kMouseUp, kMouseDoubleClick, kMouseUp})
        root->HandleMouseButton(kind, 1, 0, {55, 15});
    EXPECT_EQ(log, (Strings{"a leave", "b enter", "b down 1 5,5", "b down 1 5,5 dbl"}));

    // A point other than the window's own runs the move first.
    log.clear();
    root->HandleMouseButton(kMouseDown, 1, 0, {20, 20});
    EXPECT_EQ(log, (Strings{"b leave", "a enter", "a move 10,10", "a down 1 10,10"}));
}

TEST_F(RootWindowTest, WheelFallsBackToTheFocusControl)
{
    InstallTree();
    b->handlesWheel = true;
    root->SetFocusControl(RCPtr<LControl>(b.Get()));
    root->HandleMouseWheel({15, 15}, 0, 1);
    EXPECT_EQ(log, (Strings{"a enter", "a wheel 1", "r wheel 1", "b wheel 1"}));

    // Handled on the way up: the focus control is not asked.
    log.clear();
    top->handlesWheel = true;
    root->HandleMouseWheel({15, 15}, 0, 0);
    EXPECT_EQ(log, (Strings{"a wheel 0", "r wheel 0"}));
}

// The focus control that does not scroll passes the notch on as any control's wheel entry does:
// to every parent (a scroll view around it), and from a floating control to the control under
// the pointer.
TEST_F(RootWindowTest, AnUnhandledWheelTakesTheFocusControlsOwnRoute)
{
    InstallTree();
    const RCPtr<RecordingControl> inner = RecordingControl::Make(log, "c", {5, 5, 10, 10});
    RCPtr<LControl>(inner.Get())->SetParent(RCPtr<LControl>(b.Get()));
    root->SetFocusControl(RCPtr<LControl>(inner.Get()));
    const struct {
        const char* name;
        bool parentScrolls;
        bool focusFloats;
        Strings offered;
    } cases[] = {
        {"its parent scrolls", true, false, {"a wheel 1", "r wheel 1", "c wheel 1", "b wheel 1"}},
        {"nobody scrolls", false, false, {"a wheel 1", "r wheel 1", "c wheel 1", "b wheel 1", "r wheel 1"}},
        {"it floats", true, true, {"a wheel 1", "r wheel 1", "c wheel 1", "a wheel 1", "r wheel 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b->handlesWheel = c.parentScrolls;
        RCPtr<LControl>(inner.Get())->SetClip(!c.focusFloats);
        log.clear();
        root->HandleMouseWheel({15, 15}, 0, 1);
        log.erase(std::remove(log.begin(), log.end(), "a enter"), log.end());
        EXPECT_EQ(log, c.offered);
    }
}

TEST_F(RootWindowTest, CaptureIsTakenBackBeforeItIsGivenAgain)
{
    InstallTree();
    EXPECT_EQ(root->SetCaptureControl(nullptr), E_INVALIDARG);
    root->SetCaptureControl(RCPtr<LControl>(a.Get()));
    EXPECT_EQ(root->SetCaptureControl(RCPtr<LControl>(a.Get())), 0);
    EXPECT_EQ(root->GetCaptureControl().Get(), static_cast<LControl*>(a.Get()));
    // A release without capture reaches nobody.
    root->ReleaseCaptureControl();
    log.clear();
    window.mouse = {15, 15};
    root->HandleMouseButton(kMouseUp, 1, 0, {15, 15});
    EXPECT_TRUE(log.empty());
}

TEST_F(RootWindowTest, DropTargetIsAskedOncePerControlEntered)
{
    InstallTree();
    b->acceptsFiles = true;
    root->SetDropFiles({WideString(u"/tmp/x.wav"), WideString(u"/tmp/y.wav")});
    EXPECT_FALSE(root->DragOver({15, 15}));
    EXPECT_FALSE(root->DragOver({16, 16}));
    EXPECT_TRUE(root->DragOver({55, 15}));
    EXPECT_TRUE(root->DragOver({56, 16}));
    EXPECT_EQ(root->DropFiles({56, 16}), 0);
    EXPECT_EQ(log, (Strings{"a asked 2", "b asked 2", "b drop 2"})) << "the hover is not touched";
    root->DragLeave();
    EXPECT_EQ(root->DropFiles({56, 16}), 1);
}

TEST_F(RootWindowTest, FocusIsRestoredToTheControlThatHadIt)
{
    InstallTree();
    b->SetFocus(true);
    root->KillFocusControl();
    EXPECT_FALSE(root->GetFocusControl());
    root->RestoreFocusControl();
    EXPECT_EQ(root->GetFocusControl().Get(), static_cast<LControl*>(b.Get()));

    // Losing the window's focus clears hover and focus.
    root->HandleMouseMove({15, 15}, 0);
    log.clear();
    root->ClearHoverAndFocus();
    EXPECT_EQ(log, (Strings{"a leave"}));
    EXPECT_FALSE(root->GetFocusControl());
    EXPECT_FALSE(b->HasFocus());
    EXPECT_FALSE(top->ContainsFocus()) << "the whole chain let go";
    root->RestoreFocusControl();
    EXPECT_EQ(root->GetFocusControl().Get(), static_cast<LControl*>(b.Get()))
        << "the window's focus comes back to the control that had it";

    // Text input follows the keyboard focus only.
    root->SetTextInput(true, b.Get(), 3);
    root->SetTextInput(true, a.Get(), 4);
    root->SetTextInput(false, b.Get(), 5);
    EXPECT_EQ(window.textInput, (Strings{"11 3", "00 5"}));
}

// A menu holds the focus as a focus scope and closes when it loses it: a press inside it leaves
// the focus there; a press on anything outside every menu takes the focus out, the whole chain.
TEST_F(RootWindowTest, APressOutsideTheMenuThatHoldsTheFocusTakesTheFocusOutOfIt)
{
    InstallTree();
    b->SetFocusScope(true);
    ASSERT_GE(b->SetFocus(true), 0);
    root->HandleMouseButton(kMouseDown, 1, 0, {55, 15});
    root->HandleMouseButton(kMouseUp, 1, 0, {55, 15});
    EXPECT_TRUE(b->HasFocus()) << "a press inside the menu";
    root->HandleMouseButton(kMouseDown, 1, 0, {95, 95});
    root->HandleMouseButton(kMouseUp, 1, 0, {95, 95});
    EXPECT_FALSE(b->HasFocus()) << "a press on the window's background";
    EXPECT_FALSE(top->ContainsFocus());
    EXPECT_FALSE(root->GetFocusControl());
    // Without a menu holding it, a press changes nothing of the focus here.
    b->SetFocusScope(false);
    ASSERT_GE(b->SetFocus(true), 0);
    root->HandleMouseButton(kMouseDown, 1, 0, {95, 95});
    EXPECT_TRUE(b->HasFocus());
}

TEST_F(RootWindowTest, KeysGoToTheFocusAndUnhandledOnesToTheHotKeys)
{
    InstallTree();
    const KeyCode quit(0x51, KeyCode::kCtrl);
    ASSERT_EQ(root->GetHotKeys()->AddHotKey(quit, WideString(u"NID_TEST_QUIT")), 0);
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetNotificationCenter(u"application");
    const uint32_t before = center->GetCount();

    root->HandleKey(LKeyParam::MakeKeyParam(quit, true)); // no focus control: nobody
    EXPECT_EQ(center->GetCount(), before);
    b->SetFocus(true);
    root->HandleKey(LKeyParam::MakeKeyParam(quit, true));
    EXPECT_EQ(center->GetCount(), before + 1) << "climbed from b to the top and posted the command";
    center->Flush();
}

// The release of an Alt key pressed alone is a menu key only when the window's key messages gave
// its press the Alt context (KF_ALTDOWN): a level shift of the layout (AltGr, which SDL reports as
// the right Alt and the window as VK_MENU without the context) opens no menu, also held until the
// keyboard repeats it.
TEST_F(RootWindowTest, ALoneAltIsAMenuKeyOnlyWithTheAltContext)
{
    InstallTree();
    constexpr uint32_t kVkMenu = 0x12;
    constexpr uint32_t kAltDown = LKeyParam::kAltContextFlag, kRepeat = LKeyParam::kRepeatFlag, kUp = 0x8000;
    struct Message {
        KeyMessage kind;
        uint32_t flags;
    };
    struct Case {
        const char* what;
        bool right; // the right Alt key (AltGr on layouts that make it a level shift)
        std::vector<Message> presses;
        Message release;
        bool menuKey;
    };
    const Case cases[] = {
        {"a lone Alt", false, {{KeyMessage::SysKeyDown, kAltDown}}, {KeyMessage::SysKeyUp, kRepeat | kUp}, true},
        {"a lone Alt held until it repeats", false,
         {{KeyMessage::SysKeyDown, kAltDown}, {KeyMessage::SysKeyDown, kAltDown | kRepeat}},
         {KeyMessage::SysKeyUp, kRepeat | kUp}, true},
        {"a lone right Alt that is an Alt", true, {{KeyMessage::SysKeyDown, kAltDown}},
         {KeyMessage::SysKeyUp, kRepeat | kUp}, true},
        {"a lone AltGr", true, {{KeyMessage::KeyDown, 0}}, {KeyMessage::KeyUp, kRepeat | kUp}, false},
        {"a lone AltGr held until it repeats", true, {{KeyMessage::KeyDown, 0}, {KeyMessage::KeyDown, kRepeat}},
         {KeyMessage::KeyUp, kRepeat | kUp}, false},
    };
    for (const Case& c : cases) {
        ModifierKeyState keys;
        (c.right ? keys.rightAlt : keys.leftAlt) = true;
        for (const Message& press : c.presses)
            root->HandleKey(LKeyParam::FromMessage(press.kind, kVkMenu, press.flags, keys));
        (c.right ? keys.rightAlt : keys.leftAlt) = false;
        const RCPtr<LKeyParam> release = LKeyParam::FromMessage(c.release.kind, kVkMenu, c.release.flags, keys);
        ASSERT_TRUE(release) << c.what;
        EXPECT_EQ(root->IsMenuKey(*release), c.menuKey) << c.what;
        root->HandleKey(release);
    }
}

TEST_F(RootWindowTest, EmptyRootControlLeavesNothingBehind)
{
    InstallTree();
    root->HandleMouseMove({15, 15}, 0);
    root->SetFocusControl(RCPtr<LControl>(a.Get()));
    root->SetCaptureControl(RCPtr<LControl>(a.Get()));
    root->SetRootControl(nullptr);
    EXPECT_FALSE(root->GetHoverControl());
    EXPECT_FALSE(root->GetFocusControl());
    EXPECT_FALSE(root->GetCaptureControl());
    log.clear();
    PaintAll();
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace HY
