// One edit of the control editor, end to end, on the panel's own descriptor: the pages written into
// the working copy, the copy applied to the running control and committed to the application's
// descriptors, the window invalidated, then the idle pass in which the other open editors (0, 1
// or 4 of them) reload and the window lays out and paints. Goal: within one 33 ms frame with four
// editors open. Baseline: the running control re-applying its own descriptor, laying out and
// painting, which any reskin costs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Benchmarks/Common/AlternatingBaseline.h"
#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/AppSkin.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"

namespace HY {
namespace {

// The running control at a path of child names below the root control.
RCPtr<LControl> At(const RCPtr<LControl>& root, std::initializer_list<const char16_t*> path)
{
    RCPtr<LControl> at = root;
    for (const char16_t* name : path)
        at = at ? at->GetChild(name) : nullptr;
    return at;
}

void BM_ControlEditorUpdateRoundTrip(benchmark::State& state)
{
    const int others = static_cast<int>(state.range(0));
    DesignerTesting::DesignerEnvironment environment;
    DesignerPages::InstallDesignerClasses();
    // The panel's skin as the program loads it, with the designer's beside it.
    RCPtr<LControlFactory> factory = LControlFactory::Create(u"::", std::make_unique<XmlSkinStorageBackend>(u"ZQ5100"),
                                                             std::make_unique<JsonSkinStorageBackend>());
    if (factory->LoadSkinsAndStringTables(u"::", LStringTable::kEnglish) < 0 || !factory->GetCurrentSkin()) {
        state.SkipWithError("the panel's skin did not load");
        return;
    }
    for (const FrameworkClassRegistration& registration : GetFrameworkClassTable())
        factory->RegisterControlClass(registration.name, registration.creator);
    for (const LApplication::PanelClass& panelClass : LApplication::GetPanelClasses())
        factory->RegisterControlClass(panelClass.name, panelClass.creator);
    factory->GetApplicationDescriptor()->GetSkins().Add(environment.designerSkin);
    environment.app->SetControlFactory(factory);
    const RCPtr<LControlDescriptor> main = factory->GetCurrentSkin()->GetControls()[0];
    RCPtr<LRootWindow> window;
    LFrameworkApp::RootWindowFlags flags;
    if (environment.app->CreateRootWindow(window, main, flags) < 0 || !window) {
        state.SkipWithError("the panel's window was not made");
        return;
    }
    const RCPtr<LControl> root = window->GetRootControl();
    const RCPtr<LControl> edited = At(root, {u"viewDevice", u"labelVersion"});
    const std::vector<RCPtr<LControl>> otherControls = {
        At(root, {u"viewDevice"}), At(root, {u"viewDevice", u"labelProductName"}),
        At(root, {u"viewDevice", u"buttonSupport"}), At(root, {u"viewDevice", u"labelAttachedState"})};
    const RCPtr<LControlEditDlg> editor = LControlEditDlg::OpenEditorForControl(edited);
    if (!edited || !editor) {
        state.SkipWithError("no editor for the version label");
        return;
    }
    for (int i = 0; i < others; ++i) {
        if (!otherControls[static_cast<size_t>(i)] || !LControlEditDlg::OpenEditorForControl(otherControls[static_cast<size_t>(i)])) {
            state.SkipWithError("another editor was not made");
            return;
        }
    }
    environment.RunIdle();
    const RCPtr<LControlDescriptor> own = edited->GetDescriptor();
    BenchCommon::Against(
        state,
        [&] {
            editor->RequestUpdate(false);
            environment.RunIdle();
        },
        [&] {
            edited->ApplyDescriptor(own);
            window->InvalidateAll();
            environment.RunIdle();
        },
        1);
    for (int i = 0; i < 8; ++i)
        environment.AnswerNextMessageBox(7);
    LControlEditDlg::CloseAllEditors();
    environment.RunIdle();
    window->SetRootControl(nullptr);
    environment.app->SetControlFactory(environment.factory);
}
BENCHMARK(BM_ControlEditorUpdateRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("others")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace HY
