#include "Device/ZIRurivarov/Controls/FontText.h"

#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"

namespace HY {
namespace {

// The recording renderer measures 8 units a character and 16 a line.
class FontTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LFont::SetMeasuringRendererSource([this] { return &renderer_; });
    }
    void TearDown() override { LFont::SetMeasuringRendererSource(nullptr); }

    ConstRCPtr<LFont> font_{LFont::GetFont(u"FontTextTestFace", 9.0f, 0)};

private:
    Testing::RecordingRenderer renderer_;
};

TEST_F(FontTextTest, LinesAreBrokenAlignedAndRelaidOnlyWhenChanged)
{
    RCPtr<LFontText> text(new LFontText(u"ab\nabcd", font_, 0xFF102030));
    text->layoutWidth = 100;
    text->layoutHeight = 64;
    text->horizontalAlignment = 0.5f;
    text->verticalAlignment = 1.0f;
    ASSERT_EQ(2u, text->LayoutLines());
    const auto& lines = text->GetLines();
    EXPECT_EQ(WideString(u"ab"), lines[0].text);
    EXPECT_FLOAT_EQ(42.0f, lines[0].x); // (100 - 16) / 2
    EXPECT_FLOAT_EQ(32.0f, lines[0].y); // block of 32 at the bottom of 64
    EXPECT_FLOAT_EQ(34.0f, lines[1].x);
    EXPECT_FLOAT_EQ(48.0f, lines[1].y);
    ASSERT_EQ(1u, lines[1].runs.size());
    EXPECT_EQ(4u, lines[1].runs[0].end);
    EXPECT_EQ(0xFF102030u, lines[1].runs[0].color);

    EXPECT_FALSE(text->SetText(u"ab\nabcd"));
    EXPECT_FALSE(text->SetFont(font_));
    EXPECT_TRUE(text->SetText(u"one two three"));
    text->wrap = true;
    text->layoutWidth = 70; // "one two" is 56 wide
    ASSERT_EQ(2u, text->LayoutLines());
    EXPECT_EQ(WideString(u"one two"), text->GetLines()[0].text);
    EXPECT_EQ(WideString(u"three"), text->GetLines()[1].text);
}

} // namespace
} // namespace HY
