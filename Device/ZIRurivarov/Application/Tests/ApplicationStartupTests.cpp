// The framework's start-up: the control-class table, the saved skin made current, skin changes
// across the open windows, root windows created by control name, the application font as the
// base of top-level controls.
#include "Device/ZIRurivarov/Application/FrameworkApp.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>

#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Clipboard/Clipboard.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;
using Testing::kTestControlClass;
using Testing::RecordingRenderer;
using Testing::TestControl;

// UnknownSpellingRaisesTheFactoryError compares the whole text with EXPECT_STREQ, so the path, the
// method name and the number at the end all have to match character for character. Each doubled
// backslash stands for one in the message.
constexpr const char* kUnknownClassError =
    "Runtime Error : HY::LControlFactory::GetControlCreateFunction : Device\\ZIRurivarov\\ControlBase\\ControlFactory"
    " : Line 54";

// The system font is fixed, or unknown; the user settings live in a file of the test's own.
class StartupApp : public LFrameworkApp {
public:
    // An empty settingsPath makes an application without user settings: GetSettingsFile then
    // answers 0 for each kind.
    StartupApp(Platform::Ui::WindowSystem& system, const RCPtr<LStringTable>& applicationStrings,
               std::filesystem::path settingsPath)
        : LFrameworkApp(system, nullptr, applicationStrings, u""), settingsPath_(std::move(settingsPath))
    {
    }
    // The three values reappear in the expectations below: a skin font that leaves its style at -1
    // ends up with style 2, and an index without a skin gives back family "System Sans" at size
    // 10. On failure the output parameters stay untouched.
    HRESULT GetDefaultFont(WideString& family, float& size, int32_t& style) override
    {
        if (fontFails)
            return E_FAIL;
        family = u"System Sans";
        size = 10.0f;
        style = 2;
        return S_OK;
    }
    // The handle 0 means "no such file", and callers have to check for it. Kinds other than the
    // user settings get 0 as well, so a test never reaches settings outside its own file.
    IniFileHandle GetSettingsFile(int32_t kind) override
    {
        if (kind != kUserSettingsFile || settingsPath_.empty())
            return 0;
        // Opened on first use and kept in file_, so SaveSkinIndex, the start-up code and
        // SavedSkinIndex work through one handle and see each other's values.
        if (file_ == 0)
            GetIniFileManager().Open(WideString(settingsPath_.c_str()), u"1_0_0", u"Test", file_);
        return file_;
    }

    // Has to be set before RunApplicationStartup, because start-up is where the failing font is
    // expected to show.
    bool fontFails = false;

private:
    std::filesystem::path settingsPath_;
    // 0 doubles as "not opened yet", which is the condition GetSettingsFile tests before it opens
    // the file.
    IniFileHandle file_ = 0;
};

// An empty label leaves the LABEL text out of the descriptor instead of adding an empty one. Where
// a label is given, it serves as the window title in RootWindowByNameFromADescriptor and tells the
// skins' descriptors apart in the skin change test.
RCPtr<LControlDescriptor> Top(const WideString& className, const WideString& name, const WideString& label = {})
{
    DescriptorBuilder builder(className, name);
    if (!label.IsEmpty())
        builder.Text(u"LABEL", label);
    return builder.Get();
}

// The descriptors go in by pointer, not as copies. Tests keep their own pointers and later compare
// them with a control's GetDescriptor() to tell which skin it was made from, even when name and
// class are the same.
RCPtr<LAppSkin> Skin(const WideString& name, std::vector<RCPtr<LControlDescriptor>> controls,
                     const RCPtr<LFontDescriptor>& font = nullptr)
{
    RCPtrArray<LControlDescriptor> list;
    for (const RCPtr<LControlDescriptor>& c : controls)
        list.Add(c);
    return LAppSkin::Create(AppSkinName(name), font, nullptr, list);
}

// An application over the headless window layer whose factory holds the skins given, as the
// skin storage would leave it; windows get recording renderers.
class StartupEnvironment {
public:
    // With withSettings false the path stays empty and the application has no settings file.
    // Otherwise the name joins the process id and a counter, so test processes running side by
    // side, and several environments within one test, do not share a file.
    explicit StartupEnvironment(const std::vector<RCPtr<LAppSkin>>& skins, bool withSettings = true,
                                const RCPtr<LStringTable>& applicationStrings = nullptr)
        : settingsPath_(withSettings ? std::filesystem::temp_directory_path() /
                                           ("zq5100-startup-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter_++) + ".ini")
                                     : std::filesystem::path())
    {
        // A process id can come round again, so a file left by an earlier run that ended early
        // could still hold a saved index. Removing a file that does not exist is no error.
        std::filesystem::remove(settingsPath_.empty() ? "-" : settingsPath_);
        app = RCPtr<StartupApp>(new StartupApp(system, applicationStrings, settingsPath_));
        factory = LControlFactory::Create(u"");
        // The descriptors in these tests name kTestControlClass, which the tests register here
        // themselves; creating a control of an unregistered class raises the factory's error.
        factory->RegisterControlClass(kTestControlClass, &LControl::Create<TestControl>);
        app->SetControlFactory(factory);
        RCPtrArray<LAppSkin> list;
        for (const RCPtr<LAppSkin>& s : skins)
            list.Add(s);
        // Puts the skins straight into the factory. Their order in the vector is their index,
        // which the saved "CurrentSkinIndex" and SetSkin refer to.
        factory->InstallLoadedDescriptor(LApplicationDescriptor::Create(u"Test", list), LControlFactory::kNoStore,
                                         LStringTable::kEnglish);
        // The maker ignores the kind, size and window it is given and returns a fresh recording
        // renderer on each call, so no real drawing back end is needed.
        app->SetRendererMaker(
            [](int32_t, const RectL&, WindowHandle) { return RCPtr<LRenderer>(new RecordingRenderer); });
    }
    ~StartupEnvironment()
    {
        // The window maker is set on the class and not on an object, so it would outlast this
        // environment and reach into the next test. It is cleared while the application still
        // exists, then the application lets go of the factory, and the settings file is removed
        // last, after the references to both are dropped.
        LAppEditDlgBase::SetWindowMaker(nullptr);
        app->SetControlFactory(nullptr);
        app = nullptr;
        factory = nullptr;
        if (!settingsPath_.empty())
            std::filesystem::remove(settingsPath_);
    }

    // Plays the part of an earlier session that saved its skin, so call it before
    // RunApplicationStartup. It needs an environment that was made with settings.
    void SaveSkinIndex(int32_t index)
    {
        app->GetSettingsManager().SetInt(app->GetSettingsFile(LFrameworkApp::kUserSettingsFile), u"CurrentSkinIndex",
                                         index);
    }
    // Gives nullopt when there is no settings file or the key was never written. The key is looked
    // up first because INT_MIN, the default passed to GetInt, is itself one of the saved values
    // under test and could not be told from a missing key.
    std::optional<int32_t> SavedSkinIndex()
    {
        const IniFileHandle file = app->GetSettingsFile(LFrameworkApp::kUserSettingsFile);
        if (file == 0 || !app->GetSettingsManager().KeyExists(file, u"CurrentSkinIndex"))
            return std::nullopt;
        int32_t value = INT_MIN;
        app->GetSettingsManager().GetInt(file, u"CurrentSkinIndex", INT_MIN, value);
        return value;
    }
    // Returns the first root window in the list, so call it before other windows are made. A
    // failed creation is recorded but does not stop the test, and the result may be null; callers
    // assert on it before they use it.
    RCPtr<LRootWindow> MainWindow()
    {
        EXPECT_EQ(app->CreateMainWindow(kRendererGdiplus, {100, 100, 400, 300}), S_OK);
        return app->GetRootWindows().GetCount() != 0 ? app->GetRootWindows()[0] : nullptr;
    }

    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<StartupApp> app;
    RCPtr<LControlFactory> factory;

private:
    // Shared by the environments of one process, so SavedSkinIndexSelectsARunnableSkinElseTheFirst
    // gets a new settings file for each case of its loop.
    static inline int counter_ = 0;
    std::filesystem::path settingsPath_;
};

// --- the registration table -----------------------------------------------------------------------

TEST(FrameworkClassTableTest, CountsOrderAndFrameworkClassNames)
{
    const auto table = GetFrameworkClassTable();
    // The sets drop repeats, so their sizes against the table's size show how much is shared: 133
    // rows with 129 names means that four rows repeat a name listed elsewhere, and 57 creators
    // serve all of them.
    std::set<std::u16string> names;
    std::set<ControlCreateFunction> creators;
    for (const FrameworkClassRegistration& r : table) {
        names.insert(r.name);
        creators.insert(r.creator);
        EXPECT_NE(r.creator, nullptr) << std::string(WideString(r.name).ToNarrow().GetBuffer());
    }
    EXPECT_EQ(table.size(), 133u);
    EXPECT_EQ(names.size(), 129u);
    EXPECT_EQ(creators.size(), 57u) << "one creator per control class";
    EXPECT_EQ(std::u16string(table.front().name), u"Framework.Button");
    EXPECT_EQ(std::u16string(table.back().name), u"Framework.Skinning.DialogRenameSkin");
    // These spellings are the keys that descriptors have to use, so they are part of the contract.
    // Correcting one in the table would leave descriptors that carry the old spelling without a
    // class.
    for (const char16_t* odd : {u"Framework.listboxNoScroll", u"Framework.listboxNoScrollEditable",
                                u"Framework.listbox2ColumnSortable", u"Framework.CheckedListboxNoScroll",
                                u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel",
                                u"Framework.ColorizorPanel", u"Framework.DiaplogAppSkinEditor.SkinsPanel"})
        EXPECT_TRUE(names.count(odd)) << std::string(WideString(odd).ToNarrow().GetBuffer());
    // The regular spellings must stay absent, because lookup goes by the exact name. The first of
    // them is the one UnknownSpellingRaisesTheFactoryError relies on to fail.
    for (const char16_t* regular : {u"Framework.ListBoxNoScroll", u"Framework.ColorizerPanel",
                                    u"Framework.DialogAppSkinEditor.SkinsPanel"})
        EXPECT_FALSE(names.count(regular)) << std::string(WideString(regular).ToNarrow().GetBuffer());
}

// Start-up fills two separate things, checked one after the other: the factory, which must know
// each name of the table, and the application's list of class names. The list is compared as a
// vector, so both order and repeats count; "LPanel" is expected twice, once after "LScrollbar" and
// once after "LDialog".
TEST(FrameworkClassTableTest, StartupRegistersEveryNameAndListsTheFrameworkClasses)
{
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl")})});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable())
        EXPECT_TRUE(env.factory->IsRegistered(r.name));

    std::vector<std::u16string> listed;
    for (const WideString& name : env.app->frameworkClassNames)
        listed.emplace_back(name.GetBuffer(), name.GetLength());
    const std::vector<std::u16string> expected = {
        u"LButton", u"LListBox", u"LListBoxItem", u"LCheckedListBox", u"LCheckedListBoxItem",
        u"LMultiColumnListBox", u"LScrollbar", u"LPanel", u"LComboBox", u"LComboView", u"LCheckedComboBox",
        u"LComboSlider", u"LSlider", u"LCenteredSlider", u"LKnob", u"LTabControl", u"LLabel", u"LTextBox",
        u"LNumericUpDown", u"LToolTip", u"LPopupMenu", u"LMenuListBoxItem", u"LComboMenu", u"LMainMenu",
        u"LFileDropper", u"LStatusBar", u"LSplitterH", u"LSplitterV", u"LLevelMeter", u"LProgressBar",
        u"LTreeView", u"LTreeViewItem", u"LDropper", u"LScrollView", u"LDialog", u"LPanel",
        u"LRadioButtonPanel", u"LGraph", u"LMultiStateButton"};
    EXPECT_EQ(listed, expected);
}

// Classes that exist get their real creators; the others a stand-in that names the class.
TEST(FrameworkClassTableTest, RealClassesAndStandIns)
{
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl")})});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    // Creates a control from a bare descriptor without a parent or window. The result is null if
    // the factory sets no control. Where it is used as a temporary below, the control lives until
    // the end of that statement, so the raw pointer and the name read from it are used within the
    // same line.
    auto create = [&](const char16_t* className) {
        RCPtr<LControl> control;
        env.factory->CreateControlForDescriptor(control, Top(className, u"c"), nullptr);
        return control;
    };
    EXPECT_NE(dynamic_cast<LStatusBar*>(create(u"Framework.StatusBar").Get()), nullptr);
    EXPECT_NE(dynamic_cast<LAppEditDlgBase*>(create(u"Framework.Skinning.DialogAppSkinEditor").Get()), nullptr);
    RCPtr<LControl> dialog = create(u"Framework.Dialog");
    EXPECT_NE(dynamic_cast<LDialog*>(dialog.Get()), nullptr);
    EXPECT_EQ(GetStandInClassName(dialog.Get()), nullptr);
    RCPtr<LControl> editor = create(u"Framework.Skinning.ControlEditorDialog");
    EXPECT_NE(dynamic_cast<LDialog*>(editor.Get()), nullptr) << "a dialog's stand-in closes as a dialog";
    EXPECT_EQ(std::u16string(GetStandInClassName(editor.Get())), u"LControlEditDlg");
    EXPECT_NE(dynamic_cast<LListBox*>(create(u"Framework.listboxNoScroll").Get()), nullptr);
    EXPECT_NE(dynamic_cast<LCheckedListBox*>(create(u"Framework.CheckedListboxNoScroll").Get()), nullptr);
    // The registered name says "Colorizor" while the class it stands for is spelled "Colorizer";
    // the two strings are independent and both are expected as written.
    EXPECT_EQ(std::u16string(GetStandInClassName(create(u"Framework.ColorizorPanel").Get())), u"LColorizerEditPanel");
    // Creates and disposes of real controls that never had a window, so Dispose has to cope with a
    // control that was never shown.
    for (const char16_t* name : {u"Framework.Button", u"Framework.StatusBar", u"Framework.Dialog", u"Framework.Panel"}) {
        RCPtr<LControl> control = create(name);
        ASSERT_TRUE(control);
        control->Dispose();
    }
    for (RCPtr<LControl> c : {dialog, editor})
        c->Dispose();
}

// The first registration of a name wins, whether it came before start-up or from a second run.
TEST(FrameworkClassTableTest, ADuplicateKeepsTheFirstCreator)
{
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl")})});
    // Registered before start-up, so the table's own "Framework.Button" row comes second and must
    // lose. The other half of the rule uses "Framework.Panel", whose creator is noted between the
    // two start-up runs and compared after the second.
    env.factory->RegisterControlClass(u"Framework.Button", &LControl::Create<TestControl>);
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    ControlCreateFunction first = nullptr;
    env.factory->GetControlCreateFunction(u"Framework.Panel", first);
    EXPECT_EQ(env.app->RunApplicationStartup(), S_OK);
    ControlCreateFunction button = nullptr, panel = nullptr;
    env.factory->GetControlCreateFunction(u"Framework.Button", button);
    env.factory->GetControlCreateFunction(u"Framework.Panel", panel);
    EXPECT_EQ(button, &LControl::Create<TestControl>);
    EXPECT_EQ(panel, first);
}

// Names differ by letter case: a descriptor that spells the class regularly is not created, with
// the factory's error, and leaves no window behind.
TEST(FrameworkClassTableTest, UnknownSpellingRaisesTheFactoryError)
{
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl"),
                                        Top(u"Framework.ListBoxNoScroll", u"list")})});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    // The main window has to come first: a named root window shares the renderer of an existing
    // one, and without it the call would end with E_FAIL before the class name mattered.
    ASSERT_TRUE(env.MainWindow());
    RCPtr<LRootWindow> window;
    try {
        env.app->CreateNamedRootWindow(window, u"list", {});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), kUnknownClassError);
    }
    // The empty window ends when the application next idles, and is freed as after any message.
    env.app->ProcessIdle(true);
    env.app->GetWindows().Collect();
    EXPECT_EQ(env.app->GetRootWindows().GetCount(), 1u);
}

// --- the saved skin -------------------------------------------------------------------------------

// The saved index is a user-editable value: start-up runs the skin it names when the program can
// run that skin, else the first one (never the designer's own skin, which has no main control),
// and a value it could not use is left in the file as it was rather than saved back.
TEST(ApplicationStartupTest, SavedSkinIndexSelectsARunnableSkinElseTheFirst)
{
    struct Case {
        // nullopt leaves the key out of the file, as on a first start.
        std::optional<int32_t> saved;
        int32_t selected;
        // Equal to the saved value in each case that has one, including those that fall back to
        // skin 0: a saved 7 selects 0 and stays 7. Without a saved value the selected 0 is
        // written.
        std::optional<int32_t> savedAfter;
    } cases[] = {{7, 0, 7},
                 {-1, 0, -1},
                 {1, 1, 1},
                 {2, 2, 2},
                 {3, 0, 3}, // the designer's skin
                 {std::nullopt, 0, 0},
                 {INT_MIN, 0, INT_MIN},
                 {INT_MAX, 0, INT_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? std::to_string(*c.saved) : "none");
        std::vector<RCPtr<LAppSkin>> skins;
        // The three main controls share class and name, so the descriptor pointer is what shows
        // which skin the window's control came from.
        std::vector<RCPtr<LControlDescriptor>> mains;
        for (int i = 0; i < 3; ++i) {
            mains.push_back(Top(kTestControlClass, u"mainControl"));
            skins.push_back(Skin(WideString(("S" + std::to_string(i)).c_str()), {mains.back()}));
        }
        // Added last, so it has index 3 in a list of four. The index is in range, yet the skin has
        // no "mainControl", which is why the saved 3 falls back to 0.
        skins.push_back(Skin(u"Framework.Skinning", {Top(kTestControlClass, u"dialogAppSkinEditor")}));
        StartupEnvironment env(skins);
        if (c.saved)
            env.SaveSkinIndex(*c.saved);
        ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
        EXPECT_EQ(env.factory->GetCurrentSkinIndex(), c.selected);
        EXPECT_EQ(env.SavedSkinIndex(), c.savedAfter);
        RCPtr<LRootWindow> main = env.MainWindow();
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->GetRootControl()) << "the main window has its control";
        EXPECT_EQ(main->GetRootControl()->GetDescriptor().Get(), mains[c.selected].Get());
    }
}

// With no skins there is nothing for index 4 to select and nothing to replace it with, so the file
// keeps 4. The application font must still exist afterwards, because top-level controls derive
// theirs from it.
TEST(ApplicationStartupTest, WithoutSkinsNothingIsSelectedAndTheSavedIndexStays)
{
    StartupEnvironment env({});
    env.SaveSkinIndex(4);
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    EXPECT_EQ(env.SavedSkinIndex(), 4);
    ASSERT_TRUE(env.app->GetFont());
    EXPECT_EQ(env.app->GetFont()->GetFamily(), WideString(u"System Sans")) << "the system font as it is";
    EXPECT_EQ(env.app->GetFont()->GetSize(), 10.0f);
}

// GetSettingsFile answers 0 here, so there is no saved index to read and the one already set in
// the factory counts. Start-up keeps that 1 although neither skin has a main control.
TEST(ApplicationStartupTest, WithoutSettingsTheFactoryIndexIsTheAnswer)
{
    StartupEnvironment env({Skin(u"A", {}), Skin(u"B", {})}, false);
    env.factory->SetCurrentSkinIndex(1);
    EXPECT_EQ(env.app->GetCurrentSkinIndex(), 1);
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    EXPECT_EQ(env.factory->GetCurrentSkinIndex(), 1);
}

// A system font that cannot be told fails start-up with the skin selection's failed result, after
// the classes were registered; nothing of the skin changed.
TEST(ApplicationStartupTest, UnknownSystemFontFailsStartup)
{
    StartupEnvironment env({Skin(u"A", {}), Skin(u"B", {})});
    // Saves 1 so that a wrongly applied skin would show: the factory's index has to stay at 0 both
    // after the failed start-up and after the failed SetSkin.
    env.SaveSkinIndex(1);
    env.app->fontFails = true;
    EXPECT_EQ(env.app->RunApplicationStartup(), E_FAIL);
    EXPECT_TRUE(env.factory->IsRegistered(u"Framework.Skinning.DialogRenameSkin"));
    EXPECT_EQ(env.factory->GetCurrentSkinIndex(), 0);
    EXPECT_FALSE(env.app->GetFont());
    // The same failure arrives in two ways: RunApplicationStartup returns E_FAIL, while a direct
    // SetSkin throws. The 80004005 in the text is E_FAIL in hexadecimal.
    try {
        env.app->SetSkin(1);
        ADD_FAILURE() << "no error";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        const std::string place = "Failed Result : HYRESULT = 80004005 : HY::LFrameworkApp::SetSkin : "
                                  "Device/ZIRurivarov/Application/FrameworkApp.cpp : Line ";
        // Compares the text only up to the line number, so that edits to FrameworkApp.cpp which
        // move the line do not break the test. The size check then makes sure that something
        // follows.
        EXPECT_EQ(text.substr(0, place.size()), place);
        EXPECT_GT(text.size(), place.size()) << "a line number follows";
    }
    EXPECT_EQ(env.factory->GetCurrentSkinIndex(), 0);
}

// The application's "GHK" entries bind application-wide keys; a root control's bind its window's.
TEST(ApplicationStartupTest, HotKeysFromTheStringTables)
{
    // The prefix is "GHK." with its dot, at the very start of the entry's name; the rest is the
    // notification to bind. "GHK.NID_EDIT_COPY_REQ" binds NID_EDIT_COPY_REQ, whereas
    // "GHKNID_WRONG" lacks the dot and "XGHK.NID_NOT" has the prefix in the wrong place, so
    // neither binds.
    LStringTable::Entry copy, wrong;
    copy.texts[LStringTable::kEnglish] = u"Ctrl+VKEY_C";
    wrong.texts[LStringTable::kEnglish] = u"Ctrl+VKEY_W";
    RCPtr<LStringTable> strings = LStringTable::Create({});
    strings->SetEntry(u"GHK.NID_EDIT_COPY_REQ", copy);
    strings->SetEntry(u"GHKNID_WRONG", wrong);
    RCPtr<LControlDescriptor> main = DescriptorBuilder(kTestControlClass, u"mainControl")
                                         .Text(u"GHK.NID_MAIN_HELP", u"VKEY_F1")
                                         .Text(u"XGHK.NID_NOT", u"VKEY_F2")
                                         .Get();
    StartupEnvironment env({Skin(u"A", {main})}, true, strings);
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    EXPECT_TRUE(env.app->hotKeys->HasHotKey(u"NID_EDIT_COPY_REQ"));
    EXPECT_FALSE(env.app->hotKeys->HasHotKey(u"NID_WRONG"));
    RCPtr<LRootWindow> window = env.MainWindow();
    ASSERT_TRUE(window && window->GetRootControl());
    EXPECT_TRUE(window->GetHotKeys()->HasHotKey(u"NID_MAIN_HELP"));
    EXPECT_FALSE(window->GetHotKeys()->HasHotKey(u"NID_NOT"));
    // Taking the control away must also take its keys, or the window would go on answering keys of
    // a control it no longer has.
    window->SetRootControl(nullptr);
    EXPECT_FALSE(window->GetHotKeys()->HasHotKey(u"NID_MAIN_HELP")) << "they go with the control";
}

// --- skin changes -------------------------------------------------------------------------------

// Switching skins re-applies the new skin's descriptors to every root control of the same name,
// but leaves the designer's editors as they are; the application font and the saved index follow.
TEST(ApplicationStartupTest, SetSkinReappliesToAllButTheEditors)
{
    // Builds the same four names for each skin, with the skin's name as the label. The positions
    // matter below: 0 is the main control, 1 the other window, 2 the skin editor, 3 the control
    // editor. Skin B has editor descriptors too, so an editor that keeps its own does so by rule
    // and not because B had none to offer.
    auto set = [](const char16_t* skin) {
        return std::vector<RCPtr<LControlDescriptor>>{
            Top(kTestControlClass, u"mainControl", skin), Top(kTestControlClass, u"other", skin),
            Top(u"Framework.Skinning.DialogAppSkinEditor", u"dialogAppSkinEditor", skin),
            Top(u"Framework.Skinning.ControlEditorDialog", u"controlEditor", skin)};
    };
    const auto a = set(u"A"), b = set(u"B"), designer = set(u"designer");
    RCPtr<LFontDescriptor> bFont = LFontDescriptor::Create();
    bFont->family = u"Skin Serif"; // size 0: 9 points; style -1: the system's
    StartupEnvironment env({Skin(u"A", a), Skin(u"B", b, bFont), Skin(u"Framework.Skinning", designer)});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    ASSERT_TRUE(env.app->GetFont());
    EXPECT_EQ(env.app->GetFont()->GetFamily(), WideString(u"System Sans"));

    // The main window, a second window of the application, and both editors.
    RCPtr<LRootWindow> main = env.MainWindow(), other, controlEditor;
    ASSERT_EQ(env.app->CreateNamedRootWindow(other, u"other", {}), S_OK);
    RCPtr<LAppEditDlgBase> appEditor;
    ASSERT_EQ(LAppEditDlgBase::OpenEditor(appEditor), S_OK);
    EXPECT_EQ(appEditor->GetDescriptor().Get(), designer[2].Get()) << "the editor comes from the designer's skin";
    // Names the designer's skin explicitly, because the current skin A also has a "controlEditor"
    // and the test needs the one from the designer.
    ASSERT_EQ(env.app->CreateRootWindowForSkin(controlEditor, u"controlEditor",
                                               env.app->FindSkin(u"Framework.Skinning"), {}),
              S_OK);
    ASSERT_EQ(env.app->GetRootWindows().GetCount(), 4u);
    auto* mainControl = dynamic_cast<TestControl*>(main->GetRootControl().Get());
    ASSERT_NE(mainControl, nullptr);
    // Creating the window may already have applied a descriptor, so the count is taken now and
    // compared as a difference. The raw pointer stays good because a skin change re-applies to the
    // existing control; exactly one more call on that same object is expected.
    const int32_t applied = mainControl->applyCalls;

    ASSERT_EQ(env.app->SetSkin(1), S_OK);
    EXPECT_EQ(main->GetRootControl()->GetDescriptor().Get(), b[0].Get());
    EXPECT_EQ(mainControl->applyCalls, applied + 1);
    EXPECT_EQ(other->GetRootControl()->GetDescriptor().Get(), b[1].Get());
    EXPECT_EQ(appEditor->GetDescriptor().Get(), designer[2].Get());
    EXPECT_EQ(controlEditor->GetRootControl()->GetDescriptor().Get(), designer[3].Get());
    // Three sources meet in this font: the family from skin B, 9 points because the skin's size is
    // 0, and style 2 from the system because the skin's is -1.
    EXPECT_EQ(env.app->GetFont()->GetFamily(), WideString(u"Skin Serif"));
    EXPECT_EQ(env.app->GetFont()->GetSize(), 9.0f);
    EXPECT_EQ(env.app->GetFont()->GetStyle(), 2);
    EXPECT_EQ(env.SavedSkinIndex(), 1);

    // An index without a skin is kept and saved but changes no control; the font is the system's.
    ASSERT_EQ(env.app->SetSkin(5), S_OK);
    EXPECT_EQ(main->GetRootControl()->GetDescriptor().Get(), b[0].Get());
    EXPECT_EQ(env.app->GetFont()->GetFamily(), WideString(u"System Sans"));
    EXPECT_EQ(env.app->GetFont()->GetSize(), 10.0f);
    EXPECT_EQ(env.SavedSkinIndex(), 5);
}

// A top-level control's font derives from the application font: the skin's family over the
// system's; a control with a parent to inherit from still takes the parent's.
TEST(ApplicationStartupTest, TopLevelControlsDeriveFromTheApplicationFont)
{
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->family = u"Skin Serif";
    font->size = 12.0f;
    StartupEnvironment env({Skin(u"A", {}, font)});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    RCPtr<LControl> top(new TestControl(nullptr, u"top"));
    // An empty family, a size of 0 and a style of -1 each mean "take it from the base font". The
    // skin gives the family and 12 points but no style, so the 2 comes from the system font
    // beneath it.
    ASSERT_GE(top->SetFont(u"", 0.0f, -1, false), 0);
    EXPECT_EQ(top->GetFontReference()->GetFamily(), WideString(u"Skin Serif"));
    EXPECT_EQ(top->GetFontReference()->GetSize(), 12.0f);
    EXPECT_EQ(top->GetFontReference()->GetStyle(), 2);
    // With true as the last argument the size is a factor on the base font's: 1.5 times 12 gives
    // 18.
    ASSERT_GE(top->SetFont(u"", 1.5f, -1, true), 0);
    EXPECT_EQ(top->GetFontReference()->GetSize(), 18.0f);
}

// --- root windows by name -------------------------------------------------------------------------

TEST(ApplicationStartupTest, RootWindowByNameFromADescriptor)
{
    RCPtr<LControlDescriptor> dialog = Top(kTestControlClass, u"dialog", u"Settings");
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl"), dialog})});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    RCPtr<LRootWindow> window;
    // Tried before the main window exists, on purpose: the descriptor is there, so the missing
    // renderer is what makes the call fail.
    EXPECT_EQ(env.app->CreateNamedRootWindow(window, u"dialog", {}), E_FAIL) << "no window to share a renderer with";
    RCPtr<LRootWindow> main = env.MainWindow();
    ASSERT_TRUE(main);

    ASSERT_EQ(env.app->CreateNamedRootWindow(window, u"dialog", {}), S_OK);
    ASSERT_TRUE(window);
    ASSERT_EQ(env.app->GetRootWindows().GetCount(), 2u);
    EXPECT_EQ(env.app->GetRootWindows()[1].Get(), window.Get());
    ASSERT_TRUE(window->GetRootControl());
    EXPECT_NE(dynamic_cast<TestControl*>(window->GetRootControl().Get()), nullptr);
    EXPECT_EQ(window->GetRootControl()->GetDescriptor().Get(), dialog.Get());
    EXPECT_EQ(window->GetRenderer().Get(), main->GetRenderer().Get()) << "the windows share the renderer";
    const WindowHandle handle = window->GetOSWindow()->GetHandle();
    EXPECT_EQ(env.system.GetWindowText(handle), u"Settings");
    EXPECT_EQ(env.system.GetParent(handle), main->GetOSWindow()->GetHandle()) << "owned by the main window";

    RCPtr<LRootWindow> topLevel;
    ASSERT_EQ(env.app->CreateNamedRootWindow(topLevel, u"dialog", {.topLevel = true}), S_OK);
    EXPECT_EQ(env.system.GetParent(topLevel->GetOSWindow()->GetHandle()), nullptr);

    // Starts out holding the main window, so the check that it is empty afterwards shows that a
    // failed call clears the output instead of leaving the old window in it.
    RCPtr<LRootWindow> missing(main);
    EXPECT_EQ(env.app->CreateNamedRootWindow(missing, u"noSuchControl", {}), E_FAIL);
    EXPECT_FALSE(missing);
    // The main window, the owned dialog and the top-level one; the failed call added none.
    EXPECT_EQ(env.app->GetRootWindows().GetCount(), 3u);
}

// An edit target that reports each edit; it refuses to delete.
class EditProbe : public LControl {
public:
    // Keeps a reference to the caller's vector, so the vector has to outlive the control.
    EditProbe(const RCPtr<LControl>& parent, std::vector<int32_t>& edits) : LControl(parent, u"edit"), edits_(edits) {}
    bool IsEditTarget() const override { return true; }
    // Refusing one kind lets the test see that the target is asked first: a delete that reached
    // PerformEdit regardless would show up in the recorded edits.
    bool CanPerformEdit(int32_t kind) override { return kind != kEditDelete; }
    HRESULT PerformEdit(int32_t kind) override
    {
        edits_.push_back(kind);
        return S_OK;
    }

private:
    std::vector<int32_t>& edits_;
};

// A request needs an active window, a focus control in it, and an edit target at or above that
// control. The test supplies these one at a time and expects nothing to be recorded until the last
// is in place.
TEST(ApplicationStartupTest, EditRequestsReachTheEditTargetOfTheActiveWindowsFocus)
{
    StartupEnvironment env({Skin(u"A", {Top(kTestControlClass, u"mainControl")})});
    ASSERT_EQ(env.app->RunApplicationStartup(), S_OK);
    RCPtr<LRootWindow> main = env.MainWindow();
    ASSERT_TRUE(main && main->GetRootControl());
    std::vector<int32_t> edits;
    // A plain control inside the edit target: the request goes up to the target.
    RCPtr<EditProbe> probe(new EditProbe(main->GetRootControl(), edits));
    // The focus goes to this child and not to the probe itself, so the request has to climb from
    // the focus control to its parent to find a target.
    RCPtr<LControl> inner(new TestControl(RCPtr<LControl>(probe.Get()), u"inner"));
    // Sends through the application's notification center, the way a menu or hot key would raise
    // the request, instead of calling the clipboard directly.
    const auto request = [&](const char16_t* id) {
        ConstNotificationRCPtr notification;
        LNotification::CreateNew(notification, id);
        env.app->GetApplicationCenter()->SendNotification(notification);
    };

    request(u"NID_EDIT_COPY_REQ");
    EXPECT_TRUE(edits.empty()) << "no window is active";
    env.system.SetActiveWindow(main->GetOSWindow()->GetHandle());
    request(u"NID_EDIT_COPY_REQ");
    EXPECT_TRUE(edits.empty()) << "nothing has the focus";

    main->SetFocusControl(inner);
    // The clipboard passes the target's own answer on: paste is allowed and delete is not. So of
    // the four requests below, the delete must leave no entry.
    EXPECT_TRUE(env.app->clipboard->CanPerformEdit(kEditPaste));
    EXPECT_FALSE(env.app->clipboard->CanPerformEdit(kEditDelete));
    request(u"NID_EDIT_CUT_REQ");
    request(u"NID_EDIT_COPY_REQ");
    request(u"NID_EDIT_PASTE_REQ");
    request(u"NID_EDIT_DELETE_REQ");
    EXPECT_EQ(edits, (std::vector<int32_t>{kEditCut, kEditCopy, kEditPaste})) << "delete is refused by the target";
}

} // namespace
} // namespace HY
