#include "Platform/Ui/Window/VirtualXServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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

bool VirtualXServer::StartWindowManager()
{
    if (display_.empty() || windowManager_ != 0 || access("/usr/bin/openbox", X_OK) != 0)
        return false;
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at)
        if (std::strncmp(*at, "DISPLAY=", 8) != 0)
            environment.emplace_back(*at);
    environment.push_back("DISPLAY=" + display_);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"openbox", "--sm-disable", nullptr};
    if (posix_spawn(&windowManager_, "/usr/bin/openbox", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
        windowManager_ = 0;
        return false;
    }
    // It runs once it names its check window on the root (EWMH).
    ::Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr)
        return false;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    bool running = false;
    for (int i = 0; i < 3000 && !running; ++i) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        running = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                     &after, &data) == Success &&
                  count == 1;
        if (data != nullptr)
            XFree(data);
        if (!running && waitpid(windowManager_, nullptr, WNOHANG) == windowManager_) {
            windowManager_ = 0;
            break;
        }
        if (!running)
            usleep(10000);
    }
    // It names its check window before it takes the first windows into its hands: a window
    // mapped before then may never show. A window of the server's own, mapped until the window
    // manager has mapped it (asked again now and then), tells that it does.
    bool managing = false;
    if (running) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = StructureNotifyMask;
        const ::Window probe = XCreateWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                             CopyFromParent, CWEventMask, &attributes);
        for (int i = 0; i < 3000 && !managing; ++i) {
            if (i % 100 == 0) {
                XUnmapWindow(x, probe);
                XMapWindow(x, probe);
                XFlush(x);
            }
            XEvent event;
            while (!managing && XCheckTypedWindowEvent(x, probe, MapNotify, &event))
                managing = true;
            if (!managing)
                usleep(10000);
        }
        XDestroyWindow(x, probe);
        XSync(x, False);
    }
    XCloseDisplay(x);
    return managing;
}

VirtualXServer::~VirtualXServer()
{
    if (windowManager_) {
        kill(windowManager_, SIGTERM);
        while (waitpid(windowManager_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (pid_) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

} // namespace Platform::Ui
