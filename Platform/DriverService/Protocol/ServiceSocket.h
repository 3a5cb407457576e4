// The driver service's Unix socket: where it lives (the user's runtime folder,
// a socket only its owner may open), whole frames sent and received with at
// most one file descriptor beside them (an event or a shared mapping), and the
// peer's user checked on every accepted connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/DriverService/Protocol/ServiceProtocol.h"

namespace Platform::DriverService {

// A file descriptor closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// ZQ5100_DRIVER_SOCKET when set; otherwise "zq5100/driver.sock" in
// $XDG_RUNTIME_DIR, or in a folder of the user's own under /tmp. Empty when
// that folder exists but is not the user's alone.
std::string ServiceSocketPath();

struct ReceivedFrame {
    FrameHeader Header;
    std::vector<uint8_t> Payload;
    UniqueFd Fd; // a descriptor that came with the frame, if any
};

enum class ReceiveResult { Frame, Closed, Malformed, TimedOut };

// One connected stream socket.
class MessageSocket {
public:
    MessageSocket() = default;
    explicit MessageSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    bool IsOpen() const { return static_cast<bool>(fd_); }
    int Fd() const { return fd_.Get(); }
    void Close() { fd_.Reset(); }

    // The whole frame, with `passFd` beside it when it is not -1. False when
    // the peer is gone or did not take the frame within the send timeout.
    bool Send(std::span<const uint8_t> frame, int passFd = -1);
    // The next frame. timeoutMs < 0 waits without limit for its first byte; a
    // frame once started must arrive whole within the socket's receive timeout.
    ReceiveResult Receive(ReceivedFrame& frame, int timeoutMs = -1);
    // Bounds every send and the rest of a started frame.
    void SetTimeouts(int milliseconds);

private:
    bool ReadFully(uint8_t* into, size_t length, UniqueFd* passedFd);
    UniqueFd fd_;
};

// A listening socket at `path` that only this user can connect to. A stale
// socket left by a service that died is replaced; a live one is not (empty).
UniqueFd ListenAt(const std::string& path, std::string& error);
UniqueFd ConnectTo(const std::string& path);
// Whether the connected peer runs as this process's user.
bool PeerIsSameUser(int fd);

} // namespace Platform::DriverService
