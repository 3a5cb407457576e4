/*
 * Both print calls format their text before taking any lock, then hand the finished string to one
 * writer, which holds a single mutex while it picks the destination and writes. Live captures form
 * a stack linked through previous_, so they must be destroyed in the reverse order of their
 * construction.
 */
#include "Platform/Kernel/DebugPrint.h"

#include "Platform/Format/Format.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Platform::Kernel {
namespace {

std::mutex& LogMutex()
{
    static std::mutex* mutex = new std::mutex; // never destroyed: threads may print at exit
    return *mutex;
}

DebugLogCapture* activeCapture = nullptr; // guarded by LogMutex

} // namespace

DebugLogCapture::DebugLogCapture()
{
    std::lock_guard guard(LogMutex());
    previous_ = activeCapture;
    activeCapture = this;
}

DebugLogCapture::~DebugLogCapture()
{
    std::lock_guard guard(LogMutex());
    activeCapture = previous_;
}

std::string DebugLogCapture::Text() const
{
    std::lock_guard guard(LogMutex());
    return text_;
}

std::vector<std::string> DebugLogCapture::Lines() const
{
    // Text() takes the lock and returns a copy, so the split below works unlocked while other
    // threads go on printing.
    const std::string text = Text();
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; "a\n" gives only "a", because start then equals the size.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void WriteDebugText(const std::string& text)
{
    std::lock_guard guard(LogMutex());
    if (activeCapture) {
        activeCapture->text_ += text;
        return;
    }
    // The variable only has to exist; its value is not looked at.
    if (std::getenv("ZQ5100_DEBUG")) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

} // namespace Platform::Kernel

ULONG DbgPrint(PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Platform::VFormat(format, args);
    va_end(args);
    Platform::Kernel::WriteDebugText(text);
    return STATUS_SUCCESS;
}

ULONG DbgPrintEx(ULONG, ULONG, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Platform::VFormat(format, args);
    va_end(args);
    Platform::Kernel::WriteDebugText(text);
    return STATUS_SUCCESS;
}
