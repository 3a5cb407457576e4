/*
 * Binds keys to command names and turns a pressed key into a notification for the receiver.
 * LoadHotKeys fills the bindings from a string table by way of AddHotKey, which keeps a key from
 * being bound twice; HandleKey looks the key up and sends the command it finds. One command may
 * have several keys, kept in the order they were added.
 */
#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

#include <string_view>

#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

namespace HY {
namespace {

std::u16string_view Text(const WideString& text)
{
    return std::u16string_view(text.GetBuffer(), text.GetLength());
}

} // namespace

LGlobalHotKeyManager::LGlobalHotKeyManager(const RCPtr<LNotificationReceiver>& receiver, bool global)
    : receiver_(receiver), global_(global)
{
}

HRESULT LGlobalHotKeyManager::LoadHotKeys(const LStringTable* table, const WideString& prefix)
{
    if (table == nullptr)
        return E_INVALIDARG;
    // The added dot makes the prefix match whole ID parts: "KEYS" accepts "KEYS.OPEN" but not
    // "KEYSET.OPEN".
    const std::u16string start = std::u16string(Text(prefix)) + u".";
    LStringTable::StringPairs strings;
    table->GetStrings(strings);
    for (uint32_t i = 0; i < strings.GetCount(); ++i) {
        const std::u16string_view id = Text(strings[i].first);
        if (!id.starts_with(start))
            continue;
        const KeyCode key = KeyCode::Parse(strings[i].second);
        if (key.IsNoKey())
            continue;
        // The command is what follows the last dot, so "KEYS.FILE.OPEN" binds "OPEN". A refused
        // key, such as one already bound, is passed over and loading goes on.
        AddHotKey(key, WideString(std::u16string(id.substr(id.rfind(u'.') + 1)).c_str()));
    }
    return S_OK;
}

// The check runs over the keys of all commands, so adding a key again fails even for the command
// that already has it.
HRESULT LGlobalHotKeyManager::AddHotKey(const KeyCode& key, const WideString& command)
{
    for (const auto& [bound, keys] : bindings_) {
        for (const KeyCode& existing : keys) {
            if (existing.Matches(key))
                return E_INVALIDARG;
        }
    }
    if (command.IsEmpty())
        return E_INVALIDARG;
    bindings_[LNotification::InternID(command.GetBuffer())].push_back(key);
    return S_OK;
}

WideString LGlobalHotKeyManager::FindCommand(uint32_t keyWord) const
{
    for (const auto& [command, keys] : bindings_) {
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            if (KeyCode::Matches(key->GetKeyWord(), keyWord))
                return LNotification::GetIDText(command);
        }
    }
    return WideString();
}

// The side word and the extra byte play no part here; the key word alone decides.
WideString LGlobalHotKeyManager::FindCommand(uint32_t keyWord, uint32_t, uint8_t) const
{
    return FindCommand(keyWord);
}

// Queries compare texts rather than interning them, so that asking about a command never adds
// it to the process-wide identifier registry.
LGlobalHotKeyManager::Bindings::const_iterator LGlobalHotKeyManager::Find(const WideString& command) const
{
    const std::u16string_view text = Text(command);
    for (auto binding = bindings_.begin(); binding != bindings_.end(); ++binding) {
        // An empty command never matches, so queries for it find nothing.
        if (!text.empty() && std::u16string_view(binding->first) == text)
            return binding;
    }
    return bindings_.end();
}

bool LGlobalHotKeyManager::HasHotKey(const WideString& command) const
{
    return Find(command) != bindings_.end();
}

std::vector<KeyCode> LGlobalHotKeyManager::GetKeyCodes(const WideString& command) const
{
    const auto found = Find(command);
    return found != bindings_.end() ? found->second : std::vector<KeyCode>();
}

// Reports the key added first for the command, or 0 if it has none.
uint32_t LGlobalHotKeyManager::GetKeyCode(const WideString& command) const
{
    const auto found = Find(command);
    return found != bindings_.end() && !found->second.empty() ? found->second.front().GetKeyWord() : 0;
}

// S_FALSE tells the caller that no command is bound to the key. Once one is found the result is
// S_OK, even when there is no receiver to notify.
HRESULT LGlobalHotKeyManager::HandleKey(const LKeyParam& key)
{
    const WideString command = FindCommand(key.key.GetKeyWord(), key.key.GetSideWord(), key.key.GetExtra());
    if (command.IsEmpty())
        return S_FALSE;
    // A parameter of its own: the key's target controls stay with the key's own dispatch.
    const ConstRCPtr<LRefCountedObject> parameter(new LKeyParam(key.key, 1));
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, command.GetBuffer(), parameter);
    if (notification && receiver_)
        receiver_->HandleNotification(nullptr, notification);
    return S_OK;
}

} // namespace HY
