/*
 * Turns a folder, a name supplied by a document and an extension into a path, then tests or reads
 * what lies there. Names are checked only during composition, so callers pass its result on to the
 * test and the read. The lookup of separately stored control skins goes through one process-wide
 * function pointer.
 */
#include "Device/ZIRurivarov/SkinStorage/SkinDocumentFiles.h"

#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/Utilities/Storage/HYFile.h"

namespace HY::SkinDocumentFiles {

namespace {

bool IsPlainName(const WideString& name)
{
    const char16_t* text = name.GetBuffer();
    // One character other than a dot or a blank is enough to clear this: ".." and ". ." are
    // refused, "..a" passes.
    bool onlyDotsAndBlanks = true;
    for (; *text != 0; ++text) {
        const char16_t c = *text;
        if (c == u'/' || c == u'\\' || c == u':' || c < 0x20 || c == 0x7F) return false;
        if (c != u'.' && c != u' ') onlyDotsAndBlanks = false;
    }
    return !name.IsEmpty() && !onlyDotsAndBlanks;
}

ControlSkinFileFinder g_finder = nullptr;

} // namespace

HRESULT ComposePath(const WideString& folder, const WideString& name, const WideString& extension, WideString& path)
{
    // Emptied before the inputs are read, so path must not be the same object as folder, name or
    // extension.
    path = WideString();
    if (!IsPlainName(name)) return E_INVALIDARG;
    if (folder.IsEmpty()) return E_FAIL;
    if (folder == u"::")
        path = folder + name + extension;
    else
        path = folder + WideString(u"/") + name + extension;
    return S_OK;
}

bool IsFile(const WideString& path)
{
    return File::IsFile(path);
}

HRESULT ReadDocument(const WideString& path, std::vector<char>& bytes)
{
    if (path.IsEmpty()) return E_FAIL;
    return ReadFileToBuffer(path, WideString(u"HYJSON"), bytes);
}

ControlSkinFileFinder SetControlSkinFileFinder(ControlSkinFileFinder finder)
{
    ControlSkinFileFinder previous = g_finder;
    g_finder = finder;
    return previous;
}

WideString FindControlSkinFile(const WideString& className, const WideString& skinName, const StringArray& suffixes)
{
    return g_finder != nullptr ? g_finder(className, skinName, suffixes) : WideString();
}

} // namespace HY::SkinDocumentFiles
