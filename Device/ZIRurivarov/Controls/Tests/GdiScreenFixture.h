// What the standard controls' screen tests share: a root window of a fixed size over fake window
// services drawn through the GDI+ renderer into an offscreen surface, the picture it leaves with
// its pixel probes, and the PNG written to ZQ5100_SCREENSHOT_DIR, when that is set, for a person
// to look at; solid looks for the controls drawn.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Scrollbar.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RectRegion.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY::ScreenTesting {

// A painted window: 0xAARRGGBB pixels, row by row.
class Picture {
public:
    Picture(int32_t width, int32_t height, std::vector<uint32_t> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels))
    {
    }

    const std::vector<uint32_t>& Pixels() const { return pixels_; }
    // The colour at (x, y), without alpha.
    uint32_t At(int32_t x, int32_t y) const { return pixels_[static_cast<size_t>(y) * width_ + x] & 0xFFFFFFu; }
    // Pixels of the area whose colour (without alpha) passes the test.
    template <class Test>
    int32_t Count(const RectL& area, Test test) const
    {
        int32_t count = 0;
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            for (int32_t x = area.x; x < area.x + area.width; ++x)
                count += test(At(x, y)) ? 1 : 0;
        return count;
    }
    // Pixels of the area darker than the threshold in every channel: the ink of black text.
    int32_t Ink(const RectL& area, uint32_t threshold = 0x40) const
    {
        return Count(area, [threshold](uint32_t p) {
            return (p >> 16 & 0xFF) < threshold && (p >> 8 & 0xFF) < threshold && (p & 0xFF) < threshold;
        });
    }
    // With ZQ5100_SCREENSHOT_DIR set, writes the picture there, opaque, as the PNG file `name`.
    void Save(const char* name) const
    {
        const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
        if (folder == nullptr)
            return;
        std::vector<uint32_t> opaque = pixels_;
        for (uint32_t& p : opaque)
            p |= 0xFF000000u;
        std::vector<uint8_t> png;
        if (Gdiplus::EncodePng(width_, height_, width_ * 4, opaque.data(), png) == Gdiplus::Ok)
            std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }

private:
    int32_t width_;
    int32_t height_;
    std::vector<uint32_t> pixels_;
};

// Paints the whole of the root window's width x height area through the renderer into an
// offscreen surface, over `background` (ARGB) when one is given.
inline Picture PaintWindow(LRenderer& renderer, LRootWindow& root, int32_t width, int32_t height,
                           std::optional<uint32_t> background = std::nullopt)
{
    Platform::Ui::OffscreenDeviceContext device(width, height);
    RCPtr<LRenderContextInfo> context;
    renderer.InitRenderContextInfo(RectL{0, 0, width, height}, nullptr, false, context);
    context->SetDeviceContext(&device);
    RectRegion region;
    root.TakeDirtyRegion(region);
    region.Clear();
    region.AddRect(RegionRect{0, 0, width, height});
    context->GetDirtyRegion().Clear();
    context->GetDirtyRegion().AddRect(RegionRect{0, 0, width, height});
    const ConstRCPtr<LRenderContextInfo> started(context.Get());
    renderer.RenderStart(started);
    if (background)
        renderer.FillRect(RectL{0, 0, width, height}, RGBAColor::FromARGB(*background), false);
    root.Paint(region);
    renderer.RenderFinish(started);
    return Picture(width, height, device.GetPixels());
}

// Adds a solid look to the control, with its text in DejaVu Sans 9 from textLeft pixels in when
// `text` is set; the first look a control gets is the one it wears.
inline void AddSolidLook(LControl& control, uint32_t argb, bool text = false, int32_t textLeft = 4)
{
    RCPtr<LLook> look = Testing::SolidLook(argb, {}, text, textLeft);
    if (text)
        look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    control.AddLook(look);
    if (control.GetLookCount() == 1)
        control.SetLookByIndex(0);
}

// A scroll bar in grey solid looks: its body, the two buttons, the channel and a dark thumb.
inline void AddScrollbarLooks(LScrollbar& bar)
{
    AddSolidLook(bar, 0xFFD0D4D8);
    AddSolidLook(*bar.GetChild(u"dec"), 0xFF8890A0);
    AddSolidLook(*bar.GetChild(u"inc"), 0xFF8890A0);
    AddSolidLook(*bar.GetChannel(), 0xFFE4E8EC);
    AddSolidLook(*bar.GetThumb(), 0xFF505A68);
}

// A root window of width x height over fake window services and a GDI+ renderer, which measures
// the fonts' text while the screen lives. The root control is let go when the screen goes.
class GdiScreen {
public:
    GdiScreen(int32_t width, int32_t height) : width_(width), height_(height)
    {
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        window.width = width;
        window.height = height;
    }
    ~GdiScreen()
    {
        root->SetRootControl(nullptr);
        LFont::SetMeasuringRendererSource(nullptr);
    }
    GdiScreen(const GdiScreen&) = delete;
    GdiScreen& operator=(const GdiScreen&) = delete;

    // A plain control over the whole window in one solid look, made the root control; focusable
    // when asked (a control is not, from construction).
    RCPtr<LControl> MakeTop(uint32_t face, bool focusable = false)
    {
        RCPtr<LControl> top(new LControl(nullptr, u"window"));
        top->SetBounds(RectD{0, 0, static_cast<double>(width_), static_cast<double>(height_)});
        top->AddLook(Testing::SolidLook(face));
        top->SetLookByIndex(0);
        if (focusable)
            top->SetNotFocusable(false);
        root->SetRootControl(top);
        return top;
    }
    Picture Paint(std::optional<uint32_t> background = std::nullopt)
    {
        return PaintWindow(*renderer, *root, width_, height_, background);
    }

private:
    int32_t width_;
    int32_t height_;

public:
    RCPtr<LRenderer> renderer{new LGDIRenderer};
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(renderer, &window);
};

} // namespace HY::ScreenTesting
