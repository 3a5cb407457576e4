// Text boxes drawn through the GDI+ renderer as a person sees them: an empty box showing its cue
// text, a focused box with a selection and its caret, and a multi-line box with the caret in its
// middle line. With ZQ5100_SCREENSHOT_DIR set, the picture is written there.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Testing/DescriptorBuilder.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/Renderer/Gdi/GDIRenderer.h"
#include "Platform/Gdiplus/PngCodec.h"
#include "Platform/Ui/DeviceContext/DeviceContext.h"

namespace HY {
namespace {

using Testing::DescriptorBuilder;

constexpr int32_t kWidth = 360;
constexpr int32_t kHeight = 150;
constexpr uint32_t kWindowFace = 0xFF283038;
constexpr uint32_t kFieldFace = 0xFFFFFFFF;
constexpr uint32_t kCueFace = 0xFFF2F2F2;
constexpr uint32_t kCueInk = 0xFF8C8C8C;
constexpr uint32_t kSelectionFace = 0xFF2F6FD0;

// Each look's face and text colour: white fields with black text, a grey cue, white text on
// blue for the selection.
RCPtr<LLookDescriptorBase> FieldLook(uint32_t face, uint32_t ink)
{
    LLookTextDescriptor::Placement p;
    p.x = {0.0f, 6, 1.0f, -6, 0.0f};
    p.y = {0.0f, 3, 1.0f, -3, 0.0f};
    RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(p, Testing::Fill(ink), nullptr));
    return LLookDescriptorBase::CreateUnnamed(LDockedPart::Create(Testing::Fill(face), {}), nullptr, text);
}

class TextBoxScreenTest : public ::testing::Test {
protected:
    TextBoxScreenTest()
    {
        env.factory->RegisterControlClass(u"Framework.TextBox", &LControl::Create<LTextBox>);
        LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
        window.width = kWidth;
        window.height = kHeight;
        top->SetBounds(RectD{0, 0, kWidth, kHeight});
        top->AddLook(Testing::SolidLook(kWindowFace));
        top->SetLookByIndex(0);
        top->SetNotFocusable(false);
        root->SetRootControl(top);
    }
    ~TextBoxScreenTest() override
    {
        root->SetRootControl(nullptr);
        LFont::SetMeasuringRendererSource(nullptr);
    }

    RCPtr<LTextBox> Make(const char16_t* name, const RectD& bounds, const char16_t* cue = nullptr)
    {
        DescriptorBuilder d(u"Framework.TextBox", name);
        if (cue != nullptr)
            d.Text(u"LABEL", cue);
        RCPtr<LLookDescriptorList> list = LLookDescriptorList::Create(0, LTextBox::kTextBoxLookCount);
        for (uint32_t i = 0; i < LTextBox::kTextBoxLookCount; ++i) {
            uint32_t face = kFieldFace;
            uint32_t ink = 0xFF000000;
            if (i == LTextBox::kLookCueText)
                face = kCueFace;
            if (i == LTextBox::kLookCueTextText) {
                face = kCueFace;
                ink = kCueInk;
            }
            if (i == LTextBox::kLookSelectedFocused || i == LTextBox::kLookSelectedFocusedHover) {
                face = kSelectionFace;
                ink = 0xFFFFFFFF;
            }
            if (i == LTextBox::kLookDisabled)
                face = 0xFFB0B0B0;
            list->Add(LLookDescriptor::Create(FieldLook(face, ink)));
        }
        d.Get()->GetSkinDescriptor()->SetLookList(list);
        RCPtr<LControl> out;
        env.factory->CreateControl(out, d.Get(), top);
        RCPtr<LTextBox> box(dynamic_cast<LTextBox*>(out.Get()));
        box->SetFontObject(RCPtr<LFont>(const_cast<LFont*>(font.Get())));
        box->SetBounds(bounds);
        return box;
    }

    std::vector<uint32_t> Paint()
    {
        Platform::Ui::OffscreenDeviceContext device(kWidth, kHeight);
        RCPtr<LRenderContextInfo> context;
        renderer->InitRenderContextInfo(RectL{0, 0, kWidth, kHeight}, nullptr, false, context);
        context->SetDeviceContext(&device);
        RectRegion region;
        root->TakeDirtyRegion(region);
        region.Clear();
        region.AddRect(RegionRect{0, 0, kWidth, kHeight});
        context->GetDirtyRegion().Clear();
        context->GetDirtyRegion().AddRect(RegionRect{0, 0, kWidth, kHeight});
        const ConstRCPtr<LRenderContextInfo> started(context.Get());
        renderer->RenderStart(started);
        root->Paint(region);
        renderer->RenderFinish(started);
        return device.GetPixels();
    }

    static void Save(std::vector<uint32_t> pixels, const char* name)
    {
        const char* folder = std::getenv("ZQ5100_SCREENSHOT_DIR");
        if (folder == nullptr)
            return;
        for (uint32_t& p : pixels)
            p |= 0xFF000000u;
        std::vector<uint8_t> png;
        if (Gdiplus::EncodePng(kWidth, kHeight, kWidth * 4, pixels.data(), png) == Gdiplus::Ok)
            std::ofstream(std::string(folder) + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    }

    // Pixels of the area whose colour passes the test.
    template <class Test>
    static int32_t Count(const std::vector<uint32_t>& pixels, const RectL& area, Test test)
    {
        int32_t count = 0;
        for (int32_t y = area.y; y < area.y + area.height; ++y)
            for (int32_t x = area.x; x < area.x + area.width; ++x)
                count += test(pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFFFFFu) ? 1 : 0;
        return count;
    }
    static bool Dark(uint32_t p) { return (p >> 16 & 0xFF) < 0x50 && (p >> 8 & 0xFF) < 0x50 && (p & 0xFF) < 0x50; }
    static bool Grey(uint32_t p)
    {
        const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        return r == g && g == b && r > 0x60 && r < 0xD0;
    }

    Testing::DescriptorEnvironment env;
    RCPtr<LGDIRenderer> renderer{new LGDIRenderer};
    ConstRCPtr<LFont> font{LFont::GetFont(u"DejaVu Sans", 10, 0).Get()};
    Testing::FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    RCPtr<LControl> top{new LControl(nullptr, u"window")};
};

TEST_F(TextBoxScreenTest, CueTextSelectionCaretAndLinesAreVisible)
{
    RCPtr<LTextBox> cue = Make(u"cue", {12, 12, 160, 24}, u"Search devices");
    RCPtr<LTextBox> line = Make(u"line", {188, 12, 160, 24});
    line->SetText(u"Buffer 256 samples");
    RCPtr<LTextBox> lines = Make(u"lines", {12, 48, 336, 90});
    lines->SetMultiLine(true);
    lines->SetText(u"First line of the notes\nSecond line, caret here\nThird line");
    cue->UpdateLooks();

    // The multi-line box: caret after "Second" on the middle line.
    lines->SetFocus(true);
    lines->SetCaretPosition(24 + 6, false);
    const RectF multiCaret = lines->GetCaretRect();
    std::vector<uint32_t> pixels = Paint();
    Save(pixels, "text-box-multi-line-gdiplus.png");
    EXPECT_GT(multiCaret.y, 10.0f) << "the caret is on the second line";
    for (int32_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int32_t lineHeight = static_cast<int32_t>(multiCaret.height);
        EXPECT_GT(Count(pixels, {20, 48 + 3 + row * lineHeight, 120, lineHeight}, Dark), 40) << "the line's text";
    }
    const int32_t caretX = 12 + static_cast<int32_t>(multiCaret.x);
    const int32_t caretY = 48 + static_cast<int32_t>(multiCaret.y);
    EXPECT_GE(Count(pixels, {caretX, caretY + 2, 1, static_cast<int32_t>(multiCaret.height) - 4}, Dark),
              static_cast<int32_t>(multiCaret.height) - 4)
        << "a dark caret on the white field";

    // The single-line box, focused, "256" selected.
    line->SetFocus(true);
    line->SelectRange(7, 9);
    pixels = Paint();
    Save(pixels, "text-box-gdiplus.png");
    EXPECT_EQ(cue->GetActiveLookIndex(), LTextBox::kLookCueText);
    EXPECT_GT(Count(pixels, {18, 15, 140, 18}, Grey), 30) << "the cue text, grey";
    EXPECT_EQ(Count(pixels, {18, 15, 140, 18}, Dark), 0) << "and nothing black";
    const int32_t blue = Count(pixels, {188, 12, 160, 24}, [](uint32_t p) { return p == (kSelectionFace & 0xFFFFFFu); });
    EXPECT_GT(blue, 150) << "the selection's face";
    EXPECT_LT(blue, 24 * 40) << "over the three digits only";
    EXPECT_GT(Count(pixels, {194, 15, 40, 18}, Dark), 20) << "\"Buffer\" in black";
}

} // namespace
} // namespace HY
