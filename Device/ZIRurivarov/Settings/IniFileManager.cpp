#include "Device/ZIRurivarov/Settings/IniFileManager.h"

#include <cstdlib>
#include <functional>

#include "Device/ZIRurivarov/Settings/XNode.h"

namespace HY {

namespace {

std::string ToUtf8(const WideString& text)
{
    const NarrowString narrow = text.ToNarrow();
    return std::string(narrow.GetBuffer(), narrow.GetLength());
}

WideString FromUtf8(const std::string& text) { return WideString(text.c_str()); }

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

} // namespace

struct CIniFileManagerProxy::MemberData {
    struct IniFileInfo {
        IniFileHandle handle = 0;
        std::string path;      // UTF-8
        std::string keyPrefix; // the section's path followed by "."
        std::unique_ptr<XNode> root;
        bool modified = false;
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

    // Applies change to the node a key names, created when missing, and marks the file modified.
    int32_t Change(IniFileHandle handle, const WideString& key, const std::function<void(XNode&)>& change)
    {
        IniFileInfo* file = FindFile(handle);
        if (file == nullptr) return kIniUnknownHandle;
        XNode* node = Lookup(*file, key, true);
        if (node == nullptr) return kIniFailed;
        change(*node);
        file->modified = true;
        return kIniOk;
    }

    // Makes the node an array of count elements, an empty string in every slot without one.
    static void ResizeStringArray(XNode& node, uint32_t count)
    {
        node.SetType(XNode::TypeArray);
        node.SetElementCount(count);
        for (uint32_t i = 0; i < count; ++i)
            if (node.GetChild(i) == nullptr) node.SetElement(i, new XNode(nullptr, XNode::TypeString));
    }

    // Writes a modified file; false when the writer failed (the file stays modified).
    static bool SaveFile(IniFileInfo& file)
    {
        if (!file.modified) return true;
        try {
            if (file.root->WriteFile(file.path, XNode::kWriteDocument) != 0) return false;
        } catch (...) {
            return false; // out of memory while writing: the file stays modified
        }
        file.modified = false;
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
    while (!data_->files.empty()) {
        std::unique_ptr<MemberData::IniFileInfo> file = std::move(data_->files.back());
        data_->files.pop_back();
        MemberData::SaveFile(*file);
    }
    return kIniOk;
}

int32_t CIniFileManagerProxy::Open(const WideString& path, const WideString& section, const WideString& application,
                                   IniFileHandle& handle)
{
    handle = 0;
    const std::string utf8Path = ToUtf8(path);
    for (auto it = data_->files.rbegin(); it != data_->files.rend(); ++it) {
        if ((*it)->path == utf8Path) {
            handle = (*it)->handle;
            return kIniAlreadyOpen;
        }
    }
    auto file = std::make_unique<MemberData::IniFileInfo>();
    file->path = utf8Path;
    std::string prefix = ToUtf8(section);
    for (char& c : prefix)
        if (c == '.') c = '_';
    file->keyPrefix = prefix + ".";
    file->root = XNode::LoadFile(utf8Path, nullptr);
    if (!file->root) {
        // A missing or broken file starts as a document that names only the application.
        const std::string document =
            "<dict><key>Application</key><string>" + EscapeText(ToUtf8(application)) + "</string></dict>";
        file->root = XNode::Parse(document, nullptr, nullptr);
        if (!file->root) return kIniFailed;
    }
    file->handle = ++data_->lastHandle;
    handle = file->handle;
    data_->files.push_back(std::move(file));
    return kIniOk;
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
    return data_->Change(handle, key, [&](XNode& node) { node.SetInteger(value); });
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
    return data_->Change(handle, key, [&](XNode& node) { node.SetString(ToUtf8(value)); });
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
    return data_->Change(handle, key, [&](XNode& node) { MemberData::ResizeStringArray(node, count); });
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
    return data_->Change(handle, key, [&](XNode& node) {
        node.SetType(XNode::TypeArray);
        if (index >= node.GetSlotCount()) MemberData::ResizeStringArray(node, index + 1);
        XNode* element = node.GetChild(index);
        if (element == nullptr) {
            element = new XNode(nullptr, XNode::TypeString);
            node.SetElement(index, element);
        }
        element->SetString(ToUtf8(value));
    });
}

int32_t CIniFileManagerProxy::RemoveArrayElement(IniFileHandle handle, const WideString& key, uint32_t index)
{
    int32_t result = kIniOk;
    XNode* node = data_->Read(handle, key, result);
    if (node == nullptr || node->GetType() != XNode::TypeArray || index >= node->GetSlotCount())
        return result != kIniOk ? result : kIniFailed;
    node->RemoveChildAt(index);
    data_->FindFile(handle)->modified = true;
    return kIniOk;
}

LIniFileManager::LIniFileManager() : proxy_(new CIniFileManagerProxy()) {}

LIniFileManager::~LIniFileManager()
{
    // Only the proxy this manager made is deleted here.
    delete dynamic_cast<CIniFileManagerProxy*>(proxy_);
}

} // namespace HY
