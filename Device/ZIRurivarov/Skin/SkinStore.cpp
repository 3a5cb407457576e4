/*
 * Keeps the process-wide pointer to the installed store, read and replaced atomically, and
 * supplies the empty look answers for stores that do not override them.
 */
#include "Device/ZIRurivarov/Skin/SkinStore.h"

#include <atomic>

#include "Device/ZIRurivarov/Skin/LookDescriptorBase.h"

namespace HY {
namespace {

// Not owned: whoever installs a store must uninstall it before destroying it, or Get keeps
// returning the old address.
std::atomic<ISkinStore*> g_store{nullptr};

} // namespace

ISkinStore* ISkinStore::Get() noexcept { return g_store.load(); }
void ISkinStore::Set(ISkinStore* store) noexcept { g_store.store(store); }

RCPtr<LLookDescriptorBase> ISkinStore::ReadLook(const WideString&) { return nullptr; }
void ISkinStore::GetLookNames(IArray<WideString>&) {}

} // namespace HY
