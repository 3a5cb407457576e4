// The designer's generated outputs in export order: the control-classes file, the registration
// source and the class skeletons, all below the configured skin folder. Without a skin folder
// a message box says so and nothing is written.
#pragma once

#include "Platform/Base/BaseTypes.h"

namespace HY {

inline constexpr const char16_t* kNoSkinFolderText =
    u"No skin folder is configured, so nothing was exported. Start the program with "
    u"-skin_folder:PATH or set ZQ5100_SKIN_FOLDER.";
inline constexpr const char16_t* kExportCaption = u"Export";

// Over the application's loaded descriptor and its framework class list. E_FAIL (after the
// message box) without a skin folder, or when the control-classes file cannot be written;
// the later outputs' failures are reported by them and do not stop the export.
HRESULT WriteDesignerExports();

} // namespace HY
