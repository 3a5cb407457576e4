/*
 * Implements the Win32 clipboard calls over a replaceable store that keeps bytes by format. The
 * calls share one state under a mutex: whether the clipboard is open and for which window, the
 * store, and the blocks given to readers. Emptying, setting and getting data need an open
 * clipboard; the format query and the sequence number do not. Data arrives as a global block, is
 * kept as bytes, and is handed out as a new block that lasts until a read finds the sequence
 * number changed or the store is replaced.
 */
#include "Platform/Ui/Clipboard/Clipboard.h"

#include <cstring>
#include <mutex>

#include "Platform/Base/Win32Errors.h"

namespace Platform::Ui {

namespace {

// The calls' own state: who has the clipboard open, and the blocks handed out by
// GetClipboardData, which belong to the clipboard until the content changes.
struct ClipboardState {
    std::mutex lock;
    std::unique_ptr<ClipboardStore> store = std::make_unique<LocalClipboardStore>();
    bool open = false;
    HWND owner = nullptr;
    std::map<UINT, HGLOBAL> handedOut;
    uint32_t handedOutSequence = 0;

    void FreeHandedOut()
    {
        for (const auto& [format, block] : handedOut) GlobalFree(block);
        handedOut.clear();
    }
};

ClipboardState& State()
{
    // Built on first use, so a call made during another file's static initialisation finds it
    // ready too.
    static ClipboardState state;
    return state;
}

} // namespace

ClipboardContent LocalClipboardStore::GetContent() { return content_; }

void LocalClipboardStore::SetContent(const ClipboardContent& content)
{
    content_ = content;
    // Counts up even if the new content equals the old, which makes the next read hand out new
    // blocks.
    ++sequence_;
}

uint32_t LocalClipboardStore::GetSequenceNumber() { return sequence_; }

void SetClipboardStore(std::unique_ptr<ClipboardStore> store)
{
    ClipboardState& state = State();
    std::lock_guard guard(state.lock);
    // Freed here because the new store may report the same sequence number as the old one, and
    // GetClipboardData would then go on serving the old content.
    state.FreeHandedOut();
    state.store = store ? std::move(store) : std::make_unique<LocalClipboardStore>();
    state.open = false;
    state.owner = nullptr;
}

} // namespace Platform::Ui

using Platform::Ui::ClipboardContent;
using Platform::Ui::State;

BOOL OpenClipboard(HWND owner)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    // A second open succeeds only for the same non-null window; a null owner is refused even if
    // the first open was also null. Opens are not counted, so one close ends them.
    if (state.open && (owner == nullptr || owner != state.owner)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    state.open = true;
    state.owner = owner;
    return TRUE;
}

BOOL CloseClipboard()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    state.open = false;
    state.owner = nullptr;
    return TRUE;
}

BOOL EmptyClipboard()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    // Blocks already handed out stay until the next GetClipboardData sees the new sequence number.
    state.store->SetContent({});
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    ClipboardContent content = state.store->GetContent();
    if (data == nullptr) {
        // Records the format without bytes: IsClipboardFormatAvailable then answers TRUE while
        // GetClipboardData returns null.
        content[format] = std::nullopt;
        state.store->SetContent(content);
        SetLastError(ERROR_SUCCESS);
        return nullptr;
    }
    const void* bytes = GlobalLock(data);
    if (bytes == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const size_t size = GlobalSize(data);
    content[format] = std::vector<uint8_t>(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    GlobalUnlock(data);
    // The clipboard owns the block now; its bytes are kept, so the block itself goes.
    GlobalFree(data);
    state.store->SetContent(content);
    SetLastError(ERROR_SUCCESS);
    return data;
}

HANDLE GetClipboardData(UINT format)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    if (!state.open) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return nullptr;
    }
    const uint32_t sequence = state.store->GetSequenceNumber();
    if (sequence != state.handedOutSequence) {
        state.FreeHandedOut();
        state.handedOutSequence = sequence;
    }
    // Repeated reads of unchanged content share one block, which the caller must not free.
    if (const auto it = state.handedOut.find(format); it != state.handedOut.end()) return it->second;
    const ClipboardContent content = state.store->GetContent();
    const auto it = content.find(format);
    if (it == content.end() || !it->second) return nullptr;
    const std::vector<uint8_t>& bytes = *it->second;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (block == nullptr) return nullptr;
    // An empty vector's data pointer may be null, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) {
        std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
        GlobalUnlock(block);
    }
    state.handedOut[format] = block;
    return block;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    return state.store->GetContent().count(format) != 0 ? TRUE : FALSE;
}

DWORD GetClipboardSequenceNumber()
{
    auto& state = State();
    std::lock_guard guard(state.lock);
    return state.store->GetSequenceNumber();
}
