// The GL objects a renderer keeps per identity (display lists per polyline,
// textures per image, glyph atlases per font): at most `capacity` entries,
// the least recently used giving way, and a purge that drops what was not
// used since the previous purge. Entries may keep their key object alive.
#pragma once

#include <cstddef>
#include <list>
#include <unordered_map>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"

namespace HY {

template <class T>
class LGLObjectCache {
public:
    explicit LGLObjectCache(size_t capacity) : capacity_(capacity) {}

    // The slot of `key`, created empty (evicting the least recently used
    // entry when full) when absent; `invalidate` empties a present slot.
    RCPtr<T>& Lookup(const void* key, bool invalidate, const ConstRCPtr<LRefCountedObject>& keepAlive = {})
    {
        auto found = index_.find(key);
        if (found != index_.end()) {
            entries_.splice(entries_.begin(), entries_, found->second);
            Entry& entry = *found->second;
            entry.used = true;
            if (invalidate)
                entry.object = nullptr;
            return entry.object;
        }
        if (capacity_ != 0 && entries_.size() >= capacity_) {
            index_.erase(entries_.back().key);
            entries_.pop_back();
        }
        entries_.push_front(Entry{key, keepAlive, RCPtr<T>(), true});
        index_[key] = entries_.begin();
        return entries_.front().object;
    }
    void Invalidate(const void* key)
    {
        auto found = index_.find(key);
        if (found == index_.end())
            return;
        entries_.erase(found->second);
        index_.erase(found);
    }
    void Purge()
    {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (!it->used) {
                index_.erase(it->key);
                it = entries_.erase(it);
            } else {
                it->used = false;
                ++it;
            }
        }
    }
    void Clear()
    {
        index_.clear();
        entries_.clear();
    }
    size_t GetCount() const { return entries_.size(); }
    bool Contains(const void* key) const { return index_.count(key) != 0; }

private:
    struct Entry {
        const void* key;
        ConstRCPtr<LRefCountedObject> keepAlive;
        RCPtr<T> object;
        bool used;
    };
    size_t capacity_;
    std::list<Entry> entries_;
    std::unordered_map<const void*, typename std::list<Entry>::iterator> index_;
};

} // namespace HY
