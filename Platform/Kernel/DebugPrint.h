// Kernel debug output. Text goes to the active capture of a test when there
// is one, else to stderr when the environment variable ZQ5100_DEBUG is set,
// else nowhere. Formatting follows the project formatter (MSVC conventions).
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <string>
#include <vector>

constexpr ULONG DPFLTR_ERROR_LEVEL = 0;
constexpr ULONG DPFLTR_WARNING_LEVEL = 1;
constexpr ULONG DPFLTR_TRACE_LEVEL = 2;
constexpr ULONG DPFLTR_INFO_LEVEL = 3;

// No printf format checking: formats use MSVC conversions (%ws, %I64d) gcc does not know.
ULONG DbgPrint(PCSTR format, ...);
ULONG DbgPrintEx(ULONG componentId, ULONG level, PCSTR format, ...);

namespace Platform::Kernel {

// Collects the debug output of every thread, line by line, while it lives.
// Captures nest: the innermost one receives the text.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    // Complete lines without their "\n", then a last unterminated line if any.
    std::vector<std::string> Lines() const;
    std::string Text() const;

private:
    friend void WriteDebugText(const std::string& text);
    std::string text_;
    DebugLogCapture* previous_;
};

// Where DbgPrint's formatted text goes.
void WriteDebugText(const std::string& text);

} // namespace Platform::Kernel
