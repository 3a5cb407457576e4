#include "Platform/Win32/Process/ProcessStart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Platform/Testing/ThreadLimit.h"
#include "Platform/Win32/Handles/Handle.h"

namespace {

namespace fs = std::filesystem;

// A folder with a space in its name holding a script that writes its
// arguments, one per line, into a pipe the test reads (no waiting on time).
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("zq process " + std::to_string(getpid()));
        fs::create_directories(folder);
        pipe = folder / "answers";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        program = folder / "Control Panel.sh";
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << pipe.string()
                               << "'\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string ReadAnswers()
    {
        std::ifstream in(pipe);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path folder;
    fs::path pipe;
    fs::path program;
};

TEST_F(ProgramFolder, ArgumentsReachTheProgramAsGivenWithoutAShell)
{
    // The program's path has a space and uses Windows separators; the
    // arguments hold characters a shell would act on.
    std::string windowsPath = program.string();
    for (char& c : windowsPath)
        c = c == '/' ? '\\' : c;
    pid_t pid = 0;
    ASSERT_TRUE(Platform::Win32::StartProgram(windowsPath, {"a b", "$(touch nope); x", "'\""}, &pid));
    EXPECT_GT(pid, 0);
    EXPECT_EQ(ReadAnswers(), "a b\n$(touch nope); x\n'\"\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "nope"));
}

// Twin folders, one whose name holds a "\\" and one the character that carries a user's "\\"
// (U+F05C), each with a program of its own: the path (its "\\" separating folders, its other bytes
// the name's) starts the program of the folder it names, and the twin's never.
TEST_F(ProgramFolder, TheProgramStartedIsTheOneOfTheFolderNamed)
{
    const std::string twins[] = {"x\\y", "x\xef\x81\x9cy", "x\xef\x80\x80y", "x\xdcy"};
    for (size_t i = 0; i < std::size(twins); ++i) {
        fs::create_directories(folder / twins[i]);
        std::ofstream(folder / twins[i] / "panel") << "#!/bin/sh\nexit " << 10 + i << "\n";
        fs::permissions(folder / twins[i] / "panel", fs::perms::owner_all);
    }
    for (size_t i = 1; i < std::size(twins); ++i) {
        DWORD code = 0;
        ASSERT_TRUE(Platform::Win32::RunProgram(folder.string() + "\\" + twins[i] + "\\panel", {},
                                                std::chrono::seconds(60), &code))
            << i;
        EXPECT_EQ(code, 10 + i) << i;
    }
    // A "\\" of the narrow path separates: x/y, which is not there, and never x\y.
    DWORD code = 0;
    EXPECT_FALSE(Platform::Win32::RunProgram((folder / twins[0] / "panel").string(), {}, std::chrono::seconds(60), &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProgramFolder, AMissingProgramIsReportedAndNothingStarts)
{
    EXPECT_FALSE(Platform::Win32::StartProgram((folder / "missing").string(), {}, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// The program's exit is collected on a thread of the layer's, started before the program: when
// the system has room for one of the two only (the limit on the user's processes counts both), the
// thread takes it and the program does not start, instead of running on with nobody to reap it.
TEST_F(ProgramFolder, WithRoomForOneMoreTaskOnlyNothingStartsAndNothingEnds)
{
    if (!Platform::Testing::CanLimitThreads())
        GTEST_SKIP() << "needs root to run as a user of its own with no thread to spare";
    const uid_t user = Platform::Testing::UserOfItsOwn();
    ASSERT_EQ(::chown(folder.c_str(), user, user), 0);
    const fs::path made = folder / "made";
    EXPECT_EXIT(
        {
            ::alarm(60);
            if (!Platform::Testing::LimitThreads(user, 2))
                ::_exit(10);
            DWORD code = 0;
            if (Platform::Win32::RunProgram("/bin/touch", {made.string()}, std::chrono::seconds(20), &code) ||
                GetLastError() != static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES))
                ::_exit(11);
            if (!Platform::Testing::GiveThreadsBack())
                ::_exit(12);
            ::_exit(Platform::Win32::RunProgram("/bin/touch", {made.string()}, std::chrono::seconds(20), &code) &&
                            code == 0
                        ? 0
                        : 13);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(fs::exists(made)) << "started once there was room";
}

} // namespace

namespace {

TEST(RunProgramTest, ExitCodesAndStillRunning)
{
    struct Case {
        const char* script;
        DWORD exitCode;
    };
    const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
    for (const Case& c : cases) {
        DWORD code = 12345;
        ASSERT_TRUE(Platform::Win32::RunProgram("/bin/sh", {"-c", c.script}, std::chrono::seconds(20), &code));
        EXPECT_EQ(code, c.exitCode) << c.script;
    }
    DWORD code = 0;
    // Its output closed, so the test's runner does not wait for it either.
    ASSERT_TRUE(Platform::Win32::RunProgram("/bin/sh", {"-c", "exec sleep 1 >/dev/null 2>&1"},
                                            std::chrono::milliseconds(20), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_FALSE(Platform::Win32::RunProgram("/no/such/program", {}, std::chrono::seconds(1), &code));
}

} // namespace
