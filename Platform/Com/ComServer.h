// The plumbing of an in-process COM server: a base for objects that may be
// aggregated (a non-delegating IUnknown beside the controlling one), a class
// factory that serves one entry of the server's class table, and the two
// server exports' logic over that table. The server counts its live objects
// and the locks hosts hold, which together decide whether it may be unloaded.
#pragma once

#include <atomic>
#include <span>

#include "Platform/Com/Com.h"

namespace Platform::Com {

// The IUnknown that never delegates to an outer object: what an aggregating
// object holds, and what a factory queries for the requested interface.
struct INonDelegatingUnknown {
    virtual HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Base of every creatable object. It counts as a live object of the server
// from the start of its construction to the end of its destruction, so a
// derived destructor (the driver's shutdown) runs while the server is still
// marked busy.
class ComObject : public INonDelegatingUnknown {
public:
    explicit ComObject(IUnknown* outer);
    virtual ~ComObject();
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    // The controlling object: the outer one when aggregated, else our own
    // non-delegating IUnknown. Interfaces forward their IUnknown calls here.
    IUnknown* Owner() const noexcept { return owner_; }
    // This object's non-delegating IUnknown as a plain IUnknown pointer.
    IUnknown* InnerUnknown() noexcept { return &inner_; }

    // Answers IUnknown with the non-delegating IUnknown; derived classes add
    // their interfaces and call this for the rest.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    // Destroys the object when the count reaches 0 and answers 0.
    ULONG NonDelegatingRelease() override;
    // For the object's own threads, which must keep it alive across a call
    // that may drop the last outside reference. A reference only while
    // others hold one: false when the count is 0 (the object is being
    // destroyed, or has not been handed out yet), and then nothing is taken.
    bool TryNonDelegatingAddRef() noexcept;
    // Drops a reference unless it is the last one: false, and nothing
    // changed, when the caller holds the last reference.
    bool NonDelegatingReleaseUnlessLast() noexcept;

private:
    // The non-delegating IUnknown in the shape of IUnknown.
    class Inner final : public IUnknown {
    public:
        explicit Inner(ComObject& object) : object_(object) {}
        HRESULT QueryInterface(const IID& iid, void** object) override
        {
            return object_.NonDelegatingQueryInterface(iid, object);
        }
        ULONG AddRef() override { return object_.NonDelegatingAddRef(); }
        ULONG Release() override { return object_.NonDelegatingRelease(); }

    private:
        ComObject& object_;
    };

    Inner inner_{*this};
    IUnknown* owner_;
    std::atomic<int32_t> references_{0};
};

// One creatable class: its name, identifier, the function that makes an
// object (may leave a failure in *result) and an optional initialisation
// function run when the server is loaded and unloaded.
struct ClassTableEntry {
    const char16_t* name;
    const CLSID* clsid;
    ComObject* (*create)(IUnknown* outer, HRESULT* result);
    void (*initialize)(bool loading, const CLSID* clsid);
};

// Keeps the server loaded while it lives, as a host's lock does. A thread of
// the server that may drop an object's last reference holds one for its
// whole run: the object's end must not let the server be unloaded while the
// thread still runs the server's code.
class ServerPin {
public:
    ServerPin() noexcept;
    ~ServerPin();
    ServerPin(const ServerPin&) = delete;
    ServerPin& operator=(const ServerPin&) = delete;
};

// The server's process-wide counters.
int32_t LiveObjectCount() noexcept;
// The locks hosts hold, and the pins of the server's own threads.
int32_t ServerLockCount() noexcept;

// The logic of the exports over a class table.
HRESULT GetClassObject(std::span<const ClassTableEntry> table, const CLSID& clsid, const IID& iid, void** object);
HRESULT CanUnloadNow();

} // namespace Platform::Com
