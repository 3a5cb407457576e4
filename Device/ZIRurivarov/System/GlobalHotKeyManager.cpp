#include "Device/ZIRurivarov/System/GlobalHotKeyManager.h"

#include <string_view>

namespace HY {
namespace {

std::u16string Text(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

} // namespace

LGlobalHotKeyManager::LGlobalHotKeyManager(const RCPtr<IHotKeyReceiver>& receiver) : receiver_(receiver)
{
}

HRESULT LGlobalHotKeyManager::LoadHotKeys(const HotKeyStringEntries* table, const WideString& prefix)
{
    if (table == nullptr)
        return E_INVALIDARG;
    const std::u16string start = Text(prefix) + u".";
    for (const auto& [id, text] : *table) {
        const std::u16string name = Text(id);
        if (!name.starts_with(start))
            continue;
        const KeyCode key = KeyCode::Parse(text);
        if (key.IsNoKey())
            continue;
        AddHotKey(key, WideString(name.substr(name.rfind(u'.') + 1).c_str()));
    }
    return S_OK;
}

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
    bindings_[Text(command)].push_back(key);
    return S_OK;
}

WideString LGlobalHotKeyManager::FindCommand(uint32_t keyWord) const
{
    for (const auto& [command, keys] : bindings_) {
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
            if (KeyCode::Matches(key->GetKeyWord(), keyWord))
                return WideString(command.c_str());
        }
    }
    return WideString();
}

bool LGlobalHotKeyManager::HasHotKey(const WideString& command) const
{
    return !command.IsEmpty() && bindings_.contains(Text(command));
}

std::vector<KeyCode> LGlobalHotKeyManager::GetKeyCodes(const WideString& command) const
{
    if (command.IsEmpty())
        return {};
    const auto found = bindings_.find(Text(command));
    return found != bindings_.end() ? found->second : std::vector<KeyCode>();
}

HRESULT LGlobalHotKeyManager::HandleKey(const KeyCode& key)
{
    const WideString command = FindCommand(key.GetKeyWord());
    if (command.IsEmpty())
        return S_FALSE;
    if (receiver_)
        receiver_->HandleHotKey(command, key);
    return S_OK;
}

} // namespace HY
