// The registry: one tree of keys and values in Windows key syntax, shared by the kernel's
// Zw*/Rtl* calls and the user-mode Reg* calls, with handles, access rights, the 32-bit view
// (Wow6432Node) and persistence of the whole tree to one text file (RegistryFile.h).
#pragma once

#include "Platform/Base/BaseTypes.h"
#include "Platform/Registry/RegistryFile.h"
#include "Platform/Registry/RegistryJournal.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

// Value types.
constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_DWORD_LITTLE_ENDIAN = 4;
constexpr ULONG REG_DWORD_BIG_ENDIAN = 5;
constexpr ULONG REG_LINK = 6;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;
constexpr ULONG REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights of key handles. Generic rights (GENERIC_READ ...) are accepted as well and
// map to KEY_READ, KEY_WRITE, KEY_EXECUTE and KEY_ALL_ACCESS.
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
constexpr ACCESS_MASK KEY_WOW64_64KEY = 0x0100;
constexpr ACCESS_MASK KEY_WOW64_32KEY = 0x0200;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_WRITE = 0x20006;
constexpr ACCESS_MASK KEY_EXECUTE = 0x20019;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

// Dispositions of a create call.
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;
constexpr ULONG REG_OPTION_NON_VOLATILE = 0;

// Registry status codes beyond the common ones.
constexpr NTSTATUS STATUS_CANNOT_DELETE = static_cast<NTSTATUS>(0xC0000121u);
constexpr NTSTATUS STATUS_KEY_DELETED = static_cast<NTSTATUS>(0xC000017Cu);

namespace Platform {

// Longest names the registry accepts (in UTF-16 units) and its deepest key.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxKeyDepth = 512;

struct RegistryValue {
    std::u16string name; // empty: the key's default value
    ULONG type = REG_NONE;
    std::vector<uint8_t> data;
};

// One key of the tree. The top key is "\Registry" (empty name) with the hives "Machine" and
// "User". Subkeys are kept in enumeration order (upper-cased names), values in the order they
// were first set. A deleted key stays alive while handles refer to it and is marked deleted.
struct RegistryKeyNode {
    std::u16string name;
    RegistryKeyNode* parent = nullptr;
    std::vector<std::shared_ptr<RegistryKeyNode>> subkeys;
    std::vector<RegistryValue> values;
    bool deleted = false;

    std::shared_ptr<RegistryKeyNode> FindSubkey(std::u16string_view subkeyName) const;
    // Adds a subkey that must not exist yet; returns it.
    std::shared_ptr<RegistryKeyNode> AddSubkey(std::u16string subkeyName);
    const RegistryValue* FindValue(std::u16string_view valueName) const;
    // Replaces an existing value in place or appends a new one.
    void SetValue(std::u16string_view valueName, ULONG type, std::span<const uint8_t> data);
    bool RemoveValue(std::u16string_view valueName);
    size_t Depth() const;
};

// A fresh top key holding the hives and the current user's key "User\.Default".
std::shared_ptr<RegistryKeyNode> MakeRegistryTop();

bool IsValidKeyName(std::u16string_view name);
bool IsValidValueName(std::u16string_view name);

// Which view of HKLM\Software a user-mode call sees. The 32-bit view redirects
// "\Registry\Machine\Software\X" to "\Registry\Machine\Software\Wow6432Node\X" (except X being
// Wow6432Node itself or the shared Classes key); kernel calls always see the native tree.
enum class RegistryView { Native, Wow32 };

enum class RegistryCreate {
    OpenExisting, // every key of the path must exist
    CreateLast,   // the last key is created when absent; its parent must exist (ZwCreateKey)
    CreatePath,   // every missing key of the path is created (RegCreateKeyEx, Rtl helpers)
};

struct RegistryKeyInfo {
    ULONG subkeys = 0;
    ULONG maxSubkeyNameLength = 0; // UTF-16 units, no terminator
    ULONG values = 0;
    ULONG maxValueNameLength = 0;  // UTF-16 units, no terminator
    ULONG maxValueDataLength = 0;  // bytes
};

class RegistryStore {
public:
    static std::shared_ptr<RegistryStore> CreateInMemory();

    // Loads the registry file at `path`. A missing file gives an empty store that writes the
    // file with its first change. A file that cannot be read or parsed gives an empty store
    // with LoadError() set and the error written to stderr once; such a store keeps every
    // change in memory only and never writes the file, so that the file stays as the person
    // who edited it left it until it is repaired and the program restarted.
    static std::shared_ptr<RegistryStore> OpenFile(const std::string& path);

    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const std::string& FilePath() const { return path_; }
    std::optional<RegistryFileError> LoadError() const;
    // The last failure to write the file (disk full, no permission), if any; else values that
    // a write had to leave out, not yet told by Flush.
    std::optional<std::string> LastWriteError() const;

    // Changes reach the file through a writer thread: it starts writing as soon as a change is
    // made, and every change made while it writes goes into its next write, so a burst of
    // changes costs a few writes and no caller waits for the disk. Other programs share the
    // file: a write locks it, re-reads it and replays this store's changes on what it holds,
    // so that their changes are kept (this store's tree is not refreshed with them). A write
    // that fails keeps its changes for the next one. A value whose line alone would take the
    // file past kMaxRegistryFileSize is refused by SetValue (STATUS_INSUFFICIENT_RESOURCES);
    // when values that each fit do not fit together, the write leaves out the largest of its
    // own until the rest fits (they stay in memory) and names them. Flush waits until every
    // change made so far was written or failed and returns the last write error, else the
    // values left out since the last flush. Destroying the store flushes, and so does the end of the process
    // for the process's own store: a normal exit, and SIGINT or SIGTERM when the program has
    // not set a handler of its own. When the writer thread cannot be started (the system has
    // no thread to give), each change is written by the call that makes it, and a flush never
    // waits for a writer that is not there.
    std::optional<std::string> Flush();
    // Each change is written by the call that makes it, not by a writer thread: for a store
    // that has not written yet, in a process that cannot flush it when a signal ends it.
    void WriteEachChangeAtOnce();

    // Opens (or creates) a key. With `base` null `path` is absolute ("\Registry\Machine\...");
    // otherwise it is relative to the key of `base` and may be empty (the same key again).
    // Components are separated by "\"; names compare without regard to ASCII case and keep
    // the case they were created with.
    NTSTATUS OpenKey(HANDLE base, std::u16string_view path, ACCESS_MASK access, RegistryView view,
                     RegistryCreate create, ULONG* disposition, HANDLE* key);
    NTSTATUS CloseKey(HANDLE key);
    // Deletes the key at `path` below `base` (or absolute); it must have no subkeys.
    NTSTATUS DeleteKey(HANDLE base, std::u16string_view path, RegistryView view);

    NTSTATUS QueryValue(HANDLE key, std::u16string_view name, RegistryValue& value);
    NTSTATUS SetValue(HANDLE key, std::u16string_view name, ULONG type, std::span<const uint8_t> data);
    NTSTATUS DeleteValue(HANDLE key, std::u16string_view name);
    NTSTATUS EnumerateKey(HANDLE key, ULONG index, std::u16string& name);
    NTSTATUS EnumerateValue(HANDLE key, ULONG index, RegistryValue& value);
    NTSTATUS QueryKeyInfo(HANDLE key, RegistryKeyInfo& info);

    size_t OpenHandleCount() const;
    // The whole tree in the file's text form.
    std::string ToText() const;

private:
    struct OpenHandle {
        std::shared_ptr<RegistryKeyNode> node;
        ACCESS_MASK access = 0;
    };

    RegistryStore(std::string path, std::shared_ptr<RegistryKeyNode> top);
    NTSTATUS Lookup(HANDLE key, ACCESS_MASK needed, std::shared_ptr<RegistryKeyNode>& node) const;
    NTSTATUS Resolve(HANDLE base, std::u16string_view path, RegistryView view, std::vector<std::u16string>& components) const;
    void Changed();
    void WriteLoop();
    // Writes the journal on the calling thread, all changes up to `count` (under lock_).
    void WriteJournal(uint64_t count);
    // The outcome of a write of `changes`, all changes up to `count` (under lock_). An empty
    // `error` of a failed write: no memory even to say more.
    void Written(uint64_t count, bool ok, std::vector<RegistryChange> changes, std::string refused,
                 std::string error) noexcept;
    static bool FitsInFile(std::u16string_view name, ULONG type, std::span<const uint8_t> data);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::condition_variable written_;
    uint64_t changeCount_ = 0;
    uint64_t writtenCount_ = 0;
    bool stopping_ = false;
    bool writesAtOnce_ = false;
    bool writerMissingSaid_ = false; // that no writer thread could be started was said
    std::thread writer_;
    std::string path_; // empty: memory only
    bool writable_ = false;
    std::optional<RegistryFileError> loadError_;
    std::optional<std::string> writeError_;
    std::optional<std::string> refused_; // values left out of a write, until Flush tells them
    RegistryJournal journal_; // this store's changes not yet in the file
    std::shared_ptr<RegistryKeyNode> top_;
    std::unordered_map<uintptr_t, OpenHandle> handles_;
};

// The store every Zw*/Rtl*/Reg* call works on: the one a RegistryScope installed, else the
// process's registry file (DefaultRegistryPath), opened on first use.
std::shared_ptr<RegistryStore> CurrentRegistry();

// Installs a store (a fresh in-memory one by default) for its lifetime and restores the
// previous store and the default view afterwards. Tests open one per test.
class RegistryScope {
public:
    RegistryScope();
    explicit RegistryScope(std::shared_ptr<RegistryStore> store);
    ~RegistryScope();
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;

    RegistryStore& Store() const { return *store_; }

private:
    std::shared_ptr<RegistryStore> store_;
    std::shared_ptr<RegistryStore> previous_;
    RegistryView previousView_;
};

// The view that user-mode calls without KEY_WOW64_32KEY / KEY_WOW64_64KEY get. Programs that
// were built as 32-bit Windows programs (the ASIO driver, the control panel) set Wow32 at
// start so that they see the keys their installer wrote. Native by default.
void SetRegistryDefaultView(RegistryView view);
RegistryView RegistryDefaultView();

// The registry file: $ZQ5100_REGISTRY when set and not empty, else zq5100/registry in the user's
// configuration folder (ConfigHomeFolder: $XDG_CONFIG_HOME or the home's .config, relative values
// ignored); empty, with why in *problem, when the user has no home (the store is then memory
// only, and CurrentRegistry says so).
std::string DefaultRegistryPath(std::string* problem = nullptr);

} // namespace Platform
