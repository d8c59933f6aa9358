// The cache on a disk that runs full: what was saved before stays readable, every failed
// save is logged, and the next start counts and can free what is on the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "protocols/stashd/krvd_error.h"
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

// Whether the range of `key` at `offset` reads back as stored.
bool Served(KRVD::MediaCache& c, const std::string& key, std::uint64_t offset) {
    KRVD::ReplyBuffer out(1);
    if (c.HandleFetch(key, offset, kRange, out)) return false;
    const auto expected = DataFor(offset, kRange);
    return out.length() == kRange && std::equal(out.data(), out.data() + kRange, expected.data());
}

TEST_F(FullDiskTest, EveryAcknowledgedRangeIsSavedOnAFullDiskAndTheNextStartServesAndFreesIt) {
    KRVD::testing::SmallDisk disk(4u << 20);
    ASSERT_TRUE(disk.mounted()) << "cannot mount a small tmpfs (the test must run as root)";
    const fs::path folder = disk.path() / "cache";
    fs::create_directories(folder);
    // Per stream, the offsets of the ranges the cache acknowledged.
    std::map<std::string, std::vector<std::uint64_t>> acknowledged;
    {
        auto c = StartOn(folder, 1000);
        for (std::uint64_t i = 0; i < 4; ++i) {
            Store(*c, "saved", i * kRange, kRange);
            acknowledged["saved"].push_back(i * kRange);
        }
        now += 41;
        c->HeartBeat();  // idle past the delay: its index is written
        ASSERT_TRUE(fs::exists(folder / "SC_0" / "SC_0_0.ndx"));
        // Busy again, and a stream whose index was never written, until the disk is full;
        // ranges apart from each other, so that each takes a record of its own.
        bool full = false;
        for (std::uint64_t i = 4; i < 64 && !full; ++i) {
            for (const char* key : {"saved", "fresh"}) {
                const std::uint64_t offset = i * 2 * kRange;
                auto b = DataFor(offset, kRange);
                if (c->HandleStore(key, offset, kRange, b)) {
                    full = true;
                    break;
                }
                acknowledged[key].push_back(offset);
            }
        }
        ASSERT_TRUE(full);
        ASSERT_FALSE(acknowledged["fresh"].empty());
        FillUp(folder / "filler");
        EXPECT_FALSE(c->SaveMap());
        EXPECT_FALSE(log.Contains(KRVD::Severity::error, "SegmentCache Quieten on"));
        EXPECT_FALSE(log.Contains(KRVD::Severity::error, "Cache directory not saved."));
    }
    EXPECT_TRUE(fs::exists(folder / "Cache.map"));
    EXPECT_FALSE(fs::exists(folder / "SC_0" / "SC_0_0.ndx.new"));
    for (const bool with_map : {true, false}) {
        // Without the directory file the folders are read: the indexes alone serve too.
        if (!with_map) fs::remove(folder / "Cache.map");
        auto c = StartOn(folder, 1000);
        for (const auto& [key, offsets] : acknowledged) {
            for (const std::uint64_t offset : offsets)
                EXPECT_TRUE(Served(*c, key, offset))
                    << key << " @" << offset << " map " << with_map;
        }
        c->SaveMap();
    }
    fs::remove(folder / "filler");
    // A start with the high-water mark passed drops them, and the disk takes stores again.
    auto c = StartOn(folder, 0);
    EXPECT_TRUE(c->Snapshot().empty());
    EXPECT_FALSE(fs::exists(folder / "SC_0" / "SC_0_0.dat"));
    for (std::uint64_t i = 0; i < 8; ++i) Store(*c, "after", i * kRange, kRange);
}

}  // namespace
