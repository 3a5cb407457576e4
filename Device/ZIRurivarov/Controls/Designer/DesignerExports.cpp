/*
 * Runs the designer's export and gathers everything it could not write. WriteDesignerExports
 * writes the control-classes file first, then what is made from it, while a ShortfallCollector
 * turns each report into a line of the caller's shortfall. FindExportFolderRefusal is a separate
 * check that writes nothing; WriteDesignerExports does not run it, so a caller asks it beforehand.
 */
#include "Device/ZIRurivarov/Controls/Designer/DesignerExports.h"

#include <iostream>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"
#include "Device/ZIRurivarov/Controls/Designer/SkeletonSources.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Files/OwnedPaths.h"

namespace HY {

namespace {

// Every report the generators make while it lives is also one line of the export's shortfall.
class ShortfallCollector {
public:
    // The sink keeps references to this object and to the shortfall, so both must stay in place
    // while it is installed. Reports are still passed on to the earlier sink, or to standard error
    // when there was none.
    explicit ShortfallCollector(ExportShortfall& shortfall)
    {
        previous_ = SkinUtils::SetExportReportSink([this, &shortfall](const std::string& text) {
            shortfall.notWritten.push_back(text);
            if (previous_)
                previous_(text);
            else
                std::cerr << "Designer export: " << text << '\n';
        });
    }
    ~ShortfallCollector() { SkinUtils::SetExportReportSink(std::move(previous_)); }
    // The installed sink points at this very object, and a copy's destructor would set the sink a
    // second time.
    ShortfallCollector(const ShortfallCollector&) = delete;
    ShortfallCollector& operator=(const ShortfallCollector&) = delete;

private:
    SkinUtils::ExportReportSink previous_;
};

} // namespace

HRESULT WriteDesignerExports(ExportShortfall& shortfall)
{
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (!SkinUtils::HasConfiguredPath()) {
        if (app)
            app->MessageBox(WideString(kNoSkinFolderText), WideString(kExportCaption), 0x10);
        return E_FAIL;
    }
    // The caller's shortfall may already hold lines, so only growth counts: two on entry and three
    // at the end give S_FALSE, two and two give S_OK.
    const size_t before = shortfall.notWritten.size();
    {
        ShortfallCollector collector(shortfall);
        if (SkinUtils::WriteControlClasses() < 0) {
            // Made from an old or unreadable file, they would drop or misname classes.
            SkinUtils::ReportExportProblem(
                SkinUtils::DisplayPath(SkinUtils::GetGeneratedCodeFolder(), SkinUtils::kControlClassRegistrationsFileName) +
                ", " + SkinUtils::DisplayPath(SkinUtils::GetGeneratedCodeFolder(), SkinUtils::kAppControlsHeaderName) +
                " and the class skeletons were not written: they are made from " +
                SkinUtils::DisplayPath(SkinUtils::GetAppSkinsFolder(), SkinUtils::kControlClassesFileName) +
                ", which was not written");
        } else {
            // No result is taken from these calls; what they fail to write counts only through the
            // reports the collector receives.
            SkinUtils::WriteControlClassRegistrations();
            if (app && app->GetControlFactory() && app->GetControlFactory()->GetApplicationDescriptor())
                SkinUtils::GenerateSkeletonSources(*app->GetControlFactory()->GetApplicationDescriptor(),
                                                   app->frameworkClassNames);
        }
    }
    return shortfall.notWritten.size() == before ? S_OK : S_FALSE;
}

std::optional<std::string> FindExportFolderRefusal()
{
    if (!SkinUtils::HasConfiguredPath())
        return std::nullopt;
    // Each is checked from the root down, so the skin folder and every folder above are too.
    const WideString folders[] = {SkinUtils::GetConfiguredPath(), SkinUtils::GetAppSkinsFolder(),
                                  SkinUtils::GetAppSkinsFolder() + WideString(u"/SkeletonSources"),
                                  SkinUtils::GetGeneratedCodeFolder(), SkinUtils::GetImagesFolder(),
                                  SkinUtils::GetSharedSkinsFolder()};
    const std::string skinFolder = SkinUtils::DisplayPath(SkinUtils::GetConfiguredPath(), WideString());
    // The first folder with a finding ends the search, so the list's order decides which reason is
    // given, and the configured folder comes first.
    for (const WideString& folder : folders) {
        const std::optional<std::string> why = Platform::FindFolderOpenToOthers(SkinUtils::DisplayPath(folder, WideString()));
        if (why)
            return "Nothing was exported: " + *why + ", and so another user could change what the export writes into " +
                   "the skin folder " + skinFolder + ".";
    }
    return std::nullopt;
}

} // namespace HY
