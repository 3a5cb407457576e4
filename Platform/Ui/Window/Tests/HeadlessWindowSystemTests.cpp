/*
 * Runs HeadlessWindowSystem's message loop and input state on a virtual clock, so timers come due
 * without real waiting. The fixture registers a class and creates one window whose procedure
 * records the message numbers it receives. Two tests take messages off the queue and compare their
 * order without dispatching them. The last reads the recorder instead, because capture and focus
 * changes reach the procedure with no loop running.
 */
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

#include <gtest/gtest.h>

using namespace Platform::Ui;

namespace {

struct Recorder : WindowProcedure {
    std::vector<uint32_t> messages;
    LRESULT WindowProc(uint32_t message, WPARAM, LPARAM) override
    {
        messages.push_back(message);
        return 0;
    }
};

class HeadlessWindowSystemTest : public testing::Test {
protected:
    void SetUp() override
    {
        WindowClassInfo info;
        info.name = "Test";
        system.RegisterClass(info);
        WindowCreateParams params;
        params.className = "Test";
        params.rect = {0, 0, 100, 100};
        window = system.CreateWindow(params, &recorder);
        ASSERT_NE(window, nullptr);
        // Drops whatever creation sent to the procedure, so a test compares only the messages it
        // caused.
        recorder.messages.clear();
    }
    Platform::VirtualClockScope clock;
    HeadlessWindowSystem system;
    Recorder recorder;
    WindowHandle window = nullptr;
};

TEST_F(HeadlessWindowSystemTest, QueueOrderIsPostedThenPaintThenTimers)
{
    system.SetTimer(window, 7, 20);
    // At 25 ms the 20 ms timer is already due before anything is posted, so its coming last shows
    // rank, not arrival order.
    clock.Advance(std::chrono::milliseconds(25));
    system.InvalidateRect(window, nullptr, false);
    system.PostMessage(window, WM_USER, 0, 0);
    system.PostMessage(window, WM_KEYDOWN, 0x41, 0);

    std::vector<uint32_t> order;
    Message message;
    while (system.PeekMessage(message, true)) {
        order.push_back(message.message);
        if (message.message == WM_PAINT)
            system.ValidateRect(window); // a paint stays until the window is validated
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{WM_USER, WM_KEYDOWN, WM_PAINT, WM_TIMER}));
}

TEST_F(HeadlessWindowSystemTest, EmptyQueueRunsTheIdleScriptThenTheClock)
{
    // The script posts twice, then has nothing more; the timer is then reached on the virtual
    // clock; with the timer gone a loop under test ends rather than hang.
    int scripted = 0;
    system.SetIdleScript([&] {
        if (scripted == 2)
            return false;
        system.PostMessage(window, WM_USER + scripted++, 0, 0);
        return true;
    });
    system.SetTimer(window, 1, 33);
    const auto start = clock.Now();
    Message message;
    std::vector<uint32_t> got;
    // The bound of three ends the loop while the timer is still set.
    for (int i = 0; i < 3 && system.GetMessage(message); ++i)
        got.push_back(message.message);
    EXPECT_EQ(got, (std::vector<uint32_t>{WM_USER, WM_USER + 1, WM_TIMER}));
    // The two scripted posts take no virtual time; only the wait for the timer moves the clock.
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(33));
    system.KillTimer(window, 1);
    EXPECT_FALSE(system.GetMessage(message));
    EXPECT_EQ(system.GetStarvedQuits(), 1u);
}

TEST_F(HeadlessWindowSystemTest, CaptureAndFocusChangesAreAnnounced)
{
    system.SetCapture(window);
    system.SetCapture(nullptr);
    system.SetFocus(window);
    system.SetFocus(nullptr);
    // Four calls give three messages: taking the capture is silent, losing it is announced.
    EXPECT_EQ(recorder.messages, (std::vector<uint32_t>{WM_CAPTURECHANGED, WM_SETFOCUS, WM_KILLFOCUS}));
    system.SetKeyDown(VK_RCONTROL, true);
    EXPECT_TRUE(system.IsKeyDown(VK_CONTROL));
    EXPECT_FALSE(system.IsKeyDown(VK_LCONTROL));
}

} // namespace
