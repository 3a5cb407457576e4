/*
 * Answers device-control calls from the driver's units, or from simulated ones when the process
 * offers no device files, and sends reports to connected clients from a background thread. A call
 * resolves the device by name, copies the caller's variants into local ones and works on the
 * shared state under mutex_. Reports wait in a queue as serialized records; the report thread
 * rebuilds each one for every matching connection and calls back with mutex_ released.
 * deliveryMutex_ is held during a callback so that Disconnect can wait for it; where both are
 * needed, it is taken before mutex_.
 */
#include "Device/DeviceControl/Tessarc/TessarcLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <utility>

#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"
#include "Platform/Base/ThreadStart.h"

namespace Tessarc {

namespace {

using HY::VariantBase;

// Set on the report thread: a disconnect made by a callback cannot wait for
// the call it is part of.
// The library is loaded and unloaded at run time: its per-thread flags live in
// the static TLS block, so no thread keeps a dynamic TLS entry of an unloaded
// library (leak checkers walk those entries at exit).
[[gnu::tls_model("initial-exec")]] thread_local bool tOnReportThread = false;

// Larger values than this are not accepted from a caller in one call.
constexpr uint32_t kMaxValueBytes = 16u << 20;
// A range request names at most this many parameters.
constexpr int64_t kMaxRangeCount = 4096;
// FindDevices refuses longer filters, which bounds its walk over the caller's array.
constexpr uint32_t kMaxFilterCount = 1024;

// The library touches a caller's object only through the operations that work
// on the object alone (its record out, a record in, its text): the caller's
// classes are its own, and the record is the form both sides share.
bool CopyIn(const HY::IVariant* caller, VariantBase& local)
{
    // Cleared first, so a null caller leaves an empty value and not what local held before.
    local.Clear();
    if (caller == nullptr)
        return false;
    const int32_t kind = caller->GetType();
    if (kind == HY::VariantKind::Reference || kind == HY::VariantKind::Reference2) {
        // A reference lends bytes for the call; the library keeps a copy.
        uint32_t count = 0;
        const void* data = caller->GetData(count);
        if (data == nullptr || count > kMaxValueBytes)
            return false;
        local.SetBytes(data, count);
        return true;
    }
    // The size comes from the caller's object, so it is bounded before memory is allocated for it,
    // and Serialize has to return exactly the same number.
    const uint32_t size = caller->GetSerializedSize();
    if (size < HY::ValueRecord::kHeaderSize || size > kMaxValueBytes)
        return false;
    std::vector<uint8_t> record(size);
    if (caller->Serialize(record.data(), size) != static_cast<int32_t>(size))
        return false;
    return local.SetFromAADIValue(record.data(), size) == 0;
}

// An empty result means failure: CopyOut answers kInvalidArgument for it and QueueRecord queues
// nothing.
std::vector<uint8_t> RecordOf(const VariantBase& value)
{
    std::vector<uint8_t> record(value.GetSerializedSize());
    if (value.Serialize(record.data(), static_cast<uint32_t>(record.size())) < 0)
        record.clear();
    return record;
}

// The caller pointer is used unchecked, so each method that calls this tests it for null first.
int32_t CopyOut(const VariantBase& local, HY::IVariant* caller)
{
    const std::vector<uint8_t> record = RecordOf(local);
    if (record.empty())
        return kInvalidArgument;
    return caller->SetFromAADIValue(record.data(), static_cast<uint32_t>(record.size())) == 0 ? kOk : kInvalidArgument;
}

// An array value whose records tile its payload exactly.
bool WholeArray(const VariantBase& list)
{
    if (!list.IsArray())
        return false;
    uint32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(list.GetData(size));
    HY::ValueRecord::Walker walker(block, size);
    HY::ValueRecord::Span record;
    // The walk has no body because only its end matters: whether the walker ran through the
    // payload or stopped at a record that does not fit.
    while (walker.Next(record)) {
    }
    return !walker.Stopped();
}

// The items of element `index` of a whole array, when it is a whole array of
// exactly `count` items.
bool ElementItems(const VariantBase& list, uint32_t index, uint32_t count, std::vector<VariantBase>& items)
{
    VariantBase element;
    // Range and descriptor elements have 2 items, value elements 3; an element with more or fewer
    // is refused, not cut or padded.
    if (list.GetAt(index, element) != 0 || !WholeArray(element) || element.GetElementCount() != count)
        return false;
    items.assign(count, VariantBase());
    // The results of GetAt are not looked at, since the count and the records were checked just
    // above.
    for (uint32_t i = 0; i < count; ++i)
        element.GetAt(i, items[i]);
    return true;
}

// Builds the element used in every values list: value, id, descriptor, in that order. SetValues
// takes its input apart in the same order, so the two have to change together.
VariantBase ValueElement(const VariantBase& value, int32_t id, const VariantBase& descriptor)
{
    VariantBase items[3];
    items[0] = value;
    items[1].Set(id);
    items[2] = descriptor;
    VariantBase element;
    element.SetArray(items, 3);
    return element;
}

// The driver's units, when the process that loaded the library offers its
// device files.
std::unique_ptr<DriverDeviceAccess> OpenDriverAccess()
{
    // Searches the process's global symbols, so the entry point is found only if the host exports
    // it dynamically. Null here makes the library use the simulated units.
    void* entry = dlsym(RTLD_DEFAULT, kProcessDeviceFilesEntryPoint);
    if (entry == nullptr)
        return nullptr;
    IDeviceFiles* files = reinterpret_cast<ProcessDeviceFilesEntryPoint>(entry)();
    // The access object keeps using the process's device files, which stay the process's property.
    return files != nullptr ? std::make_unique<DriverDeviceAccess>(*files) : nullptr;
}

} // namespace

TessarcLibrary& TessarcLibrary::Instance()
{
    // Destroyed when the library is unloaded, which ends the report thread.
    static TessarcLibrary library;
    return library;
}

// access_ is a reference bound once, so the choice between driver and simulation holds for the
// library's lifetime. Its initializer reads driver_, which therefore has to be declared before it
// in the class.
TessarcLibrary::TessarcLibrary()
    : driver_(OpenDriverAccess()), access_(driver_ ? static_cast<IDeviceAccess&>(*driver_) : simulation_)
{
    // Done last: from here on the listener methods can be called, and they use the other members.
    access_.SetListener(this);
}

TessarcLibrary::~TessarcLibrary()
{
    // The listener goes first. A change reported after the thread was stopped could queue a report
    // and start a new thread, and destroying a joinable std::thread ends the process.
    access_.SetListener(nullptr);
    StopReportThread();
}

// Turns the client's text variant into the description of a unit present now. Anything but a text
// gives kInvalidArgument, a name not in Devices() gives kNotConnected, and description is written
// only on success.
int32_t TessarcLibrary::Resolve(const VariantBase* device, DeviceDescription& description)
{
    if (device == nullptr || device->GetType() != HY::VariantKind::Text || device->GetText() == nullptr)
        return kInvalidArgument;
    const std::string name = device->GetText();
    for (DeviceDescription& present : access_.Devices()) {
        if (present.name == name) {
            description = std::move(present);
            return kOk;
        }
    }
    return kNotConnected;
}

int32_t TessarcLibrary::FindDevices(const GUID* filter, uint32_t filterCount, HY::IVariant* devices, bool remote)
{
    if (devices == nullptr || (filterCount > 0 && filter == nullptr) || filterCount > kMaxFilterCount)
        return kInvalidArgument;
    std::vector<VariantBase> found;
    for (const DeviceDescription& device : remote ? access_.RemoteDevices() : access_.Devices()) {
        // Devices() may hold network units too, as the simulation's does, so each list is filtered
        // by kind.
        if (device.remote != remote)
            continue;
        // An empty filter wants every device; otherwise one matching id is enough and ends the
        // loop.
        bool wanted = filterCount == 0;
        for (uint32_t i = 0; i < filterCount && !wanted; ++i) {
            static_assert(sizeof(GUID) == 16);
            uint8_t bytes[16];
            // The ids are compared as their 16 raw bytes, so deviceId has to hold the GUID in its
            // memory layout.
            std::memcpy(bytes, &filter[i], 16);
            wanted = std::memcmp(bytes, device.deviceId.data(), 16) == 0;
        }
        if (wanted) {
            found.emplace_back();
            found.back().Set(device.name.c_str());
        }
    }
    VariantBase list;
    list.SetArray(found.data(), static_cast<uint32_t>(found.size()));
    return CopyOut(list, devices);
}

int32_t TessarcLibrary::Connect(const VariantBase* device, RawNotificationCallback callback, void* context)
{
    DeviceDescription description;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    // Tested after the device, so an unknown device with a null callback gives kNotConnected.
    if (callback == nullptr)
        return kInvalidArgument;
    VariantBase local;
    CopyIn(device, local);
    // The serial is 0 only until it is assigned under the lock. The form is taken from the
    // caller's own object, because the local copy is always of the library's classes.
    Connection connection{0, description.name, callback, context, ClientFormOf(device), RecordOf(local)};

    VariantBase connected;
    connected.Set(true);
    const VariantBase element = ValueElement(connected, ParamId::kConnected, VariantBase());
    VariantBase list;
    list.SetArray(&element, 1);

    std::lock_guard lock(mutex_);
    // Device and context together identify a connection: connecting again with both the same
    // replaces the entry, while another context adds a second one.
    auto same = std::find_if(connections_.begin(), connections_.end(), [&](const Connection& c) {
        return c.device == description.name && c.context == context;
    });
    // A replaced connection gets a new serial too, so a report still addressed to the old one
    // reaches nobody. Serial 0 must not be handed out, as a report with target 0 goes to all
    // connections of its device.
    connection.serial = nextConnection_++;
    const uint64_t serial = connection.serial;
    if (same != connections_.end())
        *same = std::move(connection);
    else
        connections_.push_back(std::move(connection));
    // Recorded here so that the next DevicesChanged does not report an arrival the client is
    // already told of.
    present_[description.name] = true;
    // Only the new connection hears that its device is there; the others knew.
    if (!drop_) {
        reports_.push_back({description.name, RecordOf(list), serial});
        StartReportThread();
    }
    return kOk;
}

int32_t TessarcLibrary::Disconnect(const VariantBase* device)
{
    if (device == nullptr || device->GetType() != HY::VariantKind::Text || device->GetText() == nullptr)
        return kInvalidArgument;
    // The name is not looked up among the present devices, so a client can disconnect from a unit
    // that has been unplugged.
    const std::string name = device->GetText();
    {
        std::lock_guard lock(mutex_);
        // Removes the connections of the device for every context, and finding none is no error.
        std::erase_if(connections_, [&](const Connection& c) { return c.device == name; });
    }
    // A call to one of them that is running ends before this returns, unless
    // it is that call itself that disconnects.
    if (!tOnReportThread)
        std::lock_guard delivery(deliveryMutex_);
    return kOk;
}

// Tells whether the unit is present, not whether a client has connected to it: kOk if it is,
// kNotConnected if not.
int32_t TessarcLibrary::IsConnected(const VariantBase* device)
{
    DeviceDescription description;
    return Resolve(device, description);
}

// Expands pairs of first id and number into single ids: {10, 3} gives 10, 11 and 12. Overlapping
// ranges keep their duplicates, and the descriptors stay empty.
int32_t TessarcLibrary::ReadRanges(const VariantBase* ranges, std::vector<ParamDescriptor>& ids)
{
    VariantBase list;
    if (!CopyIn(ranges, list) || !WholeArray(list))
        return kMalformedRecord;
    std::vector<VariantBase> items;
    for (uint32_t i = 0, count = list.GetElementCount(); i < count; ++i) {
        if (!ElementItems(list, i, 2, items))
            return kMalformedRecord;
        // Held in 64 bits so that first + number cannot overflow: a first of INT32_MAX with number
        // 2 yields INT32_MAX alone.
        const int64_t first = items[0].ToInt32();
        const int64_t number = items[1].ToInt32();
        // The limit covers all ranges of the request together: 4000 ids followed by 97 more make
        // 4097 and are refused. The negative case is tested first because the sum is computed
        // unsigned.
        if (number < 0 || number > kMaxRangeCount || ids.size() + number > kMaxRangeCount)
            return kInvalidArgument;
        for (int64_t id = first; id < first + number && id <= INT32_MAX; ++id)
            ids.push_back({static_cast<int32_t>(id), VariantBase()});
    }
    return kOk;
}

// Reads pairs of id and descriptor. The descriptor is not interpreted here; it is carried along
// and returned beside the value, so the client can match answer to question.
int32_t TessarcLibrary::ReadDescriptors(const VariantBase* descriptors, std::vector<ParamDescriptor>& ids)
{
    VariantBase list;
    if (!CopyIn(descriptors, list) || !WholeArray(list))
        return kMalformedRecord;
    std::vector<VariantBase> items;
    for (uint32_t i = 0, count = list.GetElementCount(); i < count; ++i) {
        if (!ElementItems(list, i, 2, items))
            return kMalformedRecord;
        ids.push_back({items[0].ToInt32(), items[1]});
    }
    return kOk;
}

// Called with mutex_ held, as it uses held_, where a device's first use creates an entry.
// Parameters that cannot be read are left out, so the list can be shorter than ids.
VariantBase TessarcLibrary::ValuesList(const DeviceDescription& device, const std::vector<ParamDescriptor>& ids)
{
    const HeldValues& held = held_[device.name];
    std::vector<VariantBase> elements;
    for (const ParamDescriptor& id : ids) {
        VariantBase value;
        if (TessarcParameters::Read(access_, device, held, id.id, value) == kOk)
            elements.push_back(ValueElement(value, id.id, id.descriptor));
    }
    VariantBase list;
    list.SetArray(elements.data(), static_cast<uint32_t>(elements.size()));
    return list;
}

// The values are read now, not at delivery: a report that waits in the queue shows the state at
// the time it was queued.
void TessarcLibrary::QueueValues(const DeviceDescription& device, const std::vector<ParamDescriptor>& ids)
{
    QueueRecord(device.name, RecordOf(ValuesList(device, ids)));
}

void TessarcLibrary::QueueList(const std::string& device, const VariantBase& list)
{
    QueueRecord(device, RecordOf(list));
}

void TessarcLibrary::QueueRecord(const std::string& device, std::vector<uint8_t> record)
{
    // Called with mutex_ held.
    if (drop_ || record.empty())
        return;
    // Target 0 leaves the choice of receivers to the report thread, which takes the connections of
    // the device that exist when it picks up the report.
    reports_.push_back({device, std::move(record), 0});
    StartReportThread();
}

// The asynchronous way to read: kOk says only that the request was accepted, and the values arrive
// through the callback. The device and the list are checked before the lock is taken, so a bad
// request queues nothing.
int32_t TessarcLibrary::RequestList(const VariantBase* device, const VariantBase* list, ListReader read)
{
    DeviceDescription description;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    std::vector<ParamDescriptor> ids;
    if (const int32_t result = read(list, ids); result != kOk)
        return result;
    std::lock_guard lock(mutex_);
    QueueValues(description, ids);
    return kOk;
}

// The synchronous counterpart of RequestList: it takes the same readers but writes the list into
// the caller's values and queues no report.
int32_t TessarcLibrary::GetList(const VariantBase* device, const VariantBase* list, ListReader read,
                                VariantBase* values)
{
    DeviceDescription description;
    if (values == nullptr)
        return kInvalidArgument;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    std::vector<ParamDescriptor> ids;
    if (const int32_t result = read(list, ids); result != kOk)
        return result;
    std::lock_guard lock(mutex_);
    return CopyOut(ValuesList(description, ids), values);
}

int32_t TessarcLibrary::RequestRanges(const VariantBase* device, const VariantBase* ranges)
{
    return RequestList(device, ranges, &ReadRanges);
}

int32_t TessarcLibrary::RequestValues(const VariantBase* device, const VariantBase* descriptors)
{
    return RequestList(device, descriptors, &ReadDescriptors);
}

int32_t TessarcLibrary::GetRanges(const VariantBase* device, const VariantBase* ranges, VariantBase* values)
{
    return GetList(device, ranges, &ReadRanges, values);
}

int32_t TessarcLibrary::GetValues(const VariantBase* device, const VariantBase* descriptors, VariantBase* values)
{
    return GetList(device, descriptors, &ReadDescriptors, values);
}

int32_t TessarcLibrary::GetValue(const VariantBase* device, const ParamDescriptor* descriptor, HY::IVariant* value)
{
    DeviceDescription description;
    if (descriptor == nullptr || value == nullptr)
        return kInvalidArgument;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    VariantBase local;
    int32_t result = kOk;
    {
        std::lock_guard lock(mutex_);
        result = TessarcParameters::Read(access_, description, held_[description.name], descriptor->id, local);
    }
    // The caller's object is filled only after a successful read and after the lock is released.
    return result == kOk ? CopyOut(local, value) : result;
}

// Writes one parameter and then reports every id that the write changed, which may be several. The
// report reads the values back, so clients receive what the device holds, not what was asked for.
int32_t TessarcLibrary::SetValue(const VariantBase* device, const ParamDescriptor* descriptor, const HY::IVariant* value)
{
    DeviceDescription description;
    if (descriptor == nullptr || value == nullptr)
        return kInvalidArgument;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    VariantBase local;
    VariantBase key;
    // An empty descriptor is accepted and leaves key empty; one that is present but cannot be
    // copied refuses the call before anything is written.
    if (!CopyIn(value, local) || (!descriptor->descriptor.IsEmpty() && !CopyIn(&descriptor->descriptor, key)))
        return kMalformedRecord;
    std::vector<int32_t> changed;
    std::lock_guard lock(mutex_);
    const int32_t result =
        TessarcParameters::Write(access_, description, held_[description.name], descriptor->id, local, changed);
    std::vector<ParamDescriptor> ids;
    for (const int32_t id : changed)
        ids.push_back({id, key});
    // Decided by what changed, not by result. Clients can receive the report before or after this
    // call returns.
    if (!ids.empty())
        QueueValues(description, ids);
    return result;
}

int32_t TessarcLibrary::SetValues(const VariantBase* device, const VariantBase* values)
{
    DeviceDescription description;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    VariantBase list;
    if (!CopyIn(values, list) || !WholeArray(list))
        return kMalformedRecord;
    // The whole list is checked before anything is written, so that a
    // malformed element changes nothing.
    struct Write {
        VariantBase value;
        int32_t id;
        VariantBase descriptor;
    };
    std::vector<Write> writes;
    std::vector<VariantBase> items;
    for (uint32_t i = 0, count = list.GetElementCount(); i < count; ++i) {
        if (!ElementItems(list, i, 3, items))
            return kMalformedRecord;
        writes.push_back({items[0], items[1].ToInt32(), items[2]});
    }
    std::lock_guard lock(mutex_);
    int32_t result = kOk;
    std::vector<ParamDescriptor> ids;
    // A failed write does not stop the ones after it, nor does it undo those before it.
    for (const Write& write : writes) {
        std::vector<int32_t> changed;
        const int32_t one =
            TessarcParameters::Write(access_, description, held_[description.name], write.id, write.value, changed);
        for (const int32_t id : changed)
            ids.push_back({id, write.descriptor});
        // The first failure is the answer; later successes do not hide it.
        if (result == kOk)
            result = one;
    }
    // One report covers the whole list and is read after the last write. A parameter set to 1 and
    // then to 2 can appear twice, both times with the value it ended up with.
    if (!ids.empty())
        QueueValues(description, ids);
    return result;
}

// Fills a fixed block of 256 bytes, which the caller has to provide in full: device id at 0, name
// at 16, instance id at 152 and the connection flag at 252. Bytes not written stay zero.
int32_t TessarcLibrary::GetDeviceInfo(const VariantBase* device, uint8_t* info)
{
    DeviceDescription description;
    if (info == nullptr)
        return kInvalidArgument;
    if (const int32_t result = Resolve(device, description); result != kOk)
        return result;
    std::memset(info, 0, 256);
    std::memcpy(info, description.deviceId.data(), 16);
    // The name, cut to its field and always terminated.
    std::memcpy(info + 16, description.name.data(), std::min<size_t>(description.name.size(), 127));
    // The name field ends before this offset: 127 characters from 16 reach byte 142, and byte 143
    // stays zero as the terminator.
    std::memcpy(info + 152, description.instanceId.data(), 16);
    // Units on the bus are watched for their connection; network units are not.
    info[252] = description.remote ? 0 : 1;
    return kOk;
}

int32_t TessarcLibrary::GetLocalAddresses(int32_t* count, int32_t* first)
{
    if (count == nullptr || first == nullptr)
        return kInvalidArgument;
    // With no address set, count and first are both 0 and the call still succeeds.
    std::lock_guard lock(mutex_);
    *count = static_cast<int32_t>(localAddresses_.size());
    *first = localAddresses_.empty() ? 0 : static_cast<int32_t>(localAddresses_.front());
    return kOk;
}

// Gives the count itself, not a result code.
int32_t TessarcLibrary::NetworkDeviceCount()
{
    int32_t count = 0;
    return static_cast<int32_t>(access_.RemoteDevices().size());
}

// Returns the library to a state without clients while keeping it usable: a later Connect starts a
// new report thread. The simulated units and the local addresses are kept.
void TessarcLibrary::ReleaseAll()
{
    releaseAllCalls_.fetch_add(1);
    // The thread is stopped before the connections are cleared. Called from outside the report
    // thread, this waits for a running callback to end, so its client is still registered until
    // then.
    StopReportThread();
    // Outside the lock: the device watcher may be waiting for it.
    if (driver_)
        driver_->CloseAll();
    std::lock_guard lock(mutex_);
    connections_.clear();
    reports_.clear();
    held_.clear();
    present_.clear();
    hold_ = false;
    drop_ = false;
}

// Compares the devices present now with what was last reported for each connected device, and
// queues a report only where the two differ.
void TessarcLibrary::DevicesChanged()
{
    std::vector<std::string> names;
    // Collected before mutex_ is taken, so the library's state is not locked while the devices are
    // listed.
    for (const DeviceDescription& device : access_.Devices())
        names.push_back(device.name);
    std::lock_guard lock(mutex_);
    for (const Connection& connection : connections_) {
        const bool now = std::find(names.begin(), names.end(), connection.device) != names.end();
        // A device without an entry starts with the opposite of its present state, so the
        // comparison below sees a change and reports it.
        auto [entry, added] = present_.try_emplace(connection.device, !now);
        if (entry->second == now)
            continue;
        // With two connections to one device, the first updates the entry and queues the report;
        // the second then finds no difference. The single report reaches both.
        entry->second = now;
        VariantBase connected;
        connected.Set(now);
        const VariantBase element = ValueElement(connected, ParamId::kConnected, VariantBase());
        VariantBase list;
        list.SetArray(&element, 1);
        QueueList(connection.device, list);
    }
}

// The new value passed in is not used: QueueValues reads the parameters afresh, since one property
// can stand behind several ids.
void TessarcLibrary::PropertyChanged(const std::string& device, DriverProperty property, uint32_t)
{
    DeviceDescription description;
    for (DeviceDescription& present : access_.Devices()) {
        if (present.name == device)
            description = std::move(present);
    }
    // The unit can have left between the change and this lookup; then there is nothing to read.
    if (description.name.empty())
        return;
    std::vector<ParamDescriptor> ids;
    for (const int32_t id : TessarcParameters::IdsOfProperty(property))
        ids.push_back({id, VariantBase()});
    std::lock_guard lock(mutex_);
    QueueValues(description, ids);
}

void TessarcLibrary::StartReportThread()
{
    // Called with mutex_ held. Without a thread the reports wait in the queue
    // (said once), and the next one queued tries again.
    if (!thread_.joinable()) {
        std::string why;
        // The thread gets the next generation number, but generation_ rises only if it starts, so
        // a failed attempt uses up no number. The new thread cannot look at either before the
        // caller releases mutex_.
        if (Platform::StartThread(thread_, why, &TessarcLibrary::ReportThread, this, generation_ + 1)) {
            ++generation_;
            reportThreadMissingSaid_ = false;
        } else if (!std::exchange(reportThreadMissingSaid_, true)) {
            std::fprintf(stderr, "Tessarc: %s: reports wait until one can be started\n", why.c_str());
        }
    }
    // Also wakes a thread that was already running, for the report just queued.
    changed_.notify_all();
}

// Takes reports one at a time in queue order and calls the matching connections one after another,
// so a slow callback delays all later reports. Reports still queued when the thread stops stay
// there for the next one.
void TessarcLibrary::ReportThread(uint64_t generation)
{
    tOnReportThread = true;
    bool noMemorySaid = false;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stop is noticed even while reports are held. Stopping generation 3 ends threads
        // numbered 3 or lower; a thread numbered 4 goes on.
        changed_.wait(lock, [&] { return stoppedGeneration_ >= generation || (!hold_ && !reports_.empty()); });
        if (stoppedGeneration_ >= generation)
            break;
        Report report = std::move(reports_.front());
        reports_.pop_front();
        // Counted while the report is in neither the queue nor a client's hands, so that
        // WaitUntilDelivered does not take an empty queue for finished work.
        ++delivering_;
        // A report there is no memory to deliver is dropped, said once: the
        // next one is delivered as memory allows.
        try {
            // Serials are collected, not pointers: once the lock is released, connections_ can
            // grow, shrink or move its elements.
            std::vector<uint64_t> targets;
            for (const Connection& connection : connections_) {
                if (connection.device == report.device && (report.target == 0 || report.target == connection.serial))
                    targets.push_back(connection.serial);
            }
            lock.unlock();
            for (const uint64_t serial : targets) {
                // Taken before the connection is looked up again. Disconnect removes the entry
                // first and then waits for this mutex, so either the lookup fails or Disconnect
                // waits for the callback to end.
                std::lock_guard delivery(deliveryMutex_);
                Connection connection;
                {
                    std::lock_guard again(mutex_);
                    auto found = std::find_if(connections_.begin(), connections_.end(),
                                              [&](const Connection& c) { return c.serial == serial; });
                    // Disconnected or replaced since the serials were collected; the other targets
                    // still get the report.
                    if (found == connections_.end())
                        continue;
                    // A copy, so that the callback runs without mutex_ and may itself call the
                    // library, which takes that mutex.
                    connection = *found;
                }
                DeliverInClientForm(connection.form, connection.callback, connection.context, connection.deviceRecord,
                                    report.list);
                delivered_.fetch_add(1);
            }
        } catch (const std::bad_alloc&) {
            if (!std::exchange(noMemorySaid, true))
                std::fprintf(stderr, "Tessarc: no memory left to deliver a report; it was dropped\n");
        }
        // Memory can run out before or after the unlock above, so the lock may or may not still be
        // held here.
        if (!lock.owns_lock())
            lock.lock();
        --delivering_;
        // Wakes WaitUntilDelivered, which waits for the queue and this count to be empty.
        changed_.notify_all();
    }
}

void TessarcLibrary::StopReportThread()
{
    // Stops the thread running now; one started while this waits (by a call
    // that came in meanwhile) is newer and keeps running.
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Set under the same mutex the thread tests it with, so the wake-up cannot be missed.
        stoppedGeneration_ = generation_;
        changed_.notify_all();
        // Moving the thread out leaves thread_ free for a new one. The join has to happen without
        // mutex_, because the thread needs that mutex to see the stop and leave.
        thread = std::move(thread_);
    }
    // A callback that leads here runs on the report thread, which cannot join itself. It is
    // detached and ends by itself once the callback returns.
    if (thread.joinable()) {
        if (tOnReportThread)
            thread.detach();
        else
            thread.join();
    }
}

// --- ITestControl ----------------------------------------------------------------

void TessarcLibrary::PlugDevice(const char* serial, bool remote)
{
    // Acts on the simulated units even when the driver is in use; the listener is then set on the
    // driver's access, so no client hears of the change.
    if (serial != nullptr)
        simulation_.Plug(serial, remote);
}

void TessarcLibrary::UnplugDevice(const char* serial, bool remote)
{
    if (serial != nullptr)
        simulation_.Unplug(serial, remote);
}

int32_t TessarcLibrary::ChangeDeviceProperty(const char* serial, bool remote, uint32_t property, uint32_t value)
{
    // The number becomes an index into the unit's property array, so it is bounded before the
    // cast.
    if (serial == nullptr || property >= kDriverPropertyCount)
        return kInvalidArgument;
    return simulation_.ChangeProperty(serial, remote, static_cast<DriverProperty>(property), value);
}

void TessarcLibrary::CheckDevices()
{
    if (driver_)
        driver_->Poll();
}

void TessarcLibrary::HoldReports(bool hold)
{
    std::lock_guard lock(mutex_);
    // While held, reports pile up in the queue in order. The wake-up lets the report thread resume
    // on release, and lets WaitUntilDelivered return when a hold begins.
    hold_ = hold;
    changed_.notify_all();
}

void TessarcLibrary::DropReports(bool drop)
{
    std::lock_guard lock(mutex_);
    // Affects only reports queued from now on; those already waiting are still delivered.
    drop_ = drop;
}

int32_t TessarcLibrary::InjectReport(const char* serial, bool remote, const uint8_t* payload, uint32_t size)
{
    // The size limit also keeps the header plus the payload within 32 bits.
    if (serial == nullptr || (payload == nullptr && size > 0) || size > kMaxValueBytes)
        return kInvalidArgument;
    // Puts a valid array header in front of the payload but does not check the payload's records,
    // so a test can send clients a list whose elements are malformed.
    std::vector<uint8_t> record(HY::ValueRecord::kHeaderSize + size);
    HY::ValueRecord::WriteHeader(record.data(), static_cast<uint32_t>(record.size()), HY::VariantKind::Array);
    if (size > 0)
        std::memcpy(record.data() + HY::ValueRecord::kHeaderSize, payload, size);
    std::lock_guard lock(mutex_);
    // The unit need not exist: the report goes to the connections under that name, and with none
    // it is taken from the queue without a call.
    QueueRecord(SimulatedDeviceAccess::DeviceName(serial, remote), std::move(record));
    return kOk;
}

void TessarcLibrary::SetLocalAddresses(const uint32_t* addresses, uint32_t count)
{
    std::lock_guard lock(mutex_);
    // A null pointer counts as zero addresses whatever count says, which empties the list.
    localAddresses_.assign(addresses, addresses + (addresses != nullptr ? count : 0));
}

void TessarcLibrary::WaitUntilDelivered()
{
    std::unique_lock lock(mutex_);
    // Returns at once while reports are held, since they would not drain. It must not be called
    // from a callback: the report being delivered still counts, so the wait would not end.
    changed_.wait(lock, [&] { return hold_ || (reports_.empty() && delivering_ == 0); });
}

} // namespace Tessarc
