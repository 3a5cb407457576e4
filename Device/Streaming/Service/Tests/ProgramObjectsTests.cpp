#include "Device/Streaming/Service/ProgramObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Platform/Kernel/UserRequests.h"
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

    // The driver probes and maps [address, address + length) during the
    // program's request, as a property handler would, and writes a mark there.
    PVOID DriverMaps(const void* address, ULONG length, std::function<void(const MemoryQuestionMessage&)> answer)
    {
        auto driver = std::async(std::launch::async, [&] {
            ProgramRequestScope scope(connection_);
            PMDL mdl = IoAllocateMdl(const_cast<void*>(address), length, FALSE, FALSE, nullptr);
            PVOID mapped = nullptr;
            if (MmProbeAndLockPages(mdl, UserMode, IoWriteAccess) == STATUS_SUCCESS) {
                mapped = MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, NormalPagePriority);
                std::memset(mapped, 0x5A, length);
                MmUnlockPages(mdl);
            }
            IoFreeMdl(mdl);
            return mapped;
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

TEST_F(ProgramObjectsTest, TheDriverWritesTheProgramsOwnPagesThroughOneMappingPerBlock)
{
    PVOID first = DriverMaps(block_ + 100, 16, [&](const MemoryQuestionMessage& q) {
        EXPECT_EQ(q.Address, reinterpret_cast<uintptr_t>(block_ + 100));
        EXPECT_EQ(q.Length, 16u);
        Answer(q);
    });
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, block_ + 100) << "the service maps the block at an address of its own";
    EXPECT_EQ(block_[100], 0x5A);
    EXPECT_EQ(block_[115], 0x5A);
    EXPECT_EQ(block_[116], 0);

    // The block is known now: its identity is enough.
    PVOID second = DriverMaps(block_ + 4096, 32, [&](const MemoryQuestionMessage& q) { Answer(q, false); });
    EXPECT_EQ(static_cast<uint8_t*>(second) - static_cast<uint8_t*>(first), 4096 - 100);
    EXPECT_EQ(block_[4096 + 31], 0x5A);
    EXPECT_EQ(connection_.Memory->Blocks.size(), 1u);
    EXPECT_FALSE(connection_.Broken);

    // Memory that is not the program's: the probe fails, the connection stays.
    int local = 0;
    EXPECT_EQ(DriverMaps(&local, 4, [&](const MemoryQuestionMessage& q) { Answer(q); }), nullptr);
    EXPECT_FALSE(connection_.Broken);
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

    // A known block named again with another place is refused too.
    connection_.Broken = false;
    ASSERT_NE(DriverMaps(block_, 8, [&](const MemoryQuestionMessage& q) { Answer(q); }), nullptr);
    EXPECT_EQ(DriverMaps(block_, 8,
                         [&](const MemoryQuestionMessage&) {
                             program_.Send(EncodeFrame(MemoryAnswerMessage{0, real.Id, real.Base - 4096, 12288}));
                         }),
              nullptr);
    EXPECT_TRUE(connection_.Broken);
    ::close(real.Fd);
    ::close(unsealed);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
