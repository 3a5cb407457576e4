#include "Device/ZIRurivarov/ObjectBase/TypeName.h"

#include <gtest/gtest.h>

#include <map>

namespace Outer {
struct Plain {};
template <class A, class B>
class Pair {
public:
    virtual ~Pair() = default;
};
enum class Colour { Red };
} // namespace Outer

namespace {
struct Hidden {
    virtual ~Hidden() = default;
};
} // namespace

namespace {

using HY::DynamicTypeName;
using HY::TypeName;

static_assert(TypeName<Outer::Plain>() == "class Outer::Plain");
static_assert(TypeName<const Outer::Plain>() == "class Outer::Plain");

TEST(TypeName, RendersTheWindowsForm)
{
    EXPECT_EQ((TypeName<Outer::Pair<int, Outer::Plain*>>()), "class Outer::Pair<int, Outer::Plain*>");
    EXPECT_EQ((TypeName<std::map<int, int>>().substr(0, 15)), "class std::map<");
    EXPECT_EQ(TypeName<Outer::Colour>(), "enum Outer::Colour");
    EXPECT_EQ(TypeName<int>(), "int");
}

// The compile-time name and the run-time name of the most-derived class agree,
// also for classes in an unnamed namespace and for template instances.
TEST(TypeName, AgreesWithTheRunTimeName)
{
    const Hidden hidden;
    const Outer::Pair<Outer::Plain, Hidden> pair;
    EXPECT_EQ(DynamicTypeName(typeid(hidden)), TypeName<Hidden>());
    EXPECT_EQ(TypeName<Hidden>(), "class (anonymous namespace)::Hidden");
    EXPECT_EQ(DynamicTypeName(typeid(pair)), (TypeName<Outer::Pair<Outer::Plain, Hidden>>()));
    EXPECT_EQ(DynamicTypeName(typeid(Outer::Colour)), "enum Outer::Colour");
}

} // namespace
