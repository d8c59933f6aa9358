// The bound on caches with open files: the least recently used close theirs, open them
// again when used, and serve the same bytes; the bound holds under many streams.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>

#include "stashd/tests/media_cache_fixture.h"

namespace {

using KRVD::testing::DataFor;

// Descriptors this process holds now.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr) ++n;
        closedir(d);
    }
    return n;
}

class OpenFileBudgetTest : public KRVD::testing::MediaCacheFixture {
protected:
    std::unique_ptr<KRVD::MediaCache> StartWithBound(std::size_t bound) {
        auto c = std::make_unique<KRVD::MediaCache>();
        KRVD::MediaCacheSettings s = Settings();
        s.max_open_caches = bound;
        c->Initialise(s);
        return c;
    }
    static std::string Key(int n) { return "http://h/seg" + std::to_string(n) + ".ts"; }
    static bool FetchesBack(KRVD::MediaCache& c, const std::string& key) {
        KRVD::ReplyBuffer out(16);
        if (c.HandleFetch(key, 0, 1000, out)) return false;
        const auto expected = DataFor(0, 1000);
        return out.length() == 1000 && std::equal(out.data(), out.data() + 1000, expected.data());
    }
    std::size_t CachesWithOpenFiles(KRVD::MediaCache& c) {
        std::size_t n = 0;
        for (auto& [key, entry] : c.Snapshot())
            if (entry.cache && entry.cache->files_open()) ++n;
        return n;
    }
};

TEST_F(OpenFileBudgetTest, TheLeastRecentlyUsedCachesCloseTheirFilesAndServeOnWhenUsedAgain) {
    auto c = StartWithBound(4);
    for (int n = 0; n < 10; ++n) Store(*c, Key(n), 0, 1000);
    EXPECT_EQ(CachesWithOpenFiles(*c), 4u);
    // The oldest closed theirs; they open them again and hold the bytes stored.
    for (int n = 0; n < 10; ++n) EXPECT_TRUE(FetchesBack(*c, Key(n))) << n;
    EXPECT_LE(CachesWithOpenFiles(*c), 4u);
    // A stream stored after its files were closed goes on where it was.
    Store(*c, Key(0), 1000, 1000);
    KRVD::ReplyBuffer out(16);
    ASSERT_FALSE(c->HandleFetch(Key(0), 0, 2000, out));
    const auto expected = DataFor(1000, 1000);
    EXPECT_TRUE(std::equal(out.data() + 1000, out.data() + 2000, expected.data()));
}

TEST_F(OpenFileBudgetTest, ManyStreamsHoldNoMoreDescriptorsThanTheBoundAllows) {
    const std::size_t before = OpenDescriptors();
    auto c = StartWithBound(16);
    for (int n = 0; n < 600; ++n) {
        Store(*c, Key(n), 0, 1000);
        ASSERT_TRUE(FetchesBack(*c, Key(n))) << n;
    }
    // Up to two per cache (data file and the descriptor fetches share), and the
    // directory file's room.
    EXPECT_LE(OpenDescriptors(), before + 2 * 16 + 4);
    EXPECT_TRUE(FetchesBack(*c, Key(0)));
    EXPECT_TRUE(FetchesBack(*c, Key(599)));
}

TEST_F(OpenFileBudgetTest, ReleasingHalfLeavesTheMostRecentOpen) {
    auto c = StartWithBound(100);
    for (int n = 0; n < 8; ++n) Store(*c, Key(n), 0, 1000);
    EXPECT_EQ(c->ReleaseOpenFiles(), 4u);
    auto snapshot = c->Snapshot();
    for (int n = 0; n < 8; ++n) EXPECT_EQ(snapshot.at(Key(n)).cache->files_open(), n >= 4) << n;
    EXPECT_TRUE(FetchesBack(*c, Key(0)));
}

}  // namespace
