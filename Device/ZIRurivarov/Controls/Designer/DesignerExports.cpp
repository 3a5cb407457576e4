#include "Device/ZIRurivarov/Controls/Designer/DesignerExports.h"

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"
#include "Device/ZIRurivarov/Controls/Designer/SkeletonSources.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"

namespace HY {

HRESULT WriteDesignerExports()
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (!SkinUtils::HasConfiguredPath()) {
        if (app)
            app->MessageBox(WideString(kNoSkinFolderText), WideString(kExportCaption), 0x10);
        return E_FAIL;
    }
    const HRESULT classes = SkinUtils::WriteControlClasses();
    if (classes < 0) {
        SkinUtils::ReportExportProblem("\"Application.classes\" could not be written");
        return classes;
    }
    if (SkinUtils::WriteControlClassRegistrations() < 0)
        SkinUtils::ReportExportProblem("\"ControlClassRegistrations.h\" could not be written");
    if (app && app->GetControlFactory() && app->GetControlFactory()->GetApplicationDescriptor() &&
        SkinUtils::GenerateSkeletonSources(*app->GetControlFactory()->GetApplicationDescriptor(),
                                           app->frameworkClassNames) < 0)
        SkinUtils::ReportExportProblem("the class skeletons could not be written");
    return S_OK;
}

} // namespace HY
