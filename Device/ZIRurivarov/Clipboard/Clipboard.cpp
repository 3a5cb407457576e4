/*
 * Moves text between the application and the system clipboard, and turns edit notifications into
 * calls on the focused control's edit target. SetText caches its content in content_ before
 * writing, and GetText returns that cache while the clipboard sequence number still equals
 * sequenceNumber_ or the private mark is present. Text passes through movable memory blocks that
 * PutBlock and ReadBlockText handle, both of which need the clipboard already open. Edit requests
 * arrive only after Initialize has registered them; direct calls to PerformEdit and CanPerformEdit
 * do not depend on it.
 */
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"

#include <cstring>

#include "Platform/Base/Win32Errors.h"
#include "Platform/Ui/Clipboard/Clipboard.h"

namespace HY {

namespace {

// Hands a copy of bytes to the clipboard in a new block; false when a step failed (a block the
// clipboard did not take is freed).
bool PutBlock(UINT format, const void* bytes, size_t size)
{
    // The clipboard requires movable memory, so the block has no usable address until it is
    // locked.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block == nullptr) return false;
    void* target = GlobalLock(block);
    if (target == nullptr) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(block);
    // Success passes ownership of the block to the system, so it must be neither freed nor written
    // afterwards. Only a refusal leaves it ours to free.
    if (SetClipboardData(format, block) == nullptr) {
        GlobalFree(block);
        return false;
    }
    return true;
}

// The text of a block, up to its first zero and never past its end.
bool ReadBlockText(UINT format, WideString& text)
{
    // The returned block still belongs to the clipboard: it is unlocked after use but never freed
    // here.
    HANDLE block = GetClipboardData(format);
    if (block == nullptr) return false;
    const void* bytes = GlobalLock(block);
    if (bytes == nullptr) return false;
    const size_t size = GlobalSize(block);
    if (format == CF_UNICODETEXT) {
        // Whole units only: a 7-byte block gives 3 units, and the odd byte is never read.
        const size_t units = size / sizeof(char16_t);
        const auto* chars = static_cast<const char16_t*>(bytes);
        size_t length = 0;
        while (length < units && chars[length] != 0) ++length;
        text.Assign(chars, static_cast<uint32_t>(std::min<size_t>(length, WideString::kNoLimit)));
    } else {
        const auto* chars = static_cast<const char*>(bytes);
        // Another program may leave out the terminator, so the block size bounds the search.
        const size_t length = strnlen(chars, size);
        text.Assign(chars, static_cast<uint32_t>(std::min<size_t>(length, WideString::kNoLimit)));
    }
    GlobalUnlock(block);
    return true;
}

} // namespace

RCPtr<LClipboard> LClipboard::Create(IClipboardApplication* application)
{
    return RCPtr<LClipboard>(new LClipboard(application));
}

HRESULT LClipboard::Initialize()
{
    using Handler = LNotificationHandler<LClipboard>::Handler;
    // Each handler is paired with the notification text that triggers it; a further edit request
    // needs an entry here as well as its method.
    const std::pair<Handler, const char16_t*> requests[] = {
        {&LClipboard::OnCutRequest, u"NID_EDIT_CUT_REQ"},
        {&LClipboard::OnCopyRequest, u"NID_EDIT_COPY_REQ"},
        {&LClipboard::OnPasteRequest, u"NID_EDIT_PASTE_REQ"},
        {&LClipboard::OnDeleteRequest, u"NID_EDIT_DELETE_REQ"},
    };
    try {
        mNotificationHandlerRCPtr = RCPtr<LNotificationHandler<LClipboard>>(new LNotificationHandler<LClipboard>(this));
        const NotificationDistributorRCPtr center =
            application_ != nullptr ? application_->GetApplicationNotificationCenter() : nullptr;
        for (const auto& [handler, request] : requests)
            ThrowIfFailed(mNotificationHandlerRCPtr->RegisterForNotification(handler, center, request));
    } catch (const Exception<FailedResultException>&) {
        // One failed registration ends the loop with initialised_ still false, so
        // HandleNotification ignores the table even for requests registered earlier in the loop.
        return E_FAIL;
    }
    initialised_ = true;
    return 0;
}

NHRESULT LClipboard::HandleNotification(const NotificationDistributorRCPtr& sender,
                                        const ConstNotificationRCPtr& notification)
{
    if (!initialised_ || !mNotificationHandlerRCPtr)
        return NH_FORWARD_TO_BASE;
    const NHRESULT handled = mNotificationHandlerRCPtr->Handle(sender, notification);
    // Only an answer of NH_FORWARD_TO_BASE from the table falls through to the base class; any
    // other result is final.
    return handled != NH_FORWARD_TO_BASE ? handled : LNotificationClient::HandleNotification(sender, notification);
}

HRESULT LClipboard::UnregisterForNotification(const NotificationDistributorRCPtr& distributor, const char16_t* text)
{
    if (mNotificationHandlerRCPtr)
        mNotificationHandlerRCPtr->UnregisterForNotification(distributor, text);
    return LNotificationClient::UnregisterForNotification(distributor, text);
}

NHRESULT LClipboard::OnCutRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    // The result is dropped: the request counts as handled even when there is no target or the
    // target refuses the edit.
    PerformEdit(kEditCut);
    return 1;
}

NHRESULT LClipboard::OnCopyRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    PerformEdit(kEditCopy);
    return 1;
}

NHRESULT LClipboard::OnPasteRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    PerformEdit(kEditPaste);
    return 1;
}

NHRESULT LClipboard::OnDeleteRequest(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
{
    PerformEdit(kEditDelete);
    return 1;
}

std::shared_ptr<IEditTarget> LClipboard::FindEditTarget()
{
    std::shared_ptr<IEditTarget> target = application_ != nullptr ? application_->GetActiveEditTarget() : nullptr;
    return target != nullptr && target->IsEditTarget() ? target : nullptr;
}

void* LClipboard::OwnerWindow() { return application_ != nullptr ? application_->GetFirstRootWindowHandle() : nullptr; }

bool LClipboard::CanPerformEdit(int32_t kind)
{
    const std::shared_ptr<IEditTarget> target = FindEditTarget();
    return target != nullptr && target->CanPerformEdit(kind);
}

int32_t LClipboard::PerformEdit(int32_t kind)
{
    // The local pointer keeps one target alive across both the check and the edit, so both calls
    // reach the same control even if the focus moves in between.
    const std::shared_ptr<IEditTarget> target = FindEditTarget();
    if (target == nullptr || !target->CanPerformEdit(kind)) return 1;
    return target->PerformEdit(kind);
}

void LClipboard::GetText(ConstRCPtr<LRefCountedObject>& content)
{
    // Content this application put there that is no text stays as it is until the clipboard
    // changes to content without the private mark.
    if (GetClipboardSequenceNumber() == sequenceNumber_ || IsClipboardFormatAvailable(CF_PRIVATEFIRST)) {
        content = content_;
        return;
    }
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) && !IsClipboardFormatAvailable(CF_TEXT)) {
        // The sequence number is not recorded on this path, so the next call examines the
        // available formats again.
        content_ = nullptr;
        content = content_;
        return;
    }
    // When the clipboard cannot be opened, the caller gets the last known content, and the
    // unchanged sequenceNumber_ lets a later call try again.
    if (!OpenClipboard(OwnerWindow())) {
        content = content_;
        return;
    }
    WideString text;
    const bool read = ReadBlockText(IsClipboardFormatAvailable(CF_UNICODETEXT) ? CF_UNICODETEXT : CF_TEXT, text);
    // The text has been copied by now; the block's handle must not be used once the clipboard is
    // closed.
    CloseClipboard();
    content_ = read ? ConstRCPtr<LRefCountedObject>(ClipboardText::Create(text)) : ConstRCPtr<LRefCountedObject>();
    // Recorded after a failed read too: the null content then stands until the clipboard changes
    // again.
    sequenceNumber_ = GetClipboardSequenceNumber();
    content = content_;
}

// Needs the clipboard open and emptied by the caller. The extra unit in each size carries the
// terminating zero, so "x" takes 4 bytes as UTF-16 and 2 as UTF-8.
HRESULT LClipboard::PutText(const WideString& text)
{
    const uint32_t length = text.GetLength();
    bool ok = PutBlock(CF_UNICODETEXT, text.GetBuffer(), (size_t{length} + 1) * sizeof(char16_t));
    const NarrowString utf8 = text.ToNarrow();
    // PutBlock stands before "&& ok" so that the narrow form is still offered when the wide one
    // failed.
    ok = PutBlock(CF_TEXT, utf8.GetBuffer(), size_t{utf8.GetLength()} + 1) && ok;
    return ok ? 0 : E_FAIL;
}

HRESULT LClipboard::SetText(const ConstRCPtr<LRefCountedObject>& content)
{
    if (busy_) return 1;
    busy_ = true;
    // Clears busy_ on every way out, including the early returns; otherwise one failure would make
    // all later calls answer 1.
    struct BusyScope {
        bool& busy;
        ~BusyScope() { busy = false; }
    } scope{busy_};

    content_ = content;
    // Null content only clears the cache; the system clipboard keeps what it holds.
    if (!content) return 0;
    if (!OpenClipboard(OwnerWindow())) return E_FAIL;
    HRESULT result = E_FAIL;
    if (EmptyClipboard()) {
        if (const auto* text = dynamic_cast<const ClipboardText*>(content.Get())) {
            result = PutText(text->GetValue());
        } else {
            // Content that is no text is only marked as this application's.
            SetClipboardData(CF_PRIVATEFIRST, nullptr);
            result = GetLastError() != ERROR_SUCCESS ? E_FAIL : 0;
        }
    }
    CloseClipboard();
    // Taken after this object's own changes, so that the next GetText sees no difference and
    // returns the very object passed in.
    sequenceNumber_ = GetClipboardSequenceNumber();
    return result;
}

} // namespace HY
