#include "Device/Streaming/Service/ServiceRoom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "Platform/Base/AddressSpace.h"

namespace {

// A request that carries the most data a request may (a read with its 256 KiB of data), a
// property request as programs send them, and a connection's stack.
constexpr uint64_t Large = RequestBytes(256 * 1024 + 64);
constexpr uint64_t Small = RequestBytes(64);
constexpr uint64_t Stack = ConnectionStackBytes;

// The room beyond the kept part is what the test says: nothing while unlimited.
class RoomTest : public testing::Test {
protected:
    std::atomic<int64_t> roomBytes_{-1};
    RoomAccount account_{[this]() -> std::optional<uint64_t> {
        const int64_t room = roomBytes_.load();
        return room < 0 ? std::nullopt : std::optional<uint64_t>(uint64_t(room));
    }};
};

TEST_F(RoomTest, WithoutALimitEverythingIsCountedAndGivenBack)
{
    RoomAccount::Member program = account_.Join(100, Stack);
    ASSERT_TRUE(program);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(account_.Charge(program, Large));
    EXPECT_EQ(account_.RequestsHeld(), 1000 * Large);
    EXPECT_EQ(account_.Held(program), Stack + 1000 * Large);
    for (int i = 0; i < 1000; ++i)
        account_.Release(program, Large);
    EXPECT_EQ(account_.RequestsHeld(), 0u);
    EXPECT_EQ(account_.Held(program), Stack);
}

// The room kept is nobody's: a connection or a request that would take any of it is refused,
// whatever its program holds, and nothing of it is charged. A program's first connection and small
// requests need no more than that; its large ones leave a new program's room beside them.
TEST_F(RoomTest, NothingTakesTheRoomKeptAndAProgramsFirstNeedsNoMore)
{
    struct Case {
        const char* What;
        uint64_t Room;
        uint64_t Bytes;
        bool Taken;
    };
    for (const Case& c : std::vector<Case>{{"no room", 0, Small, false},
                                           {"less than a small request", Small - 1, Small, false},
                                           {"a small request", Small, Small, true},
                                           {"less than a large request", Large - 1, Large, false},
                                           {"a large request without a new program's room", 2 * Large, Large, false},
                                           {"a large request", Stack + 2 * Large + NewProgramRoom, Large, true}}) {
        SCOPED_TRACE(c.What);
        roomBytes_ = int64_t(Stack);
        RoomAccount::Member program = account_.Join(100, Stack);
        ASSERT_TRUE(program) << "a first connection where the room holds its stack";
        roomBytes_ = int64_t(c.Room);
        EXPECT_EQ(account_.Charge(program, c.Bytes), c.Taken);
        EXPECT_EQ(account_.RequestsHeld(), c.Taken ? c.Bytes : 0);
        if (c.Taken)
            account_.Release(program, c.Bytes);
    }
    roomBytes_ = int64_t(Stack - 1);
    EXPECT_FALSE(account_.Join(100, Stack)) << "a connection whose stack would take the room kept";
}

// One program takes connections and charges large requests until it is refused both: it then
// holds no more than it leaves beyond a new program's room, and the next program (and the one
// after) is served its connection and small requests; once the first gives a request back, it is
// served again.
TEST_F(RoomTest, OneProgramHoldsAtMostWhatItLeavesTheOthers)
{
    for (const uint64_t room : {4 * NewProgramRoom, 40 * NewProgramRoom, 400 * NewProgramRoom}) {
        SCOPED_TRACE("a room of " + std::to_string(room >> 10) + " KiB");
        roomBytes_ = int64_t(room);
        std::vector<RoomAccount::Member> hoarder;
        hoarder.push_back(account_.Join(100, Stack));
        ASSERT_TRUE(hoarder.back());
        size_t taken = 0;
        for (;;) {
            if (account_.Charge(hoarder.back(), Large)) {
                ++taken;
            } else if (RoomAccount::Member more = account_.Join(100, Stack)) {
                hoarder.push_back(std::move(more));
            } else {
                break;
            }
        }
        const uint64_t held = account_.Held(hoarder.front());
        EXPECT_EQ(held, hoarder.size() * Stack + taken * Large) << "a program's connections share its part";
        EXPECT_LE(held + NewProgramRoom, room - account_.RequestsHeld())
            << hoarder.size() << " connections and " << taken << " large requests taken";

        RoomAccount::Member next = account_.Join(200, Stack);
        ASSERT_TRUE(next) << "the next program's connection";
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(account_.Charge(next, Small)) << "small request " << i << " of the next program";
        RoomAccount::Member third = account_.Join(300, Stack);
        ASSERT_TRUE(third) << "the program after it";
        EXPECT_TRUE(account_.Charge(third, Small));

        account_.Release(next, 4 * Small);
        account_.Release(third, Small);
        if (taken > 0) {
            account_.Release(hoarder.front(), Large);
            EXPECT_TRUE(account_.Charge(hoarder.front(), Large)) << "a request given back makes room for the next";
        }
        account_.Release(hoarder.front(), taken * Large);
        EXPECT_EQ(account_.RequestsHeld(), 0u);
    }
}

// A program that took its connections while the room was plenty (a host that streams) is served
// its small requests however little room is left, as long as the room kept is not touched; its
// further connection and a large request wait for room, and a new program gets its first
// connection and small request in what is left.
TEST_F(RoomTest, AProgramsSmallRequestsAreServedWhateverItsConnectionsHold)
{
    roomBytes_ = int64_t(400 * NewProgramRoom);
    std::vector<RoomAccount::Member> host;
    for (int i = 0; i < 4; ++i) {
        host.push_back(account_.Join(100, Stack));
        ASSERT_TRUE(host.back());
    }
    roomBytes_ = int64_t(4 * Small);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(account_.Charge(host[i], Small)) << "small request " << i;
    EXPECT_FALSE(account_.Charge(host[0], Small)) << "a request that would take the room kept";
    account_.Release(host[0], 4 * Small);
    EXPECT_FALSE(account_.Charge(host[0], Large)) << "a large request";
    EXPECT_FALSE(account_.Join(100, Stack)) << "a further connection";
    roomBytes_ = int64_t(Stack + Small);
    RoomAccount::Member newcomer = account_.Join(200, Stack);
    ASSERT_TRUE(newcomer) << "a new program's first connection";
    EXPECT_TRUE(account_.Charge(newcomer, Small)) << "a new program's small request";
    account_.Release(newcomer, Small);
}

// A program's part goes with its last connection, and a program that comes back starts afresh.
TEST_F(RoomTest, AProgramsPartGoesWithItsLastConnection)
{
    roomBytes_ = int64_t(40 * NewProgramRoom);
    {
        RoomAccount::Member first = account_.Join(100, Stack);
        RoomAccount::Member moved = account_.Join(100, Stack);
        RoomAccount::Member second = std::move(moved);
        EXPECT_FALSE(moved);
        ASSERT_TRUE(account_.Charge(first, Small));
        EXPECT_EQ(account_.Held(second), 2 * Stack + Small);
        account_.Release(first, Small);
    }
    RoomAccount::Member again = account_.Join(100, Stack);
    ASSERT_TRUE(again);
    EXPECT_EQ(account_.Held(again), Stack);
}

// The room as the service reads it: the limit less what the process maps, less the part kept;
// none where what it maps cannot be read (a /proc that is hidden), and that is said once. Run in a
// child, whose limit (a tebibyte more than it maps: nothing it does finds it) ends with it.
TEST(ServiceRoom, WhereTheRoomCannotBeReadNoneIsCountedAndThatIsSaidOnce)
{
    // The test process runs services' threads: the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [] {
        const auto fail = [](const char* what) {
            std::fprintf(stderr, "%s\n", what);
            std::_Exit(1);
        };
        if (RoomBeyondKept())
            fail("a room without a limit");
        const uint64_t mapped = Platform::AddressSpaceMapped().value_or(0);
        const rlimit limit{mapped + (uint64_t(1) << 40), RLIM_INFINITY};
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0)
            fail("no limit set");
        const std::optional<uint64_t> read = RoomBeyondKept();
        if (!read || *read < (uint64_t(1) << 40) - (uint64_t(1) << 30))
            fail("the room read is not what the limit leaves");
        // What the process maps, told by a file in the form of /proc/self/statm.
        char told[] = "/tmp/zq-room-XXXXXX";
        const int fd = ::mkstemp(told);
        const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::string pages = std::to_string((limit.rlim_cur - KeptAddressSpace - (5 << 20)) / page) + " 1 1\n";
        if (fd < 0 || ::write(fd, pages.data(), pages.size()) != ssize_t(pages.size()))
            fail("no file to tell the room");
        ::close(fd);
        Platform::ReadAddressSpaceMappedFrom(told);
        const std::optional<uint64_t> fiveMiB = RoomBeyondKept();
        ::unlink(told);
        if (fiveMiB != std::optional<uint64_t>(5 << 20))
            fail("the room told is not the room read");
        Platform::ReadAddressSpaceMappedFrom("/nonexistent/statm");
        const std::optional<Platform::AddressSpaceRoom> unread = Platform::AddressSpaceLeft();
        if (!unread || unread->ReadError != ENOENT || unread->Left != 0 || unread->Limit != limit.rlim_cur)
            fail("an unreadable room is not none");
        for (int i = 0; i < 3; ++i)
            if (RoomBeyondKept() != std::optional<uint64_t>(0))
                fail("an unreadable room counts");
        char text[256];
        if (!DescribeRoom(text, sizeof text) || std::string(text).find("cannot be read") == std::string::npos)
            fail("the room's description does not say it cannot be read");
        Platform::ReadAddressSpaceMappedFrom(nullptr);
        if (RoomBeyondKept().value_or(0) == 0)
            fail("the room read again is none");
        // Unreadable again: said again.
        Platform::ReadAddressSpaceMappedFrom("/nonexistent/statm");
        RoomBeyondKept();
        std::_Exit(0);
    };
    const std::string line = "zq5100-driverd: the room the service's address-space limit of [0-9]+ MiB leaves cannot "
                             "be read \\(/proc/self/statm: No such file or directory\\): none is counted beyond what "
                             "the service holds, and programs are refused what would need more until it can be read\n";
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "^" + line + line + "$");
}

} // namespace
