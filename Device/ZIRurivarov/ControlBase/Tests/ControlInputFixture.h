// A control tree in a root window over scripted window services, for the input, drag and idle
// tests: probe controls that log what reaches them and the notifications they send, and helpers
// that press, move and release the mouse as the window would.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/OSWindowHost.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Application/WaitCursor.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/System/KeyParam.h"

namespace HY::InputTesting {

using Strings = std::vector<std::string>;

// Copies up to the terminating zero and keeps only the low byte of each 16-bit unit, so only plain
// ASCII text comes through unchanged. A null pointer gives an empty string.
inline std::string Narrow(const char16_t* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}

// Logs "name ID" for every notification handed to it.
class EventListener : public LNotificationClient {
public:
    // The log is held by reference and appended to on each notification, so it must outlive the
    // listener.
    EventListener(Strings& log, std::string name) : log_(log), name_(std::move(name)) {}
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        log_.push_back(name_ + " " + Narrow(n->GetID()));
        return 0;
    }

private:
    Strings& log_;
    std::string name_;
};

// A control with hooks a test sets; logs its hooks, and (through a listener) the notifications
// it sends that the test subscribed to.
class Probe : public LControl {
public:
    // The name is widened char by char for the base class, which suits ASCII names only. The
    // setters run in the body, when log_, name_ and the hook fields are already initialized, so an
    // override they reach can use them.
    Probe(Strings& log, const RCPtr<LControl>& parent, const std::string& name, const RectD& bounds)
        : LControl(parent, WideString(std::u16string(name.begin(), name.end()).c_str())), log_(log), name_(name)
    {
        SetBounds(bounds);
        SetCreated(true);
        SetNotFocusable(false);
    }
    static RCPtr<Probe> Make(Strings& log, const RCPtr<LControl>& parent, const std::string& name, const RectD& bounds)
    {
        return RCPtr<Probe>(new Probe(log, parent, name, bounds));
    }

    // Logs "name ID" for each notification the control sends with one of the ids.
    void Listen(std::initializer_list<const char16_t*> ids)
    {
        // One listener serves every call on this probe, so ids added by a later Listen log under
        // the same name and into the same log.
        if (!listener_)
            listener_ = RCPtr<EventListener>(new EventListener(log_, name_));
        for (const char16_t* id : ids)
            AddClient(RCPtr<LNotificationClient>(listener_.Get()), id);
    }

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr& n) override
    {
        // A null sender marks a notification handed straight to the control instead of coming from
        // a distributor. Logging does not consume it: the base class handles it in both cases.
        if (logDirect && !sender)
            log_.push_back(name_ + " got " + Narrow(n->GetID()));
        return LControl::HandleNotification(sender, n);
    }
    // The logged point is relative to the control: with bounds at 10,10, a window move to 21,20 is
    // logged as "moved 11,10".
    void OnMouseMoved(const RCPtr<LPointWithModifiersParam>& p) override
    {
        if (logMoves)
            log_.push_back(name_ + " moved " + std::to_string(p->x) + "," + std::to_string(p->y));
    }
    HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>&) override
    {
        log_.push_back(name_ + " wheel");
        // 0 reports the notch as handled and ends the routing; 1 lets it go on to the parent.
        return handlesWheel ? 0 : 1;
    }
    HRESULT HandleKey(const RCPtr<LKeyParam>& key) override
    {
        // Only the low 24 bits of the key word are logged. Tab without modifiers is 9 << 16, so
        // the entry ends in 589824.
        log_.push_back(name_ + " key " + std::to_string(key->GetKeyWord() & 0xFFFFFF));
        return handlesKeys ? 0 : 1;
    }
    bool CanReleaseFocus() override { return canReleaseFocus; }
    void OnConditionsChanged(const RCPtr<LConditionsParam>& p) override
    {
        if (onConditions)
            onConditions(*this, static_cast<uint32_t>(p->previousConditions), static_cast<uint32_t>(p->conditions));
    }
    HRESULT GetScrollableArea(RectD& area, const RCPtr<LControl>&) const override
    {
        area = scrollRange;
        return 0;
    }
    bool AcceptsDrop(const RCPtr<LControl>&) override { return acceptsDrop; }
    int32_t GetDragScrollEdges(const RCPtr<LControl>&) override { return scrollEdges; }
    void OnDragEnter(const RCPtr<LControl>&) override { log_.push_back(name_ + " drag enter"); }
    void OnDragLeave(const RCPtr<LControl>&) override { log_.push_back(name_ + " drag leave"); }
    HRESULT OnDrop(const RCPtr<LControl>&) override
    {
        log_.push_back(name_ + " drop");
        return 0;
    }
    // Counted, not logged, so idle calls add nothing to the logs that tests compare entry by
    // entry.
    void OnIdle() override { ++idleCalls; }

    bool logDirect = false;
    bool logMoves = false;
    bool handlesWheel = false;
    bool handlesKeys = false;
    bool canReleaseFocus = true;
    bool acceptsDrop = false;
    int32_t scrollEdges = 0;
    int32_t idleCalls = 0;
    RectD scrollRange{0, 0, 1000, 1000};
    // May stay empty, in which case condition changes are ignored. It gets the probe itself, so a
    // hook can act on the control while the change is being reported.
    std::function<void(Probe&, uint32_t before, uint32_t now)> onConditions;

private:
    Strings& log_;
    std::string name_;
    RCPtr<EventListener> listener_;
};

// Cursor names to handles, and the window's cursor calls by name.
class CursorBook : public IWaitCursorServices {
public:
    CursorBook() { Install(this); }
    ~CursorBook() { Install(nullptr); }
    RCPtr<ICursorOwner> GetActiveOrFirstRootWindow() override { return nullptr; }
    // A handle is the name's index plus one, so null never stands for a name. The first name asked
    // for gets 1, the next new one 2, and asking for the first again gives 1.
    CursorHandle GetCursor(const WideString& name) override
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == Narrow(name.GetBuffer()))
                return reinterpret_cast<CursorHandle>(i + 1);
        }
        names.push_back(Narrow(name.GetBuffer()));
        return reinterpret_cast<CursorHandle>(names.size());
    }
    HRESULT SetStatusText(const WideString&, bool) override { return 0; }
    HRESULT RestoreStatusText(bool) override { return 0; }
    bool ProcessIdle(bool) override { return false; }
    std::string NameOf(CursorHandle c) const
    {
        const size_t i = reinterpret_cast<size_t>(c);
        // Reverses GetCursor. Null and values beyond the names handed out so far give "none"
        // instead of reading outside the vector.
        return i >= 1 && i <= names.size() ? names[i - 1] : "none";
    }
    // Handles are positions in this vector, so removing or reordering entries would change what
    // handles already given out mean.
    std::vector<std::string> names;
};

class CursorWindow : public Testing::FakeWindowServices {
public:
    CursorHandle SetCursor(CursorHandle c) override
    {
        const CursorHandle before = current;
        current = c;
        // Every call is recorded, even one that sets the same cursor again, so tests can count
        // calls as well as check the current cursor.
        set.push_back(c);
        return before;
    }
    CursorHandle current = nullptr;
    std::vector<CursorHandle> set;
};

class InputTest : public ::testing::Test {
protected:
    InputTest()
    {
        window.width = 200;
        window.height = 200;
        top = Probe::Make(log, nullptr, "top", {0, 0, 200, 200});
        root->SetRootControl(RCPtr<LControl>(top.Get()));
    }
    // Detaches the control tree while root, window and log are all still alive; the members are
    // destroyed only after this body.
    ~InputTest() override { root->SetRootControl(nullptr); }

    RCPtr<Probe> Add(const RCPtr<LControl>& parent, const std::string& name, const RectD& bounds)
    {
        return Probe::Make(log, parent, name, bounds);
    }
    // Rewraps the probe as a control pointer, so tests can nest probes without converting each
    // parent themselves.
    RCPtr<Probe> Add(const RCPtr<Probe>& parent, const std::string& name, const RectD& bounds)
    {
        return Add(RCPtr<LControl>(parent.Get()), name, bounds);
    }
    void Press(int32_t x, int32_t y, int32_t button = 1)
    {
        window.mouse = {x, y};
        // The window state changes before the root hears of the press, so code that asks the
        // window during handling sees the button down. Buttons are bits: pressing 1 and then 4
        // leaves 5.
        window.buttons |= button;
        root->HandleMouseButton(kMouseDown, button, 0, {x, y});
    }
    // Leaves window.buttons alone, so a move between Press and Release happens with the button
    // still held.
    void Move(int32_t x, int32_t y)
    {
        window.mouse = {x, y};
        root->HandleMouseMove({x, y}, 0);
    }
    void Release(int32_t x, int32_t y, int32_t button = 1)
    {
        window.mouse = {x, y};
        // Clears just this button's bit, again before the root is told. With 1 and 4 down,
        // releasing 1 leaves 4.
        window.buttons &= ~button;
        root->HandleMouseButton(kMouseUp, button, 0, {x, y});
    }
    // Only the entries that contain the text.
    Strings Filter(const std::string& text) const
    {
        Strings out;
        for (const std::string& line : log) {
            // A case-sensitive substring match that keeps the log's order: "CLICK" finds left and
            // right clicks alike.
            if (line.find(text) != std::string::npos)
                out.push_back(line);
        }
        return out;
    }
    // Null when nothing has the focus. The pointer owns nothing, so it suits immediate comparison,
    // not keeping.
    LControl* Focus() const { return root->GetFocusControl().Get(); }

    // The order of these members matters. root is created with the address of window, and
    // destruction runs in reverse, so top and root go before the window and the log they refer to.
    Strings log;
    CursorWindow window;
    RCPtr<LRootWindow> root = LRootWindow::Create(nullptr, &window);
    RCPtr<Probe> top;
};

} // namespace HY::InputTesting
