// The commands of zq5100-ctl, over whatever driver the device files reach:
// list devices, show device information, rates, buffer sizes and clock
// sources, set the sample rate or buffer size, read peaks; text or JSON.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Runs one command line (without the program name). 0 on success, 1 when the
// driver refused a request or no device answered, 2 for a usage error.
int RunControlTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);
