// The list box: its pool of item controls over long lists, entries from string tables, hidden
// entries, the fixed shape of "item<n>" children, and selection and input as scripted tables of
// steps (caret, anchor, selected set and the notifications counted after each step).
#include <functional>

#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace HY::ListBoxTesting {
namespace {

using Strings = std::vector<std::string>;

// The list is 10 * 14 + 10 = 150 pixels high, so ten rows fit whole and an eleventh shows 10 of
// its 14 pixels. Scrolling rebinds these eleven controls to other entries instead of creating one
// per entry.
TEST_F(ListBoxTest, ThousandEntriesInTenRowsUseElevenControlsThatFollowTheScroll)
{
    MakeList(1000);
    ASSERT_EQ(list->GetItemCount(), 1000u);
    EXPECT_EQ(list->GetItemControlCount(), 11u) << "10 full rows and one partly shown";
    EXPECT_EQ(list->GetRowHeight(), 14);
    // The extent covers all entries, not just the pooled controls: 1000 * 14 = 14000.
    EXPECT_EQ(list->GetClientExtentSize().y, 14000);
    EXPECT_EQ(list->GetFullyVisibleItemControlCount(), 10);
    EXPECT_EQ(Shown()[0], "Item 0");
    EXPECT_EQ(Shown()[10], "Item 10");

    list->SetScrollOffset({0, kRow});
    EXPECT_EQ(list->GetFirstVisibleItem(), 1u);
    EXPECT_EQ(Shown()[0], "Item 1");
    list->EnsureItemVisible(999);
    // The entry is brought onto the tenth full row, so the top one is 999 - 9 = 990. The eleventh
    // control would then stand for entry 1000, which does not exist, and so stays empty.
    EXPECT_EQ(list->GetFirstVisibleItem(), 990u) << "the last entry on the last full row";
    EXPECT_EQ(Shown()[9], "Item 999");
    EXPECT_EQ(Shown()[10], "-");
    EXPECT_FALSE(list->GetItemControl(10)->IsEnabled(false)) << "a control past the end shows nothing, disabled";

    // Loading again and scrolling keep the same controls.
    EXPECT_EQ(list->SetItems(Texts(1000)), 0);
    list->EnsureItemVisible(0);
    EXPECT_EQ(list->GetItemControlCount(), 11u);
    // The counters are attached only after the list is built and first filled, so the initial pool
    // is not counted and 0 means that no control was created afterwards.
    EXPECT_EQ(Count(u"NID_ITEM_CONTROL_CREATED"), 0);
}

// Entries and selection belong to the list and outlive its controls, which are thrown away and
// made anew from the template.
TEST_F(ListBoxTest, ASkinAppliedAgainRefillsThePoolFromTheNewTemplate)
{
    MakeList(100);
    list->SelectRange(3, -1, true);
    list->SetScrollOffset({0, 2 * kRow});
    // Holding this reference keeps the old control alive, so a new one cannot land at the same
    // address and the pointer comparison below is reliable.
    const RCPtr<LListBoxItem> old = list->GetItemControl(0);
    EXPECT_EQ(list->ApplyDescriptor(list->GetDescriptor()), S_OK);
    EXPECT_EQ(list->GetItemControlCount(), 11u);
    EXPECT_NE(list->GetItemControl(0).Get(), old.Get());
    EXPECT_EQ(old->GetParent(), nullptr);
    EXPECT_EQ(list->GetItemCount(), 100u);
    // The expected text is computed from the first visible entry, so this checks that controls and
    // scroll position agree without fixing what the position is.
    EXPECT_EQ(Shown()[1], "Item " + std::to_string(list->GetFirstVisibleItem() + 1));
    EXPECT_EQ(Selected(), std::set<uint32_t>{3});
    EXPECT_EQ(list->GetChild(u"templateItem").Get(), nullptr) << "the template is never shown";
}

TEST_F(ListBoxTest, EmptyListAndRemovals)
{
    MakeList(0);
    // Returns 1 when there was nothing to remove.
    EXPECT_EQ(list->RemoveAllItems(), 1);
    EXPECT_EQ(list->EnsureItemVisible(0), E_INVALIDARG);
    EXPECT_EQ(list->GetClientExtentSize().y, 0);
    // The pool depends on the height of the view, so even an empty list has its eleven controls,
    // all without text.
    EXPECT_EQ(Shown(), Strings(11, "-"));

    list->SetItems(Texts(6));
    list->SetMultipleSelection(true);
    struct Case {
        uint32_t removed;
        int32_t anchor, caret;
        int32_t anchorAfter, caretAfter;
    };
    // Removing entry 1 below anchor 3 and caret 4 shifts both down by one, to 2 and 3. Removing
    // entry 3 from inside the range between anchor and caret resets both to -1, whichever of the
    // two comes first.
    for (const Case& c : {Case{1, 3, 4, 2, 3}, Case{3, 2, 4, -1, -1}, Case{3, 4, 2, -1, -1}}) {
        // Each case removes an entry, so the six are loaded again and the selection is cleared
        // before the next one starts.
        list->SetItems(Texts(6));
        list->ClearSelection();
        list->SelectRange(static_cast<uint32_t>(c.anchor), c.caret, true);
        // The return value is the number of entries left, 6 - 1 = 5.
        EXPECT_EQ(list->RemoveItem(c.removed), 5);
        EXPECT_EQ(list->GetAnchor(), c.anchorAfter) << "removed " << c.removed;
        EXPECT_EQ(list->GetCaret(), c.caretAfter) << "removed " << c.removed;
    }
    EXPECT_EQ(list->RemoveItem(9), E_INVALIDARG);
}

// Texts named "ITEM.<index>" become entries at that index. With 0 and 2 given, the list has three
// entries and the gap at 1 is an empty text; names with another prefix or an unusable index add
// nothing.
TEST_F(ListBoxTest, StringTableItemsFillGapsAndIgnoreBadIndexes)
{
    DescriptorBuilder d = ListDescriptor(200, 150);
    d.Text(u"ITEM.0", u"zero").Text(u"ITEM.2", u"two").Text(u"OTHER.1", u"not an item");
    // Indexes that would write before the list or grow it by billions of texts.
    d.Text(u"ITEM.-1", u"negative").Text(u"ITEM.2000000000", u"far").Text(u"ITEM.x", u"no number");
    // The count must be 0 here, since any other value makes MakeList call SetItems and replace the
    // entries from the table.
    MakeList(0, 10, 10, &d);
    ASSERT_EQ(list->GetItemCount(), 3u);
    EXPECT_EQ(Narrow(list->GetItemText(0)), "zero");
    EXPECT_EQ(Narrow(list->GetItemText(1)), "");
    EXPECT_EQ(Narrow(list->GetItemText(2)), "two");
    EXPECT_EQ(Shown()[2], "two");
}

// Two numberings part as soon as an entry is hidden: the entry index, which keeps counting hidden
// entries, and the control index, which counts rows on screen. With 1 and 2 hidden, entry 3 is
// shown by control 1.
TEST_F(ListBoxTest, HiddenEntriesTakeNoRow)
{
    MakeList(30);
    list->SetItemHidden(1, true);
    list->SetItemHidden(2, true);
    EXPECT_EQ(list->GetContentHeight(), 28 * kRow);
    EXPECT_EQ(list->GetClientExtentSize().y, 28 * kRow);
    EXPECT_EQ(Shown()[0], "Item 0");
    EXPECT_EQ(Shown()[1], "Item 3");
    // A hidden entry has no control, which is reported as -1.
    EXPECT_EQ(list->GetItemControlIndex(1), -1);
    EXPECT_EQ(list->GetItemControlIndex(3), 1);
    // The inverse of the lookup above: from a control back to the entry it shows.
    EXPECT_EQ(list->FindItemControl(list->GetItemControl(1).Get()), 3);
    // Entries 0 and 3 are shown before entry 4; 1 and 2 do not count.
    EXPECT_EQ(list->CountShownItemsBefore(4), 2u);

    list->SetScrollOffset({0, kRow});
    EXPECT_EQ(list->GetFirstVisibleItem(), 3u) << "one row down from the top shows item 3 first";
    EXPECT_EQ(Shown()[0], "Item 3");

    // Hiding the first visible entry scrolls to its nearest shown neighbour, the one before.
    list->SetItemHidden(3, true);
    EXPECT_EQ(list->GetFirstVisibleItem(), 0u);
    EXPECT_EQ(Shown()[1], "Item 4");
    // Returns 1 because the entry was hidden already; an index past the end is an error instead.
    EXPECT_EQ(list->SetItemHidden(3, true), 1);
    EXPECT_EQ(list->SetItemHidden(99, true), E_INVALIDARG);
    // A hidden entry is never selected.
    list->SelectRange(5, -1, true);
    list->SetItemHidden(5, true);
    EXPECT_TRUE(Selected().empty());
}

// Removing entries above the view keeps it on the entries it showed: the offset moves up with
// the rows that went, and one row down from there shows the next entry.
TEST_F(ListBoxTest, RemovingEntriesAboveTheViewMovesTheOffsetWithThem)
{
    struct Case {
        const char* what;
        uint32_t first, count;
        int32_t hidden; // an entry hidden before the removal, or -1
        uint32_t firstVisible;
        double rowsAfter; // the offset after the removal, in rows
        const char* top;
        const char* next; // the top entry one row further down
    };
    // In the second case entries 45 to 54 go while 50 is on top. Five of them lay above the view,
    // so the offset drops from 50 to 45 rows, where "Item 55" now stands. In the fourth, removing
    // shown entry 9 takes one row off the 49, while entry 50 becomes index 49 because hidden entry
    // 10 still counts as an entry.
    for (const Case& c : {Case{"one entry above", 10, 1, -1, 49, 49, "Item 50", "Item 51"},
                          Case{"ten entries across the top", 45, 10, -1, 45, 45, "Item 55", "Item 56"},
                          Case{"a hidden entry above takes no row", 10, 1, 10, 49, 49, "Item 50", "Item 51"},
                          Case{"a shown entry above a hidden one", 9, 1, 10, 49, 48, "Item 50", "Item 51"},
                          Case{"one below the view leaves it alone", 70, 1, -1, 50, 50, "Item 50", "Item 51"}}) {
        MakeList(100);
        if (c.hidden >= 0)
            list->SetItemHidden(static_cast<uint32_t>(c.hidden), true);
        // A hidden entry above takes no row, so "Item 50" is reached at 49 rows instead of 50.
        list->SetScrollOffset({0, (c.hidden >= 0 ? 49 : 50) * kRow});
        ASSERT_EQ(Shown()[0], "Item 50") << c.what;
        EXPECT_EQ(list->RemoveItems(c.first, c.count), static_cast<int32_t>(100 - c.count)) << c.what;
        EXPECT_EQ(list->GetFirstVisibleItem(), c.firstVisible) << c.what;
        EXPECT_EQ(list->GetScrollOffset().y, c.rowsAfter * kRow) << c.what;
        EXPECT_EQ(Shown()[0], c.top) << c.what;
        list->SetScrollOffset({0, list->GetScrollOffset().y + kRow});
        EXPECT_EQ(Shown()[0], c.next) << c.what << ": one row down";
        // The view stands one row below the position after the removal, so going up two rows ends
        // one row above it.
        list->SetScrollOffset({0, list->GetScrollOffset().y - 2 * kRow});
        EXPECT_EQ(list->GetFirstVisibleItem(), c.firstVisible - 1) << c.what << ": two rows up from there";
        // MakeList replaces the list in every round, and the fixture's destructor disposes only of
        // the one still held at the end.
        list->Dispose();
        list = nullptr;
    }
}

// Showing hidden entries again keeps the offset within the scroll range and the first visible
// entry on a shown entry, so that every shown entry can be reached.
TEST_F(ListBoxTest, ShowingHiddenEntriesAgainKeepsThemInView)
{
    MakeList(5);
    // Hiding the top entry moves the first visible entry to 1. When entry 0 is shown again the
    // view must go back to it, because a list that fits entirely cannot be scrolled up to reach
    // it.
    list->SetItemHidden(0, true);
    EXPECT_EQ(Shown()[0], "Item 1");
    list->SetItemHidden(0, false);
    EXPECT_EQ(list->GetScrollOffset().y, 0) << "five rows fit in ten: nothing to scroll";
    EXPECT_EQ(list->GetFirstVisibleItem(), 0u);
    EXPECT_EQ(Shown(), (Strings{"Item 0", "Item 1", "Item 2", "Item 3", "Item 4", "-", "-", "-", "-", "-", "-"}));

    list->SetItems(Texts(12));
    // One flag per entry, applied from the given index on; here all twelve are hidden, and the
    // list shows nothing.
    list->SetItemsHidden(0, std::vector<uint8_t>(12, 1));
    EXPECT_EQ(Shown()[0], "-");
    list->SetItemHidden(7, false);
    // Entry 7 is the only one shown, so it is the first visible entry and also sits on row 0.
    EXPECT_EQ(list->GetFirstVisibleItem(), 7u);
    EXPECT_EQ(list->GetScrollOffset().y, 0);
    EXPECT_EQ(Shown()[0], "Item 7");
    EXPECT_EQ(Shown()[1], "-");

    // Near the end of a long list: showing entries above the view keeps it within the range.
    list->SetItemsHidden(0, std::vector<uint8_t>(12, 0));
    list->SetItems(Texts(30));
    list->SetItemsHidden(0, std::vector<uint8_t>(10, 1));
    // Only entries 10 to 29 take rows, twenty in all. The last ten rows are in view, so entry 20
    // is on top at an offset of 10 rows.
    list->EnsureItemVisible(29);
    ASSERT_EQ(list->GetFirstVisibleItem(), 20u);
    list->SetItemsHidden(0, std::vector<uint8_t>(10, 0));
    EXPECT_EQ(list->GetFirstVisibleItem(), 20u) << "the view keeps its first entry";
    // The ten entries shown again add ten rows above entry 20, so its offset grows from 10 to 20
    // rows.
    EXPECT_EQ(list->GetScrollOffset().y, 20 * kRow);
    list->SetItemsHidden(25, std::vector<uint8_t>(5, 1));
    // Twenty-five rows remain and ten fit whole, which limits the offset to 25 - 10 = 15 rows.
    EXPECT_EQ(list->GetScrollOffset().y, 15 * kRow) << "the last row stays at the bottom";
    EXPECT_EQ(list->GetFirstVisibleItem(), 15u);
    EXPECT_EQ(Shown()[9], "Item 24");
}

// With an entry hidden in view, the pointer over a control stands for the entry the control
// shows: a drop-down drag selects it and the release activates it.
TEST_F(ListBoxTest, DropDownDragOverAHiddenEntryPicksTheEntryShown)
{
    MakeList(20);
    list->SetDropDownMode(true);
    list->SetItemHidden(1, true);
    ASSERT_EQ(Shown()[1], "Item 2");
    const PointL first = ControlCentre(0);
    const PointL second = ControlCentre(1);
    Press(first.x, first.y);
    EXPECT_EQ(list->GetCaret(), 0) << "hover selects in drop-down mode";
    Move(second.x, second.y);
    // HitTestItem expects a point relative to the list, so the list's position in the window is
    // subtracted. It answers with entry 2, not with the number of the control, 1.
    EXPECT_EQ(list->HitTestItem({second.x - static_cast<int32_t>(list->GetRootPosition().x),
                                 second.y - static_cast<int32_t>(list->GetRootPosition().y)}),
              2);
    EXPECT_EQ(list->GetCaret(), 2);
    EXPECT_EQ(Selected(), std::set<uint32_t>{2});
    Release(second.x, second.y);
    EXPECT_EQ(Count(u"NID_ITEM_ACTIVATED"), 1);
    EXPECT_EQ(list->GetCaret(), 2) << "the activated entry is the caret";
    EXPECT_FALSE(list->GetLayout().visible) << "activation hides a drop-down list";
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 0) << "drop-down lists announce no selection change";
}

// The fixed shape: "item<n>" children are the item controls. A skin re-applying children by
// name finds each in its place; no other child touches the pool.
class FixedListTest : public ListBoxTest {
protected:
    // Builds a list without a template: one child per number, stacked 14 pixels apart, whose LABEL
    // text becomes the entry's text. MakeList gets a count of 0 because the children themselves
    // supply the entries.
    void MakeFixed(std::initializer_list<int> numbers)
    {
        DescriptorBuilder d = View(u"Framework.ListBox", "list", 200, 150);
        double y = 0;
        for (int n : numbers) {
            DescriptorBuilder item = Part(u"Framework.ListBoxItem", "item" + std::to_string(n), 0, y, 180, kRow);
            item.Text(u"LABEL", W("fixed " + std::to_string(n)));
            d.Child(item);
            y += kRow;
        }
        MakeList(0, 10, 10, &d);
    }
};

// Counting starts at item1 and ends at the first missing number. As there is no item3, item4 is
// not taken up and the list has two entries.
TEST_F(FixedListTest, ChildrenItemNUpToTheFirstGap)
{
    MakeFixed({1, 2, 4});
    ASSERT_EQ(list->GetItemCount(), 2u);
    EXPECT_EQ(list->GetItemControlCount(), 2u);
    // Names count from 1 and indexes from 0, so item2 is entry 1 and control 1.
    EXPECT_EQ(Narrow(list->GetItemText(1)), "fixed 2");
    EXPECT_EQ(list->GetItemControl(1)->GetItemText(), WideString(u"fixed 2"));
}

TEST_F(FixedListTest, TemplateChildrenTakeOnlyTheirOwnPlaceInThePool)
{
    MakeFixed({1, 2, 3});
    // These references allow the pool to be compared by pointer and keep a control alive after it
    // is detached.
    const RCPtr<LListBoxItem> before[3] = {list->GetItemControl(0), list->GetItemControl(1), list->GetItemControl(2)};
    const RCPtr<LControlDescriptor> descriptor = Part(u"Framework.ListBoxItem", "x", 0, 0, 10, 10).Get();
    // None of these names a place among the three: another prefix, a number past the end, a number
    // below 1 and no number at all.
    for (const char16_t* name : {u"ItemControl7", u"item99", u"item0", u"itemx"}) {
        RCPtr<LListBoxItem> stray(new LListBoxItem(nullptr, name));
        EXPECT_EQ(list->CreateChildFromTemplate(RCPtr<LControl>(stray.Get()), descriptor), S_OK) << Narrow(name);
        EXPECT_EQ(list->GetItemControlCount(), 3u) << Narrow(name);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(list->GetItemControl(k).Get(), before[k].Get()) << Narrow(name);
        EXPECT_EQ(stray->GetParent(), list.Get()) << "adopted as it is";
        // Taken out again so that the next name meets the list with its three original children.
        stray->Detach();
    }
    RCPtr<LListBoxItem> second(new LListBoxItem(nullptr, u"item2b"));
    RCPtr<LListBoxItem> replacement(new LListBoxItem(nullptr, u"item2"));
    // The old item2 leaves first, so the new control of that name takes over its place, control 1.
    before[1]->Detach();
    list->CreateChildFromTemplate(RCPtr<LControl>(replacement.Get()), descriptor);
    EXPECT_EQ(list->GetItemControl(1).Get(), replacement.Get());
}

// --- selection and input as scripted steps ----------------------------------------------------

struct Step {
    const char* what;
    std::function<void(ListBoxTest&)> act;
    int32_t caret;
    int32_t anchor;
    std::set<uint32_t> selected;
    int32_t selectionChanges; // since the start of the script
    // A running total as well, not the number caused by this step alone.
    int32_t activations;
};

class ListBoxInputTest : public ListBoxTest {
protected:
    // Steps build on one another: each acts on the state left by the one before, so a wrong step
    // usually makes the following ones fail too. The message with each check names the step.
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& s : steps) {
            s.act(*this);
            EXPECT_EQ(list->GetCaret(), s.caret) << s.what;
            EXPECT_EQ(list->GetAnchor(), s.anchor) << s.what;
            EXPECT_EQ(Selected(), s.selected) << s.what;
            EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), s.selectionChanges) << s.what;
            EXPECT_EQ(Count(u"NID_ITEM_ACTIVATED"), s.activations) << s.what;
        }
    }
    static constexpr uint32_t kShift = KeyCode::kShift;
    static constexpr uint32_t kCtrl = KeyCode::kCtrl;
    // Key gives the list the focus before it sends the key, so a step needs no preparation. The
    // codes are the Windows virtual keys for the down and up arrows.
    void Down(uint32_t m = 0) { Key(0x28, m); }
    void Up(uint32_t m = 0) { Key(0x26, m); }
};

TEST_F(ListBoxInputTest, KeyboardInSingleSelection)
{
    MakeList(40);
    // Type-ahead compares whole texts, so "Item" matches no entry, while "item 7" finds "Item 7"
    // when case is ignored. The search from 7 for "Item 3" runs past the end and goes on from the
    // start. Enter adds an activation but no selection change.
    Run({
        {"Up without caret does nothing", [](ListBoxTest&) {}, -1, -1, {}, 0, 0},
        {"Down without caret selects the first", [this](ListBoxTest&) { Down(); }, 0, 0, {0}, 1, 0},
        {"Up on item 0 does nothing", [this](ListBoxTest&) { Up(); }, 0, 0, {0}, 1, 0},
        {"Down", [this](ListBoxTest&) { Down(); }, 1, 1, {1}, 2, 0},
        {"Shift+Down without multiple selection moves alone", [this](ListBoxTest&) { Down(kShift); }, 2, 2, {2}, 3, 0},
        {"Enter activates the caret", [this](ListBoxTest&) { Key(0x0D); }, 2, 2, {2}, 3, 1},
        {"type-ahead finds the next equal text", [this](ListBoxTest&) { list->SelectNextMatchingItem(u"item 7", 2, false); },
         7, 7, {7}, 4, 1},
        {"type-ahead with no match keeps the selection",
         [this](ListBoxTest&) { EXPECT_EQ(list->SelectNextMatchingItem(u"Item", 7, true), -1); }, 7, 7, {7}, 4, 1},
        {"type-ahead wraps round to the start", [this](ListBoxTest&) { list->SelectNextMatchingItem(u"Item 3", 7, true); },
         3, 3, {3}, 5, 1},
        {"End of the vertical bar scrolls, selection stays",
         [this](ListBoxTest&) {
             // End (0x23) moves the view only: 40 entries less the 10 full rows leave entry 30 on
             // top, and the caret stays at 3.
             Key(0x23);
             EXPECT_EQ(list->GetFirstVisibleItem(), 30u);
         },
         3, 3, {3}, 5, 1},
        {"Home scrolls back",
         [this](ListBoxTest&) {
             Key(0x24);
             EXPECT_EQ(list->GetFirstVisibleItem(), 0u);
         },
         3, 3, {3}, 5, 1},
        {"PageDown scrolls by a page",
         [this](ListBoxTest&) {
             // PageDown (0x22) advances by the ten full rows and does not count the partly shown
             // eleventh.
             Key(0x22);
             EXPECT_EQ(list->GetFirstVisibleItem(), 10u);
             EXPECT_EQ(Shown()[0], "Item 10");
         },
         3, 3, {3}, 5, 1},
        {"Down brings the caret back into view",
         [this](ListBoxTest&) {
             // The caret steps from 3 to 4 although the view starts at 10; the list then scrolls
             // up just far enough for entry 4 to be the top row.
             Down();
             EXPECT_EQ(list->GetFirstVisibleItem(), 4u);
         },
         4, 4, {4}, 6, 1},
    });
}

TEST_F(ListBoxInputTest, ShiftAndCtrlInMultipleSelection)
{
    MakeList(40);
    list->SetMultipleSelection(true);
    // The anchor is the fixed end of a Shift range. From anchor 7, Shift-click 9 gives 7 to 9 and
    // Shift-click 5 gives 5 to 7, each replacing what was selected before. Ctrl keeps the other
    // entries, and removing entry 3 with it leaves caret and anchor at 7. Nothing is scrolled, so
    // control numbers equal entry numbers.
    Run({
        {"click 2", [this](ListBoxTest&) { Click(2); }, 2, 2, {2}, 1, 0},
        {"Shift+Down extends", [this](ListBoxTest&) { Down(kShift); }, 3, 2, {2, 3}, 2, 0},
        {"Shift+Down again", [this](ListBoxTest&) { Down(kShift); }, 4, 2, {2, 3, 4}, 3, 0},
        {"Ctrl-click 7 adds it", [this](ListBoxTest&) { Click(7, kCtrl); }, 7, 7, {2, 3, 4, 7}, 4, 0},
        {"Ctrl-click 3 removes it on release", [this](ListBoxTest&) { Click(3, kCtrl); }, 7, 7, {2, 4, 7}, 5, 0},
        {"Shift-click 9 selects anchor..9 alone", [this](ListBoxTest&) { Click(9, kShift); }, 9, 7, {7, 8, 9}, 6, 0},
        {"Shift-click 5 from the same anchor", [this](ListBoxTest&) { Click(5, kShift); }, 5, 7, {5, 6, 7}, 7, 0},
        {"Shift+Ctrl-click 1 adds 1 as new anchor", [this](ListBoxTest&) { Click(1, kShift | kCtrl); }, 1, 1, {1, 5, 6, 7}, 8, 0},
        {"plain click selects alone", [this](ListBoxTest&) { Click(6); }, 6, 6, {6}, 9, 0},
        {"Up", [this](ListBoxTest&) { Up(); }, 5, 5, {5}, 10, 0},
        {"Enter", [this](ListBoxTest&) { Key(0x0D); }, 5, 5, {5}, 10, 1},
    });
}

TEST_F(ListBoxInputTest, ClicksDoubleClicksAndRightClicks)
{
    MakeList(10);
    Click(3);
    EXPECT_EQ(list->GetCaret(), 3);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 1);
    Click(3);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 1) << "the only selected entry again: nothing sent";
    const PointL at = ControlCentre(4);
    // The second press of a double click arrives as its own event kind, without a plain press
    // before it; it still selects the entry.
    root->HandleMouseButton(kMouseDoubleClick, 1, 0, at);
    root->HandleMouseButton(kMouseUp, 1, 0, at);
    EXPECT_EQ(list->GetCaret(), 4);
    EXPECT_EQ(Count(u"NID_ITEM_DOUBLE_CLICKED"), 1);
    // The scripted window reports the button state separately from the event, so the bit is set
    // before the press and cleared before the release, as in Click.
    window.buttons |= 4;
    root->HandleMouseButton(kMouseDown, 4, 0, ControlCentre(6));
    window.buttons &= ~4;
    root->HandleMouseButton(kMouseUp, 4, 0, ControlCentre(6));
    EXPECT_EQ(Count(u"NID_ITEM_RIGHT_CLICK"), 1);
    // The notification carries the index of the entry clicked, which is needed because the
    // selection stays where it was. The assertion below guards the use of the pointer.
    const auto* holder = dynamic_cast<const LHolder<int>*>(counter->lastParameter.Get());
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->Get(), 6);
    EXPECT_EQ(list->GetCaret(), 4) << "a right click leaves the selection";
    root->HandleMouseButton(kMouseDoubleClick, 4, 0, ControlCentre(6));
    root->HandleMouseButton(kMouseUp, 4, 0, ControlCentre(6));
    EXPECT_EQ(Count(u"NID_ITEM_RIGHT_CLICK"), 1) << "a right double click sends none";
}

TEST_F(ListBoxInputTest, DropDownHoverSelectsQuietlyAndReleaseActivates)
{
    MakeList(10);
    list->SetDropDownMode(true);
    const PointL at = ControlCentre(3);
    // No button is down: in drop-down mode moving over an entry is enough to select it, and the
    // next entry replaces it rather than joining it.
    Move(at.x, at.y);
    EXPECT_EQ(list->GetCaret(), 3);
    EXPECT_EQ(Selected(), std::set<uint32_t>{3});
    const PointL next = ControlCentre(5);
    Move(next.x, next.y);
    EXPECT_EQ(Selected(), std::set<uint32_t>{5});
    Press(next.x, next.y);
    Release(next.x, next.y);
    EXPECT_EQ(Count(u"NID_ITEM_ACTIVATED"), 1);
    EXPECT_EQ(list->GetCaret(), 5);
    // Neither the hovering nor the activation announces a selection change, so an owner learns of
    // the choice from NID_ITEM_ACTIVATED.
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 0);
    EXPECT_FALSE(list->GetLayout().visible);
}

TEST_F(ListBoxInputTest, SelectRangeAndDeselectEdges)
{
    MakeList(10);
    list->SetMultipleSelection(true);
    // The range may run backwards: the first argument becomes the anchor, the second the caret,
    // and the entries between them are selected with both ends. The first index is returned.
    EXPECT_EQ(list->SelectRange(5, 2, true), 5);
    EXPECT_EQ(Selected(), (std::set<uint32_t>{2, 3, 4, 5}));
    EXPECT_EQ(list->GetAnchor(), 5);
    EXPECT_EQ(list->GetCaret(), 2);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 1);
    // With false as the last argument the range is added to the selection; true, as in the next
    // call, drops everything else. An end of -1 stands for the single entry.
    list->SelectRange(2, 4, false);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 1) << "all selected already";
    list->SelectRange(3, -1, true);
    EXPECT_EQ(Selected(), std::set<uint32_t>{3});
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 2);
    // Ten entries end at index 9, so 10 is the first invalid one.
    EXPECT_EQ(list->SelectRange(10, -1, true), E_INVALIDARG);

    // The caret's entry goes with neither neighbour selected and the anchor on it: both move to
    // the highest selected entry.
    list->SelectRange(8, -1, false);
    list->SelectRange(6, -1, false);
    ASSERT_EQ(Selected(), (std::set<uint32_t>{3, 6, 8}));
    EXPECT_EQ(list->DeselectItem(6), 0);
    EXPECT_EQ(list->GetAnchor(), 8);
    EXPECT_EQ(list->GetCaret(), 8);
    // Returns 1 because the entry is no longer selected and nothing changes.
    EXPECT_EQ(list->DeselectItem(6), 1);
    list->ClearSelection();
    EXPECT_EQ(list->GetCaret(), -1);
    EXPECT_EQ(list->GetSelectedCount(), 0);
}

TEST_F(ListBoxInputTest, TextMatchingAndSorting)
{
    MakeList(0);
    StringArray texts;
    for (const char16_t* t : {u"a", u"b", u"a", u"a"})
        texts.Add(t);
    list->SetItems(texts);
    struct Case {
        int32_t start;
        int32_t selected;
    };
    // The text "a" stands at 0, 2 and 3. The search begins after the start index: from 2 it finds
    // 3, from 3 it wraps to 0, and a start beyond the list also ends up at 0.
    for (const Case& c : {Case{2, 3}, Case{3, 0}, Case{99, 0}})
        EXPECT_EQ(list->SelectNextMatchingItem(u"a", c.start, true), c.selected) << c.start;

    StringArray mixed;
    for (const char16_t* t : {u"a", u"A", u"a"})
        mixed.Add(t);
    list->SetItems(mixed);
    // Ignoring case, all three texts match and the last one, 2, is returned; with case respected
    // only index 1 matches.
    EXPECT_EQ(list->FindItemByText(u"A", false), 2);
    EXPECT_EQ(list->FindItemByText(u"A", true), 1);

    StringArray unsorted;
    for (const char16_t* t : {u"b", u"a", u"c"})
        unsorted.Add(t);
    list->SetItems(unsorted);
    // Selects "b" while it is at index 0; sorting moves it to 1, and caret and selection must move
    // along.
    list->SelectRange(0, -1, true);
    EXPECT_TRUE(list->SortAllItems());
    EXPECT_EQ(Narrow(list->GetItemText(0)), "a");
    EXPECT_EQ(Narrow(list->GetItemText(1)), "b");
    EXPECT_EQ(Narrow(list->GetItemText(2)), "c");
    EXPECT_EQ(list->GetCaret(), 1);
    EXPECT_EQ(Selected(), std::set<uint32_t>{1}) << "the selection follows its entry";
    EXPECT_EQ(Shown()[1], "b");
    // Three entries cannot hold this range, so the call is refused.
    EXPECT_EQ(list->SortItems(2, 5), E_INVALIDARG);

    // A hidden entry moves with its text; the view still starts at the first shown entry.
    StringArray names;
    for (const char16_t* t : {u"delta", u"Alpha", u"echo", u"bravo", u"Charlie", u"foxtrot"})
        names.Add(t);
    list->SetItems(names);
    list->ClearSelection();
    // Hides "delta" before sorting. The order ignores case, with "bravo" between "Alpha" and
    // "Charlie", which puts "delta" at index 3; the rows shown go straight from "Charlie" to
    // "echo".
    list->SetItemHidden(0, true);
    EXPECT_TRUE(list->SortAllItems());
    EXPECT_EQ(list->GetFirstVisibleItem(), 0u);
    EXPECT_EQ(Shown(), (Strings{"Alpha", "bravo", "Charlie", "echo", "foxtrot", "-", "-", "-", "-", "-", "-"}));
    EXPECT_TRUE(list->IsItemHidden(3)) << "delta is still hidden";
}

} // namespace
} // namespace HY::ListBoxTesting
