/*
 * Exercises the node trees behind variant values: a node holds either one value or a list of child
 * nodes, in which a child may be missing. Leaf values and hand-built array nodes are fed to the
 * functions that make, clone and compare nodes. Leaves are shared between trees on purpose, since
 * a reference-counted node may have several parents. The last test compares the use of the two
 * shared pools before, during and after a scope, so its numbers are differences, not absolute
 * counts.
 */
#include "Device/ZIRurivarov/Utilities/Storage/VariantContents.h"

#include <gtest/gtest.h>

#include <string>

using namespace HY;

namespace {

using K = VariantKind;

VariantEx Text(const char* text)
{
    VariantEx v;
    v.Set(text);
    return v;
}

// Takes the children as they are: a null pointer becomes a missing child, and a node passed twice
// is shared, not copied. The list is created even for no children, which gives an array node with
// an empty list.
RCPtr<LVariantContents> ArrayNode(std::initializer_list<ConstRCPtr<LVariantContents>> children)
{
    RCPtr<LVariantContents> node(new LVariantContents);
    node->children = RCPtr<LVariantContents::ChildList>(new LVariantContents::ChildList);
    for (const auto& child : children)
        node->children->Add(child);
    return node;
}

// Blocks handed out and not yet returned.
template <class Pool>
uint32_t InUse(const Pool& pool)
{
    return pool.GetBlockCount() - pool.GetFreeCount();
}

} // namespace

TEST(VariantContents, MakeContentsBuildsValueNodesOnly)
{
    VariantEx array;
    // The cast gives the null pointer a type so that an overload can be chosen. With a count of 0
    // it makes an array without elements, for which MakeContents returns null.
    array.SetArray(static_cast<const VariantEx*>(nullptr), 0);
    EXPECT_FALSE(LVariantContents::MakeContents(array));

    const RCPtr<LVariantContents> empty = LVariantContents::MakeContents(VariantEx());
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->IsValueNode());
    EXPECT_EQ(empty->value->GetType(), K::Empty);
    EXPECT_EQ(empty->GetChildCount(), 0u);

    // A value node shares the value's buffer.
    const VariantEx text = Text("abc");
    const RCPtr<LVariantContents> node = LVariantContents::MakeContents(text);
    EXPECT_EQ(node->value->GetBuffer(), text.GetBuffer());
    EXPECT_EQ(node->value->ToString(), u"abc");
}

TEST(VariantContents, CloneIsDeep)
{
    const RCPtr<LVariantContents> text = LVariantContents::MakeContents(Text("abc"));
    const RCPtr<LVariantContents> clone = LVariantContents::CloneContents(text.Get());
    ASSERT_TRUE(clone && clone->value);
    // Equal text in different buffers shows that the bytes were duplicated, whereas MakeContents
    // shares them.
    EXPECT_FALSE(clone->value->GetBuffer() == text->value->GetBuffer());
    EXPECT_STREQ(clone->value->GetText(), "abc");
    EXPECT_TRUE(text->ContentsEqual(*clone));
    EXPECT_FALSE(LVariantContents::CloneContents(nullptr));

    // Missing children stay missing; every child is a new node.
    const RCPtr<LVariantContents> array = ArrayNode({text, nullptr, ArrayNode({text})});
    const RCPtr<LVariantContents> arrayClone = LVariantContents::CloneContents(array.Get());
    ASSERT_EQ(arrayClone->GetChildCount(), 3u);
    EXPECT_FALSE(arrayClone->IsValueNode());
    EXPECT_EQ(arrayClone->GetChild(1), nullptr);
    EXPECT_NE(arrayClone->GetChild(0), text.Get());
    EXPECT_NE(arrayClone->GetChild(2), array->GetChild(2));
    EXPECT_TRUE(array->ContentsEqual(*arrayClone));
    EXPECT_TRUE(arrayClone->ContentsEqual(*array));
}

TEST(VariantContents, ContentsEqualComparesValuesAndShapes)
{
    const RCPtr<LVariantContents> a = LVariantContents::MakeContents(Text("a"));
    const RCPtr<LVariantContents> a2 = LVariantContents::MakeContents(Text("a"));
    const RCPtr<LVariantContents> b = LVariantContents::MakeContents(Text("b"));
    const RCPtr<LVariantContents> emptyArray = ArrayNode({});
    struct Case {
        const char* name;
        ConstRCPtr<LVariantContents> x;
        ConstRCPtr<LVariantContents> y;
        bool expected;
    };
    // Pairs of values expected to be equal use separate nodes, a and a2, so comparing addresses
    // would not pass. Missing against present is listed in both orders because either side may be
    // the one without a node.
    const Case cases[] = {
        {"equal values", a, a2, true},
        {"different values", a, b, false},
        {"value vs array", a, emptyArray, false},
        {"equal arrays", ArrayNode({a, nullptr}), ArrayNode({a2, nullptr}), true},
        {"missing vs present", ArrayNode({a, nullptr}), ArrayNode({a, a}), false},
        {"present vs missing", ArrayNode({a, a}), ArrayNode({a, nullptr}), false},
        {"counts differ", ArrayNode({a}), ArrayNode({a, a}), false},
        {"an empty list equals a missing one", emptyArray, RCPtr<LVariantContents>(new LVariantContents), true},
        {"nested", ArrayNode({ArrayNode({a})}), ArrayNode({ArrayNode({b})}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.x->ContentsEqual(*c.y), c.expected) << c.name;
}

TEST(VariantContents, NodesAreNeverCopied)
{
    const RCPtr<LVariantContents> node = LVariantContents::MakeContents(Text("x"));
    EXPECT_THROW(node->CreateCopy(), std::logic_error);
}

TEST(VariantContents, DroppedTreesReturnToTheirPools)
{
    auto& nodes = GetVariantContentsPool();
    auto& values = GetVariantValuePool();
    EXPECT_TRUE(nodes.HasLock());
    EXPECT_TRUE(values.HasLock());
    const uint32_t nodesBefore = InUse(nodes);
    const uint32_t valuesBefore = InUse(values);
    {
        const RCPtr<LVariantContents> leaf = LVariantContents::MakeContents(Text("leaf"));
        const RCPtr<LVariantContents> tree =
            ArrayNode({leaf, LVariantContents::MakeContents(Text("other")), ArrayNode({leaf})});
        // Four nodes: leaf, "other", the outer array and the inner array. The inner array refers
        // to leaf again, so leaf counts once, and only leaf and "other" hold values.
        EXPECT_EQ(InUse(nodes), nodesBefore + 4);
        EXPECT_EQ(InUse(values), valuesBefore + 2);
        const RCPtr<LVariantContents> clone = LVariantContents::CloneContents(tree.Get());
        // The clone does not keep the sharing: leaf is copied once for each of its two places.
        // That adds 5 nodes (2 arrays, 3 leaves) and 3 values, so 4 + 5 = 9 and 2 + 3 = 5.
        EXPECT_EQ(InUse(nodes), nodesBefore + 9);
        EXPECT_EQ(InUse(values), valuesBefore + 5);
    }
    EXPECT_EQ(InUse(nodes), nodesBefore);
    EXPECT_EQ(InUse(values), valuesBefore);
    // Freed blocks are taken again, the last freed first, without new ones.
    const uint32_t blocks = nodes.GetBlockCount();
    const RCPtr<LVariantContents> again = LVariantContents::MakeContents(Text("again"));
    EXPECT_EQ(nodes.GetBlockCount(), blocks);
}
