/*
 * Runs a splash controller on a virtual clock and a headless window system, so that stepping
 * depends on no real time. Advancing the clock fires the due steps, pumping delivers what they
 * posted, and then the shown position or the drawn pixels are checked. The count of pending timers
 * tells whether stepping has really ended.
 */
#include "Device/ZIRurivarov/Application/SplashController.h"

#include <gtest/gtest.h>

#include "Platform/Ui/Window/HeadlessWindowSystem.h"
#include "Platform/Win32/Debug/DebuggerOutput.h"

using namespace Platform::Ui;
using HY::SplashController;

namespace {

class SplashControllerTest : public testing::Test {
protected:
    // Delivers what the step timer posted, as the UI thread's loop would.
    void Pump()
    {
        Message message;
        // The true argument takes each message off the queue, so the loop ends once the queue is
        // empty, including messages posted during dispatch.
        while (system.PeekMessage(message, true))
            system.DispatchMessage(message);
    }
    void AdvanceAndPump(std::chrono::milliseconds interval)
    {
        // The clock has to move first: pumping before it would leave the new steps' messages
        // undelivered when the position is read.
        clock.Advance(interval);
        Pump();
    }
    static HY::RCPtr<HY::LBitmap> Image()
    {
        return HY::LBitmap::CreateFilledBitmap({200, 100}, HY::RGBAColor::FromARGB(0x80FF0000));
    }

    // Declared before the window system and so destroyed after it; a controller local to a test
    // body is gone before either.
    Platform::VirtualClockScope clock;
    HeadlessWindowSystem system;
};

TEST_F(SplashControllerTest, WindowIsCentredOnTheWorkArea)
{
    SplashController splash(system);
    splash.SetImage(Image());
    splash.SetImage(HY::LBitmap::CreateFilledBitmap({10, 10}, HY::RGBAColor::FromARGB(0xFFFFFFFF))); // ignored
    splash.Start();
    const WindowHandle window = splash.GetWindow();
    ASSERT_NE(window, nullptr);
    splash.Start(); // nothing
    EXPECT_EQ(splash.GetWindow(), window);
    WinRect rect;
    system.GetWindowRect(window, rect);
    // (1920 - 200) / 2 = 860 and (1040 - 100) / 2 = 470. Had the second image replaced the first,
    // the window would be 10 x 10 instead.
    EXPECT_EQ(rect, (WinRect{860, 470, 1060, 570})); // work area 1920 x 1040
    EXPECT_TRUE(system.IsVisible(window));
    EXPECT_NE(system.GetActiveWindow(), window);

    // Half-transparent red over black, no bar before the first position.
    Pump();
    OffscreenDeviceContext* screen = system.GetScreen(window);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Pixel(100, 90), 0xFF800000u);
    EXPECT_FALSE(splash.HasProgressBar());
}

TEST_F(SplashControllerTest, AutomaticSteppingAndPositionCommand)
{
    SplashController splash(system);
    splash.SetImage(Image());
    splash.Start();
    splash.SetProgress(0, 100, 8); // step 3, 32 steps of 250 ms
    Pump();
    EXPECT_TRUE(splash.HasProgressBar());
    EXPECT_EQ(splash.GetShownPosition(), 0);
    // Four steps of 3 are due after one second, giving 12.
    AdvanceAndPump(std::chrono::milliseconds(1000));
    EXPECT_EQ(splash.GetShownPosition(), 12);
    AdvanceAndPump(std::chrono::milliseconds(7000));
    // All 32 steps have run: 32 * 3 = 96. The step is 100 / 32 rounded down, so the bar stops
    // short of 100 and further time does not move it.
    EXPECT_EQ(splash.GetShownPosition(), 96);
    AdvanceAndPump(std::chrono::milliseconds(2000));
    EXPECT_EQ(splash.GetShownPosition(), 96);
    EXPECT_EQ(Platform::Clock::PendingTimerCount(), 0u);

    // A position command stops the stepping at once.
    splash.SetProgress(10, 50, 2); // step 5
    // Two steps are due: 10 + 2 * 5 = 20.
    AdvanceAndPump(std::chrono::milliseconds(500));
    EXPECT_EQ(splash.GetShownPosition(), 20);
    splash.PostCommand(100);
    // Long enough for the six steps left up to 50; a position still at 100 shows that none of them
    // ran after the command.
    AdvanceAndPump(std::chrono::milliseconds(2000));
    EXPECT_EQ(splash.GetShownPosition(), 100);

    // The bar is drawn: filled to its end, framed.
    OffscreenDeviceContext* screen = system.GetScreen(splash.GetWindow());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->Pixel(100, 88), 0xFF06B025u);
    EXPECT_EQ(screen->Pixel(100, 80), 0xFFBCBCBCu);
}

TEST_F(SplashControllerTest, ZeroSecondsCountsAsOne)
{
    SplashController splash(system);
    splash.SetImage(Image());
    splash.Start();
    splash.SetProgress(0, 100, 0); // 4 steps of 25
    AdvanceAndPump(std::chrono::milliseconds(1000));
    EXPECT_EQ(splash.GetShownPosition(), 100);
}

TEST_F(SplashControllerTest, CloseEndsTheSteppingBeforeTheControllerGoes)
{
    {
        SplashController splash(system);
        splash.SetImage(Image());
        splash.Start();
        splash.SetProgress(0, 100, 8);
        // Proves that a timer was pending inside the scope, so the zero below is the destructor's
        // doing.
        EXPECT_EQ(Platform::Clock::PendingTimerCount(), 1u);
    } // destroyed without Close: the destructor closes
    EXPECT_EQ(Platform::Clock::PendingTimerCount(), 0u);
    clock.Advance(std::chrono::seconds(10)); // no step runs on the freed controller
    EXPECT_TRUE(system.GetZOrder().empty());

    SplashController unused(system);
    unused.Close(); // never started: nothing
    EXPECT_FALSE(unused.IsOpen());
}

TEST_F(SplashControllerTest, NoImageNoWindow)
{
    Platform::Win32::DebuggerCallCapture capture;
    SplashController splash(system);
    splash.Start();
    splash.SetProgress(0, 100, 8);
    EXPECT_FALSE(splash.IsOpen());
    // The whole list is compared: the failed start reports once, and the progress call after it
    // adds no message.
    EXPECT_EQ(capture.NarrowCalls(), std::vector<std::string>{"Error starting SplashThread\n"});
    EXPECT_EQ(Platform::Clock::PendingTimerCount(), 0u);
}

} // namespace
