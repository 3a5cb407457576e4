// The splash window shown while the application starts: the splash image centred on the work
// area with a progress bar near its bottom edge. The window belongs to the UI thread, which
// creates it and draws it whenever it pumps messages; the progress steps come from a timer on
// the project clock (the worker), which only posts positions to the window. Close cancels that
// timer, waiting for a step in flight, before it takes the window down, so nothing runs on the
// controller after Close or the destructor.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Graphics/Bitmap.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

class SplashController : private Platform::Ui::WindowProcedure {
public:
    // The window message that sets the bar's position (wParam 0 to 100).
    static constexpr uint32_t kSetPositionMessage = Platform::Ui::WM_USER + 2;
    static constexpr Platform::Clock::duration kStepInterval = std::chrono::milliseconds(250);

    // interval: the time between automatic steps (tests of the stepping race shorten it).
    explicit SplashController(Platform::Ui::WindowSystem& system, Platform::Clock::duration interval = kStepInterval);
    ~SplashController();
    SplashController(const SplashController&) = delete;
    SplashController& operator=(const SplashController&) = delete;

    // Only the first image counts; a sub-bitmap gives the image of its root.
    void SetImage(const RCPtr<LBitmap>& bitmap);
    // Opens the window; nothing when it is open already. Without an image, or when the window
    // cannot be made, writes "Error starting SplashThread\n" to the debugger and shows nothing.
    void Start();
    // From start, advance on its own to end within the duration (a duration below 1 s counts as
    // 1 s): 4 steps a second of (end - start) / (4 x seconds) each.
    void SetProgress(int32_t start, int32_t end, int32_t seconds);
    // Shows the position at once and stops the stepping.
    void PostCommand(int32_t position);
    // Stops the stepping and closes the window. Nothing happens without Start.
    void Close();

    bool IsOpen() const { return window_ != nullptr; }
    Platform::Ui::WindowHandle GetWindow() const { return window_; }
    // The position the window shows (what it has received so far).
    int32_t GetShownPosition() const { return shownPosition_; }
    bool HasProgressBar() const { return progressBar_; }
    // The composed picture: the image over opaque black, with the bar once it exists.
    std::vector<uint32_t> Compose() const;
    int32_t GetImageWidth() const { return imageWidth_; }
    int32_t GetImageHeight() const { return imageHeight_; }

private:
    Platform::Ui::LRESULT WindowProc(uint32_t message, Platform::Ui::WPARAM wParam,
                                     Platform::Ui::LPARAM lParam) override;
    static void Step(void* context, Platform::Clock::TimerId id);
    void StopStepping();

    Platform::Ui::WindowSystem& system_;
    const Platform::Clock::duration interval_;
    RCPtr<LBitmap> image_;
    std::vector<uint32_t> pixels_; // the image over black, made at Start
    int32_t imageWidth_ = 0;
    int32_t imageHeight_ = 0;
    Platform::Ui::WindowHandle window_ = nullptr;
    int32_t shownPosition_ = 0;
    bool progressBar_ = false;

    // Shared with the step timer.
    std::mutex lock_;
    Platform::Clock::TimerId timer_ = 0;
    bool stepping_ = false;
    int32_t position_ = 0;
    int32_t step_ = 0;
    int32_t stepsLeft_ = 0;
};

} // namespace HY
