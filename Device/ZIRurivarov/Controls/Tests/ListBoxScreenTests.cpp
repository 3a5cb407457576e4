// A list box drawn by a root window through the GDI+ renderer: rows in their looks (selected,
// hovered, alternate), a hidden entry that takes no row, and the vertical bar of a long list.
// With ZQ5100_SCREENSHOT_DIR set the picture is written there.
#include <cstdlib>
#include <fstream>
#include <string>

#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY::ListBoxTesting {
namespace {

constexpr int32_t kWidth = 220;
constexpr int32_t kHeight = 160;

// Fill colours of the fourteen item looks, by look index.
constexpr uint32_t kLookColours[LListBoxItem::kItemLookCount] = {
    0xFFFFFFFF, 0xFFDCEBFA, 0xFFB8D4F0, // unselected: normal, hover, pressed
    0xFFF2F2F2, 0xFFD4E3F2, 0xFFB0CCE8, // alternate
    0xFFE0E0E0,                         // disabled
    0xFF3070C0, 0xFF4080D0, 0xFF2060B0, // selected
    0xFF2868B8, 0xFF3878C8, 0xFF1858A8, // selected alternate
    0xFF9090A0,                         // selected disabled, separator
};

void Wear(LControl& control, uint32_t argb, bool text = false)
{
    RCPtr<LLook> look = Testing::SolidLook(argb, {}, text);
    if (text)
        look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    control.AddLook(look);
    if (control.GetLookCount() == 1)
        control.SetLookByIndex(0);
}

class ListBoxScreenTest : public ListBoxTest {};

TEST_F(ListBoxScreenTest, SelectionHoverAndAHiddenRowThroughTheGdiplusRenderer)
{
    RCPtr<LRenderer> renderer;
    LRenderer::Create(renderer, kRendererGdiplus, RectL{}, nullptr);
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    Testing::FakeWindowServices paintWindow;
    paintWindow.width = kWidth;
    paintWindow.height = kHeight;
    RCPtr<LRootWindow> paintRoot = LRootWindow::Create(renderer, &paintWindow);

    RCPtr<LControl> created;
    env.Factory().CreateControlForDescriptor(created, ListDescriptor(kWidth, kHeight).Get(), paintRoot);
    list = RCPtr<LListBox>(dynamic_cast<LListBox*>(created.Get()));
    ASSERT_TRUE(list);
    paintRoot->SetRootControl(created);
    Wear(*list, 0xFFFFFFFF);
    for (uint32_t k = 0; k < list->GetItemControlCount(); ++k) {
        LListBoxItem& item = *list->GetItemControl(k);
        for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
            Wear(item, kLookColours[look], true);
        item.UpdateItemState();
    }
    for (const char* part : {"corner"})
        Wear(*list->GetChild(W(part)), 0xFFA0A8B0);
    for (LScrollbar* bar : {list->GetVerticalBar().Get(), list->GetHorizontalBar().Get()}) {
        Wear(*bar, 0xFFD0D4D8);
        Wear(*bar->GetChild(u"dec"), 0xFF8890A0);
        Wear(*bar->GetChild(u"inc"), 0xFF8890A0);
        Wear(*bar->GetChannel(), 0xFFE4E8EC);
        Wear(*bar->GetThumb(), 0xFF505A68);
    }

    ASSERT_EQ(list->SetItems(Texts(40)), 0);
    for (uint32_t i = 0; i < 40; i += 2)
        list->SetItemAlternate(i + 1, true);
    list->SetItemHidden(1, true);     // "Item 1" takes no row
    list->SelectRange(2, -1, true);   // row 1
    list->SetItemHover(4, true);      // row 3
    ASSERT_EQ(list->GetItemControl(1)->GetItemText(), WideString(u"Item 2"));

    Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, nullptr, false, context);
    context->SetDeviceContext(&device);
    RectRegion region;
    paintRoot->TakeDirtyRegion(region);
    region.AddRect(RegionRect{0, 0, kWidth, kHeight});
    context->GetDirtyRegion().Clear();
    context->GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
    const ConstRCPtr<LRenderContextInfo> started(context.Get());
    renderer->RenderStart(started);
    renderer->FillRect({0, 0, kWidth, kHeight}, RGBAColor::FromARGB(0xFF000000), false);
    paintRoot->Paint(region);
    renderer->RenderFinish(started);
    std::vector<uint32_t> pixels = device.GetPixels();

    if (const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR")) {
        std::vector<uint32_t> opaque = pixels;
        for (uint32_t& p : opaque)
            p |= 0xFF000000u;
        std::vector<uint8_t> png;
        if (Gdiplus::EncodePng(kWidth, kHeight, kWidth * 4, opaque.data(), png) == Gdiplus::Ok)
            std::ofstream(std::string(folder) + "/list-box.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }
    list->Dispose();
    list = nullptr;
    paintRoot->SetRootControl(nullptr);
    LFont::SetMeasuringRendererSource(nullptr);

    // Right of the texts, at the middle of each 14-pixel row.
    auto at = [&](int32_t row) { return pixels[static_cast<size_t>(row * 14 + 7) * kWidth + 180] & 0xFFFFFFu; };
    EXPECT_EQ(at(0), 0xFFFFFFu) << "Item 0";
    EXPECT_EQ(at(1), 0x3070C0u) << "Item 2, selected, right below item 0";
    EXPECT_EQ(at(2), 0xF2F2F2u) << "Item 3, alternate";
    EXPECT_EQ(at(3), 0xDCEBFAu) << "Item 4, hovered";
    EXPECT_EQ(pixels[static_cast<size_t>(8) * kWidth + kWidth - 8] & 0xFFFFFFu, 0x8890A0u) << "the vertical bar's up button";
    // Text is drawn in the rows: dark pixels at the left of row 0.
    bool ink = false;
    for (int32_t x = 4; x < 60 && !ink; ++x)
        for (int32_t y = 2; y < 12 && !ink; ++y)
            ink = (pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFu) < 0x80u;
    EXPECT_TRUE(ink) << "the text of Item 0";
}

} // namespace
} // namespace HY::ListBoxTesting
