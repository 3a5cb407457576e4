/*
 * Reads values and subkey names of one registry key, holding the key open only while an operation
 * runs. Each operation starts with an OpenBracket, which locks the object and opens the key, and
 * ends with the bracket closing it. Brackets nest: OpenSubKey calls GetSubKeyNames inside its own,
 * so the lock must allow the same thread to take it again.
 */
#include "Device/ZIRurivarov/System/RegistryKey.h"

#include <vector>

namespace HY {
namespace {

// Marks "not open", and is also RootKey's answer for an unknown root id.
const HKEY kClosed = reinterpret_cast<HKEY>(static_cast<intptr_t>(-1));

} // namespace

// Opens the key for one operation unless an enclosing operation has it open already, and
// closes it again only in the bracket that opened it.
class LRegistryKey::OpenBracket {
public:
    explicit OpenBracket(LRegistryKey& key) : key_(key), lock_(&key.lock_), wasOpen_(key.key_ != kClosed)
    {
        if (wasOpen_)
            return;
        // An unknown root leaves the key closed; the constructor reports nothing, so users of the
        // bracket must ask IsOpen.
        const HKEY root = RootKey(key_.rootId_);
        if (root == kClosed)
            return;
        REGSAM access = KEY_READ;
        // Selects the 64-bit registry view, which a 32-bit process would not get by default.
        if (key_.use64BitView_ != 0)
            access |= KEY_WOW64_64KEY;
        HKEY opened = nullptr;
        // The handle is stored only on success, so after a failure key_ stays kClosed and the
        // destructor closes nothing.
        if (RegOpenKeyExW(root, key_.path_.GetBuffer(), 0, access, &opened) == ERROR_SUCCESS)
            key_.key_ = opened;
    }
    ~OpenBracket()
    {
        // Runs before lock_ is destroyed, so the key is closed while the lock is still held.
        if (!wasOpen_ && key_.key_ != kClosed) {
            RegCloseKey(key_.key_);
            key_.key_ = kClosed;
        }
    }
    OpenBracket(const OpenBracket&) = delete;
    OpenBracket& operator=(const OpenBracket&) = delete;

    bool IsOpen() const { return key_.key_ != kClosed; }
    HKEY Handle() const { return key_.key_; }

private:
    LRegistryKey& key_;
    // Must be declared before wasOpen_: members are initialized in this order, and key_ may be
    // examined only under the lock.
    MutexLock lock_;
    bool wasOpen_;
};

// Does not touch the registry; a path that does not exist shows up as a failure of the first
// operation.
LRegistryKey::LRegistryKey(int32_t rootId, const WideString& path, int32_t use64BitView)
    : key_(kClosed), rootId_(rootId), path_(path), use64BitView_(use64BitView)
{
}

LRegistryKey::~LRegistryKey()
{
    if (key_ != kClosed)
        RegCloseKey(key_);
}

HKEY LRegistryKey::RootKey(int32_t rootId)
{
    switch (rootId) {
    case kClassesRoot:
        return HKEY_CLASSES_ROOT;
    case kCurrentUser:
        return HKEY_CURRENT_USER;
    case kLocalMachine:
        return HKEY_LOCAL_MACHINE;
    case kUsers:
        return HKEY_USERS;
    default:
        return kClosed;
    }
}

// Returns E_FAIL with value untouched when the key or the value cannot be read. REG_SZ becomes
// narrow text and REG_DWORD a number; other types, REG_EXPAND_SZ included, are handed on as raw
// bytes.
HRESULT LRegistryKey::GetValue(const WideString& name, VariantEx& value)
{
    OpenBracket open(*this);
    if (!open.IsOpen())
        return E_FAIL;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(open.Handle(), name.GetBuffer(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return E_FAIL;

    // Zero-filled and read with the size the first query reported; a value that changed size
    // in between is read as far as it fits (the second read's result does not matter).
    std::vector<uint8_t> data(size);
    DWORD read = size;
    RegQueryValueExW(open.Handle(), name.GetBuffer(), nullptr, nullptr, data.empty() ? nullptr : data.data(), &read);
    if (type == REG_SZ) {
        // Up to the terminator, and never past the bytes read.
        std::u16string text;
        // Joins two bytes, low byte first: 0x41 0x00 gives A. The bound skips an odd last byte,
        // and text stored without a terminator ends with the data.
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
            if (c == 0)
                break;
            text += c;
        }
        value.SetText(WideString(text.c_str()).ToNarrow());
    } else if (type == REG_DWORD) {
        uint32_t number = 0;
        // Low byte first, so 10 00 00 00 in hexadecimal gives 16. Data shorter than four bytes
        // leaves the upper bytes zero.
        for (size_t i = 0; i < 4 && i < data.size(); ++i)
            number |= static_cast<uint32_t>(data[i]) << (8 * i);
        value.Clear();
        value.Set(number);
    } else {
        value.SetFromAADIValue(data.data(), static_cast<uint32_t>(data.size()));
    }
    return S_OK;
}

HRESULT LRegistryKey::GetSubKeyNames(StringArray& names)
{
    OpenBracket open(*this);
    if (!open.IsOpen())
        return E_FAIL;
    char16_t className[260] = {};
    DWORD classLength = 260;
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(open.Handle(), className, &classLength, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    // Sized from the count before the names are read. If enumeration fails midway the array is
    // only partly filled, so it is meaningful only with S_OK.
    names.SetCount(subkeys);
    for (DWORD index = 0; index < subkeys; ++index) {
        char16_t name[256] = {};
        DWORD length = 255;
        if (RegEnumKeyExW(open.Handle(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        names[index] = WideString(name);
    }
    return S_OK;
}

RCPtr<LRegistryKey> LRegistryKey::OpenSubKey(const WideString& name)
{
    // Keeps the key open and locked across the listing, whose own bracket then reuses the handle.
    OpenBracket open(*this);
    StringArray names;
    if (GetSubKeyNames(names) != S_OK)
        return nullptr;
    if (names.IndexOf(name, 1, 0) < 0)
        return nullptr;
    // The new object has the same root and view but is not opened here. Null means that the subkey
    // is not listed or that this key could not be read.
    return RCPtr<LRegistryKey>(new LRegistryKey(rootId_, path_ + WideString(u"\\") + name, use64BitView_));
}

} // namespace HY
