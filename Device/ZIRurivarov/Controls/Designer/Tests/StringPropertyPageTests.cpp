// The string-property page in its three roles, built from the designer skin's page layouts: Add,
// Edit and Remove through the entry dialogs run by the scripted modal driver and the scripted
// Yes/No box, with the "NID_VALUE_CHANGE" count each change gives its host; the languages of the
// string-table role and what an edit in one language leaves in the others; the children role's
// orders edited in place, its selection kept by name and its go-to-child menu.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/ListBoxItem.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Platform/Base/Utf.h"

namespace HY::DesignerTesting {
namespace {

using StringPropertyPage = LControlEditStringPropertyPanel;

// Base fixture for the three roles. It owns the designer environment, the window a page may live
// in, and a counter that listens to the page.
class StringPropertyPageTest : public ::testing::Test {
protected:
    StringPropertyPageTest()
    {
        // The members are already constructed when this body runs, so the classes are installed
        // after the environment exists and before a test builds a page from a skin.
        DesignerPages::InstallDesignerClasses();
        values = RCPtr<ControlTesting::NotificationCounter>(new ControlTesting::NotificationCounter());
    }
    ~StringPropertyPageTest() override
    {
        // The window stays null in tests that do not go through MakePage. Disposing the root
        // control here, in the destructor body, happens while the environment member is still
        // alive.
        if (window)
            window->GetRootControl()->Dispose();
    }

    // The page layout of the designer skin, as the root of a window of its own.
    RCPtr<StringPropertyPage> MakePage(const char16_t* layoutName)
    {
        // Gives null both when the window cannot be created and when the layout's root is not a
        // string-property page, so callers must check the result before they use it.
        LFrameworkApp::RootWindowFlags flags;
        if (environment.app->CreateRootWindowForSkin(window, layoutName, environment.designerSkin, flags) < 0 || !window)
            return nullptr;
        RCPtr<StringPropertyPage> page(dynamic_cast<StringPropertyPage*>(window->GetRootControl().Get()));
        // Listening starts before the page is handed out. A notification sent while a table is
        // being set would therefore be counted too, and the tests that expect zero afterwards rely
        // on that.
        if (page)
            values->Listen(*page, u"NID_VALUE_CHANGE");
        return page;
    }

    // A running total since the page was made. It is not reset between steps, so a step that must
    // stay silent is checked by expecting the previous number again.
    int32_t ValueChanges() const { return values->Count(u"NID_VALUE_CHANGE"); }

    // Reads the texts from the list control in row order, so a comparison checks the sorting and
    // the number of rows along with the texts.
    static std::vector<std::string> Column(const StringPropertyPage& page, uint32_t column)
    {
        std::vector<std::string> texts;
        for (int32_t row = 0; row < page.GetList()->GetItemCount(); ++row)
            texts.push_back(ToUtf8(page.GetList()->GetItemText(column, static_cast<uint32_t>(row))));
        return texts;
    }

    // Members are destroyed in reverse order of declaration, so the environment has to stay first:
    // the window and the counter are then released before it goes away.
    DesignerEnvironment environment;
    RCPtr<LRootWindow> window;
    RCPtr<ControlTesting::NotificationCounter> values;
};

// --- create parameters -------------------------------------------------------------------------

class CreateParamPageTest : public StringPropertyPageTest {
protected:
    // Nothing here tells the page its role. It comes with the layout, and the check stops a test
    // early if the layout builds a page of another role.
    void SetUp() override
    {
        page = MakePage(u"pageCreateParamsEdit");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->GetRole(), StringPropertyPage::kCreateParams);
    }

    // Add or Edit: the step fills the dialog and presses the button.
    void RunDialog(const RCPtr<LButton>& button, const std::function<void(LAddEditCreateParamEntryDlg&)>& fill,
                   const char16_t* press = u"buttonOK")
    {
        // The step has to be queued before the click, because the dialog runs modally inside
        // ClickButton and control returns only after it has closed. That is also why the step can
        // capture the arguments by reference.
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& dialog) {
            auto* entry = dynamic_cast<LAddEditCreateParamEntryDlg*>(&dialog);
            // A failed ASSERT leaves only this lambda, not the test, so the steps after RunDialog
            // still run.
            ASSERT_NE(entry, nullptr);
            fill(*entry);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, press));
        });
        ClickButton(*button);
        // A step still waiting here means that the click opened no dialog. Without this check such
        // a test could pass in the Cancel cases, where nothing is expected to change.
        EXPECT_EQ(driver.GetPendingSteps(), 0u);
    }

    // The number is used just for the Real type and the text just for the String type; for the
    // other types the value control keeps what the dialog put there. An empty name leaves the id
    // box as it is.
    static void Fill(LAddEditCreateParamEntryDlg& dialog, const char* name, int32_t type, double number,
                     const char* text = "")
    {
        dialog.GetTypeBox()->SetSelectedIndex(type);
        if (*name != 0)
            EXPECT_TRUE(TypeIntoCombo(*dialog.GetIdBox(), name));
        if (type == LCreateParamTable::kReal)
            RCPtr<LNumericUpDown>(dynamic_cast<LNumericUpDown*>(dialog.GetChild(u"numericUpDownParamValueReal").Get()))
                ->SetScaledValue(number);
        if (type == LCreateParamTable::kString)
            dialog.GetChild(u"textBoxParamValue")->SetText(FromUtf8(text));
    }

    RCPtr<StringPropertyPage> page;
};

// Starts from a table with no rows, where Edit and Remove have nothing to work on and must be
// disabled until the first Add brings a row.
TEST_F(CreateParamPageTest, AddToAnEmptyTableThenReplaceByName)
{
    ASSERT_EQ(page->SetCreateParamTable(LCreateParamTable::CreateFromMap({})), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(page->GetEditButton()->IsEnabled(false));
    EXPECT_FALSE(page->GetRemoveButton()->IsEnabled(false));
    EXPECT_EQ(ToUtf8(page->GetList()->GetHeader(0)->GetText()), "CREATE PARAM ID");

    RunDialog(page->GetAddButton(), [](LAddEditCreateParamEntryDlg& d) { Fill(d, "initial_value", LCreateParamTable::kReal, 0.5); });
    EXPECT_EQ(ValueChanges(), 1);
    // The name was typed as "initial_value" and is stored in capitals, and the real 0.5 is stored
    // as text with six decimals.
    EXPECT_EQ(Column(*page, 0), std::vector<std::string>{"INITIAL_VALUE"});
    EXPECT_EQ(Column(*page, 1), std::vector<std::string>{"0.500000"});
    EXPECT_TRUE(page->GetEditButton()->IsEnabled(false));

    // The same name again replaces value and type; still one row.
    RunDialog(page->GetAddButton(), [](LAddEditCreateParamEntryDlg& d) {
        // This Add changes the type from Real to String as well, so the old "0.500000" must not
        // survive in any form.
        Fill(d, "INITIAL_VALUE", LCreateParamTable::kString, 0, "half");
    });
    EXPECT_EQ(ValueChanges(), 2);
    EXPECT_EQ(Column(*page, 1), std::vector<std::string>{"half"});
    WideString value;
    // Reads the value from the page's table and not from the list, to show that both were changed.
    ASSERT_TRUE(page->GetCreateParamTable()->GetValue(u"INITIAL_VALUE", value));
    EXPECT_EQ(ToUtf8(value), "half");

    // Cancel changes nothing and tells nothing.
    RunDialog(page->GetAddButton(), [](LAddEditCreateParamEntryDlg& d) { Fill(d, "OTHER", LCreateParamTable::kInteger, 0); },
              u"buttonCancel");
    EXPECT_EQ(ValueChanges(), 2);
    EXPECT_EQ(page->GetList()->GetItemCount(), 1);
}

TEST_F(CreateParamPageTest, EditOpensWithTheRowAndAnUnknownTypeOpensEmpty)
{
    // "Colour" is none of the type names the dialog knows. "Zeta" shows that names which arrive
    // with a table keep their case, unlike names typed into the dialog.
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap(
        {{u"ALPHA", {u"12", u"Integer"}}, {u"BETA", {u"x", u"Colour"}}, {u"Zeta", {u"True", u"Boolean"}}});
    ASSERT_EQ(page->SetCreateParamTable(table), 0);
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"ALPHA", "BETA", "Zeta"}));
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"12", "x", "True"}));
    // Setting the table selects the first row by itself, and the Edit below relies on it to open
    // ALPHA.
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 0);

    // The dialog is gone once RunDialog returns, so whatever is to be checked later is copied into
    // these locals while the step runs.
    std::string seenName;
    bool typeFixed = false;
    RunDialog(page->GetEditButton(), [&](LAddEditCreateParamEntryDlg& d) {
        seenName = ToUtf8(d.GetIdBox()->GetText());
        typeFixed = !d.GetTypeBox()->IsEnabled(false);
        WideString name, value;
        int32_t type = -1;
        // Asked before the step changes anything, so the "12" shows that the dialog was filled
        // from the row. The new value -7 is set only after that.
        ASSERT_EQ(d.GetParam(name, value, type), 0);
        EXPECT_EQ(ToUtf8(value), "12");
        RCPtr<LNumericUpDown>(dynamic_cast<LNumericUpDown*>(d.GetChild(u"numericUpDownParamValueInt").Get()))->SetScaledValue(-7);
    });
    EXPECT_EQ(seenName, "ALPHA");
    EXPECT_TRUE(typeFixed);
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"-7", "x", "True"}));

    // A type name outside the four: the dialog opens empty (OK refused, then Cancel).
    page->GetList()->SelectRange(1, -1, true);
    // Both locals still hold the results of the first dialog, "ALPHA" and true. The checks below
    // expect the opposite of both, so they cannot pass on leftovers.
    RunDialog(page->GetEditButton(), [&](LAddEditCreateParamEntryDlg& d) {
        seenName = ToUtf8(d.GetIdBox()->GetText());
        typeFixed = !d.GetTypeBox()->IsEnabled(false);
    }, u"buttonCancel");
    EXPECT_EQ(seenName, "");
    EXPECT_FALSE(typeFixed);
    EXPECT_EQ(ValueChanges(), 1);
}

TEST_F(CreateParamPageTest, RemoveAsksFirst)
{
    // The page works on this very table object and not on a copy, which is why the test can ask it
    // about "B" after the removal.
    RCPtr<LCreateParamTable> table =
        LCreateParamTable::CreateFromMap({{u"A", {u"1", u"Integer"}}, {u"B", {u"2", u"Integer"}}});
    ASSERT_EQ(page->SetCreateParamTable(table), 0);
    page->GetList()->SelectRange(1, -1, true);
    // The answer must be waiting before the click, as the box is asked inside ClickButton. 7 is
    // the Win32 IDNO, and the 6 further down is IDYES.
    environment.AnswerNextMessageBox(7);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 2);
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"Are you sure you want to remove Create Param ID: B");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Remove Create Param Entry");
    // 0x4 is MB_YESNO with no icon.
    EXPECT_EQ(environment.MessageBoxes()[0].flags, 0x4u);

    // Row 1 is selected afresh so that the second attempt does not depend on what the refused one
    // did to the selection.
    page->GetList()->SelectRange(1, -1, true);
    environment.AnswerNextMessageBox(6);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(Column(*page, 0), std::vector<std::string>{"A"});
    EXPECT_FALSE(table->HasParam(u"B"));
    // Row 1 no longer exists after B is gone, so the selection falls back to the last row, which
    // is row 0.
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 0);
}

TEST_F(CreateParamPageTest, SettersCheckTheirArgumentAndRole)
{
    // A null argument is reported before the role is looked at: the string-table setter gives
    // E_FAIL for a real table on this page, but E_INVALIDARG for null.
    EXPECT_EQ(page->SetCreateParamTable(nullptr), E_INVALIDARG);
    EXPECT_EQ(page->SetStringTable(LStringTable::Create({})), E_FAIL);
    EXPECT_EQ(page->SetStringTable(nullptr), E_INVALIDARG);
}

// --- string tables -----------------------------------------------------------------------------

class StringTablePageTest : public StringPropertyPageTest {
protected:
    void SetUp() override
    {
        page = MakePage(u"pageStringTableEdit");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->GetRole(), StringPropertyPage::kStringTable);
        // An entry holds its help text and then its texts by language id: 9 is English, 7 German
        // and 12 French. TITLE lacks French and ZONE has English alone, which the fallback and add
        // checks need. The table is not given to the page here, so a test can set the
        // application's locales first.
        table = LStringTable::Create({{u"GREETING", {u"hello help", {{9, u"Hello"}, {7, u"Hallo"}, {12, u"Bonjour"}}}},
                                      {u"TITLE", {u"", {{9, u"Title"}, {7, u"Titel"}}}},
                                      {u"ZONE", {u"", {{9, u"Zone"}}}}});
    }

    void RunDialog(const RCPtr<LButton>& button, const std::function<void(LAddEditStringTableEntryDlg&)>& fill,
                   const char16_t* press = u"buttonOK")
    {
        // Follows the same order as the create-parameter fixture: queue the step, click, then make
        // sure that the step was used up.
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& dialog) {
            auto* entry = dynamic_cast<LAddEditStringTableEntryDlg*>(&dialog);
            ASSERT_NE(entry, nullptr);
            fill(*entry);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, press));
        });
        ClickButton(*button);
        EXPECT_EQ(driver.GetPendingSteps(), 0u);
    }

    // Lists the languages the combo offers, with a "+" behind those that are checked, so that
    // "English+" tells text and mark in one string.
    std::vector<std::string> Languages() const
    {
        std::vector<std::string> names;
        LCheckedListBox* list = page->GetLanguageCombo()->GetCheckedList();
        for (uint32_t i = 0; i < list->GetItemCount(); ++i)
            names.push_back(ToUtf8(list->GetItemText(i)) + (list->IsItemChecked(i) ? "+" : ""));
        return names;
    }

    // Looks the row up by its text, because the row of a language depends on which languages are
    // offered: German is row 1 of two in one test and row 3 of fifteen in another.
    void SelectLanguage(const char* name)
    {
        LListBox* list = page->GetLanguageCombo()->GetListBox();
        page->GetLanguageCombo()->SetSelectedIndex(list->FindItemByText(FromUtf8(name), true));
    }

    RCPtr<StringPropertyPage> page;
    RCPtr<LStringTable> table;
};

TEST_F(StringTablePageTest, OffersTheFifteenLanguagesAndTheRunningApplicationsOnes)
{
    // Before a table is set the combo offers the full list.
    EXPECT_EQ(Languages().size(), 15u);
    EXPECT_EQ(Languages()[9], "Portugese");
    // The locales are set before the table is handed over; the list then shrinks from fifteen
    // languages to these two, both checked.
    environment.factory->GetApplicationDescriptor()->SetLocales({9, 7});
    ASSERT_EQ(page->SetStringTable(table), 0);
    EXPECT_EQ(Languages(), (std::vector<std::string>{"English+", "German+"}));
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"GREETING", "TITLE", "ZONE"}));
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hello", "Title", "Zone"}));
    EXPECT_TRUE(page->GetLanguageCombo()->GetCheckedList()->AreCheckBoxesPassive());
    EXPECT_TRUE(page->GetLanguageCombo()->IsIconsMode());
    SelectLanguage("German");
    // English where German has no text.
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hallo", "Titel", "Zone"}));
    // The choice of language is written into the table itself, but it is not a change of content,
    // so the host is not told.
    EXPECT_EQ(table->currentLanguage, 7);
    EXPECT_EQ(ValueChanges(), 0);
}

TEST_F(StringTablePageTest, AnEditInOneLanguageKeepsTheOthers)
{
    // With French among the locales it can be chosen further down, where TITLE has no French text
    // yet.
    environment.factory->GetApplicationDescriptor()->SetLocales({9, 7, 12});
    ASSERT_EQ(page->SetStringTable(table), 0);
    SelectLanguage("German");
    std::string shownId, shownText;
    // Row 0 is selected by SetStringTable, so Edit opens GREETING with the German text and not the
    // English one.
    RunDialog(page->GetEditButton(), [&](LAddEditStringTableEntryDlg& d) {
        shownId = ToUtf8(d.GetIdBox()->GetText());
        shownText = ToUtf8(d.GetChild(u"textBoxStringTableEntryValue")->GetText());
        // The literal holds a backslash and the letter n as two characters. The stored text has a
        // real line break in their place, as the check below shows.
        d.GetChild(u"textBoxStringTableEntryValue")->SetText(u"Guten Tag\\nWelt");
        d.GetChild(u"textBoxStringTableEntryHelp")->SetText(u"new help");
    });
    EXPECT_EQ(shownId, "GREETING");
    EXPECT_EQ(shownText, "Hallo");
    EXPECT_EQ(ValueChanges(), 1);
    LStringTable::Entry entry;
    ASSERT_TRUE(table->GetEntry(u"GREETING", entry));
    EXPECT_EQ(ToUtf8(entry.texts[7]), "Guten Tag\nWelt");
    EXPECT_EQ(ToUtf8(entry.texts[9]), "Hello");
    EXPECT_EQ(ToUtf8(entry.texts[12]), "Bonjour");
    // Still three languages: the edit replaced the German text and added no entry of its own.
    EXPECT_EQ(entry.texts.size(), 3u);
    // The help text belongs to the entry and not to a language, so changing it under German
    // changes it for all three.
    EXPECT_EQ(ToUtf8(entry.help), "new help");
    // After the edit the combo is back on English. A test that goes on in another language has to
    // choose it again, as the next step does with French.
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");

    // Add with an id that exists changes only the chosen language's text.
    SelectLanguage("French");
    RunDialog(page->GetAddButton(), [&](LAddEditStringTableEntryDlg& d) {
        // Typed in small letters, "title" still finds TITLE. The row count and the other two texts
        // therefore stay as they were, and French is added as a third.
        EXPECT_TRUE(TypeIntoCombo(*d.GetIdBox(), "title"));
        d.GetChild(u"textBoxStringTableEntryValue")->SetText(u"Titre");
    });
    EXPECT_EQ(ValueChanges(), 2);
    ASSERT_TRUE(table->GetEntry(u"TITLE", entry));
    EXPECT_EQ(ToUtf8(entry.texts[12]), "Titre");
    EXPECT_EQ(ToUtf8(entry.texts[9]), "Title");
    EXPECT_EQ(ToUtf8(entry.texts[7]), "Titel");

    // A new id; Cancel and an empty id change nothing.
    RunDialog(page->GetAddButton(), [&](LAddEditStringTableEntryDlg& d) { EXPECT_TRUE(TypeIntoCombo(*d.GetIdBox(), "new_one")); });
    EXPECT_EQ(ValueChanges(), 3);
    // The new id is stored in capitals and takes its sorted place between GREETING and TITLE, not
    // the end of the list.
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"GREETING", "NEW_ONE", "TITLE", "ZONE"}));
    RunDialog(page->GetAddButton(), [&](LAddEditStringTableEntryDlg& d) { EXPECT_TRUE(TypeIntoCombo(*d.GetIdBox(), "other")); },
              u"buttonCancel");
    // The total stays at 3 because the cancelled dialog with "other" sends nothing.
    EXPECT_EQ(ValueChanges(), 3);
}

TEST_F(StringTablePageTest, RemoveAsksAndKeepsTheSelectionInRange)
{
    ASSERT_EQ(page->SetStringTable(table), 0);
    // Row 2 is ZONE, the last one, so its removal is the case where the old index no longer
    // exists.
    page->GetList()->SelectRange(2, -1, true);
    environment.AnswerNextMessageBox(7);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 0);
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"Are you sure you want to remove String ID: ZONE");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Remove String Table Entry");

    page->GetList()->SelectRange(2, -1, true);
    environment.AnswerNextMessageBox(6);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"GREETING", "TITLE"}));
    // Two rows are left, so index 2 is pulled back to 1, which is TITLE.
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 1);
}

TEST_F(StringTablePageTest, TheApplicationsLocalesFollowTheCheckMarks)
{
    // An application with a single skin that carries the fixture's table. The page has to find the
    // table through the skin's name.
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(u"Edited", {u"Dark"}), nullptr, table, {}));
    RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(u"Edited", skins);
    // Both parts of the name are written in another case than in the skin, so this works only if
    // the search ignores case.
    ASSERT_EQ(page->SetApplication(application, AppSkinName(u"edited", {u"DARK"})), 0);
    EXPECT_TRUE(page->GetLanguageCombo()->IsIconsMode()) << "the shown language's box only shows its mark";
    EXPECT_EQ(page->GetEditedStringTable(), table);
    EXPECT_EQ(Languages().size(), 15u);
    // No locale was set on this application, yet English is checked, while German is offered
    // without a mark.
    EXPECT_EQ(Languages()[0], "English+");
    EXPECT_EQ(Languages()[3], "German");
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hello", "Title", "Zone"}));

    // The marks are changed from code, so the test sends the check-change notification itself. One
    // notification is enough for several changes, because the page reads the marks of the whole
    // list when it arrives.
    auto announceChecks = [&] {
        ConstNotificationRCPtr changed;
        LNotification::CreateNew(changed, u"NID_ITEM_CHECK_CHANGE");
        page->GetLanguageCombo()->SendNotification(changed);
    };
    page->GetLanguageCombo()->SetItemChecked(3, true);
    page->GetLanguageCombo()->SetItemChecked(14, true);
    announceChecks();
    // The ids follow the rows from last to first: row 14 gives 0x1D, row 3 German (7) and row 0
    // English (9). The comparison depends on that order.
    EXPECT_EQ(application->GetLocales(), (std::vector<uint32_t>{0x1D, 7, 9}));
    for (int32_t i = 0; i < 15; ++i)
        page->GetLanguageCombo()->SetItemChecked(i, false);
    announceChecks();
    // With no mark left the page falls back to English, so the application is not left without a
    // locale.
    EXPECT_EQ(application->GetLocales(), (std::vector<uint32_t>{9}));
    // Locales belong to the application and not to the table, so changing them does not count as a
    // value change.
    EXPECT_EQ(ValueChanges(), 0);

    // A skin name that matches nothing shows no table.
    ASSERT_EQ(page->SetApplication(application, AppSkinName(u"Edited")), 0);
    // The call succeeds even though it finds nothing. The name lacks the "Dark" part and so does
    // not match the skin, and the table shown before must be gone from the list.
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(page->GetEditButton()->IsEnabled(false));
}

// --- children --------------------------------------------------------------------------------

class ChildViewPageTest : public StringPropertyPageTest {
protected:
    // Builds the page inside a hosting skin instead of through MakePage. The base class's window
    // stays null, and both the listening and the disposal have to be done here.
    void SetUp() override
    {
        std::string reason;
        hosting = LoadDesignerSkinHosting(
            {{u"hostChildren", u"Framework.ControlEditorDialog.ChildViewPanel", u"Designer.ControlEditor.Children", 640, 240}},
            &reason);
        ASSERT_TRUE(hosting) << reason;
        page = RCPtr<StringPropertyPage>(dynamic_cast<StringPropertyPage*>(environment.CreateHostedPage(hosting, u"hostChildren").Get()));
        ASSERT_TRUE(page);
        ASSERT_EQ(page->GetRole(), StringPropertyPage::kChildren);
        ASSERT_TRUE(page->GetList());
        // Row() reads exactly five columns, so a page with another number is stopped here.
        ASSERT_EQ(page->GetList()->GetColumnCount(), 5u);
        values->Listen(*page, u"NID_VALUE_CHANGE");
        // Lets work put off until idle time finish before the test body starts.
        environment.RunIdle();
    }
    void TearDown() override
    {
        // The base destructor disposes just its own window, which this fixture does not use.
        // GoogleTest also calls TearDown when SetUp failed, so the page may still be null.
        if (page)
            page->GetTopLevelControl()->Dispose();
    }

    // A panel with the children (class, name, z-order, layout order, tab stop).
    struct Child {
        const char16_t* className;
        const char16_t* name;
        int32_t z, l, tab;
    };
    // The parent has class "Framework.Panel", name "host" and skin "Host". Class and skin come
    // back in the identifiers of its children, such as "Framework.Panel:Host:first", and are what
    // the loop test runs into.
    static RCPtr<LControlDescriptor> Parent(std::initializer_list<Child> children)
    {
        Testing::DescriptorBuilder parent(u"Framework.Panel", u"host", u"Host");
        for (const Child& c : children) {
            Testing::DescriptorBuilder child(c.className, c.name, u"Default");
            child.LayoutOrder(c.l).TabStop(c.tab);
            child.Get()->TakeOwnLayout()->zOrder = c.z;
            parent.Child(child);
        }
        return parent.Get();
    }

    // Add or Edit through the add/edit child dialog.
    void RunDialog(const RCPtr<LButton>& button, const std::function<void(LAddEditControlDlg&)>& fill,
                   const char16_t* press = u"buttonOK")
    {
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& dialog) {
            auto* child = dynamic_cast<LAddEditControlDlg*>(&dialog);
            ASSERT_NE(child, nullptr);
            fill(*child);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, press));
        });
        ClickButton(*button);
        EXPECT_EQ(driver.GetPendingSteps(), 0u);
    }
    // An empty skin leaves the dialog's own choice for the class in place, which is how the tests
    // reach the case of a class without a registered skin.
    static void Fill(LAddEditControlDlg& dialog, const char* className, const char16_t* name, const char16_t* skin = u"")
    {
        EXPECT_TRUE(TypeIntoCombo(*dialog.GetClassBox(), className));
        dialog.GetNameBox()->SetText(name);
        if (*skin != 0)
            EXPECT_EQ(dialog.SelectSkin(skin), 0);
    }

    // The cells of one row in the order class, name, z-order, layout order, tab stop.
    std::vector<std::string> Row(uint32_t row) const
    {
        std::vector<std::string> cells;
        for (uint32_t column = 0; column < 5; ++column)
            cells.push_back(ToUtf8(page->GetList()->GetItemText(column, row)));
        return cells;
    }
    // Gives the child's name because rows move when the list is sorted or refilled. Without a
    // selection the text is empty.
    std::string SelectedName() const
    {
        const int32_t row = page->GetList()->GetSelectedIndex();
        return row < 0 ? "" : ToUtf8(page->GetList()->GetItemText(1, static_cast<uint32_t>(row)));
    }

    RCPtr<LAppSkin> hosting;
    RCPtr<StringPropertyPage> page;
};

TEST_F(ChildViewPageTest, ShowsTheSubControlsAndAddsAfterTheLargestOrders)
{
    RCPtr<LControlDescriptor> empty = Parent({});
    ASSERT_EQ(page->SetControlDescriptor(empty), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(page->GetEditButton()->IsEnabled(false));
    EXPECT_FALSE(page->GetRemoveButton()->IsEnabled(false));
    EXPECT_EQ(ToUtf8(page->GetList()->GetHeader(0)->GetText()), "CHILD CLASS");
    EXPECT_EQ(ToUtf8(page->GetList()->GetHeader(1)->GetText()), "CHILD NAME");

    // A class with no registered skin: a skin of the child's own wearing a named look.
    RunDialog(page->GetAddButton(), [](LAddEditControlDlg& d) { Fill(d, "Test.Widget", u"first"); });
    EXPECT_EQ(ValueChanges(), 1);
    ASSERT_EQ(page->GetList()->GetItemCount(), 1);
    // With no sibling to follow, each of the three orders starts at 1.
    EXPECT_EQ(Row(0), (std::vector<std::string>{"Test.Widget", "first", "1", "1", "1"}));
    // Read from the descriptor the test passed in: the page adds the child to that object
    // directly.
    const RCPtr<LControlDescriptor> first = empty->GetSubControl(0);
    EXPECT_EQ(ToUtf8(first->GetIdentifier()->GetText()), "Framework.Panel:Host:first");
    ASSERT_TRUE(first->GetSkinDescriptor());
    // The child's own skin is named after its class and the child, "Test.Widget:first", and the
    // class stands once more in front of it in the identifier.
    EXPECT_EQ(ToUtf8(first->GetSkinDescriptor()->GetSkinIdentifier()->GetText()), "Test.Widget:Test.Widget:first");
    ASSERT_EQ(first->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
    EXPECT_TRUE(first->GetSkinDescriptor()->GetLookList()->GetAt(0));
    EXPECT_TRUE(page->GetEditButton()->IsEnabled(false));

    // A registered skin: a copy of it. The orders follow the largest ones.
    RCPtr<LControlDescriptor> parent = Parent({{u"Framework.Label", u"title", 4, -3, -5}, {u"Framework.Label", u"note", 2, 7, 3}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // The first row is the child with the smallest layout order, -3 against 7.
    EXPECT_EQ(SelectedName(), "title");
    RunDialog(page->GetAddButton(), [](LAddEditControlDlg& d) { Fill(d, "Framework.Button", u"ok", u"Designer.Button"); });
    EXPECT_EQ(ValueChanges(), 2);
    ASSERT_EQ(page->GetList()->GetItemCount(), 3);
    // Each order is one more than the largest among the children, taken separately: z-order 4 and
    // 2 give 5, layout order -3 and 7 give 8, tab stop -5 and 3 give 4.
    EXPECT_EQ(Row(2), (std::vector<std::string>{"Framework.Button", "ok", "5", "8", "4"}));
    // Layout order 8 is the largest, so the new child is the last sub-control.
    const RCPtr<LSkinDescriptor> worn = parent->GetSubControl(2)->GetSkinDescriptor();
    ASSERT_TRUE(worn);
    EXPECT_EQ(ToUtf8(worn->GetSkinName()), "Designer.Button");
    EXPECT_EQ(worn->GetLookList()->GetCount(), 14u);
    EXPECT_EQ(SelectedName(), "title") << "the selection stays on its child";

    // Cancel changes nothing and tells nothing.
    RunDialog(page->GetAddButton(), [](LAddEditControlDlg& d) { Fill(d, "Test.Widget", u"other"); }, u"buttonCancel");
    EXPECT_EQ(ValueChanges(), 2);
    EXPECT_EQ(parent->GetSubControlCount(), 3u);
}

TEST_F(ChildViewPageTest, EditRenamesAndReskinsAndTellsTwice)
{
    RCPtr<LControlDescriptor> parent =
        Parent({{u"Framework.Label", u"title", 0, 1, 1}, {u"Framework.Label", u"note", 0, 2, 2}, {u"Framework.Label", u"zeta", 0, 3, 3}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // Row 1 is "note", the middle child, so a changed place in either direction would show.
    page->GetList()->SelectRange(1, -1, true);
    std::string shownClass, shownName, title;
    RunDialog(page->GetEditButton(), [&](LAddEditControlDlg& d) {
        shownClass = ToUtf8(d.GetClassBox()->GetText());
        shownName = ToUtf8(d.GetNameBox()->GetText());
        title = ToUtf8(d.GetText());
        Fill(d, "Framework.Button", u"apply", u"Designer.Button");
    });
    EXPECT_EQ(shownClass, "Framework.Label");
    EXPECT_EQ(shownName, "note");
    EXPECT_EQ(title, "Edit Child Control");
    // An edit on this page counts double, unlike on the two table pages, where one edit sends one
    // notification.
    EXPECT_EQ(ValueChanges(), 2) << "once taken out, once put back";
    ASSERT_EQ(page->GetList()->GetItemCount(), 3);
    EXPECT_EQ(Row(1), (std::vector<std::string>{"Framework.Button", "apply", "0", "2", "2"})) << "the layout stays";
    const RCPtr<LControlDescriptor> edited = parent->GetSubControl(1);
    // The identifier carries the new name, so the rename reached the descriptor and not just the
    // list.
    EXPECT_EQ(ToUtf8(edited->GetIdentifier()->GetText()), "Framework.Panel:Host:apply");
    EXPECT_EQ(ToUtf8(edited->GetSkinDescriptor()->GetSkinIdentifier()->GetText()), "Framework.Button:Designer.Button");
    // The renamed child is not the one remembered: the selection stays at its index.
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 1);

    // Edit shows the child's skin selected.
    std::string shownSkin;
    // Row 1 is not selected again. Edit opens the renamed child because the selection stayed at
    // that index.
    RunDialog(page->GetEditButton(), [&](LAddEditControlDlg& d) {
        WideString skin;
        d.GetSkinName(skin);
        shownSkin = ToUtf8(skin);
    }, u"buttonCancel");
    EXPECT_EQ(shownSkin, "Designer.Button");
    EXPECT_EQ(ValueChanges(), 2);
}

TEST_F(ChildViewPageTest, RemoveAsksFirstAndTheSelectionMovesInRange)
{
    RCPtr<LControlDescriptor> parent =
        Parent({{u"Framework.Label", u"a", 0, 1, 1}, {u"Framework.Label", u"b", 0, 2, 2}, {u"Framework.Label", u"c", 0, 3, 3}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    page->GetList()->SelectRange(2, -1, true);
    // Answers No first. The counts below show that the question is asked before anything is
    // touched.
    environment.AnswerNextMessageBox(7);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 0);
    EXPECT_EQ(parent->GetSubControlCount(), 3u);
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"Are you sure you want to remove Control: c");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Remove Control");
    EXPECT_EQ(environment.MessageBoxes()[0].flags, 0x4u);

    // No row is selected here on purpose: the refused removal left "c" selected, and the Yes now
    // removes that same child.
    environment.AnswerNextMessageBox(6);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(parent->GetSubControlCount(), 2u);
    EXPECT_EQ(parent->GetSkinDescriptor()->FindSubControl(u"c"), -1);
    EXPECT_EQ(SelectedName(), "b") << "the last row";

    page->GetList()->SelectRange(0, -1, true);
    environment.AnswerNextMessageBox(6);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 2);
    // With "a" gone from row 0, "b" moves up into it, so the index stays and the name changes.
    EXPECT_EQ(SelectedName(), "b") << "the same index";
}

TEST_F(ChildViewPageTest, ARefillKeepsTheSortAndTheChildByName)
{
    RCPtr<LControlDescriptor> parent =
        Parent({{u"Framework.Label", u"alpha", 0, 1, 1}, {u"Framework.Label", u"beta", 0, 2, 2}, {u"Framework.Label", u"gamma", 0, 3, 3}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // Sorted by name, descending: gamma, beta, alpha; beta selected.
    page->GetList()->SortByColumn(1, false);
    page->GetList()->SelectRange(1, -1, true);
    ASSERT_EQ(SelectedName(), "beta");
    // The host re-orders the children: beta goes first in layout order.
    ASSERT_EQ(parent->SetSubControlOrders(u"beta", 0, -1, 0), 0);
    // Layout order -1 puts beta before alpha (1) and gamma (3). This makes sure that the order in
    // the descriptor really differs from the one in the list before the refill is tested.
    ASSERT_EQ(ToUtf8(parent->GetSubControl(0)->GetName()), "beta");
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // If the refill dropped the sort, row 0 would now show beta.
    EXPECT_EQ(ToUtf8(page->GetList()->GetItemText(1, 0)), "gamma") << "still sorted by name, descending";
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 1);
    // In the descriptor beta is now at index 0, in the sorted list at row 1. Checking the name as
    // well as the row shows that the child itself was found again.
    EXPECT_EQ(SelectedName(), "beta");
    EXPECT_TRUE(page->GetEditButton()->IsEnabled(false));
    // The host made this change itself, so the page does not report it back.
    EXPECT_EQ(ValueChanges(), 0);

    EXPECT_EQ(page->SetControlDescriptor(nullptr), E_INVALIDARG);
    EXPECT_EQ(page->SetStringTable(LStringTable::Create({})), E_FAIL);
    // After the two refused calls the page has no descriptor any more: the null call does not
    // leave the earlier parent in place.
    EXPECT_FALSE(page->GetControlDescriptor());
}

TEST_F(ChildViewPageTest, OrdersEditedInPlaceAreHeldToTheirRangesAndResortTheChildren)
{
    RCPtr<LControlDescriptor> parent = Parent({{u"Framework.Label", u"a", 0, 1, 1}, {u"Framework.Label", u"b", 0, 2, 2}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    environment.RunIdle();
    struct Case {
        uint32_t column;
        const char16_t* typed;
        const char* shown;
    };
    // The z-order is held to 0 to 999, so 1000 becomes 999 and -5 becomes 0, while layout order
    // and tab stop may be negative. The order of the cases matters: layout order 7 comes last
    // because it moves "a" behind "b", whose layout order is 2.
    const Case cases[] = {
        {2, u"1000", "999"}, {2, u"-5", "0"}, {3, u"-1000", "-999"}, {4, u"-12", "-12"}, {3, u"7", "7"},
    };
    int32_t expected = 0;
    for (const Case& c : cases) {
        // Row 0 is child a until its layout order moves it behind b.
        const uint32_t row = 0;
        // Each column is a list box of its own, and the row must first be turned into the index of
        // that column's item control before its editor can be reached.
        LListBox& column = *page->GetList()->GetColumn(c.column);
        const RCPtr<LListBoxItem> item = column.GetItemControl(static_cast<uint32_t>(column.GetItemControlIndex(row)));
        ASSERT_TRUE(item);
        RCPtr<LNumericUpDown> editor(dynamic_cast<LNumericUpDown*>(item->GetEditor().Get()));
        ASSERT_TRUE(editor) << "column " << c.column;
        EXPECT_FALSE(editor->GetUpButton()->GetAutoRepeat());
        EXPECT_EQ(editor->GetDecimalPlaces(), 0);
        // Setting the text is enough to apply it. The cell and the notification are checked right
        // after, with no key press or loss of focus in between.
        editor->SetText(c.typed);
        // Row 0 still shows "a" in the last case too, with the new value 7, although the
        // descriptor has already moved that child to index 1.
        EXPECT_EQ(ToUtf8(page->GetList()->GetItemText(c.column, row)), c.shown) << ToUtf8(WideString(c.typed));
        // One notification for each value, the corrected ones included, so the total runs from 1
        // to 5.
        EXPECT_EQ(ValueChanges(), ++expected);
    }
    // a: z-order 0, layout order 7, tab stop -12; the sub-controls sorted again.
    ASSERT_EQ(ToUtf8(parent->GetSubControl(1)->GetName()), "a");
    const RCPtr<LLayoutDescriptor>& layout = parent->GetSubControl(1)->GetLayout();
    // The first case set this to 999 and the second brought it back to 0.
    EXPECT_EQ(layout->zOrder, 0);
    EXPECT_EQ(layout->lOrder, 7);
    EXPECT_EQ(layout->tabStop, -12);
}

TEST_F(ChildViewPageTest, AnAddWithNoNamedLookToWearIsRefused)
{
    RCPtr<LControlDescriptor> parent = Parent({});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // Every named look leaves the pool for the test (the skins keep theirs), and comes back.
    struct PoolOut {
        // Empties the pool in the constructor and refills it in the destructor, so the looks come
        // back even if an ASSERT ends the test early. Other tests in the same process depend on
        // that.
        PoolOut()
        {
            StringArray names;
            // The names are collected first, because the loop takes entries out of the pool while
            // it runs.
            LLookDescriptorBase::GetNames(names, false);
            for (uint32_t i = 0; i < names.GetCount(); ++i)
                if (RCPtr<LLookDescriptorBase> look = LLookDescriptorBase::Find(names[i], false)) {
                    // The look is added to the held array before its internal references are
                    // released, so a reference remains and it can be put back later.
                    held.Add(look);
                    look->ReleaseInternalReferences();
                }
        }
        ~PoolOut()
        {
            for (uint32_t i = 0; i < held.GetCount(); ++i)
                LLookDescriptorBase::GetPool().AddNamed(held[i]);
        }
        RCPtrArray<LLookDescriptorBase> held;
    } out;
    StringArray names;
    LLookDescriptorBase::GetNames(names, false);
    // Confirms that the pool is really empty; otherwise the Add below would find a look and the
    // refusal would not be tested.
    ASSERT_EQ(names.GetCount(), 0u);
    // The dialog itself closes normally with OK. The refusal comes after it, in a message box, for
    // which no answer has to be scripted.
    RunDialog(page->GetAddButton(), [](LAddEditControlDlg& d) { Fill(d, "Test.Widget", u"first"); });
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"There is no named look for a new skin of Test.Widget to wear.");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Add Control");
    // 0x10 is the Win32 error icon with a plain OK button.
    EXPECT_EQ(environment.MessageBoxes()[0].flags, 0x10u);
    EXPECT_EQ(parent->GetSubControlCount(), 0u);
    EXPECT_EQ(ValueChanges(), 0);
}

// A child that would contain its parent again (its own class, or a skin whose controls wear the
// parent's skin, directly or further down) would be built inside itself without end: Add and
// Edit refuse it in an error box, and nothing changes. A skin that holds the parent's class in
// another skin of its own is no loop and is taken.
TEST_F(ChildViewPageTest, AChildThatWouldContainItsParentAgainIsRefused)
{
    RCPtr<LControlDescriptor> parent = Parent({{u"Framework.Label", u"title", 0, 1, 1}});
    ASSERT_EQ(page->SetControlDescriptor(parent), 0);
    // Test.Box "Looping" holds a box wearing Test.Deep "Looping", which holds a panel wearing the
    // parent's own skin; Test.Box "Open" holds a panel of another skin.
    Testing::DescriptorBuilder deep(u"Test.Deep", u"deep", u"Looping");
    // "Host" is the skin that Parent() gives the parent, which closes the loop two levels below
    // Test.Box.
    deep.Child(Testing::DescriptorBuilder(u"Framework.Panel", u"again", u"Host"));
    Testing::DescriptorBuilder looping(u"Test.Box", u"looping", u"Looping");
    looping.Child(deep);
    Testing::DescriptorBuilder open(u"Test.Box", u"open", u"Open");
    // The same class as the parent but another skin, so a search that compared classes alone would
    // wrongly refuse it.
    open.Child(Testing::DescriptorBuilder(u"Framework.Panel", u"inner", u"Elsewhere"));

    // Expected when the child has the parent's class. The skin plays no part in it: the case that
    // names "Host" gets this text too, and not the one about skins.
    const std::u16string ownClass = u"Nothing was changed.\n\nA control of class \"Framework.Panel\" cannot contain a "
                                    u"control of its own class: it would be built inside itself without end.";
    // Names the class and skin that were chosen in the dialog, not the inner Test.Deep through
    // which the loop runs.
    const std::u16string throughBox = u"Nothing was changed.\n\nA control of class \"Test.Box\" wearing the skin "
                                      u"\"Looping\" contains this control's skin (class \"Framework.Panel\") again: it "
                                      u"would be built inside itself without end.";
    struct Case {
        const char* name;
        bool edit;
        const char* className;
        const char16_t* skin;
        std::u16string refusal;
    } cases[] = {
        {"its own class, as the dialog offers it", false, "Framework.Panel", u"", ownClass},
        {"its own class and skin", false, "Framework.Panel", u"Host", ownClass},
        {"a skin holding the parent's skin further down", false, "Test.Box", u"Looping", throughBox},
        {"an edit to its own class", true, "Framework.Panel", u"", ownClass},
        {"an edit to the looping skin", true, "Test.Box", u"Looping", throughBox},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment keeps the boxes of all cases, so the number from before is also the
        // index of the box this case adds.
        const size_t boxes = environment.MessageBoxes().size();
        // Edit needs a selected row, and the list may have been refilled by the case before.
        page->GetList()->SelectRange(0, -1, true);
        RunDialog(c.edit ? page->GetEditButton() : page->GetAddButton(),
                  [&](LAddEditControlDlg& d) { Fill(d, c.className, u"child", c.skin); });
        ASSERT_EQ(environment.MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(environment.MessageBoxes()[boxes].text, c.refusal);
        EXPECT_EQ(environment.MessageBoxes()[boxes].caption, c.edit ? u"Edit Control" : u"Add Control");
        EXPECT_EQ(environment.MessageBoxes()[boxes].flags, 0x10u);
        // An edit takes the child out and puts it back, so a refusal must come before the first
        // half. Count, name and class together show that the old child was not lost or half
        // changed.
        ASSERT_EQ(parent->GetSubControlCount(), 1u);
        EXPECT_EQ(ToUtf8(parent->GetSubControl(0)->GetName()), "title");
        EXPECT_EQ(ToUtf8(parent->GetSubControl(0)->GetClassName()), "Framework.Label");
        EXPECT_EQ(ValueChanges(), 0);
    }

    const size_t boxes = environment.MessageBoxes().size();
    RunDialog(page->GetAddButton(), [](LAddEditControlDlg& d) { Fill(d, "Test.Box", u"box", u"Open"); });
    // The number of boxes has not grown, so the skin was taken without a complaint.
    EXPECT_EQ(environment.MessageBoxes().size(), boxes);
    ASSERT_EQ(parent->GetSubControlCount(), 2u);
    // The new child follows "title", whose layout order is 1, and so stands at index 1.
    EXPECT_EQ(ToUtf8(parent->GetSubControl(1)->GetName()), "box");
}

// Uses the base fixture because the page is not built by the test here: it is found inside a real
// control editor.
TEST_F(StringPropertyPageTest, TheControlEditorsChildrenPageOpensTheChildFromItsMenu)
{
    Testing::DescriptorBuilder panel = Testing::PlacedDescriptor(u"Framework.Panel", u"panel", 0, 0, 200, 200);
    panel.Child(Testing::PlacedDescriptor(u"Framework.Panel", u"a", 0, 0, 80, 80));
    panel.Child(Testing::PlacedDescriptor(u"Framework.Panel", u"b", 100, 0, 80, 80));
    StringArray path;
    path.Add(u"Main");
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditor(panel.Get(), path);
    ASSERT_TRUE(editor);
    RCPtrArray<LControl> found;
    editor->FindDescendantsByName(u"panelViewChildren", found);
    // The name must occur exactly once, or found[0] might be some other control.
    ASSERT_EQ(found.GetCount(), 1u);
    RCPtr<StringPropertyPage> children(dynamic_cast<StringPropertyPage*>(found[0].Get()));
    ASSERT_TRUE(children);
    ASSERT_EQ(children->GetRole(), StringPropertyPage::kChildren);
    // The editor works on a descriptor of its own, so the page is given that one and not the panel
    // built above.
    ASSERT_EQ(children->SetControlDescriptor(editor->GetWorkingDescriptor()), 0);
    const auto* menu = dynamic_cast<const LMenuDescriptor*>(children->GetContextMenu().Get());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetItemCount(), 1u);
    EXPECT_EQ(ToUtf8(menu->GetItem(0)->notificationId), "NID_MENU_GOTO_CHILD");

    // A right click selects the row under it, then the menu's item opens that child.
    ConstNotificationRCPtr rightClick;
    // Sent through the list, the way a real click on the second row would reach the page. Row 1 is
    // "b", while row 0 would be the selection without the click.
    LNotification::Create(rightClick, u"NID_ITEM_RIGHT_CLICK",
                          ConstRCPtr<LRefCountedObject>(LMultiColumnCell::Create(1, 1).Get()));
    children->GetList()->SendNotification(rightClick);
    EXPECT_EQ(children->GetList()->GetSelectedIndex(), 1);
    environment.RunIdle();
    // Plays the choice of a menu item without opening a popup: a menu with one item of the given
    // id is made, and its activation at index 0 goes straight to the page's handler.
    auto activate = [&](const char16_t* id) {
        RCPtr<LMenuDescriptor> activated = LMenuDescriptor::Create();
        activated->InsertNewItem(0, u"Item", id, true, false);
        ConstNotificationRCPtr chosen;
        LNotification::Create(chosen, id, ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(activated, 0)));
        children->HandleNotification(nullptr, chosen);
    };
    activate(u"NID_MENU_GOTO_CHILD");
    // The first editor stays open and the child's editor is added behind it, at index 1.
    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 2u);
    // The name "b" shows that the menu went by the row the right click had selected.
    EXPECT_EQ(ToUtf8(LControlEditDlg::GetOpenEditors()[1]->GetWorkingDescriptor()->GetName()), "b");
    // The list of open editors is static and outlives the test, so both are closed here and would
    // otherwise still be there for the next one.
    EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
    environment.RunIdle();
}

} // namespace
} // namespace HY::DesignerTesting
