// OutputDebugStringA/W: the text goes where the kernel layer's DbgPrint goes (a test's capture,
// else stderr when ZQ5100_DEBUG is set, else nowhere), wide text as UTF-8. A test that needs
// to see the calls themselves, one by one, installs a DebuggerCallCapture.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <string>
#include <vector>

void OutputDebugStringA(const char* text);
void OutputDebugStringW(const char16_t* text);

namespace Platform::Win32 {

// Records every OutputDebugString call while it lives (innermost capture wins); the text then
// goes nowhere else.
class DebuggerCallCapture {
public:
    DebuggerCallCapture();
    ~DebuggerCallCapture();
    DebuggerCallCapture(const DebuggerCallCapture&) = delete;
    DebuggerCallCapture& operator=(const DebuggerCallCapture&) = delete;

    std::vector<std::string> NarrowCalls() const;
    std::vector<std::u16string> WideCalls() const;

private:
    friend void ::OutputDebugStringA(const char*);
    friend void ::OutputDebugStringW(const char16_t*);
    std::vector<std::string> narrow_;
    std::vector<std::u16string> wide_;
    DebuggerCallCapture* previous_;
};

} // namespace Platform::Win32
