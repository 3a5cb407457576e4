// LClipboard: the application's one link to the system clipboard and the router of the edit
// requests. It keeps the last content put on or read from the clipboard as a counted object,
// reads the system clipboard only when its sequence number shows a change, puts texts there
// as UTF-16 and UTF-8, and hands the cut, copy, paste and delete requests to the edit target
// of the focused control of the active root window. It receives those requests as a client of
// the application's notification center, so its registrations go with its last outside
// reference, whichever of it and the center goes first. Used from the UI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace HY {

enum EditKind : int32_t { kEditDelete = 0, kEditCut = 1, kEditCopy = 2, kEditPaste = 3 };

// Text content: a counted wide string.
using ClipboardText = LWrapperStringable<WideString, &StringToString, LTaggableObject>;

// What a control offers for the edit requests.
class IEditTarget {
public:
    virtual bool IsEditTarget() = 0;
    virtual bool CanPerformEdit(int32_t kind) = 0;
    virtual int32_t PerformEdit(int32_t kind) = 0;

protected:
    ~IEditTarget() = default;
};

// What the clipboard needs of the application.
class IClipboardApplication {
public:
    // The OS window of the application's first root window; null without one.
    virtual void* GetFirstRootWindowHandle() = 0;
    // The edit target of the focused control of the active root window, held for as long as
    // the caller keeps the answer; null without one.
    virtual std::shared_ptr<IEditTarget> GetActiveEditTarget() = 0;
    // The application's notification center ("application"); null without one.
    virtual NotificationDistributorRCPtr GetApplicationNotificationCenter() = 0;

protected:
    ~IClipboardApplication() = default;
};

class LClipboard : public LNotificationClient {
public:
    // application may be null: no window owns the clipboard and there is no edit target.
    static RCPtr<LClipboard> Create(IClipboardApplication* application);

    // Registers the four edit requests with the application's notification center; 0, or
    // E_FAIL when a registration failed (the clipboard then ignores the requests but still
    // reads and writes).
    HRESULT Initialize();

    void GetText(ConstRCPtr<LRefCountedObject>& content);
    // 0, 1 while a SetText of this clipboard is running, or E_FAIL.
    HRESULT SetText(const ConstRCPtr<LRefCountedObject>& content);

    bool CanPerformEdit(int32_t kind);
    // The target's result; 1 without a target or when it cannot perform the edit.
    int32_t PerformEdit(int32_t kind);

    // Through the handler table once initialised; ignored before.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override;
    // Removes the table's entry, then the registration.
    HRESULT UnregisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text) override;

private:
    explicit LClipboard(IClipboardApplication* application) : application_(application) {}
    // The edit requests' handlers: each performs its edit and reports the request handled.
    NHRESULT OnCutRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnCopyRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnPasteRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    NHRESULT OnDeleteRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
    std::shared_ptr<IEditTarget> FindEditTarget();
    void* OwnerWindow();
    HRESULT PutText(const WideString& text);

    RCPtr<LNotificationHandler<LClipboard>> mNotificationHandlerRCPtr;
    IClipboardApplication* application_;
    uint32_t sequenceNumber_ = 0;
    ConstRCPtr<LRefCountedObject> content_;
    bool initialised_ = false;
    bool busy_ = false;
};

} // namespace HY
