// A program of the suite run to its end by a test, under resource limits of the test's choosing
// (setrlimit in the forked child before it starts the program: RLIMIT_FSIZE, RLIMIT_NOFILE,
// RLIMIT_AS), as a user whose machine runs short starts it. The program starts with every signal
// at its default action, whatever the test process ignores, so that what it does with one
// (SIGXFSZ) is its own doing.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

namespace Platform::Testing {

struct ProgramLimit {
    int resource; // RLIMIT_...
    rlim_t value; // soft and hard limit
};

struct ProgramOutcome {
    bool exited = false; // ended by exit (status), else by a signal or not at all
    int status = -1;
    int signal = 0;      // the signal that ended it
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs `arguments` (arguments[0] the program's path) with the test's environment and standard
// input empty; standard output and error are read whole through pipes, or standard output goes
// to the file `outputFile` when one is named (where a file size limit counts it). A program that
// has not ended after `patience` is killed (timedOut).
ProgramOutcome RunLimitedProgram(const std::vector<std::string>& arguments, const std::vector<ProgramLimit>& limits,
                                 const std::string& outputFile = {},
                                 std::chrono::seconds patience = std::chrono::seconds(120));

// "exit status N" or "killed by signal N (name)", for failure messages.
std::string Describe(const ProgramOutcome& outcome);

} // namespace Platform::Testing
