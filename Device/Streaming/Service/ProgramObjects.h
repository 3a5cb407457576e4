// A program's objects as the service's driver sees them. While the service
// dispatches a program's request, the driver's ObReferenceObjectByHandle and
// its MDL probes of user memory reach that program: the service asks over the
// program's connection and the program answers with the descriptor its event
// shares or the memfd of the block that holds the range. Events are set and
// reset straight through their descriptors, with sends that never wait;
// blocks are mapped here while the driver holds a range of them locked, and
// unmapped when it lets the last one go.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/DriverService/Protocol/ServiceSocket.h"

// The blocks of a program's memory mapped into the service. The connections
// that carry requests on one of the program's files share them. A block stays
// mapped while the driver holds a range of it locked, through whichever
// connection or thread, and is unmapped when the last lock goes, so a block
// the program frees stays pinned only while the driver still uses it. A
// mapped block keeps its program memory alive.
struct ProgramMemory {
    ProgramMemory() = default;
    ProgramMemory(const ProgramMemory&) = delete;
    ProgramMemory& operator=(const ProgramMemory&) = delete;

    // Owns its mapping: a block dropped on any path, one that found no
    // memory included, is unmapped with it.
    struct MappedBlock {
        MappedBlock() = default;
        MappedBlock(const MappedBlock&) = delete;
        MappedBlock& operator=(const MappedBlock&) = delete;
        ~MappedBlock();

        uint64_t Id = 0;
        uint64_t Base = 0;
        uint64_t Length = 0;
        uint8_t* Mapped = nullptr;
        size_t Locks = 0; // under the owner's Lock
        std::shared_ptr<ProgramMemory> Owner;
    };
    std::mutex Lock; // requests on several connections map at once; unlocks come from any thread
    std::map<uint64_t, std::unique_ptr<MappedBlock>> Blocks; // by the program's identity of the block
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
    // Set when the service ends the connection: a request still being made
    // (its pages locked, its events referenced) asks the program nothing
    // more and fails, and one in the driver is cancelled.
    std::atomic<bool> EndWanted{false};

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

// Makes the kernel resolve the handles named and the user memory probed while
// a program's request is carried out through that program (once per process).
// The service's own handles keep their resolver.
void InstallProgramObjectResolvers();

// How long the service waits for a program's answer or for it to take a frame.
constexpr int ProgramAnswerTimeoutMs = 2000;
// The largest block of user memory the service maps, and how many blocks one
// program's file may have mapped at once.
constexpr uint64_t MaxMappedBlockLength = 256ull << 20;
constexpr size_t MaxMappedBlocks = 256;
// The blocks of every program mapped now.
size_t MappedProgramBlocks();
// How many of one program's events the driver holds at once: each is a
// descriptor of the service's.
constexpr size_t MaxHeldEvents = 256;
