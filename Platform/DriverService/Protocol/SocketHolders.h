// Who holds the other end of the driver service's connections: the kernel's
// Unix socket diagnostics name each connection's peer socket, and the
// descriptor tables in /proc name the processes that hold it, whoever
// connected it. A look reads every descriptor of every process of this user
// it covers, so it is taken off any path that answers a program: it stops
// when told to (checked at each process and each descriptor) and gives up at
// its deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

namespace Platform::DriverService {

// The inode of a socket (0 when `fd` is none), what a look takes.
ino_t SocketInode(int fd);

// Whether this kernel tells the peer of a Unix socket (its socket
// diagnostics); without them no look can be taken.
bool SocketDiagnosticsAvailable();

enum class HolderLookOutcome {
    Seen,          // every process covered was looked at
    NoDiagnostics, // the kernel did not tell the peers
    OutOfTime,     // the deadline passed first: nothing is told
    Stopped,       // told to stop: nothing is told
};

struct SocketHolders {
    HolderLookOutcome Outcome = HolderLookOutcome::Seen;
    // For each socket asked about, the process groups whose processes hold
    // its other end now (none for one on its way inside a message, or closed
    // a moment ago).
    std::vector<std::vector<pid_t>> Groups;
    // The process groups that have a running process: a zombie holds
    // nothing, and a group of only zombies has no process. Only the groups
    // of the processes covered.
    std::vector<pid_t> RunningGroups;
    size_t Processes = 0;   // processes looked at
    size_t Descriptors = 0; // descriptors read
};

struct HolderLookScope {
    // Only this process and its descendants (0: every process of this user).
    pid_t Root = 0;
    // CLOCK_MONOTONIC milliseconds when the look gives up (< 0: never).
    int64_t DeadlineMs = -1;
    const std::atomic<bool>* Stop = nullptr;
};

// The holders of the other end of each of these connected sockets (named by
// their inodes). The descriptors of a process whose main thread has ended
// are read from its remaining threads. Processes of other users are not
// looked at.
SocketHolders LookAtHolders(std::span<const ino_t> sockets, const HolderLookScope& scope);

// CLOCK_MONOTONIC in milliseconds, the clock of a look's deadline.
int64_t MonotonicMs();

} // namespace Platform::DriverService
