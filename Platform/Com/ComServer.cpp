/*
 * Creates COM objects from a class table and keeps the process-wide counts that decide whether the
 * server may be unloaded. GetClassObject finds the entry for a class identifier and hands out a
 * ClassFactory bound to it; CreateInstance then calls that entry's create function and queries the
 * new object for the requested interface. Constructing and destroying a ComObject moves one
 * counter, LockServer and ServerPin move the other, and CanUnloadNow reads both.
 */
#include "Platform/Com/ComServer.h"

#include <new>

namespace Platform::Com {
namespace {

std::atomic<int32_t> liveObjects{0};
std::atomic<int32_t> serverLocks{0};

// A factory for one class-table entry. Factories keep a plain reference count
// and do not count as live objects: a host may keep one without pinning the
// server, as COM's own factories allow.
class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(const ClassTableEntry& entry) : entry_(entry) {}

    HRESULT QueryInterface(const IID& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG Release() override
    {
        const int32_t count = --references_;
        if (count == 0)
            delete this;
        return static_cast<ULONG>(count < 0 ? 0 : count);
    }

    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        // An aggregated object hands out only its inner IUnknown.
        if (outer != nullptr && iid != IID_IUnknown)
            return E_NOINTERFACE;
        HRESULT result = S_OK;
        ComObject* created = entry_.create(outer, &result);
        if (created == nullptr)
            return E_OUTOFMEMORY;
        // The factory has taken no reference yet, so the object is deleted directly; a release
        // from 0 would go to -1 and destroy nothing.
        if (FAILED(result)) {
            delete created;
            return result;
        }
        // Raises a fresh count from 0 to 1 so the object outlives its own query. A successful
        // query makes it 2, and the release below leaves the caller's 1.
        created->NonDelegatingAddRef();
        result = created->NonDelegatingQueryInterface(iid, object);
        // Drops the creation reference: a failed query destroys the object.
        created->NonDelegatingRelease();
        return result;
    }

    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            ++serverLocks;
        else
            --serverLocks;
        return S_OK;
    }

private:
    ~ClassFactory() = default;

    // Refers into the class table, which must therefore outlive the factory.
    const ClassTableEntry& entry_;
    std::atomic<int32_t> references_{0};
};

} // namespace

// The outer pointer is stored without an AddRef, so holding it does not keep the outer object
// alive.
ComObject::ComObject(IUnknown* outer) : owner_(outer != nullptr ? outer : &inner_)
{
    ++liveObjects;
}

ComObject::~ComObject()
{
    --liveObjects;
}

HRESULT ComObject::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown) {
        *object = InnerUnknown();
        NonDelegatingAddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG ComObject::NonDelegatingAddRef()
{
    const int32_t count = ++references_;
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

ULONG ComObject::NonDelegatingRelease()
{
    const int32_t count = --references_;
    if (count == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(count < 1 ? 1 : count);
}

bool ComObject::TryNonDelegatingAddRef() noexcept
{
    // A failed exchange reloads count, so the test runs again on the fresh number and a count that
    // has meanwhile fallen to 0 is not raised.
    for (int32_t count = references_.load(); count > 0;) {
        if (references_.compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

bool ComObject::NonDelegatingReleaseUnlessLast() noexcept
{
    // A count of 2 becomes 1 and answers true; a count of 1 is left alone, so this call never
    // destroys the object.
    for (int32_t count = references_.load(); count > 1;) {
        if (references_.compare_exchange_weak(count, count - 1))
            return true;
    }
    return false;
}

ServerPin::ServerPin() noexcept
{
    ++serverLocks;
}

ServerPin::~ServerPin()
{
    --serverLocks;
}

int32_t LiveObjectCount() noexcept
{
    return liveObjects.load();
}

int32_t ServerLockCount() noexcept
{
    return serverLocks.load();
}

HRESULT GetClassObject(std::span<const ClassTableEntry> table, const CLSID& clsid, const IID& iid, void** object)
{
    // Tested before the table is searched, so an unsupported interface gives E_NOINTERFACE even
    // for an unknown class.
    if (iid != IID_IUnknown && iid != IID_IClassFactory)
        return E_NOINTERFACE;
    for (const ClassTableEntry& entry : table) {
        if (*entry.clsid != clsid)
            continue;
        auto* factory = new (std::nothrow) ClassFactory(entry);
        if (factory == nullptr)
            return E_OUTOFMEMORY;
        // Takes the caller's reference first, so the Release on the null path below brings the
        // count from 1 to 0 and frees the factory.
        factory->AddRef();
        if (object == nullptr) {
            factory->Release();
            return E_POINTER;
        }
        *object = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow()
{
    return serverLocks.load() > 0 || liveObjects.load() != 0 ? S_FALSE : S_OK;
}

} // namespace Platform::Com
