// An Xvfb server of a test's or a benchmark's own: started on a display number it chooses
// itself (-displayfd), ready once the number is read, ended with the object.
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

private:
    pid_t pid_ = 0;
    std::string display_;
};

} // namespace Platform::Ui
