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

#include "Platform/Ui/Window/WindowSystem.h"

using namespace Platform::Ui;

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
    // A long text (a path in it) comes in lines of at most 80 characters.
    const std::u16string path(200, u'x');
    const std::string shown = DesktopQuestionArguments(u"Cannot write /" + path + u": denied", u"Export", MB_OK).back();
    EXPECT_EQ(shown, "--text=Cannot write\n/" + std::string(79, 'x') + "\n" + std::string(80, 'x') + "\n" +
                         std::string(41, 'x') + ": denied");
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
    EXPECT_EQ(AskDesktopQuestion(text, u"Save Changes", MB_YESNOCANCEL, [&](pid_t p) { running.push_back(p); }), IDNO);
    std::ifstream in(folder_ / "arguments");
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(written.find("--text=Save \"$(touch gone)\"; `x`\nand 'this'?\n"), std::string::npos) << written;
    EXPECT_FALSE(std::filesystem::exists("gone"));
    ASSERT_EQ(running.size(), 2u) << "told when it runs and when it ended";
    EXPECT_GT(running[0], 0);
    EXPECT_EQ(running[1], 0);

    setenv("PATH", (folder_ / "none").c_str(), 1);
    EXPECT_EQ(AskDesktopQuestion(text, u"Save Changes", MB_YESNOCANCEL, nullptr), std::nullopt) << "no zenity";
}

} // namespace
