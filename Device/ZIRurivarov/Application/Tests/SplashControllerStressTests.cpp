#include "Device/ZIRurivarov/Application/SplashController.h"

#include <gtest/gtest.h>

#include "Platform/Ui/Window/HeadlessWindowSystem.h"

using namespace Platform::Ui;

namespace {

// On the real clock the steps run on the clock's timer thread while the UI thread pumps and
// closes: controllers closed, or destroyed, with a step about to run must never be touched by it.
TEST(SplashControllerStressTest, ClosingWhileStepsRun)
{
    HeadlessWindowSystem system;
    const HY::RCPtr<HY::LBitmap> image = HY::LBitmap::CreateFilledBitmap({50, 40}, HY::RGBAColor::FromARGB(0xFF2040C0));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
        auto splash = std::make_unique<HY::SplashController>(system, std::chrono::microseconds(200 + rounds % 300));
        splash->SetImage(image);
        splash->Start();
        splash->SetProgress(0, 100, 1);
        for (int i = 0; i < rounds % 4; ++i) {
            Message message;
            while (system.PeekMessage(message, true))
                system.DispatchMessage(message);
            std::this_thread::sleep_for(std::chrono::microseconds(150));
        }
        if (rounds % 2)
            splash->Close();
        splash.reset();
        ++rounds;
    }
    EXPECT_GT(rounds, 10);
    EXPECT_EQ(Platform::Clock::PendingTimerCount(), 0u);
}

} // namespace
