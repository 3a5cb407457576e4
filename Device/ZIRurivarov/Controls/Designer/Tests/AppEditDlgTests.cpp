// The application editor with its skins and children pages over the real designer skin, headless:
// one editor however often it is opened, the name that cannot be emptied, the "(*)" that follows
// the difference from the snapshot, the close prompt answered Cancel / No / Yes with what was
// written and which windows stayed, an export into a skin folder that reads back equal, a failed
// save that keeps the mark, and the skins page's add / rename / remove / load with its dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditAppSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppChildrenPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppSkinsPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Files/FileSetReplacement.h"
#include "Platform/Files/Tests/OtherUser.h"
#include "Platform/Win32/Files/Tests/OrdinaryFileRights.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace {
// The renames still to come before the test's failure point kills the process, or before the one
// that fails (EIO, as a network file system can answer); -1 when unarmed.
std::atomic<int> g_renamesBeforeKill{-1};
std::atomic<int> g_renamesBeforeFailure{-1};
} // namespace

// The test's failure points: once armed, the process is killed (SIGKILL) as it is about to put a
// file in place, after the given number of others (every file an export writes goes in place by
// renameat, FileReplacement.h), or that rename fails. Unarmed, it is the system's renameat.
extern "C" int renameat(int oldFolder, const char* oldName, int newFolder, const char* newName)
{
    if (g_renamesBeforeKill.load() >= 0 && g_renamesBeforeKill.fetch_sub(1) == 0)
        std::raise(SIGKILL);
    if (g_renamesBeforeFailure.load() >= 0 && g_renamesBeforeFailure.fetch_sub(1) == 0) {
        errno = EIO;
        return -1;
    }
    using Renameat = int (*)(int, const char*, int, const char*);
    static const auto system = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    return system(oldFolder, oldName, newFolder, newName);
}

namespace HY::DesignerTesting {
namespace {

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// Every entry below the folder with its content ("(folder)" for a folder).
std::map<std::string, std::string> FolderTree(const std::filesystem::path& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::ifstream in(entry.path(), std::ios::binary);
        entries[entry.path().lexically_relative(root).string()] =
            entry.is_directory() ? "(folder)" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return entries;
}

RCPtr<LFontDescriptor> Font(const char16_t* family)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = family;
    font->size = 9.0f;
    font->style = 0;
    return font;
}

// Two program skins, "Main" (running) and "Dark" with suffix "Large", each with a font, a string
// table and top-level controls, and the designer skin; the factory saves into a skin folder.
class AppEditDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        environment = std::make_unique<DesignerEnvironment>();
        ASSERT_TRUE(environment->designerSkin);
        auto store = std::make_unique<JsonSkinStorageBackend>();
        store->SetFolder(WideString(folder.WindowsPath().c_str()));
        factory = LControlFactory::Create(u"", nullptr, std::move(store));
        for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
            factory->RegisterControlClass(registration.name, registration.creator);
        RCPtrArray<LAppSkin> skins;
        skins.Add(MakeSkin(AppSkinName(u"Main"), {u"mainControl", u"childA"}));
        skins.Add(MakeSkin(AppSkinName(u"Dark", {u"Large"}), {u"mainControl"}));
        skins.Add(environment->designerSkin);
        factory->InstallLoadedDescriptor(LApplicationDescriptor::Create(u"Test", skins), LControlFactory::kJsonStore,
                                         LStringTable::kEnglish);
        factory->SetCurrentSkinIndex(0);
        environment->app->SetControlFactory(factory);
        previousRoot = SkinUtils::SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
        factory->SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
    }
    void TearDown() override
    {
        if (environment) {
            // Whatever a case left open closes without a word, and no edit stays pending for
            // the next test (the record is the process's).
            for (int i = 0; i < 4; ++i)
                environment->AnswerNextMessageBox(7);
            LControlEditDlg::CloseAllEditors();
            // Edits left pending are cleared by an export that an open editor hears (opening one
            // costs more than many a case, so only when there are any).
            if (const RCPtr<LControlEditDlg> cleanup =
                    LControlEditDlg::HasPendingEdits()
                        ? LControlEditDlg::OpenEditor(
                              Testing::PlacedDescriptor(u"Framework.Panel", u"cleanup", 0, 0, 10, 10).Get(), StringArray())
                        : nullptr) {
                ConstNotificationRCPtr exported;
                LNotification::CreateNew(exported, u"NID_APP_EDITS_EXPORTED");
                LFrameworkApp::GetApplicationCenter()->PostNotification(exported);
                environment->RunIdle();
                LControlEditDlg::CloseAllEditors();
            }
            EXPECT_FALSE(LControlEditDlg::HasPendingEdits());
            for (uint32_t i = environment->app->GetRootWindows().GetCount(); i-- > 1;)
                if (RCPtr<LRootWindow> root = environment->app->GetRootWindows()[i])
                    root->Close();
            environment->RunIdle();
            environment->app->SetControlFactory(environment->factory);
        }
        SkinUtils::SetConfiguredPath(previousRoot);
        factory = nullptr;
        environment.reset();
    }

    static RCPtr<LAppSkin> MakeSkin(const AppSkinName& name, std::vector<const char16_t*> children)
    {
        RCPtrArray<LControlDescriptor> controls;
        for (const char16_t* child : children)
            controls.Add(Testing::PlacedDescriptor(u"Framework.Panel", child, 0, 0, 200, 100).Get());
        return LAppSkin::Create(name, Font(u"Arial"), LStringTable::Create({}), controls);
    }

    RCPtr<LAppEditDlg> Open()
    {
        RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
        EXPECT_TRUE(editor);
        return editor;
    }
    static RCPtr<LAppSkinsPanel> Skins(LAppEditDlg& editor)
    {
        return RCPtr<LAppSkinsPanel>(
            dynamic_cast<LAppSkinsPanel*>(editor.GetChild(u"panelSkinAndFont")->GetChild(u"panelSkins").Get()));
    }
    static RCPtr<LAppChildrenPanel> Children(LAppEditDlg& editor)
    {
        return RCPtr<LAppChildrenPanel>(dynamic_cast<LAppChildrenPanel*>(editor.GetChild(u"panelAppChildren").Get()));
    }
    static RCPtr<LTextBox> NameBox(LAppEditDlg& editor)
    {
        return RCPtr<LTextBox>(dynamic_cast<LTextBox*>(editor.GetChild(u"panelAppName")->GetChild(u"textBox").Get()));
    }
    static std::string Title(LAppEditDlg& editor) { return Narrow(editor.GetText()); }
    static void Rename(LAppEditDlg& editor, const char16_t* name)
    {
        NameBox(editor)->SetText(name);
        NameBox(editor)->Validate();
    }
    // The item of the File menu chosen, as a click on it chooses it.
    static void ChooseFileMenuItem(LAppEditDlg& editor, uint32_t index)
    {
        LRootWindow* root = editor.GetRootWindow();
        ASSERT_NE(root, nullptr);
        const RCPtr<LMenuDescriptor> file =
            RCPtr<LMainMenu>(dynamic_cast<LMainMenu*>(editor.GetChild(u"mainMenu").Get()))->GetSubMenuDescriptor(0);
        ASSERT_TRUE(file);
        ASSERT_LT(index, file->GetItemCount());
        ConstNotificationRCPtr chosen;
        LNotification::Create(chosen, file->GetItem(index)->notificationId.GetBuffer(),
                              ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(file, static_cast<int32_t>(index))));
        root->SendNotification(chosen);
    }
    // A closed editor's window is gone, even while its root window still waits to leave the list.
    bool IsShown(const RCPtr<LAppEditDlg>& editor)
    {
        Pump();
        return editor && LAppEditDlgBase::FindOpenEditor().Get() == editor.Get();
    }
    // What the window system has queued (a closed window's end), then the idle passes.
    void Pump()
    {
        Platform::Ui::Message message;
        while (environment->system.PeekMessage(message, true))
            environment->system.DispatchMessage(message);
        environment->app->GetWindows().Collect();
        environment->RunIdle();
    }
    std::filesystem::path Written() const { return std::filesystem::path(folder.Path()) / "AppSkins" / "Application.dsc"; }

    Platform::Testing::TempFolder folder;
    std::unique_ptr<DesignerEnvironment> environment;
    RCPtr<LControlFactory> factory;
    WideString previousRoot;
};

std::string Cell(const RCPtr<LControl>& page, uint32_t column, uint32_t row)
{
    auto* list = dynamic_cast<LMultiColumnListBox*>(page->GetChild(u"multiColumnListBox").Get());
    return list != nullptr ? Narrow(list->GetItemText(column, row)) : std::string("(no list)");
}

// The designer's own skin is a document of its own whose pooled looks load as new objects; the
// program's skins are what the export is for.
RCPtr<LApplicationDescriptor> WithoutDesignerSkin(const LApplicationDescriptor& descriptor)
{
    RCPtrArray<LAppSkin> skins;
    for (uint32_t i = 0; i < descriptor.GetSkins().GetCount(); ++i)
        if (!(descriptor.GetSkins().GetAt(i)->GetName().name == WideString(LAppEditDlg::kDesignerSkinName)))
            skins.Add(descriptor.GetSkins().GetAt(i));
    RCPtr<LApplicationDescriptor> copy = LApplicationDescriptor::Create(descriptor.GetName(), skins);
    copy->SetLocales(descriptor.GetLocales());
    return copy;
}

TEST_F(AppEditDlgTest, OpensOnceWithTheSkinsAndChildrenOfTheRunningProgram)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    EXPECT_EQ(LAppEditDlg::Open().Get(), editor.Get()) << "a second open brings the same editor forward";
    EXPECT_EQ(Title(*editor), "Edit Application: Test");
    EXPECT_EQ(Narrow(NameBox(*editor)->GetText()), "Test");
    EXPECT_NE(editor->GetEditedDescriptor().Get(), factory->GetApplicationDescriptor().Get()) << "edits a copy";

    const RCPtr<LAppSkinsPanel> skins = Skins(*editor);
    ASSERT_TRUE(skins);
    EXPECT_EQ(skins->GetSelectedIndex(), 0) << "the running skin is selected";
    EXPECT_EQ(Cell(skins, 0, 1) + "|" + Cell(skins, 1, 1), "Dark|.Large");
    EXPECT_EQ(Cell(skins, 0, 2), "Framework.Skinning");
    const RCPtr<LAppChildrenPanel> children = Children(*editor);
    ASSERT_TRUE(children);
    EXPECT_EQ(Cell(children, 0, 1) + "|" + Cell(children, 1, 1), "Framework.Panel|childA");
    EXPECT_EQ(editor->GetChildNames(), (std::vector<WideString>{u"mainControl", u"childA"}));

    // Closed and opened again: a new editor, clean.
    ASSERT_TRUE(editor->CloseForExit());
    environment->RunIdle();
    EXPECT_FALSE(IsShown(editor));
    RCPtr<LAppEditDlg> again = Open();
    ASSERT_TRUE(again);
    EXPECT_NE(again.Get(), editor.Get());
    EXPECT_EQ(Title(*again), "Edit Application: Test");
}

// The application editor opens beside the program's window where the work area has room for
// it there (right of it or below, the nearer), never over it; where there is none it stands
// wholly on the work area as its layout places it.
TEST_F(AppEditDlgTest, TheEditorOpensBesideTheProgramsWindowWhereTheWorkAreaHasRoom)
{
    using Platform::Ui::WinRect;
    const auto overlap = [](const WinRect& a, const WinRect& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    const struct {
        const char* what;
        WinRect area;
        bool room;
    } cases[] = {
        {"room right of it and below", {0, 0, 1600, 1000}, true},
        {"room below it only", {0, 0, 960, 960}, true},
        {"room right of it only", {0, 0, 1400, 700}, true},
        {"no room", {0, 0, 1024, 768}, false},
    };
    const Platform::Ui::WindowHandle main = environment->app->GetRootWindows()[0]->GetOSWindow()->GetHandle();
    // As on a desktop before the window manager has told the frames: a window is all inside.
    environment->system.SetCaptionFrame({});
    environment->system.SetFrame(main, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::Ui::MonitorInfo monitor;
        monitor.rect = monitor.workArea = c.area;
        environment->system.SetMonitors({monitor});
        WinRect program;
        ASSERT_TRUE(environment->system.GetWindowRect(main, program));
        environment->system.SetWindowRect(main, {0, 0, program.Width(), program.Height()});
        ASSERT_TRUE(environment->system.GetWindowRect(main, program));
        RCPtr<LAppEditDlg> editor = Open();
        ASSERT_TRUE(editor);
        WinRect placed;
        ASSERT_TRUE(environment->system.GetWindowRect(editor->GetRootWindow()->GetOSWindow()->GetHandle(), placed));
        EXPECT_TRUE(placed.Inside(c.area)) << placed.left << "," << placed.top << " " << placed.right << "," << placed.bottom;
        if (c.room)
            EXPECT_FALSE(overlap(placed, program)) << placed.left << "," << placed.top << " over the program's "
                                                   << program.right << "," << program.bottom;
        EXPECT_TRUE(editor->CloseForExit());
        Pump();
    }
}

TEST_F(AppEditDlgTest, TheNameCannotBeEmptiedAndTheMarkFollowsTheDifference)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"");
    EXPECT_EQ(Narrow(NameBox(*editor)->GetText()), "Test") << "an empty name is refused";
    EXPECT_EQ(Title(*editor), "Edit Application: Test");

    Rename(*editor, u"Renamed");
    EXPECT_EQ(Title(*editor), "Edit Application: Renamed (*)");
    EXPECT_EQ(factory->GetApplicationDescriptor().Get(), editor->GetEditedDescriptor().Get())
        << "the first change hands the copy to the factory";
    Rename(*editor, u"Test");
    EXPECT_EQ(Title(*editor), "Edit Application: Test") << "changed back: nothing unsaved";

    // The string-table page edits the selected skin's table, which the snapshot shares: an edit
    // still counts as unsaved.
    auto* strings = dynamic_cast<LControlEditStringPropertyPanel*>(editor->GetChild(u"panelStringTable").Get());
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(strings->GetEditedStringTable().Get(), editor->GetEditedDescriptor()->GetSkins().GetAt(0)->GetStringTable().Get());
    ConstNotificationRCPtr changed;
    LNotification::CreateNew(changed, u"NID_VALUE_CHANGE");
    strings->SendNotification(changed);
    EXPECT_EQ(Title(*editor), "Edit Application: Test (*)");
}

TEST_F(AppEditDlgTest, ClosePromptCancelNoAndYes)
{
    struct Case {
        const char* what;
        int32_t answer;
        bool closes;
        bool writes;
    };
    for (const Case& c : {Case{"Cancel", 2, false, false}, Case{"No", 7, true, false}, Case{"Yes", 6, true, true}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Written());
        RCPtr<LAppEditDlg> editor = Open();
        ASSERT_TRUE(editor);
        Rename(*editor, u"Changed");
        const size_t boxes = environment->MessageBoxes().size();
        const Platform::Ui::WindowHandle editorWindow = editor->GetRootWindow()->GetOSWindow()->GetHandle();
        environment->AnswerNextMessageBox(c.answer);
        EXPECT_EQ(editor->CloseForExit(), c.closes);
        environment->RunIdle();
        ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(environment->MessageBoxes().back().text,
                  u"The Appplication Descriptor has unsaved changes. Would you like to save ?");
        EXPECT_EQ(environment->MessageBoxes().back().caption, u"Save Changes");
        EXPECT_EQ(environment->MessageBoxes().back().flags, 3u);
        EXPECT_EQ(environment->MessageBoxes().back().owner, editorWindow)
            << "the question stands over the editor it is about, not the program's first window";
        EXPECT_EQ(IsShown(editor), !c.closes);
        EXPECT_EQ(std::filesystem::exists(Written()), c.writes);
        EXPECT_TRUE(environment->app->GetRootWindows()[0]) << "the program's own window stays";
        if (!c.closes) {
            Rename(*editor, u"Test");
            EXPECT_TRUE(editor->CloseForExit()) << "nothing unsaved: no question";
            EXPECT_EQ(environment->MessageBoxes().size(), boxes + 1);
            environment->RunIdle();
        }
        EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), c.writes ? "Changed" : "Test");
        // What an export left in the running program is the next editor's starting point.
        factory->GetApplicationDescriptor()->SetName(u"Test");
    }
}

// No to "Save Changes" drops the editor's edits: the running program goes back to the
// descriptor as the editor found it (its string tables too, which the editor changes in place),
// the editor brought back shows nothing unsaved, and the next export writes what was there. The
// program used to keep the declined edit without a mark, and the next export wrote it.
TEST_F(AppEditDlgTest, NoDropsTheEditsFromTheRunningProgram)
{
    const auto sendChange = [](const RCPtr<LControl>& page) {
        ConstNotificationRCPtr changed;
        LNotification::CreateNew(changed, u"NID_VALUE_CHANGE");
        page->SendNotification(changed);
    };
    const struct {
        const char* what;
        std::function<void(LAppEditDlg&)> edit;
    } cases[] = {
        {"the application's name", [&](LAppEditDlg& editor) { Rename(editor, u"Declined"); }},
        {"a text of the running skin",
         [&](LAppEditDlg& editor) {
             const RCPtr<LStringTable>& table = editor.GetEditedDescriptor()->GetSkins().GetAt(0)->GetStringTable();
             table->SetEntry(u"TITLE", {WideString(), {{LStringTable::kEnglish, u"Declined"}}});
             sendChange(editor.GetChild(u"panelStringTable"));
         }},
        {"a skin removed",
         [&](LAppEditDlg& editor) {
             const RCPtr<LAppSkinsPanel> skins = Skins(editor);
             static_cast<LMultiColumnListBox&>(*skins->GetChild(u"multiColumnListBox")).SelectRange(1, -1, true);
             environment->AnswerNextMessageBox(6);
             ConstNotificationRCPtr clicked;
             LNotification::CreateNew(clicked, u"NID_LEFT_CLICK");
             skins->GetChild(u"buttonRemoveSkin")->SendNotification(clicked);
             EXPECT_EQ(editor.GetEditedDescriptor()->GetSkins().GetCount(), 2u);
         }},
    };
    // What the program runs: its name, its skins, the running skin and its text "TITLE".
    const auto running = [&] {
        const RCPtr<LApplicationDescriptor>& descriptor = factory->GetApplicationDescriptor();
        std::string text = Narrow(descriptor->GetName());
        for (uint32_t i = 0; i < descriptor->GetSkins().GetCount(); ++i)
            text += " " + Narrow(descriptor->GetSkins().GetAt(i)->GetName().GetDisplayText());
        WideString title(u"none");
        descriptor->GetSkins().GetAt(0)->GetStringTable()->GetString(u"TITLE", title);
        return text + " | running " + std::to_string(environment->app->GetCurrentSkinIndex()) + " | " + Narrow(title);
    };
    const std::string before = running();
    EXPECT_EQ(before, "Test Main Dark--Large Framework.Skinning | running 0 | none");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LAppEditDlg> editor = Open();
        ASSERT_TRUE(editor);
        c.edit(*editor);
        EXPECT_TRUE(editor->HasUnsavedChanges());
        EXPECT_NE(running(), before) << "the program shows the edit while it is made";
        environment->AnswerNextMessageBox(7);
        EXPECT_TRUE(editor->CloseForExit());
        EXPECT_FALSE(IsShown(editor));
        EXPECT_EQ(running(), before);

        RCPtr<LAppEditDlg> again = Open();
        ASSERT_TRUE(again);
        EXPECT_EQ(Title(*again), "Edit Application: Test") << "nothing unsaved, nothing declined";
        ASSERT_GE(again->ExportSkinFiles(), 0);
        RCPtr<LApplicationDescriptor> read;
        ControlSkinMap controlSkins;
        std::string reason;
        ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, WideString(folder.WindowsPath().c_str()),
                                                u"Application.dsc", &reason),
                  S_OK)
            << reason;
        EXPECT_EQ(Narrow(read->GetName()), "Test");
        EXPECT_EQ(read->GetSkins().GetCount(), 3u);
        WideString title;
        EXPECT_FALSE(read->GetSkins().GetAt(0)->GetStringTable()->GetString(u"TITLE", title)) << Narrow(title);
        EXPECT_TRUE(again->CloseForExit());
        Pump();
    }
}

TEST_F(AppEditDlgTest, AnExportReadsBackEqualAndAFailedSaveKeepsTheMark)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Exported");
    ASSERT_GE(editor->ExportSkinFiles(), 0);
    EXPECT_EQ(Title(*editor), "Edit Application: Exported");
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    std::string reason;
    ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, WideString(folder.WindowsPath().c_str()),
                                            u"Application.dsc", &reason),
              S_OK)
        << reason;
    auto withoutDesigner = WithoutDesignerSkin;
    ASSERT_EQ(read->GetSkins().GetCount(), 3u);
    EXPECT_EQ(Narrow(read->GetName()), "Exported");
    EXPECT_TRUE(withoutDesigner(*read)->IsEqual(*withoutDesigner(*editor->GetEditedDescriptor())));

    // A folder the storage cannot write into: an error box, the mark and the editor stay, and
    // no file the save wrote before goes in place, as the box says.
    Rename(*editor, u"Unsaved");
    std::filesystem::remove(Written());
    std::filesystem::create_directory(Written());
    const auto contents = [&] {
        std::map<std::string, std::string> entries;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.Path())) {
            std::ifstream in(entry.path(), std::ios::binary);
            entries[entry.path().string()] = entry.is_directory() ? "" : std::string(std::istreambuf_iterator<char>(in), {});
        }
        return entries;
    };
    const std::map<std::string, std::string> before = contents();
    const size_t boxes = environment->MessageBoxes().size();
    EXPECT_LT(editor->ExportSkinFiles(), 0);
    ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(environment->MessageBoxes().back().flags, 0x10u);
    const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
    EXPECT_NE(text.find("Nothing was written."), std::string::npos) << text;
    EXPECT_EQ(text.find("Written before it"), std::string::npos) << text;
    EXPECT_EQ(contents(), before);
    EXPECT_EQ(Title(*editor), "Edit Application: Unsaved (*)");
    // Yes to the close prompt cannot save either: the editor stays open.
    environment->AnswerNextMessageBox(6);
    EXPECT_FALSE(editor->CloseForExit());
    EXPECT_TRUE(IsShown(editor));
    std::filesystem::remove(Written());
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// An export that saved the descriptor but could not make the generated files (here the
// control-classes file cannot be read) said nothing in a box and cleared the "(*)" as after a
// whole export. Now a box lists each file not written with the reason, and the mark stays until
// an export writes them all.
TEST_F(AppEditDlgTest, AnExportThatLeavesGeneratedFilesUnwrittenListsThemAndKeepsTheMark)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Exported");
    const std::filesystem::path classes = std::filesystem::path(folder.Path()) / "AppSkins" / "Application.classes";
    std::filesystem::create_directories(classes.parent_path());
    std::ofstream(classes) << "{\"classes\": [";
    const size_t boxes = environment->MessageBoxes().size();
    EXPECT_GE(editor->ExportSkinFiles(), 0);
    ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
    const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
    EXPECT_EQ(text.rfind("The application descriptor was written, but these files were not:", 0), 0u) << text;
    EXPECT_NE(text.find(classes.string() + " was not written: it cannot be read"), std::string::npos) << text;
    EXPECT_NE(text.find("ControlClassRegistrations.h"), std::string::npos) << text;
    EXPECT_EQ(Title(*editor), "Edit Application: Exported (*)");

    std::filesystem::remove(classes);
    EXPECT_GE(editor->ExportSkinFiles(), 0);
    EXPECT_EQ(environment->MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(Title(*editor), "Edit Application: Exported");
    EXPECT_TRUE(std::filesystem::exists(classes));
}

// An export that cannot write says which file and why, in its error box: a skin folder below a
// file, and one the user may not write into (the rights of an ordinary user taken for the test's
// thread: the superuser writes through permissions). Before, the box named neither.
TEST_F(AppEditDlgTest, AnExportThatCannotWriteNamesTheFileAndTheReason)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Unsaved");
    const std::filesystem::path base = folder.Path();
    std::ofstream(base / "file") << "a file, not a folder";
    std::filesystem::create_directory(base / "read-only");
    std::filesystem::permissions(base, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    std::filesystem::permissions(base / "read-only", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
    struct Case {
        std::filesystem::path skins;
        const char* reason;
        bool ordinaryRights;
    } cases[] = {{base / "file" / "skins", "Not a directory", false}, {base / "read-only", "Permission denied", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skins.string());
        const WideString skins(c.skins.string().c_str());
        SkinUtils::SetConfiguredPath(skins);
        factory->SetConfiguredPath(skins);
        const size_t boxes = environment->MessageBoxes().size();
        {
            Platform::Testing::OrdinaryFileRights ordinary;
            if (c.ordinaryRights && !ordinary.Taken()) {
                ADD_FAILURE() << "the rights of an ordinary user cannot be taken here";
                continue;
            }
            EXPECT_LT(editor->ExportSkinFiles(), 0);
        }
        ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
        const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
        EXPECT_NE(text.find((c.skins / "SharedComponents/Skins/Framework.Skinning.appskin").string() + " could not be written"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(Title(*editor), "Edit Application: Unsaved (*)");
    }
    std::filesystem::permissions(base / "read-only", std::filesystem::perms::owner_all);
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// An export into a skin folder that another user could change writes nothing at all, and a box
// names the folder and why: the skin folder or one above it open to every user, or a folder the
// export writes into that belongs to another user or is another user's link, or one whose access
// list lets another user write it (its mode alone would let nobody). Before, the export
// made the folder and wrote through whatever that user had put there. The edits stay unsaved.
TEST_F(AppEditDlgTest, AnExportIntoAFolderAnotherUserCouldChangeWritesNothingAndSaysWhy)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Unsaved");
    const std::filesystem::path base = folder.Path();
    const bool asAnotherUser = Platform::Testing::CannotActAsAnotherUser().empty();
    struct Case {
        const char* name;
        std::filesystem::path open;   // made first, with `mode`, and given to another user when asked
        mode_t mode;
        bool anotherUsers;
        bool link;                    // `open` is a link (to the folder "elsewhere") rather than a folder
        std::filesystem::path skins;  // the skin folder
        std::string why;
        const char* accessList = nullptr; // given to `open` (as setfacl does)
    } cases[] = {
        {"a new skin folder in a folder every user may write", base / "shared", 0777, false, false, base / "shared" / "skins",
         "every user may write the folder " + (base / "shared").string() + " (mode 0777, not sticky)"},
        {"a skin folder every user may write", base / "open", 0777, false, false, base / "open",
         "every user may write the folder " + (base / "open").string() + " (mode 0777, not sticky)"},
        {"the generated code's folder of another user", base / "mine" / "GeneratedCode", 0755, true, false, base / "mine",
         "the folder " + (base / "mine" / "GeneratedCode").string() + " belongs to another user (uid 65534)"},
        {"the shared skins' folder another user's link", base / "linked" / "SharedComponents", 0777, true, true,
         base / "linked",
         (base / "linked" / "SharedComponents").string() +
             " is a link that belongs to another user (uid 65534); it is not followed"},
        {"a skin folder another user may write through its access list", base / "acl", 0755, false, false, base / "acl",
         "another user (uid 65534) may write the folder " + (base / "acl").string() + " through its access control list",
         "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::r-x"},
    };
    std::filesystem::create_directories(base / "elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.anotherUsers && !asAnotherUser)
            continue;
        std::filesystem::create_directories(c.skins);
        if (c.link) {
            std::filesystem::create_directory_symlink(base / "elsewhere", c.open);
        } else {
            std::filesystem::create_directories(c.open);
            ::chmod(c.open.c_str(), c.mode);
        }
        if (c.accessList != nullptr)
            ASSERT_TRUE(Platform::Testing::SetAccessList(c.open.string(), c.accessList));
        if (c.anotherUsers)
            ASSERT_TRUE(Platform::Testing::GiveToAnotherUser(c.open.string()));
        const WideString skins(c.skins.string().c_str());
        SkinUtils::SetConfiguredPath(skins);
        factory->SetConfiguredPath(skins);
        const auto listing = [&] {
            std::vector<std::string> names;
            for (const auto& root : {c.skins, base / "elsewhere"})
                for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                    names.push_back(entry.path().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> before = listing();
        const size_t boxes = environment->MessageBoxes().size();
        EXPECT_LT(editor->ExportSkinFiles(), 0);
        ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
        const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
        EXPECT_EQ(text, "Nothing was exported: " + c.why + ", and so another user could change what the export writes "
                        "into the skin folder " + c.skins.string() + ".\n\nThe edits are kept.");
        EXPECT_EQ(listing(), before) << "something was written";
        EXPECT_EQ(Title(*editor), "Edit Application: Unsaved (*)");
    }
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// Inside the user's own skin folder, links that another user left there are not followed: the
// files they stand for are listed as not written with the reason, the user's file they point at
// keeps its text and nothing appears where a dangling one points; everything else is written.
TEST_F(AppEditDlgTest, AnExportFollowsNoLinkOfAnotherUserInTheSkinFolder)
{
    if (const std::string reason = Platform::Testing::CannotActAsAnotherUser(); !reason.empty())
        GTEST_SKIP() << reason;
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Linked");
    const std::filesystem::path base = folder.Path();
    const std::filesystem::path home = base / "home";
    std::filesystem::create_directories(home);
    std::ofstream(home / "notes.txt") << "the user's own notes";
    const std::filesystem::path header = base / "GeneratedCode" / "AppControls_pch.h";
    const std::filesystem::path registrations = base / "GeneratedCode" / "ControlClassRegistrations.h";
    for (const auto& [link, target] : {std::pair{header, home / "new.h"}, {registrations, home / "notes.txt"}}) {
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(target, link);
        ASSERT_TRUE(Platform::Testing::GiveToAnotherUser(link.string()));
    }
    const size_t boxes = environment->MessageBoxes().size();
    EXPECT_GE(editor->ExportSkinFiles(), 0);
    ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
    const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
    for (const std::filesystem::path& link : {header, registrations})
        EXPECT_NE(text.find(link.string() + " could not be written and is left as it was: " + link.string() +
                            " is a link that belongs to another user (uid 65534); it is not followed"),
                  std::string::npos)
            << text;
    EXPECT_EQ(std::filesystem::read_symlink(header), home / "new.h");
    EXPECT_EQ(std::filesystem::read_symlink(registrations), home / "notes.txt");
    std::ifstream notes(home / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "the user's own notes");
    EXPECT_FALSE(std::filesystem::exists(home / "new.h"));
    for (const char* written : {"AppSkins/Application.dsc", "AppSkins/Application.classes", "GeneratedCode/StringTables.h"})
        EXPECT_TRUE(std::filesystem::is_regular_file(base / written)) << written;
    EXPECT_EQ(Title(*editor), "Edit Application: Linked (*)") << "not everything was written";
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// The skin folder as the command line carries it (Platform::NameToUtf16): the export writes into
// the folder of exactly those bytes. Before, a name that existed only in another case was written
// over ("THEIRS" beside the user's "theirs"), bytes that are not UTF-8 became U+FFFD, a backslash
// split the name into folders ("a\b" beside "a" went into a/b), and the folder checked for other
// users' rights was that other one, so an open "caf\xe9" was written into.
TEST_F(AppEditDlgTest, AnExportGoesIntoTheFolderNamedByteForByte)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Exported");
    const std::filesystem::path base = folder.Path();
    const std::filesystem::path theirs = base / "theirs" / "AppSkins" / "Application.dsc";
    std::filesystem::create_directories(theirs.parent_path());
    std::ofstream(theirs) << "the user's own skin";
    std::filesystem::create_directories(base / "a");
    std::filesystem::create_directories(base / "open caf\xe9");
    ::chmod((base / "open caf\xe9").c_str(), 0777);
    const auto given = [](const std::filesystem::path& path) {
        const std::u16string wide = Platform::NameToUtf16(path.string());
        return WideString(wide.c_str(), static_cast<int32_t>(wide.size()));
    };
    for (const char* name : {"THEIRS", "caf\xe9", "\xff\xfe", "Gr\xc3\xbc\xc3\x9f" "e", "a\\b"}) {
        SCOPED_TRACE(name);
        SkinUtils::SetConfiguredPath(given(base / name));
        factory->SetConfiguredPath(given(base / name));
        ASSERT_GE(editor->ExportSkinFiles(), 0);
        EXPECT_TRUE(std::filesystem::is_regular_file(base / name / "AppSkins" / "Application.dsc"));
        RCPtr<LApplicationDescriptor> read;
        ControlSkinMap controlSkins;
        std::string reason;
        ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, given(base / name), u"Application.dsc", &reason), S_OK)
            << reason;
        EXPECT_EQ(Narrow(read->GetName()), "Exported");
    }
    // An open folder of that name is refused as it is, and nothing goes into another.
    SkinUtils::SetConfiguredPath(given(base / "open caf\xe9"));
    factory->SetConfiguredPath(given(base / "open caf\xe9"));
    Rename(*editor, u"Unsaved");
    const size_t boxes = environment->MessageBoxes().size();
    EXPECT_LT(editor->ExportSkinFiles(), 0);
    ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
    EXPECT_TRUE(std::filesystem::is_empty(base / "open caf\xe9"));

    std::ifstream kept(theirs);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own skin");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(base))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f" "e", "THEIRS", "a", "a\\b", "caf\xe9",
                                               "open caf\xe9", "theirs", "\xff\xfe"}));
    EXPECT_TRUE(std::filesystem::is_empty(base / "a"));
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// A designer killed during an export, between two of its files going in place, leaves every file
// of the skin folder whole, old or new, and the record of what it was putting in place; the next
// export finishes that and puts its own in place: then no temporary file or record is left and no
// file is missing. Before, the export went into a copy of the folder that took its place.
TEST_F(AppEditDlgTest, ADesignerKilledDuringAnExportLeavesEveryFileWholeAndTheNextExportFinishes)
{
    // The death test's child runs the test again, in a process of its own, up to the export it
    // kills, which goes into the folder of the test that started it (named in the environment).
    constexpr const char* kFolderOfTheTest = "ZQ5100_TEST_KILLED_EXPORT_FOLDER";
    const char* const inherited = std::getenv(kFolderOfTheTest);
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const std::filesystem::path skins =
        inherited != nullptr ? std::filesystem::path(inherited) : std::filesystem::path(folder.Path()) / "skins\\x\xff";
    const std::u16string given = Platform::NameToUtf16(skins.string());
    SkinUtils::SetConfiguredPath(WideString(given.c_str(), static_cast<int32_t>(given.size())));
    factory->SetConfiguredPath(WideString(given.c_str(), static_cast<int32_t>(given.size())));
    const auto tree = FolderTree;
    std::map<std::string, std::string> old;
    if (inherited == nullptr) {
        Rename(*editor, u"Old");
        ASSERT_GE(editor->ExportSkinFiles(), 0);
        old = tree(skins);
        ASSERT_TRUE(old.count("AppSkins/Application.dsc"));
        std::ofstream(skins / "notes.txt") << "the user's own";
        old["notes.txt"] = "the user's own";
    }

    Rename(*editor, u"New");
    ::setenv(kFolderOfTheTest, skins.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The record goes in place first, then each file: killed before the second file.
            g_renamesBeforeKill = 2;
            editor->ExportSkinFiles();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kFolderOfTheTest);
    const std::map<std::string, std::string> killed = tree(skins);
    ASSERT_TRUE(killed.count(Platform::FileSetReplacement::kRecordName)) << "the killed export left its record";

    ASSERT_GE(editor->ExportSkinFiles(), 0);
    const std::map<std::string, std::string> next = tree(skins);
    std::vector<std::string> names, expected;
    for (const auto& [name, text] : next)
        names.push_back(name);
    for (const auto& [name, text] : old)
        expected.push_back(name);
    EXPECT_EQ(names, expected) << "nothing is left beside the files and none is missing";
    size_t waiting = 0;
    for (const auto& [name, text] : killed)
        waiting += name.find(".tmp-") != std::string::npos ? 1 : 0;
    EXPECT_GT(waiting, 0u) << "the export was killed before its files were all in place";
    for (const auto& [name, text] : old)
        EXPECT_TRUE(killed.at(name) == text || killed.at(name) == next.at(name)) << name << " is not whole";
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    std::string reason;
    ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, WideString(given.c_str(), static_cast<int32_t>(given.size())),
                                            u"Application.dsc", &reason),
              S_OK)
        << reason;
    EXPECT_EQ(Narrow(read->GetName()), "New");
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(skins.parent_path()))
        beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"skins\\x\xff"});
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// An export one of whose files cannot go in place once others did (EIO) says in its box that it is
// not finished, naming exactly the files put in place and the one that waits, and keeps the edits;
// the next export finishes it, and then the folder holds exactly the new skin. Before, the box said
// the files could not all be written and the folder kept a mix of old and new files for good.
TEST_F(AppEditDlgTest, AnExportThatFailsPartWaySaysSoAndTheNextExportFinishesIt)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const std::filesystem::path skins = folder.Path();
    const auto tree = [&] { return FolderTree(skins); };
    Rename(*editor, u"Old");
    ASSERT_GE(editor->ExportSkinFiles(), 0);
    const std::map<std::string, std::string> old = tree();

    Rename(*editor, u"New");
    const size_t boxes = environment->MessageBoxes().size();
    g_renamesBeforeFailure = 2; // the record, then one file goes in place before the one that fails
    EXPECT_LT(editor->ExportSkinFiles(), 0);
    g_renamesBeforeFailure = -1;
    ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(environment->MessageBoxes().back().flags, 0x10u);
    const std::string text = Platform::Utf16ToUtf8(environment->MessageBoxes().back().text);
    EXPECT_EQ(Title(*editor), "Edit Application: New (*)");
    const std::map<std::string, std::string> failed = tree();
    ASSERT_TRUE(failed.count(Platform::FileSetReplacement::kRecordName)) << "the record is kept";
    std::string waiting;
    for (const auto& [name, content] : failed) {
        if (const size_t at = name.find(".tmp-"); at != std::string::npos) {
            EXPECT_TRUE(waiting.empty()) << "one file waits: " << waiting << ", " << name;
            waiting = name.substr(0, at);
        }
    }
    ASSERT_FALSE(waiting.empty());
    const std::string unfinished = "The export is not finished: some skin files are in place, and the others wait "
                                   "beside their places until the next export or the panel's next start puts them "
                                   "in place. The edits are kept.\n\ncannot replace " +
                                   (skins / waiting).string() + ": " + std::strerror(EIO) + "; put in place: ";
    ASSERT_EQ(text.rfind(unfinished, 0), 0u) << text;
    const std::string tail = "; waiting beside their places, to be put in place by the next replacement of the "
                             "folder: " +
                             (skins / waiting).string();
    ASSERT_GT(text.size(), unfinished.size() + tail.size());
    ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    std::set<std::string> placed;
    const std::string list = text.substr(unfinished.size(), text.size() - tail.size() - unfinished.size());
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(", ", start), list.size());
        placed.insert(std::filesystem::path(list.substr(start, comma - start)).lexically_relative(skins).string());
        start = comma + 2;
    }
    EXPECT_EQ(failed.at(waiting), old.at(waiting)) << "the file that waits is as it was";

    ASSERT_GE(editor->ExportSkinFiles(), 0);
    const std::map<std::string, std::string> next = tree();
    std::vector<std::string> names, expected;
    for (const auto& [name, content] : next)
        names.push_back(name);
    for (const auto& [name, content] : old)
        expected.push_back(name);
    EXPECT_EQ(names, expected) << "nothing is left beside the files and none is missing";
    EXPECT_NE(next.at(waiting), old.at(waiting));
    // Exactly what the box said went in place had: every file the export changed is named, and each
    // named one held its new content then.
    for (const auto& [name, content] : next) {
        if (name == waiting || content == "(folder)")
            continue;
        if (content != old.at(name)) {
            EXPECT_TRUE(placed.count(name)) << name << " changed but the box did not name it";
        }
        if (placed.count(name)) {
            EXPECT_EQ(failed.at(name), content) << name;
        }
    }
    for (const std::string& name : placed)
        EXPECT_TRUE(next.count(name)) << name;
    EXPECT_EQ(Title(*editor), "Edit Application: New");
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

// An export changes only the files it writes: a file of the user's stays, a link of the user's
// stays a link (one to a file of the folder by its absolute path too) and what it names gets the
// bytes. While another designer exports into the folder (here reached by another path), an
// export is refused by name, writes nothing and removes nothing of the other's. Before, the
// export went into a copy of the folder through which the link wrote into the live folder, whose
// removal then took the new file, and a second designer's export removed the first's copy.
TEST_F(AppEditDlgTest, AnExportChangesOnlyItsFilesAndOneDesignerExportsAFolderAtATime)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Exported");
    const std::filesystem::path base = folder.Path();
    const std::filesystem::path strings = base / "GeneratedCode" / "StringTables.h";
    std::filesystem::create_directories(base / "real");
    std::filesystem::create_directories(base / "Images");
    std::filesystem::create_directories(strings.parent_path());
    std::ofstream(base / "real" / "StringTables.h") << "old";
    std::filesystem::create_symlink(base / "real" / "StringTables.h", strings);
    std::ofstream(base / "Images" / "mine.png") << "the user's image";
    std::filesystem::create_directory_symlink(base, base.parent_path() / (base.filename().string() + "-link"));
    const std::filesystem::path link = base.parent_path() / (base.filename().string() + "-link");

    Rename(*editor, u"Refused");
    {
        Platform::FileSetReplacement other;
        std::string why;
        ASSERT_EQ(other.Begin(link.string(), why), Platform::FileSetReplacement::Began::Yes) << why;
        std::string error;
        ASSERT_TRUE(Platform::WriteFileAtomically((link / "AppSkins" / "Application.dsc").string(), "the other's", error))
            << error;
        std::vector<std::string> before;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
            before.push_back(entry.path().string());
        const size_t boxes = environment->MessageBoxes().size();
        EXPECT_LT(editor->ExportSkinFiles(), 0);
        ASSERT_EQ(environment->MessageBoxes().size(), boxes + 1);
        EXPECT_EQ(Platform::Utf16ToUtf8(environment->MessageBoxes().back().text),
                  "Nothing was exported: the skin folder " + base.string() +
                      " is being exported by another designer (process " + std::to_string(::getpid()) +
                      ").\n\nThe edits are kept.");
        EXPECT_EQ(Title(*editor), "Edit Application: Refused (*)");
        std::vector<std::string> after;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
            after.push_back(entry.path().string());
        EXPECT_EQ(after, before) << "the refused export wrote or removed something";
        ASSERT_TRUE(other.Commit(why)) << why;
        std::ifstream written(base / "AppSkins" / "Application.dsc");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "the other's");
    }

    Rename(*editor, u"Exported");
    ASSERT_GE(editor->ExportSkinFiles(), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(strings));
    std::ifstream generated(base / "real" / "StringTables.h");
    const std::string text(std::istreambuf_iterator<char>(generated), {});
    EXPECT_NE(text, "old");
    EXPECT_NE(text.find("#"), std::string::npos) << text;
    std::ifstream image(base / "Images" / "mine.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(image), {}), "the user's image");
    EXPECT_EQ(Title(*editor), "Edit Application: Exported");
    std::filesystem::remove(link);
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
}

TEST_F(AppEditDlgTest, SkinsPageAddsRenamesRemovesAndLoads)
{
    ScriptedModalDriver driver(*environment);
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LAppSkinsPanel> skins = Skins(*editor);
    ASSERT_TRUE(skins);
    auto click = [&](const char16_t* button) {
        RCPtr<LControl> control = skins->GetChild(button);
        ASSERT_TRUE(control);
        ConstNotificationRCPtr clicked;
        LNotification::CreateNew(clicked, u"NID_LEFT_CLICK");
        control->SendNotification(clicked);
    };
    auto type = [](LDialog& dialog, const char16_t* name, const char16_t* suffixes) {
        static_cast<LTextBox&>(*dialog.GetChild(u"textBoxSkinName")).SetText(name);
        static_cast<LTextBox&>(*dialog.GetChild(u"textBoxSkinSuffixes")).SetText(suffixes);
    };
    // Add copies the selected skin (Main) under a new name; a name in use keeps the dialog open.
    driver.Queue([&](LDialog& dialog) {
        type(dialog, u"dark", u"large");
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
        EXPECT_TRUE(dialog.GetRootWindow() != nullptr && dialog.GetResult() == 1);
        type(dialog, u"Light", u".a");
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
    });
    click(u"buttonAddSkin");
    const RCPtrArray<LAppSkin>& list = editor->GetEditedDescriptor()->GetSkins();
    ASSERT_EQ(list.GetCount(), 4u);
    const RCPtr<LAppSkin> added = list.GetAt(3);
    EXPECT_EQ(Narrow(added->GetName().GetDisplayText()), "Light--_a") << "\".a\" is an empty suffix and a";
    EXPECT_EQ(added->GetStringTable().Get(), list.GetAt(0)->GetStringTable().Get()) << "the string table is shared";
    ASSERT_EQ(added->GetControls().GetCount(), 2u);
    EXPECT_NE(added->GetControls().GetAt(1).Get(), list.GetAt(0)->GetControls().GetAt(1).Get());
    EXPECT_EQ(Narrow(added->GetControls().GetAt(1)->GetDefiningSkinName()), "Light--_a");
    EXPECT_EQ(Cell(skins, 1, 3), "..a");
    EXPECT_EQ(Title(*editor), "Edit Application: Test (*)");

    // The running skin's row cannot be renamed or removed; the designer's cannot be loaded.
    auto enabled = [&](const char16_t* button) { return skins->GetChild(button)->IsEnabled(false); };
    EXPECT_FALSE(enabled(u"buttonEditSkin"));
    EXPECT_FALSE(enabled(u"buttonRemoveSkin"));
    auto select = [&](uint32_t row) {
        static_cast<LMultiColumnListBox&>(*skins->GetChild(u"multiColumnListBox")).SelectRange(row, -1, true);
    };
    select(2);
    EXPECT_FALSE(enabled(u"buttonLoadSelectedSkin"));
    EXPECT_FALSE(enabled(u"buttonEditSkin"));

    // Rename the added skin: its children are re-identified.
    select(3);
    EXPECT_TRUE(enabled(u"buttonEditSkin"));
    driver.Queue([&](LDialog& dialog) {
        EXPECT_EQ(Narrow(static_cast<LTextBox&>(*dialog.GetChild(u"textBoxSkinSuffixes")).GetText()), ".a");
        EXPECT_EQ(Narrow(dialog.GetText()), "Rename Skin");
        type(dialog, u"Light", u"b");
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
    });
    click(u"buttonEditSkin");
    EXPECT_EQ(Narrow(added->GetControls().GetAt(1)->GetDefiningSkinName()), "Light--b");

    // Load the added skin, then remove a skin above it: the same skin keeps running.
    select(3);
    click(u"buttonLoadSelectedSkin");
    EXPECT_EQ(environment->app->GetCurrentSkinIndex(), 3);
    select(1);
    environment->AnswerNextMessageBox(7);
    click(u"buttonRemoveSkin");
    EXPECT_EQ(list.GetCount(), 4u) << "No removes nothing";
    select(1);
    environment->AnswerNextMessageBox(6);
    click(u"buttonRemoveSkin");
    EXPECT_EQ(environment->MessageBoxes().back().text, u"Are you sure you want to remove Skin: Dark--Large");
    ASSERT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(factory->GetCurrentSkinIndex(), 2);
    EXPECT_EQ(Narrow(list.GetAt(2)->GetName().name), "Light");
    EXPECT_EQ(skins->GetSelectedIndex(), 0) << "the row above the removed one";
    EXPECT_EQ(skins->RemoveSkin(7), E_FAIL);
    environment->AnswerNextMessageBox(7);
}

// Go to child: the named top-level control of the selected skin opens in a control editor, and
// asking again brings the same editor; a name the skin does not have opens nothing.
TEST_F(AppEditDlgTest, GoToChildOpensTheChildsControlEditorOnce)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LControl> opened = editor->OpenChildEditor(u"childA", false);
    ASSERT_TRUE(opened);
    EXPECT_NE(dynamic_cast<LControlEditDlg*>(opened.Get()), nullptr);
    EXPECT_TRUE(LControlEditDlg::AreEditorsOpen());
    EXPECT_EQ(editor->OpenChildEditor(u"childA", false).Get(), opened.Get());
    EXPECT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 1u);
    EXPECT_FALSE(editor->OpenChildEditor(u"none", false));
    EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
    Pump();
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
}

// A child's editor opened here sits under its skin alone: it inherits the skin's 9 points and its
// own relative size makes 13.5; the editor of its child, opened from there, inherits the 13.5.
TEST_F(AppEditDlgTest, AChildsEditorInheritsTheSkinsFontAndPassesItsOwnOn)
{
    const RCPtr<LControlDescriptor> childA = factory->GetApplicationDescriptor()->GetSkins().GetAt(0)->GetControls().GetAt(1);
    ASSERT_TRUE(childA->GetFont());
    childA->GetFont()->size = 1.5f;
    childA->GetFont()->sizeIsRelative = true;
    childA->AddSubControl(Testing::PlacedDescriptor(u"Framework.Panel", u"inner", 0, 0, 20, 20).Get());
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LControlEditDlg> child(dynamic_cast<LControlEditDlg*>(editor->OpenChildEditor(u"childA", false).Get()));
    ASSERT_TRUE(child);
    ASSERT_EQ(child->GetControlPath().GetCount(), 1u);
    EXPECT_EQ(Narrow(child->GetControlPath()[0]), "Main");
    const RCPtr<LControlEditDlg> inner = child->OpenChildEditor(u"inner");
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->GetControlPath().GetCount(), 2u);
    EXPECT_EQ(Narrow(inner->GetControlPath()[1]), "childA");

    struct Case {
        const char* what;
        RCPtr<LControlEditDlg> editor;
        float parent;
        float effective;
    };
    for (const Case& c : {Case{"childA", child, 9.0f, 13.5f}, Case{"inner", inner, 13.5f, 13.5f}}) {
        SCOPED_TRACE(c.what);
        RCPtr<LFontDescriptor> parentFont;
        RCPtr<LFontDescriptor> defaultFont;
        c.editor->GetInheritedFonts(parentFont, defaultFont);
        ASSERT_TRUE(parentFont && defaultFont);
        EXPECT_FLOAT_EQ(defaultFont->size, 9.0f);
        EXPECT_FLOAT_EQ(parentFont->size, c.parent) << "the font page's parent font";
        EXPECT_FLOAT_EQ(c.editor->GetEffectiveFont()->size, c.effective) << "the look pages' font";
    }
}

// "Show in a window" of the children page: the child runs in a window of its own, shown in
// front, and its editor edits that running control, so an edit shows at once.
TEST_F(AppEditDlgTest, GoToControlShowsTheChildInAWindowOfItsOwnAndEditsItLive)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LAppChildrenPanel> children = Children(*editor);
    ASSERT_TRUE(children);
    static_cast<LMultiColumnListBox&>(*children->GetChild(u"multiColumnListBox")).SelectRange(1, -1, true);
    const auto* menu = dynamic_cast<LMenuDescriptor*>(children->GetContextMenu().Get());
    ASSERT_NE(menu, nullptr);
    int32_t item = -1;
    for (uint32_t i = 0; i < menu->GetItemCount(); ++i)
        if (menu->GetItem(i)->notificationId == WideString(u"NID_MENU_GOTO_CONTROL"))
            item = static_cast<int32_t>(i);
    ASSERT_GE(item, 0);
    const uint32_t windows = environment->app->GetRootWindows().GetCount();
    RCPtr<LMenuActivationParam> chosen(new LMenuActivationParam(RCPtr<LMenuDescriptor>(const_cast<LMenuDescriptor*>(menu)), item));
    LControl::SendDirectNotification(RCPtr<LNotificationReceiver>(children.Get()), u"NID_MENU_GOTO_CONTROL",
                                     ConstRCPtr<LRefCountedObject>(chosen.Get()));

    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 1u);
    const RCPtr<LControlEditDlg> controlEditor = LControlEditDlg::GetOpenEditors()[0];
    EXPECT_EQ(environment->app->GetRootWindows().GetCount(), windows + 2) << "the child's window and its editor's";
    const RCPtr<LControl> shown = controlEditor->GetEditedControl();
    ASSERT_TRUE(shown) << "the editor edits the running child";
    EXPECT_EQ(Narrow(shown->GetName()), "childA");
    LRootWindow* window = shown->GetRootWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetRootControl().Get(), shown.Get()) << "a window of its own";
    ASSERT_NE(window->GetOSWindow(), nullptr);
    EXPECT_TRUE(environment->system.IsVisible(window->GetOSWindow()->GetHandle()));

    // A new size on the layout tab's font page (the look pages hold font pages of that name too).
    RCPtrArray<LControl> fontPages;
    controlEditor->FindDescendantsByName(u"font", fontPages);
    LFontSelectionPanel* page = nullptr;
    for (uint32_t i = 0; i < fontPages.GetCount(); ++i)
        if (auto* candidate = dynamic_cast<LFontSelectionPanel*>(fontPages[i].Get());
            candidate != nullptr && candidate->GetParent() != nullptr && candidate->GetParent()->GetName() == WideString(u"layout"))
            page = candidate;
    ASSERT_NE(page, nullptr);
    page->GetChildren().overrideSize->SetOn(true);
    page->GetChildren().size->SetScaledValue(23.0);
    ASSERT_TRUE(shown->GetFontReference());
    EXPECT_FLOAT_EQ(shown->GetFontReference()->GetSize(), 23.0f) << "the edit reached the running child";
}

TEST_F(AppEditDlgTest, ChildrenPageRemovesTheLastChildOfTheName)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LAppChildrenPanel> children = Children(*editor);
    ASSERT_TRUE(children);
    RCPtr<LAppSkin> skin = children->GetAppSkin();
    ASSERT_TRUE(skin);
    skin->GetControls().Add(Testing::PlacedDescriptor(u"Framework.Label", u"childA", 0, 0, 10, 10).Get());
    EXPECT_EQ(skin->FindSubControl(u"childA"), 2);
    EXPECT_EQ(skin->FindSubControl(u"none"), -1);
    EXPECT_EQ(children->SetAppSkin(nullptr), E_INVALIDARG);
    children->SetAppSkin(skin);
    static_cast<LMultiColumnListBox&>(*children->GetChild(u"multiColumnListBox")).SelectRange(1, -1, true);
    ConstNotificationRCPtr clicked;
    LNotification::CreateNew(clicked, u"NID_LEFT_CLICK");
    environment->AnswerNextMessageBox(6);
    children->GetChild(u"buttonRemoveChild")->SendNotification(clicked);
    EXPECT_EQ(environment->MessageBoxes().back().text, u"Are you sure you want to remove Control: childA");
    ASSERT_EQ(skin->GetControls().GetCount(), 2u);
    EXPECT_EQ(Narrow(skin->GetControls().GetAt(1)->GetClassName()), "Framework.Panel") << "the later childA went";
    EXPECT_EQ(Title(*editor), "Edit Application: Test") << "the children are the snapshot's again";
    environment->AnswerNextMessageBox(7);
}

// Add and edit through the add/edit child dialog: a class with no skin of its own gives the
// new child a skin named class + ":" + name wearing the first named pooled look; an edited child
// stays where it stood; the result exports and reads back equal.
TEST_F(AppEditDlgTest, ChildrenPageAddsAndEditsChildrenThatExportAndReadBackEqual)
{
    ScriptedModalDriver driver(*environment);
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LAppChildrenPanel> children = Children(*editor);
    ASSERT_TRUE(children);
    const RCPtr<LAppSkin> skin = children->GetAppSkin();
    RCPtr<ControlTesting::NotificationCounter> changes(new ControlTesting::NotificationCounter());
    changes->Listen(*children, u"NID_VALUE_CHANGE");
    auto click = [&](const char16_t* button) {
        ConstNotificationRCPtr clicked;
        LNotification::CreateNew(clicked, u"NID_LEFT_CLICK");
        children->GetChild(button)->SendNotification(clicked);
    };
    auto answer = [&](const char* className, const char16_t* name, bool expectOk) {
        driver.Queue([=](LDialog& dialog) {
            auto& child = static_cast<LAddEditControlDlg&>(dialog);
            if (className != nullptr) {
                EXPECT_TRUE(TypeIntoCombo(*child.GetClassBox(), className));
            }
            child.GetNameBox()->SetText(name);
            EXPECT_EQ(dialog.GetChild(u"buttonOK")->IsEnabled(false), expectOk) << Narrow(name);
            ScriptedModalDriver::PressButton(dialog, expectOk ? u"buttonOK" : u"buttonCancel");
        });
    };

    // A sibling's name (any case) keeps OK disabled; Cancel changes nothing.
    answer("Test.OwnSkinPanel", u"CHILDA", false);
    click(u"buttonAddChild");
    EXPECT_EQ(skin->GetControls().GetCount(), 2u);
    EXPECT_EQ(changes->Count(u"NID_VALUE_CHANGE"), 0);

    answer("Test.OwnSkinPanel", u"knob1", true);
    click(u"buttonAddChild");
    ASSERT_EQ(skin->GetControls().GetCount(), 3u);
    EXPECT_EQ(changes->Count(u"NID_VALUE_CHANGE"), 1);
    const RCPtr<LControlDescriptor> added = skin->GetControls().GetAt(2);
    EXPECT_EQ(Narrow(added->GetIdentifier()->GetText()), "-App-:Main:knob1");
    ASSERT_TRUE(added->GetSkinDescriptor());
    EXPECT_EQ(Narrow(added->GetSkinDescriptor()->GetSkinIdentifier()->GetText()), "Test.OwnSkinPanel:Test.OwnSkinPanel:knob1");
    StringArray looks;
    LLookDescriptorBase::GetNames(looks, false);
    ASSERT_NE(looks.GetCount(), 0u);
    ASSERT_EQ(added->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
    EXPECT_EQ(added->GetSkinDescriptor()->GetLookList()->GetAt(0)->GetLook()->GetName(), looks[0]);
    ASSERT_TRUE(added->GetLayout());
    EXPECT_EQ(Cell(children, 0, 2) + "|" + Cell(children, 1, 2), "Test.OwnSkinPanel|knob1");
    EXPECT_EQ(Title(*editor), "Edit Application: Test (*)");
    EXPECT_EQ(editor->GetChildNames().back(), WideString(u"knob1")) << "the go-to-child menu follows";

    // Edit the first child, keeping its name and class: the dialog shows them and its skin, OK
    // is allowed, and nothing changes.
    static_cast<LMultiColumnListBox&>(*children->GetChild(u"multiColumnListBox")).SelectRange(0, -1, true);
    driver.Queue([&](LDialog& dialog) {
        auto& child = static_cast<LAddEditControlDlg&>(dialog);
        EXPECT_EQ(Narrow(child.GetClassBox()->GetText()), "Framework.Panel");
        EXPECT_EQ(Narrow(child.GetNameBox()->GetText()), "mainControl");
        WideString shown;
        child.GetSkinName(shown);
        EXPECT_EQ(shown, skin->GetControls().GetAt(0)->GetSkinDescriptor()->GetSkinName());
        EXPECT_TRUE(dialog.GetChild(u"buttonOK")->IsEnabled(false));
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
    });
    const RCPtr<LControlDescriptor> first = skin->GetControls().GetAt(0);
    click(u"buttonEditChild");
    EXPECT_EQ(changes->Count(u"NID_VALUE_CHANGE"), 1);
    ASSERT_EQ(skin->GetControls().GetCount(), 3u);
    EXPECT_EQ(skin->GetControls().GetAt(0).Get(), first.Get());
    EXPECT_EQ(Cell(children, 1, 0) + "|" + Cell(children, 1, 2), "mainControl|knob1");

    // Rename the added child: its identity follows, its skin stays the one of its class.
    static_cast<LMultiColumnListBox&>(*children->GetChild(u"multiColumnListBox")).SelectRange(2, -1, true);
    answer(nullptr, u"knob2", true);
    click(u"buttonEditChild");
    ASSERT_EQ(skin->GetControls().GetCount(), 3u);
    EXPECT_EQ(Narrow(skin->GetControls().GetAt(2)->GetIdentifier()->GetText()), "-App-:Main:knob2");
    EXPECT_EQ(Narrow(skin->GetControls().GetAt(2)->GetSkinDescriptor()->GetSkinName()), "Test.OwnSkinPanel:knob1");

    ASSERT_GE(editor->ExportSkinFiles(), 0);
    RCPtr<LApplicationDescriptor> read;
    ControlSkinMap controlSkins;
    std::string reason;
    ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, WideString(folder.WindowsPath().c_str()),
                                            u"Application.dsc", &reason),
              S_OK)
        << reason;
    EXPECT_TRUE(WithoutDesignerSkin(*read)->IsEqual(*WithoutDesignerSkin(*editor->GetEditedDescriptor())));
    const RCPtr<LAppSkin> readSkin = read->FindAppSkin(AppSkinName(u"Main"));
    ASSERT_TRUE(readSkin);
    ASSERT_EQ(readSkin->GetControls().GetCount(), 3u);
    EXPECT_EQ(Narrow(readSkin->GetControls().GetAt(2)->GetSkinDescriptor()->GetSkinIdentifier()->GetText()),
              "Test.OwnSkinPanel:Test.OwnSkinPanel:knob1");
}

// OK in the edit child dialog with nothing changed changes nothing: no mark, no value change,
// the children in their order (which the go-to-child menu and the export follow), the child's own
// skin kept where the dialog's list cannot show it. A real edit keeps the child where it stood.
TEST_F(AppEditDlgTest, EditChildWithNothingChangedChangesNothingAndAnEditKeepsTheChildsPlace)
{
    // childA wears a skin of its own that no list of its class shows.
    const RCPtr<LSkinDescriptor> ownSkin = LSkinDescriptor::Create(u"Framework.Panel:childA", u"Framework.Panel");
    factory->GetApplicationDescriptor()->GetSkins().GetAt(0)->GetControls().GetAt(1)->SetSkinDescriptor(ownSkin);
    ScriptedModalDriver driver(*environment);
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LAppChildrenPanel> children = Children(*editor);
    ASSERT_TRUE(children);
    const RCPtr<LAppSkin> skin = children->GetAppSkin();
    ASSERT_EQ(skin->GetControls().GetCount(), 2u);
    const RCPtr<LControlDescriptor> before[] = {skin->GetControls().GetAt(0), skin->GetControls().GetAt(1)};
    const RCPtr<LSkinDescriptor> childSkin = before[1]->GetSkinDescriptor();
    ASSERT_TRUE(childSkin);
    RCPtr<ControlTesting::NotificationCounter> changes(new ControlTesting::NotificationCounter());
    changes->Listen(*children, u"NID_VALUE_CHANGE");
    auto& list = static_cast<LMultiColumnListBox&>(*children->GetChild(u"multiColumnListBox"));

    const struct {
        const char* what;
        uint32_t row;
        const char16_t* newName; // null: OK as the dialog opened
        int changes;             // value changes so far
        const char* title;
        std::vector<std::string> names;
    } cases[] = {
        {"the first child, unchanged", 0, nullptr, 0, "Edit Application: Test", {"mainControl", "childA"}},
        {"a child whose skin the list cannot show, unchanged", 1, nullptr, 0, "Edit Application: Test",
         {"mainControl", "childA"}},
        {"the first child renamed", 0, u"mainPanel", 1, "Edit Application: Test (*)", {"mainPanel", "childA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        list.SelectRange(c.row, -1, true);
        bool asked = false;
        driver.Queue([&](LDialog& dialog) {
            asked = true;
            if (c.newName != nullptr)
                static_cast<LAddEditControlDlg&>(dialog).GetNameBox()->SetText(c.newName);
            EXPECT_TRUE(dialog.GetChild(u"buttonOK")->IsEnabled(false));
            ScriptedModalDriver::PressButton(dialog, u"buttonOK");
        });
        ConstNotificationRCPtr clicked;
        LNotification::CreateNew(clicked, u"NID_LEFT_CLICK");
        children->GetChild(u"buttonEditChild")->SendNotification(clicked);
        ASSERT_TRUE(asked);
        EXPECT_EQ(changes->Count(u"NID_VALUE_CHANGE"), c.changes);
        EXPECT_EQ(Title(*editor), c.title);
        std::vector<std::string> menuNames;
        for (const WideString& name : editor->GetChildNames())
            menuNames.push_back(Narrow(name));
        EXPECT_EQ(menuNames, c.names) << "the go-to-child menu";
        ASSERT_EQ(skin->GetControls().GetCount(), 2u);
        EXPECT_EQ(skin->GetControls().GetAt(0).Get(), before[0].Get());
        EXPECT_EQ(skin->GetControls().GetAt(1).Get(), before[1].Get());
        EXPECT_EQ(Narrow(skin->GetControls().GetAt(c.row)->GetName()), c.names[c.row]);
        EXPECT_EQ(Cell(children, 1, 0) + "|" + Cell(children, 1, 1), c.names[0] + "|" + c.names[1]);
        EXPECT_EQ(list.GetSelectedIndex(), static_cast<int32_t>(c.row)) << "the edited row stays selected";
        EXPECT_EQ(before[1]->GetSkinDescriptor().Get(), childSkin.Get());
    }
}

// The font page shows the selected skin's font; a change there becomes the skin's font (a copy)
// and counts as unsaved.
TEST_F(AppEditDlgTest, FontPageShowsAndChangesTheSelectedSkinsFont)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    RCPtr<LFontSelectionPanel> page(
        dynamic_cast<LFontSelectionPanel*>(editor->GetChild(u"panelSkinAndFont")->GetChild(u"panelFont").Get()));
    ASSERT_TRUE(page);
    RCPtr<LFontDescriptor> shown;
    bool fromParent = true;
    ASSERT_EQ(page->GetFont(shown, fromParent), 0);
    EXPECT_FLOAT_EQ(shown->size, 9.0f);
    EXPECT_EQ(shown->style, 0);
    const RCPtr<LAppSkin> skin = editor->GetEditedDescriptor()->GetSkins().GetAt(0);
    const RCPtr<LFontDescriptor> before = skin->GetFont();
    ASSERT_TRUE(page->GetChildren().overrideStyle);
    page->GetChildren().overrideStyle->SetOn(false);
    ASSERT_TRUE(skin->GetFont());
    EXPECT_NE(skin->GetFont().Get(), before.Get());
    EXPECT_EQ(skin->GetFont()->style, -1);
    EXPECT_FLOAT_EQ(skin->GetFont()->size, 9.0f);
    EXPECT_EQ(Title(*editor), "Edit Application: Test (*)");
    EXPECT_EQ(factory->GetApplicationDescriptor().Get(), editor->GetEditedDescriptor().Get());
}

// Answers the file dialogs with the queued paths (none: cancelled) and records the titles.
class SpreadsheetChooser : public IFileChooser {
public:
    SpreadsheetChooser() : previous_(SetFileChooser(this)) {}
    ~SpreadsheetChooser() override { SetFileChooser(previous_); }
    HRESULT Choose(const FileChooserRequest& request, std::vector<std::u16string>& paths) override
    {
        titles.push_back(request.title);
        if (answers.empty())
            return E_FAIL;
        paths = {answers.front()};
        answers.pop_front();
        return S_OK;
    }
    std::deque<std::u16string> answers;
    std::vector<std::u16string> titles;

private:
    IFileChooser* previous_;
};

// File > Export String Tables and Import String Tables: the chosen file is written, a cancel
// writes nothing, the exported file read back changes nothing (no "(*)"), and an import that
// changed an entry shows in the strings page and marks the title until the export.
TEST_F(AppEditDlgTest, StringTableMenuItemsExportAndImportThroughTheFileDialog)
{
    LStringTable::Entry greeting;
    greeting.texts[LStringTable::kEnglish] = u"Hello";
    factory->GetApplicationDescriptor()->GetSkins().GetAt(0)->GetStringTable()->SetEntry(u"GREETING", greeting);
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    auto choose = [&](uint32_t index) { ChooseFileMenuItem(*editor, index); };
    SpreadsheetChooser chooser;
    const std::filesystem::path sheet = std::filesystem::path(folder.Path()) / "tables.ts8";
    choose(1); // cancelled
    EXPECT_FALSE(std::filesystem::exists(sheet));
    chooser.answers.push_back(Platform::Utf8ToUtf16(sheet.string()));
    choose(1);
    ASSERT_EQ(chooser.titles, (std::vector<std::u16string>{u"Save Localization Spreadsheet", u"Save Localization Spreadsheet"}));
    std::ifstream in(sheet, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(text.rfind("\xEF\xBB\xBF" "APP\tCONTROL\tSKIN\tSTRING_ID\tHINT\tLOCALE 0009\n", 0), 0u) << text;
    const size_t hello = text.find("\"Hello\"");
    ASSERT_NE(hello, std::string::npos) << text;
    EXPECT_EQ(Title(*editor), "Edit Application: Test") << "an export of the tables changes nothing";
    chooser.answers.push_back(Platform::Utf8ToUtf16(sheet.string()));
    choose(2);
    EXPECT_EQ(Title(*editor), "Edit Application: Test") << "the unchanged export read back changes nothing";

    // The translator's answer, saved as UTF-16: the import replaces the text in place.
    const std::u16string answer = Platform::Utf8ToUtf16(text.substr(3).replace(hello - 3, 7, "\"Bonjour\""));
    const std::filesystem::path reply = std::filesystem::path(folder.Path()) / "reply.txt";
    std::ofstream(reply, std::ios::binary).write(reinterpret_cast<const char*>(answer.data()),
                                                 static_cast<std::streamsize>(answer.size() * 2));
    chooser.answers.push_back(Platform::Utf8ToUtf16(reply.string()));
    choose(2);
    EXPECT_EQ(chooser.titles.back(), u"Load Localization Spreadsheet");
    WideString now;
    ASSERT_TRUE(editor->GetEditedDescriptor()->GetSkins().GetAt(0)->GetStringTable()->GetString(u"GREETING", now));
    EXPECT_EQ(Narrow(now), "Bonjour");
    // The strings page shows the imported text.
    const RCPtr<LControlEditStringPropertyPanel> strings(
        dynamic_cast<LControlEditStringPropertyPanel*>(editor->GetChild(u"panelStringTable").Get()));
    ASSERT_TRUE(strings);
    const int32_t row = strings->GetList()->FindItemByText(u"GREETING", 0, true);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Narrow(strings->GetList()->GetItemText(1, static_cast<uint32_t>(row))), "Bonjour");
    EXPECT_EQ(Title(*editor), "Edit Application: Test (*)");
    ASSERT_GE(editor->ExportSkinFiles(), 0);
    EXPECT_EQ(Title(*editor), "Edit Application: Test");
}

// File > Export String Tables to a name the chooser gives as bytes: written at exactly that name,
// beside a file whose name differs only in case, with bytes that are not UTF-8, or with a
// backslash; the user's own file beside it keeps its text.
TEST_F(AppEditDlgTest, TheStringTablesGoToTheChosenNameByteForByte)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const std::filesystem::path base = folder.Path();
    std::ofstream(base / "report.ts8") << "the user's own report";
    std::filesystem::create_directories(base / "a");
    SpreadsheetChooser chooser;
    for (const char* name : {"Report.ts8", "caf\xe9.ts8", "\xff\xfe.ts8", "a\\b.ts8"}) {
        SCOPED_TRACE(name);
        chooser.answers.push_back(Platform::NameToUtf16((base / name).string()));
        ChooseFileMenuItem(*editor, 1);
        std::ifstream in(base / name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.rfind("\xEF\xBB\xBF" "APP\tCONTROL", 0), 0u) << text;
    }
    std::ifstream kept(base / "report.ts8");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the user's own report");
    EXPECT_TRUE(std::filesystem::is_empty(base / "a"));
}

// The font page shows the family the selected skin names, though this machine draws Arial in a
// substitute; reading the page back keeps it.
TEST_F(AppEditDlgTest, TheFontPageShowsTheFamilyTheSkinNames)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LFontSelectionPanel> fonts(
        dynamic_cast<LFontSelectionPanel*>(editor->GetChild(u"panelSkinAndFont")->GetChild(u"panelFont").Get()));
    ASSERT_TRUE(fonts);
    const RCPtr<LControl>& family = fonts->GetChild(u"comboBoxFont");
    ASSERT_TRUE(family);
    EXPECT_EQ(Narrow(family->GetText()), "Arial");
    RCPtr<LFontDescriptor> font;
    bool fromParent = false;
    fonts->GetFont(font, fromParent);
    ASSERT_TRUE(font);
    EXPECT_EQ(Narrow(font->family), "Arial");
    EXPECT_TRUE(editor->CloseForExit());
}

// --- closing with control editors open, exit, and the end of the session ----------------------

class AppEditDlgClosingTest : public AppEditDlgTest {
protected:
    // A new width typed on the editor's layout page: written into the working copy and committed.
    static void TypeWidth(LControlEditDlg& editor, double width)
    {
        auto& page = FindDescendant<LSizeOrPositionPanel>(editor, u"xSizeToControl");
        LNumericUpDown& field = *page.GetAbsolute();
        field.GetTextBox()->SetEditText(WideString::Format(u"%d", static_cast<int>(width)), false);
        field.GetTextBox()->Validate();
        EXPECT_TRUE(editor.HasUnsavedEdits());
    }
    // The control editor of the running skin's "childA" with a new width: opened from the
    // application editor, or without one on the program's descriptor.
    RCPtr<LControlEditDlg> EditChild(LAppEditDlg* editor, double width)
    {
        RCPtr<LControlEditDlg> child;
        if (editor != nullptr) {
            child = RCPtr<LControlEditDlg>(dynamic_cast<LControlEditDlg*>(editor->OpenChildEditor(u"childA", false).Get()));
        } else {
            const RCPtr<LAppSkin> skin = factory->GetApplicationDescriptor()->FindAppSkin(AppSkinName(u"Main"));
            StringArray path;
            path.Add(u"Main");
            child = LControlEditDlg::OpenEditor(skin->GetControls().GetAt(static_cast<uint32_t>(skin->FindSubControl(u"childA"))),
                                                path);
        }
        EXPECT_TRUE(child);
        if (child)
            TypeWidth(*child, width);
        return child;
    }
    void RequestExit()
    {
        ConstNotificationRCPtr exit;
        LNotification::CreateNew(exit, u"NID_APP_EXIT_REQ");
        environment->app->HandleNotification(nullptr, exit);
    }
    std::vector<std::string> CaptionsSince(size_t from) const
    {
        std::vector<std::string> captions;
        for (size_t i = from; i < environment->MessageBoxes().size(); ++i)
            captions.push_back(Platform::Utf16ToUtf8(environment->MessageBoxes()[i].caption));
        return captions;
    }
    // The width of "childA" in the descriptor the export wrote.
    double WrittenChildWidth() const
    {
        RCPtr<LApplicationDescriptor> read;
        ControlSkinMap controlSkins;
        std::string reason;
        if (ReadApplicationDescriptorJson(read, controlSkins, WideString(folder.WindowsPath().c_str()), u"Application.dsc",
                                          &reason) != S_OK)
            return -1;
        const RCPtr<LAppSkin> skin = read->FindAppSkin(AppSkinName(u"Main"));
        const int32_t index = skin ? skin->FindSubControl(u"childA") : -1;
        return index < 0 ? -1 : skin->GetControls().GetAt(static_cast<uint32_t>(index))->GetLayout()->size[0].absOffset;
    }
};

// Closing the application editor closes the control editors first, each asking about its own
// edits: Cancel there keeps both editors and the edit; No discards the edit; Yes exports it.
TEST_F(AppEditDlgClosingTest, ClosingTheApplicationEditorAsksTheControlEditorFirst)
{
    struct Case {
        const char* what;
        int32_t answer;
        bool closes;
        bool writes;
        double width;
    };
    for (const Case& c : {Case{"Cancel", 2, false, false, 57}, Case{"No", 7, true, false, 58},
                          Case{"Yes", 6, true, true, 59}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(Written());
        RCPtr<LAppEditDlg> editor = Open();
        ASSERT_TRUE(editor);
        const RCPtr<LControlEditDlg> child = EditChild(editor.Get(), c.width);
        ASSERT_TRUE(child);
        const size_t boxes = environment->MessageBoxes().size();
        const Platform::Ui::WindowHandle childWindow = child->GetRootWindow()->GetOSWindow()->GetHandle();
        environment->AnswerNextMessageBox(c.answer);
        EXPECT_EQ(editor->CloseForExit(), c.closes);
        EXPECT_EQ(CaptionsSince(boxes), std::vector<std::string>{"Save Changes "})
            << "the control editor is asked; the application editor holds no edit of its own";
        EXPECT_EQ(environment->MessageBoxes().back().owner, childWindow) << "over the control editor";
        EXPECT_EQ(IsShown(editor), !c.closes);
        EXPECT_EQ(LControlEditDlg::AreEditorsOpen(), !c.closes);
        EXPECT_EQ(std::filesystem::exists(Written()), c.writes);
        if (c.writes) {
            EXPECT_EQ(WrittenChildWidth(), c.width);
        }
        if (!c.closes) {
            EXPECT_TRUE(child->HasUnsavedEdits()) << "nothing lost";
            EXPECT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 0u);
            environment->AnswerNextMessageBox(7);
            EXPECT_TRUE(editor->CloseForExit());
        }
        Pump();
        EXPECT_EQ(environment->system.GetQueuedMessageBoxAnswers(), 0u) << "every answer was asked for";
    }
}

// The program's exit check asks every open editor, the control editors first, with or without
// an application editor; a Cancel keeps the program and every editor with its edits.
TEST_F(AppEditDlgClosingTest, TheExitCheckAsksEveryOpenEditor)
{
    for (const bool withApplicationEditor : {false, true}) {
        SCOPED_TRACE(withApplicationEditor ? "with the application editor" : "control editor alone");
        // Without one: as when a control editor's Yes opened the application editor, which was
        // closed again since.
        RCPtr<LAppEditDlg> editor = withApplicationEditor ? Open() : nullptr;
        const RCPtr<LControlEditDlg> child = EditChild(editor.Get(), withApplicationEditor ? 61 : 62);
        ASSERT_TRUE(child);
        if (editor)
            Rename(*editor, u"Renamed");
        const size_t boxes = environment->MessageBoxes().size();
        environment->AnswerNextMessageBox(2);
        RequestExit();
        EXPECT_EQ(CaptionsSince(boxes), std::vector<std::string>{"Save Changes "});
        EXPECT_FALSE(environment->app->IsExiting()) << "Cancel keeps the program";
        EXPECT_TRUE(LControlEditDlg::AreEditorsOpen());
        EXPECT_TRUE(child->HasUnsavedEdits());
        EXPECT_EQ(IsShown(editor), withApplicationEditor);
        EXPECT_FALSE(std::filesystem::exists(Written()));
        if (editor) {
            EXPECT_TRUE(editor->HasUnsavedChanges());
        }

        environment->AnswerNextMessageBox(7);
        if (editor)
            environment->AnswerNextMessageBox(7);
        EXPECT_TRUE(environment->app->CanCloseEditors());
        const std::vector<std::string> asked =
            withApplicationEditor ? std::vector<std::string>{"Save Changes ", "Save Changes"} : std::vector<std::string>{"Save Changes "};
        EXPECT_EQ(CaptionsSince(boxes + 1), asked) << "the control editor, then the application editor";
        EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
        Pump();
        EXPECT_EQ(environment->system.GetQueuedMessageBoxAnswers(), 0u) << "every answer was asked for";
    }
}

// A control editor's edit answered No stays pending (it is asked about again, see the control
// editor), in the running program too, while No in the application editor after it drops the
// application editor's own edits.
TEST_F(AppEditDlgClosingTest, NoInTheApplicationEditorKeepsTheControlEditorsPendingEdit)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    const RCPtr<LControlEditDlg> child = EditChild(editor.Get(), 64);
    ASSERT_TRUE(child);
    Rename(*editor, u"Declined");
    const size_t boxes = environment->MessageBoxes().size();
    environment->AnswerNextMessageBox(7);
    environment->AnswerNextMessageBox(7);
    EXPECT_TRUE(editor->CloseForExit());
    EXPECT_EQ(CaptionsSince(boxes), (std::vector<std::string>{"Save Changes ", "Save Changes"}));
    Pump();
    EXPECT_EQ(Narrow(factory->GetApplicationDescriptor()->GetName()), "Test");
    const RCPtr<LAppSkin> skin = factory->GetApplicationDescriptor()->FindAppSkin(AppSkinName(u"Main"));
    ASSERT_TRUE(skin);
    const int32_t index = skin->FindSubControl(u"childA");
    ASSERT_GE(index, 0);
    EXPECT_EQ(skin->GetControls().GetAt(static_cast<uint32_t>(index))->GetLayout()->size[0].absOffset, 64);
    EXPECT_TRUE(LControlEditDlg::HasPendingEdits());
}

// An editor that the exit check closed (its edits answered No) is not asked again while the
// program closes its windows.
TEST_F(AppEditDlgClosingTest, TheExitAsksEachEditorOnce)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    Rename(*editor, u"Renamed");
    const size_t boxes = environment->MessageBoxes().size();
    environment->AnswerNextMessageBox(7);
    RequestExit();
    EXPECT_TRUE(environment->app->IsExiting());
    EXPECT_EQ(CaptionsSince(boxes), std::vector<std::string>{"Save Changes"});
    EXPECT_FALSE(IsShown(editor));
}

// When the session ends the program (a termination signal), the exit goes ahead at once: no
// question, nothing written into the skin folder, and stderr names the application editor's
// edited skin and every control whose edits were not saved (one closed before, one still open).
TEST_F(AppEditDlgClosingTest, AtTheEndOfTheSessionNothingIsAskedOrWrittenAndTheEditsAreNamed)
{
    RCPtr<LAppEditDlg> editor = Open();
    ASSERT_TRUE(editor);
    // An editor closed with its edits while another was open: its successor would have listed
    // them in its question.
    const RCPtr<LControlEditDlg> earlier(dynamic_cast<LControlEditDlg*>(editor->OpenChildEditor(u"mainControl", false).Get()));
    ASSERT_TRUE(earlier);
    TypeWidth(*earlier, 70);
    const RCPtr<LControlEditDlg> child = EditChild(editor.Get(), 63);
    ASSERT_TRUE(child);
    ASSERT_TRUE(earlier->Close(0));
    Pump();
    ASSERT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 1u);
    // An edit of the running skin's font in the application editor.
    RCPtr<LFontSelectionPanel> fonts(
        dynamic_cast<LFontSelectionPanel*>(editor->GetChild(u"panelSkinAndFont")->GetChild(u"panelFont").Get()));
    ASSERT_TRUE(fonts && fonts->GetChildren().overrideStyle);
    fonts->GetChildren().overrideStyle->SetOn(false);
    ASSERT_TRUE(editor->HasUnsavedChanges());

    const std::filesystem::path skins(folder.Path());
    const size_t boxes = environment->MessageBoxes().size();
    environment->system.SetEnding();
    testing::internal::CaptureStderr();
    RequestExit();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(environment->app->IsExiting()) << "the exit goes ahead";
    EXPECT_EQ(environment->MessageBoxes().size(), boxes) << "nothing is asked";
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
    EXPECT_FALSE(IsShown(editor));
    EXPECT_TRUE(std::filesystem::is_empty(skins)) << "nothing written";
    EXPECT_NE(said.find("Not saved, the program is ending: application \"Test\", skins Main\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Not saved, the program is ending: control " + Narrow(child->GetName()) + "\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Not saved, the program is ending: control " + Narrow(earlier->GetName()) + "\n"), std::string::npos)
        << said;
    size_t lines = 0;
    for (size_t at = said.find("Not saved"); at != std::string::npos; at = said.find("Not saved", at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << "each told once: " << said;
    EXPECT_FALSE(LControlEditDlg::HasPendingEdits());
}

// A dialog running over a control editor when the session ends does not hold the program: it is
// cancelled with its editor, whose edit is named.
TEST_F(AppEditDlgClosingTest, AtTheEndOfTheSessionADialogOverAControlEditorIsCancelled)
{
    ScriptedModalDriver driver(*environment);
    const RCPtr<LControlEditDlg> child = EditChild(nullptr, 64);
    ASSERT_TRUE(child);
    std::string said;
    driver.Queue([&](LDialog&) {
        environment->system.SetEnding();
        testing::internal::CaptureStderr();
        RequestExit();
        said = testing::internal::GetCapturedStderr();
    });
    const size_t boxes = environment->MessageBoxes().size();
    ClickButton(FindDescendant<LButton>(*child, u"buttonEditLookList"));
    EXPECT_EQ(driver.GetDrivenCount(), 1);
    EXPECT_TRUE(environment->app->IsExiting()) << "the exit goes ahead";
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
    EXPECT_EQ(environment->MessageBoxes().size(), boxes);
    EXPECT_NE(said.find("Not saved, the program is ending: control " + Narrow(child->GetName()) + "\n"), std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(folder.Path())));
}

// A control editor closing when the session ends the program names its edits once, also when the
// session's own close reaches it while the close the user began is still under way.
TEST_F(AppEditDlgClosingTest, AtTheEndOfTheSessionAControlEditorNamesItsEditsOnce)
{
    const RCPtr<LControlEditDlg> child = EditChild(nullptr, 65);
    ASSERT_TRUE(child);
    environment->system.SetEnding();
    testing::internal::CaptureStderr();
    child->Close(0);
    RequestExit();
    Pump();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
    const std::string line = "Not saved, the program is ending: control " + Narrow(child->GetName()) + "\n";
    const size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << "told once: " << said;
}

TEST(AddEditAppSkinDlg, SplitsAndJoinsSuffixes)
{
    struct Case {
        const char16_t* text;
        std::vector<WideString> pieces;
    };
    for (const Case& c : {Case{u"a.b", {u"a", u"b"}}, Case{u".a", {u"", u"a"}}, Case{u"a..b", {u"a", u"", u"b"}},
                          Case{u"a.", {u"a"}}, Case{u"", {}}}) {
        EXPECT_EQ(LAddEditAppSkinDlg::SplitSuffixes(c.text), c.pieces) << Narrow(c.text);
    }
    EXPECT_EQ(Narrow(LAddEditAppSkinDlg::JoinSuffixes({u"a", u"b"})), "a.b");
    EXPECT_EQ(Narrow(LAddEditAppSkinDlg::JoinSuffixes({})), "");
}

} // namespace
} // namespace HY::DesignerTesting
