#include "Platform/Ui/Window/VirtualXServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace Platform::Ui {

namespace {

constexpr const char* kKeyboardDescriptions = "/usr/share/X11/xkb";

// A folder of the keyboard descriptions in which the default layout ("us", which the server's
// rules choose) is the one named: links to the real folders, and in the symbols folder a link
// to each file with "us" leading to the layout's. Empty when the layout is not there.
std::string KeyboardDescriptionsFor(const std::string& layout)
{
    namespace fs = std::filesystem;
    const fs::path real(kKeyboardDescriptions);
    if (layout.empty() || layout.find('/') != std::string::npos || !fs::is_regular_file(real / "symbols" / layout))
        return {};
    std::string pattern = (fs::temp_directory_path() / "zq-xkb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    const fs::path folder(pattern);
    std::error_code error;
    for (const char* part : {"compat", "geometry", "keycodes", "rules", "types"})
        fs::create_directory_symlink(real / part, folder / part, error);
    fs::create_directory(folder / "symbols", error);
    for (const fs::directory_entry& entry : fs::directory_iterator(real / "symbols", error)) {
        const std::string name = entry.path().filename().string();
        fs::create_symlink(name == "us" ? real / "symbols" / layout : entry.path(), folder / "symbols" / name, error);
    }
    if (error) {
        fs::remove_all(folder, error);
        return {};
    }
    return folder.string();
}

} // namespace

VirtualXServer::VirtualXServer(const std::string& screen, const std::string& layout, const std::string& authority)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        return;
    if (!layout.empty() && (keyboardFolder_ = KeyboardDescriptionsFor(layout)).empty())
        return;
    int fds[2];
    if (pipe2(fds, 0) != 0)
        return;
    const std::string fd = std::to_string(fds[1]);
    // -noreset: the server would otherwise start over whenever its last client leaves, and a
    // program started right then (one test's program after another's) would find no screen.
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                                     "-noreset"};
    if (!keyboardFolder_.empty()) {
        argv.push_back("-xkbdir");
        argv.push_back(keyboardFolder_.c_str());
    }
    if (!authority.empty()) {
        argv.push_back("-auth");
        argv.push_back(authority.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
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

bool VirtualXServer::StartWindowManager(const std::string& name)
{
    // The window managers a test may ask for, each as Debian installs and configures it.
    struct Known {
        const char* name;
        const char* program;
        const char* argument; // or null
    };
    static constexpr Known kKnown[] = {
        {"openbox", "/usr/bin/openbox", "--sm-disable"},
        {"fluxbox", "/usr/bin/fluxbox", nullptr},
        {"icewm", "/usr/bin/icewm", nullptr},
    };
    const Known* known = nullptr;
    for (const Known& k : kKnown)
        if (name == k.name)
            known = &k;
    if (known == nullptr || display_.empty() || windowManager_ != 0 || access(known->program, X_OK) != 0)
        return false;
    // Its own home, settings and caches (none of the user's), with the installed configuration.
    std::string pattern = (std::filesystem::temp_directory_path() / ("zq-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    windowManagerHome_ = pattern;
    if (name == "fluxbox") {
        // Its style's wallpaper is left alone: without a wallpaper setter installed, fluxbox
        // would otherwise put up a window of its own saying it found none.
        std::error_code error;
        std::filesystem::create_directories(windowManagerHome_ + "/.fluxbox", error);
        std::ofstream(windowManagerHome_ + "/.fluxbox/overlay") << "background: unset\n";
    }
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string_view entry(*at);
        bool replaced = false;
        for (const char* name : {"DISPLAY=", "HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=",
                                 "XDG_CONFIG_DIRS="})
            replaced = replaced || entry.starts_with(name);
        if (!replaced)
            environment.emplace_back(entry);
    }
    environment.push_back("DISPLAY=" + display_);
    environment.push_back("HOME=" + windowManagerHome_);
    environment.push_back("XDG_CONFIG_HOME=" + windowManagerHome_ + "/config");
    environment.push_back("XDG_CACHE_HOME=" + windowManagerHome_ + "/cache");
    environment.push_back("XDG_DATA_HOME=" + windowManagerHome_ + "/data");
    environment.push_back("XDG_CONFIG_DIRS=/etc/xdg");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {known->name, known->argument, nullptr};
    if (posix_spawn(&windowManager_, known->program, nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
        windowManager_ = 0;
        return false;
    }
    return WaitUntilManaging();
}

bool VirtualXServer::StartTilingWindowManager(const std::string& configuration)
{
    if (display_.empty() || windowManager_ != 0 || access("/usr/bin/i3", X_OK) != 0)
        return false;
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-i3-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    windowManagerHome_ = pattern;
    const std::string config = windowManagerHome_ + "/config";
    {
        std::FILE* file = std::fopen(config.c_str(), "w");
        if (file == nullptr)
            return false;
        const bool written = std::fwrite(configuration.data(), 1, configuration.size(), file) == configuration.size();
        if (std::fclose(file) != 0 || !written)
            return false;
    }
    std::vector<std::string> environment;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string_view entry(*at);
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("HOME=") && !entry.starts_with("XDG_"))
            environment.emplace_back(entry);
    }
    environment.push_back("DISPLAY=" + display_);
    environment.push_back("HOME=" + windowManagerHome_);
    environment.push_back("XDG_CONFIG_HOME=" + windowManagerHome_);
    environment.push_back("XDG_RUNTIME_DIR=" + windowManagerHome_);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // No bar, no autostart: only what the configuration says.
    const char* argv[] = {"i3", "-c", config.c_str(), "-a", nullptr};
    if (posix_spawn(&windowManager_, "/usr/bin/i3", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
        windowManager_ = 0;
        return false;
    }
    return WaitUntilManaging();
}

bool VirtualXServer::WaitUntilManaging()
{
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

namespace {

// Asks the child to end and reaps it; one that has not ended within a few seconds is killed. A
// window manager's own handler of the signal can hang for good (fluxbox's talks to the server
// from inside the signal, and waits forever when the signal came while it was already talking).
void EndChild(pid_t child)
{
    kill(child, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        const pid_t ended = waitpid(child, nullptr, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            return;
        usleep(10000);
    }
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

VirtualXServer::~VirtualXServer()
{
    if (windowManager_)
        EndChild(windowManager_);
    if (pid_)
        EndChild(pid_);
    std::error_code error;
    for (const std::string* folder : {&keyboardFolder_, &windowManagerHome_})
        if (!folder->empty())
            std::filesystem::remove_all(*folder, error);
}

} // namespace Platform::Ui
