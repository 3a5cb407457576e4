// The desktop's question for a box that cannot be shown: each set of buttons becomes zenity's
// buttons with the default on Return and the close answering as Escape; each way zenity ends
// gives the pressed button's answer, or none when nothing answered; the text reaches zenity as it
// is (no shell, no markup), and without zenity nothing answers.
#include "Platform/Ui/Window/DesktopQuestion.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/WindowSystem.h"

using namespace Platform::Ui;

extern char** environ;

namespace {

struct Ending {
    int status;
    std::string output;
    std::optional<int32_t> answer;
};

struct QuestionCase {
    uint32_t flags;
    std::vector<std::string> buttons; // zenity's options for its buttons, in order
    std::vector<Ending> endings;
};

TEST(DesktopQuestion, EachSetBecomesZenitysButtonsAndEachEndingItsAnswer)
{
    const QuestionCase cases[] = {
        // A close (status 1, nothing printed) answers as Escape would.
        {MB_OK | MB_ICONERROR, {"--error", "--ok-label=OK"}, {{0, "", IDOK}, {1, "", IDOK}, {-1, "", std::nullopt}}},
        {MB_OK, {"--info", "--ok-label=OK"}, {{0, "", IDOK}}},
        {MB_OKCANCEL | MB_ICONWARNING,
         {"--question", "--icon-name=dialog-warning", "--ok-label=OK", "--cancel-label=Cancel"},
         {{0, "", IDOK}, {1, "", IDCANCEL}, {5, "", std::nullopt}}},
        // "Save Changes": No is an extra button, printed; a close is Cancel.
        {MB_YESNOCANCEL,
         {"--question", "--icon-name=dialog-question", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No"},
         {{0, "", IDYES}, {1, "No\n", IDNO}, {1, "", IDCANCEL}, {1, "Maybe\n", std::nullopt}, {-1, "", std::nullopt}}},
        {MB_YESNOCANCEL | MB_DEFBUTTON2,
         {"--question", "--icon-name=dialog-question", "--ok-label=No", "--cancel-label=Cancel", "--extra-button=Yes"},
         {{0, "", IDNO}, {1, "Yes\n", IDYES}}},
        // The default is the close's button: Return presses Cancel.
        {MB_YESNOCANCEL | MB_DEFBUTTON3,
         {"--question", "--icon-name=dialog-question", "--ok-label=Yes", "--cancel-label=Cancel", "--extra-button=No",
          "--default-cancel"},
         {{0, "", IDYES}, {1, "", IDCANCEL}}},
        {MB_YESNO, {"--question", "--icon-name=dialog-question", "--ok-label=Yes", "--cancel-label=No"},
         {{0, "", IDYES}, {1, "", IDNO}}},
        {MB_RETRYCANCEL | MB_DEFBUTTON2,
         {"--question", "--icon-name=dialog-question", "--ok-label=Retry", "--cancel-label=Cancel", "--default-cancel"},
         {{0, "", IDRETRY}, {1, "", IDCANCEL}}},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2,
         {"--question", "--icon-name=dialog-question", "--ok-label=Retry", "--cancel-label=Abort", "--extra-button=Ignore"},
         {{0, "", IDRETRY}, {1, "Ignore\n", IDIGNORE}, {1, "", IDABORT}}},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        const std::vector<std::string> arguments = DesktopQuestionArguments(u"Save <b>changes</b>?", u"Save Changes", c.flags);
        const std::vector<std::string> buttons(arguments.begin(),
                                               arguments.begin() + std::min(arguments.size(), c.buttons.size()));
        EXPECT_EQ(buttons, c.buttons);
        const std::vector<std::string> rest(arguments.begin() + static_cast<ptrdiff_t>(buttons.size()), arguments.end());
        EXPECT_EQ(rest, (std::vector<std::string>{"--no-markup", "--title=Save Changes", "--text=Save <b>changes</b>?"}));
        for (const Ending& ending : c.endings)
            EXPECT_EQ(DesktopQuestionAnswer(c.flags, ending.status, ending.output), ending.answer)
                << ending.status << " " << ending.output;
    }
    // A zenity that cannot reach the display ends as a Cancel does, after GTK's words: nobody
    // was asked.
    const std::string noDisplay = "(zenity:7): Gtk-WARNING **: 10:00:00.000: cannot open display: :99\n";
    EXPECT_EQ(DesktopQuestionAnswer(MB_YESNOCANCEL, 1, "", noDisplay), std::nullopt);
    EXPECT_EQ(DesktopQuestionAnswer(MB_OK, 1, "", noDisplay), std::nullopt);
    EXPECT_EQ(DesktopQuestionAnswer(MB_YESNOCANCEL, 1, "", "Gtk-Message: mapped without a transient parent\n"), IDCANCEL)
        << "what GTK says of a box that was shown does not undo its answer";

    // A long text (a path in it) comes in lines of at most 80 characters.
    const std::u16string path(200, u'x');
    const std::string shown = DesktopQuestionArguments(u"Cannot write /" + path + u": denied", u"Export", MB_OK).back();
    EXPECT_EQ(shown, "--text=Cannot write\n/" + std::string(79, 'x') + "\n" + std::string(80, 'x') + "\n" +
                         std::string(41, 'x') + ": denied");
}

// On a monitor, the question stays on its work area at its scale: a long word is broken to
// fewer characters a line on a narrow or large-scale screen, and a report of many lines is cut
// (its last line ending in "...") where zenity's window would outgrow the screen with its
// buttons below it.
TEST(DesktopQuestion, TheTextFitsTheWorkAreaOfTheMonitorAtItsScale)
{
    const auto text = [](const std::vector<std::string>& arguments) { return arguments.back().substr(7); };
    const auto lines = [](const std::string& shown) {
        std::vector<std::string> result;
        for (size_t at = 0;;) {
            const size_t end = shown.find('\n', at);
            result.push_back(shown.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                return result;
            at = end + 1;
        }
    };
    std::u16string report;
    for (int i = 1; i <= 120; ++i)
        report += u"Line " + Platform::Utf8ToUtf16(std::to_string(i)) + u" of the report\n";
    report += u"The end";
    const struct {
        WinRect workArea;
        uint32_t dpi;
        size_t longestLine; // characters of a word broken across lines
        size_t rows;
    } cases[] = {
        {{0, 0, 1024, 768}, 96, 80, 30},
        {{0, 0, 1024, 768}, 192, 39, 11},
        {{0, 24, 1280, 800}, 96, 80, 31},
        {{0, 0, 640, 480}, 96, 52, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.workArea.Width()) + "x" + std::to_string(c.workArea.Height()) + " at " +
                     std::to_string(c.dpi));
        MonitorInfo monitor;
        monitor.rect = {0, 0, c.workArea.right, c.workArea.bottom};
        monitor.workArea = c.workArea;
        monitor.dpiX = monitor.dpiY = c.dpi;
        const std::vector<std::string> shown = lines(text(DesktopQuestionArguments(report, u"Export", MB_OK, &monitor)));
        ASSERT_EQ(shown.size(), c.rows);
        EXPECT_EQ(shown.front(), "Line 1 of the report");
        EXPECT_EQ(shown.back(), "Line " + std::to_string(c.rows) + " of the report\u2026");
        const std::vector<std::string> path =
            lines(text(DesktopQuestionArguments(u"/" + std::u16string(200, u'x'), u"Export", MB_OK, &monitor)));
        size_t longest = 0;
        for (const std::string& line : path)
            longest = std::max(longest, line.size());
        EXPECT_EQ(longest, c.longestLine);
    }
    // A short question is left whole.
    MonitorInfo small;
    small.workArea = {0, 0, 640, 480};
    EXPECT_EQ(text(DesktopQuestionArguments(u"Save changes?\nto Größe", u"Save Changes", MB_YESNOCANCEL, &small)),
              "Save changes?\nto Größe");
}

// A stand-in zenity on PATH that writes its arguments, one a line, beside itself and presses No.
class DesktopQuestionProgram : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("zq desktop question " + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        const std::filesystem::path zenity = folder_ / "zenity";
        std::ofstream(zenity) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                              << (folder_ / "arguments").string() << "'\necho No\nexit 1\n";
        std::filesystem::permissions(zenity, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        path_ = path != nullptr ? path : "";
    }
    void TearDown() override
    {
        setenv("PATH", path_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path folder_;
    std::string path_;
};

TEST_F(DesktopQuestionProgram, TheTextReachesZenityAsItIsAndItsAnswerComesBack)
{
    setenv("PATH", (folder_.string() + ":" + path_).c_str(), 1);
    std::vector<pid_t> running;
    const std::u16string text = u"Save \"$(touch gone)\"; `x`\nand 'this'?";
    EXPECT_EQ(AskDesktopQuestion(text, u"Save Changes", MB_YESNOCANCEL, nullptr, [&](pid_t p) { running.push_back(p); }).answer,
              IDNO);
    std::ifstream in(folder_ / "arguments");
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(written.find("--text=Save \"$(touch gone)\"; `x`\nand 'this'?\n"), std::string::npos) << written;
    EXPECT_FALSE(std::filesystem::exists("gone"));
    ASSERT_EQ(running.size(), 2u) << "told when it runs and when it ended";
    EXPECT_GT(running[0], 0);
    EXPECT_EQ(running[1], 0);

    setenv("PATH", (folder_ / "none").c_str(), 1);
    const DesktopQuestionResult none = AskDesktopQuestion(text, u"Save Changes", MB_YESNOCANCEL, nullptr, nullptr);
    EXPECT_EQ(none.answer, std::nullopt) << "no zenity";
    EXPECT_EQ(none.failure, "zenity is not installed");
}

// zenity refuses an argument beyond ASCII in a locale that does not read UTF-8 (C, POSIX): it
// runs with UTF-8 character handling then, the user's other settings kept; in a UTF-8 locale
// its environment is the program's.
TEST_F(DesktopQuestionProgram, ItRunsInALocaleThatReadsItsArguments)
{
    setenv("PATH", (folder_.string() + ":" + path_).c_str(), 1);
    const std::filesystem::path zenity = folder_ / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\nenv | grep -E '^(LC_|LANG=)' | sort > '" << (folder_ / "locale").string()
                          << "'\necho No\nexit 1\n";
    // The test's own locale settings, put back at the end.
    std::vector<std::pair<std::string, std::string>> saved;
    for (char** at = environ; *at != nullptr; ++at) {
        const std::string entry = *at;
        if (entry.starts_with("LC_") || entry.starts_with("LANG="))
            saved.emplace_back(entry.substr(0, entry.find('=')), entry.substr(entry.find('=') + 1));
    }
    const auto clear = [&] {
        for (const auto& [name, value] : saved)
            unsetenv(name.c_str());
        for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANG"})
            unsetenv(name);
    };
    const struct {
        std::vector<std::pair<const char*, const char*>> set;
        std::string seen;
    } cases[] = {
        {{{"LC_ALL", "C"}}, "LANG=C\nLC_CTYPE=C.UTF-8\n"},
        {{{"LANG", "POSIX"}, {"LC_MESSAGES", "C"}}, "LANG=POSIX\nLC_CTYPE=C.UTF-8\nLC_MESSAGES=C\n"},
        {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "C"}}, "LANG=C.UTF-8\nLC_MESSAGES=C\n"},
        {{}, "LC_CTYPE=C.UTF-8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        clear();
        for (const auto& [name, value] : c.set)
            setenv(name, value, 1);
        EXPECT_EQ(AskDesktopQuestion(u"Größe?", u"Save Changes", MB_YESNOCANCEL, nullptr, nullptr).answer, IDNO);
        std::ifstream in(folder_ / "locale");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.seen);
    }
    clear();
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
}

} // namespace
