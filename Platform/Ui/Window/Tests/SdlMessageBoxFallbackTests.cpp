// A message box that cannot be shown while the program goes on, on a virtual X server of the
// test's own: here the program finds no font to draw its box with (fontconfig reads its
// configuration once a process, so these tests are a program of their own). The desktop's
// question (zenity, with the fonts of the desktop) asks instead, and the button a person clicks
// there is the answer; where nothing can ask, the answer keeps every edit and every file (Cancel,
// else No) and stderr says so. Never "No" to "Save Changes" unasked.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/SdlWindowSystem.h"
#include "Platform/Ui/Window/TerminationSignals.h"
#include "Platform/Ui/Window/Tests/BoxPerson.h"
#include "Platform/Ui/Window/VirtualXServer.h"
#include "Platform/Win32/Process/ProcessStart.h"

// SDL's video opens a D-Bus connection whose library keeps a buffer for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

using namespace Platform::Ui;

namespace {

// Ends the zenity processes that the test process started (its question nobody could answer).
void EndZenityOf(pid_t parent)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        const std::string command = line.substr(open + 1, close - open - 1);
        const pid_t ppid = static_cast<pid_t>(std::atol(line.c_str() + close + 4));
        if (ppid == parent && command == "zenity")
            kill(static_cast<pid_t>(std::atol(name.c_str())), SIGTERM);
    }
}

class BoxWithoutFonts : public testing::Test {
protected:
    void SetUp() override
    {
        zenity_ = Platform::Win32::FindProgramInPath("zenity");
        server_.emplace("800x600x24");
        if (server_->Display().empty())
            GTEST_SKIP() << "no Xvfb";
        setenv("DISPLAY", server_->Display().c_str(), 1);
        folder_ = std::filesystem::temp_directory_path() / ("zq-box-fallback-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "bin");
        std::filesystem::create_directories(folder_ / "nothing");
        // A font configuration without fonts, for this program alone: zenity is started with the
        // desktop's own.
        std::ofstream(folder_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>"
                                              << (folder_ / "cache").string() << "</cachedir></fontconfig>\n";
        setenv("FONTCONFIG_FILE", (folder_ / "fonts.conf").c_str(), 1);
        if (!zenity_.empty()) {
            const std::filesystem::path shim = folder_ / "bin" / "zenity";
            std::ofstream(shim) << "#!/bin/sh\nunset FONTCONFIG_FILE\nexec '" << zenity_ << "' \"$@\"\n";
            std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
        }
        const char* path = std::getenv("PATH");
        path_ = path != nullptr ? path : "";
        system_.emplace("");
        ASSERT_TRUE(system_->IsAvailable());
    }
    void TearDown() override
    {
        system_.reset();
        setenv("PATH", path_.c_str(), 1);
        unsetenv("FONTCONFIG_FILE");
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    std::string zenity_;
    std::string path_;
    std::filesystem::path folder_;
    std::optional<VirtualXServer> server_;
    std::optional<SdlWindowSystem> system_;
};

TEST_F(BoxWithoutFonts, TheDesktopsQuestionAsksAndThePersonsClickThereIsTheAnswer)
{
    if (zenity_.empty())
        GTEST_SKIP() << "zenity is not installed";
    setenv("PATH", ((folder_ / "bin").string() + ":" + path_).c_str(), 1);
    struct ClickCase {
        uint32_t flags;
        size_t buttons;
        size_t clicked; // left to right as zenity shows them: its extra buttons, Cancel, OK
        int32_t expected;
    };
    const ClickCase cases[] = {
        {MB_YESNOCANCEL, 3, 0, IDNO},
        {MB_YESNOCANCEL, 3, 1, IDCANCEL},
        {MB_YESNOCANCEL, 3, 2, IDYES},
        {MB_OKCANCEL, 2, 1, IDOK},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags) + " button " + std::to_string(c.clicked));
        const pid_t person = fork();
        ASSERT_GE(person, 0);
        if (person == 0) {
            // On a busy machine zenity may come up slowly or miss a click made while it was
            // still starting: look again and click again a few times. Where it cannot be
            // answered, it is ended, so that the test fails instead of waiting for ever.
            BoxTesting::Person hand(server_->Display());
            for (int attempt = 0; hand.Connected() && attempt < 3; ++attempt) {
                const std::optional<BoxTesting::ShownBox> box = hand.WaitForBox("Save Changes", c.buttons, true);
                if (!box || box->buttonX.size() != c.buttons)
                    continue;
                hand.Click(box->buttonX[c.clicked], box->buttonY);
                if (hand.WaitUntilGone(box->id))
                    _exit(0);
            }
            EndZenityOf(getppid());
            _exit(1);
        }
        testing::internal::CaptureStderr();
        const int32_t answer = system_->MessageBox(nullptr, u"Save changes to mainControl?", u"Save Changes", c.flags);
        const std::string said = testing::internal::GetCapturedStderr();
        int status = 0;
        waitpid(person, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the person saw zenity's buttons: " << said;
        EXPECT_EQ(answer, c.expected) << said;
        EXPECT_NE(said.find("asked through zenity (no message box: no font to draw its text)"), std::string::npos)
            << said;
    }
}

TEST_F(BoxWithoutFonts, WithNothingToAskTheAnswerKeepsEveryEditAndSaysSo)
{
    setenv("PATH", (folder_ / "nothing").c_str(), 1);
    const std::pair<uint32_t, int32_t> cases[] = {
        {MB_YESNOCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}, {MB_OK | MB_ICONERROR, IDOK},
    };
    for (const auto& [flags, expected] : cases) {
        SCOPED_TRACE("flags " + std::to_string(flags));
        testing::internal::CaptureStderr();
        EXPECT_EQ(system_->MessageBox(nullptr, u"Save changes?", u"Save Changes", flags), expected);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Save Changes: Save changes? (no message box: no font to draw its text; nothing else could "
                            "ask (zenity is not installed), so the answer is "),
                  std::string::npos)
            << said;
    }
}

// A zenity that cannot reach the display (here its environment names none) ends as a Cancel
// does: nobody was asked, and stderr says so and why; the answer is still the one that keeps
// every edit.
TEST_F(BoxWithoutFonts, AZenityThatCannotReachTheDisplayIsNotTakenForAnAnswer)
{
    if (zenity_.empty())
        GTEST_SKIP() << "zenity is not installed";
    const std::filesystem::path shim = folder_ / "bin" / "zenity";
    std::ofstream(shim) << "#!/bin/sh\nunset FONTCONFIG_FILE DISPLAY WAYLAND_DISPLAY\nexec '" << zenity_ << "' \"$@\"\n";
    setenv("PATH", ((folder_ / "bin").string() + ":" + path_).c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(system_->MessageBox(nullptr, u"Save changes?", u"Save Changes", MB_YESNOCANCEL), IDCANCEL);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.find("asked through zenity"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing else could ask (zenity could not reach the display: "), std::string::npos) << said;
    EXPECT_NE(said.find("so the answer is Cancel, which changes nothing"), std::string::npos) << said;
}

// The desktop's question is asked whatever its text: one naming "Größe" from a program in the C
// locale (zenity refuses such an argument there), and a report of 120 lines, whose zenity window
// stays on the screen with its buttons, as the program's own box would.
TEST_F(BoxWithoutFonts, TheDesktopsQuestionIsAskedWhateverItsTextAndStaysOnTheScreen)
{
    if (zenity_.empty())
        GTEST_SKIP() << "zenity is not installed";
    setenv("PATH", ((folder_ / "bin").string() + ":" + path_).c_str(), 1);
    std::u16string report = u"These files were not written:";
    for (int i = 1; i <= 120; ++i)
        report += u"\nAppSkins/SkeletonSources/Control" + Platform::Utf8ToUtf16(std::to_string(i)) + u".h: denied";
    const char* locale = std::getenv("LC_ALL");
    const std::string previousLocale = locale != nullptr ? locale : "";
    const struct {
        const char* what;
        std::u16string text;
        uint32_t flags;
        const char* locale;
        size_t buttons;
        int32_t expected; // the rightmost button clicked
    } cases[] = {
        {"Größe in the C locale", u"Save the changes to Größe?", MB_YESNOCANCEL, "C", 3, IDYES},
        {"a report of 120 lines", report, MB_OK | MB_ICONWARNING, nullptr, 1, IDOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.locale != nullptr)
            setenv("LC_ALL", c.locale, 1);
        const pid_t person = fork();
        ASSERT_GE(person, 0);
        if (person == 0) {
            BoxTesting::Person hand(server_->Display());
            for (int attempt = 0; hand.Connected() && attempt < 3; ++attempt) {
                const std::optional<BoxTesting::ShownBox> box = hand.WaitForBox("Question", c.buttons, true);
                if (!box || box->buttonX.size() != c.buttons)
                    continue;
                // Wholly on the 800 x 600 screen, its buttons too.
                if (box->x < 0 || box->y < 0 || box->x + box->width > 800 || box->y + box->height > 600) {
                    EndZenityOf(getppid());
                    _exit(2);
                }
                hand.Click(box->buttonX.back(), box->buttonY);
                if (hand.WaitUntilGone(box->id))
                    _exit(0);
            }
            EndZenityOf(getppid());
            _exit(1);
        }
        testing::internal::CaptureStderr();
        const int32_t answer = system_->MessageBox(nullptr, c.text, u"Question", c.flags);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.locale != nullptr) {
            if (previousLocale.empty())
                unsetenv("LC_ALL");
            else
                setenv("LC_ALL", previousLocale.c_str(), 1);
        }
        int status = 0;
        waitpid(person, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_NE(WEXITSTATUS(status), 2) << "zenity's window reaches past the screen";
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the person saw zenity's buttons: " << said;
        EXPECT_EQ(answer, c.expected) << said;
        EXPECT_NE(said.find("Question: asked through zenity"), std::string::npos) << said;
    }
}

// A process's state letter from /proc ('Z' a zombie), or 0 when it is gone.
char ProcessState(pid_t process)
{
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos || line.rfind(')') + 2 >= line.size())
        return 0;
    return line[line.rfind(')') + 2];
}

// A zenity that hangs (here one that ignores SIGTERM, as does what it started) while the program
// is asked to end by SIGTERM: it is killed with what it started, and the program ends on its own,
// well within the grace period after which the signal would end it with zenity left running.
TEST_F(BoxWithoutFonts, AZenityThatHangsEndsWithTheProgram)
{
    const std::filesystem::path pids = folder_ / "pids";
    std::ofstream(folder_ / "bin" / "zenity") << "#!/bin/sh\ntrap '' TERM\nsleep 1000 &\necho $$ $! > '" << pids.string()
                                               << ".new'\nmv '" << pids.string() << ".new' '" << pids.string()
                                               << "'\nwhile :; do wait; done\n";
    std::filesystem::permissions(folder_ / "bin" / "zenity", std::filesystem::perms::owner_all);
    setenv("PATH", ((folder_ / "bin").string() + ":" + path_).c_str(), 1);
    // The program is a child of the test's, with its window system of its own.
    system_.reset();
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::signal(SIGTERM, SIG_DFL);
        SdlWindowSystem system("");
        if (!system.IsAvailable())
            _exit(2);
        system.MessageBox(nullptr, u"Save changes?", u"Save Changes", MB_YESNOCANCEL);
        _exit(0);
    }
    std::vector<pid_t> started;
    for (int i = 0; i < 3000 && started.empty(); ++i) {
        std::ifstream in(pids);
        pid_t shell = 0, sleeper = 0;
        if (in >> shell >> sleeper)
            started = {shell, sleeper};
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(started.size(), 2u) << "the stand-in zenity ran";
    const auto asked = std::chrono::steady_clock::now();
    kill(program, SIGTERM);
    int status = 0;
    waitpid(program, &status, 0);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the program ended on its own, not at the end of the grace period: " << status;
    EXPECT_LT(took, TerminationSignals::kGracePeriod);
    for (const pid_t process : started) {
        char state = ProcessState(process);
        for (int i = 0; i < 500 && state != 0 && state != 'Z'; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            state = ProcessState(process);
        }
        EXPECT_TRUE(state == 0 || state == 'Z') << "process " << process << " of the stand-in zenity still runs";
        if (state != 0 && state != 'Z')
            kill(process, SIGKILL);
    }
}

} // namespace
