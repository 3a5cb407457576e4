// Where the driver service's socket lives: a folder that only this user can
// make, enter or change, so that no other user can put a socket of theirs in
// its place, take the name first or block it. That is the user's private
// runtime folder ($XDG_RUNTIME_DIR, owned by the user and closed to others);
// without one, a folder with a random name made in the temporary folder and
// found again through a file in the user's configuration folder, never a
// fixed name in a folder other users share. Every refusal names the folder
// and why.
#pragma once

#include <string>

namespace Platform::DriverService {

struct ServiceSocketLocation {
    // The socket's path; empty when no safe place could be found.
    std::string Path;
    // Why not, when Path is empty: the folder refused and what is wrong with it.
    std::string Problem;
    // Where the socket went when it is not in the private runtime folder:
    // why that was passed over, the folder used and where it is recorded.
    std::string Note;
};

// ZQ5100_DRIVER_SOCKET when set; otherwise "zq5100/driver.sock" in the
// private runtime folder, else in the recorded folder (made, and recorded in
// $XDG_CONFIG_HOME/zq5100/runtime-folder or ~/.config/zq5100/runtime-folder,
// when there is none yet or the one recorded is no longer this user's alone).
ServiceSocketLocation LocateServiceSocket();

// The path alone (empty when there is no safe place).
std::string ServiceSocketPath();

} // namespace Platform::DriverService
