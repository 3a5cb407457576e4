#include "Platform/Win32/Memory/VirtualMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Handles/Handle.h"

namespace {

using Platform::Win32::SharedBlock;
using Platform::Win32::ShareUserMemory;

TEST(VirtualMemoryTest, ABlockIsTheProgramsMemoryAndSharedAsAWholeSealedBlock)
{
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    const size_t length = static_cast<size_t>(::sysconf(_SC_PAGESIZE)) * ((5000 + ::sysconf(_SC_PAGESIZE) - 1) /
                                                                          ::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(block[4999], 0);
    EXPECT_TRUE(Platform::Kernel::IsUserWritable(block, length));

    struct Case {
        const char* name;
        const void* start;
        size_t length;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"the whole block", block, length, STATUS_SUCCESS},
        {"a range inside it", block + 100, 200, STATUS_SUCCESS},
        {"a range running past its end", block + length - 4, 8, STATUS_ACCESS_VIOLATION},
        {"a range before it", block - 16, 8, STATUS_ACCESS_VIOLATION},
        {"an empty range", block, 0, STATUS_ACCESS_VIOLATION},
        {"a range that wraps", block + 8, SIZE_MAX, STATUS_ACCESS_VIOLATION},
    };
    uint64_t id = 0;
    for (const Case& c : cases) {
        SharedBlock shared;
        EXPECT_EQ(ShareUserMemory(c.start, c.length, shared), c.expected) << c.name;
        if (!NT_SUCCESS(c.expected)) {
            EXPECT_EQ(shared.Fd, -1) << c.name;
            continue;
        }
        EXPECT_EQ(shared.Base, reinterpret_cast<uintptr_t>(block)) << c.name;
        EXPECT_EQ(shared.Length, length) << c.name;
        EXPECT_NE(shared.Id, 0u);
        if (id != 0) {
            EXPECT_EQ(shared.Id, id) << "one identity per block";
        }
        id = shared.Id;
        // Another process can rely on the size: the block cannot shrink.
        EXPECT_NE(::fcntl(shared.Fd, F_GET_SEALS) & F_SEAL_SHRINK, 0) << c.name;
        EXPECT_NE(::ftruncate(shared.Fd, 0), 0) << c.name;
        ::close(shared.Fd);
    }

    ASSERT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    SharedBlock gone;
    EXPECT_EQ(ShareUserMemory(block, 8, gone), STATUS_ACCESS_VIOLATION);
    EXPECT_FALSE(Platform::Kernel::IsUserWritable(block, 8));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));

    // A new block at the same address is another block.
    void* again = VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE);
    SharedBlock next;
    ASSERT_EQ(ShareUserMemory(again, 64, next), STATUS_SUCCESS);
    EXPECT_NE(next.Id, id);
    ::close(next.Fd);
    VirtualFree(again, 0, MEM_RELEASE);
}

TEST(VirtualMemoryTest, UnsupportedRequestsAreRefused)
{
    int local = 0;
    EXPECT_EQ(VirtualAlloc(&local, 64, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 0, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 64, MEM_RESERVE, PAGE_READWRITE), nullptr);
    EXPECT_EQ(VirtualAlloc(nullptr, 64, MEM_COMMIT, 0x02), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    void* block = VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_FALSE(VirtualFree(block, 64, MEM_RELEASE)) << "only whole blocks are released";
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

} // namespace
