// The create-parameter table: set, replace, remove and look up by exact name, the type names
// and their codes, equality, and the process-wide sorted list of known names.
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"

#include <gtest/gtest.h>

namespace HY {
namespace {

// Scans the shared list from the front by exact comparison and gives the first index, or -1 when
// the name is absent, so callers can check both presence and order.
int32_t IndexOfKnown(const WideString& name)
{
    const Array<WideString>& known = LCreateParamTable::KnownNames();
    for (uint32_t i = 0; i < known.GetCount(); ++i)
        if (known.GetAt(i) == name)
            return static_cast<int32_t>(i);
    return -1;
}

// SetParam answers 0 when the name is new and 1 when it replaces an entry; both count as success,
// and only the second value of Width survives.
TEST(CreateParamTableTest, SetReplaceRemoveAndLookUpByExactName)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap({});
    EXPECT_EQ(table->SetParam(u"Width", u"1", LCreateParamTable::kBoolean), 0);
    EXPECT_EQ(table->SetParam(u"Width", u"2", LCreateParamTable::kBoolean), 1);
    EXPECT_EQ(table->SetParam(u"width", u"3", LCreateParamTable::kInteger), 0); // case makes another name
    // An empty name is refused before anything is stored, which is why the size below is 2: Width
    // and width.
    EXPECT_EQ(table->SetParam(u"", u"x", 0), E_INVALIDARG);
    EXPECT_EQ(table->GetParams().size(), 2u);

    WideString value = u"untouched";
    EXPECT_FALSE(table->GetValue(u"WIDTH", value));
    EXPECT_EQ(value, u"untouched");
    EXPECT_TRUE(table->GetValue(u"Width", value));
    EXPECT_EQ(value, u"2");

    // 99 is no type code, so finding it again after the two failed removals proves that a failure
    // writes neither output.
    int32_t type = 99;
    value = u"untouched";
    EXPECT_EQ(table->RemoveParam(u"Absent", value, type), E_INVALIDARG);
    EXPECT_EQ(table->RemoveParam(u"", value, type), E_INVALIDARG);
    EXPECT_EQ(value, u"untouched");
    EXPECT_EQ(type, 99);
    EXPECT_EQ(table->RemoveParam(u"width", value, type), 0);
    EXPECT_EQ(value, u"3");
    EXPECT_EQ(type, LCreateParamTable::kInteger);
    EXPECT_FALSE(table->HasParam(u"width"));
}

TEST(CreateParamTableTest, TypeCodesAndNames)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap({});
    // A code outside 0 to 3 stores an empty type name.
    EXPECT_EQ(table->SetParam(u"Odd", u"v", 7), 0);
    EXPECT_EQ(table->GetParams().at(u"Odd").type, u"");
    // A code without a name must leave the caller's string alone, so it starts with a recognisable
    // value.
    WideString name = u"kept";
    EXPECT_EQ(LCreateParamTable::TypeToString(7, name), E_FAIL);
    EXPECT_EQ(name, u"kept");
    EXPECT_EQ(LCreateParamTable::TypeToString(2, name), 0);
    EXPECT_EQ(name, u"Real");

    // Type names match by exact case: boolean fails and keeps -5, while Real gives 2. That 2 is
    // still in the variable when Odd is removed below.
    int32_t type = -5;
    EXPECT_EQ(LCreateParamTable::ParseTypeName(u"boolean", type), E_INVALIDARG);
    EXPECT_EQ(type, -5);
    EXPECT_EQ(LCreateParamTable::ParseTypeName(u"Real", type), 0);
    EXPECT_EQ(type, 2);
    // Removing an entry with an empty type name leaves the type output as it was.
    WideString value;
    EXPECT_EQ(table->RemoveParam(u"Odd", value, type), 0);
    EXPECT_EQ(type, 2);
}

TEST(CreateParamTableTest, EqualityComparesNamesValuesAndTypes)
{
    RCPtr<LCreateParamTable> a = LCreateParamTable::CreateFromMap({{u"A", {u"1", u"Integer"}}});
    // Built from a's own map, this is a second object with equal content, so IsEqual has to
    // compare entries and not addresses.
    RCPtr<LCreateParamTable> b(new LCreateParamTable(a->GetParams()));
    EXPECT_TRUE(a->IsEqual(*b));
    // Name and value stay the same; the type alone changes from Integer to String and must break
    // equality.
    b->SetParam(u"A", u"1", LCreateParamTable::kString);
    EXPECT_FALSE(a->IsEqual(*b));
}

TEST(CreateParamTableTest, CloneCopiesEveryEntryIntoATableOfItsOwn)
{
    RCPtr<LCreateParamTable> a =
        LCreateParamTable::CreateFromMap({{u"A", {u"1", u"Integer"}}, {u"B", {u"x", u"String"}}});
    RCPtr<LCreateParamTable> copy = a->Clone();
    ASSERT_NE(copy.Get(), a.Get());
    EXPECT_TRUE(copy->IsEqual(*a));
    // Changing the clone must not reach the source, so a still answers 1 afterwards.
    copy->SetParam(u"A", u"2", LCreateParamTable::kInteger);
    WideString value;
    EXPECT_TRUE(a->GetValue(u"A", value));
    EXPECT_EQ(value, u"1");
}

TEST(CreateParamTableTest, KnownNamesAreSortedByCodeUnitsWithoutDuplicates)
{
    RCPtr<LCreateParamTable> table = LCreateParamTable::CreateFromMap({});
    // The names go in out of order. By code unit A (0x41) comes before B (0x42), and B before a
    // (0x61), so the list must read KnownA, KnownB, Knowna. The second set of KnownA adds no
    // second entry.
    table->SetParam(u"KnownB", u"", 0);
    table->SetParam(u"Knowna", u"", 0);
    table->SetParam(u"KnownA", u"", 0);
    table->SetParam(u"KnownA", u"again", 0);
    const int32_t a = IndexOfKnown(u"KnownA");
    const int32_t b = IndexOfKnown(u"KnownB");
    const int32_t lower = IndexOfKnown(u"Knowna");
    ASSERT_GE(a, 0);
    // The exact neighbours hold only while nothing else in the process registers a name that sorts
    // between these three.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(lower, b + 1);

    // The copy constructor adds nothing; CreateFromMap adds every name.
    const uint32_t before = LCreateParamTable::KnownNames().GetCount();
    RCPtr<LCreateParamTable> copy(new LCreateParamTable({{u"KnownByCopyOnly", {u"", u""}}}));
    EXPECT_EQ(LCreateParamTable::KnownNames().GetCount(), before);
    EXPECT_LT(IndexOfKnown(u"KnownByCopyOnly"), 0);
    // The returned table is dropped at once, yet its name stays in the list.
    LCreateParamTable::CreateFromMap(copy->GetParams());
    EXPECT_GE(IndexOfKnown(u"KnownByCopyOnly"), 0);
}

} // namespace
} // namespace HY
