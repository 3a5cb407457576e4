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
        {u"dialogAppSkinEditor", u"Framework.Skinning.DialogAppSkinEditor", {{"labelTitle", u"Framework.Label"}}},
        {u"dialogRenameSkin",
         u"Framework.Skinning.DialogRenameSkin",
         {{"textBoxCurrentSkinName", u"Framework.TextBox"},
          {"textBoxNewSkinName", u"Framework.TextBox"},
          {"buttonRenameAllInstances", u"Framework.Button"},
          {"buttonBranchToNewSkin", u"Framework.Button"},
          {"buttonBranchAndRevertAllOthers", u"Framework.Button"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        {u"dialogColorSelector",
         u"Framework.Dialog",
         {{"colorSelector", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"colorSelector/comboBoxColor", u"Framework.CheckedComboBox"},
          {"colorSelector/comboBoxColor/listBox", u"Framework.CheckedListBox"},
          {"colorSelector/comboBoxColor/checkBox", u"Framework.Button"},
          {"colorSelector/hexPanel", u"Framework.Panel"},
          {"colorSelector/hexPanel/textBox", u"Framework.TextBox"},
          {"colorSelector/rgbPanel", u"Framework.Panel"},
          {"colorSelector/rgbPanel/numericUpDownR", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownG", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownB", u"Framework.NumericUpDown"},
          {"colorSelector/rgbPanel/numericUpDownA", u"Framework.NumericUpDown"}}},
        {u"dialogEditLookList",
         u"Framework.Skinning.DialogEditLookList",
         {{"buttonAddLook", u"Framework.Button"},
          {"buttonRemoveLook", u"Framework.Button"},
          {"multiColumnListBoxLooksLookNames", u"Framework.ListBox2ColumnSortableEditable"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll1", u"Framework.ListBox"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll2", u"Framework.ListBox.NoScrollEditableComboBox"},
          {"multiColumnListBoxLooksLookNames/listboxNoScroll2/templateItem/editable", u"Framework.ComboBox"},
          {"buttonOK", u"Framework.Button"},
          {"buttonCancel", u"Framework.Button"}}},
        // The control editor's pages sit in the page holders of its tab controls.
        {u"dialogControlEditor",
         u"Framework.Skinning.ControlEditorDialog",
         {
          {"tabControl", u"Framework.ControlEditorDialog.TabControl"},
          {"tabControl/buttonHolder", u"Framework.ControlEditorDialog.TabControl.ButtonHolder"},
          {"tabControl/pageHolder", u"Framework.ControlEditorDialog.TabControl.PageHolder"},
          {"tabControl/pageHolder/class", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/class", u"Framework.Button"},
          {"tabControl/pageHolder/layout", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/layout", u"Framework.Button"},
          {"tabControl/pageHolder/looklist", u"Framework.ScrollView"},
          {"tabControl/buttonHolder/looklist", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance", u"Framework.Panel"},
          {"tabControl/pageHolder/layout/appearance/buttonClipToParent", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsVisible", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsEnabled", u"Framework.Button"},
          {"tabControl/pageHolder/layout/appearance/buttonIsScaled", u"Framework.Button"},
          {"tabControl/pageHolder/layout/font", u"Framework.ControlEditorDialog.LayoutEditPanel.FontEditPanel"},
          {"tabControl/pageHolder/layout/xMinSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/xMaxSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/yMinSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/yMaxSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.MinMaxSizeToControlPanel"},
          {"tabControl/pageHolder/layout/xPosition", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
          {"tabControl/pageHolder/layout/yPosition", u"Framework.ControlEditorDialog.LayoutEditPanel.PositionPanel"},
          {"tabControl/pageHolder/layout/sizeToControls/xSizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
          {"tabControl/pageHolder/layout/sizeToControls/ySizeToControl", u"Framework.ControlEditorDialog.LayoutEditPanel.SizeToControlPanel"},
          {"tabControl/pageHolder/class/textBoxClassName", u"Framework.TextBox"},
          {"tabControl/pageHolder/class/renameClassButton", u"Framework.Button"},
          {"tabControl/pageHolder/class/createParamsEditPanel", u"Framework.ControlEditorDialog.CreateParamsEditPanel"},
          {"tabControl/pageHolder/class/strings", u"Framework.ControlEditorDialog.StringEditPanel"},
          {"tabControl/pageHolder/class/panelViewChildren", u"Framework.ControlEditorDialog.ChildViewPanel"},
          {"tabControl/pageHolder/looklist/comboTextBoxSkin", u"Framework.ComboTextBox"},
          {"tabControl/pageHolder/looklist/comboBoxShowActiveSuffixes", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/buttonIsExternalFile", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook", u"Framework.Panel"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelNumLooks", u"Framework.Label"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxSelectedLook", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/comboBoxLookName", u"Framework.ComboBox"},
          {"tabControl/pageHolder/looklist/panelAddRemoveSelectLook/buttonEditLookList", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/buttonRenameSkin", u"Framework.Button"},
          {"tabControl/pageHolder/looklist/tabControl", u"Framework.ControlEditorDialog.LookListEditorPanel.TabControl"},
          {"tabControl/pageHolder/looklist/tabControl/pageHolder/originalLook", u"Framework.ControlEditorDialog.LookEditorPanel"},
          {"tabControl/pageHolder/looklist/tabControl/pageHolder/overrideLook", u"Framework.ControlEditorDialog.LookEditorPanel"}}},
    };
    return layouts;
}

// A page is a skin of its class that other layouts embed: (class, skin, required children).
struct PageSkin {
    const char16_t* className;
    const char16_t* skinName;
    std::vector<RequiredChild> children;
};

const std::vector<PageSkin>& PageSkins()
{
    static const std::vector<PageSkin> pages = {
        {u"Framework.ColorizorPanel",
         u"Designer.ColorizorPanel",
         {{"panelHeader", u"Framework.ColorizorPanel.HeaderPanel"},
          {"panelHeader/buttonEnabled", u"Framework.Button"},
          {"panelEditColorizer", u"Framework.Panel"},
          {"panelEditColorizer/panelFillType", u"Framework.ControlEditorDialog.ColorizorEditorPanel.FillTypePanel"},
          {"panelEditColorizer/panelFillType/comboBoxFillType", u"Framework.ComboBox"},
          {"panelEditColorizer/colorSelector", u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"panelEditColorizer/gradientEditPanel", u"Framework.ControlEditorDialog.ColorizorEditorPanel.GardientEditPanel"},
          {"panelEditColorizer/gradientEditPanel/colorSelectorPanelGradientEndColor",
           u"Framework.ControlEditorDialog.ColorSelectorPanel"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientStart/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelEditColorizer/gradientEditPanel/xyValuesPanelGradientEnd/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelEditColorizer/panelAlphaMod", u"Framework.ColorizorPanel.AlphaModPanel"},
          {"panelEditColorizer/panelAlphaMod/numericUpDownAlphaMod", u"Framework.NumericUpDown"}}},
        {u"Framework.PartPanel",
         u"Designer.PartPanel",
         {{"panelHeader", u"Framework.PartPanel.HeaderPanel"},
          {"panelNameCollapseButton", u"Framework.PartPanel.NameAndCollapseButtonPanel"},
          {"panelNameCollapseButton/buttonExpandCollapse", u"Framework.Button"},
          {"panelNameCollapseButton/comboTextBoxPartName", u"Framework.ComboTextBox"},
          {"panelPartEditor", u"Framework.Panel"},
          {"panelPartEditor/paneImageSettingsHeader", u"Framework.Panel"},
          {"panelPartEditor/paneImageSettingsHeader/buttonUsesImageFile", u"Framework.Button"},
          {"panelPartEditor/panelImageSettingsEditor", u"Framework.Panel"},
          {"panelPartEditor/panelImageSettingsEditor/comboBoxImageFile", u"Framework.ComboBox"},
          {"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownX", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelImageSettingsEditor/xyValuesPanelOffset/numericUpDownY", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelPartSize/numericUpDownWidth", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelPartSize/numericUpDownHeight", u"Framework.NumericUpDown"},
          {"panelPartEditor/panelResizeType/comboBoxResizeType", u"Framework.ComboBox"},
          {"panelPartEditor/panelAlphaMaskSettingsHeader/buttonUsesAlphaMask", u"Framework.Button"},
          {"panelPartEditor/panelAlphaMaskSetingsEditor", u"Framework.Panel"},
          {"panelPartEditor/colorizorPanel", u"Framework.ColorizorPanel"}}},
    };
    return pages;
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
        {u"dialogAppSkinEditor", "labelTitle", u"LABEL", {}},
        {u"dialogRenameSkin", "", u"LABEL", {}},
        {u"dialogEditLookList", "", u"LABEL", {}},
        {u"dialogControlEditor", "", u"LABEL", {}},
        {u"dialogControlEditor", "tabControl/pageHolder/looklist/panelAddRemoveSelectLook/labelNumLooks", u"LABEL",
         {Kind::Integer}},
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

TEST_F(DesignerSkinTest, EveryPageSkinHasItsRequiredChildren)
{
    std::vector<PageHost> hosts;
    for (const PageSkin& page : PageSkins())
        hosts.push_back({page.skinName, page.className, page.skinName});
    std::string reason;
    const RCPtr<LAppSkin> hosting = LoadDesignerSkinHosting(hosts, &reason);
    ASSERT_TRUE(hosting) << reason;
    for (const PageSkin& page : PageSkins()) {
        const RCPtr<LControlDescriptor> descriptor = FindLayout(*hosting, page.skinName);
        ASSERT_TRUE(descriptor) << Narrow(page.skinName);
        for (const RequiredChild& child : page.children) {
            const RCPtr<LControlDescriptor> found = FindPath(descriptor, child.path);
            ASSERT_TRUE(found) << Narrow(page.skinName) << " has no " << child.path;
            EXPECT_EQ(Narrow(found->GetClassName()), Narrow(child.className)) << Narrow(page.skinName) << "/" << child.path;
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
