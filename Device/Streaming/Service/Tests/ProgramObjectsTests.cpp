#include "Device/Streaming/Service/ProgramObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Events/SharedEvent.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

using namespace Platform::DriverService;

namespace {

// The service's end of a program's connection, and the program's end that the
// test answers from.
class ProgramObjectsTest : public testing::Test {
protected:
    void SetUp() override
    {
        InstallProgramObjectResolvers();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        connection_.Socket = MessageSocket(UniqueFd(pair[0]));
        connection_.Socket.SetTimeouts(ProgramAnswerTimeoutMs);
        program_ = MessageSocket(UniqueFd(pair[1]));
        block_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(block_, nullptr);
    }
    void TearDown() override { VirtualFree(block_, 0, MEM_RELEASE); }

    // The driver probes and locks [address, address + length) during the
    // program's request, as a property handler would, and writes a mark
    // there; the MDL stays locked (null when the probe failed).
    PMDL DriverLocks(const void* address, ULONG length, std::function<void(const MemoryQuestionMessage&)> answer)
    {
        auto driver = std::async(std::launch::async, [&] {
            ProgramRequestScope scope(connection_);
            PMDL mdl = IoAllocateMdl(const_cast<void*>(address), length, FALSE, FALSE, nullptr);
            if (MmProbeAndLockPages(mdl, UserMode, IoWriteAccess) != STATUS_SUCCESS) {
                IoFreeMdl(mdl);
                return PMDL{};
            }
            std::memset(SystemAddress(mdl), 0x5A, length);
            return mdl;
        });
        ReceivedFrame frame;
        if (program_.Receive(frame, 10000) == ReceiveResult::Frame) {
            auto question = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
            EXPECT_TRUE(question && std::holds_alternative<MemoryQuestionMessage>(*question));
            if (question && std::holds_alternative<MemoryQuestionMessage>(*question))
                answer(std::get<MemoryQuestionMessage>(*question));
        }
        return driver.get();
    }
    static uint8_t* SystemAddress(PMDL mdl)
    {
        return static_cast<uint8_t*>(
            MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, NormalPagePriority));
    }
    static void DriverUnlocks(PMDL mdl)
    {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    // A lock let go at once: where the driver saw the range.
    PVOID DriverMaps(const void* address, ULONG length, std::function<void(const MemoryQuestionMessage&)> answer)
    {
        PMDL mdl = DriverLocks(address, length, std::move(answer));
        if (mdl == nullptr)
            return nullptr;
        PVOID mapped = SystemAddress(mdl);
        DriverUnlocks(mdl);
        return mapped;
    }
    // The answer a well-behaved program gives, with the descriptor or without.
    void Answer(const MemoryQuestionMessage& question, bool withFd = true)
    {
        Platform::Win32::SharedBlock block;
        const NTSTATUS status =
            Platform::Win32::ShareUserMemory(reinterpret_cast<void*>(question.Address), question.Length, block);
        program_.Send(EncodeFrame(MemoryAnswerMessage{status, block.Id, block.Base, block.Length}),
                      withFd ? block.Fd : -1);
        if (block.Fd >= 0)
            ::close(block.Fd);
    }

    ProgramConnection connection_;
    MessageSocket program_;
    uint8_t* block_ = nullptr;
};

// The service makes events of its own (to wait for the programs' queued
// requests) beside those the driver takes from its programs: neither kind of
// handle stops resolving for the other, whichever came first, and each
// reference goes back where it came from.
TEST_F(ProgramObjectsTest, TheServicesOwnEventsAndEachProgramsResolveSideBySide)
{
    HANDLE own = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(own, nullptr);
    const LONG before = Platform::Kernel::OutstandingObjectReferences();
    const auto reference = [](HANDLE handle, PVOID& object) {
        return ObReferenceObjectByHandle(handle, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr);
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Outside any program's request: the service's own handle.
        PVOID mine = nullptr;
        ASSERT_EQ(reference(own, mine), STATUS_SUCCESS);
        // While a program's request is carried out: the program's handle,
        // asked of the program, whose event is then set through its descriptor.
        Platform::Win32::SharedEvent programs(false, false);
        auto driver = std::async(std::launch::async, [&] {
            ProgramRequestScope scope(connection_);
            PVOID object = nullptr;
            const NTSTATUS status = reference(reinterpret_cast<HANDLE>(uintptr_t{0x2000}), object);
            return std::pair{status, object};
        });
        ReceivedFrame frame;
        ASSERT_EQ(program_.Receive(frame, 10000), ReceiveResult::Frame) << "the program was not asked";
        const auto question = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
        ASSERT_TRUE(question && std::holds_alternative<EventQuestionMessage>(*question));
        EXPECT_EQ(std::get<EventQuestionMessage>(*question).Handle, 0x2000u);
        program_.Send(EncodeFrame(EventAnswerMessage{STATUS_SUCCESS}), programs.ShareFd());
        const auto [status, theirs] = driver.get();
        ASSERT_EQ(status, STATUS_SUCCESS);
        KeSetEvent(static_cast<PKEVENT>(theirs), 0, FALSE);
        EXPECT_TRUE(programs.Wait(10000));
        EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), before + 2);
        ObDereferenceObject(theirs);
        ObDereferenceObject(mine);
        EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), before);
        // A second event of the service's changes nothing either.
        CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    }
    CloseHandle(own);
}

TEST_F(ProgramObjectsTest, TheDriverWritesTheProgramsOwnPagesThroughOneMappingPerBlockWhileItHoldsIt)
{
    const size_t before = MappedProgramBlocks();
    PMDL first = DriverLocks(block_ + 100, 16, [&](const MemoryQuestionMessage& q) {
        EXPECT_EQ(q.Address, reinterpret_cast<uintptr_t>(block_ + 100));
        EXPECT_EQ(q.Length, 16u);
        Answer(q);
    });
    ASSERT_NE(first, nullptr);
    EXPECT_NE(SystemAddress(first), block_ + 100) << "the service maps the block at an address of its own";
    EXPECT_EQ(block_[100], 0x5A);
    EXPECT_EQ(block_[115], 0x5A);
    EXPECT_EQ(block_[116], 0);

    // While the block is mapped, its identity is enough.
    PMDL second = DriverLocks(block_ + 4096, 32, [&](const MemoryQuestionMessage& q) { Answer(q, false); });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SystemAddress(second) - SystemAddress(first), 4096 - 100);
    EXPECT_EQ(block_[4096 + 31], 0x5A);
    EXPECT_EQ(connection_.Memory->Blocks.size(), 1u);
    EXPECT_EQ(MappedProgramBlocks(), before + 1);

    // The block stays mapped until the driver lets its last range go.
    DriverUnlocks(first);
    EXPECT_EQ(MappedProgramBlocks(), before + 1);
    std::memset(SystemAddress(second), 0x33, 32);
    EXPECT_EQ(block_[4096], 0x33);
    DriverUnlocks(second);
    EXPECT_TRUE(connection_.Memory->Blocks.empty());
    EXPECT_EQ(MappedProgramBlocks(), before);

    // Named again, it is mapped again from the descriptor of the answer.
    EXPECT_NE(DriverMaps(block_ + 8, 8, [&](const MemoryQuestionMessage& q) { Answer(q); }), nullptr);
    EXPECT_FALSE(connection_.Broken);

    // Memory that is not the program's: the probe fails, the connection stays.
    int local = 0;
    EXPECT_EQ(DriverMaps(&local, 4, [&](const MemoryQuestionMessage& q) { Answer(q); }), nullptr);
    EXPECT_FALSE(connection_.Broken);
}

// A program may free a block, and its connection may end, while the driver
// still holds part of the block: the pages stay the driver's to use until it
// lets them go, and then nothing of them is left in the service.
TEST_F(ProgramObjectsTest, ABlockTheProgramFreedStaysMappedUntilTheDriverLetsItGo)
{
    const size_t before = MappedProgramBlocks();
    auto* freed = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(freed, nullptr);
    PMDL held = DriverLocks(freed, 64, [&](const MemoryQuestionMessage& q) { Answer(q); });
    ASSERT_NE(held, nullptr);
    ASSERT_TRUE(VirtualFree(freed, 0, MEM_RELEASE));
    {
        ProgramConnection gone;
        std::swap(gone.Memory, connection_.Memory);
    }
    std::memset(SystemAddress(held), 0x77, 64);
    EXPECT_EQ(MappedProgramBlocks(), before + 1);
    DriverUnlocks(held);
    EXPECT_EQ(MappedProgramBlocks(), before);
}

// Only blocks mapped now count against the bound: a program that makes and
// frees buffers again and again is never refused, and one that holds too
// many at once has the next probe fail, its connection kept.
TEST_F(ProgramObjectsTest, TheBoundCountsTheBlocksMappedNow)
{
    for (size_t i = 0; i < MaxMappedBlocks + 8; ++i) {
        void* buffer = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
        ASSERT_NE(DriverMaps(buffer, 16, [&](const MemoryQuestionMessage& q) { Answer(q); }), nullptr) << i;
        VirtualFree(buffer, 0, MEM_RELEASE);
    }
    std::vector<void*> buffers;
    std::vector<PMDL> locks;
    for (size_t i = 0; i <= MaxMappedBlocks; ++i) {
        buffers.push_back(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE));
        locks.push_back(DriverLocks(buffers.back(), 16, [&](const MemoryQuestionMessage& q) { Answer(q); }));
    }
    EXPECT_EQ(std::count(locks.begin(), locks.end(), nullptr), 1);
    EXPECT_EQ(locks.back(), nullptr);
    EXPECT_FALSE(connection_.Broken);
    EXPECT_EQ(connection_.Memory->Blocks.size(), MaxMappedBlocks);
    for (size_t i = 0; i < locks.size(); ++i) {
        if (locks[i] != nullptr)
            DriverUnlocks(locks[i]);
        VirtualFree(buffers[i], 0, MEM_RELEASE);
    }
    EXPECT_TRUE(connection_.Memory->Blocks.empty());
}

TEST_F(ProgramObjectsTest, AnAnswerThatCouldLetTheDriverStrayIsRefusedAndEndsTheConnection)
{
    Platform::Win32::SharedBlock real;
    ASSERT_EQ(Platform::Win32::ShareUserMemory(block_, 8192, real), STATUS_SUCCESS);
    const int unsealed = ::memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_EQ(::ftruncate(unsealed, 8192), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);

    struct Case {
        const char* name;
        MemoryAnswerMessage answer;
        int fd;
    };
    const Case cases[] = {
        {"a block that does not hold the range", {0, real.Id, real.Base + 4096, 4096}, real.Fd},
        {"a block larger than its memfd", {0, real.Id, real.Base, 1ull << 20}, real.Fd},
        {"a block beyond the bound", {0, real.Id, real.Base, MaxMappedBlockLength + 4096}, real.Fd},
        {"a block that wraps the address space", {0, real.Id, UINT64_MAX - 100, 4096}, real.Fd},
        {"a memfd that could shrink", {0, real.Id, real.Base, 8192}, unsealed},
        {"a pipe for a block", {0, real.Id, real.Base, 8192}, pipeEnds[1]},
        {"a new block without its descriptor", {0, real.Id, real.Base, 8192}, -1},
        {"a refusal with a descriptor", {STATUS_ACCESS_VIOLATION, 0, 0, 0}, real.Fd},
    };
    for (const Case& c : cases) {
        connection_.Broken = false;
        EXPECT_EQ(DriverMaps(block_ + 8, 8,
                             [&](const MemoryQuestionMessage&) {
                                 program_.Send(EncodeFrame(c.answer), c.fd);
                             }),
                  nullptr)
            << c.name;
        EXPECT_TRUE(connection_.Broken) << c.name;
        EXPECT_TRUE(connection_.Memory->Blocks.empty()) << c.name;
    }

    // A block mapped now named again with another place is refused too.
    connection_.Broken = false;
    PMDL held = DriverLocks(block_, 8, [&](const MemoryQuestionMessage& q) { Answer(q); });
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(DriverMaps(block_, 8,
                         [&](const MemoryQuestionMessage&) {
                             program_.Send(EncodeFrame(MemoryAnswerMessage{0, real.Id, real.Base - 4096, 12288}),
                                           real.Fd);
                         }),
              nullptr);
    EXPECT_TRUE(connection_.Broken);
    DriverUnlocks(held);
    ::close(real.Fd);
    ::close(unsealed);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
