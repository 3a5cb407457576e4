// Who holds the program ends of the driver service's connections: the
// service made each of those sockets itself and knows their inodes, and the
// descriptor tables in /proc name the processes of this user that hold them,
// whoever they were handed to. Nothing else on the machine is asked about, so
// what other users hold costs a look nothing. A look still reads every
// descriptor of every process of this user it covers, so it is taken off any
// path that answers a program: it stops when told to and gives up at its
// deadline, both checked at every process and every descriptor.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <sys/types.h>
#include <vector>

namespace Platform::DriverService {

// The inode of a socket (0 when `fd` is none), what a look takes.
ino_t SocketInode(int fd);

enum class HolderLookOutcome {
    Seen,       // every process covered was looked at
    NoProcessList, // the list of processes could not be read
    OutOfTime,  // the deadline passed first: nothing is told
    Stopped,    // told to stop: nothing is told
};

struct SocketHolders {
    HolderLookOutcome Outcome = HolderLookOutcome::Seen;
    // For each socket asked about, the process groups whose processes hold
    // it now (none for one on its way inside a message, closed a moment ago,
    // or held only where the look may not read).
    std::vector<std::vector<pid_t>> Groups;
    // The process groups that have a running process: a zombie holds
    // nothing, and a group of only zombies has no process. Only the groups
    // of the processes covered, those whose descriptors could not be read
    // among them.
    std::vector<pid_t> RunningGroups;
    size_t Processes = 0;   // processes looked at
    size_t Descriptors = 0; // descriptors read
    // Running processes of this user whose descriptors the look may not read
    // (made non-dumpable, or running a binary with file capabilities).
    size_t Unreadable = 0;
};

struct HolderLookScope {
    // Only this process and its descendants (0: every process of this user).
    pid_t Root = 0;
    // CLOCK_MONOTONIC milliseconds when the look gives up (< 0: never).
    int64_t DeadlineMs = -1;
    const std::atomic<bool>* Stop = nullptr;
};

// The holders of these sockets (named by their inodes). The descriptors of
// a process whose main thread has ended are read from its remaining threads.
// Processes of other users are not looked at.
SocketHolders LookAtHolders(std::span<const ino_t> sockets, const HolderLookScope& scope);

// CLOCK_MONOTONIC in milliseconds, the clock of a look's deadline.
int64_t MonotonicMs();

} // namespace Platform::DriverService
