// What the driver service says in its log, and how it names the programs it
// serves there.
#pragma once

#include <string>
#include <sys/types.h>

namespace DriverServiceParts {

// One line of the service's log, on stderr.
void Log(const char* message);

// The file name a process was started by (its first argument without the
// folder), as printable text; its kernel name when that cannot be read. The
// first argument is read whole, however long its path: cut short, it would
// end in the name of a folder on the way.
std::string ProgramName(pid_t process);

} // namespace DriverServiceParts
