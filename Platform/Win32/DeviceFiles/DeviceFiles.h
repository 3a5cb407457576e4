// User-mode handles on kernel-streaming filters. CreateFileA on a published
// device-interface path opens the filter (one file object per handle),
// DeviceIoControl(IOCTL_KS_PROPERTY) hands the caller's request and data
// buffers to the filter's property dispatcher, and CloseHandle runs the
// filter's close path. Whether the caller is a 32-bit program is fixed when
// the handle is opened and is what IoIs32bitProcess answers for its requests.
// The calls name only paths, handles and buffers, so the driver can later move
// behind another transport without its callers changing.
#pragma once

#include <string>
#include <vector>

#include "Platform/Base/Guid.h"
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
constexpr LONG ERROR_INVALID_FUNCTION = 1;
constexpr LONG ERROR_NOT_FOUND = 1168;
constexpr LONG ERROR_INVALID_USER_BUFFER = 1784;
constexpr LONG ERROR_IO_PENDING = 997;
constexpr LONG ERROR_DEVICE_REMOVED = 1617;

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
BOOL DeviceIoControl(HANDLE device, DWORD code, PVOID in, DWORD inLength, PVOID out, DWORD outLength, DWORD* returned,
                     PVOID overlapped);

namespace Platform::Win32 {

// The kernel status of this thread's last DeviceIoControl, CreateFileA or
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

// The paths of the enabled interfaces of a class, as a program lists them ("\\?\...").
std::vector<std::string> ListInterfacePaths(const GUID& interfaceClass);

} // namespace Platform::Win32
