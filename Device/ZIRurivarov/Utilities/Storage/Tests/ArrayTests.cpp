/*
 * Checks the framework's array containers through their common interface: position arithmetic,
 * iteration in both directions, insertion, removal, appending and the results of rejected
 * arguments. The typed suite runs the same bodies over Array<uint32_t> and ArrayBuffer<uint32_t>;
 * the later tests pin where the two part ways, above all that Array throws std::out_of_range for a
 * bad removal where ArrayBuffer returns an error code. Contents and ContentsBackward copy an array
 * into a std::vector through its iterators, so that whole sequences can be compared at once.
 */
#include "Device/ZIRurivarov/Utilities/Storage/Array.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace HY;

template <class T>
std::vector<T> Contents(const IConstIterable<T>& array)
{
    std::vector<T> values;
    ConstArrayIterator<T> it;
    ConstArrayIterator<T> end;
    array.Begin(it);
    array.End(end);
    for (; it != end; it.Next())
        values.push_back(*it.Get());
    return values;
}

// The loop calls Next just as Contents does; the direction comes from the iterator that RBegin
// sets up, so {10, 20, 30} is read as {30, 20, 10}.
template <class T>
std::vector<T> ContentsBackward(IIterable<T>& array)
{
    std::vector<T> values;
    ArrayIterator<T> it;
    ArrayIterator<T> end;
    array.RBegin(it);
    array.REnd(end);
    for (; it != end; it.Next())
        values.push_back(*it.Get());
    return values;
}

// Clears first, so one test can refill the same array, and goes through Add, so the elements
// arrive one at a time.
template <class A>
void Fill(A& array, std::initializer_list<uint32_t> values)
{
    array.Clear();
    for (uint32_t v : values)
        array.Add(v);
}

// Behaviour both value families share through the interface's defaults.
template <class A>
class ValueArrays : public testing::Test {};
using ValueArrayTypes = testing::Types<Array<uint32_t>, ArrayBuffer<uint32_t>>;
TYPED_TEST_SUITE(ValueArrays, ValueArrayTypes);

TYPED_TEST(ValueArrays, PositionsStayBetweenTheEnds)
{
    TypeParam array;
    IArray<uint32_t>& it = array;
    // This is 2^31 - 1, the largest count that still fits the signed results in which E_INVALIDARG
    // and other failures are negative.
    EXPECT_EQ(it.GetMaxCount(), 2147483647u);
    // With no elements the four end positions coincide with the default position, and advancing
    // from it goes nowhere.
    for (const ArrayPosition p : {it.FirstPos(), it.EndPos(), it.LastPos(), it.BeforeFirstPos()}) {
        EXPECT_EQ(p, ArrayPosition{});
        EXPECT_EQ(it.Advance(p, 3), ArrayPosition{});
        EXPECT_EQ(it.GetItem(p), nullptr);
    }
    EXPECT_TRUE(Contents<uint32_t>(array).empty());

    Fill(array, {10, 20, 30});
    // Advance stops at the ends: five steps back from the first element land on the position just
    // before it, not five before. One step forward from there reaches the first element again.
    EXPECT_EQ(it.Advance(it.FirstPos(), -5), it.BeforeFirstPos());
    EXPECT_EQ(it.Advance(it.LastPos(), 5), it.EndPos());
    EXPECT_EQ(it.Advance(it.BeforeFirstPos(), 1), it.FirstPos());
    EXPECT_EQ(*it.GetItem(it.Advance(it.FirstPos(), 2)), 30u);
    EXPECT_EQ(it.GetItem(it.EndPos()), nullptr);
    EXPECT_EQ(it.GetItem(it.BeforeFirstPos()), nullptr);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_EQ(ContentsBackward<uint32_t>(array), (std::vector<uint32_t>{30, 20, 10}));
}

TYPED_TEST(ValueArrays, AddSwapIndexOf)
{
    TypeParam array;
    Fill(array, {5, 7, 5});
    // Add returns the index of the new element, 3 here although the count is now 4. InsertAt and
    // the append calls return the new count instead.
    EXPECT_EQ(array.Add(9), 3);
    EXPECT_EQ(array.IndexOf(5), 0u);
    EXPECT_EQ(array.IndexOf(9), 3u);
    EXPECT_EQ(array.IndexOf(6), IArray<uint32_t>::kNotFound);
    EXPECT_EQ(array.Swap(0, 4), E_INVALIDARG);
    EXPECT_EQ(array.Swap(0, 3), S_OK);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{9, 7, 5, 5}));
    EXPECT_EQ(array.Clear(), S_OK);
    EXPECT_EQ(array.IndexOf(5), IArray<uint32_t>::kNotFound);
    EXPECT_EQ(array.GetData(), nullptr);
}

TYPED_TEST(ValueArrays, AppendAndAssignCopyEveryElement)
{
    TypeParam array;
    TypeParam other;
    Fill(array, {1, 2});
    Fill(other, {3, 4, 5});
    EXPECT_EQ(array.AppendItems(other), 5);
    EXPECT_EQ(array.AppendArray(other), 8);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{1, 2, 3, 4, 5, 3, 4, 5}));
    TypeParam empty;
    EXPECT_EQ(array.AppendItems(empty), 8);

    // An array appended to itself doubles; assigned to itself it stays.
    EXPECT_EQ(other.AppendItems(other), 6);
    EXPECT_EQ(other.AppendArray(other), 12);
    // Self-assignment must not empty the target before reading the source, or the result would be
    // 0 rather than 12.
    EXPECT_EQ(other.Assign(other), 12);
    EXPECT_EQ(Contents<uint32_t>(other), (std::vector<uint32_t>{3, 4, 5, 3, 4, 5, 3, 4, 5, 3, 4, 5}));
    EXPECT_EQ(array.Assign(empty), 0);
    EXPECT_EQ(array.Assign(other), 12);
    EXPECT_EQ(Contents<uint32_t>(array), Contents<uint32_t>(other));
}

TEST(Array, CheckedAccessRaisesTheOutOfRangeError)
{
    Array<std::string> array;
    std::string out = "untouched";
    EXPECT_THROW(array.RemoveLast(out), std::out_of_range);
    array.Add("a");
    array.Add("b");
    EXPECT_EQ(array.InsertAt(2, "c"), 3);
    EXPECT_EQ(array.InsertAt(4, "x"), E_INVALIDARG);
    // Array wants a start below the count even when nothing is to be removed; ArrayBuffer accepts
    // the same call with a start equal to the count.
    EXPECT_EQ(array.RemoveItems(3, 0), E_INVALIDARG);
    EXPECT_EQ(array.RemoveItems(1, 3), E_INVALIDARG);
    try {
        array.GetAt(3);
        FAIL() << "unchecked";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid vector subscript");
    }
    EXPECT_THROW(array.RemoveItem(3, out), std::out_of_range);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(array.RemoveItem(0, out), 2);
    EXPECT_EQ(out, "a");
    EXPECT_EQ(array.RemoveLast(out), 1);
    EXPECT_EQ(out, "c");

    // Inserting one of the array's own elements copies it safely.
    for (int i = 0; i < 20; ++i)
        array.InsertAt(0, array.GetAt(array.GetCount() - 1));
    // Only "b" was left, and each of the 20 rounds puts a copy of the last element in front, which
    // makes 21.
    EXPECT_EQ(array.GetCount(), 21u);
    EXPECT_EQ(array.IndexOf("a"), IArray<std::string>::kNotFound);
    EXPECT_EQ(array.InsertItems(1, 2), 23);
    EXPECT_EQ(array.GetAt(1), "");
    EXPECT_EQ(array.SetCount(2), 2);
    EXPECT_EQ(array.GetCount(), 2u);

    // TakeAt copies the element out and closes the gap; past the end it
    // raises the same error and changes nothing.
    array.GetAt(1) = "last";
    EXPECT_EQ(array.TakeAt(1), "last");
    EXPECT_THROW(array.TakeAt(1), std::out_of_range);
    EXPECT_EQ(array.GetCount(), 1u);
}

TEST(ArrayBuffer, GapsAreZeroAndRangesChecked)
{
    ArrayBuffer<uint32_t> array;
    EXPECT_EQ(array.SetCount(3), 3);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{0, 0, 0}));
    // Capacity is in bytes: three elements of four bytes.
    EXPECT_EQ(array.GetBuffer().GetCapacity(), 12u);

    Fill(array, {7, 8, 9});
    EXPECT_EQ(array.InsertItems(1, 2), 5);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{7, 0, 0, 8, 9}));
    EXPECT_EQ(array.InsertItems(6, 1), E_INVALIDARG);
    // A start past the end is accepted when no elements are asked for, and the unchanged count
    // comes back; one element at the same start is refused.
    EXPECT_EQ(array.InsertItems(6, 0), 5);
    EXPECT_EQ(array.RemoveItems(1, 2), 3);
    EXPECT_EQ(array.RemoveItems(3, 0), 3);
    EXPECT_EQ(array.RemoveItems(2, 2), E_INVALIDARG);
    EXPECT_EQ(Contents<uint32_t>(array), (std::vector<uint32_t>{7, 8, 9}));

    uint32_t out = 42;
    EXPECT_EQ(array.RemoveItem(3, out), E_INVALIDARG);
    EXPECT_EQ(out, 42u);
    EXPECT_EQ(array.RemoveItem(1, out), 2);
    EXPECT_EQ(out, 8u);
    EXPECT_EQ(array.RemoveLast(out), 1);
    EXPECT_EQ(array.RemoveLast(out), 0);
    out = 42;
    // An empty ArrayBuffer reports E_FAIL and leaves the output as it was, where Array throws.
    EXPECT_EQ(array.RemoveLast(out), E_FAIL);
    EXPECT_EQ(out, 42u);

    // An element of the array itself survives the move its own insertion makes.
    Fill(array, {1, 2, 3});
    for (int i = 0; i < 40; ++i)
        array.InsertAt(0, array.GetAt(array.GetCount() - 1));
    EXPECT_EQ(array.GetAt(0), 3u);
    EXPECT_EQ(array.GetCount(), 43u);
}

TEST(ArrayBuffer, ElementSizesScaleTheBuffer)
{
    ArrayBuffer<bool> flags;
    flags.SetCount(3);
    flags.GetAt(1) = true;
    EXPECT_EQ(Contents<bool>(flags), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(flags.GetBuffer().GetCapacity(), 3u);

    ArrayBuffer<double> vertices;
    vertices.Add(1.5);
    vertices.Add(-2.0);
    EXPECT_EQ(vertices.GetBuffer().GetCapacity(), 16u);
    EXPECT_EQ(vertices.GetAt(1), -2.0);

    ArrayBuffer<uint32_t, 16, 1600> list;
    // Storage here grows in steps of 16 elements, so a single one takes 16 x 4 = 64 bytes. Going
    // back to zero elements keeps that block.
    EXPECT_EQ(list.ResizeStorage(1), 1);
    EXPECT_EQ(list.GetBuffer().GetCapacity(), 64u);
    EXPECT_EQ(list.ResizeStorage(0), 0);
    EXPECT_EQ(list.GetBuffer().GetCapacity(), 64u);
}

} // namespace
