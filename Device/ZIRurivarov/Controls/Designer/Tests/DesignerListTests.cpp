// A person picks rows in the designer's lists with the mouse and the keys, through the window
// system's own mouse and key messages: a click on a row selects it and gives its list the focus,
// Up and Down move the selection, in every list of every designer window; a double click on a
// row, or a click and then Edit (or Load), acts on the row picked. What the lists show is read
// as a person reads it: every look name whole in the look-list dialog, the longest string id
// whole in the application editor.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditAppSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditCreateParamEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditStringTableEntryDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/Look.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/WindowMessages.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::DesignerListTesting {
namespace {

using DesignerTesting::DesignerEnvironment;
using DesignerTesting::FindDescendant;
using DesignerTesting::ToUtf8;

constexpr uint32_t kUp = 0x26;
constexpr uint32_t kDown = 0x28;
// The longest string id of the panel's own skin.
constexpr const char16_t* kLongId = u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1";

RCPtr<LStringTable> Strings(std::initializer_list<const char16_t*> ids)
{
    LStringTable::EntryMap entries;
    for (const char16_t* id : ids)
        entries[id].texts[LStringTable::kEnglish] = WideString(u"text of ") + WideString(id);
    return LStringTable::Create(entries);
}

// The width the row's look leaves its text.
double TextRoom(const LListBoxItem& row)
{
    const RCPtr<LLook>& look = row.GetLook(-1);
    return look ? look->GetLabelTextRect(static_cast<float>(row.GetWidth()), static_cast<float>(row.GetHeight())).width : 0.0;
}

// A list as a person meets it: a table of columns, or a plain list box.
struct ListView {
    LMultiColumnListBox* table = nullptr;
    LListBox* list = nullptr;

    LListBox& Column(uint32_t column) const { return table != nullptr ? *table->GetColumn(column) : *list; }
    uint32_t Rows() const { return Column(0).GetItemCount(); }
    int32_t Selected() const { return table != nullptr ? table->GetSelectedIndex() : list->GetCaret(); }
    const LControl& Control() const { return table != nullptr ? static_cast<const LControl&>(*table) : *list; }
};

// Three program skins, "Main" (running, three top-level controls and four strings, one with
// the panel's longest id), "Dark" with suffix "Large" and "Light", and the designer skin.
class DesignerListTest : public ::testing::Test {
public:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        auto store = std::make_unique<JsonSkinStorageBackend>();
        store->SetFolder(WideString(folder.WindowsPath().c_str()));
        factory = LControlFactory::Create(u"", nullptr, std::move(store));
        for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
            factory->RegisterControlClass(registration.name, registration.creator);
        RCPtrArray<LAppSkin> skins;
        skins.Add(MakeSkin(AppSkinName(u"Main"), {u"mainControl", u"childA", u"childB"},
                           Strings({u"ALPHA", u"BETA", u"GAMMA", kLongId})));
        skins.Add(MakeSkin(AppSkinName(u"Dark", {u"Large"}), {u"mainControl"}, Strings({})));
        skins.Add(MakeSkin(AppSkinName(u"Light"), {u"mainControl"}, Strings({})));
        skins.Add(environment.designerSkin);
        factory->InstallLoadedDescriptor(LApplicationDescriptor::Create(u"Test", skins), LControlFactory::kJsonStore,
                                         LStringTable::kEnglish);
        factory->SetCurrentSkinIndex(0);
        environment.app->SetControlFactory(factory);
    }
    void TearDown() override
    {
        LControlEditDlg::CloseAllEditors();
        for (uint32_t i = environment.app->GetRootWindows().GetCount(); i-- > 1;)
            if (RCPtr<LRootWindow> root = environment.app->GetRootWindows()[i])
                root->Close();
        Pump();
        environment.app->SetControlFactory(environment.factory);
    }

    static RCPtr<LAppSkin> MakeSkin(const AppSkinName& name, std::vector<const char16_t*> children,
                                    const RCPtr<LStringTable>& strings)
    {
        RCPtrArray<LControlDescriptor> controls;
        for (const char16_t* child : children)
            controls.Add(Testing::PlacedDescriptor(u"Framework.Panel", child, 0, 0, 200, 100).Get());
        RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
        font->family = u"Arial";
        font->size = 9.0f;
        return LAppSkin::Create(name, font, strings, controls);
    }

    void Pump()
    {
        Platform::Ui::Message message;
        while (environment.system.PeekMessage(message, true))
            environment.system.DispatchMessage(message);
        environment.app->GetWindows().Collect();
        environment.RunIdle();
    }
    LRootWindow& Shown(LControl& root)
    {
        LRootWindow& window = *root.GetRootWindow();
        window.GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
        Pump();
        return window;
    }

    // The middle of the cell in window coordinates.
    static Platform::Ui::LPARAM CellPoint(const ListView& view, uint32_t column, uint32_t row)
    {
        const LListBox& list = view.Column(column);
        const PointD at = list.GetRootPosition();
        const RectD cell = list.GetItemRect(row);
        return Platform::Ui::MakeLParam(static_cast<int32_t>(at.x + cell.x + cell.width / 2),
                                        static_cast<int32_t>(at.y + cell.y + cell.height / 2));
    }
    // A press on a window makes it the active one, as the desktop does.
    void Click(LRootWindow& window, const ListView& view, uint32_t column, uint32_t row, bool twice = false)
    {
        const Platform::Ui::WindowHandle handle = window.GetOSWindow()->GetHandle();
        environment.system.SetForegroundWindow(handle);
        environment.system.SetActiveWindow(handle);
        const Platform::Ui::LPARAM at = CellPoint(view, column, row);
        environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONDOWN, Platform::Ui::MK_LBUTTON, at);
        environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONUP, 0, at);
        if (twice) {
            environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONDBLCLK, Platform::Ui::MK_LBUTTON, at);
            environment.system.PostMessage(handle, Platform::Ui::WM_LBUTTONUP, 0, at);
        }
        Pump();
    }
    void Key(LRootWindow& window, uint32_t key)
    {
        const Platform::Ui::WindowHandle handle = window.GetOSWindow()->GetHandle();
        ASSERT_EQ(environment.system.GetActiveWindow(), handle);
        environment.system.PostMessage(handle, Platform::Ui::WM_KEYDOWN, key, 0);
        environment.system.PostMessage(handle, Platform::Ui::WM_KEYUP, key, 0);
        Pump();
    }
    // A pressed button clicks once its press has shown for a while.
    void LetPressesEnd()
    {
        clock.Advance(std::chrono::milliseconds(300));
        Pump();
    }

    RCPtr<LAppEditDlg> OpenAppEditor()
    {
        RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
        EXPECT_TRUE(editor);
        return editor;
    }
    static ListView AppEditorList(LAppEditDlg& editor, const char16_t* page, const char16_t* list)
    {
        return {&FindDescendant<LMultiColumnListBox>(FindDescendant<LControl>(editor, page), list)};
    }
    // A control editor over a panel with three create parameters, three strings and three
    // children, on its class page.
    RCPtr<LControlEditDlg> OpenControlEditor()
    {
        Testing::DescriptorBuilder panel = Testing::PlacedDescriptor(u"Framework.Panel", u"edited", 0, 0, 200, 100);
        for (const char16_t* child : {u"first", u"second", u"third"})
            panel.Child(Testing::PlacedDescriptor(u"Framework.Panel", child, 0, 0, 20, 20));
        const RCPtr<LControlDescriptor> descriptor = panel.Get();
        descriptor->SetCreateParams(LCreateParamTable::CreateFromMap(
            {{u"ALPHA", {u"1", u"Integer"}}, {u"BETA", {u"2", u"Integer"}}, {u"GAMMA", {u"3", u"Integer"}}}));
        descriptor->SetStringTable(Strings({u"ONE", u"TWO", u"THREE"}));
        StringArray path;
        path.Add(u"Main");
        path.Add(u"edited");
        RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditor(descriptor, path);
        EXPECT_TRUE(editor);
        return editor;
    }

    Platform::VirtualClockScope clock;
    // Text measured as the program measures it, so that a cut name shows.
    DesignerEnvironment environment{DesignerEnvironment::Drawing::Pixels};
    Platform::Testing::TempFolder folder;
    RCPtr<LControlFactory> factory;
};

// Every list of every designer window: a click on the second row selects it and gives the list
// the focus; Down, Up and Up again walk to the third row, back and to the first; a click on the
// third row in another column selects that row too.
TEST_F(DesignerListTest, EveryListSelectsTheRowClickedAndMovesWithTheArrowKeys)
{
    struct Case {
        const char* name;
        // Opens the window and finds the list in it; the window's root control stays held.
        std::function<ListView(DesignerListTest&, RCPtr<LControl>&)> open;
        // The other column clicked (tables whose other columns edit in place: the first).
        uint32_t otherColumn;
    };
    auto appEditorList = [](const char16_t* page, const char16_t* list) {
        return [=](DesignerListTest& test, RCPtr<LControl>& root) {
            const RCPtr<LAppEditDlg> editor = test.OpenAppEditor();
            root = editor;
            return AppEditorList(*editor, page, list);
        };
    };
    auto controlEditorList = [](const char16_t* page, const char16_t* list) {
        return [=](DesignerListTest& test, RCPtr<LControl>& root) {
            const RCPtr<LControlEditDlg> editor = test.OpenControlEditor();
            root = editor;
            return ListView{&FindDescendant<LMultiColumnListBox>(FindDescendant<LControl>(*editor, page), list)};
        };
    };
    const Case cases[] = {
        {"application editor: skins", appEditorList(u"panelSkins", u"multiColumnListBox"), 1},
        {"application editor: top-level controls", appEditorList(u"panelAppChildren", u"multiColumnListBox"), 1},
        {"application editor: strings", appEditorList(u"panelStringTable", u"listBox2ColumnSortableStringTable"), 1},
        {"control editor: create parameters",
         controlEditorList(u"createParamsEditPanel", u"listBox2ColumnSortableCreateParams"), 1},
        {"control editor: strings", controlEditorList(u"strings", u"listBox2ColumnSortableStringTable"), 1},
        {"control editor: children", controlEditorList(u"panelViewChildren", u"childViewMultiColumnListBox"), 1},
        {"look-list dialog",
         [](DesignerListTest& test, RCPtr<LControl>& root) {
             const RCPtr<LDialog> dialog = test.environment.CreateDesignerDialog(u"dialogEditLookList");
             root = dialog;
             RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 3);
             for (const char16_t* name : {u"Designer.Button", u"Designer.Button.Hover", u"Designer.Button.Pressed"})
                 looks->Add(LLookDescriptor::Create(LLookDescriptorBase::Find(name, true)));
             dynamic_cast<LEditLookListDlg&>(*dialog).SetLookList(looks, nullptr);
             return ListView{&FindDescendant<LMultiColumnListBox>(*dialog, u"multiColumnListBoxLooksLookNames")};
         },
         0},
        {"child control dialog: skins of the class",
         [](DesignerListTest& test, RCPtr<LControl>& root) {
             const RCPtr<LDialog> dialog = test.environment.CreateDesignerDialog(u"dialogAddEditChildControl");
             root = dialog;
             dynamic_cast<LAddEditControlDlg&>(*dialog).SetControlInfo(u"Framework.Button", u"button");
             return ListView{nullptr, &FindDescendant<LListBox>(*dialog, u"listBoxSkinName")};
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LControl> root;
        const ListView view = c.open(*this, root);
        ASSERT_TRUE(root);
        LRootWindow& window = Shown(*root);
        ASSERT_GE(view.Rows(), 3u);

        Click(window, view, 0, 1);
        EXPECT_EQ(view.Selected(), 1) << "the row clicked";
        const RCPtr<LControl>& focus = window.GetFocusControl();
        bool inList = false;
        for (const LControl* c = focus.Get(); c != nullptr && !inList; c = c->GetParent())
            inList = c == &view.Control();
        EXPECT_TRUE(inList) << "the list has the focus, not " << (focus ? ToUtf8(focus->GetName()) : "nothing");
        Key(window, kDown);
        EXPECT_EQ(view.Selected(), 2) << "Down";
        Key(window, kUp);
        EXPECT_EQ(view.Selected(), 1) << "Up";
        Key(window, kUp);
        EXPECT_EQ(view.Selected(), 0) << "Up again";
        Click(window, view, c.otherColumn, 2);
        EXPECT_EQ(view.Selected(), 2) << "the row clicked in column " << c.otherColumn;

        if (auto* dialog = dynamic_cast<LDialog*>(root.Get()); dialog != nullptr && !dynamic_cast<LAppEditDlg*>(dialog) &&
                                                              !dynamic_cast<LControlEditDlg*>(dialog))
            dialog->Close(2);
        if (auto* editor = dynamic_cast<LAppEditDlg*>(root.Get()))
            EXPECT_TRUE(editor->CloseForExit());
        EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
        Pump();
    }
}

// A double click on a row does what the page's Edit button does, with that row: the dialog that
// opens shows the row's skin, child, string or parameter. A click and then Edit does the same.
TEST_F(DesignerListTest, ADoubleClickOrEditAfterAClickEditsTheRowPicked)
{
    DesignerTesting::ScriptedModalDriver driver(environment);
    std::string shown;
    auto expectDialog = [&](const std::string& expected) {
        EXPECT_EQ(driver.GetPendingSteps(), 0u) << "the edit dialog opened";
        EXPECT_EQ(shown, expected);
        shown.clear();
    };
    const RCPtr<LAppEditDlg> editor = OpenAppEditor();
    ASSERT_TRUE(editor);
    LRootWindow& window = Shown(*editor);

    const ListView skins = AppEditorList(*editor, u"panelSkins", u"multiColumnListBox");
    auto readSkin = [&](LDialog& dialog) {
        AppSkinName name;
        EXPECT_EQ(dynamic_cast<LAddEditAppSkinDlg&>(dialog).GetSkinName(name), 0);
        shown = ToUtf8(name.GetDisplayText());
        ASSERT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonCancel"));
    };
    driver.Queue(readSkin);
    Click(window, skins, 0, 1, true);
    LetPressesEnd();
    expectDialog("Dark--Large");
    driver.Queue(readSkin);
    Click(window, skins, 1, 2);
    EXPECT_EQ(skins.Selected(), 2);
    DesignerTesting::ClickButton(FindDescendant<LButton>(*editor, u"buttonEditSkin"));
    Pump();
    expectDialog("Light");
    // Load runs the skin picked and marks its row.
    DesignerTesting::ClickButton(FindDescendant<LButton>(*editor, u"buttonLoadSelectedSkin"));
    Pump();
    EXPECT_EQ(environment.app->GetCurrentSkinIndex(), 2);
    EXPECT_TRUE(skins.Column(0).IsItemAlternate(2));
    EXPECT_FALSE(skins.Column(0).IsItemAlternate(0));
    Click(window, skins, 0, 0);

    const ListView children = AppEditorList(*editor, u"panelAppChildren", u"multiColumnListBox");
    driver.Queue([&](LDialog& dialog) {
        WideString className;
        WideString name;
        EXPECT_EQ(dynamic_cast<LAddEditControlDlg&>(dialog).GetControlInfo(className, name), 0);
        shown = ToUtf8(name);
        ASSERT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonCancel"));
    });
    Click(window, children, 1, 2, true);
    LetPressesEnd();
    expectDialog("childB");

    const ListView strings = AppEditorList(*editor, u"panelStringTable", u"listBox2ColumnSortableStringTable");
    auto readString = [&](LDialog& dialog) {
        WideString id;
        WideString text;
        WideString help;
        EXPECT_EQ(dynamic_cast<LAddEditStringTableEntryDlg&>(dialog).GetEntry(id, text, help), 0);
        shown = ToUtf8(id);
        ASSERT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonCancel"));
    };
    driver.Queue(readString);
    Click(window, strings, 0, 1, true);
    LetPressesEnd();
    expectDialog("BETA");
    // Edited with OK: the row keeps the selection and shows the new text.
    driver.Queue([&](LDialog& dialog) {
        WideString id;
        WideString text;
        WideString help;
        EXPECT_EQ(dynamic_cast<LAddEditStringTableEntryDlg&>(dialog).GetEntry(id, text, help), 0);
        shown = ToUtf8(id);
        dialog.GetChild(u"textBoxStringTableEntryValue")->SetText(u"edited");
        ASSERT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonOK"));
    });
    Click(window, strings, 1, 2);
    DesignerTesting::ClickButton(FindDescendant<LButton>(*editor, u"buttonEditStringTableEntry"));
    Pump();
    expectDialog("GAMMA");
    EXPECT_EQ(strings.Selected(), 2);
    EXPECT_EQ(ToUtf8(strings.table->GetItemText(1, 2)), "edited");
    environment.AnswerNextMessageBox(7); // the edits are not saved
    ASSERT_TRUE(editor->CloseForExit());
    Pump();

    const RCPtr<LControlEditDlg> controlEditor = OpenControlEditor();
    ASSERT_TRUE(controlEditor);
    LRootWindow& editorWindow = Shown(*controlEditor);
    const ListView params{&FindDescendant<LMultiColumnListBox>(*controlEditor, u"listBox2ColumnSortableCreateParams")};
    driver.Queue([&](LDialog& dialog) {
        WideString name;
        WideString value;
        int32_t type = 0;
        EXPECT_EQ(dynamic_cast<LAddEditCreateParamEntryDlg&>(dialog).GetParam(name, value, type), 0);
        shown = ToUtf8(name);
        ASSERT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(dialog, u"buttonCancel"));
    });
    Click(editorWindow, params, 0, 1, true);
    LetPressesEnd();
    expectDialog("BETA");
}

// What the lists show is read whole: every look name in the look-list dialog, the longest
// string id of the panel in the application editor's strings.
TEST_F(DesignerListTest, LookNamesAndStringIdsAreShownWhole)
{
    const RCPtr<LDialog> dialog = environment.CreateDesignerDialog(u"dialogEditLookList");
    ASSERT_TRUE(dialog);
    RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 2);
    for (const char16_t* name : {u"Designer.Button.Pressed", u"Designer.ListItem.Plain.Disabled"})
        looks->Add(LLookDescriptor::Create(LLookDescriptorBase::Find(name, true)));
    dynamic_cast<LEditLookListDlg&>(*dialog).SetLookList(looks, nullptr);
    Shown(*dialog);
    const LListBox& names = *FindDescendant<LMultiColumnListBox>(*dialog, u"multiColumnListBoxLooksLookNames").GetColumn(1);
    for (uint32_t row = 0; row < 2; ++row) {
        const RCPtr<LListBoxItem> cell = names.GetItemControl(names.GetItemControlIndex(row));
        ASSERT_TRUE(cell);
        EXPECT_EQ(ToUtf8(cell->GetText()), ToUtf8(looks->GetAt(row)->GetLook()->GetName()));
        EXPECT_FALSE(cell->IsLabelTextCut()) << ToUtf8(cell->GetText());
        EXPECT_GE(TextRoom(*cell), names.GetItemWidth(row) - names.GetTextMargin()) << ToUtf8(cell->GetText());
    }
    dialog->Close(2);
    Pump();

    const RCPtr<LAppEditDlg> editor = OpenAppEditor();
    ASSERT_TRUE(editor);
    Shown(*editor);
    const ListView strings = AppEditorList(*editor, u"panelStringTable", u"listBox2ColumnSortableStringTable");
    const LListBox& ids = strings.Column(0);
    const int32_t row = strings.table->FindItemByText(kLongId, 0, true);
    ASSERT_GE(row, 0);
    const RCPtr<LListBoxItem> cell = ids.GetItemControl(ids.GetItemControlIndex(static_cast<uint32_t>(row)));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->IsLabelTextCut());
    EXPECT_GE(TextRoom(*cell), ids.GetItemWidth(static_cast<uint32_t>(row)) - ids.GetTextMargin());
    const LListBox& texts = strings.Column(1);
    EXPECT_GE(texts.GetBounds().x, ids.GetBounds().x + ids.GetWidth()) << "the texts stand right of the ids";
    EXPECT_GE(texts.GetWidth(), 80) << "and keep room";
    ASSERT_TRUE(editor->CloseForExit());
    Pump();
}

// A string's text too long for the value column is read whole where the pointer rests on it: the
// row's tooltip is the whole text, while a text that fits shows none (the ids keep their room).
TEST_F(DesignerListTest, ATextCutByTheValueColumnIsTheTooltipOfItsRow)
{
    const RCPtr<LAppEditDlg> editor = OpenAppEditor();
    ASSERT_TRUE(editor);
    LRootWindow& window = Shown(*editor);
    const ListView strings = AppEditorList(*editor, u"panelStringTable", u"listBox2ColumnSortableStringTable");
    const LListBox& texts = strings.Column(1);
    const Platform::Ui::WindowHandle handle = window.GetOSWindow()->GetHandle();
    environment.system.SetForegroundWindow(handle);
    environment.system.SetActiveWindow(handle);
    // The pointer rests on the text of the row with that id: the row and the tooltip it shows.
    const auto restOn = [&](const char16_t* id) -> std::pair<RCPtr<LListBoxItem>, RCPtr<LControl>> {
        const int32_t row = strings.table->FindItemByText(id, 0, true);
        if (row < 0)
            return {};
        environment.system.PostMessage(handle, Platform::Ui::WM_MOUSEMOVE, 0, CellPoint(strings, 1, static_cast<uint32_t>(row)));
        Pump();
        return {texts.GetItemControl(texts.GetItemControlIndex(static_cast<uint32_t>(row))), window.GetToolTipControl()};
    };
    const auto [cut, cutTip] = restOn(kLongId);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->IsLabelTextCut()) << "the text is wider than its column";
    ASSERT_EQ(cutTip.Get(), cut.Get()) << "the row offers the tooltip";
    EXPECT_EQ(ToUtf8(cutTip->GetToolTipText()), ToUtf8(WideString(u"text of ") + WideString(kLongId)));
    const auto [whole, wholeTip] = restOn(u"BETA");
    ASSERT_TRUE(whole);
    ASSERT_FALSE(whole->IsLabelTextCut()) << ToUtf8(whole->GetText());
    EXPECT_FALSE(wholeTip) << "a text shown whole needs no tooltip";
    ASSERT_TRUE(editor->CloseForExit());
    Pump();
}

} // namespace
} // namespace HY::DesignerListTesting
