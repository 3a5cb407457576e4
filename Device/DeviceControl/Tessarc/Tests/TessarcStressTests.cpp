// libTessarc.so under calls from several threads at once, as the panel's
// engine and its readers and writers make them: writes, reads, requests,
// units unplugged and changing by themselves, connections dropped and made
// again while reports are being delivered, and bindings made and destroyed
// concurrently. Run under ThreadSanitizer as well.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/DeviceAccess.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"
#include "Device/ZIRurivarov/Utilities/Storage/ValueRecord.h"

using namespace HY;

namespace {

const std::string kLibraryFile = std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so";
const std::u16string kLibraryPath(kLibraryFile.begin(), kLibraryFile.end());

struct Client {
    std::atomic<bool> connected{false};
    std::atomic<int> lateReports{0};
    std::atomic<int> reports{0};
};

void OnReport(void* context, const VariantBase*, VariantBase* values)
{
    auto* client = static_cast<Client*>(context);
    // A report after DisconnectDevice returned is a fault.
    if (!client->connected.load())
        client->lateReports.fetch_add(1);
    client->reports.fetch_add(1);
    (void)values->GetElementCount();
}

} // namespace

TEST(TessarcStress, CallsFromManyThreadsWhileUnitsAndConnectionsChange)
{
    TessarcInterface binding(kLibraryPath.c_str());
    ASSERT_TRUE(binding.IsLoaded());
    void* handle = dlopen(kLibraryFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto* control = reinterpret_cast<Tessarc::TestControlEntryPoint>(dlsym(handle, Tessarc::kTestControlEntryPoint))();
    control->PlugDevice("S1", false);
    VariantBase device;
    device.Set("ZQ5100 S1");

    Client client;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            VariantBase range[2];
            range[0].Set(int32_t{0});
            range[1].Set(int32_t{12});
            VariantBase element;
            element.SetArray(range, 2);
            ParamRangesT<VariantBase> ranges;
            ranges.SetArray(&element, 1);
            for (int i = 0; i < 300; ++i) {
                ParamDescriptorT<VariantBase> descriptor;
                descriptor.id = 4;
                VariantBase rate;
                rate.Set((i + t) % 2 == 0 ? 44100.0 : 48000.0);
                binding.SetParamValue(&device, &descriptor, &rate);
                descriptor.id = -11;
                VariantBase value;
                binding.GetParamValue(&device, &descriptor, &value);
                binding.RequestParamRanges(&device, &ranges);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            control->ChangeDeviceProperty("S1", false, uint32_t(Tessarc::DriverProperty::BufferSize), 64 + 32 * (i % 8));
            if (i % 10 == 0) {
                control->UnplugDevice("S1", false);
                control->PlugDevice("S1", false);
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            client.connected.store(true);
            binding.ConnectDevice(&device, &OnReport, &client);
            std::this_thread::yield();
            binding.DisconnectDevice(&device);
            client.connected.store(false);
        }
        done.store(true);
    });
    for (std::thread& thread : threads)
        thread.join();
    // Whether a change fell inside one of the short connections above is up to
    // the scheduler; one change on a connection held open makes sure the
    // report path carried something after the churn.
    client.connected.store(true);
    binding.ConnectDevice(&device, &OnReport, &client);
    control->ChangeDeviceProperty("S1", false, uint32_t(Tessarc::DriverProperty::BufferSize), 128);
    control->WaitUntilDelivered();
    binding.DisconnectDevice(&device);
    client.connected.store(false);
    EXPECT_EQ(client.lateReports.load(), 0);
    EXPECT_GT(control->ReportsDelivered(), 0u);
    dlclose(handle);
}

TEST(TessarcStress, BindingsMadeAndDestroyedOnManyThreads)
{
    const int32_t before = TessarcInterface::LiveInstances();
    // One binding stays for the whole run, so the library is not unloaded
    // and loaded again at the same place while threads use it: the loader's
    // own lock orders that, but the race detector cannot see it.
    auto keeper = std::make_unique<TessarcInterface>(kLibraryPath.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i) {
                TessarcInterface binding(kLibraryPath.c_str());
                VariantBase devices;
                EXPECT_GE(binding.FindDevices(nullptr, 0, &devices), 0);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(TessarcInterface::LiveInstances(), before + 1);
    keeper.reset();
    EXPECT_EQ(TessarcInterface::LiveInstances(), before);
}
