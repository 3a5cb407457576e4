// The system clipboard by its Windows calls: open it for a window, empty it, hand over or read
// data per format in global memory blocks, and its sequence number, which changes with every
// change of content. Behind the calls sits one ClipboardStore: a process-local store by
// default (tests play the other programs through the same calls), or the desktop's clipboard
// that the program installs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Win32/Memory/GlobalMemory.h"

using HWND = void*;

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_PRIVATEFIRST = 0x200;

// FALSE when another window has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Only while open (else ERROR_CLIPBOARD_NOT_OPEN); removes every format.
BOOL EmptyClipboard();
// Only while open. The clipboard takes the block over (the caller no longer frees it) and
// answers it; a null block announces the format without data and answers null with the
// last error 0.
HANDLE SetClipboardData(UINT format, HANDLE data);
// Only while open; a block that stays the clipboard's (valid until its content changes), or
// null when the format is missing or has no data.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
DWORD GetClipboardSequenceNumber();

namespace Platform::Ui {

// What the clipboard holds: bytes per format; a format announced without data has none.
using ClipboardContent = std::map<UINT, std::optional<std::vector<uint8_t>>>;

// Where the content lives. Every replacement gives a new sequence number.
class ClipboardStore {
public:
    virtual ~ClipboardStore() = default;
    virtual ClipboardContent GetContent() = 0;
    virtual void SetContent(const ClipboardContent& content) = 0;
    virtual uint32_t GetSequenceNumber() = 0;
};

// The process-local store: what the calls put there stays in this process.
class LocalClipboardStore : public ClipboardStore {
public:
    ClipboardContent GetContent() override;
    void SetContent(const ClipboardContent& content) override;
    uint32_t GetSequenceNumber() override;

private:
    ClipboardContent content_;
    uint32_t sequence_ = 0;
};

// Installs a store for the calls (null: a new process-local one); the clipboard must be closed.
void SetClipboardStore(std::unique_ptr<ClipboardStore> store);

} // namespace Platform::Ui
