// Starting another program. The program is named by its Windows path and its
// arguments are passed one by one (posix_spawn with an argument vector), never
// through a shell or a command line that is split again, so spaces, quotes and
// shell characters in a path or an argument stay part of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Platform/Base/BaseTypes.h"
#include "Platform/Win32/Threads/Thread.h" // STILL_ACTIVE

namespace Platform::Win32 {

// Starts `program` (a Windows path, mapped as the file calls map it) with
// `arguments` after its own name. TRUE and the process id on success; FALSE
// with the last error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...)
// otherwise. The started program is not waited for; the layer reaps it when
// it ends so that no zombie is left, on a thread of its own: without one
// nothing is started (ERROR_NOT_ENOUGH_MEMORY).
BOOL StartProgram(const std::string& program, const std::vector<std::string>& arguments, pid_t* processId);

// Starts the program as StartProgram does and waits up to `timeout` for it to end. TRUE with its
// exit code (a program ended by a signal gives 128 plus the signal), or with STILL_ACTIVE when it
// still runs then (it is reaped when it ends); FALSE with the last error when it cannot start.
BOOL RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::milliseconds timeout, DWORD* exitCode);

// The full path of a program found on PATH (as a shell would find it), or empty.
std::string FindProgramInPath(const std::string& name);

// Runs a program that asks the person something (a Linux path, found by FindProgramInPath) and
// waits for it to end, collecting what it prints (at most maxOutput bytes are kept; the rest is
// read and dropped, so the program never blocks on a full pipe). What it says on stderr goes to
// `errors` when given (at most kMaxDialogErrors bytes kept), else to this program's stderr. Its
// arguments are UTF-8: where the environment's locale reads another character set, the program
// runs with UTF-8 character handling (LC_CTYPE), the user's other settings kept. It runs in a
// process group of its own, so that whatever it starts can be ended with it. `running` hears the
// program's process id once it runs and 0 once it ended (before it is reaped), so that a
// termination signal can end it. Its exit status, or -1 when it could not start or was ended by
// a signal.
inline constexpr size_t kMaxDialogErrors = 4096;
int RunDialogProgram(const std::string& program, const std::vector<std::string>& arguments, std::string& output,
                     size_t maxOutput, const std::function<void(pid_t)>& running, std::string* errors = nullptr);

} // namespace Platform::Win32
