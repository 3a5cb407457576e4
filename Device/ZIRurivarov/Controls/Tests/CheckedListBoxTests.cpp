// The checked list box: a click on a row's check box in auto-check and click-report mode, the
// checked count across every change of the rows, the row bitmaps of icons mode repeating down
// the list, and the check boxes of item controls that show no row.
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Controls/CheckedListBox.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/Skin/NonClientList.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"

namespace HY::ListBoxTesting {
namespace {

// A checked list box whose template row has a 12 x 12 check box at its left.
DescriptorBuilder CheckedListDescriptor(double width, double height, const WideString& copyText = {})
{
    DescriptorBuilder list = View(u"Framework.CheckedListBox", "list", width, height);
    DescriptorBuilder item = Part(u"Framework.CheckedListBoxItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    // An empty copyText leaves the parameter out of the descriptor instead of setting it to an
    // empty value.
    if (!copyText.IsEmpty())
        item.Param(u"SET_CHECKBOX_CONTROL_TEXT", copyText);
    item.Child(Part(u"Framework.Button", "checkBox", 1, 1, 12, 12));
    list.Child(item);
    return list;
}

class CheckedListBoxTest : public ListBoxTest {
protected:
    CheckedListBoxTest()
    {
        // The list, its rows and their boxes are created by class name, so the three classes must
        // be known to the factory before MakeChecked runs.
        env.Factory().RegisterControlClass(u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>);
        env.Factory().RegisterControlClass(u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>);
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
    }

    RCPtr<LCheckedListBox> MakeChecked(uint32_t count, const WideString& copyText = {})
    {
        // The view is ten rows high plus 10 units, so a shorter list leaves item controls that
        // show no row.
        const DescriptorBuilder d = CheckedListDescriptor(200, 10 * kRow + 10, copyText);
        MakeList(count, 10, 10, &d);
        checked = RCPtr<LCheckedListBox>(dynamic_cast<LCheckedListBox*>(list.Get()));
        EXPECT_TRUE(checked);
        for (const char16_t* id : {u"NID_ITEM_CHECK_CHANGE", u"NID_ITEM_CHECKBOX_CLICKED"})
            counter->Listen(*checked, id);
        return checked;
    }
    // k counts item controls, not rows. The two agree while the list is not scrolled; after
    // scrolling, GetItemControlIndex gives the control for a row.
    RCPtr<LButton> Box(uint32_t k) const { return checked->GetCheckedItemControl(k)->GetCheckBox(); }
    void ClickBox(uint32_t k)
    {
        const RCPtr<LButton> box = Box(k);
        // The box is 12 by 12, so 6 from its root position is its middle. The press and release go
        // through the fixture's mouse path, and so reach whatever control is hit there.
        const PointD at = box->GetRootPosition();
        const PointL p{static_cast<int32_t>(at.x + 6), static_cast<int32_t>(at.y + 6)};
        Press(p.x, p.y);
        Release(p.x, p.y);
    }
    // The count the flags give.
    int32_t FlagCount() const
    {
        // Counts the flags one by one, as an independent check on the running total that
        // GetCheckedCount returns.
        int32_t n = 0;
        for (uint32_t i = 0; i < checked->GetItemCount(); ++i)
            n += checked->IsItemChecked(i) ? 1 : 0;
        return n;
    }
    // Gives null when the last notification carried another kind of parameter or none, so the
    // tests check it before reading the index and value.
    const LIndexedDataWithValueParam* LastParam() const
    {
        return dynamic_cast<const LIndexedDataWithValueParam*>(counter->lastParameter.Get());
    }

    RCPtr<LCheckedListBox> checked;
};

TEST_F(CheckedListBoxTest, AutoCheckClickTogglesCountsSelectsAndReports)
{
    MakeChecked(20);
    // Row 5 is selected beforehand so that the click on row 2's box has a selection to replace.
    list->SelectRange(5, -1, true);
    ClickBox(2);
    EXPECT_TRUE(checked->IsItemChecked(2));
    EXPECT_EQ(checked->GetCheckedCount(), 1);
    EXPECT_EQ(Selected(), std::set<uint32_t>{2}) << "the row is selected alone";
    ASSERT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 1);
    ASSERT_NE(LastParam(), nullptr);
    EXPECT_EQ(LastParam()->index, 2);
    EXPECT_EQ(LastParam()->value, 1.0);
    EXPECT_EQ(Narrow(LastParam()->ToString()), "LIndexedDataParam: Index = 2, Data = (null) Value = 1.000000");

    ClickBox(2);
    EXPECT_FALSE(checked->IsItemChecked(2));
    EXPECT_EQ(checked->GetCheckedCount(), 0);
    EXPECT_EQ(LastParam()->value, 0.0);
    // In auto-check mode a click is reported as a check change only; the clicked notification
    // belongs to the other mode.
    EXPECT_EQ(Count(u"NID_ITEM_CHECKBOX_CLICKED"), 0);

    // Multiple selection keeps what else is selected.
    list->SetMultipleSelection(true);
    // By the time of the click row 7 is selected and row 2 no longer is, so the click adds row 3
    // to row 7.
    list->SelectRange(7, -1, true);
    ClickBox(3);
    EXPECT_EQ(Selected(), (std::set<uint32_t>{3, 7}));
}

TEST_F(CheckedListBoxTest, ClickReportModeReportsAndLeavesTheFlag)
{
    MakeChecked(20);
    // From here a click on a box only reports; the flag and the box change when the owner calls
    // SetItemChecked.
    checked->SetAutoCheck(false);
    ClickBox(4);
    EXPECT_FALSE(checked->IsItemChecked(4));
    EXPECT_EQ(Box(4)->GetValue(), 0.0) << "the box does not toggle";
    EXPECT_EQ(checked->GetCheckedCount(), 0);
    EXPECT_EQ(Count(u"NID_ITEM_CHECKBOX_CLICKED"), 1);
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 0);
    ASSERT_NE(LastParam(), nullptr);
    EXPECT_EQ(LastParam()->index, 4);
    EXPECT_EQ(Selected(), std::set<uint32_t>{4});

    // The owner checks it; the next click reports the checked value.
    checked->SetItemChecked(4, true);
    ClickBox(4);
    EXPECT_TRUE(checked->IsItemChecked(4));
    // The report carries the present value, 1.0, not the 0.0 that a toggle would have led to.
    EXPECT_EQ(LastParam()->value, 1.0);
    EXPECT_EQ(checked->GetCheckedCount(), 1);

    // Back to auto-check (twice: the second call changes nothing): a click toggles again.
    checked->SetAutoCheck(true);
    checked->SetAutoCheck(true);
    // Toggles the row off and sends the first check change of the test, while the clicked count
    // stays at the two from before.
    ClickBox(4);
    EXPECT_FALSE(checked->IsItemChecked(4));
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 1);
    EXPECT_EQ(Count(u"NID_ITEM_CHECKBOX_CLICKED"), 2);
}

TEST_F(CheckedListBoxTest, AValueThatStaysOnTheCheckedSideCountsOnce)
{
    MakeChecked(5);
    list->SelectRange(1, -1, true);
    // A multi-state box goes from a half state to full: one checked row, not two.
    Box(1)->SetValue(0.5);
    Box(1)->SetValue(1.0);
    EXPECT_EQ(checked->GetCheckedCount(), 1);
    // Both value changes are reported, although the row became checked only once.
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 2);
    // 0.2 is below one half, so the row is now unchecked; the step from 0.2 to 0.0 must not take
    // it off the count a second time.
    Box(1)->SetValue(0.2);
    Box(1)->SetValue(0.0);
    EXPECT_EQ(checked->GetCheckedCount(), 0);
    EXPECT_EQ(checked->GetCheckedCount(), FlagCount());
}

TEST_F(CheckedListBoxTest, SetItemCheckedOutOfViewIsShownWhenScrolledInWithoutReports)
{
    MakeChecked(100);
    checked->SetItemChecked(50, true);
    checked->SetItemChecked(50, true);
    EXPECT_EQ(checked->GetCheckedCount(), 1);
    // There are only 100 rows, so row 200 is ignored and does not count.
    checked->SetItemChecked(200, true);
    EXPECT_EQ(checked->GetCheckedCount(), 1);
    // Row 50 was out of view when it was checked, so the flag must be kept for the row and put
    // into a box once an item control shows it.
    list->EnsureItemVisible(50);
    const int32_t k = list->GetItemControlIndex(50);
    // Checked before the cast below, which would turn a negative index into a huge one.
    ASSERT_GE(k, 0);
    EXPECT_EQ(Box(static_cast<uint32_t>(k))->GetValue(), 1.0);
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 0);
    EXPECT_EQ(checked->GetCheckedCount(), 1);
}

TEST_F(CheckedListBoxTest, TheCheckedCountFollowsTheRowsThroughEveryChange)
{
    MakeChecked(10);
    for (uint32_t row : {1u, 3u, 5u, 8u})
        checked->SetItemChecked(row, true);
    // An empty checkedRows means that only the count is compared with the flags, not the row
    // numbers.
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<uint32_t> checkedRows;
    };
    RCPtr<LTaggableObject> extra;
    // The steps build on one another, starting from rows 1, 3, 5 and 8. Inserting at 0 shifts them
    // to 2, 4, 6, 9; removing row 4 drops one flag and leaves 2, 5, 8; removing row 0 gives 1, 4,
    // 7; swapping rows 1 and 2 moves the flag from 1 to 2.
    const std::vector<Step> steps = {
        {"insert at 0", [&] { list->InsertItem(0, CreateStringItem(extra, u"Zed")); }, {2, 4, 6, 9}},
        {"erase a checked row", [&] { list->RemoveItem(4); }, {2, 5, 8}},
        {"erase an unchecked row", [&] { list->RemoveItem(0); }, {1, 4, 7}},
        {"swap checked with unchecked", [&] { list->SwapItems(1, 2); }, {2, 4, 7}},
        // "Item 0".."Item 9" less items 3 and 8 before; sorting the texts back in order.
        {"sort", [&] { list->SortAllItems(); }, {}},
        {"grow", [&] { checked->SetItemCount(12); }, {}},
        {"remove all", [&] { list->RemoveAllItems(); }, {}},
    };
    for (const Step& step : steps) {
        step.run();
        // The running count must agree with the flags after each step, not just at the end, where
        // removing all rows would hide an earlier slip.
        EXPECT_EQ(checked->GetCheckedCount(), FlagCount()) << step.what;
        if (!step.checkedRows.empty()) {
            std::vector<uint32_t> rows;
            for (uint32_t i = 0; i < checked->GetItemCount(); ++i)
                if (checked->IsItemChecked(i))
                    rows.push_back(i);
            EXPECT_EQ(rows, step.checkedRows) << step.what;
        }
    }
    EXPECT_EQ(checked->GetCheckedCount(), 0);
}

TEST_F(CheckedListBoxTest, SortingCarriesTheFlagsWithTheirTexts)
{
    MakeChecked(0);
    StringArray texts;
    for (const char* t : {"delta", "alpha", "charlie", "bravo"})
        texts.Add(W(t));
    checked->SetItems(texts);
    checked->SetItemChecked(0, true); // delta
    checked->SetItemChecked(2, true); // charlie
    // The order becomes alpha, bravo, charlie, delta, so the flags have to move from rows 0 and 2
    // to rows 3 and 2.
    list->SortAllItems();
    std::vector<std::string> on;
    for (uint32_t i = 0; i < checked->GetItemCount(); ++i)
        if (checked->IsItemChecked(i))
            on.push_back(Narrow(list->GetItemText(i)));
    EXPECT_EQ(on, (std::vector<std::string>{"charlie", "delta"}));
    EXPECT_EQ(checked->GetCheckedCount(), 2);
}

TEST_F(CheckedListBoxTest, ThreeIconBitmapsRepeatDownSevenRows)
{
    MakeChecked(7);
    const RCPtr<LBitmap> own = LBitmap::CreateFilledBitmap({4, 4}, RGBAColor::FromARGB(0xFF000000));
    EXPECT_EQ(checked->SetItemBitmap(0, ConstRCPtr<LBitmap>(own.Get())), 0);
    EXPECT_EQ(checked->GetItemBitmap(0).Get(), own.Get()) << "a row's own bitmap without icons";
    // The rows run from 0 to 6, so 7 is the first index refused.
    EXPECT_EQ(checked->SetItemBitmap(7, ConstRCPtr<LBitmap>(own.Get())), E_FAIL);

    // A fourth look whose non-client parts carry three bitmaps.
    std::vector<RCPtr<LBitmap>> icons;
    LNonClientList::DockedParts parts;
    // Each bitmap goes into a docked part of its own; their order here is the order in which the
    // rows use them.
    for (uint32_t colour : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu}) {
        icons.push_back(LBitmap::CreateFilledBitmap({8, 8}, RGBAColor::FromARGB(colour)));
        parts.Add(LDockedPart::Create(LVisualPartDescriptor::CreateFromBitmap(icons.back(), kResizeStretch, 1.0f, {}), {}));
    }
    // Three plain looks go in first, so that the one with the bitmaps is the fourth.
    for (int i = 0; i < 3; ++i)
        checked->AddLook(Testing::SolidLook(0xFFFFFFFF));
    RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::CreateUnnamed(
        LDockedPart::Create(Testing::Fill(0xFFFFFFFF), {}), LNonClientList::CreateUnnamed(parts), nullptr);
    checked->AddLook(LLook::Create(LLookDescriptor::Create(base), false));
    ASSERT_EQ(checked->LoadItemBitmapsFromLook(), 3u);
    // The bitmaps repeat by row % 3, so row 6 shows the first one again. Row 0 now shows it too,
    // in place of the bitmap set on it above.
    for (uint32_t row = 0; row < 7; ++row)
        EXPECT_EQ(checked->GetItemBitmap(row).Get(), icons[row % 3].Get()) << "row " << row;
    // The repetition ends with the rows: 7 % 3 would be 1, but there is no row 7, so the result is
    // null.
    EXPECT_EQ(checked->GetItemBitmap(7).Get(), nullptr);
    EXPECT_TRUE(checked->AreCheckBoxesPassive());
    EXPECT_TRUE(Box(0)->IsPassive());

    // Item controls past the last row: the box is hidden and unchecked.
    EXPECT_FALSE(Box(8)->IsShowing(false));
    EXPECT_EQ(Box(8)->GetValue(), 0.0);
    EXPECT_TRUE(Box(6)->IsShowing(false));
}

TEST_F(CheckedListBoxTest, TheCheckBoxTakesTheTextWhenAskedInAnyCase)
{
    for (const char* value : {"TRUE", "tRuE", "yes", ""}) {
        // The first pass has no list yet. In later passes the old one must go before MakeChecked
        // puts a new one at the same place.
        if (list) {
            list->Detach();
            list->Dispose();
        }
        MakeChecked(3, W(value));
        ASSERT_TRUE(checked->GetCheckedItemControl(0)) << value;
        // The word is compared without regard to case, but it has to be "true": "yes" does not
        // switch the copying on.
        const bool copies = std::string(value) != "yes" && *value != 0;
        EXPECT_EQ(checked->GetCheckedItemControl(0)->CopiesTextToCheckBox(), copies) << value;
        EXPECT_EQ(Narrow(Box(1)->GetText()), copies ? "Item 1" : "") << value;
    }
}

} // namespace
} // namespace HY::ListBoxTesting
