#include "Device/ZIRurivarov/Skin/SkinStore.h"

#include <atomic>

namespace HY {
namespace {

std::atomic<ISkinStore*> g_store{nullptr};

} // namespace

ISkinStore* ISkinStore::Get() noexcept { return g_store.load(); }
void ISkinStore::Set(ISkinStore* store) noexcept { g_store.store(store); }

} // namespace HY
