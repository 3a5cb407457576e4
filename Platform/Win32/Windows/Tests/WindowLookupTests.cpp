#include "Platform/Win32/Windows/WindowLookup.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string UniqueClass(const char* name)
{
    return std::string(name) + "." + std::to_string(getpid());
}

TEST(WindowLookupTest, AnAnnouncedWindowIsFoundShownAndBroughtToTheFront)
{
    const std::string className = UniqueClass("{8D61740A}_Panel");
    EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr) << "nobody announces it yet";

    std::mutex lock;
    std::vector<std::pair<Platform::Win32::WindowRequest, int>> requests;
    {
        Platform::Win32::TopLevelWindowAnnouncement window(className, [&](auto request, int command) {
            std::lock_guard guard(lock);
            requests.emplace_back(request, command);
        });
        ASSERT_TRUE(window.IsAnnounced());
        Platform::Win32::TopLevelWindowAnnouncement second(className, [](auto, int) {});
        EXPECT_FALSE(second.IsAnnounced()) << "one owner per class";

        HWND found = FindWindowA(className.c_str(), nullptr);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(FindWindowA(className.c_str(), nullptr), found);
        EXPECT_TRUE(ShowWindow(found, SW_SHOW));
        EXPECT_TRUE(SetForegroundWindow(found));
        std::lock_guard guard(lock);
        ASSERT_EQ(requests.size(), 2u) << "each request has been handled when its call returns";
        EXPECT_EQ(requests[0], std::make_pair(Platform::Win32::WindowRequest::Show, SW_SHOW));
        EXPECT_EQ(requests[1].first, Platform::Win32::WindowRequest::Foreground);
    }
    // The owner has gone: the class is no longer found and requests fail.
    EXPECT_EQ(FindWindowA(className.c_str(), nullptr), nullptr);
    EXPECT_FALSE(SetForegroundWindow(reinterpret_cast<HWND>(uintptr_t{0x7777})));
}

} // namespace
