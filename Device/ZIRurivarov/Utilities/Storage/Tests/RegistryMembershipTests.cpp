#include "Device/ZIRurivarov/Utilities/Storage/RegistryMembership.h"

#include <gtest/gtest.h>

#include <vector>

namespace Registered {

// A class that keeps its live instances in a process-wide registry, as the
// skin model's colorizers and descriptors do.
class Colorizer : public HY::LRegistryMember<Colorizer> {
public:
    explicit Colorizer(int* destroyed = nullptr) : destroyed_(destroyed) {}
    ~Colorizer() override
    {
        if (destroyed_ != nullptr)
            ++*destroyed_;
    }
    static HY::LiveRegistry<Colorizer>& GetRegistry()
    {
        static HY::LiveRegistry<Colorizer> registry;
        return registry;
    }
    static HY::RCPtr<Colorizer> Create(int* destroyed)
    {
        HY::RCPtr<Colorizer> colorizer(new Colorizer(destroyed));
        HY::AddToRegistry(GetRegistry(), colorizer.Get());
        return colorizer;
    }

private:
    int* destroyed_;
};

} // namespace Registered

namespace {

using namespace HY;
using Registered::Colorizer;

TEST(RegistryMembership, LastOutsideReferenceTakesTheObjectOutAndDestroysIt)
{
    int destroyed = 0;
    RCPtr<Colorizer> kept = Colorizer::Create(nullptr);
    RCPtr<Colorizer> colorizer = Colorizer::Create(&destroyed);
    RCPtr<Colorizer> second = colorizer;
    auto& registry = Colorizer::GetRegistry();
    ASSERT_EQ(registry.GetCount(), 2u);
    EXPECT_EQ(colorizer->GetInternalRefCount(), 1);

    colorizer = nullptr; // another outside holder remains
    EXPECT_EQ(registry.GetCount(), 2u);
    EXPECT_EQ(destroyed, 0);
    second = nullptr;
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(registry.GetCount(), 1u);
    EXPECT_EQ(registry.GetAt(0).Get(), kept.Get());
    kept = nullptr;
    EXPECT_EQ(registry.GetCount(), 0u);
}

TEST(RegistryMembership, ObjectOutsideTheRegistryOnlyAnswersTheFinalTest)
{
    const RCPtr<Colorizer> alone(new Colorizer);
    const RCPtr<Colorizer> member = Colorizer::Create(nullptr);
    auto& registry = Colorizer::GetRegistry();
    EXPECT_EQ(alone->ReleaseInternalReferences(), S_OK);
    {
        const RCPtr<Colorizer> another = alone;
        EXPECT_EQ(alone->ReleaseInternalReferences(), E_FAIL);
    }
    EXPECT_EQ(registry.GetCount(), 1u);

    // A second removal, as a dialog closed twice, finds nothing.
    EXPECT_TRUE(RemoveFromRegistry(registry, member.Get()));
    EXPECT_FALSE(RemoveFromRegistry(registry, member.Get()));
    EXPECT_EQ(registry.GetCount(), 0u);
    EXPECT_EQ(member->GetInternalRefCount(), 0);
    EXPECT_EQ(member->GetRefCount(), 1);
}

// Members leave in any order; the rest keep creation order, and the work of
// building and emptying the registry grows linearly with the number of members.
TEST(RegistryMembership, DeparturesKeepCreationOrderAndCostLinearWork)
{
    auto& registry = Colorizer::GetRegistry();
    ASSERT_EQ(registry.GetCount(), 0u);
    const auto run = [&](uint32_t n, bool reverse) {
        const uint64_t before = registry.GetMovedSlots();
        std::vector<RCPtr<Colorizer>> members;
        for (uint32_t i = 0; i < n; ++i)
            members.push_back(Colorizer::Create(nullptr));
        // Every third member leaves first; the others keep their order.
        for (uint32_t i = 0; i < n; i += 3)
            members[i] = nullptr;
        uint32_t at = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (members[i])
                EXPECT_EQ(registry.GetAt(at++).Get(), members[i].Get()) << i;
        }
        EXPECT_EQ(registry.GetCount(), at);
        for (uint32_t i = 0; i < n; ++i)
            members[reverse ? n - 1 - i : i] = nullptr;
        EXPECT_EQ(registry.GetCount(), 0u);
        return registry.GetMovedSlots() - before;
    };
    for (const bool reverse : {false, true}) {
        const uint64_t small = run(400, reverse);
        const uint64_t large = run(4000, reverse);
        EXPECT_LE(large, 20 * small) << "reverse " << reverse << ": " << small << " then " << large;
    }
}

} // namespace
