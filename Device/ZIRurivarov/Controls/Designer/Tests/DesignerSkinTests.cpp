// The designer's own skin as the program carries it: read through the JSON storage from the
// embedded document and from a skin folder's copy; every layout the designer's windows and pages
// look up is there with its class and required children (the table below grows with each window
// and page); every class it names is one the framework registers; its texts used as printf
// formats take what the code gives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerSkin.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinTextFormat.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::DesignerTesting {
namespace {

using Kind = SkinTextFormat::Kind;

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// A child that a window or page looks up: its path of names below the layout ("a/b") and class.
struct RequiredChild {
    const char* path;
    const char16_t* className;
};

struct Layout {
    const char16_t* name;
    const char16_t* className;
    std::vector<RequiredChild> children;
};

// Every top-level layout of the designer skin that code looks up by name.
const std::vector<Layout>& Layouts()
{
    static const std::vector<Layout> layouts = {
        {u"dialogAppSkinEditor",
         u"Framework.Skinning.DialogAppSkinEditor",
         {{"mainMenu", u"Framework.MainMenu"},
          {"panelAppName/textBox", u"Framework.TextBox"},
          {"panelSkinAndFont/panelSkins", u"Framework.DiaplogAppSkinEditor.SkinsPanel"},
          {"panelSkinAndFont/panelSkins/multiColumnListBox", u"Framework.listbox2ColumnSortable"},
          {"panelSkinAndFont/panelSkins/buttonAddSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonEditSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonRemoveSkin", u"Framework.Button"},
          {"panelSkinAndFont/panelSkins/buttonLoadSelectedSkin", u"Framework.Button"},
          {"panelAppChildren", u"Framework.AppChildrenPanel"},
          {"panelAppChildren/multiColumnListBox", u"Framework.listbox2ColumnSortable"},
          {"panelAppChildren/buttonAddChild", u"Framework.Button"},
          {"panelAppChildren/buttonEditChild", u"Framework.Button"},
          {"panelAppChildren/buttonRemoveChild", u"Framework.Button"}}},
        {u"dialogAddEditSkin",
         u"Framework.Skinning.DialogAddEditSkin",
         {{"textBoxSkinName", u"Framework.TextBox"},
          {"textBoxSkinSuffixes", u"Framework.TextBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogAddEditStringTableEntry",
         u"Framework.Skinning.DialogAddEditStringTableEntry",
         {{"comboTextBoxStringTableEntryID", u"Framework.ComboTextBox"},
          {"comboTextBoxStringTableEntryID/textBox", u"Framework.TextBox"},
          {"comboTextBoxStringTableEntryID/listBox", u"Framework.ListBox"},
          {"textBoxStringTableEntryValue", u"Framework.TextBox"},
          {"textBoxStringTableEntryHelp", u"Framework.TextBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogAddEditCreateParam",
         u"Framework.Skinning.DialogAddEditCreateParam",
         {{"comboTextBoxParamID", u"Framework.ComboTextBox"},
          {"comboTextBoxParamID/textBox", u"Framework.TextBox"},
          {"comboBoxCreateParamType", u"Framework.ComboBox"},
          {"textBoxParamValue", u"Framework.TextBox"},
          {"comboBoxParamValue", u"Framework.ComboBox"},
          {"comboBoxParamValue/listBox", u"Framework.ListBox"},
          {"numericUpDownParamValueInt", u"Framework.NumericUpDown"},
          {"numericUpDownParamValueInt/textBox", u"Framework.TextBox"},
          {"numericUpDownParamValueReal", u"Framework.NumericUpDown"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        // The pages, which their hosts place by class and skin, and create by name too.
        {u"pageCreateParamsEdit",
         u"Framework.ControlEditorDialog.CreateParamsEditPanel",
         {{"buttonAddCreateParam", u"Framework.Button"},
          {"buttonEditCreateParam", u"Framework.Button"},
          {"buttonRemoveCreateParam", u"Framework.Button"},
          {"listBox2ColumnSortableCreateParams", u"Framework.listbox2ColumnSortable"},
          {"listBox2ColumnSortableCreateParams/listboxNoScroll2", u"Framework.listboxNoScroll"},
          {"listBox2ColumnSortableCreateParams/buttonColumnHeader2", u"Framework.Button"}}},
        {u"pageStringTableEdit",
         u"Framework.ControlEditorDialog.StringEditPanel",
         {{"buttonAddStringTableEntry", u"Framework.Button"},
          {"buttonEditStringTableEntry", u"Framework.Button"},
          {"buttonRemoveStringTableEntry", u"Framework.Button"},
          {"listBox2ColumnSortableStringTable", u"Framework.listbox2ColumnSortable"},
          {"checkedComboBoxLanguage", u"Framework.CheckedComboBox"},
          {"checkedComboBoxLanguage/listBox", u"Framework.CheckedListboxNoScroll"},
          {"checkedComboBoxLanguage/listBox/templateItem", u"Framework.CheckedListBoxItem"},
          {"checkedComboBoxLanguage/checkBox", u"Framework.Button"}}},
    };
    return layouts;
}

// A skin text that code formats: (layout, child path or "" for the layout itself, string id,
// what the code passes).
struct FormattedText {
    const char16_t* layout;
    const char* path;
    const char16_t* id;
    std::vector<Kind> kinds;
};

const std::vector<FormattedText>& FormattedTexts()
{
    // The window title is shown as it is: a "%" in it would be a mistake of the skin.
    static const std::vector<FormattedText> texts = {
        {u"dialogAppSkinEditor", "", u"LABEL", {}},
        {u"dialogAddEditSkin", "", u"LABEL", {}},
        {u"dialogAddEditSkin", "", u"LABEL_EDIT_SKIN_DIALOG", {}},
        {u"dialogAddEditStringTableEntry", "", u"LABEL", {}},
        {u"dialogAddEditStringTableEntry", "", u"LABEL_EDIT_STRING_TABLE_ENTRY", {}},
        {u"dialogAddEditCreateParam", "", u"LABEL", {}},
        {u"dialogAddEditCreateParam", "", u"LABEL_EDIT_CREATE_PARAM", {}},
    };
    return texts;
}

RCPtr<LControlDescriptor> FindLayout(const LAppSkin& skin, const WideString& name)
{
    for (uint32_t i = 0; i < skin.GetControls().GetCount(); ++i)
        if (skin.GetControls()[i]->GetName() == name)
            return skin.GetControls()[i];
    return nullptr;
}

RCPtr<LControlDescriptor> FindPath(const RCPtr<LControlDescriptor>& from, const std::string& path)
{
    RCPtr<LControlDescriptor> at = from;
    size_t begin = 0;
    while (at && begin < path.size()) {
        const size_t end = std::min(path.find('/', begin), path.size());
        const std::string name = path.substr(begin, end - begin);
        RCPtr<LControlDescriptor> next;
        for (uint32_t i = 0; i < at->GetSubControlCount() && !next; ++i)
            if (Narrow(at->GetSubControl(i)->GetName()) == name)
                next = at->GetSubControl(i);
        at = next;
        begin = end + 1;
    }
    return at;
}

void CollectClasses(const RCPtr<LControlDescriptor>& descriptor, std::set<std::u16string>& classes)
{
    const WideString& name = descriptor->GetClassName();
    classes.emplace(name.GetBuffer(), name.GetLength());
    for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i)
        CollectClasses(descriptor->GetSubControl(i), classes);
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DesignerSkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string reason;
        skin = LoadEmbeddedDesignerSkin(&reason);
        ASSERT_TRUE(skin) << reason;
    }
    RCPtr<LAppSkin> skin;
};

TEST_F(DesignerSkinTest, IsEmbeddedAndReadsFromASkinFolderToo)
{
    EXPECT_TRUE(DesignerSkin::IsEmbedded());
    EXPECT_EQ(Narrow(skin->GetName().name), "Framework.Skinning");
    // A skin folder's copy, where the storage looks for application skins of a folder.
    Platform::Testing::TempFolder folder;
    folder.MakeFile("SharedComponents/Skins/Framework.Skinning.appskin", ReadFile(DESIGNER_SKIN_FILE));
    RCPtr<LAppSkin> fromFolder;
    std::string reason;
    ASSERT_EQ(LoadAppSkinJson(fromFolder, WideString(folder.Path().c_str()), u"Framework.Skinning.appskin", &reason),
              S_OK)
        << reason;
    EXPECT_EQ(fromFolder->GetControls().GetCount(), skin->GetControls().GetCount());
}

TEST_F(DesignerSkinTest, EveryLayoutHasItsClassAndRequiredChildren)
{
    for (const Layout& layout : Layouts()) {
        const RCPtr<LControlDescriptor> descriptor = FindLayout(*skin, layout.name);
        ASSERT_TRUE(descriptor) << Narrow(layout.name);
        EXPECT_EQ(Narrow(descriptor->GetClassName()), Narrow(layout.className)) << Narrow(layout.name);
        for (const RequiredChild& child : layout.children) {
            const RCPtr<LControlDescriptor> found = FindPath(descriptor, child.path);
            ASSERT_TRUE(found) << Narrow(layout.name) << " has no " << child.path;
            EXPECT_EQ(Narrow(found->GetClassName()), Narrow(child.className)) << Narrow(layout.name) << "/" << child.path;
        }
    }
}

TEST_F(DesignerSkinTest, EveryClassItNamesIsRegistered)
{
    std::set<std::u16string> registered;
    for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
        registered.insert(registration.name);
    std::set<std::u16string> used;
    for (uint32_t i = 0; i < skin->GetControls().GetCount(); ++i)
        CollectClasses(skin->GetControls()[i], used);
    for (const std::u16string& name : used)
        EXPECT_TRUE(registered.count(name)) << Platform::Utf16ToUtf8(name);
}

TEST_F(DesignerSkinTest, FormattedTextsTakeWhatTheCodeGives)
{
    for (const FormattedText& text : FormattedTexts()) {
        const RCPtr<LControlDescriptor> descriptor = FindPath(FindLayout(*skin, text.layout), text.path);
        ASSERT_TRUE(descriptor) << Narrow(text.layout) << "/" << text.path;
        WideString format;
        ASSERT_TRUE(descriptor->GetStringTable() && descriptor->GetStringTable()->GetString(text.id, format))
            << Narrow(text.layout) << "/" << text.path << " has no " << Narrow(text.id);
        EXPECT_TRUE(SkinTextFormat::Accepts(format, text.kinds))
            << Narrow(text.layout) << "/" << text.path << ": \"" << Narrow(format) << "\"";
    }
}

} // namespace
} // namespace HY::DesignerTesting
