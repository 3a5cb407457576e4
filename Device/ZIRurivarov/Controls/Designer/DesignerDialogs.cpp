/*
 * Opens a named layout of the framework's own skin as a window and hands back its root control as
 * a dialog. The skin comes from the application descriptor held by the control factory, so both
 * must exist first; each missing piece gives an empty result.
 */
#include "Device/ZIRurivarov/Controls/Designer/DesignerDialogs.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"

namespace HY::Designer {

RCPtr<LDialog> CreateDesignerDialog(const WideString& controlName)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app == nullptr || !app->GetControlFactory())
        return nullptr;
    const RCPtr<LApplicationDescriptor>& descriptor = app->GetControlFactory()->GetApplicationDescriptor();
    RCPtr<LAppSkin> skin = descriptor ? descriptor->FindAppSkin(AppSkinName(SkinFolderNames::FrameworkSkinName())) : nullptr;
    if (!skin)
        return nullptr;
    LFrameworkApp::RootWindowFlags flags;
    flags.topLevel = false;
    flags.systemMenu = true;
    flags.minimize = false;
    flags.maximize = false;
    RCPtr<LRootWindow> window;
    if (app->CreateRootWindowForSkin(window, controlName, skin, flags) < 0 || !window)
        return nullptr;
    // The root control decides the outcome: when it is no LDialog, the caller gets nothing to
    // close, so the window just created is closed here.
    RCPtr<LDialog> dialog(dynamic_cast<LDialog*>(window->GetRootControl().Get()));
    if (!dialog)
        window->Close();
    return dialog;
}

} // namespace HY::Designer
