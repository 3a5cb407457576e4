// A connection's life in the service: what it holds (the files its program
// opened, the file it is attached to), and, in ServiceConnection.cpp, how it
// is served, watched while its request is in the driver, and ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>
#include <sys/types.h>

#include "Device/Streaming/Service/DriverService.h"
#include "Device/Streaming/Service/ProgramObjects.h"
#include "Device/Streaming/Service/ServiceRoom.h"
#include "Platform/Base/ThreadStart.h"

// A file a program opened, as the program's other connections reach it. The
// connection that opened it owns it and closes it; the others hold it only
// while they use it.
struct DriverService::OpenFile {
    HANDLE Handle = nullptr;
    uint32_t Number = 0;
    uint64_t Key = 0;
    bool Is32bit = false;
    std::shared_ptr<ProgramMemory> Memory;
    std::shared_ptr<std::atomic<size_t>> HeldEvents;
    std::atomic<bool> Closed{false};
};

struct DriverService::Connection {
    ProgramConnection State;
    pid_t Program = 0; // the process that connected
    pid_t Party = 0;   // its process group then, whose events the driver's bound counts
    // Its place in its party's part of the room, which holds its stack while it lives and its
    // requests while they are under way.
    RoomAccount::Member Room;
    // The programs (process groups) that hold the other end, which the bounds
    // on connections count by: the one that connected until a look at who
    // holds the connections says otherwise (NoHolder when no running process
    // holds it). Under lock_.
    std::vector<pid_t> Holders;
    bool Counted = false; // in the service's counts (under lock_)
    // Taken in a place kept for new programs, by this program (0: in an
    // ordinary place).
    pid_t KeptFor = 0;
    uint64_t Serial = 0; // which connection a look's findings are for
    // Of the program's end of the socket pair it is served over, which the
    // service made (0 until the hello has handed that end over).
    ino_t PeerInode = 0;
    bool Ending = false;   // ended by the service to keep a bound, its thread not joined yet (under lock_)
    bool ShutDown = false; // its socket shut down by the service (under lock_)
    // Ended by the service (a bound, a stop): its request, if it has one in
    // the driver, is cancelled, and the connection ends once it is back
    // (under busyLock_).
    bool EndWanted = false;
    std::map<uint32_t, std::shared_ptr<OpenFile>> Handles; // the files it opened, by the number the program knows
    uint32_t NextNumber = 4;
    // A connection attached to another's file carries requests on that file alone.
    std::shared_ptr<OpenFile> Attached;
    std::atomic<uint32_t> OpenFiles{0}; // what the statistics read from other threads
    Platform::SizedStackThread Thread; // with a stack of ConnectionStackBytes (ServiceRoom.h)
    std::atomic<bool> Finished{false};
};
