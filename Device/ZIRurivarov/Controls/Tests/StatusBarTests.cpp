#include <gtest/gtest.h>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/Controls/StatusBar.h"
#include "Device/ZIRurivarov/Controls/Tests/StatusBarFixture.h"

namespace HY {
namespace {

using ControlTesting::StatusBarFixture;

class StatusBarTest : public ::testing::Test, public StatusBarFixture {};

// Posted texts wait for the idle pass, then all show, in posting order.
TEST_F(StatusBarTest, PostedTextsShowInOrderWhenTheWindowIdles)
{
    EXPECT_EQ(bar->PostText(u"A"), S_OK);
    EXPECT_EQ(bar->PostText(u"B"), S_OK);
    EXPECT_TRUE(label->shown.empty()) << "not before idle time";
    root->ProcessQueues(true);
    EXPECT_EQ(label->shown, (std::vector<std::u16string>{u"A", u"B"}));
    EXPECT_TRUE(bar->GetStatusText().IsEqual(u"B"));
}

// An immediate text first shows what was posted before it, so a later idle pass cannot put an
// older text over it; the window repaints before the call returns.
TEST_F(StatusBarTest, ImmediateTextComesAfterEarlierPosts)
{
    bar->PostText(u"A");
    const int32_t repaints = window.updateNowCalls;
    EXPECT_EQ(bar->SetTextImmediate(u"C"), 0);
    EXPECT_EQ(window.updateNowCalls, repaints + 1);
    EXPECT_TRUE(bar->GetStatusText().IsEqual(u"C"));
    root->ProcessQueues(true);
    EXPECT_EQ(label->shown, (std::vector<std::u16string>{u"A", u"C"}));
}

// The default text is the label's "LABEL"; the bar never takes the focus.
TEST_F(StatusBarTest, DefaultTextAndNoFocus)
{
    EXPECT_TRUE(bar->GetDefaultText().IsEqual(u"Ready"));
    EXPECT_FALSE(bar->CanTakeFocus());
}

// Without "label1" the bar shows the text itself; before it is initialised and after it is
// gone posts are refused.
TEST(StatusBarAloneTest, WithoutLabelOrQueue)
{
    RCPtr<LStatusBar> bar(new LStatusBar(nullptr, u"bare"));
    EXPECT_EQ(bar->PostText(u"early"), E_FAIL);
    bar->Initialize();
    bar->SetCreated(true);
    EXPECT_TRUE(bar->GetDefaultText().IsEmpty());
    EXPECT_EQ(bar->PostText(u"posted"), S_OK);
    bar->OnIdle();
    EXPECT_TRUE(bar->GetText().IsEqual(u"posted"));
    EXPECT_EQ(bar->SetTextImmediate(u"now"), 0);
    EXPECT_TRUE(bar->GetStatusText().IsEqual(u"now"));
    bar->PostText(u"dropped with the bar");
    bar->ReleaseInternalReferences();
    EXPECT_EQ(bar->PostText(u"late"), E_FAIL);
    EXPECT_EQ(bar->GetInternalRefCount(), 0);
}

} // namespace
} // namespace HY
