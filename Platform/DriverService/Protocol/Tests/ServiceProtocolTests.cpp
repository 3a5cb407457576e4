#include "Platform/DriverService/Protocol/ServiceProtocol.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
        StatisticsReplyMessage{{{0x774E6350, 2}, {0x206C644D, 1}}, 3, 4, 1, 6},
        MemoryQuestionMessage{0x7F00'0000'1000ull, 4096},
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

TEST(ServiceSocket, TheListeningSocketIsTheOwnersAloneAndNeverTakenOver)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zq-socket-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "driver.sock").string();
    std::string error;
    UniqueFd listening = ListenAt(path, error);
    ASSERT_TRUE(listening) << error;
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second service must not steal the socket of a live one.
    EXPECT_FALSE(ListenAt(path, error));
    EXPECT_NE(error.find("already"), std::string::npos);

    // A socket left behind by a service that died is replaced.
    listening.Reset();
    UniqueFd again = ListenAt(path, error);
    EXPECT_TRUE(again) << error;
    again.Reset();
    std::filesystem::remove_all(folder);
}
