// Every program of the suite as a user meets its command line: --help
// explains each option and exits 0; an unknown option, and a value an option
// cannot take, exit non-zero and name the offender; a file to read that is not
// a regular file is refused by name at once; a file size limit ends none of
// them. The programs run as built; none of these command lines may start the
// program's real work.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Testing/LimitedProgram.h"

extern char** environ;

namespace {

struct ProgramRun {
    int exitCode = -1; // -1: killed, or it did not end within the limit
    std::string out;
    std::string err;
};

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class ProgramCommandLines : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zq-command-lines-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Runs `program` in the test's own folder (a program that took "--help"
    // for a folder or a file would write there) with its own registry file,
    // and stops it after 20 s: these command lines are answered at once.
    ProgramRun Run(const std::string& program, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::string registry = "ZQ5100_REGISTRY=" + (folder_ / "registry").string();
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string_view(*entry).rfind("ZQ5100_REGISTRY=", 0) != 0)
                environment.push_back(*entry);
        environment.push_back(const_cast<char*>(registry.c_str()));
        environment.push_back(nullptr);

        const std::string out = (folder_ / "out").string(), err = (folder_ / "err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
        posix_spawn_file_actions_destroy(&actions);
        ProgramRun run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return run;
        }
        int status = 0;
        for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == 2000) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ADD_FAILURE() << program << " did not end: it ran instead of answering its command line";
                break;
            }
            ::usleep(10000);
        }
        if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    std::filesystem::path folder_;
};

struct BadLine {
    std::vector<std::string> arguments;
    std::vector<std::string> named; // what the complaint must name
};

struct ProgramCase {
    const char* program;
    std::vector<std::string> options; // every option, each named by --help
    std::vector<BadLine> bad;         // beside --bogus
};

} // namespace

TEST_F(ProgramCommandLines, HelpExplainsEveryOptionAndMistakesNameTheOffender)
{
    const ProgramCase programs[] = {
        {ZQ_ASIO_HOST,
         {"--list", "--rate", "--buffer", "--seconds", "--outputs", "--inputs", "--play", "--record", "--driver",
          "--json", "--quiet", "--trace", "--reset-rounds"},
         {{{"--buffer", "7"}, {"--buffer", "7"}}, {{"--seconds", "0"}, {"--seconds", "0"}}}},
        {ZQ_WAKE_PROBE,
         {"--seconds", "--priority", "--json", "--late-log"},
         {{{"--seconds", "0"}, {"--seconds", "0"}}, {{"--priority", "100"}, {"--priority", "100"}}}},
        {ZQ_JUDGE,
         {"--played-channel", "--channel", "--json"},
         {{{"--channel", "x", "a.wav", "b.wav"}, {"--channel", "x"}}, {{"a.wav"}, {"RECORDED.wav"}}}},
        {ZQ_QUAVIX_INSTALL,
         {"--software-path", "--library", "--panel", "--name"},
         {{{"--software-path"}, {"--software-path"}}, {{"--name", ""}, {"--name"}}}},
        {ZQ_CTL,
         {"--json", "--device", "list", "info", "rates", "buffer-sizes", "clock-sources", "set-rate",
          "set-buffer-size", "peaks", "midi-ports"},
         {{{"--device", "x", "info"}, {"--device", "x"}}, {{"frobnicate"}, {"frobnicate"}}}},
        {ZQ_KS_CLIENT,
         {"--rate", "--seconds"},
         {{{"--seconds", "0"}, {"--seconds", "0"}}, {{"--rate", "96000"}, {"--rate", "96000"}}}},
        {ZQ_DRIVERD,
         {"--socket", "--check", "--loopback"},
         {{{"--socket", ""}, {"--socket"}}, {{"serve"}, {"serve"}}}},
        {ZQ_DRIVER_HOST, {}, {{{"extra"}, {"extra"}}}},
        {ZQ_DESCRIPTORS,
         {"--hex", "--json", "--strings", "--naming", "--no-spy-ports", "--configuration"},
         {{{"--naming", "5", "set.hex"}, {"--naming", "5"}}, {{"--strings"}, {"--strings"}}}},
        {ZQ_RENDER_SCENE, {}, {{{"no-such-folder"}, {"no-such-folder"}}}},
        // The panel's own options are Windows words, explained in its notes; any other argument
        // goes to the running panel.
        {ZQ_PANEL, {}, {{{"--renderer-gdi"}, {"--renderer-gdi"}}}},
    };
    for (const ProgramCase& c : programs) {
        const std::string name = std::filesystem::path(c.program).filename().string();
        SCOPED_TRACE(name);

        const ProgramRun help = Run(c.program, {"--help"});
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_NE(help.out.find("usage: " + name), std::string::npos) << help.out;
        for (const std::string& option : c.options) {
            // Each option on a line of its own, with words after it.
            const size_t at = help.out.find("\n  " + option + " ");
            EXPECT_NE(at, std::string::npos) << option << " is not explained:\n" << help.out;
        }

        std::vector<BadLine> bad = c.bad;
        bad.push_back({{"--bogus"}, {"--bogus"}});
        for (const BadLine& line : bad) {
            SCOPED_TRACE(testing::PrintToString(line.arguments));
            const ProgramRun run = Run(c.program, line.arguments);
            EXPECT_GT(run.exitCode, 0);
            EXPECT_TRUE(run.out.empty()) << run.out;
            for (const std::string& word : line.named)
                EXPECT_NE(run.err.find(word), std::string::npos) << "not named: " << word << "\n" << run.err;
            EXPECT_NE(run.err.find(name + ": "), std::string::npos) << run.err;
        }
    }
    // Nothing was written into the folder the programs ran in.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
        if (entry.path().filename() != "out" && entry.path().filename() != "err")
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
}

// A file a program is to read that is not a regular file is refused by name at once: a FIFO
// nobody writes is not waited on for ever, a folder or a device is not read as one.
TEST_F(ProgramCommandLines, AFileOfAnotherKindIsRefusedByNameWithoutWaitingOnIt)
{
    const std::string fifo = (folder_ / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (folder_ / "folder.wav").string();
    std::filesystem::create_directory(folder);
    for (const auto& [path, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"},
                                     {folder, "a folder"},
                                     {"/dev/null", "a character device"}}) {
        SCOPED_TRACE(path);
        const std::string refused = path + ": " + kind + ", not a regular file\n";
        const struct {
            const char* program;
            std::vector<std::string> arguments;
            std::string said;
        } programs[] = {
            {ZQ_ASIO_HOST, {"--play", path}, "zq5100-asio-host: " + refused},
            {ZQ_JUDGE, {path, path}, "zq5100-judge: " + refused},
            {ZQ_DESCRIPTORS, {path}, "zq5100-descriptors: cannot read " + refused},
        };
        for (const auto& program : programs) {
            SCOPED_TRACE(program.program);
            const ProgramRun run = Run(program.program, program.arguments);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find(program.said), std::string::npos) << run.err;
        }
    }
}

// No program is ended by a file size limit (ulimit -f): each ignores SIGXFSZ, so that a write
// past the limit fails with "File too large" through the program's own error paths. Here its
// help goes to a file that may hold one byte, and each program still ends by its exit.
TEST_F(ProgramCommandLines, NoProgramIsEndedByTheFileSizeLimit)
{
    for (const char* program : {ZQ_ASIO_HOST, ZQ_WAKE_PROBE, ZQ_JUDGE, ZQ_QUAVIX_INSTALL, ZQ_CTL, ZQ_KS_CLIENT,
                                ZQ_DRIVERD, ZQ_DRIVER_HOST, ZQ_DESCRIPTORS, ZQ_RENDER_SCENE, ZQ_PANEL}) {
        const Platform::Testing::ProgramOutcome outcome = Platform::Testing::RunLimitedProgram(
            {program, "--help"}, {{RLIMIT_FSIZE, 1}}, (folder_ / "out").string(), std::chrono::seconds(20));
        EXPECT_TRUE(outcome.exited) << program << ": " << Platform::Testing::Describe(outcome);
    }
}
