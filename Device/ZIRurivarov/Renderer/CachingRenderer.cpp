#include "Device/ZIRurivarov/Renderer/CachingRenderer.h"

#include "Platform/Clock/Clock.h"

namespace HY {

LCachingRenderer::LCachingRenderer() : lastPurgeMs_(Platform::Clock::TickCountMs())
{
}

bool LCachingRenderer::PurgeDue()
{
    // Unsigned difference: the tick count may wrap between two sweeps.
    const uint32_t now = Platform::Clock::TickCountMs();
    if (now - lastPurgeMs_ <= kCachePurgeIntervalMs)
        return false;
    lastPurgeMs_ = now;
    return true;
}

} // namespace HY
