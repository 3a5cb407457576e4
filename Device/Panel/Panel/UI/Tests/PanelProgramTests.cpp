// The panel's process on the headless desktop: a first start shows the main window and ends on
// the exit request with exit code 0; a second start hands its command line to the running panel
// and ends without a window; without the JSON descriptor the XML documents carry the skin;
// without either the start-up error box is shown and the exit code is still 0.
#include "Device/Panel/Panel/UI/PanelProgram.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/System/DebugOutput.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Resources/Resources.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Win32/Process/CommandLine.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace HY {
namespace {

// The program as it runs, with its engine (the device-control library is not beside the test,
// so the engine reports it missing).
using TestProgram = PanelProgram;

// Withholds resources for the test's life.
class Withheld {
public:
    explicit Withheld(std::vector<PanelSkin::ResourceName> names) : names_(std::move(names))
    {
        for (const auto& name : names_)
            Platform::Resources::SetWithheld(name.type, name.name, true);
    }
    ~Withheld()
    {
        for (const auto& name : names_)
            Platform::Resources::SetWithheld(name.type, name.name, false);
    }

private:
    std::vector<PanelSkin::ResourceName> names_;
};

class PanelProgramTest : public ::testing::Test {
protected:
    void SetUp() override { SetArguments({"zq5100-panel"}); }

    static void SetArguments(std::vector<const char*> arguments)
    {
        Platform::Win32::SetProcessArguments(static_cast<int>(arguments.size()), arguments.data());
    }

    // The run of a first start: what the main window showed, then the exit request.
    struct Shown {
        bool shown = false;
        int32_t storeKind = -1;
        bool engine = false;
        std::string windowClass;
        Platform::Ui::WinRect client{};
    };
    Shown RunFirstStart(TestProgram& program)
    {
        // The run ends at once: nothing about the device is told.
        program.reportUnreachableDevice = false;
        Shown seen;
        program.onMainWindowShown = [&](LApplication& app) {
            seen.shown = true;
            seen.storeKind = app.GetControlFactory()->GetStoreKind();
            seen.engine = static_cast<bool>(app.GetEngine());
            const WindowHandle main = app.GetMainWindow()->GetHandle();
            seen.windowClass = system_.GetClassName(main);
            system_.GetClientRect(main, seen.client);
            EXPECT_TRUE(system_.IsVisible(main));
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
        return seen;
    }

    const std::string identity_ = std::string(kPanelIdentityText) + ".test." + std::to_string(getpid());
    Platform::VirtualClockScope clock_;
    Testing::PanelTestFolders folders_;
    Platform::Ui::HeadlessWindowSystem system_;
};

TEST_F(PanelProgramTest, AFirstStartShowsTheMainWindowOfTheJsonSkinAndEndsOnTheExitRequest)
{
    TestProgram program(system_, identity_);
    const Shown seen = RunFirstStart(program);
    EXPECT_TRUE(program.IsFirstInstance());
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.storeKind, LControlFactory::kJsonStore);
    EXPECT_TRUE(seen.engine) << "the device-control engine runs";
    EXPECT_EQ(seen.windowClass, identity_);
    EXPECT_EQ(seen.client.Width(), 324);
    EXPECT_EQ(seen.client.Height(), 200);
    EXPECT_TRUE(system_.GetMessageBoxes().empty());
    EXPECT_TRUE(std::filesystem::exists(folders_.AppSettings()));
    EXPECT_TRUE(std::filesystem::exists(folders_.UserSettings()));
    EXPECT_FALSE(LApplication::GetCurrent()) << "the current application ends with the run";
}

// An idle panel blocks: once nothing animates, its frame ticks stop and the message loop waits
// for the next message; a post from another thread (as the engine's values come) wakes it and
// is delivered, and a control that steps something on the idle notification has the ticks for
// as long as it asks. A window of the test's own looks in every 10 s of virtual time; the loop's
// wake-ups are the times it found its queue empty.
TEST_F(PanelProgramTest, AnIdlePanelBlocksUntilAPostOrAnAnimationWakesIt)
{
    using namespace Platform::Ui;
    TestProgram program(system_, identity_);
    size_t wakeUps = 0;
    system_.SetIdleScript([&] {
        ++wakeUps;
        return false;
    });
    struct Received : LNotificationClient {
        std::atomic<int> count{0};
        NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
        {
            ++count;
            return NH_HANDLED;
        }
    };
    const RCPtr<Received> received(new Received);
    struct Watch : WindowProcedure {
        std::function<void()> onTick;
        LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
        {
            if (message == WM_TIMER)
                onTick();
            return 0;
        }
    } watch;
    std::vector<size_t> wakeUpsPerPeriod;
    program.onMainWindowShown = [&](LApplication& app) {
        received->RegisterForNotification(LFrameworkApp::GetApplicationCenter(), u"NID_TEST_WAKE");
        const RCPtr<LControl> root = app.GetRootWindows()[0]->GetRootControl();
        WindowClassInfo info;
        info.name = "Watch";
        system_.RegisterClass(info);
        WindowCreateParams params;
        params.className = "Watch";
        params.rect = {0, 0, 10, 10};
        const WindowHandle window = system_.CreateWindow(params, &watch);
        system_.SetTimer(window, 1, 10'000);
        wakeUps = 0;
        watch.onTick = [&, window, root] {
            wakeUpsPerPeriod.push_back(wakeUps);
            wakeUps = 0;
            switch (wakeUpsPerPeriod.size()) {
            case 1:
                std::thread([] {
                    ConstNotificationRCPtr wake;
                    LNotification::Create(wake, u"NID_TEST_WAKE");
                    LFrameworkApp::GetApplicationCenter()->PostNotification(wake);
                }).join();
                break;
            case 2:
                EXPECT_EQ(received->count, 1) << "the post from another thread was not delivered";
                root->AddIdleRequest();
                break;
            case 3:
                root->RemoveIdleRequest();
                break;
            default:
                system_.DestroyWindow(window);
                app.PostExitRequest();
            }
        };
    };
    EXPECT_EQ(program.Main(), 0);
    received->UnregisterAllNotifications();
    ASSERT_EQ(wakeUpsPerPeriod.size(), 4u);
    EXPECT_LE(wakeUpsPerPeriod[0], 2u) << "woke without work while idle";
    EXPECT_LE(wakeUpsPerPeriod[1], 3u) << "a post wakes the loop once";
    EXPECT_GE(wakeUpsPerPeriod[2], 250u) << "an animation's frame ticks did not run";
    EXPECT_LE(wakeUpsPerPeriod[3], 3u) << "the ticks went on after the animation ended";
}

TEST_F(PanelProgramTest, WithoutTheJsonDescriptorTheXmlDocumentsCarryTheSkin)
{
    const Withheld json({PanelSkin::kApplicationDescriptor});
    TestProgram program(system_, identity_);
    const Shown seen = RunFirstStart(program);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.storeKind, LControlFactory::kXmlStore);
    EXPECT_EQ(seen.client.Width(), 324);
    EXPECT_EQ(seen.client.Height(), 200);
}

TEST_F(PanelProgramTest, WithoutAnySkinTheStartupErrorBoxIsShownAndTheExitCodeIsStillZero)
{
    const Withheld all({PanelSkin::kApplicationDescriptor, PanelSkin::kAppSkins, PanelSkin::kAppStrings,
                        PanelSkin::kFrameworkStrings});
    TestProgram program(system_, identity_);
    const Shown seen = RunFirstStart(program);
    EXPECT_FALSE(seen.shown);
    ASSERT_EQ(system_.GetMessageBoxes().size(), 1u);
    const auto& box = system_.GetMessageBoxes()[0];
    EXPECT_EQ(box.text, u"The application encountered problems during startup and will now close.");
    EXPECT_EQ(box.caption, u"Error");
    EXPECT_EQ(box.flags, Platform::Ui::MB_ICONERROR);
}

TEST_F(PanelProgramTest, ASecondStartHandsItsCommandLineToTheRunningPanelAndEndsWithoutAWindow)
{
    std::mutex lock;
    std::vector<Platform::Win32::WindowRequest> requests;
    std::vector<uint8_t> received;
    uint32_t receivedKind = 0;
    Platform::Win32::TopLevelWindowAnnouncement running(
        identity_,
        [&](Platform::Win32::WindowRequest request, int) {
            std::lock_guard guard(lock);
            requests.push_back(request);
        },
        [&](uint32_t kind, std::vector<uint8_t> bytes) {
            std::lock_guard guard(lock);
            receivedKind = kind;
            received = std::move(bytes);
            return true;
        });
    ASSERT_TRUE(running.IsAnnounced());
    SetArguments({"zq5100-panel", "/renderer_gdi", "two words"});

    TestProgram program(system_, identity_);
    const Shown seen = RunFirstStart(program);
    EXPECT_FALSE(seen.shown);
    EXPECT_FALSE(program.IsFirstInstance());
    EXPECT_TRUE(system_.GetMessageBoxes().empty());
    std::lock_guard guard(lock);
    EXPECT_EQ(requests.size(), 2u) << "restored and brought to the front";
    EXPECT_EQ(receivedKind, kCommandLineCopyDataKind);
    const std::string expected = "zq5100-panel /renderer_gdi \"two words\"";
    EXPECT_EQ(std::string(received.begin(), received.end()), expected + std::string(1, '\0'));
}

TEST_F(PanelProgramTest, TheDebugOptionIsFoundWhateverItsCase)
{
    SetArguments({"zq5100-panel", "-debug_console:5000"});
    TestProgram program(system_, identity_);
    EXPECT_TRUE(program.InitInstance());
    EXPECT_EQ(DebugOutput::Global().GetMode(), DebugOutput::Mode::Datagrams);
}

TEST_F(PanelProgramTest, FoldersByNumber)
{
    TestProgram program(system_, identity_);
    EXPECT_EQ(program.GetFolder(1), WideString(u"::"));
    const WideString common = program.GetFolder(2);
    EXPECT_TRUE(std::filesystem::is_directory(folders_.Root() / "common" / "Kavro DJ" / "ZQ5100"));
    EXPECT_FALSE(common.IsEmpty());
    EXPECT_TRUE(program.GetSplashImagePath().IsEmpty()) << "the panel ships no splash";
    try {
        program.GetFolder(5);
        ADD_FAILURE() << "no error for folder 5";
    } catch (const std::out_of_range& error) {
        EXPECT_NE(std::string(error.what()).find("Out of Range : Unknown Path ID."), std::string::npos) << error.what();
    }
}

} // namespace
} // namespace HY
