// The messages between a program and the driver service. Every frame is an
// 8-byte header (payload length, message kind, a zero field) and a payload at
// explicit little-endian offsets. The decoders check every length, count and
// flag before anything is built from a frame: a frame that fails them is
// refused as a whole, and the service ends that program's connection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Base/Guid.h"

namespace Platform::DriverService {

constexpr uint32_t ProtocolVersion = 5;
constexpr size_t FrameHeaderSize = 8;
// Property data and requests are small; the bound keeps a hostile length from
// making the service allocate without limit.
constexpr uint32_t MaxDataLength = 256 * 1024;
constexpr uint32_t MaxPathLength = 1024;
constexpr uint32_t MaxInterfaceCount = 256;
constexpr uint32_t MaxPoolTags = 1024;
constexpr uint32_t MaxPayloadLength = 2 * MaxDataLength + 64;

enum class MessageKind : uint16_t {
    // program -> service
    Hello = 1,
    ListInterfaces = 2,
    Open = 3,
    Control = 4,
    Close = 5,
    EventAnswer = 6,
    Statistics = 7,
    MemoryAnswer = 8,
    Attach = 9,
    QueueControl = 10,
    OpenPin = 11,
    // service -> program
    Reply = 0x81,
    InterfaceList = 0x82,
    EventQuestion = 0x83,
    StatisticsReply = 0x84,
    MemoryQuestion = 0x85,
    Welcome = 0x86,
};

struct FrameHeader {
    uint32_t PayloadLength = 0;
    MessageKind Kind{};
};

// --- program -> service ---------------------------------------------------------------------------

// The first message of a connection; the service answers it with a welcome
// (or, when it cannot take the connection, with a reply that says why). In
// every version of the protocol a hello begins with the version the program
// speaks: a service of another version answers it with a reply of status
// STATUS_REVISION_MISMATCH whose value is the version it speaks, and ends the
// connection. The program sends nothing more before the answer has come.
struct HelloMessage {
    uint32_t Version = ProtocolVersion;
    bool Is32bit = false;
};
// Why a service turned a connection away: the value of its reply in place of
// the welcome, whose status is STATUS_INSUFFICIENT_RESOURCES.
enum class TurnedAwayFor : uint32_t {
    Bounds = 0,      // its bounds on connections, in all or for one program
    Descriptors = 1, // no file descriptor left for the connection
    Memory = 2,      // no memory left for it
    Thread = 3,      // no thread to serve it
};
// The enabled device interfaces of a class.
struct ListInterfacesMessage {
    GUID InterfaceClass{};
};
// Opens the filter behind an interface path; the reply's value is the new
// handle number and its data the handle's 8-byte key (little-endian).
struct OpenMessage {
    std::string Path;
};
// DeviceIoControl on an open handle number: the request block and the data
// buffer as the caller holds it (a set request reads its value there); the
// reply carries the data buffer back, never longer than it was. A queued one
// (sent as QueueControl: a stream request the program made overlapped) is
// answered twice when the driver keeps it: a reply of status STATUS_PENDING
// once it is queued behind the requests before it, then the reply as above
// once it completes.
struct ControlMessage {
    uint32_t Handle = 0;
    uint32_t Code = 0;
    std::vector<uint8_t> In;
    std::vector<uint8_t> Out;
    bool Queued = false;
};
struct CloseMessage {
    uint32_t Handle = 0;
};
// The program's answer to an event question: with a success status, the
// descriptor the event shares (the sending end of its Unix stream socket
// pair) travels with the frame.
struct EventAnswerMessage {
    int32_t Status = 0;
};
// The service's counters (pool blocks per tag, object references, open files,
// mapped program memory).
struct StatisticsMessage {};
// The program's answer to a memory question: the block that holds the range,
// its memfd travelling with the frame. The service keeps a block mapped while
// the driver holds part of it and knows it by its identity meanwhile.
struct MemoryAnswerMessage {
    int32_t Status = 0;
    uint64_t BlockId = 0;
    uint64_t BlockBase = 0;
    uint64_t BlockLength = 0;
};

// The first request of a further connection of the program that opened a
// handle: the connection then carries requests on that handle alone, beside
// the others, so that several threads of the program use one handle at once.
// The key, which only the opener was told, proves it is the same program.
struct AttachMessage {
    uint32_t Handle = 0;
    uint64_t Key = 0;
};

// Creates a pin of a filter the program opened (on any of its connections,
// named by its number and key, as an attach names it) with the data format
// given; the pin is a file of this connection's, answered as an open is.
struct OpenPinMessage {
    uint32_t Filter = 0;
    uint64_t Key = 0;
    uint32_t PinId = 0;
    std::vector<uint8_t> Format;
};

using ClientMessage = std::variant<HelloMessage, ListInterfacesMessage, OpenMessage, ControlMessage, CloseMessage,
                                   EventAnswerMessage, StatisticsMessage, MemoryAnswerMessage, AttachMessage,
                                   OpenPinMessage>;

// --- service -> program ---------------------------------------------------------------------------

struct ReplyMessage {
    int32_t Status = 0;
    uint32_t Value = 0; // the handle number of an open, the bytes returned by a control
    std::vector<uint8_t> Data;
};
struct InterfaceListMessage {
    std::vector<std::string> Paths;
};
// The driver references one of the program's handles during its request.
struct EventQuestionMessage {
    uint64_t Handle = 0;
    uint32_t Access = 0;
};
struct PoolCount {
    uint32_t Tag = 0;
    uint64_t Blocks = 0;
    bool operator==(const PoolCount&) const = default;
};
struct StatisticsReplyMessage {
    std::vector<PoolCount> Pool;
    int64_t ObjectReferences = 0;
    uint32_t OpenFiles = 0;
    uint32_t Clients = 0;
    uint32_t MappedBlocks = 0; // blocks of program memory the service has mapped now
    bool LoopsBack = false;    // the device plays its outputs back on its inputs
};

// The driver maps a range of the program's memory during its request.
struct MemoryQuestionMessage {
    uint64_t Address = 0;
    uint32_t Length = 0;
};

// Who the service is, the answer to a hello: a value the service draws from
// the system's random source when it starts, so that a service started later
// at the same socket path never has the identity of the one before. The
// program's end of a socket pair the service made travels with it: the
// program is served over that socket from then on, and the one it connected
// with is closed.
constexpr size_t ServiceIdentitySize = 16;
using ServiceIdentity = std::array<uint8_t, ServiceIdentitySize>;
struct WelcomeMessage {
    ServiceIdentity Service{};
};

using ServiceMessage = std::variant<ReplyMessage, InterfaceListMessage, EventQuestionMessage, StatisticsReplyMessage,
                                    MemoryQuestionMessage, WelcomeMessage>;

// The header of a frame; nothing for an unknown kind, a non-zero reserved
// field or a payload longer than MaxPayloadLength.
std::optional<FrameHeader> DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize> bytes);

// The version a hello's payload names, whatever the rest of it holds (a
// program of another version may say more or less); nothing when it is too
// short to name one.
std::optional<uint32_t> HelloVersion(std::span<const uint8_t> payload);

// A payload of the given kind, or nothing when any field is out of bounds,
// the payload is longer or shorter than its fields say, or the kind belongs
// to the other direction.
std::optional<ClientMessage> DecodeClientMessage(MessageKind kind, std::span<const uint8_t> payload);
std::optional<ServiceMessage> DecodeServiceMessage(MessageKind kind, std::span<const uint8_t> payload);

// Whole frames, header included.
std::vector<uint8_t> EncodeFrame(const ClientMessage& message);
std::vector<uint8_t> EncodeFrame(const ServiceMessage& message);
// The bytes a reply carrying `dataLength` bytes of data takes as a frame.
constexpr size_t ReplyFrameSize(size_t dataLength) { return FrameHeaderSize + 12 + dataLength; }
// A reply's frame written into `room` (its contents replaced), which takes no memory when room
// has the capacity of ReplyFrameSize: a service that made the room before carrying out a request
// tells its outcome whatever memory is left then.
std::vector<uint8_t> EncodeReplyFrame(const ReplyMessage& reply, std::vector<uint8_t> room);

} // namespace Platform::DriverService
