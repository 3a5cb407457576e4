// The device view inside the main control built from the shipped skin: the streaming and
// attached states as the unit reports them, the automatic connection on the application clock,
// the installed package's version from the two registry views, the support link, the pages
// built with a child missing, and the program's word when the unit can never be reached (a
// damaged device-control library, no driver service).
#include "Device/Panel/Panel/UI/DeviceView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "Device/Panel/Panel/UI/PanelProgram.h"
#include "Device/Panel/Panel/UI/Tests/PanelPagesTestSupport.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Platform/Registry/Win32Registry.h"
#include "Platform/Ui/Shell/ShellOpen.h"
#include "Platform/Win32/Process/CommandLine.h"
#include "Platform/Win32/Transport/DriverTransport.h"

namespace HY {
namespace {

using PagesTesting::PagesTest;
using namespace std::chrono_literals;

class DeviceViewPageTest : public PagesTest {
protected:
    std::string Text(const char16_t* child) const { return Narrow(View().GetChild(child)->GetText()); }
    double Value(const char16_t* child) const { return View().GetChild(child)->GetValue(); }
    std::string SelectedUnit() const
    {
        VariantBase device;
        Engine().GetSelectedDevice(device);
        return device.GetText() != nullptr ? device.GetText() : "";
    }
};

TEST_F(DeviceViewPageTest, TheUnitsStreamingStateIsShown)
{
    StartPanel();
    EXPECT_EQ(Text(u"labelStreamingStatus"), "Not Streaming");
    for (const bool streaming : {true, false}) {
        SCOPED_TRACE(streaming);
        ASSERT_EQ(control_->ChangeDeviceProperty(kUnit, false, uint32_t(Tessarc::DriverProperty::Streaming), streaming),
                  0);
        const char* expected = streaming ? "Streaming" : "Not Streaming";
        ASSERT_TRUE(SettleUntil([&] { return Text(u"labelStreamingStatus") == expected; }));
        EXPECT_EQ(Value(u"labelStreamingStatus"), streaming ? 1.0 : 0.0);
        // The sample-rate caption takes the string table's text for the state.
        EXPECT_EQ(Narrow(SampleRatePanel().GetChild(u"labelSampleRate")->GetText()), "Sample Rate");
    }
}

TEST_F(DeviceViewPageTest, TheAttachedStateIsShownAndEnablesTheClockSourceChoice)
{
    StartPanel();
    struct Case {
        bool attached;
        const char* text;
    };
    for (const Case& c : {Case{false, "Hardware Not Connected"}, Case{true, "Hardware Connected"}}) {
        SCOPED_TRACE(c.text);
        Report(-2, Bool(c.attached));
        EXPECT_EQ(Text(u"labelAttachedState"), c.text);
        EXPECT_EQ(Value(u"labelAttachedState"), c.attached ? 1.0 : 0.0);
        EXPECT_EQ(ClockCombo().IsEnabled(false), c.attached);
        // The internal clock lets the user choose a rate only while the unit is there.
        EXPECT_EQ(SampleRatePanel().IsEnabled(false), c.attached);
    }
    // The loop-back report carries the same state.
    Report(-4, Bool(false));
    EXPECT_EQ(Text(u"labelAttachedState"), "Hardware Not Connected");
}

// The view connects the engine to the first unit it finds, once the application clock passes
// 10 s and then every 10 s until it has seen two units, every 2 s after that.
TEST_F(DeviceViewPageTest, TheAutomaticConnectionFollowsTheApplicationClock)
{
    StartPanel({.units = {"P1", "P2"}});
    const std::string first = "ZQ5100 P1";
    const std::string second = "ZQ5100 P2";
    ASSERT_EQ(SelectedUnit(), first) << "the engine starts with the first unit";
    ASSERT_GE(Engine().SelectDevice(EngineTesting::UnitDevice("P2"), false), 0);
    ASSERT_EQ(SelectedUnit(), second);

    Advance(9900ms, 100ms);
    EXPECT_EQ(SelectedUnit(), second) << "nothing before 10 s";
    Advance(300ms, 100ms);
    EXPECT_EQ(SelectedUnit(), first) << "the first check connects the first unit";

    // From now on every 2 s.
    ASSERT_GE(Engine().SelectDevice(EngineTesting::UnitDevice("P2"), false), 0);
    Advance(1800ms, 100ms);
    EXPECT_EQ(SelectedUnit(), second);
    Advance(300ms, 100ms);
    EXPECT_EQ(SelectedUnit(), first);
}

TEST_F(DeviceViewPageTest, OneUnitIsNeverReconnectedAndKeepsTheLongInterval)
{
    StartPanel();
    Engine().DisconnectDevice();
    Advance(25s, 500ms);
    EXPECT_EQ(SelectedUnit(), "") << "a list of fewer than two units is left alone";
}

// A panel started before its unit can be reached (the driver service does not answer yet) shows
// no size the unit never said, and shows the unit within a round of the engine's look once the
// unit can be reached, as one that comes back after a restart of the service is shown.
TEST_F(DeviceViewPageTest, AUnitReachedOnlyAfterTheStartIsShownWithinARound)
{
    StartPanel({.units = {}});
    const auto bufferSize = [&] { return Narrow(BufferSizePanel().GetChild(u"labelValue")->GetText()); };
    EXPECT_EQ(Text(u"labelAttachedState"), "Hardware Not Connected");
    EXPECT_EQ(bufferSize(), "") << "no size before the unit says one";
    Advance(3s, 100ms);
    EXPECT_EQ(SelectedUnit(), "");

    // The threads that wait on the clock between their rounds, the engine's look among them.
    ASSERT_TRUE(Platform::Clock::WaitForSleepers(1));
    const size_t waiting = Platform::Clock::SleeperCount();
    control_->PlugDevice(kUnit, false);
    plugged_.push_back(kUnit);
    // The clock moves on only while they all wait: a look still under way in real time on a
    // busy machine would otherwise begin its pause after the round's time had gone, and wait
    // for time that never moves again.
    const auto connected = [&] { return Text(u"labelAttachedState") == "Hardware Connected"; };
    const std::chrono::milliseconds round(LRootModuleEngine::kRoundPauseMs + 500);
    std::chrono::milliseconds moved{0};
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         !connected() && std::chrono::steady_clock::now() < limit;) {
        if (moved < round && Platform::Clock::WaitForSleepers(waiting, std::chrono::milliseconds(5))) {
            clock_.Advance(100ms);
            moved += 100ms;
        }
        Settle();
    }
    ASSERT_TRUE(connected()) << "after " << moved.count() << " ms of the clock";
    EXPECT_EQ(SelectedUnit(), "ZQ5100 P1");
    EXPECT_TRUE(SettleUntil([&] { return bufferSize() == "256"; })) << bufferSize();
}

void PagesWriteRegistryText(REGSAM view, const std::string& key, const char* name, const std::string& text)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &opened,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(opened);
}

// Different values in the two views tell which view each read used: a 32-bit program on a 64-bit
// system reads the family key in the 32-bit view and the uninstall entry in the 64-bit view.
TEST_F(DeviceViewPageTest, TheVersionComesFromTheUninstallEntryOfTheFamilysProductCode)
{
    const std::string family = "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
    const std::string uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    PagesWriteRegistryText(KEY_WOW64_32KEY, family, "ProductCode", "{CODE-32}");
    PagesWriteRegistryText(KEY_WOW64_64KEY, family, "ProductCode", "{CODE-64}");
    PagesWriteRegistryText(KEY_WOW64_64KEY, uninstall + "{CODE-32}", "DisplayVersion", "1.0.6");
    PagesWriteRegistryText(KEY_WOW64_32KEY, uninstall + "{CODE-32}", "DisplayVersion", "3.2.32");
    PagesWriteRegistryText(KEY_WOW64_64KEY, uninstall + "{CODE-64}", "DisplayVersion", "6.4.64");

    struct Case {
        const char* program;
        Platform::RegistryView view;
        const char* version;
    };
    const Case cases[] = {
        {"32-bit on a 64-bit system", Platform::RegistryView::Wow32, "1.0.6"},
        {"native", Platform::RegistryView::Native, "6.4.64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Platform::SetRegistryDefaultView(c.view);
        StartPanel({.units = {}});
        EXPECT_EQ(Text(u"labelVersionNumber"), c.version);
        StopPanel();
    }
}

TEST_F(DeviceViewPageTest, WithoutAProductCodeOrAnUninstallEntryTheVersionStaysNotAvailable)
{
    StartPanel({.units = {}});
    EXPECT_EQ(Text(u"labelVersionNumber"), "N/A");
    StopPanel();
    PagesWriteRegistryText(KEY_WOW64_32KEY, "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}",
              "ProductCode", "{NOT-INSTALLED}");
    Platform::SetRegistryDefaultView(Platform::RegistryView::Wow32);
    StartPanel({.units = {}});
    EXPECT_EQ(Text(u"labelVersionNumber"), "N/A");
}

TEST_F(DeviceViewPageTest, TheSupportLinkOpensTheStringTablesAddress)
{
    std::vector<std::u16string> opened;
    Platform::Ui::SetShellOpenHandler([&](const std::u16string& target) {
        opened.push_back(target);
        return Platform::Ui::kShellOpenSucceeded;
    });
    StartPanel({.units = {}});
    Click(*View().GetChild(u"buttonSupport"));
    Platform::Ui::SetShellOpenHandler(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    WideString expected;
    ASSERT_TRUE(app_->applicationStrings->GetString(u"URL_SUPPORT", expected));
    EXPECT_EQ(opened[0], std::u16string(expected.GetBuffer()));
    EXPECT_NE(opened[0].find(u"example.invalid"), std::u16string::npos);
}

// Each page built from the shipped skin with one child left out: the page's own error is caught
// inside Initialize and the page keeps what it can do without the child.
TEST_F(DeviceViewPageTest, APageWithAChildMissingIsStillBuilt)
{
    StartPanel({.library = "/nonexistent/libTessarc.so", .units = {}});
    struct Case {
        const char16_t* page;
        const char16_t* child;
    };
    const Case cases[] = {
        {u"viewDevice", u"panelDriverStandardProperties"},
        {u"viewDevice", u"labelProductName"},
        {u"viewDevice", u"labelStreamingStatus"},
        {u"viewDevice", u"labelAttachedState"},
        {u"viewDevice", u"labelVersionNumber"},
        {u"viewDevice", u"buttonSupport"},
        {u"panelDriverStandardProperties", u"comboBoxClockSource"},
        {u"panelDriverStandardProperties", u"panelBufferSize"},
        {u"panelDriverStandardProperties", u"panelSampleRate"},
        {u"panelDriverStandardProperties", u"labelBufferInfo"},
        {u"panelDriverStandardProperties", u"labelRoundTripLatency"},
        {u"mainControl", u"viewDevice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(WideString(c.page) + u" without " + c.child));
        const LControl& source = std::u16string_view(c.page) == u"mainControl" ? static_cast<LControl&>(Main())
                                 : std::u16string_view(c.page) == u"viewDevice" ? static_cast<LControl&>(View())
                                                                               : Properties();
        const RCPtr<LControlDescriptor>& descriptor = source.GetDescriptor();
        ASSERT_TRUE(descriptor);
        // A copy of the page's descriptor whose skin lists every child but the one.
        RCPtr<LControlDescriptor> without = descriptor->Clone(u"pageWithoutChild");
        RCPtr<LControlDescriptorList> children = LControlDescriptorList::Create(0, 0);
        for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i)
            if (descriptor->GetSubControl(i)->GetName() != WideString(c.child))
                children->Add(descriptor->GetSubControl(i));
        without->GetSkinDescriptor()->SetSubControlList(children);
        ASSERT_EQ(descriptor->GetSubControlCount(), without->GetSubControlCount() + 1) << "the skin itself is kept";
        RCPtr<LControl> page;
        EXPECT_NO_THROW(factory_->CreateControl(page, without, RCPtr<LControl>(&Main())));
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->IsCreated());
        if (auto* view = dynamic_cast<LDeviceView*>(page.Get())) {
            EXPECT_TRUE(view->GetVersions()) << "the modules exist without the children";
            EXPECT_TRUE(view->GetAudioStatus());
            EXPECT_GT(view->GetIdleRequestCount(), 0);
            EXPECT_NO_THROW(view->SetAttachedState(true));
        } else if (auto* properties = dynamic_cast<LDriverStandardPropertiesPanel*>(page.Get())) {
            EXPECT_NO_THROW(properties->SetDeviceAttached(true));
            EXPECT_NO_THROW(properties->UpdateLatencyLabels());
        } else if (auto* main = dynamic_cast<LMainControl*>(page.Get())) {
            EXPECT_FALSE(main->GetDevice()) << "no device: the module tree ends at the main control";
            EXPECT_FALSE(main->FindParamModule(main->IRootModule::GetFirstParamID() + 2));
        }
        page->Detach();
        page = nullptr;
    }
}

// The program's run with the library the family key names: the message boxes it showed.
std::vector<Platform::Ui::HeadlessWindowSystem::MessageBoxCall> RunProgramWithLibrary(
    Platform::Ui::HeadlessWindowSystem& system, Platform::VirtualClockScope& clock, const std::string& folder,
    const std::string& file)
{
    const std::string family = "Software\\Velmora\\Audio\\Drivers\\{8D61740A-65A6-442B-8519-347F21027D95}";
    PagesWriteRegistryText(KEY_WOW64_32KEY, family, "SoftwarePath", folder);
    PagesWriteRegistryText(KEY_WOW64_32KEY, family, "DeviceInterfaceLib", file);
    const char* arguments[] = {"zq5100-panel"};
    Platform::Win32::SetProcessArguments(1, arguments);
    PanelProgram program(system, std::string(kPanelIdentityText) + ".pages." + std::to_string(getpid()));
    bool shown = false;
    program.onMainWindowShown = [&](LApplication& app) {
        shown = true;
        RCPtrArray<LControl> found;
        const LControl& main = *static_cast<LRootWindow&>(*app.GetMainWindow()->GetRootWindow()).GetRootControl();
        ASSERT_EQ(main.FindDescendantsByName(u"panelDriverStandardProperties", found), 1u);
        for (const char16_t* writer : {u"panelSampleRate", u"panelBufferSize", u"comboBoxClockSource"})
            EXPECT_FALSE(found[0]->GetChild(writer)->IsEnabled(true)) << "what cannot work is disabled";
        // The exit request goes through the loop, after what the start shows.
        ConstRCPtr<LNotification> exit;
        LNotification::Create(exit, u"NID_APP_EXIT_REQ", nullptr);
        LFrameworkApp::GetApplicationCenter()->PostNotification(exit);
    };
    // The engine's loop pauses on the virtual clock: the clock moves on while anything waits on
    // it, as time would.
    std::atomic<bool> ended{false};
    std::thread clockDriver([&] {
        while (!ended)
            if (Platform::Clock::WaitForSleepers(1, std::chrono::milliseconds(5)))
                clock.Advance(std::chrono::milliseconds(250));
    });
    EXPECT_EQ(program.Main(), 0);
    ended = true;
    clockDriver.join();
    EXPECT_TRUE(shown);
    return system.GetMessageBoxes();
}

// A library file that is damaged: one box says that the library could not be loaded, in the
// loader's words, and the settings stay disabled.
TEST_F(DeviceViewPageTest, WithADamagedLibraryOneBoxSaysWhatIsWrong)
{
    const std::filesystem::path folder = folders_.Root() / "damaged";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "libTessarc.so") << "not a library";
    const auto boxes = RunProgramWithLibrary(system_, clock_, folder.string(), "Tessarc.dll");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ZQ5100 Control Panel");
    const std::string text = Narrow(WideString(boxes[0].text.c_str()));
    EXPECT_NE(text.find("The device-control library could not be loaded"), std::string::npos) << text;
    EXPECT_NE(text.find((folder / "libTessarc.so").string()), std::string::npos) << text;
    EXPECT_EQ(boxes[0].flags, Platform::Ui::MB_ICONERROR);
}

// The library is there but the driver files go to this process, where no driver runs: one box
// says that the panel needs the driver service and how to start it.
TEST_F(DeviceViewPageTest, WithoutTheDriverServiceOneBoxSaysThePanelNeedsItAndHowToStartIt)
{
    ASSERT_FALSE(Platform::Win32::DriverServiceSelected()) << "the tests run the driver in their process";
    const auto boxes = RunProgramWithLibrary(system_, clock_, TESSARC_LIBRARY_DIR, "Tessarc.dll");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"ZQ5100 Control Panel");
    const std::string text = Narrow(WideString(boxes[0].text.c_str()));
    for (const char* said : {"only through the driver service", "Scripts/run panel", "zq5100-driverd",
                             "ZQ5100_DRIVER_TRANSPORT=service", "\"DriverTransport\" = \"service\""})
        EXPECT_NE(text.find(said), std::string::npos) << said << " in " << text;
    EXPECT_EQ(boxes[0].flags, Platform::Ui::MB_ICONWARNING);
}

} // namespace
} // namespace HY
