#include "Device/Streaming/Service/ProgramObjects.h"

#include <cstddef>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Kernel/Event.h"
#include "Platform/Kernel/UserRequests.h"

using namespace Platform::DriverService;

namespace {

thread_local ProgramConnection* Current = nullptr;

// What a descriptor passed to this process refers to, as /proc names it.
std::string DescriptorTarget(int fd)
{
    char target[128] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Sends the question and takes the answer of the expected kind; anything else
// breaks the connection.
std::optional<std::pair<ClientMessage, UniqueFd>> Ask(ProgramConnection& connection, const ServiceMessage& question,
                                                      MessageKind answerKind)
{
    ReceivedFrame frame;
    if (!connection.Socket.Send(EncodeFrame(question)) ||
        connection.Socket.Receive(frame, ProgramAnswerTimeoutMs) != ReceiveResult::Frame ||
        frame.Header.Kind != answerKind) {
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
// clears go to the program's eventfd. The kernel event comes first, so the
// driver's PKEVENT is the object's address.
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
        // Only an eventfd: a pipe or a socket could block the dispatch level
        // that sets the event, or fill up and stall the device.
        if (!fd || DescriptorTarget(fd.Get()) != "anon_inode:[eventfd]") {
            Current->Broken = true;
            return STATUS_INVALID_HANDLE;
        }
        ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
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

    void Dereference(PVOID object) override
    {
        std::unique_ptr<RemoteEvent> last;
        std::lock_guard hold(lock_);
        auto it = events_.find(object);
        if (it == events_.end())
            return;
        if (--it->second->References == 0) {
            last = std::move(it->second);
            events_.erase(it);
        }
    }

    // Called at dispatch level: one non-blocking write or read, no allocation.
    void Set(PKEVENT event) override
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(reinterpret_cast<RemoteEvent*>(event)->Fd.Get(), &one, 8);
    }
    void Clear(PKEVENT event) override
    {
        uint64_t count;
        [[maybe_unused]] const ssize_t read = ::read(reinterpret_cast<RemoteEvent*>(event)->Fd.Get(), &count, 8);
    }

    PVOID Map(const void* userAddress, size_t length) override
    {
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
        ProgramMemory& memory = *connection.Memory;
        std::lock_guard hold(memory.Lock);
        auto known = memory.Blocks.find(block.BlockId);
        if (known != memory.Blocks.end()) {
            // Each of a program's connections passes a block's descriptor the
            // first time it names the block, so a descriptor may come for a
            // block another connection had mapped: it must be the same block.
            if (known->second.Base != block.BlockBase || known->second.Length != block.BlockLength) {
                connection.Broken = true;
                return nullptr;
            }
            return known->second.Mapped + (address - block.BlockBase);
        }
        uint8_t* mapped = MapBlock(fd, block.BlockLength);
        if (mapped == nullptr || memory.Blocks.size() >= MaxMappedBlocks) {
            if (mapped != nullptr)
                ::munmap(mapped, block.BlockLength);
            connection.Broken = true;
            return nullptr;
        }
        memory.Blocks.emplace(block.BlockId, ProgramMemory::MappedBlock{block.BlockBase, block.BlockLength, mapped});
        return mapped + (address - block.BlockBase);
    }

private:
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
        void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.Get(), 0);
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

ProgramMemory::~ProgramMemory()
{
    for (auto& [id, block] : Blocks)
        ::munmap(block.Mapped, block.Length);
}

ProgramRequestScope::ProgramRequestScope(ProgramConnection& connection) : previous_(Current) { Current = &connection; }
ProgramRequestScope::~ProgramRequestScope() { Current = previous_; }

void InstallProgramObjectResolvers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Platform::Kernel::SetUserHandleResolver(&Resolver());
        Platform::Kernel::SetUserMemoryResolver(&Resolver());
    });
}
