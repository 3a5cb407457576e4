// zq5100-render-scene: draws the reference scene with each renderer and
// writes what reached the window as PNG files, one per renderer, so the back
// ends can be compared by eye. The OpenGL renderer draws into an offscreen
// (EGL) window, whose pixels are read back after the frame is presented.
//
//   zq5100-render-scene [FOLDER]     (default: the current folder)

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Device/ZIRurivarov/Renderer/ReferenceScene/ReferenceScene.h"
#include "Device/ZIRurivarov/Renderer/ReferenceScene/SceneCapture.h"
#include "Platform/CommandLine/ProgramOptions.h"
#include "Platform/Files/FileReplacement.h"
#include "Platform/Gdiplus/Bitmap.h"

namespace {

constexpr int32_t kWidth = HY::ReferenceScene::kWidth;
constexpr int32_t kHeight = HY::ReferenceScene::kHeight;

// Top row first, 0xAARRGGBB, as the device contexts hold them. The picture replaces the file whole,
// as every file is written; false with `error` saying why.
bool WritePng(std::vector<uint32_t> pixels, const std::string& path, std::string& error)
{
    Gdiplus::Bitmap image(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppARGB,
                          reinterpret_cast<BYTE*>(pixels.data()));
    std::vector<uint8_t> png;
    if (image.SaveToPng(png) != Gdiplus::Ok) {
        error = "the picture could not be made into a PNG";
        return false;
    }
    return Platform::WriteFileAtomically(path, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                         error);
}

Platform::CommandLine::ProgramDescription Description()
{
    Platform::CommandLine::ProgramDescription program{
        "zq5100-render-scene", "[FOLDER]",
        "Draws the reference scene with each renderer (OpenGL offscreen, GDI+, Direct3D 9) and writes what\n"
        "reached the window as FOLDER/reference-scene-RENDERER.png (FOLDER: an existing folder, by default\n"
        "the current one), so that the renderers can be compared by eye; a renderer that cannot draw here,\n"
        "or draws nothing, is named as not rendered and gets no picture.",
        {}, "exit status: 0 every renderer that drew was written, 1 a picture could not be written, 2 usage error"};
    program.maxOperands = 1;
    return program;
}

} // namespace

int main(int argc, char** argv)
{
    const Platform::CommandLine::ProgramDescription program = Description();
    const Platform::CommandLine::ParsedCommandLine line = Platform::CommandLine::ReadCommandLine(program, argc, argv);
    if (const std::optional<int> answered = Platform::CommandLine::Answer(program, line))
        return *answered;
    const std::string folder = line.operands.empty() ? "." : line.operands.front();
    // Found out before anything is drawn: the pictures go into a folder that is there.
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return Platform::CommandLine::Mistake(program, "no folder " + folder + " to write the pictures into");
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
            // A window nothing reached stays transparent black: such a
            // picture would pass for a drawing of an empty scene.
            if (!pixels.empty() && std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; })) {
                std::printf("%s: not rendered: nothing reached its window\n", entry.name);
                continue;
            }
            std::string why = "nothing was captured";
            if (pixels.empty() || !WritePng(std::move(pixels), path, why)) {
                std::fprintf(stderr, "%s: %s was not written: %s\n", entry.name, path.c_str(), why.c_str());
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
