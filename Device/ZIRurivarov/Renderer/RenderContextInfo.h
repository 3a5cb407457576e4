// One target of a renderer (a window or an offscreen surface) with its
// drawing state: the current RenderState (origin, clip, alpha, stencil), the
// stack of saved states, the viewport bounds and the dirty region that the
// next frame repaints. Back ends derive their own contexts from it.
#pragma once

#include <cstdint>
#include <vector>

#include "Device/ZIRurivarov/Renderer/Stencil.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"

namespace HY {

// The window and device-context handles of the window layer.
using WindowHandle = void*;
using DeviceContextHandle = void*;

struct RenderState {
    virtual ~RenderState() = default;

    double originX = 0;
    double originY = 0;
    // "Everything": single-precision constants widened, so not exactly -5e15
    // and 1e16.
    double clipX = static_cast<double>(-5e15f);
    double clipY = static_cast<double>(-5e15f);
    double clipWidth = static_cast<double>(1e16f);
    double clipHeight = static_cast<double>(1e16f);
    float alpha = 1.0f;
    uint8_t stencilSet = 0;
    ConstRCPtr<LStencil> stencil;

    RectD GetClip() const { return {clipX, clipY, clipWidth, clipHeight}; }
    void SetClip(const RectD& clip)
    {
        clipX = clip.x;
        clipY = clip.y;
        clipWidth = clip.width;
        clipHeight = clip.height;
    }
};

class LRenderContextInfo : public LRefCountedObject {
public:
    LRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen)
        : window_(window), offscreen_(offscreen), bounds_(bounds)
    {
    }

    // The largest target size the back end supports.
    virtual void GetMaxViewportSize(int32_t& width, int32_t& height) const = 0;

    WindowHandle GetWindow() const { return window_; }
    bool IsOffscreen() const { return offscreen_; }
    RectRegion& GetDirtyRegion() { return dirtyRegion_; }
    const RectL& GetBounds() const { return bounds_; }
    void SetBounds(const RectL& bounds) { bounds_ = bounds; }
    RenderState& GetState() { return state_; }
    const RenderState& GetState() const { return state_; }
    // A vector, not a deque: it keeps its room when states are popped, so that pushing and
    // popping while a frame is drawn allocates nothing once the deepest nesting was seen.
    std::vector<RenderState>& GetSavedStates() { return savedStates_; }
    // The owner replaces it for a frame (the device context of a repaint).
    DeviceContextHandle GetDeviceContext() const { return deviceContext_; }
    void SetDeviceContext(DeviceContextHandle context) { deviceContext_ = context; }

protected:
    ~LRenderContextInfo() override = default;

private:
    WindowHandle window_;
    bool offscreen_;
    RectRegion dirtyRegion_;
    RectL bounds_;
    RenderState state_;
    std::vector<RenderState> savedStates_;
    DeviceContextHandle deviceContext_ = nullptr;
};

} // namespace HY
