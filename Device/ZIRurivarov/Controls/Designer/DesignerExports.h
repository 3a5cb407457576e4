// The designer's generated outputs in export order: the control-classes file, the registration
// source and the class skeletons, all below the configured skin folder. Without a skin folder
// a message box says so and nothing is written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Base/BaseTypes.h"

namespace HY {

inline constexpr const char16_t* kNoSkinFolderText =
    u"No skin folder is configured, so nothing was exported. Start the program with "
    u"-skin_folder:PATH or set ZQ5100_SKIN_FOLDER.";
inline constexpr const char16_t* kExportCaption = u"Export";

// What an export left undone: one sentence for each file it did not write, and for each class
// or child it could not generate, with the reason. Empty when everything was written (or already
// held its text).
struct ExportShortfall {
    std::vector<std::string> notWritten;
    bool IsEmpty() const { return notWritten.empty(); }
};

// Over the application's loaded descriptor and its framework class list. E_FAIL (after the
// message box) without a skin folder; else S_OK when everything was written, S_FALSE with what
// was not in shortfall (also said on standard error). The registration source and the skeletons
// are made from the control-classes file: when that cannot be read or written, they are left as
// they are, and said so.
HRESULT WriteDesignerExports(ExportShortfall& shortfall);

// Why an export must write nothing at all: another user could change the skin folder or a
// folder the export writes into (its skin documents', images', generated code's or skeletons'
// folder), so that what they put there would take the files elsewhere. Nothing when no other
// user could, or without a skin folder.
std::optional<std::string> FindExportFolderRefusal();

} // namespace HY
