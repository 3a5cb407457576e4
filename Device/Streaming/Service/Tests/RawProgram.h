// A program of the driver service written by hand for the service's tests,
// so that a test can also say what no well-behaved program would; and the
// control-filter requests the tests send.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Device/Streaming/Driver/DeviceContext.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"

namespace ServiceTest {

using namespace Platform::DriverService;

// Says hello on a new connection and reads the service's answer: a welcome
// moves `socket` onto the socket that came with it, to go on over; the
// answer otherwise (a refusal), or nothing.
inline std::optional<ServiceMessage> SayHello(MessageSocket& socket, int timeoutMs = 10000)
{
    // A connection turned away may fail the send; its refusal waits all the same.
    socket.Send(EncodeFrame(HelloMessage{}));
    ReceivedFrame frame;
    if (socket.Receive(frame, timeoutMs) != ReceiveResult::Frame)
        return std::nullopt;
    std::optional<ServiceMessage> answer = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
    if (answer && std::holds_alternative<WelcomeMessage>(*answer)) {
        EXPECT_TRUE(frame.Fd) << "a welcome without the socket to go on over";
        socket.Replace(std::move(frame.Fd));
    }
    return answer;
}

// A program speaking the protocol by hand.
class RawProgram {
public:
    // With `hello`, the program says it and reads the service's welcome,
    // going on over the socket that came with it, or the refusal that
    // answers its first request instead.
    explicit RawProgram(const std::string& path, bool hello = true) : socket_(ConnectTo(path))
    {
        if (hello)
            Greet();
    }
    // Says hello (once, as a program does) on a connection made without.
    void Greet()
    {
        first_ = SayHello(socket_);
        if (first_ && std::holds_alternative<WelcomeMessage>(*first_)) {
            service_ = std::get<WelcomeMessage>(*first_).Service;
            first_.reset();
        }
    }
    MessageSocket& Socket() { return socket_; }
    // Who welcomed the program; nothing when the service turned it away.
    const std::optional<ServiceIdentity>& Service() const { return service_; }

    // The service's answer to `request`; questions on the way go to `answer`
    // and `map`.
    std::optional<ServiceMessage> Ask(const ClientMessage& request,
                                      std::function<void(const EventQuestionMessage&)> answer = {},
                                      std::function<void(const MemoryQuestionMessage&)> map = {})
    {
        if (first_)
            return std::exchange(first_, std::nullopt);
        if (!socket_.Send(EncodeFrame(request)))
            return std::nullopt;
        for (;;) {
            ReceivedFrame frame;
            if (socket_.Receive(frame, 10000) != ReceiveResult::Frame)
                return std::nullopt;
            std::optional<ServiceMessage> message = DecodeServiceMessage(frame.Header.Kind, frame.Payload);
            if (message && std::holds_alternative<EventQuestionMessage>(*message) && answer) {
                answer(std::get<EventQuestionMessage>(*message));
                continue;
            }
            if (message && std::holds_alternative<MemoryQuestionMessage>(*message) && map) {
                map(std::get<MemoryQuestionMessage>(*message));
                continue;
            }
            return message;
        }
    }
    ReplyMessage Reply(const ClientMessage& request, std::function<void(const EventQuestionMessage&)> answer = {},
                       std::function<void(const MemoryQuestionMessage&)> map = {})
    {
        std::optional<ServiceMessage> message = Ask(request, std::move(answer), std::move(map));
        EXPECT_TRUE(message && std::holds_alternative<ReplyMessage>(*message));
        if (!message || !std::holds_alternative<ReplyMessage>(*message))
            return {STATUS_UNSUCCESSFUL, 0, {}};
        return std::get<ReplyMessage>(*message);
    }
    // True once the service has ended this connection.
    bool Ended()
    {
        ReceivedFrame frame;
        return socket_.Receive(frame, 10000) == ReceiveResult::Closed;
    }

private:
    MessageSocket socket_;
    std::optional<ServiceIdentity> service_;
    std::optional<ServiceMessage> first_; // a refusal in place of the welcome
};

inline ControlMessage Property(uint32_t handle, ULONG id, ULONG flags, std::vector<uint8_t> data,
                               const GUID& set = KSPROPSETID_DriverControl)
{
    ControlMessage control{handle, IOCTL_KS_PROPERTY, std::vector<uint8_t>(24), std::move(data)};
    std::memcpy(control.In.data(), &set, 16);
    std::memcpy(control.In.data() + 16, &id, 4);
    std::memcpy(control.In.data() + 20, &flags, 4);
    return control;
}
inline ControlMessage Property(const GUID& set, uint32_t handle, ULONG id, ULONG flags, std::vector<uint8_t> data)
{
    return Property(handle, id, flags, std::move(data), set);
}

inline std::vector<uint8_t> Bytes(uint64_t value, size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &value, size);
    return bytes;
}

} // namespace ServiceTest
