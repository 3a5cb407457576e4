// The tree view and the checked combo box drawn by a root window through the GDI+ renderer. The
// tree: expanded and collapsed branches with their expanders (a leaf shows none), rows indented by
// level, a selected and a hovered row, and the same tree scrolled down by its bar. The checked
// combo box: closed, with its three-state check box summing up the checked items beside the
// chosen item's text, and open, with the check marks of its list's rows. With
// ZQ5100_SCREENSHOT_DIR set the pictures are written there.
#include <algorithm>
#include <vector>

#include "Device/ZIRurivarov/Controls/CheckedComboBox.h"
#include "Device/ZIRurivarov/Controls/MultiStateButton.h"
#include "Device/ZIRurivarov/Controls/Tests/ComboBoxFixture.h"
#include "Device/ZIRurivarov/Controls/Tests/GdiScreenFixture.h"
#include "Device/ZIRurivarov/Controls/TreeView.h"

// A namespace of its own: the names below are also the sibling screen tests' in a unity build.
namespace HY::ListBoxTesting::TreeScreenTesting {
namespace {

using ScreenTesting::AddSolidLook;
using ScreenTesting::Picture;

constexpr int32_t kTreeWidth = 180;
constexpr int32_t kTreeHeight = 6 * 14 + 4;
// The expander / check box: 12 x 12 at (2, 1) of the row, so one level indents by 12 pixels and
// the text starts 18 pixels into the row.
constexpr int32_t kBoxX = 2;
constexpr int32_t kBoxSize = 12;
constexpr int32_t kTextLeft = 18;

constexpr uint32_t kRowPlain = 0xFFFFFFFF;
constexpr uint32_t kRowHover = 0xFFDCEBFA;
constexpr uint32_t kRowSelected = 0xFF3070C0;
// A closed (unchecked) box, an open (checked) one, and a leaf's, which shows nothing.
constexpr uint32_t kBoxOff = 0xFFA8B0BC;
constexpr uint32_t kBoxOn = 0xFF183050;
constexpr uint32_t kBoxNone = 0x00FFFFFF;

constexpr uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFFu; }

// Looks for a checked list's row: plain, hovered and selected fills with the text after the box,
// and the box's own looks, off and on, each with its disabled look showing nothing.
void DressRows(LCheckedListBox& list)
{
    for (uint32_t k = 0; k < list.GetItemControlCount(); ++k) {
        LCheckedListBoxItem& item = *list.GetCheckedItemControl(k);
        for (uint32_t look = 0; look < LListBoxItem::kItemLookCount; ++look)
            AddSolidLook(item, look >= LListBoxItem::kLookSelected ? kRowSelected : look % 3 == 1 ? kRowHover : kRowPlain,
                         true, kTextLeft);
        const RCPtr<LButton> box = item.GetCheckBox();
        for (uint32_t look = 0; look < LButton::kButtonLookCount; ++look)
            AddSolidLook(*box, look % 7 == 6 ? kBoxNone : look < LButton::kLookOn ? kBoxOff : kBoxOn);
        box->UpdateLook();
        item.UpdateItemState();
    }
}

class TreeViewScreenTest : public ComboBoxTest {
protected:
    TreeViewScreenTest()
    {
        env.Factory().RegisterControlClass(u"Framework.TreeView", &LControl::Create<LTreeView>);
        env.Factory().RegisterControlClass(u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>);
        env.Factory().RegisterControlClass(u"Framework.CheckedComboBox", &LControl::Create<LCheckedComboBox>);
        env.Factory().RegisterControlClass(u"Framework.CheckedListBox", &LControl::Create<LCheckedListBox>);
        env.Factory().RegisterControlClass(u"Framework.CheckedListBoxItem", &LControl::Create<LCheckedListBoxItem>);
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
        env.Factory().RegisterControlClass(u"Framework.MultiStateButton", &LControl::Create<LMultiStateButton>);
    }
    ~TreeViewScreenTest() override
    {
        if (top) {
            top->Dispose();
            top = nullptr;
            combo = nullptr;
            list = nullptr;
        }
    }

    // The row of a checked list's template: a check box at (2, 1), 12 x 12. As wide as the
    // list's client area, or else as wide as the text after the check box.
    static DescriptorBuilder Row(const char16_t* cls, bool clientWide = true)
    {
        DescriptorBuilder row = Part(cls, "templateItem", 0, 0, kTextLeft + 4, kRow);
        if (clientWide)
            ToClientEdge(row, 0, 0);
        row.Child(Part(u"Framework.Button", "checkBox", kBoxX, 1, kBoxSize, kBoxSize));
        return row;
    }

    RCPtr<LButton> BoxOfRow(uint32_t row) const
    {
        const int32_t k = tree->GetItemControlIndex(row);
        return k < 0 ? RCPtr<LButton>() : tree->GetTreeItemControl(static_cast<uint32_t>(k))->GetCheckBox();
    }

    // The tree of the first two tests, its rows as wide as the client area or as their text, saved
    // as file.png and file-scrolled.png.
    void DrawTree(bool clientWide, const std::string& file);

    Picture Paint(const char* file)
    {
        Picture picture = paint->Paint(0xFF000000);
        picture.Save(file);
        return picture;
    }

    std::optional<ScreenTesting::GdiScreen> paint;
    RCPtr<LControl> top;
    RCPtr<LTreeView> tree;
};

// Rows, in window pixels, of the tree at (0, 0).
int32_t RowMiddle(int32_t position) { return position * 14 + 7; }

void TreeViewScreenTest::DrawTree(bool clientWide, const std::string& file)
{
    paint.emplace(kTreeWidth, kTreeHeight);
    DescriptorBuilder d = View(u"Framework.TreeView", "list", kTreeWidth, kTreeHeight);
    d.Child(Row(u"Framework.TreeViewItem", clientWide));
    env.Factory().CreateControlForDescriptor(top, d.Get(), paint->root);
    tree = RCPtr<LTreeView>(dynamic_cast<LTreeView*>(top.Get()));
    ASSERT_TRUE(tree);
    list = tree;
    paint->root->SetRootControl(top);
    AddSolidLook(*tree, kRowPlain);
    AddSolidLook(*tree->GetChild(u"corner"), 0xFFA0A8B0);
    for (LScrollbar* bar : {tree->GetVerticalBar().Get(), tree->GetHorizontalBar().Get()})
        ScreenTesting::AddScrollbarLooks(*bar);
    DressRows(*tree);

    // 0 Item 0                 expanded
    // 1   Item 1               expanded
    // 2     Item 2             leaf
    // 3     Item 3             leaf
    // 4   Item 4               collapsed
    // 5     Item 5             hidden
    // 6 Item 6                 expanded
    // 7   Item 7               leaf
    // 8 Item 8                 collapsed
    // 9   Item 9               hidden
    // 10 Item 10               leaf
    ASSERT_EQ(tree->SetItems(Texts(11)), 0);
    if (!clientWide) {
        // All rows top-level for now, as wide as the widest text, "Item 10": its last glyph
        // ends inside the room the row gives its text (its right edge less 4), not cut by it.
        ASSERT_GE(tree->EnsureItemVisible(10), 0);
        const RCPtr<LListBoxItem> last = tree->GetItemControl(static_cast<uint32_t>(tree->GetItemControlIndex(10)));
        const PointD at = last->GetRootPosition();
        const RectL end{static_cast<int32_t>(at.x + last->GetWidth()) - 5, static_cast<int32_t>(at.y) + 1, 1, 12};
        const Picture flat = Paint((file + "-flat.png").c_str());
        // The right stroke of the "0", a dark column, lies in the last three columns of the room;
        // a room too narrow cuts it off, leaving only the curve's ends there.
        const auto dark = [](uint32_t c) { return ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3 < 0x90; };
        int32_t stroke = 0;
        for (int32_t x = end.x - 2; x <= end.x; ++x)
            stroke = std::max(stroke, flat.Count(RectL{x, end.y, 1, end.height}, dark));
        EXPECT_GE(stroke, 4) << "the last glyph is whole";
    }
    const std::vector<int32_t> parents{-1, 0, 1, 1, 0, 4, -1, 6, -1, 8, -1};
    for (uint32_t row = 0; row < parents.size(); ++row)
        ASSERT_EQ(tree->SetItemParent(row, parents[row]), static_cast<int32_t>(row));
    // Expanding the parents went through the check boxes in view, which select and show the
    // row as a click does: back to the top.
    ASSERT_GE(tree->EnsureItemVisible(0), 0);
    // Row 4 collapsed by its expander, row 8 (below the view) from the program.
    ASSERT_TRUE(BoxOfRow(4));
    BoxOfRow(4)->SetValue(0.0);
    tree->SetItemChecked(8, false);
    tree->UpdateDescendantVisibility(8);
    tree->RefreshItemControls(tree->GetFirstVisibleItem());
    tree->UpdateClientExtent();
    ASSERT_FALSE(tree->IsItemChecked(4));
    tree->SelectRange(3, -1, true);

    // Shown from the top: rows 0 to 4 (5 is hidden under the collapsed 4), then 6.
    const Picture top0 = Paint((file + ".png").c_str());
    struct Shown {
        const char* what;
        uint32_t row;
        uint32_t level;
        uint32_t box;   // the expander's colour
        uint32_t fill;  // the row's colour right of its text
    };
    // Rows are drawn from the left edge of the level-0 rows: the client's left edge, or where
    // the rows as wide as the widest text are centred in it.
    const auto check = [&](const Picture& p, const std::vector<Shown>& rows) {
        const auto control = [&](uint32_t row) { return tree->GetItemControl(static_cast<uint32_t>(tree->GetItemControlIndex(row))); };
        int32_t base = -1;
        for (const Shown& r : rows) {
            ASSERT_GE(tree->GetItemControlIndex(r.row), 0) << r.what << " is shown";
            if (r.level == 0 && base < 0)
                base = static_cast<int32_t>(control(r.row)->GetRootPosition().x);
        }
        ASSERT_GE(base, 0);
        for (const Shown& r : rows) {
            const int32_t y = static_cast<int32_t>(control(r.row)->GetRootPosition().y) + 7;
            ASSERT_GE(y, 0) << r.what;
            ASSERT_LT(y, kTreeHeight) << r.what;
            const int32_t indent = base + static_cast<int32_t>(r.level) * kBoxSize;
            const uint32_t boxShown = r.box == kBoxNone ? r.fill : r.box;
            EXPECT_EQ(p.At(indent + kBoxX + kBoxSize / 2, y), Rgb(boxShown)) << r.what << ": its expander";
            EXPECT_EQ(p.At(indent + kBoxX + kBoxSize + 1, y), Rgb(r.fill)) << r.what << ": the gap after the expander";
            EXPECT_EQ(p.At(indent + kBoxX - 1, y), Rgb(r.fill)) << r.what << ": left of the expander";
            EXPECT_EQ(p.At(indent + kTextLeft + 44, y), Rgb(r.fill)) << r.what << ": the row right of its text";
            if (Rgb(r.fill) == Rgb(kRowSelected))
                continue;
            // The text starts after the box at its level: ink there, none between box and text.
            const auto dark = [](uint32_t c) { return ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3 < 0x90; };
            EXPECT_GT(p.Count(RectL{indent + kTextLeft, y - 5, 30, 10}, dark), 8) << r.what << ": its text after the expander";
            EXPECT_EQ(p.Count(RectL{indent + kBoxX + kBoxSize + 1, y - 5, kTextLeft - kBoxX - kBoxSize - 1, 10}, dark), 0)
                << r.what << ": no text between the expander and its text";
        }
    };
    check(top0, {
                    {"Item 0", 0, 0, kBoxOn, kRowPlain},
                    {"Item 1", 1, 1, kBoxOn, kRowPlain},
                    {"Item 2", 2, 2, kBoxNone, kRowPlain},
                    {"Item 3, selected", 3, 2, kBoxNone, kRowSelected},
                    {"Item 4", 4, 1, kBoxOff, kRowPlain},
                });
    // Nine rows shown in six: the vertical bar at the right edge.
    EXPECT_EQ(top0.At(kTreeWidth - 6, 6), 0x8890A0u) << "the bar's up button";

    // Scrolled to the end: rows 6, 7 (hovered), 8 and 10 at the bottom.
    ASSERT_GE(tree->EnsureItemVisible(10), 0);
    for (uint32_t k = 0; k < tree->GetItemControlCount(); ++k)
        tree->GetItemControl(k)->UpdateItemState();
    ASSERT_EQ(tree->SetItemHover(7, true), 0) << "the pointer over row 7";
    const Picture end = Paint((file + "-scrolled.png").c_str());
    check(end, {
                   {"Item 6", 6, 0, kBoxOn, kRowPlain},
                   {"Item 7, hovered", 7, 1, kBoxNone, kRowHover},
                   {"Item 8", 8, 0, kBoxOff, kRowPlain},
                   {"Item 10", 10, 0, kBoxNone, kRowPlain},
               });
}

TEST_F(TreeViewScreenTest, BranchesExpandersIndentationSelectionAndScrolling)
{
    DrawTree(true, "tree-view");
}

TEST_F(TreeViewScreenTest, RowsAsWideAsTheirTextKeepTheirIndentation)
{
    DrawTree(false, "tree-view-text-wide");
}

TEST_F(TreeViewScreenTest, CheckedComboBoxClosedAndOpen)
{
    constexpr int32_t kWidth = 200;
    constexpr int32_t kHeight = 120;
    constexpr uint32_t kPage = 0xFFE8ECF0;
    paint.emplace(kWidth, kHeight);
    DescriptorBuilder page = Part(u"Framework.Panel", "page", 0, 0, kWidth, kHeight);
    DescriptorBuilder c = Part(u"Framework.CheckedComboBox", "combo", 20, 10, 140, kComboHeight);
    const DescriptorBuilder row = Row(u"Framework.CheckedListBoxItem");
    c.Child(ComboListDescriptor(140, 5 * kRow, u"Framework.CheckedListBox", &row));
    DescriptorBuilder box = Part(u"Framework.MultiStateButton", "checkBox", 4, 4, kBoxSize, kBoxSize);
    box.Param(u"NUMBER_OF_STATES", u"3");
    c.Child(box);
    page.Child(c);
    env.Factory().CreateControlForDescriptor(top, page.Get(), paint->root);
    ASSERT_TRUE(top);
    paint->root->SetRootControl(top);
    const RCPtr<LCheckedComboBox> checked(dynamic_cast<LCheckedComboBox*>(top->GetChild(u"combo").Get()));
    ASSERT_TRUE(checked);
    combo = checked;
    LCheckedListBox& items = *checked->GetCheckedList();
    list = RCPtr<LListBox>(&items);
    AddSolidLook(*top, kPage);
    // The fourteen looks of the field: white, and light blue while some item is checked.
    for (uint32_t look = 0; look < LCheckedComboBox::kCheckedComboLookCount; ++look)
        AddSolidLook(*checked, look < LCheckedComboBox::kSignaledLooks ? 0xFFFFFFFF : 0xFFE4F0FC, true, 4 + kTextLeft);
    // The field's box: none, some and all checked.
    const RCPtr<LButton> field = checked->GetCheckBox();
    for (uint32_t colour : {kBoxOff, 0xFF6080A0u, kBoxOn})
        for (uint32_t k = 0; k < LMultiStateButton::kLooksPerState; ++k)
            AddSolidLook(*field, colour);
    AddSolidLook(items, 0xFF606870);
    AddSolidLook(*items.GetChild(u"corner"), 0xFFA0A8B0);
    DressRows(items);

    StringArray outputs;
    for (const char16_t* t : {u"Main L/R", u"Line 3/4", u"Phones", u"S/PDIF"})
        outputs.Add(t);
    ASSERT_EQ(checked->SetItems(outputs), 0);
    checked->SetItemChecked(0, true);
    checked->SetItemChecked(2, true);
    checked->SetSelectedIndex(2);
    for (uint32_t k = 0; k < items.GetItemControlCount(); ++k)
        items.GetItemControl(k)->UpdateItemState();
    field->UpdateLook();
    checked->UpdateLook();

    const auto dark = [](uint32_t c) { return ((c >> 16 & 0xFF) + (c >> 8 & 0xFF) + (c & 0xFF)) / 3 < 0x80; };
    const Picture closed = Paint("checked-combo-box-closed.png");
    EXPECT_EQ(closed.At(150, 20), 0xE4F0FCu) << "the field in its signaled look: items are checked";
    EXPECT_EQ(closed.At(20 + 4 + kBoxSize / 2, 10 + 4 + kBoxSize / 2), 0x6080A0u) << "the field's box: some checked";
    EXPECT_GT(closed.Count(RectL{20 + 4 + kTextLeft, 12, 50, 16}, dark), 20) << "the chosen item's text after the box";
    EXPECT_EQ(closed.Count(RectL{20 + 4 + kBoxSize, 12, kTextLeft - kBoxSize, 16}, dark), 0) << "no text under the box";
    EXPECT_EQ(closed.At(150, 50), Rgb(kPage)) << "the closed list shows nothing";

    checked->SetFocus(true);
    ASSERT_EQ(checked->SetDropDownOpen(true), 0);
    for (uint32_t k = 0; k < items.GetItemControlCount(); ++k)
        items.GetItemControl(k)->UpdateItemState();
    items.SetItemHover(1, true);
    checked->UpdateLook();
    const int32_t listTop = static_cast<int32_t>(items.GetRootPosition().y);
    ASSERT_EQ(listTop, 30);
    const Picture open = Paint("checked-combo-box-open.png");
    const std::vector<std::pair<uint32_t, uint32_t>> rows = {
        {kBoxOn, kRowPlain}, {kBoxOff, kRowSelected}, {kBoxOn, kRowPlain}, {kBoxOff, kRowPlain}};
    for (uint32_t r = 0; r < rows.size(); ++r) {
        const int32_t y = listTop + RowMiddle(static_cast<int32_t>(r));
        EXPECT_EQ(open.At(20 + kBoxX + kBoxSize / 2, y), Rgb(rows[r].first)) << "row " << r << ": its check mark";
        EXPECT_EQ(open.At(150, y), Rgb(rows[r].second)) << "row " << r;
        if (Rgb(rows[r].second) != Rgb(kRowSelected)) {
            EXPECT_GT(open.Count(RectL{20 + kTextLeft, y - 5, 30, 10}, dark), 8) << "row " << r << ": its text";
        }
    }
    EXPECT_EQ(open.At(150, listTop + 4 * 14 + 3), Rgb(kPage)) << "nothing below the four rows";
}

} // namespace
} // namespace HY::ListBoxTesting::TreeScreenTesting
