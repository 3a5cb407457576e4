// Invalidation from several threads while the UI thread resizes, takes the dirty region and
// paints. Also built under ThreadSanitizer.
#include "Device/ZIRurivarov/Application/RootWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"

namespace HY {
namespace {

// Four threads invalidate small rectangles while this thread keeps taking the dirty region,
// painting it and refreshing the client size. The totals are checked once the threads have been
// joined.
TEST(RootWindowStressTest, InvalidationFromFourThreadsWhileTheUiThreadPaints)
{
    Testing::FakeWindowServices window;
    RCPtr<Testing::RecordingRenderer> renderer(new Testing::RecordingRenderer);
    RCPtr<LRenderContextInfo> context;
    renderer->InitRenderContextInfo({0, 0, 100, 100}, nullptr, true, context);
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    std::vector<std::string> log;
    root->SetRootControl(RCPtr<LControl>(Testing::RecordingControl::Make(log, "r", {0, 0, 100, 100}).Get()));

    constexpr int kThreads = 4;
    constexpr int kRects = 2000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Positions stay within 0 to 89, so each 10x10 rectangle lies inside the 100x100
            // client and none is clipped away: t=1, i=20 gives 63,43.
            for (int i = 0; i < kRects; ++i)
                root->InvalidateRect({(i * 7 + t * 13) % 90, (i * 11 + t * 3) % 90, 10, 10});
            running.fetch_sub(1);
        });
    }
    int32_t paints = 0;
    uint32_t painted = 0;
    // The second condition forces one paint even if the threads finish first.
    while (running.load() != 0 || paints == 0) {
        RectRegion region;
        root->TakeDirtyRegion(region);
        painted += region.GetCount();
        renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context.Get()));
        root->Paint(region);
        renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context.Get()));
        // The UI thread refreshes the cached client rectangle as the window reports a size.
        root->OnClientSize(100, 100);
        root->GetClientRect();
        ++paints;
    }
    for (std::thread& t : threads)
        t.join();
    // Collects what was invalidated after the loop's last take; without it, painted could stay 0
    // when the only take came before the first invalidation.
    RectRegion rest;
    root->TakeDirtyRegion(rest);
    painted += rest.GetCount();
    EXPECT_GT(painted, 0u);
    EXPECT_GE(window.invalidateCalls.load(), kThreads * kRects);
    // The control writes to log, which is destroyed before root, so the tree is detached here.
    root->SetRootControl(nullptr);
}

} // namespace
} // namespace HY
