/*
 * Keeps the process-wide pointer to the cursor services and builds the wait cursor scope on it:
 * the constructor swaps the cursor and sets the status text, and the destructor undoes both.
 */
#include "Device/ZIRurivarov/Application/WaitCursor.h"

#include <atomic>

namespace HY {
namespace {

// Not owned. The release store pairs with the acquire load, so a thread that sees the pointer also
// sees the object set up before it was installed.
std::atomic<IWaitCursorServices*> installed{nullptr};

} // namespace

IWaitCursorServices* IWaitCursorServices::Get() { return installed.load(std::memory_order_acquire); }

void IWaitCursorServices::Install(IWaitCursorServices* services) { installed.store(services, std::memory_order_release); }

CursorHandle GetCursorHandle(const WideString& name)
{
    IWaitCursorServices* services = IWaitCursorServices::Get();
    return services ? services->GetCursor(name) : nullptr;
}

CAutoWaitCursor::CAutoWaitCursor(const WideString& statusText)
{
    IWaitCursorServices* services = IWaitCursorServices::Get();
    if (!services)
        return;
    rootWindow_ = services->GetActiveOrFirstRootWindow();
    if (rootWindow_)
        savedCursor_ = rootWindow_->SetCursor(services->GetCursor(WideString(u"UI_CURSOR_WAIT")));
    services->SetStatusText(statusText, true);
    // Comes last, so the idle pass runs with the cursor and text already set.
    services->ProcessIdle(true);
}

CAutoWaitCursor::~CAutoWaitCursor()
{
    // An exception leaving a destructor would end the program, so it is swallowed here.
    try {
        if (rootWindow_)
            rootWindow_->SetCursor(savedCursor_);
        // Fetched anew, because the services may have been removed while the scope was open.
        if (IWaitCursorServices* services = IWaitCursorServices::Get())
            services->RestoreStatusText(false);
    } catch (...) {
    }
    rootWindow_ = nullptr;
}

} // namespace HY
