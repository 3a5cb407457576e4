// A program's objects as the service's driver sees them. While the service
// dispatches a program's request, the driver's ObReferenceObjectByHandle and
// its MDL probes of user memory reach that program: the service asks over the
// program's connection and the program answers with the event's eventfd or
// the memfd of the block that holds the range. Events are set straight
// through their descriptors; blocks are mapped here once per connection and
// unmapped when the connection goes, after its files are closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/DriverService/Protocol/ServiceSocket.h"

// The blocks of a program's memory mapped into the service. The connections
// that carry requests on one of the program's files share them, so that a
// block stays mapped while any of them, or the driver through that file, may
// still use it; the last holder unmaps them.
struct ProgramMemory {
    ProgramMemory() = default;
    ~ProgramMemory();
    ProgramMemory(const ProgramMemory&) = delete;
    ProgramMemory& operator=(const ProgramMemory&) = delete;

    struct MappedBlock {
        uint64_t Base = 0;
        uint64_t Length = 0;
        uint8_t* Mapped = nullptr;
    };
    std::mutex Lock; // requests on several connections map at once
    std::map<uint64_t, MappedBlock> Blocks; // by the program's identity of the block
};

struct ProgramConnection {
    ProgramConnection() = default;
    ProgramConnection(const ProgramConnection&) = delete;
    ProgramConnection& operator=(const ProgramConnection&) = delete;

    Platform::DriverService::MessageSocket Socket;
    bool Is32bit = false;
    // Set when the program answered a question wrongly or not at all: the
    // request ends with a failure and the connection after it.
    bool Broken = false;

    std::shared_ptr<ProgramMemory> Memory = std::make_shared<ProgramMemory>();
    // The program's events the driver holds now; shared with each event,
    // which drops its count when the driver lets it go.
    std::shared_ptr<std::atomic<size_t>> HeldEvents = std::make_shared<std::atomic<size_t>>(0);
};

// The program whose request this thread dispatches while the scope lives.
class ProgramRequestScope {
public:
    explicit ProgramRequestScope(ProgramConnection& connection);
    ~ProgramRequestScope();
    ProgramRequestScope(const ProgramRequestScope&) = delete;
    ProgramRequestScope& operator=(const ProgramRequestScope&) = delete;

private:
    ProgramConnection* previous_;
};

// Makes the kernel resolve user handles and user memory through the programs
// (once per process).
void InstallProgramObjectResolvers();

// How long the service waits for a program's answer or for it to take a frame.
constexpr int ProgramAnswerTimeoutMs = 2000;
// The largest block of user memory the service maps, and how many per program.
constexpr uint64_t MaxMappedBlockLength = 256ull << 20;
constexpr size_t MaxMappedBlocks = 256;
// How many of one program's events the driver holds at once: each is a
// descriptor of the service's.
constexpr size_t MaxHeldEvents = 256;
