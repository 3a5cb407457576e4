/*
 * Builds paths below a configured root and answers only those that exist, on top of three pieces
 * of process-wide state: the root behind a mutex, and the file queries and the skin chooser in
 * atomics. A component lookup joins root and folder, checks and appends the name, then asks the
 * current queries. A control skin lookup first gathers the existing class folders and hands them
 * to the chooser. An empty root travels through these steps as an empty folder and stops them
 * before a query.
 */
#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"

#include <atomic>
#include <mutex>

#include "Device/ZIRurivarov/SkinStorage/SkinFileVariants.h"
#include "Device/ZIRurivarov/SkinStorage/SkinFolderNames.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY::SkinUtils {
namespace {

namespace Names = SkinFolderNames;

// The mutex guards root; readers get the text by value, so no reference to it leaves the lock.
struct ConfiguredRoot {
    std::mutex mutex;
    WideString root;
};

ConfiguredRoot& Root()
{
    static ConfiguredRoot configured;
    return configured;
}

bool AskFileIsFile(const WideString& path)
{
    return File::IsFile(path);
}

bool AskFileIsDirectory(const WideString& path)
{
    return File::IsDirectory(path);
}

constexpr FileQueries kFileSystem{&AskFileIsFile, &AskFileIsDirectory};
// Queries() dereferences this without a test, so it must never hold null; the chooser below may be
// null and is tested where it is used.
std::atomic<const FileQueries*> g_queries{&kFileSystem};
std::atomic<SkinFileChooser> g_chooser{&ChooseBestSkinFile};

const FileQueries& Queries()
{
    return *g_queries.load(std::memory_order_acquire);
}

// root + "/" + folder, or empty when there is no skin folder.
WideString UnderRoot(const WideString& folder)
{
    // One snapshot serves both the test and the join, so a root changed by another thread in
    // between cannot produce a path such as "/Images".
    const WideString root = GetConfiguredPath();
    return root.IsEmpty() ? WideString() : root + Names::PathSeparator() + folder;
}

// The existing file of name + extension in folder, else empty.
WideString ExistingFile(const WideString& folder, const WideString& name, const WideString& extension)
{
    WideString path;
    if (folder.IsEmpty() || ComposePath(folder, name, extension, path) < 0)
        return WideString();
    return Queries().isFile(path) ? path : WideString();
}

} // namespace

WideString GetConfiguredPath()
{
    ConfiguredRoot& configured = Root();
    std::lock_guard lock(configured.mutex);
    return configured.root;
}

bool HasConfiguredPath()
{
    return !GetConfiguredPath().IsEmpty();
}

WideString SetConfiguredPath(const WideString& root)
{
    ConfiguredRoot& configured = Root();
    std::lock_guard lock(configured.mutex);
    WideString previous = configured.root;
    configured.root = root;
    return previous;
}

WideString GetImagesFolder()
{
    return UnderRoot(Names::ImagesFolder());
}

WideString GetAppSkinsFolder()
{
    return UnderRoot(Names::AppSkinsFolder());
}

WideString GetGeneratedCodeFolder()
{
    return UnderRoot(Names::GeneratedCodeFolder());
}

WideString GetSharedImagesFolder()
{
    return UnderRoot(Names::SharedImagesFolder());
}

WideString GetSharedLooksFolder()
{
    return UnderRoot(Names::SharedLooksFolder());
}

WideString GetSharedNonClientListsFolder()
{
    return UnderRoot(Names::SharedNonClientListsFolder());
}

WideString GetSharedPartsFolder()
{
    return UnderRoot(Names::SharedPartsFolder());
}

WideString GetSharedSkinsFolder()
{
    return UnderRoot(Names::SharedSkinsFolder());
}

WideString GetLookFilePath(const WideString& name)
{
    return ExistingFile(GetSharedLooksFolder(), name, Names::LookFileExtension());
}

WideString GetNonClientListFilePath(const WideString& name)
{
    return ExistingFile(GetSharedNonClientListsFolder(), name, Names::NonClientListFileExtension());
}

WideString GetPartFilePath(const WideString& name)
{
    return ExistingFile(GetSharedPartsFolder(), name, Names::PartFileExtension());
}

WideString GetImageFilePath(const WideString& fileName)
{
    // The file name already includes its extension, so an empty one is passed.
    WideString path = ExistingFile(GetImagesFolder(), fileName, WideString());
    return path.IsEmpty() ? ExistingFile(GetSharedImagesFolder(), fileName, WideString()) : path;
}

uint32_t GetSkinFileCandidateFolders(const WideString& className, StringArray& folders)
{
    folders.Clear();
    // The order matters: the default chooser keeps the first file found on a tie, so an
    // application skin wins over an equally good shared one.
    for (const WideString& skins : {GetAppSkinsFolder(), GetSharedSkinsFolder()}) {
        WideString folder;
        if (!skins.IsEmpty() && ComposePath(skins, className, WideString(), folder) >= 0 &&
            Queries().isDirectory(folder))
            folders.Add(folder);
    }
    return folders.GetCount();
}

SkinFileChooser SetSkinFileChooser(SkinFileChooser chooser)
{
    return g_chooser.exchange(chooser);
}

WideString FindSkinFileCandidates(const WideString& className, const WideString& skinName,
                                  const StringArray& suffixes)
{
    // Loaded once so that the null test and the call use the same pointer even if another thread
    // swaps it.
    const SkinFileChooser chooser = g_chooser.load();
    StringArray folders;
    if (chooser == nullptr || GetSkinFileCandidateFolders(className, folders) == 0)
        return WideString();
    return chooser(skinName, suffixes, folders);
}

bool IsPlainFileName(const WideString& name)
{
    const char16_t* text = name.GetBuffer();
    const uint32_t length = name.GetLength();
    bool onlyDotsAndBlanks = true;
    // Counting by length instead of stopping at a terminator means an embedded zero is seen as a
    // control character and refused.
    for (uint32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        if (c < 0x20 || c == 0x7F || c == u'/' || c == u'\\' || c == u':')
            return false;
        if (c != u'.' && c != u' ')
            onlyDotsAndBlanks = false;
    }
    return length != 0 && !onlyDotsAndBlanks;
}

HRESULT ComposePath(const WideString& folder, const WideString& name, const WideString& extension,
                    WideString& path)
{
    // Cleared before the inputs are read, so path must be a separate object from all three.
    path = WideString();
    if (!IsPlainFileName(name))
        return E_INVALIDARG;
    if (folder.IsEmpty())
        return E_FAIL;
    if (folder == Names::ResourceLocation())
        path = folder + name + extension;
    else
        path = folder + Names::PathSeparator() + name + extension;
    return S_OK;
}

HRESULT ReadDocument(const WideString& folder, const WideString& fileName, std::vector<char>& bytes)
{
    WideString path;
    // A refused name or empty folder keeps its own failure code; every failure of the read itself
    // becomes E_FAIL.
    const HRESULT composed = ComposePath(folder, fileName, WideString(), path);
    if (composed < 0)
        return composed;
    return ReadFileToBuffer(path, Names::DescriptorResourceType(), bytes) < 0 ? E_FAIL : S_OK;
}

// Keeps only the address, so queries must outlive the scope. The replacement applies to all
// threads, and nested scopes must end in reverse order, since each destructor puts back the
// pointer its constructor found.
FileQueriesScope::FileQueriesScope(const FileQueries& queries) : previous_(g_queries.exchange(&queries)) {}

FileQueriesScope::~FileQueriesScope()
{
    g_queries.store(previous_);
}

} // namespace HY::SkinUtils
