#include "platform/os/wait_notice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the notice said, in order.
struct Said {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::size_t Count() {
        std::lock_guard<std::mutex> hold(mutex);
        return lines.size();
    }
};

// Waits (generously) until `count` lines were said.
bool WaitForLines(Said& said, std::size_t count) {
    for (int i = 0; i < 10000 && said.Count() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return said.Count() >= count;
}

// A wait that ends within its bound is not told.
TEST(WaitNotice, AWaitThatEndsWithinItsBoundSaysNothing) {
    Said said;
    platform::WaitNotice notice;
    ASSERT_TRUE(notice.Start(
        std::chrono::hours(1), [] { return std::string("the encoders"); },
        [&said](const std::string& what) {
            std::lock_guard<std::mutex> hold(said.mutex);
            said.lines.push_back(what);
        }));
    notice.Finish();
    EXPECT_EQ(said.Count(), 0u);
    // One wait is timed once.
    EXPECT_FALSE(notice.Start(
        std::chrono::milliseconds(0), [] { return std::string("x"); }, [](const std::string&) {}));
}

// Past its bound the wait is told what it waits for, again each time that
// changes (never twice the same, never for nothing), and not after Finish.
TEST(WaitNotice, AWaitPastItsBoundSaysWhatItWaitsForAndEachChange) {
    Said said;
    std::mutex phaseLock;
    std::string phase = "the decoder";
    platform::WaitNotice notice;
    ASSERT_TRUE(notice.Start(
        std::chrono::milliseconds(0),
        [&] {
            std::lock_guard<std::mutex> hold(phaseLock);
            return phase;
        },
        [&said](const std::string& what) {
            std::lock_guard<std::mutex> hold(said.mutex);
            said.lines.push_back(what);
        }));
    ASSERT_TRUE(WaitForLines(said, 1));
    for (const char* next : {"", "the encoders"}) {
        std::lock_guard<std::mutex> hold(phaseLock);
        phase = next;
    }
    ASSERT_TRUE(WaitForLines(said, 2));
    notice.Finish();
    {
        std::lock_guard<std::mutex> hold(phaseLock);
        phase = "the put-back";
    }
    std::lock_guard<std::mutex> hold(said.mutex);
    EXPECT_EQ(said.lines, (std::vector<std::string>{"the decoder", "the encoders"}));
}

}  // namespace
