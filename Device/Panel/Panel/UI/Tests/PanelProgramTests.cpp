// The panel's process on the headless desktop: a first start shows the main window and ends on
// the exit request with exit code 0; a second start hands its command line to the running panel
// and ends without a window; without the JSON descriptor the XML documents carry the skin;
// without either the start-up error box is shown and the exit code is still 0.
#include "Device/Panel/Panel/UI/PanelProgram.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "Device/Panel/Panel/UI/PanelSkin.h"
#include "Device/Panel/Panel/UI/Tests/PanelTestSupport.h"
#include "Device/ZIRurivarov/Application/AppEditDlgBase.h"
#include "Device/ZIRurivarov/Controls/Designer/AppEditDlg.h"
#include "Device/ZIRurivarov/Controls/Designer/DesignerCommandLine.h"
#include "Device/ZIRurivarov/Controls/TextBox.h"
#include "Device/ZIRurivarov/Skin/VisualPartDescriptor.h"
#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorFormat.h"
#include "Device/ZIRurivarov/SkinStorage/Tests/ModelComparison.h"
#include "Device/ZIRurivarov/System/ResourceLoading.h"
#include "Device/ZIRurivarov/System/DebugOutput.h"
#include "Platform/Base/Utf.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Files/FolderMark.h"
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
    EXPECT_FALSE(std::filesystem::exists(folders_.AppSettings())) << "the machine-wide settings are only read";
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
    // The start-up text, and below it what stopped the start (here the skins that could not load).
    EXPECT_TRUE(box.text.starts_with(u"The application encountered problems during startup and will now close.\n\n"
                                     u"Failed Result : HYRESULT = 80004005 : HY::PanelProgram::InitApplication : "))
        << testing::PrintToString(box.text);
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

// Second starts for skin folders that are twins on disk (a "\\", the character that carries a
// user's "\\", another of its range, a byte that is not UTF-8): the running panel reads each
// handed-over folder as the folder that start was given, the same as that one and as no twin.
TEST_F(PanelProgramTest, AHandedOverSkinFolderArrivesAsItsOwnNotAsATwin)
{
    const std::string twins[] = {"h\\b", "h\xef\x81\x9c" "b", "h\xef\x80\x80" "b", "h\xdc" "b"};
    std::vector<WideString> folders;
    for (const std::string& twin : twins) {
        std::filesystem::create_directories(folders_.Root() / twin);
        const std::u16string wide = Platform::NameToUtf16((folders_.Root() / twin).string());
        folders.emplace_back(wide.c_str(), static_cast<int32_t>(wide.size()));
    }
    for (size_t i = 0; i < std::size(twins); ++i) {
        std::mutex lock;
        std::vector<uint8_t> received;
        Platform::Win32::TopLevelWindowAnnouncement running(
            identity_, [](Platform::Win32::WindowRequest, int) {},
            [&](uint32_t, std::vector<uint8_t> bytes) {
                std::lock_guard guard(lock);
                received = std::move(bytes);
                return true;
            });
        ASSERT_TRUE(running.IsAnnounced());
        const std::string option = "-skin_folder:" + (folders_.Root() / twins[i]).string();
        SetArguments({"zq5100-panel", "-designer", option.c_str()});
        TestProgram program(system_, identity_);
        EXPECT_FALSE(RunFirstStart(program).shown);
        std::lock_guard guard(lock);
        ASSERT_FALSE(received.empty()) << i;
        // As the running panel's window reads it (up to the terminating zero).
        const std::u16string text = Platform::Wtf8ToUtf16(std::string(received.begin(), received.end() - 1));
        const WideString asked = DesignerCommandLine::GetSkinFolderOption(WideString(text.c_str(), int32_t(text.size())));
        for (size_t j = 0; j < std::size(twins); ++j)
            EXPECT_EQ(DesignerCommandLine::IsSameSkinFolder(asked, folders[j]), i == j) << i << " " << j;
    }
}

// DISPLAY as given for the scope's life, then as it was.
class DisplayScope {
public:
    explicit DisplayScope(const char* display)
    {
        if (const char* was = std::getenv("DISPLAY"))
            was_ = was;
        ::setenv("DISPLAY", display, 1);
    }
    ~DisplayScope()
    {
        if (was_)
            ::setenv("DISPLAY", was_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    static void Set(const char* display) { ::setenv("DISPLAY", display, 1); }

private:
    std::optional<std::string> was_;
};

// One user on two displays: with a panel running on one, a start on the other runs a panel of
// its own (it used to hand its command line to the panel on the first display and end). A skin
// folder is edited on one display only: a start on another display for the folder a panel there
// holds (named another way) ends after a box naming it and that display; one for another folder
// runs. A start on the holder's own display while the holder is still starting (no window yet,
// so the start does not hand its command line over) ends after a box saying the holder is on this
// display; it used to say another display.
TEST_F(PanelProgramTest, AStartOnAnotherDisplayRunsAPanelOfItsOwnButNotOnASkinFolderHeldThere)
{
    DisplayScope display(":171");
    {
        Platform::Win32::TopLevelWindowAnnouncement running(identity_, [](Platform::Win32::WindowRequest, int) {});
        ASSERT_TRUE(running.IsAnnounced());
        DisplayScope::Set(":172");
        TestProgram program(system_, identity_);
        EXPECT_TRUE(RunFirstStart(program).shown);
        EXPECT_TRUE(program.IsFirstInstance());
        EXPECT_TRUE(system_.GetMessageBoxes().empty());
    }

    const std::filesystem::path skins = folders_.Root() / "skins", other = folders_.Root() / "other";
    std::filesystem::create_directories(skins);
    DisplayScope::Set(":171");
    const std::string held = "-skin_folder:" + skins.string();
    SetArguments({"zq5100-panel", held.c_str()});
    TestProgram holder(system_, identity_);
    ASSERT_TRUE(holder.InitApplication()) << "the first start on its display holds the folder";

    DisplayScope::Set(":172");
    const std::string sameFolder = "-skin_folder:" + (skins / ".." / "skins" / "").string();
    SetArguments({"zq5100-panel", "-designer", sameFolder.c_str()});
    TestProgram refused(system_, identity_);
    EXPECT_FALSE(RunFirstStart(refused).shown);
    EXPECT_FALSE(refused.IsFirstInstance());
    ASSERT_EQ(system_.GetMessageBoxes().size(), 1u);
    EXPECT_EQ(system_.GetMessageBoxes()[0].caption, u"Skin Folder Not Opened");
    EXPECT_NE(system_.GetMessageBoxes()[0].text.find(
                  u"/skins/../skins/\" is open in another panel of this user on the display :171, where"),
              std::u16string::npos)
        << Platform::Utf16ToUtf8(system_.GetMessageBoxes()[0].text);

    DisplayScope::Set(":171.0");
    TestProgram refusedHere(system_, identity_);
    EXPECT_FALSE(RunFirstStart(refusedHere).shown);
    EXPECT_FALSE(refusedHere.IsFirstInstance());
    ASSERT_EQ(system_.GetMessageBoxes().size(), 2u);
    const std::u16string& here = system_.GetMessageBoxes()[1].text;
    EXPECT_NE(here.find(u"/skins/../skins/\" is open in another panel of this user on this display (:171), which is "
                        u"still starting"),
              std::u16string::npos)
        << Platform::Utf16ToUtf8(here);
    EXPECT_EQ(here.find(u"another display"), std::u16string::npos) << Platform::Utf16ToUtf8(here);
    DisplayScope::Set(":172");

    const std::string otherFolder = "-skin_folder:" + other.string();
    SetArguments({"zq5100-panel", "-designer", otherFolder.c_str()});
    TestProgram another(system_, identity_);
    EXPECT_TRUE(RunFirstStart(another).shown) << "another folder runs beside it";
    EXPECT_EQ(system_.GetMessageBoxes().size(), 2u);
    holder.TearDown();
}

// A skin folder held through another view of it: a FUSE view (bindfs) shows the folder under a
// device and inode of its own, so that the claim by the folder's identity does not meet the holder's,
// but the holder's mark in the folder does (here a mark of this process's, as a panel there keeps
// it, with its display). A start for the folder ends after a box naming that display; it used to
// run beside the holder. A mark that a killed panel left holds nothing and goes, and the mark of a
// panel that ran goes with it.
TEST_F(PanelProgramTest, ASkinFolderHeldThroughAnotherViewIsNotOpenedAgain)
{
    DisplayScope display(":173");
    const std::filesystem::path skins = folders_.Root() / "viewed";
    std::filesystem::create_directories(skins);
    const int folder = ::open(skins.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const auto marks = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(skins))
            if (const std::string name = entry.path().filename().string(); name.rfind(".designer-holder-", 0) == 0)
                names.push_back(name);
        return names;
    };
    const std::string option = "-skin_folder:" + skins.string();
    SetArguments({"zq5100-panel", "-designer", option.c_str()});
    {
        Platform::FolderMark held;
        Platform::FolderMarkHolder holder;
        std::string why;
        ASSERT_EQ(held.Place(folder, skins.string(), ".designer-holder", ":174", holder, why),
                  Platform::FolderMark::Placed::Yes)
            << why;
        TestProgram refused(system_, identity_);
        EXPECT_FALSE(RunFirstStart(refused).shown);
        EXPECT_FALSE(refused.IsFirstInstance());
        ASSERT_EQ(system_.GetMessageBoxes().size(), 1u);
        EXPECT_EQ(system_.GetMessageBoxes()[0].caption, u"Skin Folder Not Opened");
        EXPECT_NE(system_.GetMessageBoxes()[0].text.find(u"/viewed\" is open in another panel of this user on the display "
                                                         u":174, where"),
                  std::u16string::npos)
            << Platform::Utf16ToUtf8(system_.GetMessageBoxes()[0].text);
        EXPECT_EQ(marks().size(), 1u) << "the refused start's mark went again";

        // What a panel killed while it held the folder leaves: a mark of a process that ended.
        const std::string own = marks().front();
        const std::string prefix = ".designer-holder-" + std::to_string(::getpid()) + "-";
        ASSERT_EQ(own.rfind(prefix, 0), 0u) << own;
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
        std::filesystem::rename(skins / own,
                                skins / (".designer-holder-" + std::to_string(ended) + "-" + own.substr(prefix.size())));
    }
    ASSERT_EQ(marks().size(), 1u);
    TestProgram started(system_, identity_);
    EXPECT_TRUE(RunFirstStart(started).shown) << "a killed panel's mark holds nothing";
    EXPECT_TRUE(started.IsFirstInstance());
    EXPECT_EQ(system_.GetMessageBoxes().size(), 1u);
    EXPECT_TRUE(marks().empty());
    ::close(folder);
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

// --- the skin folder -----------------------------------------------------------------------------

// Every file below the folder by its relative path, with its bytes.
std::map<std::string, std::string> FolderFiles(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[std::filesystem::relative(entry.path(), folder).string()] = Testing::ReadFileBytes(entry.path());
    return files;
}

// The open application editor's export, after renaming the application in its name box when a
// name is given (as a person types it); the descriptor the export wrote.
RCPtr<LApplicationDescriptor> ExportFromTheDesigner(LApplication& app, const char16_t* newName = nullptr)
{
    RCPtr<LAppEditDlgBase> opened;
    EXPECT_EQ(LAppEditDlgBase::OpenEditor(opened), S_OK);
    RCPtr<LAppEditDlg> editor(dynamic_cast<LAppEditDlg*>(opened.Get()));
    if (!editor)
        return nullptr;
    if (newName != nullptr) {
        RCPtr<LTextBox> name(dynamic_cast<LTextBox*>(editor->GetChild(u"panelAppName")->GetChild(u"textBox").Get()));
        EXPECT_TRUE(name);
        if (name) {
            name->SetText(newName);
            name->Validate();
        }
    }
    EXPECT_GE(editor->ExportSkinFiles(), 0);
    EXPECT_FALSE(editor->HasUnsavedChanges());
    return app.GetControlFactory()->GetApplicationDescriptor();
}

// The first export of the designer into a folder that does not exist yet makes it and writes the
// panel's own skin there, whole: the documents, the image its parts show and the generated
// sources. A panel started again with the same folder reads that descriptor back (its parts
// show the folder's image), nothing is said about the folder, and what it read exports again
// byte for byte. Before, the factory took the folder only once it held a descriptor, so that
// export wrote nothing ("could not be written").
TEST_F(PanelProgramTest, TheFirstExportFillsANewSkinFolderAndTheNextStartReadsItBack)
{
    const std::filesystem::path skins = folders_.Root() / "new" / "skins";
    const std::string option = "-skin_folder:" + skins.string();
    SetArguments({"zq5100-panel", option.c_str()});
    {
        TestProgram program(system_, identity_);
        program.reportUnreachableDevice = false;
        program.onMainWindowShown = [&](LApplication& app) {
            EXPECT_TRUE(ExportFromTheDesigner(app));
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
        EXPECT_TRUE(program.GetSkinFolderProblems().empty());
    }
    for (const auto& box : system_.GetMessageBoxes())
        ADD_FAILURE() << Platform::Utf16ToUtf8(box.text);
    for (const char* file : {"AppSkins/Application.dsc", "SharedComponents/Skins/Framework.Skinning.appskin",
                             "Images/KavroDJZQ5100.png", "AppSkins/Application.classes", "GeneratedCode/StringTables.h",
                             "GeneratedCode/ControlClassRegistrations.h"})
        EXPECT_TRUE(std::filesystem::is_regular_file(skins / file)) << file;
    const void* atlas = nullptr;
    uint32_t atlasSize = 0;
    ASSERT_EQ(LoadResourceToBuffer(u"KAVRODJZQ5100_PNG", u"GDIPLUS", atlas, atlasSize), S_OK);
    EXPECT_EQ(Testing::ReadFileBytes(skins / "Images/KavroDJZQ5100.png"),
              std::string(static_cast<const char*>(atlas), atlasSize));
    const auto exported = FolderFiles(skins);

    std::string image;
    TestProgram second(system_, identity_);
    second.reportUnreachableDevice = false;
    second.onMainWindowShown = [&](LApplication& app) {
        EXPECT_EQ(app.GetControlFactory()->GetStoreKind(), LControlFactory::kJsonStore);
        if (const RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::Find(u"KavroDJZQ5100.ProductPicture", false))
            image = Platform::Utf16ToUtf8(std::u16string(part->GetImage().file.GetBuffer()));
        // The documents go; the image stays, as the panel shows it from there.
        for (const auto& [file, bytes] : exported)
            if (file.rfind("Images/", 0) != 0)
                std::filesystem::remove(skins / file);
        EXPECT_TRUE(ExportFromTheDesigner(app));
        app.PostExitRequest();
    };
    EXPECT_EQ(second.Main(), 0);
    EXPECT_TRUE(second.GetSkinFolderProblems().empty());
    EXPECT_TRUE(system_.GetMessageBoxes().empty());
    EXPECT_EQ(image, (skins / "Images/KavroDJZQ5100.png").string()) << "the folder's image is shown";
    // What was read back exports as it was exported.
    const auto again = FolderFiles(skins);
    for (const auto& [file, bytes] : exported)
        EXPECT_TRUE(again.count(file) != 0 && again.at(file) == bytes) << file;
    EXPECT_EQ(again.size(), exported.size());
}

// A folder laid out with "Application.dsc" at its top (the reader's first choice): an edit the
// designer exports is what the next start reads back, the same model as the one exported. Before,
// the export wrote only "AppSkins/Application.dsc", reported success and cleared the mark, and
// the next start showed the old skin from the top.
TEST_F(PanelProgramTest, AnExportIntoAFolderWithATopDescriptorIsWhatTheNextStartReads)
{
    const std::filesystem::path panelSkin = PANEL_SKIN_FOLDER;
    const std::filesystem::path skins = folders_.Root() / "laid out";
    std::filesystem::create_directories(skins);
    for (const char* file : {"Application.dsc", "KavroDJZQ5100.png"})
        std::filesystem::copy_file(panelSkin / file, skins / file);
    const std::string option = "-skin_folder:" + skins.string();
    SetArguments({"zq5100-panel", option.c_str()});
    RCPtr<LApplicationDescriptor> exported;
    {
        TestProgram program(system_, identity_);
        program.reportUnreachableDevice = false;
        program.onMainWindowShown = [&](LApplication& app) {
            exported = ExportFromTheDesigner(app, u"Edited");
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
    }
    ASSERT_TRUE(exported);
    EXPECT_EQ(Testing::ReadFileBytes(skins / "Application.dsc"), Testing::ReadFileBytes(skins / "AppSkins/Application.dsc"));

    RCPtr<LApplicationDescriptor> read;
    TestProgram again(system_, identity_);
    again.reportUnreachableDevice = false;
    again.onMainWindowShown = [&](LApplication& app) {
        read = app.GetControlFactory()->GetApplicationDescriptor();
        app.PostExitRequest();
    };
    EXPECT_EQ(again.Main(), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(Platform::Utf16ToUtf8(std::u16string(read->GetName().GetBuffer())), "Edited");
    // The descriptor read back is the one exported, as a whole (IsEqual compares sub-controls as
    // objects, which two loads never share).
    SkinStorageTesting::ExpectSameModel(*exported, *read);
    // The first start told that the folder had no designer skin; the export wrote it.
    EXPECT_TRUE(again.GetSkinFolderProblems().empty());
}

// A skin folder whose files cannot be read is named in a box with the file and the reason once
// the main window shows (and on stderr), the panel runs on its own skin, and "-designer" still
// opens the designer on its own skin, so that the author can export a whole folder again.
// Before, the panel fell back to the XML skins without a word, which have no designer skin.
TEST_F(PanelProgramTest, ADamagedSkinFolderIsNamedInABoxAndTheDesignerStillOpens)
{
    const std::filesystem::path panelSkin = PANEL_SKIN_FOLDER;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> lay;
        const char* file;
        const char* reason;
    } cases[] = {
        {"a cut descriptor",
         [&](const std::filesystem::path& skins) {
             std::ofstream(skins / "Application.dsc") << Testing::ReadFileBytes(panelSkin / "Application.dsc").substr(0, 4000);
         },
         "Application.dsc", "parse error"},
        {"an empty descriptor", [](const std::filesystem::path& skins) { std::ofstream(skins / "AppSkins/Application.dsc"); },
         "AppSkins/Application.dsc", ""},
        {"no designer skin",
         [&](const std::filesystem::path& skins) {
             std::filesystem::copy_file(panelSkin / "Application.dsc", skins / "Application.dsc");
             std::filesystem::copy_file(panelSkin / "KavroDJZQ5100.png", skins / "KavroDJZQ5100.png");
         },
         "SharedComponents/Skins/Framework.Skinning.appskin", "there is no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path skins = folders_.Root() / c.name;
        std::filesystem::create_directories(skins / "AppSkins");
        c.lay(skins);
        const std::string option = "-skin_folder:" + skins.string();
        SetArguments({"zq5100-panel", "-designer", option.c_str()});
        const size_t boxesBefore = system_.GetMessageBoxes().size();
        bool designerOpened = false;
        TestProgram program(system_, identity_);
        program.reportUnreachableDevice = false;
        program.onMainWindowShown = [&](LApplication& app) {
            EXPECT_EQ(app.GetControlFactory()->GetStoreKind(), LControlFactory::kJsonStore);
            app.ProcessIdle(true);
            designerOpened = static_cast<bool>(LAppEditDlgBase::FindOpenEditor());
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
        EXPECT_TRUE(designerOpened);
        const auto& boxes = system_.GetMessageBoxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        const std::string text = WideString(boxes.back().text.c_str()).ToNarrow().GetBuffer();
        EXPECT_EQ(boxes.back().caption, u"Skin Folder");
        EXPECT_NE(text.find("\n" + (skins / c.file).string() + ":\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
}

// A skin folder of application-skin documents that name their components alike ("L", "Fill",
// "Ink" in each), and one named by the descriptor that cannot be read: the folder's box names that
// document and why, the designer's export writes each document under its own names, keeps the
// unreadable one and its entry and says so in a box, and the next start reads back the model
// exported. Before, every export was refused ("two different looks are named") and the
// unreadable document was dropped without a word.
TEST_F(PanelProgramTest, AFolderOfSkinDocumentsExportsThroughTheDesignerAndKeepsTheOneItCannotRead)
{
    namespace fs = std::filesystem;
    using JsonFormat::Json;
    const fs::path panelSkin = PANEL_SKIN_FOLDER;
    const fs::path fixtures = SKIN_STORAGE_FIXTURES;
    const fs::path skins = folders_.Root() / "skin documents";
    fs::create_directories(skins / "AppSkins");
    fs::copy_file(panelSkin / "KavroDJZQ5100.png", skins / "KavroDJZQ5100.png");
    for (const char* document : {"Dark.appskin", "Light.appskin"})
        fs::copy_file(fixtures / "TwoDocuments/AppSkins" / document, skins / "AppSkins" / document);
    const fs::path broken = skins / "AppSkins/Broken.appskin";
    fs::copy_file(fixtures / "UnreadableDocument/AppSkins/Broken.appskin", broken);
    const std::string brokenBytes = Testing::ReadFileBytes(broken);
    Json descriptor = Json::parse(Testing::ReadFileBytes(panelSkin / "Application.dsc"));
    for (const char* name : {"Dark", "Broken", "Light"})
        descriptor.at("skins").push_back(Json{{"name", name}});
    std::ofstream(skins / "Application.dsc") << descriptor.dump(1, '\t');
    const std::string option = "-skin_folder:" + skins.string();
    SetArguments({"zq5100-panel", option.c_str()});

    const auto boxSaying = [&](size_t from, const char16_t* caption, const std::string& part) {
        const auto& boxes = system_.GetMessageBoxes();
        for (size_t i = from; i < boxes.size(); ++i)
            if (boxes[i].caption == caption && Platform::Utf16ToUtf8(boxes[i].text).find(part) != std::string::npos)
                return true;
        return false;
    };
    RCPtr<LApplicationDescriptor> exported;
    const size_t boxes = system_.GetMessageBoxes().size();
    {
        TestProgram program(system_, identity_);
        program.reportUnreachableDevice = false;
        program.onMainWindowShown = [&](LApplication& app) {
            exported = ExportFromTheDesigner(app);
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
        const auto& problems = program.GetSkinFolderProblems();
        ASSERT_FALSE(problems.empty());
        EXPECT_EQ(problems[0].rfind(broken.string() + ": [json.exception.parse_error", 0), 0u) << problems[0];
    }
    ASSERT_TRUE(exported);
    EXPECT_TRUE(boxSaying(boxes, u"Skin Folder", "\n" + broken.string() + ":\n[json.exception.parse_error"));
    EXPECT_TRUE(boxSaying(boxes, u"Export", broken.string() + "\nwas left as it is"));
    EXPECT_EQ(Testing::ReadFileBytes(broken), brokenBytes);
    for (const char* document : {"Dark.appskin", "Light.appskin"})
        EXPECT_EQ(Json::parse(Testing::ReadFileBytes(skins / "AppSkins" / document)).at("looks").at(0).at("name"), "L")
            << document;
    const Json written = Json::parse(Testing::ReadFileBytes(skins / "Application.dsc"));
    EXPECT_EQ(written.at("skins").at(2), (Json{{"name", "Broken"}})) << written.at("skins").dump();

    RCPtr<LApplicationDescriptor> read;
    TestProgram again(system_, identity_);
    again.reportUnreachableDevice = false;
    again.onMainWindowShown = [&](LApplication& app) {
        read = app.GetControlFactory()->GetApplicationDescriptor();
        app.PostExitRequest();
    };
    EXPECT_EQ(again.Main(), 0);
    ASSERT_TRUE(read);
    SkinStorageTesting::ExpectSameModel(*exported, *read);
    ASSERT_EQ(again.GetSkinFolderProblems().size(), 1u) << "only the document that cannot be read";
}

// A saved skin index that names no skin the panel can run (the designer's own, which has no
// main control, or none at all) starts the panel on its first skin and stays in the file as it
// was. Before, 1 and 99 were held to the designer's skin: start-up failed and saved the value
// back, so every later start failed too.
TEST_F(PanelProgramTest, AnUnusableSavedSkinIndexStartsTheFirstSkinAndIsNotSavedBack)
{
    ASSERT_TRUE(RunFirstStart(*std::make_unique<TestProgram>(system_, identity_)).shown);
    const std::string saved = "<key>CurrentSkinIndex</key><integer>0</integer>";
    const std::string first = Testing::ReadFileBytes(folders_.UserSettings());
    ASSERT_NE(first.find(saved), std::string::npos) << first;
    for (const char* index : {"1", "99", "-1"}) {
        SCOPED_TRACE(index);
        std::string text = first;
        const std::string bad = "<key>CurrentSkinIndex</key><integer>" + std::string(index) + "</integer>";
        text.replace(text.find(saved), saved.size(), bad);
        std::ofstream(folders_.UserSettings(), std::ios::binary | std::ios::trunc) << text;
        int32_t current = -2;
        TestProgram program(system_, identity_);
        program.reportUnreachableDevice = false;
        program.onMainWindowShown = [&](LApplication& app) {
            current = app.GetControlFactory()->GetCurrentSkinIndex();
            app.PostExitRequest();
        };
        EXPECT_EQ(program.Main(), 0);
        EXPECT_EQ(current, 0) << "the main window shows the first skin";
        EXPECT_TRUE(system_.GetMessageBoxes().empty()) << "no start-up error";
        EXPECT_NE(Testing::ReadFileBytes(folders_.UserSettings()).find(bad), std::string::npos);
    }
}

} // namespace
} // namespace HY
