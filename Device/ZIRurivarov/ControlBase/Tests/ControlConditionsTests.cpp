// A control's condition word and its announcements (their order, the cascade to children, the
// cursor swap), and the mapping of the normalized value onto a linear or exponential range.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Platform/Base/Utf.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingRenderer;
using Strings = std::vector<std::string>;

// Each id must begin with the four characters NID_ and end with the seven of _CHANGE, because
// HandleNotification cuts both off by length alone. NID_VALUE_CHANGE becomes "VALUE" in the log.
// The spelling of an id matters twice: here for the registration, and in the expected log lines.
const char16_t* const kConditionIds[] = {
    u"NID_CONDITION_CHANGE",           u"NID_HAS_FOCUS_CONDITION_CHANGE",   u"NID_CONTAINS_FOCUS_CONDITION_CHANGE",
    u"NID_HOVER_CONDITION_CHANGE",     u"NID_CAPTURE_CONDITION_CHANGE",     u"NID_LEFT_DRAG_CONDITION_CHANGE",
    u"NID_MIDDLE_DRAG_CONDITION_CHANGE", u"NID_RIGHT_DRAG_CONDITION_CHANGE", u"NID_ENABLED_CONDITION_CHANGE",
    u"NID_VISIBLITY_CONDITION_CHANGE", u"NID_VALUE_CHANGE",
};

// Listens to controls and writes "<control> <id without NID_ and _CHANGE>" into a shared log.
class Listener : public LNotificationClient {
public:
    // The log is held by reference, so it has to outlive the listener.
    explicit Listener(Strings& log) : log_(log) {}
    void Listen(const RCPtr<LControl>& control, const char* name)
    {
        // The key is the distributor base pointer, because that is the form in which
        // HandleNotification receives the sender. The map does not own the control.
        names_[static_cast<LNotificationDistributor*>(control.Get())] = name;
        for (const char16_t* id : kConditionIds)
            RegisterForNotification(NotificationDistributorRCPtr(control.Get()), id);
    }
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override
    {
        std::string id = Platform::Utf16ToUtf8(notification->GetID());
        // Keeps what lies between the prefix and the suffix: the 26 characters of
        // NID_HOVER_CONDITION_CHANGE leave 15, "HOVER_CONDITION". The length is unsigned, so an id
        // shorter than 11 characters would wrap around.
        id = id.substr(4, id.size() - 4 - 7);
        log_.push_back(names_[sender.Get()] + " " + id);
        // The cast gives null for a notification with another kind of parameter, so condition
        // changes add nothing to values.
        if (const auto* value = dynamic_cast<const LValueParam*>(notification->GetParameter().Get()))
            values.push_back({value->normalizedValue, value->value});
        return NH_HANDLED;
    }
    std::vector<std::pair<double, double>> values;

private:
    Strings& log_;
    std::map<const LNotificationDistributor*, std::string> names_;
};

// Notes its conditions hook in the same log.
class HookedControl : public LControl {
public:
    HookedControl(Strings& log, const char16_t* name) : LControl(nullptr, name), log_(log) {}
    void OnConditionsChanged(const RCPtr<LConditionsParam>& param) override
    {
        // The words are written in decimal: 3072 is 0xC00, enabled (1024) plus showing (2048), and
        // hover adds 4096.
        log_.push_back("hook " + std::to_string(param->previousConditions) + "->" + std::to_string(param->conditions));
    }

private:
    Strings& log_;
};

// Window services that hand out the cursor they replace.
class CursorServices : public FakeWindowServices {
public:
    CursorHandle SetCursor(CursorHandle c) override
    {
        // Returning the replaced handle is what lets a control put the earlier cursor back later.
        CursorHandle previous = current;
        current = c;
        calls.push_back(c);
        return previous;
    }
    // The handles are only compared, never dereferenced, so arbitrary distinct numbers will do.
    CursorHandle current = reinterpret_cast<CursorHandle>(0x100);
    std::vector<CursorHandle> calls;
};

struct ConditionsFixture : ::testing::Test {
    RCPtr<HookedControl> Make(const char16_t* name, const RCPtr<LControl>& parent)
    {
        RCPtr<HookedControl> c(new HookedControl(log, name));
        c->SetBounds({0, 0, 10, 10});
        if (parent)
            RCPtr<LControl>(c.Get())->SetParent(parent);
        return c;
    }
    // Declared before the listener, which binds a reference to it; members are built in this order
    // and destroyed in reverse.
    Strings log;
    RCPtr<Listener> listener{new Listener(log)};
};

TEST_F(ConditionsFixture, TheConditionWord)
{
    RCPtr<HookedControl> parent = Make(u"p", nullptr);
    RCPtr<HookedControl> c = Make(u"c", RCPtr<LControl>(parent.Get()));
    constexpr uint32_t kLive = LControl::kConditionEnabled | LControl::kConditionShowing;
    // The expected word is the state bits plus the derived ones. 0x3FF contains the mouse-over bit
    // 0x4, so that case expects hover without SetHoverCondition. Disabling the parent removes
    // enabled from the child and leaves showing; hiding the child does the opposite.
    struct Case {
        const char* what;
        uint32_t state;
        bool hover;
        bool parentEnabled;
        bool visible;
        uint32_t word;
    } cases[] = {
        {"plain", 0, false, true, true, kLive},
        {"all state bits", 0x3FF, false, true, true, 0x3FF | kLive | LControl::kConditionHover},
        {"mouse over is hover", 0x4, false, true, true, 0x4 | kLive | LControl::kConditionHover},
        {"hover from outside", 0, true, true, true, kLive | LControl::kConditionHover},
        {"parent disabled", 0x1, false, false, true, 0x1 | LControl::kConditionShowing},
        {"hidden", 0x8, false, true, false, 0x8 | LControl::kConditionEnabled},
    };
    for (const Case& k : cases) {
        // All cases share one control, so the ten state bits of the previous case are cleared
        // first.
        c->SetConditionState(0x3FF, false);
        c->SetConditionState(k.state, true);
        c->SetHoverCondition(k.hover);
        parent->SetEnabled(k.parentEnabled);
        c->SetVisible(k.visible);
        c->UpdateConditions();
        EXPECT_EQ(c->GetConditions(), k.word) << k.what;
        EXPECT_EQ(static_cast<uint32_t>(c->GetConditionsParam()->conditions), k.word) << k.what;
        // The next case sets its state bits before its own enabled and visible values, so it
        // should start from an enabled, visible control.
        parent->SetEnabled(true);
        c->SetVisible(true);
    }
}

TEST_F(ConditionsFixture, AnnouncementsInTheirOrderAndTheCascadeToChildren)
{
    RCPtr<HookedControl> parent = Make(u"p", nullptr);
    RCPtr<HookedControl> first = Make(u"a", RCPtr<LControl>(parent.Get()));
    RCPtr<HookedControl> second = Make(u"b", RCPtr<LControl>(parent.Get()));
    for (auto [c, name] : {std::pair{parent, "p"}, std::pair{first, "a"}, std::pair{second, "b"}}) {
        // The words must settle at 3072 before anyone listens; otherwise the first expected
        // transitions would start from another value.
        c->UpdateConditions();
        listener->Listen(RCPtr<LControl>(c.Get()), name);
    }
    log.clear();

    // Every state bit at once: the hook first, then one announcement per kind, in order.
    first->SetLastPointerPosition({3, 4});
    // 0x7F sets seven bits, and mouse over among them brings hover: 3072 + 127 + 4096 = 7295. One
    // general announcement is followed by seven specific ones.
    first->SetConditionState(0x7F, true);
    EXPECT_EQ(log, (Strings{"hook 3072->7295", "a CONDITION", "a HAS_FOCUS_CONDITION", "a CONTAINS_FOCUS_CONDITION",
                            "a HOVER_CONDITION", "a CAPTURE_CONDITION", "a LEFT_DRAG_CONDITION",
                            "a MIDDLE_DRAG_CONDITION", "a RIGHT_DRAG_CONDITION"}));
    // The parameter keeps the word from before the change (0xC00 is 3072), and the pointer
    // position set above travels with it.
    EXPECT_EQ(first->GetConditionsParam()->previousConditions, 0xC00);
    EXPECT_EQ(first->GetConditionsParam()->pointX, 3.0);

    // Hover from outside while the mouse is already over: no bit changes, nothing is sent.
    log.clear();
    first->SetHoverCondition(true);
    EXPECT_TRUE(log.empty());

    // Hiding the parent: its own two announcements, then its children's, last child first.
    parent->SetVisible(false);
    // Only showing (2048) is lost: 3072 becomes 1024, and for a, which still has its state bits
    // and hover, 7295 becomes 5247. The children's own visible flags were never touched.
    EXPECT_EQ(log, (Strings{"hook 3072->1024", "p CONDITION", "p VISIBLITY_CONDITION", "hook 3072->1024",
                            "b CONDITION", "b VISIBLITY_CONDITION", "hook 7295->5247", "a CONDITION",
                            "a VISIBLITY_CONDITION"}));
    log.clear();
    parent->SetEnabled(false);
    // Now enabled (1024) goes as well: a drops from 5247 to 4223, which is hover plus the seven
    // state bits.
    EXPECT_EQ(log, (Strings{"hook 1024->0", "p CONDITION", "p ENABLED_CONDITION", "hook 1024->0", "b CONDITION",
                            "b ENABLED_CONDITION", "hook 5247->4223", "a CONDITION", "a ENABLED_CONDITION"}));
    // The controls are held by locals that go before the fixture's listener, so the registrations
    // are ended while the controls still exist.
    listener->UnregisterAllNotifications();
}

TEST_F(ConditionsFixture, TheCursorIsSwappedWhileTheMouseIsOverAndRestored)
{
    // Declared before the root window, which gets its plain address, so that it is destroyed after
    // it.
    CursorServices window;
    RCPtr<RecordingRenderer> renderer(new RecordingRenderer());
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    RCPtr<HookedControl> c = Make(u"c", nullptr);
    root->SetRootControl(RCPtr<LControl>(c.Get()));
    const CursorHandle hand = reinterpret_cast<CursorHandle>(0x200);
    const CursorHandle before = window.current;
    c->SetMouseCursor(hand);

    c->SetConditionState(LControl::kConditionMouseOver, true);
    EXPECT_EQ(window.current, hand);
    c->SetConditionState(LControl::kConditionMouseOver, false);
    EXPECT_EQ(window.current, before);

    // While captured the cursor stays; the capture going off away from the control restores it.
    c->SetConditionState(LControl::kConditionMouseOver, true);
    c->SetConditionState(LControl::kConditionCaptured, true);
    // The mouse leaves during the capture, so restoring the cursor has to wait until the capture
    // ends.
    c->SetConditionState(LControl::kConditionMouseOver, false);
    EXPECT_EQ(window.current, hand);
    c->SetConditionState(LControl::kConditionCaptured, false);
    EXPECT_EQ(window.current, before);
    // The four calls are hand, old, hand, old. Neither setting the control's cursor nor starting
    // the capture nor leaving while captured reaches the window.
    EXPECT_EQ(window.calls.size(), 4u);
    root->SetRootControl(nullptr);
}

TEST_F(ConditionsFixture, ValueMapping)
{
    RCPtr<HookedControl> c = Make(u"c", nullptr);
    listener->Listen(RCPtr<LControl>(c.Get()), "c");
    log.clear();

    // Exponential 20 Hz .. 20 kHz.
    ASSERT_EQ(c->SetValueMapping(20, 20000, 1), 0);
    // The middle of the range is the geometric mean: 20 * 1000^0.5 = 632.4555.
    EXPECT_NEAR(c->NormalizedToValue(0.5), 632.4555, 1e-3);
    // ln(2000 / 20) / ln(20000 / 20) = ln 100 / ln 1000 = 2/3.
    EXPECT_NEAR(c->ValueToNormalized(2000), 2.0 / 3.0, 1e-12);
    // The call takes and returns a value in the mapped range, while GetValue below gives the
    // normalized position it was stored as.
    EXPECT_NEAR(c->SetScaledValue(2000), 2000, 1e-9);
    EXPECT_NEAR(c->GetValue(), 2.0 / 3.0, 1e-12);
    EXPECT_NEAR(c->SetScaledValue(1e6), 20000, 1e-9) << "clamped to the range";

    // Rejected mappings leave the one in force.
    for (auto [lo, hi, kind] : {std::tuple{0.0, 10.0, 1}, std::tuple{-1.0, 10.0, 1}, std::tuple{1.0, std::nan(""), 1},
                                std::tuple{1.0, 10.0, 2}}) {
        // An exponential range needs a lower bound above 0, so 0 and -1 fail; a NaN bound and the
        // kind 2 fail too.
        EXPECT_EQ(c->SetValueMapping(lo, hi, kind), E_INVALIDARG);
        EXPECT_NEAR(c->NormalizedToValue(0.5), 632.4555, 1e-3);
    }

    // A reversed linear range: clamped to [0, 10], (v - 10) / -10.
    ASSERT_EQ(c->SetValueMapping(10, 0, 0), 0);
    // 2.5 gives (2.5 - 10) / -10 = 0.75. -5 is first clamped to 0 and gives 1, and 30 is clamped
    // to 10 and gives 0.
    for (auto [v, p] : {std::pair{10.0, 0.0}, std::pair{2.5, 0.75}, std::pair{-5.0, 1.0}, std::pair{30.0, 0.0}})
        EXPECT_DOUBLE_EQ(c->ValueToNormalized(v), p) << v;
    EXPECT_DOUBLE_EQ(c->NormalizedToValue(0.25), 7.5);

    // Equal bounds: every value is 0, every position the bound.
    ASSERT_EQ(c->SetValueMapping(4, 4, 0), 0);
    // The linear formula would divide by 4 - 4 = 0 here, so this case needs a fixed answer of its
    // own.
    EXPECT_EQ(c->ValueToNormalized(9), 0.0);
    EXPECT_EQ(c->NormalizedToValue(0.7), 4.0);

    // SetValue clamps and announces a change once.
    ASSERT_EQ(c->SetValueMapping(0, 100, 0), 0);
    // Starting from 0.5 makes the step to 1.0 below a real change; whatever was recorded until
    // then is dropped.
    c->SetValue(0.5);
    log.clear();
    listener->values.clear();
    EXPECT_EQ(c->SetValue(1.5), 1.0);
    EXPECT_EQ(c->SetValue(1.0), 1.0);
    EXPECT_EQ(c->SetValue(-3), 0.0);
    // Three calls give two lines: 1.5 is clamped to 1.0 and announced, 1.0 is no change, and -3 is
    // clamped to 0.0 and announced.
    EXPECT_EQ(log, (Strings{"c VALUE", "c VALUE"}));
    // Each pair is the normalized value and its mapped value, so 1.0 on the range 0 to 100 arrives
    // with 100.
    EXPECT_EQ(listener->values, (std::vector<std::pair<double, double>>{{1.0, 100.0}, {0.0, 0.0}}));
    listener->UnregisterAllNotifications();
}

} // namespace
} // namespace HY
