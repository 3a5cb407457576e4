// An export that the skin folder shows whole or not at all: while a StagedExport lives, the skin
// folder that the storage and the generators write into (SkinUtils' configured path and the
// factory's) is a staging folder beside it (Platform::FolderReplacement, a copy of the skin
// folder that costs no file's content), which Commit puts in the skin folder's place in one
// rename; what they report names the skin folder's files, as an export written in place does.
// A designer killed during an export leaves the skin folder as the last whole export left it,
// and the next export removes what the killed one left beside it. Where no staging folder can be
// made (its parent may not be written, a file stands where a folder should, an entry cannot be
// linked), the export is written in place, as before, and standard error says why.
#pragma once

#include <memory>
#include <string>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace Platform {
class FolderReplacement;
}

namespace HY {

class LControlFactory;

namespace SkinUtils {
class ReportedFolderScope;
}

class StagedExport {
public:
    // Over the configured skin folder (nothing without one), and the factory's when given.
    explicit StagedExport(LControlFactory* factory);
    // The configured paths as they were; without a Commit, the staging folder is removed.
    ~StagedExport();
    StagedExport(const StagedExport&) = delete;
    StagedExport& operator=(const StagedExport&) = delete;

    // Whether the export goes into a staging folder (else in place).
    bool IsStaged() const { return replacement_ != nullptr; }
    // Puts what was written in the skin folder's place (true at once for an export in place);
    // false with `why` set when it could not, the skin folder keeping the last whole export.
    bool Commit(std::string& why);

private:
    LControlFactory* factory_;
    WideString configured_, factoryConfigured_;
    std::unique_ptr<Platform::FolderReplacement> replacement_;
    std::unique_ptr<SkinUtils::ReportedFolderScope> reported_;
};

} // namespace HY
