// The string-property page in its create-parameter and string-table roles, built from the
// designer skin's page layouts: Add, Edit and Remove through the entry dialogs run by the
// scripted modal driver and the scripted Yes/No box, with the "NID_VALUE_CHANGE" count each
// change gives its host; the languages of the string-table role and what an edit in one
// language leaves in the others.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Platform/Base/Utf.h"

namespace HY::DesignerTesting {
namespace {

using Page = LControlEditStringPropertyPanel;

class StringPropertyPageTest : public ::testing::Test {
protected:
    StringPropertyPageTest()
    {
        DesignerPages::InstallDesignerClasses();
        values = RCPtr<ControlTesting::NotificationCounter>(new ControlTesting::NotificationCounter());
    }
    ~StringPropertyPageTest() override
    {
        if (window)
            window->GetRootControl()->Dispose();
    }

    // The page layout of the designer skin, as the root of a window of its own.
    RCPtr<Page> MakePage(const char16_t* layoutName)
    {
        LFrameworkApp::RootWindowFlags flags;
        if (environment.app->CreateRootWindowForSkin(window, layoutName, environment.designerSkin, flags) < 0 || !window)
            return nullptr;
        RCPtr<Page> page(dynamic_cast<Page*>(window->GetRootControl().Get()));
        if (page)
            values->Listen(*page, u"NID_VALUE_CHANGE");
        return page;
    }

    int32_t ValueChanges() const { return values->Count(u"NID_VALUE_CHANGE"); }

    static std::vector<std::string> Column(const Page& page, uint32_t column)
    {
        std::vector<std::string> texts;
        for (int32_t row = 0; row < page.GetList()->GetItemCount(); ++row)
            texts.push_back(ToUtf8(page.GetList()->GetItemText(column, static_cast<uint32_t>(row))));
        return texts;
    }

    DesignerEnvironment environment;
    RCPtr<LRootWindow> window;
    RCPtr<ControlTesting::NotificationCounter> values;
};

// --- create parameters -------------------------------------------------------------------------

class CreateParamPageTest : public StringPropertyPageTest {
protected:
    void SetUp() override
    {
        page = MakePage(u"pageCreateParamsEdit");
        ASSERT_TRUE(page);
        ASSERT_EQ(page->GetRole(), Page::kCreateParams);
    }

    // Add or Edit: the step fills the dialog and presses the button.
    void RunDialog(const RCPtr<LButton>& button, const std::function<void(LAddEditCreateParamEntryDlg&)>& fill,
                   const char16_t* press = u"buttonOK")
    {
        ScriptedModalDriver driver(environment);
        driver.Queue([&](LDialog& dialog) {
            auto* entry = dynamic_cast<LAddEditCreateParamEntryDlg*>(&dialog);
            ASSERT_NE(entry, nullptr);
            fill(*entry);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, press));
        });
        ClickButton(*button);
        EXPECT_EQ(driver.GetPendingSteps(), 0u);
    }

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

    RCPtr<Page> page;
};

TEST_F(CreateParamPageTest, AddToAnEmptyTableThenReplaceByName)
{
    ASSERT_EQ(page->SetCreateParamTable(LCreateParamTable::CreateFromMap({})), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(page->GetEditButton()->IsEnabled(false));
    EXPECT_FALSE(page->GetRemoveButton()->IsEnabled(false));
    EXPECT_EQ(ToUtf8(page->GetList()->GetHeader(0)->GetText()), "CREATE PARAM ID");

    RunDialog(page->GetAddButton(), [](LAddEditCreateParamEntryDlg& d) { Fill(d, "initial_value", LCreateParamTable::kReal, 0.5); });
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(Column(*page, 0), std::vector<std::string>{"INITIAL_VALUE"});
    EXPECT_EQ(Column(*page, 1), std::vector<std::string>{"0.500000"});
    EXPECT_TRUE(page->GetEditButton()->IsEnabled(false));

    // The same name again replaces value and type; still one row.
    RunDialog(page->GetAddButton(), [](LAddEditCreateParamEntryDlg& d) {
        Fill(d, "INITIAL_VALUE", LCreateParamTable::kString, 0, "half");
    });
    EXPECT_EQ(ValueChanges(), 2);
    EXPECT_EQ(Column(*page, 1), std::vector<std::string>{"half"});
    WideString value;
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
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap(
        {{u"ALPHA", {u"12", u"Integer"}}, {u"BETA", {u"x", u"Colour"}}, {u"Zeta", {u"True", u"Boolean"}}});
    ASSERT_EQ(page->SetCreateParamTable(table), 0);
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"ALPHA", "BETA", "Zeta"}));
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"12", "x", "True"}));
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 0);

    std::string seenName;
    bool typeFixed = false;
    RunDialog(page->GetEditButton(), [&](LAddEditCreateParamEntryDlg& d) {
        seenName = ToUtf8(d.GetIdBox()->GetText());
        typeFixed = !d.GetTypeBox()->IsEnabled(false);
        WideString name, value;
        int32_t type = -1;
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
    RCPtr<LCreateParamTable> table =
        LCreateParamTable::CreateFromMap({{u"A", {u"1", u"Integer"}}, {u"B", {u"2", u"Integer"}}});
    ASSERT_EQ(page->SetCreateParamTable(table), 0);
    page->GetList()->SelectRange(1, -1, true);
    environment.AnswerNextMessageBox(7);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 2);
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, u"Are you sure you want to remove Create Param ID: B");
    EXPECT_EQ(environment.MessageBoxes()[0].caption, u"Remove Create Param Entry");
    EXPECT_EQ(environment.MessageBoxes()[0].flags, 0x4u);

    page->GetList()->SelectRange(1, -1, true);
    environment.AnswerNextMessageBox(6);
    ClickButton(*page->GetRemoveButton());
    EXPECT_EQ(ValueChanges(), 1);
    EXPECT_EQ(Column(*page, 0), std::vector<std::string>{"A"});
    EXPECT_FALSE(table->HasParam(u"B"));
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 0);
}

TEST_F(CreateParamPageTest, SettersCheckTheirArgumentAndRole)
{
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
        ASSERT_EQ(page->GetRole(), Page::kStringTable);
        table = LStringTable::Create({{u"GREETING", {u"hello help", {{9, u"Hello"}, {7, u"Hallo"}, {12, u"Bonjour"}}}},
                                      {u"TITLE", {u"", {{9, u"Title"}, {7, u"Titel"}}}},
                                      {u"ZONE", {u"", {{9, u"Zone"}}}}});
    }

    void RunDialog(const RCPtr<LButton>& button, const std::function<void(LAddEditStringTableEntryDlg&)>& fill,
                   const char16_t* press = u"buttonOK")
    {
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

    std::vector<std::string> Languages() const
    {
        std::vector<std::string> names;
        LCheckedListBox* list = page->GetLanguageCombo()->GetCheckedList();
        for (uint32_t i = 0; i < list->GetItemCount(); ++i)
            names.push_back(ToUtf8(list->GetItemText(i)) + (list->IsItemChecked(i) ? "+" : ""));
        return names;
    }

    void SelectLanguage(const char* name)
    {
        LListBox* list = page->GetLanguageCombo()->GetListBox();
        page->GetLanguageCombo()->SetSelectedIndex(list->FindItemByText(FromUtf8(name), true));
    }

    RCPtr<Page> page;
    RCPtr<LStringTable> table;
};

TEST_F(StringTablePageTest, OffersTheFifteenLanguagesAndTheRunningApplicationsOnes)
{
    EXPECT_EQ(Languages().size(), 15u);
    EXPECT_EQ(Languages()[9], "Portugese");
    environment.factory->GetApplicationDescriptor()->SetLocales({9, 7});
    ASSERT_EQ(page->SetStringTable(table), 0);
    EXPECT_EQ(Languages(), (std::vector<std::string>{"English+", "German+"}));
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"GREETING", "TITLE", "ZONE"}));
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hello", "Title", "Zone"}));
    EXPECT_TRUE(page->GetLanguageCombo()->GetCheckedList()->AreCheckBoxesPassive());
    SelectLanguage("German");
    // English where German has no text.
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hallo", "Titel", "Zone"}));
    EXPECT_EQ(table->currentLanguage, 7);
    EXPECT_EQ(ValueChanges(), 0);
}

TEST_F(StringTablePageTest, AnEditInOneLanguageKeepsTheOthers)
{
    environment.factory->GetApplicationDescriptor()->SetLocales({9, 7, 12});
    ASSERT_EQ(page->SetStringTable(table), 0);
    SelectLanguage("German");
    std::string shownId, shownText;
    RunDialog(page->GetEditButton(), [&](LAddEditStringTableEntryDlg& d) {
        shownId = ToUtf8(d.GetIdBox()->GetText());
        shownText = ToUtf8(d.GetChild(u"textBoxStringTableEntryValue")->GetText());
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
    EXPECT_EQ(entry.texts.size(), 3u);
    EXPECT_EQ(ToUtf8(entry.help), "new help");
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");

    // Add with an id that exists changes only the chosen language's text.
    SelectLanguage("French");
    RunDialog(page->GetAddButton(), [&](LAddEditStringTableEntryDlg& d) {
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
    EXPECT_EQ(Column(*page, 0), (std::vector<std::string>{"GREETING", "NEW_ONE", "TITLE", "ZONE"}));
    RunDialog(page->GetAddButton(), [&](LAddEditStringTableEntryDlg& d) { EXPECT_TRUE(TypeIntoCombo(*d.GetIdBox(), "other")); },
              u"buttonCancel");
    EXPECT_EQ(ValueChanges(), 3);
}

TEST_F(StringTablePageTest, RemoveAsksAndKeepsTheSelectionInRange)
{
    ASSERT_EQ(page->SetStringTable(table), 0);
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
    EXPECT_EQ(page->GetList()->GetSelectedIndex(), 1);
}

TEST_F(StringTablePageTest, TheApplicationsLocalesFollowTheCheckMarks)
{
    RCPtrArray<LAppSkin> skins;
    skins.Add(LAppSkin::Create(AppSkinName(u"Edited", {u"Dark"}), nullptr, table, {}));
    RCPtr<LApplicationDescriptor> application = LApplicationDescriptor::Create(u"Edited", skins);
    ASSERT_EQ(page->SetApplication(application, AppSkinName(u"edited", {u"DARK"})), 0);
    EXPECT_EQ(page->GetEditedStringTable(), table);
    EXPECT_EQ(Languages().size(), 15u);
    EXPECT_EQ(Languages()[0], "English+");
    EXPECT_EQ(Languages()[3], "German");
    EXPECT_EQ(ToUtf8(page->GetLanguageCombo()->GetText()), "English");
    EXPECT_EQ(Column(*page, 1), (std::vector<std::string>{"Hello", "Title", "Zone"}));

    auto announceChecks = [&] {
        ConstNotificationRCPtr changed;
        LNotification::CreateNew(changed, u"NID_ITEM_CHECK_CHANGE");
        page->GetLanguageCombo()->SendNotification(changed);
    };
    page->GetLanguageCombo()->SetItemChecked(3, true);
    page->GetLanguageCombo()->SetItemChecked(14, true);
    announceChecks();
    EXPECT_EQ(application->GetLocales(), (std::vector<uint32_t>{0x1D, 7, 9}));
    for (int32_t i = 0; i < 15; ++i)
        page->GetLanguageCombo()->SetItemChecked(i, false);
    announceChecks();
    EXPECT_EQ(application->GetLocales(), (std::vector<uint32_t>{9}));
    EXPECT_EQ(ValueChanges(), 0);

    // A skin name that matches nothing shows no table.
    ASSERT_EQ(page->SetApplication(application, AppSkinName(u"Edited")), 0);
    EXPECT_EQ(page->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(page->GetEditButton()->IsEnabled(false));
}

} // namespace
} // namespace HY::DesignerTesting
