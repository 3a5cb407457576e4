// The panel's main control built from the embedded skin by the control factory and drawn
// headless through a root window with the GDI+ renderer, at 100 % and 200 %: the bands, the
// fields and the picture land where the skin puts them. Controls whose classes are still
// stand-ins draw only their looks, which is what the skin is designed to carry. With
// ZQ5100_SCREENSHOT_DIR set the pictures are written there for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>

#include "Device/Panel/Panel/UI/SkinGenerator/PanelSkinPalette.h"
#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/FrameworkClassTable.h"
#include "Device/ZIRurivarov/Application/PlaceholderControl.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/SkinStorage/JsonSkinStorageBackend.h"
#include "Device/ZIRurivarov/SkinStorage/XmlSkinStorageBackend.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY {
namespace {

constexpr int32_t kWidth = 324;
constexpr int32_t kHeight = 200;

// An application without settings files; the skin's font is its font.
class PanelApp : public LFrameworkApp {
public:
    explicit PanelApp(Platform::Ui::WindowSystem& system) : LFrameworkApp(system, nullptr, nullptr, u"") {}
    IniFileHandle GetSettingsFile(int32_t) override { return 0; }
};

template <PlaceholderClassName Name>
constexpr ControlCreateFunction kStandIn = &LControl::Create<LPlaceholderControl<LControl, Name>>;

// The main control of the embedded skin, drawn whole into pixels of scale times its size.
std::vector<uint32_t> DrawMainControl(int32_t scale)
{
    Platform::Ui::HeadlessWindowSystem system;
    RCPtr<PanelApp> app(new PanelApp(system));
    RCPtr<LControlFactory> factory = LControlFactory::Create(
        u"::", std::make_unique<XmlSkinStorageBackend>(u"ZQ5100"), std::make_unique<JsonSkinStorageBackend>());
    EXPECT_GE(factory->LoadSkinsAndStringTables(u"::", LStringTable::kEnglish), 0);
    app->SetControlFactory(factory);
    for (const FrameworkClassRegistration& r : GetFrameworkClassTable())
        factory->RegisterControlClass(r.name, r.creator);
    // The panel's own classes come with the panel program; until then they are stand-ins.
    factory->RegisterControlClass(u"ControlPanel.MainControl", kStandIn<u"LMainControl">);
    factory->RegisterControlClass(u"ControlPanel.Panel.DriverStandardProperties",
                                  kStandIn<u"LDriverStandardPropertiesPanel">);
    factory->RegisterControlClass(u"ControlPanel.View.Device", kStandIn<u"LDeviceView">);
    factory->RegisterControlClass(u"ControlPanel.Panel.SampleRate", kStandIn<u"LSampleRatePanel">);
    factory->RegisterControlClass(u"ControlPanel.Panel.BufferSize", kStandIn<u"LBufferSizePanel">);
    app->SetSkin(0);

    const int32_t width = kWidth * scale, height = kHeight * scale;
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    Platform::Ui::OffscreenDeviceContext device(width, height);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, width, height}, nullptr, false, context);
    context->SetDeviceContext(&device);
    {
        Testing::FakeWindowServices window;
        window.width = width;
        window.height = height;
        window.dpiX = window.dpiY = 96u * static_cast<uint32_t>(scale);
        RCPtr<LRootWindow> root = LRootWindow::Create(renderer, &window);
        RCPtr<LControl> main;
        factory->CreateNamedControl(main, u"mainControl", root);
        EXPECT_TRUE(main);
        root->SetRootControl(main);
        RectRegion region;
        root->TakeDirtyRegion(region);
        region.Clear();
        region.AddRect(RegionRect{0, 0, width, height});
        context->GetDirtyRegion().Clear();
        context->GetDirtyRegion().AddRect(RegionRect{0, 0, width, height});
        const ConstRCPtr<LRenderContextInfo> started(context.Get());
        renderer->RenderStart(started);
        renderer->FillRect({0, 0, width, height}, RGBAColor::FromARGB(0xFFFF00FF), false);
        root->Paint(region);
        renderer->RenderFinish(started);
        root->SetRootControl(nullptr);
    }
    LFont::SetMeasuringRendererSource(nullptr);
    app->SetControlFactory(nullptr);
    return device.GetPixels();
}

void SaveScreenshot(std::vector<uint32_t> pixels, int32_t scale)
{
    const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
    if (folder == nullptr || pixels.empty())
        return;
    for (uint32_t& p : pixels)
        p |= 0xFF000000u;
    std::vector<uint8_t> png;
    const int32_t width = kWidth * scale;
    if (Gdiplus::EncodePng(width, kHeight * scale, width * 4, pixels.data(), png) == Gdiplus::Ok)
        std::ofstream(std::string(folder) + "/panel-skin-" + std::to_string(scale * 100) + ".png", std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

class PanelSkinScreenTest : public ::testing::TestWithParam<int32_t> {};

// Points in the panel's own units (scaled below) whose colour the skin fixes: background bands
// and fields away from any text.
TEST_P(PanelSkinScreenTest, TheMainControlDrawsTheSkinsBandsFieldsAndPicture)
{
    const int32_t scale = GetParam();
    const std::vector<uint32_t> pixels = DrawMainControl(scale);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kWidth * kHeight * scale * scale));
    SaveScreenshot(pixels, scale);
    auto at = [&](int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * scale) * kWidth * scale + x * scale] & 0xFFFFFFu; };
    using namespace SkinGenerator::Palette;
    struct Probe {
        const char* what;
        int32_t x, y;
        uint32_t rgb;
    };
    const Probe probes[] = {
        {"header band", 160, 3, kHeader},
        {"rule under the header", 200, 43, kRule},
        {"body", 160, 100, kBody},
        {"rule between the columns", 150, 100, kRule},
        {"footer band", 300, 195, kFooter},
        {"sample-rate field", 100, 90, kFieldFill},
        {"sample-rate field's top edge", 60, 72, kFieldBorder},
        {"buffer-size field", 100, 142, kFieldFill},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(at(p.x, p.y), p.rgb) << p.what << std::hex << " is " << at(p.x, p.y);
    // Nothing is left undrawn (the magenta the frame started with).
    size_t undrawn = 0;
    for (uint32_t p : pixels)
        undrawn += (p & 0xFFFFFFu) == 0xFF00FFu;
    EXPECT_EQ(undrawn, 0u);
    // The product picture and the texts put many colours into their places.
    auto colours = [&](int32_t x0, int32_t y0, int32_t w, int32_t h) {
        std::set<uint32_t> seen;
        for (int32_t y = y0 * scale; y < (y0 + h) * scale; ++y)
            for (int32_t x = x0 * scale; x < (x0 + w) * scale; ++x)
                seen.insert(pixels[static_cast<size_t>(y) * kWidth * scale + x] & 0xFFFFFFu);
        return seen.size();
    };
    EXPECT_GT(colours(12, 6, 64, 32), 40u) << "product picture";
    EXPECT_GT(colours(190, 11, 122, 22), 4u) << "product name";
    EXPECT_GT(colours(14, 56, 122, 14), 4u) << "sample-rate caption";
    EXPECT_GT(colours(164, 56, 148, 20), 4u) << "hardware state";
    EXPECT_GT(colours(10, 175, 130, 20), 4u) << "support link";
}

INSTANTIATE_TEST_SUITE_P(Scales, PanelSkinScreenTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param * 100); });

} // namespace
} // namespace HY
