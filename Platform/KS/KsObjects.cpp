/*
 * Keeps the tree of devices, filter factories, filters and pins, and turns open, close, format,
 * property and event requests into calls of the driver's callbacks. An open is counted on the
 * factory and the device before the filter exists; a close takes the pins down first, then tells
 * the driver, deletes the filter and counts it out, which may free the factory and notify the
 * host. Each public structure points to a private state holding its links, mutex, bag and events.
 * One tree lock guards links and counts, while a filter's control mutex serializes its pin, format
 * and property work.
 */
#include "Platform/KS/KsObjects.h"
#include "Platform/KS/KsStreaming.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "Platform/KS/DeviceInterfaces.h"
#include "Platform/KS/KsHost.h"
#include "Platform/KS/KsIrp.h"
#include "Platform/KS/KsPendingRequests.h"
#include "Platform/Kernel/BugCheck.h"
#include "Platform/Kernel/UserRequests.h"

namespace Platform::Ks {

// An item whose routine is null is pool memory and goes to ExFreePool. The lock covers the list
// only and is let go before a free routine runs, so such a routine may use the same bag.
struct ObjectBagImpl {
    std::mutex Lock;
    std::vector<std::pair<PVOID, PFNKSFREE>> Items;
};

// The driver is handed the address of Public, and DisableEvent finds the entry again by that
// address. The extra bytes an event item asks for follow this structure in the same allocation.
struct EventEntry {
    KSEVENT_ENTRY Public;
};

// The private state of every object. The tree (parents and children) is
// guarded by one process-wide lock so that walks from any thread see a
// consistent tree; callers still hold the device or control mutex as the
// kernel-streaming rules ask.
struct ObjectState {
    ObjectHeader* Self = nullptr;
    // Null for a device, which is how KsGetDevice knows that it has reached the root.
    ObjectHeader* Parent = nullptr;
    // Kept in creation order and not owning: DeleteObject takes a child out of its parent's list,
    // so an object may be deleted only after its children.
    std::vector<ObjectHeader*> Children;
    ObjectBagImpl Bag;
    KMUTEX Mutex; // device mutex of a device, control mutex of a factory or filter
    // KsGenerateEvents holds this lock while it signals, so an entry cannot be freed under it. The
    // mutex is not recursive: a generate callback must not enable or disable events on the same
    // object.
    std::mutex EventLock;
    std::vector<EventEntry*> Events;
    // Factories.
    std::vector<std::u16string> Links;
    // Borrows the characters of the first string in Links, so Links must not change once this is
    // set.
    UNICODE_STRING FirstLink{};
    // While true the factory accepts opens and stays alive with no filter open; once false, it
    // goes with its last filter.
    bool CreateItemPresent = false;
    ULONG CreateItemFlags = 0;
    ULONG OpenFilters = 0;
    // Filters and pins: the request of their close, made with them, so that a close never
    // depends on memory it may not find then (their driver's close takes them out of its lists).
    PIRP CloseIrp = nullptr;
    // Filters.
    std::function<void()> Closer;
    // Devices.
    ULONG DeviceOpenFilters = 0;
    // Run by FilterGone when the count above falls to zero, which a refused open can cause as well
    // as a close.
    std::function<void()> LastFilterClosed;
};

namespace {

using Platform::Kernel::CallDriver;
constexpr char kRequest[] = "a program's request to the kernel driver";

// Recursive because CloseOpenFilters holds it while calling KsGetFirstChild and KsGetNextSibling,
// which take it again; a plain mutex would deadlock there.
std::recursive_mutex& TreeLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// The cast is unchecked, so the pointer must be to an object made by NewObject and not yet
// deleted.
ObjectHeader* Header(PVOID object) { return static_cast<ObjectHeader*>(object); }
ObjectState& State(PVOID object) { return *Header(object)->State; }

// Links a new object under its parent, giving it its state and bag. Memory that runs out
// (std::bad_alloc) leaves nothing made and nothing linked.
template <class T>
T* NewObject(ObjectHeader* parent)
{
    auto object = std::make_unique<T>();
    auto state = std::make_unique<ObjectState>();
    object->State = state.get();
    state->Self = object.get();
    state->Parent = parent;
    object->Bag = &state->Bag;
    KeInitializeMutex(&state->Mutex, 0);
    if (parent != nullptr) {
        std::lock_guard lock(TreeLock());
        parent->State->Children.push_back(object.get());
    }
    // Ownership is given up only after the last step that can throw; released earlier, a failed
    // push_back would leak both allocations.
    state.release();
    return object.release();
}

// A filter or a pin under its parent, with the request its close will send made ahead: null
// when there is no memory for one or the other, with nothing made.
template <class T>
T* NewClosableObject(ObjectHeader* parent)
{
    // The IRP comes first because it is simple to give back: NewObject undoes itself when it
    // throws, which leaves the catch below with only the IRP to free.
    PIRP close = IoAllocateIrp(1, FALSE);
    if (close == nullptr)
        return nullptr;
    try {
        T* object = NewObject<T>(parent);
        // From here the IRP belongs to the object: SendClose takes it out, or DeleteObject frees
        // it when no close was sent.
        object->State->CloseIrp = close;
        return object;
    } catch (const std::bad_alloc&) {
        IoFreeIrp(close);
        return nullptr;
    }
}

// Sends the object's close to its driver's dispatch with the request made with the object.
template <class T>
void SendClose(T* object, NTSTATUS (*close)(T*, PIRP))
{
    // Without a close routine the IRP stays in the state and is freed with the object.
    if (close == nullptr)
        return;
    // The exchange leaves null in the state, so the IRP that LayerIrp frees at the end of this
    // function is not freed again by DeleteObject.
    LayerIrp request(IRP_MJ_CLOSE, object, std::exchange(object->State->CloseIrp, nullptr));
    CallDriver(kRequest, [&] { close(object, request.Get()); });
}

void FreeBag(ObjectBagImpl& bag)
{
    // Items go last added first: a later item may refer to an earlier one.
    for (;;) {
        std::pair<PVOID, PFNKSFREE> item;
        {
            // One item is taken per turn and freed after the lock is released. An item that a free
            // routine adds meanwhile is picked up by a later turn, and the loop ends only when the
            // bag is found empty.
            std::lock_guard lock(bag.Lock);
            if (bag.Items.empty())
                return;
            item = bag.Items.back();
            bag.Items.pop_back();
        }
        if (item.second != nullptr)
            item.second(item.first);
        else
            ExFreePool(item.first);
    }
}

// Frees the events that were never disabled. An entry pointer handed out by EnableEvent is invalid
// afterwards.
void FreeEvents(ObjectState& state)
{
    std::lock_guard lock(state.EventLock);
    for (EventEntry* entry : state.Events)
        ExFreePoolWithTag(entry, PoolTag("KsEv"));
    state.Events.clear();
}

// Unlinks an object from its parent and frees its state. Its children are gone already.
template <class T>
void DeleteObject(T* object)
{
    ObjectState* state = object->State;
    FreeEvents(*state);
    // The bag is emptied while the object is still linked, so a free routine can still reach the
    // object's parent and device.
    FreeBag(state->Bag);
    IoFreeIrp(state->CloseIrp);
    if (state->Parent != nullptr) {
        std::lock_guard lock(TreeLock());
        auto& siblings = state->Parent->State->Children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), object), siblings.end());
    }
    delete state;
    delete object;
}

// A pin is mapped to its filter, so requests to a filter and to all its pins run one at a time
// under the same mutex. The parent is read without the tree lock because it is set once, in
// NewObject, and never changed.
PKMUTEX ControlMutex(PVOID object)
{
    ObjectHeader* header = Header(object);
    if (header->Type == ObjectType::Pin)
        header = State(object).Parent;
    return &header->State->Mutex;
}

// Waits without a timeout. A kernel mutex may be taken again by the thread that owns it and counts
// each time, so every acquire needs its own release.
void AcquireMutex(PKMUTEX mutex) { KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr); }

// Devices and factories give null. The callers treat that as a table without sets, so a request to
// such an object ends in STATUS_NOT_FOUND.
const KSAUTOMATION_TABLE* AutomationTable(PVOID object)
{
    switch (Header(object)->Type) {
    case ObjectType::Filter:
        return static_cast<PKSFILTER>(object)->Descriptor->AutomationTable;
    case ObjectType::Pin:
        return static_cast<PKSPIN>(object)->Descriptor->AutomationTable;
    default:
        return nullptr;
    }
}

// Every live factory, so that a symbolic link leads to its factory.
std::vector<PKSFILTERFACTORY>& Factories()
{
    // The vector has no lock of its own: hold TreeLock for every access.
    static std::vector<PKSFILTERFACTORY> factories;
    return factories;
}

PKSFILTERFACTORY FindFactoryByLink(std::u16string_view link)
{
    // Folds only A to Z, so "USB#1" and "usb#1" name the same link while accented letters must
    // match exactly.
    auto lower = [](std::u16string_view text) {
        std::u16string out(text);
        for (char16_t& c : out)
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
        return out;
    };
    const std::u16string wanted = lower(link);
    std::lock_guard lock(TreeLock());
    for (PKSFILTERFACTORY factory : Factories())
        for (const std::u16string& own : factory->State->Links)
            if (lower(own) == wanted)
                return factory;
    return nullptr;
}

// The order matters: the factory leaves the list first, so no link lookup finds it while it is
// taken down, then its interfaces are disabled while the link strings still exist, and
// DeleteObject frees the strings last. No filter may be open on it any more.
void FreeFactory(PKSFILTERFACTORY factory)
{
    {
        std::lock_guard lock(TreeLock());
        std::erase(Factories(), factory);
    }
    ObjectState& state = *factory->State;
    for (const std::u16string& link : state.Links) {
        // UNICODE_STRING counts bytes, not characters: a link of 40 characters gives 80 for both
        // lengths.
        UNICODE_STRING name{static_cast<USHORT>(link.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(link.size() * sizeof(WCHAR)), const_cast<PWSTR>(link.data())};
        IoSetDeviceInterfaceState(&name, FALSE);
    }
    DeleteObject(factory);
}

// Counts a filter of the factory out: a factory whose create item is gone
// goes with its last filter, and the device's last filter tells the host.
void FilterGone(PKSFILTERFACTORY factory, PKSDEVICE device)
{
    std::function<void()> lastClosed;
    bool freeFactory = false;
    {
        // Both decisions are made in one step under the lock and carried out after it. With two
        // filters open and the create item gone, the first close leaves a count of 1 and the
        // second reaches 0 and frees the factory.
        std::lock_guard lock(TreeLock());
        --factory->State->OpenFilters;
        freeFactory = !factory->State->CreateItemPresent && factory->State->OpenFilters == 0;
        if (--device->State->DeviceOpenFilters == 0)
            lastClosed = device->State->LastFilterClosed;
    }
    if (freeFactory) {
        // Taken only after the tree lock is released: KsCreateFilterFactory takes the device mutex
        // first and the tree lock inside it, and the opposite order here could deadlock.
        KsAcquireDevice(device);
        FreeFactory(factory);
        KsReleaseDevice(device);
    }
    // Runs last and from a local copy, because the callback may lead to the device being freed,
    // and with it the stored function. Nothing after this call may touch the device or the
    // factory.
    if (lastClosed)
        lastClosed();
}

// The bytes of a caller's format after its size checks: at least a header,
// FormatSize within what was handed over.
bool CheckedFormat(const void* format, ULONG formatSize, KSDATAFORMAT& header)
{
    if (format == nullptr || formatSize < sizeof(KSDATAFORMAT))
        return false;
    // Copied rather than cast, since the caller's bytes need not be aligned for the structure.
    std::memcpy(&header, format, sizeof header);
    // A FormatSize of 88 passes in a 96-byte buffer and fails in an 80-byte one. Bytes beyond
    // FormatSize are ignored, as callers go on with FormatSize and not with the buffer's size.
    return header.FormatSize >= sizeof(KSDATAFORMAT) && header.FormatSize <= formatSize;
}

// The first range whose three GUIDs are all equal wins; there are no wildcards. Whatever follows
// the range header, such as channel counts, is not compared here: the driver's SetDataFormat gets
// the matched range and decides on that.
const KSDATARANGE* MatchRange(const KSPIN_DESCRIPTOR_EX& pin, const KSDATAFORMAT& format)
{
    for (ULONG i = 0; i < pin.PinDescriptor.DataRangesCount; ++i) {
        const KSDATARANGE* range = pin.PinDescriptor.DataRanges[i];
        if (range->MajorFormat == format.MajorFormat && range->SubFormat == format.SubFormat &&
            range->Specifier == format.Specifier)
            return range;
    }
    return nullptr;
}

// The size must already have passed CheckedFormat. The caller owns the copy and frees it with the
// same tag; null means that the pool had no memory.
PKSDATAFORMAT CopyFormat(const void* format, ULONG size)
{
    auto* copy = static_cast<PKSDATAFORMAT>(ExAllocatePoolWithTag(NonPagedPoolNx, size, PoolTag("KsFm")));
    if (copy != nullptr)
        std::memcpy(copy, format, size);
    return copy;
}

} // namespace

// Layer-internal operations for the driver host.

PKSDEVICE NewDevice()
{
    // A null parent makes the device the root of its tree. Lack of memory surfaces as
    // std::bad_alloc here, not as a null result.
    return NewObject<KSDEVICE>(nullptr);
}

void SetLastFilterClosedCallback(PKSDEVICE device, std::function<void()> callback)
{
    // FilterGone reads this when the count reaches zero, so a callback set after that moment is
    // not called for it.
    device->State->LastFilterClosed = std::move(callback);
}

void CloseOpenFilters(PKSDEVICE device)
{
    for (PVOID factory = KsGetFirstChild(device); factory != nullptr;) {
        // Fetched before any filter closes, because a freed factory can no longer be asked for its
        // sibling.
        PVOID next = KsGetNextSibling(factory);
        // Listed first: the last close may free the factory itself. A
        // filter's closer is copied with it under the tree lock, because the
        // filter (and the closer it keeps) is freed by the close.
        std::vector<std::pair<PKSFILTER, std::function<void()>>> open;
        {
            std::lock_guard lock(TreeLock());
            for (PVOID filter = KsGetFirstChild(factory); filter != nullptr; filter = KsGetNextSibling(filter))
                open.emplace_back(static_cast<PKSFILTER>(filter), State(filter).Closer);
        }
        for (auto& [filter, closer] : open) {
            // The closer runs in place of CloseFilter, so it has to bring about the filter's close
            // itself.
            if (closer)
                closer();
            else
                CloseFilter(filter);
        }
        factory = next;
    }
}

void DeleteDevice(PKSDEVICE device)
{
    // Filters still open when the device goes are closed as their handles
    // would be; then the factories and the device's own bag go.
    CloseOpenFilters(device);
    // Factories whose create item is still present survive the closing above and are freed here.
    // FreeFactory unlinks the one it is given, so asking for the first child again moves the loop
    // on until none is left.
    while (PVOID factory = KsGetFirstChild(device))
        FreeFactory(static_cast<PKSFILTERFACTORY>(factory));
    DeleteObject(device);
}

ULONG OpenFilterCount(PKSDEVICE device)
{
    // Opens still in progress are included, since OpenFilter counts before the driver's create
    // runs.
    std::lock_guard lock(TreeLock());
    return device->State->DeviceOpenFilters;
}

NTSTATUS OpenFilter(PKSFILTERFACTORY factory, PKSFILTER* filter)
{
    *filter = nullptr;
    PKSDEVICE device = KsGetDevice(factory);
    {
        std::lock_guard lock(TreeLock());
        if (!factory->State->CreateItemPresent)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Counted at once so that the factory cannot be freed under the create.
        ++factory->State->OpenFilters;
        ++device->State->DeviceOpenFilters;
    }
    PKSFILTER object = NewClosableObject<KSFILTER>(factory);
    if (object == nullptr) {
        // Takes back the counts made above. This may be what frees the factory, if its create item
        // went away meanwhile.
        FilterGone(factory, device);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Set before the driver's create runs, because that callback is found through the descriptor
    // and property lookups on the filter read it.
    object->Descriptor = factory->FilterDescriptor;
    NTSTATUS status = STATUS_SUCCESS;
    if (object->Descriptor->Dispatch != nullptr && object->Descriptor->Dispatch->Create != nullptr) {
        LayerIrp request(IRP_MJ_CREATE, object);
        status = request.Get() == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                          : CallDriver(kRequest, [&] { return object->Descriptor->Dispatch->Create(object, request.Get()); });
    }
    if (!NT_SUCCESS(status)) {
        // The driver gets no close for a create it refused; the close IRP made ahead is simply
        // freed. The filter must go before FilterGone, which may free the factory that
        // DeleteObject still has to unlink it from.
        DeleteObject(object);
        FilterGone(factory, device);
        return status;
    }
    *filter = object;
    return STATUS_SUCCESS;
}

NTSTATUS OpenFilter(std::u16string_view symbolicLink, PKSFILTER* filter)
{
    *filter = nullptr;
    // A known link is not enough: a factory stays listed while
    // KsFilterFactorySetDeviceClassesState has its interfaces switched off.
    if (!IsDeviceInterfaceEnabled(symbolicLink))
        return STATUS_OBJECT_NAME_NOT_FOUND;
    PKSFILTERFACTORY found = FindFactoryByLink(symbolicLink);
    if (found == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    return OpenFilter(found, filter);
}

void SetFilterCloser(PKSFILTER filter, std::function<void()> closer)
{
    // CloseOpenFilters copies the closer under this lock, so it sees either the old closer or the
    // new one, never half of each.
    std::lock_guard lock(TreeLock());
    State(filter).Closer = std::move(closer);
}

void CloseFilter(PKSFILTER filter)
{
    // ClosePin unlinks the pin it closes, so the first child is a different pin each time until
    // none remains.
    while (PVOID pin = KsGetFirstChild(filter))
        ClosePin(static_cast<PKSPIN>(pin));
    // The driver hears of every close, whatever memory is left: it takes the filter out of
    // its lists before the filter is freed.
    if (filter->Descriptor->Dispatch != nullptr)
        SendClose(filter, filter->Descriptor->Dispatch->Close);
    // The factory and the device are reached through the filter, so both are looked up before it
    // is deleted.
    auto* factory = static_cast<PKSFILTERFACTORY>(KsGetParent(filter));
    PKSDEVICE device = KsGetDevice(factory);
    DeleteObject(filter);
    FilterGone(factory, device);
}

NTSTATUS CreatePin(PKSFILTER filter, ULONG pinId, const void* format, ULONG formatSize, PKSPIN* pin)
{
    *pin = nullptr;
    KSDATAFORMAT header;
    if (!CheckedFormat(format, formatSize, header))
        return STATUS_INVALID_BUFFER_SIZE;
    if (pinId >= filter->Descriptor->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR_EX& descriptor = filter->Descriptor->PinDescriptors[pinId];
    const KSDATARANGE* range = MatchRange(descriptor, header);
    if (range == nullptr)
        return STATUS_NO_MATCH;

    // Held to the end so that counting the instances and linking the new pin are one step.
    // Otherwise two creates of a pin that allows one instance could both count 0 and both succeed.
    KsAcquireControl(filter);
    ULONG instances = 0;
    {
        std::lock_guard lock(TreeLock());
        // A filter's children are all pins, which makes the cast valid. With one pin of this id
        // open and InstancesPossible 1, the count is 1 and the request is refused below.
        for (ObjectHeader* child : filter->State->Children)
            instances += static_cast<PKSPIN>(child)->Id == pinId ? 1 : 0;
    }
    if (instances >= descriptor.InstancesPossible) {
        KsReleaseControl(filter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PKSDATAFORMAT copy = CopyFormat(format, header.FormatSize);
    if (copy == nullptr) {
        KsReleaseControl(filter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // What the pin needs is made before its driver hears of it: memory that runs out refuses
    // the pin with nothing made, and the filter's control mutex let go.
    PKSPIN object = NewClosableObject<KSPIN>(filter);
    if (object != nullptr) {
        try {
            AttachPinStreaming(object);
        } catch (const std::bad_alloc&) {
            // DeleteObject also frees the close IRP, and unlinks the pin so that it no longer
            // counts as an instance.
            DeleteObject(object);
            object = nullptr;
        }
    }
    if (object == nullptr) {
        ExFreePoolWithTag(copy, PoolTag("KsFm"));
        KsReleaseControl(filter);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The pin is filled in before the first driver call, since SetDataFormat and Create are both
    // handed this object.
    object->Descriptor = &descriptor;
    object->Id = pinId;
    object->Communication = descriptor.PinDescriptor.Communication;
    object->DataFlow = descriptor.PinDescriptor.DataFlow;
    object->ConnectionFormat = copy;
    NTSTATUS status = STATUS_SUCCESS;
    // Runs before Create, and the null old format marks it as the pin's first one;
    // SetPinDataFormat passes the format being replaced.
    if (descriptor.Dispatch != nullptr && descriptor.Dispatch->SetDataFormat != nullptr)
        status = CallDriver(kRequest,
                            [&] { return descriptor.Dispatch->SetDataFormat(object, nullptr, nullptr, range, nullptr); });
    if (NT_SUCCESS(status) && descriptor.Dispatch != nullptr && descriptor.Dispatch->Create != nullptr) {
        LayerIrp request(IRP_MJ_CREATE, object);
        status = request.Get() == nullptr
                     ? STATUS_INSUFFICIENT_RESOURCES
                     : CallDriver(kRequest, [&] { return descriptor.Dispatch->Create(object, request.Get()); });
    }
    if (!NT_SUCCESS(status)) {
        // A refused pin gets no driver close. Its streaming goes first, then the pin, and last the
        // format that ConnectionFormat pointed to.
        FreePinStreaming(object);
        DeleteObject(object);
        ExFreePoolWithTag(copy, PoolTag("KsFm"));
    } else {
        *pin = object;
    }
    KsReleaseControl(filter);
    return status;
}

NTSTATUS SetPinDataFormat(PKSPIN pin, const void* format, ULONG formatSize)
{
    KSDATAFORMAT header;
    if (!CheckedFormat(format, formatSize, header))
        return STATUS_INVALID_BUFFER_SIZE;
    const KSDATARANGE* range = MatchRange(*pin->Descriptor, header);
    if (range == nullptr)
        return STATUS_NO_MATCH;
    // Made before the mutex is taken and before the pin is touched, so running out of memory
    // leaves the pin as it was.
    PKSDATAFORMAT copy = CopyFormat(format, header.FormatSize);
    if (copy == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KsAcquireControl(pin);
    // The pin sees its new format in place while it decides, and keeps the old one on refusal.
    PKSDATAFORMAT old = pin->ConnectionFormat;
    pin->ConnectionFormat = copy;
    NTSTATUS status = STATUS_SUCCESS;
    if (pin->Descriptor->Dispatch != nullptr && pin->Descriptor->Dispatch->SetDataFormat != nullptr)
        status = CallDriver(kRequest,
                            [&] { return pin->Descriptor->Dispatch->SetDataFormat(pin, old, nullptr, range, nullptr); });
    if (NT_SUCCESS(status)) {
        // The old format is freed as soon as the driver accepts, so a driver must not keep the old
        // pointer it was shown during the call.
        ExFreePoolWithTag(old, PoolTag("KsFm"));
    } else {
        pin->ConnectionFormat = old;
        ExFreePoolWithTag(copy, PoolTag("KsFm"));
    }
    KsReleaseControl(pin);
    return status;
}

void ClosePin(PKSPIN pin)
{
    // Looked up first because the release at the end needs the filter: by then the pin is gone and
    // cannot lead to the mutex.
    PKSFILTER filter = KsPinGetParentFilter(pin);
    KsAcquireControl(filter);
    // A pin goes to stop before it closes, as its handle's close does; the
    // requests it still holds complete when its streaming is freed.
    StopPinStreaming(pin);
    if (pin->Descriptor->Dispatch != nullptr)
        SendClose(pin, pin->Descriptor->Dispatch->Close);
    // Comes after the driver's close, so that routine still finds the pin's streaming in place.
    FreePinStreaming(pin);
    // Put aside because DeleteObject frees the pin that holds the pointer. Freeing the format last
    // lets the bag's routines still read it.
    PKSDATAFORMAT format = pin->ConnectionFormat;
    DeleteObject(pin);
    if (format != nullptr)
        ExFreePoolWithTag(format, PoolTag("KsFm"));
    KsReleaseControl(filter);
}

// Finds the set and the item for the request, answers the support queries from the tables alone,
// and calls the driver's handler only for a plain get or set whose sizes fit. On return,
// `returned` holds the bytes written, or the size needed when the status is
// STATUS_BUFFER_OVERFLOW.
NTSTATUS PropertyRequest(PVOID object, std::span<uint8_t> request, std::span<uint8_t> data, ULONG* returned)
{
    *returned = 0;
    if (request.size() < sizeof(KSPROPERTY))
        return STATUS_INVALID_BUFFER_SIZE;
    KSPROPERTY property;
    std::memcpy(&property, request.data(), sizeof property);
    const KSAUTOMATION_TABLE* table = AutomationTable(object);
    const KSPROPERTY_SET* set = nullptr;
    // There is no break, so if a table lists the same set twice the later entry is used.
    for (ULONG i = 0; table != nullptr && i < table->PropertySetsCount; ++i)
        if (*table->PropertySets[i].Set == property.Set)
            set = &table->PropertySets[i];
    // A filter also answers for its nodes: their sets are reached through it.
    if (set == nullptr && Header(object)->Type == ObjectType::Filter) {
        const KSFILTER_DESCRIPTOR* descriptor = static_cast<PKSFILTER>(object)->Descriptor;
        // Reached only when the filter's own table lacks the set, so the filter's entry takes
        // precedence. The search stops after the first node that has it.
        for (ULONG n = 0; set == nullptr && n < descriptor->NodeDescriptorsCount; ++n) {
            const KSAUTOMATION_TABLE* node = descriptor->NodeDescriptors[n].AutomationTable;
            for (ULONG i = 0; node != nullptr && i < node->PropertySetsCount; ++i)
                if (*node->PropertySets[i].Set == property.Set)
                    set = &node->PropertySets[i];
        }
    }
    if (set == nullptr)
        return STATUS_NOT_FOUND;
    // Answered before the item lookup, so the property id plays no part. Flags are compared as
    // whole values: a type combined with another bit matches none of the tests and is refused
    // below.
    if (property.Flags == KSPROPERTY_TYPE_SETSUPPORT)
        return STATUS_SUCCESS;
    const KSPROPERTY_ITEM* item = nullptr;
    for (ULONG i = 0; i < set->PropertiesCount; ++i)
        if (set->PropertyItem[i].PropertyId == property.Id)
            item = &set->PropertyItem[i];
    if (item == nullptr)
        return STATUS_NOT_FOUND;
    // An item with both handlers answers 3, one that can only be read answers 1. An empty buffer
    // asks for the size of the answer.
    if (property.Flags == KSPROPERTY_TYPE_BASICSUPPORT) {
        // The access flags only: GET 1, SET 2.
        const ULONG access = (item->GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                             (item->SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
        if (data.empty()) {
            *returned = sizeof(ULONG);
            return STATUS_BUFFER_OVERFLOW;
        }
        if (data.size() < sizeof(ULONG))
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(data.data(), &access, sizeof access);
        *returned = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    PFNKSHANDLER handler = property.Flags == KSPROPERTY_TYPE_GET   ? item->GetPropertyHandler
                           : property.Flags == KSPROPERTY_TYPE_SET ? item->SetPropertyHandler
                                                                   : nullptr;
    // Tested before the handler, so that an unknown request type and a known type the item has no
    // handler for get different statuses.
    if (property.Flags != KSPROPERTY_TYPE_GET && property.Flags != KSPROPERTY_TYPE_SET)
        return STATUS_INVALID_PARAMETER;
    if (handler == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    // The sizes the item asks for are checked here, so that no handler ever
    // reads a request or a buffer shorter than its own layout.
    if (request.size() < std::max<size_t>(item->MinProperty, sizeof(KSPROPERTY)))
        return STATUS_INVALID_BUFFER_SIZE;
    // An empty buffer is a question about size. For a MinData of 296, no buffer gives
    // STATUS_BUFFER_OVERFLOW with 296 returned, 100 bytes give STATUS_BUFFER_TOO_SMALL with 0, and
    // 296 bytes reach the handler.
    if (item->MinData > 0 && data.empty()) {
        *returned = item->MinData;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (data.size() < item->MinData)
        return STATUS_BUFFER_TOO_SMALL;

    LayerIrp irp(IRP_MJ_DEVICE_CONTROL, object);
    if (irp.Get() == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp.Get());
    // Filled as for a METHOD_NEITHER control request: the request's bytes in Type3InputBuffer, the
    // data in UserBuffer. Both are the caller's own memory, which must stay valid until a pending
    // request completes.
    location->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(request.size());
    location->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(data.size());
    location->Parameters.DeviceIoControl.Type3InputBuffer = request.data();
    irp.Get()->UserBuffer = data.data();
    // A handler may keep the request pending and complete it later (from
    // another request or a device callback); the caller waits for that,
    // outside the object's control mutex, so that the completing request can run.
    PendingRequestScope pending(irp.Get(), Platform::Kernel::CurrentRequestFileObject());
    // The scope above is in place before the handler runs, because another thread may complete a
    // pending request before the handler has even returned.
    KsAcquireControl(object);
    NTSTATUS status = CallDriver(kRequest, [&] {
        return handler(irp.Get(), reinterpret_cast<PKSIDENTIFIER>(request.data()), data.empty() ? nullptr : data.data());
    });
    KsReleaseControl(object);
    if (status == STATUS_PENDING)
        status = pending.Wait();
    // A handler never reports more than the buffer holds.
    *returned = static_cast<ULONG>(std::min<ULONG_PTR>(irp.Get()->IoStatus.Information, data.size()));
    // Here Information is the size the handler needs, so it is passed on unclamped. For a 100-byte
    // buffer and Information 296, success reports 100 and overflow reports 296.
    if (status == STATUS_BUFFER_OVERFLOW)
        *returned = static_cast<ULONG>(irp.Get()->IoStatus.Information);
    return status;
}

NTSTATUS EnableEvent(PVOID object, const KSEVENT& event, std::span<const uint8_t> eventData, PKSEVENT_ENTRY* entry)
{
    *entry = nullptr;
    const KSAUTOMATION_TABLE* table = AutomationTable(object);
    const KSEVENT_ITEM* item = nullptr;
    for (ULONG s = 0; table != nullptr && s < table->EventSetsCount; ++s)
        if (*table->EventSets[s].Set == event.Set)
            for (ULONG i = 0; i < table->EventSets[s].EventsCount; ++i)
                if (table->EventSets[s].EventItem[i].EventId == event.Id)
                    item = &table->EventSets[s].EventItem[i];
    if (item == nullptr)
        return STATUS_NOT_FOUND;
    // KSEVENTDATA is the least accepted even when the item asks for less, because it is copied out
    // just below.
    if (eventData.size() < std::max<size_t>(item->DataInput, sizeof(KSEVENTDATA)))
        return STATUS_BUFFER_TOO_SMALL;
    KSEVENTDATA data;
    std::memcpy(&data, eventData.data(), sizeof data);
    // Only notification through an event object is supported. The pointer is kept and signalled
    // later, so the event must live until the entry is disabled or its object deleted.
    if (data.NotificationType != KSEVENTF_EVENT_OBJECT || data.Event == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* created = static_cast<EventEntry*>(
        ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(EventEntry) + item->ExtraEntryData, PoolTag("KsEv")));
    if (created == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Clears the extra bytes too, so the driver's own part of the entry starts out as zeros.
    std::memset(static_cast<void*>(created), 0, sizeof(EventEntry) + item->ExtraEntryData);
    created->Public.EventData = data;
    created->Public.Set = event.Set;
    created->Public.EventId = event.Id;
    ObjectState& state = State(object);
    // The entry is complete before it is listed: once this lock is released, KsGenerateEvents may
    // use it from another thread.
    std::lock_guard lock(state.EventLock);
    try {
        state.Events.push_back(created);
    } catch (const std::bad_alloc&) {
        ExFreePoolWithTag(created, PoolTag("KsEv"));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *entry = &created->Public;
    return STATUS_SUCCESS;
}

// The pointer is only compared, not followed, so an entry that is not in this object's list is
// ignored. Taking the lock waits for a KsGenerateEvents in progress on this object to finish with
// the entry.
void DisableEvent(PVOID object, PKSEVENT_ENTRY entry)
{
    ObjectState& state = State(object);
    std::lock_guard lock(state.EventLock);
    for (auto it = state.Events.begin(); it != state.Events.end(); ++it)
        if (&(*it)->Public == entry) {
            ExFreePoolWithTag(*it, PoolTag("KsEv"));
            state.Events.erase(it);
            // Returns at once because erase has invalidated the iterator.
            return;
        }
}

NTSTATUS IntersectDataRange(PKSFILTER filter, ULONG pinId, const void* callerRange, ULONG callerRangeSize,
                            void* buffer, ULONG bufferSize, ULONG* dataSize)
{
    *dataSize = 0;
    KSDATAFORMAT header;
    // A data range starts with the same header as a format, so the same size check serves for
    // both.
    if (!CheckedFormat(callerRange, callerRangeSize, header))
        return STATUS_INVALID_BUFFER_SIZE;
    if (pinId >= filter->Descriptor->PinDescriptorsCount)
        return STATUS_INVALID_PARAMETER;
    const KSPIN_DESCRIPTOR_EX& pin = filter->Descriptor->PinDescriptors[pinId];
    if (pin.IntersectHandler == nullptr)
        return STATUS_NO_MATCH;
    // The handler gets a private copy of exactly FormatSize bytes.
    std::vector<uint8_t> caller(static_cast<const uint8_t*>(callerRange),
                                static_cast<const uint8_t*>(callerRange) + header.FormatSize);
    // Shows the handler the same request it would see had a caller asked for the pin's data
    // intersection property.
    KSP_PIN request{{KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET}, pinId, 0};
    LayerIrp irp(IRP_MJ_DEVICE_CONTROL, filter);
    if (irp.Get() == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KsAcquireControl(filter);
    NTSTATUS status = STATUS_NO_MATCH;
    // The driver's ranges are tried in descriptor order, and only STATUS_NO_MATCH moves on to the
    // next. If the first of three does not match and the second answers STATUS_BUFFER_OVERFLOW,
    // the third is not tried and that status is returned. A pin without ranges gives
    // STATUS_NO_MATCH.
    for (ULONG i = 0; i < pin.PinDescriptor.DataRangesCount && status == STATUS_NO_MATCH; ++i)
        status = CallDriver(kRequest, [&] {
            return pin.IntersectHandler(filter, irp.Get(), &request, reinterpret_cast<PKSDATARANGE>(caller.data()),
                                        pin.PinDescriptor.DataRanges[i], bufferSize, buffer, dataSize);
        });
    KsReleaseControl(filter);
    return status;
}

} // namespace Platform::Ks

using namespace Platform::Ks;

// The bag owns the item only on success; after a failure the caller still has to free it. Add an
// item once: duplicates are not looked for, and every entry is freed on its own.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free)
{
    if (bag == nullptr || item == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* impl = static_cast<ObjectBagImpl*>(bag);
    std::lock_guard lock(impl->Lock);
    // Refused as a pool out of memory would refuse it: the driver's create calls it.
    try {
        impl->Items.emplace_back(item, free);
    } catch (const std::bad_alloc&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Removes the oldest entry for the item and returns how many were removed, 0 or 1. With `free`
// false the item goes back to the caller's ownership. The free routine runs after the lock is
// released, as in FreeBag.
ULONG KsRemoveItemFromObjectBag(KSOBJECT_BAG bag, PVOID item, BOOLEAN free)
{
    auto* impl = static_cast<ObjectBagImpl*>(bag);
    PFNKSFREE routine = nullptr;
    {
        std::lock_guard lock(impl->Lock);
        auto it = std::find_if(impl->Items.begin(), impl->Items.end(), [&](const auto& entry) { return entry.first == item; });
        if (it == impl->Items.end())
            return 0;
        routine = it->second;
        impl->Items.erase(it);
    }
    if (free) {
        if (routine != nullptr)
            routine(item);
        else
            ExFreePool(item);
    }
    return 1;
}

void KsAcquireDevice(PKSDEVICE device) { AcquireMutex(&device->State->Mutex); }
void KsReleaseDevice(PKSDEVICE device) { KeReleaseMutex(&device->State->Mutex, FALSE); }
// Accepts a pin, but takes its filter's mutex. The object given to the release must still exist,
// which is why ClosePin uses the filter for both.
void KsAcquireControl(PVOID object) { AcquireMutex(ControlMutex(object)); }
void KsReleaseControl(PVOID object) { KeReleaseMutex(ControlMutex(object), FALSE); }

// A device given here is returned as it is. The cast holds because only devices are made without a
// parent.
PKSDEVICE KsGetDevice(PVOID object)
{
    ObjectHeader* header = Header(object);
    std::lock_guard lock(TreeLock());
    while (header->State->Parent != nullptr)
        header = header->State->Parent;
    return static_cast<PKSDEVICE>(header);
}

PVOID KsGetParent(PVOID object)
{
    std::lock_guard lock(TreeLock());
    return State(object).Parent;
}

// Gives the oldest child, or null when there is none. The lock covers this one step, so a caller
// walking a list that may change meanwhile must itself keep the children in place.
PVOID KsGetFirstChild(PVOID object)
{
    std::lock_guard lock(TreeLock());
    const auto& children = State(object).Children;
    return children.empty() ? nullptr : children.front();
}

PVOID KsGetNextSibling(PVOID object)
{
    std::lock_guard lock(TreeLock());
    ObjectHeader* parent = State(object).Parent;
    if (parent == nullptr)
        return nullptr;
    const auto& siblings = parent->State->Children;
    auto it = std::find(siblings.begin(), siblings.end(), Header(object));
    // The last child has no sibling after it, and neither has an object that is no longer in its
    // parent's list.
    return it == siblings.end() || it + 1 == siblings.end() ? nullptr : *(it + 1);
}

PKSFILTER KsPinGetParentFilter(PKSPIN pin) { return static_cast<PKSFILTER>(KsGetParent(pin)); }

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject)
{
    if (functionalDeviceObject == nullptr || functionalDeviceObject->DeviceExtension == nullptr)
        return nullptr;
    // The device extension must begin with the pointer to its KSDEVICE.
    return *static_cast<PKSDEVICE*>(functionalDeviceObject->DeviceExtension);
}

// Works for requests that LayerIrp filled in. A pin's request leads to the pin's filter; any
// object other than a filter or a pin gives null.
PKSFILTER KsGetFilterFromIrp(PIRP irp)
{
    if (irp == nullptr || irp->Tail.Overlay.DriverContext[LayerIrp::ObjectSlot] == nullptr)
        return nullptr;
    ObjectHeader* header = Header(irp->Tail.Overlay.DriverContext[LayerIrp::ObjectSlot]);
    if (header->Type == ObjectType::Pin)
        return KsPinGetParentFilter(static_cast<PKSPIN>(header));
    return header->Type == ObjectType::Filter ? static_cast<PKSFILTER>(header) : nullptr;
}

PKSPIN KsGetPinFromIrp(PIRP irp)
{
    if (irp == nullptr || irp->Tail.Overlay.DriverContext[LayerIrp::ObjectSlot] == nullptr)
        return nullptr;
    ObjectHeader* header = Header(irp->Tail.Overlay.DriverContext[LayerIrp::ObjectSlot]);
    // Stricter than KsGetFilterFromIrp: a request addressed to a filter gives null, which tells
    // the two kinds apart.
    return header->Type == ObjectType::Pin ? static_cast<PKSPIN>(header) : nullptr;
}

NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT functionalDeviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               PCWSTR refString, PVOID, ULONG createItemFlags, PVOID sleepCallback, PVOID wakeCallback,
                               PKSFILTERFACTORY* filterFactory)
{
    if (filterFactory != nullptr)
        *filterFactory = nullptr;
    PKSDEVICE device = KsGetDeviceForDeviceObject(functionalDeviceObject);
    // Sleep and wake callbacks are refused outright, so a driver is not left waiting for calls
    // that would not come.
    if (device == nullptr || descriptor == nullptr || sleepCallback != nullptr || wakeCallback != nullptr)
        return STATUS_INVALID_PARAMETER;
    // PinDescriptors is indexed as an array of KSPIN_DESCRIPTOR_EX, so with any other entry size
    // everything from the second entry on would be misread. The node check below has the same
    // reason.
    if (descriptor->PinDescriptorsCount > 0 && descriptor->PinDescriptorSize != sizeof(KSPIN_DESCRIPTOR_EX))
        return STATUS_INVALID_PARAMETER;
    if (descriptor->NodeDescriptorsCount > 0 && descriptor->NodeDescriptorSize != sizeof(KSNODE_DESCRIPTOR))
        return STATUS_INVALID_PARAMETER;
    std::u16string reference = refString != nullptr ? std::u16string(refString) : std::u16string();
    std::vector<std::u16string> links;
    // Registers one interface per category, before the factory is made, so a refused registration
    // returns with no factory to take down.
    for (ULONG i = 0; i < descriptor->CategoriesCount; ++i) {
        std::u16string link;
        const NTSTATUS status =
            RegisterDeviceInterface(device->PhysicalDeviceObject, descriptor->Categories[i], reference, link);
        if (!NT_SUCCESS(status))
            return status;
        links.push_back(std::move(link));
    }
    KsAcquireDevice(device);
    PKSFILTERFACTORY factory = NewObject<KSFILTERFACTORY>(device);
    factory->FilterDescriptor = descriptor;
    ObjectState& state = *factory->State;
    state.Links = std::move(links);
    if (!state.Links.empty()) {
        std::u16string& first = state.Links.front();
        // Set only after the links have moved into the state: a short string keeps its characters
        // inside itself, so a pointer taken before the move would be left behind.
        state.FirstLink = {static_cast<USHORT>(first.size() * sizeof(WCHAR)),
                           static_cast<USHORT>(first.size() * sizeof(WCHAR)), first.data()};
    }
    state.CreateItemPresent = true;
    state.CreateItemFlags = createItemFlags;
    {
        std::lock_guard lock(TreeLock());
        // Listed last, once the factory is filled in, because from here on a link lookup can find
        // it.
        Factories().push_back(factory);
    }
    KsReleaseDevice(device);
    if (filterFactory != nullptr)
        *filterFactory = factory;
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState(PKSFILTERFACTORY filterFactory, BOOLEAN newState)
{
    // Goes through all links even after a failure, so one refused interface does not keep the
    // others from the new state. A factory without links succeeds.
    NTSTATUS result = STATUS_SUCCESS;
    for (std::u16string& link : filterFactory->State->Links) {
        UNICODE_STRING name{static_cast<USHORT>(link.size() * sizeof(WCHAR)),
                            static_cast<USHORT>(link.size() * sizeof(WCHAR)), link.data()};
        const NTSTATUS status = IoSetDeviceInterfaceState(&name, newState);
        // The first failure is the answer; later successes do not hide it.
        if (NT_SUCCESS(result) && !NT_SUCCESS(status))
            result = status;
    }
    return result;
}

// Points into the factory's state, so it is valid only as long as the factory. Null when the
// descriptor had no categories.
PUNICODE_STRING KsFilterFactoryGetSymbolicLink(PKSFILTERFACTORY filterFactory)
{
    return filterFactory->State->Links.empty() ? nullptr : &filterFactory->State->FirstLink;
}

void KsFreeObjectCreateItemsByContext(KSDEVICE_HEADER header, PVOID context)
{
    auto* device = static_cast<PKSDEVICE>(header);
    if (device == nullptr || context == nullptr || Header(context)->Type != ObjectType::FilterFactory)
        return;
    auto* factory = static_cast<PKSFILTERFACTORY>(context);
    bool freeNow = false;
    {
        std::lock_guard lock(TreeLock());
        // Stops new opens while filters already open carry on. Clearing the flag and reading the
        // count under one lock leaves exactly one side to free the factory: this function when the
        // count is 0, otherwise FilterGone at the last close.
        factory->State->CreateItemPresent = false;
        freeNow = factory->State->OpenFilters == 0;
    }
    if (freeNow)
        FreeFactory(factory);
}

void KsGenerateEvents(PVOID object, const GUID* eventSet, ULONG eventId, ULONG, PVOID,
                      PFNKSGENERATEEVENTCALLBACK callBack, PVOID callBackContext)
{
    if (object == nullptr)
        return;
    ObjectState& state = State(object);
    std::lock_guard lock(state.EventLock);
    for (EventEntry* entry : state.Events) {
        // A null set matches events of every set, but the id must always be equal.
        if ((eventSet != nullptr && entry->Public.Set != *eventSet) || entry->Public.EventId != eventId)
            continue;
        // The callback can veto a single entry by returning false; the remaining entries are still
        // visited.
        if (callBack != nullptr && !callBack(callBackContext, &entry->Public))
            continue;
        // The entry stays listed after it is signalled, so it fires again on each later call until
        // it is disabled.
        KeSetEvent(static_cast<PKEVENT>(entry->Public.EventData.Event), 0, FALSE);
    }
}
