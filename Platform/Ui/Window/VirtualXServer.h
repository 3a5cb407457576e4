// An Xvfb server of a test's or a benchmark's own: started on a display number it chooses
// itself (-displayfd), ready once the number is read, ended with the object; on request with a
// window manager (openbox, fluxbox or icewm) that frames its windows as on a desktop. Its keyboard has the layout
// asked for ("de", any name of the desktop's keyboard descriptions): Xvfb always starts with the
// descriptions' default layout and ignores a change at run time, so it is given a copy of them
// whose default is that layout. A tiling window manager (i3) is there for tests of windows given
// less room than they ask for.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform::Ui {

class VirtualXServer {
public:
    // Empty Display() when Xvfb is missing, the layout is unknown or the server did not start.
    // With an authority file (as xauth writes it), the server lets in only clients that show one
    // of its cookies.
    explicit VirtualXServer(const std::string& screen = "640x480x24", const std::string& layout = {},
                            const std::string& authority = {});
    ~VirtualXServer();
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    const std::string& Display() const { return display_; }

    // Starts that window manager ("openbox", "fluxbox" or "icewm") on the server, with a home of
    // its own and the installed configuration, and waits until it manages the screen; false when
    // it is missing (Scripts/setup installs them) or did not come up. It ends before the server.
    bool StartWindowManager(const std::string& name = "openbox");
    // Starts i3, a tiling window manager, with the configuration given (a home of its own, no
    // bar), and waits until it manages the screen; false when i3 is missing or did not come up.
    bool StartTilingWindowManager(const std::string& configuration);

private:
    // Until the window manager names its check window and maps a window of the server's own.
    bool WaitUntilManaging();

    pid_t windowManager_ = 0;
    pid_t pid_ = 0;
    std::string display_;
    std::string keyboardFolder_; // the copy of the keyboard descriptions, removed with the server
    std::string windowManagerHome_; // the window manager's home, removed with the server
};

} // namespace Platform::Ui
