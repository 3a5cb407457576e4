/*
 * Routes each debug string either to the innermost live capture or, when none is installed, to the
 * kernel layer's debug text. Captures form a linked stack through previous_, and one lock guards
 * both the stack's top and the recorded calls.
 */
#include "Platform/Win32/Debug/DebuggerOutput.h"

#include "Platform/Base/Utf.h"
#include "Platform/Kernel/DebugPrint.h"

#include <mutex>

namespace Platform::Win32 {
namespace {

std::mutex& CaptureLock()
{
    static std::mutex* lock = new std::mutex; // never destroyed: text may be written at exit
    return *lock;
}

DebuggerCallCapture* activeCapture = nullptr; // guarded by CaptureLock

} // namespace

DebuggerCallCapture::DebuggerCallCapture()
{
    std::lock_guard guard(CaptureLock());
    // Destruction puts this pointer back, so nested captures must end in reverse order of
    // creation.
    previous_ = activeCapture;
    activeCapture = this;
}

DebuggerCallCapture::~DebuggerCallCapture()
{
    std::lock_guard guard(CaptureLock());
    activeCapture = previous_;
}

std::vector<std::string> DebuggerCallCapture::NarrowCalls() const
{
    // The copy is made under the lock because other threads may still be appending.
    std::lock_guard guard(CaptureLock());
    return narrow_;
}

std::vector<std::u16string> DebuggerCallCapture::WideCalls() const
{
    std::lock_guard guard(CaptureLock());
    return wide_;
}

} // namespace Platform::Win32

void OutputDebugStringA(const char* text)
{
    // Null counts as an empty string and is still recorded or written.
    const std::string line = text != nullptr ? text : "";
    {
        // The lock's scope ends before WriteDebugText, so it is not held during that call.
        std::lock_guard guard(Platform::Win32::CaptureLock());
        if (Platform::Win32::activeCapture != nullptr) {
            Platform::Win32::activeCapture->narrow_.push_back(line);
            return;
        }
    }
    Platform::Kernel::WriteDebugText(line);
}

void OutputDebugStringW(const char16_t* text)
{
    const std::u16string line = text != nullptr ? text : u"";
    {
        std::lock_guard guard(Platform::Win32::CaptureLock());
        if (Platform::Win32::activeCapture != nullptr) {
            // Recorded as UTF-16; only text that passes the captures is converted.
            Platform::Win32::activeCapture->wide_.push_back(line);
            return;
        }
    }
    Platform::Kernel::WriteDebugText(Platform::Utf16ToUtf8(line));
}
