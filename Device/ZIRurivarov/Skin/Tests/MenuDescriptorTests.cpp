/*
 * Checks the menu tree: editing it by hand, who keeps whom alive, cloning, and building it from
 * flat lists of dotted paths. Render turns a tree into one string, so a whole structure is
 * compared at once, and ExpectLinked checks what that string cannot show, the links back to the
 * parents. Parents hold their items, and items link back with references counted apart as
 * internal, so a tree goes away when its last outside holder does. Witness tags make that moment
 * countable. The path tests feed entries to CreateFromItemPaths and also cover cycles and the
 * limits on size and depth.
 */
#include "Device/ZIRurivarov/Skin/MenuDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/StringTable/StringTable.h"

namespace {

using namespace HY;

using Entries = std::vector<std::pair<std::u16string, std::u16string>>;

// Keeps the given order and repeated paths, since both affect which entries the builder accepts.
LMenuDescriptor::EntryList MakeEntries(const Entries& entries)
{
    LMenuDescriptor::EntryList list;
    for (const auto& [path, value] : entries)
        list.Add({WideString(path.c_str()), WideString(value.c_str())});
    return list;
}

// Copies by length rather than up to a terminator.
std::u16string Text(const WideString& text) { return std::u16string(text.GetBuffer(), text.GetLength()); }

// One line per tree: "-" a separator; label "#" id for a leaf with an id;
// "|" extra text when there is one; "(" sub-items ")" for an item without id.
std::u16string Render(const LMenuDescriptor& node)
{
    // Sub-items are rendered by recursion. Brackets depend on the missing id, not on having
    // sub-items, so an empty sub-menu shows as "S()" and differs from a leaf. A separator shows
    // nothing but "-", even if it was built with a label.
    std::u16string out;
    for (uint32_t i = 0; i < node.GetItemCount(); ++i) {
        const LMenuItemDescriptor& item = *node.GetItem(i);
        if (i > 0)
            out += u",";
        if (item.separator) {
            out += u"-";
            continue;
        }
        out += Text(item.text);
        if (!item.notificationId.IsEmpty())
            out.append(u"#").append(Text(item.notificationId));
        if (!item.extraText.IsEmpty())
            out.append(u"|").append(Text(item.extraText));
        if (item.notificationId.IsEmpty())
            out.append(u"(").append(Render(item)).append(u")");
    }
    return out;
}

// Every item of the tree points back to the node that lists it, and each
// node counts exactly one internal reference per item.
void ExpectLinked(const LMenuDescriptor& node)
{
    // A link that was dropped on one side only shows up here as a count that differs from the
    // number of items.
    EXPECT_EQ(node.GetInternalRefCount(), static_cast<int32_t>(node.GetItemCount()));
    for (uint32_t i = 0; i < node.GetItemCount(); ++i) {
        EXPECT_EQ(node.GetItem(i)->GetParent().Get(), &node);
        ExpectLinked(*node.GetItem(i));
    }
}

// The node passed in is not counted itself, only what lies below it.
uint32_t CountItems(const LMenuDescriptor& node)
{
    uint32_t count = node.GetItemCount();
    for (uint32_t i = 0; i < node.GetItemCount(); ++i)
        count += CountItems(*node.GetItem(i));
    return count;
}

// A node without items has depth 0, so a root with plain entries has depth 1.
uint32_t Depth(const LMenuDescriptor& node)
{
    uint32_t deepest = 0;
    for (uint32_t i = 0; i < node.GetItemCount(); ++i)
        deepest = std::max(deepest, 1 + Depth(*node.GetItem(i)));
    return deepest;
}

// A tag that counts its destructions: given to every node of a tree, it
// shows that the whole tree went when its last outside reference did.
class Witness : public LRefCountedObject {
public:
    // The counter belongs to the test and is written from the destructor, so it must be declared
    // before the menus that carry the tags.
    explicit Witness(int* destroyed) : destroyed_(destroyed) {}
    ~Witness() override { ++*destroyed_; }

private:
    int* destroyed_;
};

// Each node gets a Witness of its own, the root included, so the number destroyed equals the
// number of nodes whose tags went.
void TagAll(LMenuDescriptor& node, int* destroyed)
{
    node.SetTag(ConstRCPtr<LRefCountedObject>(new Witness(destroyed)));
    for (uint32_t i = 0; i < node.GetItemCount(); ++i)
        TagAll(*node.GetItem(i), destroyed);
}

// File: Open, a separator, Recent (a sub-menu of two), Quit.
RCPtr<LMenuDescriptor> MakeFileMenu()
{
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    menu->InsertNewItem(0, u"Open", u"NID_OPEN", true, false);
    menu->InsertNewItem(1, u"Recent", u"", true, false);
    // The one item that is both disabled and checked, so a test that reads it back would notice
    // the two flags being swapped or left at defaults.
    menu->InsertNewItem(2, u"Quit", u"NID_QUIT", false, true);
    // Inserted last but at index 1, it moves Recent to 2 and Quit to 3; the tests below use those
    // final positions.
    menu->InsertSeparator(1);
    LMenuItemDescriptor& recent = *menu->GetItem(2);
    recent.InsertNewItem(0, u"a.txt", u"NID_RECENT_0", true, false);
    recent.InsertNewItem(1, u"b.txt", u"NID_RECENT_1", true, true);
    return menu;
}

TEST(MenuDescriptor, InsertKeepsOrderAndParentsAndItemInfoReadsState)
{
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    EXPECT_EQ(Render(*menu), u"Open#NID_OPEN,-,Recent(a.txt#NID_RECENT_0,b.txt#NID_RECENT_1),Quit#NID_QUIT");
    ExpectLinked(*menu);
    EXPECT_FALSE(menu->GetParent());

    // The same record is reused for all three reads, so the last one starts with Quit's text and
    // check mark and shows that a refused call clears them.
    LMenuDescriptor::ItemInfo info;
    ASSERT_EQ(menu->GetItemInfo(1, info), S_OK); // the separator
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.checked, 0);
    EXPECT_TRUE(info.text.IsEmpty());
    ASSERT_EQ(menu->GetItemInfo(3, info), S_OK);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_EQ(info.checked, 1);
    EXPECT_EQ(Text(info.text), u"Quit");

    // Out of range: refused, and the record is left reset.
    EXPECT_EQ(menu->GetItemInfo(menu->GetItemCount(), info), E_INVALIDARG);
    EXPECT_EQ(info.enabled, 0);
    EXPECT_EQ(info.checked, 0);
    EXPECT_TRUE(info.text.IsEmpty());
}

// A context menu as a control builds one: each entry appended at the count so far.
TEST(MenuDescriptor, EntriesAppendedAtTheCountKeepCallOrder)
{
    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::Create();
    const char16_t* ids[] = {u"NID_EDIT_CUT_REQ", u"NID_EDIT_COPY_REQ", u"NID_EDIT_PASTE_REQ", u"NID_EDIT_DELETE_REQ"};
    const char16_t* labels[] = {u"Cut", u"Copy", u"Paste", u"Delete"};
    // Success is tested as a result of 0 or more, the usual HRESULT rule, and the count is read
    // afresh for each entry so that it is the position just past the last item.
    for (int i = 0; i < 4; ++i)
        EXPECT_GE(menu->InsertNewItem(menu->GetItemCount(), labels[i], ids[i], true, false), 0);
    EXPECT_EQ(Render(*menu), u"Cut#NID_EDIT_CUT_REQ,Copy#NID_EDIT_COPY_REQ,Paste#NID_EDIT_PASTE_REQ,"
                             u"Delete#NID_EDIT_DELETE_REQ");
    for (uint32_t i = 0; i < 4; ++i) {
        const LMenuItemDescriptor& item = *menu->GetItem(i);
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.checked);
        EXPECT_FALSE(item.separator);
        EXPECT_EQ(Text(item.ToString()), Text(item.text));
    }
    ExpectLinked(*menu);
}

TEST(MenuDescriptor, RefusedInsertLeavesTreeAndItemUntouched)
{
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    RCPtr<LMenuItemDescriptor> recent = menu->GetItem(2);
    RCPtr<LMenuItemDescriptor> loose = LMenuItemDescriptor::Create(u"Loose", u"NID_LOOSE", true, false, false);
    // The cases hold pointers to RCPtr holders, so the empty item needs a holder of its own to
    // point at.
    const RCPtr<LMenuItemDescriptor> none;

    struct Case {
        const char* what;
        LMenuDescriptor* into;
        uint32_t index;
        const RCPtr<LMenuItemDescriptor>* item;
    };
    // The menu has four items, so index 4 would still append and 5 is the first that is refused.
    const Case cases[] = {
        {"index past the end", menu.Get(), 5, &loose},
        {"empty item", menu.Get(), 0, &none},
        {"an item into itself", recent.Get(), 0, &recent},
    };
    const std::u16string before = Render(*menu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.into->InsertItem(c.index, *c.item), 0);
        EXPECT_EQ(Render(*menu), before);
    }
    EXPECT_FALSE(loose->GetParent());
    // One reference, the local one: a refused insert must not keep a hold on the item.
    EXPECT_EQ(loose->GetRefCount(), 1);
    EXPECT_EQ(recent->GetParent().Get(), menu.Get());
    ExpectLinked(*menu);
}

TEST(MenuDescriptor, ItemCannotTakeItsOwnAncestorAsSubItem)
{
    // Recent > Older > Oldest: Recent under Oldest would make the tree own itself.
    RCPtr<LMenuItemDescriptor> recent = LMenuItemDescriptor::Create(u"Recent", u"", true, false, false);
    RCPtr<LMenuItemDescriptor> older = LMenuItemDescriptor::Create(u"Older", u"", true, false, false);
    RCPtr<LMenuItemDescriptor> oldest = LMenuItemDescriptor::Create(u"Oldest", u"", true, false, false);
    ASSERT_EQ(recent->InsertItem(0, older), 0);
    ASSERT_EQ(older->InsertItem(0, oldest), 0);
    // Recent is two levels above Oldest, so the check has to climb the whole parent chain; looking
    // at the direct parent would catch only the next case.
    EXPECT_EQ(oldest->InsertItem(0, recent), E_INVALIDARG);
    EXPECT_EQ(oldest->InsertItem(0, older), E_INVALIDARG);
    EXPECT_EQ(oldest->GetItemCount(), 0u);
    EXPECT_FALSE(recent->GetParent());
}

TEST(MenuDescriptor, LastOutsideReleaseFreesTheWholeTree)
{
    int destroyed = 0;
    {
        RCPtr<LMenuDescriptor> menu = MakeFileMenu();
        // The root, its four items and the two files under Recent make seven.
        TagAll(*menu, &destroyed); // 7 nodes
        RCPtr<LMenuDescriptor> copy;
        menu->Clone(copy);
        EXPECT_EQ(destroyed, 0);
        menu = nullptr;
        EXPECT_EQ(destroyed, 0) << "the copy shares the tags";
    }
    // Seven rather than fourteen, because the clone took over the tags instead of making its own.
    EXPECT_EQ(destroyed, 7);
}

TEST(MenuDescriptor, ReleasedMenuLeavesItemsHeldElsewhereAliveWithoutParent)
{
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    RCPtr<LMenuItemDescriptor> recent = menu->GetItem(2);
    RCPtr<LMenuItemDescriptor> a = recent->GetItem(0);
    // The local was the menu's only outside holder, so the menu goes here; Recent and a.txt are
    // held separately and stay.
    menu = nullptr;

    EXPECT_FALSE(recent->GetParent());
    // Internal links are part of the total count, so a total above 1 does not mean that others
    // outside hold the item.
    EXPECT_EQ(recent->GetRefCount(), 1 + 2); // this holder and its two items' links
    EXPECT_EQ(Render(*recent), u"a.txt#NID_RECENT_0,b.txt#NID_RECENT_1");
    ExpectLinked(*recent);

    // The links from its two items do not keep Recent alive once this holder lets go; b.txt goes
    // with it, while a.txt survives through its own holder.
    recent = nullptr;
    EXPECT_FALSE(a->GetParent());
    EXPECT_EQ(a->GetRefCount(), 1);
}

TEST(MenuDescriptor, DetachAllItemsCutsEveryLinkBothWays)
{
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    RCPtr<LMenuItemDescriptor> recent = menu->GetItem(2);
    // Holding the items here keeps them alive past the detach, so their parent and count can be
    // read afterwards.
    std::vector<RCPtr<LMenuItemDescriptor>> former;
    for (uint32_t i = 0; i < recent->GetItemCount(); ++i)
        former.push_back(recent->GetItem(i));

    EXPECT_EQ(recent->DetachAllItems(), S_OK);
    EXPECT_EQ(recent->GetItemCount(), 0u);
    EXPECT_FALSE(recent->GetParent());
    // Detaching works on the node's own parent link as well as on its items, so Recent is left
    // with no links in either direction.
    EXPECT_EQ(recent->GetInternalRefCount(), 0);
    for (const auto& item : former) {
        EXPECT_FALSE(item->GetParent());
        EXPECT_EQ(item->GetRefCount(), 1);
    }
    // The menu still lists the detached item; only the item's link went.
    EXPECT_EQ(menu->GetItem(2).Get(), recent.Get());
    // The menu lists four items but only three still link back, which is why ExpectLinked is not
    // used on it here.
    EXPECT_EQ(menu->GetInternalRefCount(), 3);
}

TEST(MenuDescriptor, CloneSharesNoItemsButTheTags)
{
    // Declared before the menus because locals are destroyed in reverse order and the tags write
    // to it as they go.
    int destroyed = 0;
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    TagAll(*menu, &destroyed);
    LMenuItemDescriptor& recent = *menu->GetItem(2);
    recent.extraText = u"extra";
    recent.auxText = u"Ctrl+R";

    RCPtr<LMenuDescriptor> copy;
    // Clone returns its output argument by reference, so the call can be used as an expression.
    EXPECT_EQ(&menu->Clone(copy), &copy);
    ASSERT_TRUE(copy);
    EXPECT_EQ(Render(*copy), Render(*menu));
    EXPECT_FALSE(copy->GetParent());
    EXPECT_EQ(copy->GetTag(), menu->GetTag());
    ExpectLinked(*copy);

    LMenuItemDescriptor& copiedRecent = *copy->GetItem(2);
    EXPECT_NE(&copiedRecent, &recent);
    EXPECT_NE(copiedRecent.GetItem(1).Get(), recent.GetItem(1).Get());
    EXPECT_EQ(copiedRecent.GetTag(), recent.GetTag());
    EXPECT_EQ(Text(copiedRecent.auxText), u"Ctrl+R");
    EXPECT_EQ(Text(copiedRecent.extraText), u"extra");
    const LMenuItemDescriptor& quit = *copy->GetItem(3);
    EXPECT_FALSE(quit.enabled);
    EXPECT_TRUE(quit.checked);
    EXPECT_TRUE(copy->GetItem(1)->separator);

    // Changes to the copy, at the first and the second level, must not reach the original.
    copiedRecent.GetItem(1)->checked = false;
    copiedRecent.text = u"Changed";
    EXPECT_TRUE(recent.GetItem(1)->checked);
    EXPECT_EQ(Text(recent.text), u"Recent");
}

// --- Building from dotted item paths ----------------------------------------

struct PathCase {
    const char* what;
    Entries entries;
    std::u16string tree;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PathCase; without it a failing case would be printed as raw bytes.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.what; }

class MenuFromPaths : public testing::TestWithParam<PathCase> {};

TEST_P(MenuFromPaths, BuildsTheExpectedTree)
{
    const PathCase& c = GetParam();
    RCPtr<LMenuDescriptor> root = LMenuDescriptor::CreateFromItemPaths(MakeEntries(c.entries));
    ASSERT_TRUE(root);
    EXPECT_EQ(Render(*root), c.tree);
    ExpectLinked(*root);
}

// A numeric first part places the entry in the root, any other names its menu, and a final dot
// refers to a sub-menu. An entry is kept only if its number equals the count accepted so far in
// that menu: for 1.B, 0.A, 2.C only A fits, since B finds a count of 0 and C a count of 1. An
// empty or non-numeric order reads as 0. A sub-menu that is never defined uses up its number but
// gives no item. Test names use the index because the descriptions contain spaces, which
// GoogleTest names may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuFromPaths,
    testing::Values(
        PathCase{"example",
                 {{u"0.Open", u"Open"}, {u"1.More.", u"More|m"}, {u"2.-", u"x"}, {u"More.0.Info", u"Info"},
                  {u"More.1.Help", u"Help"}},
                 u"Open#Open,More|m(Info#Info,Help#Help),-"},
        PathCase{"one part or empty first part", {{u"Open", u"a"}, {u"0.", u"b"}, {u".Open", u"c"}}, u""},
        PathCase{"empty middle part", {{u"0.File.", u"File"}, {u"File..Open", u"Open"}}, u"File(Open#Open)"},
        PathCase{"repeated number", {{u"0.A", u"A"}, {u"0.B", u"B"}}, u"A#A"},
        PathCase{"number out of sequence", {{u"1.B", u"B"}, {u"0.A", u"A"}, {u"2.C", u"C"}}, u"A#A"},
        PathCase{"menu names are case-sensitive",
                 {{u"0.File.", u"File"}, {u"file.0.X", u"X"}, {u"File.0.Y", u"Y"}},
                 u"File(Y#Y)"},
        PathCase{"no name part", {{u"0.File.", u"F"}, {u"File.0.A", u"A"}, {u"File.1", u"B"}}, u"F(A#A,B())"},
        PathCase{"non-numeric order counts as 0", {{u"0.File.", u"F"}, {u"File.x.Open", u"O"}}, u"F(O#Open)"},
        PathCase{"label and extra text split at the first bar", {{u"0.Id", u"A|B|C"}, {u"1.Sub.", u"S|"},
                 {u"Sub.0.X", u"|x"}}, u"A#Id|B|C,S(#X|x)"},
        PathCase{"sub-menu never named leaves no item and no gap", {{u"0.Missing.", u"M"}, {u"1.X", u"X"}}, u"X#X"},
        PathCase{"sub-menu whose entries were all dropped", {{u"0.Sub.", u"S"}, {u"Sub.1.X", u"X"}}, u"S()"},
        PathCase{"one sub-menu named twice", {{u"0.S.", u"S1"}, {u"1.S.", u"S2"}, {u"S.0.X", u"X"}},
                 u"S1(X#X),S2(X#X)"}),
    [](const testing::TestParamInfo<PathCase>& info) { return "Case" + std::to_string(info.index); });

// The string form cannot tell a shared item from two equal ones. An item has a single parent link,
// so a menu used in two places must be built twice.
TEST(MenuDescriptor, SubMenusNamedTwiceAreSeparateObjects)
{
    RCPtr<LMenuDescriptor> root = LMenuDescriptor::CreateFromItemPaths(
        MakeEntries({{u"0.S.", u"S1"}, {u"1.S.", u"S2"}, {u"S.0.X", u"X"}}));
    ASSERT_EQ(root->GetItemCount(), 2u);
    EXPECT_NE(root->GetItem(0)->GetItem(0).Get(), root->GetItem(1)->GetItem(0).Get());
}

TEST(MenuDescriptor, MenuThatContainsItselfIsCutWhereItRepeats)
{
    struct Case {
        const char* what;
        Entries entries;
        std::u16string tree;
    };
    // The repeated reference is left out and building goes on with the next entry, so Leaf and X
    // survive. Only a menu already open on the path from the root counts as a repeat: B may stand
    // both under A and beside it.
    const Case cases[] = {
        {"directly", {{u"0.Loop.", u"L"}, {u"Loop.0.Loop.", u"Again"}, {u"Loop.1.Leaf", u"Leaf"}}, u"L(Leaf#Leaf)"},
        {"through another menu",
         {{u"0.A.", u"A"}, {u"A.0.B.", u"B"}, {u"B.0.A.", u"BackToA"}, {u"B.1.X", u"X"}},
         u"A(B(X#X))"},
        // A name used on another branch is no cycle.
        {"sibling branches", {{u"0.A.", u"A"}, {u"1.B.", u"B"}, {u"A.0.B.", u"BinA"}, {u"B.0.X", u"X"}},
         u"A(BinA(X#X)),B(X#X)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RCPtr<LMenuDescriptor> root = LMenuDescriptor::CreateFromItemPaths(MakeEntries(c.entries));
        EXPECT_EQ(Render(*root), c.tree);
        ExpectLinked(*root);
    }
}

// prefix followed by the decimal number.
std::u16string Name(char16_t prefix, int number)
{
    std::u16string name(1, prefix);
    for (char digit : std::to_string(number))
        name.push_back(static_cast<char16_t>(digit));
    return name;
}

// Few entries can describe a huge tree, so the builder needs a limit on items as well as on depth.
TEST(MenuDescriptor, BuiltTreeStaysWithinItsBounds)
{
    // Every menu names the next one twice: the tree would double per level
    // (about 2^19 items).
    const int levels = 18;
    Entries doubling{{u"0.M0.", u"M0"}};
    for (int i = 0; i < levels; ++i) {
        doubling.push_back({Name(u'M', i) + u".0." + Name(u'M', i + 1) + u".", u"x"});
        doubling.push_back({Name(u'M', i) + u".1." + Name(u'M', i + 1) + u".", u"y"});
    }
    // The last level gets a leaf because a menu with no entries at all would give no item. That
    // makes 38 entries for a tree in which the last menu alone would appear 2^18 times.
    doubling.push_back({Name(u'M', levels) + u".0.Leaf", u"leaf"});
    RCPtr<LMenuDescriptor> wide = LMenuDescriptor::CreateFromItemPaths(MakeEntries(doubling));
    EXPECT_EQ(CountItems(*wide), LMenuDescriptor::kMaxMenuItems);

    // A chain of distinct menus, each inside the one before.
    Entries chain{{u"0.N0.", u"N0"}};
    // N100 is never given entries, so the uncut chain would be 100 deep, N0 to N99. A depth limit
    // above 100 would need a longer chain here.
    for (int i = 0; i < 100; ++i)
        chain.push_back({Name(u'N', i) + u".0." + Name(u'N', i + 1) + u".", u"x"});
    RCPtr<LMenuDescriptor> deep = LMenuDescriptor::CreateFromItemPaths(MakeEntries(chain));
    EXPECT_EQ(Depth(*deep), LMenuDescriptor::kMaxMenuDepth);
}

TEST(MenuDescriptor, MenuFromStringTableEntries)
{
    // The keys of a control's string table below "CONTEXT_MENU.", in the
    // table's own (ID) order.
    LStringTable::EntryMap map;
    const std::pair<const char16_t*, const char16_t*> texts[] = {
        {u"CONTEXT_MENU.0.NID_EDIT_COPY_REQ", u"Copy|Ctrl+C"},
        {u"CONTEXT_MENU.1.-", u""},
        {u"CONTEXT_MENU.2.View.", u"View"},
        {u"CONTEXT_MENU.View.0.NID_ZOOM_IN", u"A|B|C"},
        {u"CONTEXT_MENU.View.1.NID_ZOOM_OUT", u"Zoom out"},
        {u"LABEL", u"Panel"},
    };
    for (const auto& [id, text] : texts)
        map[WideString(id)].texts[LStringTable::kEnglish] = WideString(text);
    RCPtr<LStringTable> table = LStringTable::Create(map);

    LStringTable::StringPairs strings;
    // The prefix leaves LABEL out, which is no menu entry.
    table->GetStringsWithPrefix(u"CONTEXT_MENU.", strings);
    // The 13 is the length of "CONTEXT_MENU.", dot included; "CONTEXT_MENU.View.0.NID_ZOOM_IN"
    // becomes "View.0.NID_ZOOM_IN". With the prefix kept, the first part would be taken as a menu
    // name and the root would stay empty.
    for (uint32_t i = 0; i < strings.GetCount(); ++i)
        strings[i].first = strings[i].first.SubString(13);

    RCPtr<LMenuDescriptor> menu = LMenuDescriptor::CreateFromItemPaths(strings);
    EXPECT_EQ(Render(*menu), u"Copy#NID_EDIT_COPY_REQ|Ctrl+C,-,View(A#NID_ZOOM_IN|B|C,Zoom out#NID_ZOOM_OUT)");
    ExpectLinked(*menu);
}

TEST(MenuDescriptor, BuildTreeRefillsANodeInPlace)
{
    RCPtr<LMenuDescriptor> menu = MakeFileMenu();
    // BuildTree gets an existing node through this holder and must fill that node, not put a new
    // one in its place.
    RCPtr<LMenuDescriptor> recent = menu->GetItem(2);
    RCPtr<LMenuItemDescriptor> oldItem = recent->GetItem(0);

    LMenuDescriptor::MenusByName menus;
    // At this level the menu name and the number are already gone: a path is just an id, or a menu
    // name with a final dot that is looked up in this map.
    menus[u"Sub"] = MakeEntries({{u"Z", u"z"}});
    ASSERT_EQ(LMenuDescriptor::BuildTree(MakeEntries({{u"NID_C", u"c"}, {u"Sub.", u"s"}}), menus, recent), S_OK);

    EXPECT_EQ(recent.Get(), menu->GetItem(2).Get());
    EXPECT_EQ(Render(*recent), u"c#NID_C,s(z#Z)");
    EXPECT_EQ(recent->GetParent().Get(), menu.Get()) << "the node keeps its place";
    EXPECT_FALSE(oldItem->GetParent());
    // The former items are fully let go: just the holder taken before the rebuild is left.
    EXPECT_EQ(oldItem->GetRefCount(), 1);
    ExpectLinked(*menu);
}

} // namespace
