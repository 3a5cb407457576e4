// The control editor from the designer skin: its key, one editor per key (the same key shows
// the open one, which keeps its path and working copy), the control path of a running control,
// the go-to-child menu mirrored from the sub-controls and walked back for direct and deep items
// over descriptors and over running controls, close-all stopping at a modal dialog, the
// look-list page's texts, the fonts inherited along a path, every page's content reached
// through its scroll bar, the window title of a control edited live, a second editor opened
// cascaded from the first and kept on the work area, and the labels of the layout page's
// position, size and size-limit blocks.
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/ScrollView.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Platform/Base/Utf.h"

namespace HY::ControlEditTesting {
namespace {

using DesignerTesting::DesignerEnvironment;
using Testing::DescriptorBuilder;
using Testing::PlacedDescriptor;

std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

std::vector<std::string> Strings(const StringArray& array)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < array.GetCount(); ++i)
        out.push_back(Narrow(array[i]));
    return out;
}

StringArray Path(std::initializer_list<const char16_t*> names)
{
    StringArray path;
    for (const char16_t* name : names)
        path.Add(name);
    return path;
}

// A descriptor named name wearing the skin skinName of skinClass.
RCPtr<LControlDescriptor> Wearing(const WideString& skinClass, const WideString& skinName, const WideString& name)
{
    RCPtr<LControlDescriptor> descriptor =
        LControlDescriptor::Create(skinClass.IsEmpty() ? WideString(u"Framework.Panel") : skinClass, name, skinClass,
                                   skinName.IsEmpty() ? WideString(u"Any") : skinName);
    descriptor->SetSkinDescriptor(LSkinDescriptor::Create(skinName, skinClass, descriptor->GetIdentifier()));
    return descriptor;
}

// A pooled look with a solid client part (an entry of a look list needs one).
RCPtr<LLookDescriptorBase> PageLook()
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"PageInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    RCPtr<LVisualPartDescriptor> part =
        LVisualPartDescriptor::CreateNamedWithColorizer(u"PageLook", ink, {8, 4}, kResizeStretch, 1.0f, {});
    return LLookDescriptorBase::CreateNamed(u"PageLook", LDockedPart::Create(part, {}), nullptr, nullptr);
}

// panel { a { a1 { a2 } }, b }, each a panel.
RCPtr<LControlDescriptor> Tree()
{
    DescriptorBuilder a1 = PlacedDescriptor(u"Framework.Panel", u"a1", 0, 0, 40, 40);
    a1.Child(PlacedDescriptor(u"Framework.Panel", u"a2", 0, 0, 20, 20));
    DescriptorBuilder a = PlacedDescriptor(u"Framework.Panel", u"a", 0, 0, 80, 80);
    a.Child(a1);
    DescriptorBuilder panel = PlacedDescriptor(u"Framework.Panel", u"panel", 0, 0, 200, 200);
    panel.Child(a);
    panel.Child(PlacedDescriptor(u"Framework.Panel", u"b", 100, 0, 80, 80));
    return panel.Get();
}

class ControlEditDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
    }
    void TearDown() override
    {
        EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
        environment.RunIdle();
    }
    // The top-level descriptor of the main skin ("mainControl").
    RCPtr<LControlDescriptor> MainDescriptor() const
    {
        return environment.factory->GetApplicationDescriptor()->GetSkins()[0]->GetControls()[0];
    }
    RCPtr<LControl> MainControl() const { return environment.app->GetRootWindows()[0]->GetRootControl(); }
    uint32_t WindowCount() const { return environment.app->GetRootWindows().GetCount(); }
    // The running control tree of a descriptor, as the root of a window of its own.
    RCPtr<LControl> Run(const RCPtr<LControlDescriptor>& descriptor)
    {
        RCPtr<LRootWindow> window;
        LFrameworkApp::RootWindowFlags flags;
        EXPECT_GE(environment.app->CreateRootWindow(window, descriptor, flags), 0);
        return window ? window->GetRootControl() : nullptr;
    }
    template <class T>
    RCPtr<T> Find(const LControlEditDlg& editor, const char16_t* name) const
    {
        RCPtrArray<LControl> found;
        editor.FindDescendantsByName(name, found);
        return found.GetCount() != 0 ? RCPtr<T>(dynamic_cast<T*>(found[0].Get())) : RCPtr<T>();
    }

    DesignerEnvironment environment;
};

TEST(ControlEditorKeyTest, ClassAndSkinRunTogetherAndAnApplicationSkinIsRoot)
{
    struct Case {
        const char16_t* skinClass;
        const char16_t* skinName;
        const char16_t* name;
        const char* key;
    };
    const Case cases[] = {
        {u"Framework.Button", u"Dark", u"buttonOK", "Framework.ButtonDark|buttonOK"},
        {u"", u"Dark", u"mainControl", "ROOT|Dark|mainControl"},
        {u"Framework.Button", u"dark", u"buttonOK", "Framework.Buttondark|buttonOK"},
        {u"Framework.Button", u"Dark", u"", "Framework.ButtonDark|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(LControlEditDlg::MakeEditorKey(Wearing(c.skinClass, c.skinName, c.name))), c.key) << c.key;
    EXPECT_EQ(Narrow(LControlEditDlg::MakeEditorKey(nullptr)), "");
}

TEST_F(ControlEditDlgTest, TheSameKeyShowsTheOpenEditor)
{
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
    const uint32_t windows = WindowCount();
    DesignerTesting::RecordingWaitCursorServices cursor;
    EXPECT_FALSE(LControlEditDlg::OpenEditor(nullptr, Path({u"Main"})));
    EXPECT_EQ(WindowCount(), windows);
    EXPECT_TRUE(cursor.log.empty());

    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditor(MainDescriptor(), Path({u"Main"}));
    ASSERT_TRUE(editor);
    EXPECT_NE(std::find(cursor.log.begin(), cursor.log.end(), u"status Loading Control Edit Dialog..."), cursor.log.end());
    EXPECT_EQ(WindowCount(), windows + 1);
    EXPECT_TRUE(LControlEditDlg::AreEditorsOpen());
    EXPECT_EQ(editor->GetName(), LControlEditDlg::MakeEditorKey(MainDescriptor()));
    EXPECT_FALSE(editor->GetEditedControl());
    const RCPtr<LControlDescriptor> working = editor->GetWorkingDescriptor();
    ASSERT_TRUE(working);
    EXPECT_NE(working.Get(), MainDescriptor().Get());
    // The class page shows the class, read-only.
    const RCPtr<LTextBox> className = Find<LTextBox>(*editor, u"textBoxClassName");
    ASSERT_TRUE(className);
    EXPECT_EQ(Narrow(className->GetText()), "Framework.Panel");

    // Again, with another path: the same window, its path and working copy kept.
    EXPECT_EQ(LControlEditDlg::OpenEditor(MainDescriptor(), Path({u"Other"})).Get(), editor.Get());
    EXPECT_EQ(WindowCount(), windows + 1);
    EXPECT_EQ(Strings(editor->GetControlPath()), (std::vector<std::string>{"Main"}));
    EXPECT_EQ(editor->GetWorkingDescriptor().Get(), working.Get());
    // The running control of that descriptor has the same key: its editor is this one.
    EXPECT_EQ(LControlEditDlg::FindEditorForControl(MainControl()).Get(), editor.Get());
    EXPECT_EQ(LControlEditDlg::OpenEditorForControl(MainControl()).Get(), editor.Get());
    EXPECT_EQ(WindowCount(), windows + 1);
    EXPECT_EQ(editor->GetWorkingDescriptor().Get(), working.Get());

    EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
}

TEST_F(ControlEditDlgTest, AnEditorForARunningControlIsFoundByItsKeyUntilItCloses)
{
    EXPECT_FALSE(LControlEditDlg::FindEditorForControl(MainControl()));
    EXPECT_FALSE(LControlEditDlg::FindEditorForControl(nullptr));
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->GetEditedControl().Get(), MainControl().Get());
    EXPECT_EQ(LControlEditDlg::FindEditorForControl(MainControl()).Get(), editor.Get());
    EXPECT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 1u);
    EXPECT_TRUE(editor->Close(0));
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
    EXPECT_FALSE(LControlEditDlg::FindEditorForControl(MainControl()));
}

// A live edit of the program's main control applies the working copy to it again: the window
// keeps its title (the company's name, its root control having no text of its own).
TEST_F(ControlEditDlgTest, ALiveEditOfTheMainControlKeepsItsWindowsTitle)
{
    const RCPtr<LControl> main = MainControl();
    // As the program titles a main window whose root control has no text.
    IWindowOSServices* window = main->GetRootWindow()->GetOSWindow();
    ASSERT_TRUE(main->GetText().IsEmpty());
    window->SetTitle(u"Kavro");
    const std::u16string title = environment.system.GetWindowText(window->GetHandle());
    ASSERT_EQ(title, u"Kavro");
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(main);
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->RequestUpdate(false), 0);
    EXPECT_EQ(editor->RequestUpdate(true), 0);
    EXPECT_EQ(environment.system.GetWindowText(window->GetHandle()), title);
}

// A second editor opens down and right of the first, not exactly over it.
TEST_F(ControlEditDlgTest, ASecondEditorOpensCascadedFromTheFirst)
{
    const RCPtr<LControlEditDlg> first = LControlEditDlg::OpenEditor(Tree(), Path({u"Main", u"panel"}));
    const RCPtr<LControlEditDlg> second = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(first && second);
    IWindowOSServices* a = first->GetRootWindow()->GetOSWindow();
    IWindowOSServices* b = second->GetRootWindow()->GetOSWindow();
    const PointL at = a->ClientToScreen({0, 0});
    const PointL next = b->ClientToScreen({0, 0});
    EXPECT_GT(next.x, at.x);
    EXPECT_GT(next.y, at.y);
    RectL sizeA{};
    RectL sizeB{};
    a->GetClientRect(sizeA);
    b->GetClientRect(sizeB);
    EXPECT_EQ(sizeB.width, sizeA.width) << "the same size";
    EXPECT_EQ(sizeB.height, sizeA.height);
}

// A second editor that cascading would push off the work area (the first stands at its bottom
// right) starts again at its top left, and stands wholly on it, title bar room included.
TEST_F(ControlEditDlgTest, ACascadedEditorStaysOnTheWorkArea)
{
    const RCPtr<LControlEditDlg> first = LControlEditDlg::OpenEditor(Tree(), Path({u"Main", u"panel"}));
    ASSERT_TRUE(first);
    IWindowOSServices* a = first->GetRootWindow()->GetOSWindow();
    RectL size{};
    a->GetClientRect(size);
    const PointL start = a->ClientToScreen({0, 0});
    const RectL area = environment.app->GetWorkArea({start.x, start.y, size.width, size.height});
    ASSERT_GT(area.width, size.width + 28);
    ASSERT_GT(area.height, size.height + 28);
    a->SetClientRect({area.x + area.width - size.width, area.y + area.height - size.height, size.width, size.height});
    const PointL at = a->ClientToScreen({0, 0});

    const RCPtr<LControlEditDlg> second = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(second);
    IWindowOSServices* b = second->GetRootWindow()->GetOSWindow();
    RectL own{};
    b->GetClientRect(own);
    const PointL next = b->ClientToScreen({0, 0});
    EXPECT_GE(next.x, area.x);
    EXPECT_GE(next.y, area.y + 28) << "room for a title bar above";
    EXPECT_LE(next.x + own.width, area.x + area.width);
    EXPECT_LE(next.y + own.height, area.y + area.height);
    EXPECT_FALSE(next.x == at.x && next.y == at.y) << "not exactly over the first";
}

// The layout page labels each of its four size-limit blocks by its axis and limit.
TEST_F(ControlEditDlgTest, TheSizeLimitBlocksAreLabelledByAxisAndLimit)
{
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(editor);
    const std::pair<const char16_t*, const char*> blocks[] = {
        {u"xMinSizeToControl", "X Min Size To Control"},
        {u"xMaxSizeToControl", "X Max Size To Control"},
        {u"yMinSizeToControl", "Y Min Size To Control"},
        {u"yMaxSizeToControl", "Y Max Size To Control"},
    };
    for (const auto& [block, label] : blocks) {
        const RCPtr<LControl> page = Find<LControl>(*editor, block);
        ASSERT_TRUE(page) << Narrow(block);
        const RCPtr<LControl>& text = page->GetChild(u"labelSizeToControl");
        ASSERT_TRUE(text) << Narrow(block);
        EXPECT_EQ(Narrow(text->GetText()), label);
    }
}

// The position and size blocks of the layout page are headed by their axis, each heading above
// its block's first row, below what stands before it, and over the block's own column.
TEST_F(ControlEditDlgTest, ThePositionAndSizeBlocksAreHeadedByTheirAxis)
{
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(editor);
    const RCPtr<LControl> x = Find<LControl>(*editor, u"xPosition");
    ASSERT_TRUE(x && x->GetParent());
    const LControl& page = *x->GetParent();
    const RCPtr<LControl> font = page.GetChild(u"font");
    const RCPtr<LControl> sizes = page.GetChild(u"sizeToControls");
    ASSERT_TRUE(font && sizes);
    // The bottom of a child's rectangle in its grandparent's coordinates.
    const auto bottomIn = [](const LControl& block, const char16_t* child) {
        const RCPtr<LControl>& row = block.GetChild(child);
        return row ? block.GetBounds().y + row->GetBounds().y + row->GetBounds().height : -1.0;
    };
    struct Case {
        const char16_t* heading;
        const char* text;
        RCPtr<LControl> block;
        double blockX, blockY; // the block's place on the page
        const char16_t* firstRow;
        double above; // the bottom of what stands above
    };
    const RCPtr<LControl> y = page.GetChild(u"yPosition");
    const RCPtr<LControl> xSize = Find<LControl>(*editor, u"xSizeToControl");
    const RCPtr<LControl> ySize = Find<LControl>(*editor, u"ySizeToControl");
    ASSERT_TRUE(x && y && xSize && ySize);
    const double fontBottom = bottomIn(*font, u"comboBoxYTextOverflow");
    const double positionBottom = bottomIn(*x, u"buttonIsDocked");
    const Case cases[] = {
        {u"labelXPosition", "X Position", x, x->GetBounds().x, x->GetBounds().y, u"comboBoxPositionToControl", fontBottom},
        {u"labelYPosition", "Y Position", y, y->GetBounds().x, y->GetBounds().y, u"comboBoxPositionToControl", fontBottom},
        {u"labelXSize", "X Size", xSize, sizes->GetBounds().x + xSize->GetBounds().x, sizes->GetBounds().y,
         u"comboBoxSizeToControl", positionBottom},
        {u"labelYSize", "Y Size", ySize, sizes->GetBounds().x + ySize->GetBounds().x, sizes->GetBounds().y,
         u"comboBoxSizeToControl", positionBottom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const RCPtr<LControl> heading = page.GetChild(c.heading);
        ASSERT_TRUE(heading);
        EXPECT_EQ(Narrow(heading->GetText()), c.text);
        EXPECT_TRUE(heading->GetLayout().visible);
        const RectD& at = heading->GetBounds();
        const RCPtr<LControl>& row = c.block->GetChild(c.firstRow);
        ASSERT_TRUE(row);
        EXPECT_GE(at.y, c.above);
        EXPECT_LE(at.y + at.height, c.blockY + row->GetBounds().y);
        EXPECT_GE(at.x, c.blockX);
        EXPECT_LE(at.x + at.width, c.blockX + c.block->GetBounds().width);
    }
}

TEST_F(ControlEditDlgTest, TheControlPathNamesTheSkinAndTheAncestors)
{
    StringArray path = Path({u"stale"});
    LControlEditDlg::ComputeControlPath(MainControl(), path);
    EXPECT_EQ(Strings(path), (std::vector<std::string>{"Main"}));
    RCPtr<LControl> child(new LControl(MainControl(), u"child"));
    RCPtr<LControl> grandchild(new LControl(child, u"grandchild"));
    LControlEditDlg::ComputeControlPath(grandchild, path);
    EXPECT_EQ(Strings(path), (std::vector<std::string>{"Main", "mainControl", "child"}));
    LControlEditDlg::ComputeControlPath(nullptr, path);
    EXPECT_TRUE(Strings(path).empty());
    grandchild->Dispose();
    child->Dispose();
}

TEST_F(ControlEditDlgTest, TheGoToChildMenuMirrorsTheSubControlsAndOpensWhatAnItemNames)
{
    const RCPtr<LControlDescriptor> tree = Tree();
    // The menu-bar entry that holds the tree.
    const RCPtr<LMenuDescriptor> bar = LMenuDescriptor::Create();
    bar->InsertNewItem(0, u"Go To Child", {}, true, false);
    const RCPtr<LMenuItemDescriptor> holder = bar->GetItem(0);
    LControlEditDlg::AddChildrenToMenu(RCPtr<LMenuDescriptor>(holder.Get()), tree);
    ASSERT_EQ(holder->GetItemCount(), 2u);
    const RCPtr<LMenuItemDescriptor> a = holder->GetItem(0);
    const RCPtr<LMenuItemDescriptor> b = holder->GetItem(1);
    EXPECT_EQ(Narrow(a->text), "a");
    EXPECT_EQ(Narrow(a->notificationId), "NID_MENU_GOTO_CHILD");
    EXPECT_EQ(Narrow(b->text), "b");
    EXPECT_EQ(b->GetItemCount(), 0u);
    ASSERT_EQ(a->GetItemCount(), 1u);
    ASSERT_EQ(a->GetItem(0)->GetItemCount(), 1u);
    const RCPtr<LMenuItemDescriptor> a2 = a->GetItem(0)->GetItem(0);
    EXPECT_EQ(Narrow(a2->text), "a2");

    // Over descriptors: the editor of the sub-control, with the path down to its parent.
    const RCPtr<LControlEditDlg> top = LControlEditDlg::OpenEditor(tree, Path({u"Main"}));
    ASSERT_TRUE(top);
    const RCPtr<LControlEditDlg> direct = top->OpenEditorForMenuItem(b);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->GetName(), LControlEditDlg::MakeEditorKey(tree->GetSubControl(1)));
    EXPECT_EQ(Strings(direct->GetControlPath()), (std::vector<std::string>{"Main", "panel"}));
    const RCPtr<LControlEditDlg> deep = top->OpenEditorForMenuItem(a2);
    ASSERT_TRUE(deep);
    EXPECT_EQ(Narrow(deep->GetWorkingDescriptor()->GetName()), "a2");
    EXPECT_EQ(Strings(deep->GetControlPath()), (std::vector<std::string>{"Main", "panel", "a", "a1"}));
    EXPECT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 3u);
    // The children page's way: a child by name.
    EXPECT_EQ(top->OpenChildEditor(u"b").Get(), direct.Get());
    EXPECT_FALSE(top->OpenChildEditor(u"nowhere"));
    EXPECT_TRUE(LControlEditDlg::CloseAllEditors());

    // Over running controls: the editor of the running descendant.
    const RCPtr<LControl> running = Run(tree);
    ASSERT_TRUE(running);
    const RCPtr<LControlEditDlg> onControl = LControlEditDlg::OpenEditorForControl(running);
    ASSERT_TRUE(onControl);
    const RCPtr<LControlEditDlg> deepControl = onControl->OpenEditorForMenuItem(a2);
    ASSERT_TRUE(deepControl);
    ASSERT_TRUE(deepControl->GetEditedControl());
    EXPECT_EQ(deepControl->GetEditedControl().Get(), running->GetChild(u"a")->GetChild(u"a1")->GetChild(u"a2").Get());
    const RCPtr<LControlEditDlg> directControl = onControl->OpenChildEditor(u"b");
    ASSERT_TRUE(directControl);
    EXPECT_EQ(directControl->GetEditedControl().Get(), running->GetChild(u"b").Get());
}

TEST_F(ControlEditDlgTest, CloseAllStopsAtAnEditorWithAModalDialogOverIt)
{
    const RCPtr<LControlDescriptor> tree = Tree();
    const RCPtr<LControlEditDlg> first = LControlEditDlg::OpenEditor(tree, Path({u"Main"}));
    const RCPtr<LControlEditDlg> second = first->OpenChildEditor(u"a");
    const RCPtr<LControlEditDlg> third = first->OpenChildEditor(u"b");
    ASSERT_TRUE(first && second && third);
    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 3u);

    // A look-list editor runs modally over the second editor's window while all are closed.
    RCPtr<LRootWindow> dialogWindow;
    LFrameworkApp::RootWindowFlags flags;
    RCPtr<LControlDescriptor> lookList;
    for (uint32_t i = 0; i < environment.designerSkin->GetControls().GetCount(); ++i)
        if (environment.designerSkin->GetControls()[i]->GetName() == WideString(u"dialogEditLookList"))
            lookList = environment.designerSkin->GetControls()[i];
    ASSERT_TRUE(lookList);
    // Made while the second editor's window is active, which makes it the owner.
    environment.system.SetActiveWindow(second->GetRootWindow()->GetOSWindow()->GetHandle());
    ASSERT_GE(environment.app->CreateRootWindow(dialogWindow, lookList, flags), 0);
    RCPtr<LDialog> dialog(dynamic_cast<LDialog*>(dialogWindow->GetRootControl().Get()));
    ASSERT_TRUE(dialog);
    ASSERT_EQ(dialogWindow->FindTopLevelOwner().Get(), second->GetRootWindow());

    DesignerTesting::ScriptedModalDriver driver(environment);
    bool closedAll = true;
    std::vector<std::string> open;
    driver.Queue([&](LDialog& shown) {
        closedAll = LControlEditDlg::CloseAllEditors();
        for (uint32_t i = 0; i < LControlEditDlg::GetOpenEditors().GetCount(); ++i)
            open.push_back(Narrow(LControlEditDlg::GetOpenEditors()[i]->GetWorkingDescriptor()->GetName()));
        EXPECT_TRUE(DesignerTesting::ScriptedModalDriver::PressButton(shown, u"buttonCancel"));
    });
    EXPECT_EQ(dialog->DoModal(), 2);
    EXPECT_FALSE(closedAll);
    // The editor opened after it is closed; it and the one before it stay.
    EXPECT_EQ(open, (std::vector<std::string>{"panel", "a"}));
    environment.RunIdle();
    EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
    EXPECT_FALSE(LControlEditDlg::AreEditorsOpen());
}

TEST_F(ControlEditDlgTest, TheLookListPageListsTheLookIndicesAndReselectsWhenTheListShrinks)
{
    RCPtr<LControlDescriptor> descriptor = Tree();
    RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 3);
    for (int i = 0; i < 3; ++i)
        looks->Add(LLookDescriptor::Create(PageLook()));
    descriptor->GetSkinDescriptor()->SetLookList(looks);
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditor(descriptor, Path({u"Main"}));
    ASSERT_TRUE(editor);
    const RCPtr<LComboBox> selected = Find<LComboBox>(*editor, u"comboBoxSelectedLook");
    const RCPtr<LLabel> count = Find<LLabel>(*editor, u"labelNumLooks");
    const RCPtr<LComboBox> suffixes = Find<LComboBox>(*editor, u"comboBoxShowActiveSuffixes");
    ASSERT_TRUE(selected && count && suffixes);

    std::vector<std::string> entries;
    for (int32_t i = 0; i < 3; ++i)
        entries.push_back(Narrow(selected->GetItem(i)->ToString()));
    EXPECT_EQ(entries, (std::vector<std::string>{"Look Index 00:", "Look Index 01:", "Look Index 02:"}));
    EXPECT_EQ(Narrow(count->GetText()), "3 Looks");
    EXPECT_EQ(selected->GetSelectedIndex(), 0);
    EXPECT_EQ(Narrow(selected->GetText()), "Look Index 00:");
    // The skin the program shows ("Main") has no suffixes.
    EXPECT_EQ(Narrow(suffixes->GetText()), "No Active Suffixes");
    EXPECT_FALSE(suffixes->IsEnabled(false));

    selected->SetSelectedIndex(2);
    RCPtr<LLookDescriptorList> one = LLookDescriptorList::Create(0, 1);
    one->Add(LLookDescriptor::Create(PageLook()));
    editor->GetWorkingDescriptor()->GetSkinDescriptor()->SetLookList(one);
    EXPECT_EQ(editor->UpdateLookListPage(), 0);
    EXPECT_EQ(selected->GetSelectedIndex(), 0);
    EXPECT_EQ(Narrow(count->GetText()), "1 Looks");
}

TEST_F(ControlEditDlgTest, FontsAreInheritedAlongThePathFromTheApplicationDefault)
{
    WideString family;
    float size = 0;
    int32_t style = 0;
    ASSERT_GE(environment.app->GetDefaultFont(family, size, style), 0);
    // A top-level control: the parent font is the default with the skin's settings over it
    // (the test skin names Arial at 9 points, as the program's does; the style stays the
    // default's).
    const RCPtr<LFontDescriptor> skinFont = environment.factory->GetCurrentSkin()->GetFont();
    ASSERT_TRUE(skinFont);
    family = skinFont->family;
    size = skinFont->size;
    RCPtr<LFontDescriptor> parentFont;
    RCPtr<LFontDescriptor> defaultFont;
    LControlEditDlg::GetInheritedFontsFromPath(Path({u"Main"}), parentFont, defaultFont);
    ASSERT_TRUE(parentFont && defaultFont);
    EXPECT_EQ(parentFont->family, family);
    EXPECT_EQ(parentFont->size, size);
    EXPECT_EQ(defaultFont->size, size);
    // Below mainControl, whose font doubles the size.
    MainDescriptor()->GetFont()->size = 2.0f;
    MainDescriptor()->GetFont()->sizeIsRelative = true;
    LControlEditDlg::GetInheritedFontsFromPath(Path({u"Main", u"mainControl"}), parentFont, defaultFont);
    EXPECT_EQ(parentFont->size, 2.0f * size);
    EXPECT_EQ(defaultFont->size, size);
    MainDescriptor()->GetFont()->size = 0.0f;
    MainDescriptor()->GetFont()->sizeIsRelative = false;
    // A skin no application has leaves both alone.
    RCPtr<LFontDescriptor> untouched = parentFont;
    LControlEditDlg::GetInheritedFontsFromPath(Path({u"Nowhere"}), parentFont, defaultFont);
    EXPECT_EQ(parentFont.Get(), untouched.Get());

    // From a running control: its own font's family, size and style.
    const RCPtr<LFontDescriptor> fromControl = LControlEditDlg::CreateFontDescriptorFromControl(*MainControl());
    ASSERT_TRUE(MainControl()->GetFontReference());
    EXPECT_EQ(fromControl->family, MainControl()->GetFontReference()->GetFamily());
    EXPECT_EQ(fromControl->size, MainControl()->GetFontReference()->GetSize());
    EXPECT_EQ(fromControl->xOverflow, LFontDescriptor::kOverflowUnset);
}

} // namespace
} // namespace HY::ControlEditTesting

namespace HY::ControlEditTesting {
namespace {

// What a person reaches on each page of the editor: a page, and each look page, whose children
// reach below it shows its scroll bar, and the bar's far end brings the lowest child into view;
// the create-parameter and string tables show several rows.
TEST_F(ControlEditDlgTest, EveryPageScrollsToItsLowestChildAndTheTablesShowSeveralRows)
{
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(editor);
    environment.RunIdle();
    int scrolled = 0;
    for (const char16_t* name : {u"class", u"layout", u"looklist", u"originalLook"}) {
        SCOPED_TRACE(Narrow(name));
        RCPtrArray<LControl> found;
        editor->FindDescendantsByName(name, found);
        LScrollView* page = nullptr;
        for (uint32_t i = 0; i < found.GetCount() && page == nullptr; ++i)
            page = dynamic_cast<LScrollView*>(found[i].Get());
        ASSERT_NE(page, nullptr);
        double lowest = 0;
        for (uint32_t i = 0; i < page->GetChildren().GetCount(); ++i) {
            const LControl& child = *page->GetChildren()[i];
            if (!child.IsDocked(1))
                lowest = std::max(lowest, child.GetBounds().y + child.GetBounds().height);
        }
        const RCPtr<LScrollbar>& bar = page->GetVerticalBar();
        ASSERT_TRUE(bar);
        const bool taller = lowest > page->GetHeight();
        EXPECT_EQ(LScrollView::IsBarShowing(bar.Get()), taller) << lowest << " in " << page->GetHeight();
        if (!taller)
            continue;
        ++scrolled;
        bar->SetValue(1.0);
        EXPECT_LE(lowest - page->GetScrollOffset().y, page->GetClientExtent().height);
        EXPECT_EQ(bar->GetBounds().y, page->GetScrollOffset().y) << "the bar stays in view";
        bar->SetValue(0.0);
        EXPECT_EQ(page->GetScrollOffset().y, 0.0);
    }
    EXPECT_GE(scrolled, 1) << "the look page is taller than its tab";
    for (const char16_t* table : {u"listBox2ColumnSortableCreateParams", u"listBox2ColumnSortableStringTable"}) {
        const RCPtr<LMultiColumnListBox> list = Find<LMultiColumnListBox>(*editor, table);
        ASSERT_TRUE(list && list->GetColumnCount() != 0);
        const LListBox& column = *list->GetColumn(0);
        EXPECT_GE(column.GetHeight(), 4.0 * column.GetRowHeight()) << Narrow(table);
    }
}

} // namespace
} // namespace HY::ControlEditTesting
