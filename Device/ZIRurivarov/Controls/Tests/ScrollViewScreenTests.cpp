// A scroll view with both bars, its content scrolled, drawn by a root window through the GDI+
// renderer: the bars, their thumbs where the offset puts them and the corner between them, the
// content moved under them. With ZQ5100_SCREENSHOT_DIR set the picture is written there.
#include <string>

#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

constexpr int32_t kWidth = 240;
constexpr int32_t kHeight = 180;

void Wear(LControl& control, uint32_t argb, const WideString& text = {})
{
    RCPtr<LLook> look = Testing::SolidLook(argb, {}, !text.IsEmpty());
    if (!text.IsEmpty())
        look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 9, 0).Get()));
    control.AddLook(look);
    control.SetLookByIndex(0);
    if (!text.IsEmpty())
        control.SetText(text);
}

void WearBar(LScrollbar& bar)
{
    Wear(bar, 0xFFD0D4D8);
    Wear(*bar.GetChild(u"dec"), 0xFF8890A0);
    Wear(*bar.GetChild(u"inc"), 0xFF8890A0);
    Wear(*bar.GetChannel(), 0xFFE4E8EC);
    Wear(*bar.GetThumb(), 0xFF505A68);
}

class ScrollViewScreenTest : public ScrollControlsTest {};

TEST_F(ScrollViewScreenTest, BothBarsDrawnThroughTheGdiplusRenderer)
{
    ScreenTesting::GdiScreen screen(kWidth, kHeight);

    // A grid of rows 600 x 400 in a 240 x 180 view, scrolled to (120, 90).
    DescriptorBuilder d = View(u"Framework.ScrollView", "view", kWidth, kHeight);
    d.Param(u"AUTO_CLIENT_EXTENT_X", u"true").Param(u"AUTO_CLIENT_EXTENT_Y", u"true");
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 3; ++col)
            d.Child(Part(kPart, "cell" + std::to_string(row) + "_" + std::to_string(col), 200.0 * col, 40.0 * row,
                         196, 36));
    RCPtr<LControl> created;
    env.Factory().CreateControlForDescriptor(created, d.Get(), screen.root);
    RCPtr<LScrollView> view(dynamic_cast<LScrollView*>(created.Get()));
    ASSERT_TRUE(view);
    screen.root->SetRootControl(created);
    Wear(*view, 0xFFFFFFFF);
    for (int row = 0; row < 10; ++row)
        for (int col = 0; col < 3; ++col) {
            const std::string name = "cell" + std::to_string(row) + "_" + std::to_string(col);
            Wear(*view->GetChild(W(name)), (row + col) % 2 ? 0xFFB8D8F0 : 0xFFF0E0B0,
                 W("Row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1)));
        }
    Wear(*view->GetCorner(), 0xFFA0A8B0);
    WearBar(*view->GetHorizontalBar());
    WearBar(*view->GetVerticalBar());
    ASSERT_EQ(view->GetClientExtentSize().x, 596);
    ASSERT_EQ(view->GetClientExtentSize().y, 396);
    ASSERT_TRUE(LScrollView::IsBarShowing(view->GetHorizontalBar().Get()));
    ASSERT_TRUE(LScrollView::IsBarShowing(view->GetVerticalBar().Get()));
    view->SetScrollOffset({186, 116}); // half of each range: 596 - 224, 396 - 164

    const ScreenTesting::Picture pixels = screen.Paint(0xFF000000);
    pixels.Save("scroll-view.png");

    EXPECT_EQ(pixels.At(kWidth - 8, kHeight - 8), 0xA0A8B0u) << "the corner";
    // The vertical bar: 16 wide at the right, 164 high; its channel runs from 16 to 148 (132
    // long), the thumb 0.414 of it = 55 long, at half of the remaining 77: 16 + 39.
    EXPECT_EQ(pixels.At(kWidth - 8, 8), 0x8890A0u) << "the up button";
    EXPECT_EQ(pixels.At(kWidth - 8, 16 + 20), 0xE4E8ECu) << "the channel above the thumb";
    EXPECT_EQ(pixels.At(kWidth - 8, 16 + 39 + 27), 0x505A68u) << "the vertical thumb, halfway";
    EXPECT_EQ(pixels.At(kWidth - 8, 16 + 39 + 55 + 10), 0xE4E8ECu) << "the channel below it";
    // The horizontal thumb: channel 192, thumb 0.376 = 72, at half of 120: 16 + 60.
    EXPECT_EQ(pixels.At(16 + 60 + 36, kHeight - 8), 0x505A68u) << "the horizontal thumb, halfway";
    EXPECT_EQ(pixels.At(16 + 30, kHeight - 8), 0xE4E8ECu);
    // The content moved by the offset (186, 116): row 4 (y 120..156) shows at 4..40 after the
    // gap below row 3, row 5 at 44..80; of column 1 (x 0..196) the last 10 pixels show.
    EXPECT_EQ(pixels.At(5, 1), 0xFFFFFFu) << "the gap between rows 3 and 4";
    EXPECT_EQ(pixels.At(5, 10), 0xB8D8F0u) << "row 4";
    EXPECT_EQ(pixels.At(5, 50), 0xF0E0B0u) << "row 5";
    EXPECT_EQ(pixels.At(12, 50), 0xFFFFFFu) << "the gap between columns 1 and 2";
}

} // namespace
} // namespace HY::ScrollTesting
