// zq5100-look-turns FOLDER PROCESSES DESCRIPTORS: measures the driver
// service's look at who holds its connections over every process on the
// machine, for ServiceLookBenchmark, which starts it as a user of its own
// (so that every other process on the machine is another user's). It starts
// PROCESSES idle processes of its own holding DESCRIPTORS descriptors each,
// and a service at a socket in FOLDER (no driver: the look needs none) with
// 64 connections of its own; then:
// - two looks in turns of the service's budget, back to back (the first
//   meets the other users' processes for the first time, the second as a
//   look of the service meets them once they were seen): each one's turns,
//   its longest turn and its time in all;
// - the service's own first look, from the refusal that asks for it to its
//   findings, its turns the service's bound apart.
// It prints one line of "name=value" pairs and ends, its processes with it.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Device/Streaming/Service/DriverService.h"
#include "Platform/DriverService/Protocol/ServiceSocket.h"
#include "Platform/DriverService/Protocol/SocketHolders.h"

using namespace Platform::DriverService;

namespace {

constexpr size_t Connections = 64;

struct Turns {
    size_t Count = 0;
    double LongestMs = 0;
    double AllMs = 0;
    bool Whole = false;
};

Turns LookInTurns(std::span<const ino_t> sockets, HolderLook& look, int budgetMs)
{
    Turns turns;
    look.Begin(sockets);
    const auto began = std::chrono::steady_clock::now();
    for (HolderLookOutcome outcome = HolderLookOutcome::GoesOn; outcome == HolderLookOutcome::GoesOn;) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t deadline = MonotonicMs() + budgetMs;
        outcome = look.Turn([&] { return MonotonicMs() < deadline; });
        const auto took = std::chrono::steady_clock::now() - start;
        turns.LongestMs = std::max(turns.LongestMs, std::chrono::duration<double, std::milli>(took).count());
        ++turns.Count;
        turns.Whole = outcome == HolderLookOutcome::Seen;
    }
    turns.AllMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    // Every connection found with this program.
    for (const auto& groups : look.Holders().Groups)
        turns.Whole = turns.Whole && groups == std::vector<pid_t>{::getpgrp()};
    return turns;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zq5100-look-turns FOLDER PROCESSES DESCRIPTORS\n");
        return 2;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    const std::string path = std::string(argv[1]) + "/driver.sock";
    const long processes = std::atol(argv[2]);
    const long descriptors = std::atol(argv[3]);

    // This user's idle processes, made before any thread.
    int hold[2];
    if (::pipe(hold) != 0)
        return 1;
    for (long p = 0; p < processes; ++p) {
        const pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::close(hold[1]);
            for (long d = 0; d < descriptors; ++d)
                ::fcntl(hold[0], F_DUPFD_CLOEXEC, 0);
            char byte;
            [[maybe_unused]] const ssize_t read = ::read(hold[0], &byte, 1);
            ::_exit(0);
        }
    }

    const DriverServiceLimits limits{.ConnectionsPerProgram = Connections};
    DriverService service(path, limits);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::vector<MessageSocket> held;
    std::vector<ino_t> sockets;
    for (size_t i = 0; i < Connections; ++i) {
        MessageSocket socket(ConnectTo(path, 10000));
        socket.SetTimeouts(10000);
        ReceivedFrame welcome;
        if (!socket.Send(EncodeFrame(HelloMessage{})) || socket.Receive(welcome, 10000) != ReceiveResult::Frame ||
            !welcome.Fd)
            return 1;
        socket.Replace(std::move(welcome.Fd));
        sockets.push_back(SocketInode(socket.Fd()));
        held.push_back(std::move(socket));
    }

    HolderLook look;
    const Turns first = LookInTurns(sockets, look, limits.HolderLookBudgetMs);
    const Turns again = LookInTurns(sockets, look, limits.HolderLookBudgetMs);

    // The service's own look, asked for by a refusal.
    const auto refused = std::chrono::steady_clock::now();
    {
        MessageSocket socket(ConnectTo(path, 10000));
        socket.Send(EncodeFrame(HelloMessage{}));
        ReceivedFrame frame;
        if (socket.Receive(frame, 10000) != ReceiveResult::Frame || frame.Header.Kind != MessageKind::Reply)
            return 1;
    }
    while (service.HolderLooks() == 0 &&
           std::chrono::steady_clock::now() - refused < std::chrono::seconds(600))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double serviceMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - refused).count();

    std::printf("turns=%zu turn_max_ms=%.2f look_ms=%.2f whole=%d again_turns=%zu again_turn_max_ms=%.2f "
                "again_look_ms=%.2f again_whole=%d service_first_look_ms=%.1f service_turns=%llu "
                "service_looks=%llu\n",
                first.Count, first.LongestMs, first.AllMs, first.Whole ? 1 : 0, again.Count, again.LongestMs,
                again.AllMs, again.Whole ? 1 : 0, serviceMs, static_cast<unsigned long long>(service.HolderLookTurns()),
                static_cast<unsigned long long>(service.HolderLooks()));
    std::fflush(stdout);
    service.Stop();
    ::_exit(0);
}
