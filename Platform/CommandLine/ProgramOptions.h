// The command line of the suite's programs. A program describes its options
// once, in a table; the same table reads the command line and writes the
// help text, so that every option a program takes is explained by --help,
// and every mistake is told the same way: the program's name, what was wrong
// (the unknown option, or the option and the value it cannot take), and where
// the help is.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Platform::CommandLine {

struct Option {
    const char* name;  // "--rate"
    const char* value; // what follows it in the help ("HZ"); nullptr for a switch
    const char* help;  // what it does; '\n' starts a continuation line
};

struct ProgramDescription {
    std::string program;           // "zq5100-ks-client"
    std::string operands;          // after the options in the synopsis ("FILE", "[FOLDER]"), may be empty
    std::string about;             // what the program does, lines of text
    std::span<const Option> options; // --help is the helper's own and need not be listed
    std::string notes;             // after the options: environment, commands, exit statuses
    size_t minOperands = 0;
    size_t maxOperands = 0;
    int usageStatus = 2;           // the exit status of a mistake
};

struct ParsedOption {
    std::string name; // as the table names it
    std::string value;
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Mistake };
    Outcome outcome = Outcome::Run;
    std::vector<ParsedOption> options; // in the order given
    std::vector<std::string> operands;
    std::string mistake;
};

// Reads `arguments` (without the program name). An option's value is the
// next argument or follows '=' ("--rate=48000"); "--" ends the options; a
// lone "-" is an operand (standard input, for the programs that read a
// file). --help or -h anywhere asks for the help, whatever else is wrong.
// Every program reads its command line first, so this is also where what
// holds for every program's process is set: a file that would grow past the
// file size limit (ulimit -f) fails with "File too large" through the
// program's own error paths instead of ending the program by SIGXFSZ.
ParsedCommandLine ReadCommandLine(const ProgramDescription& program, const std::vector<std::string>& arguments);
ParsedCommandLine ReadCommandLine(const ProgramDescription& program, int argc, char** argv);

// The synopsis, what the program does, each option with its explanation,
// and the notes.
std::string HelpText(const ProgramDescription& program);

// Help goes to stdout with status 0; a mistake to stderr as
// "program: mistake", the synopsis and a pointer to --help, with the
// program's usage status. Nothing, when the command line is to run.
std::optional<int> Answer(const ProgramDescription& program, const ParsedCommandLine& line);
// A mistake found while taking the values in: told as Answer tells one.
int Mistake(const ProgramDescription& program, const std::string& mistake);
// What Mistake prints, for a program that writes to streams of its own.
std::string MistakeText(const ProgramDescription& program, const std::string& mistake);

// Values, each checked against what the option takes; a value it cannot
// take leaves `mistake` naming the option, what it takes and the value given.
std::optional<double> Number(const ParsedOption& option, double low, double high, std::string& mistake);
std::optional<long long> WholeNumber(const ParsedOption& option, long long low, long long high, std::string& mistake);
std::optional<long long> OneOf(const ParsedOption& option, std::span<const long long> allowed, std::string& mistake);

} // namespace Platform::CommandLine
