// The multi-column list box: rows kept in step across its columns, header clicks that sort
// every row (case-blind, ascending then descending) with selection and stripes following their
// rows, selection, hover and scrolling carried from one column to the others, the table's item
// notifications with their (column, row) cell, and a click on a plain cell that leaves the keys
// to the rows while one on an editable cell edits it.
#include <algorithm>
#include <cctype>
#include <random>

#include "Device/ZIRurivarov/Controls/Button.h"
#include "Device/ZIRurivarov/Controls/MultiColumnListBox.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"

namespace HY::ListBoxTesting {
namespace {

// With kRow at 14, these give the table its outer size: three columns make it 3 * 100 + 16 = 316
// wide and 16 + 10 * 14 = 156 high. The drawn test at the end paints into a screen of exactly that
// size, so change both together.
constexpr double kColumnWidth = 100;
constexpr double kHeader = 16;
constexpr int32_t kVisibleRows = 10;

// "c" and 3: "c3" (appended, which keeps GCC's string-overflow warning quiet).
std::string Tag(const char* prefix, uint32_t n)
{
    std::string text(prefix);
    text += std::to_string(n);
    return text;
}

RCPtr<LTaggableObject> Item(const WideString& text) { return RCPtr<LTaggableObject>(LStringItem::Create(text).Get()); }

// A stand-in text editor: the item shows it while it holds the focus.
class CellEditor : public LControl {
public:
    using LControl::LControl;
};

// A table of `columns` columns of 100 x 140 below header buttons of 16, with a vertical bar;
// `editable` names a column whose cells carry an editor.
DescriptorBuilder TableDescriptor(uint32_t columns, int32_t editable = -1)
{
    // The extra 16 of width is the strip right of the last column that the vertical bar takes.
    DescriptorBuilder table =
        View(u"Framework.MultiColumnListBox", "table", columns * kColumnWidth + 16, kHeader + kVisibleRows * kRow);
    for (uint32_t c = 0; c < columns; ++c) {
        // The numbers in the child names start at 1 while column indexes start at 0, so column 0
        // is "listboxNoScroll1" under "buttonColumnHeader1". MakeTable asserts the column and
        // header counts, which catches a name the table does not pick up.
        const std::string n = std::to_string(c + 1);
        table.Child(Part(u"Framework.Button", "buttonColumnHeader" + n, c * kColumnWidth, 0, kColumnWidth, kHeader));
        DescriptorBuilder column =
            Part(u"Framework.ListBox", "listboxNoScroll" + n, c * kColumnWidth, kHeader, kColumnWidth, kVisibleRows * kRow);
        DescriptorBuilder item = Part(u"Framework.ListBoxItem", "templateItem", 0, 0, 0, kRow);
        ToClientEdge(item, 0, 0);
        // The default of -1 matches no column, since c starts at 0; the cast keeps the comparison
        // signed. The editor is 80 wide in a column of 100, so a click at the cell's centre, 50
        // across, lands on it.
        if (static_cast<int32_t>(c) == editable)
            item.Child(Part(u"Test.CellEditor", "editable", 0, 0, 80, kRow));
        column.Child(item);
        table.Child(column);
    }
    return table;
}

// Each test builds its own table and sends mouse input through the fixture's root window, as a
// user would, then reads the result back from the separate columns as well as from the table. The
// counter listens on the table, so a change that reaches three columns still has to arrive as one
// notification.
class MultiColumnTest : public ListBoxTest {
protected:
    // The factory has to know these class names before a descriptor that uses them is turned into
    // controls, so they are registered before any test body runs.
    MultiColumnTest()
    {
        LControlFactory& f = env.Factory();
        f.RegisterControlClass(u"Framework.MultiColumnListBox", &LControl::Create<LMultiColumnListBox>);
        f.RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        f.RegisterControlClass(u"Test.CellEditor", &LControl::Create<CellEditor>);
    }
    // The body of a derived destructor runs before the base fixture is torn down, so the table is
    // disposed while the root window still exists. The pointer is null when no table was made or
    // when the test has disposed of it itself.
    ~MultiColumnTest() override
    {
        if (table)
            table->Dispose();
    }

    // A table whose cell (c, r) reads "c<c>r<r>", or the texts given per column.
    void MakeTable(uint32_t columns, uint32_t rows, int32_t editable = -1)
    {
        // The ASSERT macros return from the function they stand in, so this helper has to be void,
        // and a failure here ends the helper rather than the test that called it.
        table = Create<LMultiColumnListBox>(TableDescriptor(columns, editable));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->GetColumnCount(), columns);
        ASSERT_EQ(table->GetHeaderCount(), columns);
        // At this moment r equals the row count, so each insert appends. InsertRow returns the new
        // row's index, or a negative HRESULT when it refuses.
        for (uint32_t r = 0; r < rows; ++r)
            ASSERT_GE(table->InsertRow(r, Row(columns, r)), 0);
        // Listening starts after the rows are in, so filling the table does not count. Rows that a
        // test inserts afterwards, or selections it sets up, do come after this point; such a test
        // takes a baseline count first.
        for (const char16_t* id : {u"NID_SELECTION_CHANGE", u"NID_ITEM_ACTIVATED", u"NID_ITEM_DOUBLE_CLICKED",
                                   u"NID_ITEM_RIGHT_CLICK", u"NID_CLIENT_EXTENT_CHANGE"})
            counter->Listen(*table, id);
    }
    // The column count is a parameter so that a test can also ask for a row that is too short for
    // its table.
    static RCPtrArray<LTaggableObject> Row(uint32_t columns, uint32_t r)
    {
        RCPtrArray<LTaggableObject> items;
        for (uint32_t c = 0; c < columns; ++c)
            items.Add(Item(W(Tag("c", c) + Tag("r", r))));
        return items;
    }
    std::string Text(uint32_t c, uint32_t r) const { return Narrow(table->GetItemText(c, r)); }
    // Copying into a set makes the comparison independent of the order in which the column keeps
    // its selected indexes.
    std::set<uint32_t> SelectedIn(uint32_t c) const
    {
        std::set<uint32_t> out;
        const Array<uint32_t>& s = table->GetColumn(c)->GetSelectedIndexes();
        for (uint32_t i = 0; i < s.GetCount(); ++i)
            out.insert(s[i]);
        return out;
    }
    // Item control k of column c: its centre in window coordinates.
    PointL Cell(uint32_t c, uint32_t k) const
    {
        const RCPtr<LListBoxItem> item = table->GetColumn(c)->GetItemControl(k);
        const PointD at = item->GetRootPosition();
        return {static_cast<int32_t>(at.x + item->GetWidth() / 2), static_cast<int32_t>(at.y + item->GetHeight() / 2)};
    }
    // k counts the item controls from the top of the view, not the rows: the row hit is the first
    // visible row plus k. The two agree until the table scrolls; with row 5 at the top, k = 9
    // clicks row 14. In the modifiers, 0x8 stands for Shift and 0x1 for Ctrl.
    void ClickCell(uint32_t c, uint32_t k, uint32_t modifiers = 0)
    {
        const PointL at = Cell(c, k);
        window.mouse = at;
        root->HandleMouseMove(at, modifiers);
        // The window's own button state is changed before the matching event is sent, as its mouse
        // position was above, so both tell the same story while the event is handled.
        window.buttons |= 1;
        root->HandleMouseButton(kMouseDown, 1, modifiers, at);
        window.buttons &= ~1;
        root->HandleMouseButton(kMouseUp, 1, modifiers, at);
    }
    void ClickHeader(uint32_t c)
    {
        const RCPtr<LButton> header = table->GetHeader(c);
        const PointD at = header->GetRootPosition();
        const int32_t x = static_cast<int32_t>(at.x + header->GetWidth() / 2);
        const int32_t y = static_cast<int32_t>(at.y + header->GetHeight() / 2);
        Move(x, y);
        Press(x, y);
        Release(x, y);
    }
    // The key is the column and the value is the row, so "1,2" is row 2 of column 1. The counter
    // keeps just the latest parameter, so read this straight after the notification in question; a
    // missing parameter or one of another type gives "none".
    std::string LastCell() const
    {
        const auto* cell = dynamic_cast<const LMultiColumnCell*>(counter->lastParameter.Get());
        return cell != nullptr ? std::to_string(cell->GetKey()) + "," + std::to_string(cell->GetValue()) : "none";
    }

    // Filled by MakeTable, or by the drawn test itself, and disposed of in the destructor unless
    // the test has set it back to null.
    RCPtr<LMultiColumnListBox> table;
};

// --- sorting --------------------------------------------------------------------------------

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// 3 columns x 300 rows: row ids, mixed-case keys, and a third column tied to the id; stripes
// on every third row and five rows selected. Header clicks sort by the keys.
TEST_F(MultiColumnTest, HeaderClicksSortCaseBlindAscendingThenDescendingWithSelectionAndStripes)
{
    MakeTable(3, 0);
    constexpr uint32_t kRows = 300;
    // The fixed seed gives the same keys on every run, so a failure can be repeated.
    std::mt19937 random(11);
    std::vector<std::string> keys;
    for (uint32_t r = 0; r < kRows; ++r) {
        std::string key;
        for (int i = 0; i < 4; ++i) {
            // Six letters in four places give 1296 keys when case is ignored, so among 300 rows
            // some are likely to tie. The order check therefore accepts equal neighbours and asks
            // nothing about the order within a tie.
            const char letter = static_cast<char>('a' + random() % 6);
            key += random() % 2 ? static_cast<char>(std::toupper(letter)) : letter;
        }
        keys.push_back(key);
        RCPtrArray<LTaggableObject> items;
        items.Add(Item(W(Tag("id", r))));
        items.Add(Item(W(key)));
        items.Add(Item(W(Tag("x", r))));
        ASSERT_EQ(table->InsertRow(r, items), static_cast<HRESULT>(r));
    }
    for (uint32_t c = 0; c < 3; ++c)
        table->GetColumn(c)->SetMultipleSelection(true);
    for (uint32_t r = 0; r < kRows; r += 3)
        table->SetItemAlternate(r, true);
    const std::set<uint32_t> selectedIds{5, 50, 123, 200, 299};
    // Each call adds one row to the selection and moves the caret to it. Row 50 comes last on
    // purpose: it is neither the lowest nor the highest, so a caret found there must have come
    // from the last call.
    for (uint32_t id : {299u, 5u, 200u, 123u, 50u})
        table->SelectRange(id, -1, false);
    ASSERT_EQ(table->GetSelectedIndex(), 50);
    // The five selections above may already have been counted, so the checks compare with this
    // baseline and not with zero.
    const int32_t selectionNotices = Count(u"NID_SELECTION_CHANGE");

    // Column 0 holds "id" and the row's index before sorting, so "id50" gives 50 wherever the row
    // now stands. That number is the way back to the row's original key, selection and stripe.
    auto idOf = [&](uint32_t row) { return static_cast<uint32_t>(std::stoul(Text(0, row).substr(2))); };
    auto checkSorted = [&](bool ascending, const char* what) {
        bool asciiWouldDiffer = false;
        for (uint32_t row = 0; row < kRows; ++row) {
            const uint32_t id = idOf(row);
            ASSERT_EQ(Text(1, row), keys[id]) << what << ": the row's cells stay together";
            ASSERT_EQ(Text(2, row), Tag("x", id)) << what;
            for (uint32_t c = 0; c < 3; ++c) {
                EXPECT_EQ(table->GetColumn(c)->IsItemSelected(row), selectedIds.count(id) == 1) << what << " row " << row;
                EXPECT_EQ(table->GetColumn(c)->IsItemAlternate(row), id % 3 == 0) << what << " row " << row;
            }
            if (row == 0)
                continue;
            const std::string before = Lower(Text(1, row - 1));
            const std::string now = Lower(Text(1, row));
            EXPECT_TRUE(ascending ? before <= now : before >= now) << what << " at row " << row;
            // Notes whether some pair of neighbours compares differently when case counts. For
            // "aFbc" before "Bacd" the case-blind test says in order, but plain comparison does
            // not, as 'B' (66) is below 'a' (97). Without such a pair, a case-sensitive sort could
            // pass unnoticed.
            asciiWouldDiffer = asciiWouldDiffer || (Text(1, row - 1) <= Text(1, row)) != (before <= now);
        }
        EXPECT_TRUE(asciiWouldDiffer) << "the keys tell a case-blind order from a plain one";
        EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), selectionNotices) << what << ": a sort announces no selection change";
        // The caret's row moved with it; the view shows it, and every column shows the same rows.
        ASSERT_GE(table->GetSelectedIndex(), 0);
        EXPECT_EQ(idOf(static_cast<uint32_t>(table->GetSelectedIndex())), 50u) << what;
        // The caret's row has to be among the ten shown: top <= caret < top + 10. The table's own
        // offset is in pixels, so it must equal top * 14.
        const uint32_t top = table->GetColumn(0)->GetFirstVisibleItem();
        EXPECT_LE(top, static_cast<uint32_t>(table->GetSelectedIndex()));
        EXPECT_GT(top + kVisibleRows, static_cast<uint32_t>(table->GetSelectedIndex()));
        EXPECT_EQ(table->GetScrollOffset().y, top * kRow) << what;
        for (uint32_t c = 0; c < 3; ++c) {
            ASSERT_EQ(table->GetColumn(c)->GetFirstVisibleItem(), top) << what;
            // Item control 2 shows row top + 2. Checking its text and record as well as the
            // column's data proves that the controls on screen were refreshed after the sort, not
            // just the rows behind them.
            const RCPtr<LListBoxItem> shown = table->GetColumn(c)->GetItemControl(2);
            EXPECT_EQ(Narrow(shown->GetItemText()), Text(c, top + 2)) << what;
            EXPECT_EQ(shown->GetRecord().IsSelected(), table->GetColumn(c)->IsItemSelected(top + 2)) << what;
            EXPECT_EQ(shown->GetRecord().alternateLook, table->GetColumn(c)->IsItemAlternate(top + 2)) << what;
        }
    };

    ClickHeader(1);
    // IsSortAscending gives the direction the next header click will use, not the one just
    // applied, so it reads false after an ascending sort and true again after the descending one.
    EXPECT_EQ(table->GetLastSortedColumn(), 1);
    EXPECT_FALSE(table->IsSortAscending(1)) << "the next click sorts descending";
    checkSorted(true, "first click");
    ClickHeader(1);
    checkSorted(false, "second click");
    EXPECT_TRUE(table->IsSortAscending(1));

    // Another header starts its own column ascending ("id0" < "id1" < "id10" < ...).
    ClickHeader(0);
    EXPECT_EQ(Text(0, 0), "id0");
    EXPECT_EQ(Text(0, 1), "id1");
    EXPECT_EQ(Text(0, 2), "id10");
    EXPECT_EQ(table->SortByColumn(0, false), 0);
    // The ids compare as text, so "id99" is the greatest of id0 to id299: '9' beats '2' at the
    // first digit.
    EXPECT_EQ(Text(0, 0), "id99");
    EXPECT_EQ(table->SortByColumn(3, true), E_INVALIDARG);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), selectionNotices);
}

// An empty cell sorts as an empty text, first when ascending; a separator stays at its place.
TEST_F(MultiColumnTest, EmptyCellsSortFirstAndSeparatorsStayInPlace)
{
    MakeTable(2, 0);
    const char* keys[] = {"b", "", "C", "a"};
    for (uint32_t r = 0; r < 4; ++r) {
        RCPtrArray<LTaggableObject> items;
        items.Add(Item(W(Tag("id", r))));
        // The empty string in keys becomes a null item, so the cell holds no object at all rather
        // than an object with an empty text.
        items.Add(*keys[r] != 0 ? Item(W(keys[r])) : RCPtr<LTaggableObject>());
        table->InsertRow(r, items);
    }
    table->GetColumn(0)->SetItemSeparator(2, true);
    table->GetColumn(1)->SetItemSeparator(2, true);
    // Ignoring case, the keys go "", "a", "b", "C", which are ids 1, 3, 0 and 2. The separator
    // mark does not travel with the texts: it stays at position 2, where id0 now is, while "C"
    // moves to row 3.
    EXPECT_EQ(table->SortByColumn(1, true), 0);
    EXPECT_EQ(Text(0, 0), "id1");
    EXPECT_EQ(Text(0, 1), "id3");
    EXPECT_EQ(Text(0, 2), "id0");
    EXPECT_EQ(Text(0, 3), "id2");
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t r = 0; r < 4; ++r)
            EXPECT_EQ(table->GetColumn(c)->GetItemRecord(r).disabledLook, r == 2) << c << "," << r;
    }
}

// --- rows -------------------------------------------------------------------------------------

TEST_F(MultiColumnTest, RowsChangeInEveryColumnTogether)
{
    MakeTable(3, 4);
    // The extent covers the rows and columns alone, 4 * 14 = 56 by 3 * 100 = 300, without the
    // header's 16 or the bar's 16.
    EXPECT_EQ(table->GetClientExtentSize().y, 4 * kRow);
    EXPECT_EQ(table->GetClientExtentSize().x, 3 * kColumnWidth);

    RCPtrArray<LTaggableObject> shortRow = Row(2, 9);
    // In this order: each row operation with its result.
    struct Case {
        const char* what;
        HRESULT result;
        HRESULT expected;
    };
    // The initialisers in a braced list run from left to right, so the calls happen in the order
    // written and the loop below merely compares. The four refusals leave 4 rows, the two inserts
    // make 6, and removing row 5 takes off the appended r4. What remains is r7, r0, r1, r2, r3.
    const Case cases[] = {
        {"insert past the count", table->InsertRow(5, Row(3, 9)), E_INVALIDARG},
        {"insert one short", table->InsertRow(0, shortRow), E_INVALIDARG},
        {"set past the end", table->SetRow(4, Row(3, 9)), E_INVALIDARG},
        {"remove past the end", table->RemoveRow(4), E_INVALIDARG},
        {"insert at the count appends", table->InsertRow(4, Row(3, 4)), 4},
        {"insert at the top", table->InsertRow(0, Row(3, 7)), 0},
        {"remove the last row: the new count", table->RemoveRow(5), 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(table->GetItemCount(), 5);
    for (uint32_t c = 0; c < 3; ++c) {
        ASSERT_EQ(table->GetColumn(c)->GetItemCount(), 5u);
        EXPECT_EQ(Text(c, 0), Tag("c", c) + "r7");
        EXPECT_EQ(Text(c, 4), Tag("c", c) + "r3");
    }
    EXPECT_EQ(table->GetClientExtentSize().y, 5 * kRow) << "the extent follows the rows";
    // SetRow returns 0 on success, not the row's index as InsertRow does. It replaces r0, which
    // the insert at the top had pushed down to row 1.
    EXPECT_EQ(table->SetRow(1, Row(3, 8)), 0);
    EXPECT_EQ(Text(2, 1), "c2r8");
    EXPECT_EQ(Text(3, 1), "") << "no such column";
    EXPECT_FALSE(table->GetItem(0, 99));
    // With false as the last argument the search ignores case, so "C1R8" finds "c1r8". A column
    // that does not exist gives -1, the same answer as no match.
    EXPECT_EQ(table->FindItemByText(u"C1R8", 1, false), 1);
    EXPECT_EQ(table->FindItemByText(u"c1r8", 7, false), -1);
    EXPECT_EQ(table->SetColumnHeaderText(2, u"Third"), 0);
    EXPECT_EQ(table->GetHeader(2)->GetText(), WideString(u"Third"));
    EXPECT_EQ(table->SetColumnHeaderText(3, u"none"), E_INVALIDARG);

    EXPECT_EQ(table->SetRowCount(40), 40);
    EXPECT_EQ(table->GetColumn(2)->GetItemCount(), 40u);
    EXPECT_EQ(table->GetClientExtentSize().y, 40 * kRow);
    EXPECT_TRUE(table->RemoveAllItems());
    EXPECT_EQ(table->GetItemCount(), 0);
    EXPECT_EQ(table->GetSelectedIndex(), -1);
}

// --- selection, hover and scrolling in step ----------------------------------------------------

TEST_F(MultiColumnTest, ASelectionInOneColumnSelectsTheRowEverywhereWithOneNotification)
{
    MakeTable(3, 20);
    ClickCell(1, 3);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 1);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(SelectedIn(c), std::set<uint32_t>{3}) << c;
        EXPECT_EQ(table->GetColumn(c)->GetCaret(), 3) << c;
    }
    ClickCell(2, 5);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 2);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(SelectedIn(c), std::set<uint32_t>{5}) << "the previous row is cleared in column " << c;
    EXPECT_EQ(table->GetSelectedIndex(), 5);

    // Multiple selection: a Shift range in the last column gives every column the same range,
    // anchor and caret, so keys in any column go on from the same place.
    for (uint32_t c = 0; c < 3; ++c)
        table->GetColumn(c)->SetMultipleSelection(true);
    // The plain click drops row 5 and sets the anchor at 2, and the Shift click extends from there
    // to 6. That is one notification each, which takes the count from 2 to 4.
    ClickCell(2, 2);
    ClickCell(2, 6, 0x8);
    EXPECT_EQ(Count(u"NID_SELECTION_CHANGE"), 4);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(SelectedIn(c), (std::set<uint32_t>{2, 3, 4, 5, 6})) << c;
        EXPECT_EQ(table->GetColumn(c)->GetAnchor(), 2) << c;
        EXPECT_EQ(table->GetColumn(c)->GetCaret(), 6) << c;
    }
    EXPECT_EQ(table->GetSelectedIndex(), 6);
    ClickCell(0, 4, 0x1);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(SelectedIn(c), (std::set<uint32_t>{2, 3, 5, 6})) << "Ctrl takes row 4 out in column " << c;
}

TEST_F(MultiColumnTest, HoverOverARowHoversItInEveryColumn)
{
    MakeTable(3, 20);
    auto hovered = [&](uint32_t c, uint32_t k) {
        return (table->GetColumn(c)->GetItemControl(k)->GetConditions() & LControl::kConditionHover) != 0;
    };
    const PointL over = Cell(0, 4);
    Move(over.x, over.y);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(hovered(c, 4)) << c;
        EXPECT_FALSE(hovered(c, 3)) << c;
    }
    // The pointer leaves row 4 in column 0 and enters row 5 in column 2, so clearing the old row
    // and marking the new one must both cross columns.
    const PointL next = Cell(2, 5);
    Move(next.x, next.y);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_FALSE(hovered(c, 4)) << "leaving row 4 clears it in column " << c;
        EXPECT_TRUE(hovered(c, 5)) << c;
    }
    // This point is above the rows, which start below the 16-high headers, so no row may stay
    // hovered.
    Move(1, 1);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_FALSE(hovered(c, 5)) << c;
}

TEST_F(MultiColumnTest, ScrollingMovesEveryColumnToTheSameRow)
{
    MakeTable(3, 100);
    // The sideways offset is set first so that the vertical scroll after it, which passes x = 0,
    // would show up if it overwrote the column's own x.
    table->GetColumn(1)->SetScrollOffset({3, 0});
    table->SetScrollOffset({0, 5 * kRow});
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(table->GetColumn(c)->GetScrollOffset().y, 5 * kRow) << c;
        EXPECT_EQ(table->GetColumn(c)->GetFirstVisibleItem(), 5u) << c;
        EXPECT_EQ(Narrow(table->GetColumn(c)->GetItemControl(0)->GetItemText()), Tag("c", c) + "r5");
    }
    EXPECT_EQ(table->GetColumn(1)->GetScrollOffset().x, 3) << "a column keeps its horizontal offset";

    // The first column scrolling itself (a key past the last row shown) carries the table along.
    ClickCell(0, 9);
    const RCPtr<LKeyParam> down = LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x28, true, false, 0), true);
    table->GetColumn(0)->HandleKey(down);
    ASSERT_EQ(table->GetSelectedIndex(), 15);
    EXPECT_EQ(table->GetColumn(0)->GetFirstVisibleItem(), 6u);
    EXPECT_EQ(table->GetScrollOffset().y, 6 * kRow);
    for (uint32_t c = 1; c < 3; ++c) {
        EXPECT_EQ(table->GetColumn(c)->GetFirstVisibleItem(), 6u) << c;
        EXPECT_EQ(SelectedIn(c), std::set<uint32_t>{15}) << c;
    }
    const RCPtr<LScrollbar> bar = table->GetVerticalBar();
    ASSERT_TRUE(bar);
    EXPECT_TRUE(LScrollView::IsBarShowing(bar.Get()));
    // The bar's value is held in normalised form; converted back it gives 6, a row number, where
    // the table's scroll offset for the same place is 6 * 14 = 84 pixels.
    EXPECT_DOUBLE_EQ(bar->NormalizedToValue(bar->GetValue()), 6) << "the bar counts whole rows";

    // A wheel notch over any column scrolls the table, and so every column, by one row.
    const PointL over = Cell(2, 3);
    Wheel(over.x, over.y, 0, LMouseWheelParam::kTowardsUser);
    EXPECT_EQ(table->GetScrollOffset().y, 7 * kRow);
    for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(table->GetColumn(c)->GetFirstVisibleItem(), 7u) << c;
}

// --- item notifications and editing --------------------------------------------------------

TEST_F(MultiColumnTest, ItemNotificationsNameTheCell)
{
    MakeTable(3, 20);
    const PointL at = Cell(1, 2);
    Move(at.x, at.y);
    root->HandleMouseButton(kMouseDown, 1, 0, at);
    root->HandleMouseButton(kMouseUp, 1, 0, at);
    // Windows sends a double click as down, up, double-click, up: the double-click message takes
    // the place of the second down. The first press has already put the caret on row 2.
    root->HandleMouseButton(kMouseDoubleClick, 1, 0, at);
    root->HandleMouseButton(kMouseUp, 1, 0, at);
    EXPECT_EQ(Count(u"NID_ITEM_DOUBLE_CLICKED"), 1);
    EXPECT_EQ(LastCell(), "1,2");
    const auto* cell = dynamic_cast<const LMultiColumnCell*>(counter->lastParameter.Get());
    ASSERT_NE(cell, nullptr);
    // The cell's text form is its column alone; the row has to be read through GetValue.
    EXPECT_EQ(cell->ToString(), WideString(u"1"));

    const PointL right = Cell(2, 4);
    Move(right.x, right.y);
    root->HandleMouseButton(kMouseDown, 4, 0, right);
    root->HandleMouseButton(kMouseUp, 4, 0, right);
    EXPECT_EQ(Count(u"NID_ITEM_RIGHT_CLICK"), 1);
    EXPECT_EQ(LastCell(), "2,4");

    // The 7 passed in does not reach the notification. The row reported is the caret's, still 2
    // from the double click, which also shows that the right click on row 4 left the caret where
    // it was.
    table->GetColumn(0)->ActivateItem(7);
    EXPECT_EQ(Count(u"NID_ITEM_ACTIVATED"), 1);
    EXPECT_EQ(LastCell(), "0,2") << "activation names no entry: the column's caret is the row";
}

TEST_F(MultiColumnTest, AClickOnAPlainCellPicksTheRowForTheKeysAndOneOnAnEditableCellEdits)
{
    MakeTable(3, 20, 2);
    EXPECT_FALSE(table->GetColumn(0)->IsUnfocusable(false)) << "the first column holds the table's focus";
    EXPECT_TRUE(table->GetColumn(1)->IsUnfocusable(false));
    EXPECT_FALSE(table->GetColumn(2)->IsUnfocusable(false));
    // A click on the editable cell of row 4 edits it.
    ClickCell(2, 4);
    // This reference is kept so that the later checks look at the same item control after the
    // selection has moved on.
    const RCPtr<LListBoxItem> editing = table->GetColumn(2)->GetItemControl(4);
    ASSERT_TRUE(editing->HasEditor());
    EXPECT_TRUE(editing->HasFocus() || editing->ContainsFocus()) << "row 4's cell in the editable column";
    EXPECT_TRUE(editing->GetEditor()->GetLayout().visible);
    EXPECT_EQ(table->GetSelectedIndex(), 4);
    // A click on a plain cell of row 6 picks that row: the edit ends and Down moves on to row 7.
    ClickCell(1, 6);
    EXPECT_EQ(table->GetSelectedIndex(), 6);
    // Column 1 cannot take the focus, so a click on its plain cell hands the focus to column 0,
    // and the keys then move the rows.
    EXPECT_TRUE(table->GetColumn(0)->HasFocus());
    EXPECT_FALSE(editing->HasFocus() || editing->ContainsFocus());
    EXPECT_FALSE(editing->GetEditor()->GetLayout().visible);
    // The key goes through the root window, so it reaches whichever control has the focus. The
    // scrolling test calls the column's HandleKey directly and would not notice a wrong focus.
    root->HandleKey(LKeyParam::MakeKeyParam(LKeyParam::FromKey(0x28, true, false, 0), true));
    EXPECT_EQ(table->GetSelectedIndex(), 7);
    EXPECT_EQ(SelectedIn(2), std::set<uint32_t>{7}) << "the other columns follow";
}


// --- drawn ------------------------------------------------------------------------------------

// Fill colours of the fourteen item looks, by look index (as the list box's screen test).
constexpr uint32_t kLookColours[LListBoxItem::kItemLookCount] = {
    0xFFFFFFFF, 0xFFDCEBFA, 0xFFB8D4F0, 0xFFEEF0F2, 0xFFD4E3F2, 0xFFB0CCE8, 0xFFE0E0E0,
    0xFF3070C0, 0xFF4080D0, 0xFF2060B0, 0xFF2868B8, 0xFF3878C8, 0xFF1858A8, 0xFF9090A0,
};
constexpr uint32_t kHeaderColour = 0xFFC8D0D8;

using ScreenTesting::AddSolidLook;

TEST_F(MultiColumnTest, ASortedStripedTableWithASelectionThroughTheGdiplusRenderer)
{
    constexpr int32_t kWidth = 316;
    constexpr int32_t kHeight = 156;
    // This test paints through a screen with a root window of its own, so the table is created for
    // that root and not by MakeTable. The counter is therefore not attached here.
    ScreenTesting::GdiScreen screen{kWidth, kHeight};
    const RCPtr<LRootWindow>& paintRoot = screen.root;
    RCPtr<LControl> created;
    env.Factory().CreateControlForDescriptor(created, TableDescriptor(3).Get(), paintRoot);
    table = RCPtr<LMultiColumnListBox>(dynamic_cast<LMultiColumnListBox*>(created.Get()));
    ASSERT_TRUE(table);
    paintRoot->SetRootControl(created);
    AddSolidLook(*table, 0xFFFFFFFF);
    const char16_t* titles[] = {u"Name", u"Kind", u"Size"};
    for (uint32_t c = 0; c < 3; ++c) {
        // Each header look gets the same colour, so the pixel check below does not depend on which
        // look a button is wearing.
        for (uint32_t look = 0; look < LButton::kButtonLookCount; ++look)
            AddSolidLook(*table->GetHeader(c), kHeaderColour, true);
        table->SetColumnHeaderText(c, titles[c]);
        LListBox& column = *table->GetColumn(c);
        AddSolidLook(column, 0xFFFFFFFF);
        for (uint32_t k = 0; k < column.GetItemControlCount(); ++k) {
            LListBoxItem& item = *column.GetItemControl(k);
            // The looks are added in index order, so an item's look number is also its place in
            // kLookColours. The pixel check relies on that.
            for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
                AddSolidLook(item, kLookColours[look], true);
            item.UpdateItemState();
        }
    }
    AddSolidLook(*table->GetChild(u"corner"), 0xFFA0A8B0);
    for (LScrollbar* bar : {table->GetVerticalBar().Get(), table->GetHorizontalBar().Get()})
        ScreenTesting::AddScrollbarLooks(*bar);

    const char* names[] = {"delta", "Alpha", "echo", "Charlie", "bravo", "Foxtrot", "golf", "Hotel",
                           "india", "Juliet", "kilo", "Lima", "mike", "November"};
    const char* kinds[] = {"file", "Folder", "link"};
    for (uint32_t r = 0; r < std::size(names); ++r) {
        RCPtrArray<LTaggableObject> items;
        items.Add(Item(W(names[r])));
        items.Add(Item(W(kinds[r % 3])));
        // 37 and 100 share no factor, so the fourteen sizes differ: row 0 is "1 kB", row 3 "12 kB"
        // and row 7 "60 kB".
        items.Add(Item(W(std::to_string((r * 37) % 100 + 1) + " kB")));
        table->InsertRow(r, items);
        table->SetItemAlternate(r, r % 2 == 1);
    }
    for (uint32_t c = 0; c < 3; ++c)
        table->GetColumn(c)->SetMultipleSelection(true);
    // Selection and stripes are set before the sort, so the picture shows whether both moved with
    // their rows. Charlie and Hotel are odd rows, so they are striped as well as selected.
    table->SelectRange(3, -1, false); // Charlie
    table->SelectRange(7, -1, false); // Hotel
    ASSERT_EQ(table->SortByColumn(0, true), 0);
    ASSERT_EQ(table->GetItemText(0, 0), WideString(u"Alpha"));
    // A sort that minded case would put the capitals first, Alpha, Charlie, Foxtrot, and row 2
    // would not be Charlie.
    ASSERT_EQ(table->GetItemText(0, 2), WideString(u"Charlie"));

    const ScreenTesting::Picture picture = screen.Paint(0xFF000000);
    picture.Save("multi-column-list-box.png");
    const std::vector<uint32_t>& pixels = picture.Pixels();

    // Every shown row, in every column, wears the look of its row's selection and stripe, right
    // of the texts at the middle of its 14 pixels.
    std::vector<std::string> mismatches;
    for (uint32_t row = 0; row < static_cast<uint32_t>(kVisibleRows); ++row) {
        // Column 0 supplies the expected state for all three columns, so a column that is out of
        // step with it shows up as a mismatch.
        const LListBox& first = *table->GetColumn(0);
        // Selected looks start at index 7 and striped ones lie 3 further on. Charlie, at row 2, is
        // both and wears look 10; Alpha is striped and wears look 3; bravo is neither and wears
        // look 0.
        const uint32_t look = (first.IsItemSelected(row) ? 7 : 0) + (first.IsItemAlternate(row) ? 3 : 0);
        for (uint32_t c = 0; c < 3; ++c) {
            // The sample is 6 pixels in from the column's right edge. For column 1, row 2 it is x
            // = 194 and y = 16 + 28 + 7 = 51.
            const size_t x = static_cast<size_t>(c * kColumnWidth + 94);
            const size_t y = static_cast<size_t>(kHeader + row * kRow + 7);
            if ((pixels[y * kWidth + x] & 0xFFFFFFu) != (kLookColours[look] & 0xFFFFFFu))
                mismatches.push_back(std::to_string(c) + "," + std::to_string(row));
        }
    }
    // GoogleTest evaluates the streamed message only when the expectation fails, so front() is
    // never called on an empty vector.
    EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " cells, the first " << mismatches.front();
    EXPECT_TRUE(table->GetColumn(2)->IsItemSelected(2)) << "Charlie's row is selected in every column";
    EXPECT_EQ(pixels[8 * kWidth + 90] & 0xFFFFFFu, kHeaderColour & 0xFFFFFFu) << "the header right of its title";
    bool ink = false;
    for (int32_t x = 4; x < 40 && !ink; ++x)
        for (int32_t y = 3; y < 13 && !ink; ++y)
            ink = (pixels[static_cast<size_t>(y) * kWidth + x] & 0xFFu) < 0x80u;
    EXPECT_TRUE(ink) << "the first header's title";
    EXPECT_EQ(pixels[static_cast<size_t>(8) * kWidth + kWidth - 8] & 0xFFFFFFu, 0x8890A0u)
        << "the vertical bar's up button: 14 rows do not fit in 10";

    // The screen is local and is gone before the fixture's destructor runs, so the table is
    // disposed of here, while its root window still exists. Setting the pointer to null keeps the
    // destructor from disposing of it again.
    table->Dispose();
    table = nullptr;
}

} // namespace
} // namespace HY::ListBoxTesting
