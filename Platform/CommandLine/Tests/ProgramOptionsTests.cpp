// The option table: reading a command line, the help it writes, and the
// mistakes it names.
#include <gtest/gtest.h>

#include "Platform/CommandLine/ProgramOptions.h"

namespace {

using namespace Platform::CommandLine;

// The three rows cover the shapes a table can hold: an option with a value, a flag whose value
// word is null, and an option too long for the help column whose text spans two lines. The tests
// below compare against these exact words, so changing a row changes the expected usage line, help
// lines and mistakes.
constexpr Option kOptions[] = {
    {"--rate", "HZ", "the sample rate"},
    {"--json", nullptr, "the report as JSON"},
    {"--a-very-long-option-name", "VALUE", "first line\nsecond line"},
};

// By default an operand is optional and at most one is taken; tests pass other bounds where the
// count of operands matters.
ProgramDescription Program(size_t minOperands = 0, size_t maxOperands = 1)
{
    ProgramDescription program{"zq-test", "[FILE]", "Does a test.", kOptions, "exit status: 0 done"};
    program.minOperands = minOperands;
    program.maxOperands = maxOperands;
    return program;
}

} // namespace

TEST(ProgramOptions, ReadsOptionsValuesAndOperands)
{
    // The operand stands between options on purpose: options are still read after it. The long
    // option carries its value after an equals sign, and only the first one splits, so the value
    // is x=y.
    const ParsedCommandLine line =
        ReadCommandLine(Program(), {"--rate", "48000", "in.hex", "--json", "--a-very-long-option-name=x=y"});
    ASSERT_EQ(line.outcome, ParsedCommandLine::Outcome::Run) << line.mistake;
    // The size must be asserted before the entries are indexed, since reading past the end of the
    // vector is undefined.
    ASSERT_EQ(line.options.size(), 3u);
    EXPECT_EQ(line.options[0].name, "--rate");
    EXPECT_EQ(line.options[0].value, "48000");
    EXPECT_EQ(line.options[1].name, "--json");
    EXPECT_EQ(line.options[2].value, "x=y");
    EXPECT_EQ(line.operands, std::vector<std::string>{"in.hex"});

    // "--" ends the options; a lone "-" is an operand.
    EXPECT_EQ(ReadCommandLine(Program(0, 2), {"--", "--json"}).operands, std::vector<std::string>{"--json"});
    EXPECT_EQ(ReadCommandLine(Program(), {"-"}).operands, std::vector<std::string>{"-"});
}

TEST(ProgramOptions, MistakesNameTheOffender)
{
    // Only the lower operand bound varies. The upper one stays 1, so in the case of a and b, a
    // fills the single place and b is the one named.
    struct Case {
        std::vector<std::string> arguments;
        size_t minOperands;
        const char* mistake;
    };
    const Case cases[] = {
        {{"--bogus"}, 0, "unknown option --bogus"},
        {{"--bogus=1"}, 0, "unknown option --bogus"},
        {{"-x"}, 0, "unknown option -x"},
        {{"--rate"}, 0, "--rate needs a value (HZ)"},
        {{"--json=yes"}, 0, "--json takes no value"},
        {{"a", "b"}, 0, "unexpected argument b"},
        {{}, 1, "missing [FILE]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mistake);
        const ParsedCommandLine line = ReadCommandLine(Program(c.minOperands), c.arguments);
        EXPECT_EQ(line.outcome, ParsedCommandLine::Outcome::Mistake);
        // The whole text is compared, so --bogus=1 must be reported as --bogus without its value.
        EXPECT_EQ(line.mistake, c.mistake);
    }
    // Help is answered even beside a mistake; after "--" it is an operand.
    EXPECT_EQ(ReadCommandLine(Program(), {"--bogus", "-h"}).outcome, ParsedCommandLine::Outcome::Help);
    // Here --help counts as the one operand allowed, which is why the outcome is Run and not a
    // mistake.
    EXPECT_EQ(ReadCommandLine(Program(), {"--", "--help"}).outcome, ParsedCommandLine::Outcome::Run);
    // An option's value is its value, whatever it reads like: a file may be named "-h".
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--a-very-long-option-name", "-h"}, {"--a-very-long-option-name", "--help"}}) {
        const ParsedCommandLine valued = ReadCommandLine(Program(), arguments);
        ASSERT_EQ(valued.outcome, ParsedCommandLine::Outcome::Run) << arguments[1];
        ASSERT_EQ(valued.options.size(), 1u);
        EXPECT_EQ(valued.options[0].value, arguments[1]);
    }
    // The counterpart of the loop above: --json takes no value, so the -h after it is not consumed
    // and still asks for help.
    EXPECT_EQ(ReadCommandLine(Program(), {"--json", "-h"}).outcome, ParsedCommandLine::Outcome::Help);
}

TEST(ProgramOptions, ValuesOutsideWhatAnOptionTakes)
{
    std::string mistake;
    // An optional equals a plain value only when it holds one, so these three checks also fail if
    // the value is refused.
    EXPECT_EQ(Number({"--seconds", "0.5"}, 0.1, 60, mistake), 0.5);
    EXPECT_EQ(WholeNumber({"--buffer", "64"}, 16, 8192, mistake), 64);
    constexpr long long rates[] = {44100, 48000};
    EXPECT_EQ(OneOf({"--rate", "44100"}, rates, mistake), 44100);

    // Each value is refused, and the mistake names the option, what it takes and the value.
    struct Case {
        // Each lambda reduces its reader's result to whether a value was accepted, so one table
        // can hold calls to all three readers.
        std::function<bool(std::string&)> read;
        const char* mistake;
    };
    const Case cases[] = {
        {[](std::string& m) { return Number({"--seconds", "0"}, 0.1, 60, m).has_value(); },
         "--seconds takes a number from 0.1 to 60, not 0"},
        {[](std::string& m) { return Number({"--seconds", "2x"}, 0.1, 60, m).has_value(); },
         "--seconds takes a number from 0.1 to 60, not 2x"},
        {[](std::string& m) { return WholeNumber({"--buffer", "7"}, 16, 8192, m).has_value(); },
         "--buffer takes a whole number from 16 to 8192, not 7"},
        {[](std::string& m) { return WholeNumber({"--buffer", "64.5"}, 16, 8192, m).has_value(); },
         "--buffer takes a whole number from 16 to 8192, not 64.5"},
        {[](std::string& m) { return WholeNumber({"--buffer", ""}, 16, 8192, m).has_value(); },
         "--buffer takes a whole number from 16 to 8192, not \"\""},
        {[&](std::string& m) { return OneOf({"--rate", "96000"}, rates, m).has_value(); },
         "--rate takes 44100 or 48000, not 96000"},
    };
    for (const Case& c : cases) {
        // A fresh string for each case keeps the text of an earlier refusal from passing for this
        // one.
        std::string said;
        EXPECT_FALSE(c.read(said)) << c.mistake;
        EXPECT_EQ(said, c.mistake);
    }
}

TEST(ProgramOptions, HelpExplainsEveryOption)
{
    const std::string help = HelpText(Program());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Options appear in table order, followed by --help, which the table does not contain, and
    // then the operands.
    EXPECT_EQ(help.rfind("usage: zq-test [--rate HZ] [--json] [--a-very-long-option-name VALUE] [--help] [FILE]\n"
                         "Does a test.\noptions:\n",
                         0),
              0u)
        << help;
    // Explanations start after 28 characters: two spaces, the 9 of --rate HZ and 17 of padding.
    // The long option with its value word takes 31 after the indent, so it cannot share a line
    // with its text.
    EXPECT_NE(help.find("  --rate HZ                 the sample rate\n"), std::string::npos) << help;
    EXPECT_NE(help.find("  --help                    this text\n"), std::string::npos) << help;
    // A name longer than the column gets its own line; continuation lines are indented.
    EXPECT_NE(help.find("  --a-very-long-option-name VALUE\n                            first line\n"
                        "                            second line\n"),
              std::string::npos)
        << help;
    // The closing text is 19 characters and the description gives it without a newline; the
    // twentieth is the line end that the help adds.
    EXPECT_EQ(help.substr(help.size() - 20), "exit status: 0 done\n");
}
