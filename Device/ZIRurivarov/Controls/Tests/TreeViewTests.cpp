// The tree view: levels, subtree sizes and ancestry from the parent indexes, the check box as
// expander hiding and showing descendants, re-parenting that keeps the rows in depth-first
// order, removal of whole subtrees, and the indentation and enabling of the item controls.
#include <functional>

#include "Device/ZIRurivarov/Controls/Tests/ListBoxFixture.h"
#include "Device/ZIRurivarov/Controls/TreeView.h"

namespace HY::ListBoxTesting {
namespace {

DescriptorBuilder TreeDescriptor(double width, double height)
{
    DescriptorBuilder list = View(u"Framework.TreeView", "list", width, height);
    DescriptorBuilder item = Part(u"Framework.TreeViewItem", "templateItem", 0, 0, 0, kRow);
    ToClientEdge(item, 0, 0);
    item.Child(Part(u"Framework.Button", "checkBox", 0, 0, 16, 12));
    list.Child(item);
    return list;
}

class TreeViewTest : public ListBoxTest {
protected:
    TreeViewTest()
    {
        env.Factory().RegisterControlClass(u"Framework.TreeView", &LControl::Create<LTreeView>);
        env.Factory().RegisterControlClass(u"Framework.TreeViewItem", &LControl::Create<LTreeViewItem>);
        env.Factory().RegisterControlClass(u"Framework.Button", &LControl::Create<LButton>);
    }

    // Rows "Item 0", "Item 1", ... given the parents in order (each before its row).
    RCPtr<LTreeView> MakeTree(const std::vector<int32_t>& parents)
    {
        const DescriptorBuilder d = TreeDescriptor(200, 10 * kRow + 10);
        MakeList(static_cast<uint32_t>(parents.size()), 10, 10, &d);
        tree = RCPtr<LTreeView>(dynamic_cast<LTreeView*>(list.Get()));
        EXPECT_TRUE(tree);
        for (uint32_t row = 0; row < parents.size(); ++row)
            EXPECT_EQ(tree->SetItemParent(row, parents[row]), static_cast<int32_t>(row)) << "row " << row;
        // Building expanded the parents through their check boxes; count what follows.
        for (const char16_t* id : {u"NID_ITEM_CHECK_CHANGE", u"NID_ITEM_CHECKBOX_CLICKED"})
            counter->Listen(*tree, id);
        return tree;
    }
    std::vector<int32_t> Parents() const
    {
        std::vector<int32_t> out;
        for (uint32_t i = 0; i < tree->GetItemCount(); ++i)
            out.push_back(tree->GetItemParent(i));
        return out;
    }
    // The rows' numbers from their texts ("Item 7" -> 7).
    std::vector<int> Order() const
    {
        std::vector<int> out;
        for (uint32_t i = 0; i < tree->GetItemCount(); ++i)
            out.push_back(std::stoi(Narrow(tree->GetItemText(i)).substr(5)));
        return out;
    }
    std::vector<uint32_t> HiddenRows() const
    {
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < tree->GetItemCount(); ++i)
            if (tree->IsItemHidden(i))
                out.push_back(i);
        return out;
    }
    // Every parent lies before its row, and the rows that follow a row with a greater level are
    // exactly its descendants.
    void ExpectDepthFirst(const std::string& what) const
    {
        const uint32_t n = tree->GetItemCount();
        for (uint32_t r = 0; r < n; ++r) {
            EXPECT_LT(tree->GetItemParent(r), static_cast<int32_t>(r)) << what << ", row " << r;
            uint32_t end = r + 1;
            while (end < n && tree->GetItemLevel(end) > tree->GetItemLevel(r))
                ++end;
            for (uint32_t i = r + 1; i < n; ++i)
                EXPECT_EQ(tree->IsAncestorOf(r, i), i < end) << what << ": row " << r << " over row " << i;
            EXPECT_EQ(tree->GetDescendantCount(r), end - r - 1) << what << ", row " << r;
        }
    }
    RCPtr<LButton> BoxOfRow(uint32_t row) const
    {
        const int32_t k = tree->GetItemControlIndex(row);
        return k < 0 ? RCPtr<LButton>() : tree->GetTreeItemControl(static_cast<uint32_t>(k))->GetCheckBox();
    }

    RCPtr<LTreeView> tree;
};

TEST_F(TreeViewTest, LevelsSubtreesAndAncestryComeFromTheParents)
{
    MakeTree({-1, 0, 1, -1}); // A, B(A), C(B), D
    EXPECT_EQ(Parents(), (std::vector<int32_t>{-1, 0, 1, -1}));
    const std::vector<uint32_t> levels{0, 1, 2, 0}, descendants{2, 1, 0, 0};
    for (uint32_t row = 0; row < 4; ++row) {
        EXPECT_EQ(tree->GetItemLevel(row), levels[row]) << row;
        EXPECT_EQ(tree->GetDescendantCount(row), descendants[row]) << row;
    }
    EXPECT_TRUE(tree->IsAncestorOf(0, 2));
    EXPECT_FALSE(tree->IsAncestorOf(2, 0));
    EXPECT_FALSE(tree->IsAncestorOf(0, 0));
    EXPECT_FALSE(tree->IsAncestorOf(0, 3));
    // Out of range.
    EXPECT_EQ(tree->GetItemParent(4), -1);
    EXPECT_EQ(tree->GetItemLevel(9), 0u);
    EXPECT_EQ(tree->GetDescendantCount(9), 0u);
    EXPECT_FALSE(tree->IsAncestorOf(0, 9));
    EXPECT_FALSE(tree->IsAncestorOf(9, 0));
    EXPECT_EQ(tree->SetItemParent(9, 0), 9);
    EXPECT_EQ(tree->SetItemParent(0, 3), 0) << "the first row stays top-level";
    EXPECT_EQ(tree->SetItemParent(2, 2), 2);
    EXPECT_EQ(tree->SetItemParent(1, 7), 1) << "a parent out of range";
    EXPECT_EQ(tree->SetItemParent(1, 2), 1) << "not under its own subtree";
    EXPECT_EQ(Parents(), (std::vector<int32_t>{-1, 0, 1, -1}));
    // Never sorted.
    EXPECT_FALSE(tree->SortAllItems());
    EXPECT_EQ(tree->SortItems(0, 4), E_NOTIMPL);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(TreeViewTest, CollapsedAncestorsHideRowsAndTheCheckBoxExpands)
{
    MakeTree({-1, 0, 1, -1}); // A, B(A), C(B), D; building expanded A and B
    tree->SetItemChecked(0, true);
    tree->SetItemChecked(1, false);
    tree->UpdateDescendantVisibility(0);
    EXPECT_EQ(HiddenRows(), std::vector<uint32_t>{2}) << "C under collapsed B, B shown";

    // Checking B by its check box shows C and reports the row.
    ASSERT_TRUE(BoxOfRow(1));
    BoxOfRow(1)->SetValue(1.0);
    EXPECT_TRUE(tree->IsItemChecked(1));
    EXPECT_TRUE(HiddenRows().empty());
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 1);
    EXPECT_EQ(Selected(), std::set<uint32_t>{1});

    // Unchecking A hides B and C, and leaves B's own flag.
    BoxOfRow(0)->SetValue(0.0);
    EXPECT_EQ(HiddenRows(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(tree->IsItemChecked(1));
    EXPECT_EQ(tree->GetCheckedCount(), 1);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Item 0", "Item 3", "-", "-", "-", "-", "-", "-", "-", "-", "-"}));
    tree->ExpandItem(0);
    EXPECT_TRUE(HiddenRows().empty());
    EXPECT_EQ(Count(u"NID_ITEM_CHECK_CHANGE"), 3);
}

TEST_F(TreeViewTest, ALeafHasADisabledCheckBoxAndRowsAreIndentedByLevel)
{
    MakeTree({-1, 0, 1, 2, -1});
    EXPECT_TRUE(BoxOfRow(0)->IsEnabled(false));
    EXPECT_FALSE(BoxOfRow(3)->IsEnabled(false)) << "a leaf";
    EXPECT_FALSE(BoxOfRow(4)->IsEnabled(false));
    // Level 3 with a check box 16 wide: 48 pixels.
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    tree->GetTreeItemControl(static_cast<uint32_t>(tree->GetItemControlIndex(3)))->GetPlacement(0, position, size);
    EXPECT_EQ(position.absOffset, 48);
    tree->GetTreeItemControl(static_cast<uint32_t>(tree->GetItemControlIndex(4)))->GetPlacement(0, position, size);
    EXPECT_EQ(position.absOffset, 0);
    // The former leaf gets a child: enabled at its next binding.
    EXPECT_EQ(tree->SetItemParent(4, 3), 4);
    EXPECT_TRUE(BoxOfRow(3)->IsEnabled(false));
    EXPECT_FALSE(BoxOfRow(4)->IsEnabled(false));
}

TEST_F(TreeViewTest, ReparentingKeepsTheRowsDepthFirst)
{
    struct Case {
        const char* what;
        std::vector<int32_t> parents;
        uint32_t row;
        int32_t parent;
        int32_t index;
        std::vector<int> order;
        std::vector<int32_t> after;
    };
    const std::vector<Case> cases = {
        // P, Q(P), R(Q), S(Q): R taken up to P must not stay between Q and S.
        {"up past a later sibling", {-1, 0, 1, 1}, 2, 0, 3, {0, 1, 3, 2}, {-1, 0, 1, 0}},
        {"up as the last of its subtree", {-1, 0, 1}, 2, 0, 2, {0, 1, 2}, {-1, 0, 0}},
        {"to a parent after it", {-1, 0, -1, 2}, 1, 2, 3, {0, 2, 3, 1}, {-1, -1, 1, 1}},
        {"with its subtree to a parent after it", {-1, 0, 1, 1, -1}, 1, 4, 2, {0, 4, 1, 2, 3}, {-1, -1, 1, 2, 2}},
        {"with its subtree back before", {-1, -1, 1, 2, 1}, 2, 0, 1, {0, 2, 3, 1, 4}, {-1, 0, 1, -1, 3}},
        {"top-level again", {-1, 0, 1, 0}, 1, -1, 2, {0, 3, 1, 2}, {-1, 0, -1, 2}},
        {"down into an earlier sibling", {-1, 0, 1, 0, 0}, 3, 1, 3, {0, 1, 2, 3, 4}, {-1, 0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        if (list) {
            list->Detach();
            list->Dispose();
        }
        MakeTree(c.parents);
        EXPECT_EQ(tree->SetItemParent(c.row, c.parent), c.index) << c.what;
        EXPECT_EQ(Order(), c.order) << c.what;
        EXPECT_EQ(Parents(), c.after) << c.what;
        ExpectDepthFirst(c.what);
        if (c.parent >= 0) {
            const uint32_t p = static_cast<uint32_t>(c.after[static_cast<uint32_t>(c.index)]);
            EXPECT_TRUE(tree->IsItemChecked(p)) << c.what << ": the new parent is expanded";
            EXPECT_FALSE(tree->IsItemHidden(static_cast<uint32_t>(c.index))) << c.what;
        }
    }
}

TEST_F(TreeViewTest, RemovingARowRemovesItsSubtree)
{
    MakeTree({-1, 0, 1, -1}); // A, B(A), C(B), D
    tree->SetItemChecked(2, true);
    list->SelectRange(2, -1, true);
    EXPECT_EQ(tree->RemoveItem(1), 2);
    EXPECT_EQ(Order(), (std::vector<int>{0, 3}));
    EXPECT_EQ(Parents(), (std::vector<int32_t>{-1, -1}));
    EXPECT_EQ(tree->GetCheckedCount(), 1) << "A stays checked, C went";
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(tree->RemoveItem(2), E_INVALIDARG);
    EXPECT_EQ(tree->EraseItemRecord(2), E_INVALIDARG);

    // Later rows whose parents lie after the removed subtree point at them again.
    if (list) {
        list->Detach();
        list->Dispose();
    }
    MakeTree({-1, 0, 0, -1, 3, 4, -1}); // A, B(A), C(A), D, E(D), F(E), G
    EXPECT_EQ(tree->RemoveItem(0), 4);
    EXPECT_EQ(Order(), (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(Parents(), (std::vector<int32_t>{-1, 0, 1, -1}));
    ExpectDepthFirst("after removing the first subtree");
    EXPECT_EQ(Shown(), (std::vector<std::string>{"Item 3", "Item 4", "Item 5", "Item 6", "-", "-", "-", "-", "-", "-", "-"}));
}

// A subtree removed above the view takes its shown rows out of the offset: the view keeps its
// entries, and one row down shows the next.
TEST_F(TreeViewTest, RemovingASubtreeAboveTheViewMovesTheOffsetWithIt)
{
    std::vector<int32_t> parents(100, -1);
    for (uint32_t row = 6; row < 10; ++row)
        parents[row] = 5; // row 5 with four children
    for (const bool collapsed : {false, true}) {
        MakeTree(parents);
        if (collapsed) {
            tree->SetItemChecked(5, false);
            tree->UpdateDescendantVisibility(5);
        }
        const double rowsBefore = collapsed ? 36 : 40;
        list->SetScrollOffset({0, rowsBefore * kRow});
        ASSERT_EQ(Shown()[0], "Item 40") << collapsed;
        EXPECT_EQ(tree->RemoveItem(5), 95);
        EXPECT_EQ(list->GetFirstVisibleItem(), 35u) << collapsed;
        EXPECT_EQ(list->GetScrollOffset().y, (rowsBefore - (collapsed ? 1 : 5)) * kRow) << collapsed;
        EXPECT_EQ(Shown()[0], "Item 40") << collapsed;
        list->SetScrollOffset({0, list->GetScrollOffset().y + kRow});
        EXPECT_EQ(Shown()[0], "Item 41") << collapsed << ": one row down";
        list->Dispose();
        list = nullptr;
    }
}

TEST_F(TreeViewTest, InsertingBeforeARowMakesASiblingAndKeepsTheLinks)
{
    MakeTree({-1, 0, 1, -1});
    RCPtr<LTaggableObject> extra;
    EXPECT_EQ(list->InsertItem(2, CreateStringItem(extra, u"Item 9")), 2);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 9, 2, 3}));
    EXPECT_EQ(Parents(), (std::vector<int32_t>{-1, 0, 1, 1, -1}));
    ExpectDepthFirst("after inserting");
}

} // namespace
} // namespace HY::ListBoxTesting
