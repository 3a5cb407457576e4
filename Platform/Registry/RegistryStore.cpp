#include "Platform/Registry/RegistryStore.h"

#include "Platform/Base/ThreadStart.h"
#include "Platform/Files/UserFolders.h"
#include "Platform/Registry/RegistryText.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace Platform {
namespace {

using RegistryText::CompareNoCase;
using RegistryText::EqualNoCase;

// Handle values are unique across all stores of the process, so that a handle kept from a
// store that a test scope has since replaced is refused instead of naming some other key.
std::atomic<uintptr_t> g_nextHandle{0x1000};

constexpr ACCESS_MASK kGenericRead = 0x80000000u;
constexpr ACCESS_MASK kGenericWrite = 0x40000000u;
constexpr ACCESS_MASK kGenericExecute = 0x20000000u;
constexpr ACCESS_MASK kGenericAll = 0x10000000u;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000u;

ACCESS_MASK MapAccess(ACCESS_MASK access)
{
    ACCESS_MASK mapped = access & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll | kMaximumAllowed |
                                    KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (access & kGenericRead) mapped |= KEY_READ;
    if (access & kGenericWrite) mapped |= KEY_WRITE;
    if (access & kGenericExecute) mapped |= KEY_EXECUTE;
    if (access & (kGenericAll | kMaximumAllowed)) mapped |= KEY_ALL_ACCESS;
    return mapped;
}

// "Machine\Software\X" seen through the 32-bit view is "Machine\Software\Wow6432Node\X".
void Redirect32(std::vector<std::u16string>& components)
{
    if (components.size() < 2 || !EqualNoCase(components[0], u"Machine") || !EqualNoCase(components[1], u"Software"))
        return;
    if (components.size() > 2 && (EqualNoCase(components[2], u"Wow6432Node") || EqualNoCase(components[2], u"Classes")))
        return;
    components.insert(components.begin() + 2, u"Wow6432Node");
}

std::mutex g_currentLock;
std::shared_ptr<RegistryStore> g_installed;
std::shared_ptr<RegistryStore> g_default;
std::atomic<RegistryView> g_defaultView{RegistryView::Native};

} // namespace

// Nodes ---------------------------------------------------------------------------------------

std::shared_ptr<RegistryKeyNode> RegistryKeyNode::FindSubkey(std::u16string_view subkeyName) const
{
    const auto it = std::lower_bound(subkeys.begin(), subkeys.end(), subkeyName,
                                     [](const auto& node, std::u16string_view n) { return CompareNoCase(node->name, n) < 0; });
    return it != subkeys.end() && EqualNoCase((*it)->name, subkeyName) ? *it : nullptr;
}

std::shared_ptr<RegistryKeyNode> RegistryKeyNode::AddSubkey(std::u16string subkeyName)
{
    auto node = std::make_shared<RegistryKeyNode>();
    node->name = std::move(subkeyName);
    node->parent = this;
    const auto it = std::lower_bound(subkeys.begin(), subkeys.end(), node->name,
                                     [](const auto& n, const std::u16string& key) { return CompareNoCase(n->name, key) < 0; });
    subkeys.insert(it, node);
    return node;
}

const RegistryValue* RegistryKeyNode::FindValue(std::u16string_view valueName) const
{
    for (const auto& value : values)
        if (EqualNoCase(value.name, valueName)) return &value;
    return nullptr;
}

void RegistryKeyNode::SetValue(std::u16string_view valueName, ULONG type, std::span<const uint8_t> data)
{
    for (auto& value : values) {
        if (EqualNoCase(value.name, valueName)) {
            value.type = type;
            value.data.assign(data.begin(), data.end());
            return;
        }
    }
    values.push_back(RegistryValue{std::u16string(valueName), type, std::vector<uint8_t>(data.begin(), data.end())});
}

bool RegistryKeyNode::RemoveValue(std::u16string_view valueName)
{
    const auto it = std::find_if(values.begin(), values.end(), [&](const auto& v) { return EqualNoCase(v.name, valueName); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

size_t RegistryKeyNode::Depth() const
{
    size_t depth = 0;
    for (const RegistryKeyNode* node = parent; node; node = node->parent) ++depth;
    return depth;
}

std::shared_ptr<RegistryKeyNode> MakeRegistryTop()
{
    auto top = std::make_shared<RegistryKeyNode>();
    top->AddSubkey(u"Machine");
    // HKEY_CURRENT_USER always exists, as the hives do.
    top->AddSubkey(u"User")->AddSubkey(u".Default");
    return top;
}

bool IsValidKeyName(std::u16string_view name)
{
    return !name.empty() && name.size() <= kMaxKeyNameLength && name.find(u'\\') == std::u16string_view::npos;
}

bool IsValidValueName(std::u16string_view name) { return name.size() <= kMaxValueNameLength; }

// Store ---------------------------------------------------------------------------------------

RegistryStore::RegistryStore(std::string path, std::shared_ptr<RegistryKeyNode> top)
    : path_(std::move(path)), writable_(!path_.empty()), top_(std::move(top))
{
}

RegistryStore::~RegistryStore()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

std::shared_ptr<RegistryStore> RegistryStore::CreateInMemory()
{
    return std::shared_ptr<RegistryStore>(new RegistryStore({}, MakeRegistryTop()));
}

std::shared_ptr<RegistryStore> RegistryStore::OpenFile(const std::string& path)
{
    auto top = MakeRegistryTop();
    bool missing = false;
    auto error = LoadRegistryFile(path, *top, missing);
    if (!error) return std::shared_ptr<RegistryStore>(new RegistryStore(path, std::move(top)));

    std::shared_ptr<RegistryStore> store(new RegistryStore(path, MakeRegistryTop()));
    store->writable_ = false;
    store->loadError_ = error;
    std::fprintf(stderr,
                 "registry: %s\nregistry: starting with an empty registry; the file is left as it is and changes are "
                 "kept in memory only until it is repaired\n",
                 DescribeRegistryFileError(path, *error).c_str());
    return store;
}

std::optional<RegistryFileError> RegistryStore::LoadError() const
{
    std::lock_guard guard(lock_);
    return loadError_;
}

std::optional<std::string> RegistryStore::LastWriteError() const
{
    std::lock_guard guard(lock_);
    return writeError_ ? writeError_ : refused_;
}

bool RegistryStore::FitsInFile(std::u16string_view name, ULONG type, std::span<const uint8_t> data)
{
    // Every two bytes take at least one in the file: a larger value is refused unread.
    if (data.size() / 2 > kMaxRegistryFileSize) return false;
    RegistryValue value{std::u16string(name), type, std::vector<uint8_t>(data.begin(), data.end())};
    return kRegistryFileHeader.size() + 1 + RegistryValueTextSize(value) <= kMaxRegistryFileSize;
}

NTSTATUS RegistryStore::Lookup(HANDLE key, ACCESS_MASK needed, std::shared_ptr<RegistryKeyNode>& node) const
{
    const auto it = handles_.find(reinterpret_cast<uintptr_t>(key));
    if (it == handles_.end()) return STATUS_INVALID_HANDLE;
    if ((it->second.access & needed) != needed) return STATUS_ACCESS_DENIED;
    if (it->second.node->deleted) return STATUS_KEY_DELETED;
    node = it->second.node;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::Resolve(HANDLE base, std::u16string_view path, RegistryView view,
                                std::vector<std::u16string>& components) const
{
    components.clear();
    if (base == nullptr) {
        constexpr std::u16string_view root = u"\\Registry";
        if (path.size() < root.size() || !EqualNoCase(path.substr(0, root.size()), root) ||
            (path.size() > root.size() && path[root.size()] != u'\\'))
            return STATUS_OBJECT_NAME_INVALID;
        if (path.size() == root.size()) {
            path = {};
        } else {
            path.remove_prefix(root.size() + 1);
            if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
        }
    } else {
        std::shared_ptr<RegistryKeyNode> node;
        if (const NTSTATUS status = Lookup(base, 0, node); !NT_SUCCESS(status)) return status;
        for (const RegistryKeyNode* n = node.get(); n->parent; n = n->parent) components.push_back(n->name);
        std::reverse(components.begin(), components.end());
    }
    if (!path.empty()) {
        size_t start = 0;
        while (true) {
            const size_t end = std::min(path.find(u'\\', start), path.size());
            const std::u16string_view name = path.substr(start, end - start);
            if (!IsValidKeyName(name)) return STATUS_OBJECT_NAME_INVALID;
            components.emplace_back(name);
            if (end == path.size()) break;
            start = end + 1;
        }
    }
    if (view == RegistryView::Wow32) Redirect32(components);
    if (components.size() > kMaxKeyDepth) return STATUS_OBJECT_NAME_INVALID;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::OpenKey(HANDLE base, std::u16string_view path, ACCESS_MASK access, RegistryView view,
                                RegistryCreate create, ULONG* disposition, HANDLE* key)
{
    if (!key) return STATUS_INVALID_PARAMETER;
    *key = nullptr;
    std::lock_guard guard(lock_);
    std::vector<std::u16string> components;
    if (const NTSTATUS status = Resolve(base, path, view, components); !NT_SUCCESS(status)) return status;

    std::shared_ptr<RegistryKeyNode> node = top_;
    bool created = false;
    for (size_t i = 0; i < components.size(); ++i) {
        auto child = node->FindSubkey(components[i]);
        if (!child) {
            const bool last = i + 1 == components.size();
            if (create == RegistryCreate::OpenExisting || (create == RegistryCreate::CreateLast && !last))
                return STATUS_OBJECT_NAME_NOT_FOUND;
            if (node == top_) return STATUS_ACCESS_DENIED; // the hives are fixed
            child = node->AddSubkey(components[i]);
            created = true;
        }
        node = std::move(child);
    }
    const uintptr_t value = g_nextHandle.fetch_add(4);
    handles_.emplace(value, OpenHandle{node, MapAccess(access)});
    *key = reinterpret_cast<HANDLE>(value);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    if (created) {
        if (writable_) journal_.CreateKey(*node);
        Changed();
    }
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::CloseKey(HANDLE key)
{
    std::lock_guard guard(lock_);
    return handles_.erase(reinterpret_cast<uintptr_t>(key)) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS RegistryStore::DeleteKey(HANDLE base, std::u16string_view path, RegistryView view)
{
    std::lock_guard guard(lock_);
    std::vector<std::u16string> components;
    if (const NTSTATUS status = Resolve(base, path, view, components); !NT_SUCCESS(status)) return status;
    std::shared_ptr<RegistryKeyNode> node = top_;
    for (const auto& name : components) {
        node = node->FindSubkey(name);
        if (!node) return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    if (components.size() < 2) return STATUS_ACCESS_DENIED; // the top key and the hives stay
    if (!node->subkeys.empty()) return STATUS_CANNOT_DELETE;
    if (writable_) journal_.DeleteKey(RegistryKeyPath(*node));
    auto& siblings = node->parent->subkeys;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    node->deleted = true;
    node->parent = nullptr; // open handles may outlive the parent
    Changed();
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::QueryValue(HANDLE key, std::u16string_view name, RegistryValue& value)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_QUERY_VALUE, node); !NT_SUCCESS(status)) return status;
    const RegistryValue* found = node->FindValue(name);
    if (!found) return STATUS_OBJECT_NAME_NOT_FOUND;
    value = *found;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::SetValue(HANDLE key, std::u16string_view name, ULONG type, std::span<const uint8_t> data)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_SET_VALUE, node); !NT_SUCCESS(status)) return status;
    if (!IsValidValueName(name)) return STATUS_INVALID_PARAMETER;
    // A value that could never be written to the file is refused here, where its caller hears
    // of it; taken, it would hold up every later write of this store.
    if (writable_ && !FitsInFile(name, type, data)) return STATUS_INSUFFICIENT_RESOURCES;
    node->SetValue(name, type, data);
    if (writable_) journal_.SetValue(*node, name, type, data);
    Changed();
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::DeleteValue(HANDLE key, std::u16string_view name)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_SET_VALUE, node); !NT_SUCCESS(status)) return status;
    if (!node->RemoveValue(name)) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (writable_) journal_.DeleteValue(*node, name);
    Changed();
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::EnumerateKey(HANDLE key, ULONG index, std::u16string& name)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_ENUMERATE_SUB_KEYS, node); !NT_SUCCESS(status)) return status;
    if (index >= node->subkeys.size()) return STATUS_NO_MORE_ENTRIES;
    name = node->subkeys[index]->name;
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::EnumerateValue(HANDLE key, ULONG index, RegistryValue& value)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_QUERY_VALUE, node); !NT_SUCCESS(status)) return status;
    if (index >= node->values.size()) return STATUS_NO_MORE_ENTRIES;
    value = node->values[index];
    return STATUS_SUCCESS;
}

NTSTATUS RegistryStore::QueryKeyInfo(HANDLE key, RegistryKeyInfo& info)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<RegistryKeyNode> node;
    if (const NTSTATUS status = Lookup(key, KEY_QUERY_VALUE, node); !NT_SUCCESS(status)) return status;
    info = {};
    info.subkeys = static_cast<ULONG>(node->subkeys.size());
    info.values = static_cast<ULONG>(node->values.size());
    for (const auto& subkey : node->subkeys)
        info.maxSubkeyNameLength = std::max(info.maxSubkeyNameLength, static_cast<ULONG>(subkey->name.size()));
    for (const auto& value : node->values) {
        info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<ULONG>(value.name.size()));
        info.maxValueDataLength = std::max(info.maxValueDataLength, static_cast<ULONG>(value.data.size()));
    }
    return STATUS_SUCCESS;
}

size_t RegistryStore::OpenHandleCount() const
{
    std::lock_guard guard(lock_);
    return handles_.size();
}

std::string RegistryStore::ToText() const
{
    std::lock_guard guard(lock_);
    return FormatRegistryText(*top_);
}

namespace {

// A copy of the tree below `from` under `to` (a fresh key), values and subkeys in order.
void CopyKeys(const RegistryKeyNode& from, RegistryKeyNode& to)
{
    to.values = from.values;
    for (const auto& subkey : from.subkeys) {
        auto copy = to.FindSubkey(subkey->name);
        if (!copy) copy = to.AddSubkey(subkey->name);
        CopyKeys(*subkey, *copy);
    }
}

std::string ValueDescription(const RegistryChange& change)
{
    std::string text = "\"";
    text += RegistryText::ToUtf8(change.valueName);
    text += "\" of ";
    for (size_t i = 0; i < change.key.size(); ++i) {
        if (i > 0) text += '\\';
        text += RegistryText::ToUtf8(change.key[i]);
    }
    text += " (";
    text += std::to_string(change.data.size());
    text += " bytes)";
    return text;
}

// Replays `changes` on what the file holds now, under the lock every writer of the file takes.
// When the result would not fit in a file, the values set by these changes are left out,
// largest first, until the rest fits; `refused` names them.
// What a write says when it could not get the memory to merge the file: an empty text when even
// that cannot be had (Written says it then).
std::string NoMemoryToWrite(const std::string& path) noexcept
{
    try {
        return path + ": no memory left to merge the changes with the file; the file is left as it is";
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool MergeAndWrite(const std::string& path, std::span<const RegistryChange> changes, std::string& refused,
                   std::string& error)
{
    return UpdateSharedFile(path, kMaxRegistryFileSize,
                            [&](const SharedFileContent& current, std::string& text, std::string& mergeError) {
        std::vector<size_t> largestFirst;
        for (size_t i = 0; i < changes.size(); ++i)
            if (changes[i].kind == RegistryChange::Kind::SetValue) largestFirst.push_back(i);
        std::stable_sort(largestFirst.begin(), largestFirst.end(),
                         [&](size_t a, size_t b) { return changes[a].data.size() > changes[b].data.size(); });
        std::vector<bool> leftOut(changes.size(), false);
        auto file = MakeRegistryTop();
        if (const auto parseError = current.missing ? std::nullopt : ParseRegistryText(current.text, *file)) {
            mergeError = DescribeRegistryFileError(path, *parseError) + "; the file is left as it is";
            return false;
        }
        for (size_t dropped = 0;; ++dropped) {
            // Each try works on a copy of what the file holds, read once.
            auto top = MakeRegistryTop();
            CopyKeys(*file, *top);
            for (size_t i = 0; i < changes.size(); ++i)
                if (!leftOut[i]) ApplyRegistryChanges(*top, changes.subspan(i, 1));
            text = FormatRegistryText(*top);
            if (text.size() <= kMaxRegistryFileSize) break;
            if (dropped == largestFirst.size()) {
                mergeError = path + ": the registry would take " + std::to_string(text.size()) +
                             " bytes, more than the " + std::to_string(kMaxRegistryFileSize >> 20) +
                             " MiB a registry file may hold; the file is left as it is";
                return false;
            }
            leftOut[largestFirst[dropped]] = true;
        }
        refused.clear();
        for (size_t i = 0; i < changes.size(); ++i)
            if (leftOut[i]) refused += (refused.empty() ? "" : ", ") + ValueDescription(changes[i]);
        if (!refused.empty())
            refused = path + ": no room in the " + std::to_string(kMaxRegistryFileSize >> 20) +
                      " MiB a registry file may hold for the value " + refused + "; it is kept in memory only";
        return true;
    }, error);
}

// A write that cannot get the memory it needs (reading, merging or formatting the file) fails as a
// write to a full disk does: the file is left as it was, and the changes stay in memory.
bool WriteChanges(const std::string& path, std::span<const RegistryChange> changes, std::string& refused,
                  std::string& error)
{
    try {
        return MergeAndWrite(path, changes, refused, error);
    } catch (const std::bad_alloc&) {
        refused.clear();
        error = NoMemoryToWrite(path);
        return false;
    }
}

} // namespace

void RegistryStore::Changed()
{
    if (!writable_) return;
    ++changeCount_;
    // Without the writer thread (none can be started, or none is wanted) the change is written
    // here, by the call that made it: a flush then has nothing to wait for, and a process that
    // ends at once loses nothing.
    if (!writer_.joinable() && !writesAtOnce_) {
        std::string why;
        if (!StartThread(writer_, why, [this] { WriteLoop(); }) && !std::exchange(writerMissingSaid_, true))
            std::fprintf(stderr, "registry: %s; each change is written as it is made\n", why.c_str());
    }
    if (writer_.joinable()) {
        changed_.notify_one();
        return;
    }
    WriteJournal(changeCount_);
}

void RegistryStore::WriteJournal(uint64_t count)
{
    std::vector<RegistryChange> changes;
    std::string error;
    std::string refused;
    try {
        changes = journal_.Take();
    } catch (const std::bad_alloc&) {
        Written(count, false, {}, {}, NoMemoryToWrite(path_));
        return;
    }
    const bool ok = WriteChanges(path_, changes, refused, error);
    Written(count, ok, std::move(changes), std::move(refused), std::move(error));
}

void RegistryStore::WriteEachChangeAtOnce()
{
    std::lock_guard guard(lock_);
    writesAtOnce_ = true;
}


void RegistryStore::WriteLoop()
{
    std::unique_lock guard(lock_);
    while (true) {
        changed_.wait(guard, [&] { return stopping_ || changeCount_ != writtenCount_; });
        if (changeCount_ == writtenCount_) return; // stopping with nothing left to write
        const uint64_t count = changeCount_;
        std::vector<RegistryChange> changes;
        try {
            changes = journal_.Take();
        } catch (const std::bad_alloc&) {
            Written(count, false, {}, {}, NoMemoryToWrite(path_));
            continue;
        }
        guard.unlock();
        std::string error;
        std::string refused;
        const bool ok = WriteChanges(path_, changes, refused, error);
        guard.lock();
        Written(count, ok, std::move(changes), std::move(refused), std::move(error));
    }
}

void RegistryStore::Written(uint64_t count, bool ok, std::vector<RegistryChange> changes, std::string refused,
                            std::string error) noexcept
{
    // Needs no memory but to join the values left out to those not yet told: a write that failed
    // for want of memory keeps its changes, and a flush that waits for it is always let go.
    if (ok) {
        writeError_.reset();
        if (!refused.empty()) {
            std::fprintf(stderr, "registry: %s\n", refused.c_str());
            try {
                refused_ = refused_ ? *refused_ + "; " + refused : refused;
            } catch (const std::bad_alloc&) {
                // Said above; the next flush tells the ones told before.
            }
        }
    } else {
        journal_.Restore(std::move(changes));
        if (writeError_ != error)
            std::fprintf(stderr, "registry: %s (changes are kept in memory)\n",
                         error.empty() ? "no memory left to write the registry file" : error.c_str());
        writeError_ = std::move(error);
    }
    writtenCount_ = count;
    written_.notify_all();
}

std::optional<std::string> RegistryStore::Flush()
{
    std::unique_lock guard(lock_);
    // Changes that an earlier write could not store get one more attempt.
    if (!journal_.Empty() && changeCount_ == writtenCount_) Changed();
    const uint64_t count = changeCount_;
    written_.wait(guard, [&] { return writtenCount_ >= count; });
    if (writeError_) return writeError_;
    // Values left out of a write that went well are told once, to the next flush.
    return std::exchange(refused_, std::nullopt);
}

// Current store -------------------------------------------------------------------------------

namespace {

// Runs before the process's own store is destroyed, and even when somebody still holds it.
void FlushDefaultStore()
{
    std::shared_ptr<RegistryStore> store;
    {
        std::lock_guard guard(g_currentLock);
        store = g_default;
    }
    // At exit and on a signal's thread: a write that cannot get memory has said so already, and
    // a failure to copy what it said ends nothing.
    try {
        if (store) store->Flush();
    } catch (const std::bad_alloc&) {
    }
}

// SIGINT and SIGTERM end a program without running its exit handlers. Where the program left
// their default action in place, the handler hands the signal to a thread that flushes the
// process's store and then lets the signal end the process as it would have. Flushing needs
// locks and memory, which a signal handler must not touch; hence the thread and the pipe. A
// second signal while the flush runs ends the process at once.
int g_signalPipe[2] = {-1, -1};
std::atomic<bool> g_terminating{false};

void OnTerminationSignal(int signal)
{
    if (g_terminating.exchange(true)) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &number, 1);
    errno = savedErrno;
}

// False when the signals cannot be caught (no pipe, no thread for the flush): they end the
// process as they would have.
bool FlushOnTerminationSignals()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return false;
    std::string why;
    const bool started = StartDetachedThread(why, [] {
        unsigned char number = 0;
        ssize_t n;
        do {
            n = ::read(g_signalPipe[0], &number, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) return;
        FlushDefaultStore();
        std::signal(number, SIG_DFL);
        ::kill(::getpid(), number);
    });
    if (!started) {
        ::close(g_signalPipe[0]);
        ::close(g_signalPipe[1]);
        return false;
    }
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

} // namespace

std::shared_ptr<RegistryStore> CurrentRegistry()
{
    std::lock_guard guard(g_currentLock);
    if (g_installed) return g_installed;
    if (!g_default) {
        std::string problem;
        const std::string path = DefaultRegistryPath(&problem);
        // Nothing is written at the root of the file system for want of a home: what is set
        // lasts as long as the process, and it says so.
        if (path.empty())
            std::fprintf(stderr, "The registry is kept in memory only and is lost at exit: %s.\n", problem.c_str());
        g_default = path.empty() ? RegistryStore::CreateInMemory() : RegistryStore::OpenFile(path);
        // At any end of the process by its own hand: exit(), and quick_exit() where a program ends
        // while its other threads still run (its display gone).
        std::atexit(FlushDefaultStore);
        std::at_quick_exit(FlushDefaultStore);
        // A signal that ends the process finds nothing waiting to be written when it cannot be
        // caught for a flush: each change is written by the call that makes it.
        if (!path.empty() && !FlushOnTerminationSignals()) g_default->WriteEachChangeAtOnce();
    }
    return g_default;
}

RegistryScope::RegistryScope() : RegistryScope(RegistryStore::CreateInMemory()) {}

RegistryScope::RegistryScope(std::shared_ptr<RegistryStore> store)
    : store_(std::move(store)), previousView_(g_defaultView.load())
{
    std::lock_guard guard(g_currentLock);
    previous_ = std::exchange(g_installed, store_);
}

RegistryScope::~RegistryScope()
{
    std::lock_guard guard(g_currentLock);
    g_installed = std::move(previous_);
    g_defaultView = previousView_;
}

void SetRegistryDefaultView(RegistryView view) { g_defaultView = view; }

RegistryView RegistryDefaultView() { return g_defaultView.load(); }

std::string DefaultRegistryPath(std::string* problem)
{
    if (const char* variable = std::getenv("ZQ5100_REGISTRY"); variable != nullptr && *variable != '\0') return variable;
    const UserFolder config = ConfigHomeFolder();
    if (problem != nullptr) *problem = config.problem;
    return config.path.empty() ? std::string() : config.path + "/zq5100/registry";
}

} // namespace Platform
