// The room an address-space limit leaves the driver service, and who may take it. The last
// KeptAddressSpace are the service's own and the driver's work's: no program's work takes them.
// Beyond them, what one program takes leaves the room a new program needs (its connection and its
// first small requests): its connections and what its requests hold while they are under way are
// charged to it, its requests' before their buffers are made, and one program holds at most what
// it leaves to the others.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <utility>

#include "Platform/DriverService/Protocol/ServiceSocket.h"

// The stack of a connection's thread: what serving a request takes, the
// driver's routines under it included (written for a kernel's stacks of a
// few KiB), with room to spare; not the 8 MiB of address space a thread gets
// by default, of which a few dozen connections would take the room an
// address-space limit leaves. Under the sanitizers frames are several times
// larger.
#if defined(__has_feature)
#define ZQ_THREAD_SANITIZER_FEATURE __has_feature(thread_sanitizer)
#else
#define ZQ_THREAD_SANITIZER_FEATURE 0
#endif
#if defined(ZQ_ADDRESS_SANITIZER) || defined(__SANITIZE_THREAD__) || ZQ_THREAD_SANITIZER_FEATURE
constexpr size_t ConnectionStackBytes = 2048 * 1024;
#else
constexpr size_t ConnectionStackBytes = 256 * 1024;
#endif
#undef ZQ_THREAD_SANITIZER_FEATURE

// The address space that no program's work may take under an address-space
// limit: the room the service's own work and the driver's (a DPC's, a work
// item's, which cannot be refused half way) keep, whatever limit is set and
// whenever. Past it, what a program asks is refused for want of memory.
constexpr uint64_t KeptAddressSpace = 16ull << 20;

// What a program's few small requests hold at once (a host's wait for a notification beside its
// buffer switches and the panel's questions).
constexpr uint64_t SmallRequestsBytes = 128u << 10;

// The room a new program needs: its first connection's stack and its small requests. A program's
// first connection, and its requests while they hold no more than small ones do, are refused only
// what would take the room kept, however much the program holds besides: a host that streams is
// served its buffer switches whoever took the room. What a program takes beyond these (a further
// connection, its requests past the small ones, a block of its memory) leaves them free.
constexpr uint64_t NewProgramRoom = ConnectionStackBytes + SmallRequestsBytes;

// The most a request holds in the service, from the length of its frame's payload: the payload,
// the data decoded from it, its answer's room (made before the driver runs) and what the driver
// copies of it (the request block, a stream request's headers and their locks), none larger than
// the payload, and the small objects each request makes.
constexpr uint64_t RequestBytes(uint32_t payloadLength) { return 4ull * payloadLength + (16u << 10); }

// The room the address-space limit leaves now beyond the part kept, read anew (`prlimit` may set
// or change the limit while the service runs); nothing without a limit. Where what the service
// maps cannot be read (/proc hidden or not mounted) there is none: nothing is taken on the
// strength of a reading that failed, and the log says so once, and again after a reading that
// succeeded meanwhile.
std::optional<uint64_t> RoomBeyondKept();

// The limit and the room it leaves, as the log says them ("the service's address space is limited
// to N MiB: M MiB are free, and the last 16 MiB are kept for the driver's work"), written into
// `text` with no memory taken; false (text empty) without a limit.
bool DescribeRoom(char* text, size_t size) noexcept;

// What the programs served hold in the service, each program's (its process group's, as the
// service's bounds count it) apart: the stacks of its connections while they live, charged as each
// is taken, and what its requests under way hold (RequestBytes), charged as each request's frame
// comes, before any of its buffers is made, and given back as the request ends, however it ends.
// Under a limit a charge is refused, with nothing charged, where it would take the room kept, and
// where the program would then hold more than it leaves beyond a new program's room, unless it is
// the program's first connection or its requests then hold no more than small ones do
// (NewProgramRoom). The room is read as each charge is checked, and what the requests under way
// are charged is taken from it once more, although the buffers they made already are in that
// reading: a request's buffers come a moment after its charge, while another connection's request
// may be checked, and counting a request twice errs on the side of the room kept. A connection's
// stack is mapped as it is taken, on the accepting thread, one after another, and counts once.
// Without a limit charges are only counted: a request's takes no lock, only the look at the limit
// and two atomic sums each way.
class RoomAccount {
    struct Part;

public:
    // The room beyond the kept part, read as each charge is checked: RoomBeyondKept, or a test's.
    using RoomReader = std::function<std::optional<uint64_t>()>;
    explicit RoomAccount(RoomReader room = RoomBeyondKept) : room_(std::move(room)) {}
    RoomAccount(const RoomAccount&) = delete;
    RoomAccount& operator=(const RoomAccount&) = delete;

    // A connection's place in its program's part, which the program's connections share; left as
    // the connection goes, once the requests charged through it were given back.
    class Member {
    public:
        Member() = default;
        Member(Member&& other) noexcept;
        Member& operator=(Member&& other) noexcept;
        ~Member();
        explicit operator bool() const { return part_ != nullptr; }

    private:
        friend class RoomAccount;
        RoomAccount* account_ = nullptr;
        Part* part_ = nullptr;
        uint64_t own_ = 0; // its connection's stack
    };
    // A place in `program`'s part for a connection whose stack takes `stackBytes`, charged while
    // the place is held: none (an empty member) where they do not fit; std::bad_alloc where there
    // is no memory for the part.
    Member Join(pid_t program, uint64_t stackBytes);

    // Takes `bytes` for a request of the member's program: false, nothing taken, where they do not
    // fit.
    bool Charge(const Member& member, uint64_t bytes);
    void Release(const Member& member, uint64_t bytes) noexcept;
    // What the requests under way hold, all programs' together.
    uint64_t RequestsHeld() const { return requests_.load(); }
    // What the member's program, or `program`, holds: its connections' stacks and its requests
    // under way.
    uint64_t Held(const Member& member);
    uint64_t Held(pid_t program);

private:
    struct Part {
        pid_t Program = 0;
        size_t Members = 0;    // under lock_
        uint64_t Stacks = 0;   // under lock_
        std::atomic<uint64_t> Requests{0};
    };
    // Under lock_: whether `bytes` more fit for `part` in `room` (nothing: unlimited); `first`: as
    // a program's first needs, which only the room kept bounds.
    bool Fits(const Part& part, uint64_t bytes, const std::optional<uint64_t>& room, bool first) const;
    void Leave(Part* part, uint64_t own) noexcept;

    const RoomReader room_;
    // Parts come and go, and charges under a limit are checked, one at a time.
    std::mutex lock_;
    std::map<pid_t, Part> parts_;
    std::atomic<uint64_t> requests_{0};
};

// One request's charge: taken as its frame's header comes (the frame's gate), given back as the
// charge goes, however the request ended (answered, refused, cancelled, or its connection ended).
class RequestCharge final : public Platform::DriverService::FrameGate {
public:
    RequestCharge(RoomAccount& account, const RoomAccount::Member& member) : account_(account), member_(member) {}
    ~RequestCharge() { GiveBack(); }
    RequestCharge(const RequestCharge&) = delete;
    RequestCharge& operator=(const RequestCharge&) = delete;

    bool Admit(const Platform::DriverService::FrameHeader& header) override;
    // Whether the room refused the frame.
    bool Refused() const { return refused_; }

private:
    void GiveBack() noexcept;

    RoomAccount& account_;
    const RoomAccount::Member& member_;
    uint64_t bytes_ = 0;
    bool refused_ = false;
};
