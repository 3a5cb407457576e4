// Application hot keys: key combinations bound to commands. Only keys that reach the panel's
// own windows are seen (no system-wide hot-key service). Bindings come from string-table
// entries whose id begins with a prefix and "." ("GHK.Main.NID_APP_EXIT_REQ" binds its text,
// say "Ctrl+VKEY_Q", to the command "NID_APP_EXIT_REQ"). A key is bound to one command at most.
//
// A pressed key that is bound is delivered to the receiver as its command with the key. The
// receiver is the seam to the notification layer: once notifications exist, the receiver
// creates the command's notification with the key parameter and handles it with a null sender.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class IHotKeyReceiver : public virtual LRefCountedObject {
public:
    virtual void HandleHotKey(const WideString& command, const KeyCode& key) = 0;
};

// The (string id, text) pairs of a string table.
using HotKeyStringEntries = std::vector<std::pair<WideString, WideString>>;

class LGlobalHotKeyManager : public virtual LRefCountedObject {
public:
    // The receiver may be null: keys are then matched but go nowhere.
    explicit LGlobalHotKeyManager(const RCPtr<IHotKeyReceiver>& receiver);

    // Binds every entry whose id begins with prefix + "." to the command after the id's last
    // "."; texts that parse to no key are skipped, keys already bound are ignored.
    // E_INVALIDARG for a null table, else 0.
    HRESULT LoadHotKeys(const HotKeyStringEntries* table, const WideString& prefix);
    // 0, or E_INVALIDARG when the key is bound already (to any command) or the command is empty.
    HRESULT AddHotKey(const KeyCode& key, const WideString& command);
    // The command a key word is bound to, or the empty text.
    WideString FindCommand(uint32_t keyWord) const;
    bool HasHotKey(const WideString& command) const;
    // The command's keys in the order they were added; empty when it has none.
    std::vector<KeyCode> GetKeyCodes(const WideString& command) const;
    // 0 when the key was bound and delivered, 1 otherwise.
    HRESULT HandleKey(const KeyCode& key);
    // Drops every binding, as a root window does when its root control is replaced.
    void Clear() { bindings_.clear(); }

private:
    std::map<std::u16string, std::vector<KeyCode>> bindings_;
    RCPtr<IHotKeyReceiver> receiver_;
};

} // namespace HY
