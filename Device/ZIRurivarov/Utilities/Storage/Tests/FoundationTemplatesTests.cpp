// The counted value templates (wrappers, pairs, holders), the hashed list and
// the identity map built on it, and the array sorts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/ArrayUtils.h"
#include "Device/ZIRurivarov/Utilities/Storage/HashedList.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Device/ZIRurivarov/Utilities/Storage/Pair.h"
#include "Device/ZIRurivarov/Utilities/Storage/RCPtrMap.h"
#include "Device/ZIRurivarov/Utilities/Storage/Wrapper.h"

namespace {

using namespace HY;

// Copies by buffer and length, so a null character inside the string would count in a comparison
// instead of ending it.
std::u16string Text(const WideString& s) { return std::u16string(s.GetBuffer(), s.GetLength()); }

// Used as a template argument by both IntList and the Cell pair, so a change to this text shows up
// in the ToString checks of two tests.
WideString IndexText(const int& index) { return WideString(index, -1); }
// The key passes through unmasked; the list itself cuts the result down to its four bits. A
// negative key wraps modulo 2^32 in the cast, so it still yields a usable number.
uint32_t LowNibble(const int& key) { return static_cast<uint32_t>(key); }

// 16 buckets chosen by the key's low four bits, so 3, 19 and 35 share one.
using IntList = HashedList<WideString, int, &IndexText, 4, &LowNibble>;

TEST(HashedList, AddingAPresentKeyReplacesItsValue)
{
    IntList list;
    EXPECT_TRUE(list.Add(3, u"three"));
    EXPECT_TRUE(list.Add(19, u"nineteen"));
    // Add answers whether the key was new. False means that the value of a present key was
    // replaced, so the count stays at 2.
    EXPECT_FALSE(list.Add(3, u"THREE"));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(Text(*list.Find(3)), u"THREE");
    EXPECT_EQ(list.GetBucket(3).GetCount(), 2u); // replaced in place, not added
    const WideString fallback(u"none");
    // For a missing key Find hands back the caller's own fallback pointer, hence the comparison of
    // addresses. Without a fallback the answer is null, even for 35, whose bucket holds two other
    // pairs.
    EXPECT_EQ(list.Find(4, &fallback), &fallback);
    EXPECT_EQ(list.Find(35), nullptr);
}

TEST(HashedList, KeysGoToTheBucketTheirFunctionNames)
{
    IntList list;
    for (int key : {3, 19, 35, 4})
        list.Add(key, IndexText(key));
    EXPECT_EQ(list.GetBucket(3).GetCount(), 3u);
    EXPECT_EQ(list.GetBucket(4).GetCount(), 1u);
    // Within a bucket the pairs stay in the order they came and read as their key.
    EXPECT_EQ(Text(list.GetBucket(3).GetAt(2)->ToString()), u"35");
    // A bucket number above the table is held to its bits.
    EXPECT_EQ(IntList::BucketOf(0x7FFFFFF3), 3u);
    EXPECT_EQ(Text(IntList::KeyToString(-7)), u"-7");
}

TEST(HashedList, RemoveAndClearKeepTheCount)
{
    IntList list;
    for (int key : {3, 19, 35})
        list.Add(key, IndexText(key));
    EXPECT_TRUE(list.Remove(19));
    // The second removal finds nothing and must not lower the count again: 3 - 1 = 2.
    EXPECT_FALSE(list.Remove(19));
    EXPECT_EQ(list.GetCount(), 2u);
    // 35 came after 19 in the same bucket, so finding it shows that taking out a pair in the
    // middle does not lose those behind it.
    EXPECT_EQ(Text(*list.Find(35)), u"35");
    EXPECT_EQ(list.Find(19), nullptr);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.Find(3), nullptr);
    // True means that key 3 counts as new again, so a cleared list can be refilled.
    EXPECT_TRUE(list.Add(3, u"again"));
}

TEST(HashedList, GetBitsTakesAFieldOfTheValue)
{
    // The first argument is the width and the second the shift: 0x1234 >> 4 is 0x123, and its low
    // eight bits are 0x23.
    static_assert(GetBits<8, 4, int>(0x1234) == 0x23);
    static_assert(GetBits<8, 0, int32_t>(0x1234) == 0x34);
    // A negative value must not carry its sign into the result: the field is 0xFF, not -1.
    static_assert(GetBits<8, 4, int>(-1) == 0xFF);
    // Full width is the edge case, because a 32-bit mask made by shifting 1 left by 32 would be
    // undefined and could not be a constant expression.
    static_assert(GetBits<32, 0, uint32_t>(0xFFFFFFFFu) == 0xFFFFFFFFu);
    int object = 0;
    // An object's address is not usable in these constant checks, so the pointer form is checked
    // at run time. The extra parentheses keep the comma between the template arguments from
    // splitting the macro's argument.
    EXPECT_EQ((GetBits<8, 4>(&object)), (reinterpret_cast<uintptr_t>(&object) >> 4) & 0xFF);
}

// A minimal counted object. Its counted base is virtual, so the address of that base can differ
// from the address of the Cached object itself, which matters wherever an address serves as a key.
class Cached : public virtual LRefCountedObject {
public:
    explicit Cached(int v) : value(v) {}
    int value;
};

TEST(RCPtrMap, MapsAnObjectsIdentityToACountedReference)
{
    RCPtrMap<LRefCountedObject, Cached> map;
    RCPtr<Cached> keyA(new Cached(1));
    RCPtr<Cached> keyB(new Cached(2));
    RCPtr<Cached> value(new Cached(10));

    EXPECT_TRUE(map.Add(keyA.Get(), value));
    // One reference is held by the local holder and one by the map.
    EXPECT_EQ(value->GetRefCount(), 2);
    EXPECT_EQ(keyA->GetRefCount(), 1); // the key is only named
    EXPECT_FALSE(map.Add(keyA.Get(), RCPtr<Cached>(new Cached(11))));
    EXPECT_EQ(value->GetRefCount(), 1); // the replaced value was released
    // Find returns a pointer to the stored holder, so one dereference reaches the holder and the
    // arrow reaches the object.
    EXPECT_EQ((*map.Find(keyA.Get()))->value, 11);
    EXPECT_EQ(map.Find(keyB.Get()), nullptr);

    using Map = RCPtrMap<LRefCountedObject, Cached>;
    // Converting to the base first is needed: the bucket is computed from the base's address, not
    // from that of the Cached object.
    const LRefCountedObject* key = keyA.Get();
    EXPECT_EQ(Map::BucketOf(key), (reinterpret_cast<uintptr_t>(key) >> 4) & 0xFF);
    // Eight bits of the address choose the bucket, which gives 2^8 = 256 of them.
    EXPECT_EQ(Map::kBucketCount, 256u);
}

WideString LanguageName(const WideString& name) { return name; }

TEST(LPair, TextIsTheKeysTextAndCopiesAreUntagged)
{
    using Language = LPair<WideString, uint32_t, &LanguageName>;
    RCPtr<Language> english = Language::Create(u"English", 0x409);
    EXPECT_EQ(Text(english->ToString()), u"English");
    EXPECT_EQ(english->second, 0x409u);
    // The original gets a tag so that the check on the copy below means something: CreateCopy must
    // leave the tag behind.
    english->SetTag(ConstRCPtr<LRefCountedObject>(new Cached(0)));

    // Through the item base, as a list holds it.
    ConstRCPtr<LTaggableObject> item(english);
    EXPECT_EQ(Text(item->ToString()), u"English");

    ConstRCPtr<LRefCountedObject> copy = english->CreateCopy();
    // CreateCopy returns the counted base, so the cast also proves that the copy has the full pair
    // type.
    const auto* typed = dynamic_cast<const Language*>(copy.Get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->GetKey(), english->GetKey());
    EXPECT_EQ(typed->GetValue(), 0x409u);
    EXPECT_FALSE(typed->GetTag());

    using Cell = LPair<int, int, &IndexText>;
    // A pair can also live as a plain local. Only the key 7 is printed; the value 9 plays no part
    // in the text.
    EXPECT_EQ(Text(Cell(7, 9).ToString()), u"7");
}

TEST(LWrapper, WrappedStringsAreTextItems)
{
    RCPtr<LStringItem> item = LStringItem::Create(u"Line 1");
    EXPECT_EQ(Text(item->ToString()), u"Line 1");
    EXPECT_EQ(item->GetLength(), 6u); // the string's own members
    ConstRCPtr<LTaggableObject> asItem(item);
    EXPECT_EQ(Text(asItem->ToString()), u"Line 1");

    RCPtr<LWrapper<WideString>> status = LWrapper<WideString>::Create(u"Ready");
    EXPECT_EQ(Text(status->ToString()), u"Ready");

    // A list of file names shared between holders; an unshareable one is
    // copied for a second holder.
    auto names = LWrapper<StringArray>::Create();
    names->Add(WideString(u"a.wav"));
    names->SetUnshareable(true);
    ConstRCPtr<LWrapper<StringArray>> second(names.Get());
    // The first holder still has its reference, so the second one receives a separate object with
    // equal contents.
    EXPECT_NE(second.Get(), names.Get());
    EXPECT_EQ(second->GetCount(), 1u);
    EXPECT_EQ(Text(second->GetAt(0)), u"a.wav");
}

TEST(LHolder, HoldsOneValueAndFreesOnlyItsStorage)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    {
        // The inner block ends the holder's life before the descriptor is tested.
        RCPtr<LHolder<int>> holder = LHolder<int>::Create(fds[0]);
        EXPECT_EQ(holder->Get(), fds[0]);
    }
    // The descriptor is still open: the holder closed nothing.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1);
    // The holder never owned the descriptor, so the test has to close both ends of the pipe
    // itself.
    close(fds[0]);
    close(fds[1]);

    RCPtr<LHolder<bool>> capture = LHolder<bool>::Create(false);
    capture->Set(true);
    EXPECT_TRUE(capture->Get());
    ConstRCPtr<LRefCountedObject> copy = capture->CreateCopy();
    // The cast to a reference throws on a wrong type, so no separate null check is needed.
    EXPECT_TRUE(dynamic_cast<const LHolder<bool>&>(*copy).Get());
}

TEST(ArrayUtils, SortOrdersTheLeadingElements)
{
    Array<int> values;
    for (int v : {5, 3, 9, 1, 0})
        values.Add(v);
    // Only the first four of five elements take part: 5, 3, 9, 1 become 1, 3, 5, 9, and the 0
    // stays last although it is the smallest.
    ArrayUtils::Sort(values, 4, [](int a, int b) { return a < b; });
    EXPECT_EQ((std::vector<int>(values.GetData(), values.GetData() + 5)), (std::vector<int>{1, 3, 5, 9, 0}));
    // Counts of 0 and 1 change nothing.
    ArrayUtils::Sort(values, 0, [](int a, int b) { return a > b; });
    ArrayUtils::Sort(values, 1, [](int a, int b) { return a > b; });
    // The comparison is reversed on purpose: sorting the whole array with it would have brought 9
    // to the front.
    EXPECT_EQ(values.GetAt(0), 1);

    try {
        // Six is one more than the array holds, so the count is refused with an exception rather
        // than cut to five.
        ArrayUtils::Sort(values, 6, [](int a, int b) { return a < b; });
        FAIL() << "no error";
    } catch (const Exception<std::out_of_range>& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Out of Range : HY::ArrayUtils::Sort : "
                                                          "Device/ZIRurivarov/Utilities/Storage/ArrayUtils.h : Line "))
            << error.what();
    }
    // An ascending sort of all five elements would have put 9 here.
    EXPECT_EQ(values.GetAt(4), 0);

    // Counted references are moved, not copied: the counts stay as they were.
    RCPtrArray<Cached> objects;
    for (int v : {2, 1})
        objects.Add(RCPtr<Cached>(new Cached(v)));
    ArrayUtils::Sort(objects, 2, [](const RCPtr<Cached>& a, const RCPtr<Cached>& b) { return a->value < b->value; });
    EXPECT_EQ(objects.GetAt(0)->value, 1);
    EXPECT_EQ(objects.GetAt(0)->GetRefCount(), 1);
}

TEST(ArrayUtils, SortIndeciesOrdersIndicesByTheirElements)
{
    StringArray names;
    for (const char16_t* n : {u"b", u"c", u"a"})
        names.Add(WideString(n));
    ArrayBuffer<uint32_t> order;
    // Starting with seven slots shows that SortIndecies sets the count itself: 3 after the first
    // call, 1 after the second.
    order.SetCount(7);
    ArrayUtils::SortIndecies(order, names, 3, [](const WideString& a, const WideString& b) { return a < b; });
    // The names are b, c, a, so the smallest is at index 2, then come 0 and 1. The names
    // themselves are not moved.
    EXPECT_EQ((std::vector<uint32_t>(order.GetData(), order.GetData() + order.GetCount())),
              (std::vector<uint32_t>{2, 0, 1}));
    ArrayUtils::SortIndecies(order, names, 1, [](const WideString&, const WideString&) { return false; });
    EXPECT_EQ(order.GetCount(), 1u);
    EXPECT_EQ(order.GetAt(0), 0u);

    try {
        // There are only three names, so a count of 4 is refused.
        ArrayUtils::SortIndecies(order, names, 4, [](const WideString& a, const WideString& b) { return a < b; });
        FAIL() << "no error";
    } catch (const Exception<std::out_of_range>& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("Out of Range : HY::ArrayUtils::SortIndecies : "))
            << error.what();
    }
    EXPECT_EQ(order.GetCount(), 1u); // unchanged by the refused call
}

} // namespace
