// Who holds the program ends of the driver service's connections: the
// service made each of those sockets itself and knows their inodes, and the
// descriptor tables in /proc name the processes of this user that hold them,
// whoever they were handed to. Nothing else on the machine is asked about.
// A look is taken in turns, each as long as its caller lets it run, and goes
// on where the last one stopped, so that no number of processes or
// descriptors keeps it from finishing; what an earlier turn read of a process
// that has changed since is read again before the look is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <sys/types.h>
#include <vector>

namespace Platform::DriverService {

// The inode of a socket (0 when `fd` is none), what a look takes.
ino_t SocketInode(int fd);

enum class HolderLookOutcome {
    Seen,          // the look is whole: its holders are told
    GoesOn,        // the turn ended first: the next one reads on
    NoProcessList, // the list of processes could not be read: the look is over, nothing told
};

struct SocketHolders {
    // For each socket asked about, the process groups whose processes hold
    // it now (none for one on its way inside a message, closed a moment ago,
    // or held only where the look may not read).
    std::vector<std::vector<pid_t>> Groups;
    // The process groups that have a running process: a zombie holds
    // nothing, and a group of only zombies has no process. Only the groups
    // of the processes covered, those whose descriptors could not be read
    // among them.
    std::vector<pid_t> RunningGroups;
    size_t Processes = 0; // processes of this user the look covered
    // Running processes of this user whose descriptors the look may not read
    // (made non-dumpable, or running a binary with file capabilities).
    size_t Unreadable = 0;
};

// Looks at who holds sockets, one look at a time, in turns. Other users'
// processes are passed over on their /proc folder's owner; one seen by the
// last whole look is passed over without a call while its folder is the
// same (a folder is made anew for a new process under the same number), so
// that a look costs about a listed entry for each of them. A process that
// changes owner while it runs (a setuid program) keeps the owner it was
// first seen with until its folder is made anew.
class HolderLook {
public:
    // Every process of this user, or (`root` > 0; tests) only that process
    // and its descendants, as each one's threads list their children.
    explicit HolderLook(pid_t root = 0);
    ~HolderLook();
    HolderLook(const HolderLook&) = delete;
    HolderLook& operator=(const HolderLook&) = delete;

    // Begins a look at who holds these sockets (by their inodes), dropping
    // one under way. The processes `first` (those that made the connections)
    // are read before the rest (not with a root: its tree's order holds).
    void Begin(std::span<const ino_t> sockets, std::span<const pid_t> first = {});
    // Reads on from where the last turn stopped while `going` says so, asked
    // before each process listed and each descriptor but the turn's first:
    // every turn reads something. The descriptors of a process whose main
    // thread has ended are read from its remaining threads.
    HolderLookOutcome Turn(const std::function<bool()>& going);
    bool UnderWay() const;
    // The findings, once a turn has said Seen.
    const SocketHolders& Holders() const;
    // Of the look under way, or the last one: processes and descriptors read
    // so far (those read again counted again), and turns taken.
    size_t ProcessesRead() const;
    size_t DescriptorsRead() const;
    size_t Turns() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// CLOCK_MONOTONIC in milliseconds.
int64_t MonotonicMs();

} // namespace Platform::DriverService
