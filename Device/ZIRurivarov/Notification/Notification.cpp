#include "Device/ZIRurivarov/Notification/Notification.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/RCPtrArray.h"

namespace HY {

namespace {

// Longest text that interning reads; longer texts are cut there.
constexpr size_t kMaxIDLength = 0x7FFFFFFE;

// The registry, an index of it by text, and the pool of parked notifications,
// all guarded by the notification lock. They are never destroyed: an
// identifier must stay readable for static objects destroyed at exit, and a
// notification released during exit must find its pool still there.
struct NotificationState {
    Mutex lock;
    StringArray registry;
    // Every registered text, keyed by its characters inside the registry, so
    // that interning a literal costs one hash of its text, not a walk over
    // every identifier. The registry alone gives the order of first use.
    std::unordered_map<std::u16string_view, NotificationID> index;
    // The identifiers themselves: most callers pass one back, and finding a
    // pointer costs no look at its characters.
    std::unordered_set<NotificationID> identifiers;
    // Grows and shrinks in steps of 64 slots, so that parking and recycling
    // one notification does not reallocate the pool each time.
    RCPtrArray<LNotification, 64, 64> pool;
    bool pooling = false;
};

// More than the UI thread's traffic ever has alive at once (a dispatch in progress, a few
// queued): the pool recycles those, and a notification beyond the bound is simply freed.
constexpr uint32_t kMostParked = 256;

NotificationState& State()
{
    static NotificationState& state = *new NotificationState;
    return state;
}

// The lock exists before main, whichever thread interns first.
[[maybe_unused]] const bool kStateCreated = (State(), true);

size_t BoundedLength(const char16_t* text)
{
    size_t length = 0;
    while (length < kMaxIDLength && text[length] != 0)
        ++length;
    return length;
}

} // namespace

NotificationID LNotification::InternID(const char16_t* text)
{
    if (text == nullptr || text[0] == 0)
        return nullptr;
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    if (state.identifiers.contains(text))
        return text;
    const std::u16string_view key(text, BoundedLength(text));
    if (auto found = state.index.find(key); found != state.index.end())
        return found->second;
    state.registry.Add(WideString(text, static_cast<int32_t>(key.size())));
    const NotificationID id = state.registry.GetAt(state.registry.GetCount() - 1).GetBuffer();
    state.index.emplace(std::u16string_view(id, key.size()), id);
    state.identifiers.insert(id);
    return id;
}

StringArray LNotification::GetIDRegistry()
{
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    return state.registry;
}

WideString LNotification::GetIDText(NotificationID id)
{
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    const int32_t index = id == nullptr ? -1 : state.registry.IndexOfPointer(id);
    return index < 0 ? WideString() : state.registry.GetAt(static_cast<uint32_t>(index));
}

ConstRCPtr<LNotification>& LNotification::CreateNew(ConstRCPtr<LNotification>& out, const char16_t* text,
                                                    const ConstRCPtr<LRefCountedObject>& parameter)
{
    out = nullptr;
    const NotificationID id = InternID(text);
    if (id != nullptr)
        out = ConstRCPtr<LNotification>(new LNotification(id, parameter));
    return out;
}

ConstRCPtr<LNotification>& LNotification::Create(ConstRCPtr<LNotification>& out, const char16_t* text,
                                                 const ConstRCPtr<LRefCountedObject>& parameter)
{
    out = nullptr;
    if (text == nullptr || text[0] == 0)
        return out;
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    if (!state.pooling || state.pool.GetCount() == 0)
        return CreateNew(out, text, parameter);
    RCPtr<LNotification> recycled;
    state.pool.RemoveLast(recycled);
    // Nothing changes a notification while a queue holds it; parked ones
    // never are (see Release), so this only guards the rule.
    if (!recycled->IsPosted()) {
        recycled->id_ = InternID(text);
        recycled->parameter_ = parameter;
    }
    out = std::move(recycled);
    return out;
}

void LNotification::SetPoolingEnabled(bool enabled)
{
    NotificationState& state = State();
    std::vector<RCPtr<LNotification>> parked;
    {
        MutexLock lock(&state.lock);
        state.pooling = enabled;
        while (!enabled && state.pool.GetCount() > 0) {
            RCPtr<LNotification> notification;
            state.pool.RemoveLast(notification);
            parked.push_back(std::move(notification));
        }
    }
    // The parked notifications are destroyed here, outside the lock.
}

bool LNotification::IsPoolingEnabled()
{
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    return state.pooling;
}

uint32_t LNotification::GetPooledCount()
{
    NotificationState& state = State();
    MutexLock lock(&state.lock);
    return state.pool.GetCount();
}

StringableText LNotification::ToString() const
{
    return GetIDText(id_);
}

int32_t LNotification::Release()
{
    // Only the holder of the last reference gets here with a count of 1, and
    // nobody can take a new reference from it meanwhile, so the test is safe;
    // the guard keeps the pool's own reference, which passes through this
    // function again when pooling is switched off, from parking it twice.
    bool idle = false;
    if (GetRefCount() == 1 && releasing_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
        // A notification still marked posted keeps its parameter, and it is
        // not parked: a recycled one must take the identifier it is asked for.
        if (!IsPosted()) {
            parameter_ = nullptr;
            NotificationState& state = State();
            MutexLock lock(&state.lock);
            // Bounded: a notification made new (CreateNew) and parked takes nothing from the
            // pool, so without a bound a program that keeps making them would grow it forever.
            if (state.pooling && state.pool.GetCount() < kMostParked)
                state.pool.Add(RCPtr<LNotification>(this));
        }
        releasing_.store(false, std::memory_order_release);
    }
    return LRefCountedObject::Release();
}

} // namespace HY
