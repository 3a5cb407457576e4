// The least of the framework that generated designer sources name, for compiling them alone.
#pragma once
// The ## pastes L straight onto the argument, so _T("a") becomes L"a"; a macro name passed here is
// not expanded first.
#define _T(x) L##x
// The message is dropped in preprocessing, so a mistake in it goes unnoticed; the expression is
// still compiled.
#define THROW_IF_NULL(expression, message) (void)(expression)
#define VERIFY_SUCCEEDED(expression) (void)(expression)
#define NH_FORWARD_TO_BASE 0
#define NID_VALUE_CHANGE L"NID_VALUE_CHANGE"
typedef long NHRESULT;
template <class T>
struct RCPtr {
    // Enough for compiling a member access; running one would dereference null.
    T* operator->() const { return nullptr; }
    // U need not be related to T, so a wrong cast compiles too.
    template <class U>
    static RCPtr Downcast(const RCPtr<U>&) { return {}; }
};
struct LControlFactory {
    template <class Creator>
    void RegisterControlClass(const wchar_t*, Creator) {}
};
using ControlFactoryRCPtr = RCPtr<LControlFactory>;
struct LNotificationDistributor {};
struct LNotification {};
using NotificationDistributorRCPtr = RCPtr<LNotificationDistributor>;
using ConstNotificationRCPtr = RCPtr<const LNotification>;
struct LNotificationHandlerTable {
    template <class Handler, class Sender>
    long RegisterForNotification(Handler, const Sender&, const wchar_t*) { return 0; }
};
class LControl {
public:
    // T appears in no parameter, so callers must spell it out, as in Create<LPanel>.
    template <class T>
    static RCPtr<LControl> Create() { return {}; }
    RCPtr<LControl> GetChild(const wchar_t*) const { return {}; }
protected:
    RCPtr<LNotificationHandlerTable> mNotificationHandlerRCPtr;
};
using LControlRCPtr = RCPtr<LControl>;
class LPanel : public LControl {};
class LDialog : public LControl {};
class LButton : public LControl {};
class LLabel : public LControl {};
using ButtonRCPtr = RCPtr<LButton>;
using LabelRCPtr = RCPtr<LLabel>;
