/*
 * Wraps a Platform::FileSetReplacement in a begin and commit pair for an export. Begin fills set_
 * only when staging has started, and Commit and Unfinished take an empty set_ to mean that nothing
 * waits, so a caller can run the same sequence with or without staging.
 */
#include "Device/ZIRurivarov/Controls/Designer/StagedExport.h"

#include <iostream>
#include <optional>

#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"
#include "Platform/Files/FileSetReplacement.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

// Defined here because destroying the unique_ptr needs the complete FileSetReplacement, which the
// header only declares.
StagedExport::StagedExport() = default;

StagedExport::~StagedExport() = default;

bool StagedExport::Begin(std::string& refusal)
{
    refusal.clear();
    const WideString configured = SkinUtils::GetConfiguredPath();
    if (configured.IsEmpty())
        return true;
    const std::optional<std::string> folder =
        Platform::Win32::ToLinuxPath(std::u16string_view(configured.GetBuffer(), configured.GetLength()));
    if (!folder)
        return true; // the writers name the folder and why
    auto set = std::make_unique<Platform::FileSetReplacement>();
    std::string why;
    const Platform::FileSetReplacement::Began began = set->Begin(*folder, why);
    // Printed before the outcome is looked at, so the notes of a busy or unreachable folder appear
    // too.
    for (const std::string& note : set->Notes())
        std::cerr << "Designer export: " << note << "\n";
    switch (began) {
    case Platform::FileSetReplacement::Began::Yes:
        set_ = std::move(set);
        return true;
    case Platform::FileSetReplacement::Began::Busy:
        refusal = "Nothing was exported: the skin folder " + set->FolderPath() + " is being exported by another designer" +
                  (set->Holder().empty() ? std::string() : " (process " + set->Holder() + ")") + ".";
        return false;
    // set_ is left as it was, so the export goes on without staging.
    case Platform::FileSetReplacement::Began::Unreachable:
        break;
    }
    return true;
}

bool StagedExport::Commit(std::string& why)
{
    why.clear();
    if (!set_)
        return true;
    return set_->Commit(why);
}

bool StagedExport::Unfinished() const { return set_ && set_->Unfinished(); }

} // namespace HY
