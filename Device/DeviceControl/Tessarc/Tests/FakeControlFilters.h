// Control filters as the library sees them through the device files, without
// a driver: units whose answers a test sets, cuts short or makes claim more
// than they return, and handles it can make stale. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Device/DeviceControl/Tessarc/ProcessDeviceFiles.h"
#include "Device/Streaming/Driver/ControlFilter.h"
#include "Platform/Base/Utf.h"
#include "Platform/KS/KsTypes.h"

namespace TessarcTesting {

struct FakeUnit {
    std::vector<uint32_t> rates{44100, 48000};
    uint32_t rate = 44100;
    uint32_t buffer = 512;
    uint32_t sync = 1;
    uint32_t streaming = 0;
    // The position of the rate the driver holds while a program streams (none: all ones).
    uint32_t rateLock = 0xFFFFFFFF;
    // What the unit claims in its answers, when set: more rates or clock sources than it has.
    uint32_t claimedRates = 0;
    uint32_t claimedClocks = 0;
    // Answers of these items (set, item) are cut to this many bytes.
    std::map<std::pair<int, uint32_t>, uint32_t> cut;
    bool refuseOpen = false;
    // Raised to make every handle opened before it stale.
    int generation = 0;
};

// The property sets, as keys of FakeUnit::cut.
inline constexpr int kDriverControl = 0;
inline constexpr int kAsioStream = 1;

class FakeControlFilters final : public Tessarc::IDeviceFiles {
public:
    static std::string PathOf(const std::string& serial)
    {
        return "\\\\?\\USB#VID_2B7A&PID_0001#" + serial + "#" + Platform::Utf16ToUtf8(GuidToU16String(KSCATEGORY_TOPOLOGY)) +
               "\\" + Platform::Utf16ToUtf8(GuidToU16String(DriverFamilyClassId));
    }

    // A unit is plugged in (or changed) by handing over its state.
    void Put(const std::string& serial, const FakeUnit& unit)
    {
        std::lock_guard lock(mutex_);
        units_[PathOf(serial)] = unit;
    }
    void Remove(const std::string& serial)
    {
        std::lock_guard lock(mutex_);
        units_.erase(PathOf(serial));
    }
    template <class F>
    void Change(const std::string& serial, F change)
    {
        std::lock_guard lock(mutex_);
        change(units_.at(PathOf(serial)));
        // The driver tells the handles that asked (when the test wants the watcher to look).
        for (const auto& [handle, signal] : tellsChanges ? notified_ : std::map<void*, void*>{})
            if (handles_.count(handle) && handles_[handle].first == PathOf(serial))
                static_cast<Signal*>(signal)->set = true;
        signalled_.notify_all();
    }
    // Signals: a wait on one never runs out (no time passes for the fake), the
    // test sees the waits begin with WaitForWaits. With notifies false the
    // driver cannot tell of changes; only with tellsChanges does a Change set
    // the signals (else the watcher never looks and only the test's looks count).
    bool notifies = true;
    bool tellsChanges = false;
    // Until `count` waits have begun (at most 30 s: the watcher is another thread).
    bool WaitForWaits(size_t count)
    {
        std::unique_lock lock(mutex_);
        return signalled_.wait_for(lock, std::chrono::seconds(30), [&] { return waits_ >= count; });
    }
    uint32_t LastBeat()
    {
        std::lock_guard lock(mutex_);
        return lastBeat_;
    }
    size_t OpenHandles()
    {
        std::lock_guard lock(mutex_);
        return handles_.size();
    }
    // Every call the library made: lists, opens and property requests.
    size_t Calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    void ListInterfacePaths(const GUID& interfaceClass, PathSink sink, void* context) override
    {
        std::vector<std::string> paths;
        {
            std::lock_guard lock(mutex_);
            ++calls_;
            if (!(interfaceClass == KSCATEGORY_TOPOLOGY))
                return;
            // Another driver's topology filter: never opened.
            paths.push_back("\\\\?\\USB#VID_1234&PID_0002#1#{dda54a40-1e4c-11d1-a050-405705c10000}\\Other");
            for (const auto& [path, unit] : units_)
                paths.push_back(path);
        }
        for (const std::string& path : paths)
            sink(context, path.c_str());
    }

    void* Open(const char* path) override
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        const auto found = units_.find(path);
        if (found == units_.end() || found->second.refuseOpen)
            return nullptr;
        void* handle = reinterpret_cast<void*>(nextHandle_++);
        handles_[handle] = {path, found->second.generation};
        return handle;
    }

    void Close(void* handle) override
    {
        std::lock_guard lock(mutex_);
        handles_.erase(handle);
        notified_.erase(handle);
    }

    void* CreateSignal() override
    {
        std::lock_guard lock(mutex_);
        signals_.push_back(std::make_unique<Signal>());
        return signals_.back().get();
    }
    void SetSignal(void* signal) override
    {
        std::lock_guard lock(mutex_);
        static_cast<Signal*>(signal)->set = true;
        signalled_.notify_all();
    }
    bool WaitSignal(void* signal, uint32_t milliseconds) override
    {
        std::unique_lock lock(mutex_);
        Signal& waited = *static_cast<Signal*>(signal);
        ++waits_;
        lastBeat_ = milliseconds;
        signalled_.notify_all();
        signalled_.wait(lock, [&] { return waited.set; });
        waited.set = false;
        return true;
    }
    void CloseSignal(void*) override {}
    bool NotifyChanges(void* handle, void* signal) override
    {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (!notifies || !handles_.count(handle))
            return false;
        notified_[handle] = signal;
        return true;
    }

    int32_t Property(void* handle, const void* requestBytes, uint32_t requestSize, void* data, uint32_t dataSize,
                     uint32_t* returned) override
    {
        *returned = 0;
        std::lock_guard lock(mutex_);
        ++calls_;
        const auto open = handles_.find(handle);
        if (open == handles_.end() || requestSize < sizeof(KSPROPERTY))
            return STATUS_INVALID_HANDLE;
        const auto found = units_.find(open->second.first);
        if (found == units_.end() || found->second.generation != open->second.second)
            return STATUS_INVALID_HANDLE;
        FakeUnit& unit = found->second;
        KSPROPERTY request;
        std::memcpy(&request, requestBytes, sizeof request);
        uint32_t index = 0;
        if (requestSize >= 28)
            std::memcpy(&index, static_cast<const uint8_t*>(requestBytes) + 24, 4);
        const bool set = request.Flags == KSPROPERTY_TYPE_SET;
        const int family = request.Set == KSPROPSETID_AsioStream ? kAsioStream : kDriverControl;
        std::vector<uint8_t> answer;
        const auto put = [&](size_t offset, uint32_t value) {
            if (answer.size() < offset + 4)
                answer.resize(offset + 4);
            std::memcpy(answer.data() + offset, &value, 4);
        };
        uint32_t value = 0;
        if (set && dataSize >= 4)
            std::memcpy(&value, data, 4);
        if (family == kDriverControl) {
            switch (request.Id) {
            case KSPROPERTY_DRVCTL_DEVICE_INFO:
                answer.assign(344, 0);
                std::memcpy(answer.data() + 20, "ZQ5100", 6);
                break;
            case KSPROPERTY_DRVCTL_VERSION:
                put(32, 0);
                put(0, 7);
                put(12, 3504);
                put(20, 1);
                put(24, 2);
                break;
            case KSPROPERTY_DRVCTL_SAMPLE_RATE_INFO:
                put(4, unit.claimedRates != 0 ? unit.claimedRates : static_cast<uint32_t>(unit.rates.size()));
                put(12, unit.rateLock);
                break;
            case KSPROPERTY_DRVCTL_SAMPLE_RATE_ENTRY:
                if (index >= unit.rates.size())
                    return STATUS_UNSUCCESSFUL;
                put(4, index);
                put(8, unit.rates[index]);
                break;
            case KSPROPERTY_DRVCTL_SAMPLE_RATE:
                if (set) {
                    if (std::find(unit.rates.begin(), unit.rates.end(), value) == unit.rates.end())
                        return STATUS_UNSUCCESSFUL;
                    unit.rate = value;
                    return STATUS_SUCCESS;
                }
                put(0, unit.rate);
                break;
            case KSPROPERTY_DRVCTL_BUFFER_SIZE:
                if (set) {
                    if (value < 64 || value > 4096 || value % 32 != 0)
                        return STATUS_UNSUCCESSFUL;
                    unit.buffer = value;
                    return STATUS_SUCCESS;
                }
                put(0, unit.buffer);
                break;
            case KSPROPERTY_DRVCTL_SYNC_STATUS:
                put(0, unit.sync);
                break;
            case KSPROPERTY_DRVCTL_STREAMING:
                put(0, unit.streaming);
                break;
            default:
                return STATUS_NOT_FOUND;
            }
        } else {
            switch (request.Id) {
            case KSPROPERTY_ASIO_BUFFER_SIZES:
                put(0, 64);
                put(4, 4096);
                put(8, unit.buffer);
                put(12, 32);
                break;
            case KSPROPERTY_ASIO_CLOCK_SOURCES:
                if (set) {
                    uint32_t source = 1;
                    if (dataSize >= 8)
                        std::memcpy(&source, static_cast<uint8_t*>(data) + 4, 4);
                    return source == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
                }
                // One internal source, current, whatever count is claimed.
                answer.assign(4 + 48, 0);
                put(0, unit.claimedClocks != 0 ? unit.claimedClocks : 1);
                put(4 + 12, 1);
                break;
            default:
                return STATUS_NOT_FOUND;
            }
        }
        if (const auto cut = unit.cut.find({family, request.Id}); cut != unit.cut.end())
            answer.resize(std::min<size_t>(answer.size(), cut->second));
        if (answer.size() > dataSize)
            return STATUS_BUFFER_TOO_SMALL;
        std::memcpy(data, answer.data(), answer.size());
        *returned = static_cast<uint32_t>(answer.size());
        return STATUS_SUCCESS;
    }

private:
    std::mutex mutex_;
    std::map<std::string, FakeUnit> units_;
    // Open handles: the unit's path and the generation they were opened in.
    std::map<void*, std::pair<std::string, int>> handles_;
    uintptr_t nextHandle_ = 0x100;
    size_t calls_ = 0;
    struct Signal {
        bool set = false;
    };
    std::vector<std::unique_ptr<Signal>> signals_;
    std::map<void*, void*> notified_; // handle -> signal the driver sets
    std::condition_variable signalled_;
    size_t waits_ = 0;
    uint32_t lastBeat_ = 0;
};

} // namespace TessarcTesting
