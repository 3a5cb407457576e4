/*
 * Flattens the splash image into opaque pixels once, opens a layered popup for it, and moves a
 * progress bar by posting window messages. SetProgress arms a one-shot timer, and Step posts the
 * next position and arms the timer again until its steps run out. WindowProc stores each position
 * it receives and invalidates the window, and the paint that follows draws what Compose builds.
 * The stepping fields are shared with the timer and guarded by lock_. Start has to succeed first,
 * since SetProgress and PostCommand do nothing without a window.
 */
#include "Device/ZIRurivarov/Application/SplashController.h"

#include <algorithm>

#include "Platform/Win32/Debug/DebuggerOutput.h"

namespace HY {

using namespace Platform::Ui;

namespace {

constexpr const char* kClassName = "SplashWnd";
constexpr uint32_t kBarBackground = 0xFFE6E6E6;
constexpr uint32_t kBarFrame = 0xFFBCBCBC;
constexpr uint32_t kBarFill = 0xFF06B025;

// Scales each channel by alpha, which is the blend over black, then rounds to a byte: red 1.0 at
// alpha 0.5 gives 0.5 * 255 + 0.5 = 128, or 0x80. The result is opaque.
uint32_t OverBlack(const RGBAColor& c)
{
    auto channel = [&](float v) { return static_cast<uint32_t>(std::clamp(v * c.alpha, 0.0f, 1.0f) * 255.0f + 0.5f); };
    return 0xFF000000u | (channel(c.red) << 16) | (channel(c.green) << 8) | channel(c.blue);
}

} // namespace

SplashController::SplashController(WindowSystem& system, Platform::Clock::duration interval)
    : system_(system), interval_(interval)
{
}

SplashController::~SplashController() { Close(); }

void SplashController::SetImage(const RCPtr<LBitmap>& bitmap)
{
    if (image_ || !bitmap)
        return;
    image_ = bitmap->GetParent() ? bitmap->GetParent() : bitmap;
}

void SplashController::Start()
{
    if (window_)
        return;
    // A failed start leaves window_ null, so a later Start may try again.
    if (!image_ || image_->GetWidth() <= 0 || image_->GetHeight() <= 0) {
        OutputDebugStringA("Error starting SplashThread\n");
        return;
    }
    imageWidth_ = image_->GetWidth();
    imageHeight_ = image_->GetHeight();
    pixels_.resize(static_cast<size_t>(imageWidth_) * imageHeight_);
    for (int32_t y = 0; y < imageHeight_; ++y) {
        for (int32_t x = 0; x < imageWidth_; ++x)
            pixels_[static_cast<size_t>(y) * imageWidth_ + x] = OverBlack(image_->GetPixel(x, y));
    }
    // The class may be registered already, by an earlier Start for example, and is then reused.
    if (!system_.IsClassRegistered(kClassName)) {
        WindowClassInfo info;
        info.name = kClassName;
        info.doubleClicks = false;
        info.cursor = system_.GetSystemCursor(SystemCursor::AppStarting);
        if (!system_.RegisterClass(info)) {
            OutputDebugStringA("Unable to register class SplashWnd\n");
            OutputDebugStringA("Error starting SplashThread\n");
            return;
        }
    }
    const WinRect work = system_.GetPrimaryMonitor().workArea;
    // With a work area from 0 to 1920 and an image 400 wide, left is (0 + 1920 - 400) / 2 = 760.
    const int32_t left = static_cast<int32_t>(static_cast<uint32_t>(work.left + work.right - imageWidth_) >> 1);
    const int32_t top = static_cast<int32_t>(static_cast<uint32_t>(work.top + work.bottom - imageHeight_) >> 1);
    WindowCreateParams params;
    params.className = kClassName;
    params.style = WS_POPUP | WS_CLIPCHILDREN;
    params.exStyle = WS_EX_LAYERED;
    params.rect = {left, top, left + imageWidth_, top + imageHeight_};
    window_ = system_.CreateWindow(params, this);
    if (!window_) {
        OutputDebugStringA("Unable to create SplashWnd\n");
        OutputDebugStringA("Error starting SplashThread\n");
        return;
    }
    system_.ShowWindow(window_, SW_SHOWNOACTIVATE_COMMAND);
    system_.InvalidateRect(window_, nullptr, false);
}

// Clears the state under the lock but cancels outside it: Step takes lock_, so waiting for a
// running step while holding it would deadlock.
void SplashController::StopStepping()
{
    Platform::Clock::TimerId timer;
    {
        std::lock_guard guard(lock_);
        stepping_ = false;
        timer = timer_;
        timer_ = 0;
    }
    // Waits for a step in flight; it finds stepping off and does not schedule another.
    if (timer)
        Platform::Clock::CancelTimer(timer);
}

// Replaces any stepping in progress. From 0 to 100 in 5 seconds, step_ is 100 / 20 = 5 and
// stepsLeft_ is 20.
void SplashController::SetProgress(int32_t start, int32_t end, int32_t seconds)
{
    if (!window_)
        return;
    StopStepping();
    const int32_t duration = std::max(seconds, 1);
    // Posted before the timer is armed, so the start position is queued ahead of the first step.
    system_.PostMessage(window_, kSetPositionMessage, static_cast<WPARAM>(start & 0xFFFF), 0);
    // Held across ScheduleTimer, so a timer that fires at once cannot compare its id before timer_
    // is stored.
    std::lock_guard guard(lock_);
    position_ = start & 0xFFFF;
    step_ = (end - start) / (4 * duration);
    stepsLeft_ = 4 * duration;
    stepping_ = true;
    timer_ = Platform::Clock::ScheduleTimer(Platform::Clock::now() + interval_, &SplashController::Step, this);
}

void SplashController::Step(void* context, Platform::Clock::TimerId id)
{
    auto* self = static_cast<SplashController*>(context);
    std::lock_guard guard(self->lock_);
    // A step that was waiting for the lock while StopStepping ran, or one from an earlier timer,
    // ends here without posting.
    if (!self->stepping_ || self->timer_ != id)
        return;
    self->position_ = std::clamp(self->position_ + self->step_, 0, 100);
    self->system_.PostMessage(self->window_, kSetPositionMessage, static_cast<WPARAM>(self->position_), 0);
    // Each timer fires once, so the next one is armed here and its id stored under the same lock.
    if (--self->stepsLeft_ > 0) {
        self->timer_ = Platform::Clock::ScheduleTimer(Platform::Clock::now() + self->interval_,
                                                     &SplashController::Step, self);
    } else {
        self->stepping_ = false;
        self->timer_ = 0;
    }
}

void SplashController::PostCommand(int32_t position)
{
    if (!window_)
        return;
    // Has to come before the post, or a late step could overwrite this position.
    StopStepping();
    system_.PostMessage(window_, kSetPositionMessage, static_cast<WPARAM>(position), 0);
}

// Step reads window_, which is changed here without lock_, so the stepping must have ended first.
// A second call finds nothing left to do, which lets the destructor follow an explicit Close.
void SplashController::Close()
{
    StopStepping();
    if (window_) {
        const WindowHandle window = window_;
        window_ = nullptr;
        system_.DestroyWindow(window);
    }
}

// Draws the bar on a copy, so pixels_ stays the plain image for the next paint. An image 500 by
// 300 gets an inset of 20 and a bar 460 wide on rows 280 to 295; position 50 fills 460 * 50 / 100
// = 230 columns. Before a successful Start the result is empty.
std::vector<uint32_t> SplashController::Compose() const
{
    std::vector<uint32_t> picture = pixels_;
    if (!progressBar_ || imageWidth_ <= 0)
        return picture;
    const int32_t inset = imageWidth_ / 25;
    const int32_t left = inset, top = imageHeight_ - 20, width = imageWidth_ - 2 * inset, height = 16;
    const int32_t filled = width * std::clamp(shownPosition_, 0, 100) / 100;
    // The loop bounds are cut to the image, so one less than 20 pixels high, where top is
    // negative, is not written outside its rows.
    for (int32_t y = std::max(top, 0); y < std::min(top + height, imageHeight_); ++y) {
        for (int32_t x = std::max(left, 0); x < std::min(left + width, imageWidth_); ++x) {
            const bool frame = y == top || y == top + height - 1 || x == left || x == left + width - 1;
            picture[static_cast<size_t>(y) * imageWidth_ + x] =
                frame ? kBarFrame : (x - left < filled ? kBarFill : kBarBackground);
        }
    }
    return picture;
}

LRESULT SplashController::WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kSetPositionMessage:
        // The first position makes the bar.
        progressBar_ = true;
        // Kept as received; Compose limits it to 0 to 100 when it draws.
        shownPosition_ = static_cast<int32_t>(wParam);
        system_.InvalidateRect(window_, nullptr, false);
        return 0;
    case WM_PAINT: {
        if (DeviceContext* dc = system_.BeginPaint(window_)) {
            const std::vector<uint32_t> picture = Compose();
            if (!picture.empty())
                dc->BitBlt({0, 0, imageWidth_, imageHeight_}, picture.data(), imageWidth_, imageHeight_, imageWidth_);
        }
        system_.EndPaint(window_);
        return 0;
    }
    default:
        return system_.DefWindowProc(window_, message, wParam, lParam);
    }
}

} // namespace HY
