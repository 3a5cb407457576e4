// zq5100-retry-loop PATH HOLD THREADS [unread]: a program of the driver
// service for the benchmarks that retries in a loop. A process group of its
// own, it takes HOLD connections and keeps them, says "ready", and then runs
// THREADS threads that each connect, say hello, read the answer and close,
// again and again, until it is killed (it also ends with the process that
// started it). With "unread" the threads close without reading the answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Platform/DriverService/Protocol/ServiceProtocol.h"

using namespace Platform::DriverService;

namespace {

// A connection that said hello and read its answer: the socket the welcome
// brought (the connected one closed), or -1 when it was turned away.
int Connect(const sockaddr_un& address, const std::vector<uint8_t>& hello, bool read = true)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int served = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(hello.size()) && read) {
        uint8_t answer[64];
        iovec data{answer, sizeof answer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) >= 5 && CMSG_FIRSTHDR(&message) != nullptr) {
            std::memcpy(&served, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof served);
            if (answer[4] != static_cast<uint8_t>(MessageKind::Welcome)) {
                ::close(served);
                served = -1;
            }
        }
    }
    ::close(fd);
    return served;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "unread") == 0)) {
        std::fprintf(stderr, "usage: zq5100-retry-loop PATH HOLD THREADS [unread]\n");
        return 2;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setpgid(0, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, argv[1]);
    const int hold = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const bool read = argc == 4;
    const std::vector<uint8_t> hello = EncodeFrame(HelloMessage{});
    std::vector<int> held;
    for (int i = 0; i < hold; ++i)
        if (const int fd = Connect(address, hello); fd >= 0)
            held.push_back(fd);
    std::printf("ready %zu\n", held.size());
    std::fflush(stdout);
    std::vector<std::thread> loops;
    for (int t = 0; t < threads; ++t)
        loops.emplace_back([&] {
            for (;;)
                if (const int fd = Connect(address, hello, read); fd >= 0)
                    ::close(fd);
        });
    for (std::thread& loop : loops)
        loop.join();
    ::pause();
    return 0;
}
