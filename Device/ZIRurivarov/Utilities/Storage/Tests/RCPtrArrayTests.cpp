/*
 * Checks arrays of counted references through two views, the modifiable RCPtrArray and the
 * read-only ConstRCPtrArray it can be used as. The tests look at what each operation returns, how
 * many references an object has afterwards and in what order objects are destroyed. The fixture's
 * Make creates the Items, and each one writes its value to the fixture's released list as it is
 * destroyed. That list grows during a test, so expected contents add up unless the test clears it.
 * Calls with the same name can answer differently in the two views, with an index in one and a
 * count in the other.
 */
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/ConstRCPtrArray.h"

namespace Items {

// Declared in a named namespace because one test compares the type's name as the compiler prints
// it; in the unnamed namespace that name would carry a compiler-specific prefix.
class Item : public virtual HY::LRefCountedObject {
public:
    Item(int value, std::vector<int>* released) : value(value), released_(released) {}
    ~Item() override
    {
        if (released_ != nullptr)
            released_->push_back(value);
    }
    // The copy carries the negated value, so a test can tell it from the original: 5 becomes -5.
    // It reports its destruction to the same list.
    HY::ConstRCPtr<HY::LRefCountedObject> CreateCopy() const override
    {
        return HY::ConstRCPtr<HY::LRefCountedObject>(new Item(-value, released_));
    }
    const int value;

private:
    // Not owned and may be null, in which case nothing is recorded. Otherwise the vector must
    // outlive the item.
    std::vector<int>* released_;
};

} // namespace Items

namespace {

using namespace HY;
using Items::Item;

class RCPtrArrays : public testing::Test {
protected:
    // The returned holder has the only reference, so adding the temporary directly leaves the
    // array as sole owner.
    RCPtr<Item> Make(int value) { return RCPtr<Item>(new Item(value, &released)); }

    // A null slot is shown as 0, which looks the same as an item made with the value 0.
    template <class Array>
    static std::vector<int> Values(const Array& array)
    {
        std::vector<int> values;
        for (uint32_t i = 0; i < array.GetCount(); ++i)
            values.push_back(array.GetAt(i) ? array.GetAt(i)->value : 0);
        return values;
    }

    std::vector<int> released;
};

TEST_F(RCPtrArrays, InsertionResultsDifferBetweenTheViews)
{
    RCPtrArray<Item> modifiable;
    EXPECT_EQ(modifiable.Add(Make(1)), 0);
    EXPECT_EQ(modifiable.Add(Make(2)), 1);
    EXPECT_EQ(modifiable.InsertAt(0, Make(3)), 0);
    // The array has three elements, so 3 would be the last position allowed. The refusal is a
    // return code, not an exception.
    EXPECT_EQ(modifiable.InsertAt(4, Make(9)), E_INVALIDARG);
    EXPECT_EQ(Values(modifiable), (std::vector<int>{3, 1, 2}));

    ConstRCPtrArray<Item> readOnly;
    EXPECT_EQ(readOnly.Add(Make(1)), 0);
    EXPECT_EQ(readOnly.Add(Make(2)), 1);
    // Here InsertAt returns the new count, whereas the modifiable array returned the index 0. Add
    // returns the index in both.
    EXPECT_EQ(readOnly.InsertAt(0, Make(3)), 3);

    // The modifiable array seen as the read-only one answers as that one.
    ConstRCPtrArray<Item>& view = modifiable;
    // The type of the reference picks the method, not the type of the object behind it.
    EXPECT_EQ(view.InsertAt(0, Make(4)), 4);
    EXPECT_EQ(view.Add(Make(5)), 4);
    EXPECT_EQ(Values(view), (std::vector<int>{4, 3, 1, 2, 5}));
    EXPECT_EQ(released, (std::vector<int>{9})); // only the one refused
    for (uint32_t i = 0; i < modifiable.GetCount(); ++i)
        EXPECT_EQ(modifiable.GetAt(i)->GetRefCount(), 1);
}

TEST_F(RCPtrArrays, RemoveItemHandsTheReferenceOver)
{
    RCPtrArray<Item> array;
    RCPtr<Item> a = Make(1);
    array.Add(a);
    array.Add(Make(2));
    EXPECT_EQ(a->GetRefCount(), 2);

    // The holder starts with an object of its own to show that RemoveItem releases what the holder
    // had before.
    RCPtr<Item> out = Make(99);
    EXPECT_EQ(array.RemoveItem(0, out), 1);
    EXPECT_EQ(out.Get(), a.Get());
    // The array's reference moved into the holder, so the count is the same as before the removal.
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(released, (std::vector<int>{99}));
    EXPECT_EQ(Values(array), (std::vector<int>{2}));

    ConstRCPtr<Item> constOut;
    EXPECT_EQ(array.RemoveLast(constOut), 0);
    EXPECT_EQ(constOut->value, 2);
    // An empty array gives an error code here instead of an exception, and the holder is cleared.
    EXPECT_EQ(array.RemoveLast(out), E_FAIL);
    EXPECT_FALSE(out);
}

TEST_F(RCPtrArrays, RemovingPastTheEndRaisesOutOfRange)
{
    struct Case {
        const char* function;
        const char* source;
        bool readOnlyView;
    };
    // The functions as the compiler names them: clang leaves out the template arguments that are
    // the defaults, g++ writes them all.
#if defined(__clang__)
    const char* const arguments = "<Items::Item>";
#else
    const char* const arguments = "<Items::Item, 1, 0>";
#endif
    for (const Case c : {Case{"HY::RCPtrArray", "RCPtrArray.h", false},
                         Case{"HY::ConstRCPtrArray", "ConstRCPtrArray.h", true}}) {
        SCOPED_TRACE(c.function);
        // The array of the previous round released 1 and 2 when it was destroyed, so the list must
        // be emptied first.
        released.clear();
        RCPtrArray<Item> array;
        array.Add(Make(1));
        array.Add(Make(2));
        const std::string expected = std::string("Out of Range : ") + c.function + arguments +
                                     "::RemoveItem : Device/ZIRurivarov/Utilities/Storage/" + c.source + " : Line ";
        try {
            if (c.readOnlyView) {
                ConstRCPtr<Item> out = Make(5);
                // The cast selects the read-only view's RemoveItem, whose name and source file
                // appear in the message.
                static_cast<ConstRCPtrArray<Item>&>(array).RemoveItem(2, out);
            } else {
                RCPtr<Item> out = Make(5);
                array.RemoveItem(2, out);
            }
            FAIL() << "no error";
        } catch (const Exception<std::out_of_range>& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with(expected)) << error.what();
        }
        // The exception left both elements in place.
        EXPECT_EQ(Values(array), (std::vector<int>{1, 2}));
        EXPECT_EQ(released, (std::vector<int>{5})); // only the out holders' own object
    }
    released.clear();

    // A range running past the end releases what there is first, in order.
    RCPtrArray<Item> array;
    for (int v : {1, 2, 3})
        array.Add(Make(v));
    // Only two elements follow index 1. They are released before the exception is raised, so this
    // failure does change the array, unlike that of RemoveItem.
    EXPECT_THROW(array.RemoveItems(1, 3), std::out_of_range);
    EXPECT_EQ(released, (std::vector<int>{2, 3}));
    EXPECT_EQ(Values(array), (std::vector<int>{1}));
    // A count of 0 is accepted even at an index past the end and returns the current count; the
    // same index with a count of 1 throws.
    EXPECT_EQ(array.RemoveItems(5, 0), 1);
    EXPECT_THROW(array.RemoveItems(5, 1), std::out_of_range);
}

TEST_F(RCPtrArrays, CountChangesReleaseTheirElementsInOrder)
{
    {
        RCPtrArray<Item> array;
        RCPtr<Item> kept = Make(0);
        array.Add(kept);
        for (int v : {1, 2, 3, 4})
            array.Add(Make(v));
        EXPECT_EQ(array.RemoveItems(1, 2), 3);
        EXPECT_EQ(released, (std::vector<int>{1, 2}));
        // Opens two null slots and returns the new count. In the values below the first 0 is the
        // kept item and the next two are those slots.
        EXPECT_EQ(array.InsertItems(1, 2), 5);
        EXPECT_EQ(Values(array), (std::vector<int>{0, 0, 0, 3, 4}));
        EXPECT_FALSE(array.GetAt(1));
        EXPECT_EQ(array.SetCount(0), 0);
        // The item 0 is missing here because the local holder still keeps it alive.
        EXPECT_EQ(released, (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(kept->GetRefCount(), 1);
        // Setting the count to 0 also gives the memory back.
        EXPECT_EQ(array.GetStorage().GetCapacity(), 0u);
        array.Add(Make(7));
        array.Add(Make(8));
    }
    // Destruction releases what is left.
    EXPECT_EQ(released, (std::vector<int>{1, 2, 3, 4, 0, 7, 8}));
}

TEST_F(RCPtrArrays, ConstructionReservesAsTheBufferDoes)
{
    RCPtrArray<Item> reservedOnly(0, 10);
    EXPECT_EQ(reservedOnly.GetCount(), 0u);
    // With a count of 0 nothing is allocated, even though the second argument is 10.
    EXPECT_EQ(reservedOnly.GetStorage().GetCapacity(), 0u);

    RCPtrArray<Item> three(3, 3);
    EXPECT_EQ(three.GetCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(three.GetAt(i));

    // Queue storage keeps whole blocks of 256 slots.
    RCPtrArray<Item, 256, 256> ring(256, 0);
    // Capacity is measured in bytes, so the slots are multiplied by the size of a pointer.
    EXPECT_EQ(ring.GetStorage().GetCapacity(), 256 * sizeof(void*));
    // Slot 257 does not fit the first block, so a second block of 256 is added: 512 slots.
    ring.InsertItems(0, 1);
    EXPECT_EQ(ring.GetStorage().GetCapacity(), 512 * sizeof(void*));
}

TEST_F(RCPtrArrays, SwapAndAppendKeepCountsRight)
{
    RCPtrArray<Item> array;
    for (int v : {1, 2})
        array.Add(Make(v));
    // An unshareable element would be replaced by a copy with the value -1 if Swap took a second
    // reference to it.
    array.GetAt(0)->SetUnshareable(true);
    EXPECT_EQ(array.Swap(0, 1), S_OK);
    EXPECT_EQ(Values(array), (std::vector<int>{2, 1})); // the unshareable element itself moved
    EXPECT_EQ(array.Swap(0, 2), E_INVALIDARG);
    // Must be reset before the appends below, or the other array would store copies instead of
    // references.
    array.GetAt(1)->SetUnshareable(false);

    RCPtrArray<Item> other;
    EXPECT_EQ(other.AppendItems(array), 2);
    EXPECT_EQ(other.AppendArray(array), 4);
    EXPECT_EQ(static_cast<ConstRCPtrArray<Item>&>(other).AppendArray(array), 6);
    // One reference belongs to this array and three to the other, one for each append.
    EXPECT_EQ(array.GetAt(0)->GetRefCount(), 4);
    EXPECT_EQ(other.Assign(other), 6);
    EXPECT_EQ(other.Assign(array), 2);
    // Assign dropped the three old references and took one new one: 4 - 3 + 1 = 2.
    EXPECT_EQ(array.GetAt(0)->GetRefCount(), 2);
    EXPECT_EQ(other.IndexOf(array.GetAt(1)), 1u);
    other.Clear();
    // The first array still holds both items, so clearing the other destroyed nothing.
    EXPECT_TRUE(released.empty());
}

// Storing an unshareable object that another holder keeps puts a copy in the slot.
TEST_F(RCPtrArrays, StoringAnUnshareableObjectStoresACopy)
{
    RCPtrArray<Item> array;
    RCPtr<Item> writer = Make(5);
    writer->SetUnshareable(true);
    array.Add(writer);
    EXPECT_NE(array.GetAt(0).Get(), writer.Get());
    EXPECT_EQ(array.GetAt(0)->value, -5);
    // The array refers only to its copy, so the writer remains the sole owner of the original.
    EXPECT_EQ(writer->GetRefCount(), 1);
}

TEST_F(RCPtrArrays, ArrayObjectsLiveAsLongAsTheirReferences)
{
    RCPtr<LRCPtrArray<LTaggableObject>> list;
    // Create puts the new array object into the holder passed to it.
    LRCPtrArray<LTaggableObject>::Create(list, 0, 0);
    EXPECT_EQ(list->GetRefCount(), 1);
    EXPECT_TRUE(list->ToString().IsEmpty());
    RCPtr<LTaggableObject> item(new LTaggableObject);
    list->Add(item);
    EXPECT_EQ(item->GetRefCount(), 2);
    // This was the only reference, so the array object is destroyed and gives up its reference to
    // the item.
    list = nullptr;
    EXPECT_EQ(item->GetRefCount(), 1);

    // Neither array object can be copied: sharing an unshareable one fails.
    RCPtr<LConstRCPtrArray<Item>> payloads(new LConstRCPtrArray<Item>);
    payloads->SetUnshareable(true);
    EXPECT_THROW(RCPtr<LConstRCPtrArray<Item>> second(payloads), std::logic_error);
    // The failed attempt to share did not leave an extra reference behind.
    EXPECT_EQ(payloads->GetRefCount(), 1);
}

TEST_F(RCPtrArrays, CopiesTakeOneReferencePerElement)
{
    RCPtrArray<Item> source;
    source.Add(Make(1));
    // A null reference is a valid element: it takes up a slot and is copied as null.
    source.Add(RCPtr<Item>());
    source.Add(Make(2));
    {
        RCPtrArray<Item> copy(source);
        ConstRCPtrArray<Item> readOnly(source);
        EXPECT_EQ(Values(copy), (std::vector<int>{1, 0, 2}));
        EXPECT_EQ(Values(readOnly), (std::vector<int>{1, 0, 2}));
        // One reference for each of the three arrays.
        EXPECT_EQ(source.GetAt(0)->GetRefCount(), 3);
        copy = copy; // assigning an array to itself keeps it
        EXPECT_EQ(copy.GetCount(), 3u);
    }
    EXPECT_EQ(source.GetAt(0)->GetRefCount(), 1);
    EXPECT_TRUE(released.empty());
}

TEST_F(RCPtrArrays, OtherNamesOfTheSlotOperations)
{
    RCPtrArray<Item> array;
    array.Add(Make(1));
    array.Add(Make(2));
    EXPECT_EQ(array.OpenGap(1, 2), 4);
    // The array now has four slots, so position 5 is beyond its end.
    EXPECT_EQ(array.OpenGap(5, 1), E_INVALIDARG);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 0, 0, 2}));
    // The slots closed here are the null ones opened before, so no item is released.
    EXPECT_EQ(array.CloseGap(1, 2), 2);
    EXPECT_EQ(array.ElementAt(1)->value, 2);
    EXPECT_EQ(array.GetPointer(1), &array.GetAt(1));

    RCPtr<Item> taken = array.TakeAt(0);
    EXPECT_EQ(taken->value, 1);
    EXPECT_EQ(taken->GetRefCount(), 1); // handed over, not copied
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_THROW(array.TakeAt(1), std::out_of_range);

    RCPtrArray<Item> more;
    more.Add(Make(3));
    // Without a position the other array goes to the end, and the result is the new count.
    EXPECT_EQ(array.InsertArray(more), 2);
    // Given an array, Add returns the new count, 3; given a single item, it returns the index.
    EXPECT_EQ(array.Add(more), 3);
    EXPECT_EQ(Values(array), (std::vector<int>{2, 3, 3}));
    RCPtr<Item> out;
    EXPECT_EQ(array.RemoveAt(0, out), 2);
    EXPECT_EQ(out->value, 2);
    EXPECT_EQ(array.RemoveItem(0), 1); // released, not handed out
    EXPECT_EQ(more.GetAt(0)->GetRefCount(), 2);
}

TEST_F(RCPtrArrays, RemoveRawDropsSlotsWithoutReleasing)
{
    ConstRCPtrArray<Item> array;
    for (int v : {1, 2, 3})
        array.Add(Make(v));
    // The caller takes the references over first, as RemoveRaw expects.
    const Item* second = array.GetAt(1).Get();
    const Item* third = array.GetAt(2).Get();
    // A range that runs past the end is refused with a code and drops nothing, whereas RemoveItems
    // throws.
    EXPECT_EQ(array.RemoveRaw(1, 3), E_INVALIDARG);
    EXPECT_EQ(array.RemoveRaw(1, 0), 3);
    EXPECT_EQ(array.RemoveRaw(1, 2), 1);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(second->GetRefCount(), 1);
    // Each object has one reference left, which nothing else would release. The pointers are const
    // because the read-only view hands them out that way, so the cast is needed to call Release.
    const_cast<Item*>(second)->Release();
    const_cast<Item*>(third)->Release();
    EXPECT_EQ(released, (std::vector<int>{2, 3}));
}

TEST_F(RCPtrArrays, IteratorsWalkBothViews)
{
    RCPtrArray<Item> array;
    for (int v : {1, 2, 3})
        array.Add(Make(v));
    std::vector<int> forward;
    ArrayIterator<RCPtr<Item>> it;
    ArrayIterator<RCPtr<Item>> end;
    // Begin and End fill in iterators supplied by the caller. Get then yields a pointer to the
    // holder, so it takes two steps to reach the item.
    for (array.Begin(it), array.End(end); it != end; it.Next())
        forward.push_back((*it.Get())->value);
    std::vector<int> backward;
    const ConstRCPtrArray<Item>& view = array;
    ConstArrayIterator<ConstRCPtr<Item>> cit;
    ConstArrayIterator<ConstRCPtr<Item>> cend;
    // Next on a reverse iterator moves toward the front, so the loop has the same shape as the
    // forward one.
    for (view.RBegin(cit), view.REnd(cend); cit != cend; cit.Next())
        backward.push_back((*cit.Get())->value);
    EXPECT_EQ(forward, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(backward, (std::vector<int>{3, 2, 1}));
}

} // namespace
