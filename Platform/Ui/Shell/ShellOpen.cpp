#include "Platform/Ui/Shell/ShellOpen.h"

#include <mutex>

#include "Platform/Base/Utf.h"
#include "Platform/Win32/Process/ProcessStart.h"

namespace Platform::Ui {
namespace {

struct HandlerSlot {
    std::mutex lock;
    std::function<intptr_t(const std::u16string&)> handler;
};

HandlerSlot& Slot()
{
    static HandlerSlot slot;
    return slot;
}

// xdg-open answers with its exit code once it has handed the target on; a handler that keeps it
// running longer than this is taken as started.
constexpr std::chrono::milliseconds kHandOverLimit{3000};

intptr_t XdgOpen(const std::u16string& target)
{
    if (target.empty())
        return SE_ERR_FNF;
    DWORD exitCode = 0;
    if (!Platform::Win32::RunProgram("/usr/bin/xdg-open", {Utf16ToUtf8(target)}, kHandOverLimit, &exitCode))
        return SE_ERR_NOASSOC;
    switch (exitCode) {
    case 0:
    case STILL_ACTIVE:
        return kShellOpenSucceeded;
    case 2:
        return SE_ERR_FNF;
    default: // 3: no tool for it, 4: the tool failed, 1: refused
        return SE_ERR_NOASSOC;
    }
}

} // namespace

intptr_t ShellOpenDefault(const std::u16string& target)
{
    std::function<intptr_t(const std::u16string&)> handler;
    {
        std::lock_guard guard(Slot().lock);
        handler = Slot().handler;
    }
    return handler ? handler(target) : XdgOpen(target);
}

void SetShellOpenHandler(std::function<intptr_t(const std::u16string&)> handler)
{
    std::lock_guard guard(Slot().lock);
    Slot().handler = std::move(handler);
}

} // namespace Platform::Ui
