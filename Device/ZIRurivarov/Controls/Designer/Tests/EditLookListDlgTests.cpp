// The look-list editor from the designer skin: rows named by look index or by the edited
// control's look names, row 0 never empty, insert, remove and copy through the buttons and the
// context menu's commands with the selection where it belongs, and the list read back after OK
// with each unchanged row keeping its overrides (in an entry of its own).
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/ListItems.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Platform/Base/Utf.h"

namespace HY::EditLookListTesting {
namespace {

using DesignerTesting::DesignerEnvironment;
using DesignerTesting::ScriptedModalDriver;

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

RCPtr<LDockedPart> Fill(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"LookListTest.Ink", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LDockedPart::Create(LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {8, 4}, kResizeStretch, 1.0f, {}),
                               {});
}

class EditLookListDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        RCPtr<LDialog> made = environment.CreateDesignerDialog(u"dialogEditLookList");
        dialog = RCPtr<LEditLookListDlg>(dynamic_cast<LEditLookListDlg*>(made.Get()));
        ASSERT_TRUE(dialog);
        ASSERT_TRUE(dialog->GetList());
        ASSERT_EQ(dialog->GetList()->GetColumnCount(), 2u);
        for (const char16_t* name : {u"LookListTest.Alpha", u"LookListTest.Beta", u"LookListTest.Gamma"}) {
            looks.push_back(LLookDescriptorBase::CreateNamed(name, Fill(u"LookListTest.Part"), nullptr, nullptr));
            ASSERT_TRUE(looks.back());
        }
    }

    // Alpha with a client-part override, Beta, an empty entry, Gamma.
    RCPtr<LLookDescriptorList> FourLooks()
    {
        RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, 4);
        RCPtr<LLookDescriptor> alpha = LLookDescriptor::Create(looks[0]);
        alpha->SetOverrides(ConstRCPtr<LDockedPart>(Fill(u"LookListTest.Override").Get()), nullptr, nullptr);
        list->Add(alpha);
        list->Add(LLookDescriptor::Create(looks[1]));
        list->Add(RCPtr<LLookDescriptor>());
        list->Add(LLookDescriptor::Create(looks[2]));
        return list;
    }

    // "row name|look name" for every row.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        const LMultiColumnListBox& list = *dialog->GetList();
        for (int32_t r = 0; r < list.GetItemCount(); ++r)
            rows.push_back(Narrow(list.GetItemText(0, r)) + "|" + Narrow(list.GetItemText(1, r)));
        return rows;
    }
    // The look names of what GetLookList gives ("-" for an empty entry), "*" after an override.
    std::vector<std::string> ReadBack(RCPtr<LLookDescriptorList>* out = nullptr) const
    {
        RCPtr<LLookDescriptorList> list;
        EXPECT_EQ(dialog->GetLookList(list), S_OK);
        std::vector<std::string> names;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            const RCPtr<LLookDescriptor>& entry = (*list)[i];
            names.push_back(!entry ? "-"
                                   : Narrow(entry->GetLook()->GetName()) + (entry->GetClientPartOverride() ? "*" : ""));
        }
        if (out != nullptr)
            *out = list;
        return names;
    }
    // The user's choice in the second column of row r.
    void Choose(uint32_t r, const WideString& name)
    {
        auto* choice = dynamic_cast<LItemList*>(dialog->GetList()->GetItem(1, r).Get());
        ASSERT_NE(choice, nullptr);
        choice->SetText(name);
    }
    // What the popup menu delivers for an entry: the id, the entry's index, no sender.
    void MenuCommand(const char16_t* id, int32_t index)
    {
        RCPtr<LMenuActivationParam> param(new LMenuActivationParam(LMenuDescriptor::Create(), index));
        ConstNotificationRCPtr notification;
        LNotification::CreateNew(notification, id, ConstRCPtr<LRefCountedObject>(param.Get()));
        EXPECT_EQ(dialog->HandleNotification(nullptr, notification), 1);
    }
    bool RemoveEnabled() const { return dialog->GetChild(u"buttonRemoveLook")->IsEnabled(false); }
    int32_t Selected() const { return dialog->GetList()->GetSelectedIndex(); }

    DesignerEnvironment environment;
    RCPtr<LEditLookListDlg> dialog;
    std::vector<RCPtr<LLookDescriptorBase>> looks;
};

TEST_F(EditLookListDlgTest, RowsShowTheListAndAnOkWithoutEditsKeepsEveryRowsOverrides)
{
    const RCPtr<LLookDescriptorList> given = FourLooks();
    ASSERT_EQ(dialog->SetLookList(given, nullptr), S_OK);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"Look Index 00:|LookListTest.Alpha", "Look Index 01:|LookListTest.Beta",
                                                "Look Index 02:|< No Look Defined >", "Look Index 03:|LookListTest.Gamma"}));
    EXPECT_EQ(Selected(), 0);
    EXPECT_TRUE(RemoveEnabled());
    // Every row but row 0 offers the empty choice first; all offer the pooled names.
    auto choices = [&](uint32_t r) { return dynamic_cast<LItemList*>(dialog->GetList()->GetItem(1, r).Get()); };
    EXPECT_NE(Narrow((*choices(0))[0]->ToString()), "< No Look Defined >");
    EXPECT_EQ(Narrow((*choices(1))[0]->ToString()), "< No Look Defined >");
    EXPECT_EQ(choices(1)->GetCount(), choices(0)->GetCount() + 1);

    ScriptedModalDriver driver(environment);
    driver.Queue([](LDialog& shown) { EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonOK")); });
    ASSERT_EQ(dialog->DoModal(), 1);
    RCPtr<LLookDescriptorList> result;
    EXPECT_EQ(ReadBack(&result), (std::vector<std::string>{"LookListTest.Alpha*", "LookListTest.Beta", "-", "LookListTest.Gamma"}));
    // The override is the one given, in an entry of the result's own.
    EXPECT_EQ((*result)[0]->GetClientPartOverride().Get(), (*given)[0]->GetClientPartOverride().Get());
    EXPECT_NE((*result)[0].Get(), (*given)[0].Get());

    // A row given another look takes that look alone, without the overrides of its old entry.
    Choose(0, u"LookListTest.Beta");
    Choose(3, u"< No Look Defined >");
    Choose(2, u"LookListTest.Gamma");
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"LookListTest.Beta", "LookListTest.Beta", "LookListTest.Gamma", "-"}));
    // A name that no look has reads back as an empty entry.
    Choose(1, u"LookListTest.Nowhere");
    EXPECT_EQ(ReadBack()[1], "-");
}

TEST_F(EditLookListDlgTest, InsertRemoveAndCopyKeepTheSelectionAndTheOverrides)
{
    ASSERT_EQ(dialog->SetLookList(FourLooks(), nullptr), S_OK);
    // Insertion on row 2 of four: five rows, rows 2 and 3 alike, row 2 still selected.
    dialog->GetList()->SelectRange(0, -1, true);
    ASSERT_EQ(dialog->InsertLook(), S_OK);
    dialog->GetList()->SelectRange(2, -1, true);
    ASSERT_EQ(dialog->InsertLook(), S_OK);
    EXPECT_EQ(Selected(), 2);
    RCPtr<LLookDescriptorList> inserted;
    EXPECT_EQ(ReadBack(&inserted), (std::vector<std::string>{"LookListTest.Alpha*", "LookListTest.Alpha*", "LookListTest.Beta",
                                                             "LookListTest.Beta", "-", "LookListTest.Gamma"}));
    // Rows that were given one entry read back as entries of their own.
    EXPECT_NE((*inserted)[0].Get(), (*inserted)[1].Get());

    // "Copy Look To" on row 5 while row 1 is selected; "Copy Look From" row 4 onto row 1.
    dialog->GetList()->SelectRange(1, -1, true);
    MenuCommand(u"NID_COPY_TO_LOOK_REQ", 5);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(ReadBack()[5], "LookListTest.Alpha*");
    MenuCommand(u"NID_COPY_FROM_LOOK_REQ", 4);
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"LookListTest.Alpha*", "-", "LookListTest.Beta", "LookListTest.Beta", "-",
                                                   "LookListTest.Alpha*"}));

    // Removing the last row leaves row 0 selected; the menu's remove acts on the selected row.
    dialog->GetList()->SelectRange(5, -1, true);
    ASSERT_EQ(dialog->RemoveLook(), S_OK);
    EXPECT_EQ(Selected(), 0);
    dialog->GetList()->SelectRange(1, -1, true);
    MenuCommand(u"NID_REMOVE_LOOK_REQ", -1);
    EXPECT_EQ(Selected(), 1);
    MenuCommand(u"NID_INSERT_LOOK_REQ", -1);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"LookListTest.Alpha*", "LookListTest.Beta", "LookListTest.Beta",
                                                   "LookListTest.Beta", "-"}));
    EXPECT_EQ(Rows()[4], "Look Index 04:|< No Look Defined >");
}

TEST_F(EditLookListDlgTest, TheButtonsInsertAndRemoveInAModalRun)
{
    ASSERT_EQ(dialog->SetLookList(FourLooks(), nullptr), S_OK);
    ScriptedModalDriver driver(environment);
    driver.Queue([&](LDialog& shown) {
        EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonAddLook"));
        EXPECT_EQ(dialog->GetList()->GetItemCount(), 5);
        dialog->GetList()->SelectRange(4, -1, true);
        EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonRemoveLook"));
        EXPECT_TRUE(ScriptedModalDriver::PressButton(shown, u"buttonCancel"));
    });
    EXPECT_EQ(dialog->DoModal(), 2);
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{"LookListTest.Alpha*", "LookListTest.Alpha*", "LookListTest.Beta", "-"}));
}

TEST_F(EditLookListDlgTest, TheContextMenuOffersEveryOtherRowToCopyToAndFrom)
{
    ASSERT_EQ(dialog->SetLookList(FourLooks(), nullptr), S_OK);
    dialog->GetList()->SelectRange(1, -1, true);
    RCPtr<LMenuDescriptor> menu;
    dialog->CreateContextMenu(menu);
    ASSERT_EQ(menu->GetItemCount(), 5u);
    std::vector<std::string> top;
    for (uint32_t i = 0; i < menu->GetItemCount(); ++i) {
        const LMenuItemDescriptor& item = *menu->GetItem(i);
        top.push_back(item.separator ? "-" : Narrow(item.text) + " " + Narrow(item.notificationId));
    }
    EXPECT_EQ(top, (std::vector<std::string>{"Insert After NID_INSERT_LOOK_REQ", "Remove Selected NID_REMOVE_LOOK_REQ", "-",
                                             "Copy Look To (Replaces Look) ", "Copy Look From (Replaces Look) "}));
    for (const auto& [index, id] : {std::pair{3u, "NID_COPY_TO_LOOK_REQ"}, std::pair{4u, "NID_COPY_FROM_LOOK_REQ"}}) {
        const LMenuItemDescriptor& submenu = *menu->GetItem(index);
        ASSERT_EQ(submenu.GetItemCount(), 4u);
        for (uint32_t r = 0; r < 4; ++r) {
            const LMenuItemDescriptor& entry = *submenu.GetItem(r);
            EXPECT_EQ(Narrow(entry.text), "Look Index 0" + std::to_string(r) + ":");
            EXPECT_EQ(Narrow(entry.notificationId), id);
            EXPECT_EQ(entry.enabled, r != 1) << id << " row " << r;
        }
    }
}

TEST_F(EditLookListDlgTest, EmptyAndOneRowLists)
{
    // Empty: no rows, remove disabled, an empty menu, and nothing to insert after.
    ASSERT_EQ(dialog->SetLookList(LLookDescriptorList::Create(0, 0), nullptr), S_OK);
    EXPECT_EQ(dialog->GetList()->GetItemCount(), 0);
    EXPECT_FALSE(RemoveEnabled());
    RCPtr<LMenuDescriptor> menu;
    dialog->CreateContextMenu(menu);
    EXPECT_EQ(menu->GetItemCount(), 0u);
    EXPECT_EQ(dialog->InsertLook(), E_FAIL);
    EXPECT_EQ(dialog->RemoveLook(), E_FAIL);
    EXPECT_TRUE(ReadBack().empty());

    // One row: the button is disabled, but the menu's remove still empties the list.
    RCPtr<LLookDescriptorList> one = LLookDescriptorList::Create(0, 1);
    one->Add(LLookDescriptor::Create(looks[2]));
    ASSERT_EQ(dialog->SetLookList(one, nullptr), S_OK);
    EXPECT_FALSE(RemoveEnabled());
    MenuCommand(u"NID_REMOVE_LOOK_REQ", 1);
    EXPECT_EQ(dialog->GetList()->GetItemCount(), 0);
    // A null list given to GetLookList is made.
    RCPtr<LLookDescriptorList> none;
    EXPECT_EQ(dialog->GetLookList(none), S_OK);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetCount(), 0u);
}

TEST_F(EditLookListDlgTest, RowZeroShowsARealLookAndAnEditedControlNamesTheRows)
{
    StringArray pooled;
    LLookDescriptorBase::GetNames(pooled, false);
    ASSERT_GT(pooled.GetCount(), 0u);
    RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, 2);
    list->Add(RCPtr<LLookDescriptor>());
    list->Add(RCPtr<LLookDescriptor>());
    const RCPtr<LControl> button = dialog->GetChild(u"buttonOK");
    ASSERT_EQ(dialog->SetLookList(list, button), S_OK);
    // Row 0's empty entry shows the pool's first name and reads back as that look.
    EXPECT_EQ(Rows(), (std::vector<std::string>{Narrow(button->GetLookName(0)) + "|" + Narrow(pooled[0]),
                                                Narrow(button->GetLookName(1)) + "|< No Look Defined >"}));
    EXPECT_NE(Narrow(button->GetLookName(0)), "Look Index 00:");
    EXPECT_EQ(ReadBack(), (std::vector<std::string>{Narrow(pooled[0]), "-"}));
}

} // namespace
} // namespace HY::EditLookListTesting
