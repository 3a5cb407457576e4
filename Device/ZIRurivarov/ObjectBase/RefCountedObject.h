// Intrusive reference counting, the base of nearly every framework object:
// LRefCountedObject carries the count, the share of it that the object's own
// registries hold, and the unshareable flag; ConstRCPtr and RCPtr are the owning
// pointers, which copy an unshareable object for any further holder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "Device/ZIRurivarov/ObjectBase/TypeName.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Platform/Base/BaseTypes.h"

namespace HY {

class LRefCountedObject;
template <class T, class P = T*>
class ConstRCPtr;
template <class T, class P = T*>
class RCPtr;
template <class C, class O>
class StringT;

// The text an object gives of itself: the framework's wide string, so that
// every string operation applies to it (Device/ZIRurivarov/Utilities/Storage/StringT.h).
using StringableText = StringT<char16_t, char>;

class IStringable {
public:
    virtual StringableText ToString() const = 0;

protected:
    ~IStringable() = default;
};

class IUndoable : public IStringable {
public:
    virtual void Undo() = 0;

protected:
    ~IUndoable() = default;
};

// Objects are created with new, handed at once to a ConstRCPtr or RCPtr, and
// destroyed by the release of their last reference; nobody deletes one.
class LRefCountedObject : public IUndoable {
public:
    LRefCountedObject() noexcept { liveObjects_.fetch_add(1, std::memory_order_relaxed); }

    // How many objects of the class live now, in the whole process: what a test of lifetimes
    // compares before and after opening and closing windows, to find objects that nothing
    // frees (leaks and reference cycles).
    static int64_t GetLiveObjectCount() noexcept { return liveObjects_.load(std::memory_order_relaxed); }

    StringableText ToString() const override;
    void Undo() override;
    virtual bool IsSameObject(const LRefCountedObject* other) const { return other == this; }

    // One locked add; callable from any thread. Returns the new count.
    int32_t AddRef() noexcept { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Gives one reference back; 0 means the object is gone.
    virtual int32_t Release();
    // Called by Release when the caller holds the last reference that is not
    // internal: drop the references the object's own structures hold to it.
    virtual HRESULT ReleaseInternalReferences();
    // A new, shareable object of the same class and contents.
    virtual ConstRCPtr<LRefCountedObject> CreateCopy() const;
    // A notification point for the last outside reference going; nothing in
    // the framework asks for it, so it does nothing and Release never calls it.
    virtual void OnLastExternalReference() {}

    // true: the object may no longer be shared (refused while it is shared);
    // false: it may be shared again.
    void SetUnshareable(bool unshareable);
    bool IsShareable() const noexcept { return shareable_; }

    int32_t GetRefCount() const noexcept { return refCount_.load(std::memory_order_acquire); }
    int32_t GetInternalRefCount() const noexcept { return internalRefCount_.load(std::memory_order_relaxed); }
    // A structure of the object that stores (drops) a reference to the object
    // itself counts it here as well: its registrations, or a worker thread of
    // the object that keeps it alive while it runs. Such a thread counts and
    // uncounts its reference while the owning thread registers, so the count
    // is changed atomically. A holder takes its reference before it counts it
    // and uncounts it before it gives it back, so that the count of outside
    // references never looks lower than it is.
    void AddInternalReference() noexcept { internalRefCount_.fetch_add(1, std::memory_order_acq_rel); }
    void DropInternalReference() noexcept { internalRefCount_.fetch_sub(1, std::memory_order_acq_rel); }

protected:
    // A copy starts unowned and shareable, whatever the original's state.
    LRefCountedObject(const LRefCountedObject&) noexcept : IUndoable()
    {
        liveObjects_.fetch_add(1, std::memory_order_relaxed);
    }
    LRefCountedObject& operator=(const LRefCountedObject&) noexcept { return *this; }
    virtual ~LRefCountedObject() { liveObjects_.fetch_sub(1, std::memory_order_relaxed); }

private:
    static inline std::atomic<int64_t> liveObjects_{0};

    std::atomic<int32_t> refCount_{0};
    std::atomic<int32_t> internalRefCount_{0};
    // Set while one Release drops the internal references, so that their own
    // releases only decrement and a second thread does not run it at once.
    std::atomic<int32_t> releasing_{0};
    bool shareable_ = true;
};

// An owning pointer: one reference per non-null holder. P is T* or, for a
// holder read and written from several threads, std::atomic<T*>. A holder that
// takes an object marked unshareable while someone else holds it replaces its
// reference by a private copy (copy-before-write).
template <class T, class P>
class ConstRCPtr {
    static_assert(std::is_same_v<P, T*> || std::is_same_v<P, std::atomic<T*>>, "P is T* or std::atomic<T*>");
    static constexpr bool kAtomic = !std::is_same_v<P, T*>;

public:
    constexpr ConstRCPtr() noexcept = default;
    constexpr ConstRCPtr(std::nullptr_t) noexcept {}
    explicit ConstRCPtr(T* object) : p_(object) { TakeReference(); }
    ConstRCPtr(const ConstRCPtr& other) : p_(other.Load()) { TakeReference(); }
    template <class U, class Q>
        requires std::is_convertible_v<U*, T*>
    ConstRCPtr(const ConstRCPtr<U, Q>& other) : p_(other.Load())
    {
        TakeReference();
    }
    // Handing a reference over makes no further holder, so nothing is counted
    // or copied.
    ConstRCPtr(ConstRCPtr&& other) noexcept : p_(other.Exchange(nullptr)) {}
    constexpr ~ConstRCPtr()
    {
        if (T* object = Load())
            Counted(object)->Release();
    }

    ConstRCPtr& operator=(const ConstRCPtr& other)
    {
        Assign(other.Load());
        return *this;
    }
    template <class U, class Q>
        requires std::is_convertible_v<U*, T*>
    ConstRCPtr& operator=(const ConstRCPtr<U, Q>& other)
    {
        Assign(other.Load());
        return *this;
    }
    ConstRCPtr& operator=(ConstRCPtr&& other) noexcept
    {
        if (&other != this) {
            T* old = Exchange(other.Exchange(nullptr));
            if (old != nullptr)
                Counted(old)->Release();
        }
        return *this;
    }
    ConstRCPtr& operator=(std::nullptr_t)
    {
        Assign(nullptr);
        return *this;
    }

    const T* Get() const noexcept { return Load(); }
    const T* operator->() const noexcept { return Load(); }
    const T& operator*() const noexcept { return *Load(); }
    constexpr explicit operator bool() const noexcept { return Load() != nullptr; }

    template <class U, class Q>
    bool operator==(const ConstRCPtr<U, Q>& other) const noexcept
    {
        return Load() == other.Load();
    }
    constexpr bool operator==(std::nullptr_t) const noexcept { return Load() == nullptr; }

    // Replaces a shared object by a private copy; nothing happens when this
    // holder is the only one. Reached from the add-reference step for objects
    // marked unshareable.
    void Unshare();

protected:
    constexpr T* Load() const noexcept
    {
        if constexpr (kAtomic)
            return p_.load();
        else
            return p_;
    }
    void Store(T* object) noexcept
    {
        if constexpr (kAtomic)
            p_.store(object);
        else
            p_ = object;
    }
    T* Exchange(T* object) noexcept
    {
        if constexpr (kAtomic)
            return p_.exchange(object);
        else
            return std::exchange(p_, object);
    }

    // Store, add-reference step, then release of the previous object: the new
    // reference is taken first, so an object that lives only through the old
    // one survives.
    void Assign(T* object)
    {
        T* old = Load();
        if (object == old)
            return;
        Store(object);
        if (object != nullptr) {
            LRefCountedObject* counted = Counted(object);
            counted->AddRef();
            if (!counted->IsShareable()) [[unlikely]] {
                UnshareThenRelease(old);
                return;
            }
        }
        if (old != nullptr)
            Counted(old)->Release();
    }

private:
    template <class, class>
    friend class ConstRCPtr;

    static LRefCountedObject* Counted(T* object) noexcept { return static_cast<LRefCountedObject*>(object); }

    // The add-reference step of the constructors.
    void TakeReference()
    {
        if (T* object = Load()) {
            LRefCountedObject* counted = Counted(object);
            counted->AddRef();
            if (!counted->IsShareable()) [[unlikely]]
                UnshareOnConstruction();
        }
    }

    // A constructor that throws leaves no holder behind to give its reference
    // back, so the reference is given back here before the error goes on.
    void UnshareOnConstruction()
    {
        try {
            Unshare();
        } catch (...) {
            if (T* object = Exchange(nullptr))
                Counted(object)->Release();
            throw;
        }
    }

    // The previous object is released even when the copy fails: the holder no
    // longer points to it, so nobody else would.
    void UnshareThenRelease(T* old)
    {
        try {
            Unshare();
        } catch (...) {
            if (old != nullptr)
                Counted(old)->Release();
            throw;
        }
        if (old != nullptr)
            Counted(old)->Release();
    }

    P p_{nullptr};
};

// The same holder, handing out a modifiable object.
template <class T, class P>
class RCPtr : public ConstRCPtr<T, P> {
    using Base = ConstRCPtr<T, P>;

public:
    constexpr RCPtr() noexcept = default;
    constexpr RCPtr(std::nullptr_t) noexcept {}
    explicit RCPtr(T* object) : Base(object) {}
    RCPtr(const RCPtr& other) : Base(other) {}
    template <class U, class Q>
        requires std::is_convertible_v<U*, T*>
    RCPtr(const RCPtr<U, Q>& other) : Base(other)
    {
    }
    RCPtr(RCPtr&& other) noexcept : Base(std::move(other)) {}

    RCPtr& operator=(const RCPtr& other)
    {
        Base::operator=(other);
        return *this;
    }
    template <class U, class Q>
        requires std::is_convertible_v<U*, T*>
    RCPtr& operator=(const RCPtr<U, Q>& other)
    {
        Base::operator=(other);
        return *this;
    }
    RCPtr& operator=(RCPtr&& other) noexcept
    {
        Base::operator=(std::move(other));
        return *this;
    }
    RCPtr& operator=(std::nullptr_t)
    {
        Base::operator=(nullptr);
        return *this;
    }

    T* Get() const noexcept { return this->Load(); }
    T* operator->() const noexcept { return this->Load(); }
    T& operator*() const noexcept { return *this->Load(); }
};

template <class T, class P>
void ConstRCPtr<T, P>::Unshare()
{
    T* object = Load();
    if (object == nullptr || Counted(object)->GetRefCount() <= 1)
        return;
    {
        ConstRCPtr<LRefCountedObject> copy = Counted(object)->CreateCopy();
        ConstRCPtr<T> typed(dynamic_cast<T*>(copy.Load()));
        Assign(typed.Load());
    }
    if (Load() == nullptr)
        ThrowError<std::logic_error>({TypeName<T>()});
}

// A reference-counted object that carries one optional tag object.
class LTaggableObject : public virtual LRefCountedObject {
public:
    const ConstRCPtr<LRefCountedObject>& GetTag() const noexcept { return tag_; }
    void SetTag(const ConstRCPtr<LRefCountedObject>& tag) { tag_ = tag; }

private:
    ConstRCPtr<LRefCountedObject> tag_;
};

} // namespace HY
