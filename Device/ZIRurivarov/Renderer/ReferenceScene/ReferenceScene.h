// A fixed picture drawn through any renderer, for people to compare the back
// ends by eye and for tests and benchmarks to check them by numbers: bitmaps
// of several sizes in every resize type, text in two fonts, rectangles,
// gradients and polygons, presented through a dirty region of several
// rectangles. Pixels are read from the device context the frame is
// presented to, so every back end is judged by what reaches the window.
#pragma once

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {

struct ScenePixel {
    int32_t x;
    int32_t y;
    uint32_t argb;
    // Per channel, in steps of 255.
    int32_t tolerance;
    const char* what;
};

struct SceneText {
    const char16_t* family;
    float size;
    int32_t style;
    const char16_t* text;
    PointL position;
};

class ReferenceScene {
public:
    static constexpr int32_t kWidth = 1024;
    static constexpr int32_t kHeight = 768;

    ReferenceScene();

    // A window context for the renderer, presenting to device; or, when a
    // window is given (the OpenGL renderer draws into one), presenting to
    // that window, and device is left untouched.
    RCPtr<LRenderContextInfo> CreateContext(LRenderer& renderer, Platform::Ui::DeviceContext& device,
                                            WindowHandle window = nullptr) const;
    // One frame: marks the dirty rectangles, draws everything, presents.
    void Render(LRenderer& renderer, LRenderContextInfo& context) const;

    // Pixels of the presented frame, with what each should be.
    static const std::vector<ScenePixel>& SamplePixels();
    static const std::vector<SceneText>& Texts();
    static const std::vector<RectL>& DirtyRects();

private:
    RCPtr<LBitmap> gradient_;
    RCPtr<LBitmap> checker_;
    RCPtr<LBitmap> badge_;
};

} // namespace HY
