#include "Device/ZIRurivarov/Renderer/PurgableObjectCache.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace HY {
namespace {

class Thing : public LRefCountedObject {};

int32_t SameId(const int32_t& key) { return key; }
using Cache = PurgableObjectCache<Thing, int32_t, int32_t, &SameId>;

// Looks the id up and fills the slot when it is empty; answers whether it had
// to build (a miss).
bool Use(Cache& cache, int32_t id)
{
    RCPtr<Thing>& slot = cache.Lookup(id);
    if (slot)
        return false;
    slot = RCPtr<Thing>(new Thing);
    return true;
}

// Where each id sits, -1 when it is not cached.
int32_t SlotOf(const Cache& cache, int32_t id)
{
    for (int32_t i = 0; i < cache.GetCount(); ++i) {
        if (cache.GetEntry(i).id == id)
            return i;
    }
    return -1;
}

TEST(PurgableObjectCache, FullCacheGivesWayToTheOldestAndEmptiedEntriesFirst)
{
    Cache cache(2);
    EXPECT_TRUE(Use(cache, 0xA));
    EXPECT_TRUE(Use(cache, 0xB));
    EXPECT_FALSE(Use(cache, 0xA));
    EXPECT_TRUE(Use(cache, 0xC)); // B is now the oldest
    EXPECT_EQ(SlotOf(cache, 0xB), -1);
    EXPECT_EQ(SlotOf(cache, 0xC), 1);
    EXPECT_TRUE(Use(cache, 0xB)); // A is the oldest
    EXPECT_EQ(SlotOf(cache, 0xA), -1);

    // An emptied entry is taken before the least recently used one.
    EXPECT_EQ(cache.Invalidate(0xB), 0);
    EXPECT_EQ(cache.Invalidate(0x77), 1);
    EXPECT_TRUE(Use(cache, 0xD));
    EXPECT_EQ(SlotOf(cache, 0xD), 0);
    EXPECT_EQ(SlotOf(cache, 0xC), 1);

    // An entry the caller empties through its slot counts as empty too.
    EXPECT_FALSE(Use(cache, 0xC));
    cache.Lookup(0xC) = nullptr;
    EXPECT_FALSE(Use(cache, 0xD));
    EXPECT_TRUE(Use(cache, 0xE));
    EXPECT_EQ(SlotOf(cache, 0xE), 1);
}

TEST(PurgableObjectCache, InvalidatedEntryIsFoundEmptyAndCountsFromOne)
{
    Cache cache(4);
    Use(cache, 1);
    Use(cache, 1);
    EXPECT_EQ(cache.GetEntry(0).useCount, 2u);
    cache.Invalidate(1);
    EXPECT_EQ(cache.GetEntry(0).useCount, 0u);
    EXPECT_TRUE(Use(cache, 1));
    EXPECT_EQ(SlotOf(cache, 1), 0);
    EXPECT_EQ(cache.GetEntry(0).useCount, 1u);
    // Lookup asking to invalidate an absent id is a plain lookup.
    EXPECT_FALSE(cache.Lookup(9, true));
    EXPECT_EQ(cache.GetCount(), 2);
    // Only the filled entry holds an object; finding one counts no use.
    EXPECT_EQ(cache.GetObjectCount(), 1);
    const uint32_t tick = cache.GetTick();
    ASSERT_NE(cache.Find(1), nullptr);
    EXPECT_TRUE(*cache.Find(1));
    EXPECT_FALSE(*cache.Find(9));
    EXPECT_EQ(cache.Find(5), nullptr);
    EXPECT_EQ(cache.GetTick(), tick);
    EXPECT_EQ(cache.GetEntry(0).useCount, 1u);
}

TEST(PurgableObjectCache, PurgeKeepsWhatWasUsedSinceThePreviousMark)
{
    Cache cache(8);
    for (int32_t id : {1, 2, 3})
        Use(cache, id);
    cache.Purge(); // everything was used since the first mark
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_FALSE(cache.GetEntry(i).IsEmpty()) << i;
    // A second purge with no lookup in between keeps only the entry whose
    // lookup set the clock to the mark.
    cache.Purge();
    EXPECT_TRUE(cache.GetEntry(0).IsEmpty());
    EXPECT_TRUE(cache.GetEntry(1).IsEmpty());
    EXPECT_FALSE(cache.GetEntry(2).IsEmpty());
    EXPECT_TRUE(Use(cache, 2));
    cache.Purge();
    EXPECT_FALSE(cache.GetEntry(1).IsEmpty());
    EXPECT_FALSE(cache.GetEntry(2).IsEmpty()); // its lookup set the previous mark
    cache.Purge();
    EXPECT_TRUE(cache.GetEntry(2).IsEmpty());
    EXPECT_FALSE(cache.GetEntry(1).IsEmpty());
    EXPECT_EQ(cache.GetCount(), 3); // ids stay in the index
}

// The eviction rule written as a scan of every entry, the way it reads; the
// cache must choose exactly the same entries without scanning.
class ScanModel {
public:
    explicit ScanModel(int32_t capacity) : entries_(capacity) {}

    bool Lookup(int32_t id, bool invalidate)
    {
        int32_t i = Find(id);
        if (i >= 0) {
            if (invalidate)
                entries_[i] = Entry{id};
        } else if (count_ < static_cast<int32_t>(entries_.size())) {
            i = count_++;
            entries_[i] = Entry{id};
        } else {
            int32_t victim = 0;
            uint32_t victimAge = 0, victimUses = 0xFFFFFFFF;
            for (int32_t k = 0; k < count_ && i < 0; ++k) {
                if (!entries_[k].full)
                    i = k;
                const uint32_t age = tick_ - entries_[k].lastUse;
                if (age > victimAge || (age == victimAge && entries_[k].uses < victimUses)) {
                    victim = k;
                    victimAge = age;
                    victimUses = entries_[k].uses;
                }
            }
            if (i < 0)
                i = victim;
            entries_[i] = Entry{id};
        }
        ++entries_[i].uses;
        entries_[i].lastUse = ++tick_;
        return entries_[i].full;
    }
    void Fill(int32_t id, bool full) { entries_[Find(id)].full = full; }
    void Invalidate(int32_t id)
    {
        if (int32_t i = Find(id); i >= 0)
            entries_[i] = Entry{id};
    }
    void Purge()
    {
        for (int32_t k = 0; k < count_; ++k) {
            if (static_cast<int32_t>(entries_[k].lastUse - mark_) < 0)
                entries_[k] = Entry{entries_[k].id};
        }
        mark_ = tick_;
    }
    int32_t Find(int32_t id) const
    {
        for (int32_t k = 0; k < count_; ++k) {
            if (entries_[k].id == id)
                return k;
        }
        return -1;
    }
    int32_t Count() const { return count_; }

private:
    struct Entry {
        int32_t id = 0;
        bool full = false;
        uint32_t lastUse = 0;
        uint32_t uses = 0;
    };
    std::vector<Entry> entries_;
    int32_t count_ = 0;
    uint32_t tick_ = 0;
    uint32_t mark_ = 0;
};

TEST(PurgableObjectCache, ChoosesTheSameEntriesAsAScanOfEveryEntry)
{
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        Cache cache(16);
        ScanModel model(16);
        for (int step = 0; step < 20000; ++step) {
            const int32_t id = static_cast<int32_t>(random() % 40) << 4; // ids sharing buckets too
            const uint32_t op = random() % 100;
            if (op < 3) {
                cache.Purge();
                model.Purge();
            } else if (op < 8) {
                cache.Invalidate(id);
                model.Invalidate(id);
            } else {
                const bool invalidate = op < 10;
                RCPtr<Thing>& slot = cache.Lookup(id, invalidate);
                ASSERT_EQ(static_cast<bool>(slot), model.Lookup(id, invalidate)) << "seed " << seed << " step " << step;
                // Mostly fill; sometimes leave empty or drop what was there.
                const bool full = random() % 8 != 0;
                slot = full ? RCPtr<Thing>(new Thing) : nullptr;
                model.Fill(id, full);
            }
            ASSERT_EQ(SlotOf(cache, id), model.Find(id)) << "seed " << seed << " step " << step;
            ASSERT_EQ(cache.GetCount(), model.Count());
        }
    }
}

TEST(PurgableObjectCache, ReleasesItsObjectsWhenDestroyed)
{
    RCPtr<Thing> held(new Thing);
    {
        Cache cache(2);
        cache.Lookup(5) = held;
        EXPECT_EQ(held->GetRefCount(), 2);
    }
    EXPECT_EQ(held->GetRefCount(), 1);
}

} // namespace
} // namespace HY
