#include "Platform/DriverService/Protocol/FrameMemory.h"
#include "Platform/DriverService/Protocol/ServiceProtocol.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/DriverService/Protocol/SocketHolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <span>
#include <latch>
#include <thread>
#include <sys/eventfd.h>
#include <csignal>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sched.h>
#include <linux/sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform::DriverService;

namespace {

constexpr GUID kClass{0xDDA54A40, 0x1E4C, 0x11D1, {0xA0, 0x50, 0x40, 0x57, 0x05, 0xC1, 0x00, 0x00}};

std::span<const uint8_t> PayloadOf(const std::vector<uint8_t>& frame) { return {frame.data() + 8, frame.size() - 8}; }

std::optional<ClientMessage> DecodeClientFrame(const std::vector<uint8_t>& frame)
{
    if (frame.size() < FrameHeaderSize)
        return std::nullopt;
    auto header = DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize>(frame.data(), FrameHeaderSize));
    if (!header || header->PayloadLength != frame.size() - FrameHeaderSize)
        return std::nullopt;
    return DecodeClientMessage(header->Kind, PayloadOf(frame));
}

void PutU32(std::vector<uint8_t>& frame, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        frame[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

TEST(ServiceProtocol, EveryMessageSurvivesItsOwnEncoding)
{
    const std::vector<ClientMessage> client = {
        HelloMessage{ProtocolVersion, true},
        ListInterfacesMessage{kClass},
        OpenMessage{"\\\\?\\usb#vid_2b7a&pid_8001#1#{dda54a40-1e4c-11d1-a050-405705c10000}\\{8D61740A}"},
        ControlMessage{0x1004, 0x002F0003, {1, 2, 3, 4, 5}, {0x44, 0xAC, 0, 0}},
        CloseMessage{0x1008},
        EventAnswerMessage{static_cast<int32_t>(0xC0000008)},
        StatisticsMessage{},
        MemoryAnswerMessage{0, 7, 0x7F00'0000'0000ull, 0x10000},
        AttachMessage{0x1004, 0x0123'4567'89AB'CDEFull},
        ControlMessage{0x1010, 0x002F4017, {}, std::vector<uint8_t>(56, 3), true},
        OpenPinMessage{0x1004, 0x0123'4567'89AB'CDEFull, 4, std::vector<uint8_t>(64, 9)},
    };
    for (const ClientMessage& message : client) {
        std::optional<ClientMessage> decoded = DecodeClientFrame(EncodeFrame(message));
        ASSERT_TRUE(decoded) << "kind index " << message.index();
        EXPECT_EQ(EncodeFrame(*decoded), EncodeFrame(message)) << "kind index " << message.index();
    }
    const std::vector<ServiceMessage> service = {
        ReplyMessage{static_cast<int32_t>(0x80000005), 12, {9, 8, 7}},
        InterfaceListMessage{{"\\\\?\\a", "\\\\?\\b"}},
        EventQuestionMessage{0x1234'0000'1000ull, 0x2},
        StatisticsReplyMessage{{{0x774E6350, 2}, {0x206C644D, 1}}, 3, 4, 1, 6, true},
        MemoryQuestionMessage{0x7F00'0000'1000ull, 4096},
        WelcomeMessage{{0x5A, 0x1F, 0x93, 0x0C, 0xE4, 0x27, 0xB8, 0x61, 0x0D, 0x9E, 0x42, 0xA7, 0x3C, 0xF0, 0x18, 0x6B}},
    };
    for (const ServiceMessage& message : service) {
        const std::vector<uint8_t> frame = EncodeFrame(message);
        auto header = DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize>(frame.data(), FrameHeaderSize));
        ASSERT_TRUE(header);
        std::optional<ServiceMessage> decoded = DecodeServiceMessage(header->Kind, PayloadOf(frame));
        ASSERT_TRUE(decoded) << "kind index " << message.index();
        EXPECT_EQ(EncodeFrame(*decoded), frame) << "kind index " << message.index();
    }
}

TEST(ServiceProtocol, MalformedFramesAreRefused)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
    };
    auto control = EncodeFrame(ControlMessage{0x1004, 0x002F0003, {1, 2, 3, 4}, {5, 6}});
    auto shortControl = control;
    shortControl.pop_back();
    PutU32(shortControl, 0, static_cast<uint32_t>(shortControl.size() - 8));
    auto longControl = control;
    longControl.push_back(0);
    PutU32(longControl, 0, static_cast<uint32_t>(longControl.size() - 8));
    auto zeroHandle = control;
    PutU32(zeroHandle, 8, 0);
    auto hugeIn = control;
    PutU32(hugeIn, 16, 0xFFFFFFF0u); // an input length that would wrap a 32-bit sum
    auto hugeOut = control;
    PutU32(hugeOut, 20, MaxDataLength + 1);
    auto nulPath = EncodeFrame(OpenMessage{std::string("\\\\?\\a\0b", 7)});
    auto emptyPath = EncodeFrame(OpenMessage{""});
    auto longPath = EncodeFrame(OpenMessage{std::string(MaxPathLength + 1, 'a')});
    auto oldHello = EncodeFrame(HelloMessage{ProtocolVersion + 1, false});
    auto flagHello = EncodeFrame(HelloMessage{});
    flagHello[12] = 2;
    auto reserved = EncodeFrame(StatisticsMessage{});
    reserved[6] = 1;
    auto unknownKind = EncodeFrame(StatisticsMessage{});
    unknownKind[4] = 0x40;
    auto serviceKind = EncodeFrame(ReplyMessage{0, 0, {}});
    auto zeroKey = EncodeFrame(AttachMessage{0x1004, 0});
    auto attachToZero = EncodeFrame(AttachMessage{0, 1});
    auto pinWithoutKey = EncodeFrame(OpenPinMessage{0x1004, 0, 4, std::vector<uint8_t>(64, 0)});
    auto pinHugeFormat = EncodeFrame(OpenPinMessage{0x1004, 1, 4, {}});
    PutU32(pinHugeFormat, 24, MaxDataLength + 1);
    auto hugePayload = EncodeFrame(StatisticsMessage{});
    PutU32(hugePayload, 0, MaxPayloadLength + 1);
    const Case cases[] = {
        {"a control one byte short", shortControl},
        {"a control with a byte left over", longControl},
        {"handle number zero", zeroHandle},
        {"input length beyond the bound", hugeIn},
        {"output length beyond the bound", hugeOut},
        {"a path with a NUL", nulPath},
        {"an empty path", emptyPath},
        {"a path beyond the bound", longPath},
        {"another protocol version", oldHello},
        {"an unknown hello flag", flagHello},
        {"a non-zero reserved field", reserved},
        {"an unknown kind", unknownKind},
        {"a kind of the other direction", serviceKind},
        {"a payload beyond the bound", hugePayload},
        {"an attach without a key", zeroKey},
        {"an attach to handle number zero", attachToZero},
        {"a pin of a filter named without its key", pinWithoutKey},
        {"a pin's format beyond the bound", pinHugeFormat},
        {"a truncated header", {1, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DecodeClientFrame(c.frame)) << c.name;

    // The program checks the service's frames as strictly.
    auto list = EncodeFrame(InterfaceListMessage{{"a", "b"}});
    PutU32(list, 8, MaxInterfaceCount + 1);
    EXPECT_FALSE(DecodeServiceMessage(MessageKind::InterfaceList, PayloadOf(list)));
    auto reply = EncodeFrame(ReplyMessage{0, 0, {1, 2}});
    PutU32(reply, 16, 3);
    EXPECT_FALSE(DecodeServiceMessage(MessageKind::Reply, PayloadOf(reply)));
    EXPECT_FALSE(DecodeServiceMessage(MessageKind::Control, PayloadOf(control)));
    std::vector<uint8_t> welcome = EncodeFrame(WelcomeMessage{});
    welcome.pop_back();
    EXPECT_FALSE(DecodeServiceMessage(MessageKind::Welcome, PayloadOf(welcome))) << "a short identity";
    welcome.resize(welcome.size() + 2);
    EXPECT_FALSE(DecodeServiceMessage(MessageKind::Welcome, PayloadOf(welcome))) << "a long identity";
}

TEST(ServiceSocket, FramesAndDescriptorsCrossTheSocketWhole)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    MessageSocket a{UniqueFd(pair[0])};
    MessageSocket b{UniqueFd(pair[1])};
    EXPECT_TRUE(PeerIsSameUser(a.Fd()));

    UniqueFd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(a.Send(EncodeFrame(EventAnswerMessage{0}), event.Get()));
    ASSERT_TRUE(a.Send(EncodeFrame(ControlMessage{4, 5, std::vector<uint8_t>(100000, 7), {}})));

    ReceivedFrame frame;
    ASSERT_EQ(b.Receive(frame, 1000), ReceiveResult::Frame);
    EXPECT_EQ(frame.Header.Kind, MessageKind::EventAnswer);
    ASSERT_TRUE(frame.Fd);
    // The descriptor names the same event: what one side writes the other reads.
    const uint64_t one = 1;
    ASSERT_EQ(::write(frame.Fd.Get(), &one, sizeof one), 8);
    uint64_t count = 0;
    EXPECT_EQ(::read(event.Get(), &count, sizeof count), 8);
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(b.Receive(frame, 1000), ReceiveResult::Frame);
    EXPECT_FALSE(frame.Fd) << "a descriptor belongs to the one frame it came with";
    auto control = DecodeClientMessage(frame.Header.Kind, frame.Payload);
    ASSERT_TRUE(control);
    EXPECT_EQ(std::get<ControlMessage>(*control).In.size(), 100000u);

    EXPECT_EQ(b.Receive(frame, 0), ReceiveResult::TimedOut);
    const uint8_t garbage[8] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
    ASSERT_TRUE(a.Send(garbage));
    EXPECT_EQ(b.Receive(frame, 1000), ReceiveResult::Malformed);
    a.Close();
    EXPECT_EQ(b.Receive(frame, 1000), ReceiveResult::Closed);
}

// A child of this process in a group of its own, which runs `body` (only
// calls that are safe in a child of a threaded process) and then waits until
// `go` is closed; it ends with this process, however a test ends.
pid_t ChildInAGroupOfItsOwn(const int go[2], const std::function<void()>& body = {})
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        ::setpgid(0, 0);
        ::close(go[1]);
        if (body)
            body();
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    if (child > 0)
        ::setpgid(child, child);
    return child;
}

// Turns until the look is whole, each ended when `going` says; at most
// `turns` of them.
HolderLookOutcome TurnsUntilWhole(HolderLook& look, const std::function<bool()>& going, size_t turns = 100000)
{
    HolderLookOutcome outcome = HolderLookOutcome::GoesOn;
    for (size_t turn = 0; turn < turns && outcome == HolderLookOutcome::GoesOn; ++turn)
        outcome = look.Turn(going);
    return outcome;
}

const std::function<bool()> Always = [] { return true; };

// A look names the process group that holds a socket (a child of this
// process, in a group of its own), counts nothing for a socket nobody holds,
// and only running groups as running; looked at only within this process's
// tree.
TEST(SocketHolders, ALookNamesTheGroupsThatHoldTheSockets)
{
    int held[2], unheld[2], go[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ChildInAGroupOfItsOwn(go, [&] { ::close(held[0]); });
    ASSERT_GT(child, 0);
    ::close(go[0]);
    // The child holds `held[1]`; `unheld[1]` is closed: nobody holds it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unheld), 0);
    const ino_t sockets[] = {SocketInode(held[1]), SocketInode(unheld[1])};
    ::close(held[1]);
    ::close(unheld[1]);
    HolderLook look(::getpid());
    look.Begin(sockets);
    ASSERT_EQ(look.Turn(Always), HolderLookOutcome::Seen);
    EXPECT_FALSE(look.UnderWay());
    EXPECT_EQ(look.Holders().Groups[0], std::vector<pid_t>{child});
    EXPECT_TRUE(look.Holders().Groups[1].empty());
    EXPECT_NE(std::ranges::count(look.Holders().RunningGroups, child), 0);
    EXPECT_NE(std::ranges::count(look.Holders().RunningGroups, ::getpgrp()), 0);

    // Once the child has ended (a zombie until reaped) its group runs no more.
    ::close(go[1]);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    look.Begin(sockets);
    ASSERT_EQ(look.Turn(Always), HolderLookOutcome::Seen);
    EXPECT_TRUE(look.Holders().Groups[0].empty());
    EXPECT_EQ(std::ranges::count(look.Holders().RunningGroups, child), 0);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(held[0]);
    ::close(unheld[0]);
}

// A turn ends when told, between any two descriptors, also inside a process
// that holds hundreds; every turn reads something, even one told to end
// from the start; and the next goes on where it stopped, so that turns of a
// few steps each finish the look with what one long turn finds.
TEST(SocketHolders, ATurnEndsBetweenAnyTwoDescriptorsAndTheNextGoesOn)
{
    constexpr int Descriptors = 500;
    constexpr size_t StepsEach = 20;
    int held[2], go[2], ready[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ChildInAGroupOfItsOwn(go, [&] {
        ::close(held[0]);
        for (int i = 0; i < Descriptors; ++i)
            ::fcntl(go[0], F_DUPFD_CLOEXEC, 0);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
    });
    ASSERT_GT(child, 0);
    ::close(go[0]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const ino_t sockets[] = {SocketInode(held[1])};
    ::close(held[1]);

    HolderLook whole(::getpid());
    whole.Begin(sockets);
    ASSERT_EQ(whole.Turn(Always), HolderLookOutcome::Seen);
    ASSERT_EQ(whole.Holders().Groups[0], std::vector<pid_t>{child});
    ASSERT_GT(whole.DescriptorsRead(), static_cast<size_t>(Descriptors));

    // Each turn may take StepsEach steps: the first, and those `going` allows.
    HolderLook look(::getpid());
    look.Begin(sockets);
    size_t steps = 0;
    const std::function<bool()> few = [&] { return ++steps < StepsEach; };
    HolderLookOutcome outcome = HolderLookOutcome::GoesOn;
    for (size_t read = 0; outcome == HolderLookOutcome::GoesOn && look.Turns() < 100000;) {
        steps = 0;
        outcome = look.Turn(few);
        ASSERT_LE(look.DescriptorsRead() - read, StepsEach) << "turn " << look.Turns();
        read = look.DescriptorsRead();
    }
    ASSERT_EQ(outcome, HolderLookOutcome::Seen);
    EXPECT_EQ(look.Holders().Groups[0], std::vector<pid_t>{child});
    EXPECT_EQ(look.Holders().RunningGroups, whole.Holders().RunningGroups);

    look.Begin(sockets);
    ASSERT_EQ(TurnsUntilWhole(look, [] { return false; }), HolderLookOutcome::Seen);
    EXPECT_EQ(look.Holders().Groups[0], std::vector<pid_t>{child});

    ::close(go[1]);
    EXPECT_EQ(::waitpid(child, nullptr, 0), child);
    ::close(held[0]);
    ::close(ready[0]);
    ::close(ready[1]);
}

// A process that a turn read and that changed before the look was whole is
// read again: a socket handed to it since is found there, one it closed
// since is not, and one that has gone since holds nothing. Turns of one
// step each, so that every process is read in a turn of its own.
TEST(SocketHolders, WhatChangedSinceATurnReadItIsReadAgain)
{
    int go[2], ack[2], set[2], pass[2], closing[2], leaving[2], handed[2], closeNow[2], leaveNow[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ack), 0);
    // Each child says when it has set itself up (closed what it does not
    // keep): a table read before that would change back by the time the
    // change under test makes it the size it had.
    ASSERT_EQ(::pipe(set), 0);
    ASSERT_EQ(::pipe(closeNow), 0);
    ASSERT_EQ(::pipe(leaveNow), 0);
    // Each child holds the one end of its own pair that is asked about; the
    // pairs are made one by one, so that no child inherits another's.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pass), 0);
    const pid_t receiver = ChildInAGroupOfItsOwn(go, [&] {
        [[maybe_unused]] const ssize_t ready = ::write(set[1], "s", 1);
        char byte = 0;
        iovec data{&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        [[maybe_unused]] const ssize_t got = ::recvmsg(pass[1], &message, 0);
        [[maybe_unused]] const ssize_t told = ::write(ack[1], "r", 1);
    });
    ASSERT_GT(receiver, 0);
    ::close(pass[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, closing), 0);
    const pid_t closer = ChildInAGroupOfItsOwn(go, [&] {
        [[maybe_unused]] const ssize_t ready = ::write(set[1], "s", 1);
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(closeNow[0], &byte, 1);
        ::close(closing[1]);
        [[maybe_unused]] const ssize_t told = ::write(ack[1], "c", 1);
    });
    ASSERT_GT(closer, 0);
    const ino_t closed = SocketInode(closing[1]);
    ::close(closing[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, leaving), 0);
    const pid_t leaver = ChildInAGroupOfItsOwn(go, [&] {
        [[maybe_unused]] const ssize_t ready = ::write(set[1], "s", 1);
        char byte;
        [[maybe_unused]] const ssize_t read = ::read(leaveNow[0], &byte, 1);
        ::_exit(0);
    });
    ASSERT_GT(leaver, 0);
    const ino_t left = SocketInode(leaving[1]);
    ::close(leaving[1]);
    ::close(go[0]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed), 0);
    const ino_t sockets[] = {SocketInode(handed[1]), closed, left};
    for (int child = 0; child < 3; ++child) {
        char byte;
        ASSERT_EQ(::read(set[0], &byte, 1), 1);
    }

    HolderLook look(::getpid());
    look.Begin(sockets);
    const std::function<bool()> never = [] { return false; };
    while (look.ProcessesRead() < 4 && look.Turns() < 100000)
        ASSERT_EQ(look.Turn(never), HolderLookOutcome::GoesOn);
    ASSERT_TRUE(look.UnderWay());

    // This process hands its socket on; one child closes its own, another goes.
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &handed[1], sizeof(int));
    ASSERT_EQ(::sendmsg(pass[0], &message, MSG_NOSIGNAL), 1);
    ::close(handed[1]);
    ASSERT_EQ(::read(ack[0], &byte, 1), 1);
    ASSERT_EQ(::write(closeNow[1], "c", 1), 1);
    ASSERT_EQ(::read(ack[0], &byte, 1), 1);
    ASSERT_EQ(::write(leaveNow[1], "l", 1), 1);
    ASSERT_EQ(::waitpid(leaver, nullptr, 0), leaver);

    ASSERT_EQ(TurnsUntilWhole(look, never), HolderLookOutcome::Seen);
    EXPECT_EQ(look.Holders().Groups[0], std::vector<pid_t>{receiver}) << "handed on";
    EXPECT_TRUE(look.Holders().Groups[1].empty()) << "closed";
    EXPECT_TRUE(look.Holders().Groups[2].empty()) << "its process gone";
    EXPECT_EQ(std::ranges::count(look.Holders().RunningGroups, leaver), 0);

    ::close(go[1]);
    EXPECT_EQ(::waitpid(receiver, nullptr, 0), receiver);
    EXPECT_EQ(::waitpid(closer, nullptr, 0), closer);
    for (const int fd : {ack[0], ack[1], set[0], set[1], pass[0], closing[0], leaving[0], handed[0], closeNow[0],
                         closeNow[1], leaveNow[0], leaveNow[1]})
        ::close(fd);
}

// Another user's process that a whole look saw is passed over at the next
// look only while its /proc folder is the same: a process of the user's own
// that took its number since (a folder made anew) is read, and the socket it
// holds is found. The number is taken again at once, by a process started
// under that number (clone3 chooses it, as root).
TEST(SocketHolders, AProcessOfTheUsersUnderTheNumberOfAnotherUsersThatEndedIsRead)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the superuser to run a process as another user and to choose a process's number";
    constexpr uid_t Nobody = 65534;
    int ready[2], go[2], held[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, held), 0);
    const pid_t parent = ::getpid();
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent || ::setresgid(Nobody, Nobody, Nobody) != 0 ||
            ::setresuid(Nobody, Nobody, Nobody) != 0)
            ::_exit(10);
        // A process that changed its user is not dumpable, and its folder
        // would stay root's: this one's is its user's.
        ::prctl(PR_SET_DUMPABLE, 1);
        [[maybe_unused]] const ssize_t told = ::write(ready[1], "r", 1);
        for (;;)
            ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    struct stat folder {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(other)).c_str(), &folder), 0);
    ASSERT_EQ(folder.st_uid, Nobody);
    const ino_t sockets[] = {SocketInode(held[1])};

    HolderLook look;
    look.Begin(sockets);
    ASSERT_EQ(TurnsUntilWhole(look, Always), HolderLookOutcome::Seen);

    ::kill(other, SIGKILL);
    ASSERT_EQ(::waitpid(other, nullptr, 0), other);
    pid_t number = other;
    clone_args args{};
    args.set_tid = reinterpret_cast<uintptr_t>(&number);
    args.set_tid_size = 1;
    args.exit_signal = SIGCHLD;
    const long mine = ::syscall(SYS_clone3, &args, sizeof args);
    if (mine == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(0);
        ::setpgid(0, 0);
        ::close(go[1]);
        [[maybe_unused]] const ssize_t read = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    ASSERT_EQ(mine, other) << "the number could not be taken again: " << std::strerror(errno);
    ::setpgid(other, other);
    ::close(held[1]);

    look.Begin(sockets);
    ASSERT_EQ(TurnsUntilWhole(look, Always), HolderLookOutcome::Seen);
    EXPECT_EQ(look.Holders().Groups[0], std::vector<pid_t>{other}) << "passed over as the other user's";

    ::close(go[1]);
    EXPECT_EQ(::waitpid(other, nullptr, 0), other);
    for (const int fd : {ready[0], ready[1], go[0], held[0]})
        ::close(fd);
}

// A frame whose payload there is no memory for (the address space runs short)
// is read and dropped, said as such, and the frame after it arrives whole: the
// connection goes on. In a child process, whose address space the test limits.
TEST(ServiceSocket, AFrameThereIsNoMemoryForIsDroppedAndTheNextFollows)
{
#if defined(ZQ_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than a limit leaves; the optimised "
                    "build runs this";
#endif
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ControlMessage large;
    large.Handle = 4;
    large.In.assign(MaxDataLength, 0x5A);
    large.Out.assign(MaxDataLength, 0);
    const std::vector<uint8_t> first = EncodeFrame(large);
    const std::vector<uint8_t> second = EncodeFrame(CloseMessage{8});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MessageSocket socket{UniqueFd(pair[1])};
        std::ifstream status("/proc/self/status");
        rlim_t inUse = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                inUse = static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        rlimit limited{};
        ::getrlimit(RLIMIT_AS, &limited);
        limited.rlim_cur = inUse + (64u << 10);
        if (inUse == 0 || ::setrlimit(RLIMIT_AS, &limited) != 0)
            ::_exit(10);
        ReceivedFrame frame;
        if (socket.Receive(frame, 10000) != ReceiveResult::NoMemory || !frame.Payload.empty())
            ::_exit(11);
        if (socket.Receive(frame, 10000) != ReceiveResult::Frame)
            ::_exit(12);
        const std::optional<ClientMessage> next = DecodeClientMessage(frame.Header.Kind, frame.Payload);
        ::_exit(next && std::holds_alternative<CloseMessage>(*next) && std::get<CloseMessage>(*next).Handle == 8 ? 0
                                                                                                                : 13);
    }
    ::close(pair[1]);
    MessageSocket socket{UniqueFd(pair[0])};
    ASSERT_TRUE(socket.Send(first));
    ASSERT_TRUE(socket.Send(second));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)));
}

// A gate is asked with each frame's header before the frame has any memory:
// a frame it refuses is read and dropped with no buffer made for it, said as
// one there is no memory for, and the frame after it arrives whole.
TEST(ServiceSocket, AFrameItsGateRefusesIsDroppedUnmadeAndTheNextFollows)
{
    struct SmallFramesOnly final : FrameGate {
        std::vector<uint32_t> Asked;
        bool Admit(const FrameHeader& header) override
        {
            Asked.push_back(header.PayloadLength);
            return header.PayloadLength <= 1024;
        }
    } gate;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    MessageSocket reader{UniqueFd(pair[0])};
    MessageSocket writer{UniqueFd(pair[1])};
    reader.SetTimeouts(10000);
    writer.SetTimeouts(10000);
    ControlMessage large;
    large.Handle = 4;
    large.In.assign(MaxDataLength, 0x5A);
    large.Out.assign(MaxDataLength, 0);
    const std::vector<uint8_t> first = EncodeFrame(large);
    // Larger than the socket holds: it is sent while the reader drops it.
    std::thread sending([&] { EXPECT_TRUE(writer.Send(first) && writer.Send(EncodeFrame(CloseMessage{8}))); });
    ReceivedFrame frame;
    EXPECT_EQ(reader.Receive(frame, 10000, &gate), ReceiveResult::NoMemory);
    EXPECT_EQ(frame.Payload.capacity(), 0u) << "a buffer was made for a frame the gate refused";
    ASSERT_EQ(reader.Receive(frame, 10000, &gate), ReceiveResult::Frame);
    sending.join();
    const std::optional<ClientMessage> next = DecodeClientMessage(frame.Header.Kind, frame.Payload);
    EXPECT_TRUE(next && std::holds_alternative<CloseMessage>(*next) && std::get<CloseMessage>(*next).Handle == 8);
    EXPECT_EQ(gate.Asked, (std::vector<uint32_t>{uint32_t(first.size() - FrameHeaderSize), 4}));
}

// A frame has one time limit as a whole, whichever way it goes: a peer that
// trickles its bytes, or takes them a few at a time, cannot hold the other
// end for longer than one frame's time.
TEST(ServiceSocket, AFrameThatTricklesFailsWithinOneFrameLimit)
{
    constexpr int LimitMs = 200;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    MessageSocket a{UniqueFd(pair[0])};
    MessageSocket b{UniqueFd(pair[1])};
    a.SetTimeouts(LimitMs);
    b.SetTimeouts(LimitMs);

    // Received: a 16-byte hello, one byte every 30 ms (each well within the
    // limit, the whole frame not).
    std::thread trickle([&] {
        for (uint8_t byte : EncodeFrame(HelloMessage{})) {
            if (::send(a.Fd(), &byte, 1, MSG_NOSIGNAL) != 1)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    });
    ReceivedFrame frame;
    EXPECT_EQ(b.Receive(frame, 5000), ReceiveResult::Stalled);
    trickle.join();

    // Sent: a frame far larger than the socket's buffer to a peer that reads
    // 4 KiB every 30 ms.
    std::atomic<bool> reading{true};
    std::thread slow([&] {
        uint8_t chunk[4096];
        while (reading && ::recv(b.Fd(), chunk, sizeof chunk, 0) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(a.Send(EncodeFrame(ControlMessage{4, 5, std::vector<uint8_t>(MaxDataLength, 1),
                                                   std::vector<uint8_t>(MaxDataLength, 2)})));
    // Generous against a busy machine; the slow reader alone would take 4 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    reading = false;
    ::shutdown(a.Fd(), SHUT_RDWR);
    slow.join();
}

// A header may announce up to MaxPayloadLength bytes; the receiver's buffer
// holds only about what really came.
TEST(ServiceSocket, AnAnnouncedLengthCommitsNoMemoryAheadOfItsBytes)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    MessageSocket a{UniqueFd(pair[0])};
    MessageSocket b{UniqueFd(pair[1])};
    b.SetTimeouts(50);
    std::vector<uint8_t> partial = EncodeFrame(ControlMessage{4, 5, {}, std::vector<uint8_t>(MaxDataLength, 7)});
    partial.resize(FrameHeaderSize + 100);
    ASSERT_TRUE(a.Send(partial));
    ReceivedFrame frame;
    EXPECT_EQ(b.Receive(frame, 1000), ReceiveResult::Stalled);
    EXPECT_LE(frame.Payload.capacity(), 8192u);

    // A whole large frame still arrives whole.
    b.SetTimeouts(5000);
    std::thread sender([&] {
        a.Send(EncodeFrame(ControlMessage{4, 5, {}, std::vector<uint8_t>(MaxDataLength, 7)}));
    });
    ASSERT_EQ(b.Receive(frame, 5000), ReceiveResult::Frame);
    sender.join();
    auto control = DecodeClientMessage(frame.Header.Kind, frame.Payload);
    ASSERT_TRUE(control);
    EXPECT_EQ(std::get<ControlMessage>(*control).Out, std::vector<uint8_t>(MaxDataLength, 7));
}

// The frames on their way hold a bounded memory, all together and each
// program's: a frame whose buffer would grow past either bound waits for
// memory, and fails at its own time limit when none comes while the frame
// that holds it still arrives; once that one is whole the memory is back. A
// frame that waits ends as soon as its socket is shut down and the waiting
// frames are woken, as a stop does.
TEST(ServiceSocket, FramesOnTheirWayShareABoundedMemory)
{
    constexpr size_t Bound = 64 * 1024;
    // A payload whose buffer holds all of the bound past the first 4 KiB.
    constexpr size_t Length = Bound + 4096;
    std::vector<uint8_t> whole(FrameHeaderSize + Length, 7);
    const std::vector<uint8_t> header = EncodeFrame(StatisticsMessage{});
    std::memcpy(whole.data(), header.data(), FrameHeaderSize);
    for (size_t i = 0; i < 4; ++i)
        whole[i] = static_cast<uint8_t>(Length >> (8 * i));
    const std::span<const uint8_t> allButOne(whole.data(), whole.size() - 1);
    struct Pair {
        MessageSocket Sender;
        MessageSocket Receiver;
    };
    const auto pair = [](FrameMemory& memory, int64_t program, int limitMs) {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        Pair made{MessageSocket(UniqueFd(ends[0])), MessageSocket(UniqueFd(ends[1]))};
        made.Sender.SetTimeouts(10000);
        made.Receiver.SetTimeouts(limitMs);
        made.Receiver.LimitFrameMemory(&memory, program);
        return made;
    };
    const struct {
        const char* name;
        size_t total;
        size_t perProgram;
        int64_t other; // the program of the frame that comes second
    } cases[] = {
        {"another program's frame, past all frames' bound", Bound, 4 * Bound, 2},
        {"the same program's frame, past its part", 4 * Bound, Bound, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameMemory memory(c.total, c.perProgram);
        // A frame that stops one byte short holds the memory.
        Pair holding = pair(memory, 1, 10000);
        ReceivedFrame held;
        ReceiveResult heldResult = ReceiveResult::Closed;
        std::thread receiving([&] { heldResult = holding.Receiver.Receive(held, 10000); });
        ASSERT_TRUE(holding.Sender.Send(allButOne));
        for (int wait = 0; wait < 10000 && memory.Held() < Bound; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(memory.Held(), Bound);

        // A whole frame that comes meanwhile gets no memory within its limit.
        Pair waiting = pair(memory, c.other, 300);
        ASSERT_TRUE(waiting.Sender.Send(whole));
        ReceivedFrame frame;
        EXPECT_EQ(waiting.Receiver.Receive(frame, 10000), ReceiveResult::Stalled);
        EXPECT_EQ(memory.Held(), Bound) << "what the frame that failed took is back";

        // The first frame whole: all the memory is back, and the next frame gets it.
        ASSERT_TRUE(holding.Sender.Send(std::span<const uint8_t>(&whole.back(), 1)));
        receiving.join();
        EXPECT_EQ(heldResult, ReceiveResult::Frame);
        EXPECT_EQ(held.Payload.size(), Length);
        EXPECT_EQ(memory.Held(), 0u);
        Pair next = pair(memory, c.other, 300);
        ASSERT_TRUE(next.Sender.Send(whole));
        EXPECT_EQ(next.Receiver.Receive(frame, 10000), ReceiveResult::Frame);
        EXPECT_EQ(memory.Held(), 0u);

        // A frame that waits for memory, its socket shut down: it ends at once.
        Pair again = pair(memory, 1, 10000);
        std::thread holdingAgain([&] { heldResult = again.Receiver.Receive(held, 10000); });
        ASSERT_TRUE(again.Sender.Send(allButOne));
        for (int wait = 0; wait < 10000 && memory.Held() < Bound; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Pair stopped = pair(memory, c.other, 10000);
        ASSERT_TRUE(stopped.Sender.Send(whole));
        ReceiveResult stoppedResult = ReceiveResult::Frame;
        std::thread stopping([&] { stoppedResult = stopped.Receiver.Receive(frame, 10000); });
        // Waiting once it has read what it may hold without the memory.
        for (int wait = 0; wait < 10000; ++wait) {
            int unread = 0;
            if (::ioctl(stopped.Receiver.Fd(), FIONREAD, &unread) == 0 &&
                unread <= static_cast<int>(whole.size() - FrameHeaderSize - 4096))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::shutdown(stopped.Receiver.Fd(), SHUT_RDWR);
        memory.WakeAll();
        stopping.join();
        EXPECT_EQ(stoppedResult, ReceiveResult::Closed);
        ::shutdown(again.Sender.Fd(), SHUT_RDWR);
        holdingAgain.join();
        EXPECT_EQ(memory.Held(), 0u);
    }
}

class ListeningSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("zq-socket-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        path_ = (folder_ / "driver.sock").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // A socket bound at the path by someone else; `keep` leaves it listening.
    UniqueFd BindByHand(bool keep)
    {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
        EXPECT_EQ(::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (keep)
            EXPECT_EQ(::listen(fd.Get(), 4), 0);
        else
            fd.Reset();
        return fd;
    }
    ino_t Inode()
    {
        struct stat info{};
        return ::lstat(path_.c_str(), &info) == 0 ? info.st_ino : 0;
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(ListeningSocketTest, TheSocketIsTheOwnersAloneAndNeverTakenOver)
{
    std::string error;
    ListeningSocket listening = ListenAt(path_, error);
    ASSERT_TRUE(listening) << error;
    struct stat info{};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(ConnectTo(path_));

    // A second service must not steal the socket of a live one.
    EXPECT_FALSE(ListenAt(path_, error));
    EXPECT_NE(error.find("already"), std::string::npos);

    // Closing removes the socket; the path is free again.
    listening.Close();
    EXPECT_FALSE(std::filesystem::exists(path_));
    listening = ListenAt(path_, error);
    EXPECT_TRUE(listening) << error;
}

TEST_F(ListeningSocketTest, OnlyAStaleSocketIsReplacedAndOnlyTheOwnSocketRemoved)
{
    std::string error;
    // A socket left behind by a service that died is replaced.
    BindByHand(false);
    ListeningSocket listening = ListenAt(path_, error);
    ASSERT_TRUE(listening) << error;
    EXPECT_TRUE(ConnectTo(path_));

    // The path taken over by hand meanwhile: closing leaves the other socket.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    UniqueFd other = BindByHand(true);
    const ino_t theirs = Inode();
    listening.Close();
    EXPECT_EQ(Inode(), theirs);
    EXPECT_TRUE(ConnectTo(path_));

    // A live socket of a service that takes no lock is not taken over either.
    EXPECT_FALSE(ListenAt(path_, error));
    EXPECT_EQ(Inode(), theirs);
    other.Reset();
    ASSERT_EQ(::unlink(path_.c_str()), 0);

    // Anything but a socket at the path is left as it is.
    { std::ofstream(path_) << "precious"; }
    EXPECT_FALSE(ListenAt(path_, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    std::ifstream kept(path_);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "precious");
}

// Every path that fits a socket's address listens, the socket the owner's
// alone, though the folder it is first made in has a longer name; a longer
// path is refused with the path and the limit, and a program that connects
// to it is told the path is too long, not that nothing listens.
TEST(ListeningSocketPaths, EveryPathThatFitsAnAddressListensAndALongerOneIsNamed)
{
    std::string base = "/tmp/zq-listen-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    const size_t most = MostSocketPathBytes();
    ASSERT_EQ(most, 107u);
    for (const size_t length : {size_t(40), size_t(90), size_t(103), most, most + 1, size_t(130)}) {
        SCOPED_TRACE(length);
        const std::string folder = base + "/" + std::string(length - base.size() - 3, 'f');
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/s";
        ASSERT_EQ(path.size(), length);
        std::string error;
        ListeningSocket listening = ListenAt(path, error);
        if (length > most) {
            EXPECT_FALSE(listening);
            EXPECT_EQ(error, "the socket path " + path + " is " + std::to_string(length) + " bytes, longer than the " +
                                 "107 a socket's address holds");
            errno = 0;
            EXPECT_FALSE(ConnectTo(path));
            EXPECT_EQ(errno, ENAMETOOLONG);
            continue;
        }
        ASSERT_TRUE(listening) << error;
        struct stat info{};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_TRUE(ConnectTo(path));
        listening.Close();
        EXPECT_FALSE(std::filesystem::exists(path));
        // Nothing is left of the folder the socket was made in.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "only the lock file";
    }
    std::filesystem::remove_all(base);
}

// With /proc hidden (a mount namespace of a child's own, /proc covered), a socket path that fits
// an address still listens where its name leaves room for the folder it is made in; a name too
// short for that is refused naming /proc, not as a file that is missing.
TEST(ListeningSocketPaths, WithProcHiddenAPathThatFitsListensOrIsRefusedNamingProc)
{
    std::string base = "/tmp/zq-listen-XXXXXX";
    ASSERT_NE(::mkdtemp(base.data()), nullptr);
    // Each path 107 bytes, the most an address holds.
    const std::string paths[] = {base + "/" + std::string(107 - base.size() - 13, 'f') + "/driver.sock",
                                 base + "/" + std::string(107 - base.size() - 3, 'g') + "/s"};
    for (const std::string& path : paths)
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const uid_t uid = ::geteuid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(answer[0]);
        const auto say = [&](const std::string& text) {
            (void)!::write(answer[1], text.data(), text.size());
            ::_exit(0);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of its own maps this user, and may then mount.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                say(std::string("no namespace: ") + std::strerror(errno));
            const std::string map = "0 " + std::to_string(uid) + " 1";
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << map;
        }
        if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
            say(std::string("no mount: ") + std::strerror(errno));
        std::string outcome;
        for (const std::string& path : paths) {
            std::string error;
            ListeningSocket listening = ListenAt(path, error);
            outcome += listening ? "listens" : error;
            outcome += "\n";
        }
        say(outcome);
    }
    ::close(answer[1]);
    std::string told;
    char buffer[1024];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, static_cast<size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove_all(base);
    ASSERT_EQ(told.rfind("no ", 0), std::string::npos) << told;
    EXPECT_EQ(told, "listens\n" + paths[1] + ": a socket whose name is this short (1 bytes) in a folder of this length is made "
                                               "through /proc/self/fd, which this process cannot see (/proc is not mounted or "
                                               "is hidden): give the socket a name of at least 9 bytes, or a shorter folder\n");
}

// Services started at the same moment: exactly one of them listens, however
// their steps interleave.
TEST_F(ListeningSocketTest, OfServicesStartedAtOnceExactlyOneListens)
{
    for (int round = 0; round < 100; ++round) {
        std::latch start(2);
        ListeningSocket taken[2];
        std::thread other([&] {
            std::string error;
            start.arrive_and_wait();
            taken[1] = ListenAt(path_, error);
        });
        std::string error;
        start.arrive_and_wait();
        taken[0] = ListenAt(path_, error);
        other.join();
        ASSERT_EQ(static_cast<int>(bool(taken[0])) + static_cast<int>(bool(taken[1])), 1) << "round " << round;
        ASSERT_TRUE(ConnectTo(path_)) << "round " << round;
        // A service that stops never leaves the other unreachable.
        taken[0].Close();
        taken[1].Close();
        ASSERT_FALSE(std::filesystem::exists(path_)) << "round " << round;
    }
}

// The umask is the process's: other threads create files meanwhile, and a
// listening socket must not change the mode theirs get.
TEST_F(ListeningSocketTest, ListeningLeavesTheProcessUmaskAlone)
{
    const mode_t previous = ::umask(022);
    std::atomic<bool> done{false};
    std::atomic<int> changed{0};
    std::thread observer([&] {
        while (!done) {
            std::ifstream status("/proc/self/status");
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("Umask:") && line != "Umask:\t0022")
                    ++changed;
        }
    });
    std::string error;
    for (int i = 0; i < 300; ++i) {
        ListeningSocket listening = ListenAt(path_, error);
        ASSERT_TRUE(listening) << error;
    }
    done = true;
    observer.join();
    ::umask(previous);
    EXPECT_EQ(changed.load(), 0);
}
