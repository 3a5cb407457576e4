// The library's way to the driver's units under calls from several threads
// at once: lookups, reads and writes from callers, looks at the units from
// the watcher and from tests, units arriving, leaving and changing, and every
// handle closed while all that goes on. A listener that asks for the devices
// while it is told, as the library's does. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Device/DeviceControl/Tessarc/DriverDeviceAccess.h"
#include "Device/DeviceControl/Tessarc/Tests/FakeControlFilters.h"

using Tessarc::DriverDeviceAccess;
using Tessarc::DriverProperty;
using TessarcTesting::FakeControlFilters;
using TessarcTesting::FakeUnit;

namespace {

struct AskingListener : Tessarc::IDeviceAccessListener {
    void DevicesChanged() override
    {
        access->Devices();
        ++told;
    }
    void PropertyChanged(const std::string&, DriverProperty, uint32_t) override { ++told; }
    DriverDeviceAccess* access = nullptr;
    std::atomic<int> told{0};
};

} // namespace

TEST(DriverDeviceAccessStress, CallsLooksAndUnitsChangingAtOnce)
{
    constexpr int kRounds = 300;
    FakeControlFilters files;
    files.Put("1", {});
    DriverDeviceAccess access(files);
    AskingListener listener;
    listener.access = &access;
    access.SetListener(&listener);

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            for (const auto& unit : access.Devices()) {
                uint32_t value = 0;
                access.Read(unit.name, DriverProperty::SampleRate, value);
                access.Write(unit.name, DriverProperty::SampleRate, i % 2 != 0 ? 48000 : 44100);
                access.Write(unit.name, DriverProperty::BufferSize, 64u * (1 + i % 8));
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
            access.Poll();
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (i % 3 == 0)
                files.Put("2", {});
            else if (i % 3 == 1)
                files.Remove("2");
            files.Change("1", [i](FakeUnit& u) {
                u.sync = 1 + i % 2;
                if (i % 7 == 0)
                    ++u.generation;
            });
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 10; ++i) {
            access.CloseAll();
            access.Devices();
        }
    });
    for (std::thread& thread : threads)
        thread.join();

    access.SetListener(nullptr);
    access.CloseAll();
    EXPECT_EQ(files.OpenHandles(), 0u);
    EXPECT_GT(listener.told.load(), 0);
}
