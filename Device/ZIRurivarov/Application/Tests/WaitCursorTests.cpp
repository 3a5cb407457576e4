#include "Device/ZIRurivarov/Application/WaitCursor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "Device/ZIRurivarov/Application/ShellOpen.h"
#include "Platform/Ui/Shell/ShellOpen.h"

namespace {

// Only their addresses are used, as two distinct cursor handles.
int kArrow, kWait;

struct CursorOwner : HY::ICursorOwner {
    HY::CursorHandle SetCursor(HY::CursorHandle cursor) override
    {
        HY::CursorHandle previous = current;
        current = cursor;
        return previous;
    }
    HY::CursorHandle current = &kArrow;
};

struct Services : HY::IWaitCursorServices {
    HY::RCPtr<HY::ICursorOwner> GetActiveOrFirstRootWindow() override { return root; }
    HY::CursorHandle GetCursor(const HY::WideString& name) override
    {
        return name == HY::WideString(u"UI_CURSOR_WAIT") ? &kWait : nullptr;
    }
    HRESULT SetStatusText(const HY::WideString& text, bool immediate) override
    {
        // Logs the text's length, not the text: "Loading" shown immediately becomes "status now
        // 7".
        log.push_back(std::string("status ") + (immediate ? "now " : "") + std::to_string(text.GetLength()));
        return 0;
    }
    HRESULT RestoreStatusText(bool) override
    {
        log.push_back("restore status");
        return 0;
    }
    bool ProcessIdle(bool firstPass) override
    {
        log.push_back(firstPass ? "idle first" : "idle");
        return false;
    }
    HY::RCPtr<HY::ICursorOwner> root;
    std::vector<std::string> log;
};

class WaitCursorTest : public testing::Test {
protected:
    void SetUp() override { HY::IWaitCursorServices::Install(&services); }
    // Runs before the fixture's members are destroyed, so the installed pointer never outlives the
    // services object.
    void TearDown() override { HY::IWaitCursorServices::Install(nullptr); }
    Services services;
};

TEST_F(WaitCursorTest, NestedScopesRestoreInReverseOrder)
{
    // The test keeps its own reference beside the one in the services, to read the current cursor
    // after the scopes have ended.
    HY::RCPtr<CursorOwner> root(new CursorOwner);
    services.root = HY::RCPtr<HY::ICursorOwner>(root.Get());
    {
        HY::CAutoWaitCursor outer(HY::WideString(u"Loading"));
        EXPECT_EQ(root->current, &kWait);
        {
            HY::CAutoWaitCursor inner(HY::WideString(u"More"));
            EXPECT_EQ(root->current, &kWait);
        }
        EXPECT_EQ(root->current, &kWait); // the inner scope put back what it found
    }
    EXPECT_EQ(root->current, &kArrow);
    // Each constructor logs its status text before the idle pass, and each destructor adds one
    // restore; "More" gives the 4.
    EXPECT_EQ(services.log, (std::vector<std::string>{"status now 7", "idle first", "status now 4", "idle first",
                                                      "restore status", "restore status"}));
}

TEST_F(WaitCursorTest, WithoutRootWindowOnlyTheStatusText)
{
    {
        HY::CAutoWaitCursor scope(HY::WideString(u"x"));
    }
    // With an empty root the cursor step is skipped, but the status text is still set and
    // restored.
    EXPECT_EQ(services.log, (std::vector<std::string>{"status now 1", "idle first", "restore status"}));
    EXPECT_EQ(HY::GetCursorHandle(HY::WideString(u"UI_CURSOR_WAIT")), &kWait);
    HY::IWaitCursorServices::Install(nullptr);
    EXPECT_EQ(HY::GetCursorHandle(HY::WideString(u"UI_CURSOR_WAIT")), nullptr);
}

TEST(ShellOpenTest, AnswersFollowTheShell)
{
    std::vector<std::u16string> opened;
    // The handler captures the local vector by reference, so it must be removed before the test
    // returns.
    Platform::Ui::SetShellOpenHandler([&](const std::u16string& target) -> intptr_t {
        opened.push_back(target);
        return target == u"https://example.invalid/support" ? Platform::Ui::kShellOpenSucceeded
                                                            : Platform::Ui::SE_ERR_NOASSOC;
    });
    EXPECT_EQ(HY::ShellOpen(HY::WideString(u"https://example.invalid/support")), 0);
    EXPECT_EQ(HY::ShellOpen(HY::WideString(u"/tmp/file.unknownkind")), E_FAIL);
    // Both targets reached the handler, the refused one too, so the failure comes from mapping its
    // answer and not from an earlier check.
    EXPECT_EQ(opened.size(), 2u);
    Platform::Ui::SetShellOpenHandler(nullptr);
}

TEST(ShellOpenTest, XdgOpenTakesThePathAsOneArgument)
{
    // Without a desktop handler (or without xdg-open) nothing opens: E_FAIL, never a shell.
    if (access("/usr/bin/xdg-open", X_OK) == 0)
        GTEST_SKIP() << "a desktop handler may exist here";
    // A shell would split this at the semicolon and run the touch command. The check below looks
    // for the file which that command would leave behind.
    EXPECT_EQ(HY::ShellOpen(HY::WideString(u"/tmp/a b; touch /tmp/zq-shell-open-injected")), E_FAIL);
    EXPECT_NE(access("/tmp/zq-shell-open-injected", F_OK), 0);
}

} // namespace
