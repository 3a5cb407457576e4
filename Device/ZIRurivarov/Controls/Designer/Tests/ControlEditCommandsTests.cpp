// What the control editor does with an edit and with its commands: a page change written into
// the working copy, applied to the running control, committed to the application's descriptors
// and marked in the title; the other open editors reload after the idle pass, the one that sent
// it does not; an editor whose control's window has closed goes on with the descriptor alone;
// the save prompt over the edits of editors closed before (Cancel, No, Yes, and a Yes whose
// export cannot save); the text record copied to every look; the skin, look-list, rename and
// navigation commands over scripted dialogs; the go-to-child menu state; the look, font and
// children pages hosted by the editor, their edits reaching the running control.
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/Controls/Designer/AddEditControlDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditStringPropertyPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/FontSelectionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/LookEditPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/SizeOrPositionPanel.h"
#include "Device/ZIRurivarov/Controls/Designer/SkinClassNames.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/MainMenu.h"
#include "Device/ZIRurivarov/Controls/NumericUpDown.h"
#include "Device/ZIRurivarov/Controls/PopupMenu.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Device/ZIRurivarov/Notification/NotificationCenter.h"
#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/DockedPart.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookTextDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY::ControlEditCommandsTesting {
namespace {

using DesignerTesting::DesignerEnvironment;
using DesignerTesting::ScriptedModalDriver;
using Testing::DescriptorBuilder;
using Testing::PlacedDescriptor;

// The length is passed with the buffer, so the conversion does not depend on a terminator. The
// result is UTF-8 in a std::string, which the expectations below can compare with plain literals
// and print when they fail.
std::string Narrow(const WideString& text)
{
    return Platform::Utf16ToUtf8(std::u16string_view(text.GetBuffer(), text.GetLength()));
}
std::string Narrow(const std::u16string& text)
{
    return Platform::Utf16ToUtf8(text);
}

// A named pooled look whose client part is a solid part of that name.
RCPtr<LLookDescriptorBase> NamedLook(const char16_t* name)
{
    // The same colorizer name and values are passed here and in PartOverride, so parts made by
    // either helper differ by their own name and size and not by their ink.
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"CommandInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    RCPtr<LVisualPartDescriptor> part =
        LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {8, 4}, kResizeStretch, 1.0f, {});
    return LLookDescriptorBase::CreateNamed(name, LDockedPart::Create(part, {}), nullptr, nullptr);
}

// A docked part to hang on a look entry as its client part override. It is 2 by 2 where the part
// of NamedLook is 8 by 4; the tests tell the two apart by pointer, so each keeps hold of the part
// it passed in.
RCPtr<LDockedPart> PartOverride(const char16_t* name)
{
    RCPtr<LColorizer> ink = LColorizer::CreateNamed(u"CommandInk", {0, 0, 0, 1}, kColorizerSolid, {}, 0, 0, 0, 0);
    return LDockedPart::Create(LVisualPartDescriptor::CreateNamedWithColorizer(name, ink, {2, 2}, kResizeStretch, 1.0f, {}),
                               {});
}

// The base of every fixture here. It owns the designer environment, keeps the process-wide skin
// path empty unless a test sets one, and takes care that no editor, pending edit or path outlives
// a test. The static helpers open an editor, type into it and activate its menus, so that the
// tests go through the same controls a person would use.
class ControlEditCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        // Setting the path hands back the one that was in force. It is kept so that TearDown can
        // put it back, because the path belongs to the process and not to this fixture. With an
        // empty path an export has no folder to write to, which the save prompt test relies on.
        previousRoot = SkinUtils::SetConfiguredPath(WideString());
    }
    // The order matters: the control editors close first, while answers for their prompts are
    // queued, then the application editor, then an idle pass runs what the closing posted. Only
    // after that are the names of pending edits cleared and the path restored.
    void TearDown() override
    {
        // Closing with edits would ask: every box from here on says No.
        for (int i = 0; i < 8; ++i)
            environment.AnswerNextMessageBox(7);
        EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
        if (const RCPtr<LAppEditDlg> app = FindAppEditor())
            app->Close(7);
        environment.RunIdle();
        // The pending edits are the process's: the next test starts without them. An export
        // that an open editor hears clears them (opening one costs more than many a case, so
        // only when there are any).
        if (LControlEditDlg::HasPendingEdits()) {
            // The export notice is posted and not sent, so it is delivered in the idle pass that
            // follows, and an editor has to be open at that moment to hear it. This one has no
            // edits of its own and adds no name to the pending ones when it closes.
            const RCPtr<LControlEditDlg> cleanup = OpenOn(Tree(u"cleanup"));
            ConstNotificationRCPtr exported;
            LNotification::CreateNew(exported, u"NID_APP_EDITS_EXPORTED");
            LFrameworkApp::GetApplicationCenter()->PostNotification(exported);
            environment.RunIdle();
            EXPECT_FALSE(LControlEditDlg::HasPendingEdits());
            EXPECT_TRUE(LControlEditDlg::CloseAllEditors());
            environment.RunIdle();
        }
        SkinUtils::SetConfiguredPath(previousRoot);
    }

    // Looks through the root windows of the application for the first whose root control is an
    // application editor, skipping windows that hold no control. Null means that none is open,
    // which several tests check before they make a command open one.
    RCPtr<LAppEditDlg> FindAppEditor() const
    {
        for (uint32_t i = 0; i < environment.app->GetRootWindows().GetCount(); ++i) {
            const RCPtr<LRootWindow> root = environment.app->GetRootWindows()[i];
            if (auto* editor = root ? dynamic_cast<LAppEditDlg*>(root->GetRootControl().Get()) : nullptr)
                return RCPtr<LAppEditDlg>(editor);
        }
        return nullptr;
    }
    // A factory over the same descriptor that saves into the folder, which is configured.
    RCPtr<LControlFactory> SavingFactory(const Platform::Testing::TempFolder& folder)
    {
        // The store gets its folder before it is moved into the factory, since the pointer here is
        // empty afterwards.
        auto store = std::make_unique<JsonSkinStorageBackend>();
        store->SetFolder(WideString(folder.WindowsPath().c_str()));
        RCPtr<LControlFactory> saving = LControlFactory::Create(u"", nullptr, std::move(store));
        for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
            saving->RegisterControlClass(registration.name, registration.creator);
        // The descriptor installed is the very object the environment's factory holds, not a copy.
        // An edit committed while either factory is current is therefore in what this one saves.
        saving->InstallLoadedDescriptor(environment.factory->GetApplicationDescriptor(), LControlFactory::kJsonStore,
                                        LStringTable::kEnglish);
        saving->SetCurrentSkinIndex(0);
        // The folder is set in two places, for the skin utilities and for the factory itself. The
        // first is process-wide state, which TearDown puts back from previousRoot; the second goes
        // away with the factory.
        SkinUtils::SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
        saving->SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
        return saving;
    }
    // The first root window is the one the environment opened for its main control. Windows
    // created by a test come after it, so index 0 stays right as long as that window is open.
    RCPtr<LControl> MainControl() const { return environment.app->GetRootWindows()[0]->GetRootControl(); }
    RCPtr<LControlDescriptor> MainDescriptor() const
    {
        return environment.factory->GetApplicationDescriptor()->GetSkins()[0]->GetControls()[0];
    }

    // panel { a, b }, defined in a skin of no class.
    static RCPtr<LControlDescriptor> Tree(const char16_t* name)
    {
        // Both children are 80 wide, the panel 200, so the widths typed by the tests (40, 50, 120,
        // 150) are real changes. No application skin is set here: a test that wants the edit
        // committed to the application's descriptor sets the skin and adds the tree to its
        // controls itself.
        DescriptorBuilder panel = PlacedDescriptor(u"Framework.Panel", name, 0, 0, 200, 200);
        panel.Child(PlacedDescriptor(u"Framework.Panel", u"a", 0, 0, 80, 80));
        panel.Child(PlacedDescriptor(u"Framework.Panel", u"b", 100, 0, 80, 80));
        return panel.Get();
    }
    // Opens an editor on a descriptor alone, with no running control behind it; a test that needs
    // a live control uses OpenEditorForControl. The path given is the single step "Main".
    static RCPtr<LControlEditDlg> OpenOn(const RCPtr<LControlDescriptor>& descriptor)
    {
        StringArray path;
        path.Add(u"Main");
        return LControlEditDlg::OpenEditor(descriptor, path);
    }
    // Edits the working copy as a page would, and asks for the update.
    static void EditWidth(LControlEditDlg& editor, double width)
    {
        // The page is found by its name and edited through its text box, so the value takes the
        // whole way from the field to the working copy. The assertion below can only leave this
        // helper, not the test that called it: after a failure the caller still runs on.
        auto* page = dynamic_cast<LSizeOrPositionPanel*>(
            &DesignerTesting::FindDescendant<LControl>(editor, u"xSizeToControl"));
        ASSERT_NE(page, nullptr);
        LNumericUpDown& field = *page->GetAbsolute();
        // The field takes whole numbers here: the cast cuts the fraction off, so 40.0 is typed as
        // "40" and 40.9 would be too. The text alone is only typed; Validate is the step that
        // makes the field accept it.
        field.GetTextBox()->SetEditText(WideString::Format(u"%d", static_cast<int>(width)), false);
        field.GetTextBox()->Validate();
    }
    // The title is the text of the root control of the editor's window, not of the editor itself.
    // An editor that is in no window, or in one without a root control, gives an empty string, so
    // a failed comparison shows "" and nothing is dereferenced.
    static std::string Title(const LControlEditDlg& editor)
    {
        LRootWindow* root = editor.GetRootWindow();
        return root != nullptr && root->GetRootControl() ? Narrow(root->GetRootControl()->GetText()) : std::string();
    }
    // Does what choosing a menu item does: the notification carries the item's id, and its
    // parameter names the menu and the position in it, from which the receiver learns which child
    // is meant. It is sent and not posted, so whatever the command opens is there when this
    // returns.
    static void Activate(const NotificationDistributorRCPtr& window, const RCPtr<LMenuDescriptor>& menu, int32_t index,
                         const char16_t* id)
    {
        ConstNotificationRCPtr activated;
        LNotification::CreateNew(activated, id,
                                 ConstRCPtr<LRefCountedObject>(RCPtr<LMenuActivationParam>(new LMenuActivationParam(menu, index)).Get()));
        window->SendNotification(activated);
    }

    // Members of a derived fixture are destroyed before those of this base, so the windows,
    // controls and editors they hold are released while the environment still exists. A field that
    // must outlive the environment does not belong in a derived class.
    DesignerEnvironment environment;
    WideString previousRoot;
};

// The road a person takes: the designer; from its go-to-child menu the editor of a control the
// program shows, and from that editor's own the editor of a child; a new width on the layout page.
TEST_F(ControlEditCommandsTest, AWidthFromTheLayoutPageReachesTheRunningControlAndMarksTheTitle)
{
    // A second window of the running skin, as the program's windows are.
    const RCPtr<LAppSkin> skin = environment.factory->GetApplicationDescriptor()->GetSkins()[0];
    const RCPtr<LControlDescriptor> shownDescriptor = Tree(u"shown");
    // Setting the skin and adding the descriptor to its controls are both needed: this makes the
    // tree one of the application's own, so that the designer's menu lists it and an edit has a
    // place to be committed to.
    shownDescriptor->SetAppSkin(skin);
    skin->GetControls().Add(shownDescriptor);
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    ASSERT_GE(environment.app->CreateRootWindow(window, shownDescriptor, flags), 0);
    const RCPtr<LControl> shown = window->GetRootControl();
    const RCPtr<LControl> a = shown->GetChild(u"a");
    ASSERT_TRUE(a);
    // Layout is done in the idle pass. The width of 80 is read only after it, so that the later
    // change to 40 is measured from a settled tree.
    environment.RunIdle();
    ASSERT_EQ(a->GetWidth(), 80.0);

    const RCPtr<LAppEditDlg> app = LAppEditDlg::Open();
    ASSERT_TRUE(app);
    // The second submenu of the bar is the navigation one, and its second item is itself a menu,
    // holding one entry for each child. The application's has two: the environment's main control
    // at 0 and the window made above at 1.
    const RCPtr<LMenuDescriptor> appChildren =
        RCPtr<LMenuDescriptor>(DesignerTesting::FindDescendant<LMainMenu>(*app, u"mainMenu").GetSubMenuDescriptor(1)->GetItem(1).Get());
    ASSERT_EQ(appChildren->GetItemCount(), 2u);
    EXPECT_EQ(Narrow(appChildren->GetItem(1)->text), "shown");
    Activate(NotificationDistributorRCPtr(app->GetRootWindow()), appChildren, 1, u"NID_MENU_GOTO_CHILD");
    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 1u);
    const RCPtr<LControlEditDlg> parent = LControlEditDlg::GetOpenEditors()[0];
    // The pointers are compared, not the names: the editor has to find the control that is already
    // on screen. An equal but separate control would leave the window unchanged by the edits
    // below.
    EXPECT_EQ(parent->GetEditedControl().Get(), shown.Get()) << "the running control, edited live";

    auto& bar = DesignerTesting::FindDescendant<LMainMenu>(*parent, u"mainMenu");
    const RCPtr<LMenuDescriptor> children(bar.GetSubMenuDescriptor(1)->GetItem(1).Get());
    ASSERT_EQ(children->GetItemCount(), 2u);
    EXPECT_EQ(Narrow(children->GetItem(0)->text), "a");
    Activate(NotificationDistributorRCPtr(parent->GetRootWindow()), children, 0, u"NID_MENU_GOTO_CHILD");
    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 2u);
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::GetOpenEditors()[1];
    EXPECT_EQ(editor->GetEditedControl().Get(), a.Get());
    EXPECT_EQ(Title(*editor), "Framework.Panel:Default : Framework.Panel : a");
    const std::string info = Narrow(DesignerTesting::FindDescendant<LControl>(*editor, u"controlInfoLabel").GetText());
    EXPECT_EQ(info, "a : Framework.Panel  {HY::LPanel}");

    environment.RunIdle();
    RectRegion settled;
    // Takes out whatever earlier work left dirty, so that the region read after the edit can only
    // come from the edit. Without this the check for repainting could pass on old damage.
    window->TakeDirtyRegion(settled);
    EditWidth(*editor, 40);
    // Two stages are told apart. The working copy and the descriptor of the running control hold
    // 40 as soon as the field is validated, while the control's own width follows only after the
    // idle pass, when layout has run.
    EXPECT_EQ(editor->GetWorkingDescriptor()->GetLayout()->size[0].absOffset, 40.0);
    EXPECT_EQ(a->GetDescriptor()->GetLayout()->size[0].absOffset, 40.0);
    RectRegion dirty;
    window->TakeDirtyRegion(dirty);
    RegionRect bounds{};
    // A window that is to be repainted as a whole may have no dirty rectangle to report, so either
    // sign is accepted.
    EXPECT_TRUE(dirty.GetBounds(bounds) || window->IsFullRepaintPending()) << "the window is drawn again";
    environment.RunIdle();
    EXPECT_EQ(a->GetWidth(), 40.0);
    const std::string title = Title(*editor);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the title begins with the mark. The text inside the brackets is left open; the next check
    // only wants the closing bracket, a space and the old title after it.
    EXPECT_EQ(title.rfind("(*", 0), 0u) << title;
    EXPECT_NE(title.find(") Framework.Panel:Default : Framework.Panel : a"), std::string::npos) << title;
    EXPECT_TRUE(editor->HasUnsavedEdits());
    EXPECT_FALSE(parent->HasUnsavedEdits()) << "the parent's editor reloaded what was committed";

    // Exported: every editor takes the new state as saved.
    ConstNotificationRCPtr exported;
    // The same notice an export gives is posted by hand, so nothing is written to disk. The
    // editors take it in the idle pass, and then the mark leaves the title and the edit counts as
    // saved.
    LNotification::CreateNew(exported, u"NID_APP_EDITS_EXPORTED");
    LFrameworkApp::GetApplicationCenter()->PostNotification(exported);
    environment.RunIdle();
    EXPECT_EQ(Title(*editor), "Framework.Panel:Default : Framework.Panel : a");
    EXPECT_FALSE(editor->HasUnsavedEdits());
    // The window lets go of the tree here, since this test created the window itself and the
    // fixture's TearDown knows nothing of it.
    window->SetRootControl(nullptr);
}

// Size limits that follow one child, all children or nothing come back unchanged through an edit
// of something else: in the working copy and in the application's descriptor it is committed to.
TEST_F(ControlEditCommandsTest, SizeLimitsThatNameAChildSurviveAnEditOfSomethingElse)
{
    const RCPtr<LAppSkin> skin = environment.factory->GetApplicationDescriptor()->GetSkins()[0];
    const RCPtr<LControlDescriptor> descriptor = Tree(u"limited");
    LLayoutDescriptor& layout = *descriptor->GetLayout();
    // The four limits are of different kinds and all differ in value: one child by name, all
    // children, no reference, and a child with a negative offset of -2. A limit that is reset, or
    // swapped between the axes or between minimum and maximum, therefore fails a comparison below.
    layout.minSize[0] = {true, u"b", 0.5f, 3};
    layout.maxSize[0] = {true, u"Children", 1.0f, 0};
    layout.minSize[1] = {false, u"", 0.0f, 7};
    layout.maxSize[1] = {true, u"a", 1.0f, -2};
    // A clone is needed, because the descriptor is itself the target of the commit. Comparing it
    // with its own layout after the edit would prove nothing.
    const RCPtr<LLayoutDescriptor> original = layout.Clone();
    descriptor->SetAppSkin(skin);
    skin->GetControls().Add(descriptor);
    const RCPtr<LControlEditDlg> editor = OpenOn(descriptor);
    ASSERT_TRUE(editor);
    auto* minimum = dynamic_cast<LSizeOrPositionPanel*>(&DesignerTesting::FindDescendant<LControl>(*editor, u"xMinSizeToControl"));
    ASSERT_NE(minimum, nullptr);
    // The page for the minimum has read the reference and could write it back. This matters for
    // what follows: the limit survives an update in which its own page takes part, not one that
    // never loaded it.
    EXPECT_EQ(Narrow(minimum->GetReferenceCombo()->GetText()), "b") << "the page shows the child";

    EditWidth(*editor, 150);
    // The same checks run on the working copy and on the application's descriptor. The width of
    // 150 shows first that the edit arrived in each, so that unchanged limits cannot be explained
    // by an edit that went nowhere.
    for (const RCPtr<LControlDescriptor>& edited : {editor->GetWorkingDescriptor(), descriptor}) {
        const LLayoutDescriptor& now = *edited->GetLayout();
        EXPECT_EQ(now.size[0].absOffset, 150.0);
        for (int axis = 0; axis < 2; ++axis) {
            SCOPED_TRACE(axis);
            EXPECT_TRUE(now.minSize[axis].SameAs(original->minSize[axis])) << Narrow(now.minSize[axis].referenceName);
            EXPECT_TRUE(now.maxSize[axis].SameAs(original->maxSize[axis])) << Narrow(now.maxSize[axis].referenceName);
        }
    }
}

TEST_F(ControlEditCommandsTest, AfterAnUpdateTheOtherEditorsReloadAndTheSenderDoesNot)
{
    const RCPtr<LControlEditDlg> first = LControlEditDlg::OpenEditorForControl(MainControl());
    const RCPtr<LAppSkin> skin = environment.factory->GetApplicationDescriptor()->GetSkins()[0];
    const RCPtr<LControlDescriptor> other = Tree(u"other");
    other->SetAppSkin(skin);
    skin->GetControls().Add(other);
    const RCPtr<LControlEditDlg> second = OpenOn(other);
    ASSERT_TRUE(first && second);
    // Opening the editors may leave work for the idle pass. It is run before the pointers are
    // taken, so that a reload seen later is due to the update requested here.
    environment.RunIdle();
    // A reload replaces the working copy by a new object, so comparing pointers tells whether one
    // took place. Holding the old copies also keeps their memory in use: a new copy cannot appear
    // at the same address and look like the old one.
    const RCPtr<LControlDescriptor> firstCopy = first->GetWorkingDescriptor();
    const RCPtr<LControlDescriptor> secondCopy = second->GetWorkingDescriptor();
    EXPECT_EQ(first->RequestUpdate(false), 0);
    EXPECT_EQ(first->GetWorkingDescriptor().Get(), firstCopy.Get());
    EXPECT_EQ(second->GetWorkingDescriptor().Get(), secondCopy.Get()) << "not before the idle pass";
    environment.RunIdle();
    EXPECT_EQ(first->GetWorkingDescriptor().Get(), firstCopy.Get()) << "its own broadcast is ignored";
    EXPECT_NE(second->GetWorkingDescriptor().Get(), secondCopy.Get()) << "reloaded";

    // With reload, the sender fills its own pages again at once.
    EXPECT_EQ(first->RequestUpdate(true), 0);
    // Here no idle pass is needed: with true the call has replaced the sender's working copy by
    // the time it returns.
    EXPECT_NE(first->GetWorkingDescriptor().Get(), firstCopy.Get());
}

TEST_F(ControlEditCommandsTest, AnEditorWhoseControlsWindowClosedGoesOnWithTheDescriptor)
{
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    // The tree is shown without being added to the application's skin, so the editor finds its
    // control through the window alone.
    ASSERT_GE(environment.app->CreateRootWindow(window, Tree(u"shown"), flags), 0);
    const RCPtr<LControl> shown = window->GetRootControl();
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(shown);
    ASSERT_TRUE(editor);
    // As the window lets its tree go when it is destroyed.
    window->SetRootControl(nullptr);
    // The reference held in this test keeps the control alive, but it is in no window any more.
    // The editor therefore meets a control that still exists and can be asked for its window, and
    // the missing window is the sign that it has closed.
    ASSERT_EQ(shown->GetRootWindow(), nullptr);
    // It is this edit that makes the editor notice: it drops the control, says so in its label,
    // and the new width of 120 still lands in the working copy.
    EditWidth(*editor, 120);
    EXPECT_FALSE(editor->GetEditedControl());
    const std::string info = Narrow(DesignerTesting::FindDescendant<LControl>(*editor, u"controlInfoLabel").GetText());
    EXPECT_NE(info.find("{<No Runtime Control Being Edited>}"), std::string::npos) << info;
    EXPECT_EQ(editor->GetWorkingDescriptor()->GetLayout()->size[0].absOffset, 120.0);
}

// Three editors with edits: the first two close without a word and are listed by the last.
TEST_F(ControlEditCommandsTest, TheSavePromptListsThePendingNamesAndCancelNoAndYesDoWhatTheySay)
{
    const RCPtr<LControlEditDlg> one = OpenOn(Tree(u"one"));
    const RCPtr<LControlEditDlg> two = OpenOn(Tree(u"two"));
    const RCPtr<LControlEditDlg> last = LControlEditDlg::OpenEditorForControl(MainControl());
    ASSERT_TRUE(one && two && last);
    for (const RCPtr<LControlEditDlg>& editor : {one, two, last})
        EditWidth(*editor, 50);
    // Boxes are counted from here, so the numbers below do not depend on what was shown before.
    // Closing the first two adds none, because another editor is still open each time; their names
    // go to the pending list instead.
    const size_t boxes = environment.MessageBoxes().size();
    EXPECT_TRUE(one->Close(0));
    EXPECT_TRUE(two->Close(0));
    environment.RunIdle();
    EXPECT_EQ(environment.MessageBoxes().size(), boxes) << "only the last editor asks";
    std::string pending;
    // The names are joined only to give the assertion below something to print. There are two of
    // them: the third editor has edits as well, but it joins the list when it closes and not
    // before.
    for (uint32_t i = 0; i < LControlEditDlg::GetPendingEditNames().GetCount(); ++i)
        pending += Narrow(LControlEditDlg::GetPendingEditNames()[i]) + ";";
    ASSERT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 2u) << pending;
    EXPECT_TRUE(LControlEditDlg::HasPendingEdits());

    // The closing editor's own control comes first, then the pending names in the order their
    // editors closed. A newline stands between names and none before the question. The whole text
    // is compared, so every space counts.
    const std::string expected = "There are have been edits to this controls: \nFramework.PanelDefault|mainControl\n"
                                 "Framework.PanelDefault|one\nFramework.PanelDefault|two"
                                 "Would you like to save the Skin file ? ";
    // Cancel: open, nothing recorded.
    environment.AnswerNextMessageBox(2);
    // The answer has to be queued before the close, because the box takes it the moment it is
    // shown. A false result means that the editor stayed open, and the list below still has two
    // names: asking alone records nothing.
    EXPECT_FALSE(last->Close(0));
    ASSERT_EQ(environment.MessageBoxes().size(), boxes + 1);
    EXPECT_EQ(Narrow(environment.MessageBoxes().back().text), expected);
    EXPECT_EQ(Narrow(environment.MessageBoxes().back().caption), "Save Changes ");
    EXPECT_EQ(environment.MessageBoxes().back().flags, 3u);
    EXPECT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 2u);

    // Yes with no skin folder: the application editor is opened for the export, which cannot
    // save and says so; the editor stays open with its edits.
    environment.AnswerNextMessageBox(6);
    EXPECT_FALSE(last->Close(0));
    EXPECT_TRUE(FindAppEditor()) << "opened for the export";
    // Counted from the start there are now three boxes: the prompt that was cancelled, the prompt
    // answered Yes, and the message that the save failed. The last one is told from the prompt by
    // its flags.
    ASSERT_EQ(environment.MessageBoxes().size(), boxes + 3);
    EXPECT_EQ(environment.MessageBoxes().back().flags, 0x10u);
    EXPECT_TRUE(last->HasUnsavedEdits());
    // The failed export must leave everything as it was. If the edits or the two names were
    // dropped here, the user would have no second chance to save them.
    EXPECT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 2u);

    // No: closed, and its own name joins the list.
    environment.AnswerNextMessageBox(7);
    EXPECT_TRUE(last->Close(0));
    environment.RunIdle();
    EXPECT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 3u);
    // The name goes to the end of the list. This decides the order of the next prompt, where it
    // stands third, although it stood first while its own editor was the one asking.
    EXPECT_EQ(Narrow(LControlEditDlg::GetPendingEditNames()[2]), "Framework.PanelDefault|mainControl");

    // Without edits of its own the last editor still asks while names are pending; Yes with a
    // skin folder exports, closes and leaves nothing pending.
    Platform::Testing::TempFolder folder;
    // The new factory saves the same application descriptor into a temporary folder. It has to
    // become the application's factory before the close, because the export goes through whichever
    // factory is current.
    const RCPtr<LControlFactory> saving = SavingFactory(folder);
    environment.app->SetControlFactory(saving);
    const RCPtr<LControlEditDlg> clean = OpenOn(Tree(u"clean"));
    ASSERT_TRUE(clean);
    environment.AnswerNextMessageBox(6);
    EXPECT_TRUE(clean->Close(0));
    // The editor that is closing has no edits, so its own name, "clean", is not in the text. The
    // list is the pending names alone, in the order in which they were recorded.
    EXPECT_EQ(Narrow(environment.MessageBoxes().back().text),
              "There are have been edits to this controls: \nFramework.PanelDefault|one\nFramework.PanelDefault|two\n"
              "Framework.PanelDefault|mainControlWould you like to save the Skin file ? ");
    EXPECT_FALSE(LControlEditDlg::HasPendingEdits());
    EXPECT_EQ(LControlEditDlg::GetPendingEditNames().GetCount(), 0u);
    EXPECT_FALSE(std::filesystem::is_empty(std::filesystem::path(folder.Path()))) << "written";
    // The environment's factory is put back before the temporary folder and the factory that saves
    // into it go out of scope at the end of the test.
    environment.app->SetControlFactory(environment.factory);

    // Nothing pending and no edits: it closes without a word.
    const RCPtr<LControlEditDlg> quiet = OpenOn(Tree(u"quiet"));
    const size_t before = environment.MessageBoxes().size();
    EXPECT_TRUE(quiet->Close(0));
    EXPECT_EQ(environment.MessageBoxes().size(), before);
}

TEST_F(ControlEditCommandsTest, CopyingATextRecordFromTheOverridePageChangesOnlyTheTextOverrides)
{
    const RCPtr<LLookDescriptorBase> look = NamedLook(u"CopyLook");
    const RCPtr<LDockedPart> part = PartOverride(u"CopyPart");
    // One shared record is enough as the text to copy, since the checks below compare pointers:
    // each entry must hold exactly this object.
    const ConstRCPtr<LLookTextDescriptor> text(LLookTextDescriptor::GetNoText());
    RCPtr<LLookDescriptorList> looks = LLookDescriptorList::Create(0, 3);
    for (int i = 0; i < 3; ++i) {
        // All three entries refer to one pooled look, and only the middle one has a client part
        // override. A copy that changed the pooled look, or that rebuilt the overrides from the
        // text alone, would show up in one of the checks below.
        RCPtr<LLookDescriptor> entry = LLookDescriptor::Create(look);
        if (i == 1)
            entry->SetOverrides(part, nullptr, nullptr);
        looks->Add(entry);
    }
    // The raw pointers are for comparison only. The list owns the entries, so finding the same
    // addresses afterwards shows that they were changed in place.
    std::vector<LLookDescriptor*> entries{looks->GetAt(0).Get(), looks->GetAt(1).Get(), looks->GetAt(2).Get()};
    LControlEditDlg::CopyTextToAllLooks(looks, text, true);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(looks->GetAt(i).Get(), entries[i]) << "the same entry";
        EXPECT_EQ(looks->GetAt(i)->GetLook().Get(), look.Get()) << "the pooled look stays";
        EXPECT_EQ(looks->GetAt(i)->GetTextOverride().Get(), text.Get());
        EXPECT_EQ(looks->GetAt(i)->GetClientPartOverride().Get(), i == 1 ? part.Get() : nullptr);
    }

    // From the page of the look itself: new pooled looks carry the text, the overrides stay.
    RCPtr<LLookDescriptorList> fresh = LLookDescriptorList::Create(0, 2);
    fresh->Add(LLookDescriptor::Create(look));
    fresh->Add(LLookDescriptor::Create(look));
    fresh->GetAt(1)->SetOverrides(part, nullptr, nullptr);
    // The last argument tells from which page the text comes. With true it is put in the entry's
    // text override, as above; with false it becomes part of the look itself, and since a pooled
    // look is shared, each entry gets a new one.
    LControlEditDlg::CopyTextToAllLooks(fresh, text, false);
    EXPECT_NE(fresh->GetAt(0)->GetLook().Get(), look.Get());
    EXPECT_EQ(fresh->GetAt(0)->GetLook()->GetClientPart().Get(), look->GetClientPart().Get());
    // Entry 0 has no override, so its new look keeps the client part of the old one. Entry 1 has
    // one, and the part the override shows is built into the new look; the override itself stays
    // on the entry too, as the last check of this block says.
    EXPECT_EQ(fresh->GetAt(1)->GetLook()->GetClientPart().Get(), part.Get()) << "the override's part";
    EXPECT_EQ(fresh->GetAt(0)->GetLook()->GetText().Get(), text.Get());
    EXPECT_FALSE(fresh->GetAt(0)->GetTextOverride());
    EXPECT_EQ(fresh->GetAt(1)->GetClientPartOverride().Get(), part.Get());

    // An empty list stays empty.
    RCPtr<LLookDescriptorList> empty = LLookDescriptorList::Create(0, 0);
    LControlEditDlg::CopyTextToAllLooks(empty, text, true);
    EXPECT_EQ(empty->GetCount(), 0u);
}

TEST_F(ControlEditCommandsTest, GoToChildFollowsTheSubControlsAndGoToParentFallsBackToTheApplicationEditor)
{
    const RCPtr<LControlEditDlg> editor = OpenOn(Tree(u"parent"));
    ASSERT_TRUE(editor);
    LMenuItemInfo info;
    editor->UpdateMenuItem(nullptr, 0, u"NID_MENU_GOTO_CHILD", info);
    EXPECT_EQ(info.enabled, 1);
    // A control of the application's skin, which names no class.
    const RCPtr<LControlDescriptor> leafDescriptor = LControlDescriptor::Create(u"Framework.Panel", u"leaf", u"", u"Main");
    // The skin is created without a class name and gets no sub-controls, so there is no child to
    // go to. Its identifier is the descriptor's own.
    leafDescriptor->SetSkinDescriptor(LSkinDescriptor::Create(u"Main", u"", leafDescriptor->GetIdentifier()));
    const RCPtr<LControlEditDlg> leaf = OpenOn(leafDescriptor);
    ASSERT_TRUE(leaf);
    // The field is set to 1 before each question, so that a 0 can only come from the editor. Where
    // it stays 1, as for going to the parent, the editor has not objected.
    info.enabled = 1;
    leaf->UpdateMenuItem(nullptr, 0, u"NID_MENU_GOTO_CHILD", info);
    EXPECT_EQ(info.enabled, 0);
    info.enabled = 1;
    leaf->UpdateMenuItem(nullptr, 0, u"NID_MENU_GOTO_PARENT", info);
    EXPECT_EQ(info.enabled, 1) << "left as the menu proposed";

    // The go-to-child menu reaches the child's editor.
    auto& bar = DesignerTesting::FindDescendant<LMainMenu>(*editor, u"mainMenu");
    const RCPtr<LMenuDescriptor> go = bar.GetSubMenuDescriptor(1);
    ASSERT_TRUE(go && go->GetItemCount() >= 2);
    const RCPtr<LMenuDescriptor> children(go->GetItem(1).Get());
    ASSERT_EQ(children->GetItemCount(), 2u);
    // Position 1 is the child b. Editors are listed in the order they were opened, parent, leaf,
    // then this one, so the new editor is at index 2.
    Activate(NotificationDistributorRCPtr(editor->GetRootWindow()), children, 1, u"NID_MENU_GOTO_CHILD");
    ASSERT_EQ(LControlEditDlg::GetOpenEditors().GetCount(), 3u);
    EXPECT_EQ(Narrow(LControlEditDlg::GetOpenEditors()[2]->GetWorkingDescriptor()->GetName()), "b");

    // A top-level control without a running one: the parent is the application editor.
    ASSERT_FALSE(FindAppEditor());
    // The notification needs a menu and a position as its parameter, so a menu with one item is
    // made for it. The command itself is known by the notification's id.
    RCPtr<LMenuDescriptor> parentMenu = LMenuDescriptor::Create();
    parentMenu->InsertNewItem(0, u"Parent", u"NID_MENU_GOTO_PARENT", true, false);
    Activate(NotificationDistributorRCPtr(leaf->GetRootWindow()), parentMenu, 0, u"NID_MENU_GOTO_PARENT");
    EXPECT_TRUE(FindAppEditor());
}

TEST_F(ControlEditCommandsTest, TheOverrideTabDisablesTheLookNameBoxAndTheLookListButton)
{
    const RCPtr<LControlEditDlg> editor = OpenOn(Tree(u"tabs"));
    ASSERT_TRUE(editor);
    RCPtrArray<LControl> found;
    // More than one tab control in the editor bears this name. The wanted one is known by having
    // the page "overrideLook", since neither the name nor the position in the search would tell it
    // apart.
    editor->FindDescendantsByName(u"tabControl", found);
    LTabControl* tabs = nullptr;
    for (uint32_t i = 0; i < found.GetCount(); ++i)
        if (auto* candidate = dynamic_cast<LTabControl*>(found[i].Get()); candidate && candidate->GetPage(u"overrideLook"))
            tabs = candidate;
    ASSERT_NE(tabs, nullptr) << "the look tabs";
    auto& name = DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboBoxLookName");
    auto& edit = DesignerTesting::FindDescendant<LButton>(*editor, u"buttonEditLookList");
    // Index 1 is the override page and index 0 the page of the look itself. Coming back to 0 has
    // to enable both controls again, so a handler that only ever disabled them would fail.
    tabs->SelectTabByIndex(1);
    EXPECT_FALSE(name.IsEnabled(false));
    EXPECT_FALSE(edit.IsEnabled(false));
    tabs->SelectTabByIndex(0);
    EXPECT_TRUE(name.IsEnabled(false));
    EXPECT_TRUE(edit.IsEnabled(false));
}

// A control of a class wearing skin "Blue" with two looks; "Red" is another skin of the class.
class ControlEditSkinCommandsTest : public ControlEditCommandsTest {
protected:
    void SetUp() override
    {
        ControlEditCommandsTest::SetUp();
        DescriptorBuilder owner = PlacedDescriptor(u"Test.Owner", u"owner", 0, 0, 200, 200);
        owner.Get()->SetSkinDescriptor(LSkinDescriptor::Create(u"Std", u"Test.Owner", owner.Get()->GetIdentifier()));
        // The control belongs to class "Test.Owner" in its skin "Std", and is hung below into the
        // sub-controls of exactly that skin. The identifier made from it is passed to "Blue",
        // which ties that skin to this control.
        skinned = LControlDescriptor::Create(u"Test.Skinned", u"skinned", u"Test.Owner", u"Std");
        skinned->SetLayout(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
        blue = LSkinDescriptor::Create(u"Blue", u"Test.Skinned", skinned->GetIdentifier());
        for (const char16_t* name : {u"BlueLook0", u"BlueLook1"})
            blue->GetLookList()->Add(LLookDescriptor::Create(NamedLook(name)));
        // Only index 1 has an override, and it is a part of its own name. The tests can thus
        // follow it through a change of skin, and see that index 0 gains nothing.
        blue->GetLookList()->GetAt(1)->SetOverrides(PartOverride(u"OddOverride"), nullptr, nullptr);
        skinned->SetSkinDescriptor(blue);
        owner.Get()->GetSkinDescriptor()->GetSubControls()->Add(skinned);
        // The owner holds the control through its skin, so keeping the owner in a field keeps the
        // whole tree alive for as long as the editor works on it.
        ownerDescriptor = owner.Get();
        // No control wears this skin, so the field is what holds it while the tests look it up by
        // name among the skins of the class.
        red = LSkinDescriptor::Create(u"Red", u"Test.Skinned");
        for (const char16_t* name : {u"RedLook0", u"RedLook1"})
            red->GetLookList()->Add(LLookDescriptor::Create(NamedLook(name)));
        editor = OpenOn(skinned);
        ASSERT_TRUE(editor);
    }
    // Asked for anew at each use, because a reload or a change of skin puts another object in its
    // place. A test that wants to see such a change keeps an earlier result and compares the two.
    RCPtr<LSkinDescriptor> WorkingSkin() const { return editor->GetWorkingDescriptor()->GetSkinDescriptor(); }

    RCPtr<LControlDescriptor> ownerDescriptor;
    RCPtr<LControlDescriptor> skinned;
    RCPtr<LSkinDescriptor> blue;
    RCPtr<LSkinDescriptor> red;
    RCPtr<LControlEditDlg> editor;
};

TEST_F(ControlEditSkinCommandsTest, AnotherSkinOfTheClassTakesTheLookOverridesOfEveryIndex)
{
    ASSERT_EQ(Narrow(WorkingSkin()->GetSkinName()), "Blue");
    auto& box = DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboTextBoxSkin");
    ASSERT_TRUE(DesignerTesting::TypeIntoCombo(box, "Red"));
    const RCPtr<LSkinDescriptor> now = WorkingSkin();
    EXPECT_EQ(Narrow(now->GetSkinName()), "Red");
    // The working copy must not hold the found skin itself: later edits through the page would
    // then change it for every other user of "Red".
    EXPECT_NE(now.Get(), red.Get()) << "a copy";
    EXPECT_EQ(Narrow(now->GetLookList()->GetAt(0)->GetLook()->GetName()), "RedLook0");
    // "Red" has no overrides of its own, so the part at index 1 must have come from the skin worn
    // before. It is the same part object as in "Blue", moved over and not rebuilt, while the look
    // beneath it is now one of Red's.
    ASSERT_TRUE(now->GetLookList()->GetAt(1)->GetClientPartOverride());
    EXPECT_EQ(now->GetLookList()->GetAt(1)->GetClientPartOverride().Get(),
              blue->GetLookList()->GetAt(1)->GetClientPartOverride().Get())
        << "the odd index keeps its override too";
}

TEST_F(ControlEditSkinCommandsTest, RenameAndBranchTheSkin)
{
    ScriptedModalDriver driver(environment);
    // Queues the answer first and presses the button second. The click opens a modal dialog, and
    // the queued step is what fills it in and ends it; in the other order nothing would answer the
    // dialog. The step takes the name and mode by value, since it runs from the driver and not
    // from here.
    const auto rename = [&](const char16_t* name, int mode) {
        driver.Queue([name, mode](LDialog& dialog) {
            DesignerTesting::FindDescendant<LTextBox>(dialog, u"textBoxNewSkinName").SetText(name);
            const char16_t* button = mode == 1 ? u"buttonBranchToNewSkin"
                                   : mode == 2 ? u"buttonBranchAndRevertAllOthers"
                                               : u"buttonRenameAllInstances";
            DesignerTesting::FindDescendant<LButton>(dialog, button).SetOn(true);
            ScriptedModalDriver::PressButton(dialog, u"buttonOK");
        });
        DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"buttonRenameSkin"));
    };
    const auto wears = [](const RCPtr<LControlDescriptor>& descriptor) {
        return Narrow(descriptor->GetSkinDescriptor()->GetSkinName());
    };
    // Branch: a new skin of the class under the new name, which this control now wears.
    rename(u"Green", 1);
    StringArray names;
    SkinUtils::GetSkinNamesForClass(u"Test.Skinned", names);
    std::string listed;
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        listed += Narrow(names[i]) + ";";
    // "Blue" is still in the list: branching adds a skin and leaves the old one in being. The
    // names come sorted, which is why "Green" stands between the other two.
    EXPECT_EQ(listed, "Blue;Green;Red;");
    EXPECT_EQ(wears(editor->GetWorkingDescriptor()), "Green");
    EXPECT_EQ(Narrow(DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboTextBoxSkin").GetText()), "Green");
    // Rename all instances: every registered descriptor wearing it moves.
    rename(u"Navy", 0);
    // Both the descriptor the application holds and the editor's working copy have to carry the
    // new name. Were only one renamed, the page and the application would disagree about which
    // skin is worn.
    EXPECT_EQ(wears(skinned), "Navy");
    EXPECT_EQ(wears(editor->GetWorkingDescriptor()), "Navy");
    SkinUtils::GetSkinNamesForClass(u"Test.Skinned", names);
    listed.clear();
    for (uint32_t i = 0; i < names.GetCount(); ++i)
        listed += Narrow(names[i]) + ";";
    // Only the new name is looked for here, not the whole list, because what else is still listed
    // depends on who keeps hold of the older skins.
    EXPECT_NE(listed.find("Navy;"), std::string::npos) << listed;
    // No step is left over, so both dialogs did open. A button that opened nothing would otherwise
    // leave its step waiting without any sign.
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
}

// The mark of anonymous pool objects never lands on a named skin: in every mode such a name
// changes nothing.
TEST_F(ControlEditSkinCommandsTest, ASkinNameWithTheAnonymousMarkChangesNothing)
{
    ScriptedModalDriver driver(environment);
    const auto skinNames = [] {
        StringArray names;
        SkinUtils::GetSkinNamesForClass(u"Test.Skinned", names);
        std::string listed;
        for (uint32_t i = 0; i < names.GetCount(); ++i)
            listed += Narrow(names[i]) + ";";
        return listed;
    };
    // The names, the worn skin and the text of the box are compared after each of the three modes.
    // Each round starts from the state the last one left, so the same expected values hold for all
    // of them only if none changed anything.
    const std::string before = skinNames();
    const RCPtr<LSkinDescriptor> worn = WorkingSkin();
    for (const char16_t* mode : {u"buttonRenameAllInstances", u"buttonBranchToNewSkin", u"buttonBranchAndRevertAllOthers"}) {
        SCOPED_TRACE(Narrow(std::u16string(mode)));
        driver.Queue([mode](LDialog& dialog) {
            DesignerTesting::FindDescendant<LTextBox>(dialog, u"textBoxNewSkinName").SetText(u"*Sneaky");
            DesignerTesting::FindDescendant<LButton>(dialog, mode).SetOn(true);
            // OK stays disabled for a name in use: the dialog must still end.
            if (!ScriptedModalDriver::PressButton(dialog, u"buttonOK")) {
                // The failure is recorded without leaving the step, so that Cancel can still be
                // pressed. A step that returned here would leave the modal dialog open.
                ADD_FAILURE() << "OK refused";
                ScriptedModalDriver::PressButton(dialog, u"buttonCancel");
            }
        });
        DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"buttonRenameSkin"));
        EXPECT_EQ(driver.GetPendingSteps(), 0u);
        EXPECT_EQ(skinNames(), before);
        EXPECT_EQ(Narrow(skinned->GetSkinDescriptor()->GetSkinName()), "Blue");
        // The same object and not merely the same name: a refused rename must not reload the
        // working copy either.
        EXPECT_EQ(WorkingSkin().Get(), worn.Get());
        EXPECT_EQ(Narrow(DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboTextBoxSkin").GetText()), "Blue");
    }
}

// OK with the list as it was given changes nothing: the same list object, no update sent.
TEST_F(ControlEditSkinCommandsTest, TheLookListDialogsOkWithoutEditsChangesNothing)
{
    ScriptedModalDriver driver(environment);
    // Updates still waiting from the opening of the editor are delivered before the counter starts
    // to listen, so that they are not counted as the dialog's.
    environment.RunIdle();
    RCPtr<ControlTesting::NotificationCounter> updates(new ControlTesting::NotificationCounter());
    const RCPtr<LNotificationCenter> center = LFrameworkApp::GetApplicationCenter();
    center->AddClient(RCPtr<LNotificationClient>(updates.Get()), LControlEditDlg::kDescriptorUpdated);
    const RCPtr<LLookDescriptorList> before = WorkingSkin()->GetLookList();
    driver.Queue([](LDialog& dialog) { EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonOK")); });
    DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"buttonEditLookList"));
    // Updates reach their listeners in the idle pass. Without this one the count would be 0 even
    // if OK had posted something.
    environment.RunIdle();
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
    EXPECT_EQ(WorkingSkin()->GetLookList().Get(), before.Get());
    EXPECT_EQ(updates->Count(LControlEditDlg::kDescriptorUpdated), 0);
    EXPECT_FALSE(editor->HasUnsavedEdits());
    // The notification centre belongs to the application and not to this test, so the counter is
    // taken off it again.
    center->RemoveClient(RCPtr<LNotificationClient>(updates.Get()), LControlEditDlg::kDescriptorUpdated);
}

TEST_F(ControlEditSkinCommandsTest, TheLookListDialogsListReplacesTheSkinsAndTheSelectionFollows)
{
    ScriptedModalDriver driver(environment);
    auto& selected = DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboBoxSelectedLook");
    // The second look is selected to start with, so that after the list has shrunk to one entry
    // the selection points past its end and has to move.
    selected.SetSelectedIndex(1);
    // Cancel: the list stays.
    const RCPtr<LLookDescriptorList> before = WorkingSkin()->GetLookList();
    driver.Queue([](LDialog& dialog) { ScriptedModalDriver::PressButton(dialog, u"buttonCancel"); });
    DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"buttonEditLookList"));
    EXPECT_EQ(WorkingSkin()->GetLookList().Get(), before.Get());
    EXPECT_EQ(selected.GetSelectedIndex(), 1);
    // A shorter list: the selection moves to the new last index.
    driver.Queue([](LDialog& dialog) {
        // The cast relies on the button pressed below opening the look list dialog and no other.
        // The step then builds a list of one entry from the dialog's own first entry and gives it
        // back before pressing OK.
        auto& looks = static_cast<LEditLookListDlg&>(dialog);
        RCPtr<LLookDescriptorList> list;
        looks.GetLookList(list);
        RCPtr<LLookDescriptorList> shorter = LLookDescriptorList::Create(0, 1);
        shorter->Add(list->GetAt(0));
        looks.SetLookList(shorter, nullptr);
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
    });
    DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"buttonEditLookList"));
    EXPECT_EQ(WorkingSkin()->GetLookList()->GetCount(), 1u);
    // With one entry left the only valid index is 0, so the selection goes from 1 to 0. Keeping 1
    // would leave the look pages on an entry that no longer exists.
    EXPECT_EQ(selected.GetSelectedIndex(), 0);
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
}

TEST_F(ControlEditSkinCommandsTest, RenameClassRenamesEveryReferenceAndReloads)
{
    ScriptedModalDriver driver(environment);
    driver.Queue([](LDialog& dialog) {
        // The dialog for renaming a class has its text box under the same name as the one for
        // renaming a skin.
        DesignerTesting::FindDescendant<LTextBox>(dialog, u"textBoxNewSkinName").SetText(u"Test.Renamed");
        ScriptedModalDriver::PressButton(dialog, u"buttonOK");
    });
    DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(*editor, u"renameClassButton"));
    // The application's descriptor is checked and then the editor's own page, since the page shows
    // the new name only if the editor has loaded the renamed descriptor again.
    EXPECT_EQ(Narrow(skinned->GetClassName()), "Test.Renamed");
    EXPECT_EQ(Narrow(DesignerTesting::FindDescendant<LTextBox>(*editor, u"textBoxClassName").GetText()), "Test.Renamed");
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
}

// The editor of a control the program shows, with two looks: its pages as a person uses them.
class ControlEditHostedPagesTest : public ControlEditCommandsTest {
protected:
    void SetUp() override
    {
        ControlEditCommandsTest::SetUp();
        const RCPtr<LAppSkin> skin = environment.factory->GetApplicationDescriptor()->GetSkins()[0];
        const RCPtr<LControlDescriptor> descriptor = Tree(u"hosted");
        // The looks are added before the window is created, so that the running control is built
        // with them and has a look 0 to compare with the edited one.
        for (const char16_t* name : {u"HostedLook0", u"HostedLook1"})
            descriptor->GetSkinDescriptor()->GetLookList()->Add(LLookDescriptor::Create(NamedLook(name)));
        descriptor->SetAppSkin(skin);
        skin->GetControls().Add(descriptor);
        LFrameworkApp::RootWindowFlags flags;
        ASSERT_GE(environment.app->CreateRootWindow(window, descriptor, flags), 0);
        shown = window->GetRootControl();
        environment.RunIdle();
        editor = LControlEditDlg::OpenEditorForControl(shown);
        ASSERT_TRUE(editor);
    }
    // The fixture's own references go first, then the window lets its tree go, and the base closes
    // the editors last. The test framework calls this even when SetUp failed half way, so the
    // window may not have been made and is checked.
    void TearDown() override
    {
        editor = nullptr;
        shown = nullptr;
        if (window)
            window->SetRootControl(nullptr);
        ControlEditCommandsTest::TearDown();
    }
    // The layout tab's font page (the look pages hold font pages of the same name).
    LFontSelectionPanel& LayoutFontPage() const
    {
        // The search by name also finds the font pages inside the look pages. The one wanted is a
        // font page whose direct parent is called "layout".
        RCPtrArray<LControl> found;
        editor->FindDescendantsByName(u"font", found);
        for (uint32_t i = 0; i < found.GetCount(); ++i)
            if (auto* page = dynamic_cast<LFontSelectionPanel*>(found[i].Get());
                page != nullptr && page->GetParent() != nullptr && page->GetParent()->GetName() == WideString(u"layout"))
                return *page;
        // A reference is returned, so there is no null to report a missing page with. The
        // exception ends the test as a failure.
        throw std::runtime_error("no font page on the layout tab");
    }

    RCPtr<LRootWindow> window;
    RCPtr<LControl> shown;
    RCPtr<LControlEditDlg> editor;
};

TEST_F(ControlEditHostedPagesTest, AClientOffsetEditedOnTheLookPageReachesTheRunningControl)
{
    auto& original = DesignerTesting::FindDescendant<LLookEditPanel>(*editor, u"originalLook");
    DesignerTesting::FindDescendant<LNumericUpDown>(original, u"numericUpDownClientOffsetTop").SetText(u"6");
    // The entry is read again after the edit, because the edit may have put a new look or a new
    // part in place of the one the page was filled from.
    const RCPtr<LLookDescriptor> entry = editor->GetWorkingDescriptor()->GetSkinDescriptor()->GetLookList()->GetAt(0);
    ASSERT_TRUE(entry && entry->GetLook() && entry->GetLook()->GetClientPart());
    EXPECT_EQ(entry->GetLook()->GetClientPart()->GetRecord().offsetTop, 6);
    ASSERT_TRUE(shown->GetLook(0));
    // This follows the look the running control draws with back to its entry. The value of 6 there
    // shows that the edit was applied to the control and did not stop in the descriptor.
    const ConstRCPtr<LLookDescriptor>& drawn = shown->GetLook(0)->GetEntry();
    ASSERT_TRUE(drawn && drawn->GetLook() && drawn->GetLook()->GetClientPart());
    EXPECT_EQ(drawn->GetLook()->GetClientPart()->GetRecord().offsetTop, 6) << "the running control wears it";
    EXPECT_EQ(Narrow(editor->GetWorkingDescriptor()->GetSkinDescriptor()->GetLookList()->GetAt(1)->GetLook()->GetName()),
              "HostedLook1") << "the other index untouched";
    const std::string title = Title(*editor);
    EXPECT_EQ(title.rfind("(*", 0), 0u) << title;
}

TEST_F(ControlEditHostedPagesTest, AFontSizeFromTheFontPageReachesTheRunningControl)
{
    LFontSelectionPanel& page = LayoutFontPage();
    // The size is first switched to an override, then given its value. The font record of the
    // working copy is checked for existence before its size is read, since a control that
    // overrides nothing may have none.
    page.GetChildren().overrideSize->SetOn(true);
    page.GetChildren().size->SetScaledValue(23.0);
    ASSERT_TRUE(editor->GetWorkingDescriptor()->GetFont());
    EXPECT_FLOAT_EQ(editor->GetWorkingDescriptor()->GetFont()->size, 23.0f);
    ASSERT_TRUE(shown->GetFontReference());
    EXPECT_FLOAT_EQ(shown->GetFontReference()->GetSize(), 23.0f);
    EXPECT_TRUE(editor->HasUnsavedEdits());
}

TEST_F(ControlEditHostedPagesTest, TheChildrenPageListsTheChildrenAndAnAddReachesTheRunningControl)
{
    auto& children = DesignerTesting::FindDescendant<LControlEditStringPropertyPanel>(*editor, u"panelViewChildren");
    ASSERT_EQ(children.GetRole(), LControlEditStringPropertyPanel::kChildren);
    ASSERT_EQ(children.GetList()->GetItemCount(), 2);
    // The first argument is the column and the second the row: the names stand in column 1, with a
    // in row 0 and b in row 1.
    EXPECT_EQ(Narrow(children.GetList()->GetItemText(1, 0)), "a");
    EXPECT_EQ(Narrow(children.GetList()->GetItemText(1, 1)), "b");

    ScriptedModalDriver driver(environment);
    // The step does what a person does in the dialog: picks a class, types a name, picks one of
    // the skins and presses OK. Each choice is checked, so a failure names the step that was
    // refused and not just the missing child.
    driver.Queue([](LDialog& dialog) {
        auto* add = dynamic_cast<LAddEditControlDlg*>(&dialog);
        ASSERT_NE(add, nullptr);
        EXPECT_TRUE(DesignerTesting::TypeIntoCombo(*add->GetClassBox(), "Framework.Button"));
        add->GetNameBox()->SetText(u"added");
        EXPECT_EQ(add->SelectSkin(u"Designer.Button"), 0);
        EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonOK"));
    });
    DesignerTesting::ClickButton(*children.GetAddButton());
    EXPECT_EQ(driver.GetPendingSteps(), 0u);
    ASSERT_EQ(editor->GetWorkingDescriptor()->GetSubControlCount(), 3u);
    EXPECT_EQ(editor->GetChildNames().GetCount(), 3u);
    EXPECT_TRUE(shown->GetChild(u"added")) << "the running control made the new child";
    // The page is looked up again, because the add makes the editor fill its pages anew. The
    // reference taken at the start is not relied on after that.
    auto& reloaded = DesignerTesting::FindDescendant<LControlEditStringPropertyPanel>(*editor, u"panelViewChildren");
    EXPECT_EQ(reloaded.GetList()->GetItemCount(), 3);
    EXPECT_EQ(Title(*editor).rfind("(*", 0), 0u) << "an added child is an unsaved edit";
}

// A control skin stored in a file of its own ("AppSkins/Framework.Panel/Shared.Box.skn") that the
// two skins Dark and Light, each in a document of its own, both use: each document holds a copy.
class ControlEditSharedSkinTest : public ControlEditCommandsTest {
protected:
    void SetUp() override
    {
        ControlEditCommandsTest::SetUp();
        // The layout is one JSON object, 120 wide and 60 high, that is pasted into both skin
        // documents below. The position and size of the box thus belong to each document, while
        // everything else about it is in the shared file.
        const std::string layout = R"({"clip": true, "zOrder": 0, "lOrder": 0, "tabStop": 0, "visible": true,
            "xPlacement": {"position": {"anchor": 0.0, "docked": false, "reference": "parent", "relOffset": 0.0, "absOffset": 0},
              "size": {"reference": "self", "relOffset": 0.0, "absOffset": 120},
              "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
              "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}},
            "yPlacement": {"position": {"anchor": 0.0, "docked": false, "reference": "parent", "relOffset": 0.0, "absOffset": 0},
              "size": {"reference": "self", "relOffset": 0.0, "absOffset": 60},
              "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0},
              "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 0}}})";
        Write("AppSkins/Application.dsc", R"({"version": 1, "name": "Shared", "locales": [9],
            "skins": [{"name": "Dark"}, {"name": "Light"}]})");
        for (const char* skin : {"Dark", "Light"})
            Write(std::string("AppSkins/") + skin + ".appskin",
                  R"({"version": 1, "subControls": [{"name": "box", "class": "Framework.Panel", "skin": "Shared.Box",
                  "storage": "external", "layout": )" + layout + "}]}");
        // The file gives the skin a look and an empty list of sub-controls. A child found later,
        // in the file or in a document's box, has therefore been added by the test.
        Write("AppSkins/Framework.Panel/Shared.Box.skn", R"({"version": 1,
            "colorizers": [{"name": "SharedInk", "color": "#112233FF", "type": "solid"}],
            "parts": [{"name": "Shared.Fill", "width": 4, "height": 4, "resize": "tile", "colorizer": "SharedInk"}],
            "looks": [{"name": "Shared.Look", "clientPart": {"name": "Shared.Fill", "offsetLeft": 0, "offsetTop": 0,
              "offsetRight": 0, "offsetBottom": 0}}],
            "lookList": ["Shared.Look"], "subControls": []})");
        SkinUtils::SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
        RCPtr<LApplicationDescriptor> read;
        ControlSkinMap controlSkins;
        std::string reason;
        ASSERT_EQ(ReadApplicationDescriptorJson(read, controlSkins, WideString(folder.WindowsPath().c_str()),
                                                u"Application.dsc", &reason),
                  S_OK)
            << reason;
        RCPtrArray<LAppSkin> skins;
        // Only the two skins of the documents above are to be kept. The framework's own skin is
        // left out by name, and the count below makes sure that exactly Dark and Light remain.
        for (uint32_t i = 0; i < read->GetSkins().GetCount(); ++i)
            if (!(read->GetSkins().GetAt(i)->GetName().name == WideString(u"Framework.Skinning")))
                skins.Add(read->GetSkins().GetAt(i));
        ASSERT_EQ(skins.GetCount(), 2u);
        // The designer's skin goes last, so that Dark stays at index 0 and Light at 1, which Box
        // relies on. It is needed in this descriptor because the add dialog is asked for one of
        // its button skins.
        skins.Add(environment.designerSkin);
        auto store = std::make_unique<JsonSkinStorageBackend>();
        store->SetFolder(WideString(folder.WindowsPath().c_str()));
        saving = LControlFactory::Create(u"", nullptr, std::move(store));
        for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
            saving->RegisterControlClass(registration.name, registration.creator);
        saving->InstallLoadedDescriptor(LApplicationDescriptor::Create(u"Shared", skins), LControlFactory::kJsonStore,
                                        LStringTable::kEnglish);
        saving->SetCurrentSkinIndex(0);
        saving->SetConfiguredPath(WideString(folder.WindowsPath().c_str()));
        // From here on the application works with the factory that saves into the folder, so that
        // an edit made in an editor is committed to the two documents read above.
        environment.app->SetControlFactory(saving);
    }
    void TearDown() override
    {
        // The base closes the editors while the saving factory is still the current one, since
        // they work on its descriptor. Only then is the environment's factory put back and this
        // one released.
        ControlEditCommandsTest::TearDown();
        environment.app->SetControlFactory(environment.factory);
        saving = nullptr;
    }
    void Write(const std::string& path, const std::string& text) const
    {
        const std::filesystem::path file = std::filesystem::path(folder.Path()) / path;
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary and is closed at the end of the statement, so the whole text
        // is on disk before anything reads it.
        std::ofstream(file) << text;
    }
    // The box of a skin, as the program holds it.
    RCPtr<LControlDescriptor> Box(uint32_t skin) const
    {
        // Looked up at each call and not kept, since an update may put another descriptor in its
        // place. The only control of each document is the box, hence index 0.
        return saving->GetApplicationDescriptor()->GetSkins().GetAt(skin)->GetControls().GetAt(0);
    }
    // The names of the children the control skin's file gives it.
    std::vector<std::string> ChildrenInTheFile() const
    {
        std::ifstream in(std::filesystem::path(folder.Path()) / "AppSkins/Framework.Panel/Shared.Box.skn");
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::string> names;
        // The key with its opening quote is 9 characters, so for an entry naming "added" the name
        // starts at the hit plus 9 and runs to the next quote. The search expects the one space
        // after the colon that the writer puts there.
        for (size_t at = text.find("\"name\": \""); at != std::string::npos; at = text.find("\"name\": \"", at + 1)) {
            const size_t start = at + 9;
            const std::string name = text.substr(start, text.find('"', start) - start);
            // Colorizers, parts and looks have names as well, so only the name the test gives its
            // child is kept. An empty result therefore means no more than that this child is
            // missing; the test finds it in the file once before it trusts an empty result.
            if (name == "added")
                names.push_back(name);
        }
        return names;
    }

    Platform::Testing::TempFolder folder;
    RCPtr<LControlFactory> saving;
};

// An edit of the control skin through the editor of either document's control (a child added on
// its children page) is kept: both documents' copies take it, so that the one file written for
// them holds it, and the other document shows it too. An edit through the second document used
// to be left out of the file without a word, the first document's copy being written.
TEST_F(ControlEditSharedSkinTest, AnEditThroughEitherDocumentReachesTheFileBothUse)
{
    // Each round adds the child, checks it everywhere and takes it out again, so the second begins
    // with the same empty skin as the first. Starting with Light puts the document that comes
    // second in the list to the test first.
    for (const uint32_t through : {1u, 0u}) {
        SCOPED_TRACE(through == 0 ? "through Dark" : "through Light");
        StringArray path;
        path.Add(saving->GetApplicationDescriptor()->GetSkins().GetAt(through)->GetName().GetDisplayText());
        const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditor(Box(through), path);
        ASSERT_TRUE(editor);
        auto& children = DesignerTesting::FindDescendant<LControlEditStringPropertyPanel>(*editor, u"panelViewChildren");
        ScriptedModalDriver driver(environment);
        driver.Queue([](LDialog& dialog) {
            auto* add = dynamic_cast<LAddEditControlDlg*>(&dialog);
            ASSERT_NE(add, nullptr);
            EXPECT_TRUE(DesignerTesting::TypeIntoCombo(*add->GetClassBox(), "Framework.Button"));
            add->GetNameBox()->SetText(u"added");
            EXPECT_EQ(add->SelectSkin(u"Designer.Button"), 0);
            EXPECT_TRUE(ScriptedModalDriver::PressButton(dialog, u"buttonOK"));
        });
        DesignerTesting::ClickButton(*children.GetAddButton());
        ASSERT_EQ(driver.GetPendingSteps(), 0u);
        // The editor was opened on one document's box. The other is looked at only after the idle
        // pass, when everything the edit posted has been handled.
        environment.RunIdle();
        for (const uint32_t skin : {0u, 1u}) {
            const RCPtr<LControlDescriptor> box = Box(skin);
            EXPECT_EQ(box->GetSubControlCount(), 1u) << "skin " << skin;
            // The count above only records a failure and goes on, so it is asked again here before
            // the first child is touched.
            if (box->GetSubControlCount() == 1)
                EXPECT_EQ(Narrow(box->GetSubControl(0)->GetName()), "added") << "skin " << skin;
        }
        std::string problem;
        ASSERT_GE(saving->SaveApplicationDescriptor(saving->GetApplicationDescriptor(), &problem), 0) << problem;
        // Exactly one entry is expected. Both copies are written to one file, and the child must
        // be in it once: neither lost through the copy that was not edited nor doubled by writing
        // both.
        EXPECT_EQ(ChildrenInTheFile(), std::vector<std::string>{"added"});
        // Both documents still name the file (the edited copy used to move into its document).
        for (const char* document : {"AppSkins/Dark.appskin", "AppSkins/Light.appskin"}) {
            std::ifstream in(std::filesystem::path(folder.Path()) / document);
            const JsonFormat::Json read = JsonFormat::Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
            // A missing key gives an empty string and so a failed comparison, where plain access
            // would throw. Had the skin moved into the document, the next edit through one
            // document would no longer reach the other.
            EXPECT_EQ(read.at("subControls").at(0).value("storage", ""), "external") << document;
        }
        // Read again, both documents' boxes have the child.
        RCPtr<LApplicationDescriptor> again;
        ControlSkinMap controlSkins;
        ASSERT_EQ(ReadApplicationDescriptorJson(again, controlSkins, WideString(folder.WindowsPath().c_str()),
                                                u"Application.dsc", &problem),
                  S_OK)
            << problem;
        for (const uint32_t skin : {0u, 1u})
            EXPECT_EQ(again->GetSkins().GetAt(skin)->GetControls().GetAt(0)->GetSubControlCount(), 1u) << skin;

        // Taken out again through the same editor: the file loses it.
        auto& page = DesignerTesting::FindDescendant<LControlEditStringPropertyPanel>(*editor, u"panelViewChildren");
        page.GetList()->SelectRange(0, -1, true);
        // The answer for the confirmation is queued before the button is pressed. The check
        // further down that no answer is left over shows that the removal did ask.
        environment.AnswerNextMessageBox(6);
        DesignerTesting::ClickButton(*page.GetRemoveButton());
        environment.RunIdle();
        EXPECT_EQ(Box(0)->GetSubControlCount(), 0u);
        EXPECT_EQ(Box(1)->GetSubControlCount(), 0u);
        ASSERT_GE(saving->SaveApplicationDescriptor(saving->GetApplicationDescriptor(), &problem), 0) << problem;
        // This counts for something because the same search found the child in the same file
        // earlier in the round.
        EXPECT_TRUE(ChildrenInTheFile().empty());
        EXPECT_EQ(environment.system.GetQueuedMessageBoxAnswers(), 0u) << "the removal asked";
        EXPECT_TRUE(LControlEditDlg::CloseAllEditors()) << "nothing left to ask about";
        environment.RunIdle();
    }
}

// Showing an index changes nothing; the override page's text record copied to every look
// changes their text overrides and nothing else.
TEST_F(ControlEditSkinCommandsTest, TheOverridePagesTextGoesToEveryLooksTextOverrideOnly)
{
    auto& index = DesignerTesting::FindDescendant<LComboBox>(*editor, u"comboBoxSelectedLook");
    // The pooled look of index 0 is remembered before anything is touched, so that the last checks
    // can show it was neither changed for another nor rebuilt by the copying.
    const RCPtr<LLookDescriptorBase> firstLook = WorkingSkin()->GetLookList()->GetAt(0)->GetLook();
    index.SetSelectedIndex(1);
    ASSERT_EQ(WorkingSkin()->GetLookList()->GetCount(), 2u);
    EXPECT_EQ(Narrow(WorkingSkin()->GetLookList()->GetAt(1)->GetLook()->GetName()), "BlueLook1");
    ASSERT_TRUE(WorkingSkin()->GetLookList()->GetAt(1)->GetClientPartOverride())
        << "showing an entry keeps its overrides";
    EXPECT_FALSE(editor->HasUnsavedEdits());

    auto& overrides = DesignerTesting::FindDescendant<LLookEditPanel>(*editor, u"overrideLook");
    // The first button gives the entry a text override at all, the second changes a value in it.
    // That makes a record different from the shared one for no text, so the copy below has
    // something of its own to carry.
    DesignerTesting::FindDescendant<LButton>(overrides, u"buttonOverrideTextDescriptor").SetOn(true);
    DesignerTesting::FindDescendant<LButton>(overrides, u"buttonIsEnabled").SetOn(true);
    const RCPtr<LLookDescriptor> edited = WorkingSkin()->GetLookList()->GetAt(1);
    ASSERT_TRUE(edited->GetTextOverride());
    ASSERT_NE(edited->GetTextOverride().Get(), LLookTextDescriptor::GetNoText());
    EXPECT_TRUE(edited->GetClientPartOverride()) << "the client override kept through the edit";
    // Before the copying only the selected index has the text. This makes the later check on index
    // 0 a proof of the copy and not of the edit.
    EXPECT_FALSE(WorkingSkin()->GetLookList()->GetAt(0)->GetTextOverride());

    DesignerTesting::ClickButton(DesignerTesting::FindDescendant<LButton>(overrides, u"buttonCopyToAllOtherLooks"));
    const RCPtr<LLookDescriptorList> looks = WorkingSkin()->GetLookList();
    ASSERT_EQ(looks->GetCount(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(looks->GetAt(i)->GetTextOverride());
        // Values are compared here and not pointers, as each entry may hold a record of its own
        // with the same content.
        EXPECT_TRUE(looks->GetAt(i)->GetTextOverride()->HasSameValues(edited->GetTextOverride().Get()));
    }
    EXPECT_EQ(looks->GetAt(0)->GetLook().Get(), firstLook.Get()) << "the pooled look stays";
    // The copy takes the text and nothing else along: index 0 must not receive the client part
    // override of index 1, and index 1 must not lose it.
    EXPECT_FALSE(looks->GetAt(0)->GetClientPartOverride());
    EXPECT_TRUE(looks->GetAt(1)->GetClientPartOverride());
}

} // namespace
} // namespace HY::ControlEditCommandsTesting
