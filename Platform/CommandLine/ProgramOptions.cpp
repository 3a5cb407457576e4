/*
 * Turns a program's argument list into options and operands according to its option table, and
 * builds the help and mistake texts from the same table. ReadCommandLine first looks for a help
 * request, then parses in order and stops at the first mistake, leaving an outcome in the result.
 * Answer prints what that outcome calls for and gives an exit status, or nothing when the program
 * should run. The program then passes single options to Number, WholeNumber or OneOf, which check
 * the text and fill in a mistake that can be told through Mistake.
 */
#include "Platform/CommandLine/ProgramOptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <signal.h>

#include "Platform/Format/CNumberText.h"
#include "Platform/Format/Format.h"

namespace Platform::CommandLine {

namespace {

constexpr Option kHelp{"--help", nullptr, "this text"};
constexpr size_t kLineWidth = 100;

const Option* Find(const ProgramDescription& program, const std::string& name)
{
    for (const Option& option : program.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

// A value as the mistake quotes it: empty text is shown as "".
std::string Shown(const std::string& value) { return value.empty() ? "\"\"" : value; }

std::string Synopsis(const ProgramDescription& program)
{
    const std::string start = "usage: " + program.program;
    const std::string indent(start.size(), ' ');
    std::string text = start;
    size_t column = text.size();
    const auto add = [&](const std::string& word) {
        // The 1 is the space before the word: at column 90 a word of 9 ends exactly at 100 and
        // stays, one of 10 wraps. The second test keeps a word too long for any line from leaving
        // an empty line before it.
        if (column + 1 + word.size() > kLineWidth && column > indent.size()) {
            text += "\n" + indent;
            column = indent.size();
        }
        text += " " + word;
        column += 1 + word.size();
    };
    for (const Option& option : program.options)
        add(std::string("[") + option.name + (option.value != nullptr ? std::string(" ") + option.value : "") + "]");
    add("[--help]");
    if (!program.operands.empty())
        add(program.operands);
    return text + "\n";
}

std::string Format(std::string text, const char* format, long long number)
{
    // The longest long long takes 20 characters with its sign, so the number and its terminator
    // fit.
    char digits[32];
    std::snprintf(digits, sizeof digits, format, number);
    return text + digits;
}

std::string NumberText(double value) { return Platform::Format("%g", value); }

} // namespace

namespace {

// A write past the file size limit ends the process by SIGXFSZ unless the signal is ignored;
// ignored, the write fails with EFBIG and the program's own error path says "File too large",
// keeping what the user had. A handler the program set is left in place.
void FailWritesPastTheFileSizeLimit()
{
    struct sigaction current {};
    if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
        ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

ParsedCommandLine ReadCommandLine(const ProgramDescription& program, const std::vector<std::string>& arguments)
{
    FailWritesPastTheFileSizeLimit();
    ParsedCommandLine line;
    // Help is answered whatever else the line holds: a person asking for it
    // is not told about another mistake first. An option's value is that
    // value, whatever it reads like ("--record -h" names a file).
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--" even "--help" is an operand, so the search for help ends here.
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            line.outcome = ParsedCommandLine::Outcome::Help;
            return line;
        }
        // Skips the value that follows an option. "--rate=5" is not found under its whole text, so
        // nothing is skipped there, which is right because its value sits in the same argument.
        if (const Option* option = Find(program, argument); option != nullptr && option->value != nullptr)
            ++i;
    }
    // Returns a copy of the line with what was parsed so far, so options and operands may be
    // partly filled beside a mistake.
    const auto mistake = [&](std::string text) {
        line.outcome = ParsedCommandLine::Outcome::Mistake;
        line.mistake = std::move(text);
        return line;
    };
    bool optionsEnded = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The size test lets a lone "-" and an empty argument through as operands. A negative
        // number such as "-5" is read as an option unless it follows "--" or is taken as an
        // option's value.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            line.operands.push_back(argument);
            continue;
        }
        // Splits at the first '=', so "--name=a=b" gives the value "a=b". Without one, find
        // returns npos and substr keeps the whole argument as the name.
        const size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const Option* option = Find(program, name);
        if (option == nullptr)
            return mistake("unknown option " + name);
        ParsedOption parsed{option->name, {}};
        if (option->value == nullptr) {
            if (equals != std::string::npos)
                return mistake(name + " takes no value");
        } else if (equals != std::string::npos) {
            // "--name=" gives an empty value and does not fall back to the next argument.
            parsed.value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, even "--", in step with the skip in
            // the help search above.
            parsed.value = arguments[++i];
        } else {
            return mistake(name + " needs a value (" + option->value + ")");
        }
        line.options.push_back(std::move(parsed));
    }
    if (line.operands.size() < program.minOperands)
        return mistake(program.operands.empty() ? std::string("an operand is missing")
                                                : "missing " + program.operands);
    // The index picks the first operand too many: with a maximum of 1 and operands "a b", the
    // mistake names "b".
    if (line.operands.size() > program.maxOperands)
        return mistake("unexpected argument " + Shown(line.operands[program.maxOperands]));
    return line;
}

ParsedCommandLine ReadCommandLine(const ProgramDescription& program, int argc, char** argv)
{
    // Skips the program name; with argc 0 both ends of the range are argv and the list is empty.
    return ReadCommandLine(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

std::string HelpText(const ProgramDescription& program)
{
    std::string text = Synopsis(program);
    if (!program.about.empty())
        text += program.about + (program.about.back() == '\n' ? "" : "\n");
    std::vector<const Option*> options;
    for (const Option& option : program.options)
        options.push_back(&option);
    options.push_back(&kHelp);
    const auto label = [](const Option& option) {
        return std::string(option.name) + (option.value != nullptr ? std::string(" ") + option.value : "");
    };
    size_t width = 0;
    for (const Option* option : options)
        width = std::max(width, label(*option).size());
    // Caps the label column so that one long label does not push every explanation to the right.
    width = std::min<size_t>(width, 24);
    text += "options:\n";
    // Two spaces before the label and two after it. With width 24 the explanations start after 28
    // characters, and a label of 10 is padded with 16 spaces to reach the same column.
    const std::string indent(2 + width + 2, ' ');
    for (const Option* option : options) {
        std::string name = label(*option);
        // A long option takes its own line, its explanation under it.
        text += "  " + name + (name.size() > width ? "\n" + indent : std::string(width - name.size() + 2, ' '));
        for (const char* c = option->help; *c != '\0'; ++c)
            text += *c == '\n' ? "\n" + indent : std::string(1, *c);
        text += "\n";
    }
    if (!program.notes.empty())
        text += program.notes + (program.notes.back() == '\n' ? "" : "\n");
    return text;
}

std::string MistakeText(const ProgramDescription& program, const std::string& mistake)
{
    return program.program + ": " + mistake + "\n" + Synopsis(program) + "(" + program.program +
           " --help explains each option)\n";
}

int Mistake(const ProgramDescription& program, const std::string& mistake)
{
    std::fputs(MistakeText(program, mistake).c_str(), stderr);
    return program.usageStatus;
}

std::optional<int> Answer(const ProgramDescription& program, const ParsedCommandLine& line)
{
    switch (line.outcome) {
    case ParsedCommandLine::Outcome::Help:
        std::fputs(HelpText(program).c_str(), stdout);
        return 0;
    case ParsedCommandLine::Outcome::Mistake:
        return Mistake(program, line.mistake);
    case ParsedCommandLine::Outcome::Run:
        break;
    }
    // Reached only for Run; an empty result tells the caller to go on, whereas 0 would mean that
    // help was printed.
    return std::nullopt;
}

std::optional<double> Number(const ParsedOption& option, double low, double high, std::string& mistake)
{
    const std::string& text = option.value;
    const char* end = nullptr;
    // Cleared first because a successful conversion need not reset errno, and an older error would
    // make a good value look wrong.
    errno = 0;
    const double value = Platform::ReadCDouble(text.c_str(), &end);
    // The end test refuses trailing text such as "5x". The range is written as a negated
    // conjunction so that NaN, which fails both comparisons, is refused too.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !(value >= low && value <= high)) {
        mistake = option.name + " takes a number from " + NumberText(low) + " to " + NumberText(high) + ", not " +
                  Shown(text);
        return std::nullopt;
    }
    return value;
}

std::optional<long long> WholeNumber(const ParsedOption& option, long long low, long long high, std::string& mistake)
{
    const std::string& text = option.value;
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // A number too large for long long is clamped by strtoll and reported through errno, so it is
    // refused even when high is LLONG_MAX.
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || value < low || value > high) {
        mistake = Format(Format(option.name + " takes a whole number from ", "%lld", low) + " to ", "%lld", high) +
                  ", not " + Shown(text);
        return std::nullopt;
    }
    return value;
}

std::optional<long long> OneOf(const ParsedOption& option, std::span<const long long> allowed, std::string& mistake)
{
    std::string mistakeText;
    // The full range leaves only text that is no long long to be refused here. That message is
    // dropped, because the one built below names the choices.
    const std::optional<long long> value = WholeNumber(option, LLONG_MIN, LLONG_MAX, mistakeText);
    if (value && std::find(allowed.begin(), allowed.end(), *value) != allowed.end())
        return value;
    std::string choices;
    // Joins with commas and a final "or": 1, 2 and 4 read "1, 2 or 4", and a single choice stands
    // alone.
    for (size_t i = 0; i < allowed.size(); ++i)
        choices = Format(choices + (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", "), "%lld", allowed[i]);
    mistake = option.name + " takes " + choices + ", not " + Shown(option.value);
    return std::nullopt;
}

} // namespace Platform::CommandLine
