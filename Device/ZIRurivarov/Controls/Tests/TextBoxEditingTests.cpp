// Text boxes and the rest of the framework: cut, copy, paste and delete against the clipboard
// service (other programs play their part through the system clipboard's calls), the command
// state that menus ask for, validation with correcting and rejecting owners, the focus it keeps,
// and the context menu's texts from the string tables.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Controls/Tests/TextBoxFixture.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"
#include "Platform/Ui/Clipboard/Clipboard.h"

namespace HY::ControlsTesting {
namespace {

// Another program puts text on the clipboard.
void PutOnClipboard(const std::u16string& text)
{
    // A failed ASSERT returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The extra unit is the terminating zero, by which readers of CF_UNICODETEXT find the end:
    // "abc" takes 8 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(char16_t);
    // Clipboard data must be a moveable block, so its address is only to be had by locking it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(block), text.c_str(), bytes);
    GlobalUnlock(block);
    // Once the clipboard has taken the block the system owns it, which is why it is not freed
    // here.
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
}

// What another program reads there.
std::u16string ReadClipboard()
{
    // The two marker texts make a failed comparison tell a clipboard that would not open from one
    // without text.
    if (!OpenClipboard(nullptr))
        return u"<busy>";
    std::u16string text = u"<none>";
    if (HANDLE block = GetClipboardData(CF_UNICODETEXT)) {
        // The text is copied up to its terminating zero while the block is still locked; the block
        // itself stays the clipboard's.
        text = static_cast<const char16_t*>(GlobalLock(block));
        GlobalUnlock(block);
    }
    CloseClipboard();
    return text;
}

// Logs "ID text" for the text box's notifications (the parameter's text for validation) and
// lets a test correct or reject in "NID_TEXTBOX_VALIDATING".
class ValidationOwner : public LNotificationClient {
public:
    // The callback runs before the text is read for the log, so a correction made in it is what
    // gets logged.
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr& n) override
    {
        const std::string id = InputTesting::Narrow(n->GetID());
        WideString text;
        // Which parameter comes tells where the text is: validation brings its own parameter
        // object, the change notification the box itself. With any other parameter the logged text
        // stays empty.
        if (auto* params = dynamic_cast<const LTextValidationParams*>(n->GetParameter().Get())) {
            // Checking the id keeps the callback from running a second time for the notification
            // that follows a successful validation.
            if (id == "NID_TEXTBOX_VALIDATING" && onValidating)
                onValidating(*const_cast<LTextValidationParams*>(params));
            // Read after the callback: a text "17  " that the callback trims is logged as "17".
            text = params->text;
        } else if (auto* box = dynamic_cast<const LTextBox*>(n->GetParameter().Get())) {
            text = box->GetText();
        }
        log.push_back(id + " " + text.ToNarrow().GetBuffer());
        return 0;
    }
    // Call this on an owner already held by an RCPtr, as the tests do; the pointers made here are
    // further ones to the same object.
    void Watch(LTextBox& box)
    {
        for (const char16_t* id : {u"NID_TEXTBOX_VALIDATING", u"NID_TEXTBOX_VALIDATED", u"NID_TEXTBOX_TEXT_CHANGE"})
            box.AddClient(RCPtr<LNotificationClient>(this), id);
    }

    // Left empty, it neither corrects nor rejects. A callback may change the text or the valid
    // flag; what it captures by reference has to live as long as it can be called.
    std::function<void(LTextValidationParams&)> onValidating;
    std::vector<std::string> log;
};

// Sets the clipboard store to null on both sides of each test, so that no store set for one test
// carries into the next.
class TextBoxEditingTest : public TextBoxTest {
protected:
    TextBoxEditingTest() { Platform::Ui::SetClipboardStore(nullptr); }
    ~TextBoxEditingTest() override { Platform::Ui::SetClipboardStore(nullptr); }

    // One digit per command in the order cut, copy, paste, delete: "0010" means that only paste is
    // enabled. Each query must also return 0, the answer for an id the box knows.
    std::string CommandStates(LTextBox& b)
    {
        std::string states;
        for (const char16_t* id : {u"NID_EDIT_CUT_REQ", u"NID_EDIT_COPY_REQ", u"NID_EDIT_PASTE_REQ", u"NID_EDIT_DELETE_REQ"}) {
            // Starts as false for every id, so an answer that was never written reads as disabled
            // instead of repeating the one before.
            bool enabled = false;
            EXPECT_EQ(b.QueryCommandState(id, enabled), 0);
            states += enabled ? '1' : '0';
        }
        return states;
    }
};

TEST_F(TextBoxEditingTest, CopyCutDeleteAndPasteGoThroughTheClipboard)
{
    RCPtr<LTextBox> b = MakeBox(u"hello world");
    b->SetFocus(true);
    // A known text, so that the check below can show that the refused copy and delete left the
    // clipboard alone.
    PutOnClipboard(u"outside");
    EXPECT_EQ(b->PerformEdit(kEditCopy), E_FAIL) << "nothing selected";
    EXPECT_EQ(b->PerformEdit(kEditDelete), E_FAIL);
    EXPECT_EQ(ReadClipboard(), u"outside");
    EXPECT_EQ(CommandStates(*b), "0010") << "only paste without a selection";

    // Both ends of the range are included: 0 to 4 is the five characters of "hello".
    b->SelectRange(0, 4);
    EXPECT_EQ(CommandStates(*b), "1111");
    EXPECT_EQ(b->PerformEdit(kEditCopy), 0);
    EXPECT_EQ(ReadClipboard(), u"hello");
    EXPECT_EQ(Text(*b), "hello world");

    b->SelectRange(6, 10);
    EXPECT_EQ(b->PerformEdit(kEditCut), 0);
    EXPECT_EQ(ReadClipboard(), u"world");
    EXPECT_EQ(Text(*b), "hello ");
    // Cutting 6 to 10 leaves the caret where the removed text began, which is now the end of
    // "hello ".
    EXPECT_EQ(b->GetCaretPosition(), 6);

    // A single-line box takes pasted text without its line breaks, at the caret.
    PutOnClipboard(u"two\r\nlines");
    EXPECT_EQ(b->PerformEdit(kEditPaste), 0);
    EXPECT_EQ(Text(*b), "hello twolines");
    // Six characters were there and "twolines" adds eight.
    EXPECT_EQ(b->GetCaretPosition(), 14);

    // A paste that would pass the maximum length changes nothing, and is not offered.
    b->SetMaxLength(16);
    // 14 characters and 3 more make 17, one over the limit of 16. With no selection either, all
    // four commands are off.
    PutOnClipboard(u"abc");
    EXPECT_FALSE(b->CanPerformEdit(kEditPaste));
    EXPECT_EQ(CommandStates(*b), "0000");
    EXPECT_EQ(b->PerformEdit(kEditPaste), E_FAIL);
    EXPECT_EQ(Text(*b), "hello twolines");
    // Replacing two characters it fits.
    b->SelectRange(6, 7);
    // The paste is measured after the selection is taken away: 14 - 2 + 3 = 15 fits into 16.
    EXPECT_TRUE(b->CanPerformEdit(kEditPaste));
    EXPECT_EQ(b->PerformEdit(kEditPaste), 0);
    EXPECT_EQ(Text(*b), "hello abcolines");
    EXPECT_EQ(b->GetCaretPosition(), 9);
    EXPECT_EQ(b->GetSelectionLength(), 0);

    // Includes the space at index 5, so the text left begins with the pasted "abc".
    b->SelectRange(0, 5);
    EXPECT_EQ(b->PerformEdit(kEditDelete), 0);
    EXPECT_EQ(Text(*b), "abcolines");
    // An unknown edit number gets the same answer as an edit that is not possible at the moment.
    EXPECT_EQ(b->PerformEdit(7), E_FAIL) << "no such edit";

    // Nothing that is text on the clipboard: nothing to paste.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    // The text is 9 long and the limit still 16, so it is the emptied clipboard and not the length
    // that rules the paste out.
    EXPECT_FALSE(b->CanPerformEdit(kEditPaste));
    EXPECT_EQ(b->PerformEdit(kEditPaste), E_FAIL);
}

TEST_F(TextBoxEditingTest, MultiLinePasteKeepsLineBreaksAndReadOnlyOnlyCopies)
{
    RCPtr<LTextBox> b = MakeBox(u"ab", true);
    b->SetFocus(true);
    b->SetCaretPosition(1, false);
    PutOnClipboard(u"1\n2");
    EXPECT_EQ(b->PerformEdit(kEditPaste), 0);
    EXPECT_EQ(Text(*b), "a1\n2b");
    // The line feed counts as a character: the caret goes from 1 past three pasted ones to 4.
    EXPECT_EQ(b->GetCaretPosition(), 4);

    // Half of a surrogate pair without its partner is not taken from the clipboard; a pair is.
    b->SetText(u"ab");
    b->SetCaretPosition(1, false);
    // The first half is followed by "x" and the last one by nothing, so both are dropped. What
    // remains is "x" and the pair, three units, which takes the caret from 1 to 4.
    PutOnClipboard(std::u16string(u"\xD83D") + u"x\U0001F600" + u"\xDE00");
    EXPECT_EQ(b->PerformEdit(kEditPaste), 0);
    // Compared as UTF-16, because the fixture's Text() turns each unit into one narrow character
    // and would mangle the pair.
    EXPECT_EQ(std::u16string(b->GetText().GetBuffer()), u"ax\U0001F600b");
    EXPECT_EQ(b->GetCaretPosition(), 4);
    b->SetText(u"a1\n2b");

    b->SetReadOnly(true);
    b->SelectRange(0, 1);
    // There is a selection, and the clipboard still holds text from the paste above, so cut, paste
    // and delete are off because of read-only alone.
    EXPECT_EQ(CommandStates(*b), "0100");
    EXPECT_EQ(b->PerformEdit(kEditCut), E_FAIL);
    EXPECT_EQ(b->PerformEdit(kEditPaste), E_FAIL);
    EXPECT_EQ(b->PerformEdit(kEditCopy), 0);
    EXPECT_EQ(ReadClipboard(), u"a1");
    EXPECT_EQ(Text(*b), "a1\n2b");

    // Starts as true so that a flag left alone can be told from one set to false. The result 1
    // means that the id is not one the box answers for.
    bool enabled = true;
    EXPECT_EQ(b->QueryCommandState(u"NID_EDIT_SELECT_ALL_REQ", enabled), 1);
    EXPECT_TRUE(enabled) << "left untouched";
    EXPECT_EQ(b->QueryCommandState(u"nid_edit_copy_req", enabled), 1) << "ids compare exactly";
}

TEST_F(TextBoxEditingTest, ACorrectionBecomesTheTextAndIsCommitted)
{
    RCPtr<LTextBox> b = MakeBox(u"1");
    RCPtr<ValidationOwner> owner(new ValidationOwner);
    owner->Watch(*b);
    owner->onValidating = [](LTextValidationParams& p) { p.text = p.text.Trim(); };
    b->SetFocus(true);
    // Puts the caret behind the "1", so that typing gives "17" and two spaces for the owner to
    // trim.
    Key(*b, kEnd);
    Type(*b, u"7  ");
    // Typing has logged text changes of its own; only what Enter causes is to be compared.
    owner->log.clear();
    EXPECT_EQ(Key(*b, kReturn), 1) << "a valid text lets Enter go on";
    EXPECT_EQ(Text(*b), "17");
    EXPECT_EQ(b->GetCommittedText(), u"17");
    // The corrected text is put into the box, with its change notification, before the validated
    // one goes out. The first entry already reads "17" because the owner logs after its callback.
    EXPECT_EQ(owner->log, (std::vector<std::string>{"NID_TEXTBOX_VALIDATING 17", "NID_TEXTBOX_TEXT_CHANGE 17",
                                                     "NID_TEXTBOX_VALIDATED 17"}));
    // The committed text is handed to the next validation.
    WideString committed;
    // The valid flag is not touched here, and the text is accepted.
    owner->onValidating = [&](LTextValidationParams& p) { committed = p.committedText; };
    Type(*b, u"5");
    b->Validate();
    // During validation the box still hands over the last committed text, "17"; "175" takes its
    // place only afterwards.
    EXPECT_EQ(committed, u"17");
    EXPECT_EQ(b->GetCommittedText(), u"175");
}

TEST_F(TextBoxEditingTest, ARejectedTextKeepsTheFocusAndIsNotCommitted)
{
    RCPtr<LTextBox> b = MakeBox(u"ok");
    RCPtr<InputTesting::Probe> other = Add(top, "other", {10, 100, 50, 20});
    RCPtr<ValidationOwner> owner(new ValidationOwner);
    owner->Watch(*b);
    // Sets the flag on every validation, so the same callback accepts the text again once the "!"
    // is gone.
    owner->onValidating = [](LTextValidationParams& p) { p.valid = p.text == u"ok"; };
    b->SetFocus(true);
    // The box was empty when its text was set, which left the caret at the end; the "!" therefore
    // lands behind "ok".
    Type(*b, u"!");
    owner->log.clear();
    EXPECT_EQ(Key(*b, kReturn), 0) << "Enter is kept";
    // The refusal shows at the control that asks for the focus, not at the box that holds on to
    // it.
    EXPECT_EQ(other->SetFocus(true), E_FAIL);
    // The point lies inside the other control, which spans x 10 to 60 and y 100 to 120.
    Press(20, 110);
    Release(20, 110);
    EXPECT_EQ(Focus(), static_cast<LControl*>(b.Get())) << "a click elsewhere leaves the focus in the box";
    EXPECT_EQ(Text(*b), "ok!");
    EXPECT_EQ(b->GetCommittedText(), u"ok");
    // How often the attempts above validate is left open; no entry may be a text change or a
    // validated notification.
    for (const std::string& line : owner->log)
        EXPECT_EQ(line, "NID_TEXTBOX_VALIDATING ok!");

    // Corrected by hand, the focus may go.
    Key(*b, kBack);
    // Losing the focus validates as Enter does: "ok" passes, and the validated notification ends
    // the log.
    EXPECT_EQ(other->SetFocus(true), 0);
    EXPECT_EQ(Focus(), static_cast<LControl*>(other.Get()));
    EXPECT_EQ(b->GetCommittedText(), u"ok");
    EXPECT_EQ(owner->log.back(), "NID_TEXTBOX_VALIDATED ok");

    // Without an owner every text is accepted.
    RCPtr<LTextBox> free = MakeBox(u"anything");
    free->SetFocus(true);
    Type(*free, u"!");
    EXPECT_EQ(Key(*free, kReturn), 1);
    EXPECT_EQ(free->GetCommittedText(), u"anything!");
}

TEST_F(TextBoxEditingTest, ContextMenuTextsComeFromTheStringTables)
{
    // Only cut and copy are in the application's table. The texts for paste and delete come from
    // the framework's, so an application entry wins and a missing one falls back.
    LStringTable::EntryMap entries;
    entries[u"EDIT_CUT"].texts[LStringTable::kEnglish] = u"Cut it";
    entries[u"EDIT_COPY"].texts[LStringTable::kEnglish] = u"Copy it";
    env.app->applicationStrings = LStringTable::Create(entries);
    env.app->frameworkStrings = FillFrameworkStringTable();
    RCPtr<LTextBox> b = MakeBox();
    const RCPtr<LMenuDescriptor>& menu = b->GetContextMenuDescriptor();
    ASSERT_TRUE(menu);
    const char* const expected[][2] = {{"Cut it", "NID_EDIT_CUT_REQ"},
                                       {"Copy it", "NID_EDIT_COPY_REQ"},
                                       {"Paste", "NID_EDIT_PASTE_REQ"},
                                       {"Delete", "NID_EDIT_DELETE_REQ"}};
    // Stops the test here on a wrong count, before the loop dereferences items by index.
    ASSERT_EQ(menu->GetItemCount(), 4u);
    for (uint32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const LMenuItemDescriptor& item = *menu->GetItem(i);
        EXPECT_EQ(std::string(item.text.ToNarrow().GetBuffer()), expected[i][0]);
        EXPECT_EQ(std::string(item.notificationId.ToNarrow().GetBuffer()), expected[i][1]);
        // Enabled although the box is empty and nothing is selected: the descriptor does not carry
        // the current state, which QueryCommandState answers.
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.checked);
        EXPECT_FALSE(item.separator);
    }
    // The menu built from the descriptor has to give the same ids in the same order.
    std::vector<WideString> commands;
    ASSERT_TRUE(b->GetContextMenu());
    b->GetContextMenu()->GetLeafCommands(commands);
    EXPECT_EQ(commands, (std::vector<WideString>{u"NID_EDIT_CUT_REQ", u"NID_EDIT_COPY_REQ", u"NID_EDIT_PASTE_REQ",
                                                 u"NID_EDIT_DELETE_REQ"}));

    // Without any string table there is no menu.
    env.app->applicationStrings = nullptr;
    env.app->frameworkStrings = nullptr;
    // A new box is asked, since the first one was given its menu while the tables were still
    // there.
    EXPECT_FALSE(MakeBox()->GetContextMenuDescriptor());
}

} // namespace
} // namespace HY::ControlsTesting
