// The driver service's Unix socket: where it lives (the user's runtime folder,
// a socket only its owner may open, taken by one service at a time), whole
// frames sent and received with at most one file descriptor beside them (an
// event or a shared mapping), each frame within one time limit as a whole,
// and the peer's user checked on every accepted connection. The limits are
// real time: the other end is another process, never the project's clock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "Platform/DriverService/Protocol/ServiceProtocol.h"

namespace Platform::DriverService {

class FrameMemory;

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

struct ReceivedFrame {
    FrameHeader Header;
    std::vector<uint8_t> Payload;
    UniqueFd Fd; // a descriptor that came with the frame, if any
    // A descriptor sent with the frame that the kernel could not give this
    // process: it has none left (its limit of open files).
    bool DescriptorDropped = false;
};

// TimedOut: no frame began within the wait. Stalled: a frame began but did
// not arrive whole within the frame limit; the stream cannot be read on.
// NoMemory: the frame came whole, but there was no memory to hold its payload: it was read and
// dropped, so that the next frame can follow (its header and any descriptor are kept).
enum class ReceiveResult { Frame, Closed, Malformed, TimedOut, Stalled, NoMemory };

// Asked as a frame's header has come, before its payload has any memory: a gate that refuses the
// frame has its payload read and dropped, and the frame received as one there is no memory for
// (NoMemory), so that what a frame would hold can be refused before it is made.
class FrameGate {
public:
    virtual bool Admit(const FrameHeader& header) = 0;

protected:
    ~FrameGate() = default;
};

// One connected stream socket.
class MessageSocket {
public:
    MessageSocket() = default;
    explicit MessageSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    bool IsOpen() const { return static_cast<bool>(fd_); }
    int Fd() const { return fd_.Get(); }
    void Close() { fd_.Reset(); }
    UniqueFd Release() { return std::move(fd_); }
    // Goes on over `fd` with the same limits (the socket a welcome brought,
    // on both sides); the one before is handed back.
    UniqueFd Replace(UniqueFd fd) { return std::exchange(fd_, std::move(fd)); }

    // The whole frame, with `passFd` beside it when it is not -1. False when
    // the peer is gone or did not take the frame within the frame limit.
    bool Send(std::span<const uint8_t> frame, int passFd = -1);
    // The next frame. timeoutMs < 0 waits without limit for its first byte;
    // from there the frame must arrive whole within the frame limit. Its
    // buffer grows with the bytes that really came, never ahead of them by
    // more than it already holds, whatever length its header announces.
    // A `gate` is asked before the buffer is made.
    ReceiveResult Receive(ReceivedFrame& frame, int timeoutMs = -1, FrameGate* gate = nullptr);
    // The frame limit: the most one frame may take as a whole, sent or
    // received (from its first byte). Negative: no limit (the default).
    void SetTimeouts(int milliseconds) { frameLimitMs_ = milliseconds; }
    // The socket's waits end early once the program cuts them (CutWaits).
    void FollowWaitCut() { followsCut_ = true; }
    // What a frame's buffer takes past its first few kilobytes comes from
    // `memory`, as `program`'s (none: no bound but the frame's own).
    void LimitFrameMemory(FrameMemory* memory, int64_t program)
    {
        frameMemory_ = memory;
        frameProgram_ = program;
    }

private:
    ReceiveResult ReadFully(uint8_t* into, size_t length, ReceivedFrame& frame, int64_t deadline);
    ReceiveResult ReadSome(uint8_t* into, size_t length, size_t& got, ReceivedFrame& frame, int64_t deadline);
    // Reads the `left` bytes of a payload there is no memory for: NoMemory once they are gone.
    ReceiveResult DropRest(size_t left, ReceivedFrame& frame, int64_t deadline);
    int64_t FrameDeadline() const;
    bool Await(short events, int64_t deadline) const;
    UniqueFd fd_;
    bool followsCut_ = false;
    int frameLimitMs_ = -1;
    FrameMemory* frameMemory_ = nullptr;
    int64_t frameProgram_ = 0;
};

// A program that is ending cuts its waits short: once it is called, no wait
// of a socket that follows the cut goes on past `milliseconds` after it,
// those under way included (they are woken to see it), so that a peer that
// stopped answering cannot hold up the program's end while one that answers
// in time is waited for as before. Negative lifts the cut.
void CutWaits(int milliseconds);
// Whether the waits are cut.
bool WaitsAreCut();

// The service's listening socket at a path that it holds alone. The path is
// taken under a lock file beside it (flock, released with the process
// however it ends), so of services started at once exactly one listens; a
// stale socket left by one that died is replaced, anything else that stands
// there is left alone. Closing removes the socket file only while it is
// still the one bound here.
class ListeningSocket {
public:
    ListeningSocket() = default;
    ~ListeningSocket() { Close(); }
    ListeningSocket(ListeningSocket&& other) noexcept { *this = std::move(other); }
    ListeningSocket& operator=(ListeningSocket&& other) noexcept;

    int Fd() const { return fd_.Get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    void Close();

private:
    friend ListeningSocket ListenAt(const std::string& path, std::string& error);
    UniqueFd fd_;
    UniqueFd lock_;
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// The longest path a socket's address holds (107 bytes).
size_t MostSocketPathBytes();
// Why no socket can be at `path`, naming it and the limit; empty when one can.
std::string SocketPathProblem(const std::string& path);

// A listening socket at `path` that only this user can connect to, created
// with its mode (the process's umask is never touched); empty with the
// reason when another service holds or answers at the path. Every path that
// fits an address will do: the socket is made where nobody else can reach
// it and moved into place whole, under a name no longer than the path's.
// Its queue of new connections holds 16: a program that connects while the
// service takes them slowly (a loop it turns away) waits behind no more than
// that.
ListeningSocket ListenAt(const std::string& path, std::string& error);
// A connection to the socket at `path`; timeoutMs >= 0 bounds the wait for a
// service whose queue of new connections is full. Without one, errno says
// why (ENAMETOOLONG: the path does not fit an address).
UniqueFd ConnectTo(const std::string& path, int timeoutMs = -1);
// Whether the connected peer runs as this process's user.
bool PeerIsSameUser(int fd);
// The process at the other end of a connection (0 when unknown): the one
// that connected, which may have forked, passed the socket on or gone since.
pid_t PeerProcess(int fd);

} // namespace Platform::DriverService
