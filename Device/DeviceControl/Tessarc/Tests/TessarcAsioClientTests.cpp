// libTessarc.so as the ASIO driver reaches it: its own copy of the binding and
// the value types under AADI (this file is built with ZQ_VARIANT_NAMESPACE=AADI
// and ZQ_TESSARC_NARROW_PATH), a connection callback that takes the report
// apart with GetDescriptor, and the monitoring parameters.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/DeviceControl/Tessarc/TessarcResults.h"
#include "Device/DeviceControl/Tessarc/TessarcTestControl.h"

using namespace AADI;

namespace {

const std::string kLibraryFile = std::string(TESSARC_LIBRARY_DIR) + "/libTessarc.so";

// A data reference as the driver sends its input levels: it lends a block
// for the duration of one call.
class DataReference : public VariantBase {
public:
    DataReference(void* block, uint32_t size)
    {
        payload_ = reinterpret_cast<uintptr_t>(block);
        size_ = size;
        kind_ = VariantKind::Reference;
    }
    ~DataReference() override
    {
        // Borrowed: nothing to free.
        kind_ = VariantKind::Empty;
        payload_ = 0;
        size_ = 0;
    }
};

struct Probe {
    std::mutex mutex;
    std::vector<std::string> deviceTypes;
    int connectedReports = 0;
    bool sameDevice = false;
    VariantBase device;
};

// What the driver's connection callback does with a report.
void ProbeDevice(void* context, const VariantBase* device, VariantBase* values)
{
    auto* probe = static_cast<Probe*>(context);
    std::lock_guard lock(probe->mutex);
    probe->deviceTypes.push_back(typeid(*values).name());
    auto* descriptors = static_cast<ParamDescriptorsT<VariantBase>*>(values);
    for (uint32_t i = 0; i < descriptors->GetElementCount(); ++i) {
        VariantBase first;
        VariantBase third;
        int32_t id = 0;
        if (descriptors->GetDescriptor(i, first, id, third) == 0 && id == -2 && first.ToBool()) {
            ++probe->connectedReports;
            probe->sameDevice = device->IsEqual(probe->device);
        }
    }
}

} // namespace

TEST(TessarcAsioClient, TheDriverFindsConnectsAndSetsMonitoring)
{
    // The driver names the library in the Windows form, as its registry does.
    std::string path = std::string(TESSARC_LIBRARY_DIR) + "/Tessarc.dll";
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    TessarcInterface binding(path.c_str());
    ASSERT_TRUE(binding.IsLoaded());
    void* handle = dlopen(kLibraryFile.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto* control = reinterpret_cast<Tessarc::TestControlEntryPoint>(dlsym(handle, Tessarc::kTestControlEntryPoint))();
    control->PlugDevice("ASIO1", false);

    VariantBase devices;
    ASSERT_GE(binding.FindDevices(nullptr, 0, &devices), 0);
    ASSERT_GE(devices.GetElementCount(), 1u);
    Probe probe;
    devices.GetAt(0, probe.device);
    uint8_t info[kTessarcDeviceInfoSize] = {};
    ASSERT_EQ(binding.GetDeviceInfo(&probe.device, info, 0), 0);
    EXPECT_NE(std::memcmp(info + 152, std::vector<uint8_t>(16, 0).data(), 16), 0) << "no instance id";

    ASSERT_EQ(binding.ConnectDevice(&probe.device, &ProbeDevice, &probe), 0);
    control->WaitUntilDelivered();
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.connectedReports, 1);
        EXPECT_TRUE(probe.sameDevice);
        // The report is made of the driver's own classes.
        ASSERT_FALSE(probe.deviceTypes.empty());
        EXPECT_NE(probe.deviceTypes[0].find("AADI"), std::string::npos);
    }

    ParamDescriptorT<VariantBase> descriptor;
    descriptor.id = -240;
    const VariantBase on(true);
    EXPECT_EQ(binding.SetParamValue(&probe.device, &descriptor, &on), 0);
    descriptor.id = -241;
    EXPECT_EQ(binding.SetParamValue(&probe.device, &descriptor, &on), 0);
    uint8_t levels[24] = {};
    const double left = -3.0;
    std::memcpy(levels, &left, 8);
    levels[16] = 2;
    descriptor.id = -242;
    const DataReference reference(levels, 24);
    EXPECT_EQ(binding.SetParamValue(&probe.device, &descriptor, &reference), 0);
    const DataReference shortReference(levels, 16);
    EXPECT_EQ(binding.SetParamValue(&probe.device, &descriptor, &shortReference), Tessarc::kMalformedRecord);

    // Unplugged and back: the callback hears the device is there again.
    control->UnplugDevice("ASIO1", false);
    control->PlugDevice("ASIO1", false);
    control->WaitUntilDelivered();
    {
        std::lock_guard lock(probe.mutex);
        EXPECT_EQ(probe.connectedReports, 2);
    }
    binding.DisconnectDevice(&probe.device);
    dlclose(handle);
}

TEST(TessarcAsioClient, WithoutAPathTheLibraryBesideTheHostProgramIsLoaded)
{
    // This program is built into the library's own folder.
    TessarcInterface binding(nullptr);
    EXPECT_TRUE(binding.IsLoaded());
    VariantBase devices;
    EXPECT_GE(binding.FindDevices(nullptr, 0, &devices), 0);
}
