// An Xvfb server of a test's or a benchmark's own: started on a display number it chooses
// itself (-displayfd), ready once the number is read, ended with the object; on request with a
// window manager (openbox) that frames its windows as on a desktop.
#pragma once

#include <sys/types.h>

#include <string>

namespace Platform::Ui {

class VirtualXServer {
public:
    // Empty Display() when Xvfb is missing or did not start.
    explicit VirtualXServer(const std::string& screen = "640x480x24");
    ~VirtualXServer();
    VirtualXServer(const VirtualXServer&) = delete;
    VirtualXServer& operator=(const VirtualXServer&) = delete;

    const std::string& Display() const { return display_; }

    // Starts openbox on the server and waits until it manages the screen; false when openbox is
    // missing or did not come up. It ends before the server.
    bool StartWindowManager();

private:
    pid_t windowManager_ = 0;
    pid_t pid_ = 0;
    std::string display_;
};

} // namespace Platform::Ui
