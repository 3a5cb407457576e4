/*
 * Builds the simulated world on construction, from registry values through the kernel driver to
 * the dynamically loaded library, and takes it down in the reverse direction. Units are added one
 * by one: each is plugged into the library, found again in its device list, and given a registry
 * entry under the identifiers the library reports. The host classes take the driver's callbacks.
 * They reach their state through statics, since an ASIO callback carries no context pointer, and
 * the releasing host judges the driver's end by the count of live COM objects.
 */
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/DeviceControl/Binding/TessarcInterface.h"
#include "Device/Streaming/ControlTool/DeviceControlCalls.h"
#include "Device/Streaming/Driver/DriverEntry.h"
#include "Platform/Asio/Asio.h"
#include "Platform/Com/ComServer.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Registry/KernelRegistry.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Usb/SimulatedHostController.h"
#include "Platform/UsbSim/SimulatedZq5100.h"

namespace Quavix::Testing {

namespace {
constexpr char16_t kDriverKey[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KavroDJZQ5100";
constexpr char16_t kInstanceId[] = u"USB\\VID_2B7A&PID_8001\\1";
} // namespace

// Members are destroyed in reverse order, so the driver host goes before the device and bus it
// runs on, and the registry scope goes last.
struct QuavixTestBench::Parts {
    explicit Parts(UsbSim::Zq5100Variant variant) : device(UsbSim::Zq5100Options{.variant = variant}) {}

    Platform::RegistryScope registry;
    Usb::SimulatedHostController bus;
    UsbSim::SimulatedZq5100 device;
    std::unique_ptr<Platform::Ks::DriverHost> host;
    PKSDEVICE plugged = nullptr;
};

std::string QuavixTestBench::SoftwarePath()
{
    std::string path = TESSARC_LIBRARY_DIR;
    // Turns a path such as /a/b into \a\b, the form the registry values hold.
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}

QuavixTestBench::QuavixTestBench(const std::string& libraryName, UsbSim::Zq5100Variant variant)
    : parts_(std::make_unique<Parts>(variant))
{
    RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, kDriverKey);
    FamilyValues values;
    values.softwarePath = SoftwarePath();
    values.deviceInterfaceLib = libraryName;
    values.controlPanelApp = "";
    EXPECT_EQ(WriteFamilyValues(values), ERROR_SUCCESS);

    // The device is attached first because PlugIn below takes the bus's device object.
    EXPECT_TRUE(parts_->bus.Attach(parts_->device));
    parts_->host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, kDriverKey);
    EXPECT_EQ(parts_->host->Load(), STATUS_SUCCESS);
    EXPECT_EQ(parts_->host->PlugIn(parts_->bus.DeviceObject(), kInstanceId, &parts_->plugged), STATUS_SUCCESS);
    const std::vector<std::string> paths = ControlCalls::ListDevices();
    EXPECT_EQ(paths.size(), 1u);
    if (!paths.empty())
        controlFilterPath_ = paths[0];

    tessarc_ = dlopen(TESSARC_LIBRARY_DIR "/libTessarc.so", RTLD_NOW);
    EXPECT_NE(tessarc_, nullptr) << dlerror();
    if (tessarc_ != nullptr)
        control_ = reinterpret_cast<Tessarc::TestControlEntryPoint>(dlsym(tessarc_, Tessarc::kTestControlEntryPoint))();
    HostCallbacks::Reset();
}

// The library is closed last, because control_ points into it and is still used to unplug units
// and to wait until the removals are delivered. A unit that a test already unplugged is still in
// units_ and is unplugged again here.
QuavixTestBench::~QuavixTestBench()
{
    for (const std::string& serial : units_)
        control_->UnplugDevice(serial.c_str(), false);
    control_->WaitUntilDelivered();
    if (parts_->host && parts_->plugged != nullptr)
        parts_->host->Unplug(parts_->plugged);
    parts_->host.reset();
    if (tessarc_ != nullptr)
        dlclose(tessarc_);
}

// Entry::NoKey writes nothing, so such a unit is known to the library alone. A failed ASSERT
// leaves only this function, and the test goes on.
void QuavixTestBench::AddUnit(const std::string& serial, Entry entry, const std::string& path)
{
    control_->PlugDevice(serial.c_str(), false);
    units_.push_back(serial);
    AADI::TessarcInterface library((SoftwarePath() + "\\Tessarc.dll").c_str());
    AADI::VariantBase devices;
    ASSERT_GE(library.FindDevices(nullptr, 0, &devices), 0);
    for (uint32_t i = 0; i < devices.GetElementCount(); ++i) {
        AADI::VariantBase device;
        devices.GetAt(i, device);
        // Units are matched by their listed text: serial "1" is the entry "ZQ5100 1".
        if (device.GetText() == nullptr || std::string(device.GetText()) != "ZQ5100 " + serial)
            continue;
        uint8_t info[AADI::kTessarcDeviceInfoSize] = {};
        ASSERT_EQ(library.GetDeviceInfo(&device, info, 0), 0);
        if (entry == Entry::Path) {
            ASSERT_EQ(WriteDeviceInstance(info, info + 152, path.empty() ? controlFilterPath_ : path), ERROR_SUCCESS);
        } else if (entry == Entry::KeyWithoutPath) {
            // The placeholder value makes the instance key exist, so that the value can then be
            // deleted from it.
            ASSERT_EQ(WriteDeviceInstance(info, info + 152, "x"), ERROR_SUCCESS);
            // The instance key stays; only its value goes.
            const std::string key = std::string(kFamilyKey) + "\\" + IdentifierText(info) + "\\Instances\\" +
                                    IdentifierText(info + 152);
            HKEY opened = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &opened),
                      ERROR_SUCCESS);
            RegDeleteValueA(opened, "LastPath");
            RegCloseKey(opened);
        }
        return;
    }
    FAIL() << "the library does not list unit " << serial;
}

// Leaves the registry entry in place and does not wait for the removal to be delivered.
void QuavixTestBench::UnplugUnit(const std::string& serial)
{
    control_->UnplugDevice(serial.c_str(), false);
}

void QuavixTestBench::StopDevice()
{
    parts_->host->Stop(parts_->plugged);
}

void QuavixTestBench::RestartDevice()
{
    parts_->host->Start(parts_->plugged);
}

void HostCallbacks::BufferSwitch(int32_t, int32_t)
{
    ++bufferSwitches;
}

void HostCallbacks::SampleRateDidChange(double rate)
{
    lastRate = rate;
}

int32_t HostCallbacks::AsioMessage(int32_t selector, int32_t, void*, double*)
{
    // Answers 0 to every selector, so the driver is told that nothing is supported, yet reset
    // requests are still counted.
    if (selector == kAsioResetRequest)
        ++resetRequests;
    return 0;
}

// The counters are static and shared by the whole process; the bench constructor clears them so
// that one test's counts do not reach the next.
void HostCallbacks::Reset()
{
    resetRequests = 0;
    bufferSwitches = 0;
    lastRate = 0;
}

namespace {

// Bounds a wait for a driver thread; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(20);

// Sets a promise when the thread it was armed on ends: thread-local objects
// are destroyed at the very end of their thread.
struct ThreadEndSignal {
    // Empty on threads that were never armed, which then end without signalling.
    std::shared_ptr<std::promise<void>> ended;
    ~ThreadEndSignal()
    {
        if (ended)
            ended->set_value();
    }
};
thread_local ThreadEndSignal threadEnd;

} // namespace

// The count is taken while the driver is alive and includes it. With one live object liveBefore_
// is 1, and the driver is gone once the count reads 0. Other counted objects must not come or go
// meanwhile.
ReleasingHost::ReleasingHost(IASIO* driver, ReleaseOn when)
    : when_(when), driver_(driver), liveBefore_(Platform::Com::LiveObjectCount())
{
    // The time-info callback is offered only when the release is to happen in it.
    callbacks_ = {&OnBufferSwitch, nullptr, &OnMessage,
                  when == ReleaseOn::BufferSwitchTimeInfo ? &OnBufferSwitchTimeInfo : nullptr};
    current_ = this;
}

ReleasingHost::~ReleasingHost()
{
    if (IASIO* driver = driver_.exchange(nullptr))
        driver->Release();
    current_ = nullptr;
}

void ReleasingHost::LetGo(bool inCall)
{
    // The exchange lets one caller alone take the reference; a later switch or the destructor
    // finds null and releases nothing.
    IASIO* driver = driver_.exchange(nullptr);
    if (driver == nullptr)
        return;
    // Armed on the calling thread itself, as the signal is thread-local.
    if (inCall)
        threadEnd.ended = threadEnded_;
    driver->Release();
    // An unchanged count means that the driver is still alive inside its own call.
    if (inCall)
        outlived_ = Platform::Com::LiveObjectCount() == liveBefore_;
}

void ReleasingHost::OnBufferSwitch(int32_t, int32_t)
{
    ReleasingHost* host = current_;
    if (host == nullptr)
        return;
    ++host->switches_;
    if (host->when_ == ReleaseOn::BufferSwitch)
        host->LetGo(true);
}

ASIOTime* ReleasingHost::OnBufferSwitchTimeInfo(ASIOTime* time, int32_t, int32_t)
{
    ReleasingHost* host = current_;
    if (host == nullptr)
        return time;
    ++host->switches_;
    if (host->when_ == ReleaseOn::BufferSwitchTimeInfo)
        host->LetGo(true);
    return time;
}

int32_t ReleasingHost::OnMessage(int32_t selector, int32_t, void*, double*)
{
    ReleasingHost* host = current_;
    if (host != nullptr && host->when_ == ReleaseOn::ResetRequest && selector == kAsioResetRequest)
        host->LetGo(true);
    return 0;
}

bool ReleasingHost::WaitUntilDriverIsGone()
{
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    // Both conditions matter: the reference may be given up while the driver still lives until its
    // call returns.
    while (driver_.load() != nullptr || Platform::Com::LiveObjectCount() >= liveBefore_) {
        if (std::chrono::steady_clock::now() >= limit)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Only a release made inside a callback arms the signal; after LetGoNow this waits out the whole
// guard and returns false.
bool ReleasingHost::WaitForCallingThreadEnd()
{
    return threadEndedFuture_.wait_for(kHangGuard) == std::future_status::ready;
}

} // namespace Quavix::Testing
