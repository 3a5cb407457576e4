// The parameter cache: plain and keyed values, nested key paths, refusals,
// ordering of keyed lists and the change hook.
#include <gtest/gtest.h>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/ParamCache.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Tests/EngineTestValues.h"
#include "Device/ZIRurivarov/Utilities/Storage/ParamValue.h"

using namespace HY;
using namespace HY::EngineTesting;

namespace {

// Checks the cache through SetValue and GetValue, and the free functions that validate and order
// keyed lists. A descriptor made by Key names what is meant: without a key the whole entry, with
// one key an element of it, with a list of keys an element of a nested list. Stores answer 0 when
// something changed, 1 when nothing did and -1 when refused. CountingCache records calls of the
// change hook, which tells a store that notified from one that did not.
class CountingCache : public LParamCache {
public:
    HRESULT OnValueChanged(int32_t id, const VariantFast& entry) override
    {
        ++changes;
        lastId = id;
        lastEntry = entry;
        // The failure code is deliberate ballast: stores that call this hook are still expected to
        // answer 0, so its result must not leak into theirs.
        return E_NOTIMPL;
    }
    int changes = 0;
    int32_t lastId = -1;
    VariantFast lastEntry;
};

VariantFast Key(int32_t id, const VariantFast& key = VariantFast()) { return ParamDescriptorEx(id, key); }

class ParamCacheTest : public ::testing::Test {
protected:
    RCPtr<CountingCache> cache_{new CountingCache()};
};

TEST_F(ParamCacheTest, IdentifiersOutsideTheBlockAreRefusedWithoutChange)
{
    // Valid identifiers run from 0 to 11, so 12 is the first one past the end.
    for (int32_t id : {12, -1, -8, 1000}) {
        // Starts non-empty so that the check below proves a refused read clears its output.
        VariantFast out = Int(5);
        EXPECT_EQ(cache_->GetValue(Key(id), out), -1) << id;
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_EQ(cache_->SetValue(Key(id), Int(1), true), -1) << id;
    }
    EXPECT_EQ(cache_->changes, 0);
}

TEST_F(ParamCacheTest, PlainValueIsStoredOnceAndNotifiedOnlyOnChange)
{
    EXPECT_EQ(cache_->SetValue(Key(3), Int(7), true), 0);
    EXPECT_EQ(cache_->SetValue(Key(3), Int(7), true), 1);
    EXPECT_EQ(cache_->changes, 1);
    // The value does change here, from 7 to 8, but the last argument is false, so the count stays
    // at 1.
    EXPECT_EQ(cache_->SetValue(Key(3), Int(8), false), 0);
    EXPECT_EQ(cache_->changes, 1) << "no hook without notify";
    VariantFast out;
    EXPECT_EQ(cache_->GetValue(Key(3), out), 0);
    EXPECT_EQ(out.ToInt32(), 8);
}

TEST_F(ParamCacheTest, KeyedValueMakesAKeyedListAndIsFoundByItsKey)
{
    EXPECT_EQ(cache_->SetValue(Key(5, Int(2)), Int(42), true), 0);
    VariantFast whole;
    ASSERT_EQ(cache_->GetValue(Key(5), whole), 0);
    // A keyed entry is a list of elements {value, identifier, key}: here 42 stored under key 2 of
    // identifier 5.
    EXPECT_TRUE(whole.Equals(List({List({Int(42), Int(5), Int(2)})})));
    VariantFast out;
    EXPECT_EQ(cache_->GetValue(Key(5, Int(2)), out), 0);
    EXPECT_EQ(out.ToInt32(), 42);
    // A key that is not there answers 1 with an empty value, distinct from the -1 of a refused
    // descriptor.
    EXPECT_EQ(cache_->GetValue(Key(5, Int(3)), out), 1);
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(cache_->lastId, 5);
}

TEST_F(ParamCacheTest, KeysStoredOutOfOrderAreKeptInAscendingOrder)
{
    // Stores 30, 10 and 20 under the keys 3, 1 and 2; the entry must then list the keys as 1, 2,
    // 3.
    for (int32_t key : {3, 1, 2})
        ASSERT_EQ(cache_->SetValue(Key(4, Int(key)), Int(key * 10), false), 0);
    VariantFast whole;
    cache_->GetValue(Key(4), whole);
    ASSERT_EQ(whole.GetElementCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(whole.GetAt(i).GetAt(2).ToInt32(), static_cast<int32_t>(i + 1));
    // Updating a key in place keeps the order and adds no element.
    ASSERT_EQ(cache_->SetValue(Key(4, Int(2)), Int(99), false), 0);
    cache_->GetValue(Key(4), whole);
    EXPECT_EQ(whole.GetElementCount(), 3u);
    EXPECT_EQ(whole.GetAt(1).GetAt(0).ToInt32(), 99);
}

TEST_F(ParamCacheTest, EmptyValueRemovesAKeyAndAMissingKeyChangesNothing)
{
    cache_->SetValue(Key(1, Int(1)), Int(10), true);
    cache_->SetValue(Key(1, Int(2)), Int(20), true);
    EXPECT_EQ(cache_->SetValue(Key(1, Int(1)), VariantFast(), true), 0);
    EXPECT_EQ(cache_->SetValue(Key(1, Int(9)), VariantFast(), true), 1);
    // Two stores and one removal make three changes; removing the absent key 9 answered 1 and did
    // not call the hook.
    EXPECT_EQ(cache_->changes, 3);
    VariantFast whole;
    cache_->GetValue(Key(1), whole);
    EXPECT_TRUE(whole.Equals(List({List({Int(20), Int(1), Int(2)})})));
}

TEST_F(ParamCacheTest, KeyPathOfTwoKeysNestsAList)
{
    // The first key selects an element of the entry, the second an element of the list held as
    // that element's value.
    const VariantFast path = List({Int(1), Int(7)});
    ASSERT_EQ(cache_->SetValue(Key(2, path), Int(70), false), 0);
    VariantFast out;
    EXPECT_EQ(cache_->GetValue(Key(2, path), out), 0);
    EXPECT_EQ(out.ToInt32(), 70);
    VariantFast whole;
    cache_->GetValue(Key(2), whole);
    // Read from the inside: {70, 2, 7} is the inner element, and the list around it is the value
    // of the outer element with key 1.
    EXPECT_TRUE(whole.Equals(List({List({List({List({Int(70), Int(2), Int(7)})}), Int(2), Int(1)})})));
    // A second inner key goes into the same nested list.
    ASSERT_EQ(cache_->SetValue(Key(2, List({Int(1), Int(3)})), Int(30), false), 0);
    cache_->GetValue(Key(2), whole);
    // Still one outer element, for key 1, whose nested list now holds the inner keys 3 and 7.
    EXPECT_EQ(whole.GetElementCount(), 1u);
    EXPECT_EQ(whole.GetAt(0).GetAt(0).GetElementCount(), 2u);
}

TEST_F(ParamCacheTest, EntriesChangeKindBetweenPlainAndKeyed)
{
    cache_->SetValue(Key(0, Int(1)), Int(10), false);
    // A store without a key replaces the whole entry, so the keyed list gives way to the plain 5.
    ASSERT_EQ(cache_->SetValue(Key(0), Int(5), false), 0);
    VariantFast out;
    cache_->GetValue(Key(0), out);
    EXPECT_EQ(out.ToInt32(), 5);
    // A keyed read of a plain entry is refused and does not repair it.
    EXPECT_EQ(cache_->GetValue(Key(0, Int(1)), out), -1);
    // Unlike the read, a keyed write turns the plain entry into a keyed list, and the old 5 is
    // gone.
    ASSERT_EQ(cache_->SetValue(Key(0, Int(1)), Int(11), false), 0);
    cache_->GetValue(Key(0), out);
    EXPECT_TRUE(out.Equals(List({List({Int(11), Int(0), Int(1)})})));
}

TEST_F(ParamCacheTest, UnusableKeyPathsAreRefused)
{
    // Neither a path without keys nor one that contains an empty key can name an element.
    for (const VariantFast& keyPart : {List({}), List({Int(1), VariantFast()})}) {
        EXPECT_EQ(cache_->SetValue(Key(6, keyPart), Int(1), true), -1);
        VariantFast out;
        EXPECT_EQ(cache_->GetValue(Key(6, keyPart), out), -1);
    }
    EXPECT_EQ(cache_->changes, 0);
}

TEST_F(ParamCacheTest, AReadValueStaysUnchangedByLaterStores)
{
    cache_->SetValue(Key(7, Int(1)), Int(1), false);
    VariantFast before;
    cache_->GetValue(Key(7), before);
    cache_->SetValue(Key(7, Int(2)), Int(2), false);
    // The value read earlier is a snapshot: it keeps its single element although the entry now has
    // two.
    EXPECT_EQ(before.GetElementCount(), 1u);
}

TEST(KeyedListTest, ValidityDependsOnEveryElement)
{
    struct Case {
        VariantFast entry;
        bool valid;
    } cases[] = {
        {VariantFast(), true},
        {Int(3), false},
        {List({List({Int(1), Int(4), Int(0)})}), true},
        {List({List({Int(1), Int(5), Int(0)})}), false},      // another identifier
        {List({List({Int(1), Int(4)})}), false},              // two items
        {List({List({Int(1), Double(4.0), Int(0)})}), false}, // identifier not a 32-bit integer
    };
    // Each entry is judged for identifier 4. An empty entry counts as valid, since it has no
    // element that could be wrong.
    for (const Case& c : cases)
        EXPECT_EQ(IsValidKeyedList(c.entry, 4), c.valid) << c.entry.ToNarrowString().GetBuffer();
}

TEST(KeyedListTest, DescriptorOrderComparesIdentifiersUnsigned)
{
    // The identifier decides before the key: 1 sorts before 2 although its key 9 is larger than 0.
    EXPECT_TRUE(DescriptorLess({1, Int(9)}, {2, Int(0)}));
    EXPECT_TRUE(DescriptorLess({5, Int(1)}, {-1, Int(0)})) << "-1 is the largest unsigned identifier";
    EXPECT_TRUE(DescriptorLess({5, Int(1)}, {5, Int(2)}));
    // Equal descriptors are not less than each other, as a strict ordering requires.
    EXPECT_FALSE(DescriptorLess({5, Int(2)}, {5, Int(2)}));
}

} // namespace
