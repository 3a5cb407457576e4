#include "Device/ZIRurivarov/Renderer/ReferenceScene/SceneCapture.h"

#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.h"
#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"
#include "Platform/Gl/Wgl.h"

namespace HY {

namespace {

constexpr int32_t kWidth = ReferenceScene::kWidth;
constexpr int32_t kHeight = ReferenceScene::kHeight;

// Only the OpenGL renderer needs a window of its own.
struct OffscreenWindow {
    explicit OffscreenWindow(bool needed)
        : handle(needed ? Platform::Gl::CreateOffscreenWindow(kWidth, kHeight) : nullptr)
    {
    }
    ~OffscreenWindow()
    {
        if (handle != nullptr)
            Platform::Gl::DestroyOffscreenWindow(handle);
    }
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;
    HWND handle;
};

// The window's pixels (bottom row first, RGBA bytes) turned into the device
// contexts' layout; empty when they cannot be read. The renderer lets go of
// its context after presenting, so it is made current again to read.
std::vector<uint32_t> ReadGlWindow(HWND window, const LRenderer& renderer)
{
    const auto* gl = dynamic_cast<const LGLRenderer*>(&renderer);
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    if (gl == nullptr || !wglMakeCurrent(GetDC(window), gl->GetRenderingContext()))
        return {};
    const bool read = Platform::Gl::ReadWindowPixels(window, rgba.data(), rgba.size());
    wglMakeCurrent(nullptr, nullptr);
    if (!read)
        return {};
    std::vector<uint32_t> argb(static_cast<size_t>(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint8_t* p = &rgba[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4];
            argb[static_cast<size_t>(y) * kWidth + x] =
                uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        }
    }
    return argb;
}

} // namespace

uint32_t SceneCapture::At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * kWidth + x]; }

SceneCapture CaptureReferenceScene(int32_t rendererKind)
{
    const bool gl = rendererKind == kRendererOpenGL;
    OffscreenWindow window(gl);
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, rendererKind, RectL{0, 0, kWidth, kHeight}, window.handle);
    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    const ReferenceScene scene;
    RCPtr<LRenderContextInfo> context = scene.CreateContext(*renderer, device, window.handle);
    scene.Render(*renderer, *context);
    SceneCapture capture;
    capture.pixels = gl ? ReadGlWindow(window.handle, *renderer) : device.GetPixels();
    capture.presentedRects = device.GetBlits().size();
    return capture;
}

} // namespace HY
