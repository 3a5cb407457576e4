#include "Platform/Ui/Screen/Screen.h"

#include <gtest/gtest.h>

#include <SDL.h>

namespace {

using Platform::Ui::GetScreenDpi;
using Platform::Ui::ScreenDpi;
using Platform::Ui::SetScreenDpiSource;

// Without a display, whether SDL's video is off or runs without a window system, the screen
// has the Windows default of 96 dots per inch.
TEST(Screen, HeadlessIs96)
{
    EXPECT_EQ(GetScreenDpi().x, 96);
    EXPECT_EQ(GetScreenDpi().y, 96);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << SDL_GetError();
    EXPECT_EQ(GetScreenDpi().x, 96);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(Screen, AnInstalledSourceAnswersAndNonsenseFallsBackTo96)
{
    SetScreenDpiSource([] { return ScreenDpi{144, 120}; });
    EXPECT_EQ(GetScreenDpi().x, 144);
    EXPECT_EQ(GetScreenDpi().y, 120);
    SetScreenDpiSource([] { return ScreenDpi{0, -5}; });
    EXPECT_EQ(GetScreenDpi().x, 96);
    EXPECT_EQ(GetScreenDpi().y, 96);
    SetScreenDpiSource(nullptr);
    EXPECT_EQ(GetScreenDpi().x, 96);
}

} // namespace
