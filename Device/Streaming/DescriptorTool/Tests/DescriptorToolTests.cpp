// Reading descriptor files and describing what the driver makes of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Device/Streaming/DescriptorTool/ConfigurationJson.h"
#include "Device/Streaming/DescriptorTool/DescriptorFile.h"
#include "Platform/Kernel/Kernel.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& name) { return std::string(ZQ_FIXTURE_DIR) + "/" + name; }

// A file that cannot be read counts as empty text, which parses to no bytes without an error, so a
// missing fixture shows only in the caller's own checks. A bad token fails the expectation here,
// and the test goes on with no bytes.
Bytes LoadHex(const std::string& path)
{
    std::string error;
    const auto bytes = ParseHexBytes(ReadTextFile(path).value_or(""), error);
    EXPECT_TRUE(bytes) << error;
    return bytes.value_or(Bytes{});
}

// Filled by DescribesTheProductSet and not cleared afterwards, so a later test in the same process
// that passes Fetch sees whatever is left in it.
std::map<UCHAR, std::u16string> gStrings;

// The context pointer is unused because the table is global. An index without an entry gives an
// empty vector, which stands for a string the device does not have.
std::vector<uint8_t> Fetch(void*, UCHAR index)
{
    const auto found = gStrings.find(index);
    return found == gStrings.end() ? std::vector<uint8_t>{} : MakeStringDescriptor(found->second);
}

} // namespace

TEST(DescriptorFile, HexTextAsItIsPublished)
{
    struct Case {
        const char* text;
        std::optional<Bytes> bytes;
        const char* error;
    };
    const Case cases[] = {
        {"12 01 00 02", Bytes{0x12, 0x01, 0x00, 0x02}, nullptr},
        {"0x12, 0X01,0x0a\n", Bytes{0x12, 0x01, 0x0A}, nullptr},
        {"# a comment 12\n12 # trailing 34\r\n 56", Bytes{0x12, 0x56}, nullptr},
        {"12010002 A", Bytes{0x12, 0x01, 0x00, 0x02, 0x0A}, nullptr},
        {"", Bytes{}, nullptr},
        {"12 zz", std::nullopt, "line 1: \"zz\" is not a hex byte"},
        {"12\n\n123", std::nullopt, "line 3: \"123\" is not a hex byte"},
        {"0x", std::nullopt, "line 1"},
        // Terminal control sequences in a bad token are shown as escapes.
        {"12 zz\x1b[2J\"\\\x7f", std::nullopt, "line 1: \"zz\\x1b[2J\\\"\\\\\\x7f\" is not a hex byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_EQ(ParseHexBytes(c.text, error), c.bytes);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(DescriptorFile, ABadTokenIsQuotedByAShortPrefix)
{
    std::string error;
    EXPECT_FALSE(ParseHexBytes("00\n" + std::string(200000, 'g') + " 00", error));
    EXPECT_EQ(error, "line 2: \"gggggggggggggggg\" (200000 characters in all) is not a hex byte");
}

TEST(DescriptorFile, SplitsTheDeviceDescriptorAndEachConfiguration)
{
    const Bytes product = LoadHex(Fixture("zq5100-uac1.hex"));
    const Bytes dac = LoadHex(Fixture("render-feedback.hex"));
    Bytes two = product;
    // The first 18 bytes are the second fixture's own device descriptor. Skipping them leaves one
    // device descriptor followed by two configurations.
    two.insert(two.end(), dac.begin() + 18, dac.end());

    DescriptorSet set = SplitDescriptorSet(two);
    EXPECT_TRUE(set.Problems.empty());
    ASSERT_EQ(set.Configurations.size(), 2u);
    EXPECT_EQ(set.Configurations[0].size(), 292u);
    EXPECT_EQ(set.Configurations[1].size(), 115u);
    // The device declares one configuration: the driver takes that one.
    EXPECT_EQ(DriverConfigurationIndex(set), 0u);
    // Byte 17 of a device descriptor is bNumConfigurations. A count of 2 selects index 1, and a
    // count of 4 with two blocks present still selects index 1, the last one there is.
    set.Device[17] = 2;
    EXPECT_EQ(DriverConfigurationIndex(set), 1u);
    set.Device[17] = 4;
    EXPECT_EQ(DriverConfigurationIndex(set), 1u);

    // A wTotalLength that overruns the input, or is too small to step over, takes the rest.
    Bytes lying = two;
    // The first configuration starts at offset 18 and keeps wTotalLength in its bytes 2 and 3, low
    // byte first. 0xFFFF is far more than the 407 bytes that follow the device descriptor (292 +
    // 115), so one block takes them all.
    lying[18 + 2] = 0xFF;
    lying[18 + 3] = 0xFF;
    EXPECT_EQ(SplitDescriptorSet(lying).Configurations.size(), 1u);
    // A length of 3 is shorter than the 9-byte configuration header itself, so stepping by it
    // would land inside the header.
    lying[18 + 2] = 3;
    lying[18 + 3] = 0;
    EXPECT_EQ(SplitDescriptorSet(lying).Configurations[0].size(), two.size() - 18);

    // Ten bytes are not a whole device descriptor, and 18 bytes are one with no configuration
    // behind it. Both have to be reported as problems.
    EXPECT_FALSE(SplitDescriptorSet(Bytes(product.begin(), product.begin() + 10)).Problems.empty());
    EXPECT_FALSE(SplitDescriptorSet(Bytes(product.begin(), product.begin() + 18)).Problems.empty());

    // USB numbers configurations with one byte: 255 is the most a device can have.
    for (const size_t count : {size_t{255}, size_t{256}}) {
        // Each configuration added here is a bare 9-byte header whose wTotalLength is 9, so the
        // splitter moves on exactly one header at a time.
        Bytes many(product.begin(), product.begin() + 18);
        for (size_t i = 0; i < count; ++i)
            many.insert(many.end(), {9, 2, 9, 0, 0, 1, 0, 0x80, 50});
        const DescriptorSet split = SplitDescriptorSet(many);
        EXPECT_EQ(split.Configurations.size(), 255u);
        // No problem is expected for 255 and one for 256. The assertion stops the test before
        // Problems[0] is read from an empty list.
        ASSERT_EQ(split.Problems.size(), count - 255) << count;
        if (count == 256) {
            EXPECT_EQ(split.Problems[0],
                      "the input holds 256 configurations, more than the 255 USB allows; those after the 255th are ignored");
        }
    }
}

TEST(DescriptorFile, StringTables)
{
    std::string error;
    // One text covers a comment, a tab as separator, CR LF, a blank line, a leading space and an
    // index without text. That last one must be present as an empty string, not missing.
    const auto table = ParseStringTable("# strings\n1 Kavro DJ\n2\tZQ5100\r\n\n 255 \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB9\n3\n", error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->at(1), u"Kavro DJ");
    EXPECT_EQ(table->at(2), u"ZQ5100");
    EXPECT_EQ(table->at(255), u"\u00E9t\u00E9 \U0001F3B9");
    EXPECT_EQ(table->at(3), u"");
    for (const char* bad : {"0 zero", "256 big", "x text", "12x text"}) {
        EXPECT_FALSE(ParseStringTable(bad, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos);
    }
    // Each byte that is not valid UTF-8 becomes its own U+FFFD, so the overlong sequence E0 80 80
    // gives three. The literal is split because "b" would otherwise be read as another hex digit
    // of \xFF.
    EXPECT_EQ(WidenUtf8("a\xFF" "b\xE0\x80\x80"), u"a\uFFFDb\uFFFD\uFFFD\uFFFD");

    // bLength is one byte and the text is UTF-16 behind a 2-byte header, so 126 characters fit: 2
    // + 126 * 2 = 254. The other 74 of the 200 are cut. Type 3 marks a string descriptor.
    const Bytes descriptor = MakeStringDescriptor(std::u16string(200, u'x'));
    EXPECT_EQ(descriptor.size(), 254u);
    EXPECT_EQ(descriptor[0], 254);
    EXPECT_EQ(descriptor[1], 3);
}

TEST(DescriptorFile, TerminalTextEscapesWhatWouldSteerTheTerminal)
{
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"USB\\VID_2B7A\tZQ5100\n", "USB\\VID_2B7A\tZQ5100\n"},           // backslashes, tab, line feed stay
        {"\x1b]0;owned\x07\x1b[2J\x7f", "\\x1b]0;owned\\x07\\x1b[2J\\x7f"}, // C0 controls and DEL
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB9", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB9"},   // UTF-8 text stays
        {"a\xC2\x9B" "2J", "a\\xc2\\x9b2J"},                           // a C1 control (CSI) in UTF-8
        {"\xFF\xC3(\xE0\x80\x80\xED\xA0\x80\xF0\x9F\x8E", "\\xff\\xc3(\\xe0\\x80\\x80\\xed\\xa0\\x80\\xf0\\x9f\\x8e"},
    };
    // In the last case a stray byte, a lead byte without its continuation, an overlong form, a
    // surrogate and a cut sequence are each escaped byte by byte, while the "(" between them
    // stays.
    for (const Case& c : cases)
        EXPECT_EQ(TerminalText(c.text), c.shown) << c.shown;
}

TEST(ConfigurationJson, DescribesTheProductSet)
{
    const DescriptorSet set = SplitDescriptorSet(LoadHex(Fixture("zq5100-uac1.hex")));
    std::string error;
    // value() throws when the table does not parse, which ends the test here instead of comparing
    // against missing names.
    gStrings = ParseStringTable(ReadTextFile(Fixture("zq5100-uac1.strings")).value_or(""), error).value();
    DriverConfig config;
    // 2 and true are the port naming and spy port values the tool uses when no option changes
    // them, and the ones AudioDevice passes as well.
    config.Initialize(set.Device, set.Configurations.at(0), Fetch, nullptr, 2, true, 0, nullptr);
    const auto json = DescribeDriverConfiguration(config);

    EXPECT_TRUE(json["valid"]);
    EXPECT_EQ(json["device"]["hardwareId"], "USB\\VID_2B7A&PID_8001");
    EXPECT_EQ(json["device"]["product"], "ZQ5100");
    ASSERT_EQ(json["audioConfigurations"].size(), 1u);
    const auto& audio = json["audioConfigurations"][0];
    EXPECT_EQ(audio["render"]["channels"], 4);
    EXPECT_EQ(audio["render"]["interface"], 1);
    EXPECT_EQ(audio["render"]["format"], "SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN");
    EXPECT_EQ(audio["render"]["formatId"], "0x80000002");
    EXPECT_EQ(audio["render"]["feedbackEndpoint"], false);
    EXPECT_EQ(audio["capture"]["channelNames"][3], "Channel 4");
    EXPECT_EQ(audio["rates"][1]["rate"], 48000);
    // 48000 Hz is 48 frames a millisecond, and 50 is that plus 2, the same figure
    // AudioDevice::GetLatencies falls back to.
    EXPECT_EQ(audio["rates"][1]["maxPacketFrames"], 50);
    EXPECT_EQ(audio["rates"][1]["minBufferFrames"], 16);
    EXPECT_EQ(json["sampleRates"], nlohmann::ordered_json({44100, 48000}));
    EXPECT_EQ(json["midi"]["renderPorts"][0]["name"], "ZQ5100 Port 1");
    EXPECT_EQ(json["midi"]["capturePorts"][1]["groupId"], -201);
    EXPECT_TRUE(json["errors"].empty());
}

TEST(ConfigurationJson, ReportsWhatIsWrongWithASet)
{
    Bytes truncated = LoadHex(Fixture("zq5100-uac1.hex"));
    // Keeps the device descriptor and 40 bytes of the configuration, whose header still claims
    // 292.
    truncated.resize(18 + 40);
    const DescriptorSet set = SplitDescriptorSet(truncated);
    DriverConfig config;
    // Has to exist before Initialize runs, since it collects the parser's debug lines during its
    // lifetime.
    Platform::Kernel::DebugLogCapture quiet;
    config.Initialize(set.Device, set.Configurations.at(0), Fetch, nullptr, 2, true, 0, nullptr);
    const auto json = DescribeDriverConfiguration(config);
    EXPECT_TRUE(json["audioConfigurations"].empty());
    // The assertion guards the next line: indexing a const JSON array past its end is undefined.
    ASSERT_FALSE(json["errors"].empty());
    EXPECT_NE(json["errors"][0].get<std::string>().find("wTotalLength is 292 but only 40 bytes"), std::string::npos);
}

TEST(DescriptorFile, FuzzSeedsAreTheFixtureSets)
{
    // The binary seeds and the hex fixtures hold the same sets, so a change to one fixture needs
    // the same change in its seed.
    for (const char* name : {"zq5100-uac1", "uac2-hs", "midi-only", "render-feedback"}) {
        SCOPED_TRACE(name);
        const auto seed = ReadBinaryFile(std::string(ZQ_SEED_DIR) + "/" + name + ".bin");
        ASSERT_TRUE(seed);
        EXPECT_EQ(*seed, LoadHex(Fixture(std::string(name) + ".hex")));
    }
}

namespace {

struct ProgramRun {
    // Stays -1 when the pipe or the spawn fails or a signal ends the tool, so it matches none of
    // the exit statuses the tests expect.
    int exitCode = -1;
    std::string errors; // what it wrote on stderr
};

// Runs the tool with `args`, its standard output going to `output` (by default discarded).
ProgramRun RunTool(const std::vector<std::string>& args, const std::string& output = "/dev/null")
{
    // The entries point into `args` and the program path, which outlive the spawn. The casts only
    // fit the signature of posix_spawn, which does not change the strings.
    std::vector<char*> argv{const_cast<char*>(ZQ_DESCRIPTOR_TOOL)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int errors[2];
    if (::pipe(errors) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC lets a test reuse one output file in a loop without finding text from the round
    // before.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, errors[0]);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, ZQ_DESCRIPTOR_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errors[1]);
    ProgramRun run;
    char buffer[4096];
    // End of file comes once no write end is open, which is why the parent closes its own copy
    // first. Reading before waitpid keeps a tool that fills the pipe from blocking forever.
    for (ssize_t n; (n = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<size_t>(n));
    ::close(errors[0]);
    int status = 0;
    // The spawn result is tested first: waitpid with a pid of -1 would wait for any child.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

// Gives each test a fresh folder, so an out.txt written by one test cannot be read by another.
class DescriptorToolProgram : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs a string it may change.
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-descriptors-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string Write(const std::string& name, const std::string& content)
    {
        const auto path = folder / name;
        // Binary mode keeps line feeds and zero bytes as given. The unnamed stream closes at the
        // end of the statement, so the content is in the file before the tool opens it.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    std::filesystem::path folder;
};

} // namespace

TEST_F(DescriptorToolProgram, FileErrorsSayWhyAndOversizedInputIsRefused)
{
    const std::string dir = folder.string();
    const std::string product = Fixture("zq5100-uac1.hex");
    // One byte more than the limit. The bytes are computed from their index, so the file is the
    // same in each run.
    std::string random(kMaxDescriptorSetSize + 1, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string minimal(18, '\0');
    minimal[0] = 18;
    minimal[1] = 1;
    // The explicit length of 9 is needed because the literal contains zero bytes. The result is 18
    // + 300 * 9 = 2718 bytes, well within the size limit, so the configuration count alone causes
    // the problem.
    for (int i = 0; i < 300; ++i)
        minimal += std::string("\x09\x02\x09\x00\x00\x01\x00\x80\x32", 9);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Status 1 stands for input that is refused and 2 for a set that was read but has problems.
    // The hex case has 2097154 digits, that is 1048577 bytes, one too many, while its text is
    // still under the larger limit for hex text.
    const std::vector<Case> cases = {
        {"folder as the input", {dir}, 1, "cannot read " + dir + ": a folder, not a regular file"},
        {"folder as the strings", {"--hex", "--strings", dir, product}, 1,
         "cannot read " + dir + ": a folder, not a regular file"},
        {"missing input", {dir + "/none"}, 1, "cannot read " + dir + "/none: No such file or directory"},
        {"random bytes past the limit", {Write("random.bin", random)}, 1, "larger than 1048576 bytes"},
        {"hex bytes past the limit", {"--hex", Write("big.hex", std::string(2 * kMaxDescriptorSetSize + 2, '0'))}, 1,
         "holds more than 1048576 bytes"},
        {"more configurations than USB allows", {Write("minimal.bin", minimal)}, 2,
         "error: the input holds 300 configurations, more than the 255 USB allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramRun run = RunTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
    }
}

TEST_F(DescriptorToolProgram, ABadHexTokenReachesTheTerminalShortAndEscaped)
{
    // The control sequence is 10 characters, so the 16 quoted ones end with six of the letter q,
    // and the total is 10 + 1048576 = 1048586.
    const std::string token = "\x1b]0;owned\x07" + std::string(1 << 20, 'q');
    const ProgramRun run = RunTool({"--hex", Write("bad.hex", "12 01\n" + token + "\n")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_LT(run.errors.size(), 200u) << run.errors.size();
    EXPECT_NE(run.errors.find("line 2: \"\\x1b]0;owned\\x07qqqqqq\" (1048586 characters in all)"), std::string::npos)
        << run.errors;
    EXPECT_TRUE(std::none_of(run.errors.begin(), run.errors.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }));
}

// Names from the strings file reach the dump, the JSON and the port names:
// none of their control bytes reaches the terminal as it is.
TEST_F(DescriptorToolProgram, NamesFromTheStringsFileReachTheTerminalEscaped)
{
    // The last literal is split so that the "1" is not taken as a further hex digit of \x9b.
    const std::string strings = Write("hostile.strings", "1 Kavro\x1b]0;owned\x07 DJ\n2 ZQ\x1b[2J5100\xc2\x9b" "1m\n");
    // C0 controls but the line feed, DEL, and C1 controls in UTF-8.
    const auto controls = [](const std::string& text) {
        size_t found = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto u = static_cast<unsigned char>(text[i]);
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            // U+0080 to U+009F are encoded as C2 followed by 80 to 9F, so such a pair counts once,
            // at its first byte.
            found += (u < 0x20 && u != '\n') || u == 0x7F || (u == 0xC2 && next >= 0x80 && next <= 0x9F);
        }
        return found;
    };
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        std::vector<std::string> args{"--hex", "--strings", strings, Fixture("zq5100-uac1.hex")};
        if (json)
            args.insert(args.begin(), "--json");
        const std::string output = (folder / "out.txt").string();
        const ProgramRun run = RunTool(args, output);
        const std::string printed = ReadTextFile(output).value_or("");
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_EQ(controls(printed), 0u);
        EXPECT_EQ(controls(run.errors), 0u);
        // With --json the dump moves to stderr, so the escaped names are looked for there.
        const std::string& dump = json ? run.errors : printed;
        EXPECT_NE(dump.find("Kavro\\x1b]0;owned\\x07 DJ"), std::string::npos) << dump;
        EXPECT_NE(dump.find("ZQ\\x1b[2J5100\\xc2\\x9b1m"), std::string::npos) << dump;
        if (json) {
            EXPECT_NE(printed.find("ZQ\\u001b[2J5100\\u009b1m"), std::string::npos) << printed;
        }
    }
}

// A MIDI streaming header that claims far more than the configuration holds is
// a problem of the set, whether or not the audio control header lists its
// interface (a combined device of class 1 may list only its streaming pair).
TEST_F(DescriptorToolProgram, AMidiHeaderRunningPastTheConfigurationIsAProblem)
{
    const std::string past = std::string(ZQ_TOOL_FIXTURE_DIR) + "/midi-header-past-end.hex";
    const ProgramRun run = RunTool({"--hex", past});
    EXPECT_EQ(run.exitCode, 2);
    // 65535 - 65445 = 90 is the number of bytes from the start of that header to the end of the
    // block.
    EXPECT_NE(run.errors.find("error: the MIDI streaming header (descriptor 21) has wTotalLength 65535, running 65445 "
                              "bytes past the end of the configuration block"),
              std::string::npos)
        << run.errors;
}

// Each problem of a set is told once, as an error on stderr, and not again
// by the parser's lines in the dump on stdout.
TEST_F(DescriptorToolProgram, EachProblemIsToldOnce)
{
    const std::string truncated = std::string(ZQ_TOOL_FIXTURE_DIR) + "/truncated.hex";
    const std::string past = std::string(ZQ_TOOL_FIXTURE_DIR) + "/midi-header-past-end.hex";
    const auto count = [](const std::string& text, const std::string& what) {
        size_t found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    };
    struct Case {
        std::string file;
        std::string problem;
    };
    for (const Case& c : {Case{truncated, "wTotalLength is 292 but only 40 bytes were given"},
                          Case{past, "has wTotalLength 65535, running 65445 bytes past the end"}}) {
        SCOPED_TRACE(c.file);
        const std::string output = (folder / "out.txt").string();
        const ProgramRun run = RunTool({"--hex", c.file}, output);
        EXPECT_EQ(run.exitCode, 2);
        const std::string printed = ReadTextFile(output).value_or("");
        // Both streams are joined before counting, so a repeat in either one would give 2.
        EXPECT_EQ(count(printed + run.errors, c.problem), 1u) << printed << run.errors;
    }
}

// Hex text read as raw bytes makes a set of nonsense: the tool says to read
// it with --hex, and nothing else (the nonsense's problems and dump would
// bury the hint). Raw bytes with problems of their own get no such hint.
TEST_F(DescriptorToolProgram, HexTextWithoutHexIsToldToUseIt)
{
    const std::string text = Fixture("zq5100-uac1.hex");
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        const std::string output = (folder / "out.txt").string();
        const ProgramRun asRaw = json ? RunTool({"--json", text}, output) : RunTool({text}, output);
        EXPECT_EQ(asRaw.exitCode, 2);
        EXPECT_EQ(asRaw.errors, "zq5100-descriptors: " + text + " holds hex text: read it with --hex\n");
        // The "?" tells a file that could not be read from one that is empty.
        EXPECT_EQ(ReadTextFile(output).value_or("?"), "");
    }

    // These bytes do not parse as hex text, so the tool must report the real problem and leave the
    // hint out.
    const Bytes bytes = LoadHex(std::string(ZQ_TOOL_FIXTURE_DIR) + "/truncated.hex");
    const ProgramRun raw = RunTool({Write("truncated.bin", std::string(bytes.begin(), bytes.end()))});
    EXPECT_EQ(raw.exitCode, 2);
    EXPECT_NE(raw.errors.find("wTotalLength is 292"), std::string::npos) << raw.errors;
    EXPECT_EQ(raw.errors.find("--hex"), std::string::npos) << raw.errors;

    const ProgramRun sound = RunTool({"--hex", text});
    EXPECT_EQ(sound.exitCode, 0) << sound.errors;
    EXPECT_EQ(sound.errors.find("--hex"), std::string::npos) << sound.errors;
}
