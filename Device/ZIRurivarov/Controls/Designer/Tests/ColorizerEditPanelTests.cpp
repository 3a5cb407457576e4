// The colorizer page from the designer skin: what SetColorizer shows and GetColorizer hands out
// (pooled anonymous colorizers; a solid one with a zero end colour and zero points), which
// changes notify (a user's, not the page's own), the fill that cannot be switched off, the alpha
// format, and the sections folded in virtual time.
#include "Device/ZIRurivarov/Controls/Designer/ColorizerEditPanel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Device/ZIRurivarov/Controls/Designer/DesignerPages.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"

namespace HY::ColorizerEditPanelTesting {
namespace {

using ControlTesting::NotificationCounter;

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";

RGBAColor Opaque(float red, float green, float blue) { return RGBAColor{red, green, blue, 1.0f}; }

// Each test starts with a freshly hosted page and a counter at zero. Tests either call the page's
// own methods or reach into its child controls by name to act as a user would, then read the
// result back through GetColorizer, the controls or the counter.
class ColorizerEditPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DesignerPages::InstallDesignerClasses();
        std::string reason;
        // The first name of the entry is the host control's; CreateHostedPage below must be given
        // the same one to get the page back.
        skin = DesignerTesting::LoadDesignerSkinHosting(
            {{u"hostColorizer", u"Framework.ColorizorPanel", u"Designer.ColorizorPanel"}}, &reason);
        ASSERT_TRUE(skin) << reason;
        page = RCPtr<LColorizerEditPanel>(
            dynamic_cast<LColorizerEditPanel*>(environment.CreateHostedPage(skin, u"hostColorizer").Get()));
        ASSERT_TRUE(page);
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the page
        // and its enabled button without checking them again.
        ASSERT_TRUE(page->GetEnabledButton()) << "the page did not find its children";
        // Listening starts only once the page is built, so nothing sent during its creation is
        // counted.
        counter->Listen(*page, kValueChange);
    }

    template <class T>
    T& Find(const char16_t* name)
    {
        return DesignerTesting::FindDescendant<T>(*page, name);
    }
    // The start or end point's up-down ("numericUpDownX" of "xyValuesPanelGradientStart").
    LNumericUpDown& Coordinate(const char16_t* point, const char16_t* axis)
    {
        // Both points have children with the same axis names, so the point is found first and the
        // axis is looked up among its own children.
        return *dynamic_cast<LNumericUpDown*>(Find<LControl>(point).GetChild(axis).Get());
    }
    // Runs the fold animations to their end in virtual time.
    void Settle()
    {
        // Four rounds of 500 ms give two virtual seconds. The idle run after each step lets the
        // animations act on the new time before it moves again.
        for (int i = 0; i < 4; ++i) {
            clock.Advance(std::chrono::milliseconds(500));
            environment.RunIdle();
        }
    }

    // Members are built in this order and destroyed in reverse: the virtual clock is in place
    // before the environment and the page exist, and outlasts both.
    Platform::VirtualClockScope clock;
    DesignerTesting::DesignerEnvironment environment;
    RCPtr<LAppSkin> skin;
    RCPtr<LColorizerEditPanel> page;
    RCPtr<NotificationCounter> counter{new NotificationCounter()};
};

TEST_F(ColorizerEditPanelTest, ASolidColourReadsBackPooledWithoutGradient)
{
    // A colour no skin names (whole bytes, as the colour selector keeps them).
    const RGBAColor odd = Opaque(1, 51.0f / 255, 3.0f / 255);
    page->SetColorizer(LColorizer::CreateUnnamed(odd, kColorizerSolid, {}, 0, 0, 0, 0), 0.5f);
    // Gradient values left in the controls do not reach a solid colorizer.
    Coordinate(u"xyValuesPanelGradientStart", u"numericUpDownX").SetScaledValue(12);
    Coordinate(u"xyValuesPanelGradientEnd", u"numericUpDownY").SetScaledValue(-7);
    RCPtr<LColorizer> first;
    // Starts away from the expected 0.5, so the check below proves that GetColorizer wrote it.
    float alpha = 1.0f;
    page->GetColorizer(first, alpha);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetColorizerType(), kColorizerSolid);
    EXPECT_EQ(first->GetColor().ToARGB(), odd.ToARGB());
    EXPECT_TRUE(first->GetEndColor() == RGBAColor{});
    // The 12 and the -7 typed in above must both come back as 0.
    EXPECT_EQ(first->GetStartX(), 0.0f);
    EXPECT_EQ(first->GetEndY(), 0.0f);
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    EXPECT_EQ(first->GetName().GetBuffer()[0], u'*');
    RCPtr<LColorizer> again;
    page->GetColorizer(again, alpha);
    // The same object, not merely an equal one: two reads of unchanged controls meet in the pool.
    EXPECT_EQ(again.Get(), first.Get());
}

TEST_F(ColorizerEditPanelTest, AGradientReadsBackAsThePooledEqual)
{
    // The four coordinates all differ, so a swapped axis or point would give another colorizer and
    // fail the pointer comparison below.
    const RCPtr<LColorizer> shown =
        LColorizer::CreateUnnamed(Opaque(0, 0, 1), kColorizerRadial, Opaque(0, 1, 0), 1.5f, -2, 30, 40.25f);
    page->SetColorizer(shown, 0.25f);
    // The combo box index is the colorizer type itself, so the order of its entries must follow
    // the type constants.
    EXPECT_EQ(Find<LComboBox>(u"comboBoxFillType").GetSelectedIndex(), kColorizerRadial);
    RCPtr<LColorizer> read;
    float alpha = 1.0f;
    page->GetColorizer(read, alpha);
    EXPECT_EQ(read.Get(), shown.Get());
    EXPECT_FLOAT_EQ(alpha, 0.25f);
}

TEST_F(ColorizerEditPanelTest, WithTheFillOffThereIsNoColorizerAndTheAlphaStays)
{
    page->SetColorizer(nullptr, 0.3f);
    EXPECT_FALSE(page->GetEnabledButton()->IsOn());
    // Starts non-null to show that GetColorizer clears it. The alpha likewise starts at 1, and the
    // page's 0.3 must not reach it.
    RCPtr<LColorizer> read = LColorizer::CreateUnnamed(Opaque(1, 1, 1), kColorizerSolid, {}, 0, 0, 0, 0);
    float alpha = 1.0f;
    EXPECT_EQ(page->GetColorizer(read, alpha), S_OK);
    EXPECT_FALSE(read);
    EXPECT_EQ(alpha, 1.0f);
}

TEST_F(ColorizerEditPanelTest, AnUnknownTypeSwitchesOnAndChangesNothingElse)
{
    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(0, 1, 0), kColorizerLinear, Opaque(1, 0, 0), 0, 0, 1, 1), 1);
    page->SetColorizer(nullptr, 1);
    // Type 7 is none the page knows. The fill goes on, but yellow and white are dropped: the
    // controls still hold the linear green to red from two calls earlier, which switching off did
    // not erase.
    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(1, 1, 0), 7, Opaque(1, 1, 1), 0, 0, 0, 0), 1);
    EXPECT_TRUE(page->GetEnabledButton()->IsOn());
    EXPECT_EQ(Find<LComboBox>(u"comboBoxFillType").GetSelectedIndex(), kColorizerLinear);
    RCPtr<LColorizer> read;
    float alpha = 1.0f;
    page->GetColorizer(read, alpha);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->GetColor() == Opaque(0, 1, 0));
    EXPECT_TRUE(read->GetEndColor() == Opaque(1, 0, 0));
}

TEST_F(ColorizerEditPanelTest, AUserChangeNotifiesOnceAndThePagesOwnNone)
{
    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(1, 0, 0), kColorizerSolid, {}, 0, 0, 0, 0), 1);
    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(0, 0, 1), kColorizerLinear, Opaque(0, 1, 0), 0, 0, 5, 5), 1);
    page->SetColorizer(nullptr, 1);
    // The three calls above changed the type, the colours and the on state, yet none of them
    // counts as a user's change.
    EXPECT_EQ(counter->Count(kValueChange), 0);

    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(1, 0, 0), kColorizerSolid, {}, 0, 0, 0, 0), 1);
    // Folding is animated, so heights are only meaningful after settling.
    Settle();
    EXPECT_EQ(Find<LControl>(u"gradientEditPanel").GetHeight(), 0.0);
    // Set on the control itself rather than through SetColorizer, which makes it a user's change.
    // The counts from here on are running totals: 1, 2, 3.
    Find<LComboBox>(u"comboBoxFillType").SetSelectedIndex(kColorizerLinear);
    EXPECT_EQ(counter->Count(kValueChange), 1);
    Settle();
    EXPECT_GT(Find<LControl>(u"gradientEditPanel").GetHeight(), 0.0);
    Coordinate(u"xyValuesPanelGradientEnd", u"numericUpDownX").SetScaledValue(3);
    EXPECT_EQ(counter->Count(kValueChange), 2);
    page->GetEnabledButton()->SetOn(false);
    EXPECT_EQ(counter->Count(kValueChange), 3);
}

TEST_F(ColorizerEditPanelTest, AFillThatCannotBeSwitchedOff)
{
    page->SetColorizer(nullptr, 1);
    // Forbidding the off state also ends it: the fill, off until now, comes on and its button is
    // disabled.
    page->SetCanDisable(false);
    EXPECT_TRUE(page->GetEnabledButton()->IsOn());
    EXPECT_FALSE(page->GetEnabledButton()->IsEnabled(false));
    page->SetCanDisable(true);
    // Allowing it again only frees the button; the earlier off state does not return.
    EXPECT_TRUE(page->GetEnabledButton()->IsOn());
    EXPECT_TRUE(page->GetEnabledButton()->IsEnabled(false));
}

TEST_F(ColorizerEditPanelTest, TheAlphaShowsThreeDecimalsInStepsOfFiveThousandths)
{
    LNumericUpDown& alpha = Find<LNumericUpDown>(u"numericUpDownAlphaMod");
    EXPECT_EQ(alpha.GetDecimalPlaces(), 3);
    EXPECT_DOUBLE_EQ(alpha.GetIncrement(), 0.005);
    // The alpha is shown even without a colorizer, and 1.7 is limited to 1.
    page->SetColorizer(nullptr, 1.7f);
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string_view(alpha.FormatValue().GetBuffer())), "1.000");
    // 0.505 is 101 steps of 0.005 and would lose its last digit with two decimals.
    page->SetColorizer(nullptr, 0.505f);
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string_view(alpha.FormatValue().GetBuffer())), "0.505");
    LNumericUpDown& endY = Coordinate(u"xyValuesPanelGradientEnd", u"numericUpDownY");
    // No colorizer has been shown in this test, so 1 is the end point's initial value.
    EXPECT_DOUBLE_EQ(endY.GetCurrentValue(), 1.0);
    EXPECT_DOUBLE_EQ(endY.GetMaximumValue(), 9999.0);
    EXPECT_DOUBLE_EQ(endY.GetMinimumValue(), -9999.0);
}

TEST_F(ColorizerEditPanelTest, HiddenFoldsEverythingButTheAlphaRow)
{
    // A linear fill is needed here: with a solid one the gradient section would be folded already
    // and the check for a height above zero would fail.
    page->SetColorizer(LColorizer::CreateUnnamed(Opaque(0, 0, 1), kColorizerLinear, Opaque(0, 1, 0), 0, 0, 5, 5), 1);
    Settle();
    const double alphaRow = Find<LControl>(u"panelAlphaMod").GetHeight();
    EXPECT_GT(alphaRow, 0.0);
    for (const char16_t* section : {u"panelHeader", u"colorSelector", u"panelFillType", u"gradientEditPanel"})
        EXPECT_GT(Find<LControl>(section).GetHeight(), 0.0) << Platform::Utf16ToUtf8(section);
    page->SetHidden(true);
    Settle();
    for (const char16_t* section : {u"panelHeader", u"colorSelector", u"panelFillType", u"gradientEditPanel"})
        EXPECT_EQ(Find<LControl>(section).GetHeight(), 0.0) << Platform::Utf16ToUtf8(section);
    EXPECT_EQ(Find<LControl>(u"panelAlphaMod").GetHeight(), alphaRow);
    page->SetHidden(false);
    Settle();
    // The fill type is still linear after hiding, so showing the page again unfolds the gradient
    // section too.
    EXPECT_GT(Find<LControl>(u"gradientEditPanel").GetHeight(), 0.0);
}

} // namespace
} // namespace HY::ColorizerEditPanelTesting
