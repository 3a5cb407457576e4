// Read access to one registry key, named by a root and a path. The key is opened only for the
// duration of each operation (nested operations share the open handle), values come back as
// variants, and subkeys are listed and opened by their exact names. Nothing is ever written.
#pragma once

#include <cstdint>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"
#include "Device/ZIRurivarov/Utilities/Storage/Synchronization.h"
#include "Device/ZIRurivarov/Utilities/Storage/VariantEx.h"
#include "Platform/Registry/Win32Registry.h"

namespace HY {

class LRegistryKey : public virtual LRefCountedObject {
public:
    // Root ids: 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS;
    // any other id names no root, and every operation on the key fails.
    enum RootId : int32_t { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kUsers = 3 };

    // Touches nothing yet: a key that does not exist shows at the first operation.
    LRegistryKey(int32_t rootId, const WideString& path, int32_t use64BitView);
    ~LRegistryKey() override;

    // REG_SZ as UTF-8 text, REG_DWORD as an unsigned 32-bit number, any other type through the
    // value-record reader. E_FAIL when the key cannot be opened or the value does not exist.
    HRESULT GetValue(const WideString& name, VariantEx& value);
    // The subkey names in the registry's enumeration order.
    HRESULT GetSubKeyNames(StringArray& names);
    // The subkey when its name is among this key's subkeys (exact comparison); else null.
    RCPtr<LRegistryKey> OpenSubKey(const WideString& name);

    const WideString& GetPath() const { return path_; }

private:
    class OpenBracket;
    static HKEY RootKey(int32_t rootId);

    HKEY key_;
    int32_t rootId_;
    WideString path_;
    int32_t use64BitView_;
    Mutex lock_;
};

} // namespace HY
