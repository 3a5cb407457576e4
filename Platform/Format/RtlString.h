// The kernel's bounded string functions: copies, appends and formatting into
// fixed destination buffers (sizes in bytes or characters) that always end
// terminated and report truncation, plus the counted-string helpers.
#pragma once

#include "Platform/Base/BaseTypes.h"

#include <cstdarg>
#include <cstddef>

// Largest destination, in characters, the bounded functions accept.
constexpr size_t NTSTRSAFE_MAX_CCH = 2147483647;

// Counted narrow string of the kernel; lengths in bytes, without terminator.
struct STRING {
    USHORT Length;
    USHORT MaximumLength;
    CHAR* Buffer;
};
using ANSI_STRING = STRING;
using PSTRING = STRING*;
using PANSI_STRING = STRING*;

NTSTATUS RtlStringCbCopyW(PWSTR dest, size_t destBytes, PCWSTR src);
NTSTATUS RtlStringCbCopyA(CHAR* dest, size_t destBytes, PCSTR src);
NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t destChars, PCWSTR src);
NTSTATUS RtlStringCbCatW(PWSTR dest, size_t destBytes, PCWSTR src);
NTSTATUS RtlStringCbCatA(CHAR* dest, size_t destBytes, PCSTR src);
NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t destBytes, PCWSTR format, ...);
NTSTATUS RtlStringCbPrintfA(CHAR* dest, size_t destBytes, PCSTR format, ...);
NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t destChars, PCWSTR format, ...);
NTSTATUS RtlStringCbVPrintfW(PWSTR dest, size_t destBytes, PCWSTR format, va_list args);
NTSTATUS RtlStringCbVPrintfA(CHAR* dest, size_t destBytes, PCSTR format, va_list args);
// Length in bytes without the terminator; the terminator must lie within maxBytes.
NTSTATUS RtlStringCbLengthW(PCWSTR s, size_t maxBytes, size_t* lengthBytes);
NTSTATUS RtlStringCbLengthA(PCSTR s, size_t maxBytes, size_t* lengthBytes);

void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR src);
void RtlInitAnsiString(PANSI_STRING dest, PCSTR src);
void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING src);
// Case-insensitive comparison folds ASCII letters only.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR src);
// Formats into the counted string's buffer (no terminator), setting its Length.
NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING dest, PCWSTR format, ...);
