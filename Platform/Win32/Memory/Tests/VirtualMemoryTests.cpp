/*
 * Checks page memory from both sides: as the program's own writable memory and as a block that can
 * be shared by descriptor. The first test follows one block from allocation through sharing to
 * release, the second goes through refused requests, and the last forks children with a lowered
 * resource limit to see which error a failed allocation reports. The tests work on the process's
 * real memory and descriptors, so they close each descriptor they are given and release the blocks
 * they allocate.
 */
#include "Platform/Win32/Memory/VirtualMemory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/Kernel/UserRequests.h"
#include "Platform/Win32/Handles/Handle.h"

namespace {

using Platform::Win32::SharedBlock;
using Platform::Win32::ShareUserMemory;

TEST(VirtualMemoryTest, ABlockIsTheProgramsMemoryAndSharedAsAWholeSealedBlock)
{
    auto* block = static_cast<uint8_t*>(VirtualAlloc(nullptr, 5000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    // The size rounded up to whole pages: with pages of 4096 bytes, 5000 becomes 2 pages, 8192
    // bytes.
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
    // Ranges are measured against the rounded length, so the third case starts 4 bytes before the
    // end of the last page and runs 4 past it. In the last one, adding SIZE_MAX to the start comes
    // out one below it, which a plain comparison with the block's end would let through.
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
            // A refusal must leave the descriptor at its default, since the caller would otherwise
            // have to close it.
            EXPECT_EQ(shared.Fd, -1) << c.name;
            continue;
        }
        EXPECT_EQ(shared.Base, reinterpret_cast<uintptr_t>(block)) << c.name;
        EXPECT_EQ(shared.Length, length) << c.name;
        EXPECT_NE(shared.Id, 0u);
        // Zero means that no range was shared yet: the first success only records the identity,
        // the second is compared with it.
        if (id != 0) {
            EXPECT_EQ(shared.Id, id) << "one identity per block";
        }
        id = shared.Id;
        // Another process can rely on the size: the block cannot shrink.
        EXPECT_NE(::fcntl(shared.Fd, F_GET_SEALS) & F_SEAL_SHRINK, 0) << c.name;
        // The descriptor is writable, so it is the seal that makes this fail.
        EXPECT_NE(::ftruncate(shared.Fd, 0), 0) << c.name;
        ::close(shared.Fd);
    }

    ASSERT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
    // After the release the address must be unknown to sharing, to the kernel's probes and to a
    // second release alike.
    SharedBlock gone;
    EXPECT_EQ(ShareUserMemory(block, 8, gone), STATUS_ACCESS_VIOLATION);
    EXPECT_FALSE(Platform::Kernel::IsUserWritable(block, 8));
    EXPECT_FALSE(VirtualFree(block, 0, MEM_RELEASE));

    // A new block at the same address is another block.
    void* again = VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE);
    SharedBlock next;
    ASSERT_EQ(ShareUserMemory(again, 64, next), STATUS_SUCCESS);
    // Holds whether or not the system hands out the old address again, because identities come
    // from a counter and not from the address.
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
    // Read after the fourth refusal; the three before it are checked by their null result alone.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    void* block = VirtualAlloc(nullptr, 64, MEM_COMMIT, PAGE_READWRITE);
    // The refused call must leave the block in place, or the release after it would fail.
    EXPECT_FALSE(VirtualFree(block, 64, MEM_RELEASE)) << "only whole blocks are released";
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

// A block that cannot be had says what ran out: descriptors (each block is a memfd) apart from
// memory. Each case in a child of its own, whose limit is cut below what the block needs.
TEST(VirtualMemoryTest, ABlockThatCannotBeHadSaysWhatRanOut)
{
    struct Case {
        const char* name;
        int resource;
        DWORD error;
    };
    const Case cases[] = {
        {"no descriptor left", RLIMIT_NOFILE, ERROR_TOO_MANY_OPEN_FILES},
        {"no address space left", RLIMIT_AS, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The limit that leaves nothing: the lowest free descriptor, or the address space in use
        // and a little more (far less than the block).
        rlim_t limit = 0;
        if (c.resource == RLIMIT_NOFILE) {
            // open takes the lowest free number, and RLIMIT_NOFILE is one above the highest number
            // allowed. If 0 to 2 are in use, this yields 3, and a limit of 3 leaves no number to
            // give.
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(lowest, 0);
            ::close(lowest);
            limit = rlim_t(lowest);
        } else {
            std::ifstream status("/proc/self/status");
            // VmSize is given in kB, hence the 1024. The 64 MiB on top leave the child room for
            // small allocations, while the block of 1 GiB cannot fit.
            for (std::string line; std::getline(status, line);)
                if (line.rfind("VmSize:", 0) == 0)
                    limit = rlim_t(std::stoull(line.substr(7))) * 1024 + (64u << 20);
            ASSERT_GT(limit, 0u);
        }
        // A lowered limit stays with the process, so it is set in a child and the test program
        // keeps its own.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit cut{limit, limit};
            if (::setrlimit(c.resource, &cut) != 0)
                ::_exit(100);
            // The child reports through its exit code and leaves by _exit, so that it does not run
            // the test program's exit handlers a second time.
            const void* block = VirtualAlloc(nullptr, size_t(1) << 30, MEM_COMMIT, PAGE_READWRITE);
            ::_exit(block != nullptr ? 101 : GetLastError() == c.error ? 0 : 102);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to compare.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "100: no limit, 101: the block was had, 102: another error";
    }
}

} // namespace
