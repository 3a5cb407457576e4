// The driver standard properties panel inside the main control built from the shipped skin,
// over a real engine and the working library: the user's choices (rate, by a drag or by two
// clicks, buffer size in both modes, clock source) leave as exactly the writes they stand for,
// reported values write nothing, a rate the unit holds while a program streams cannot be chosen,
// nothing writes while the unit is gone and every value is read again when it is back, a clock
// source without a known type harms nothing, the clock status and latencies follow the engine,
// and the clock status is asked for by the block's own ID.
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Device/Panel/Panel/UI/Tests/PanelPagesTestSupport.h"
#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/Label.h"

namespace HY {
namespace {

using PagesTesting::PagesTest;
using namespace std::chrono_literals;

class PropertiesPageTest : public PagesTest {
protected:
    std::vector<int32_t> WrittenValues(int32_t index) const
    {
        std::vector<int32_t> values;
        for (const PagesTesting::Write& write : Engine().writes) {
            EXPECT_EQ(write.id, First() + 2 + index) << "only the block's parameter " << index << " is written";
            values.push_back(static_cast<int32_t>(write.value.ToDouble()));
        }
        return values;
    }
    std::string LabelText(const char16_t* name) const { return Narrow(Properties().GetChild(name)->GetText()); }
    bool Shown(const char16_t* name) const { return Properties().GetChild(name)->GetLayout().visible; }
    // A clock-source entry as the device lists it: type code and a second value.
    static VariantFast Source(int32_t type) { return List({Int(type), Int(0)}); }
};

TEST_F(PropertiesPageTest, ChoosingARateWritesItOnceAndTheComboShowsItWhenTheUnitReportsIt)
{
    StartPanel();
    ASSERT_TRUE(RateCombo().IsEnabled(true));
    Choose(RateCombo(), u"48000");
    ASSERT_EQ(Engine().writes.size(), 1u);
    EXPECT_EQ(Engine().writes[0].id, First() + 4);
    EXPECT_EQ(Engine().writes[0].value.ToDouble(), 48000.0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(RateCombo().GetText()) == "48000"; }))
        << "the unit's report of the new rate is shown";
    EXPECT_EQ(Engine().writes.size(), 1u) << "the report is not written back";

    // A list whose locked entry is inside it: the user may not choose.
    Report(First() + 5, List({Int(0), Int(1), Double(44100.0), Double(48000.0)}));
    EXPECT_FALSE(RateCombo().IsEnabled(false));
    Report(First() + 5, List({Int(1), Int(-1), Double(44100.0), Double(48000.0)}));
    EXPECT_TRUE(RateCombo().IsEnabled(false));
}

// A person's two clicks: the first opens the list and leaves it open, the row under the pointer
// is marked, a click on it chooses it.
TEST_F(PropertiesPageTest, AClickOpensTheRateListTheHoveredRowIsMarkedAndAClickOnItChoosesIt)
{
    StartPanel();
    Click(RateCombo());
    ASSERT_TRUE(RateCombo().IsDropDownOpen()) << "the click leaves the list open";
    const LListBox& list = *RateCombo().GetListBox();
    EXPECT_EQ(list.GetCaret(), 0) << "the rate shown is marked";
    const PointL row = RowOf(RateCombo(), u"48000");
    MoveTo(row);
    EXPECT_EQ(list.GetCaret(), 1) << "the row under the pointer is marked";
    EXPECT_TRUE(Engine().writes.empty()) << "hovering chooses nothing";
    PressAt(row);
    ReleaseAt(row);
    EXPECT_FALSE(RateCombo().IsDropDownOpen());
    ASSERT_EQ(Engine().writes.size(), 1u);
    EXPECT_EQ(Engine().writes[0].id, First() + 4);
    EXPECT_EQ(Engine().writes[0].value.ToDouble(), 48000.0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(RateCombo().GetText()) == "48000"; }));

    // The second click close to the first in time and place comes as a double click: the same.
    Click(RateCombo());
    ASSERT_TRUE(RateCombo().IsDropDownOpen());
    const PointL first = RowOf(RateCombo(), u"44100");
    MoveTo(first);
    DoublePressAt(first);
    ReleaseAt(first);
    EXPECT_FALSE(RateCombo().IsDropDownOpen());
    ASSERT_EQ(Engine().writes.size(), 2u);
    EXPECT_EQ(Engine().writes[1].value.ToDouble(), 44100.0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(RateCombo().GetText()) == "44100"; }));

    // Clicked open and clicked away from it: closed, nothing chosen.
    Click(RateCombo());
    ASSERT_TRUE(RateCombo().IsDropDownOpen());
    Click(*View().GetChild(u"labelProductName"));
    EXPECT_FALSE(RateCombo().IsDropDownOpen());
    EXPECT_EQ(Engine().writes.size(), 2u);
}

// A program starts streaming: the unit holds its rate, the combo box is disabled at once and shows
// the held rate; it is enabled again when the program stops.
TEST_F(PropertiesPageTest, WhileAProgramStreamsTheHeldRateIsShownAndCannotBeChosen)
{
    StartPanel();
    ASSERT_TRUE(RateCombo().IsEnabled(true));
    const uint32_t lock = uint32_t(Tessarc::DriverProperty::RateLock);
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, lock, 0), 0);
    ASSERT_TRUE(SettleUntil([&] { return !RateCombo().IsEnabled(true); })) << "the combo box stays enabled";
    EXPECT_EQ(Narrow(RateCombo().GetText()), "44100");
    // A new skin (the designer's update) on the page, on the rate panel or on the combo box alone
    // leaves it locked.
    for (LControl* reskinned : {static_cast<LControl*>(&View()), &SampleRatePanel(), static_cast<LControl*>(&RateCombo())}) {
        ASSERT_GE(reskinned->ApplyDescriptor(reskinned->GetDescriptor()), 0);
        EXPECT_FALSE(RateCombo().IsEnabled(true)) << "after a new skin on " << Narrow(reskinned->GetName());
    }
    Click(RateCombo());
    EXPECT_FALSE(RateCombo().IsDropDownOpen());
    EXPECT_TRUE(Engine().writes.empty());
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, lock, Tessarc::kNoRateLock), 0);
    EXPECT_TRUE(SettleUntil([&] { return RateCombo().IsEnabled(true); }));
}

// The unit goes away (the driver service ended): nothing that writes to it takes input; when it
// is back every value is read again, so no value shown while it was gone stays.
TEST_F(PropertiesPageTest, WhileTheUnitIsGoneNothingWritesAndWhenItIsBackEveryValueIsReadAgain)
{
    StartPanel();
    const LControl& value = *BufferSizePanel().GetChild(u"labelValue");
    ASSERT_EQ(Narrow(value.GetText()), "256");
    const std::vector<const LControl*> writers = {BufferSizePanel().GetChild(u"buttonInc").Get(),
                                                   BufferSizePanel().GetChild(u"buttonDec").Get(),
                                                   BufferSizePanel().GetChild(u"slider").Get(), &RateCombo()};
    for (const LControl* writer : writers)
        ASSERT_TRUE(writer->IsEnabled(true)) << Narrow(writer->GetName());

    control_->UnplugDevice(kUnit, false);
    ASSERT_TRUE(SettleUntil(
        [&] { return Narrow(View().GetChild(u"labelAttachedState")->GetText()) == "Hardware Not Connected"; }));
    for (const LControl* writer : writers)
        EXPECT_FALSE(writer->IsEnabled(true)) << Narrow(writer->GetName());
    ASSERT_GE(View().ApplyDescriptor(View().GetDescriptor()), 0);
    for (const LControl* writer : writers)
        EXPECT_FALSE(writer->IsEnabled(true)) << Narrow(writer->GetName()) << " after a new skin";
    Click(*BufferSizePanel().GetChild(u"buttonInc"));
    Click(RateCombo());
    EXPECT_TRUE(Engine().writes.empty());
    EXPECT_EQ(Narrow(value.GetText()), "256") << "+ changed nothing";
    // A choice made meanwhile (as a panel that let it through made it): shown, never applied.
    Main().SendParamValue(ParamDescriptor{First() + 2, VariantFast()}, Int(1024), 0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(value.GetText()) == "1024"; }));

    control_->PlugDevice(kUnit, false);
    EXPECT_TRUE(SettleUntil([&] {
        return Narrow(View().GetChild(u"labelAttachedState")->GetText()) == "Hardware Connected" &&
               Narrow(value.GetText()) == "256";
    })) << "shows " << Narrow(value.GetText());
    for (const LControl* writer : writers)
        EXPECT_TRUE(writer->IsEnabled(true)) << Narrow(writer->GetName());
    EXPECT_EQ(Engine().writes.size(), 1u) << "the unit's values are not written back";
}

TEST_F(PropertiesPageTest, HoldingPlusForOneSecondWritesTheNextFourSteps)
{
    StartPanel();
    ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::BufferSize), 64), 0);
    ASSERT_TRUE(SettleUntil([&] { return Narrow(BufferSizePanel().GetChild(u"labelValue")->GetText()) == "64"; }));
    ASSERT_TRUE(Engine().writes.empty());
    const LControl& plus = *BufferSizePanel().GetChild(u"buttonInc");
    ASSERT_TRUE(plus.IsShowing(true)) << "the unit's range (64, 4096, 32) is stepped";
    const PointL at = CentreOf(plus);
    MoveTo(at);
    PressAt(at);
    Advance(1000ms);
    ReleaseAt(at);
    EXPECT_EQ(WrittenValues(0), (std::vector<int32_t>{96, 128, 160, 192}));
}

TEST_F(PropertiesPageTest, APowerOfTwoRangeListsItsSizesAndAChoiceWritesItOnce)
{
    StartPanel();
    Report(First() + 3, List({Int(64), Int(2048), Int(-1)}));
    const LListBox* list = BufferCombo().GetListBox();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> items;
    for (uint32_t i = 0; i < list->GetItemCount(); ++i)
        items.push_back(Narrow(list->GetItemText(i)));
    EXPECT_EQ(items, (std::vector<std::string>{"64", "128", "256", "512", "1024", "2048"}));
    ASSERT_TRUE(BufferCombo().IsShowing(true));
    ASSERT_TRUE(Engine().writes.empty());
    Choose(BufferCombo(), u"1024");
    EXPECT_EQ(WrittenValues(0), std::vector<int32_t>{1024});
}

TEST_F(PropertiesPageTest, AReportedClockSourceIsShownAndOnlyTheUsersChoiceIsWritten)
{
    StartPanel();
    Report(First() + 7, List({Source(0), Source(0x73706466)}));
    const LListBox* list = ClockCombo().GetListBox();
    ASSERT_EQ(list->GetItemCount(), 2u);
    EXPECT_EQ(Narrow(list->GetItemText(1)), "S/PDIF Coax");
    // The unit follows the external clock: shown, the rate follows the device, nothing written.
    Report(First() + 6, Int(1));
    EXPECT_EQ(ClockCombo().GetSelectedIndex(), 1);
    EXPECT_FALSE(SampleRatePanel().IsEnabled(false));
    EXPECT_TRUE(Engine().writes.empty());
    // The user goes back to the internal clock (the shipped skin keeps the combo box out of
    // sight, so the choice is made as the combo box makes it): one write of index 0.
    ClockCombo().SetSelectedIndex(0);
    EXPECT_EQ(WrittenValues(4), std::vector<int32_t>{0});
}

// The combo box shows the source the unit reports, whether the report comes before its list
// (the start-up list of one entry does not count as the unit's) or after it.
TEST_F(PropertiesPageTest, TheReportedClockSourceIsShownWhateverTheOrder)
{
    for (const bool sourceFirst : {true, false}) {
        StartPanel();
        const VariantFast sources = List({Source(0), Source(0x73706466), Source(0x76697274)});
        if (sourceFirst) {
            Report(First() + 6, Int(2));
            Report(First() + 7, sources);
        } else {
            Report(First() + 7, sources);
            Report(First() + 6, Int(2));
        }
        ASSERT_EQ(ClockCombo().GetListBox()->GetItemCount(), 3u) << sourceFirst;
        EXPECT_EQ(ClockCombo().GetSelectedIndex(), 2) << sourceFirst;
        EXPECT_EQ(Narrow(ClockCombo().GetText()), "Word Clock") << sourceFirst;
        EXPECT_FALSE(SampleRatePanel().IsEnabled(false)) << sourceFirst << ": the rate follows the word clock";
        EXPECT_TRUE(Engine().writes.empty()) << sourceFirst;
        StopPanel();
    }
}

// A list that ends at a type the panel cannot name leaves items without a type; a clock source
// reported for such an item selects it and changes nothing else.
TEST_F(PropertiesPageTest, AClockSourceWithoutAKnownTypeSelectsTheItemAndNothingElse)
{
    StartPanel();
    Report(First() + 7, List({Source(0), Source(0x73706466)}));
    Report(First() + 7, List({Source(0), Source(0x12345678)}));
    ASSERT_EQ(ClockCombo().GetListBox()->GetItemCount(), 2u);
    ASSERT_EQ(Properties().GetClockSourceTypes().GetCount(), 1u);
    const bool enabled = SampleRatePanel().IsEnabled(false);
    EXPECT_NO_THROW(Report(First() + 6, Int(1)));
    EXPECT_EQ(ClockCombo().GetSelectedIndex(), 1);
    EXPECT_EQ(SampleRatePanel().IsEnabled(false), enabled);
    EXPECT_TRUE(Engine().writes.empty());
}

TEST_F(PropertiesPageTest, TheClockStatusShowsItsWarning)
{
    StartPanel();
    struct Case {
        int32_t status;
        bool absent;
        bool mismatch;
    };
    // 7 is no status: the labels keep what the case before showed.
    const Case cases[] = {{0, true, false}, {2, false, true}, {7, false, true}, {1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Report(First() + 8, Int(c.status));
        EXPECT_EQ(Shown(u"labelClockExternalAbsent"), c.absent);
        EXPECT_EQ(Shown(u"labelClockRateMismatch"), c.mismatch);
    }
}

TEST_F(PropertiesPageTest, TheLatencyLabelsFollowTheEngineWhileTheUnitIsAttached)
{
    StartPanel();
    const int32_t input = std::stoi(LabelText(u"labelInputLatency"));
    const int32_t output = std::stoi(LabelText(u"labelOutputLatency"));
    EXPECT_GT(input, 256) << "the buffer and the unit's delays";
    EXPECT_GT(output, 256);
    EXPECT_EQ(LabelText(u"labelRoundTripLatency"), std::to_string(input + output));
    EXPECT_FALSE(Shown(u"labelRoundTripLatency")) << "the panel keeps them hidden";
    Report(-2, Bool(false));
    EXPECT_EQ(LabelText(u"labelInputLatency"), "0");
    EXPECT_EQ(LabelText(u"labelRoundTripLatency"), "0");
}

// With the engine's IDs starting at 100, the clock status (the block's parameter 6) is 108; before
// the device view has linked the panel, nothing is asked.
TEST_F(PropertiesPageTest, TheClockStatusIsAskedForByTheBlocksOwnId)
{
    StartPanel({.library = "/nonexistent/libTessarc.so", .firstParamID = 100, .units = {}});
    ASSERT_EQ(First(), 100);
    const auto queriedOtherThanLatency = [&] {
        std::vector<int32_t> ids;
        for (const int32_t id : Engine().queried)
            if (id != LDriverStandardPropertiesPanel::kLatencyParamID)
                ids.push_back(id);
        return ids;
    };
    EXPECT_EQ(queriedOtherThanLatency(), std::vector<int32_t>{}) << "the start-up's layout came before the IDs";
    Properties().GetChild(u"labelClockExternalAbsent")->SetVisible(true);
    Properties().GetChild(u"labelClockRateMismatch")->SetVisible(true);
    ASSERT_EQ(Properties().UpdateLayout(), 0);
    EXPECT_EQ(queriedOtherThanLatency(), std::vector<int32_t>{108});
    // The engine holds "no warning" for it.
    EXPECT_FALSE(Shown(u"labelClockExternalAbsent"));
    EXPECT_FALSE(Shown(u"labelClockRateMismatch"));
    EXPECT_TRUE(Shown(u"labelBufferInfo"));
}

} // namespace
} // namespace HY
