/*
 * Puts zero-terminated or counted text into buffers of fixed size, cutting or refusing what does
 * not fit. The RtlStringCb and RtlStringCch entry points turn their size into a count of
 * characters and hand it to one template per job, shared by narrow and wide text. That template
 * checks its arguments before it writes, so STATUS_INVALID_PARAMETER leaves the destination text
 * as it was, while STATUS_BUFFER_OVERFLOW means a shortened, terminated text is in it. The
 * counted-string functions measure in bytes, and the copying and appending ones add a terminator
 * only where a unit is left for it.
 */
#include "Platform/Format/RtlString.h"

#include "Platform/Format/Format.h"

#include <algorithm>
#include <span>

namespace {

template <typename Ch>
bool validDest(const Ch* dest, size_t destChars)
{
    // Zero must be refused because the workers compute destChars - 1, which would wrap to a huge
    // count. A wide buffer given as 1 byte also ends here, since 1 / 2 is 0 characters.
    return dest != nullptr && destChars != 0 && destChars <= NTSTRSAFE_MAX_CCH;
}

// Copies up to destChars - 1 characters and always terminates.
template <typename Ch>
NTSTATUS copyWorker(Ch* dest, size_t destChars, const Ch* src)
{
    size_t n = 0;
    // Stops one short of the size to keep a place for the terminator. With destChars 4, "abc" and
    // "abcd" both leave the loop at n = 3.
    while (n < destChars - 1 && src[n] != 0) {
        dest[n] = src[n];
        ++n;
    }
    dest[n] = 0;
    // The next source character tells an exact fit from a cut: for size 4, src[3] is 0 in "abc"
    // and 'd' in "abcd".
    return src[n] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

template <typename Ch>
NTSTATUS copyString(Ch* dest, size_t destChars, const Ch* src)
{
    if (!validDest(dest, destChars) || src == nullptr)
        return STATUS_INVALID_PARAMETER;
    return copyWorker(dest, destChars, src);
}

template <typename Ch>
NTSTATUS catString(Ch* dest, size_t destChars, const Ch* src)
{
    if (!validDest(dest, destChars) || src == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The search is bounded by the buffer's own size, so text without a terminator cannot lead it
    // further.
    const Ch* end = std::find(dest, dest + destChars, Ch{0});
    if (end == dest + destChars)
        return STATUS_INVALID_PARAMETER; // not terminated within its own size
    size_t used = static_cast<size_t>(end - dest);
    // The copy starts on the old terminator and overwrites it. Size 8 holding "abc" leaves 8 - 3 =
    // 5 places, which is four new characters and the terminator; at least one place remains here.
    return copyWorker(dest + used, destChars - used, src);
}

template <typename Ch>
NTSTATUS printfWorker(Ch* dest, size_t destChars, const Ch* format, va_list args)
{
    if (!validDest(dest, destChars) || format == nullptr)
        return STATUS_INVALID_PARAMETER;
    bool truncated = false;
    // The formatter writes no terminator and is given one unit less than the buffer, so n is at
    // most destChars - 1 and dest[n] stays in range.
    size_t n = Platform::VFormatTo(std::span<Ch>(dest, destChars - 1), format, args, truncated);
    dest[n] = 0;
    return truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

template <typename Ch>
NTSTATUS lengthWorker(const Ch* s, size_t maxChars, size_t* lengthBytes)
{
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    size_t n = 0;
    if (s != nullptr && maxChars <= NTSTRSAFE_MAX_CCH) {
        const Ch* end = std::find(s, s + maxChars, Ch{0});
        // Reaching the limit without a zero is a failure, which includes maxChars 0.
        if (end != s + maxChars) {
            n = static_cast<size_t>(end - s);
            status = STATUS_SUCCESS;
        }
    }
    // The length is optional and is set on failure too, to 0.
    if (lengthBytes)
        *lengthBytes = n * sizeof(Ch);
    return status;
}

template <typename Ch>
size_t stringLength(const Ch* s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Subtracts 32 from a to z and returns other units unchanged, so u'é' does not match u'É'.
char16_t upcaseAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c; }

} // namespace

NTSTATUS RtlStringCbCopyW(PWSTR dest, size_t destBytes, PCWSTR src) { return copyString(dest, destBytes / sizeof(WCHAR), src); }
NTSTATUS RtlStringCbCopyA(CHAR* dest, size_t destBytes, PCSTR src) { return copyString(dest, destBytes, src); }
NTSTATUS RtlStringCchCopyW(PWSTR dest, size_t destChars, PCWSTR src) { return copyString(dest, destChars, src); }
NTSTATUS RtlStringCbCatW(PWSTR dest, size_t destBytes, PCWSTR src) { return catString(dest, destBytes / sizeof(WCHAR), src); }
NTSTATUS RtlStringCbCatA(CHAR* dest, size_t destBytes, PCSTR src) { return catString(dest, destBytes, src); }

NTSTATUS RtlStringCbVPrintfW(PWSTR dest, size_t destBytes, PCWSTR format, va_list args)
{
    return printfWorker(dest, destBytes / sizeof(WCHAR), format, args);
}

NTSTATUS RtlStringCbVPrintfA(CHAR* dest, size_t destBytes, PCSTR format, va_list args)
{
    return printfWorker(dest, destBytes, format, args);
}

NTSTATUS RtlStringCbPrintfW(PWSTR dest, size_t destBytes, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS status = printfWorker(dest, destBytes / sizeof(WCHAR), format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbPrintfA(CHAR* dest, size_t destBytes, PCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS status = printfWorker(dest, destBytes, format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCchPrintfW(PWSTR dest, size_t destChars, PCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    NTSTATUS status = printfWorker(dest, destChars, format, args);
    va_end(args);
    return status;
}

NTSTATUS RtlStringCbLengthW(PCWSTR s, size_t maxBytes, size_t* lengthBytes)
{
    return lengthWorker(s, maxBytes / sizeof(WCHAR), lengthBytes);
}

NTSTATUS RtlStringCbLengthA(PCSTR s, size_t maxBytes, size_t* lengthBytes) { return lengthWorker(s, maxBytes, lengthBytes); }

// A text longer than a counted string can describe is cut to the largest even
// length instead of wrapping the 16-bit length around.
void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR src)
{
    // Leaves room for the two-byte terminator: the largest MaximumLength is 0xFFFE, still even and
    // within 16 bits. A text of 40000 units (80000 bytes) gets Length 65532.
    constexpr size_t maxLength = 0xFFFC;
    size_t bytes = src ? std::min(stringLength(src) * sizeof(WCHAR), maxLength) : 0;
    dest->Length = static_cast<USHORT>(bytes);
    dest->MaximumLength = static_cast<USHORT>(src ? bytes + sizeof(WCHAR) : 0);
    // Nothing is copied; the counted string points at the caller's text, which must outlive it.
    dest->Buffer = const_cast<PWSTR>(src);
}

void RtlInitAnsiString(PANSI_STRING dest, PCSTR src)
{
    // One below the 16-bit maximum, so that bytes + 1 still fits in MaximumLength.
    constexpr size_t maxLength = 0xFFFE;
    size_t bytes = src ? std::min(stringLength(src), maxLength) : 0;
    dest->Length = static_cast<USHORT>(bytes);
    dest->MaximumLength = static_cast<USHORT>(src ? bytes + 1 : 0);
    dest->Buffer = const_cast<CHAR*>(src);
}

void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING src)
{
    if (src == nullptr) {
        dest->Length = 0;
        return;
    }
    // A longer source is cut without a report. Length 10 into MaximumLength 8 copies 4 units, sets
    // Length to 8 and leaves no room for a terminator. The division also drops an odd last byte.
    size_t units = std::min(src->Length, dest->MaximumLength) / sizeof(WCHAR);
    std::copy_n(src->Buffer, units, dest->Buffer);
    dest->Length = static_cast<USHORT>(units * sizeof(WCHAR));
    if (dest->Length + sizeof(WCHAR) <= dest->MaximumLength)
        dest->Buffer[units] = 0;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    size_t unitsA = a->Length / sizeof(WCHAR);
    size_t unitsB = b->Length / sizeof(WCHAR);
    size_t n = std::min(unitsA, unitsB);
    for (size_t i = 0; i < n; ++i) {
        char16_t ca = a->Buffer[i];
        char16_t cb = b->Buffer[i];
        if (caseInsensitive) {
            ca = upcaseAscii(ca);
            cb = upcaseAscii(cb);
        }
        // The first differing unit decides, by its UTF-16 value and not by any language's sorting
        // order.
        if (ca != cb)
            return static_cast<LONG>(ca) - static_cast<LONG>(cb);
    }
    // With a common beginning the shorter string sorts first: "ab" against "abc" gives -1.
    return static_cast<LONG>(unitsA) - static_cast<LONG>(unitsB);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive)
{
    // Different lengths settle the answer without reading the text.
    if (a->Length / sizeof(WCHAR) != b->Length / sizeof(WCHAR))
        return FALSE;
    return RtlCompareUnicodeString(a, b, caseInsensitive) == 0 ? TRUE : FALSE;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR src)
{
    if (src == nullptr)
        return STATUS_SUCCESS;
    size_t units = stringLength(src);
    size_t used = dest->Length / sizeof(WCHAR);
    size_t capacity = dest->MaximumLength / sizeof(WCHAR);
    // Appending is all or nothing: if the whole text does not fit, dest stays unchanged. The min
    // keeps the subtraction from wrapping when Length exceeds MaximumLength.
    if (units > capacity - std::min(used, capacity))
        return STATUS_BUFFER_TOO_SMALL;
    std::copy_n(src, units, dest->Buffer + used);
    used += units;
    dest->Length = static_cast<USHORT>(used * sizeof(WCHAR));
    if (used < capacity)
        dest->Buffer[used] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringPrintf(PUNICODE_STRING dest, PCWSTR format, ...)
{
    // Byte counts must be whole units and Length must lie within MaximumLength. A null Buffer is
    // accepted only with a capacity of 0, where any output counts as truncated.
    if (dest == nullptr || format == nullptr || dest->Length % sizeof(WCHAR) != 0 ||
        dest->MaximumLength % sizeof(WCHAR) != 0 || dest->Length > dest->MaximumLength ||
        (dest->Buffer == nullptr && dest->MaximumLength != 0))
        return STATUS_INVALID_PARAMETER;
    va_list args;
    va_start(args, format);
    bool truncated = false;
    // The whole capacity is offered, with no unit held back, so a result that fills the buffer
    // exactly still succeeds.
    size_t n = Platform::VFormatTo(std::span<WCHAR>(dest->Buffer, dest->MaximumLength / sizeof(WCHAR)), format, args,
                                   truncated);
    va_end(args);
    dest->Length = static_cast<USHORT>(n * sizeof(WCHAR));
    return truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}
