// Building and releasing N objects of the skin model costs work linear in N:
// the pools, the identifier interning and the descriptor registries count the
// entries they move, and ten times the objects may cost at most twenty times
// the moves (shifting sorted arrays costs a hundred times). Objects arrive and
// leave in scrambled orders, so that pools insert and remove in their middle.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Skin/Colorizer.h"
#include "Device/ZIRurivarov/Skin/ControlDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinIdentifier.h"

namespace HY {
namespace {

// The i-th of n in a scrambled order (a stride prime to n).
uint32_t Scrambled(uint32_t i, uint32_t n, uint32_t stride) { return static_cast<uint32_t>((uint64_t{i} * stride) % n); }

WideString Name(const char* prefix, uint32_t k) { return WideString((std::string(prefix) + std::to_string(k)).c_str()); }

struct Case {
    const char* what;
    std::function<RCPtr<LRefCountedObject>(uint32_t k)> make;
    std::function<uint64_t()> work;
    std::function<void()> checkOrder;
};

template <class Pool>
void ExpectAscending(const Pool& pool)
{
    for (uint32_t i = 1; i < pool.GetCount(); ++i)
        ASSERT_FALSE(pool.GetAt(i)->IsLess(pool.GetAt(i - 1).Get())) << i;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"colorizer pool",
         [](uint32_t k) -> RCPtr<LRefCountedObject> {
             const RGBAColor colour{(k % 97) / 96.0f, (k / 97 % 97) / 96.0f, 0.5f, 1};
             return RCPtr<LRefCountedObject>(
                 LColorizer::CreateNamed(Name("Ink", k), colour, kColorizerSolid, {}, 0, 0, 0, 0).Get());
         },
         [] { return LColorizer::GetPool().GetMovedSlots(); }, [] { ExpectAscending(LColorizer::GetPool()); }},
        {"control identifiers",
         [](uint32_t k) -> RCPtr<LRefCountedObject> {
             return RCPtr<LRefCountedObject>(LControlIdentifier::Create(u"Framework.Panel", u"Box", Name("c", k)).Get());
         },
         [] { return LControlIdentifier::GetPoolMovedSlots(); }, [] {}},
        {"control descriptor registry",
         [](uint32_t k) -> RCPtr<LRefCountedObject> {
             return RCPtr<LRefCountedObject>(
                 LControlDescriptor::Create(u"Framework.Panel", Name("c", k), u"Framework.Panel", u"Box").Get());
         },
         [] { return LControlDescriptor::GetRegistry().GetMovedSlots() + LControlIdentifier::GetPoolMovedSlots(); },
         [] {}},
        {"skin descriptor registry",
         [](uint32_t k) -> RCPtr<LRefCountedObject> {
             return RCPtr<LRefCountedObject>(LSkinDescriptor::Create(Name("Skin", k), u"Framework.Panel", nullptr).Get());
         },
         [] { return LSkinDescriptor::GetRegistry().GetMovedSlots() + LSkinIdentifier::GetPoolMovedSlots(); },
         [] {}},
    };
    return cases;
}

uint64_t BuildAndRelease(const Case& c, uint32_t n)
{
    const uint64_t before = c.work();
    std::vector<RCPtr<LRefCountedObject>> objects(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t k = Scrambled(i, n, 7919);
        objects[k] = c.make(k);
        EXPECT_TRUE(objects[k]) << c.what << " " << k;
    }
    c.checkOrder();
    for (uint32_t i = 0; i < n; ++i)
        objects[Scrambled(i, n, 104729)] = nullptr;
    return c.work() - before;
}

TEST(SkinModelScaling, BuildingAndReleasingTenTimesTheObjectsCostsAboutTenTimesTheWork)
{
    for (const Case& c : Cases()) {
        const uint64_t small = BuildAndRelease(c, 500);
        const uint64_t large = BuildAndRelease(c, 5000);
        EXPECT_LE(large, 20 * small) << c.what << ": " << small << " entries moved for 500 objects, " << large
                                     << " for 5000";
    }
}

} // namespace
} // namespace HY
