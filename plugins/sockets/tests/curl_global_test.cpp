#include "plugins/sockets/curl_global.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "plugins/sockets/curl_sockets.h"

namespace {

using QXLibrary::CURLGLOBALUSERS;

std::atomic<int> inits{0};
std::atomic<int> cleanups{0};
std::atomic<bool> ready{false};

bool SlowInit() {
    // Slow enough that a racing second user would get past a lock-free check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++inits;
    ready = true;
    return true;
}
void Cleanup() {
    ready = false;
    ++cleanups;
}

TEST(CurlGlobal, EachFirstUserSetsUpAndEachLastTearsDown) {
    inits = cleanups = 0;
    CURLGLOBALUSERS users(&SlowInit, &Cleanup);
    for (int round = 1; round <= 3; ++round) {
        users.Acquire();
        users.Acquire();
        users.Release();
        users.Release();
        EXPECT_EQ(inits, round);
        EXPECT_EQ(cleanups, round);
    }
    EXPECT_EQ(users.HighMark(), 2);
    EXPECT_EQ(users.LowMark(), 0);
    users.Release();  // one too many changes nothing
    EXPECT_EQ(users.Users(), 0);
    EXPECT_EQ(cleanups, 3);
}

TEST(CurlGlobal, ConcurrentFirstUsersFindTheStateReady) {
    inits = cleanups = 0;
    ready = false;
    CURLGLOBALUSERS users(&SlowInit, &Cleanup);
    std::atomic<int> sawReady{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            users.Acquire();
            if (ready) ++sawReady;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(inits, 1);
    EXPECT_EQ(sawReady, 8);
    EXPECT_EQ(users.Users(), 8);
    threads.clear();
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { users.Release(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(cleanups, 1);
    EXPECT_FALSE(ready);
}

TEST(CurlGlobal, SocketsHoldLibcurlWhileTheyLive) {
    CURLGLOBALUSERS& process = CURLGLOBALUSERS::Process();
    const int before = process.Users();
    {
        std::vector<std::unique_ptr<QXLibrary::HTTPSOCKET_RECV>> sockets(4);
        std::vector<std::thread> threads;
        for (auto& s : sockets)
            threads.emplace_back([&s] { s = std::make_unique<QXLibrary::HTTPSOCKET_RECV>(); });
        for (auto& t : threads) t.join();
        EXPECT_EQ(process.Users(), before + 4);
        EXPECT_TRUE(process.IsInitialised());
    }
    EXPECT_EQ(process.Users(), before);
}

}  // namespace
