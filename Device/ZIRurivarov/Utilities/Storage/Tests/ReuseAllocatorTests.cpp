#include "Device/ZIRurivarov/Utilities/Storage/ReuseAllocator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace Pooled {

struct Param {
    int64_t a = 1;
    int64_t b = 2;
    char text[20] = "param";
};

// A class that takes its objects from a pool of its own type; a derived class
// of another size reaches the heap through the same operator new.
class Event : public HY::LRefCountedObject {
public:
    static HY::ReuseAllocator<Event, 4>& Pool()
    {
        static HY::ReuseAllocator<Event, 4> pool(false);
        return pool;
    }
    static void* operator new(size_t size) { return Pool().Allocate(size); }
    static void operator delete(void* object) { Pool().Free(object); }
    int x = 0;
};

class WideEvent : public Event {
public:
    std::array<int, 16> more{};
};

} // namespace Pooled

namespace {

using namespace HY;
using Pooled::Param;
using Pool = ReuseAllocator<Param, 16>;

TEST(ReuseAllocator, ReusesTheLastFreedBlockFirst)
{
    Pool pool(false);
    void* a = pool.Allocate(sizeof(Param));
    void* b = pool.Allocate(sizeof(Param));
    EXPECT_NE(a, b);
    EXPECT_EQ(Pool::HeaderOfObject(a).state, -1);
    EXPECT_EQ(Pool::HeaderOfObject(b).index, 1u);

    pool.Free(a);
    EXPECT_EQ(Pool::HeaderOfObject(a).state, 0);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), a);

    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(Pool::HeaderOfObject(b).state, 1);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), b);
    EXPECT_EQ(pool.Allocate(sizeof(Param)), a);
    EXPECT_EQ(pool.GetBlockCount(), 2u);
    EXPECT_EQ(pool.GetFreeCount(), 0u);
    // Blocks still in use when the pool goes are freed with it.
}

TEST(ReuseAllocator, FreedObjectsReadAsTheFillByte)
{
    Pool pool(false);
    auto* param = new (pool.Allocate(sizeof(Param))) Param;
    param->~Param();
    pool.Free(param);
    const auto* bytes = reinterpret_cast<const uint8_t*>(param);
    for (size_t i = 0; i < sizeof(Param); ++i)
        ASSERT_EQ(bytes[i], 0x7D) << "byte " << i;
}

// Blocks of another size come from the plain heap and go back there; the pool
// never reads outside them.
TEST(ReuseAllocator, OtherSizesUseThePlainHeap)
{
    Pool pool(true);
    void* small = pool.Allocate(3);
    void* large = pool.Allocate(sizeof(Param) * 3);
    std::memset(small, 1, 3);
    std::memset(large, 2, sizeof(Param) * 3);
    EXPECT_EQ(pool.GetBlockCount(), 0u);
    pool.Free(small);
    pool.Free(large);
    pool.Free(nullptr);
    EXPECT_EQ(pool.GetFreeCount(), 0u);

    // Pooled objects are released through their references like any other.
    RCPtr<Pooled::Event> event(new Pooled::Event);
    RCPtr<Pooled::Event> wide(new Pooled::WideEvent);
    const Pooled::Event* first = event.Get();
    EXPECT_EQ(Pooled::Event::Pool().GetBlockCount(), 1u);
    wide = nullptr;
    event = nullptr;
    EXPECT_EQ(Pooled::Event::Pool().GetFreeCount(), 1u);
    RCPtr<Pooled::Event> again(new Pooled::Event);
    EXPECT_EQ(again.Get(), first);
}

TEST(ReuseAllocator, ConstructionLeavesOneListBlockUnlessTheSlackGivesItBack)
{
    ReuseAllocator<Param, 16> small(false);
    EXPECT_FALSE(small.HasLock());
    EXPECT_EQ(small.GetFreeListCapacity(), 16 * sizeof(uint32_t));
    EXPECT_EQ(small.GetBlockListCapacity(), 16 * sizeof(void*));

    ReuseAllocator<Param, 2048> large(true);
    EXPECT_TRUE(large.HasLock());
    EXPECT_EQ(large.GetFreeListCapacity(), 0u);
    EXPECT_EQ(large.GetBlockListCapacity(), 0u);

    // In use, the free list keeps its block when the last free block is taken.
    large.Free(large.Allocate(sizeof(Param)));
    EXPECT_EQ(large.GetFreeListCapacity(), 2048 * sizeof(uint32_t));
    void* again = large.Allocate(sizeof(Param));
    EXPECT_EQ(large.GetFreeCount(), 0u);
    EXPECT_EQ(large.GetFreeListCapacity(), 2048 * sizeof(uint32_t));
    large.Free(again);
}

} // namespace
