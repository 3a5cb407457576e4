// An across, an upright and two centred sliders drawn through the GDI+ renderer: each thumb
// stands on its groove where its value puts it, and a centred slider's fill runs from the middle
// of the track to the thumb, on either side. With ZQ5100_SCREENSHOT_DIR set, the picture is
// written there for a person to look at.
#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Controls/CenteredSlider.h"
#include "Device/ZIRurivarov/Controls/Slider.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ScrollControlsFixture.h"

namespace HY::ScrollTesting {
namespace {

constexpr int32_t kSliderShotWidth = 320;
constexpr int32_t kSliderShotHeight = 240;
constexpr uint32_t kSliderWindowFace = 0xFF283038;
constexpr uint32_t kGroove = 0xFF687078;
constexpr uint32_t kFill = 0xFFE08830;
constexpr uint32_t kThumbFace = 0xFFD8DCE0;

class SliderScreenTest : public ::testing::Test {
protected:
    SliderScreenTest()
    {
        LControlFactory& f = *env.factory;
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(u"Framework.Panel", &LControl::Create<LPanel>);
        f.RegisterControlClass(u"Framework.Slider", &LControl::Create<LSlider>);
        f.RegisterControlClass(u"Framework.CenteredSlider", &LControl::Create<LCenteredSlider>);
        f.RegisterControlClass(u"Framework.CenteredSliderBounds", &LControl::Create<LPanel>);
    }

    // A slider length long and 30 thick with a 4-unit groove down its middle and 14 x 14 markers
    // (value 0 at the left, or at the bottom when upright).
    static DescriptorBuilder SliderOf(const char16_t* cls, const std::string& name, double x, double y, double length,
                                      bool upright)
    {
        const double travel = length - 14;
        DescriptorBuilder slider = upright ? Part(cls, name, x, y, 30, length) : Part(cls, name, x, y, length, 30);
        slider.Child(upright ? Part(u"Framework.Panel", "groove", 13, 0, 4, length)
                             : Part(u"Framework.Panel", "groove", 0, 13, length, 4));
        slider.Child(Part(u"Framework.Button", "thumbStart", upright ? 8 : 0, upright ? travel : 8, 14, 14));
        slider.Child(Part(u"Framework.Button", "thumbEnd", upright ? 8 : travel, upright ? 0 : 8, 14, 14));
        return slider;
    }

    template <class T>
    RCPtr<T> Create(const DescriptorBuilder& b)
    {
        RCPtr<LControl> out;
        env.factory->CreateControl(out, b.Get(), top);
        RCPtr<T> slider(dynamic_cast<T*>(out.Get()));
        EXPECT_TRUE(slider && slider->GetThumb());
        if (!slider || !slider->GetThumb())
            return slider;
        slider->GetChild(u"groove")->AddLook(Testing::SolidLook(kGroove));
        slider->GetChild(u"groove")->SetLookByIndex(0);
        for (uint32_t i = 0; i < LButton::kButtonLookCount; ++i)
            slider->GetThumb()->AddLook(Testing::SolidLook(kThumbFace, {0, 1, 1, -1, -1}));
        slider->GetThumb()->UpdateLook();
        return slider;
    }

    Testing::DescriptorEnvironment env;
    ScreenTesting::GdiScreen screen{kSliderShotWidth, kSliderShotHeight};
    RCPtr<LControl> top = screen.MakeTop(kSliderWindowFace);
};

TEST_F(SliderScreenTest, ThumbsStandWhereTheirValuesPutThemAndTheCentredFillGrowsFromTheMiddle)
{
    RCPtr<LSlider> across = Create<LSlider>(SliderOf(u"Framework.Slider", "across", 20, 20, 220, false));
    RCPtr<LSlider> upright = Create<LSlider>(SliderOf(u"Framework.Slider", "upright", 270, 20, 200, true));

    // A centred slider: a hidden mark at the middle of the thumb's travel (its centre at value
    // 0.5); the low bound spans from where it is placed to the mark, the high bound (anchored at
    // its far edge) from the mark to where it is placed. Each holds a fill as large as itself.
    auto centredOf = [](const std::string& name, double y) {
        DescriptorBuilder c = SliderOf(u"Framework.CenteredSlider", name, 20, y, 220, false);
        c.Child(Part(u"Framework.Panel", "centre", 110, 0, 0, 0));
        for (const char* bound : {"lowRangeBounds", "highRangeBounds"}) {
            DescriptorBuilder b = Part(u"Framework.CenteredSliderBounds", bound, 0, 13, 0, 4);
            LayoutOf(b).size[0] = {Rules::SizeSibling, u"centre", 0.0f, 0};
            if (std::string(bound) == "highRangeBounds")
                LayoutOf(b).position[0].anchor = 1.0f;
            DescriptorBuilder fill = Part(u"Framework.CenteredSliderBounds", "fill", 0, 0, 0, 0);
            ToClientEdge(fill, 0, 0);
            ToClientEdge(fill, 1, 0);
            c.Child(b.Child(fill));
        }
        return c;
    };
    RCPtr<LCenteredSlider> centred = Create<LCenteredSlider>(centredOf("centred", 80));
    RCPtr<LCenteredSlider> below = Create<LCenteredSlider>(centredOf("below", 140));
    ASSERT_TRUE(across && upright && centred && centred->GetHighBounds() && below && below->GetLowBounds());
    for (const RCPtr<LCenteredSlider>& slider : {centred, below}) {
        for (const RCPtr<LControl>& bound : {slider->GetLowBounds(), slider->GetHighBounds()}) {
            bound->GetChild(u"fill")->AddLook(Testing::SolidLook(kFill));
            bound->GetChild(u"fill")->SetLookByIndex(0);
        }
    }

    across->SetValue(0.3);
    upright->SetValue(0.75);
    centred->SetValue(0.75);
    below->SetValue(0.25);
    EXPECT_EQ(across->GetThumb()->GetBounds().x, 62);
    EXPECT_EQ(upright->GetThumb()->GetBounds().y, 46) << "value 0 at the bottom";
    EXPECT_EQ(centred->GetHighBounds()->GetBounds().x, 110) << "from the middle to the thumb's centre (162)";
    EXPECT_EQ(centred->GetHighBounds()->GetBounds().width, 52);
    EXPECT_EQ(centred->GetLowBounds()->GetBounds().width, 0);
    EXPECT_EQ(below->GetLowBounds()->GetBounds().x, 59) << "from the thumb's centre (59) to the middle";
    EXPECT_EQ(below->GetLowBounds()->GetBounds().width, 51);
    EXPECT_EQ(below->GetHighBounds()->GetBounds().width, 0);

    const ScreenTesting::Picture pixels = screen.Paint();
    pixels.Save("sliders-gdiplus.png");

    EXPECT_EQ(pixels.At(20 + 62 + 7, 20 + 15), kThumbFace & 0xFFFFFF) << "the across thumb";
    EXPECT_EQ(pixels.At(20 + 62 + 7, 20 + 8), kSliderWindowFace & 0xFFFFFF) << "the thumb's 1-unit edge";
    EXPECT_EQ(pixels.At(20 + 150, 20 + 14), kGroove & 0xFFFFFF) << "the groove beside it";
    EXPECT_EQ(pixels.At(270 + 15, 20 + 46 + 7), kThumbFace & 0xFFFFFF) << "the upright thumb";
    EXPECT_EQ(pixels.At(270 + 15, 20 + 150), kGroove & 0xFFFFFF);
    EXPECT_EQ(pixels.At(20 + 140, 80 + 14), kFill & 0xFFFFFF) << "the fill between middle and thumb";
    EXPECT_EQ(pixels.At(20 + 60, 80 + 14), kGroove & 0xFFFFFF) << "no fill on the other side";
    EXPECT_EQ(pixels.At(20 + 155 + 7, 80 + 15), kThumbFace & 0xFFFFFF) << "the thumb over the fill's end";
    EXPECT_EQ(pixels.At(20 + 80, 140 + 14), kFill & 0xFFFFFF) << "below the middle: the fill runs back to the thumb";
    EXPECT_EQ(pixels.At(20 + 150, 140 + 14), kGroove & 0xFFFFFF);
}

} // namespace
} // namespace HY::ScrollTesting
