// How the JSON descriptor reader reaches the files of a skin folder: the checked composition
// of a path from a name that a document supplies, the existence test, the whole-document read
// and the file of a control skin stored by itself. The reader asks nothing of the file system
// but through these.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY::SkinDocumentFiles {

// "::" + name + extension for the folder "::" (the program's resources), else folder + "/" +
// name + extension. A name with "/", "\" or ":", a control character, or made of dots and
// blanks alone is refused (E_INVALIDARG), so that no document can reach outside its folder;
// an empty folder gives E_FAIL. The path is emptied on failure.
HRESULT ComposePath(const WideString& folder, const WideString& name, const WideString& extension,
                    WideString& path);
// An existing file that is not a folder.
bool IsFile(const WideString& path);
// The whole content of a "::" resource of type "HYJSON" or of a file; E_FAIL, bytes as they
// were, when nothing can be read.
HRESULT ReadDocument(const WideString& path, std::vector<char>& bytes);

// The file of the control skin (class, skin, suffixes) stored by itself, empty when there is
// none. The finder is installed by whoever knows the skin folder's layout of control skins.
using ControlSkinFileFinder = WideString (*)(const WideString& className, const WideString& skinName,
                                             const StringArray& suffixes);
// Answers the finder it replaces; null removes it.
ControlSkinFileFinder SetControlSkinFileFinder(ControlSkinFileFinder finder);
WideString FindControlSkinFile(const WideString& className, const WideString& skinName, const StringArray& suffixes);

} // namespace HY::SkinDocumentFiles
