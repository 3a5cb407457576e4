// The program's side of the driver service: device files opened, controlled
// and closed through the service's socket, each on a connection of its own so
// that its requests never wait behind another handle's; threads that use one
// handle at once get further connections attached to it, so they never wait
// behind each other either. During a request the service may ask for one of
// the program's events or memory blocks; the answer goes on the same
// connection. Every exchange has a time limit; a request the driver keeps
// pending by design (a wait for a buffer, a MIDI read) waits on for as long
// as the service still answers on a connection of its own, and fails with
// STATUS_IO_TIMEOUT once it does not. The device-file calls use this when the
// service transport is chosen; their callers do not change.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Base/Guid.h"
#include "Platform/DriverService/Protocol/ServiceProtocol.h"
#include "Platform/Win32/Handles/Handle.h"

namespace Platform::DriverService {

// A handle on the filter behind `path`; INVALID_HANDLE_VALUE with the
// service's status (STATUS_DEVICE_NOT_CONNECTED when no service answers).
HANDLE OpenServiceFile(std::string_view path, bool is32bit, NTSTATUS* status);

// Whether the handle is a device file opened through the service.
bool IsServiceFile(HANDLE handle);

// DeviceIoControl on a handle of the service: the request's status, `out`
// filled as the driver filled it and *written set. Nothing when `handle` is
// not a service file.
std::optional<NTSTATUS> ServiceFileControl(HANDLE handle, DWORD code, std::span<const uint8_t> in,
                                           std::span<uint8_t> out, ULONG* written);

// As ServiceFileControl, for a stream request the program made overlapped:
// STATUS_PENDING once the service says the driver queued it behind the
// program's earlier requests on the file; `done` is then called from a thread
// of this client's when its answer comes, `out` filled first (it must stay
// until then). An answer at once is returned as from ServiceFileControl, and
// `done` is not called. While such requests wait, the client asks whether the
// service still answers once per answer limit; one that does not fails them
// with STATUS_IO_TIMEOUT, one that went with STATUS_DEVICE_NOT_CONNECTED.
using QueuedAnswer = std::function<void(NTSTATUS status, ULONG written)>;
std::optional<NTSTATUS> QueueServiceFileControl(HANDLE handle, DWORD code, std::span<const uint8_t> in,
                                                std::span<uint8_t> out, ULONG* written, QueuedAnswer done);

// A pin of a filter opened through the service, as a file of its own;
// INVALID_HANDLE_VALUE with the service's status.
HANDLE OpenServicePin(HANDLE filter, ULONG pinId, std::span<const uint8_t> format, NTSTATUS* status);

// The enabled interfaces of a class as the service publishes them (none when
// it does not answer, or turns this program away: *status, when given, says
// why).
std::vector<std::string> ListServiceInterfaces(const GUID& interfaceClass, NTSTATUS* status = nullptr);

// The service's kernel counters; nothing when it does not answer.
std::optional<StatisticsReplyMessage> QueryServiceStatistics();

// Whether a service answers at the socket path.
bool ServiceIsReachable();
// Whether the service this program last opened a device file on has stopped
// since, even when another one answers at the socket path now: the files
// opened on it went with it, and no other service knows them.
bool ServiceOfOpenedFilesGone();
// Why not: STATUS_SUCCESS when it answers, STATUS_DEVICE_NOT_CONNECTED when
// none listens, STATUS_IO_TIMEOUT when one listens but does not answer,
// STATUS_INSUFFICIENT_RESOURCES when it turned this program away (at its
// bounds, or for want of descriptors, memory or a thread, as it said),
// STATUS_REVISION_MISMATCH when one of another protocol version listens (it
// said so, or it ended the connection on the hello or answered what this
// version cannot read), STATUS_TOO_MANY_OPENED_FILES when this program has no
// descriptor left for the connection, STATUS_NAME_TOO_LONG when the socket's
// path does not fit a socket's address (no service can listen there).
NTSTATUS CheckService();
// What this program's last attempt to reach the service found, without asking
// again: STATUS_SUCCESS when it was welcomed (or none was made yet), else the
// failure as CheckService names it.
NTSTATUS LastConnectionStatus();
// What a program tells its user for those statuses (a refusal as the service
// last said why); null for any other.
const char* ServiceFailureText(NTSTATUS status);
// The whole sentence for a CheckService failure: why, at which socket, and
// when none runs there or one of another version, what to do; for a path too
// long, the path and the limit.
std::string DescribeServiceFailure(NTSTATUS status);

// The program is ending: no wait for the service goes on past `milliseconds`
// after this call, the waits under way included, so that a service that
// stopped answering cannot hold up the program's end; one that answers in
// time is waited for as before. Negative lifts the cut.
void CutServiceWaits(int milliseconds);

// How long a request, or a part of one, may go unanswered before the program
// asks whether the service answers at all (and how long that question may
// take). 5 s unless set.
void SetServiceAnswerLimit(int milliseconds);

} // namespace Platform::DriverService
