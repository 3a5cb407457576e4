// libQuavix.so as an ASIO host uses it: loaded by its file name, its class
// object asked for, the driver created and run through its calls against the
// kernel driver on the simulated ZQ5100.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Device/ASIO/Common/Tests/QuavixTestBench.h"
#include "Platform/Asio/AsioHost.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Registry/RegistryStore.h"

namespace Quavix::Testing {
namespace {

// {8D61740A-65A6-442B-8519-347F21027D95}
constexpr CLSID kDriverClass{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}};
constexpr CLSID kOtherClass{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x96}};

// Bounds the wait for a driver ending on a thread of its own; never a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(20);

// The host's last Release, as a host gives it: the count it answers is the driver's business, as
// a thread of the device-control library may hold the driver across a call just then (the
// driver then ends on that thread once the call returns). The driver ends all the same: the
// library answers that it may be unloaded, which is what a host's end waits for.
void LetGoAsAHostDoes(IASIO* driver, Platform::Asio::AsioDriverLibrary& library)
{
    EXPECT_LE(driver->Release(), 1u) << "nothing but a call in progress holds the driver";
    const auto limit = std::chrono::steady_clock::now() + kHangGuard;
    while (library.CanUnloadNow() != S_OK && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    EXPECT_EQ(library.CanUnloadNow(), S_OK) << "the driver ended";
}

class QuavixHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bench.AddUnit("1");
        ASSERT_TRUE(library.IsLoaded());
    }

    QuavixTestBench bench;
    Platform::Asio::AsioDriverLibrary library{QUAVIX_LIBRARY};
};

TEST_F(QuavixHostTest, TheLibraryIsAnInProcessServerOfOneClass)
{
    void* untouched = reinterpret_cast<void*>(uintptr_t{0x1234});
    EXPECT_EQ(library.GetClassObject(kOtherClass, IID_IClassFactory, &untouched), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(uintptr_t{0x1234}));
    EXPECT_EQ(library.GetClassObject(kDriverClass, kDriverClass, &untouched), E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_OK) << "a factory alone does not hold the library";

    // Aggregated, the driver hands out only its inner IUnknown.
    IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
    void* aggregated = nullptr;
    EXPECT_EQ(factory->CreateInstance(outer, kDriverClass, &aggregated), E_NOINTERFACE);
    EXPECT_EQ(factory->CreateInstance(nullptr, kDriverClass, nullptr), E_POINTER);

    IASIO* driver = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, kDriverClass, reinterpret_cast<void**>(&driver)), S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    // The class identifier answers the same IASIO every time, with a reference each.
    IASIO* again = nullptr;
    ASSERT_EQ(driver->QueryInterface(kDriverClass, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, driver);
    EXPECT_EQ(driver->AddRef(), 3u);
    EXPECT_EQ(driver->Release(), 2u);
    void* none = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_EQ(driver->QueryInterface(kOtherClass, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(again->Release(), 1u);
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);

    // A host's lock keeps the library until it is given back.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
    EXPECT_EQ(factory->Release(), 0u);
}

// A controlling object that counts the references its inner driver passes on.
struct CountingOuter final : IUnknown {
    HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    ULONG references = 1;
};

TEST_F(QuavixHostTest, AnAggregatedDriverLeavesItsIUnknownToTheOuterObject)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(library.GetClassObject(kDriverClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CountingOuter outer;
    IUnknown* inner = nullptr;
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    EXPECT_EQ(outer.references, 1u) << "creating the inner object does not hold the outer one";
    IASIO* driver = nullptr;
    ASSERT_EQ(inner->QueryInterface(kDriverClass, reinterpret_cast<void**>(&driver)), S_OK);
    // IASIO's IUnknown is the outer object's.
    driver->AddRef();
    EXPECT_EQ(outer.references, 2u);
    driver->Release();
    EXPECT_EQ(outer.references, 1u);
    EXPECT_EQ(inner->Release(), 1u);
    EXPECT_EQ(inner->Release(), 0u);
    EXPECT_EQ(library.CanUnloadNow(), S_OK);
    factory->Release();
}

TEST_F(QuavixHostTest, AHostSetsUpTheDriver)
{
    IASIO* driver = nullptr;
    ASSERT_EQ(library.CreateDriver(kDriverClass, &driver), S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    char name[32] = {};
    driver->getDriverName(name);
    EXPECT_STREQ(name, "ZQ5100 ASIO");
    int32_t inputs = 0, outputs = 0;
    EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
    EXPECT_EQ(inputs, 4);
    EXPECT_EQ(outputs, 4);
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    EXPECT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    double rate = 0;
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(driver->canSampleRate(48000), ASE_OK);
    EXPECT_EQ(driver->setSampleRate(48000), ASE_OK);
    EXPECT_EQ(driver->getSampleRate(&rate), ASE_OK);
    EXPECT_EQ(rate, 48000.0);
    ASIOClockSource clocks[4] = {};
    int32_t count = 4;
    EXPECT_EQ(driver->getClockSources(clocks, &count), ASE_OK);
    EXPECT_EQ(count, 1);
    for (const ASIOBool input : {ASIOTrue, ASIOFalse}) {
        for (int32_t channel = 0; channel < 4; ++channel) {
            ASIOChannelInfo info{};
            info.channel = channel;
            info.isInput = input;
            EXPECT_EQ(driver->getChannelInfo(&info), ASE_OK);
            EXPECT_EQ(info.type, ASIOSTInt32LSB);
        }
    }
    std::vector<ASIOBufferInfo> infos;
    for (int32_t i = 0; i < 4; ++i) {
        infos.push_back({ASIOTrue, i, {}});
        infos.push_back({ASIOFalse, i, {}});
    }
    ASIOCallbacks callbacks{&HostCallbacks::BufferSwitch, &HostCallbacks::SampleRateDidChange,
                            &HostCallbacks::AsioMessage, nullptr};
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, preferred, &callbacks), ASE_OK);
    for (const ASIOBufferInfo& info : infos)
        EXPECT_NE(info.buffers[1], nullptr);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    LetGoAsAHostDoes(driver, library);
}

// The whole life of a stream through the kernel driver's ASIO items (buffer
// lists, event pair, start and stop).
TEST_F(QuavixHostTest, AHostStreamsFourInputsAndFourOutputs)
{
    IASIO* driver = nullptr;
    ASSERT_EQ(library.CreateDriver(kDriverClass, &driver), S_OK);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    std::vector<ASIOBufferInfo> infos;
    for (int32_t i = 0; i < 4; ++i) {
        infos.push_back({ASIOTrue, i, {}});
        infos.push_back({ASIOFalse, i, {}});
    }
    int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(driver->getBufferSize(&minimum, &maximum, &preferred, &granularity), ASE_OK);
    ASIOCallbacks callbacks{&HostCallbacks::BufferSwitch, &HostCallbacks::SampleRateDidChange,
                            &HostCallbacks::AsioMessage, nullptr};
    ASSERT_EQ(driver->createBuffers(infos.data(), 8, preferred, &callbacks), ASE_OK);
    EXPECT_EQ(driver->start(), ASE_OK);
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    LetGoAsAHostDoes(driver, library);
}

// A host lets go of the driver while a thread of the driver's still holds it
// across a call (as the device-control library's report thread does): the
// driver then ends on that thread, after the host's last Release. A host
// that ended right away would cut that teardown with its own exit (the
// libraries' static objects destroyed under it). Letting go of the library
// waits for the driver's end, for a bounded time.
class QuavixHostEndTest : public ::testing::Test {
protected:
    using Library = Platform::Asio::AsioDriverLibrary;

    void SetUp() override
    {
        ASSERT_TRUE(library->IsLoaded());
        ASSERT_EQ(library->CreateDriver(kDriverClass, &driver), S_OK);
        driver->AddRef(); // the hold of the driver's thread
        ASSERT_EQ(driver->Release(), 1u) << "the host's Release is not the last";
    }
    // The host lets go of the library on a thread of its own.
    void LetGo()
    {
        host = std::thread([this] {
            library.reset();
            letGo = true;
        });
    }
    void TearDown() override
    {
        if (host.joinable()) {
            Platform::Clock::Advance(Library::kDriverEndLimit);
            host.join();
        }
    }

    Platform::RegistryScope registry;
    Platform::VirtualClockScope clock;
    std::optional<Library> library{std::in_place, QUAVIX_LIBRARY};
    IASIO* driver = nullptr;
    std::thread host;
    std::atomic<bool> letGo{false};
};

TEST_F(QuavixHostEndTest, LettingGoOfTheLibraryWaitsForADriverEndingOnAnotherThread)
{
    LetGo();
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1, std::chrono::seconds(5)))
        << "the host's end does not wait for the driver";
    EXPECT_FALSE(letGo.load());
    // The driver's thread drops the last reference: the driver ends there.
    EXPECT_EQ(driver->Release(), 0u);
    Platform::Clock::Advance(Library::kDriverEndPoll);
    host.join();
    EXPECT_TRUE(letGo.load());
}

TEST_F(QuavixHostEndTest, ADriverThatNeverEndsHoldsTheHostsEndForABoundedTime)
{
    LetGo();
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1, std::chrono::seconds(5)));
    Platform::Clock::Advance(Library::kDriverEndLimit - Library::kDriverEndPoll);
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1, std::chrono::seconds(5)));
    EXPECT_FALSE(letGo.load());
    Platform::Clock::Advance(Library::kDriverEndPoll);
    host.join();
    EXPECT_TRUE(letGo.load());
    // The library stayed loaded for the driver that outlived the host's end.
    EXPECT_EQ(driver->Release(), 0u);
}

} // namespace
} // namespace Quavix::Testing
