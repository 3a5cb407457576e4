// zq5100-render-scene: draws the reference scene with each renderer and
// writes what reached the window as PNG files, one per renderer, so the back
// ends can be compared by eye. The OpenGL renderer draws into an offscreen
// (EGL) window, whose pixels are read back after the frame is presented.
//
//   zq5100-render-scene [output folder]     (default: the current folder)

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"
#include "Device/ZIRurivarov/Renderer/ReferenceScene/SceneCapture.h"
#include "Platform/Gdiplus/Bitmap.h"

namespace {

constexpr int32_t kWidth = HY::ReferenceScene::kWidth;
constexpr int32_t kHeight = HY::ReferenceScene::kHeight;

// Top row first, 0xAARRGGBB, as the device contexts hold them.
bool WritePng(std::vector<uint32_t> pixels, const std::string& path)
{
    Gdiplus::Bitmap image(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppARGB,
                          reinterpret_cast<BYTE*>(pixels.data()));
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
    for (const auto& entry : renderers) {
        const std::string path = folder + "/reference-scene-" + entry.name + ".png";
        try {
            HY::SceneCapture capture = HY::CaptureReferenceScene(entry.kind);
            const size_t presented = capture.presentedRects;
            std::vector<uint32_t> pixels = std::move(capture.pixels);
            if (pixels.empty() || !WritePng(std::move(pixels), path)) {
                std::fprintf(stderr, "%s: cannot write %s\n", entry.name, path.c_str());
                ++failures;
                continue;
            }
            std::printf("%s: %s (%zu rectangles presented)\n", entry.name, path.c_str(), presented);
        } catch (const std::exception& error) {
            std::printf("%s: not rendered: %s\n", entry.name, error.what());
        }
    }
    return failures == 0 ? 0 : 1;
}
