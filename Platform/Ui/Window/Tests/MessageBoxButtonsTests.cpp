// The buttons each set of message box flags shows, the one Return presses, what Escape, a box
// nobody could ask and a box that failed while the program goes on answer.
#include "Platform/Ui/Window/MessageBoxButtons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Ui/Window/WindowSystem.h"

using namespace Platform::Ui;

namespace {

struct ButtonsCase {
    uint32_t flags;
    std::vector<int32_t> answers; // left to right
    int32_t returnAnswer;
    int32_t escapeAnswer;
    int32_t unaskedAnswer;
    int32_t closedAnswer;
    int32_t keepingAnswer;
};

TEST(MessageBoxButtons, EachSetHasItsButtonsDefaultEscapeAndTheAnswerThatChangesNothing)
{
    const ButtonsCase cases[] = {
        {MB_OK | MB_ICONERROR, {IDOK}, IDOK, IDOK, IDOK, IDOK, IDOK},
        {MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL, IDCANCEL, IDCANCEL, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, IDCANCEL, IDCANCEL, IDCANCEL, IDCANCEL},
        // Escape answers nothing; a box nobody could ask gives up.
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, {IDABORT, IDRETRY, IDIGNORE}, IDIGNORE, 0, IDABORT, IDABORT, IDABORT},
        // "Save Changes": nobody asked means the edit stays unsaved and the program may end; a
        // box that failed while the program goes on keeps the edit and the program.
        {MB_YESNOCANCEL | MB_ICONQUESTION, {IDYES, IDNO, IDCANCEL}, IDYES, IDCANCEL, IDNO, IDCANCEL, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, {IDYES, IDNO, IDCANCEL}, IDNO, IDCANCEL, IDNO, IDCANCEL, IDCANCEL},
        {MB_YESNO | MB_ICONWARNING, {IDYES, IDNO}, IDYES, IDNO, IDNO, IDNO, IDNO},
        // A default beyond the buttons is the first.
        {MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, IDNO, IDNO, IDNO, IDNO},
        {MB_RETRYCANCEL | MB_DEFBUTTON2, {IDRETRY, IDCANCEL}, IDCANCEL, IDCANCEL, IDCANCEL, IDCANCEL, IDCANCEL},
        // A set Windows has and this system does not know shows OK.
        {0x6, {IDOK}, IDOK, IDOK, IDOK, IDOK, IDOK},
    };
    for (const ButtonsCase& c : cases) {
        SCOPED_TRACE("flags " + std::to_string(c.flags));
        const MessageBoxButtons set = MessageBoxButtonsFor(c.flags);
        std::vector<int32_t> answers;
        for (const MessageBoxButton& button : set.buttons) {
            answers.push_back(button.answer);
            EXPECT_NE(std::string(button.label), "");
        }
        EXPECT_EQ(answers, c.answers);
        ASSERT_LT(set.defaultButton, set.buttons.size());
        EXPECT_EQ(set.buttons[set.defaultButton].answer, c.returnAnswer);
        EXPECT_EQ(set.escapeAnswer, c.escapeAnswer);
        EXPECT_EQ(set.unaskedAnswer, c.unaskedAnswer);
        EXPECT_EQ(set.ClosedAnswer(), c.closedAnswer);
        EXPECT_EQ(set.keepingAnswer, c.keepingAnswer);
    }
}

} // namespace
