/*
 * Answers the screen's DPI from an installed source or else from SDL's first display, and replaces
 * unusable values by 96 per axis.
 */
#include "Platform/Ui/Screen/Screen.h"

#include <SDL.h>

#include <cmath>
#include <mutex>
#include <utility>

namespace Platform::Ui {
namespace {

struct SourceSlot {
    std::mutex lock;
    std::function<ScreenDpi()> source;
};

SourceSlot& Slot()
{
    static SourceSlot slot;
    return slot;
}

// NaN fails both comparisons and gives 96 too; the upper bound keeps the rounded value within
// int32_t.
int32_t Dots(float dpi)
{
    return dpi >= 1.0f && dpi < 100000.0f ? static_cast<int32_t>(std::lround(dpi)) : 96;
}

ScreenDpi FromDisplay()
{
    ScreenDpi dpi;
    float diagonal = 0, across = 0, down = 0;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDisplayDPI(0, &diagonal, &across, &down) == 0) {
        dpi.x = Dots(across);
        dpi.y = Dots(down);
    }
    return dpi;
}

} // namespace

ScreenDpi GetScreenDpi()
{
    // Copied under the lock but called after it is released, so a source may itself call
    // SetScreenDpiSource without a deadlock.
    std::function<ScreenDpi()> source;
    {
        SourceSlot& slot = Slot();
        std::lock_guard guard(slot.lock);
        source = slot.source;
    }
    ScreenDpi dpi = source ? source() : FromDisplay();
    dpi.x = dpi.x >= 1 ? dpi.x : 96;
    dpi.y = dpi.y >= 1 ? dpi.y : 96;
    return dpi;
}

void SetScreenDpiSource(std::function<ScreenDpi()> source)
{
    SourceSlot& slot = Slot();
    std::lock_guard guard(slot.lock);
    slot.source = std::move(source);
}

} // namespace Platform::Ui
