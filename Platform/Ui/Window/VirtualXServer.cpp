#include "Platform/Ui/Window/VirtualXServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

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

VirtualXServer::VirtualXServer(const std::string& screen, const std::string& layout)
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

VirtualXServer::~VirtualXServer()
{
    if (pid_) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!keyboardFolder_.empty()) {
        std::error_code error;
        std::filesystem::remove_all(keyboardFolder_, error);
    }
}

} // namespace Platform::Ui
