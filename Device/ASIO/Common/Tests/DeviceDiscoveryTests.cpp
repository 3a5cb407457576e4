// How HalcyraASIO finds and opens its devices, takes a device that arrives
// later, names itself and starts the control panel.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Device/ASIO/Common/QuavixRegistration.h"
#include "Device/ASIO/Common/Tests/QuavixTestAccess.h"
#include "Device/ASIO/Common/Tests/QuavixTestBench.h"
#include "Platform/Registry/RegistryStore.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace Quavix::Testing {
namespace {

class DeviceDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetCachedFamilyValues(); }

    int32_t Inputs()
    {
        int32_t inputs = -1;
        int32_t outputs = -1;
        driver->getChannels(&inputs, &outputs);
        EXPECT_EQ(inputs, outputs);
        return inputs;
    }

    QuavixTestBench bench;
    DriverPointer driver;
};

TEST_F(DeviceDiscoveryTest, FourOfFiveRegisteredUnitsAreTaken)
{
    for (const char* serial : {"1", "2", "3", "4", "5"})
        bench.AddUnit(serial);
    driver = MakeDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->DeviceCount(), 4);
    EXPECT_EQ(driver->CurrentDevice(), 0);
    EXPECT_EQ(Inputs(), 16) << "channels are numbered across the devices";
    int32_t device = -1;
    int32_t channel = -1;
    ASSERT_TRUE(driver->ChannelOwner(true, 13, device, channel));
    EXPECT_EQ(device, 3);
    EXPECT_EQ(channel, 1);
}

TEST_F(DeviceDiscoveryTest, RegistryEntriesDecideWhichUnitsTakeARecord)
{
    bench.AddUnit("1", Entry::KeyWithoutPath); // skipped
    bench.AddUnit("2", Entry::NoKey);          // record 0, empty path: fails to open
    bench.AddUnit("3");                        // record 1
    bench.AddUnit("4");                        // record 2
    driver = MakeDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    EXPECT_EQ(driver->DeviceCount(), 3);
    EXPECT_FALSE(driver->Device(0).IsOpen());
    EXPECT_TRUE(driver->Device(0).path.empty());
    EXPECT_EQ(driver->CurrentDevice(), 2) << "the last opened record when record 0 is not in use";
    EXPECT_EQ(Inputs(), 8);
}

TEST(DeviceDiscoveryFailureTest, WithoutAnOpenableDeviceInitReportsNoHardware)
{
    struct Case {
        const char* name;
        const char* library;
        void (*prepare)(QuavixTestBench& bench);
    };
    const Case cases[] = {
        {"no unit", "Tessarc.dll", [](QuavixTestBench&) {}},
        {"missing library", "Missing.dll", [](QuavixTestBench& bench) { bench.AddUnit("1"); }},
        {"control filter refuses to open", "Tessarc.dll",
         [](QuavixTestBench& bench) { bench.AddUnit("1", Entry::Path, "\\\\?\\no#such#filter"); }},
        {"unit unplugged", "Tessarc.dll",
         [](QuavixTestBench& bench) {
             bench.AddUnit("1");
             bench.UnplugUnit("1");
         }},
    };
    for (const Case& c : cases) {
        ForgetCachedFamilyValues();
        QuavixTestBench bench(c.library);
        c.prepare(bench);
        DriverPointer driver = MakeDriver();
        EXPECT_EQ(driver->init(nullptr), ASIOFalse) << c.name;
        char message[kErrorMessageSize] = {};
        driver->getErrorMessage(message);
        EXPECT_STREQ(message, "No hardware was found.") << c.name;
        EXPECT_EQ(driver->start(), ASE_HWMalfunction) << c.name;
        double rate = 0;
        EXPECT_EQ(driver->getSampleRate(&rate), ASE_HWMalfunction) << c.name;
    }
}

TEST(DeviceDiscoveryFailureTest, ADeviceWithoutAudioChannelsIsClosedAndNotWatched)
{
    ForgetCachedFamilyValues();
    QuavixTestBench bench("Tessarc.dll", UsbSim::Zq5100Variant::MidiOnly);
    bench.AddUnit("1");
    DriverPointer driver = MakeDriver();
    EXPECT_EQ(driver->init(nullptr), ASIOFalse);
    EXPECT_EQ(driver->DeviceCount(), 1);
    EXPECT_FALSE(driver->Device(0).IsOpen());
    EXPECT_FALSE(driver->Device(0).connected) << "no connection callback for a device without channels";
}

TEST_F(DeviceDiscoveryTest, ADeviceArrivingAfterADeviceChangeGetsConsistentChannelNumbers)
{
    bench.AddUnit("1");
    bench.AddUnit("2");
    driver = MakeDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_EQ(Inputs(), 8);
    // The library's first reports (both units connected) are in.
    bench.Units().WaitUntilDelivered();

    // The kernel driver reports a change: every device is closed.
    HalcyraASIOTestAccess::ChangeDevice(*driver);
    EXPECT_EQ(Inputs(), 0);
    EXPECT_FALSE(driver->Device(1).IsOpen());

    // Unit 1 (record 0) is gone; unit 2 (record 1) comes back. The library
    // reports it on its own thread.
    bench.Units().UnplugDevice("1", false);
    bench.Units().UnplugDevice("2", false);
    bench.Units().PlugDevice("2", false);
    bench.Units().WaitUntilDelivered();
    ASSERT_TRUE(driver->Device(1).IsOpen());
    EXPECT_FALSE(driver->Device(0).IsOpen());
    EXPECT_EQ(Inputs(), 4);
    // Its channels are the first now: they name record 1, which is open.
    int32_t device = -1;
    int32_t channel = -1;
    ASSERT_TRUE(driver->ChannelOwner(true, 0, device, channel));
    EXPECT_EQ(device, 1);
    ASIOChannelInfo info{};
    info.isInput = ASIOTrue;
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    EXPECT_NE(info.name[0], '\0') << "the name comes from the open device";
}

// The host hears of a device that arrives as a reset request, on the
// library's thread, and may let go of the driver right there. A report can
// name the connection more than once: the driver is held until the whole
// report is read.
TEST_F(DeviceDiscoveryTest, AHostThatLetsGoOfTheDriverWhenADeviceArrivesEndsItAfterTheReport)
{
    bench.AddUnit("1");
    driver = MakeDriver();
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    bench.Units().WaitUntilDelivered();
    // The device is closed; without the host's callbacks yet, nobody hears of it.
    HalcyraASIOTestAccess::ChangeDevice(*driver);
    ASSERT_FALSE(driver->Device(0).IsOpen());
    HalcyraASIO& closed = *driver;
    ReleasingHost host(driver.release(), ReleasingHost::ReleaseOn::ResetRequest);
    HalcyraASIOTestAccess::PrepareStreaming(closed, host.Callbacks(), 128, false);

    // The unit says it is connected, twice in one report.
    AADI::VariantBase items[3];
    items[0].Set(true);
    items[1].Set(kConnectionParameter);
    AADI::VariantBase element;
    element.SetArray(items, 3);
    std::vector<uint8_t> payload(2 * element.GetSerializedSize());
    const uint32_t size = element.GetSerializedSize();
    ASSERT_EQ(element.Serialize(payload.data(), size), int32_t(size));
    std::copy_n(payload.begin(), size, payload.begin() + size);
    ASSERT_EQ(bench.Units().InjectReport("1", false, payload.data(), uint32_t(payload.size())), 0);
    bench.Units().WaitUntilDelivered();
    ASSERT_TRUE(host.WaitUntilDriverIsGone());
    EXPECT_TRUE(host.DriverOutlivedTheRelease()) << "the driver is held through the report";
}

TEST(DriverNameTest, TheNameAndASIOMustFitTheHostsField)
{
    struct Case {
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"ZQ5100", "ZQ5100 ASIO"},
        {std::string(25, 'n'), std::string(25, 'n') + " ASIO"},
        {std::string(26, 'n'), ""},
    };
    for (const Case& c : cases) {
        ForgetCachedFamilyValues();
        Platform::RegistryScope registry;
        FamilyValues values;
        values.driverName = c.value;
        values.softwarePath = "\\nowhere";
        ASSERT_EQ(WriteFamilyValues(values), ERROR_SUCCESS);
        DriverPointer driver = MakeDriver();
        char name[kDriverNameSize];
        std::memset(name, 'x', sizeof name);
        driver->getDriverName(name);
        EXPECT_EQ(name, c.shown);
    }
}

// A family value is read as text of at most 260 bytes with its terminator, and a path joined from
// the folder and a file's name as at most 260 bytes of text, as every installation writes them; a
// longer one counts as missing (the instance's path unchanged, no library, no panel).
TEST(FamilyPathsTest, AValueAndAJoinedPathAreReadUpToTheirLimitAndLongerOnesAreMissing)
{
    const uint8_t device[16] = {1};
    const uint8_t instance[16] = {2};
    for (const size_t length : {size_t(259), size_t(260)}) {
        SCOPED_TRACE("LastPath of " + std::to_string(length) + " bytes");
        Platform::RegistryScope registry;
        ASSERT_EQ(WriteDeviceInstance(device, instance, std::string(length, 'l')), ERROR_SUCCESS);
        std::string path = "unchanged";
        const bool fits = length == 259;
        EXPECT_EQ(ReadLastPath(device, instance, path) == ERROR_SUCCESS, fits);
        EXPECT_EQ(path, fits ? std::string(length, 'l') : "unchanged");
    }
    struct Case {
        size_t joined; // the folder, "\\" and the file's name
        size_t file;
    };
    // A long folder with a short name and the other way round, at the limit and one byte past it.
    for (const Case c : {Case{260, 11}, Case{261, 11}, Case{260, 200}, Case{261, 200}}) {
        SCOPED_TRACE("a path of " + std::to_string(c.joined) + " bytes, its file's name " + std::to_string(c.file));
        ForgetCachedFamilyValues();
        Platform::RegistryScope registry;
        FamilyValues values;
        values.softwarePath = "\\" + std::string(c.joined - c.file - 2, 'f');
        values.deviceInterfaceLib = std::string(c.file, 'l');
        values.controlPanelApp = std::string(c.file, 'p');
        ASSERT_EQ(WriteFamilyValues(values), ERROR_SUCCESS);
        const bool fits = c.joined == 260;
        EXPECT_EQ(DeviceInterfaceLibPath(), fits ? values.softwarePath + "\\" + values.deviceInterfaceLib : "");
        EXPECT_EQ(ControlPanelPath(), fits ? values.softwarePath + "\\" + values.controlPanelApp : "");
    }
    ForgetCachedFamilyValues();
}

// The control panel program: a script in a folder whose name has a space,
// which writes into a pipe that the test reads.
class ControlPanelTest : public DeviceDiscoveryTest {
protected:
    void SetUp() override
    {
        DeviceDiscoveryTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("zq panel " + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        pipe = folder / "started";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        std::ofstream(folder / "Control Panel") << "#!/bin/sh\necho started \"$#\" > '" << pipe.string() << "'\n";
        std::filesystem::permissions(folder / "Control Panel", std::filesystem::perms::owner_all);
        bench.AddUnit("1");
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    void RegisterPanel(const std::string& program)
    {
        std::string windowsFolder = folder.string();
        for (char& c : windowsFolder)
            c = c == '/' ? '\\' : c;
        FamilyValues values;
        values.softwarePath = windowsFolder;
        values.controlPanelApp = program;
        ASSERT_EQ(WriteFamilyValues(values), ERROR_SUCCESS);
    }

    std::filesystem::path folder;
    std::filesystem::path pipe;
};

TEST_F(ControlPanelTest, TheProgramStartsByItsPathEvenWithSpacesInIt)
{
    RegisterPanel("Control Panel");
    driver = MakeDriver();
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    std::ifstream started(pipe);
    std::string line;
    std::getline(started, line);
    EXPECT_EQ(line, "started 0") << "one program, no arguments split from its path";
}

TEST_F(ControlPanelTest, ARunningPanelIsBroughtToTheFrontAndNothingStarts)
{
    RegisterPanel("Control Panel");
    std::mutex lock;
    std::vector<Platform::Win32::WindowRequest> requests;
    Platform::Win32::TopLevelWindowAnnouncement panel(
        std::string(kDriverClassIdText) + "_ControlPanel", [&](Platform::Win32::WindowRequest request, int) {
            std::lock_guard guard(lock);
            requests.push_back(request);
        });
    ASSERT_TRUE(panel.IsAnnounced());
    driver = MakeDriver();
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    std::lock_guard guard(lock);
    EXPECT_EQ(requests, (std::vector{Platform::Win32::WindowRequest::Show, Platform::Win32::WindowRequest::Foreground}));
}

TEST_F(ControlPanelTest, WithoutAPanelProgramNothingStarts)
{
    RegisterPanel("");
    driver = MakeDriver();
    EXPECT_EQ(driver->controlPanel(), ASE_OK);
    EXPECT_EQ(ControlPanelPath(), "") << "no program to start";
}

} // namespace
} // namespace Quavix::Testing
