#include "Device/Streaming/Service/ProgramObjects.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Device/Streaming/Service/ServiceRoom.h"
#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Events/SharedEvent.h"

using namespace Platform::DriverService;

namespace {

thread_local ProgramConnection* Current = nullptr;
std::atomic<size_t> LiveBlocks{0};

// What a descriptor passed to this process refers to, as /proc names it.
std::string DescriptorTarget(int fd)
{
    char target[128] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Sends the question and takes the answer of the expected kind; anything else
// breaks the connection. A connection broken already, or one the service
// ends, is asked nothing more: the request fails its remaining questions at
// once instead of waiting out the answer limit for each (a buffer list names
// 64 halves, a read 64 headers).
std::optional<std::pair<ClientMessage, UniqueFd>> Ask(ProgramConnection& connection, const ServiceMessage& question,
                                                      MessageKind answerKind)
{
    if (connection.Broken || connection.EndWanted.load())
        return std::nullopt;
    ReceivedFrame frame;
    if (!connection.Socket.Send(EncodeFrame(question))) {
        connection.Broken = true;
        return std::nullopt;
    }
    const ReceiveResult received = connection.Socket.Receive(frame, ProgramAnswerTimeoutMs);
    // An answer there was no memory to hold was read whole and dropped: the
    // connection is in step, and the request is refused for want of memory.
    if (received == ReceiveResult::NoMemory)
        throw std::bad_alloc();
    if (received != ReceiveResult::Frame || frame.Header.Kind != answerKind) {
        connection.Broken = true;
        return std::nullopt;
    }
    std::optional<ClientMessage> answer = DecodeClientMessage(frame.Header.Kind, frame.Payload);
    if (!answer) {
        connection.Broken = true;
        return std::nullopt;
    }
    return std::pair{std::move(*answer), std::move(frame.Fd)};
}

// A program's event as the driver holds it: a kernel event whose sets and
// clears go to the program through the descriptor its event shares. The
// kernel event comes first, so the driver's PKEVENT is the object's address.
struct RemoteEvent {
    KEVENT Event{};
    UniqueFd Fd;
    LONG References = 1;
    std::shared_ptr<std::atomic<size_t>> Held;
    ~RemoteEvent()
    {
        if (Held)
            --*Held;
    }
};
static_assert(offsetof(RemoteEvent, Event) == 0);

class ProgramObjectResolver final : public Platform::Kernel::UserHandleResolver,
                                    public Platform::Kernel::ExternalEventSink,
                                    public Platform::Kernel::UserMemoryResolver {
public:
    NTSTATUS Reference(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type, PVOID* object) override
    {
        if (type != ExEventObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        if (Current == nullptr)
            return STATUS_INVALID_HANDLE;
        if (Current->HeldEvents->load() >= MaxHeldEvents)
            return STATUS_INSUFFICIENT_RESOURCES;
        auto answer = Ask(*Current, EventQuestionMessage{reinterpret_cast<uintptr_t>(handle), access},
                          MessageKind::EventAnswer);
        if (!answer)
            return STATUS_INVALID_HANDLE;
        const NTSTATUS status = std::get<EventAnswerMessage>(answer->first).Status;
        UniqueFd& fd = answer->second;
        if (!NT_SUCCESS(status)) {
            // Only the refusals a handle lookup can give reach the driver.
            if (fd)
                Current->Broken = true;
            return status == STATUS_ACCESS_DENIED || status == STATUS_OBJECT_TYPE_MISMATCH ? status
                                                                                            : STATUS_INVALID_HANDLE;
        }
        // Only what an event shares: the service sends on it, and a send of
        // its own never waits, whatever the program does to the descriptor.
        // Anything it would have to write (an eventfd, a pipe) could be made
        // to block the dispatch level that sets the event, under the
        // device's locks.
        if (!fd || !Platform::Win32::SharedEvent::IsShareFd(fd.Get())) {
            Current->Broken = true;
            return STATUS_INVALID_HANDLE;
        }
        auto event = std::make_unique<RemoteEvent>();
        event->Fd = std::move(fd);
        event->Held = Current->HeldEvents;
        ++*event->Held;
        Platform::Kernel::KeInitializeExternalEvent(&event->Event, SynchronizationEvent, this);
        *object = &event->Event;
        std::lock_guard hold(lock_);
        events_.emplace(*object, std::move(event));
        return STATUS_SUCCESS;
    }

    bool Dereference(PVOID object) override
    {
        std::unique_ptr<RemoteEvent> last;
        std::lock_guard hold(lock_);
        auto it = events_.find(object);
        if (it == events_.end())
            return false;
        if (--it->second->References == 0) {
            last = std::move(it->second);
            events_.erase(it);
        }
        return true;
    }

    // A handle is a program's while its request is carried out on this
    // thread; the service's own events are resolved by its own resolver.
    bool ServesThisThread() override { return Current != nullptr; }

    // Called at dispatch level: one send that never waits, no allocation.
    void Set(PKEVENT event) override
    {
        Platform::Win32::SharedEvent::SetShared(reinterpret_cast<RemoteEvent*>(event)->Fd.Get());
    }
    void Clear(PKEVENT event) override
    {
        Platform::Win32::SharedEvent::ResetShared(reinterpret_cast<RemoteEvent*>(event)->Fd.Get());
    }

    PVOID Map(const void* userAddress, size_t length, PVOID* lock) override
    {
        *lock = nullptr;
        if (Current == nullptr)
            return nullptr;
        ProgramConnection& connection = *Current;
        const auto address = reinterpret_cast<uintptr_t>(userAddress);
        auto answer = Ask(connection, MemoryQuestionMessage{address, static_cast<uint32_t>(length)},
                          MessageKind::MemoryAnswer);
        if (!answer)
            return nullptr;
        const auto& block = std::get<MemoryAnswerMessage>(answer->first);
        UniqueFd& fd = answer->second;
        if (!NT_SUCCESS(block.Status)) {
            if (fd)
                connection.Broken = true;
            return nullptr;
        }
        // The whole range inside the block, every sum checked for overflow.
        const bool inside = length <= UINT32_MAX && block.BlockLength != 0 &&
                            block.BlockLength <= MaxMappedBlockLength && block.BlockBase + block.BlockLength > block.BlockBase &&
                            address >= block.BlockBase && address + length >= address &&
                            address + length <= block.BlockBase + block.BlockLength;
        if (!inside) {
            connection.Broken = true;
            return nullptr;
        }
        const std::shared_ptr<ProgramMemory>& memory = connection.Memory;
        const uint64_t offset = address - block.BlockBase;
        ProgramMemory::MappedBlock* mapped = nullptr;
        {
            std::lock_guard hold(memory->Lock);
            mapped = LockMapped(*memory, block, connection);
        }
        if (mapped == nullptr && !connection.Broken) {
            // Mapped outside the memory's lock, which unlocks take at
            // dispatch level. Every answer carries the block's descriptor, so
            // a block the driver let go can be mapped again.
            auto made = std::make_unique<ProgramMemory::MappedBlock>();
            made->Id = block.BlockId;
            made->Base = block.BlockBase;
            made->Length = block.BlockLength;
            made->Mapped = MapBlock(fd, block.BlockLength);
            if (made->Mapped == nullptr) {
                connection.Broken = true;
                return nullptr;
            }
            {
                std::lock_guard hold(memory->Lock);
                // Another connection of the program may have mapped it meanwhile.
                mapped = LockMapped(*memory, block, connection);
                if (mapped == nullptr && !connection.Broken && memory->Blocks.size() < MaxMappedBlocks) {
                    // The entry first: without memory for it the block is
                    // unmapped as `made` goes, and nothing was noted.
                    auto entry = memory->Blocks.try_emplace(block.BlockId).first;
                    made->Locks = 1;
                    made->Owner = memory;
                    mapped = made.get();
                    entry->second = std::move(made);
                    ++LiveBlocks;
                }
            }
        }
        if (mapped == nullptr)
            return nullptr;
        *lock = mapped;
        return mapped->Mapped + offset;
    }

    // Any thread, up to dispatch level: no allocation; the last lock of a
    // block unmaps it.
    void Unlock(PVOID lock) override
    {
        auto* block = static_cast<ProgramMemory::MappedBlock*>(lock);
        // The block holds its owner while it has locks, and this is one.
        const std::shared_ptr<ProgramMemory> owner = block->Owner;
        std::unique_ptr<ProgramMemory::MappedBlock> last;
        {
            std::lock_guard hold(owner->Lock);
            if (--block->Locks != 0)
                return;
            auto found = owner->Blocks.find(block->Id);
            last = std::move(found->second);
            owner->Blocks.erase(found);
        }
        last.reset(); // unmapped
        --LiveBlocks;
        // The block's reference to its owner goes with it, and the owner
        // itself may go after it, with nothing of it touched any more.
    }

private:
    // One more lock on a block the program's file has mapped (the memory's
    // lock held); null when it is not mapped, or when the answer named it
    // with another place (the connection is broken then).
    static ProgramMemory::MappedBlock* LockMapped(ProgramMemory& memory, const MemoryAnswerMessage& block,
                                                  ProgramConnection& connection)
    {
        auto known = memory.Blocks.find(block.BlockId);
        if (known == memory.Blocks.end())
            return nullptr;
        if (known->second->Base != block.BlockBase || known->second->Length != block.BlockLength) {
            connection.Broken = true;
            return nullptr;
        }
        ++known->second->Locks;
        return known->second.get();
    }

    // Only a memfd sealed against shrinking is mapped: the program can then
    // never make the driver touch pages that are gone (which would end the
    // service with SIGBUS).
    static uint8_t* MapBlock(const UniqueFd& fd, uint64_t length)
    {
        if (!fd || !DescriptorTarget(fd.Get()).starts_with("/memfd:"))
            return nullptr;
        const int seals = ::fcntl(fd.Get(), F_GET_SEALS);
        struct stat info{};
        if (seals < 0 || (seals & F_SEAL_SHRINK) == 0 || ::fstat(fd.Get(), &info) != 0 ||
            static_cast<uint64_t>(info.st_size) < length)
            return nullptr;
        // A block the address-space limit has no room for beside what the
        // service keeps for its own and the driver's work, and the room a
        // new program needs, is this program's shortage: its request is
        // refused for want of memory (the connection serves on), and the
        // room kept stays free.
        if (const std::optional<uint64_t> room = RoomBeyondKept(); room && *room < length + NewProgramRoom)
            throw std::bad_alloc();
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
        if (mapped == MAP_FAILED && errno == ENOMEM)
            throw std::bad_alloc();
        return mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
    }

    std::mutex lock_;
    std::map<PVOID, std::unique_ptr<RemoteEvent>> events_;
};

ProgramObjectResolver& Resolver()
{
    static ProgramObjectResolver* resolver = new ProgramObjectResolver; // the driver may dereference at exit
    return *resolver;
}

} // namespace

ProgramMemory::MappedBlock::~MappedBlock()
{
    if (Mapped != nullptr)
        ::munmap(Mapped, Length);
}

ProgramRequestScope::ProgramRequestScope(ProgramConnection& connection) : previous_(Current) { Current = &connection; }
ProgramRequestScope::~ProgramRequestScope() { Current = previous_; }

size_t MappedProgramBlocks() { return LiveBlocks.load(); }

void InstallProgramObjectResolvers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Platform::Kernel::SetProgramHandleResolver(&Resolver());
        Platform::Kernel::SetUserMemoryResolver(&Resolver());
    });
}
