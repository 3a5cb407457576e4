#include "Device/ZIRurivarov/Settings/IniFileManager.h"

#include <cstdlib>
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "Device/ZIRurivarov/Settings/XNode.h"
#include "Platform/Base/Utf.h"
#include "Platform/Registry/SharedFile.h"
#include "Platform/Win32/Files/PathMapping.h"

namespace HY {

namespace {

std::string ToUtf8(const WideString& text)
{
    const NarrowString narrow = text.ToNarrow();
    return std::string(narrow.GetBuffer(), narrow.GetLength());
}

WideString FromUtf8(const std::string& text) { return WideString(text.c_str()); }

// A file's path as the manager keeps it: the file's path on this system, its name's bytes and
// "\" as the file layer reads the wide path, so that twins (a "\" and the character that carries
// it, bytes that are not UTF-8) are two files; nothing when the text names no file.
std::optional<std::string> FilePath(const WideString& path)
{
    return Platform::Win32::ToLinuxPath(std::u16string_view(path.GetBuffer(), path.GetLength()));
}

// The path as a message names it.
std::string PathText(const WideString& path)
{
    return Platform::NameToText(std::u16string_view(path.GetBuffer(), path.GetLength()));
}

std::string EscapeText(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The document a missing or broken file starts as: a root dictionary that names only the
// application.
std::unique_ptr<XNode> DefaultDocument(const std::string& application)
{
    return XNode::Parse("<dict><key>Application</key><string>" + EscapeText(application) + "</string></dict>",
                        nullptr, nullptr);
}

} // namespace

struct CIniFileManagerProxy::MemberData {
    // One change a setter made to a file, kept until the file is saved: a save applies the
    // changes of this manager, in order, to what the file holds then, so that the changes other
    // programs saved meanwhile are kept.
    struct Change {
        enum class Kind { SetInt, SetString, SetArrayCount, SetArrayString, RemoveArrayElement };
        Kind kind = Kind::SetInt;
        std::string path; // the key with the file's prefix, UTF-8
        int32_t number = 0;
        uint32_t index = 0; // the element, or the count of SetArrayCount
        std::string text;
    };

    // Makes the node an array of count elements, an empty string in every slot without one.
    static void ResizeStringArray(XNode& node, uint32_t count)
    {
        node.SetType(XNode::TypeArray);
        node.SetElementCount(count);
        for (uint32_t i = 0; i < count; ++i)
            if (node.GetChild(i) == nullptr) node.SetElement(i, new XNode(nullptr, XNode::TypeString));
    }

    // Applies a change to a tree: kIniOk, or kIniFailed when its entry cannot be made (or, for a
    // removal, is not there).
    static int32_t ApplyChange(XNode& root, const Change& change)
    {
        using Kind = Change::Kind;
        XNode* node = root.Find(change.path, change.kind == Kind::RemoveArrayElement ? 0 : XNode::kFindCreate);
        if (node == nullptr) return kIniFailed;
        switch (change.kind) {
        case Kind::SetInt: node->SetInteger(change.number); break;
        case Kind::SetString: node->SetString(change.text); break;
        case Kind::SetArrayCount: ResizeStringArray(*node, change.index); break;
        case Kind::SetArrayString: {
            node->SetType(XNode::TypeArray);
            if (change.index >= node->GetSlotCount()) ResizeStringArray(*node, change.index + 1);
            XNode* element = node->GetChild(change.index);
            if (element == nullptr) {
                element = new XNode(nullptr, XNode::TypeString);
                node->SetElement(change.index, element);
            }
            element->SetString(change.text);
            break;
        }
        case Kind::RemoveArrayElement:
            if (node->GetType() != XNode::TypeArray || change.index >= node->GetSlotCount()) return kIniFailed;
            node->RemoveChildAt(change.index);
            break;
        }
        return kIniOk;
    }

    struct IniFileInfo {
        IniFileHandle handle = 0;
        std::string path;        // on this system (FilePath), else the text given
        bool named = true;       // false: the path names no file here; it is never read nor written
        std::string keyPrefix;   // the section's path followed by "."
        std::string application; // UTF-8, for the default document
        std::unique_ptr<XNode> root;
        bool modified = false;
        bool readOnly = false; // changes stay in memory: see OpenForReading
        std::vector<Change> changes; // since the last save, in order
        std::optional<IniSaveProblem> saveProblem; // why the last save failed; none once one succeeds
    };

    explicit MemberData(CIniFileManagerProxy* proxy) : owner(proxy) {}

    // The open file with this handle, looked up from the last opened to the first.
    IniFileInfo* FindFile(IniFileHandle handle)
    {
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            if ((*it)->handle == handle) return it->get();
        return nullptr;
    }

    XNode* Lookup(IniFileInfo& file, const WideString& key, bool create)
    {
        return file.root->Find(file.keyPrefix + ToUtf8(key), create ? XNode::kFindCreate : 0);
    }

    // The node a key names, without creating anything; null with result kIniUnknownHandle for
    // a handle that names no open file, or with kIniOk when the entry is missing.
    XNode* Read(IniFileHandle handle, const WideString& key, int32_t& result)
    {
        IniFileInfo* file = FindFile(handle);
        result = file != nullptr ? kIniOk : kIniUnknownHandle;
        return file != nullptr ? Lookup(*file, key, false) : nullptr;
    }

    // Applies a change to the key's entry of the file in memory, keeps it for the next save
    // and marks the file modified.
    int32_t Record(IniFileHandle handle, const WideString& key, Change change)
    {
        IniFileInfo* file = FindFile(handle);
        if (file == nullptr) return kIniUnknownHandle;
        change.path = file->keyPrefix + ToUtf8(key);
        const int32_t result = ApplyChange(*file->root, change);
        if (result != kIniOk) return result;
        file->changes.push_back(std::move(change));
        file->modified = true;
        return kIniOk;
    }

    // Writes a modified file; false when it could not be written (the file stays modified).
    // Under the lock of the file, the changes made here since the last save are applied to what
    // the file holds now. A file that is not a document (empty or broken) is replaced by this
    // manager's tree; a file that cannot be read, or that is too large to be read, is left as
    // it is.
    static bool SaveFile(IniFileInfo& file)
    {
        if (!file.modified || file.readOnly) return true;
        if (!file.named) {
            file.saveProblem = IniSaveProblem{file.path, "the path names no file here"};
            std::fprintf(stderr, "%s: the path names no file here\n", file.path.c_str());
            return false;
        }
        const std::string& linuxPath = file.path;
        const auto failed = [&](const std::string& why) {
            file.saveProblem = IniSaveProblem{linuxPath, why};
            return false;
        };
        std::string error;
        try {
            const auto merge = [&](const Platform::SharedFileContent& current, std::string& document,
                                   std::string& mergeError) {
                std::unique_ptr<XNode> merged;
                if (current.missing) {
                    merged = DefaultDocument(file.application);
                } else {
                    XNode::LoadResult result = XNode::LoadResult::Malformed;
                    if (!current.text.empty()) merged = XNode::Parse(current.text, file.path.c_str(), nullptr, &result);
                    if (result == XNode::LoadResult::Unreadable) {
                        mergeError = file.path + ": the file holds more than it may; it is left as it is";
                        return false;
                    }
                }
                if (merged)
                    for (const Change& change : file.changes) ApplyChange(*merged, change);
                int32_t status = 0;
                document = (merged ? *merged : *file.root).ToDocument(0, status);
                if (status != 0) {
                    mergeError = file.path + ": the settings nest too deep or hold too much to be written";
                    return false;
                }
                return true;
            };
            if (!Platform::UpdateSharedFile(linuxPath, XNode::kMaxDocumentSize, merge, error)) {
                std::fprintf(stderr, "settings: %s\n", error.c_str());
                return failed(error);
            }
        } catch (const std::bad_alloc&) {
            return failed("out of memory while saving"); // the file stays modified
        } catch (...) {
            return failed("the settings could not be made into a document");
        }
        file.changes.clear();
        file.modified = false;
        file.saveProblem.reset();
        return true;
    }

    CIniFileManagerProxy* owner;
    std::vector<std::unique_ptr<IniFileInfo>> files;
    IniFileHandle lastHandle = 0;
};

CIniFileManagerProxy::CIniFileManagerProxy() : data_(std::make_unique<MemberData>(this)) {}

CIniFileManagerProxy::~CIniFileManagerProxy() = default;

int32_t CIniFileManagerProxy::Initialize(const WideString&) { return kIniOk; }

int32_t CIniFileManagerProxy::CloseAll()
{
    // A file that could not be saved stays open with its changes, for a later save.
    std::erase_if(data_->files, [](const auto& file) { return MemberData::SaveFile(*file); });
    return data_->files.empty() ? kIniOk : kIniFailed;
}

std::vector<IniSaveProblem> CIniFileManagerProxy::GetSaveProblems()
{
    std::vector<IniSaveProblem> problems;
    for (const auto& file : data_->files)
        if (file->modified && file->saveProblem)
            problems.push_back(*file->saveProblem);
    return problems;
}

int32_t CIniFileManagerProxy::Open(const WideString& path, const WideString& section, const WideString& application,
                                   IniFileHandle& handle)
{
    handle = 0;
    const std::optional<std::string> filePath = FilePath(path);
    const std::string kept = filePath ? *filePath : PathText(path);
    for (auto it = data_->files.rbegin(); it != data_->files.rend(); ++it) {
        if ((*it)->path == kept && (*it)->named == filePath.has_value()) {
            handle = (*it)->handle;
            return kIniAlreadyOpen;
        }
    }
    auto file = std::make_unique<MemberData::IniFileInfo>();
    file->path = kept;
    file->named = filePath.has_value();
    std::string prefix = ToUtf8(section);
    for (char& c : prefix)
        if (c == '.') c = '_';
    file->keyPrefix = prefix + ".";
    file->application = ToUtf8(application);
    if (file->named)
        file->root = XNode::LoadFile(kept, nullptr);
    else
        std::fprintf(stderr, "%s: the path names no file here\n", kept.c_str());
    if (!file->root) {
        // A missing, broken or unreadable file starts as a document that names only the
        // application (an unreadable one is never replaced: see SaveFile).
        file->root = DefaultDocument(file->application);
        if (!file->root) return kIniFailed;
    }
    file->handle = ++data_->lastHandle;
    handle = file->handle;
    data_->files.push_back(std::move(file));
    return kIniOk;
}

int32_t CIniFileManagerProxy::OpenForReading(const WideString& path, const WideString& section,
                                             const WideString& application, IniFileHandle& handle)
{
    const int32_t result = Open(path, section, application, handle);
    if (result == kIniOk)
        data_->FindFile(handle)->readOnly = true;
    return result;
}

int32_t CIniFileManagerProxy::Save(IniFileHandle handle)
{
    MemberData::IniFileInfo* file = data_->FindFile(handle);
    if (file == nullptr) return kIniUnknownHandle;
    return MemberData::SaveFile(*file) ? kIniOk : kIniFailed;
}

bool CIniFileManagerProxy::KeyExists(IniFileHandle handle, const WideString& key)
{
    MemberData::IniFileInfo* file = data_->FindFile(handle);
    return file != nullptr && data_->Lookup(*file, key, false) != nullptr;
}

int32_t CIniFileManagerProxy::Close(IniFileHandle handle, uint8_t save)
{
    MemberData::IniFileInfo* file = data_->FindFile(handle);
    if (file == nullptr) return kIniUnknownHandle;
    const int32_t result = save ? (MemberData::SaveFile(*file) ? kIniOk : kIniFailed) : kIniOk;
    std::erase_if(data_->files, [&](const auto& entry) { return entry.get() == file; });
    return result;
}

int32_t CIniFileManagerProxy::GetInt(IniFileHandle handle, const WideString& key, int32_t defaultValue,
                                     int32_t& value)
{
    value = defaultValue;
    int32_t result = kIniOk;
    const XNode* node = data_->Read(handle, key, result);
    if (node == nullptr) return result;
    switch (node->GetType()) {
    case XNode::TypeBoolean: value = node->GetBoolean() ? 1 : 0; break;
    case XNode::TypeInteger: value = node->GetInteger(); break;
    case XNode::TypeReal: {
        // Truncated towards zero; values beyond the range (and NaN) saturate instead of being
        // undefined.
        const float real = node->GetReal();
        value = real != real ? 0 : real >= 2147483647.0f ? INT32_MAX : real <= -2147483648.0f ? INT32_MIN
                                                                                              : static_cast<int32_t>(real);
        break;
    }
    default: value = 0; break;
    }
    return kIniOk;
}

int32_t CIniFileManagerProxy::SetInt(IniFileHandle handle, const WideString& key, int32_t value)
{
    MemberData::Change change;
    change.kind = MemberData::Change::Kind::SetInt;
    change.number = value;
    return data_->Record(handle, key, std::move(change));
}

int32_t CIniFileManagerProxy::GetString(IniFileHandle handle, const WideString& key, WideString defaultValue,
                                        WideString& value)
{
    value = defaultValue;
    int32_t result = kIniOk;
    if (const XNode* node = data_->Read(handle, key, result)) value = FromUtf8(node->GetText());
    return result;
}

int32_t CIniFileManagerProxy::SetString(IniFileHandle handle, const WideString& key, WideString value)
{
    MemberData::Change change;
    change.kind = MemberData::Change::Kind::SetString;
    change.text = ToUtf8(value);
    return data_->Record(handle, key, std::move(change));
}

int32_t CIniFileManagerProxy::GetChildCount(IniFileHandle handle, const WideString& key, uint32_t& count)
{
    count = 0;
    MemberData::IniFileInfo* file = data_->FindFile(handle);
    if (file == nullptr) return kIniUnknownHandle;
    // An empty key names the section itself.
    const XNode* node = key.IsEmpty()
                            ? file->root->Find(file->keyPrefix.substr(0, file->keyPrefix.size() - 1), 0)
                            : data_->Lookup(*file, key, false);
    if (node == nullptr) return kIniFailed;
    count = node->CountChildren(true);
    return kIniOk;
}

int32_t CIniFileManagerProxy::GetChildName(IniFileHandle handle, const WideString& key, uint32_t index,
                                           WideString& name)
{
    name.Clear();
    int32_t result = kIniOk;
    const XNode* node = data_->Read(handle, key, result);
    const XNode* child = node != nullptr ? node->GetChild(index) : nullptr;
    if (child == nullptr) return result != kIniOk ? result : kIniFailed;
    name = FromUtf8(child->GetName());
    return kIniOk;
}

int32_t CIniFileManagerProxy::GetArrayCount(IniFileHandle handle, const WideString& key, uint32_t& count)
{
    count = 0;
    int32_t result = kIniOk;
    const XNode* node = data_->Read(handle, key, result);
    if (node == nullptr || node->GetType() != XNode::TypeArray) return result != kIniOk ? result : kIniFailed;
    count = node->GetSlotCount();
    return kIniOk;
}

int32_t CIniFileManagerProxy::SetArrayCount(IniFileHandle handle, const WideString& key, uint32_t count)
{
    MemberData::Change change;
    change.kind = MemberData::Change::Kind::SetArrayCount;
    change.index = count;
    return data_->Record(handle, key, std::move(change));
}

int32_t CIniFileManagerProxy::GetArrayString(IniFileHandle handle, const WideString& key, uint32_t index,
                                             WideString& text)
{
    text.Clear();
    int32_t result = kIniOk;
    const XNode* node = data_->Read(handle, key, result);
    const XNode* element =
        node != nullptr && node->GetType() == XNode::TypeArray ? node->GetChild(index) : nullptr;
    if (element == nullptr) return result != kIniOk ? result : kIniFailed;
    text = FromUtf8(element->GetText());
    return kIniOk;
}

int32_t CIniFileManagerProxy::SetArrayString(IniFileHandle handle, const WideString& key, uint32_t index,
                                             WideString value)
{
    // One element past the largest index cannot be counted.
    if (index == UINT32_MAX) return data_->FindFile(handle) != nullptr ? kIniFailed : kIniUnknownHandle;
    MemberData::Change change;
    change.kind = MemberData::Change::Kind::SetArrayString;
    change.index = index;
    change.text = ToUtf8(value);
    return data_->Record(handle, key, std::move(change));
}

int32_t CIniFileManagerProxy::RemoveArrayElement(IniFileHandle handle, const WideString& key, uint32_t index)
{
    MemberData::Change change;
    change.kind = MemberData::Change::Kind::RemoveArrayElement;
    change.index = index;
    return data_->Record(handle, key, std::move(change));
}

LIniFileManager::LIniFileManager() : proxy_(new CIniFileManagerProxy()) {}

LIniFileManager::~LIniFileManager()
{
    // Only the proxy this manager made is deleted here.
    delete dynamic_cast<CIniFileManagerProxy*>(proxy_);
}

} // namespace HY
