// User-mode handles on kernel-streaming filters and their pins. CreateFileA on
// a published device-interface path opens the filter (one file object per
// handle), KsCreatePin a pin of it, DeviceIoControl(IOCTL_KS_PROPERTY) hands
// the caller's request and data buffers to the object's property dispatcher,
// IOCTL_KS_WRITE_STREAM and IOCTL_KS_READ_STREAM queue stream requests on a
// pin (overlapped, so that several wait in order), and CloseHandle runs the
// object's close path. Whether the caller is a 32-bit program is fixed when
// the handle is opened and is what IoIs32bitProcess answers for its requests.
// The calls name only paths, handles and buffers, so the driver can later move
// behind another transport without its callers changing.
#pragma once

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/KS/KsTypes.h"
#include "Platform/Win32/Handles/Handle.h"

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 1;
constexpr DWORD FILE_SHARE_WRITE = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

// Device type 0x2F (kernel streaming), functions 0 to 2, buffers passed as they are, any access.
constexpr DWORD IOCTL_KS_PROPERTY = 0x002F0003;
constexpr DWORD IOCTL_KS_ENABLE_EVENT = 0x002F0007;
constexpr DWORD IOCTL_KS_DISABLE_EVENT = 0x002F000B;
// Functions 4 and 5, neither buffered nor direct: the output buffer holds the caller's
// KSSTREAM_HEADERs, each pointing at its frame's data in memory from VirtualAlloc.
constexpr DWORD IOCTL_KS_WRITE_STREAM = 0x002F8013;
constexpr DWORD IOCTL_KS_READ_STREAM = 0x002F4017;
constexpr LONG ERROR_INVALID_FUNCTION = 1;
constexpr LONG ERROR_IO_INCOMPLETE = 996;
constexpr LONG ERROR_NOT_FOUND = 1168;
constexpr LONG ERROR_INVALID_USER_BUFFER = 1784;
constexpr LONG ERROR_IO_PENDING = 997;
constexpr LONG ERROR_DEVICE_REMOVED = 1617;

// An overlapped request: its status and the bytes it returned once it has
// completed (STATUS_PENDING until then), and the event set then.
struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};

// How a pin is asked for: the data format (FormatSize bytes) follows it at once.
struct KSPRIORITY {
    ULONG PriorityClass;
    ULONG PrioritySubClass;
};
constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;
struct KSPIN_CONNECT {
    KSPIN_INTERFACE Interface;
    KSPIN_MEDIUM Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSPRIORITY Priority;
};
inline constexpr GUID KSPROPSETID_Connection{0x1D58C920, 0xAC9B, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0; // a KSSTATE, get and set

// Opens the filter behind a device-interface path ("\\?\..." as listed, or the
// kernel's "\??\..." form). INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when
// no enabled interface has that path, or the last error of the filter's refusal.
HANDLE CreateFileA(const char* path, DWORD access, DWORD shareMode, PVOID securityAttributes, DWORD creation,
                   DWORD flags, HANDLE templateFile);
// IOCTL_KS_PROPERTY: `in` is the request (a KSPROPERTY or longer), `out` the
// data buffer. IOCTL_KS_ENABLE_EVENT: `in` is the KSEVENT, `out` a KSEVENTDATA
// naming an event handle (KSEVENTF_EVENT_HANDLE), which the driver holds until
// IOCTL_KS_DISABLE_EVENT with that KSEVENTDATA as `in`, or until the handle is
// closed. FALSE with the last error on failure; *returned is set either way
// (the size wanted when the answer is ERROR_MORE_DATA). Once the device has
// been removed under an open handle, every request fails with
// STATUS_DEVICE_REMOVED (ERROR_DEVICE_REMOVED); the handle still has to be closed.
//
// On a pin, KSPROPERTY_CONNECTION_STATE moves it to a state one step at a
// time, and IOCTL_KS_WRITE_STREAM (an input pin) and IOCTL_KS_READ_STREAM (an
// output pin) queue the KSSTREAM_HEADERs of `out` (64-bit callers only): with
// an OVERLAPPED (whose hEvent must be an event) the call returns FALSE with
// ERROR_IO_PENDING once the request is queued behind those before it, and the
// headers (DataUsed, OptionsFlags, times) and the data buffers are filled when
// it completes; they must stay until then. Without one the call returns once
// the request has completed. Other requests take no OVERLAPPED.
BOOL DeviceIoControl(HANDLE device, DWORD code, PVOID in, DWORD inLength, PVOID out, DWORD outLength, DWORD* returned,
                     OVERLAPPED* overlapped);
// The outcome of an overlapped request: FALSE with ERROR_IO_INCOMPLETE while it
// is pending (with `wait`, waits for its event first), else as DeviceIoControl.
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
// Creates pin `connect->PinId` of the filter with the format that follows
// `connect`; ERROR_SUCCESS with the pin's handle, or the Win32 error of the
// refusal. The pin keeps its filter open until the pin's handle is closed.
DWORD KsCreatePin(HANDLE filter, const KSPIN_CONNECT* connect, ACCESS_MASK access, HANDLE* pin);

namespace Platform::Win32 {

// The kernel status of this thread's last DeviceIoControl, CreateFileA,
// KsCreatePin (a format the driver does not take is STATUS_NO_MATCH) or
// ListInterfacePaths (why no interface could be listed).
NTSTATUS LastDeviceStatus();
// The Win32 error a kernel status reads as.
LONG ErrorFromStatus(NTSTATUS status);

// Handles this program opens from now on are those of a 32-bit program (or not).
void SetCallerIs32bit(bool is32bit);
bool CallerIs32bit();

// CreateFileA on the driver of this process, whatever transport is chosen, for
// a caller that is (or is not) a 32-bit program: the driver service opens its
// programs' files with it. *status (when given) is the open's kernel status.
HANDLE OpenLocalDeviceFile(const char* path, bool is32bit, NTSTATUS* status = nullptr);

// Cancels what a thread of this process waits for in its driver, as
// CancelSynchronousIo and CancelIo do: the request a handler keeps pending
// while the thread waits for it, and every stream request the thread queued
// (overlapped or not) that has not completed, whatever handle it came
// through. The driver service cancels the request of a connection that ends
// with it. How many requests were asked to cancel (one that was completing
// meanwhile completes as it would have); the thread's later requests are not
// affected.
size_t CancelLocalRequests(std::thread::id thread);

// KsCreatePin on the driver of this process, whatever transport is chosen: the
// driver service creates its programs' pins with it. *status is the kernel's.
HANDLE CreateLocalPin(HANDLE filter, ULONG pinId, std::span<const uint8_t> format, NTSTATUS* status);

// The paths of the enabled interfaces of a class, as a program lists them ("\\?\...").
std::vector<std::string> ListInterfacePaths(const GUID& interfaceClass);

} // namespace Platform::Win32
