#include <gtest/gtest.h>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/LevelMeter.h"
#include "Device/ZIRurivarov/Controls/Tests/ControlTestSupport.h"

namespace HY {
namespace {

using ControlTesting::AddChild;
using ControlTesting::Finish;
using ControlTesting::NotificationCounter;

struct Meter {
    RCPtr<LLevelMeter> meter;
    RCPtr<LControl> overlay, peakLo, peakHi, clip;
    ~Meter() { meter->Dispose(); }
};

// A meter of the size with the parts asked for; the peak travels from x (or y) 10 to 190.
std::unique_ptr<Meter> MakeMeter(double width, double height, bool overlay = true, bool peakLo = true,
                                 bool peakHi = true, bool clip = true)
{
    auto m = std::make_unique<Meter>();
    m->meter = RCPtr<LLevelMeter>(new LLevelMeter(nullptr, u"meter"));
    m->meter->SetBounds({0, 0, width, height});
    const RCPtr<LControl> parent(m->meter.Get());
    if (overlay)
        m->overlay = AddChild(parent, u"activeOverlay", {0, 0, 10, 10});
    const bool vertical = height > width;
    if (peakLo)
        m->peakLo = AddChild(parent, u"peakLo", vertical ? RectD{0, 10, 10, 2} : RectD{10, 0, 2, 10});
    if (peakHi)
        m->peakHi = AddChild(parent, u"peakHi", vertical ? RectD{0, 190, 10, 2} : RectD{190, 0, 2, 10});
    if (clip)
        m->clip = AddChild(parent, u"clipButton", {0, 0, 8, 8});
    Finish(m->meter);
    return m;
}

void Click(const RCPtr<LControl>& control)
{
    RCPtr<LMouseButtonParam> press;
    LMouseButtonParam::Create(press, 1, 2, 2, 0, false, 0, 0);
    control->OnLeftClick(press);
}

// The bar follows the level along the meter's longer axis (a vertical bar covers the unlit
// part from the top) and hides when it would be less than one unit long.
TEST(LevelMeterTest, BarLengthFollowsTheLevel)
{
    struct Case {
        double width, height, level;
        bool shown;
        double length;
    };
    const Case cases[] = {
        {200, 20, 0.5, true, 100},
        {200, 20, 0.002, false, 0},
        {200, 20, 1.0, true, 200},
        {20, 100, 0.25, true, 75},
        {20, 100, 1.0, false, 0},
    };
    for (const Case& c : cases) {
        auto m = MakeMeter(c.width, c.height);
        EXPECT_EQ(m->meter->SetLevels(c.level, 0.0), 0);
        EXPECT_EQ(m->meter->GetValue(), c.level);
        EXPECT_EQ(m->overlay->GetLayout().visible, c.shown) << c.width << "x" << c.height << " at " << c.level;
        if (c.shown) {
            const RectD& bar = m->overlay->GetBounds();
            EXPECT_EQ(c.width > c.height ? bar.width : bar.height, c.length) << c.level;
        }
    }
}

// The marker travels between the two marks in proportion to the peak; a peak of 0 hides it, a
// level set as the control's value has no peak, and without the end mark there is no marker.
TEST(LevelMeterTest, PeakMarkerTravelsBetweenTheMarks)
{
    auto m = MakeMeter(200, 20);
    EXPECT_FALSE(m->peakHi->GetLayout().visible) << "the end mark only marks";
    m->meter->SetLevels(0.3, 0.5);
    EXPECT_TRUE(m->peakLo->GetLayout().visible);
    EXPECT_EQ(m->peakLo->GetBounds().x, 100) << "halfway from 10 to 190";
    m->meter->SetLevels(0.3, 1.0);
    EXPECT_EQ(m->peakLo->GetBounds().x, 190);
    m->meter->UpdateLayout();
    m->meter->SetLevels(0.3, 0.25);
    EXPECT_EQ(m->peakLo->GetBounds().x, 55) << "a new layout measures the travel from the start again";
    m->meter->SetLevels(0.3, 0.0);
    EXPECT_FALSE(m->peakLo->GetLayout().visible);

    m->meter->SetLevels(0.3, 0.5);
    m->meter->SetValue(0.8);
    EXPECT_FALSE(m->peakLo->GetLayout().visible) << "a value is a level without peak";
    EXPECT_EQ(m->overlay->GetBounds().width, 160);

    auto noEnd = MakeMeter(200, 20, true, true, false);
    noEnd->meter->SetLevels(0.3, 0.5);
    EXPECT_FALSE(noEnd->peakLo->GetLayout().visible);
    EXPECT_EQ(noEnd->peakLo->GetBounds().x, 10);
}

// A changed clip count lights the light; an unchanged one puts it out unless it latches; a
// latched light stays lit until clicked, which tells the meter's listeners once.
TEST(LevelMeterTest, ClipLightLatchesUntilClicked)
{
    auto m = MakeMeter(200, 20);
    RCPtr<NotificationCounter> counter(new NotificationCounter);
    counter->Listen(*m->meter, u"NID_CLIPLIGHT_UNLATCHED");
    m->meter->SetClipCount(2);

    m->meter->SetLevelsAndClip(0.5, 0.5, 3);
    EXPECT_TRUE(m->meter->IsClipLit());
    m->meter->SetLevelsAndClip(0.5, 0.5, 3);
    EXPECT_FALSE(m->meter->IsClipLit()) << "not latching: out at the next update";
    Click(m->clip);
    EXPECT_EQ(counter->Count(u"NID_CLIPLIGHT_UNLATCHED"), 0) << "clicks count only while latching";

    EXPECT_EQ(m->meter->SetClipLatch(true), 0);
    Click(m->clip);
    EXPECT_EQ(counter->Count(u"NID_CLIPLIGHT_UNLATCHED"), 0) << "an unlit light tells nothing";
    m->meter->SetLevelsAndClip(0.5, 0.5, 4);
    m->meter->SetLevels(0.4, 0.4);
    m->meter->SetLevelsAndClip(0.5, 0.5, 4);
    EXPECT_TRUE(m->meter->IsClipLit()) << "latched";
    Click(m->clip);
    EXPECT_FALSE(m->meter->IsClipLit());
    Click(m->clip);
    EXPECT_EQ(counter->Count(u"NID_CLIPLIGHT_UNLATCHED"), 1);
    EXPECT_EQ(m->meter->GetClipCount(), 4);

    m->meter->SetLevelsAndClip(0.5, 0.5, 5);
    EXPECT_EQ(m->meter->SetClipLatch(false), 0);
    EXPECT_FALSE(m->meter->IsClipLit()) << "switching the latch puts the light out";
    m->meter->SetLevelsAndClip(0.5, 0.5, 6);
    Click(m->clip);
    EXPECT_EQ(counter->Count(u"NID_CLIPLIGHT_UNLATCHED"), 1) << "no longer listening";
    m->meter->RemoveClient(RCPtr<LNotificationClient>(counter.Get()), u"NID_CLIPLIGHT_UNLATCHED");
}

// A meter whose skin lacks parts, down to the bar itself and any size, still takes levels,
// peaks and clip counts; only the latch needs the light.
TEST(LevelMeterTest, MissingPartsAreTolerated)
{
    auto bare = MakeMeter(0, 0, false, false, false, false);
    EXPECT_EQ(bare->meter->SetLevelsAndClip(0.7, 0.5, 1), 0);
    EXPECT_EQ(bare->meter->GetValue(), 0.7);
    EXPECT_EQ(bare->meter->GetClipCount(), 1);
    EXPECT_FALSE(bare->meter->IsClipLit());
    EXPECT_EQ(bare->meter->SetClipLatch(true), E_FAIL);
    EXPECT_EQ(bare->meter->UpdateLayout(), 0);

    auto noBar = MakeMeter(200, 20, false);
    EXPECT_EQ(noBar->meter->SetLevelsAndClip(0.5, 0.5, 1), 0);
    EXPECT_TRUE(noBar->meter->IsClipLit());
    EXPECT_EQ(noBar->peakLo->GetBounds().x, 100);
    EXPECT_FALSE(noBar->meter->CanTakeFocus());
}

} // namespace
} // namespace HY
