// Status texts posted from several threads while the UI thread drains the bar's queue and now
// and then sets a text at once: every thread's texts show in the order it posted them, each
// immediate text shows at once, and nothing older is shown over it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "Device/ZIRurivarov/Controls/Tests/StatusBarFixture.h"

namespace HY {
namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class StatusBarStressTest : public ::testing::Test, public ControlTesting::StatusBarFixture {};

TEST_F(StatusBarStressTest, PostsFromManyThreadsKeepTheirOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPosts = 400;
    std::atomic<int> running{kThreads};
    std::atomic<bool> go{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            // The bar is held by the fixture for the whole run.
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kPosts; ++i) {
                const std::u16string text = Widen("t" + std::to_string(t) + ":" + std::to_string(i));
                if (bar->PostText(WideString(text.c_str())) != S_OK)
                    failures.fetch_add(1);
            }
            running.fetch_sub(1);
        });
    }

    int immediate = 0;
    go.store(true);
    while (running.load() > 0) {
        root->ProcessQueues(true);
        if (++immediate % 8 == 0) {
            const std::u16string now = Widen("now" + std::to_string(immediate));
            bar->SetTextImmediate(WideString(now.c_str()));
            ASSERT_EQ(label->shown.back(), now);
        }
        std::this_thread::yield();
    }
    for (std::thread& poster : posters)
        poster.join();
    root->ProcessQueues(true);
    EXPECT_EQ(failures.load(), 0);

    // Per thread, the indices seen rise one by one to the last: none lost, none out of order.
    std::map<char16_t, int> next;
    for (const std::u16string& text : label->shown) {
        if (text.rfind(u"now", 0) == 0)
            continue;
        const char16_t thread = text[1];
        const int index = std::stoi(std::string(text.begin() + 3, text.end()));
        EXPECT_EQ(index, next[thread]) << "thread " << char(thread);
        next[thread] = index + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[char16_t(u'0' + t)], kPosts);
}

} // namespace
} // namespace HY
