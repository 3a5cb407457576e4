// Application hot keys: key combinations bound to commands, where a command is a notification
// identifier. Only keys that reach the panel's own windows are seen (no system-wide hot-key
// service). Bindings come from string-table entries whose id begins with a prefix and "."
// ("GHK.Main.NID_APP_EXIT_REQ" binds its text, say "Ctrl+VKEY_Q", to "NID_APP_EXIT_REQ").
// A key is bound to one command at most. A pressed key that is bound becomes the command's
// notification, with the key as its parameter, handed straight to the receiver with no sender.
// The application holds the global manager; each root window, and a control with key bindings
// of its own, holds a local one. Used on the UI thread only.
#pragma once

#include <map>
#include <vector>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"
#include "Device/ZIRurivarov/System/KeyCode.h"
#include "Device/ZIRurivarov/System/KeyParam.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

class LGlobalHotKeyManager : public virtual LRefCountedObject {
public:
    // The receiver may be null: keys are then matched but go nowhere. global is true for the
    // application's manager, false for a root window's or a control's.
    explicit LGlobalHotKeyManager(const RCPtr<LNotificationReceiver>& receiver, bool global = false);

    // Binds every entry whose id begins with prefix + "." to the command after the id's last
    // "."; texts that parse to no key are skipped, keys already bound are ignored.
    // E_INVALIDARG for a null table, else 0.
    HRESULT LoadHotKeys(const LStringTable* table, const WideString& prefix);
    // 0, or E_INVALIDARG when the key is bound already (to any command) or the command is empty.
    HRESULT AddHotKey(const KeyCode& key, const WideString& command);
    // The command a key word is bound to, or the empty text.
    WideString FindCommand(uint32_t keyWord) const;
    // The same for the three fields of a key code as a key parameter carries them: only the
    // key word decides.
    WideString FindCommand(uint32_t keyWord, uint32_t modifierSet, uint8_t repeat) const;
    bool HasHotKey(const WideString& command) const;
    // The command's keys in the order they were added; empty when it has none.
    std::vector<KeyCode> GetKeyCodes(const WideString& command) const;
    // The key word of the command's first key, as a menu shows it; 0 when it has none.
    uint32_t GetKeyCode(const WideString& command) const;
    // When the key is bound: a new key parameter with the same key, flag 1 and no target
    // controls goes with the command's notification to the receiver, and the result is 0.
    // 1 otherwise. The key given is not changed.
    HRESULT HandleKey(const LKeyParam& key);
    // Drops every binding, as a root window does when its root control is replaced.
    void Clear() { bindings_.clear(); }
    bool IsGlobal() const { return global_; }
    // Where the commands of bound keys go.
    const RCPtr<LNotificationReceiver>& GetReceiver() const { return receiver_; }

private:
    // Keyed by the interned identifier, so a command's text is stored once for the process.
    using Bindings = std::map<NotificationID, std::vector<KeyCode>>;
    Bindings::const_iterator Find(const WideString& command) const;

    Bindings bindings_;
    RCPtr<LNotificationReceiver> receiver_;
    bool global_;
};

} // namespace HY
