/*
 * Turns the protocol's messages into byte frames and checked payloads back into messages. On the
 * way in, DecodeFrameHeader yields the kind and payload length, and the decoder for that direction
 * reads the payload through a Reader, whose failure sticks, so several fields can be read before
 * one test. On the way out, EncodeFrame chooses the layout by the type the variant holds, and a
 * Writer appends the fields and fills in the header last. The order of reads in a decoder and of
 * writes in its encoder is the wire format, so the two must change together.
 */
#include "Platform/DriverService/Protocol/ServiceProtocol.h"

#include <algorithm>
#include <cstring>

namespace Platform::DriverService {

namespace {

// Reads fields in order; any read past the end marks the whole payload bad.
class Reader {
public:
    // Keeps a view, not a copy, so the payload must outlive the reader and the spans Bytes hands
    // out.
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint32_t U32() { return static_cast<uint32_t>(Unsigned(4)); }
    uint64_t U64() { return Unsigned(8); }
    uint16_t U16() { return static_cast<uint16_t>(Unsigned(2)); }
    // Take has already moved offset_ past the bytes, hence the step back: from offset 8 with a
    // count of 4, Take leaves 12 and the view covers bytes 8 to 11. A failed read gives an empty
    // span, just as a count of zero does; only Good tells them apart.
    std::span<const uint8_t> Bytes(size_t count)
    {
        if (!Take(count))
            return {};
        return bytes_.subspan(offset_ - count, count);
    }
    // True when every field fitted and nothing is left over.
    bool Complete() const { return good_ && offset_ == bytes_.size(); }
    bool Good() const { return good_; }

private:
    bool Take(size_t count)
    {
        // offset_ never passes the size, so this subtraction cannot wrap, while offset_ + count
        // could for a huge count. Testing good_ first makes a failure permanent: a later, shorter
        // read that would fit is refused too.
        if (!good_ || count > bytes_.size() - offset_) {
            good_ = false;
            return false;
        }
        offset_ += count;
        return true;
    }
    // Lowest byte first: 34 12 becomes 0x34 | 0x12 << 8 = 0x1234. A failed read yields 0, the same
    // as a real zero, so a value counts only once Good or Complete has confirmed it.
    uint64_t Unsigned(size_t width)
    {
        if (!Take(width))
            return 0;
        uint64_t value = 0;
        // Each byte is widened to 64 bits before the shift, which reaches 56 for the last byte of
        // a U64 and would overflow an int.
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint64_t>(bytes_[offset_ - width + i]) << (8 * i);
        return value;
    }

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
    bool good_ = true;
};

// Builds a single frame. Space for the header is set aside first, so fields are appended straight
// behind it. Finish moves the buffer out, so a writer serves for one frame only.
class Writer {
public:
    explicit Writer(MessageKind kind) : kind_(kind) { bytes_.resize(FrameHeaderSize); }
    // Writing into the room of `bytes`, whose contents go.
    Writer(MessageKind kind, std::vector<uint8_t> bytes) : kind_(kind), bytes_(std::move(bytes))
    {
        // Clearing keeps the capacity, so a large enough buffer is refilled without allocating.
        // The resize then gives a zeroed header whatever the buffer held before.
        bytes_.clear();
        bytes_.resize(FrameHeaderSize);
    }

    void U16(uint16_t value) { Unsigned(value, 2); }
    void U32(uint32_t value) { Unsigned(value, 4); }
    void U64(uint64_t value) { Unsigned(value, 8); }
    void Bytes(std::span<const uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    // The length goes first and no terminator follows, which is the form the reading Text expects.
    void Text(const std::string& text)
    {
        U32(static_cast<uint32_t>(text.size()));
        Bytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }
    std::vector<uint8_t> Finish()
    {
        // The length leaves the header out. A Close frame carries one 4-byte handle, so it is 12
        // bytes long and starts 04 00 00 00 05 00 00 00.
        const auto length = static_cast<uint32_t>(bytes_.size() - FrameHeaderSize);
        for (size_t i = 0; i < 4; ++i)
            bytes_[i] = static_cast<uint8_t>(length >> (8 * i));
        bytes_[4] = static_cast<uint8_t>(static_cast<uint16_t>(kind_));
        bytes_[5] = static_cast<uint8_t>(static_cast<uint16_t>(kind_) >> 8);
        bytes_[6] = bytes_[7] = 0;
        return std::move(bytes_);
    }

private:
    void Unsigned(uint64_t value, size_t width)
    {
        for (size_t i = 0; i < width; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    MessageKind kind_;
    std::vector<uint8_t> bytes_;
};

// A path or name: bounded, and free of the NUL that would cut it short where
// the other side reads it as a C string.
std::optional<std::string> Text(Reader& reader, uint32_t maximum)
{
    const uint32_t length = reader.U32();
    // A missing length reads as 0, so without Good it would pass for an empty text. A real empty
    // text is accepted here; a caller that needs characters must test for that itself.
    if (!reader.Good() || length > maximum)
        return std::nullopt;
    std::span<const uint8_t> bytes = reader.Bytes(length);
    if (!reader.Good() || std::memchr(bytes.data(), 0, bytes.size()) != nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Has no failure result of its own: on a short payload the fields that did not fit stay zero and
// the reader stays marked bad, so the caller must still end with Finished or Complete.
GUID ReadGuid(Reader& reader)
{
    GUID guid{};
    guid.Data1 = reader.U32();
    guid.Data2 = reader.U16();
    guid.Data3 = reader.U16();
    std::span<const uint8_t> tail = reader.Bytes(8);
    if (reader.Good())
        std::memcpy(guid.Data4, tail.data(), 8);
    return guid;
}

// The reader comes by reference so that Complete is asked in the body, after the arguments are
// evaluated. Calls that read inside the message argument, as ListInterfaces does with ReadGuid,
// depend on this.
template <class Message>
std::optional<Message> Finished(const Reader& reader, Message message)
{
    if (!reader.Complete())
        return std::nullopt;
    return message;
}

} // namespace

std::optional<FrameHeader> DecodeFrameHeader(std::span<const uint8_t, FrameHeaderSize> bytes)
{
    // The span's type fixes its size at 8 bytes, exactly what the three reads take, so they cannot
    // fail and need no Good test.
    Reader reader(bytes);
    FrameHeader header;
    header.PayloadLength = reader.U32();
    const uint16_t kind = reader.U16();
    const uint16_t reserved = reader.U16();
    // These ranges mirror the values of MessageKind. A new kind outside them is refused here,
    // before either payload decoder sees it, until they are widened.
    const bool known = (kind >= 1 && kind <= 11) || (kind >= 0x81 && kind <= 0x86);
    if (!known || reserved != 0 || header.PayloadLength > MaxPayloadLength)
        return std::nullopt;
    header.Kind = static_cast<MessageKind>(kind);
    return header;
}

std::optional<uint32_t> HelloVersion(std::span<const uint8_t> payload)
{
    // first() requires a count no larger than the span, hence the min. A 2-byte payload gives a
    // 2-byte view, on which U32 fails, and a 12-byte one is cut to its first 4.
    Reader reader(payload.first(std::min<size_t>(payload.size(), 4)));
    const uint32_t version = reader.U32();
    return reader.Good() ? std::optional<uint32_t>(version) : std::nullopt;
}

std::optional<ClientMessage> DecodeClientMessage(MessageKind kind, std::span<const uint8_t> payload)
{
    // The bound is tested again because the payload arrives as a plain span, which need not have
    // been sized by a decoded header.
    if (payload.size() > MaxPayloadLength)
        return std::nullopt;
    Reader reader(payload);
    switch (kind) {
    case MessageKind::Hello: {
        HelloMessage hello;
        hello.Version = reader.U32();
        const uint32_t flags = reader.U32();
        // Another version is refused outright, so a caller that wants to answer it has to ask
        // HelloVersion. Flag bits other than the lowest are refused rather than ignored.
        if (hello.Version != ProtocolVersion || (flags & ~1u) != 0)
            return std::nullopt;
        hello.Is32bit = (flags & 1u) != 0;
        return Finished<ClientMessage>(reader, hello);
    }
    case MessageKind::ListInterfaces:
        return Finished<ClientMessage>(reader, ListInterfacesMessage{ReadGuid(reader)});
    case MessageKind::Open: {
        std::optional<std::string> path = Text(reader, MaxPathLength);
        if (!path || path->empty())
            return std::nullopt;
        return Finished<ClientMessage>(reader, OpenMessage{std::move(*path)});
    }
    case MessageKind::Control:
    case MessageKind::QueueControl: {
        ControlMessage control;
        // Both kinds share one layout; the kind alone carries the queued mark, and EncodeFrame
        // turns it back into the kind.
        control.Queued = kind == MessageKind::QueueControl;
        control.Handle = reader.U32();
        control.Code = reader.U32();
        const uint32_t inLength = reader.U32();
        const uint32_t outLength = reader.U32();
        // Each length is bounded by itself. Two full buffers and the 16 bytes of fixed fields make
        // 524304 bytes, within the 524352 of MaxPayloadLength.
        if (!reader.Good() || control.Handle == 0 || inLength > MaxDataLength || outLength > MaxDataLength)
            return std::nullopt;
        std::span<const uint8_t> in = reader.Bytes(inLength);
        std::span<const uint8_t> out = reader.Bytes(outLength);
        if (!reader.Complete())
            return std::nullopt;
        // Copied only now that the sizes add up exactly, so a refused payload allocates no
        // buffers.
        control.In.assign(in.begin(), in.end());
        control.Out.assign(out.begin(), out.end());
        return control;
    }
    case MessageKind::Close: {
        CloseMessage close{reader.U32()};
        // Zero is no valid handle number here, and it is also what a payload too short to hold one
        // reads as.
        if (close.Handle == 0)
            return std::nullopt;
        return Finished<ClientMessage>(reader, close);
    }
    case MessageKind::EventAnswer:
        // Statuses cross the wire as their 32-bit pattern: FF FF FF FF comes back as -1.
        return Finished<ClientMessage>(reader, EventAnswerMessage{static_cast<int32_t>(reader.U32())});
    case MessageKind::Statistics:
        return Finished<ClientMessage>(reader, StatisticsMessage{});
    case MessageKind::MemoryAnswer: {
        MemoryAnswerMessage answer;
        answer.Status = static_cast<int32_t>(reader.U32());
        answer.BlockId = reader.U64();
        answer.BlockBase = reader.U64();
        answer.BlockLength = reader.U64();
        return Finished<ClientMessage>(reader, answer);
    }
    case MessageKind::Attach: {
        AttachMessage attach;
        attach.Handle = reader.U32();
        attach.Key = reader.U64();
        if (attach.Handle == 0 || attach.Key == 0)
            return std::nullopt;
        return Finished<ClientMessage>(reader, attach);
    }
    case MessageKind::OpenPin: {
        OpenPinMessage open;
        open.Filter = reader.U32();
        open.Key = reader.U64();
        open.PinId = reader.U32();
        const uint32_t length = reader.U32();
        // PinId may be zero and Format may be empty; only a zero filter or key is refused.
        if (!reader.Good() || open.Filter == 0 || open.Key == 0 || length > MaxDataLength)
            return std::nullopt;
        std::span<const uint8_t> format = reader.Bytes(length);
        if (!reader.Complete())
            return std::nullopt;
        open.Format.assign(format.begin(), format.end());
        return open;
    }
    // Kinds that the service sends end here, so a frame travelling the wrong way is refused.
    default:
        return std::nullopt;
    }
}

std::optional<ServiceMessage> DecodeServiceMessage(MessageKind kind, std::span<const uint8_t> payload)
{
    if (payload.size() > MaxPayloadLength)
        return std::nullopt;
    Reader reader(payload);
    switch (kind) {
    case MessageKind::Reply: {
        ReplyMessage reply;
        reply.Status = static_cast<int32_t>(reader.U32());
        reply.Value = reader.U32();
        const uint32_t length = reader.U32();
        // The fixed part is 12 bytes, the same 12 that ReplyFrameSize adds. A change to these
        // fields must be made there too.
        if (!reader.Good() || length > MaxDataLength)
            return std::nullopt;
        std::span<const uint8_t> data = reader.Bytes(length);
        if (!reader.Complete())
            return std::nullopt;
        reply.Data.assign(data.begin(), data.end());
        return reply;
    }
    case MessageKind::InterfaceList: {
        InterfaceListMessage list;
        const uint32_t count = reader.U32();
        if (!reader.Good() || count > MaxInterfaceCount)
            return std::nullopt;
        for (uint32_t i = 0; i < count; ++i) {
            std::optional<std::string> path = Text(reader, MaxPathLength);
            // One bad path refuses the whole list. An empty path passes, unlike in Open.
            if (!path)
                return std::nullopt;
            list.Paths.push_back(std::move(*path));
        }
        return Finished<ServiceMessage>(reader, std::move(list));
    }
    case MessageKind::EventQuestion: {
        EventQuestionMessage question;
        question.Handle = reader.U64();
        question.Access = reader.U32();
        return Finished<ServiceMessage>(reader, question);
    }
    case MessageKind::StatisticsReply: {
        StatisticsReplyMessage statistics;
        statistics.ObjectReferences = static_cast<int64_t>(reader.U64());
        statistics.OpenFiles = reader.U32();
        statistics.Clients = reader.U32();
        statistics.MappedBlocks = reader.U32();
        const uint32_t loopsBack = reader.U32();
        statistics.LoopsBack = loopsBack != 0;
        const uint32_t count = reader.U32();
        // The flag must be exactly 0 or 1, so each accepted payload has a single reading.
        if (!reader.Good() || loopsBack > 1 || count > MaxPoolTags)
            return std::nullopt;
        // Stops at the first read that does not fit instead of running on to the claimed count.
        // The half-read entry is still pushed, but Finished then discards the whole message.
        for (uint32_t i = 0; i < count && reader.Good(); ++i) {
            PoolCount tag;
            tag.Tag = reader.U32();
            tag.Blocks = reader.U64();
            statistics.Pool.push_back(tag);
        }
        return Finished<ServiceMessage>(reader, std::move(statistics));
    }
    case MessageKind::MemoryQuestion: {
        MemoryQuestionMessage question;
        question.Address = reader.U64();
        question.Length = reader.U32();
        return Finished<ServiceMessage>(reader, question);
    }
    case MessageKind::Welcome: {
        WelcomeMessage welcome;
        std::span<const uint8_t> identity = reader.Bytes(ServiceIdentitySize);
        // A failed Bytes returns an empty span, from which 16 bytes must not be copied.
        if (reader.Good())
            std::memcpy(welcome.Service.data(), identity.data(), ServiceIdentitySize);
        return Finished<ServiceMessage>(reader, welcome);
    }
    default:
        return std::nullopt;
    }
}

std::vector<uint8_t> EncodeFrame(const ClientMessage& message)
{
    return std::visit(
        [](const auto& m) -> std::vector<uint8_t> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, HelloMessage>) {
                Writer writer(MessageKind::Hello);
                writer.U32(m.Version);
                writer.U32(m.Is32bit ? 1u : 0u);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, ListInterfacesMessage>) {
                Writer writer(MessageKind::ListInterfaces);
                writer.U32(m.InterfaceClass.Data1);
                writer.U16(m.InterfaceClass.Data2);
                writer.U16(m.InterfaceClass.Data3);
                writer.Bytes(m.InterfaceClass.Data4);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, OpenMessage>) {
                Writer writer(MessageKind::Open);
                writer.Text(m.Path);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, ControlMessage>) {
                Writer writer(m.Queued ? MessageKind::QueueControl : MessageKind::Control);
                writer.U32(m.Handle);
                writer.U32(m.Code);
                // Both lengths precede both buffers, as the decoder expects. No limit is applied
                // while encoding: 300000 bytes would be written, and the decoder would then refuse
                // them as over 262144.
                writer.U32(static_cast<uint32_t>(m.In.size()));
                writer.U32(static_cast<uint32_t>(m.Out.size()));
                writer.Bytes(m.In);
                writer.Bytes(m.Out);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, CloseMessage>) {
                Writer writer(MessageKind::Close);
                writer.U32(m.Handle);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, EventAnswerMessage>) {
                Writer writer(MessageKind::EventAnswer);
                writer.U32(static_cast<uint32_t>(m.Status));
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, MemoryAnswerMessage>) {
                Writer writer(MessageKind::MemoryAnswer);
                writer.U32(static_cast<uint32_t>(m.Status));
                writer.U64(m.BlockId);
                writer.U64(m.BlockBase);
                writer.U64(m.BlockLength);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, AttachMessage>) {
                Writer writer(MessageKind::Attach);
                writer.U32(m.Handle);
                writer.U64(m.Key);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, OpenPinMessage>) {
                Writer writer(MessageKind::OpenPin);
                writer.U32(m.Filter);
                writer.U64(m.Key);
                writer.U32(m.PinId);
                writer.U32(static_cast<uint32_t>(m.Format.size()));
                writer.Bytes(m.Format);
                return writer.Finish();
            } else {
                // Takes whatever type has no branch above, today only StatisticsMessage. A type
                // added to ClientMessage without its own branch would compile and go out as an
                // empty Statistics frame.
                return Writer(MessageKind::Statistics).Finish();
            }
        },
        message);
}

// The buffer is moved in and back out, so its storage is reused. With 100 bytes of data the frame
// is 8 + 12 + 100 = 120 bytes, and a room of that capacity never has to grow.
std::vector<uint8_t> EncodeReplyFrame(const ReplyMessage& reply, std::vector<uint8_t> room)
{
    Writer writer(MessageKind::Reply, std::move(room));
    writer.U32(static_cast<uint32_t>(reply.Status));
    writer.U32(reply.Value);
    writer.U32(static_cast<uint32_t>(reply.Data.size()));
    writer.Bytes(reply.Data);
    return writer.Finish();
}

std::vector<uint8_t> EncodeFrame(const ServiceMessage& message)
{
    return std::visit(
        [](const auto& m) -> std::vector<uint8_t> {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, ReplyMessage>) {
                // Starts from an empty buffer, so this path does allocate.
                return EncodeReplyFrame(m, {});
            } else if constexpr (std::is_same_v<T, InterfaceListMessage>) {
                Writer writer(MessageKind::InterfaceList);
                writer.U32(static_cast<uint32_t>(m.Paths.size()));
                for (const std::string& path : m.Paths)
                    writer.Text(path);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, EventQuestionMessage>) {
                Writer writer(MessageKind::EventQuestion);
                writer.U64(m.Handle);
                writer.U32(m.Access);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, MemoryQuestionMessage>) {
                Writer writer(MessageKind::MemoryQuestion);
                writer.U64(m.Address);
                writer.U32(m.Length);
                return writer.Finish();
            } else if constexpr (std::is_same_v<T, WelcomeMessage>) {
                Writer writer(MessageKind::Welcome);
                writer.Bytes(m.Service);
                return writer.Finish();
            } else {
                // The remaining type is StatisticsReplyMessage. The counters go first and the pool
                // entries last, behind their count, though Pool is the struct's first member.
                Writer writer(MessageKind::StatisticsReply);
                writer.U64(static_cast<uint64_t>(m.ObjectReferences));
                writer.U32(m.OpenFiles);
                writer.U32(m.Clients);
                writer.U32(m.MappedBlocks);
                writer.U32(m.LoopsBack ? 1 : 0);
                writer.U32(static_cast<uint32_t>(m.Pool.size()));
                for (const PoolCount& tag : m.Pool) {
                    writer.U32(tag.Tag);
                    writer.U64(tag.Blocks);
                }
                return writer.Finish();
            }
        },
        message);
}

} // namespace Platform::DriverService
