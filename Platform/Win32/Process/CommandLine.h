// The process's command line as one text, as Windows hands it to a program (GetCommandLineW):
// the program's name and its arguments joined by blanks, each one that is empty or holds a blank,
// a tab or a quote written in quotes, so that the Windows rules for splitting a command line give
// back the same arguments. Each argument crosses as a name the user gave (Platform::NameToUtf16):
// its bytes come back as they were, and a "\" of it is a character, never a separator or an escape.
// The program's entry records its argument vector once.
#pragma once

#include <string>
#include <vector>

namespace Platform::Win32 {

// Records the arguments (argv[0] first) for GetCommandLineW; any thread may read afterwards.
void SetProcessArguments(int argc, const char* const* argv);
// One argument as the command line writes it.
std::string QuoteCommandLineArgument(const std::string& argument);
std::string JoinCommandLine(const std::vector<std::string>& arguments);

} // namespace Platform::Win32

// The recorded arguments as one text, UTF-16 (each argument as NameToUtf16 carries it); empty
// before SetProcessArguments.
const char16_t* GetCommandLineW();
