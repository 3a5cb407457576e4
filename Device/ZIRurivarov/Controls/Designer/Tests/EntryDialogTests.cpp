// The designer's entry dialogs built from the designer skin and run modally by the scripted
// driver: their OK rules, what they hand back (ids upper-cased, escapes of the text turned into
// line feeds and tabs, value texts of the four parameter types in the C locale), and their
// edit mode.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Platform/Base/Utf.h"
#include "Platform/Testing/CommaLocale.h"

namespace HY::DesignerTesting {
namespace {

// Checks two entry dialogs from both sides: what a person types into them and what a caller sets
// and reads. The fixture builds a dialog by its skin name and casts it to the class under test.
// The two OK-rule tests go through RunWithOk, which queues the typing and the button presses, runs
// the dialog and hands back its modal result, after which the getters are read from the closed
// dialog. The other tests skip the modal run and call the setters and getters on an open dialog.
// Controls are reached by name and cast to the expected class, so a renamed or retyped control
// gives a null pointer that the callers use unchecked.
template <class T>
RCPtr<T> Child(LControl& parent, const char16_t* name)
{
    return RCPtr<T>(dynamic_cast<T*>(parent.GetChild(name).Get()));
}

class EntryDialogTest : public ::testing::Test {
protected:
    // The environment member is constructed before this body runs, and the designer's classes are
    // installed before a test can open a dialog.
    EntryDialogTest() { DesignerPages::InstallDesignerClasses(); }

    template <class T>
    RCPtr<T> Open(const char16_t* name)
    {
        RCPtr<LDialog> dialog = environment.CreateDesignerDialog(name);
        // Gives null when the skin builds a different class under that name, so the tests assert
        // the result before they use it.
        return RCPtr<T>(dynamic_cast<T*>(dialog.Get()));
    }

    // Runs the dialog: the step fills it and presses OK; when OK is refused, Cancel follows.
    int32_t RunWithOk(LDialog& dialog, const std::function<void(LDialog&)>& fill)
    {
        ScriptedModalDriver driver(environment);
        // The step runs inside DoModal below, while the captured fill is still alive.
        driver.Queue([&](LDialog& shown) {
            fill(shown);
            // The counter starts listening after the fill and before OK is pressed, so a count of
            // zero means that OK was refused. Cancel must then be pressed, or DoModal would not
            // return. A refused OK therefore shows up as result 2, an accepted one as 1.
            RCPtr<ControlTesting::NotificationCounter> closed(new ControlTesting::NotificationCounter());
            closed->Listen(shown, u"NID_DIALOG_CLOSED");
            ScriptedModalDriver::PressButton(shown, u"buttonOK");
            if (closed->Count(u"NID_DIALOG_CLOSED") == 0)
                ScriptedModalDriver::PressButton(shown, u"buttonCancel");
        });
        return dialog.DoModal();
    }

    DesignerEnvironment environment;
};

TEST_F(EntryDialogTest, StringTableEntryOkRules)
{
    // The expected id and text are compared only where result is 1; for a refused entry they are
    // placeholders.
    struct Case {
        const char* typedId;
        const char* typedText;
        int32_t result;
        const char* id;
        const char* text;
    };
    // The C++ literals double their backslashes: the third text is typed as a backslash and an n,
    // and comes back as one line feed. The fourth is typed as a, two backslashes, t, b; the first
    // backslash stays and the second joins the t into a tab, so there is no escape for a backslash
    // itself.
    const Case cases[] = {
        {"", "text", 2, "", ""},                                // no id: OK refused
        {"label_title", "Title", 1, "LABEL_TITLE", "Title"},   // upper-cased
        {"Multi", "one\\ntwo\\tthree", 1, "MULTI", "one\ntwo\tthree"},
        {"TAB", "a\\\\tb", 1, "TAB", "a\\\tb"},                 // "\t" after a backslash still a tab
    };
    for (const Case& c : cases) {
        // A new dialog for each case keeps an accepted entry from being read back in the next one.
        RCPtr<LAddEditStringTableEntryDlg> dialog = Open<LAddEditStringTableEntryDlg>(u"dialogAddEditStringTableEntry");
        ASSERT_TRUE(dialog);
        const int32_t result = RunWithOk(*dialog, [&](LDialog&) {
            if (*c.typedId != 0)
                EXPECT_TRUE(TypeIntoCombo(*dialog->GetIdBox(), c.typedId));
            Child<LTextBox>(*dialog, u"textBoxStringTableEntryValue")->SetText(FromUtf8(c.typedText));
            Child<LTextBox>(*dialog, u"textBoxStringTableEntryHelp")->SetText(u"help");
        });
        EXPECT_EQ(result, c.result) << c.typedId;
        WideString id, text, help;
        if (c.result == 1) {
            ASSERT_EQ(dialog->GetEntry(id, text, help), 0) << c.typedId;
            EXPECT_EQ(ToUtf8(id), c.id);
            EXPECT_EQ(ToUtf8(text), c.text);
            EXPECT_EQ(ToUtf8(help), "help");
        } else {
            // After a cancelled run there is no entry to hand out, even though a text was typed.
            EXPECT_EQ(dialog->GetEntry(id, text, help), E_FAIL);
        }
    }
}

TEST_F(EntryDialogTest, StringTableEntryEditModeAndKnownIds)
{
    // Ids that string tables have met are offered.
    LStringTable::Create({{u"KNOWN_ID_FOR_DIALOG", {}}});
    // The dialog is opened after the table was created, and the table itself is not kept; its id
    // is offered all the same.
    RCPtr<LAddEditStringTableEntryDlg> dialog = Open<LAddEditStringTableEntryDlg>(u"dialogAddEditStringTableEntry");
    ASSERT_TRUE(dialog);
    LListBox* ids = dialog->GetIdBox()->GetListBox();
    ASSERT_NE(ids, nullptr);
    EXPECT_GE(ids->FindItemByText(u"KNOWN_ID_FOR_DIALOG", true), 0);
    // Later counts are compared with this one, because the list may also hold ids from other
    // string tables.
    const uint32_t known = ids->GetItemCount();

    EXPECT_EQ(ToUtf8(dialog->GetText()), "Add String Table Entry");
    // An empty id is refused, but the title has already switched to edit mode by then. The next
    // line pins that order.
    EXPECT_EQ(dialog->SetEntry(u"", u"x", u"y"), E_FAIL);
    EXPECT_EQ(ToUtf8(dialog->GetText()), "Edit String Table Entry");
    // A text holding a real line feed is shown as it is; an unknown id joins the list.
    ASSERT_EQ(dialog->SetEntry(u"NEW_ID", u"two\nlines", u"the help"), 0);
    EXPECT_EQ(ids->GetItemCount(), known + 1);
    EXPECT_EQ(ToUtf8(dialog->GetIdBox()->GetText()), "NEW_ID");
    // An id already in the list is selected without a second item, so the count stays at known +
    // 1.
    ASSERT_EQ(dialog->SetEntry(u"KNOWN_ID_FOR_DIALOG", u"v", u""), 0);
    EXPECT_EQ(ids->GetItemCount(), known + 1);
    WideString id, text, help;
    ASSERT_EQ(dialog->GetEntry(id, text, help), 0);
    EXPECT_EQ(ToUtf8(id), "KNOWN_ID_FOR_DIALOG");
    // Setting the first entry again after another one shows that text and help are replaced as
    // well as the id.
    ASSERT_EQ(dialog->SetEntry(u"NEW_ID", u"two\nlines", u"the help"), 0);
    ASSERT_EQ(dialog->GetEntry(id, text, help), 0);
    EXPECT_EQ(ToUtf8(text), "two\nlines");
    EXPECT_EQ(ToUtf8(help), "the help");
    EXPECT_TRUE(Child<LTextBox>(*dialog, u"textBoxStringTableEntryHelp")->IsMultiLine());
    // A typed id that is not in the list becomes an item, in upper case.
    EXPECT_TRUE(TypeIntoCombo(*dialog->GetIdBox(), "typed_new"));
    EXPECT_GE(ids->FindItemByText(u"TYPED_NEW", true), 0);
}

// No modal run is needed here: SetParam fills the editor of the given type, and GetParam reads the
// value back in that type's normal form.
TEST_F(EntryDialogTest, CreateParamValueTextsByType)
{
    struct Case {
        int32_t type;
        const char* given;
        const char* returned;
    };
    // Booleans match "true" in any letter case, and another word such as "yes" becomes False.
    // Integers take the leading number, so "42abc" gives 42 and "x1" gives 0. Reals come back with
    // six decimals: "-2.25e1" is -22.5 and returns as "-22.500000". Strings pass unchanged.
    const Case cases[] = {
        {LCreateParamTable::kBoolean, "true", "True"},  {LCreateParamTable::kBoolean, "TRUE", "True"},
        {LCreateParamTable::kBoolean, "True", "True"},  {LCreateParamTable::kBoolean, "yes", "False"},
        {LCreateParamTable::kInteger, "-7", "-7"},      {LCreateParamTable::kInteger, "42abc", "42"},
        {LCreateParamTable::kInteger, "x1", "0"},       {LCreateParamTable::kInteger, "2147483647", "2147483647"},
        {LCreateParamTable::kReal, "0.5", "0.500000"},  {LCreateParamTable::kReal, "-2.25e1", "-22.500000"},
        {LCreateParamTable::kReal, "abc", "0.000000"},  {LCreateParamTable::kString, "any text", "any text"},
    };
    // Numbers read and written in the C locale even where the decimal mark is a comma.
    Platform::Testing::CommaDecimalLocale german;
    // Without a working comma locale the real-number cases would prove nothing, so the test stops
    // here.
    ASSERT_EQ(german.Problem(), "");
    for (const Case& c : cases) {
        RCPtr<LAddEditCreateParamEntryDlg> dialog = Open<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
        ASSERT_TRUE(dialog);
        ASSERT_EQ(dialog->SetParam(u"PARAM", FromUtf8(c.given), &c.type), 0) << c.given;
        WideString name, value;
        // Starts at a value that is none of the types, so a GetParam that leaves it untouched
        // fails the comparison.
        int32_t type = -1;
        ASSERT_EQ(dialog->GetParam(name, value, type), 0);
        EXPECT_EQ(ToUtf8(name), "PARAM");
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ToUtf8(value), c.returned) << c.type << " " << c.given;
    }
}

TEST_F(EntryDialogTest, CreateParamEditorsFollowTheTypeAndEditModeFixesIt)
{
    RCPtr<LAddEditCreateParamEntryDlg> dialog = Open<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
    ASSERT_TRUE(dialog);
    // The order matters: shown() writes one digit per editor in this order, so "0010" means that
    // only the real-number editor is visible.
    const char16_t* editors[] = {u"comboBoxParamValue", u"numericUpDownParamValueInt", u"numericUpDownParamValueReal",
                                 u"textBoxParamValue"};
    auto shown = [&] {
        std::string visible;
        for (int32_t i = 0; i < 4; ++i)
            visible += dialog->GetChild(editors[i])->IsShowing(false) ? '1' : '0';
        return visible;
    };
    EXPECT_EQ(dialog->GetTypeBox()->GetSelectedIndex(), 0);
    EXPECT_EQ(ToUtf8(dialog->GetTypeBox()->GetText()), "Boolean");
    EXPECT_EQ(shown(), "1000");
    // Index 2 is the real type, whose editor is third in the array.
    dialog->GetTypeBox()->SetSelectedIndex(2);
    EXPECT_EQ(shown(), "0010");
    // No Boolean item chosen reads as True.
    dialog->GetTypeBox()->SetSelectedIndex(0);
    // Clears the choice, leaving the Boolean box with no selected item to read the value from.
    Child<LComboBox>(*dialog, u"comboBoxParamValue")->SetSelectedIndex(-1);
    EXPECT_TRUE(TypeIntoCombo(*dialog->GetIdBox(), "flag"));
    WideString name, value;
    int32_t type = -1;
    ASSERT_EQ(dialog->GetParam(name, value, type), 0);
    EXPECT_EQ(ToUtf8(name), "FLAG");
    EXPECT_EQ(ToUtf8(value), "True");

    // 7 lies outside the four types and must be refused.
    const int32_t bad = 7, text = LCreateParamTable::kString;
    EXPECT_EQ(dialog->SetParam(u"", u"v", &text), E_FAIL);
    EXPECT_EQ(ToUtf8(dialog->GetText()), "Edit Create Param");
    // A refused call leaves the type box enabled; only the successful SetParam below fixes the
    // type.
    EXPECT_EQ(dialog->SetParam(u"P", u"v", &bad), E_FAIL);
    EXPECT_TRUE(dialog->GetTypeBox()->IsEnabled(false));
    ASSERT_EQ(dialog->SetParam(u"LABEL_TEXT", u"shown", &text), 0);
    EXPECT_EQ(shown(), "0001");
    EXPECT_FALSE(dialog->GetTypeBox()->IsEnabled(false));
    EXPECT_EQ(ToUtf8(dialog->GetChild(u"textBoxParamValue")->GetText()), "shown");
}

TEST_F(EntryDialogTest, CreateParamOkRules)
{
    struct Case {
        const char* typedName;
        int32_t result;
    };
    // Only the name is typed; type and value stay as the dialog opened. An empty name is enough to
    // have OK refused, and a name alone is enough to have it accepted.
    for (const Case& c : {Case{"", 2}, Case{"initial_value", 1}}) {
        RCPtr<LAddEditCreateParamEntryDlg> dialog = Open<LAddEditCreateParamEntryDlg>(u"dialogAddEditCreateParam");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(RunWithOk(*dialog, [&](LDialog&) {
                      if (*c.typedName != 0)
                          EXPECT_TRUE(TypeIntoCombo(*dialog->GetIdBox(), c.typedName));
                  }),
                  c.result)
            << c.typedName;
        WideString name, value;
        int32_t type = -1;
        // GetParam follows the modal result: it succeeds after OK and gives E_FAIL after Cancel.
        EXPECT_EQ(dialog->GetParam(name, value, type), c.result == 1 ? 0 : E_FAIL);
        if (c.result == 1) {
            EXPECT_EQ(ToUtf8(name), "INITIAL_VALUE");
        }
    }
}

} // namespace
} // namespace HY::DesignerTesting
