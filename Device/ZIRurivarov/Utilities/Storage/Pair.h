// Pairs of values: Pair<A,B> is a plain pair (string tables hand out their
// (ID, text) pairs in an Array of them); LPair is a counted, taggable pair of
// a key and a value whose text is the key's text, so that lists and combo
// boxes can hold it as an item.
#pragma once

#include <utility>

#include "Device/ZIRurivarov/ObjectBase/RefCountedObject.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

template <class A, class B>
struct Pair {
    A first{};
    B second{};

    friend bool operator==(const Pair&, const Pair&) = default;
};

// KeyText makes the pair's text from its key: WideString(const K&).
template <class K, class V, auto KeyText, class Base = LTaggableObject>
class LPair : public Pair<K, V>, public virtual Base {
public:
    LPair() = default;
    LPair(const K& key, const V& value) : Pair<K, V>{key, value} {}

    static RCPtr<LPair> Create(const K& key, const V& value) { return RCPtr<LPair>(new LPair(key, value)); }

    const K& GetKey() const noexcept { return this->first; }
    const V& GetValue() const noexcept { return this->second; }
    V& GetValue() noexcept { return this->second; }
    void SetValue(const V& value) { this->second = value; }

    StringableText ToString() const override { return KeyText(this->first); }

    ConstRCPtr<LRefCountedObject> CreateCopy() const override
    {
        return ConstRCPtr<LRefCountedObject>(new LPair(*this));
    }

protected:
    // A copy is a new, unowned, untagged object with the same key and value.
    LPair(const LPair& other) : LRefCountedObject(), Pair<K, V>(other) {}
};

} // namespace HY
