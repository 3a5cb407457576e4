// The file dialog over a scripted chooser: the filter as the double-zero list, "Untitled", the
// limits of a saved name with the exact message, the folder carried to the next question, paths
// that do not fit the dialog's buffers; the desktop's chooser without any chooser installed; and
// zenity choosing a file under a virtual X server, driven by xdotool (skipped where zenity or
// xdotool is missing), and a stand-in zenity answering a name that holds a line feed.
#include "Device/ZIRurivarov/Controls/Designer/FileDialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Device/ZIRurivarov/Controls/Designer/FileChooser.h"
#include "Device/ZIRurivarov/Controls/Designer/Testing/DesignerTestKit.h"
#include "Platform/Base/Utf.h"
#include "Platform/Ui/Window/VirtualXServer.h"
#include "Platform/Win32/Files/Tests/TempFolder.h"

namespace HY {
namespace {

using namespace std::string_literals;

std::u16string Str(const WideString& text)
{
    return std::u16string(text.GetBuffer(), text.GetLength());
}

// Answers with the queued paths (none: cancelled) and records each request.
class ScriptedChooser : public IFileChooser {
public:
    ScriptedChooser() : previous_(SetFileChooser(this)) {}
    ~ScriptedChooser() override { SetFileChooser(previous_); }

    HRESULT Choose(const FileChooserRequest& request, std::vector<std::u16string>& paths) override
    {
        requests.push_back(request);
        if (answers.empty())
            return E_FAIL;
        paths = answers.front();
        answers.pop_front();
        return paths.empty() ? E_FAIL : S_OK;
    }

    std::deque<std::vector<std::u16string>> answers;
    std::vector<FileChooserRequest> requests;

private:
    IFileChooser* previous_;
};

constexpr const char16_t* kSpreadsheets = u"Tab Separated Values UTF-8 (*.ts8)|*.ts8|All Files (*.*)|*.*";

class FileDialogTest : public ::testing::Test {
protected:
    DesignerTesting::DesignerEnvironment environment;
    ScriptedChooser chooser;
    RCPtr<LFileDialog> dialog{new LFileDialog(u"/home/me/Documents")};
};

TEST_F(FileDialogTest, TheFilterReachesTheChooserAsTheDoubleZeroList)
{
    environment.system.SetActiveWindow(environment.app->GetMainWindow()->GetHandle());
    EXPECT_EQ(Str(dialog->GetFileName()), u"");
    chooser.answers.push_back({u"/home/me/tables/strings.ts8"});
    ASSERT_EQ(dialog->Save(kSpreadsheets, u"ts8", u"Export String Tables", -1), S_OK);
    ASSERT_EQ(chooser.requests.size(), 1u);
    const FileChooserRequest& request = chooser.requests[0];
    EXPECT_EQ(request.filter, u"Tab Separated Values UTF-8 (*.ts8)\0*.ts8\0All Files (*.*)\0*.*\0\0"s);
    EXPECT_EQ(ParseFilterList(request.filter),
              (std::vector<std::pair<std::u16string, std::u16string>>{
                  {u"Tab Separated Values UTF-8 (*.ts8)", u"*.ts8"}, {u"All Files (*.*)", u"*.*"}}));
    EXPECT_EQ(request.kind, FileChooserRequest::Kind::Save);
    EXPECT_EQ(request.defaultExtension, u"ts8");
    EXPECT_EQ(request.title, u"Export String Tables");
    EXPECT_EQ(request.initialFolder, u"/home/me/Documents");
    EXPECT_EQ(request.fileName, u"Untitled");
    EXPECT_EQ(Str(dialog->GetFileName()), u"/home/me/tables/strings.ts8");
    // The active window owns the question.
    EXPECT_EQ(request.owner, environment.app->GetMainWindow()->GetHandle());
}

TEST_F(FileDialogTest, ASavedNameIsHeldToItsLimit)
{
    // No limit of 0: refused before anything is shown.
    EXPECT_EQ(dialog->Save(kSpreadsheets, u"ts8", u"Export", u"a.ts8", 0), E_INVALIDARG);
    EXPECT_TRUE(chooser.requests.empty());

    struct Case {
        const char16_t* chosen;
        int32_t limit;
        HRESULT result;
    } cases[] = {
        {u"/tmp/abcd.ts8", 8, S_OK},  // 8 characters, the extension included
        {u"/tmp/abcde.ts8", 8, E_FAIL},
        {u"/tmp/a-rather-long-name-for-a-table.ts8", -1, S_OK},
        {u"/tmp/abcde.ts8", 9, S_OK},
    };
    for (const Case& c : cases) {
        const size_t boxes = environment.MessageBoxes().size();
        chooser.answers.push_back({c.chosen});
        EXPECT_EQ(dialog->Save(kSpreadsheets, u"ts8", u"Export", u"proposed.ts8", c.limit), c.result)
            << Platform::Utf16ToUtf8(c.chosen);
        EXPECT_EQ(chooser.requests.back().fileName, u"proposed.ts8");
        EXPECT_EQ(environment.MessageBoxes().size(), boxes + (c.result == S_OK ? 0 : 1));
    }
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    const auto& box = environment.MessageBoxes()[0];
    EXPECT_EQ(box.text, u"The file length is larger than the maximum limit of 8 characters ");
    EXPECT_EQ(box.caption, u"File Save Error");
    EXPECT_EQ(box.flags, 0x10u);
}

TEST_F(FileDialogTest, TheFolderOfAChoiceIsWhereTheNextQuestionStarts)
{
    chooser.answers.push_back({u"/data/tables/in.txt"});
    ASSERT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", false), S_OK);
    EXPECT_EQ(Str(dialog->GetFolder()), u"/data/tables");
    // Cancelled: nothing said, the folder kept.
    EXPECT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", false), E_FAIL);
    EXPECT_EQ(chooser.requests.back().initialFolder, u"/data/tables");
    // A too long name leaves the folder where it was and keeps the rejected path readable.
    chooser.answers.push_back({u"/elsewhere/much-too-long.ts8"});
    EXPECT_EQ(dialog->Save(kSpreadsheets, u"ts8", u"Export", 4), E_FAIL);
    EXPECT_EQ(Str(dialog->GetFileName()), u"/elsewhere/much-too-long.ts8");
    chooser.answers.push_back({u"/data/out/x.ts8"});
    EXPECT_EQ(dialog->Save(kSpreadsheets, u"ts8", u"Export", -1), S_OK);
    EXPECT_EQ(chooser.requests.back().initialFolder, u"/data/tables");
    EXPECT_EQ(Str(dialog->GetFolder()), u"/data/out");
    EXPECT_EQ(environment.MessageBoxes().size(), 1u);
}

TEST_F(FileDialogTest, PathsThatDoNotFitTheDialogsBuffersAreNoChoice)
{
    chooser.answers.push_back({u"/" + std::u16string(LFileDialog::kBufferLength - 1, u'x')});
    EXPECT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", false), E_FAIL);
    chooser.answers.push_back({u"/a\0b"s});
    EXPECT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", false), E_FAIL);
    EXPECT_EQ(Str(dialog->GetFileName()), u"");
    // The longest path that fits.
    const std::u16string longest = u"/" + std::u16string(LFileDialog::kBufferLength - 2, u'x');
    chooser.answers.push_back({longest});
    EXPECT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", false), S_OK);
    EXPECT_EQ(Str(dialog->GetFileName()), longest);
    // A multi-selection keeps every path.
    chooser.answers.push_back({u"/d/a.txt", u"/d/b.txt"});
    EXPECT_EQ(dialog->Open(kSpreadsheets, u"txt", u"Import", true), S_OK);
    EXPECT_TRUE(chooser.requests.back().multiSelect);
    ASSERT_EQ(dialog->GetSelectedPaths().GetCount(), 2u);
    EXPECT_EQ(Str(dialog->GetSelectedPaths()[1]), u"/d/b.txt");
}

// The desktop's chooser in a session without a portal and without zenity: a box says so.
TEST(DesktopFileChooser, WithoutAnyChooserABoxSaysSo)
{
    DesignerTesting::DesignerEnvironment environment;
    Platform::Testing::TempFolder empty;
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string savedBus = bus != nullptr ? bus : "";
    ::setenv("PATH", empty.Path().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zq-no-bus", 1);
    RCPtr<LFileDialog> dialog(new LFileDialog(u"/tmp"));
    const HRESULT result = dialog->Open(kSpreadsheets, u"txt", u"Import", false);
    ::setenv("PATH", path.c_str(), 1);
    if (bus != nullptr)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedBus.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(result, E_FAIL);
    ASSERT_EQ(environment.MessageBoxes().size(), 1u);
    EXPECT_EQ(environment.MessageBoxes()[0].text, FileChoosers::kNoChooserText);
    EXPECT_EQ(environment.MessageBoxes()[0].caption, FileChoosers::kNoChooserCaption);
}

// zenity's answer for one file is the name and a line feed, and a name may hold line feeds: the
// answer was cut at the first one. A stand-in zenity early in PATH prints such a name.
TEST(ZenityFileChooser, ANameHoldingALineFeedIsOneFile)
{
    Platform::Testing::TempFolder folder;
    const std::string chosen = folder.Path() + "/two\nlines.txt";
    const std::string zenity = folder.MakeFile("bin/zenity", "#!/bin/sh\nprintf '%s\\n' '" + chosen + "'\n");
    ASSERT_EQ(::chmod(zenity.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    ::setenv("PATH", (folder.Path() + "/bin:" + savedPath).c_str(), 1);
    FileChooserRequest request;
    request.title = u"Import String Tables";
    std::vector<std::u16string> paths;
    const HRESULT result = FileChoosers::ChooseWithZenity(request, paths);
    ::setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(paths, std::vector<std::u16string>{Platform::Utf8ToUtf16(chosen)});
}

// zenity on a virtual X server: xdotool types the path into its location field as a person does.
TEST(ZenityFileChooser, ChoosesAFileTypedIntoItsLocation)
{
    if (!FileChoosers::IsZenityAvailable())
        GTEST_SKIP() << "zenity is not installed: the zenity file chooser is not tried";
    if (::access("/usr/bin/xdotool", X_OK) != 0)
        GTEST_SKIP() << "xdotool is not installed";
    Platform::Ui::VirtualXServer server("1024x768x24");
    if (server.Display().empty())
        GTEST_SKIP() << "no virtual X server";
    Platform::Testing::TempFolder folder;
    const std::string file = folder.MakeFile("tables.txt", "x");
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display != nullptr ? display : "";
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    // GTK keeps its settings in memory: no session bus is needed for them.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    // A person: waits for the window, types the path after "/" opened the location, presses Return.
    std::thread person([&] {
        const std::string script = "xdotool search --sync --onlyvisible --name 'Import String Tables' "
                                   "windowfocus --sync key --delay 50 ctrl+l sleep 0.5 type --delay 20 '" +
                                   file + "' && sleep 0.5 && xdotool key Return";
        (void)std::system(script.c_str());
    });
    FileChooserRequest request;
    request.title = u"Import String Tables";
    request.initialFolder = Platform::Utf8ToUtf16(folder.Path());
    request.filter = LFileDialog::ConvertFilter(u"Unicode Text (*.txt)|*.txt|All Files (*.*)|*.*");
    // Should the typing miss (a very busy machine), the chooser's window is closed on this
    // test's own X server after a while, so that the test fails instead of waiting for ever.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return done; }))
            (void)std::system("xdotool search --name 'Import String Tables' windowkill");
    });
    std::vector<std::u16string> paths;
    const HRESULT result = FileChoosers::ChooseWithZenity(request, paths);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_all();
    watchdog.join();
    person.join();
    if (display != nullptr)
        ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ASSERT_EQ(result, S_OK);
    EXPECT_EQ(paths, std::vector<std::u16string>{Platform::Utf8ToUtf16(file)});
}

} // namespace
} // namespace HY
