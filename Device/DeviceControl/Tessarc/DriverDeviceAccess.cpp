#include "Device/DeviceControl/Tessarc/DriverDeviceAccess.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/Base/ThreadStart.h"
#include "Platform/Base/Utf.h"
#include "Platform/KS/KsTypes.h"

namespace Tessarc {

namespace {

using namespace std::chrono_literals;

// Often enough that a change made on the device shows in the panel at once,
// seldom enough to cost nothing. The wait is on the machine's steady clock:
// the library is a module of its own, whose copy of the project clock could
// never be the virtual time of a test (tests ask for a look with
// CheckDevices instead) and would outlive the library's unloading.
constexpr auto kPollInterval = 250ms;
// While the driver tells every unit's changes, a look on this beat only finds
// units that arrived or left (the engine's own look at the devices finds them too).
constexpr uint32_t kNotifiedLookMs = 1000;

// Set on the watcher's thread: what it does on the way (a listener that asks
// for the devices) never starts a second watcher.
// In the static TLS block, as the library's other per-thread flag (see TessarcLibrary.cpp).
[[gnu::tls_model("initial-exec")]] thread_local bool tOnWatcher = false;

// Sizes of the control filter's answers.
constexpr uint32_t kDeviceInfoSize = 344;
constexpr uint32_t kVersionSize = 36;
constexpr uint32_t kRateInfoSize = 16;
constexpr uint32_t kRateEntrySize = 12;
constexpr uint32_t kBufferSizesSize = 16;
constexpr uint32_t kLatenciesSize = 8;
constexpr uint32_t kClockListSize = 580;
constexpr uint32_t kClockEntrySize = 48;
constexpr uint32_t kMaxClockSources = 12;
// More rates than any device offers: a longer list is taken as broken.
constexpr uint32_t kMaxRates = 64;

uint32_t ReadU32(const uint8_t* bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes + offset, 4);
    return value;
}

// The control filters of our driver family are published under the topology
// category with the family's class identifier as their reference string.
bool IsControlFilter(const std::string& path)
{
    const std::string reference = Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
    if (path.size() <= reference.size())
        return false;
    const std::string tail = path.substr(path.size() - reference.size());
    return std::equal(tail.begin(), tail.end(), reference.begin(), reference.end(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                  std::toupper(static_cast<unsigned char>(b)); });
}

// The unit's serial number: the last part of the device instance in the path
// ("\\?\USB#VID_2B7A&PID_0001#<serial>#{category}\{reference}").
std::string SerialOf(const std::string& path)
{
    const size_t category = path.find("#{");
    if (category == std::string::npos)
        return path;
    const size_t start = path.rfind('#', category - 1);
    return start == std::string::npos ? path.substr(0, category) : path.substr(start + 1, category - start - 1);
}

int32_t WriteResult(int32_t status)
{
    if (NT_SUCCESS(status))
        return kOk;
    // A handle the driver no longer serves means the unit went away.
    return status == STATUS_INVALID_HANDLE ? kNotConnected : kValueRefused;
}

} // namespace

DriverDeviceAccess::DriverDeviceAccess(IDeviceFiles& files, Looking looking)
    : files_(files), looking_(looking), changed_(files.CreateSignal())
{
}

DriverDeviceAccess::~DriverDeviceAccess()
{
    CloseAll();
    if (changed_ != nullptr)
        files_.CloseSignal(changed_);
}

int32_t DriverDeviceAccess::Request(void* handle, const GUID& set, uint32_t id, uint32_t flags, void* data,
                                    uint32_t size, uint32_t& returned, uint32_t index)
{
    uint8_t request[32] = {};
    std::memcpy(request, &set, sizeof set);
    std::memcpy(request + 16, &id, 4);
    std::memcpy(request + 20, &flags, 4);
    uint32_t requestSize = 24;
    if (index != kNoIndex) {
        std::memcpy(request + 24, &index, 4);
        requestSize = 32;
    }
    returned = 0;
    const int32_t status = files_.Property(handle, request, requestSize, data, size, &returned);
    // Never more than the buffer, whatever the answer claims.
    returned = std::min(returned, size);
    return status;
}

bool DriverDeviceAccess::ReadBufferRange(void* handle, DeviceDescription& description)
{
    uint8_t sizes[kBufferSizesSize] = {};
    uint32_t returned = 0;
    if (!NT_SUCCESS(Request(handle, KSPROPSETID_AsioStream, KSPROPERTY_ASIO_BUFFER_SIZES, KSPROPERTY_TYPE_GET, sizes,
                            sizeof sizes, returned)) ||
        returned < kBufferSizesSize)
        return false;
    description.minBufferSize = ReadU32(sizes, 0);
    description.maxBufferSize = ReadU32(sizes, 4);
    // A step of 0 or less means the sizes double from the smallest.
    const auto granularity = static_cast<int32_t>(ReadU32(sizes, 12));
    description.bufferSizeStep = granularity > 0 ? static_cast<uint32_t>(granularity) : 0;
    return true;
}

bool DriverDeviceAccess::Describe(Unit& unit)
{
    DeviceDescription& d = unit.description;
    uint32_t returned = 0;

    uint8_t info[kDeviceInfoSize] = {};
    if (!NT_SUCCESS(Request(unit.handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_DEVICE_INFO, KSPROPERTY_TYPE_GET,
                            info, sizeof info, returned)) ||
        returned < 52)
        return false;
    const char* product = reinterpret_cast<const char*>(info + 20);
    d.name = std::string(product, strnlen(product, 32)) + " " + SerialOf(unit.path);
    d.deviceId = kZq5100ProductId;
    d.instanceId = StableInstanceId(unit.path);
    d.remote = false;

    uint8_t version[kVersionSize] = {};
    if (NT_SUCCESS(Request(unit.handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_VERSION, KSPROPERTY_TYPE_GET,
                           version, sizeof version, returned)) &&
        returned >= 28) {
        // The driver's version and revision, then the unit's firmware version.
        uint64_t driver = 0;
        uint64_t revision = 0;
        std::memcpy(&driver, version, 8);
        std::memcpy(&revision, version + 12, 8);
        char text[64];
        std::snprintf(text, sizeof text, "%llu.0.%llu", static_cast<unsigned long long>(driver),
                      static_cast<unsigned long long>(revision));
        d.driverVersion = text;
        std::snprintf(text, sizeof text, "%u.%02u", ReadU32(version, 20), ReadU32(version, 24));
        d.firmwareVersion = text;
    }

    uint8_t rateInfo[kRateInfoSize] = {};
    if (!NT_SUCCESS(Request(unit.handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO,
                            KSPROPERTY_TYPE_GET, rateInfo, sizeof rateInfo, returned)) ||
        returned < 8)
        return false;
    const uint32_t count = ReadU32(rateInfo, 4);
    if (count > kMaxRates)
        return false;
    d.sampleRates.clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[kRateEntrySize] = {};
        if (!NT_SUCCESS(Request(unit.handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY,
                                KSPROPERTY_TYPE_GET, entry, sizeof entry, returned, i)) ||
            returned < kRateEntrySize)
            return false;
        d.sampleRates.push_back(ReadU32(entry, 8));
    }
    if (!ReadBufferRange(unit.handle, d))
        return false;
    for (uint32_t p = 0; p < kDriverPropertyCount; ++p) {
        if (!Get(unit.handle, static_cast<DriverProperty>(p), unit.known[p]))
            return false;
    }
    return true;
}

bool DriverDeviceAccess::Get(void* handle, DriverProperty property, uint32_t& value)
{
    uint32_t returned = 0;
    if (property == DriverProperty::RateLock) {
        // The rate summary names the position the driver holds while a program streams.
        uint8_t rateInfo[kRateInfoSize] = {};
        if (!NT_SUCCESS(Request(handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO,
                                KSPROPERTY_TYPE_GET, rateInfo, sizeof rateInfo, returned)) ||
            returned < kRateInfoSize)
            return false;
        value = ReadU32(rateInfo, 12);
        return true;
    }
    if (property == DriverProperty::ClockSource) {
        // The position of the source marked current in the device's list.
        uint8_t list[kClockListSize] = {};
        if (!NT_SUCCESS(Request(handle, KSPROPSETID_AsioStream, KSPROPERTY_ASIO_CLOCK_SOURCES, KSPROPERTY_TYPE_GET,
                                list, sizeof list, returned)) ||
            returned < 4)
            return false;
        const uint32_t listed = std::min({ReadU32(list, 0), kMaxClockSources, (returned - 4) / kClockEntrySize});
        value = 0;
        for (uint32_t i = 0; i < listed; ++i) {
            if (ReadU32(list, 4 + kClockEntrySize * i + 12) != 0)
                value = i;
        }
        return true;
    }
    // The other properties are one 32-bit value each of the driver-control set.
    static constexpr std::array<uint32_t, kDriverPropertyCount> kItems = {
        KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_DRVCTL_BUFFER_SIZE, 0, KSPROPERTY_DRVCTL_SYNC_STATUS,
        KSPROPERTY_DRVCTL_STREAMING, 0};
    uint8_t data[4] = {};
    if (!NT_SUCCESS(Request(handle, KSPROPSETID_DriverControl, kItems[static_cast<uint32_t>(property)],
                            KSPROPERTY_TYPE_GET, data, 4, returned)) ||
        returned < 4)
        return false;
    value = ReadU32(data, 0);
    if (property == DriverProperty::Streaming)
        value = value != 0 ? 1 : 0;
    return true;
}

DriverDeviceAccess::Unit* DriverDeviceAccess::Find(const std::string& device)
{
    const auto found =
        std::find_if(units_.begin(), units_.end(), [&](const Unit& unit) { return unit.description.name == device; });
    return found == units_.end() ? nullptr : &*found;
}

bool DriverDeviceAccess::RefreshUnits()
{
    struct Counted {
        std::atomic<uint64_t>& looks;
        ~Counted() { ++looks; }
    } counted{looks_};
    std::vector<std::string> paths;
    files_.ListInterfacePaths(
        KSCATEGORY_TOPOLOGY,
        [](void* context, const char* path) {
            if (path != nullptr && IsControlFilter(path))
                static_cast<std::vector<std::string>*>(context)->emplace_back(path);
        },
        &paths);

    std::vector<void*> closing;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        // A unit whose interface is no longer enabled has been unplugged (or
        // stopped); its handle is closed so that its removal can finish.
        std::erase_if(units_, [&](const Unit& unit) {
            if (std::find(paths.begin(), paths.end(), unit.path) != paths.end())
                return false;
            closing.push_back(unit.handle);
            changed = true;
            return true;
        });
        for (const std::string& path : paths) {
            if (std::any_of(units_.begin(), units_.end(), [&](const Unit& unit) { return unit.path == path; }))
                continue;
            Unit unit;
            unit.path = path;
            unit.handle = files_.Open(path.c_str());
            if (unit.handle == nullptr)
                continue;
            // A unit that cannot describe itself yet is tried again next time.
            if (!Describe(unit) || Find(unit.description.name) != nullptr) {
                closing.push_back(unit.handle);
                continue;
            }
            unit.notifies = changed_ != nullptr && files_.NotifyChanges(unit.handle, changed_);
            units_.push_back(std::move(unit));
            changed = true;
        }
    }
    for (void* handle : closing)
        files_.Close(handle);
    return changed;
}

std::vector<DeviceDescription> DriverDeviceAccess::Devices()
{
    std::vector<DeviceDescription> devices;
    {
        // A look that ran while this call waited for the one before (the watcher's) is taken as
        // its own: a driver service that does not answer holds each look for its answer limit,
        // and a caller is not held for two.
        const uint64_t looksBefore = looks_.load();
        std::lock_guard calls(listenerMutex_);
        const bool changed = looks_.load() == looksBefore && RefreshUnits();
        IDeviceAccessListener* listener = nullptr;
        {
            std::lock_guard lock(mutex_);
            for (const Unit& unit : units_)
                devices.push_back(unit.description);
            listener = listener_;
        }
        if (changed && listener != nullptr)
            listener->DevicesChanged();
    }
    StartWatcher();
    return devices;
}

bool DriverDeviceAccess::Read(const std::string& device, DriverProperty property, uint32_t& value)
{
    std::lock_guard lock(mutex_);
    Unit* unit = Find(device);
    return unit != nullptr && Get(unit->handle, property, value);
}

bool DriverDeviceAccess::ReadLatencies(const std::string& device, int32_t& input, int32_t& output)
{
    std::lock_guard lock(mutex_);
    Unit* unit = Find(device);
    if (unit == nullptr)
        return false;
    // What the driver gives the ASIO driver for this handle: its latencies at the current
    // rate and the driver's buffer size (the handle has no buffers of its own).
    uint8_t latencies[kLatenciesSize] = {};
    uint32_t returned = 0;
    if (!NT_SUCCESS(Request(unit->handle, KSPROPSETID_AsioStream, KSPROPERTY_ASIO_LATENCIES, KSPROPERTY_TYPE_GET,
                            latencies, sizeof latencies, returned)) ||
        returned < kLatenciesSize)
        return false;
    input = static_cast<int32_t>(ReadU32(latencies, 0));
    output = static_cast<int32_t>(ReadU32(latencies, 4));
    return true;
}

int32_t DriverDeviceAccess::Write(const std::string& device, DriverProperty property, uint32_t value)
{
    // The clock state, the streaming state and the rate lock are the device's to say.
    if (property == DriverProperty::ClockState || property == DriverProperty::Streaming ||
        property == DriverProperty::RateLock)
        return kReadOnly;
    std::lock_guard lock(mutex_);
    Unit* unit = Find(device);
    if (unit == nullptr)
        return kNotConnected;
    uint32_t returned = 0;
    int32_t status = STATUS_UNSUCCESSFUL;
    switch (property) {
    case DriverProperty::SampleRate:
        status = Request(unit->handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_SAMPLE_RATE, KSPROPERTY_TYPE_SET,
                         &value, 4, returned);
        // The smallest buffer depends on the rate.
        if (NT_SUCCESS(status))
            ReadBufferRange(unit->handle, unit->description);
        break;
    case DriverProperty::BufferSize:
        status = Request(unit->handle, KSPROPSETID_DriverControl, KSPROPERTY_DRVCTL_BUFFER_SIZE, KSPROPERTY_TYPE_SET,
                         &value, 4, returned);
        break;
    case DriverProperty::ClockSource: {
        // The device selects a source by the identifier its list gives it.
        uint8_t list[kClockListSize] = {};
        status = Request(unit->handle, KSPROPSETID_AsioStream, KSPROPERTY_ASIO_CLOCK_SOURCES, KSPROPERTY_TYPE_GET,
                         list, sizeof list, returned);
        if (!NT_SUCCESS(status))
            break;
        const uint32_t listed =
            returned < 4 ? 0 : std::min({ReadU32(list, 0), kMaxClockSources, (returned - 4) / kClockEntrySize});
        if (value >= listed)
            return kValueRefused;
        const uint32_t identifier = ReadU32(list, 4 + kClockEntrySize * value);
        std::memcpy(list + 4, &identifier, 4);
        status = Request(unit->handle, KSPROPSETID_AsioStream, KSPROPERTY_ASIO_CLOCK_SOURCES, KSPROPERTY_TYPE_SET,
                         list, sizeof list, returned);
        break;
    }
    default:
        return kReadOnly;
    }
    if (NT_SUCCESS(status))
        unit->known[static_cast<uint32_t>(property)] = value;
    return WriteResult(status);
}

void DriverDeviceAccess::SetListener(IDeviceAccessListener* listener)
{
    std::lock_guard calls(listenerMutex_);
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

void DriverDeviceAccess::Poll()
{
    std::lock_guard calls(listenerMutex_);
    bool changed = RefreshUnits();
    std::vector<Change> changes;
    std::vector<void*> closing;
    IDeviceAccessListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        // A unit that no longer answers on its handle (removed and plugged in
        // again between two looks) is let go; while its interface is listed it
        // is opened afresh at the next look. Each property is asked once a look
        // (the rate, asked first, also says whether the unit still answers).
        static_assert(static_cast<uint32_t>(DriverProperty::SampleRate) == 0);
        std::erase_if(units_, [&](Unit& unit) {
            for (uint32_t p = 0; p < kDriverPropertyCount; ++p) {
                uint32_t value = 0;
                if (!Get(unit.handle, static_cast<DriverProperty>(p), value)) {
                    if (p > 0)
                        continue;
                    closing.push_back(unit.handle);
                    changed = true;
                    return true;
                }
                if (value == unit.known[p])
                    continue;
                unit.known[p] = value;
                if (static_cast<DriverProperty>(p) == DriverProperty::SampleRate)
                    ReadBufferRange(unit.handle, unit.description);
                changes.push_back({unit.description.name, static_cast<DriverProperty>(p), value});
            }
            return false;
        });
        listener = listener_;
    }
    for (void* handle : closing)
        files_.Close(handle);
    if (listener == nullptr)
        return;
    if (changed)
        listener->DevicesChanged();
    for (const Change& change : changes)
        listener->PropertyChanged(change.device, change.property, change.value);
}

void DriverDeviceAccess::CloseAll()
{
    StopWatcher();
    std::vector<void*> closing;
    {
        std::lock_guard calls(listenerMutex_);
        std::lock_guard lock(mutex_);
        for (const Unit& unit : units_)
            closing.push_back(unit.handle);
        units_.clear();
    }
    for (void* handle : closing)
        files_.Close(handle);
}

void DriverDeviceAccess::StartWatcher()
{
    if (tOnWatcher || looking_ == Looking::WhenAsked)
        return;
    // One watcher at a time waits on the signal: a stop's wake-up must reach
    // the watcher it stops, not a newer one. While one is being stopped the
    // new one starts once it ended (the caller may hold what it waits for).
    std::lock_guard lock(watchMutex_);
    if (stopping_ > 0) {
        startWanted_ = true;
        return;
    }
    if (watcher_.joinable())
        return;
    StartWatchLoop();
}

void DriverDeviceAccess::StartWatchLoop()
{
    // Called with watchMutex_ held. Without a thread the devices are looked
    // at only when asked (said once), and the next call tries again.
    std::string why;
    if (Platform::StartThread(watcher_, why, &DriverDeviceAccess::WatchLoop, this, watchGeneration_ + 1)) {
        ++watchGeneration_;
        watcherMissingSaid_ = false;
    } else if (!std::exchange(watcherMissingSaid_, true)) {
        std::fprintf(stderr, "Tessarc: %s: changes of the devices are seen only when asked for\n", why.c_str());
    }
}

void DriverDeviceAccess::StopWatcher()
{
    // Stops the watcher running now; one asked for meanwhile by a caller that
    // came in starts once it ended.
    std::thread watcher;
    {
        std::lock_guard lock(watchMutex_);
        stoppedGeneration_ = watchGeneration_;
        watchChanged_.notify_all();
        watcher = std::move(watcher_);
        if (watcher.joinable())
            ++stopping_;
    }
    if (!watcher.joinable())
        return;
    if (changed_ != nullptr)
        files_.SetSignal(changed_);
    watcher.join();
    std::lock_guard lock(watchMutex_);
    if (--stopping_ == 0 && std::exchange(startWanted_, false) && !watcher_.joinable())
        StartWatchLoop();
}

bool DriverDeviceAccess::EveryUnitNotifies()
{
    std::lock_guard lock(mutex_);
    return std::all_of(units_.begin(), units_.end(), [](const Unit& unit) { return unit.notifies; });
}

void DriverDeviceAccess::WatchLoop(uint64_t generation)
{
    tOnWatcher = true;
    const auto stopped = [&] {
        std::lock_guard lock(watchMutex_);
        return stoppedGeneration_ >= generation;
    };
    // A look that cannot get the memory it needs is given up, said once:
    // the next beat looks again.
    bool noMemorySaid = false;
    const auto look = [&] {
        try {
            Poll();
        } catch (const std::bad_alloc&) {
            if (!std::exchange(noMemorySaid, true))
                std::fprintf(stderr, "Tessarc: no memory left to look at the devices; looking again later\n");
        }
    };
    if (changed_ == nullptr) {
        std::unique_lock lock(watchMutex_);
        while (!watchChanged_.wait_for(lock, kPollInterval, [&] { return stoppedGeneration_ >= generation; })) {
            lock.unlock();
            look();
            lock.lock();
        }
        return;
    }
    // A look at once when the driver tells of a change, else on the beat; a
    // unit the driver cannot tell of keeps the short beat.
    while (!stopped()) {
        const uint32_t beat = EveryUnitNotifies() ? kNotifiedLookMs : static_cast<uint32_t>(kPollInterval.count());
        files_.WaitSignal(changed_, beat);
        if (stopped())
            return;
        look();
    }
}

} // namespace Tessarc
