// JsonSkinStorageBackend: the control factory's JSON skin store. It loads the application
// descriptor through the JSON reader (from the program's resources, folder "::", or from a skin
// folder) and keeps the control skins the reader found; it saves the descriptor through the
// JSON writer and then regenerates the string-ID header "GeneratedCode/StringTables.h"; and it
// serves the skin folder's shared components: the names of the look (.lkd), non-client list
// (.ncl) and part (.vpt) files, the image names, and single looks, lists and parts read from
// their files, each cached by name (a file that cannot be read answers null and is not cached;
// a component that reads but cannot be built is cached as null). Looks and lists fetch their
// parts and lists through the same caches, so each exists once per store. Component files and
// images are found below the configured skin root (SkinUtils); images named inside part files
// below the store's folder. UI thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorReader.h"

namespace HY {

// The file names (keepExtension) or the names without extension of the regular files of folder
// whose extension (from the last ".") is exactly extension, in ascending code-unit order.
// Symbolic links and folders are skipped; a folder that does not exist gives none. Failures of
// walking an existing folder raise std::filesystem::filesystem_error.
StringArray ListFilesWithExtension(const WideString& folder, const WideString& extension, bool keepExtension);
// The whole file; raises "failed to read file".
std::vector<char> ReadFileBytes(const WideString& path);
// The C identifier part of a string ID: every character that cannot be in one becomes "_".
std::string MakeStringIdIdentifier(const std::string& id);

class JsonSkinStorageBackend : public ISkinStorageBackend {
public:
    // What a header write did.
    static constexpr HRESULT kHeaderWritten = S_OK;
    static constexpr HRESULT kHeaderUnchanged = S_FALSE;

    void SetFolder(const WideString& folder) { folder_ = folder; }
    const WideString& GetFolder() const { return folder_; }

    // 0 with the descriptor stored, or E_FAIL with it untouched (reason, when given, says why);
    // the control skins, and the skin documents the descriptor names that could not be read,
    // are replaced by the loaded ones either way (none after a failure).
    HRESULT LoadApplicationDescriptor(RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName,
                                      std::string* reason = nullptr);
    // The factory's load at start-up: the store's folder becomes location ("::": the program's
    // resources) and "Application.dsc" is read from it; the factory chooses the language. From
    // a skin folder that lacks the designer's skin "Framework.Skinning" (or cannot give it),
    // the program's own is added. GetLoadProblems tells what the folder lacked or could not give,
    // skin documents named by the descriptor that could not be read included.
    HRESULT LoadApplication(const WideString& location, int32_t languageId,
                            RCPtr<LApplicationDescriptor>& descriptor) override;
    std::vector<std::string> GetLoadProblems() const override { return loadProblems_; }
    const ControlSkinMap& GetControlSkins() const { return controlSkins_; }
    const UnreadSkinDocuments& GetUnreadSkins() const { return unreadSkins_; }

    // Writes the descriptor (JsonDescriptorWriter) below folder, then the string-ID header. The
    // writer's E_FAIL (the header is not touched), else the header's result. problem, when
    // given, receives the save's report (SaveReport::Describe): after a failure what was and was
    // not written and why; after a success the skin documents that could not be read at the
    // load, whose entries were written back and whose files were left as they are, else nothing.
    HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                 std::string* problem) override;
    // The same below the store's folder, as fileName.
    HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& fileName);
    // Saves as "Application.dsc" below the store's folder.
    HRESULT Save(const RCPtr<LApplicationDescriptor>& descriptor);
    // kHeaderWritten, kHeaderUnchanged (the file already held the text; it is not touched), or
    // E_FAIL: no skin root, two IDs that map to one identifier, or the file cannot be written
    // (the old file stays whole); problem, when given, then says why.
    HRESULT WriteStringTablesHeader(const RCPtr<LApplicationDescriptor>& descriptor, std::string* problem = nullptr);
    // The header's text for the descriptor; raises for colliding identifiers.
    static std::string MakeStringTablesHeader(const LApplicationDescriptor& descriptor);

    void GetImageNames(IArray<WideString>& names) override;
    WideString GetImageFilePath(const WideString& imageName) override;
    void GetLookNames(IArray<WideString>& names) override;
    void GetNonClientListNames(IArray<WideString>& names) override;
    void GetPartNames(IArray<WideString>& names) override;
    RCPtr<LLookDescriptorBase> ReadLook(const WideString& name) override { return ReadLookFile(name); }
    RCPtr<LNonClientList> ReadNonClientList(const WideString& name) override { return ReadNonClientListFile(name); }
    RCPtr<LVisualPartDescriptor> ReadPart(const WideString& name) override { return ReadPartFile(name); }

    RCPtr<LLookDescriptorBase> ReadLookFile(const WideString& name);
    RCPtr<LNonClientList> ReadNonClientListFile(const WideString& name);
    RCPtr<LVisualPartDescriptor> ReadPartFile(const WideString& name);

private:
    // An image named in a part file: below the store's folder's "Images" (a resource for "::").
    WideString ResolveImageFile(const WideString& file) const;

    HRESULT SaveInto(const RCPtr<LApplicationDescriptor>& descriptor, const WideString& folder,
                     const WideString& fileName, std::string* problem);
    // Appends the designer's skin to a descriptor read from the folder when it has none: the
    // folder's document when it can be read after all, else the program's own (the problem
    // noted).
    void AddProgramDesignerSkin(LApplicationDescriptor& descriptor);

    WideString folder_;
    std::vector<std::string> loadProblems_;
    ControlSkinMap controlSkins_;
    UnreadSkinDocuments unreadSkins_;
    std::map<WideString, RCPtr<LVisualPartDescriptor>> parts_;
    std::map<WideString, RCPtr<LNonClientList>> nonClientLists_;
    std::map<WideString, RCPtr<LLookDescriptorBase>> looks_;
};

} // namespace HY
