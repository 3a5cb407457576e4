// A bounded set of expensive back-end objects (composed bitmaps, paths,
// textures, glyph atlases) kept between frames, each under the id of the
// drawing input it stands for. The cache never builds objects: a lookup hands
// out the object slot of the input's entry and the caller fills it when it is
// empty. When every entry is taken, an empty entry (lowest index first) is
// re-keyed, else the least recently used one; Purge releases the objects not
// looked up since the previous Purge.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

template <class Object, class Id>
struct PurgableCacheEntry {
    bool IsEmpty() const { return !object; }
    // Empties the entry; it keeps its id and its place in the index.
    void Reset()
    {
        useCount = 0;
        lastUse = 0;
        object = nullptr;
    }

    Id id{};
    RCPtr<Object> object;
    uint32_t lastUse = 0;
    uint32_t useCount = 0;
};

// IdOf turns a key into the id the entry is kept under; Hash hashes ids.
// The slot a lookup returns may be filled or emptied by the caller until its
// next call on the same cache (the entry array never moves).
template <class Object, class Key, class Id, Id (*IdOf)(const Key&), class Hash = std::hash<Id>>
class PurgableObjectCache {
public:
    using Entry = PurgableCacheEntry<Object, Id>;

    explicit PurgableObjectCache(int32_t capacity)
        : capacity_(capacity > 0 ? capacity : 1), entries_(std::make_unique<Entry[]>(capacity_)),
          newer_(std::make_unique<int32_t[]>(capacity_)), older_(std::make_unique<int32_t[]>(capacity_))
    {
    }
    virtual ~PurgableObjectCache() = default;
    PurgableObjectCache(const PurgableObjectCache&) = delete;
    PurgableObjectCache& operator=(const PurgableObjectCache&) = delete;

    RCPtr<Object>& Lookup(const Key& key, bool invalidate = false)
    {
        NoteLastSlot();
        const Id id = IdOf(key);
        int32_t i;
        if (auto found = index_.find(id); found != index_.end()) {
            i = found->second;
            if (invalidate)
                ResetEntry(i);
        } else if (static_cast<int32_t>(index_.size()) < capacity_) {
            i = static_cast<int32_t>(index_.size());
            Rekey(i, id, /*indexed=*/false);
            Link(i);
        } else {
            i = TakeForNewId();
            Rekey(i, id, /*indexed=*/true);
        }
        Entry& entry = entries_[i];
        if (entry.useCount < std::numeric_limits<uint32_t>::max())
            ++entry.useCount;
        entry.lastUse = ++tick_;
        MoveToNewest(i);
        lastSlot_ = i;
        return entry.object;
    }

    // 0 when the id was cached (its entry is emptied), 1 when it was not.
    int32_t Invalidate(const Key& key)
    {
        NoteLastSlot();
        auto found = index_.find(IdOf(key));
        if (found == index_.end())
            return 1;
        ResetEntry(found->second);
        return 0;
    }

    // Empties every entry whose last lookup came before the previous Purge's
    // mark; the entry whose lookup set the mark survives one more Purge.
    void Purge()
    {
        NoteLastSlot();
        const int32_t used = static_cast<int32_t>(index_.size());
        for (int32_t i = 0; i < used; ++i) {
            if (static_cast<int32_t>(entries_[i].lastUse - purgeMark_) < 0)
                ResetEntry(i);
        }
        purgeMark_ = tick_;
    }

    // The slot of the key's entry without counting a use; null when no entry holds its id.
    const RCPtr<Object>* Find(const Key& key) const
    {
        const auto found = index_.find(IdOf(key));
        return found != index_.end() ? &entries_[found->second].object : nullptr;
    }

    int32_t GetCapacity() const { return capacity_; }
    // Entries holding an id, filled or not.
    int32_t GetCount() const { return static_cast<int32_t>(index_.size()); }
    // Entries holding an object.
    int32_t GetObjectCount() const
    {
        int32_t count = 0;
        for (int32_t i = 0; i < GetCount(); ++i)
            count += entries_[i].IsEmpty() ? 0 : 1;
        return count;
    }
    uint32_t GetTick() const { return tick_; }
    const Entry& GetEntry(int32_t i) const { return entries_[i]; }

private:
    static constexpr int32_t kNone = -1;

    // The caller may have emptied (or filled) the slot handed out last; an
    // empty one becomes a candidate for the next new id.
    void NoteLastSlot()
    {
        if (lastSlot_ != kNone && entries_[lastSlot_].IsEmpty())
            maybeEmpty_.insert(lastSlot_);
        lastSlot_ = kNone;
    }

    void ResetEntry(int32_t i)
    {
        entries_[i].Reset();
        maybeEmpty_.insert(i);
        MoveToOldest(i);
    }

    // The entry a new id takes in a full cache: the first empty entry, else
    // the least recently used. Every occupied entry's last use is distinct
    // (each lookup moves the use clock), so recency alone orders them until
    // the clock wraps; the recency list keeps that order without a scan.
    int32_t TakeForNewId()
    {
        while (!maybeEmpty_.empty()) {
            const int32_t candidate = *maybeEmpty_.begin();
            maybeEmpty_.erase(maybeEmpty_.begin());
            if (entries_[candidate].IsEmpty())
                return candidate;
        }
        return oldest_;
    }

    void Rekey(int32_t i, const Id& id, bool indexed)
    {
        Entry& entry = entries_[i];
        if (indexed)
            index_.erase(entry.id);
        entry.Reset();
        entry.id = id;
        index_.emplace(id, i);
        maybeEmpty_.insert(i);
    }

    // The recency list: a doubly linked list through newer_/older_.
    void Link(int32_t i)
    {
        older_[i] = newest_;
        newer_[i] = kNone;
        if (newest_ != kNone)
            newer_[newest_] = i;
        newest_ = i;
        if (oldest_ == kNone)
            oldest_ = i;
    }
    void Unlink(int32_t i)
    {
        (older_[i] != kNone ? newer_[older_[i]] : oldest_) = newer_[i];
        (newer_[i] != kNone ? older_[newer_[i]] : newest_) = older_[i];
    }
    void MoveToNewest(int32_t i)
    {
        if (newest_ == i)
            return;
        Unlink(i);
        Link(i);
    }
    void MoveToOldest(int32_t i)
    {
        if (oldest_ == i)
            return;
        Unlink(i);
        newer_[i] = oldest_;
        older_[i] = kNone;
        older_[oldest_] = i;
        oldest_ = i;
    }

    int32_t capacity_;
    uint32_t tick_ = 0;
    uint32_t purgeMark_ = 0;
    std::unique_ptr<Entry[]> entries_;
    std::unordered_map<Id, int32_t, Hash> index_;
    std::unique_ptr<int32_t[]> newer_;
    std::unique_ptr<int32_t[]> older_;
    int32_t newest_ = kNone;
    int32_t oldest_ = kNone;
    // Entries that were emptied or may have been: checked, lowest first,
    // when a new id needs an entry.
    std::set<int32_t> maybeEmpty_;
    int32_t lastSlot_ = kNone;
};

} // namespace HY
