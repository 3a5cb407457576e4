/*
 * Decides whether a connection's stack or a request's bytes may be taken under the address-space
 * limit, and keeps what each program holds. A connection joins its program's part once; each frame
 * header is then admitted by a charge, given back at the next admission or when the charge object
 * goes. Stacks, member counts and the map change under the account's lock, while request sums are
 * atomics that are released without it. Members hold plain pointers, so the account must outlive
 * its members, and a member the charges made through it.
 */
#include "Device/Streaming/Service/ServiceRoom.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "Device/Streaming/Service/ServiceLog.h"
#include "Platform/Base/AddressSpace.h"

using DriverServiceParts::Log;

std::optional<uint64_t> RoomBeyondKept()
{
    // Said once while the room cannot be read, and again after it could be read meanwhile.
    static std::atomic<bool> unreadSaid{false};
    const std::optional<Platform::AddressSpaceRoom> room = Platform::AddressSpaceLeft();
    if (!room)
        return std::nullopt;
    if (room->ReadError != 0) {
        // The exchange lets one caller write the line when several find the room unreadable at
        // once.
        if (!unreadSaid.exchange(true)) {
            // Made where it stands: the want may be memory.
            char text[320];
            std::snprintf(text, sizeof text,
                          "the room the service's address-space limit of %llu MiB leaves cannot be read "
                          "(/proc/self/statm: %s): none is counted beyond what the service holds, and programs are "
                          "refused what would need more until it can be read",
                          static_cast<unsigned long long>(room->Limit >> 20), std::strerror(room->ReadError));
            Log(text);
        }
        // Zero, not an empty optional: Fits takes an empty one as no limit and would admit
        // whatever is asked.
        return 0;
    }
    unreadSaid = false;
    // With 20 MiB left this gives 4 MiB; with 16 MiB or less it gives 0, where the bare
    // subtraction would wrap.
    return room->Left > KeptAddressSpace ? room->Left - KeptAddressSpace : 0;
}

bool DescribeRoom(char* text, size_t size) noexcept
{
    if (size == 0)
        return false;
    text[0] = '\0';
    const std::optional<Platform::AddressSpaceRoom> room = Platform::AddressSpaceLeft();
    if (!room)
        return false;
    const auto limit = static_cast<unsigned long long>(room->Limit >> 20);
    const auto kept = static_cast<unsigned long long>(KeptAddressSpace >> 20);
    if (room->ReadError != 0)
        std::snprintf(text, size,
                      "the service's address space is limited to %llu MiB, and the room it leaves cannot be read "
                      "(/proc/self/statm: %s): none is counted beyond the last %llu MiB, kept for the driver's work",
                      limit, std::strerror(room->ReadError), kept);
    else
        std::snprintf(text, size,
                      "the service's address space is limited to %llu MiB: %llu MiB are free, and the last %llu MiB "
                      "are kept for the driver's work",
                      limit, static_cast<unsigned long long>(room->Left >> 20), kept);
    return true;
}

RoomAccount::Member::Member(Member&& other) noexcept
    : account_(std::exchange(other.account_, nullptr)), part_(std::exchange(other.part_, nullptr)),
      own_(std::exchange(other.own_, 0))
{
}

RoomAccount::Member& RoomAccount::Member::operator=(Member&& other) noexcept
{
    // Without this test a self-move would leave the part, perhaps erasing it, and then keep a
    // pointer to it.
    if (this != &other) {
        if (part_ != nullptr)
            account_->Leave(part_, own_);
        account_ = std::exchange(other.account_, nullptr);
        part_ = std::exchange(other.part_, nullptr);
        own_ = std::exchange(other.own_, 0);
    }
    return *this;
}

RoomAccount::Member::~Member()
{
    if (part_ != nullptr)
        account_->Leave(part_, own_);
}

bool RoomAccount::Fits(const Part& part, uint64_t bytes, const std::optional<uint64_t>& room, bool first) const
{
    if (!room)
        return true;
    const uint64_t requests = requests_.load();
    // Charged requests can exceed a fresh reading of the room, so the difference is held at zero.
    const uint64_t free = *room > requests ? *room - requests : 0;
    if (bytes > free)
        return false;
    // Past its first needs a program holds no more than it leaves beyond a new program's room.
    const uint64_t held = part.Stacks + part.Requests.load() + bytes;
    // With 256 KiB stacks NewProgramRoom is 384 KiB. A program holding one stack asks for a
    // second: 512 + 384 = 896 KiB must fit in what stays free, so 1024 KiB free refuses it (768
    // left) and 1200 KiB admits it (944 left).
    return first || held + NewProgramRoom <= free - bytes;
}

RoomAccount::Member RoomAccount::Join(pid_t program, uint64_t stackBytes)
{
    // Read before locking, so that a slow reading holds up no other charge.
    const std::optional<uint64_t> room = room_();
    std::lock_guard hold(lock_);
    const auto [entry, made] = parts_.try_emplace(program);
    Part& part = entry->second;
    part.Program = program;
    Member member;
    if (!Fits(part, stackBytes, room, part.Members == 0)) {
        // Only a part made by this call is erased; an older one still belongs to other members.
        if (made)
            parts_.erase(entry);
        return member;
    }
    ++part.Members;
    part.Stacks += stackBytes;
    member.account_ = this;
    // Map nodes stay where they are as other parts come and go, so this pointer holds until the
    // last member leaves.
    member.part_ = &part;
    member.own_ = stackBytes;
    return member;
}

void RoomAccount::Leave(Part* part, uint64_t own) noexcept
{
    std::lock_guard hold(lock_);
    part->Stacks -= own;
    // Its members' requests were given back as they ended: a part with no member holds nothing.
    if (--part->Members == 0)
        parts_.erase(part->Program);
}

bool RoomAccount::Charge(const Member& member, uint64_t bytes)
{
    Part& part = *member.part_;
    const std::optional<uint64_t> room = room_();
    // Counted even without a limit, so that one set later finds the requests already under way.
    if (!room) {
        part.Requests += bytes;
        requests_ += bytes;
        return true;
    }
    std::lock_guard hold(lock_);
    // A request without payload counts 16 KiB, so eight reach 128 KiB as small ones; a ninth must
    // also meet the share rule.
    if (!Fits(part, bytes, room, part.Requests.load() + bytes <= SmallRequestsBytes))
        return false;
    part.Requests += bytes;
    requests_ += bytes;
    return true;
}

void RoomAccount::Release(const Member& member, uint64_t bytes) noexcept
{
    // Needs no lock: a check running meanwhile sees at worst too much held. The bytes must be
    // those charged, or the unsigned sums wrap.
    member.part_->Requests -= bytes;
    requests_ -= bytes;
}

uint64_t RoomAccount::Held(const Member& member)
{
    std::lock_guard hold(lock_);
    return member.part_->Stacks + member.part_->Requests.load();
}

uint64_t RoomAccount::Held(pid_t program)
{
    std::lock_guard hold(lock_);
    const auto found = parts_.find(program);
    return found != parts_.end() ? found->second.Stacks + found->second.Requests.load() : 0;
}

bool RequestCharge::Admit(const Platform::DriverService::FrameHeader& header)
{
    // Only one amount is remembered, so an earlier frame's charge must go before bytes_ is
    // overwritten.
    GiveBack();
    const uint64_t bytes = RequestBytes(header.PayloadLength);
    refused_ = !account_.Charge(member_, bytes);
    if (!refused_)
        bytes_ = bytes;
    return !refused_;
}

void RequestCharge::GiveBack() noexcept
{
    // Zeroing the amount as it is released makes a second call, such as the destructor's, do
    // nothing.
    if (bytes_ != 0)
        account_.Release(member_, std::exchange(bytes_, 0));
}
