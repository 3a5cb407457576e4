// The commands of zq5100-ctl, over whatever driver the device files reach:
// list devices, show device information, rates, buffer sizes and clock
// sources, set the sample rate or buffer size, read peaks; text or JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/Base/BaseTypes.h"

// Where the driver the commands reach runs: in the driver service, shared by
// every program, or inside this program, where a setting ends with the run.
enum class ControlToolDriver { Service, InProcess };

// Exit statuses of a command line.
constexpr int kControlToolDone = 0;
constexpr int kControlToolRefused = 1; // the driver refused a request, or no device answered
constexpr int kControlToolUsage = 2;
// The driver holds the rate while a program streams and takes the new one
// when the streaming stops, unless a program asks for another rate first.
constexpr int kControlToolDeferred = 3;

// What a command line needs no driver for: --help and usage mistakes. The exit
// status when that is all it asks, nothing when it is to run.
std::optional<int> AnswerWithoutDriver(const std::vector<std::string>& arguments, std::ostream& out,
                                       std::ostream& err);

// Runs one command line (without the program name); one of the statuses above.
int RunControlTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                   ControlToolDriver driver);

// A kernel status as words, with its name and code ("the driver refused the
// request (STATUS_UNSUCCESSFUL, 0xC0000001)"); codes the driver does not
// return read as their code alone.
std::string DescribeStatus(NTSTATUS status);
