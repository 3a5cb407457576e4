// Press tracking, clicks, the drag threshold, wheel routing, the focus chain and the key path of
// a control, driven through its root window.
#include <gtest/gtest.h>

#include <functional>

#include "Device/ZIRurivarov/ControlBase/Tests/ControlInputFixture.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

namespace HY::InputTesting {
namespace {

constexpr const char16_t* kMouseIds[] = {u"NID_MOUSE_DOWN", u"NID_MOUSE_UP", u"NID_LEFT_CLICK", u"NID_RIGHT_CLICK"};

RCPtr<LKeyParam> KeyDown(uint32_t virtualKey, uint32_t modifiers = 0)
{
    return LKeyParam::MakeKeyParam(LKeyParam::FromKey(virtualKey, true, false, modifiers), true);
}

TEST_F(InputTest, PressAndReleaseSendDownUpAndClickInOrderAndLeaveNoFlag)
{
    RCPtr<Probe> c = Add(top, "c", {10, 10, 50, 50});
    c->Listen({kMouseIds[0], kMouseIds[1], kMouseIds[2], kMouseIds[3]});
    Press(20, 20);
    EXPECT_TRUE(c->IsPressed());
    EXPECT_EQ(root->GetCaptureControl().Get(), static_cast<LControl*>(c.Get()));
    EXPECT_EQ(Focus(), c.Get()) << "the focus follows the press";
    Release(20, 20);
    EXPECT_EQ(log, (Strings{"c NID_MOUSE_DOWN", "c NID_MOUSE_UP", "c NID_LEFT_CLICK"}));
    EXPECT_FALSE(c->IsPressed());
    EXPECT_FALSE(c->IsButtonDown(1));
    EXPECT_FALSE(c->IsButtonDragging(1));
    EXPECT_FALSE(root->GetCaptureControl());

    // Two buttons: releasing one keeps the tracking, the last one ends it.
    log.clear();
    Press(20, 20, 1);
    Press(20, 20, 4);
    Release(20, 20, 1);
    EXPECT_TRUE(c->IsPressed());
    Release(20, 20, 4);
    EXPECT_FALSE(c->IsPressed());
    EXPECT_EQ(Filter("CLICK"), (Strings{"c NID_LEFT_CLICK"})) << "the second button was never down here";

    // Bad buttons and controls that do not accept input.
    RCPtr<LMouseButtonParam> bad;
    LMouseButtonParam::Create(bad, 3, 0, 0, 0, true, 1, 0);
    EXPECT_EQ(c->OnMouseDown(bad), E_INVALIDARG);
    EXPECT_EQ(c->OnMouseUp(nullptr), E_INVALIDARG);
    log.clear();
    top->SetEnabled(false);
    RCPtr<LMouseButtonParam> left;
    LMouseButtonParam::Create(left, 1, 5, 5, 0, true, 1, 0);
    EXPECT_EQ(c->OnMouseDown(left), 1) << "the parent is not enabled";
    EXPECT_TRUE(log.empty());
}

TEST_F(InputTest, ThresholdDecidesWhenAPressBecomesADrag)
{
    struct Case {
        int32_t threshold;
        int32_t moveToX;
        bool dragAtPress;
        Strings moves;
        bool dragAfterMove;
    } cases[] = {
        // Default 1: a move of one pixel first reports the press point, then drags.
        {1, 21, false, {"c moved 10,10", "c moved 11,10"}, true},
        {3, 22, false, {"c moved 12,10"}, false},
        {3, 23, false, {"c moved 10,10", "c moved 13,10"}, true},
        // 0: the press itself drags.
        {0, 21, true, {"c moved 11,10"}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.threshold * 100 + k.moveToX);
        log.clear();
        RCPtr<Probe> c = Add(top, "c", {10, 10, 50, 50});
        c->logMoves = true;
        ASSERT_EQ(c->SetDragThreshold(k.threshold), 0);
        Press(20, 20);
        EXPECT_EQ(c->IsButtonDragging(1), k.dragAtPress);
        EXPECT_EQ(c->IsButtonDown(1), !k.dragAtPress);
        Move(k.moveToX, 20);
        EXPECT_EQ(Filter("moved"), k.moves);
        EXPECT_EQ(c->IsButtonDragging(1), k.dragAfterMove);
        Release(k.moveToX, 20);
        RCPtr<LControl>(c.Get())->SetParent(nullptr);
    }
    EXPECT_EQ(top->SetDragThreshold(-1), E_INVALIDARG);
}

TEST_F(InputTest, ReleaseOffTheControlIsNoClickAndTheHoverMovesOn)
{
    struct Case {
        int32_t releaseX;
        Strings clicks;
    } cases[] = {
        {25, {"c NID_LEFT_CLICK"}}, // a drag with no mode armed is still a click
        {150, {}},                  // released over another control
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.releaseX);
        log.clear();
        RCPtr<Probe> c = Add(top, "c", {10, 10, 50, 50});
        c->Listen({u"NID_LEFT_CLICK"});
        Press(20, 20);
        Move(k.releaseX, 20);
        Release(k.releaseX, 20);
        EXPECT_EQ(Filter("CLICK"), k.clicks);
        EXPECT_EQ(root->GetHoverControl().Get(), k.releaseX < 60 ? static_cast<LControl*>(c.Get()) : top.Get())
            << "the end of the capture away from the control hands the hover to what is under the mouse";
        RCPtr<LControl>(c.Get())->SetParent(nullptr);
    }
}

TEST_F(InputTest, WheelClimbsParentsAndRetargetsUnderFloatingControls)
{
    RCPtr<Probe> group = Add(top, "group", {0, 0, 100, 100});
    RCPtr<Probe> inner = Add(group, "inner", {10, 10, 30, 30});
    group->handlesWheel = true;
    RCPtr<LMouseWheelParam> notch;
    LMouseWheelParam::Create(notch, 15, 15, 0, 0);
    EXPECT_EQ(inner->RouteMouseWheel(notch), 0);
    EXPECT_EQ(log, (Strings{"inner wheel", "group wheel"}));
    EXPECT_EQ(inner->RouteMouseWheel(nullptr), -1);

    // A floating control over a sibling: the notch goes to the control under the pointer, then
    // up from there; nobody is asked twice.
    log.clear();
    group->handlesWheel = false;
    RCPtr<Probe> under = Add(top, "under", {110, 10, 50, 50});
    RCPtr<Probe> floating = Add(group, "floating", {80, 0, 60, 40});
    floating->SetClip(false);
    floating->SetZOrder(1);
    LMouseWheelParam::Create(notch, 120, 20, 0, 0);
    EXPECT_EQ(floating->RouteMouseWheel(notch), 1);
    EXPECT_EQ(log, (Strings{"floating wheel", "under wheel", "top wheel"}));
}

// New bounds of the window's main control become the window's client size, where the window
// stands; other controls leave the window alone.
TEST_F(InputTest, ResizingTheMainControlResizesItsWindow)
{
    window.origin = {300, 200};
    // Bounds that stay as given (no layout from the children in between).
    top->SetSizeDependsOnChildren(false);
    RCPtr<Probe> child = Add(top, "child", {0, 0, 50, 50});
    RCPtr<Probe> loose = Probe::Make(log, nullptr, "loose", {0, 0, 10, 10});
    struct Case {
        const char* what;
        std::function<void()> act;
        std::vector<RectL> asked;
    } cases[] = {
        {"the main control grows", [&] { top->SetBounds(RectD{0, 0, 320.4, 240.6}); }, {{300, 200, 320, 241}}},
        {"the same bounds again", [&] { top->SetBounds(RectD{0, 0, 320.4, 240.6}); }, {}},
        {"a child", [&] { child->SetBounds(RectD{0, 0, 60, 60}); }, {}},
        {"a control of no window", [&] { loose->SetBounds(RectD{0, 0, 90, 90}); }, {}},
    };
    for (const Case& c : cases) {
        window.clientRects.clear();
        c.act();
        ASSERT_EQ(window.clientRects.size(), c.asked.size()) << c.what;
        for (size_t i = 0; i < c.asked.size(); ++i) {
            const RectL& r = window.clientRects[i];
            EXPECT_EQ((std::vector<int32_t>{r.x, r.y, r.width, r.height}),
                      (std::vector<int32_t>{c.asked[i].x, c.asked[i].y, c.asked[i].width, c.asked[i].height}))
                << c.what;
        }
    }
}

TEST_F(InputTest, HoverFollowsScrolledContent)
{
    RCPtr<Probe> view = Add(top, "view", {0, 0, 100, 100});
    RCPtr<Probe> a = Add(view, "a", {0, 0, 50, 100});
    RCPtr<Probe> b = Add(view, "b", {50, 0, 50, 100});
    Move(25, 50);
    ASSERT_EQ(root->GetHoverControl().Get(), static_cast<LControl*>(a.Get()));
    view->SetScrollOffset({50, 0});
    EXPECT_EQ(root->GetHoverControl().Get(), static_cast<LControl*>(b.Get()));
    // The mouse elsewhere: scrolling leaves the hover alone.
    Move(150, 150);
    view->SetScrollOffset({0, 0});
    EXPECT_EQ(root->GetHoverControl().Get(), static_cast<LControl*>(top.Get()));
}

TEST_F(InputTest, FocusChainFollowsSetFocusLoseFocusAndOnChildFocused)
{
    RCPtr<Probe> group = Add(top, "group", {0, 0, 100, 100});
    RCPtr<Probe> x = Add(group, "x", {0, 0, 10, 10});
    RCPtr<Probe> y = Add(group, "y", {20, 0, 10, 10});
    RCPtr<Probe> other = Add(top, "other", {120, 0, 10, 10});
    x->Listen({u"NID_HAS_FOCUS_CONDITION_CHANGE"});
    group->Listen({u"NID_CONTAINS_FOCUS_CONDITION_CHANGE"});

    ASSERT_EQ(x->SetFocus(true), 0);
    EXPECT_TRUE(x->HasFocus());
    EXPECT_TRUE(group->ContainsFocus());
    EXPECT_TRUE(top->ContainsFocus());
    EXPECT_EQ(Focus(), x.Get());
    EXPECT_EQ(x->SetFocus(true), 0) << "nothing changes for the holder";

    // A sibling below the same parent takes it; then a control in another branch.
    y->SetFocus(true);
    EXPECT_FALSE(x->HasFocus());
    EXPECT_TRUE(y->HasFocus() && group->ContainsFocus());
    other->SetFocus(true);
    EXPECT_FALSE(y->HasFocus() || group->ContainsFocus());
    EXPECT_TRUE(other->HasFocus() && top->ContainsFocus());
    // The chain is built upwards before the holder announces its focus; it is cleared from the
    // top down.
    EXPECT_EQ(log, (Strings{"group NID_CONTAINS_FOCUS_CONDITION_CHANGE", "x NID_HAS_FOCUS_CONDITION_CHANGE",
                            "x NID_HAS_FOCUS_CONDITION_CHANGE", "group NID_CONTAINS_FOCUS_CONDITION_CHANGE"}));

    // A container given the focus passes it to its first (or last) focusable child.
    group->SetFocus(false);
    EXPECT_EQ(Focus(), y.Get());
    EXPECT_FALSE(other->HasFocus());

    // A holder that refuses to let go keeps it.
    y->canReleaseFocus = false;
    EXPECT_EQ(x->SetFocus(true), E_FAIL);
    EXPECT_EQ(Focus(), y.Get());
    y->canReleaseFocus = true;

    // Losing from the top clears the whole chain.
    EXPECT_TRUE(top->LoseFocus());
    EXPECT_FALSE(y->HasFocus() || group->ContainsFocus() || top->ContainsFocus());
    EXPECT_FALSE(root->GetFocusControl());
    EXPECT_FALSE(top->LoseFocus());
}

TEST_F(InputTest, AControlMadeNotFocusablePassesTheFocusOn)
{
    RCPtr<Probe> group = Add(top, "group", {0, 0, 100, 100});
    RCPtr<Probe> x = Add(group, "x", {0, 0, 10, 10});
    RCPtr<Probe> y = Add(group, "y", {20, 0, 10, 10});
    x->SetFocus(true);
    x->SetNotFocusable(true);
    EXPECT_EQ(Focus(), y.Get()) << "to the parent, which gives it to its other focusable child";
    y->SetNotFocusable(true);
    EXPECT_EQ(Focus(), group.Get()) << "the parent holds it itself when no child can";
    EXPECT_FALSE(group->ContainsFocus());

    // Made focusable again below the holder, the child takes it.
    y->SetNotFocusable(false);
    EXPECT_EQ(Focus(), y.Get());
    EXPECT_TRUE(group->ContainsFocus() && !group->HasFocus());

    // A press on a control that is not focusable gives the focus to the nearest one above.
    RCPtr<Probe> label = Add(top, "label", {120, 120, 20, 20});
    label->SetNotFocusable(true);
    Press(125, 125);
    Release(125, 125);
    EXPECT_EQ(Focus(), y.Get()) << "the top control takes it, which keeps it inside where it was";
}

TEST_F(InputTest, TabMovesTheFocusUnlessTheControlWantsTab)
{
    RCPtr<Probe> a = Add(top, "a", {0, 0, 10, 10});
    RCPtr<Probe> b = Add(top, "b", {20, 0, 10, 10});
    a->SetFocus(true);
    root->HandleKey(KeyDown(9));
    EXPECT_EQ(Focus(), b.Get());

    log.clear();
    b->SetWantsTab(true);
    root->HandleKey(KeyDown(9));
    EXPECT_EQ(Focus(), b.Get());
    EXPECT_EQ(log, (Strings{"b key " + std::to_string((9u << 16) | 0)})) << "Tab reached HandleKey only";

    // A key the control handles itself goes no further.
    log.clear();
    b->SetWantsTab(false);
    b->handlesKeys = true;
    root->HandleKey(KeyDown(9));
    EXPECT_EQ(Focus(), b.Get());
}

TEST_F(InputTest, SiblingKeyBindingsActForTheFocusedControl)
{
    LStringTable::EntryMap entries;
    entries[WideString(u"LHK.Control.NID_B_COMMAND")].texts[0] = WideString(u"Ctrl+VKEY_B");
    const RCPtr<LStringTable> bTable = LStringTable::Create(entries);
    entries.clear();
    entries[WideString(u"LHK.Control.NID_A_COMMAND")].texts[0] = WideString(u"Ctrl+VKEY_A");
    const RCPtr<LStringTable> aTable = LStringTable::Create(entries);

    RCPtr<Probe> panel = Add(top, "panel", {0, 0, 100, 100});
    RCPtr<Probe> a = Add(panel, "a", {0, 0, 10, 10});
    RCPtr<Probe> b = Add(panel, "b", {20, 0, 10, 10});
    RCPtr<Probe> c = Add(panel, "c", {40, 0, 10, 10});
    ASSERT_EQ(a->LoadKeyBindings(aTable.Get()), 0);
    ASSERT_EQ(b->LoadKeyBindings(bTable.Get()), 0);
    EXPECT_EQ(c->LoadKeyBindings(aTable.Get()), 0);
    EXPECT_EQ(b->GetKeyBindingCode(WideString(u"NID_B_COMMAND")), KeyCode(0x42, KeyCode::kCtrl).GetKeyWord());
    EXPECT_TRUE(b->FindKeyBinding(WideString(u"NID_NONE")).IsNoKey());
    for (Probe* p : {a.Get(), b.Get(), c.Get()})
        p->logDirect = true;
    a->SetFocus(true);

    // b's binding: a leaves the key unhandled, the panel offers it to the others.
    root->HandleKey(KeyDown(0x42, KeyCode::kCtrl));
    EXPECT_EQ(Filter("COMMAND"), (Strings{"b got NID_B_COMMAND"}));
    EXPECT_EQ(Filter("a got NID_SIBLING_KEY").size(), 1u) << "the focused control is not offered the key twice";
    EXPECT_EQ(Filter("a key").size(), 1u);

    // a's own binding acts before its own key handling, and no sibling is asked.
    log.clear();
    root->HandleKey(KeyDown(0x41, KeyCode::kCtrl));
    EXPECT_EQ(Filter("got"), (Strings{"a got NID_SIBLING_KEY", "a got NID_A_COMMAND"}));
    EXPECT_TRUE(Filter("a key").empty());
}

} // namespace
} // namespace HY::InputTesting
