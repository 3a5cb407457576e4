/*
 * Forwards requests for anonymous colorizers to a factory installed at run time and held in one
 * process-wide atomic pointer.
 */
#include "Device/ZIRurivarov/Utilities/Graphics/Colorizer.h"

#include <atomic>

namespace HY {
namespace {

std::atomic<IColorizer::UnnamedFactory> g_unnamedFactory{nullptr};

} // namespace

void IColorizer::SetUnnamedFactory(UnnamedFactory factory) noexcept { g_unnamedFactory.store(factory); }

RCPtr<IColorizer> IColorizer::CreateUnnamed(const RGBAColor& color, int32_t type, const RGBAColor& endColor,
                                            float startX, float startY, float endX, float endY)
{
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // replaces it.
    const UnnamedFactory factory = g_unnamedFactory.load();
    if (factory == nullptr)
        return nullptr;
    return factory(color, type, endColor, startX, startY, endX, endY);
}

} // namespace HY
