#include "Device/Streaming/Service/ServiceHolderLook.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <ranges>
#include <set>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Device/Streaming/Service/ServiceConnection.h"
#include "Device/Streaming/Service/ServiceLog.h"
#include "Platform/Clock/Clock.h"

using namespace Platform::DriverService;
using namespace DriverServiceParts;

void DriverService::StopLooking()
{
    {
        std::lock_guard hold(lock_);
        stopLooking_ = true;
    }
    lookWanted_.notify_all();
    if (looker_.joinable())
        looker_.join();
}

void DriverService::LookForHolders()
{
    // Blocked until a program is turned away; then a look at who holds each
    // connection, taken outside the lock in turns, at most one in the
    // bound's time and each within its budget, each going on where the last
    // stopped until the look is whole. Connections that come meanwhile
    // count for those that connected them; those that end meanwhile are not
    // counted. What a whole look found counts for the programs turned away
    // until then.
    // Made again after a turn that ran out of memory.
    std::optional<HolderLook> look;
    HolderSnapshot snapshot;
    int64_t lastTurn = MonotonicMs() - limits_.HolderLookEveryMs;
    bool longSaid = false;
    bool noListSaid = false;
    bool unreadableSaid = false;
    bool noMemorySaid = false;
    std::unique_lock hold(lock_);
    for (;;) {
        lookWanted_.wait(hold,
                         [&] { return stopLooking_ || (look && look->UnderWay()) || !turnedAwayPrograms_.empty(); });
        if (stopLooking_)
            return;
        const int64_t due = lastTurn + limits_.HolderLookEveryMs;
        if (const int64_t now = MonotonicMs(); now < due) {
            lookWanted_.wait_for(hold, std::chrono::milliseconds(due - now), [&] { return stopLooking_.load(); });
            continue;
        }
        // A turn that cannot get the memory it needs ends the look under way
        // (what it changed of the counts stands), and says so once: the
        // next look begins anew, at the next turn's time.
        try {
            if (!look)
                look.emplace(lookRoot_);
            const bool begins = !look->UnderWay();
            if (begins) {
                // A connection that has not said hello yet has no end of the
                // service's making: it counts as it did.
                snapshot = {};
                for (const auto& connection : connections_) {
                    if (!connection->Counted || connection->PeerInode == 0)
                        continue;
                    snapshot.Serials.push_back(connection->Serial);
                    snapshot.Sockets.push_back(connection->PeerInode);
                    snapshot.Parties.push_back(connection->Party);
                    if (std::ranges::count(snapshot.Programs, connection->Program) == 0)
                        snapshot.Programs.push_back(connection->Program);
                }
            }
            hold.unlock();
            if (begins) {
                look->Begin(snapshot.Sockets, snapshot.Programs);
                if (lookHook_)
                    lookHook_();
            }
            lastTurn = MonotonicMs();
            const int64_t deadline = lastTurn + limits_.HolderLookBudgetMs;
            const HolderLookOutcome outcome =
                look->Turn([&] { return !stopLooking_.load(std::memory_order_relaxed) && MonotonicMs() < deadline; });
            ++lookTurns_;
            std::vector<std::string> said;
            if (outcome == HolderLookOutcome::Seen) {
                const SocketHolders& seen = look->Holders();
                hold.lock();
                const std::vector<pid_t> newcomers = std::move(turnedAwayPrograms_);
                turnedAwayPrograms_.clear();
                said = CountByHolders(snapshot, seen, newcomers);
                hold.unlock();
                ++looks_;
                if (seen.Unreadable > 0 && !unreadableSaid) {
                    unreadableSaid = true;
                    char text[320];
                    std::snprintf(text, sizeof text,
                                  "%zu processes of this user keep their descriptors from the service (made "
                                  "non-dumpable, or running a binary with file capabilities): what they hold is not "
                                  "seen, and a connection handed to them counts for the program that connected it",
                                  seen.Unreadable);
                    said.emplace_back(text);
                }
            } else if (outcome == HolderLookOutcome::GoesOn && !stopLooking_ && !longSaid) {
                longSaid = true;
                char text[320];
                std::snprintf(text, sizeof text,
                              "a look at who holds the connections goes on past one turn of %d ms (%zu processes, %zu "
                              "descriptors read so far): it reads on every %d ms until it is whole, and until then "
                              "each connection counts for the program that connected it",
                              limits_.HolderLookBudgetMs, look->ProcessesRead(), look->DescriptorsRead(),
                              limits_.HolderLookEveryMs);
                said.emplace_back(text);
            } else if (outcome == HolderLookOutcome::NoProcessList && !noListSaid) {
                noListSaid = true;
                said.emplace_back("the list of processes could not be read: each connection counts for the program "
                                  "that connected it");
            }
            for (const std::string& line : said)
                Log(line.c_str());
        } catch (const std::bad_alloc&) {
            look.reset();
            lastTurn = MonotonicMs();
            if (!std::exchange(noMemorySaid, true))
                Log("a look at who holds the connections ran out of memory: it begins anew at its next turn, and "
                    "until it is whole each connection counts as it did");
        }
        if (!hold.owns_lock())
            hold.lock();
    }
}

std::vector<std::string> DriverService::CountByHolders(const HolderSnapshot& snapshot, const SocketHolders& seen,
                                                       const std::vector<pid_t>& newcomers)
{
    // Under lock_. Each connection looked at counts for the programs that
    // hold it now; one that no running process holds for the program that
    // connected it while that has one running, else for NoHolder.
    const std::set<pid_t> running(seen.RunningGroups.begin(), seen.RunningGroups.end());
    std::map<uint64_t, size_t> looked;
    for (size_t i = 0; i < snapshot.Serials.size(); ++i)
        looked.emplace(snapshot.Serials[i], i);
    for (const auto& connection : connections_) {
        auto found = connection->Counted ? looked.find(connection->Serial) : looked.end();
        if (found == looked.end())
            continue;
        std::vector<pid_t> holders = seen.Groups[found->second];
        if (holders.empty())
            holders.push_back(running.contains(connection->Party) ? connection->Party : NoHolder);
        Count(*connection, false);
        connection->Holders = std::move(holders);
        Count(*connection, true);
    }
    std::vector<std::string> said;
    const auto program = [](pid_t party) {
        return party == NoHolder ? std::string("that no running program holds")
                                 : "of the program in process group " + std::to_string(party);
    };
    // A program holds no more than its share, however its connections came
    // to it: past it, its newest ones end.
    std::map<pid_t, std::pair<size_t, size_t>> pastShare; // held, ended
    for (const auto& [party, held] : held_)
        if (held > limits_.ConnectionsPerProgram)
            pastShare[party] = {held, 0};
    for (auto it = connections_.rbegin(); it != connections_.rend() && !pastShare.empty(); ++it) {
        Connection& connection = **it;
        if (!connection.Counted)
            continue;
        for (const pid_t party : connection.Holders) {
            if (Held(party) <= limits_.ConnectionsPerProgram)
                continue;
            ++pastShare[party].second;
            End(connection);
            ++endedPastShare_;
            break;
        }
    }
    for (const auto& [party, counts] : pastShare) {
        char text[256];
        if (party == NoHolder)
            std::snprintf(text, sizeof text,
                          "ended %zu connections that no running program holds, past one program's share: "
                          "there were %zu of %zu",
                          counts.second, counts.first, limits_.ConnectionsPerProgram);
        else
            std::snprintf(text, sizeof text, "ended %zu connections of the program in process group %d, past its "
                          "share: it held %zu of %zu",
                          counts.second, static_cast<int>(party), counts.first, limits_.ConnectionsPerProgram);
        said.emplace_back(text);
    }
    // The places kept for new programs: a program that holds more than a
    // new one may, in places that were given to another program (its
    // children's, say), gives back as many as a program turned away needs
    // for its next try. Nobody else loses anything for it.
    for (const pid_t newcomer : newcomers) {
        std::map<pid_t, size_t> givenBack;
        while (Held(newcomer) < limits_.NewProgramConnections && !HasPlace(newcomer)) {
            Connection* taken = nullptr;
            pid_t taker = NoHolder;
            for (auto it = connections_.rbegin(); it != connections_.rend() && taken == nullptr; ++it) {
                Connection& connection = **it;
                if (!connection.Counted || connection.KeptFor == 0 ||
                    std::ranges::count(connection.Holders, connection.KeptFor) != 0)
                    continue;
                for (const pid_t party : connection.Holders)
                    if (Held(party) > limits_.NewProgramConnections) {
                        taken = &connection;
                        taker = party;
                        break;
                    }
            }
            if (taken == nullptr)
                break;
            ++givenBack[taker];
            End(*taken);
            ++endedPastShare_;
        }
        for (const auto& [party, ended] : givenBack) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "ended %zu connections %s, which held places kept for new programs: room for the program "
                          "in process group %d",
                          ended, program(party).c_str(), static_cast<int>(newcomer));
            said.emplace_back(text);
        }
    }
    return said;
}
