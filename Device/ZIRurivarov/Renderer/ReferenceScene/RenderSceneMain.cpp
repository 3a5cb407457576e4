// zq5100-render-scene: draws the reference scene with each renderer and
// writes what reached the window as PNG files, one per renderer, so the back
// ends can be compared by eye.
//
//   zq5100-render-scene [output folder]     (default: the current folder)

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"
#include "Platform/Gdiplus/Bitmap.h"

namespace {

bool WritePng(const Platform::Ui::OffscreenDeviceContext& device, const std::string& path)
{
    std::vector<uint32_t> pixels = device.GetPixels();
    Gdiplus::Bitmap image(device.GetWidth(), device.GetHeight(), device.GetWidth() * 4,
                          Gdiplus::PixelFormat32bppARGB, reinterpret_cast<BYTE*>(pixels.data()));
    std::vector<uint8_t> png;
    if (image.SaveToPng(png) != Gdiplus::Ok)
        return false;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: %s [output folder]\n", argv[0]);
        return 2;
    }
    const std::string folder = argc == 2 ? argv[1] : ".";
    const struct {
        int32_t kind;
        const char* name;
    } renderers[] = {{HY::kRendererOpenGL, "opengl"}, {HY::kRendererGdiplus, "gdiplus"},
                     {HY::kRendererDirect3D9, "direct3d9"}};
    int failures = 0;
    const HY::ReferenceScene scene;
    for (const auto& entry : renderers) {
        const std::string path = folder + "/reference-scene-" + entry.name + ".png";
        try {
            HY::RCPtr<HY::LRenderer> renderer;
            HY::LRenderer::Create(renderer, entry.kind, HY::RectL{}, nullptr);
            Platform::Ui::OffscreenDeviceContext device(HY::ReferenceScene::kWidth, HY::ReferenceScene::kHeight);
            HY::RCPtr<HY::LRenderContextInfo> context = scene.CreateContext(*renderer, device);
            scene.Render(*renderer, *context);
            if (!WritePng(device, path)) {
                std::fprintf(stderr, "%s: cannot write %s\n", entry.name, path.c_str());
                ++failures;
                continue;
            }
            std::printf("%s: %s (%zu rectangles presented)\n", entry.name, path.c_str(), device.GetBlits().size());
        } catch (const std::exception& error) {
            std::printf("%s: not rendered: %s\n", entry.name, error.what());
        }
    }
    return failures == 0 ? 0 : 1;
}
