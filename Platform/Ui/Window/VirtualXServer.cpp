#include "Platform/Ui/Window/VirtualXServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace Platform::Ui {

VirtualXServer::VirtualXServer(const std::string& screen)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return;
    int fds[2];
    if (pipe2(fds, 0) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: the server would otherwise start over whenever its last client leaves, and a
    // program started right then (one test's program after another's) would find no screen.
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                          "-noreset", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // The server writes its display number once it accepts clients; end of file means it failed.
    char number[32] = {};
    size_t got = 0;
    while (pid_ && got < sizeof number - 1) {
        const ssize_t n = read(fds[0], number + got, sizeof number - 1 - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        if (number[got - 1] == '\n')
            break;
    }
    close(fds[0]);
    if (got > 0 && number[got - 1] == '\n')
    {
        display_.assign(1, ':');
        display_.append(number, strcspn(number, "\n"));
    }
}

VirtualXServer::~VirtualXServer()
{
    if (pid_) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace Platform::Ui
