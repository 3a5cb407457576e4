/*
 * Checks how list entries are filled, from strings or from a ready item list, and who holds
 * references to the items afterwards. Strings given to FakeListBox enter through the inherited
 * SetItems overload and arrive at the box's own item-list overload, which tags the list and copies
 * its items into the records. The tests compare exact reference counts, so one more smart pointer
 * to an item inside a test changes the expected numbers.
 */
#include "Device/ZIRurivarov/Controls/ListItems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace HY;

std::u16string Text(const WideString& text) { return std::u16string(text.GetBuffer(), text.GetLength()); }

// Counts its destructions.
class Witness : public LRefCountedObject {
public:
    // The counter is borrowed, so it must outlive every object that holds this witness.
    explicit Witness(int* destroyed) : destroyed_(destroyed) {}
    ~Witness() override { ++*destroyed_; }

private:
    int* destroyed_;
};

// The entries of a list box as the item-list form fills them: the count
// first, then each entry from the last to the first. It tags every list it
// is given, so a test sees when the list itself goes.
class FakeListBox : public IItemListSetter {
public:
    using IItemListSetter::SetItems;

    // Declaring this overload hides the inherited ones by C++ name lookup; the using declaration
    // above keeps the string form callable on the box.
    HRESULT SetItems(const RCPtr<LItemList>& items) override
    {
        if (!items)
            return E_INVALIDARG;
        // The temporary pointer ends with this statement, which leaves the tag to keep the witness
        // alive; the counter then rises when the list lets its tag go.
        items->SetTag(ConstRCPtr<LRefCountedObject>(new Witness(&listsDestroyed)));
        entries.SetCount(items->GetCount());
        // The index is unsigned, so the test comes before the decrement: a count of 3 visits 2, 1,
        // 0, and a count of 0 never enters the loop.
        for (uint32_t i = items->GetCount(); i-- > 0;)
            entries[i].item = (*items)[i];
        return S_OK;
    }

    Array<LListItemRecord> entries;
    int listsDestroyed = 0;
};

StringArray Strings(const std::vector<std::u16string>& texts)
{
    StringArray strings;
    for (const auto& text : texts)
        strings.Add(WideString(text.c_str()));
    return strings;
}

TEST(ListItems, StringFormFillsEntriesInOrderWithDistinctItemsAndDropsTheList)
{
    struct Case {
        const char* what;
        std::vector<std::u16string> strings;
    };
    const Case cases[] = {
        {"no strings", {}},
        {"a repeated string", {u"Red", u"Green", u"Red"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeListBox box;
        box.entries.SetCount(5); // whatever was there before goes
        EXPECT_EQ(box.SetItems(Strings(c.strings)), S_OK);

        // Expected for the case without strings too, so an empty input must still pass a list to
        // the item-list form.
        EXPECT_EQ(box.listsDestroyed, 1) << "no reference to the temporary list remains";
        ASSERT_EQ(box.entries.GetCount(), c.strings.size());
        for (uint32_t i = 0; i < box.entries.GetCount(); ++i) {
            // Bound by reference on purpose: a copied pointer would raise the count checked below
            // to 2.
            const RCPtr<LTaggableObject>& item = box.entries[i].item;
            ASSERT_TRUE(item);
            EXPECT_EQ(Text(item->ToString()), c.strings[i]);
            EXPECT_EQ(item->GetRefCount(), 1) << "the entry is the item's only holder";
            EXPECT_FALSE(item->GetTag());
            // For the repeated string, entry 2 is compared with entries 0 and 1, so both "Red"
            // entries must be separate objects.
            for (uint32_t j = 0; j < i; ++j)
                EXPECT_NE(box.entries[j].item.Get(), item.Get());
        }
    }
}

TEST(ListItems, ItemListFormRefusesAnEmptyList)
{
    FakeListBox box;
    // The typed null pointer selects the item-list overload, which returns before it touches the
    // entries.
    EXPECT_EQ(box.SetItems(RCPtr<LItemList>()), E_INVALIDARG);
}

TEST(ListItems, TaggableStringListHoldsTheOnlyReferences)
{
    RCPtr<LItemList> list;
    EXPECT_EQ(&CreateTaggableStringList(list, Strings({u"a", u"b"})), &list);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetRefCount(), 1);
    ASSERT_EQ(list->GetCount(), 2u);
    EXPECT_EQ((*list)[1]->GetRefCount(), 1);
    EXPECT_NE(dynamic_cast<LStringItem*>((*list)[1].Get()), nullptr);
    EXPECT_EQ(Text((*list)[1]->ToString()), u"b");
}

TEST(ListItems, RecordAssignmentMovesReferencesOnlyWhenTheItemChanges)
{
    RCPtr<LTaggableObject> red;
    CreateStringItem(red, u"Red");
    LListItemRecord a{red, 0.75, true, false, true};
    // Each flag is the opposite of the one in a, so the checks after the assignment show that
    // every flag was copied.
    LListItemRecord b{red, 0.0, false, true, false};
    // The three holders are red, a and b.
    EXPECT_EQ(red->GetRefCount(), 3);

    b = a; // the same item: no reference changes hands
    EXPECT_EQ(red->GetRefCount(), 3);
    EXPECT_EQ(b.value, 0.75);
    EXPECT_TRUE(b.alternateLook);
    EXPECT_FALSE(b.disabledLook);
    EXPECT_TRUE(b.hidden);
    EXPECT_TRUE(b.IsSelected());

    {
        LListItemRecord copy(a); // a copy takes its own reference
        EXPECT_EQ(red->GetRefCount(), 4);
    }
    EXPECT_EQ(red->GetRefCount(), 3);

    b = LListItemRecord{}; // an empty item releases the old one
    EXPECT_FALSE(b.item);
    EXPECT_FALSE(b.IsSelected());
    // Only red and a still hold the item.
    EXPECT_EQ(red->GetRefCount(), 2);
}

TEST(ListItems, ConstWrapperReadsAsTheWrappedObject)
{
    // With nothing wrapped, the text is empty.
    EXPECT_TRUE(LTaggableConstWrapper::Create({})->ToString().IsEmpty());

    RCPtr<LItemList> named = LItemList::Create(0, 0);
    named->SetText(u"Panel background");
    RCPtr<LTaggableConstWrapper> wrapper = LTaggableConstWrapper::Create(named);
    EXPECT_EQ(Text(wrapper->ToString()), u"Panel background");
    EXPECT_EQ(wrapper->GetWrapped().Get(), named.Get());
}

} // namespace
