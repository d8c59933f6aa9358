// The cache on a disk that runs full: what was saved before stays readable, every failed
// save is logged, and the next start counts and can free what is on the disk.
#include <gtest/gtest.h>

#include <fstream>

#include "stashd/krvd_error.h"
#include "stashd/media_cache.h"
#include "stashd/tests/media_cache_fixture.h"
#include "stashd/tests/small_disk.h"

namespace {

namespace fs = boost::filesystem;
using KRVD::testing::DataFor;

constexpr std::uint64_t kRange = 256 * 1024;

class FullDiskTest : public KRVD::testing::MediaCacheFixture {
protected:
    std::unique_ptr<KRVD::MediaCache> StartOn(const fs::path& folder, std::uint64_t high_mb) {
        auto s = Settings();
        s.disk_folder = folder;
        s.high_water_mb = high_mb;
        s.low_water_mb = 0;
        auto c = std::make_unique<KRVD::MediaCache>();
        c->Initialise(s);
        return c;
    }
    // Fills what is left of the disk with a file of its own.
    static void FillUp(const fs::path& file) {
        std::ofstream out(file.string(), std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) out.flush();
    }
};

TEST_F(FullDiskTest, SaveOnAFullDiskKeepsTheLastIndexAndTheNextStartServesAndFreesIt) {
    KRVD::testing::SmallDisk disk(4u << 20);
    if (!disk.mounted()) GTEST_SKIP() << "needs root to mount a small file system";
    const fs::path folder = disk.path() / "cache";
    fs::create_directories(folder);
    {
        auto c = StartOn(folder, 1000);
        for (std::uint64_t i = 0; i < 4; ++i) Store(*c, "saved", i * kRange, kRange);
        now += 41;
        c->HeartBeat();  // idle past the delay: its index is written
        ASSERT_TRUE(fs::exists(folder / "SC_0" / "SC_0_0.ndx"));
        // Busy again until the disk is full.
        bool full = false;
        for (std::uint64_t i = 4; i < 64 && !full; ++i) {
            auto b = DataFor(i * kRange, kRange);
            full = static_cast<bool>(c->HandleStore("saved", i * kRange, kRange, b));
        }
        ASSERT_TRUE(full);
        FillUp(folder / "filler");
        EXPECT_TRUE(c->SaveMap());
        EXPECT_TRUE(log.Contains(KRVD::Severity::error, "SegmentCache Quieten on (0,0) failed."));
        EXPECT_TRUE(log.Contains(KRVD::Severity::error, "Cache directory not saved."));
    }
    // Nothing half written is left behind.
    EXPECT_FALSE(fs::exists(folder / "Cache.map"));
    EXPECT_FALSE(fs::exists(folder / "Cache.map.new"));
    EXPECT_FALSE(fs::exists(folder / "SC_0" / "SC_0_0.ndx.new"));
    fs::remove(folder / "filler");
    {
        auto c = StartOn(folder, 1000);
        EXPECT_EQ(c->total_bytes(), 4 * kRange);
        for (std::uint64_t i = 0; i < 4; ++i) {
            KRVD::ReplyBuffer out(1);
            ASSERT_FALSE(c->HandleFetch("saved", i * kRange, kRange, out)) << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), kRange),
                      std::string(reinterpret_cast<const char*>(DataFor(i * kRange, kRange).data()),
                                  kRange));
        }
    }
    // A start with the high-water mark passed drops it, and the disk takes stores again.
    auto c = StartOn(folder, 0);
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_FALSE(fs::exists(folder / "SC_0" / "SC_0_0.dat"));
    for (std::uint64_t i = 0; i < 8; ++i) Store(*c, "after", i * kRange, kRange);
}

}  // namespace
