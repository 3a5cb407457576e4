// The reference scene drawn by a renderer of a given kind, and the picture
// that reached its window read back: from the device context the frame was
// presented to, or, for the OpenGL renderer, from the offscreen (EGL) window
// it drew into. Shared by the zq5100-render-scene program and the tests that
// compare the back ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace HY {

struct SceneCapture {
    // Top row first, 0xAARRGGBB; empty when nothing could be read.
    std::vector<uint32_t> pixels;
    // Rectangles presented to the device context; the OpenGL renderer
    // presents its whole window at once and reports none.
    size_t presentedRects = 0;

    uint32_t At(int32_t x, int32_t y) const;
};

// Throws what the renderer's factory or drawing throws.
SceneCapture CaptureReferenceScene(int32_t rendererKind);

} // namespace HY
