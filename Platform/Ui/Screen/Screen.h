// The screen's resolution as the screen's device context reports it (GetDeviceCaps with
// LOGPIXELSX and LOGPIXELSY): by default the DPI that SDL's running video subsystem reports for
// the first display (on X11, and so under Xvfb, the X screen's), or 96 where there is no
// display (headless, or SDL's video not started). A program whose windows come from elsewhere,
// and tests, install a source of their own.
#pragma once

#include <cstdint>
#include <functional>

namespace Platform::Ui {

struct ScreenDpi {
    int32_t x = 96;
    int32_t y = 96;
};

// Dots per inch across and down; never below 1.
ScreenDpi GetScreenDpi();
// Replaces where GetScreenDpi asks (null: the default above).
void SetScreenDpiSource(std::function<ScreenDpi()> source);

} // namespace Platform::Ui
