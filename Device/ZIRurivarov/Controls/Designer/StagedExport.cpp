#include "Device/ZIRurivarov/Controls/Designer/StagedExport.h"

#include <iostream>
#include <optional>

#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Base/Utf.h"
#include "Platform/Files/FolderReplacement.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

StagedExport::StagedExport(LControlFactory* factory) : factory_(factory)
{
    configured_ = SkinUtils::GetConfiguredPath();
    if (factory_ != nullptr)
        factoryConfigured_ = factory_->GetConfiguredPath();
    if (configured_.IsEmpty())
        return;
    const std::optional<std::string> folder =
        Platform::Win32::ToLinuxPath(std::u16string_view(configured_.GetBuffer(), configured_.GetLength()));
    if (!folder)
        return; // the writers name the folder and why
    auto replacement = std::make_unique<Platform::FolderReplacement>();
    std::string why;
    if (!replacement->Begin(*folder, why)) {
        std::cerr << "Designer export: written into the skin folder " << *folder
                  << " in place, not whole at once: " << why << "\n";
        return;
    }
    replacement_ = std::move(replacement);
    reported_ = std::make_unique<SkinUtils::ReportedFolderScope>(replacement_->StagingPath(), *folder);
    const std::u16string staging = Platform::NameToUtf16(replacement_->StagingPath());
    const WideString staged(staging.c_str(), static_cast<int32_t>(staging.size()));
    SkinUtils::SetConfiguredPath(staged);
    if (factory_ != nullptr)
        factory_->SetConfiguredPath(staged);
}

StagedExport::~StagedExport()
{
    if (replacement_) {
        SkinUtils::SetConfiguredPath(configured_);
        if (factory_ != nullptr)
            factory_->SetConfiguredPath(factoryConfigured_);
    }
}

bool StagedExport::Commit(std::string& why)
{
    why.clear();
    if (!replacement_)
        return true;
    if (replacement_->Commit(why))
        return true;
    why = SkinUtils::AsReported(why);
    return false;
}

} // namespace HY
