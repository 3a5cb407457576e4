// The wait cursor and status text of a lengthy operation (CAutoWaitCursor), and the lookup of a
// cursor by its framework name (GetCursorHandle). Both go through the application's cursor
// services, which the application installs process-wide (IWaitCursorServices::Install); without
// them nothing changes and the lookup gives no cursor.
#pragma once

#include "Device/ZIRurivarov/Application/WindowOSServices.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// A root window as far as its cursor goes.
class ICursorOwner : public virtual LRefCountedObject {
public:
    // Returns the cursor set before.
    virtual CursorHandle SetCursor(CursorHandle cursor) = 0;
};

class IWaitCursorServices {
public:
    // The active root window, else the first; empty when there is none.
    virtual RCPtr<ICursorOwner> GetActiveOrFirstRootWindow() = 0;
    virtual CursorHandle GetCursor(const WideString& name) = 0;
    virtual HRESULT SetStatusText(const WideString& text, bool immediate) = 0;
    virtual HRESULT RestoreStatusText(bool immediate) = 0;
    virtual bool ProcessIdle(bool firstPass) = 0;

    static IWaitCursorServices* Get();
    // Null removes them.
    static void Install(IWaitCursorServices* services);

protected:
    ~IWaitCursorServices() = default;
};

CursorHandle GetCursorHandle(const WideString& name);

class CAutoWaitCursor {
public:
    // Shows the wait cursor on the active (else first) root window and the status text, and
    // lets the idle step run once so both are seen before the work starts.
    explicit CAutoWaitCursor(const WideString& statusText);
    // Puts the cursor found back and clears the status text; never fails.
    ~CAutoWaitCursor();
    CAutoWaitCursor(const CAutoWaitCursor&) = delete;
    CAutoWaitCursor& operator=(const CAutoWaitCursor&) = delete;

private:
    CursorHandle savedCursor_ = nullptr;
    RCPtr<ICursorOwner> rootWindow_;
};

} // namespace HY
