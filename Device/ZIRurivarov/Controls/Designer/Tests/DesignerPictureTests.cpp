// What a person sees of the designer's windows at 100 %: the control editor on each of its pages
// and each small dialog of the designer skin, drawn with GDI+ as the program draws them (headless
// window layer) and compared with the reviewed pictures in Tests/References. A mismatch writes the
// actual picture and a diff beside the build; ZQ5100_RECORD_PICTURES=1 writes every picture as
// its new reference, for review.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/EditLookListDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/RenameSkinDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/TabControl.h"
#include "Device/ZIRurivarov/Skin/LookDescriptor.h"
#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Gdiplus/Testing/ReferencePictures.h"
#include "Platform/Ui/Window/WindowMessages.h"

namespace HY::DesignerPictureTesting {
namespace {

using DesignerTesting::DesignerEnvironment;

// A picture and how the window it shows is made: the root window, shown.
struct PictureCase {
    const char* name;
    std::function<RCPtr<LRootWindow>(DesignerEnvironment&)> open;
};

// gtest names the case by its picture.
void PrintTo(const PictureCase& picture, std::ostream* out)
{
    *out << picture.name;
}

RCPtr<LRootWindow> ControlEditorOn(DesignerEnvironment& environment, const char16_t* page)
{
    const RCPtr<LControl> main = environment.app->GetRootWindows()[0]->GetRootControl();
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(main);
    if (!editor)
        return nullptr;
    DesignerTesting::FindDescendant<LTabControl>(*editor, u"tabControl").SelectTab(page);
    return RCPtr<LRootWindow>(editor->GetRootWindow());
}

RCPtr<LRootWindow> Shown(const RCPtr<LDialog>& dialog)
{
    if (!dialog || dialog->GetRootWindow() == nullptr)
        return nullptr;
    RCPtr<LRootWindow> window(dialog->GetRootWindow());
    window->GetOSWindow()->Show(Platform::Ui::SW_SHOWNORMAL_COMMAND);
    return window;
}

RCPtr<LRootWindow> Dialog(DesignerEnvironment& environment, const char16_t* name)
{
    return Shown(environment.CreateDesignerDialog(name));
}

const PictureCase kPictures[] = {
    {"designer-control-editor-class", [](DesignerEnvironment& e) { return ControlEditorOn(e, u"class"); }},
    {"designer-control-editor-layout", [](DesignerEnvironment& e) { return ControlEditorOn(e, u"layout"); }},
    {"designer-control-editor-looklist", [](DesignerEnvironment& e) { return ControlEditorOn(e, u"looklist"); }},
    {"designer-dialog-add-edit-skin", [](DesignerEnvironment& e) { return Dialog(e, u"dialogAddEditSkin"); }},
    {"designer-dialog-add-edit-child-control",
     [](DesignerEnvironment& e) { return Dialog(e, u"dialogAddEditChildControl"); }},
    {"designer-dialog-string-table-entry",
     [](DesignerEnvironment& e) { return Dialog(e, u"dialogAddEditStringTableEntry"); }},
    {"designer-dialog-create-param", [](DesignerEnvironment& e) { return Dialog(e, u"dialogAddEditCreateParam"); }},
    {"designer-dialog-rename-skin",
     [](DesignerEnvironment& e) {
         const RCPtr<LDialog> made = e.CreateDesignerDialog(u"dialogRenameSkin");
         if (auto* rename = dynamic_cast<LRenameSkinDlg*>(made.Get())) {
             StringArray names;
             names.Add(u"Designer.Button");
             names.Add(u"Designer.Toggle");
             rename->Setup(u"Visual Part", u"Designer.Button", names);
         }
         return Shown(made);
     }},
    {"designer-dialog-edit-look-list",
     [](DesignerEnvironment& e) {
         const RCPtr<LDialog> made = e.CreateDesignerDialog(u"dialogEditLookList");
         if (auto* looks = dynamic_cast<LEditLookListDlg*>(made.Get())) {
             // Three rows of the designer's own looks and an empty one.
             RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, 4);
             for (const char16_t* name : {u"Designer.Button", u"Designer.Button.Hover", u"", u"Designer.Button.Pressed"}) {
                 const RCPtr<LLookDescriptorBase> look = *name == u'\0' ? nullptr : LLookDescriptorBase::Find(name, true);
                 EXPECT_TRUE(*name == u'\0' || look) << DesignerTesting::ToUtf8(WideString(name));
                 list->Add(look ? LLookDescriptor::Create(look) : RCPtr<LLookDescriptor>());
             }
             looks->SetLookList(list, nullptr);
         }
         return Shown(made);
     }},
};

class DesignerPictureTest : public ::testing::TestWithParam<PictureCase> {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        ASSERT_TRUE(environment.designerSkin);
        // As on the program's X server, which has no window manager: a window is all client area.
        environment.system.SetCaptionFrame({});
    }
    void TearDown() override
    {
        LControlEditDlg::CloseAllEditors();
        for (uint32_t i = environment.app->GetRootWindows().GetCount(); i-- > 1;)
            if (const RCPtr<LRootWindow> root = environment.app->GetRootWindows()[i])
                root->Close();
        Pump();
    }
    // What the window system has queued (the paints among it), then the idle passes. The pages
    // fold their sections in animations on the application's clock: time is the test's own and
    // moves on before each pass, so every animation has ended when the picture is taken, however
    // busy the machine.
    void Pump()
    {
        Platform::Ui::Message message;
        for (int round = 0; round < 2; ++round) {
            while (environment.system.PeekMessage(message, true))
                environment.system.DispatchMessage(message);
            environment.app->GetWindows().Collect();
            clock.Advance(std::chrono::seconds(10));
            environment.RunIdle();
        }
    }

    Platform::VirtualClockScope clock;
    DesignerEnvironment environment{DesignerEnvironment::Drawing::Pixels};
};

TEST_P(DesignerPictureTest, LooksAsReviewed)
{
    const PictureCase& picture = GetParam();
    const RCPtr<LRootWindow> window = picture.open(environment);
    ASSERT_TRUE(window && window->GetOSWindow());
    const WindowHandle handle = window->GetOSWindow()->GetHandle();
    window->GetOSWindow()->InvalidateAll();
    Pump();
    const Platform::Ui::OffscreenDeviceContext* screen = environment.system.GetScreen(handle);
    ASSERT_NE(screen, nullptr) << "the window was painted";
    PictureTesting::ScreenPicture shown{screen->GetWidth(), screen->GetHeight(), screen->GetPixels()};
    for (uint32_t& pixel : shown.pixels)
        pixel &= 0xFFFFFFu;
    PictureTesting::ReferencePictures references(DESIGNER_REFERENCE_FOLDER, DESIGNER_PICTURE_MISMATCHES);
    const PictureTesting::PictureComparison comparison =
        references.Compare(shown, picture.name, PictureTesting::PictureTolerance{40, 12});
    EXPECT_TRUE(comparison.matches) << comparison.report;
}

INSTANTIATE_TEST_SUITE_P(Designer, DesignerPictureTest, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<PictureCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c)
                                 if (*c != '-')
                                     name += *c;
                             return name;
                         });

} // namespace
} // namespace HY::DesignerPictureTesting
