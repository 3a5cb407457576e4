// Paths in a skin folder: the folders of the tree below the configured skin root, the files of
// single shared components (looks, non-client lists, parts, images) looked up by name, the
// candidate folders of a control skin stored by itself, and the one checked way to turn a name
// taken from a skin document into a path. An empty skin root means that there is no skin
// folder: every folder and file answer is then empty and the file system is not asked.
#pragma once

#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Platform/Base/BaseTypes.h"

namespace HY::SkinUtils {

// The configured skin root, empty until set; nothing in the shipped program sets it, the
// designer and tests do. Safe from any thread.
WideString GetConfiguredPath();
bool HasConfiguredPath();
// Answers the root it replaces.
WideString SetConfiguredPath(const WideString& root);

// root + "/" + the folder's name (SkinFolderNames.h); empty without a root. Nothing is
// normalised and nothing is created.
WideString GetImagesFolder();
WideString GetAppSkinsFolder();
WideString GetGeneratedCodeFolder();
WideString GetSharedImagesFolder();
WideString GetSharedLooksFolder();
WideString GetSharedNonClientListsFolder();
WideString GetSharedPartsFolder();
WideString GetSharedSkinsFolder();

// The existing file (not a folder) of the named component in its shared folder, else empty;
// empty without asking the file system when there is no root or the name is refused
// (IsPlainFileName).
WideString GetLookFilePath(const WideString& name);
WideString GetNonClientListFilePath(const WideString& name);
WideString GetPartFilePath(const WideString& name);
// An image file name (extension included): the images folder's file first, then the shared
// images folder's, else empty; likewise guarded.
WideString GetImageFilePath(const WideString& fileName);

// The existing folders named after the control class, in the application skins folder and
// then in the shared skins folder; answers their count (0 without a root or for a refused
// class name).
uint32_t GetSkinFileCandidateFolders(const WideString& className, StringArray& folders);
// Chooses the file of the skin that fits the suffixes best among the candidate folders;
// ChooseBestSkinFile (SkinFileVariants.h) unless a test installs another.
using SkinFileChooser = WideString (*)(const WideString& skinName, const StringArray& suffixes,
                                       const StringArray& folders);
// Answers the chooser it replaces; null removes it.
SkinFileChooser SetSkinFileChooser(SkinFileChooser chooser);
// The chooser's path for the candidate folders of the class; empty when there are none or no
// chooser is installed.
WideString FindSkinFileCandidates(const WideString& className, const WideString& skinName,
                                  const StringArray& suffixes);

// Whether a name read from a document may become one component of a path: not empty, no
// "/", "\" or ":" (no folders, drives, streams or resource marker), no control characters,
// and not made of dots and blanks alone (".." and the forms Windows trims to it).
bool IsPlainFileName(const WideString& name);
// The path of name + extension in folder: "::" + name + extension for the folder "::" (the
// program's resources), else folder + "/" + name + extension. E_INVALIDARG for a refused name,
// E_FAIL for an empty folder (no skin folder); the path is emptied on failure.
HRESULT ComposePath(const WideString& folder, const WideString& name, const WideString& extension,
                    WideString& path);
// Reads the named document of folder whole, through ComposePath: from the resource of type
// "HYJSON" for the folder "::" ("::Application.dsc" is APPLICATION_DSC), else from the file.
// ComposePath's failures, or E_FAIL when nothing can be read; bytes change only on success.
HRESULT ReadDocument(const WideString& folder, const WideString& fileName, std::vector<char>& bytes);

// The file-system questions the functions above ask. The default asks HY::File; tests install
// their own to see what is asked.
struct FileQueries {
    bool (*isFile)(const WideString& path);
    bool (*isDirectory)(const WideString& path);
};
class FileQueriesScope {
public:
    explicit FileQueriesScope(const FileQueries& queries);
    ~FileQueriesScope();
    FileQueriesScope(const FileQueriesScope&) = delete;
    FileQueriesScope& operator=(const FileQueriesScope&) = delete;

private:
    const FileQueries* previous_;
};

} // namespace HY::SkinUtils
